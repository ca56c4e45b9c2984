#pragma once
// Menus: items with captions, checks, radio groups, shortcuts and pictures,
// popup menus and the main menu, over QMenu. Items of an owner-drawn menu
// (or items with their own OnMeasureItem / OnAdvancedDrawItem) are sized
// and painted by those handlers on a TCanvas.
//
// The Qt menu is built from the items each time it opens, so items may be
// changed freely while it is closed. GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class QMenu;
class QMenuBar;
class TMenu;

// Shortcut: a virtual key with the modifier bits.
using TShortCut = uint16_t;
inline constexpr TShortCut scShift = 0x2000;
inline constexpr TShortCut scCtrl = 0x4000;
inline constexpr TShortCut scAlt = 0x8000;
inline constexpr TShortCut scNone = 0;
TShortCut ShortCut(uint16_t Key, TShiftState Shift);
// "Ctrl+S" and the like.
std::string ShortCutToText(TShortCut s);

enum TOwnerDrawStateFlag {
    odSelected, odGrayed, odDisabled, odChecked, odFocused, odDefault, odHotLight, odInactive,
    odNoAccel, odNoFocusRect, odReserved1, odReserved2, odComboBoxEdit
};
using TOwnerDrawState = TSet<TOwnerDrawStateFlag>;
enum TPopupAlignment { paLeft, paRight, paCenter };

class TMenuItem;
using TMenuMeasureItemEvent = TEvent<TObject*, TCanvas*, int&, int&>;
using TAdvancedMenuDrawItemEvent = TEvent<TObject*, TCanvas*, TRect, TOwnerDrawState>;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner = nullptr);
    ~TMenuItem() override;

    // Sub-items (owned by this item: freed with it).
    int Count() const { return int(FItems.size()); }
    TMenuItem* Items(int i) const;
    void Add(TMenuItem* item);
    void Insert(int index, TMenuItem* item);
    // Takes the item out without freeing it.
    void Remove(TMenuItem* item);
    // Frees the item at index / every item.
    void Delete(int index);
    void Clear();
    int IndexOf(const TMenuItem* item) const;
    int MenuIndex() const { return FParentItem ? FParentItem->IndexOf(this) : -1; }
    TMenuItem* ParentItem() const { return FParentItem; }
    // The menu holding the item, or nullptr.
    TMenu* GetParentMenu() const;
    // A separator: the caption is "-".
    bool IsLine() const { return FCaption == "-"; }

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& s) { FCaption = s; }
    bool Checked() const { return FChecked; }
    // Checking a radio item unchecks the other radio items of its group.
    void SetChecked(bool v);
    bool RadioItem() const { return FRadioItem; }
    void SetRadioItem(bool v) { FRadioItem = v; }
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int v) { FGroupIndex = v; }
    bool AutoCheck() const { return FAutoCheck; }
    void SetAutoCheck(bool v) { FAutoCheck = v; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool v) { FVisible = v; }
    bool Default() const { return FDefault; }
    void SetDefault(bool v) { FDefault = v; }
    TShortCut ShortCutValue() const { return FShortCut; }
    void SetShortCut(TShortCut s) { FShortCut = s; }
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int i) { FImageIndex = i; }
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& s) { FHint = s; }
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t t) { FTag = t; }

    // The user chose the item: AutoCheck toggles, then OnClick.
    virtual void Click();

    TNotifyEvent OnClick;
    TMenuMeasureItemEvent OnMeasureItem;
    TAdvancedMenuDrawItemEvent OnAdvancedDrawItem;

private:
    std::vector<TMenuItem*> FItems;
    TMenuItem* FParentItem = nullptr;
    TMenu* FMenu = nullptr;  // set on the root item of a menu
    friend class TMenu;
    std::string FCaption;
    std::string FHint;
    bool FChecked = false;
    bool FRadioItem = false;
    int FGroupIndex = 0;
    bool FAutoCheck = false;
    bool FEnabled = true;
    bool FVisible = true;
    bool FDefault = false;
    TShortCut FShortCut = 0;
    int FImageIndex = -1;
    intptr_t FTag = 0;
};

class TMenu : public TComponent {
public:
    explicit TMenu(TComponent* AOwner = nullptr);
    ~TMenu() override;
    // The root item; its sub-items are the menu's items.
    TMenuItem* Items() const { return FItems; }
    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* list);
    bool OwnerDraw() const { return FOwnerDraw; }
    void SetOwnerDraw(bool v) { FOwnerDraw = v; }
    // Finds an item by its component name anywhere in the menu.
    TMenuItem* FindItemByName(const std::string& name) const;

    // Builds a Qt menu of the items (for popups and tests); the caller owns it.
    QMenu* BuildQMenu(TMenuItem* root, QWidget* parent);
    // An item (with any sub-items it holds) was inserted anywhere in the
    // menu; the base does nothing.
    virtual void ItemInserted(TMenuItem*) {}

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TMenuItem* FItems;
    TImageList* FImages = nullptr;
    bool FOwnerDraw = false;
};

class TPopupMenu : public TMenu {
public:
    explicit TPopupMenu(TComponent* AOwner = nullptr);
    ~TPopupMenu() override;
    // Shows the menu at the screen point (aligned by Alignment) and returns
    // when it closed and the chosen item's OnClick ran (OnClose follows,
    // unless that OnClick freed the menu).
    virtual void Popup(int X, int Y);
    TComponent* PopupComponent() const { return FPopupComponent; }
    void SetPopupComponent(TComponent* c) { FPopupComponent = c; }
    TPopupAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TPopupAlignment a) { FAlignment = a; }
    bool AutoPopup() const { return FAutoPopup; }
    void SetAutoPopup(bool v) { FAutoPopup = v; }
    // The Qt menu while the popup is open, else nullptr (tests close it).
    QMenu* OpenMenu() const { return FOpen; }
    // Closes an open popup.
    void CloseMenu();

    TNotifyEvent OnPopup;
    TNotifyEvent OnClose;

private:
    TComponent* FPopupComponent = nullptr;
    TPopupAlignment FAlignment = paLeft;
    bool FAutoPopup = true;
    QMenu* FOpen = nullptr;
    // False once the menu is destroyed: Popup learns that a handler run from
    // inside the Qt menu freed it.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TMainMenu : public TMenu {
public:
    explicit TMainMenu(TComponent* AOwner = nullptr);
    ~TMainMenu() override;
    // A menu bar of the items (the caller owns it); the form puts it above
    // its client area.
    QMenuBar* BuildMenuBar(QWidget* parent);
};
