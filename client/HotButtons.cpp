// The hot bar under the main window's contact tree.

#include "client/HotButtons.h"

#include <algorithm>

#include "SDK/KYVEvents.h"
#include "SDK/gui/ImageRegistry.h"
#include "client/ContactMenus.h"
#include "client/ExActions.h"
#include "controls/AttentionMarks.h"
#include "controls/ExPopupMenu.h"
#include "controls/WTPanels.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"

namespace {

// Set by the bar's constructor and reset by its destructor. The process-wide functions below test
// it on each call, so subsystems may call them before the bar exists or after it is gone.
THotBar* g_bar = nullptr;

// Frame 0 of the marks strip; the active picture is frame 2 x count.
constexpr const char* kMarksStrip = "BTN_ATTENTION_ON";

// What a new button of a kind shows. Names starting with '*' are icon
// resources, the others strips of the image registry; frame -1: none.
struct TKindLook {
    uint8_t Kind;
    const char* Picture;
    // Ignored for '*' names, which PictureIndex looks up by name alone.
    int Frame;
    const char* Hint;        // UTF-8 here, windows-1251 on the button
    // When empty, the active button keeps showing Hint.
    const char* ActiveHint;
    const char* ActivePicture;
    int ActiveFrame;
    // Shown in the active state only; Draw clears it in the normal one.
    const char* Overlay;
    int OverlayFrame;
    bool HiddenAtStart;
    bool RightMenu;          // the bar's menu on a right click
};

// Rows are found by Kind, so their order is free, but a kind without a row can't be made. An
// active state may swap the picture (sounds go from frame 4 to 5) or keep it and add an overlay
// (tasks). The marks row names no active picture because Refresh works it out from the count.
const TKindLook kLooks[] = {
    {kHotMarks, kMarksStrip, 0, "Нет событий с пометками", "Открыть события с пометками", nullptr, -1,
     nullptr, -1, false, true},
    {kHotNewContact, "BTN_NEWCONTACT", 0, "Новый контакт", "", nullptr, -1, nullptr, -1, false, false},
    {kHotHideOffline, "BTN_HOT_COMMANDS", 0, "Скрывать/Отображать контакты \"Не в сети\"", "",
     "BTN_HOT_COMMANDS", 1, nullptr, -1, false, false},
    {kHotGroups, "BTN_HOT_COMMANDS", 2, "Скрывать/Отображать группы", "", "BTN_HOT_COMMANDS", 3, nullptr,
     -1, false, false},
    {kHotSounds, "BTN_HOT_COMMANDS", 4, "Выключить/Включить звуки", "", "BTN_HOT_COMMANDS", 5, nullptr, -1,
     false, false},
    {kHotMyInfo, "BTN_HOT_COMMANDS", 6, "Моя информация", "", nullptr, -1, nullptr, -1, false, false},
    {kHotSettings, "BTN_SETTINGS", 0, "Настройки контактного листа", "", nullptr, -1, nullptr, -1, false,
     false},
    {kHotHelp, "BTN_HELP", 0, "Справка по контактному листу", "", nullptr, -1, nullptr, -1, false, false},
    {kHotTasks, "*MINITASK", 0, "Открыть задачи", "", nullptr, -1, "MARK_UNDER", 6, false, true},
    {kHotForums, "FORUM_IMAGES", 0, "Открыть форумы", "", "FORUM_IMG_EX", 1, nullptr, -1, false, true},
    {kHotPortal, "*ORDALIS", 0, "Открыть Ордалис", "", nullptr, -1, nullptr, -1, false, false},
    {kHotBusinessWeb, "*KVIRON", 0, "Открыть Vevaradev", "", nullptr, -1, nullptr, -1, true, false},
    {kHotSharedFolder, "BTN_SHARED_FOLDER", 0, "Открыть мои файлы", "", nullptr, -1, nullptr, -1, false,
     true},
    {kHotNotes, "*ZZZ_NOTE_C0", 0, "Открыть мои заметки", "", nullptr, -1, nullptr, -1, false, true},
};

const TKindLook* FindLook(uint8_t Kind)
{
    for (const TKindLook& L : kLooks)
        if (L.Kind == Kind)
            return &L;
    return nullptr;
}

// Returns -1 for no name, which Draw takes as "no active picture". "*MINITASK" is looked up as the
// icon MINITASK, while "BTN_HOT_COMMANDS" with 3 gives that frame of the strip.
int PictureIndex(const char* Name, int Frame)
{
    if (!Name)
        return -1;
    if (Name[0] == '*')
        return GetResIconIndex(Name + 1);
    return GetResImageIndex(Name, Frame);
}

}  // namespace

// ---------------------------------------------------------------- THotButtonInfo

THotButtonInfo::THotButtonInfo(THotBar* Bar, uint8_t Kind) : TComponent(Bar), FBar(Bar), FKind(Kind) {}

THotButtonInfo::~THotButtonInfo()
{
    // The panel may outlive the bar: the button forgets its click handler.
    if (FButton) {
        // Comes before SetButton(nullptr), which clears FButton. The handler points at the bar,
        // and a click after the bar's end would call into a freed object.
        FButton->OnClick = nullptr;
        SetButton(nullptr);
    }
}

void THotButtonInfo::SetActive(bool Value)
{
    if (FActive == Value)
        return;
    FActive = Value;
    Draw();
}

void THotButtonInfo::SetVisible(bool Value)
{
    if (FVisible == Value)
        return;
    FVisible = Value;
    // Draw passes the new visibility to the control first, because LayoutButtons reads it from the
    // control and not from this object.
    Draw();
    if (FBar)
        FBar->LayoutButtons();
}

void THotButtonInfo::SetImage(int Value)
{
    if (FImage == Value)
        return;
    FImage = Value;
    Draw();
}

void THotButtonInfo::SetActiveImage(int Value)
{
    if (FActiveImage == Value)
        return;
    FActiveImage = Value;
    Draw();
}

void THotButtonInfo::SetButton(TWTSpeedButton* Value)
{
    // Nothing is drawn or laid out when the reference didn't change. With a null button Draw
    // returns at once, and the Destroying test below keeps an info being torn down from asking for
    // a layout.
    if (!ReplaceComponentRef(FButton, Value))
        return;
    Draw();
    if (FBar && !Destroying())
        FBar->LayoutButtons();
}

void THotButtonInfo::Draw()
{
    if (!FButton)
        return;
    // An active button without an active picture (-1) falls back to its normal one, so a kind can
    // signal its state by overlay or hint alone.
    FButton->SetImageIndex(FActive && FActiveImage >= 0 ? FActiveImage : FImage);
    FButton->SetOverlayImageIndex(FActive ? FActiveOverlay : -1);
    FButton->SetHint(FActive && !FActiveHint.empty() ? FActiveHint : FHint);
    FButton->SetVisible(FVisible);
    FButton->Invalidate();
}

void THotButtonInfo::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // The panel may free the button first; a null FButton then turns Draw into a no-op.
    if (Operation == opRemove && AComponent == FButton)
        FButton = nullptr;
}

// ---------------------------------------------------------------- THotBar

THotBar::THotBar(TComponent* AOwner) : TComponent(AOwner)
{
    // Has to precede GetResImageList below, as it holds the registry the menu and the buttons draw
    // from. The destructor gives this reference back.
    AddRefRecourceImages();
    FMenu = new TExPopupMenu(this);
    FMenu->SetAlignment(paRight);
    FMenu->SetImages(GetResImageList());
    FMenu->OnPopup = TNotifyEvent(this, &THotBar::FillMenu);
    g_bar = this;
    // The marks' folders of the subsystems go into this menu.
    SetAttentionFolderMenu(FMenu);
}

THotBar::~THotBar()
{
    // A bar made later has already taken this place, and destroying the older one must not unhook
    // it.
    if (g_bar == this)
        g_bar = nullptr;
    // The infos and the menu go before the registry they take pictures from.
    DestroyComponents();
    // Drops the pointers that DestroyComponents left stale, whether or not Notification has
    // already removed them.
    FButtons.clear();
    RemoveRefRecourceImages();
}

void THotBar::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    // A null panel makes CreateButton and LayoutButtons return early.
    if (AComponent == FPanel)
        FPanel = nullptr;
    if (AComponent == FMenu)
        FMenu = nullptr;
    for (auto It = FButtons.begin(); It != FButtons.end(); ++It)
        if (*It == AComponent) {
            // Erasing invalidates the iterator, so the loop has to stop here; an info is entered
            // once only.
            FButtons.erase(It);
            break;
        }
}

void THotBar::CreateButtons(TBrdPanel* Panel)
{
    ReplaceComponentRef(FPanel, Panel);
    // Each new button asks for a layout through SetButton. While the count is above zero
    // LayoutButtons merely notes the request, and EndLayoutUpdate makes one pass for all seven.
    BeginLayoutUpdate();
    try {
        for (uint8_t Kind : {kHotMarks, kHotTasks, kHotForums, kHotPortal, kHotBusinessWeb, kHotSharedFolder,
                             kHotNotes})
            CreateButton(Kind);
    } catch (...) {
        // Without this the count would stay above zero after a failure and the bar would never be
        // laid out again.
        EndLayoutUpdate();
        throw;
    }
    EndLayoutUpdate();
}

THotButtonInfo* THotBar::CreateButton(uint8_t Kind)
{
    const TKindLook* Look = FindLook(Kind);
    if (!Look || !FPanel)
        return nullptr;
    // The panel owns the control and the bar owns the info, so either can go first; Notification
    // and the info's destructor cover the two orders.
    auto* Button = new TWTSpeedButton(FPanel);
    Button->SetBounds(0, kHotButtonTop, kHotButtonWidth, FPanel->ClientHeight() - kHotButtonTop);
    Button->SetShowHint(true);
    Button->SetFlat(true);
    Button->SetShowCaption(false);
    Button->SetImages(GetResImageList());
    Button->OnClick = TNotifyEvent(this, &THotBar::Click);
    if (Look->RightMenu)
        Button->SetPopupMenu(FMenu);
    // The marks button opens the shared menu from its drop-down as well as by right click.
    if (Kind == kHotMarks)
        Button->SetDropDownMenu(FMenu);

    // Filled before it gets a button: the setters below all end in Draw, which does nothing while
    // FButton is null.
    auto* Info = new THotButtonInfo(this, Kind);
    Info->SetHint(W(Look->Hint));
    Info->SetActiveHint(W(Look->ActiveHint));
    Info->SetImage(PictureIndex(Look->Picture, Look->Frame));
    Info->SetActiveImage(PictureIndex(Look->ActivePicture, Look->ActiveFrame));
    Info->SetActiveOverlay(PictureIndex(Look->Overlay, Look->OverlayFrame));
    if (Look->HiddenAtStart)
        Info->SetVisible(false);

    Button->SetParent(FPanel);
    FButtons.push_back(Info);
    // The info is already in FButtons, so the handler can find it by kind. Refreshing before
    // SetButton lets the handler settle visibility and active state first, and SetButton then puts
    // the result on the control.
    FireHotButton(Info, kHotActionRefresh);
    Info->SetButton(Button);
    return Info;
}

THotButtonInfo* THotBar::FindButton(uint8_t Kind) const
{
    // Should a kind be made twice, the one made first is found.
    for (THotButtonInfo* Info : FButtons)
        if (Info->Kind() == Kind)
            return Info;
    return nullptr;
}

THotButtonInfo* THotBar::InfoOfButton(TObject* Button) const
{
    // The test for a button keeps a null argument from matching an info that has no button.
    for (THotButtonInfo* Info : FButtons)
        if (Info->Button() && Info->Button() == Button)
            return Info;
    return nullptr;
}

void THotBar::FireHotButton(THotButtonInfo* Info, int Action)
{
    if (Info)
        OnHotButton(Info, Action);
}

void THotBar::Click(TObject* Sender)
{
    FireHotButton(InfoOfButton(Sender), kHotActionClick);
}

void THotBar::FillMenu(TObject*)
{
    if (!FMenu)
        return;
    // The folders are items of the menu being cleared, so their pointers are reset first. They
    // stay null unless the marks button fills the menu again.
    FAttention = FImportant = nullptr;
    FMenu->Items()->Clear();
    FireHotButton(InfoOfButton(FMenu->PopupComponent()), kHotActionFillMenu);
}

std::string HotMenuCaption(const std::string& Caption)
{
    // A caption of 63 characters stays whole; one of 64 becomes its first 60 plus "...", 63 in
    // all. Texts are windows-1251, one byte per character, so the cut can't split a character.
    if (Caption.size() < kHotMenuMaxCaption)
        return Caption;
    std::string Cut = Caption.substr(0, kHotMenuCutLength);
    Cut += "...";
    return Cut;
}

TExMenuItem* THotBar::AddMenuItem(const std::string& Name, const std::string& Caption, TMenuItem* Parent,
                                  TNotifyEvent OnClick, int ImageIndex)
{
    if (!FMenu)
        return nullptr;
    auto* Item = new TExMenuItem(FMenu);
    if (!Name.empty())
        Item->SetName(Name);
    Item->OnMeasureItem = TMenuMeasureItemEvent(FMenu, &TExPopupMenu::MeasureItem);
    Item->OnAdvancedDrawItem = TAdvancedMenuDrawItemEvent(FMenu, &TExPopupMenu::DrawItem);
    Item->SetCaption(HotMenuCaption(Caption));
    // Uses the same limit as HotMenuCaption, so the hint is set exactly when the caption was cut.
    if (Caption.size() >= kHotMenuMaxCaption)
        Item->SetHint(Caption);
    Item->OnClick = OnClick;
    Item->SetImageIndex(ImageIndex);
    (Parent ? Parent : FMenu->Items())->Add(Item);
    return Item;
}

TExMenuItem* THotBar::AddMenuSeparator(TMenuItem* Parent)
{
    // A caption of "-" is what makes a menu item a separator line.
    return AddMenuItem("", "-", Parent, nullptr, -1);
}

TMenuItem* THotBar::AttentionFolder(int Mark) const
{
    return Mark == kMarkAttention ? FAttention : Mark == kMarkImportant ? FImportant : nullptr;
}

TMenuItem* THotBar::MakeAttentionFolder(int Mark, const std::string& Caption)
{
    // Refers to the member itself, so the assignments below are remembered and a second call
    // during the same fill returns the same folder. For an unknown mark it is bound to FImportant,
    // but the check returns before it is used.
    TMenuItem*& Folder = Mark == kMarkAttention ? FAttention : FImportant;
    if (Mark != kMarkAttention && Mark != kMarkImportant)
        return nullptr;
    // Takes the registered folder item only while the registered menu is this bar's own, since a
    // later bar registers its menu in its place. Otherwise a plain item with the caption serves.
    if (!Folder && AttentionFolderMenu() == FMenu)
        Folder = GetAttentionFolderMenuItem(Mark);
    if (!Folder)
        Folder = AddMenuItem("", Caption, nullptr, nullptr, -1);
    return Folder;
}

void THotBar::EndLayoutUpdate()
{
    // The test keeps a surplus call from driving the count below zero. With two nested updates the
    // first end leaves 1 and does nothing; the second reaches 0 and runs the pending layout.
    if (FLayoutUpdateCount > 0)
        --FLayoutUpdateCount;
    if (FLayoutUpdateCount == 0 && FReLayoutPending) {
        FReLayoutPending = 0;
        LayoutButtons();
    }
}

void THotBar::LayoutButtons()
{
    if (FLayoutUpdateCount > 0) {
        FReLayoutPending = 1;
        return;
    }
    if (!FPanel)
        return;
    // Walks all the panel's controls, not just FButtons, in the panel's own order. Hidden ones
    // leave no gap: three 23-pixel buttons stand at 1, 24 and 47, and with the middle one hidden
    // the last moves to 24.
    int X = 1;
    for (int I = 0; I < FPanel->ControlCount(); ++I) {
        TControl* C = FPanel->Controls(I);
        if (!C->Visible())
            continue;
        C->SetLeft(X);
        X += C->Width();
    }
}

int THotBar::Width() const
{
    int W = 0;
    for (THotButtonInfo* Info : FButtons)
        if (Info->Visible() && Info->Button())
            W += Info->Button()->Width();
    // Three visible 23-pixel buttons with border and bevel widths of 1 give 69 + 2 * (1 + 1) = 73.
    if (FPanel)
        W += 2 * (FPanel->BorderWidth() + FPanel->BevelWidth());
    return W;
}

// ---------------------------------------------------------------- process-wide

THotBar* HotBar() { return g_bar; }

void SetHotButtonActive(uint8_t Kind, bool Active)
{
    if (THotButtonInfo* Info = g_bar ? g_bar->FindButton(Kind) : nullptr)
        Info->SetActive(Active);
}

void UpdateHotButton(uint8_t Kind)
{
    // Goes out through the bar's event, so the bar's owner, not the caller, decides what a refresh
    // does.
    if (THotButtonInfo* Info = g_bar ? g_bar->FindButton(Kind) : nullptr)
        g_bar->OnHotButton(Info, kHotActionRefresh);
}

void SetHotButtonVisible(uint8_t Kind, bool Visible)
{
    if (THotButtonInfo* Info = g_bar ? g_bar->FindButton(Kind) : nullptr)
        Info->SetVisible(Visible);
}

// ---------------------------------------------------------------- the main window's handling

std::string HotButtonActionName(uint8_t Kind)
{
    // Run asks here first. A kind given a name here never reaches the hook switch in Run.
    switch (Kind) {
    case kHotTasks: return "actOpenTasks";
    case kHotPortal: return "actRunOrdalisMain";
    case kHotBusinessWeb: return "actRunKvironUrl";
    case kHotSharedFolder: return "actRunMyPublicFolder";
    default: return "";
    }
}

namespace {

void Call(const std::function<void()>& F)
{
    // Calling an empty std::function throws std::bad_function_call, so a hook left unset is
    // skipped.
    if (F)
        F();
}

void Refresh(THotButtonInfo* Info, const THotButtonHooks& Hooks)
{
    switch (Info->Kind()) {
    case kHotMarks: {
        const int Count =
            Hooks.CountMarked ? Hooks.CountMarked() : int(SendBusMessage(RM_GET_COUNT_ATTANTION_ON, 0, 0));
        // Frame 2 x count; more marks than the strip has pictures for show
        // its last mark picture (a frame past the strip would be another
        // strip's picture).
        if (Count > 0) {
            // With 12 frames last is 10: three marks show frame 6, and nine would need 18 but get
            // 10. The mask rounds down to an even frame, and the floor of 2 holds even if the
            // strip reports no frames.
            const int last = std::max(2, GetResImageFrames(kMarksStrip) - 2);
            Info->SetActiveImage(GetResImageIndex(kMarksStrip, std::min(Count * 2, last & ~1)));
        }
        // Follows SetActiveImage, so a button turning active is drawn with the picture for the new
        // count. At zero the old active picture stays stored but isn't shown.
        Info->SetActive(Count > 0);
        break;
    }
    case kHotMyInfo:
        Info->SetVisible(false);
        break;
    case kHotPortal:
        // An unset hook counts as "not available" and hides the button.
        Info->SetVisible(Hooks.PortalAvailable && Hooks.PortalAvailable());
        break;
    case kHotSharedFolder:
        Info->SetVisible(Hooks.PublicFoldersAvailable && Hooks.PublicFoldersAvailable());
        break;
    default:
        break;
    }
}

void Run(THotButtonInfo* Info, const THotButtonHooks& Hooks)
{
    const std::string Action = HotButtonActionName(Info->Kind());
    if (!Action.empty()) {
        ExecuteActionForActiveControl(Action);
        return;
    }
    switch (Info->Kind()) {
    case kHotMarks:
        // The hook replaces the bus message; the two are never both used.
        if (Hooks.OpenAllMarked)
            Hooks.OpenAllMarked();
        else
            SendBusMessage(RM_GO_ALL_ATTANTION_ON, 0, 0);
        break;
    case kHotNewContact: Call(Hooks.NewContact); break;
    case kHotHideOffline: Call(Hooks.ToggleHideOffline); break;
    case kHotGroups: Call(Hooks.ToggleGroups); break;
    case kHotSounds: Call(Hooks.ToggleSounds); break;
    case kHotSettings: Call(Hooks.ShowSettings); break;
    case kHotHelp: Call(Hooks.ShowHelp); break;
    case kHotForums: Call(Hooks.OpenForums); break;
    case kHotNotes: Call(Hooks.ShowNotepad); break;
    // Reached by kHotMyInfo, whose click does nothing.
    default: break;
    }
}

void FillHotMenu(THotButtonInfo* Info, const THotButtonHooks& Hooks)
{
    THotBar* Bar = HotBar();
    const bool Marks = Info->Kind() == kHotMarks && Bar;
    if (Marks) {
        // The folders are made before the announcement below, so that subsystems answering it find
        // them through AttentionFolder.
        Bar->MakeAttentionFolder(kMarkAttention, W("Пометки"));
        Bar->MakeAttentionFolder(kMarkImportant, W("Важные"));
    }
    SendBusMessage(RM_UPDATE_HOTBTN_POPUP_MENU, Info->Kind(), 0);
    if (Hooks.FillMenu)
        Hooks.FillMenu(Info->Kind());
    if (Marks)
        for (int Mark : {kMarkAttention, kMarkImportant})
            if (TMenuItem* Folder = Bar->AttentionFolder(Mark)) {
                FixSeparators(Folder);
                // A folder nobody filled is hidden instead of opening onto an empty submenu.
                Folder->SetVisible(Folder->Count() > 0);
            }
    // The subsystems end their groups with a separator; none trails or
    // doubles in the menu shown.
    if (Bar && Bar->Menu())
        FixSeparators(Bar->Menu()->Items());
}

}  // namespace

// Meant to be called from the bar's OnHotButton. Hooks are used only during the call and not
// stored, and an action outside the three known ones is ignored.
void RunHotButton(THotButtonInfo* Info, int Action, const THotButtonHooks& Hooks)
{
    if (!Info)
        return;
    switch (Action) {
    case kHotActionClick: Run(Info, Hooks); break;
    case kHotActionRefresh: Refresh(Info, Hooks); break;
    case kHotActionFillMenu: FillHotMenu(Info, Hooks); break;
    default: break;
    }
}
