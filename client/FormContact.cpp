// The main window: its parts, its place, its options, its status and link
// lines, the command line of second starts and the messages of other
// programs. The menus are in ContactMenus.cpp.

#include "client/FormContact.h"
#include "client/FormHistory.h"
#include "client/settings/SettingsDialog.h"
#include "client/SMControl.h"
#include "session/OnlineObjects.h"

#include "client/DisplayNameStyle.h"

#include <QWidget>
#include <algorithm>
#include <exception>

#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/ColorFunctions.h"
#include "SDK/gui/Dialogs.h"
#include "catalogue/views/CatalogViewer.h"
#include "catalogue/views/PublicFolders.h"
#include "SDK/gui/HelpSystem.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/AppContactList.h"
#include "client/AppHelpers.h"
#include "client/AutoAway.h"
#include "client/DisplayNameStyle.h"
#include "client/FormLogin.h"
#include "client/ExActions.h"
#include "client/HotButtons.h"
#include "client/KYVForm.h"
#include "client/PhoneWiring.h"
#include "phone/ui/PhoneChooser.h"
#include "client/LayoutSettings.h"
#include "client/PresenceNames.h"
#include "controls/ExPopupMenu.h"
#include "controls/ExVSTree.h"
#include "controls/FormControllers.h"
#include "controls/MousePosChecker.h"
#include "controls/PosControls.h"
#include "controls/TrayInformers.h"
#include "platform/ui/tray.h"
#include "controls/WTButton.h"
#include "controls/WTPanels.h"
#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"
#include "platform/msg/timer.h"
#include "platform/ui/messages.h"
#include "IPM/messages/FormMsg.h"
#include "IPM/notes/ui/NoteForms.h"
#include "IPM/messages/MsgManager.h"
#include "richformat/LogForm.h"
#include "session/OnlineClient.h"

namespace {

// Set at the start of the constructor and cleared at the end of the destructor, so FormContact()
// can return a window whose parts are not all built yet, or nullptr when there is none. Callers
// have to allow for both.
TFormContact* g_formContact = nullptr;

// The button row is derived from this height: the status panel is 25 + 4 = 29 high, the menu panel
// 25 + 1 = 26 (buttons start at top 1), and the phone button is 25 + 6 = 31 wide.
constexpr int kButtonHeight = 25;
// Rows of phone-registered users and the phone button come with the phone.
constexpr int kMinWidth = 153;
constexpr int kMinHeight = 200;
// Window messages the main window handles beyond the layer's own.
constexpr uint32_t kWmDisplayChange = 126;
constexpr uint32_t kWmNcLButtonDblClk = 163;
constexpr uintptr_t kHitCaption = 2;
constexpr const char* kHelpTopic = "::/2.Tivox_Interface/1.Unified_interface.htm";

// Upper-cases text in the one-byte Windows-1251 encoding without using the locale. Latin a-z and
// the Cyrillic block 0xE0-0xFF both lie 32 above their capitals, so 0xE0 becomes 0xC0; the letter
// at 0xB8 lies outside that block and has its own pair, 0xA8. Other bytes stay as they are. UTF-8
// input would be damaged, since its bytes also fall in these ranges.
std::string Upper1251(std::string s)
{
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z')
            c = static_cast<char>(u - 32);
        else if (u >= 0xE0)  // а..я
            c = static_cast<char>(u - 32);
        else if (u == 0xB8)  // ё
            c = static_cast<char>(0xA8);
    }
    return s;
}

}  // namespace

TFormContact* FormContact() { return g_formContact; }

// Returns the number given to the switch, or 0 for every refusal: switch absent, empty value, a
// character that is not a digit, or too large a number. Callers therefore treat 0 as "no note".
// Both -EDITNOTE=42 -CONTACTS and -EDITNOTE="42" give 42.
int EditNoteNumber(std::string_view CmdLine)
{
    constexpr std::string_view kSwitch = "-EDITNOTE=";
    const size_t at = CmdLine.find(kSwitch);
    if (at == std::string_view::npos)
        return 0;
    std::string_view value = CmdLine.substr(at + kSwitch.size());
    // A quoted value runs to the closing quote, or to the end of the text when the quote is never
    // closed; an unquoted one ends at the first space.
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        value = value.substr(0, value.find('"'));
    } else {
        value = value.substr(0, value.find(' '));
    }
    // Ten digits are enough for the largest int, and the limit also keeps the 64-bit sum below
    // from overflowing. The final range test then decides: 2147483647 is accepted, 2147483648
    // gives 0.
    if (value.empty() || value.size() > 10)
        return 0;
    int64_t number = 0;
    for (const char ch : value) {
        if (ch < '0' || ch > '9')
            return 0;
        number = number * 10 + (ch - '0');
    }
    return number <= INT32_MAX ? static_cast<int>(number) : 0;
}

bool IsWebLink(const std::string& Url)
{
    auto starts = [&](const char* p) {
        const std::string prefix(p);
        if (Url.size() <= prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(Url[i])) != prefix[i])
                return false;
        return true;
    };
    if (!starts("http://") && !starts("https://"))
        return false;
    // A space or control character anywhere refuses the link. The cast matters where char is
    // signed: without it bytes from 0x80 up would be negative, count as below 0x20 and refuse
    // links with non-Latin letters.
    return std::none_of(Url.begin(), Url.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == ' '; });
}

TFormContact::TFormContact(TComponent* AOwner) : TForm(AOwner)
{
    // Set before any part is made, so code called from this constructor that asks for the main
    // window already finds it.
    g_formContact = this;
    SetName(kMainWindowName);
    SetCaption(W("Контакты"));
    // A tool window: no taskbar button.
    SetBorderStyle(bsSizeToolWin);
    SetBorderIcons({biSystemMenu});
    // The form sees keys before the focused control does; FormKeyDown depends on this to catch
    // Ctrl+F while the tree has the focus.
    SetKeyPreview(true);
    SetBounds(0, 0, 200, 420);
    OnClose = TCloseEvent(this, &TFormContact::FormClose);
    OnShow = TNotifyEvent(this, &TFormContact::FormShow);
    OnDestroy = TNotifyEvent(this, &TFormContact::FormDestroy);
    OnKeyDown = TKeyEvent(this, &TFormContact::FormKeyDown);

    // The reference is taken before the shared image list is fetched, because the buttons, labels
    // and tree below all draw from FImages. The flag records that FormDestroy has one reference to
    // give back.
    AddRefRecourceImages();
    FImagesHeld = true;
    FImages = GetResImageList();
    // The action list has to exist before the tasks button further down looks up its action.
    // ReleaseExActionList in FormDestroy is the counterpart.
    AcquireExActionList(this);
    FActionsHeld = true;

    // Status line.
    gpTop = new TBrdPanel(this);
    gpTop->SetName("gpTop");
    gpTop->SetParent(this);
    gpTop->SetAlign(alTop);
    gpTop->SetHeight(kButtonHeight + 4);
    gpTop->SetBevelOuter(bvNone);
    gpTop->SetCaption("");
    spbStatus = new TWTSplitButton(this);
    spbStatus->SetName("spbStatus");
    spbStatus->SetParent(gpTop);
    spbStatus->SetAlign(alRight);
    spbStatus->SetAutoWidth(true);
    spbStatus->SetMainPartIsDropDown(true);
    spbStatus->SetHint(W("Изменение статуса в сети"));
    spbStatus->SetShowHint(true);
    spbStatus->SetImages(FImages);
    lUsName = new TLabelWithImage(this);
    lUsName->SetName("lUsName");
    lUsName->SetParent(gpTop);
    // Automatic sizing is off so that the label fills whatever width the status button, aligned
    // right with its own automatic width, leaves free.
    lUsName->SetAutoSize(false);
    lUsName->SetAlign(alClient);
    lUsName->SetLayout(tlCenter);
    lUsName->SetMargin(3);
    lUsName->SetCaption(W("Демо режим"));
    lUsName->SetImageList(FImages);
    lUsName->SetShowHint(true);

    // Bottom: the menu buttons, then the login link, then the hot bar.
    PanelMenu = new TBrdPanel(this);
    PanelMenu->SetName("PanelMenu");
    PanelMenu->SetParent(this);
    PanelMenu->SetAlign(alBottom);
    PanelMenu->SetBevelOuter(bvNone);
    PanelMenu->SetHeight(kButtonHeight + 1);
    PanelMenu->SetCaption("");
    BMenu = new TWTButton(this);
    BMenu->SetName("BMenu");
    BMenu->SetParent(PanelMenu);
    BMenu->SetCaption(W("Меню"));
    BMenu->SetDropDownUp(true);
    bOpenPhone = new TWTButton(this);
    bOpenPhone->SetName("bOpenPhone");
    bOpenPhone->SetParent(PanelMenu);
    bOpenPhone->SetCaption("");
    bOpenPhone->SetHint(W("Открыть телефон"));
    bOpenPhone->SetImages(FImages);
    bOpenPhone->SetImageIndex(GetResImageIndex("BTN_SIPPHONE", 0));
    // The phone button opens the phone window; its picture follows the
    // registration (frames 1-3).
    bOpenPhone->SetVisible(true);
    bOpenPhone->OnClick = TNotifyEvent(this, &TFormContact::OpenPhoneClick);
    BOpen = new TWTButton(this);
    BOpen->SetName("BOpen");
    BOpen->SetParent(PanelMenu);
    BOpen->SetCaption(W("Открыть"));
    BOpen->SetDropDownUp(true);

    LinkLabel = new TLabelWithImage(this);
    LinkLabel->SetName("LinkLabel");
    LinkLabel->SetParent(this);
    LinkLabel->SetAlign(alBottom);
    LinkLabel->SetAutoSize(false);
    LinkLabel->SetHeight(20);
    LinkLabel->SetLayout(tlCenter);
    LinkLabel->SetMargin(3);
    LinkLabel->Font()->SetColor(clBlue);
    LinkLabel->Font()->SetStyle({fsUnderline});
    LinkLabel->SetImageList(FImages);
    LinkLabel->SetCursor(crHandPoint);
    LinkLabel->SetShowHint(true);
    // Hidden until UpdateLinkLabel at the end of the constructor decides whether a login is
    // needed.
    LinkLabel->SetVisible(false);
    LinkLabel->OnClick = TNotifyEvent(this, &TFormContact::LinkLabelClick);

    pHotBar = new TBrdPanel(this);
    pHotBar->SetName("pHotBar");
    pHotBar->SetParent(this);
    pHotBar->SetAlign(alBottom);
    pHotBar->SetHeight(27);
    pHotBar->SetBevelOuter(bvNone);
    pHotBar->SetCaption("");

    // Waits for the window manager to report the frame. It stays off until ShowContacts starts it
    // with six tries; at 250 ms each it gives up after about 1.5 seconds.
    FFitTimer = new TTimer(this);
    FFitTimer->SetEnabled(false);
    FFitTimer->SetInterval(250);
    FFitTimer->SetOnTimer(TNotifyEvent(this, &TFormContact::FitTimerTick));

    ContactsTree = new TExVSTree(this);
    ContactsTree->SetName("ContactsTree");
    ContactsTree->SetParent(this);
    ContactsTree->SetAlign(alClient);
    ContactsTree->Header()->Columns()->Add()->SetWidth(180);
    ContactsTree->SetImages(FImages);
    ContactsTree->SetShowHint(true);
    ContactsTree->SetHintMode(hmHint);
    ContactsTree->OnGetHint = TVTGetHintEvent(this, &TFormContact::TreeGetHint);
    ContactsTree->OnDblClick = TNotifyEvent(this, &TFormContact::TreeDblClick);
    ContactsTree->OnMouseDown = TMouseEvent(this, &TFormContact::TreeMouseDown);
    ContactsTree->OnKeyDown = TKeyEvent(this, &TFormContact::TreeKeyDown);
    // The contact search above the tree (Ctrl+F and the main menu).
    FindPanel = new TFindContacts(this);
    FindPanel->SetParent(this);
    FindPanel->SetAlign(alTop);
    FindPanel->SetVisible(false);
    FindPanel->OnGetElements = TGetElementsEvent(this, &TFormContact::FindGetElements);
    FindPanel->OnSelectElement = TSelectElementEvent(this, &TFormContact::FindSelectElement);

    // The popup menus have to be made before the lines below attach them. The tree and the name
    // label share one menu, so an item changed for one changes for the other.
    BuildMenus();
    spbStatus->SetDropDownMenu(PopupMenuStatus);
    BMenu->SetDropDownMenu(PopupMenuMain);
    BOpen->SetDropDownMenu(PopupMenuOpen);
    ContactsTree->SetPopupMenu(PopupMenuInfoUser);
    lUsName->SetPopupMenu(PopupMenuInfoUser);

    // The hot bar under the tree.
    // The work window lives as long as this window; closing it hides it.
    FHistory = new TFormHistory(nullptr);
    // The work window made just above has no owner and is freed explicitly in FormDestroy, whereas
    // the hot bar is owned by this form. The work window comes first because the forums button
    // below asks it whether it has a forums page.
    FHotBar = new THotBar(this);
    FHotBar->OnHotButton = THotButtonEvent(this, &TFormContact::HotButtonEvent);
    FHotBar->CreateButtons(pHotBar);
    // Forums (the work window) and the business web service come with
    // their parts; tasks with the tasks' action.
    if (THotButtonInfo* info = FHotBar->FindButton(kHotBusinessWeb))
        info->SetVisible(false);
    // The forums button opens the work window's forums page once there is one.
    if (THotButtonInfo* forums = FHotBar->FindButton(kHotForums))
        forums->SetVisible(FHistory && FHistory->HasPage(kHistPageForums));
    // The lookup happens while the window is being built, so this line shows the button only if
    // the action has been registered by then.
    if (THotButtonInfo* tasks = FHotBar->FindButton(kHotTasks))
        tasks->SetVisible(ExActionList() && ExActionList()->FindAction("actOpenTasks"));

    // Help: the topic of the window.
    AddRefHelpSystem();
    FHelpHeld = true;
    FHelpTopic = RegisterHelpTopic(kHelpTopic, 0, 0);
    SetHelpContext(this, FHelpTopic);

    // These controllers belong to the form and are made before the options are read:
    // ApplyWindowOptions uses FAddBtn and FTransparency without testing them for null.
    FFocus = new TFocusController(this);
    FFocus->SetForm(this);
    FAddBtn = new TAddBtnController(this);
    FAddBtn->SetForm(this);
    FTransparency = new TTransparencyController(this);

    // Has no owner, so FormDestroy deletes it, after removing the handler so that no bus message
    // reaches a window being taken apart.
    FEvents = new TKYVEvents(nullptr);
    FEvents->SetOnBusMessage(TBusMessageEvent(this, &TFormContact::OnBusMessage));

    // The directory window's owner, and the shared folders and web links
    // over the hub's model (which also shows the business web button).
    FCatalogViewer = new TCatalogViewer(this);
    // A shared object held by reference: FormDestroy gives the reference back with
    // ReleasePublicFiles and never deletes the pointer.
    FPublicFiles = AcquirePublicFiles();
    if (TKYVForm* hub = KYVForm())
        FPublicFiles->SetCatalogClient(hub->CatalogClient);
    FPublicFiles->LoadKvironUrl();

    // The notify-online object: the users whose going online is announced.
    if (TKYVForm* hub = KYVForm(); hub && hub->OnlineObjects())
        FNotifyOnline = hub->OnlineObjects()->GetObject(kNotifyOnlineTypeCode, true);

    if (QWidget* w = Widget()) {
        // The window may not get narrower than its hot bar plus 3 pixels on each side. A bar of
        // 160 gives a minimum of 166; a bar of 140 would give 146, so kMinWidth (153) applies.
        const int least = std::max(kMinWidth, FHotBar->Width() + 2 * (2 + 1));
        w->setMinimumSize(least, kMinHeight);
    }
    // Registers how the main window is put in its default place. FormDestroy clears the callback
    // again, so it is not kept beyond the window's life.
    SetMainWindowDefaultPlacement([](TCustomForm* Form) {
        if (auto* fc = dynamic_cast<TFormContact*>(Form))
            fc->PlaceDefault();
    });
    // The open button's visibility has to be settled before the row is laid out, because
    // LayoutMenuButtons divides the width according to it. The contact list does not exist yet,
    // and UpdateStatusLine copes with that.
    PlaceDefault();
    UpdateOpenButton();
    LayoutMenuButtons();
    UpdateStatusLine();
    UpdateLinkLabel();
}

// FormDestroy may already have run through OnDestroy. Running it again does no harm, because each
// part is tested and its field or flag cleared as it goes.
TFormContact::~TFormContact()
{
    FormDestroy(this);
    if (g_formContact == this)
        g_formContact = nullptr;
}

namespace {
// Clears the field before the object goes, so nothing its destructor calls
// back into reaches a half-freed part through it.
template <class T>
void FreeAndNil(T*& Field)
{
    T* gone = Field;
    Field = nullptr;
    delete gone;
}
}  // namespace

void TFormContact::FormDestroy(TObject* /*Sender*/)
{
    // Cleared first so that the form's own destruction does not call this method again.
    OnDestroy = nullptr;
    if (FEvents) {
        FEvents->SetOnBusMessage(nullptr);
        delete FEvents;
        FEvents = nullptr;
    }
    SetMainWindowDefaultPlacement(nullptr);
    if (Informers()) {
        SetTrayPopupMenu(nullptr);
        SetTrayDropDownMenu(nullptr);
    }
    // The windows go first, while the actions, help and images they may use are still held; those
    // shared references are given back at the end. A new part that uses one of them should be
    // freed above the matching release.
    FreeAndNil(FHistory);
    FreeAndNil(FCatalogViewer);
    if (FPublicFiles) {
        FPublicFiles = nullptr;
        ReleasePublicFiles();
    }
    if (FList) {
        // The hooks point into this window, and the save hook also writes the work window's
        // layout. They are removed before the list is deleted, so nothing it does while being
        // destroyed can call back here. The tree it draws in still exists at this point, because
        // the form frees its own components later.
        FList->OnLiveMsgChanged = nullptr;
        FList->OnUserChanged = nullptr;
        FList->OnSaveOptions = nullptr;
        FList->OnLoadOptions = nullptr;
        FreeAndNil(FList);
    }
    FreeAndNil(FHotBar);
    if (FActionsHeld) {
        // The flag is cleared before the call, so a second pass cannot give the same reference
        // back twice. The help and image references below follow the same pattern.
        FActionsHeld = false;
        ReleaseExActionList(this);
    }
    if (FHelpHeld) {
        FHelpHeld = false;
        RemoveRefHelpSystem();
    }
    if (FImagesHeld) {
        FImagesHeld = false;
        RemoveRefRecourceImages();
    }
}

// ---------------------------------------------------------------- contact list

void TFormContact::CreateContactList(TOnlineClient* Client)
{
    SetTrayStatusImage(GetResImageIndex("LINE_STATUSES", 2));
    AdoptContactList(new TContactList(ContactsTree, FImages, Client));
}

// Takes ownership: FormDestroy deletes the list. Call it while no list is set, since the pointer
// is simply replaced. The hooks are bound before the two lines are refreshed, so later changes of
// the list also reach the window.
void TFormContact::AdoptContactList(TContactList* List)
{
    FList = List;
    BindListHooks();
    UpdateStatusLine();
    UpdateLinkLabel();
}

// Lets the list decide when options are saved and loaded, so the window, the work window and the
// list do it at the same moments. The lambdas hold a bare pointer to this window, which is why
// FormDestroy has to clear them.
void TFormContact::BindListHooks()
{
    if (!FList)
        return;
    FList->OnLiveMsgChanged = TNotifyEvent(this, &TFormContact::ListLiveMsgChanged);
    // The work window keeps its layout with the list's options.
    FList->OnSaveOptions = [this] {
        SaveOptions();
        if (FHistory)
            FHistory->SaveLayout();
    };
    FList->OnLoadOptions = [this] {
        LoadOptions();
        if (FHistory)
            FHistory->RestoreLayout();
    };
}

void TFormContact::ListLiveMsgChanged(TObject* /*Sender*/) { UpdateStatusLine(); }

// ---------------------------------------------------------------- visibility

void TFormContact::PlaceDefault()
{
    TRect area;
    GetActiveMonitorWorkArea(area);
    // Without a usable monitor area the desktop's work area is used, as the sizes below would
    // otherwise come out zero or negative.
    if (area.Width() <= 0 || area.Height() <= 0)
        GetDesktopWorkArea(area);
    // The window's frame stays on the screen too: a window reaching past
    // the screen's edge had menus opened over it left unpainted there.
    const TSize frame = FrameExtent();
    // Sixty percent of the work area's height including the frame, at the right edge and centred
    // vertically. With an area of 1920 x 1040, a frame of 8 x 30 and a width of 200: height 624 -
    // 30 = 594, left 1920 - 200 - 8 = 1712, top (1040 - 594 - 30) / 2 = 208.
    const int height = area.Height() * 60 / 100 - frame.cy;
    const int width = Width();
    SetBounds(area.Right - width - frame.cx, area.Top + (area.Height() - height - frame.cy) / 2, width, height);
}

void TFormContact::ShowContacts()
{
    try {
        // The tray may have come or gone since the last time, and the border style depends on it,
        // so this is settled before the window is shown.
        ApplyTrayPresence();
        if (Visible()) {
            WriteLog("fc:got from vis");
            if (WindowState() == wsMinimized)
                SetWindowState(wsNormal);
            BringToFront();
            if (ContactsTree->CanFocus())
                ContactsTree->SetFocus();
        } else {
            WriteLog("fc:got from not vis");
            Show();
            // Lets the pending show messages run first, so that BringToFront acts on a window that
            // is really there.
            Application->ProcessMessages();
            BringToFront();
        }
        FitToMonitor();
        // The window manager reports the frame a little after the window
        // shows: fitted again once it is known.
        if (FrameExtent().cx == 0 && FrameExtent().cy == 0 && FFitTimer) {
            // Each start gives the timer a fresh set of tries, even if an earlier run is still
            // going.
            FFitTries = 6;
            FFitTimer->SetEnabled(true);
        }
    } catch (...) {
        // showing never fails the caller
    }
}

void TFormContact::FitToMonitor()
{
    // Fitted with its frame: the whole window on one monitor (a window
    // reaching past the screen's edge had menus opened over it left
    // unpainted there).
    const TSize frame = FrameExtent();
    // The frame is added before fitting and taken off again afterwards, because SetBounds expects
    // the size without it. A window of 200 x 420 with an 8 x 30 frame is fitted as 208 x 450.
    int left = Left(), top = Top(), width = Width() + frame.cx, height = Height() + frame.cy;
    bool moved = false;
    FitBoundsToMonitor(left, top, width, height, &moved);
    width -= frame.cx;
    height -= frame.cy;
    // Bounds are set only when something changed, which spares a window that already fits another
    // move and resize.
    if (left != Left() || top != Top() || width != Width() || height != Height())
        SetBounds(left, top, width, height);
}

void TFormContact::FitTimerTick(TObject* /*Sender*/)
{
    // The timer stops as soon as the frame is known or on the sixth tick without one. The count
    // goes down only while the frame is unknown. A window hidden in the meantime still stops the
    // timer but is not moved.
    const bool known = FrameExtent().cx > 0 || FrameExtent().cy > 0;
    if (known || --FFitTries <= 0)
        FFitTimer->SetEnabled(false);
    if (known && Visible())
        FitToMonitor();
}

bool TFormContact::IsShown() const { return Visible(); }

bool TFormContact::IsTopmost() const { return FormStyle() == fsStayOnTop; }

void TFormContact::SetTopmost(bool On)
{
    if (On != IsTopmost())
        SetFormStyle(On ? fsStayOnTop : fsNormal);
}

void TFormContact::SetVisibility(bool Visible)
{
    auto text = [](bool b) { return std::string(b ? "True" : "False"); };
    WriteLog("fc: topmost=" + text(IsTopmost()) + ", vis_now=" + text(IsShown()) + ", vis to " + text(Visible));
    // Nothing is done only when the window already has the wanted visibility and stays on top.
    // Without staying on top it may be covered by other windows, so a repeated request to show it
    // goes through and brings it to the front.
    if (Visible == IsShown() && IsTopmost()) {
        WriteLog("fc: no_set_vis");
        return;
    }
    try {
        if (Visible) {
            WriteLog("fc:->show");
            ShowContacts();
        } else {
            WriteLog("fc:->hide");
            HideWindow();
        }
    } catch (...) {
        // visibility changes ignore errors
    }
}

void TFormContact::FormClose(TObject* /*Sender*/, TCloseAction& Action)
{
    // Closing only hides the window (minimises it without a tray).
    ApplyTrayPresence();
    Action = FToolWindow ? caHide : caMinimize;
}

// Keeps FToolWindow and the border in step with the tray. With a tray the window can be fully
// hidden and needs no taskbar button; without one it needs a taskbar entry and a minimise button,
// or the user could not get it back. Code that reads FToolWindow to hide or show the window calls
// this first.
void TFormContact::ApplyTrayPresence()
{
    const bool tray = TrayBackend() && TrayBackend()->Available();
    if (tray == FToolWindow)
        return;
    FToolWindow = tray;
    WriteLog(tray ? "fc: a tray is present: tool window" : "fc: no tray: a window with a taskbar entry");
    SetBorderStyle(tray ? bsSizeToolWin : bsSizeable);
    SetBorderIcons(tray ? TBorderIcons{biSystemMenu} : TBorderIcons{biSystemMenu, biMinimize});
}

void TFormContact::HideWindow()
{
    ApplyTrayPresence();
    if (FToolWindow) {
        Hide();
        return;
    }
    // Without a tray "hidden" means minimised, and a window that is not shown has no taskbar
    // entry, so it is shown first.
    if (!Visible())
        Show();
    SetWindowState(wsMinimized);
}

void TFormContact::FormShow(TObject* /*Sender*/)
{
    // With edge hiding switched on, a show in any checker state other than watching or active
    // leaves the button row as it was.
    if (FEdge && FEdgeAutoHide && FEdge->State() != TMousePosChecker::msWatching &&
        FEdge->State() != TMousePosChecker::msActive)
        return;
    UpdateOpenButton();
    LayoutMenuButtons();
}

void TFormContact::FormKeyDown(TObject* /*Sender*/, uint16_t& Key, TShiftState Shift)
{
    // Enter on a selected user opens his conversation; Ctrl+F opens the
    // search panel.
    if (Key == 'F' && Shift == TShiftState{ssCtrl} && FindPanel) {
        FindPanel->ShowAndFocus();
        Key = 0;
        return;
    }
    // Only while the tree has the focus, so that Enter in the search panel keeps its own meaning.
    // If no conversation could be opened the key is left alone and goes on to the tree.
    if (Key == VK_RETURN && Shift.Empty() && ContactsTree && ContactsTree->Focused())
        if (FList)
            if (auto* user = dynamic_cast<TBaseUser*>(FList->GetSelected()); user && OpenConversation(user->ID))
                Key = 0;
}

void TFormContact::OpenPhoneClick(TObject*) { OpenProgramPhone(); }

void TFormContact::ShowFindPanel()
{
    if (FindPanel) FindPanel->ShowAndFocus();
}

// Supplies the search with the elements of the users in the list. They are appended to what the
// caller passes and remain owned elsewhere; users without an element are left out.
void TFormContact::FindGetElements(TObject*, std::vector<TBaseElement*>& Users)
{
    if (!FList) return;
    for (const auto& u : FList->Users())
        if (u && u->Element) Users.push_back(u->Element);
}

void TFormContact::FindSelectElement(TObject*, TBaseElement* Element)
{
    if (!FList || !Element || !ContactsTree) return;
    TBaseUser* user = FList->FindUser(Element->ID());
    // A user without a tree node has no row to select, so the present selection is kept instead of
    // being cleared for nothing.
    if (!user || !user->Node) return;
    ContactsTree->ClearSelection();
    ContactsTree->SetFocusedNode(user->Node);
    ContactsTree->SetSelected(user->Node, true);
    ContactsTree->ScrollIntoView(user->Node, true);
}

// Returns true only when a message window was really obtained. Callers rely on that to decide
// whether a key or double click is used up or whether to try something else.
bool TFormContact::OpenConversation(int32_t UserId)
{
    TMsgManager* manager = MsgManager();
    if (!manager || UserId <= 0)
        return false;
    return manager->ShowMessageWindow(UserId, false) != nullptr;
}

// Can be called as early as the first SetBounds in the constructor, before the buttons exist,
// hence the null tests in LayoutMenuButtons.
void TFormContact::Resize()
{
    TForm::Resize();
    LayoutMenuButtons();
}

void TFormContact::LayoutMenuButtons()
{
    // BOpen is the last of the three buttons to be made, so once it exists bOpenPhone, which is
    // not tested here, exists too. Keep that order in the constructor.
    if (!PanelMenu || !BMenu || !BOpen)
        return;
    const int border = PanelMenu->BorderWidth();
    const int panelWidth = PanelMenu->ClientWidth();
    const int top = 1;
    BMenu->SetTop(top);
    BMenu->SetHeight(kButtonHeight);
    BOpen->SetTop(top);
    BOpen->SetHeight(kButtonHeight);
    if (!BOpen->Visible()) {
        // Nothing to open: the menu button takes the whole row.
        BMenu->SetBounds(0, top, panelWidth - border, kButtonHeight);
        return;
    }
    if (bOpenPhone->Visible()) {
        const int phoneWidth = kButtonHeight + 6;
        // The menu and open buttons share what the phone button and two gaps leave. With a panel
        // of 200 and a border of 1: menu (200 - 2 - 31) / 2 = 83, phone at 84, open button at 116
        // with width 84. The open button takes the rest of the row, so the pixel lost in the
        // division leaves no gap.
        const int menuWidth = (panelWidth - 2 * border - phoneWidth) / 2;
        BMenu->SetBounds(0, top, menuWidth, kButtonHeight);
        bOpenPhone->SetBounds(menuWidth + border, top, phoneWidth, kButtonHeight);
        const int openLeft = bOpenPhone->Left() + phoneWidth + border;
        BOpen->SetBounds(openLeft, top, panelWidth - openLeft, kButtonHeight);
    } else {
        // The same split without the phone: 200 with a border of 1 gives a menu width of 99 and an
        // open button at 100, 100 wide.
        const int menuWidth = (panelWidth - border) / 2;
        BMenu->SetBounds(0, top, menuWidth, kButtonHeight);
        const int openLeft = menuWidth + border;
        BOpen->SetBounds(openLeft, top, panelWidth - openLeft, kButtonHeight);
    }
}

// ---------------------------------------------------------------- options

void TFormContact::SaveOptions()
{
    try {
        TProfileIniRef ini;
        // The window's place is stored under the same name that LoadOptions reads it back with;
        // the two have to stay equal.
        ini->StoreObjectSettings(this, kMainWindowName);
        // FVisibleBeforeClose has three values: below 0 nothing was recorded and the present
        // visibility is stored, 0 means hidden and 1 shown. A recorded value serves for one save
        // only and is then reset to -1.
        const bool visible = FVisibleBeforeClose >= 0 ? FVisibleBeforeClose == 1 : IsShown();
        FVisibleBeforeClose = -1;
        ini->StoreBoolSetting("ContactFormVisibility", visible);
        ini->StoreBoolSetting("ContactTransparent", FTransparency && FTransparency->Enabled());
    } catch (const std::exception& e) {
        WriteLog(std::string("FormContact.SaveOptions ") + e.what());
    }
}

// Applies the stored options to a living window. The second argument of each read is the value for
// a profile without that entry, for example on top by default and no transparency.
void TFormContact::ApplyWindowOptions(TIniFileEx& Ini)
{
    SetTopmost(Ini.RestoreBoolSetting("ContactFormOnTop", true));
    // Both opacities are set before transparency is switched on, so it starts with the stored
    // values and not with earlier ones.
    FTransparency->SetActiveOpacity(Ini.RestoreIntSetting("speActiveFormTransparency", 80));
    FTransparency->SetInactiveOpacity(Ini.RestoreIntSetting("speNonActiveFormTransparency", 20));
    FTransparency->SetEnabled(Ini.RestoreBoolSetting("ChContactFormTransparent", false));
    // One option drives two things: whether WM_CLOSE ends the program or hides the window, and
    // whether the additional title button is shown.
    FCloseEndsProgram = Ini.RestoreBoolSetting("ContactMinimizeBtn", false);
    FAddBtn->SetButtonShown(FCloseEndsProgram);
    ApplyDisplayNameStyle(Ini);
    FMenuByOneClick = Ini.RestoreBoolSetting("ChMenuByOneClick", false);
    FAllowUnreadNotices = Ini.RestoreBoolSetting("chAllowUnreadNotices", true);
    ApplyEdgeAutoHide(Ini.RestoreBoolSetting("chAutoRestoreCntForm", false));
}

void TFormContact::LoadOptions()
{
    TProfileIniRef ini;
    // The place is restored before visibility is decided, so the window appears where it was left
    // and ShowContacts can then fit it to the monitor.
    ini->ReStoreObjectSettings(this, kMainWindowName);
    ApplyWindowOptions(*ini);
    const bool hiddenAtStart = ini->RestoreBoolSetting("ChDontShowFormAtStart", false);
    const bool visible = ini->RestoreBoolSetting("ContactFormVisibility", true);
    // Brings FToolWindow up to date for the choice below. With a tray, the option not to show at
    // start wins over the visibility stored last time; without one both are passed over.
    ApplyTrayPresence();
    if (!FToolWindow)
        ShowContacts();  // without a tray a start always shows the window
    else if (hiddenAtStart)
        Hide();
    else
        SetVisibility(visible);
    AttachTrayMenu();
    try {
        // The hot bar is shown only when the catalogue exists and knows the current user.
        pHotBar->SetVisible(UsersCatalog() && GetCurrentUserElement(UsersCatalog()) != nullptr);
    } catch (...) {
        // the bar stays as it was
    }
}

void TFormContact::ApplyDisplayNameStyle(TIniFileEx& Ini)
{
    std::string text;
    Ini.RestoreStrSetting("ChContactUserName", DisplayNameStyleName(kDefaultDisplayNameStyle), text);
    if (auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog()))
        users->SetNameMode(FindDisplayNameStyle(text, kDefaultDisplayNameStyle));
}

// The checker is made the first time the option is switched on and kept afterwards, merely
// disabled, so the option can be changed at will. While it has never been on, FEdge stays null and
// other code has to test for that.
void TFormContact::ApplyEdgeAutoHide(bool On)
{
    FEdgeAutoHide = On;
    if (On && !FEdge) {
        FEdge = new TMousePosChecker(this);
        FEdge->SetForm(this);
        FEdge->OnHideForm = TNotifyEvent(this, &TFormContact::EdgeHideForm);
        FEdge->OnRestoreFocus = TNotifyEvent(this, &TFormContact::EdgeRestoreFocus);
    }
    if (FEdge)
        FEdge->SetEnabled(On);
}

// A plain Hide, not HideWindow, which without a tray would minimise the window instead.
void TFormContact::EdgeHideForm(TObject* /*Sender*/) { Hide(); }

void TFormContact::EdgeRestoreFocus(TObject* /*Sender*/)
{
    if (FFocus)
        FFocus->RestorePreviousFocus();
}

// ---------------------------------------------------------------- status and link lines

void TFormContact::UpdateStatusLine()
{
    // Two numbers are kept: the bare presence picks the frame of the picture, while the shown one,
    // which includes do-not-disturb, picks the button's name and colour. Without a list or own
    // user both stay 0.
    int status = 0;
    int shown = 0;
    if (FList)
        if (TBaseUser* own = FList->OwnUser(); own && own->Element) {
            status = own->Element->Status();
            // Do-not-disturb is a flag beside the presence number; the
            // button names it.
            shown = ShownStatus(status, own->Element->StatusFlags());
        }
    spbStatus->SetCaption(GetStatusName(shown));
    spbStatus->Font()->SetColor(GetStatusCaptionColor(shown));
    // The name and picture come from the catalogue and not from the list, so they can be shown
    // before a list exists.
    TUserElement* element = UsersCatalog() ? GetCurrentUserElement(UsersCatalog()) : nullptr;
    if (element) {
        lUsName->SetImageIndex(GetResImageIndex(element->GetStatusImageKey(), status));
        lUsName->SetCaption(element->GetDisplayName(false));
        lUsName->SetHint(element->GetHintText());
    } else {
        lUsName->SetImageIndex(GetResImageIndex("LINE_STATUSES", status));
        lUsName->SetCaption(W("Демо режим"));
        lUsName->SetHint(GetStatusName(status));
    }
    // The status button's width follows its new caption, so the panel is laid out again to give
    // the name label the remaining space.
    gpTop->Realign();
}

void TFormContact::UpdateLinkLabel()
{
    // A missing catalogue counts as nobody logged in, so the link is offered.
    const bool show = !UsersCatalog() || IsNoUserMode(UsersCatalog());
    // Called on each user change, so an unchanged state is skipped. FLinkStateKnown makes the
    // first call go through whatever FLinkShown holds at that time.
    if (FLinkStateKnown && show == FLinkShown)
        return;
    FLinkStateKnown = true;
    FLinkShown = show;
    if (show) {
        LinkLabel->SetCaption(W("Вход в Тивокс"));
        LinkLabel->SetHint(W("Авторизация пользователя в Тивокс"));
        LinkLabel->SetImageIndex(GetResImageIndex("REG_ACT", 1));
    }
    LinkLabel->SetVisible(show);
}

void TFormContact::LinkLabelClick(TObject* /*Sender*/)
{
    if (TKYVForm* hub = KYVForm(); hub && hub->FRegContainer)
        StartLogin(hub->FRegContainer);
}

void TFormContact::TreeMouseDown(TObject* /*Sender*/, TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // The double-click event carries neither position nor modifier keys, so the last press is kept
    // for TreeDblClick. This comes before the list test, so the saved press is always the latest.
    FLastTreePress = {X, Y};
    FLastTreeShift = Shift;
    if (!FList)
        return;
    TBaseContact* contact = nullptr;
    const TContactHit hit = FList->HitTestAt(X, Y, contact);
    // A press on empty space drops the selection, so that what follows does not act on a user
    // picked earlier.
    if (hit == chNothing || !contact) {
        ContactsTree->ClearSelection();
        return;
    }
    // A click on a group's picture opens or closes it.
    if (hit == chGroupImage && Button == mbLeft)
        if (auto* group = dynamic_cast<TBaseGroup*>(contact))
            FList->SetExpanded(group, !group->Expanded);
}

void TFormContact::TreeDblClick(TObject* /*Sender*/) { TreeDoubleClickAt(FLastTreePress, FLastTreeShift); }

// Takes the point and keys as arguments, so it does not depend on a real mouse press. A waiting
// message comes first, then the action for the part hit and the keys held; whatever no action
// handles ends in the conversation.
void TFormContact::TreeDoubleClickAt(TPoint P, TShiftState Shift)
{
    if (!FList)
        return;
    TBaseContact* contact = nullptr;
    const TContactHit hit = FList->HitTestAt(P.X, P.Y, contact);
    // Only the group's row is handled here. A double click on its picture is a different hit and
    // leaves through the user test below, because TreeMouseDown already toggles the group on the
    // press.
    if (hit == chGroup) {
        if (auto* group = dynamic_cast<TBaseGroup*>(contact))
            FList->SetExpanded(group, !group->Expanded);
        return;
    }
    auto* user = dynamic_cast<TBaseUser*>(contact);
    if (!user || !user->Element)
        return;
    // A waiting message opens its conversation first; the phone call
    // comes with the phone.
    if (user->InformerImage >= 0 && OpenConversation(user->ID))
        return;
    bool done = false;
    const bool ctrl = Shift.Contains(ssCtrl);
    const bool shift = Shift.Contains(ssShift);
    // On the state picture there are two attempts. With Ctrl held the common tasks action is
    // tried, then the information action, and if neither is handled the conversation opens. With
    // both Ctrl and Shift held, Ctrl wins.
    if (hit == chUserStateImage) {
        if (ctrl)
            done = ExecuteElementAction("actShowCommontTasksByElement", user->Element, 0, 0);
        else if (shift)
            done = ExecuteElementAction("actRunPublicUserFolder", user->Element, 0, 0);
        if (!done)
            done = ExecuteElementAction("actRunInformationByElement", user->Element, 0, 0);
    } else if (ctrl) {
        done = ExecuteElementAction("actAddNewTaskByElement", user->Element, 0, 0);
    } else if (shift) {
        done = ExecuteElementAction("actRunPublicUserFolder", user->Element, 0, 0);
    }
    if (!done)
        OpenConversation(user->ID);
}

void TFormContact::TreeGetHint(TBaseVirtualTree* /*Sender*/, PVirtualNode Node, TColumnIndex Column,
                               std::string& Hint)
{
    // The user's own hint text comes first. When it is empty, or the row is not a user, the row's
    // text is shown only if it is cut off; otherwise the hint stays empty.
    Hint.clear();
    try {
        if (FList)
            if (auto* user = dynamic_cast<TBaseUser*>(FList->ContactOf(Node)))
                if (auto* element = dynamic_cast<TUserElement*>(user->Element)) {
                    Hint = element->GetHintText();
                    if (!Hint.empty())
                        return;
                }
        if (ContactsTree->IsTextCut(Node, Column))
            Hint = ContactsTree->Text(Node, Column);
    } catch (...) {
        Hint.clear();  // no hint rather than a wrong one
    }
}

void TFormContact::TreeKeyDown(TObject* /*Sender*/, uint16_t& Key, TShiftState Shift)
{
    // Enter on a selected user opens his conversation.
    if (Key == VK_RETURN && Shift.Empty() && FList)
        if (auto* user = dynamic_cast<TBaseUser*>(FList->GetSelected()); user && OpenConversation(user->ID))
            Key = 0;
}

// ---------------------------------------------------------------- command line

int TFormContact::AppProcessCurrentCmdLine(bool ShowWhenNothingDone)
{
    // Counts the switches that took effect. They are tested independently, so one line may do
    // several things: -EDITNOTE=12 -CONTACTS returns 2 when the note opens.
    int done = 0;
    std::string& text = PendingCommandLine();
    try {
        WriteLog("RunParams " + text);
        // The hyphen is part of the search, so -EDITNOTE= does not match here as well. The
        // comparison is case-sensitive and expects capitals.
        if (text.find("-NOTE") != std::string::npos) {
            ShowNotepad();
            if (NotepadWindow())
                ++done;
        }
        if (text.find("-PHONE") != std::string::npos) {
            OpenProgramPhone();
            ++done;
        }
        if (text.find("-EDITNOTE=") != std::string::npos) {
            // A value that is not a note number is refused here; a missing
            // note is reported by the controller.
            if (const int number = EditNoteNumber(text); number <= 0)
                WriteLog("RunParams: -EDITNOTE= takes a note number");
            else if (TControlNotepad* notes = NotepadController(); notes && notes->OpenNote(number, false, true))
                ++done;
        }
        if (text.find("-CONTACTS") != std::string::npos) {
            ShowContacts();
            ++done;
        }
        if (text.find("-TASK") != std::string::npos)
            if (TExActionList* actions = ExActionList(); actions && actions->ExecuteByName("actOpenTasks"))
                ++done;
        // For a start that asked for nothing, or whose requests all failed, the window is at least
        // brought up if the caller wants that.
        if (done == 0 && ShowWhenNothingDone)
            ShowContacts();
    } catch (const std::exception& e) {
        WriteLog(std::string("AppProcessCurrentCmdLine ") + e.what());
    }
    // The text is the shared pending command line, taken by reference. It is emptied even after a
    // logged error, so the same switches are not run again on the next call.
    text.clear();
    return done;
}

// ---------------------------------------------------------------- messages

int32_t TFormContact::CopyDataQuery(const std::string& Data) const
{
    // Only the bytes before the first zero byte are the query. Data without one is answered with
    // 2, which keeps it apart from the 0 and 1 of the search itself.
    const size_t end = Data.find('\0');
    if (end == std::string::npos)
        return 2;
    // The main window's identification text is empty: only an empty query
    // occurs in it.
    const std::string ident;
    const std::string query = Upper1251(Data.substr(0, end));
    if (query.empty() || ident.empty())
        return 0;
    return Upper1251(ident).find(query) != std::string::npos ? 1 : 0;
}

intptr_t TFormContact::HandleWindowMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam, bool& Handled)
{
    // Assumed handled, and taken back only in the default branch, so a new case needs no line for
    // it. WndProc passes the returned value on as the message's result.
    Handled = true;
    switch (Msg) {
        case kFcMsgHide:
            SetVisibility(false);
            return 0;
        case kFcMsgShowForums:
            // An error is logged here and does not leave the message handler; the sender gets 1
            // either way.
            try {
                OpenForumPage(static_cast<int>(WParam), nullptr);
            } catch (const std::exception& e) {
                WriteLog(std::string("NOTIFY_VIEW_BOARD/SHOW ") + e.what());
            }
            return 1;
        case kFcMsgShowLog:
            ShowLogForm();
            return 1;
        case kFcMsgShowSettings:
            // Only the low byte of WParam selects the page: 0x103 gives page 3. LParam is passed
            // on as a signed 32-bit value.
            ShowSettingsDialog(static_cast<uint8_t>(WParam & 0xFF), static_cast<int32_t>(LParam));
            return 1;
        case kFcMsgLogin:
            if (TKYVForm* hub = KYVForm())
                hub->RunRegistration();
            return 1;
        case kFcMsgAbout:
            ShowAbout();
            return 1;
        case kFcMsgShowContacts:
            ShowContacts();
            return 0;
        case kFcMsgNotes:
            // The notes window comes with the notes.
            return 1;
        case kFcMsgSupportMail:
            if (TKYVForm* hub = KYVForm())
                SendLogToSupport(hub->CatalogClient);
            return 1;
        default:
            Handled = false;
            return 0;
    }
}

// The program's own messages are answered first, then closing and the caption double click; these
// never reach the base form. Display changes and activation are acted on only after the base form
// has processed them.
void TFormContact::WndProc(TMessage& Message)
{
    bool handled = false;
    const intptr_t result = HandleWindowMessage(Message.Msg, Message.WParam, Message.LParam, handled);
    if (handled) {
        Message.Result = result;
        return;
    }
    if (Message.Msg == WM_CLOSE) {
        Message.Result = 0;
        // The program ends only when the hub exists and CloseAllForms agrees; otherwise the window
        // simply stays open.
        if (FCloseEndsProgram) {
            if (TKYVForm* hub = KYVForm(); hub && hub->CloseAllForms(nullptr, false))
                Application->Terminate();
        } else {
            HideWindow();
        }
        return;
    }
    if (Message.Msg == kWmNcLButtonDblClk && Message.WParam == kHitCaption) {
        SetVisibility(false);
        Message.Result = 0;
        return;
    }
    TForm::WndProc(Message);
    if (Message.Msg == kWmDisplayChange) {
        // Back to the default place when the centre left the work area.
        TRect area;
        GetDesktopWorkArea(area);
        // The centre decides, so a window partly outside is left alone. With a work area from 0 to
        // 1920 and a width of 200, a left edge of 1800 has its centre at 1900 and stays; 1850
        // gives 1950 and the window goes back to its default place.
        const int cx = Left() + Width() / 2;
        const int cy = Top() + Height() / 2;
        if (cx < area.Left || cx >= area.Right || cy < area.Top || cy >= area.Bottom)
            PlaceDefault();
    }
    // WParam is 0 when the window loses activation. On gaining it the tree gets the focus, so the
    // arrow keys and Enter work on contacts at once.
    if (Message.Msg == WM_ACTIVATE && Message.WParam != 0) {
        try {
            if (ContactsTree->CanFocus())
                ContactsTree->SetFocus();
        } catch (...) {
            // focus changes ignore errors
        }
    }
}

// ---------------------------------------------------------------- bus

void TFormContact::OnBusMessage(TObject* /*Sender*/, TMessage& Message)
{
    // One try surrounds all cases, so a failing handler is logged and the exception does not
    // travel back into the bus.
    try {
        switch (Message.Msg) {
            case RM_USER_CHANGING:
                // The hub passes the change on to the list (its options).
                FForumsUnread = false;
                break;
            case RM_USER_CHANGED:
                SetHotButtonActive(kHotForums, false);
                // The login link and the status line both depend on who is logged in, so both are
                // refreshed once the change is complete.
                UpdateLinkLabel();
                UpdateStatusLine();
                break;
            case RM_IMAGE_CHANGED:
                if (Message.WParam == 2)
                    UpdateStatusLine();
                break;
            case RM_CATALOG_CHANGED:
                if (Message.WParam == 2) {
                    ContactsTree->Invalidate();
                    UpdateStatusLine();
                }
                break;
            case RM_ONLINE_STATUS_CHANGED:
            case RM_KYVCENTER_ONLINE:
            case RM_KYVCENTER_OFFLINE:
                // The hub passes the event on to the list first.
                UpdateStatusLine();
                break;
            case RM_CONNECT_LOST:
            case RM_CONNECT_FAILD:
                SetTrayAnimate(false);
                break;
            case RM_ALLONLINEOBJRCVED:
                if (Message.WParam == 0) {
                    // The profile is opened only for this message. Without a stored entry the
                    // option counts as on.
                    TProfileIniRef ini;
                    if (ini->RestoreBoolSetting("RunAllAttOnAtStart", true))
                        PostBusMessage(RM_GO_ALL_ATTANTION_ON, 1, 0);
                }
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("FormContact.OnBusMessage ") + e.what());
    }
}

// ---------------------------------------------------------------- hot bar

void TFormContact::HotButtonEvent(THotButtonInfo* Info, int Action)
{
    // The hooks are filled afresh for each press and passed to RunHotButton. Those that use the
    // list test it when they run, because the bar exists before the list does and may outlive it.
    THotButtonHooks hooks;
    hooks.ToggleHideOffline = [this] {
        if (FList)
            FList->SetHideOffline(!FList->HideOffline());
    };
    hooks.ToggleGroups = [this] {
        if (FList)
            FList->SetShowGroups(!FList->ShowGroups());
    };
    hooks.ToggleSounds = [this] {
        // The comparison yields the new value: true when the sound flag is clear now, false when
        // it is set, so each press reverses it.
        if (FList)
            FList->SetOption(kOptSoundOnMessage, (FList->Options() & kOptSoundOnMessage) == 0);
    };
    hooks.ShowHelp = [this] { ShowFormHelp(this); };
    hooks.ShowSettings = [] { ShowSettingsDialog(kSettingsPageContacts); };
    hooks.OpenForums = [] { OpenForumPage(0, nullptr); };
    hooks.ShowNotepad = [] { ShowNotepad(); };
    hooks.NewContact = [this] {
        if (FCatalogViewer)
            FCatalogViewer->ShowUser(0);
    };
    hooks.PortalAvailable = [] { return IsOrdalisAvailable(); };
    hooks.PublicFoldersAvailable = [] { return IsPublicFilesEnabled(); };
    RunHotButton(Info, Action, hooks);
}

void TFormContact::UpdateOpenButton()
{
    if (!BOpen || !PopupMenuOpen)
        return;
    // The button opens the menu without "Контакты": shown only when
    // something else is there.
    bool any = false;
    // Only the top level is examined, and separators do not count. The contacts item is recognised
    // by its component name, so renaming it would keep the button visible all the time.
    TMenuItem* root = PopupMenuOpen->Items();
    for (int i = 0; i < root->Count(); ++i) {
        TMenuItem* item = root->Items(i);
        if (item->Visible() && !item->IsLine() && item->Name() != "MIContacts")
            any = true;
    }
    // Changes only the visibility; callers follow with LayoutMenuButtons so that the row is
    // divided anew.
    BOpen->SetVisible(any);
}
