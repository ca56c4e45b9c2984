#pragma once
// One-line panels showing catalogue elements: TImageBrdPanel (image,
// caption cut with an ellipsis, a drop mark at the right end opening a
// menu), TElementPanel (one element), TElementListPanel (one element panel
// per element; the ones that do not fit are reached through its own drop
// mark and menu), TLabelWithEllipsis and TCopyOfMenuItem.
//
// Element names come from the server: they are drawn as plain text (no
// accelerator prefix). GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "catalogue/BaseCatalog.h"
#include "controls/ExPopupMenu.h"
#include "controls/WTPanels.h"

// Bits of the drop state.
inline constexpr int kDropMarkShown = 1;
inline constexpr int kDropMarkHot = 2;
inline constexpr int kDropMarkPressed = 4;
inline constexpr int kDropMenuDropped = 8;
inline constexpr int kDropContextMenu = 16;
// The timer that waits out a double click before the menu drops.
inline constexpr uintptr_t kClickDropTimerId = 1147;
// HitTest answers.
inline constexpr int kHitNone = 0;
inline constexpr int kHitImage = 1;
inline constexpr int kHitText = 2;
inline constexpr int kHitDropMark = 3;

class TImageBrdPanel : public TBrdPanel {
public:
    explicit TImageBrdPanel(TComponent* AOwner = nullptr);
    ~TImageBrdPanel() override;

    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* images);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int index);
    int ImageSpacing() const { return FImageSpacing; }
    void SetImageSpacing(int v);
    int TextMargin() const { return FTextMargin; }
    void SetTextMargin(int v) { FTextMargin = v; FWidthValid = false; Invalidate(); }
    TPopupMenu* DropDownMenu() const { return FDropDownMenu; }
    void SetDropDownMenu(TPopupMenu* menu);
    bool ListDropMark() const { return FListDropMark; }
    void SetListDropMark(bool on);
    bool ClickDropsDown = true;
    int DropState() const { return FDropState; }
    void SetDropState(int state);
    bool DropMarkShown() const { return FDropState & kDropMarkShown; }
    int DropMarkWidth() const { return FListDropMark ? 15 : 13; }
    // A valid image: 0 <= index < the list's count.
    bool HasImage() const;

    // The panel's client area (inside its border sides).
    TRect ClientArea();
    TRect DropMarkRect();
    virtual int GetTextWidth();
    virtual int GetContentTextWidth();
    virtual int GetFrameWidth();
    virtual TPopupMenu* GetDropDownMenu();
    virtual void DoChange();
    // kHit* for a point in screen coordinates.
    int HitTest(TPoint screenPoint);
    // Cancels a dropped menu or a context menu of the panel.
    void CloseMenu();
    // Drops the menu as a click on the drop mark does (with ClickDropsDown
    // and a shown drop mark).
    void DropDown();

    void Click() override;
    TNotifyEvent OnChange;

protected:
    void GetTextRect(TRect& Rect, unsigned& Flags) override;
    void Paint() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void WndProc(TMessage& Message) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void DblClick() override;
    void TextChanged() override;
    void ShowDropMark(bool show);
    void ReevaluateHot();
    // The left-button release at (x, y) while the drop mark is shown.
    void DropMarkUp(int x, int y);

    TImageList* FImages = nullptr;
    int FImageIndex = -1;
    int FImageSpacing = 2;
    int FTextMargin = 2;
    TPopupMenu* FDropDownMenu = nullptr;
    bool FListDropMark = false;
    int FDropState = 0;
    int FTextWidth = 0;
    bool FWidthValid = false;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TElementPanel : public TImageBrdPanel {
public:
    explicit TElementPanel(TComponent* AOwner = nullptr);
    TBaseElement* Element() const { return FElement; }
    void SetElement(TBaseElement* element);
    TMenuItem* MenuItem() const { return FMenuItem; }
    void SetMenuItem(TMenuItem* item) { ReplaceComponentRef(FMenuItem, item); }
    // Refreshes (DoChange) when the change concerns the shown element: id 0
    // for every element of that catalogue.
    virtual void ElementChanged(int elementId, int catalogId);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TBaseElement* FElement = nullptr;
    TMenuItem* FMenuItem = nullptr;
};

class TElementListPanel : public TImageBrdPanel {
public:
    explicit TElementListPanel(TComponent* AOwner = nullptr);
    ~TElementListPanel() override;

    int GetCount() const { return int(FPanels.size()); }
    TElementPanel* GetItem(int i) const;
    TElementPanel* AddElement(TBaseElement* element);
    int RemoveElement(TBaseElement* element);
    void SetElements(const std::vector<TBaseElement*>& elements);
    const std::string& EmptyText() const { return FEmptyText; }
    void SetCaptionText(const std::string& text);
    int SpareCount() const { return int(FSpare.size()); }
    TExPopupMenu* ListMenu() const { return FListMenu; }

    void DoChange() override;
    void ElementChanged(int elementId, int catalogId);
    int GetTextWidth() override;
    int GetContentTextWidth() override;
    TPopupMenu* GetDropDownMenu() override { return FListMenu; }
    void ArrangePanels();
    // Copies the element panel's drop-down menu into the item's submenu
    // (the list menu's items each stand for one element panel).
    void PrepareItemMenu(TMenuItem* item);

protected:
    void Resize() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void UpdateCaption();
    void BuildListMenu(TObject* Sender);
    void ListMenuClick(TObject* Sender);

    std::vector<TElementPanel*> FPanels;  // shown, in order; owned as components
    std::vector<TElementPanel*> FSpare;   // taken out, kept for reuse
    std::string FEmptyText;
    TExPopupMenu* FListMenu = nullptr;
    bool FArranging = false;
};

// A label that cuts its text with an ellipsis when it is too narrow.
class TLabelWithEllipsis : public TLabel {
public:
    explicit TLabelWithEllipsis(TComponent* AOwner = nullptr) : TLabel(AOwner) {}
    int FullTextWidth();
    TNotifyEvent OnBeforePaint;

protected:
    void Paint() override;
    void TextChanged() override;
    void FontChanged() override;
    void Resize() override;

private:
    int FFullWidth = 0;
    bool FFullWidthValid = false;
};

// A menu item that remembers the item it copies.
class TCopyOfMenuItem : public TMenuItem {
public:
    explicit TCopyOfMenuItem(TComponent* AOwner = nullptr) : TMenuItem(AOwner) {}
    TMenuItem* Source = nullptr;
};

// Copies the items of `source` into `target` as TCopyOfMenuItem (reusing
// the copies already there), recursively; images come from `images`.
void CopyMenuItems(TMenuItem* source, TMenuItem* target);
