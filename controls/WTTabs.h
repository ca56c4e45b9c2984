#pragma once
// TWTCustomTabs, an owner-drawn strip of tabs built in code: an ordered list
// of tab objects of a replaceable tab class, laid out on one scrollable row
// or on several rows, drawn through an off-screen bitmap, selected, closed
// and reordered with the mouse and the keyboard, and marked for attention.
// A window that derives its own strip switches its page lists from Change;
// the base strip uses its page list only to pass the focus on.
//
// GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/WTPages.h"
#include "controls/WTSystemButton.h"

class QFontMetrics;
class TWTCustomTabs;

// Parts of a tab: for the part flags and InvalidateTab / HitTest.
inline constexpr int kTabPartWhole = 0;
inline constexpr int kTabPartImage = 1;
inline constexpr int kTabPartText = 2;
inline constexpr int kTabPartClose = 3;
inline constexpr unsigned kTabHasImage = 2;
inline constexpr unsigned kTabHasText = 4;
inline constexpr unsigned kTabHasClose = 8;

class TWTCustomTab : public TObject {
public:
    // `data` is ignored by the base; subclasses keep it.
    TWTCustomTab(TWTCustomTabs* owner, int imageIndex, void* data);
    ~TWTCustomTab() override = default;

    // Runs just before the strip frees the tab.
    virtual void Closing() {}

    // Position in the owner's list, -1 when detached.
    int GetIndex() const;
    void SetHighlighted(bool on);
    void SetImageIndex(int index);
    // Measures the tab on the canvas when it is unmeasured.
    void Measure(TCanvas* canvas);
    // The same with the metrics of the canvas's font made once for many tabs.
    void Measure(const QFontMetrics& metrics);
    int FullWidth() const { return TextWidth + ExtraWidth; }
    int MinWidth() const { return MinTextWidth + ExtraWidth; }
    int ImageIndex() const { return FImageIndex; }
    bool Highlighted() const { return FHighlighted; }

    TWTCustomTabs* Owner = nullptr;
    std::string Caption;
    bool Measured = false;
    unsigned Parts = 0;  // kTabHas* flags, set when measured
    int TextWidth = 0;
    int MinTextWidth = 0;
    int ExtraWidth = 0;
    int Left = -100, Width = 0, Row = -100;  // placement of the last layout

private:
    int FImageIndex = -1;
    bool FHighlighted = false;
};

// Makes a tab for AddTab: (strip, image index, data).
using TWTTabClass = std::function<TWTCustomTab*(TWTCustomTabs*, int, void*)>;

using TWTTabClosingEvent = TEvent<TObject*, int, bool&>;
using TWTTabMovingEvent = TEvent<TObject*, int, int, bool&>;

class TWTCustomTabs : public TCustomControl {
public:
    explicit TWTCustomTabs(TComponent* AOwner = nullptr);
    ~TWTCustomTabs() override;

    // Appends a tab; answers its index. The first tab outside an update is
    // selected at once.
    int AddTab(const std::string& caption, int imageIndex, void* data = nullptr);
    // Closes the tab (when OnTabClosing allows); the selection moves to
    // the next tab, or the previous one when it was the last.
    void CloseTab(int index);

    int TabIndex() const { return FTabIndex; }
    void SetTabIndex(int index);
    int TabCount() const { return int(FTabs.size()); }
    // The tab at i, nullptr out of range.
    TWTCustomTab* Tabs(int i) const;

    void BeginUpdate() { ++FUpdateLock; }
    void EndUpdate();
    // Asks for a new layout (every tab re-measured with `remeasure`).
    void Relayout(bool remeasure);
    // Invalidates a part of a tab (kTabPart*).
    void InvalidateTab(TWTCustomTab* tab, int part);
    // Runs a pending layout now (Paint does it too).
    void LayoutNow();

    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* images);
    bool MultiLine() const { return FMultiLine; }
    void SetMultiLine(bool on);
    bool JustifyRows() const { return FJustifyRows; }
    void SetJustifyRows(bool on);
    bool ShowCloseButtons() const { return FShowCloseButtons; }
    void SetShowCloseButtons(bool on);
    bool AllowTabDrag() const { return FAllowTabDrag; }
    void SetAllowTabDrag(bool on) { FAllowTabDrag = on; }
    bool OpenSelectedTab() const { return FOpenSelectedTab; }
    void SetOpenSelectedTab(bool on);
    bool CloseOnImageDblClick() const { return FCloseOnImageDblClick; }
    void SetCloseOnImageDblClick(bool on) { FCloseOnImageDblClick = on; }
    TWTCustomPageList* PageList() const { return FPageList; }
    void SetPageList(TWTCustomPageList* list) { ReplaceComponentRef(FPageList, list); }
    int RowHeight() const { return FRowHeight; }
    int RowCount() const { return FRowCount; }
    int ScrollOffset() const { return FScrollOffset; }
    TColor SelectedTabColor() const { return FSelectedTabColor; }
    void SetSelectedTabColor(TColor c) { FSelectedTabColor = c; Invalidate(); }
    TColor DividerColor() const { return FDividerColor; }
    void SetDividerColor(TColor c) { FDividerColor = c; Invalidate(); }
    TColor LineColor() const { return FLineColor; }
    void SetLineColor(TColor c) { FLineColor = c; Invalidate(); }
    TWTTabClass TabClass;
    int HotClose() const { return FHotClose; }
    bool LayoutPending() const { return FLayoutPending > 0; }

    // The area the tabs are drawn in (less the visible scroll buttons).
    TRect TabArea() const;
    // Tab i's rectangle relative to the tab area, and to the control.
    TRect TabRect(int i) const;
    TRect TabControlRect(int i) const;
    // Answers whether a tab is at the control point; part is kTabPart*.
    bool HitTest(TPoint p, int& part, int& index) const;
    // The scroll buttons (nullptr until first needed).
    TWTSystemButton* ScrollLeftButton() const { return FLeftButton; }
    TWTSystemButton* ScrollRightButton() const { return FRightButton; }
    // The scroll buttons' clicks.
    void ScrollClick(TObject* Sender);

    TNotifyEvent OnChange;
    TWTTabClosingEvent OnTabClosing;
    TWTTabMovingEvent OnTabMoving;
    TNotifyEvent OnTabsChanged;
    // The double-click event has its published name here.
    TNotifyEvent& OnDBlClick = OnDblClick;

protected:
    virtual void Change();
    void Paint() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void AdjustClientRect(TRect& Rect) override;
    void WndProc(TMessage& Message) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void DblClick() override;
    void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) override;
    void DragDrop(TObject* Source, int X, int Y) override;
    void Resize() override;
    void DoEnter() override;
    void DoExit() override;

private:
    friend class TWTCustomTab;
    void ShowScrollButtons(bool show);
    void DrawTab(TCanvas* c, int i);
    void TabsChangedNotice();
    // The raw drop index at a point and the target it gives.
    int DropIndexAt(TPoint p, bool& before) const;
    int DropTarget(TPoint p) const;
    void ScrollIntoView(int i);

    std::vector<std::unique_ptr<TWTCustomTab>> FTabs;
    int FTabIndex = -1;
    TImageList* FImages = nullptr;
    bool FMultiLine = false;
    bool FJustifyRows = false;
    bool FShowCloseButtons = false;
    bool FAllowTabDrag = true;
    bool FOpenSelectedTab = true;
    bool FCloseOnImageDblClick = false;
    TWTCustomPageList* FPageList = nullptr;
    int FRowHeight = 22;
    int FRowCount = 1;
    int FScrollOffset = 0;
    TColor FSelectedTabColor = 0x9E9DA4;
    TColor FDividerColor = clGray;
    TColor FLineColor = clBlack;

    int FUpdateLock = 0;
    int FLayoutPending = 0;
    int FHeldTabsChanged = 0;   // OnTabsChanged held back during an update
    TPoint FDownPoint{-1, -1};
    bool FDragArmed = false;
    int FHotClose = -1;
    bool FUserScrolled = false;
    bool FHeightFollowsRows = false;
    TWTSystemButton* FLeftButton = nullptr;
    TWTSystemButton* FRightButton = nullptr;
    std::unique_ptr<TBitmap> FBitmap;  // the tab area is drawn here first
};
