#pragma once
// TWTCustomTabBar / TWTTabBar: a one-row bar of flat tabs (TWTTabBarItem)
// with close boxes, modified marks, images, per-tab hints and popup menus;
// tabs that do not fit are scrolled with two small arrow buttons at the
// right end. Selection goes through events (OnTabSelecting may refuse).
//
// The bar owns its items. GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/buttons.h"
#include "platform/ui/controls.h"
#include "platform/ui/menus.h"

class TWTCustomTabBar;
class TWTTabBarItem;

using TWTGetModifiedEvent = TEvent<TWTTabBarItem*, bool&>;
using TWTGetEnabledEvent = TEvent<TWTTabBarItem*, bool&>;
using TWTTabBarItemEvent = TEvent<TObject*, TWTTabBarItem*>;
using TWTTabBarSelectingEvent = TEvent<TObject*, TWTTabBarItem*, bool&>;
using TWTTabBarClosingEvent = TEvent<TObject*, TWTTabBarItem*, bool&>;
// (sender, tab, var size, kind: 0 width, 1 height)
using TWTTabSizeEvent = TEvent<TObject*, TWTTabBarItem*, int&, int>;

class TWTTabBarItem : public TObject {
public:
    explicit TWTTabBarItem(TWTCustomTabBar* bar);
    ~TWTTabBarItem() override;

    TWTCustomTabBar* Bar() const { return FBar; }
    int Index() const;
    void SetIndex(int i);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& s);
    // Whether this is the bar's selected tab; true selects it (through the
    // bar's rules), false does nothing.
    bool Selected() const;
    void SetSelected(bool on);
    // The stored values, then what OnGetEnabled / OnGetModified make of them.
    bool Enabled() const;
    void SetEnabled(bool on);
    bool Modified() const;
    void SetModified(bool on);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int i);
    bool Visible() const { return FVisible; }
    void SetVisible(bool on);
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* menu);
    std::string Hint;
    bool ShowHint = true;
    intptr_t Tag = 0;
    // Owner fields copied by Assign.
    int Data1 = 0;
    std::string Data2;
    int Data3 = 0;
    // Horizontal position of the last layout (-1: to be laid out).
    int Position() const { return FPosition; }
    void Assign(const TWTTabBarItem& other);

    TWTGetModifiedEvent OnGetModified;
    TWTGetEnabledEvent OnGetEnabled;

protected:
    friend class TWTCustomTabBar;
    virtual void Changed();
    // Forgets the popup menu when it is freed.
    virtual void MenuNotification(TComponent* AComponent);

private:
    TWTCustomTabBar* FBar;
    std::string FCaption;
    bool FEnabled = true;
    bool FModified = false;
    int FImageIndex = -1;
    bool FVisible = true;
    TPopupMenu* FPopupMenu = nullptr;
    int FPosition = -1;
    int FWidth = 0, FHeight = 0;  // measured by the layout
};

class TWTCustomTabBar : public TCustomControl {
public:
    explicit TWTCustomTabBar(TComponent* AOwner = nullptr);
    ~TWTCustomTabBar() override;

    // ---- items
    int TabCount() const { return int(FItems.size()); }
    TWTTabBarItem* Tabs(int i) const;
    TWTTabBarItem* AddTab(const std::string& caption);
    // Deletes (frees) the item; it stops being selected, hot or pressed.
    void DeleteTab(int i);
    int IndexOfTab(const TWTTabBarItem* tab) const;

    // ---- selection and state
    TWTTabBarItem* Selected() const { return FSelected; }
    void SetSelected(TWTTabBarItem* tab);
    TWTTabBarItem* HotTab() const { return FHotTab; }
    TWTTabBarItem* PressedCloseTab() const { return FPressedCloseTab; }
    TWTTabBarItem* CloseHotTab() const { return FCloseHotTab; }
    int FirstShownTab() const { return FFirstShownTab; }
    int UsableWidth() const { return FUsableWidth; }
    int TotalWidth() const { return FTotalWidth; }
    int ContentRight() const { return FContentRight; }
    TSpeedButton* ScrollLeftButton() const { return FLeftButton; }
    TSpeedButton* ScrollRightButton() const { return FRightButton; }

    // ---- geometry
    void Layout();
    TRect TabRect(TWTTabBarItem* tab);
    TRect CloseBoxRect(TWTTabBarItem* tab);
    TWTTabBarItem* TabAtPos(int x, int y);
    void UpdateScrollButtons();
    void ScrollIntoView(TWTTabBarItem* tab);

    // ---- virtual operations
    virtual void DrawTab(TCanvas* canvas, TWTTabBarItem* tab);
    virtual bool CanCloseTab(TWTTabBarItem* tab);
    virtual void TabClosed(TWTTabBarItem* tab);
    virtual bool CanSelectTab(TWTTabBarItem* tab);
    virtual void TabSelected(TWTTabBarItem* tab);
    virtual void TabsChanged();
    virtual void TabChanged(TObject* Sender);
    virtual void ScrollClick(TObject* Sender);

    // ---- properties
    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* images);
    TFont* DisabledFont() const { return FDisabledFont.get(); }
    bool CloseButton() const { return FCloseButton; }
    void SetCloseButton(bool on) { FCloseButton = on; TabsChanged(); }
    bool RightClickSelect = true;
    bool HotTracking = false;
    bool AutoFreeClosed = true;
    bool AllowUnselected() const { return FAllowUnselected; }
    void SetAllowUnselected(bool on) { FAllowUnselected = on; TabsChanged(); }
    bool SelectBeforeClose = false;
    bool FlatScrollButtons = false;
    int Margin() const { return FMargin; }
    void SetMargin(int m) { FMargin = m; TabsChanged(); }
    // The bar's own hint, shown where no tab hint applies; the control's
    // Hint is the one showing now.
    const std::string& BarHint() const { return FBarHint; }
    void SetBarHint(const std::string& s) { FBarHint = s; SetHint(s); }
    TColor ColorEnd() const { return FColorEnd; }
    void SetColorEnd(TColor c) { FColorEnd = c; Invalidate(); }
    // The tab colours; each change lays the bar out again.
    enum TBarColor {
        bcTab, bcBorder, bcControlDivide, bcModifiedCross, bcCloseSelected, bcClose,
        bcCloseCrossSelected, bcCloseCross, bcCloseCrossDisabled, bcCloseRect, bcCloseRectDisabled,
        bcDivider, bcCount
    };
    TColor BarColor(TBarColor which) const { return FColors[which]; }
    void SetBarColor(TBarColor which, TColor c);

    TWTTabBarItemEvent OnTabClosed;
    TWTTabBarClosingEvent OnTabClosing;
    TWTTabBarSelectingEvent OnTabSelecting;
    TWTTabBarItemEvent OnTabSelected;
    TNotifyEvent OnChange;
    TWTTabSizeEvent OnTabWidth;
    TWTTabSizeEvent OnTabHeight;

protected:
    friend class TWTTabBarItem;
    void Paint() override;
    void Resize() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void WndProc(TMessage& Message) override;
    // The tab after `from` (or the nearest before) that is visible and enabled.
    TWTTabBarItem* NextSelectable(int from) const;
    void ExamineSelection();
    void ItemRemoved(TWTTabBarItem* tab);

private:
    void MeasureTab(TCanvas* canvas, TWTTabBarItem* tab);
    void FreeScrollButtons();

    std::vector<std::unique_ptr<TWTTabBarItem>> FItems;
    TWTTabBarItem* FSelected = nullptr;
    TWTTabBarItem* FHotTab = nullptr;
    TWTTabBarItem* FPressedCloseTab = nullptr;
    TWTTabBarItem* FCloseHotTab = nullptr;
    int FFirstShownTab = 0;
    int FContentRight = 0;
    int FTotalWidth = 0;
    int FUsableWidth = 0;
    int FTabHeight = 0;
    TImageList* FImages = nullptr;
    std::unique_ptr<TFont> FDisabledFont;
    bool FCloseButton = true;
    bool FAllowUnselected = false;
    int FMargin = 6;
    TColor FColorEnd = clWindow;
    TColor FColors[bcCount];
    TSpeedButton* FLeftButton = nullptr;
    TSpeedButton* FRightButton = nullptr;
    std::string FBarHint;
    bool FTearingDown = false;
    std::unique_ptr<TBitmap> FBitmap;
};

// The bar as forms place it: along the top, 23 high.
class TWTTabBar : public TWTCustomTabBar {
public:
    explicit TWTTabBar(TComponent* AOwner = nullptr);
};
