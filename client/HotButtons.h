#pragma once
// The hot bar: a row of small flat buttons under the main window's contact
// tree (marked items, tasks, forums, the web portal, the business web
// service, the user's shared files and notes, toggles of the contact view)
// and one popup menu the buttons share.
//
// THotBar owns the buttons' descriptions (THotButtonInfo) and the menu; the
// buttons themselves live on the panel given to CreateButtons. What a
// button does is decided by the bar's owner through the single event
// OnHotButton (click, refresh, fill the menu). Any subsystem reaches the
// one bar of the process through SetHotButtonActive, UpdateHotButton and
// SetHotButtonVisible; without a bar, or without a button of the kind,
// they do nothing.
//
// GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/ui/menus.h"

class TBrdPanel;
class TExMenuItem;
class TExPopupMenu;
class THotBar;
class TWTSpeedButton;

// Button kinds.
inline constexpr uint8_t kHotMarks = 1;          // marked items
inline constexpr uint8_t kHotNewContact = 2;
inline constexpr uint8_t kHotHideOffline = 3;    // contact view toggle
inline constexpr uint8_t kHotGroups = 4;         // contact view toggle
inline constexpr uint8_t kHotSounds = 5;         // sound toggle
inline constexpr uint8_t kHotMyInfo = 6;
inline constexpr uint8_t kHotSettings = 7;
inline constexpr uint8_t kHotHelp = 8;
inline constexpr uint8_t kHotTasks = 9;
inline constexpr uint8_t kHotForums = 10;
inline constexpr uint8_t kHotPortal = 11;
inline constexpr uint8_t kHotBusinessWeb = 12;
inline constexpr uint8_t kHotSharedFolder = 13;
inline constexpr uint8_t kHotNotes = 14;

// OnHotButton actions.
inline constexpr int kHotActionClick = 0;
inline constexpr int kHotActionRefresh = 1;
inline constexpr int kHotActionFillMenu = 2;

// Mark kinds of the marks button's two menu folders.
inline constexpr int kMarkAttention = 3;   // "Пометки"
inline constexpr int kMarkImportant = 2;   // "Важные"

// A menu caption this long or longer is cut (kHotMenuCutLength characters
// and "...") and the whole caption becomes the item's hint.
inline constexpr size_t kHotMenuMaxCaption = 64;
inline constexpr size_t kHotMenuCutLength = 60;

// Geometry of a button on the bar.
inline constexpr int kHotButtonTop = 2;
inline constexpr int kHotButtonWidth = 23;

// One button of the bar: what it shows in its normal and its alert
// ("active") state. Owned by the bar; the button it drives is owned by the
// panel and tracked by free notification.
class THotButtonInfo : public TComponent {
public:
    THotButtonInfo(THotBar* Bar, uint8_t Kind);
    ~THotButtonInfo() override;

    bool Visible() const { return FVisible; }
    bool Active() const { return FActive; }
    int ActiveImage() const { return FActiveImage; }
    const std::string& Hint() const { return FHint; }
    const std::string& ActiveHint() const { return FActiveHint; }
    TWTSpeedButton* Button() const { return FButton; }
    uint8_t Kind() const { return FKind; }
    int Image() const { return FImage; }
    int ActiveOverlay() const { return FActiveOverlay; }

    // Each stores the value when it changed and redraws the button;
    // SetVisible and SetButton also lay the bar out.
    void SetActive(bool Value);
    void SetVisible(bool Value);
    void SetImage(int Value);
    void SetActiveImage(int Value);
    void SetButton(TWTSpeedButton* Value);
    void SetHint(const std::string& Value) { FHint = Value; Draw(); }
    void SetActiveHint(const std::string& Value) { FActiveHint = Value; Draw(); }
    void SetActiveOverlay(int Value) { FActiveOverlay = Value; Draw(); }

    // Puts the picture, overlay, hint and visibility of the current state
    // on the button.
    void Draw();

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    THotBar* FBar;
    bool FVisible = true;
    bool FActive = false;
    int FActiveImage = -1;
    std::string FHint;
    std::string FActiveHint;
    TWTSpeedButton* FButton = nullptr;
    uint8_t FKind;
    int FImage = -1;
    int FActiveOverlay = -1;
};

// (button, action): kHotActionClick, kHotActionRefresh, kHotActionFillMenu.
using THotButtonEvent = TEvent<THotButtonInfo*, int>;

class THotBar : public TComponent {
public:
    // Takes a reference to the image registry, makes the shared menu and
    // becomes the process-wide bar.
    explicit THotBar(TComponent* AOwner);
    ~THotBar() override;

    // Remembers the panel and makes the main window's buttons (marks,
    // tasks, forums, portal, business web service, shared folder, notes)
    // inside one layout update.
    void CreateButtons(TBrdPanel* Panel);
    // Makes a button of that kind on the panel; nullptr for an unknown
    // kind or before CreateButtons.
    THotButtonInfo* CreateButton(uint8_t Kind);
    THotButtonInfo* FindButton(uint8_t Kind) const;
    int ButtonCount() const { return int(FButtons.size()); }
    THotButtonInfo* Buttons(int I) const { return FButtons[size_t(I)]; }

    // The button's click: OnHotButton(info, kHotActionClick).
    void Click(TObject* Sender);
    // The menu opens: its items are cleared and the button that opened it
    // gets OnHotButton(info, kHotActionFillMenu).
    void FillMenu(TObject* Sender);
    // A new item of the menu (owned by the menu) under Parent, or at the
    // top level without one. A caption of kHotMenuMaxCaption characters or
    // more is cut and kept whole as the hint.
    TExMenuItem* AddMenuItem(const std::string& Name, const std::string& Caption, TMenuItem* Parent,
                             TNotifyEvent OnClick, int ImageIndex);
    TExMenuItem* AddMenuSeparator(TMenuItem* Parent);
    // The marks button's menu folder of a mark kind (kMarkAttention,
    // kMarkImportant), made while that menu fills; nullptr otherwise.
    // Subsystems put their marked items under it.
    TMenuItem* AttentionFolder(int Mark) const;
    TMenuItem* MakeAttentionFolder(int Mark, const std::string& Caption);

    // Layout updates nest; the bar is laid out once when the outermost ends.
    void BeginLayoutUpdate() { ++FLayoutUpdateCount; }
    void EndLayoutUpdate();
    // Places the visible controls of the panel left to right from x = 1.
    void LayoutButtons();
    // The visible buttons' widths plus twice the panel's border and bevel
    // widths: the least width of the main window.
    int Width() const;

    TBrdPanel* Panel() const { return FPanel; }
    TExPopupMenu* Menu() const { return FMenu; }

    THotButtonEvent OnHotButton;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void FireHotButton(THotButtonInfo* Info, int Action);
    THotButtonInfo* InfoOfButton(TObject* Button) const;

    std::vector<THotButtonInfo*> FButtons;  // owned as components, creation order
    int FLayoutUpdateCount = 0;
    int FReLayoutPending = 0;
    TBrdPanel* FPanel = nullptr;
    TExPopupMenu* FMenu = nullptr;          // owned as a component
    TMenuItem* FAttention = nullptr;        // folders of the marks menu, owned by the menu
    TMenuItem* FImportant = nullptr;
};

// The bar of the process (the one made last), nullptr once it is freed.
THotBar* HotBar();

// Process-wide: nothing happens without a bar or a button of the kind.
void SetHotButtonActive(uint8_t Kind, bool Active);
void UpdateHotButton(uint8_t Kind);
void SetHotButtonVisible(uint8_t Kind, bool Visible);

// The caption a menu item gets for Caption (cut as AddMenuItem cuts it).
std::string HotMenuCaption(const std::string& Caption);

// ---------------------------------------------------------------------------
// What the main window's buttons do. The window hands its OnHotButton on to
// RunHotButton; the services the bar cannot reach itself come as hooks, and
// an empty hook leaves its step out. The marks go over the application bus
// (RM_GET_COUNT_ATTANTION_ON, RM_GO_ALL_ATTANTION_ON) unless hooked, and
// every menu fill is announced there (RM_UPDATE_HOTBTN_POPUP_MENU, wparam
// the kind) so each subsystem adds its items with AddMenuItem.
struct THotButtonHooks {
    // Marked items: how many there are, and "open them all".
    std::function<int()> CountMarked;
    std::function<void()> OpenAllMarked;
    std::function<void()> NewContact;
    std::function<void()> ToggleHideOffline;
    std::function<void()> ToggleGroups;
    std::function<void()> ToggleSounds;
    std::function<void()> ShowSettings;
    std::function<void()> ShowHelp;
    std::function<void()> OpenForums;
    std::function<void()> ShowNotepad;
    // Whether the portal link and the public folders are configured.
    std::function<bool()> PortalAvailable;
    std::function<bool()> PublicFoldersAvailable;
    // The main window's own items of the kind's menu (forums, public
    // folders), after the subsystems' ones.
    std::function<void(uint8_t Kind)> FillMenu;
};

// The element action a button runs ("actOpenTasks", ...); empty for the
// kinds that do something else.
std::string HotButtonActionName(uint8_t Kind);
// Runs the button's action: element actions through
// ExecuteActionForActiveControl, the rest through the hooks.
void RunHotButton(THotButtonInfo* Info, int Action, const THotButtonHooks& Hooks);
