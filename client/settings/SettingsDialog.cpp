/*
 * Builds the settings window out of the key table, loads its options when the window is shown,
 * stores the changed ones and passes them on to the running program. RegisterOptions walks the
 * table, and AddKey makes the controls and the option for a row. The options sit in two
 * containers, FApp for the application file and FProfile for the user's profile, which is null
 * when no real user is signed in. The containers call back into the window: OptionLoaded on
 * loading, ApplyOption on saving, OptionsChanged on an edit. BuildPages, RegisterOptions and
 * FinishGroups must run in that order, since they share the page heights in FPageY. The free
 * functions at the end work on the one window held in g_dialog.
 */
#include "client/settings/SettingsDialog.h"

#include <QFileDialog>

#include <algorithm>
#include <set>

#include "IPM/messages/MsgManager.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/Dialogs.h"
#include "catalogue/Catalogs.h"
#include "client/AppContactList.h"
#include "client/DisplayNameStyle.h"
#include "client/FormContact.h"
#include "client/FormHistory.h"
#include "client/HubSettings.h"
#include "client/KYVForm.h"
#include "client/SMControl.h"
#include "client/Sounds.h"
#include "client/AutoAway.h"
#include "client/settings/AutoUpdater.h"
#include "client/settings/FormAddServer.h"
#include "client/settings/OptionContainer.h"
#include "client/settings/OptionKinds.h"
#include "client/settings/TrackBar.h"
#include "session/Account.h"
#include "session/OnlineClient.h"
#include "controls/FSSpinEdit.h"
#include "controls/FlatStyle.h"
#include "controls/WTButton.h"
#include "controls/WTGroupBox.h"
#include "controls/WTPanels.h"
#include "platform/core/color.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/inifile.h"
#include "platform/core/stringlist.h"
#include "platform/os/shell.h"
#include "platform/ui/colordlg.h"
#include "platform/ui/graphics.h"
#include "platform/ui/qtglue.h"
#include "platform/ui/stdctrls.h"
#include "platform/vtree/VirtualTrees.h"
#include "phone/AudioIO.h"
#include "phone/Codecs.h"
#include "phone/PhoneTones.h"
#include "phone/SipTimers.h"
#include "phone/Telephony.h"
#include "phone/UsbHandset.h"
#include "platform/ui/comctrls.h"

#include "richformat/BBRender.h"

#include <sys/stat.h>

namespace {

// The window now in use, or null. The form clears it itself in FormClose and in its destructor, so
// a window closed by the user does not leave a stale pointer here.
TFormKYVParams* g_dialog = nullptr;
// A replacement for the built-in dialogs, not owned; null means that Prompt() answers with
// TDialogPrompt.
ISettingsPrompt* g_prompt = nullptr;

// The name of the autostart entry.
constexpr const char* kAutostartName = "kyvcenter";

// Geometry of the window (pixels at 96 dpi).
constexpr int kTreeWidth = 186;
// With the margins and the tree the client area is 8 + 186 + 8 + 486 + 8 = 696 pixels wide, and
// with the button panel 8 + 452 + 42 = 502 high.
constexpr int kPageWidth = 486;
constexpr int kPageHeight = 452;
constexpr int kMargin = 8;
// Added to the left edge once per ancestor of a key, so a dependent option stands to the right of
// the one that switches it.
constexpr int kIndent = 20;
constexpr int kLabelWidth = 118;
// The microphone test's level bar is full at this mean sample level.
constexpr int kMicLevelMax = 6000;

// The prompts used when SetSettingsPrompt has set nothing. It keeps no state, so one shared
// instance serves the whole process.
class TDialogPrompt : public ISettingsPrompt {
public:
    void ShowError(TForm* Owner, const std::string& Text) override
    {
        ExMessageDlg(Owner, Text, mtError, TMsgDlgButtons() << mbOK);
    }
    void ShowInfo(TForm* Owner, const std::string& Text) override
    {
        ExMessageDlg(Owner, Text, mtInformation, TMsgDlgButtons() << mbOK);
    }
    bool AskYesNo(TForm* Owner, const std::string& Text) override
    {
        return ExMessageDlg(Owner, Text, mtConfirmation, TMsgDlgButtons() << mbYes << mbNo) == mrYes;
    }
    // On cancel File keeps its old content and the result is false. The chosen name goes back to
    // windows-1251, the encoding the option texts use.
    bool OpenFile(TForm*, const std::string& Current, std::string& File) override
    {
        const QString chosen = QFileDialog::getOpenFileName(nullptr, QString(), ToQString(Current),
                                                            QStringLiteral("WAV (*.wav);;MIDI (*.mid)"));
        if (chosen.isEmpty())
            return false;
        File = utf8_to_cp1251(chosen.toStdString());
        return true;
    }
    // Color is both the starting colour and the result. On cancel neither Color nor the stored
    // custom colours change.
    bool ChooseColor(TForm* Owner, uint32_t& Color) override
    {
        TColorDialog dialog(Owner);
        dialog.Color = TColor(Color);
        RestoreColorDialogColors(&dialog, "ColorDialog");
        if (!dialog.Execute())
            return false;
        StoreColorDialogColors(&dialog, "ColorDialog");
        Color = uint32_t(dialog.Color);
        return true;
    }
    bool EditServer(bool Adding, std::string& Address, std::string& Port) override
    {
        return Adding ? ShowAddServerDialog(Address, Port) : ShowEditServerDialog(Address, Port);
    }
};

// The replacement is looked up at each call, so SetSettingsPrompt takes effect at once, even while
// the window is open.
ISettingsPrompt& Prompt()
{
    static TDialogPrompt dialogs;
    return g_prompt ? *g_prompt : dialogs;
}

// Settings paths arrive in windows-1251, while the option containers are given UTF-8 file names.
std::string Utf8Path(const std::string& cp1251) { return cp1251_to_utf8(cp1251); }

// Exactly "1" counts as on; an empty text, "0" or "true" is off.
bool IsOn(const std::string& v) { return v == "1"; }

// A spin edit's value as the running part takes it; a text that is not a
// number fails the option's save.
int SpinNumber(const std::string& v)
{
    // Thrown from within ApplyOption, the exception carries the offending text for the error
    // message.
    int n = 0;
    if (!TryStrToInt(v, n))
        throw Exception("'" + v + W("' не является целым числом"));
    return n;
}

// The five keys of the automatic away, which the server may impose.
bool IsAutoAwayKey(const std::string& Key)
{
    // Both RegisterOptions and ApplyOption rely on this list: the first leaves these keys unbound
    // when the server imposes them, the second routes them to the controller.
    return Key == "ChAutoAwayOnTime" || Key == "speAutoAwayOnTimeInterval" || Key == "ChAutoAwayOnWLock" ||
           Key == "ChAutoNAOnTime" || Key == "speAutoNAOnTimeInterval";
}

// The value in force in the automatic-away controller for one of its keys.
std::string AutoAwayValue(const TControlAutoAway& Away, const std::string& Key)
{
    // The last return serves whatever key is left, so a caller has to test the key with
    // IsAutoAwayKey first.
    if (Key == "ChAutoAwayOnTime") return Away.AwayOnIdle() ? "1" : "0";
    if (Key == "speAutoAwayOnTimeInterval") return std::to_string(Away.AwayMinutes);
    if (Key == "ChAutoAwayOnWLock") return Away.AwayOnLock() ? "1" : "0";
    if (Key == "ChAutoNAOnTime") return Away.NotAvailableOnIdle ? "1" : "0";
    return std::to_string(Away.NotAvailableMinutes);
}

// The phone's telephony core the device pages show.
TTelephonyEvents* SettingsTelephony()
{
    // A telephony core set in the context takes precedence over the one of the process; the result
    // may be null.
    TTelephonyEvents* t = SettingsContext().Telephony;
    return t ? t : ProcessTelephony();
}

TBaseTelephonyBySkypeMate* AttachedHandset()
{
    // Null when there is no telephony core, when no device is active, or when the active device is
    // not a handset. The cast sorts out the last case.
    TTelephonyEvents* t = SettingsTelephony();
    return t ? dynamic_cast<TBaseTelephonyBySkypeMate*>(t->ActiveDevice()) : nullptr;
}

bool IsPhoneKey(const std::string& Key)
{
    // ApplyOption hands these keys to ApplyPhoneOption and returns, so none of them reaches the
    // contact list or message branches further down.
    return Key == "InputSoundDevice" || Key == "NotificationSoundDevice" || Key == "VoiceOutSoundDevice" ||
           Key == "ChAllowVoiceConnect" || Key == "chApplyUsbPhone" || Key == "ChAutoDenyCallsUnknUsers" ||
           Key == "ChAutoDenyCallsInDND" || Key == "ChAutoUnMuteOut";
}

// Words of Text in lines of at most Width characters (a longer word gets a
// line of its own).
std::string WrapText(const std::string& Text, size_t Width)
{
    // With Width 5 the text "ab cd ef" gives "ab cd" and "ef": "cd" just fits, as 2 + 1 + 2 is not
    // above 5, while "ef" would make 8. Length is counted in bytes, which equals characters in
    // windows-1251.
    std::string out, line;
    size_t start = 0;
    // The bound includes Text.size(), so an empty text passes through once and yields an empty
    // result. After the last word start is size + 1, which ends the loop.
    while (start <= Text.size()) {
        size_t end = Text.find(' ', start);
        if (end == std::string::npos)
            end = Text.size();
        const std::string word = Text.substr(start, end - start);
        // The test for an empty line keeps an overlong word from producing a blank line before it.
        if (!line.empty() && line.size() + 1 + word.size() > Width) {
            out += line + "\r\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line;
}

bool FileExists(const std::string& Utf8Path)
{
    // A folder or device under that name does not count as a file, and a failed stat reads as
    // absent.
    struct stat st;
    return ::stat(Utf8Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The application contact list: the hub's, else the one of the process.
TContactList* AppContactList()
{
    // A hub that has no list yet falls through to the process's own list, so callers must still
    // expect null.
    if (TKYVForm* hub = KYVForm())
        if (TContactList* list = hub->ContactList())
            return list;
    return SMControl() ? SMControl()->List() : nullptr;
}

}  // namespace

// Passing null brings the built-in dialogs back. The object stays the caller's and must live as
// long as it is set.
void SetSettingsPrompt(ISettingsPrompt* Prompt) { g_prompt = Prompt; }

TSettingsContext& SettingsContext()
{
    // The accounts, user, file names and timers are read while the window is being built, so they
    // must be set before it is created. The telephony core and the function hooks are looked up at
    // each use.
    static TSettingsContext context;
    return context;
}

// ---------------------------------------------------------------- building

TFormKYVParams::TFormKYVParams(TComponent* AOwner) : TForm(AOwner)
{
    SetName("FormKYVParams");
    SetCaption(W("Настройки"));
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetClientWidth(kMargin + kTreeWidth + kMargin + kPageWidth + kMargin);
    SetClientHeight(kMargin + kPageHeight + 42);
    OnClose = TCloseEvent(this, &TFormKYVParams::FormClose);

    const TSettingsContext& ctx = SettingsContext();
    // Inside the program the hub knows the accounts; tests set their own.
    FAccounts = ctx.Accounts;
    // The context's user number counts only together with the context's accounts, or when there is
    // no hub. Otherwise the hub's accounts decide, and without accounts the user is 0.
    uint32_t user = ctx.UserId;
    if (!FAccounts)
        if (TKYVForm* hub = KYVForm()) {
            FAccounts = hub->FRegContainer;
            user = FAccounts ? FAccounts->GetUserId() : 0;
        }
    // User 0 and the demo user have no profile to edit. FProfile then stays null and the tree
    // lists just the server and proxy pages.
    FNoUser = user == 0 || user == kDemoUserId;
    std::string app = ctx.AppIniFile.empty() ? GetIniFilePath() : ctx.AppIniFile;
    FApp = std::make_unique<TOptionContainer>(Utf8Path(app));
    // Code that touches profile options has to test FProfile, since it is created here for a real
    // user only.
    if (!FNoUser) {
        std::string profile = ctx.ProfileIniFile.empty() ? GetProfileIniPath() : ctx.ProfileIniFile;
        FProfile = std::make_unique<TOptionContainer>(Utf8Path(profile));
    }

    pButtons = new TPanel(this);
    pButtons->SetName("pButtons");
    pButtons->SetParent(this);
    pButtons->SetBevelOuter(bvNone);
    pButtons->SetCaption("");
    pButtons->SetHeight(42);
    pButtons->SetAlign(alBottom);
    pButtons->OnResize = TNotifyEvent(this, &TFormKYVParams::LayoutButtons);
    // The left edge of 0 is provisional; LayoutButtons computes the real positions from the
    // panel's width.
    auto button = [&](TWTButton*& b, const char* name, const char* caption) {
        b = new TWTButton(this);
        b->SetName(name);
        b->SetParent(pButtons);
        b->SetCaption(W(caption));
        b->SetBounds(0, 8, 86, 25);
        b->OnClick = TNotifyEvent(this, &TFormKYVParams::ButtonClick);
    };
    button(bOk, "bOk", "OK");
    bOk->SetCaption("OK");
    bOk->SetDefault(true);
    button(bCancel, "bCancel", "Отмена");
    bCancel->SetCancel(true);
    button(bApply, "bApply", "Применить");

    Tree = new TVirtualStringTree(this);
    Tree->SetName("tvPages");
    Tree->SetParent(this);
    Tree->SetBounds(kMargin, kMargin, kTreeWidth, kPageHeight);
    Tree->Header()->SetOptions(Tree->Header()->Options() - TVTHeaderOptions{hoVisible});
    Tree->SetSelectionOptions(TVTSelectionOptions{toFullRowSelect});
    Tree->SetDefaultNodeHeight(20);
    Tree->OnGetText = TVTGetTextEvent(this, &TFormKYVParams::TreeGetText);
    Tree->OnChange = TVTChangeEvent(this, &TFormKYVParams::TreeChange);

    PageHost = new TPanel(this);
    PageHost->SetName("PageHost");
    PageHost->SetParent(this);
    PageHost->SetBevelOuter(bvNone);
    PageHost->SetCaption("");
    PageHost->SetBounds(kMargin + kTreeWidth + kMargin, kMargin, kPageWidth, kPageHeight);

    // This must precede RegisterOptions: AddUsb dereferences FOwnTimers when the context brings no
    // timer source.
    if (!ctx.Timers)
        FOwnTimers = std::make_unique<TQtSipTimerSource>();
    TSipTimerSource& timers = ctx.Timers ? *ctx.Timers : *FOwnTimers;
    FTestPlayer = std::make_unique<TPlayManager>();
    // Ends a microphone test the user leaves running. The callback uses this window, which is why
    // closing and destroying it both go through StopMicTest.
    FMicTimer = std::make_unique<TSipTimer>(timers, kMicTestMs, [this] { MicTestTick(); });
    // A handset attached or removed while the window is open.
    FEvents = new TKYVEvents(this);
    // BusMessage filters the messages itself and reacts only to the handset change.
    FEvents->SetOnBusMessage(TBusMessageEvent(this, &TFormKYVParams::BusMessage));

    // The groups must exist before controls can be placed in them, and their heights are known
    // only once the last control has moved FPageY.
    BuildPages();
    RegisterOptions();
    FinishGroups();
    // The handlers are set after every option and button exists, because OptionsChanged and
    // UpdateDependents use them, the Apply button among them.
    FApp->OnOptionLoaded = TOptionEvent(this, &TFormKYVParams::OptionLoaded);
    FApp->OnOptionSaved = TOptionEvent(this, &TFormKYVParams::ApplyOption);
    FApp->OnChange = TNotifyEvent(this, &TFormKYVParams::OptionsChanged);
    if (FProfile) {
        FProfile->OnOptionLoaded = TOptionEvent(this, &TFormKYVParams::OptionLoaded);
        FProfile->OnOptionSaved = TOptionEvent(this, &TFormKYVParams::ApplyOption);
        FProfile->OnChange = TNotifyEvent(this, &TFormKYVParams::OptionsChanged);
    }

    // The tree: every page, or in no-user mode the server pages only.
    for (int p = 0; p < spPageCount; ++p)
        if (!FNoUser || p == spServers || p == spProxy)
            FListed.push_back(p);
    // Tracks the last top-level page, under which the child pages that follow it are hung.
    TVirtualNode* parent = nullptr;
    for (int p : FListed) {
        // A child page that comes before any top-level page is put at the top level itself, which
        // keeps it reachable in the shortened list of the no-user mode.
        const bool child = SettingsPage(p).Child && parent;
        // The node's data is the page number itself packed into a pointer, not an address.
        // TreeGetText, TreeChange and SelectPage unpack it the same way and must never follow it.
        TVirtualNode* n = Tree->AddChild(child ? parent : nullptr, reinterpret_cast<void*>(intptr_t(p)));
        if (!child)
            parent = n;
    }
    Tree->FullExpand();
    // The list cannot be empty here, since the server and proxy pages are listed in both modes.
    SelectPage(FListed.front());
    LayoutButtons(nullptr);
}

TFormKYVParams::~TFormKYVParams()
{
    // Covers a window deleted without being closed first. The comparison protects a newer window
    // that may already have taken the place.
    if (g_dialog == this)
        g_dialog = nullptr;
    // The audio callbacks and the timer write to controls of this window, so they are shut down
    // before anything else goes.
    StopMicTest();
    FTestPlayer.reset();
    // The options hold the controls' handlers: they go before the controls.
    FProfile.reset();
    // The handset option holds a reference to the timer source. Resetting the containers in the
    // body destroys it before FOwnTimers, which goes with the members afterwards.
    FApp.reset();
    FUnbound.clear();
}

void TFormKYVParams::LayoutButtons(TObject*)
{
    // Placed from the right edge inwards, each button depending on the one before it. In a panel
    // 696 wide Apply lands at 696 - 8 - 86 = 602, Cancel at 510 and OK at 418.
    const int w = pButtons->Width();
    bApply->SetLeft(w - kMargin - bApply->Width());
    bCancel->SetLeft(bApply->Left() - 6 - bCancel->Width());
    bOk->SetLeft(bCancel->Left() - 6 - bOk->Width());
}

void TFormKYVParams::BuildPages()
{
    // FPages, FGroups and FPageY are filled in step, so the page number indexes all three.
    for (int p = 0; p < spPageCount; ++p) {
        auto* page = new TPanel(this);
        page->SetName("Page" + std::to_string(p));
        page->SetParent(PageHost);
        page->SetBevelOuter(bvNone);
        page->SetCaption("");
        page->SetAlign(alClient);
        page->SetVisible(false);
        FPages.push_back(page);
        auto* group = new TWTGroupBox(this);
        group->SetName("gbPage" + std::to_string(p));
        group->SetParent(page);
        group->SetCaption(SettingsPage(p).Caption);
        group->SetBounds(0, 0, kPageWidth, 40);
        FGroups.push_back(group);
        // The height where the next control of the page goes, measured inside the group; 22 leaves
        // room for the group's caption.
        FPageY.push_back(22);
    }
    // The server list's own group sits below the automatic-servers box.
    FGroups[spServers]->SetBounds(0, 34, kPageWidth, 40);
}

// The index is not checked, so Page must be one of the pages BuildPages has created.
TGroupBox* TFormKYVParams::PageGroup(int Page) { return FGroups[size_t(Page)]; }

void TFormKYVParams::FinishGroups()
{
    for (int p = 0; p < spPageCount; ++p) {
        TGroupBox* g = FGroups[size_t(p)];
        // Six pixels are left below the last control, and a group never reaches past the page's
        // bottom. The server group starts at 34, so it can be at most 452 - 34 = 418 high.
        g->SetHeight(std::min(PageY(p) + 6, kPageHeight - g->Top()));
    }
}

// Walks the table once, in its own order, which also sets the order of controls on a page. A
// parent key has to stand before its children, because AddKey looks up the parent's control and
// option as it goes. Controls that belong to no single key are inserted next to the key they go
// with.
void TFormKYVParams::RegisterOptions()
{
    // When the server imposes the automatic away, its controls show the
    // values in force and nothing of them is saved.
    TControlAutoAway* away = ControlAutoAway();
    // Taken once while the window is built. A lock that begins later disables the switches through
    // UpdateDependents but does not turn saved options into unbound ones.
    const bool awayImposed = away && away->LockedByServer;
    for (const TSettingKey& k : SettingsKeys()) {
        // In the no-user mode a profile key gets no control at all, so KeyControl answers null for
        // it.
        if (k.File == TSettingsFile::Profile && !FProfile)
            continue;
        TOptionContainer* c = k.File == TSettingsFile::App ? FApp.get() : FProfile.get();
        if (std::string(k.Key) == "AllowRunAtSturtup")
            AddSavedPassword(c);
        // Without a container the option is merely shown: AddKey keeps it in FUnbound, and neither
        // loading nor saving reaches it.
        if (awayImposed && IsAutoAwayKey(k.Key))
            c = nullptr;
        AddKey(k, c);
        if (std::string(k.Key) == "AutoSetKyvServers")
            AddServerPage(c);
        if (std::string(k.Key) == "chApplyUsbPhone")
            AddUsb(c);
        if (std::string(k.Key) == "ChContactUserName") {
            TGroupBox* g = PageGroup(k.Page);
            bRenameContacts = new TWTButton(this);
            bRenameContacts->SetName("bRenameContacts");
            bRenameContacts->SetParent(g);
            bRenameContacts->SetCaption(W("Переименовать контакты"));
            // Indented like a child of the display-name combo box and moved up by 2 to sit close
            // under it.
            bRenameContacts->SetBounds(12 + kIndent, PageY(k.Page) - 2, 200, 25);
            bRenameContacts->OnClick = TNotifyEvent(this, &TFormKYVParams::ButtonClick);
            PageY(k.Page) += 32;
        }
    }
    AddUpdatesPage();
    // The colour page's reset button.
    TGroupBox* colors = PageGroup(spColors);
    bDefaultColors = new TWTButton(this);
    bDefaultColors->SetName("bDefaultColors");
    bDefaultColors->SetParent(colors);
    bDefaultColors->SetCaption(W("Установить цвета по умолчанию"));
    bDefaultColors->SetBounds(12, PageY(spColors) + 4, 230, 25);
    bDefaultColors->OnClick = TNotifyEvent(this, &TFormKYVParams::ButtonClick);
    PageY(spColors) += 36;
    // Caption set at creation.
    PageGroup(spServers)->SetCaption(W("Серверы"));
}

// Creates the controls for one table row at the page's current height, moves that height on, and
// ties the control to an option. The control, label and option are entered in the maps under the
// key, which is how the rest of the window finds them.
TOption* TFormKYVParams::AddKey(const TSettingKey& k, TOptionContainer* c)
{
    const int page = k.Page;
    const std::string key = k.Key;
    TWinControl* parent = PageGroup(page);
    // A reference into FPageY, so the steps below move the page's height directly. It stays valid
    // because FPageY does not grow after BuildPages.
    int& y = PageY(page);
    int x = 12;
    // Climbs the chain of parents, adding 20 pixels for each. A key with a parent and a
    // grandparent starts at 12 + 40 = 52. A parent that is not in the table still counts once and
    // ends the climb.
    for (const char* p = k.Parent; p;) {
        x += kIndent;
        const TSettingKey* up = FindSettingKey(k.File, p);
        p = up ? up->Parent : nullptr;
    }
    if (page == spServers && k.Kind == TSettingKind::Check)
        parent = Page(page);  // outside the server group it switches off
    // Leaves the same 12 pixels free on the right: a key indented once starts at 32 and gets 486 -
    // 32 - 12 = 442.
    const int width = kPageWidth - x - 12;
    const std::string def = DefaultOf(k);
    TOption* option = nullptr;
    // The label is entered under the key so that UpdateDependents can grey it together with its
    // control.
    auto newLabel = [&](int lx, int ly, int lw) {
        auto* l = new TLabel(this);
        l->SetName("l" + key);
        l->SetParent(parent);
        l->SetCaption(k.Caption);
        l->SetBounds(lx, ly, lw, 16);
        FLabels[key] = l;
        return l;
    };
    switch (k.Kind) {
        case TSettingKind::Check: {
            auto* box = new TCheckBox(this);
            box->SetName(key);
            box->SetParent(parent);
            box->SetCaption(k.Caption);
            // On the page itself the box stands at 8 and ends at 27, above the server group at 34.
            // It takes no height from the group, which is why y moves only in the other case.
            box->SetBounds(x, parent == Page(page) ? 8 : y, width, 19);
            if (parent != Page(page))
                y += 22;
            FControls[key] = box;
            // These two keys need a group option, because the children added further down count as
            // part of their change.
            option = (key == "ConnectingUseProxy" || key == "ProxyAuth")
                         ? static_cast<TOption*>(NewOption<TGroupOption>(c, k.Section, key, def, box))
                         : NewOption<TOption>(c, k.Section, key, def, box);
            break;
        }
        case TSettingKind::Edit:
        case TSettingKind::Port:
        case TSettingKind::Password: {
            newLabel(x, y + 3, kLabelWidth);
            auto* edit = new TFSEdit(this);
            edit->SetName(key);
            edit->SetParent(parent);
            edit->SetBounds(x + kLabelWidth, y, k.Kind == TSettingKind::Port ? 70 : 220, 22);
            FControls[key] = edit;
            y += 28;
            if (k.Kind == TSettingKind::Port) {
                // Five digits still admit 65536 to 99999; the port option refuses those when it is
                // saved.
                edit->SetMaxLength(5);
                option = NewOption<TPortOption>(c, k.Section, key, def, edit);
            } else if (k.Kind == TSettingKind::Password) {
                edit->SetPasswordChar('*');
                option = NewOption<TProtectedOption>(c, k.Section, key, def, edit);
            } else {
                option = NewOption<TOption>(c, k.Section, key, def, edit);
            }
            break;
        }
        case TSettingKind::ComboText:
        case TSettingKind::DisplayName: {
            // A display-name box has its label above it over the full width; an ordinary combo box
            // stands beside its label.
            const bool own = k.Kind == TSettingKind::DisplayName;
            newLabel(x, y + 3, own ? width : kLabelWidth + 80);
            if (own)
                y += 20;
            auto* combo = new TFSAltComboBox(this);
            combo->SetName(key);
            combo->SetParent(parent);
            combo->SetStyle(csDropDownList);
            int left = x + kIndent;
            if (!own) {
                // Beside its label, past the label's text.
                TCanvas measure;
                measure.Font->Assign(*Font());
                // The box moves right when the caption is wider than the label column. A caption
                // 150 pixels wide puts it at x + 160 and makes the label 156 wide; a short one
                // leaves it at x + 118.
                left = std::max(x + kLabelWidth, x + measure.TextWidth(k.Caption) + 10);
                FLabels[key]->SetWidth(left - x - 4);
            }
            combo->SetBounds(left, y, own ? 260 : 150, 22);
            combo->SetTag(1);
            for (const char* item : k.Items)
                combo->Items()->Add(item);
            FControls[key] = combo;
            y += 30;
            if (own)
                option = NewOption<TDisplayUserNameOption>(c, k.Section, key, def, combo);
            else
                option = NewOption<TOption>(c, k.Section, key, def, combo);
            break;
        }
        case TSettingKind::Radio: {
            auto* box = new TGroupBox(this);
            box->SetName("gb" + key);
            box->SetParent(parent);
            box->SetCaption(k.Caption);
            const int n = int(k.Items.size());
            box->SetBounds(x, y + 2, width, 24 + n * 22);
            for (int i = 0; i < n; ++i) {
                auto* r = new TRadioButton(this);
                r->SetName(key + std::to_string(i));
                r->SetParent(box);
                r->SetCaption(k.Items[size_t(i)]);
                // The tag is the value TRadioOption reads from the checked button, so the order of
                // the items in the table decides what a stored number means.
                r->SetTag(i);
                r->SetBounds(12, 20 + i * 22, width - 24, 19);
            }
            FControls[key] = box;
            // Covers the box and a gap below it: with three buttons the box is 90 high and the
            // page moves on by 98.
            y += 32 + n * 22;
            option = NewOption<TRadioOption>(c, k.Section, key, def, box);
            break;
        }
        case TSettingKind::Track: {
            newLabel(x, y + 4, 190);
            auto* bar = new TTrackBar(this);
            bar->SetName(key);
            bar->SetParent(parent);
            bar->SetRange(k.Min, k.Max);
            bar->SetBounds(x + 194, y, 180, 24);
            auto* value = new TLabel(this);
            value->SetName("l" + key + "Value");
            value->SetParent(parent);
            value->SetBounds(x + 380, y + 4, 50, 16);
            // The suffix keeps the percentage label apart from the caption's label. LoadOptions
            // and OptionsChanged write it, UpdateDependents greys it.
            FLabels[key + ".value"] = value;
            FControls[key] = bar;
            y += 30;
            option = NewOption<TOption>(c, k.Section, key, def, bar);
            break;
        }
        case TSettingKind::Spin: {
            // On the row of the check box that switches it.
            TControl* owner = k.Parent ? KeyControl(k.Parent) : nullptr;
            const int rowY = owner ? owner->Top() : y;
            if (owner)
                owner->SetWidth(310);
            auto* spin = new TFSSpinEdit(this);
            spin->SetName(key);
            spin->SetParent(parent);
            spin->SetMinValue(k.Min);
            spin->SetMaxValue(k.Max);
            spin->SetIncrement(k.Step);
            spin->SetBounds(332, rowY - 2, 70, 22);
            newLabel(408, rowY + 2, 50);
            FControls[key] = spin;
            // The check box has already moved the page on by its own row, so just a little extra
            // room is needed.
            y += 6;
            option = NewOption<TNumberOption>(c, k.Section, key, def, spin);
            break;
        }
        case TSettingKind::Color: {
            newLabel(x, y + 3, 150);
            auto* panel = new TBrdPanel(this);
            panel->SetName(key);
            panel->SetParent(parent);
            panel->SetCaption("");
            panel->SetBevelOuter(bvNone);
            panel->SetBorderSides({sdLeft, sdTop, sdRight, sdBottom});
            panel->SetBorderColor(clBtnShadow);
            panel->SetBounds(x + 160, y, 90, 21);
            // The panel's own colour is the value being edited; ColorPanelClick changes it.
            panel->OnClick = TNotifyEvent(this, &TFormKYVParams::ColorPanelClick);
            FControls[key] = panel;
            y += 27;
            option = NewOption<TOption>(c, k.Section, key, def, panel);
            break;
        }
        case TSettingKind::SoundFile: {
            // Indented by hand, as the file row belongs under the option above it; the width is
            // worked out again from the new x.
            x += kIndent;
            auto* panel = new TPanel(this);
            panel->SetName(key);
            panel->SetParent(parent);
            panel->SetBevelOuter(bvLowered);
            panel->SetAlignment(taLeftJustify);
            panel->SetBounds(x, y, kPageWidth - x - 12, 22);
            FControls[key] = panel;
            y += 26;
            auto* open = new TWTButton(this);
            open->SetName("bOpen" + key);
            open->SetParent(parent);
            open->SetCaption(W("Открыть файл"));
            open->SetBounds(x, y, 120, 24);
            open->OnClick = TNotifyEvent(this, &TFormKYVParams::SoundButtonClick);
            auto* play = new TWTButton(this);
            play->SetName("bPlay" + key);
            play->SetParent(parent);
            play->SetCaption(W("Проиграть выбранный файл"));
            play->SetBounds(x + 126, y, 200, 24);
            play->OnClick = TNotifyEvent(this, &TFormKYVParams::SoundButtonClick);
            // Both buttons map to the same key. SoundButtonClick tells them apart by the start of
            // their names, so the "bOpen" prefix must stay.
            FSoundButtons[open] = key;
            FSoundButtons[play] = key;
            y += 32;
            option = NewOption<TOption>(c, k.Section, key, def, panel);
            break;
        }
        case TSettingKind::InputDevice:
        case TSettingKind::OutputDevice: {
            newLabel(x, y + 3, width);
            auto* combo = new TFSAltComboBox(this);
            combo->SetName(key);
            combo->SetParent(parent);
            combo->SetStyle(csDropDownList);
            combo->SetBounds(x + kIndent, y + 21, 300, 22);
            combo->SetTag(1);
            auto* test = new TWTButton(this);
            test->SetName("bTest" + key);
            test->SetParent(parent);
            test->SetCaption(W("Тестировать"));
            test->SetBounds(x + kIndent + 308, y + 20, 110, 24);
            test->OnClick = TNotifyEvent(this, &TFormKYVParams::DeviceTestClick);
            // Lets DeviceTestClick find the key for a button, and DeviceTestButton the button for
            // a key.
            FDeviceTests[test] = key;
            FControls[key] = combo;
            y += 52;
            if (k.Kind == TSettingKind::InputDevice) {
                // The microphone test's level, shown while it runs.
                pbMicLevel = new TProgressBar(this);
                pbMicLevel->SetName("pbMicLevel");
                pbMicLevel->SetParent(parent);
                pbMicLevel->SetBounds(x + kIndent, y - 4, 300, 10);
                pbMicLevel->SetRange(0, kMicLevelMax);
                pbMicLevel->SetVisible(false);
                y += 10;
            }
            option = NewOption<TVoiceOption>(c, k.Section, key, def, combo, k.Kind == TSettingKind::InputDevice);
            break;
        }
    }
    if (option) {
        option->NotifyCode = k.NotifyCode;
        FOptionsByKey[key] = option;
        // Shown, never loaded or saved: kept alive as long as its control.
        if (!c)
            FUnbound.emplace_back(option);
        // The parent learns of its child only when it is a group option. For an ordinary check box
        // the link exists just in the table, and UpdateDependents reads it there.
        if (k.Parent) {
            auto it = FOptionsByKey.find(k.Parent);
            if (it != FOptionsByKey.end())
                if (auto* group = dynamic_cast<TGroupOption*>(it->second))
                    group->AddChild(option);
        }
        // SaveOptions asks this group whether any proxy setting changed. The cast holds because
        // the Check case above makes a group option for this key, so the table must keep it a
        // check box.
        if (key == "ConnectingUseProxy")
            FProxy = static_cast<TGroupOption*>(option);
    }
    return option;
}

void TFormKYVParams::AddServerPage(TOptionContainer* c)
{
    TGroupBox* g = PageGroup(spServers);
    gbServers = g;
    int& y = PageY(spServers);
    lvServers = new TVirtualStringTree(this);
    lvServers->SetName("lvServers");
    lvServers->SetParent(g);
    lvServers->SetBounds(12, y, kPageWidth - 24 - 120, 220);
    // The tick of a row carries its Actual flag, so the list needs check support.
    lvServers->SetMiscOptions(lvServers->MiscOptions() + TVTMiscOptions{toCheckSupport});
    lvServers->SetPaintOptions(TVTPaintOptions{toShowHorzGridLines, toShowVertGridLines});
    lvServers->SetSelectionOptions(TVTSelectionOptions{toFullRowSelect});
    lvServers->Header()->SetOptions(TVTHeaderOptions{hoVisible, hoColumnResize});
    TVirtualTreeColumn* host = lvServers->Header()->Columns()->Add();
    host->SetText(W("Адрес"));
    host->SetWidth(230);
    TVirtualTreeColumn* port = lvServers->Header()->Columns()->Add();
    port->SetText(W("Порт"));
    port->SetWidth(80);
    // A double click arrives in ButtonClick with the list as Sender and is treated as the edit
    // button.
    lvServers->OnDblClick = TNotifyEvent(this, &TFormKYVParams::ButtonClick);
    // Shared with the page tree; TreeChange separates the two by Sender.
    lvServers->OnChange = TVTChangeEvent(this, &TFormKYVParams::TreeChange);
    auto button = [&](TWTButton*& b, const char* name, const char* caption, int top) {
        b = new TWTButton(this);
        b->SetName(name);
        b->SetParent(g);
        b->SetCaption(W(caption));
        b->SetBounds(kPageWidth - 12 - 112, top, 112, 25);
        b->OnClick = TNotifyEvent(this, &TFormKYVParams::ButtonClick);
    };
    button(bAddServer, "bAddServer", "Добавить", y);
    button(bEditServer, "bEditServer", "Редактировать", y + 31);
    button(bDelServer, "bDelServer", "Удалить", y + 62);
    y += 228;
    FServers = NewOption<TServersOptions>(c, lvServers);
    FOptionsByKey["ServersNumber"] = FServers;
}

// Takes the container of the autostart key but always draws on the start-up page. The check box
// and the edit belong to one option, so neither is entered in FControls.
void TFormKYVParams::AddSavedPassword(TOptionContainer* c)
{
    TGroupBox* g = PageGroup(spStartup);
    int& y = PageY(spStartup);
    chSavePassword = new TCheckBox(this);
    chSavePassword->SetName("chSavePassword");
    chSavePassword->SetParent(g);
    chSavePassword->SetCaption(W("Сохранить пароль"));
    chSavePassword->SetBounds(12, y, 300, 19);
    y += 24;
    auto* l = new TLabel(this);
    l->SetName("lSavedPassword");
    l->SetParent(g);
    l->SetCaption(W("Пароль:"));
    l->SetBounds(12 + kIndent, y + 3, 90, 16);
    eSavedPassword = new TFSEdit(this);
    eSavedPassword->SetName("eSavedPassword");
    eSavedPassword->SetParent(g);
    eSavedPassword->SetBounds(12 + kIndent + 94, y, 262, 22);  // room for the whole mask
    y += 34;
    FSavePwd = NewOption<TSavePWDOption>(c, chSavePassword, eSavedPassword, FAccounts);
    // After the option's hook: the mask rule runs behind its bookkeeping.
    chSavePassword->OnClick = TNotifyEvent(this, &TFormKYVParams::SavePasswordClick);
}

// Adds the handset's group under its switch. The option reads and writes the device, so the
// container matters only for taking part in loading and saving.
void TFormKYVParams::AddUsb(TOptionContainer* c)
{
    TGroupBox* page = PageGroup(spUsb);
    int& y = PageY(spUsb);
    gbUsb = new TGroupBox(this);
    gbUsb->SetName("gbUsb");
    gbUsb->SetParent(page);
    gbUsb->SetBounds(12, y + 4, kPageWidth - 24, 88);
    auto row = [&](TComboBox*& combo, const char* name, const char* caption, int top,
                   std::vector<std::string> items) {
        auto* l = new TLabel(this);
        l->SetName(std::string("l") + name);
        l->SetParent(gbUsb);
        l->SetCaption(W(caption));
        l->SetBounds(12, top + 3, 120, 16);
        combo = new TFSAltComboBox(this);
        combo->SetName(name);
        combo->SetParent(gbUsb);
        combo->SetStyle(csDropDownList);
        combo->SetBounds(140, top, 200, 22);
        for (const std::string& i : items)
            combo->Items()->Add(i);
    };
    row(cbUsbLine, "cbUsbLine", "Режим работы", 22, {W("ГТС по умолчанию"), W("USB по умолчанию"), W("Только USB")});
    std::vector<std::string> melodies;
    // Entry i of the list is melody i + 1: index 0 shows number 1 and index 9 number 10.
    for (int i = 1; i <= 10; ++i)
        melodies.push_back(W("Мелодия") + std::to_string(i));
    row(cbUsbRing, "cbUsbRing", "Мелодия звонка", 52, melodies);
    // The box begins 4 lower and is 88 high, which leaves a gap of 8 before whatever follows.
    y += 100;
    TSipTimerSource& timers = SettingsContext().Timers ? *SettingsContext().Timers : *FOwnTimers;
    // The function captures nothing and looks the handset up again at each call, so the option
    // never keeps a pointer to a device that has been unplugged.
    FUsb = NewOption<TUSBSettingsOption>(c, gbUsb, cbUsbLine, cbUsbRing, [] { return AttachedHandset(); }, timers);
}

// Builds the page without options: nothing here is stored. RefreshUpdatePage fills the state line
// and changes the button's caption.
void TFormKYVParams::AddUpdatesPage()
{
    TGroupBox* g = PageGroup(spUpdates);
    int& y = PageY(spUpdates);
    const TFileVersion v = GetFileVersionParts(GetProgramFile());
    lCurrentVersion = new TLabel(this);
    lCurrentVersion->SetName("lCurrentVersion");
    lCurrentVersion->SetParent(g);
    lCurrentVersion->SetCaption(Format(W("Текущая версия приложения: %s"),
                                       Format("%d.%d.%d.%d", v.Major, v.Minor, v.Release, v.Build)));
    lCurrentVersion->SetBounds(12, y, kPageWidth - 24, 16);
    y += 24;
    lUpdateState = new TLabel(this);
    lUpdateState->SetName("lUpdateState");
    lUpdateState->SetParent(g);
    // The height stays fixed for two lines, as the text for "no newer version" contains a line
    // break; the button below has a fixed place.
    lUpdateState->SetAutoSize(false);
    lUpdateState->SetWordWrap(true);
    lUpdateState->SetBounds(12, y, kPageWidth - 24, 34);
    y += 42;
    bUpdate = new TWTButton(this);
    bUpdate->SetName("bUpdate");
    bUpdate->SetParent(g);
    bUpdate->SetCaption(W("Проверить обновления"));
    bUpdate->SetBounds(12, y, 180, 25);
    bUpdate->OnClick = TNotifyEvent(this, &TFormKYVParams::ButtonClick);
    y += 32;
}

// ---------------------------------------------------------------- pages

TControl* TFormKYVParams::KeyControl(const std::string& Key) const
{
    // Null for an unknown key and for profile keys in the no-user mode, so callers test the
    // result.
    auto it = FControls.find(Key);
    return it == FControls.end() ? nullptr : it->second;
}

TLabel* TFormKYVParams::KeyLabel(const std::string& Key) const
{
    auto it = FLabels.find(Key);
    return it == FLabels.end() ? nullptr : it->second;
}

std::vector<int> TFormKYVParams::ListedPages() const { return FListed; }

void TFormKYVParams::TreeGetText(TBaseVirtualTree*, TVirtualNode* Node, int, TVTTextType, std::string& Text)
{
    if (Node)
        Text = SettingsPage(int(reinterpret_cast<intptr_t>(Node->Data))).Caption;
}

void TFormKYVParams::TreeChange(TBaseVirtualTree* Sender, TVirtualNode* Node)
{
    // A null node means the selection was cleared, which leaves the current page as it is.
    if (Sender == Tree) {
        if (Node)
            SelectPage(int(reinterpret_cast<intptr_t>(Node->Data)));
        return;
    }
    // The server list's selection: the buttons that need a row.
    const bool row = FServers && FServers->Selected() >= 0;
    bEditServer->SetEnabled(row);
    bDelServer->SetEnabled(row);
}

void TFormKYVParams::SelectPage(int Page)
{
    // Keeps pages that the no-user mode hides from being opened by a number.
    if (std::find(FListed.begin(), FListed.end(), Page) == FListed.end())
        return;
    if (FCurrent == Page)
        return;
    // Set before the tree is touched: selecting the node below calls TreeChange, which comes back
    // here and stops at the comparison above instead of recursing.
    FCurrent = Page;
    for (int p = 0; p < spPageCount; ++p)
        FPages[size_t(p)]->SetVisible(p == Page);
    // Needed when the page was chosen by code and not by a click. After a click the node is
    // selected already and the loop changes nothing.
    for (TVirtualNode* n = Tree->GetFirst(); n; n = Tree->GetNext(n)) {
        if (int(reinterpret_cast<intptr_t>(n->Data)) == Page && !Tree->Selected(n)) {
            Tree->ClearSelection();
            Tree->SetSelected(n, true);
            Tree->SetFocusedNode(n);
        }
    }
}

void TFormKYVParams::SelectPageByCode(uint8_t Code)
{
    // The first listed page with the code wins. An unknown code, or one of a hidden page, leaves
    // the window where it is.
    for (int p : FListed)
        if (SettingsPage(p).Code == Code) {
            SelectPage(p);
            return;
        }
}

// ---------------------------------------------------------------- loading

void TFormKYVParams::DoShow()
{
    TForm::DoShow();
    // A failed load is logged and goes no further, so the window still opens with what was loaded
    // up to then.
    try {
        LoadOptions();
    } catch (const std::exception& e) {
        WriteLog(std::string("FormKYVParams.Show ") + e.what());
    }
}

void TFormKYVParams::OptionLoaded(TOption* Option)
{
    // SetValue replaces what was just read from the file; ApplyOption writes the desktop entry
    // when the option is saved.
    if (Option->Key() == "AllowRunAtSturtup") {
        // The box shows whether the desktop will start us, not the file.
        Option->SetValue(AutostartEntryEnabled(kAutostartName) ? "1" : "0");
    }
}

void TFormKYVParams::LoadOptions()
{
    // The order counts. The device lists are filled before the profile is loaded, so a device name
    // stored there finds its entry. The dependents follow the values, because they are worked out
    // from the loaded ticks.
    FApp->LoadAll();
    RefreshUpdatePage();
    FillDeviceLists();
    if (FProfile)
        FProfile->LoadAll();
    // No container loads these options, so they take their values from the controller here.
    ShowAutoAwayInForce();
    for (const auto& [key, control] : FControls)
        if (auto* bar = dynamic_cast<TTrackBar*>(control))
            if (TLabel* l = KeyLabel(key + ".value"))
                l->SetCaption(std::to_string(bar->Position()) + " %");
    UpdateDependents();
    UpdateDeviceHints();
    // Comes after the steps above, since filling the controls may have switched the button on.
    bApply->SetEnabled(false);
    TreeChange(lvServers, nullptr);
}

void TFormKYVParams::ShowAutoAwayInForce()
{
    TControlAutoAway* away = ControlAutoAway();
    if (!away || !FProfile)
        return;
    // FUnbound holds something only if the server had imposed the automatic away when the window
    // was built; otherwise the loop has nothing to do.
    for (const auto& o : FUnbound)
        if (IsAutoAwayKey(o->Key()))
            o->SetControlValue(AutoAwayValue(*away, o->Key()));
}

void TFormKYVParams::UpdateDependents()
{
    // The automatic away: the imposed keys are locked; the idle switches
    // need a controller that can measure idle time.
    if (TControlAutoAway* away = ControlAutoAway()) {
        // Done before the walk over the table, so that the interval fields under a switch locked
        // here see it as disabled.
        const bool imposed = away->LockedByServer;
        for (const char* key : {"ChAutoAwayOnTime", "ChAutoAwayOnWLock", "ChAutoNAOnTime"})
            if (TControl* c = KeyControl(key)) {
                const bool idle = std::string(key) != "ChAutoAwayOnWLock";
                c->SetEnabled(!imposed && (!idle || away->HasIdleDetection()));
            }
    }

    // A box that is ticked but disabled counts as off, and so does a parent that is missing or not
    // a check box.
    auto checked = [&](const char* key) {
        auto* box = dynamic_cast<TCheckBox*>(KeyControl(key));
        return box && box->Checked() && box->Enabled();
    };
    // Parents stand before children in the table, so one pass settles a whole chain. When a
    // grandparent is unticked, its child box is disabled first and then counts as off for its own
    // children, ticked or not.
    for (const TSettingKey& k : SettingsKeys()) {
        if (!k.Parent)
            continue;
        const bool on = checked(k.Parent);
        if (TControl* c = KeyControl(k.Key)) {
            c->SetEnabled(on);
            // A disabled edit or combo box is greyed.
            if (dynamic_cast<TCustomEdit*>(c) || dynamic_cast<TComboBox*>(c))
                c->SetColor(on ? clWindow : clBtnFace);
        }
        if (TLabel* l = KeyLabel(k.Key))
            l->SetEnabled(on);
        if (TLabel* l = KeyLabel(std::string(k.Key) + ".value"))
            l->SetEnabled(on);
    }
    if (auto* autoServers = dynamic_cast<TCheckBox*>(KeyControl("AutoSetKyvServers"))) {
        // With automatic servers the whole list is locked. The group, the list and its buttons are
        // built together with this box, so they exist whenever it is found.
        const bool manual = !autoServers->Checked();
        gbServers->SetEnabled(manual);
        lvServers->SetEnabled(manual);
        bAddServer->SetEnabled(manual);
        const bool row = manual && FServers->Selected() >= 0;
        bEditServer->SetEnabled(row);
        bDelServer->SetEnabled(row);
    }
}

void TFormKYVParams::OptionsChanged(TObject* Sender)
{
    // Asked afresh after each edit, so putting a value back can switch the button off again.
    bApply->SetEnabled(FApp->AnyChanged() || (FProfile && FProfile->AnyChanged()));
    UpdateDeviceHints();
    // Sender is null when BusMessage calls; the cast then gives null and the label step is
    // skipped.
    if (auto* bar = dynamic_cast<TTrackBar*>(Sender)) {
        for (const auto& [key, control] : FControls)
            if (control == bar)
                if (TLabel* l = KeyLabel(key + ".value"))
                    l->SetCaption(std::to_string(bar->Position()) + " %");
    }
    UpdateDependents();
}

void TFormKYVParams::SavePasswordClick(TObject* Sender)
{
    // This handler took the place of the option's own on the check box, so the click has to be
    // passed on or the option would miss the change.
    FSavePwd->ControlChanged(Sender);
    // Ticks set by loading or saving are not the user's, and must not raise the message.
    if (FApp->Loading() || FSaving)
        return;
    // The mask still in the edit means that no password has been typed, so the new tick could not
    // be saved.
    if (FSavePwd->MaskShown()) {
        Prompt().ShowInfo(this, W("Для изменения параметра необходимо ввести пароль"));
        if (eSavedPassword->CanFocus())
            eSavedPassword->SetFocus();
    }
}

// ---------------------------------------------------------------- saving

bool TFormKYVParams::SaveOptions()
{
    // Silences SavePasswordClick while the options write to their own controls.
    FSaving = true;
    bool ok = true;
    std::string error;
    if (FProfile) {
        TProfileIniRef profile;
        // Collected before the save, because the options no longer count as changed after it. The
        // set makes options that share a code send one message between them.
        std::set<int32_t> codes;
        for (int i = 0; i < FProfile->Count(); ++i) {
            TOption* o = FProfile->Options(i);
            // A code of 0 or below marks an option nobody has to be told about.
            if (o->IsChanged() && o->Notify && o->NotifyCode > 0)
                codes.insert(o->NotifyCode);
        }
        ok = FProfile->SaveChanged(error);
        if (!ok)
            Prompt().ShowError(this, error);
        for (int32_t code : codes)
            SendBusMessage(RM_TERMINAL_PARAMS_CHANGED, uint32_t(code), 0);
        // Sent at each save with a profile, even if no option changed; the coded messages above
        // name the particular settings.
        SendBusMessage(RM_OPTIONS_CHANGED, 0, 0);
    }
    // The application file is not touched when the profile could not be saved, so the user sees
    // one error at a time.
    if (ok && FApp->AnyChanged()) {
        // The comparisons run before SaveChanged, which would reset them. The servers count as
        // changed with the list itself or with the automatic switch.
        const bool servers = FServers->IsChanged() ||
                             (KeyControl("AutoSetKyvServers") && FOptionsByKey["AutoSetKyvServers"]->IsChanged());
        const bool proxy = FProxy && FProxy->GroupChanged();
        // The saved password is checked before anything is stored when the
        // box changed with the mask still in the edit.
        ok = FApp->SaveChanged(error);
        if (!ok)
            Prompt().ShowError(this, error);
        if (servers || proxy) {
            // A function in the context stands in for the hub, so the connection settings are
            // applied once, by one of the two.
            const auto& apply = SettingsContext().ApplyServerSettings;
            if (apply)
                apply();
            else if (TKYVForm* hub = KYVForm())
                hub->ApplyServerSettings();
        }
    }
    FSaving = false;
    bApply->SetEnabled(FApp->AnyChanged() || (FProfile && FProfile->AnyChanged()));
    UpdateDependents();
    return ok;
}

// Carries a stored value into the running program. It is called for single options during a save,
// and an exception from here fails that save. The groups with an early return come first; in the
// long chain after them a key that matches no branch is simply stored.
void TFormKYVParams::ApplyOption(TOption* Option)
{
    const std::string& key = Option->Key();
    const std::string value = Option->Value();
    const bool on = IsOn(value);
    if (key == "AllowRunAtSturtup") {
        std::string error;
        // The program's path comes as UTF-8 and is converted, as the entry takes windows-1251
        // texts like the rest of the settings.
        if (!WriteAutostartEntry(kAutostartName, on, {utf8_to_cp1251(GetProgramFile())}, error))
            throw Exception(error);
        return;
    }
    if (Option->Section() == "Colors") {
        TListColors& c = ListColors();
        const TColor color = StringToColor(value);
        if (key == "COLOR_EVEN_LINE") c.EvenLine = color;
        else if (key == "COLOR_ODD_LINE") c.OddLine = color;
        else if (key == "COLOR_MSG_RCV_1_HOUR") c.MsgRcv1Hour = color;
        else if (key == "COLOR_MSG_RCV_2_HOUR") c.MsgRcv2Hour = color;
        else if (key == "COLOR_MSG_RCV_4_HOUR") c.MsgRcv4Hour = color;
        else if (key == "COLOR_MSG_RCV_8_HOUR") c.MsgRcv8Hour = color;
        // The colours are shared by the lists of several windows, so all open forms are repainted.
        for (int i = 0; i < Screen->FormCount(); ++i)
            Screen->Forms(i)->Invalidate();
        return;
    }
    if (IsPhoneKey(key)) {
        ApplyPhoneOption(key, value);
        return;
    }
    // Any of the three can be null, for instance before the main window exists. The value is
    // stored then without a running part taking it over.
    TKYVForm* hub = KYVForm();
    TContactList* list = AppContactList();
    TFormContact* main = hub ? hub->MainWindow() : nullptr;
    if (IsAutoAwayKey(key)) {
        const bool minutes = key == "speAutoAwayOnTimeInterval" || key == "speAutoNAOnTimeInterval";
        // Read before the controller is looked up, so a text that is not a number fails the save
        // even when there is no controller.
        const int number = minutes ? SpinNumber(value) : 0;
        if (TControlAutoAway* away = ControlAutoAway()) {
            if (key == "ChAutoAwayOnTime") away->SetAwayOnIdle(on);
            else if (key == "speAutoAwayOnTimeInterval") away->AwayMinutes = number;
            else if (key == "ChAutoAwayOnWLock") away->SetAwayOnLock(on);
            else if (key == "ChAutoNAOnTime") away->NotAvailableOnIdle = on;
            else away->NotAvailableMinutes = number;
        }
        return;
    }
    if (key == "ChAllowReconnect" || key == "speReconnectTimeOut") {
        // The hub's connection is preferred and the contact list's is the fallback.
        TOnlineClient* client = hub ? hub->OnlineClient() : nullptr;
        if (!client && list)
            client = list->OnlineClient();
        const int seconds = key == "speReconnectTimeOut" ? SpinNumber(value) : 0;
        if (client) {
            if (key == "ChAllowReconnect")
                client->SetAutoReconnect(on);
            else
                client->SetReconnectInterval(seconds);
        }
        return;
    }
    static const std::set<std::string> kMainWindowKeys = {
        "ContactFormOnTop", "ContactMinimizeBtn", "ChContactFormTransparent", "speActiveFormTransparency",
        "speNonActiveFormTransparency", "chAutoRestoreCntForm", "chAllowUnreadNotices", "ChMenuByOneClick"};
    if (kMainWindowKeys.count(key)) {
        // The key is in the profile already: the window reads its options.
        if (main) {
            TProfileIniRef ini;
            main->ApplyWindowOptions(*ini);
        }
    } else if (key == "chAllowSortContactsByStatus" && list) {
        // Without a list this key falls on to the message branch, where no name matches it, so
        // nothing happens.
        list->SetSortByStatus(on);
    } else if (key == "ChContactUserName") {
        // Names the user gave his contacts hide the style: he may drop them.
        if (list && list->HasRenamedUsers() &&
            Prompt().AskYesNo(this, W("Некоторые контакты были переименованы. Отменить переименование?")))
            RenameContacts(false);
        // Every view shows the users' names in the new style.
        if (auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog()))
            users->SetNameMode(FindDisplayNameStyle(value, kDefaultDisplayNameStyle));
        // The user's own name in the status line follows the chosen style too.
        if (main)
            main->UpdateStatusLine();
    } else if (key == "ChMsgShowSmiles") {
        // The text views read the switch whenever they render a text.
        ShowSmileys = on;
    } else if (key == "ShowStstusBar" || key == "DefaultSortDirectionIsDescended" || key == "ShowElipsisInView") {
        // Without an open history window there is nothing to update here.
        if (TFormHistory* work = FormHistory()) {
            if (key == "ShowStstusBar")
                work->SetStatusBarVisible(on);
            else if (key == "DefaultSortDirectionIsDescended")
                work->SetSortDescending(on);
            else
                work->SetShowEllipsis(on);
        }
    } else if (key == "chShowCountInGroups" && list) {
        list->SetShowCounts(on);
    } else if (key == "PlaySoundOnRcvMsg" && list) {
        list->SetOption(kOptSoundOnMessage, on);
    } else if (key == "PlaySoundOnRcvMsgVoice" && list) {
        list->SetOption(kOptSoundOnMessageVoice, on);
    } else if (TMsgManager* messages = MsgManager()) {
        // The windows read these from the manager: the send key at the next
        // key press, the header layout at the next message shown, the
        // history style when a conversation is next loaded.
        try {
            if (key == "ChTabInMemoMsg")
                messages->SetTabInMemo(on);
            else if (key == "ChMsgFormAsLineStatus")
                messages->SetFormAsLineStatus(on);
            else if (key == "chBoldMsgHeader")
                messages->SetBoldHeader(on);
            else if (key == "chOtherLineMsgHeader")
                messages->HeaderOnOwnLine = on;
            else if (key == "EnsureNewMsgFormExsist")
                messages->OpenOnNewMessage = on;
            else if (key == "ChMessageHotkey")
                messages->SendKey = value;
            else if (key == "msgformHistoryViewCountStyle") {
                // A text that is not a number gives style 0 and does not fail the save, unlike the
                // spin edits.
                int style = 0;
                messages->HistoryStyle = TryStrToInt(value, style) ? style : 0;
            }
        } catch (...) {
            // the message windows' own failures do not fail the save
        }
    }
}

// Follows a sound switch made elsewhere in the program.
void TFormKYVParams::SetSoundNotification(bool On)
{
    for (const char* key : {"PlaySoundOnRcvMsg", "PlaySoundOnRcvMsgVoice"}) {
        auto it = FOptionsByKey.find(key);
        if (it == FOptionsByKey.end())
            continue;
        // The held value and the control are set together, so the two agree.
        it->second->SetValue(On ? "1" : "0");
        it->second->SetControlValue(On ? "1" : "0");
    }
    bApply->SetEnabled(FApp->AnyChanged() || (FProfile && FProfile->AnyChanged()));
}

void TFormKYVParams::RefreshUpdatePage()
{
    // An empty address is the mark for "no newer version", which ButtonClick reads as well, so an
    // old result must not survive a failed check.
    FUpdateUrl.clear();
    std::string newer;
    try {
        std::string content;
        // The context's reader comes first, then the updater's. With neither the content stays
        // empty.
        if (const auto& read = SettingsContext().ReadVersionSetting)
            content = read();
        else if (TAutoUpdater* updater = AutoUpdater(); updater && updater->ReadContent)
            content = updater->ReadContent();
        const TFileVersion v = GetFileVersionParts(GetProgramFile());
        const std::string current = Format("%d.%d.%d.%d", v.Major, v.Minor, v.Release, v.Build);
        // Fills the address and the new version's number by comparing the program's own version
        // with the content read.
        PageNewerVersion(current, content, FUpdateUrl, newer);
    } catch (...) {
        FUpdateUrl.clear();  // counts as no newer version
    }
    if (!FUpdateUrl.empty()) {
        lUpdateState->Font()->SetColor(clGreen);
        lUpdateState->SetCaption(Format(W("Новая версия: %s"), newer));
        bUpdate->SetCaption(W("Обновить приложение"));
    } else {
        lUpdateState->Font()->SetColor(clRed);
        // The time shown is that of this call, as the page is refreshed by the check itself.
        lUpdateState->SetCaption(Format(W("Последняя проверка обновлений: %s\r\nНовых версий нет."),
                                        FormatDateTime("dd.mm.yy hh:nn", Now())));
        bUpdate->SetCaption(W("Проверить обновления"));
    }
}

// ---------------------------------------------------------------- handlers

void TFormKYVParams::ButtonClick(TObject* Sender)
{
    // One handler for all the fixed buttons and the server list's double click, told apart by
    // Sender.
    if (Sender == bOk) {
        // After a failed save the window stays open, so the entries are not lost.
        if (SaveOptions())
            Close();
    } else if (Sender == bApply) {
        SaveOptions();
    } else if (Sender == bCancel) {
        Close();
    } else if (Sender == bAddServer) {
        std::string address, port = "0";
        // A cancelled dialog adds no row; the call after it merely makes the container look for
        // changes again.
        if (Prompt().EditServer(true, address, port))
            FServers->AddRow({address, port, true});
        FServers->Touch();
    } else if (Sender == bEditServer || Sender == lvServers) {
        const int row = FServers->Selected();
        // The list can be double-clicked without a selected row or while automatic servers lock
        // it; neither may open the dialog.
        if (row >= 0 && (Sender != lvServers || lvServers->Enabled())) {
            // The dialog works on a copy, so cancelling leaves the row untouched.
            TServerRow r = FServers->Rows()[size_t(row)];
            if (Prompt().EditServer(false, r.Host, r.Port))
                FServers->UpdateRow(row, r);
        }
        FServers->Touch();
    } else if (Sender == bDelServer) {
        FServers->DeleteRow(FServers->Selected());
    } else if (Sender == bRenameContacts) {
        RenameContacts(true);
    } else if (Sender == bDefaultColors) {
        std::vector<TControl*> panels;
        for (const TSettingKey& k : SettingsKeys())
            if (k.Kind == TSettingKind::Color)
                panels.push_back(KeyControl(k.Key));
        // The panels passed in limit the reset to the colours.
        FApp->ResetToDefaults(panels);
    } else if (Sender == bUpdate) {
        // The same button checks or installs, depending on whether the last check found an
        // address.
        if (FUpdateUrl.empty())
            RefreshUpdatePage();
        else
            InstallUpdate(this, FUpdateUrl);
    }
}

// Drops the names the user gave to contacts, in the catalogue and in the contact list, so that the
// display style shows everywhere.
void TFormKYVParams::RenameContacts(bool Apply)
{
    // The users' own local names go in one catalogue update.
    if (auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog()))
        users->ClearLocalNames();
    // ApplyOption passes false because it already runs inside SaveOptions; saving here would enter
    // the save a second time.
    if (Apply)
        SaveOptions();
    if (TContactList* list = AppContactList()) {
        list->ClearUserNames();
        list->SaveToFile();
    }
}

void TFormKYVParams::ColorPanelClick(TObject* Sender)
{
    auto* panel = dynamic_cast<TBrdPanel*>(Sender);
    if (!panel)
        return;
    // Passed by reference: the dialog opens with the panel's colour and returns the chosen one in
    // the same variable.
    uint32_t color = uint32_t(panel->Color());
    if (!Prompt().ChooseColor(this, color))
        return;
    panel->SetColor(TColor(color));
    auto* p1 = dynamic_cast<TBrdPanel*>(KeyControl("COLOR_MSG_RCV_1_HOUR"));
    auto* p2 = dynamic_cast<TBrdPanel*>(KeyControl("COLOR_MSG_RCV_2_HOUR"));
    auto* p4 = dynamic_cast<TBrdPanel*>(KeyControl("COLOR_MSG_RCV_4_HOUR"));
    auto* p8 = dynamic_cast<TBrdPanel*>(KeyControl("COLOR_MSG_RCV_8_HOUR"));
    // Offered only after choosing the colour at the far end of the scale, and only when all four
    // panels exist.
    if (panel == p8 && p1 && p2 && p4 &&
        Prompt().AskYesNo(this, W("Установить градиент для промежуточных цветов?"))) {
        auto mix = [](TColor a, TColor b, int percent) {
            auto part = [&](int shift) {
                const int x = int((a >> shift) & 0xFF), y = int((b >> shift) & 0xFF);
                // Works on one byte of the colour. From 0 to 255 at 33 percent it gives 8415 / 100
                // = 84, at 66 percent 168. Going down from 255 to 0 the negative part is cut
                // towards zero, so 33 percent gives 255 - 84 = 171.
                return uint32_t(x + (y - x) * percent / 100) << shift;
            };
            return TColor(part(0) | part(8) | part(16));
        };
        // ColorToRGB comes first because a panel may hold a system colour, whose bytes are an
        // index and not colour parts.
        p2->SetColor(mix(ColorToRGB(p1->Color()), ColorToRGB(p8->Color()), 33));
        p4->SetColor(mix(ColorToRGB(p1->Color()), ColorToRGB(p8->Color()), 66));
    }
}

void TFormKYVParams::SoundButtonClick(TObject* Sender)
{
    // The pointer serves only as a key for the search, so a sender that is not in the map is
    // harmless.
    auto it = FSoundButtons.find(static_cast<TControl*>(Sender));
    if (it == FSoundButtons.end())
        return;
    auto* panel = dynamic_cast<TPanel*>(KeyControl(it->second));
    if (!panel)
        return;
    if (static_cast<TControl*>(Sender)->Name().rfind("bOpen", 0) == 0) {
        std::string file;
        if (Prompt().OpenFile(this, panel->Caption(), file)) {
            panel->SetCaption(file);
            if (TOption* o = FOptionsByKey[it->second])
                o->ControlChanged(panel);
        }
    } else {
        // Stops what is playing, so that trying several files one after another does not mix them.
        StopSounds();
        PlaySoundFile(panel->Caption());
    }
}

void TFormKYVParams::FormClose(TObject*, TCloseAction& Action)
{
    StopMicTest();
    // The form frees itself after closing. Clearing g_dialog now makes ShowSettingsDialog build a
    // new window instead of bringing back the one about to go.
    Action = caFree;
    if (g_dialog == this)
        g_dialog = nullptr;
}

// ---------------------------------------------------------------- sound devices and handset

void TFormKYVParams::FillDeviceLists()
{
    auto fill = [&](const char* key, int found, const std::vector<std::string>& names) {
        auto* combo = dynamic_cast<TComboBox*>(KeyControl(key));
        if (!combo || found < 0)
            return;  // no device of its kind: the list stays as it was
        TStringList* items = combo->Items();
        // The window reloads each time it is shown; without this the names would be added again to
        // the old ones.
        items->Clear();
        for (const std::string& n : names)
            items->Add(n);
    };
    std::vector<std::string> input, calls, voice;
    fill("InputSoundDevice", ListInputDevices(input), input);
    fill("NotificationSoundDevice", ListOutputDevices(calls, false), calls);
    fill("VoiceOutSoundDevice", ListOutputDevices(voice, true), voice);
    for (const char* key : {"InputSoundDevice", "NotificationSoundDevice", "VoiceOutSoundDevice"}) {
        auto it = FOptionsByKey.find(key);
        if (it != FOptionsByKey.end())
            if (auto* o = dynamic_cast<TVoiceOption*>(it->second))
                o->DevicesKnown = true;
    }
}

void TFormKYVParams::UpdateDeviceHints()
{
    struct TRow {
        const char* Key;
        bool Output;
        const char* Fallback;  // where the sound goes instead
        const char* None;      // the list has no device
    };
    // One row per device combo box. The texts differ in what the missing device would have done,
    // and Output selects the kind of device searched for.
    static const TRow kRows[] = {
        {"InputSoundDevice", false, "считываться с устройства по умолчанию.",
         "В системе не обнаружено устройств ввода звука. Голосовая связь невозможна."},
        {"NotificationSoundDevice", true, "выводиться на устройство по умолчанию.",
         "В системе не обнаружено устройств для вывода звука. Звуковое оповещение невозможно."},
        {"VoiceOutSoundDevice", true, "выводиться на устройство по умолчанию.",
         "В системе не обнаружено устройств для вывода звука. Голосовая связь невозможна."},
    };
    for (const TRow& r : kRows) {
        auto* combo = dynamic_cast<TFSAltComboBox*>(KeyControl(r.Key));
        if (!combo)
            continue;
        const std::string name = combo->Text();
        std::string hint;
        // A list with fewer than two entries counts as having no device, whatever name is
        // selected, so this is tested before the search by name.
        if (combo->Items()->Count() < 2)
            hint = W(r.None);
        else if (FindSoundDevice(name, r.Output) == -1)
            hint = W("Устройство ") + name + W(" отключено. Во время голосовой связи звук будет ") + W(r.Fallback);
        // An empty hint means the device is present. It also takes back the red border and the
        // hint of an earlier pass.
        combo->SetErrorBorder(hint.empty() ? fsNormalBorder : fsErrorBorder);
        combo->SetHint(WrapText(hint, 45));
        combo->SetShowHint(!hint.empty());
    }
}

TWTButton* TFormKYVParams::DeviceTestButton(const std::string& Key) const
{
    // The map runs from button to key, so the button is searched for in turn. Null when the page
    // was not built.
    for (const auto& [button, key] : FDeviceTests)
        if (key == Key)
            return dynamic_cast<TWTButton*>(button);
    return nullptr;
}

void TFormKYVParams::DeviceTestClick(TObject* Sender)
{
    auto it = FDeviceTests.find(static_cast<TControl*>(Sender));
    if (it == FDeviceTests.end())
        return;
    const std::string key = it->second;
    if (key == "InputSoundDevice") {
        // The microphone's button both starts and ends the test.
        if (MicTestRunning())
            StopMicTest();
        else
            StartMicTest();
        return;
    }
    const std::string file =
        PhoneSoundPath(key == "NotificationSoundDevice" ? "Sounds\\ringin.wav" : "Sounds\\busy.wav");
    // The check needs the UTF-8 path, while the message below shows it in windows-1251.
    if (!FileExists(file)) {
        Prompt().ShowError(this, Format(W("Файл %s отсутствует! Тестирование невозможно."), utf8_to_cp1251(file)));
        return;
    }
    // Plays on the device selected in the box at this moment, so a choice can be heard before it
    // is saved.
    FTestPlayer->PlayFile(file, KeyControl(key)->Text());
}

// The input object is the only mark of a running test; StopMicTest has to reset it.
bool TFormKYVParams::MicTestRunning() const { return FMicIn != nullptr; }

// Plays the microphone back to the user. FMicIn delivers a recorded buffer, the callback writes it
// to FMicOut, and once it has been played the level bar moves. The test ends by the button, by the
// timer, or with the window.
void TFormKYVParams::StartMicTest()
{
    TControl* input = KeyControl("InputSoundDevice");
    TControl* voice = KeyControl("VoiceOutSoundDevice");
    if (!input || !voice)
        return;
    // Input and output share one format, so the recorded samples can be passed on unchanged.
    audio::TWaveFormat format;
    TCodecs::FillPcmFormat(format);
    try {
        // The output is opened before the input starts, so the first recorded buffer already has
        // somewhere to go.
        FMicOut = std::make_unique<TACMOut>();
        FMicLevel = 0;
        // The bar follows what is played, as the user hears it.
        FMicOut->OnBufferPlayed = [this](TACMOut*, TACMOut::THeader* h) {
            FMicLevel = ComputeSoundLevel(FMicLevel, reinterpret_cast<const int16_t*>(h->Data.data()),
                                          int(h->Length));
            // Levels above the bar's end are cut: 9000 shows as 6000, a full bar.
            pbMicLevel->SetPosition(int(std::min<uint32_t>(FMicLevel, kMicLevelMax)));
        };
        FMicOut->Open(format, OutputDeviceNumber(voice->Text()));
        FMicIn = std::make_unique<TACMIn>();
        FMicIn->OnBufferFull = [this](TACMIn*, const int16_t* data, int size) {
            if (FMicOut)
                FMicOut->Write(data, uint32_t(size));
        };
        FMicIn->Start(format, InputDeviceNumber(input->Text()));
    } catch (const std::exception& e) {
        // Either device may fail after the other was opened. Everything is closed before the
        // message appears, so nothing keeps sounding behind it.
        StopMicTest();
        Prompt().ShowError(this, e.what());
        return;
    }
    // The button is made together with the input combo box found above, so it exists here.
    DeviceTestButton("InputSoundDevice")->SetCaption(W("Завершить"));
    pbMicLevel->SetPosition(0);
    pbMicLevel->SetVisible(true);
    FMicTimer->Start();
}

void TFormKYVParams::MicTestTick() { StopMicTest(); }

// May be called at any time, also when no test runs or one was only half started, since each part
// is tested first.
void TFormKYVParams::StopMicTest()
{
    if (FMicTimer)
        FMicTimer->Stop();
    // The input goes first, as its callback writes to the output; the other way round a late
    // buffer would meet a closed one.
    if (FMicIn)
        FMicIn->Close();
    FMicIn.reset();
    if (FMicOut)
        FMicOut->Close();
    FMicOut.reset();
    if (TWTButton* b = DeviceTestButton("InputSoundDevice"))
        b->SetCaption(W("Тестировать"));
    if (pbMicLevel)
        pbMicLevel->SetVisible(false);
}

void TFormKYVParams::ApplyPhoneOption(const std::string& Key, const std::string& Value)
{
    // A function in the context takes over all phone keys, and the telephony core is then left
    // alone.
    if (const auto& apply = SettingsContext().ApplyPhoneOption) {
        apply(Key, Value);
        return;
    }
    TTelephonyEvents* t = SettingsTelephony();
    if (!t)
        return;
    if (Key == "InputSoundDevice")
        t->SetInputDevice(Value);
    else if (Key == "NotificationSoundDevice")
        t->SetNotificationDevice(Value);
    else if (Key == "VoiceOutSoundDevice")
        t->SetOutputDevice(Value);
    else if (Key == "chApplyUsbPhone")
        t->SetUseUsbPhone(IsOn(Value));
    else if (Key == "ChAutoUnMuteOut")
        t->AutoUnmute = IsOn(Value);
}

void TFormKYVParams::BusMessage(TObject*, TMessage& Message)
{
    // FUsb is null when the handset's switch was not built, as in a window without the page's
    // options.
    if (Message.Msg != RM_USB_PHONE_CHANGED || !FUsb)
        return;
    // No file is needed: the option reads the attached handset itself. OptionsChanged then brings
    // the buttons and the dependents up to date.
    FUsb->LoadFromIni(nullptr);
    OptionsChanged(nullptr);
}

// ---------------------------------------------------------------- free functions

TFormKYVParams* SettingsDialog() { return g_dialog; }

TFormKYVParams* ShowSettingsDialog(uint8_t PageCode, int32_t /*Tag*/)
{
    // Without an owner the window lives until it is closed or CloseSettingsDialog deletes it.
    if (!g_dialog)
        g_dialog = new TFormKYVParams(nullptr);
    TFormKYVParams* d = g_dialog;
    // Code 1 looks for a tab of the older layout, which this window does
    // not have: the current page stays.
    if (PageCode != 1)
        d->SelectPageByCode(PageCode);
    // Showing loads the options again, so an open window is left as it is and keeps the user's
    // unsaved entries.
    if (!d->Visible())
        d->Show();
    if (d->WindowState() == wsMinimized)
        d->SetWindowState(wsNormal);
    d->BringToFront();
    return d;
}

void CloseSettingsDialog()
{
    TFormKYVParams* d = g_dialog;
    // Cleared first, so code that runs during hiding and deletion no longer finds the window.
    g_dialog = nullptr;
    if (!d)
        return;
    // A failure while hiding must not keep the window from being deleted. Hiding is not closing,
    // so the destructor is what stops a running microphone test.
    try {
        d->Hide();
    } catch (...) {
    }
    delete d;
}

void RefreshSettingsUpdateCheck()
{
    // Without an open window nothing happens, and a failed refresh stays hidden from the caller.
    try {
        if (g_dialog)
            g_dialog->RefreshUpdatePage();
    } catch (...) {
    }
}

void SetSoundNotification(bool On)
{
    // The sound keys need a loaded profile, so a window in the no-user mode is left unchanged.
    if (g_dialog && g_dialog->ProfileOptions())
        g_dialog->SetSoundNotification(On);
}
