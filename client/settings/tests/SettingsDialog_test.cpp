// The settings window offscreen: every key of the table (absent gives its
// default, a changed value is stored, the default deletes the key), the
// autostart entry written and removed, no-user mode with two pages,
// dependent controls, page codes, a proxy change re-applying the server
// settings, the server entry dialog's button rule, and a screenshot of
// every page and of the server dialog.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/HubSettings.h"
#include "client/settings/FormAddServer.h"
#include "client/settings/OptionContainer.h"
#include "client/settings/OptionKinds.h"
#include "client/settings/SettingsDialog.h"
#include "client/settings/TrackBar.h"
#include "controls/WTButton.h"
#include "controls/WTPanels.h"
#include "platform/os/shell.h"
#include "platform/ui/groupbox.h"
#include "platform/core/color.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/core/stringlist.h"
#include "platform/os/protect.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"

namespace fs = std::filesystem;

namespace {

// Plays the user for the settings window: each question is answered at once from the public fields
// and each text shown is kept, so a test needs no modal dialog. The fixture registers it with
// SetSettingsPrompt and unregisters it in TearDown, before the object dies with the fixture. The
// recorded lists grow through the whole test, so a test that counts entries counts from its start.
class TRecordingPrompt : public ISettingsPrompt {
public:
    void ShowError(TForm*, const std::string& Text) override { Errors.push_back(Text); }
    void ShowInfo(TForm*, const std::string& Text) override { Infos.push_back(Text); }
    bool AskYesNo(TForm*, const std::string& Text) override
    {
        Questions.push_back(Text);
        return Yes;
    }
    // An empty ChosenFile stands for a cancelled file dialog. File is overwritten in that case
    // too.
    bool OpenFile(TForm*, const std::string&, std::string& File) override
    {
        File = ChosenFile;
        return !File.empty();
    }
    // There is no way to play a cancel here: the answer is yes and ChosenColor replaces whatever
    // colour came in.
    bool ChooseColor(TForm*, uint32_t& Color) override
    {
        Color = ChosenColor;
        return true;
    }
    // Works like the server entry dialog closed with the button when ServerAddress is filled, and
    // like a cancel while it is empty. A test must therefore set the address and port before it
    // clicks the add button. The flag for adding or editing is ignored.
    bool EditServer(bool, std::string& Address, std::string& Port) override
    {
        Address = ServerAddress;
        Port = ServerPort;
        return !Address.empty();
    }
    std::vector<std::string> Errors, Infos, Questions;
    bool Yes = true;
    std::string ChosenFile;
    uint32_t ChosenColor = 0x00FF0000;
    std::string ServerAddress, ServerPort;
};

// Gives each test its own temporary folder for both ini files, the protection keys and the
// autostart entry, and resets the process-wide settings context, prompt and list colours. A test
// may write the ini files before Open to play stored settings, or change the context to play
// another user.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kyv-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
        // The environment belongs to the whole process, so it is set again for each test and
        // before any window opens. Passwords protected by the dialog and read back by a test need
        // the same key folder.
        setenv("KYV_PROTECT_DIR", (Dir / "keys").c_str(), 1);
        // Redirects the autostart folder into the temporary one, so that ticking the autostart box
        // never leaves an entry on the desktop of whoever runs the tests.
        setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
        AppIni = (Dir / "kyv-center.ini").string();
        ProfileIni = (Dir / "profile.ini").string();
        SetSettingsPrompt(&Prompt);
        TSettingsContext& ctx = SettingsContext();
        // The context is shared by the whole process. Starting from a fresh one keeps a user id,
        // callback or phone pointer set elsewhere from reaching this test.
        ctx = TSettingsContext();
        // The context gets its paths in cp1251, while the fixture keeps the UTF-8 form for the
        // file system. The temporary path is plain ASCII, so both have the same bytes here.
        ctx.AppIniFile = utf8_to_cp1251(AppIni);
        ctx.ProfileIniFile = utf8_to_cp1251(ProfileIni);
        ctx.UserId = 1002;
        // The callback holds a pointer to the fixture, which is one reason why TearDown must put
        // an empty context in its place.
        ctx.ApplyServerSettings = [this] { ++ServerApplies; };
        ListColors() = TListColors();
    }
    void TearDown() override
    {
        // The order matters: the window goes first, while the prompt, the context and the files it
        // works with still exist. Pending events are then handled, the global pointers are
        // dropped, and the folder is deleted last.
        CloseSettingsDialog();
        uitest::ProcessEvents();
        SetSettingsPrompt(nullptr);
        SettingsContext() = TSettingsContext();
        fs::remove_all(Dir);
    }
    // Shows the window on the page of the given code and lets pending events run, so that a test
    // looks at a window that has finished opening.
    TFormKYVParams* Open(uint8_t code = 0)
    {
        TFormKYVParams* d = ShowSettingsDialog(code);
        uitest::ProcessEvents();
        return d;
    }
    // Opens the ini file anew on each call, so the answer is what a save left on disk and not what
    // the window remembers. The text "<absent>" tells a deleted key from one stored with an empty
    // value. With raw set, the quotes around a stored value are kept.
    std::string ReadKey(const TSettingKey& k, bool raw = false)
    {
        TIniFile ini(k.File == TSettingsFile::App ? AppIni : ProfileIni);
        if (!ini.ValueExists(k.Section, k.Key))
            return "<absent>";
        return raw ? ini.ReadRawString(k.Section, k.Key, "") : ini.ReadString(k.Section, k.Key, "");
    }
    // The profile container is null in no-user mode, so a profile key may be looked up this way
    // only while a user is signed in.
    static TOptionContainer* ContainerOf(TFormKYVParams* d, const TSettingKey& k)
    {
        return k.File == TSettingsFile::App ? d->AppOptions() : d->ProfileOptions();
    }

    fs::path Dir;
    std::string AppIni, ProfileIni;
    TRecordingPrompt Prompt;
    int ServerApplies = 0;
};

// A value other than the default, for each kind of key.
std::string OtherValue(const TSettingKey& k, const std::string& def)
{
    switch (k.Kind) {
        case TSettingKind::Check: return def == "1" ? "0" : "1";
        case TSettingKind::Edit: return "proxy.example";
        case TSettingKind::Port: return "3128";
        case TSettingKind::Password: return "pa55";
        // Relies on the last item of the list not being the default. A combo whose default is its
        // last item would give no change to test.
        case TSettingKind::ComboText: return k.Items.back();
        case TSettingKind::Radio: return def == "1" ? "2" : "1";
        // One value serves all track bars, so it has to lie within the range of each and differ
        // from each default.
        case TSettingKind::Track: return "55";
        // Takes an end of the allowed range, which also checks that the limits themselves are
        // accepted. With limits 1 to 60 and default 1 it gives 60; with any other default it gives
        // 1.
        case TSettingKind::Spin: return std::to_string(def == std::to_string(k.Min) ? k.Max : k.Min);
        case TSettingKind::Color: return def == "clLime" ? "clAqua" : "clLime";
        case TSettingKind::SoundFile: return "/tmp/other.wav";
        case TSettingKind::InputDevice:
        case TSettingKind::OutputDevice: return "USB Headset";
        case TSettingKind::DisplayName: return W("Псевдоним");
    }
    // Reached when a kind has no case above. A new kind needs its own case, or the test would try
    // an empty string as the changed value.
    return {};
}

// Runs all keys through one open window: default shown, other value saved, default saved again.
// Because each round ends with its key deleted, the next key starts without leftovers, and the
// files hold no settings when the window is reopened at the end.
TEST_F(SettingsDialogTest, EveryKeyAbsentGivesItsDefaultAndTheDefaultDeletesIt)
{
    TFormKYVParams* d = Open();
    ASSERT_FALSE(d->NoUserMode());
    for (const TSettingKey& k : SettingsKeys()) {
        SCOPED_TRACE(k.Key);
        TControl* c = d->KeyControl(k.Key);
        ASSERT_NE(c, nullptr) << "every key of the table has its control";
        TOption* o = ContainerOf(d, k)->FindByControl(c);
        // Checked with ASSERT because the option is dereferenced right below; a null here must end
        // the test.
        ASSERT_NE(o, nullptr);
        const std::string def = DefaultOf(k);
        EXPECT_EQ(o->Default(), def);
        EXPECT_EQ(o->GetControlValue(), def) << "absent key: the control shows the default";
        EXPECT_FALSE(o->IsChanged());

        const std::string other = OtherValue(k, def);
        o->SetControlValue(other);
        // Tells the option that its control changed, as an edit by the user would. The Apply
        // button is expected to be enabled straight after it.
        o->ControlChanged(c);
        EXPECT_TRUE(d->bApply->Enabled());
        // The recorded error text is cp1251 and is converted so that it can be read in the test
        // log.
        ASSERT_TRUE(d->SaveOptions()) << (Prompt.Errors.empty() ? "" : cp1251_to_utf8(Prompt.Errors.back()));
        const std::string stored = ReadKey(k, true);
        if (k.Kind == TSettingKind::Password) {
            // rfind with position 0 can match only at the start of the string, so this is a test
            // for the prefix. The protected text differs from the plain one, so the value itself
            // is compared after unprotecting it.
            EXPECT_EQ(stored.rfind("prot1:", 0), 0u) << "stored protected";
            EXPECT_EQ(UnprotectText(stored), other);
        } else if (k.Kind == TSettingKind::InputDevice || k.Kind == TSettingKind::OutputDevice) {
            EXPECT_EQ(stored, "\"" + other + "\"") << "device names are stored quoted";
        } else {
            EXPECT_EQ(stored, other);
        }
        EXPECT_FALSE(d->bApply->Enabled());

        o->SetControlValue(def);
        o->ControlChanged(c);
        ASSERT_TRUE(d->SaveOptions());
        EXPECT_EQ(ReadKey(k), "<absent>") << "the default deletes the key";
    }
    // Reopened on files that hold nothing: every control shows its default.
    CloseSettingsDialog();
    d = Open();
    // The controls are now filled from the files and not from the edits above, so a key that
    // survived its deletion would show up here.
    for (const TSettingKey& k : SettingsKeys())
        EXPECT_EQ(ContainerOf(d, k)->FindByControl(d->KeyControl(k.Key))->GetControlValue(), DefaultOf(k)) << k.Key;
}

TEST_F(SettingsDialogTest, StoredValuesAreShownAndUnreadableOnesGiveDefaults)
{
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // Open reads it. Good and unreadable values are mixed to show that one bad key does not spoil
    // its neighbours.
    std::ofstream(ProfileIni) << "[Options]\r\nspeActiveFormTransparency=35\r\nspeNonActiveFormTransparency=much\r\n"
                                 "speReconnectTimeOut=soon\r\nspeAutoNAOnTimeInterval=45\r\n"
                                 "ChContactUserName=dunsNick\r\nmsgformHistoryViewCountStyle=2\r\n"
                                 "InputSoundDevice=\"Gone Mic\"\r\n";
    std::ofstream(AppIni) << "[Colors]\r\nCOLOR_ODD_LINE=notacolour\r\nCOLOR_EVEN_LINE=clYellow\r\n";
    TFormKYVParams* d = Open();
    EXPECT_EQ(static_cast<TTrackBar*>(d->KeyControl("speActiveFormTransparency"))->Position(), 35);
    EXPECT_EQ(d->KeyLabel("speActiveFormTransparency.value")->Caption(), "35 %");
    EXPECT_EQ(static_cast<TTrackBar*>(d->KeyControl("speNonActiveFormTransparency"))->Position(), 20)
        << "not a number: the default";
    // The file holds the code dunsNick, while the combo shows the display text that belongs to it.
    EXPECT_EQ(d->KeyControl("ChContactUserName")->Text(), W("Псевдоним"));
    EXPECT_EQ(d->KeyControl("speReconnectTimeOut")->Text(), "20") << "not a number: the default";
    EXPECT_EQ(d->KeyControl("speAutoNAOnTimeInterval")->Text(), "45");
    EXPECT_EQ(ColorToString(static_cast<TBrdPanel*>(d->KeyControl("COLOR_EVEN_LINE"))->Color()), "clYellow");
    // The stored text names no colour, so the default appears, written in hexadecimal.
    EXPECT_EQ(ColorToString(static_cast<TBrdPanel*>(d->KeyControl("COLOR_ODD_LINE"))->Color()), "$00E4E4E4");
    EXPECT_EQ(d->KeyControl("InputSoundDevice")->Text(), "Gone Mic") << "an absent device stays the setting";
    // The key's control is the parent of the radio buttons. The stored number is the index of the
    // ticked child, so the value 2 means Controls(2).
    auto* radio = static_cast<TWinControl*>(d->KeyControl("msgformHistoryViewCountStyle"));
    EXPECT_TRUE(static_cast<TRadioButton*>(radio->Controls(2))->Checked());
}

TEST_F(SettingsDialogTest, AutostartEntryWrittenAndRemoved)
{
    const fs::path entry = Dir / "config" / "autostart" / "kyvcenter.desktop";
    TFormKYVParams* d = Open();
    auto* box = static_cast<TCheckBox*>(d->KeyControl("AllowRunAtSturtup"));
    EXPECT_FALSE(box->Checked());
    box->SetChecked(true);
    ASSERT_TRUE(d->SaveOptions());
    ASSERT_TRUE(fs::exists(entry));
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Exec="), std::string::npos);
    // On Linux this link leads to the running program, here the test binary, so the entry must
    // start the very program that wrote it.
    EXPECT_NE(text.find(fs::read_symlink("/proc/self/exe").string()), std::string::npos) << text;
    EXPECT_EQ(TIniFile(AppIni).ReadString("Main", "AllowRunAtSturtup", ""), "1");

    // The box shows the desktop's truth: an entry switched off elsewhere
    // reads as off even though the file says on.
    CloseSettingsDialog();
    // In a desktop entry, Hidden=true means that the entry counts as deleted. Appending the line
    // plays another program switching autostart off, while the ini file still holds 1.
    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    d = Open();
    EXPECT_FALSE(static_cast<TCheckBox*>(d->KeyControl("AllowRunAtSturtup"))->Checked());
    CloseSettingsDialog();
    fs::remove(entry);
    std::string error;
    // Written past the window, as if autostart had been switched on elsewhere. The old entry was
    // removed first so that its Hidden line plays no part.
    ASSERT_TRUE(WriteAutostartEntry("kyvcenter", true, {"/usr/bin/kyvcenter"}, error));
    d = Open();
    box = static_cast<TCheckBox*>(d->KeyControl("AllowRunAtSturtup"));
    EXPECT_TRUE(box->Checked());
    box->SetChecked(false);
    ASSERT_TRUE(d->SaveOptions());
    EXPECT_FALSE(fs::exists(entry)) << "unticking removes the entry";
    // Off is the default of this key, so switching it off deletes the key and does not store a 0.
    EXPECT_FALSE(TIniFile(AppIni).ValueExists("Main", "AllowRunAtSturtup")) << "and the key";
}

TEST_F(SettingsDialogTest, NoUserModeShowsTwoPagesAndLeavesTheProfileAlone)
{
    // Both ids stand for nobody signed in, unlike the 1002 of SetUp. Each is set before Open,
    // since the window takes its mode when it opens.
    for (uint32_t id : {0u, 10000u}) {
        SCOPED_TRACE(id);
        SettingsContext().UserId = id;
        TFormKYVParams* d = Open(10);
        EXPECT_TRUE(d->NoUserMode());
        EXPECT_EQ(d->ListedPages(), (std::vector<int>{spServers, spProxy}));
        EXPECT_EQ(d->ProfileOptions(), nullptr);
        // Controls of profile keys do not exist in this mode, so KeyControl gives null for them
        // and must be checked before use.
        EXPECT_EQ(d->KeyControl("ContactFormOnTop"), nullptr);
        EXPECT_EQ(d->CurrentPage(), spProxy);
        // Code 6 leads to the contacts page in the full window. That page is not listed here, so
        // the request leaves the current page as it was.
        d->SelectPageByCode(6);
        EXPECT_EQ(d->CurrentPage(), spProxy) << "no contacts page to go to";
        static_cast<TCheckBox*>(d->KeyControl("ConnectingUseProxy"))->SetChecked(true);
        ASSERT_TRUE(d->SaveOptions());
        EXPECT_FALSE(fs::exists(ProfileIni));
        CloseSettingsDialog();
        // Without this the second pass would open with the proxy box already ticked by the first,
        // and ticking it would change nothing.
        fs::remove(AppIni);
    }
}

TEST_F(SettingsDialogTest, PageCodes)
{
    TFormKYVParams* d = Open(0);
    EXPECT_EQ(d->CurrentPage(), spGeneral) << "code 0: the first page of that code";
    struct Row {
        uint8_t code;
        int page;
    };
    // The rows share one window, so each starts from the page the row before it left. Codes 99 and
    // 1 are asked for while the updates page is already showing.
    for (const Row& r : {Row{6, spContacts}, Row{5, spMessages}, Row{3, spForum}, Row{4, spTasks}, Row{7, spVoice},
                         Row{8, spUsb}, Row{9, spServers}, Row{10, spProxy}, Row{2, spUpdates}, Row{99, spUpdates},
                         Row{1, spUpdates}}) {
        SCOPED_TRACE(r.code);
        // A second call while the window is open must give back the same object and just change
        // its page.
        EXPECT_EQ(ShowSettingsDialog(r.code), d) << "one window";
        EXPECT_EQ(d->CurrentPage(), r.page);
        EXPECT_TRUE(d->Visible());
        // Exactly one page may be visible at a time; a page left showing would lie over the chosen
        // one.
        for (int p = 0; p < spPageCount; ++p)
            EXPECT_EQ(d->Page(p)->Visible(), p == r.page);
    }
}

TEST_F(SettingsDialogTest, DependentControls)
{
    TFormKYVParams* d = Open(10);
    auto* use = static_cast<TCheckBox*>(d->KeyControl("ConnectingUseProxy"));
    auto* auth = static_cast<TCheckBox*>(d->KeyControl("ProxyAuth"));
    // Each row sets the two boxes and gives the expected state of two groups: address follows the
    // proxy box alone, login needs both boxes.
    struct Row {
        const char* name;
        bool use, auth;
        bool address, login;
    };
    // The first row ticks authentication without a proxy. Its login fields must stay disabled,
    // which shows that the proxy box outranks the other.
    for (const Row& r : {Row{"no proxy", false, true, false, false}, Row{"proxy, no auth", true, false, true, false},
                         Row{"proxy with auth", true, true, true, true}}) {
        SCOPED_TRACE(r.name);
        use->SetChecked(r.use);
        auth->SetChecked(r.auth);
        // ProxyAuth is in this list because the box is itself switched off without a proxy, though
        // its tick can still be set from code.
        for (const char* k : {"ConnectionType", "ProxyAdres", "ProxyPort", "ProxyAuth"}) {
            EXPECT_EQ(d->KeyControl(k)->Enabled(), r.address) << k;
        }
        EXPECT_EQ(d->KeyLabel("ProxyAdres")->Enabled(), r.address);
        EXPECT_EQ(d->KeyControl("ProxyAdres")->Color(), r.address ? clWindow : clBtnFace) << "greyed when off";
        for (const char* k : {"ProxyLogin", "ProxyPasswd"}) {
            EXPECT_EQ(d->KeyControl(k)->Enabled(), r.login) << k;
            EXPECT_EQ(d->KeyLabel(k)->Enabled(), r.login) << k;
        }
    }
    auto* voice = static_cast<TCheckBox*>(d->KeyControl("ChAllowVoiceConnect"));
    voice->SetChecked(false);
    EXPECT_FALSE(d->KeyControl("ChAutoDenyCallsUnknUsers")->Enabled());
    EXPECT_FALSE(d->KeyControl("ChAutoDenyCallsInDND")->Enabled());
    voice->SetChecked(true);
    EXPECT_TRUE(d->KeyControl("ChAutoDenyCallsInDND")->Enabled());
    auto* transparent = static_cast<TCheckBox*>(d->KeyControl("ChContactFormTransparent"));
    // The transparency bars start disabled because their box is off by default; ticking it frees
    // them.
    EXPECT_FALSE(d->KeyControl("speActiveFormTransparency")->Enabled());
    transparent->SetChecked(true);
    EXPECT_TRUE(d->KeyControl("speActiveFormTransparency")->Enabled());
    EXPECT_TRUE(d->KeyLabel("speNonActiveFormTransparency")->Enabled());
    // Automatic servers switch the list off.
    auto* autoServers = static_cast<TCheckBox*>(d->KeyControl("AutoSetKyvServers"));
    EXPECT_TRUE(autoServers->Checked());
    EXPECT_FALSE(d->lvServers->Enabled());
    EXPECT_FALSE(d->bAddServer->Enabled());
    autoServers->SetChecked(false);
    EXPECT_TRUE(d->bAddServer->Enabled());
    // Adding needs just the manual mode, while editing needs a chosen row as well, and the list is
    // still empty.
    EXPECT_FALSE(d->bEditServer->Enabled()) << "no row selected";
}

// Follows the number of calls of ApplyServerSettings through several saves in one window: none for
// a profile option, one for a new server and one more for a proxy password. Each save must look at
// what changed since the save before it.
TEST_F(SettingsDialogTest, ServerAndProxyChangesReapplyTheServerSettings)
{
    TFormKYVParams* d = Open(9);
    // The window was opened on the servers page, yet controls of other pages can be reached, since
    // the pages are all built with the window.
    static_cast<TCheckBox*>(d->KeyControl("ContactFormOnTop"))->SetChecked(false);
    ASSERT_TRUE(d->SaveOptions());
    EXPECT_EQ(ServerApplies, 0) << "a profile option does not touch the connection";

    static_cast<TCheckBox*>(d->KeyControl("AutoSetKyvServers"))->SetChecked(false);
    // The prompt hands these out when the button is clicked, so they have to be in place before
    // the click.
    Prompt.ServerAddress = "kyv.example";
    Prompt.ServerPort = "7000";
    uitest::Click(d->bAddServer, {5, 5});
    EXPECT_EQ(d->ServersOption()->Rows().size(), 1u);
    EXPECT_TRUE(d->bEditServer->Enabled()) << "the new row is selected";
    ASSERT_TRUE(d->SaveOptions());
    EXPECT_EQ(ServerApplies, 1);
    EXPECT_EQ(TIniFile(AppIni).ReadString("KYV_Servers", "Server_1_Host", ""), "kyv.example");

    // Only the proxy password: still a proxy change.
    d->KeyControl("ProxyPasswd")->SetText("only-this");
    ASSERT_TRUE(d->SaveOptions());
    EXPECT_EQ(ServerApplies, 2);
    // Reads the whole file as text, past the ini reader, so that the password would be found under
    // whichever key it stood.
    const std::string text = [&] {
        std::ifstream in(AppIni);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }();
    EXPECT_EQ(text.find("only-this"), std::string::npos) << "never in plain text";

    // A port above 65535 fails the save with the window still open.
    d->KeyControl("ProxyPort")->SetText("70000");
    // OK is clicked here because, unlike a direct SaveOptions, it would also close the window
    // after a good save.
    uitest::Click(d->bOk, {5, 5});
    uitest::ProcessEvents();
    // Compares pointers before d is used again. Had the window closed, d would no longer point to
    // a window, so the test must stop here.
    ASSERT_EQ(SettingsDialog(), d) << "a failed save keeps the window open";
    ASSERT_FALSE(Prompt.Errors.empty());
    EXPECT_NE(Prompt.Errors.back().find("ProxyPort"), std::string::npos);
    // The rejected change is still waiting to be saved, so Apply stays enabled.
    EXPECT_TRUE(d->bApply->Enabled());
}

TEST_F(SettingsDialogTest, ColourGradientAndDefaults)
{
    TFormKYVParams* d = Open(0);
    auto* p1 = static_cast<TBrdPanel*>(d->KeyControl("COLOR_MSG_RCV_1_HOUR"));
    auto* p2 = static_cast<TBrdPanel*>(d->KeyControl("COLOR_MSG_RCV_2_HOUR"));
    auto* p8 = static_cast<TBrdPanel*>(d->KeyControl("COLOR_MSG_RCV_8_HOUR"));
    // Sets the starting colour without a click, so no question is recorded for it and the count
    // below stays at one.
    p1->SetColor(TColor(0x00000000));
    Prompt.ChosenColor = 0x00FFFFFF;
    // The click takes white from the prompt, and the prompt's default yes to the gradient question
    // fills the panels in between.
    uitest::Click(p8, {5, 5});
    ASSERT_EQ(Prompt.Questions.size(), 1u);
    EXPECT_EQ(Prompt.Questions[0], W("Установить градиент для промежуточных цветов?"));
    // From 0 to 255, 33 % is 84.15, cut to 84, which is 0x54. All three channels run from 0 to 255
    // here, so each gets the same value.
    EXPECT_EQ(uint32_t(p2->Color()), 0x00545454u) << "33 % of the way";
    uitest::Click(d->bDefaultColors, {5, 5});
    EXPECT_EQ(ColorToString(p1->Color()), "clRed");
    // An option counts as changed by comparing its value with the stored one, not by having been
    // touched. The save below then has no key to write, and the file is never created.
    EXPECT_FALSE(d->AppOptions()->AnyChanged()) << "colours set back within the window store nothing";
    ASSERT_TRUE(d->SaveOptions());
    EXPECT_FALSE(fs::exists(AppIni));
}

TEST_F(SettingsDialogTest, SavedPasswordShowsOnlyTheMask)
{
    TFormKYVParams* d = Open(0);
    // Without an account both are disabled and the edit is empty.
    EXPECT_FALSE(d->chSavePassword->Enabled());
    EXPECT_EQ(d->eSavedPassword->Text(), "");
    EXPECT_EQ(d->eSavedPassword->PasswordChar(), '*');
    EXPECT_FALSE(d->SavePasswordOption()->IsChanged());
}

// Checks the accept button for pairs of address and port, then the digit filter of the port field.
// The port must be from 1 to 65535: the rows try 0 and 65536 just outside and 65535 on the edge.
// The bare name localhost is refused, a dotted name or an IP address is accepted.
TEST_F(SettingsDialogTest, ServerDialogButtonRules)
{
    struct Row {
        const char* address;
        const char* port;
        bool accept;
    };
    const Row rows[] = {
        {"", "7000", false},           {"kyv.example", "", false},        {"localhost", "7000", false},
        {"kyv.example", "0", false},   {"kyv.example", "7000", true},     {"10.0.0.1", "65535", true},
        {"kyv.example", "65536", false},
    };
    TFormAddServer add(nullptr, false);
    EXPECT_EQ(add.Caption(), W("Добавить сервер"));
    EXPECT_EQ(TFormAddServer(nullptr, true).Caption(), W("Изменить сервер"));
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.address) + ":" + r.port);
        add.eAddress->SetText(r.address);
        add.ePort->SetText(r.port);
        // Looked at after both fields are set, because between the two calls the dialog holds the
        // new address with the port of the row before.
        EXPECT_EQ(add.bAccept->Enabled(), r.accept);
    }
    add.Show();
    // The last row left 65536 in the field, which would otherwise mix with the typed characters.
    add.ePort->SetText("");
    // Sent as typed keys, since the filter concerns typing. The letter and the minus sign are
    // dropped and 7, 0 and 1 remain.
    uitest::Type(add.ePort, QStringLiteral("7a0-1"));
    EXPECT_EQ(add.ePort->Text(), "701") << "digits only";
    add.eAddress->SetText("kyv.example");
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(&add), "settings_server_dialog");
    add.Hide();
}

TEST_F(SettingsDialogTest, ScreenshotOfEveryPage)
{
    // Two servers, one of them not marked actual, so that the picture of the servers page shows a
    // filled list.
    std::ofstream(AppIni) << "[KYV_Servers]\r\nServersNumber=2\r\nServer_1_Host=kyv1.example.ru\r\nServer_1_Port=7000\r\n"
                             "Server_1_Actual=1\r\nServer_2_Host=kyv2.example.ru\r\nServer_2_Port=7001\r\n"
                             "Server_2_Actual=0\r\n";
    TFormKYVParams* d = Open(0);
    for (int p = 0; p < spPageCount; ++p) {
        d->SelectPage(p);
        uitest::ProcessEvents(20);
        QImage img = uitest::Render(d);
        uitest::SaveScreenshot(img, "settings_page_" + std::to_string(p));
        // Nothing of the page reaches past its group box or the window.
        TGroupBox* g = nullptr;
        // Keeps the last group box found, so the checks below expect the page's content to sit in
        // a single box.
        for (int i = 0; i < d->Page(p)->ControlCount(); ++i)
            if (auto* gb = dynamic_cast<TGroupBox*>(d->Page(p)->Controls(i)))
                g = gb;
        ASSERT_NE(g, nullptr);
        // Positions are relative to the parent: the box is measured against the page, and the
        // controls in the loop below against the box.
        EXPECT_LE(g->Top() + g->Height(), d->Page(p)->Height()) << SettingsPage(p).Caption;
        for (int i = 0; i < g->ControlCount(); ++i) {
            TControl* c = g->Controls(i);
            EXPECT_LE(c->Left() + c->Width(), g->Width()) << c->Name();
            EXPECT_LE(c->Top() + c->Height(), g->Height()) << c->Name();
        }
    }
    // The open window keeps its pages; the new id takes effect when the window is opened again.
    SettingsContext().UserId = 0;
    CloseSettingsDialog();
    d = Open(9);
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(d), "settings_no_user");
}

}  // namespace

namespace {

TEST_F(SettingsDialogTest, UpdatesPageShowsANewerVersion)
{
    std::string content = "<ver>9</ver><newver>9</newver><url>https://updates.example/kyvcenter.deb</url>";
    // The lambda refers to the local string, so changing the string later changes what the next
    // check reads.
    SettingsContext().ReadVersionSetting = [&] { return content; };
    TFormKYVParams* d = Open(2);
    EXPECT_EQ(d->CurrentPage(), spUpdates);
    EXPECT_EQ(d->UpdateUrl(), "https://updates.example/kyvcenter.deb");
    // The number from newver becomes the last part of the version shown: 9 gives 1.0.0.9.
    EXPECT_EQ(d->lUpdateState->Caption(), W("Новая версия: 1.0.0.9"));
    EXPECT_EQ(d->lUpdateState->Font()->Color(), clGreen);
    EXPECT_EQ(d->bUpdate->Caption(), W("Обновить приложение"));
    EXPECT_NE(d->lCurrentVersion->Caption().find(W("Текущая версия приложения: ")), std::string::npos);
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(d), "settings_updates_newer");
    // Content that does not read counts as no newer version.
    content = "<newver>x</newver>";
    // Repeats the check with the window open. The value x is not a number, so the address found
    // earlier must be cleared and the button must offer a check again.
    RefreshSettingsUpdateCheck();
    EXPECT_EQ(d->UpdateUrl(), "");
    EXPECT_EQ(d->lUpdateState->Font()->Color(), clRed);
    EXPECT_EQ(d->bUpdate->Caption(), W("Проверить обновления"));
}

}  // namespace

// ---------------------------------------------------------------- device pages

#include "SDK/KYVEvents.h"
#include "controls/FlatStyle.h"
#include "phone/AudioIO.h"
#include "phone/PhoneTones.h"
#include "phone/SipTimers.h"
#include "phone/Telephony.h"
#include "phone/UsbHandset.h"
#include "phone/tests/handset_standin.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/wav_file.h"
#include "platform/ui/comctrls.h"

namespace {

// The device pages on the WAV-file sound devices, with the phone's
// telephony core on a hand-moved clock and, when a test attaches one, the
// stand-in USB handset.
class SettingsDevicesTest : public SettingsDialogTest {
protected:
    // The base part runs first because it creates Dir, which the WAV files and the library folder
    // need.
    void SetUp() override
    {
        SettingsDialogTest::SetUp();
        // The audio driver is chosen for the whole process. Its name is kept so that TearDown can
        // put it back for other tests.
        Driver = audio::CurrentAudioDriverName();
        ASSERT_TRUE(audio::SelectAudioDriver("wavfile"));
        audio::SetWavFileDevices("", (Dir / "card.wav").string());
        audio::AddWavFileDevices("USB Audio", "", (Dir / "usb.wav").string());
        audio::AddWavFileDevices("HDA Intel PCH", "", (Dir / "hda.wav").string());
        // Points the search for the handset library at a folder of the test, so a library
        // installed on the machine is not picked up.
        SetHandsetLibraryFolder((Dir / "lib").string());
        fs::create_directories(Dir / "lib");
        // The window's waits run on this clock, so a test passes 2000 or 8000 ms by a call to
        // Advance and not by waiting.
        SettingsContext().Timers = &Clock;
    }
    void TearDown() override
    {
        CloseSettingsDialog();
        uitest::ProcessEvents();
        Core.reset();
        Lib.reset();
        SetHandsetLibraryFolder("");
        SetPhoneShareFolder("");
        SettingsDialogTest::TearDown();
        audio::SelectAudioDriver(Driver);
    }
    void MakeCore(int Version = 0)
    {
        if (Version) {
            Lib = std::make_unique<THandsetStandIn>((Dir / "lib").string(), "2.0.1.5");
            ASSERT_TRUE(Lib->Ready());
            Lib->Setup(Version, "USB Audio In", "USB Audio Out", 1);
        }
        Core = std::make_unique<TTelephonyEvents>(Clock);
        SettingsContext().Telephony = Core.get();
        Core->SetUseUsbPhone(true);
        // Gives the core time to find the handset. Attaching runs on the clock, so without this
        // step ActiveDevice would not be there yet.
        Clock.Advance(7000);
        if (Version) {
            ASSERT_NE(Core->ActiveDevice(), nullptr);
        }
    }
    std::vector<std::string> Items(TFormKYVParams* d, const char* Key)
    {
        std::vector<std::string> out;
        auto* combo = static_cast<TComboBox*>(d->KeyControl(Key));
        for (int i = 0; i < combo->Items()->Count(); ++i)
            out.push_back(combo->Items()->Strings(i));
        return out;
    }
    // Chooses an entry as the user would: the index is set first, then OnChange is called by hand
    // so that the window takes note. Name must be spelled as it is in the list.
    void Pick(TFormKYVParams* d, const char* Key, const std::string& Name)
    {
        auto* combo = static_cast<TComboBox*>(d->KeyControl(Key));
        combo->SetItemIndex(combo->Items()->IndexOf(Name));
        combo->OnChange(combo);
    }

    std::string Driver;
    // Declared before Core, which uses it. Members are destroyed in reverse order, so the clock
    // outlives the core.
    TManualSipTimerSource Clock;
    std::unique_ptr<THandsetStandIn> Lib;
    std::unique_ptr<TTelephonyEvents> Core;
};

// The lists are the phone's sound devices; a stored device that is gone is
// kept, framed and explained; without devices of a kind the list says so.
TEST_F(SettingsDevicesTest, DeviceListsAndHints)
{
    std::ofstream(ProfileIni) << "[Options]\r\nInputSoundDevice=\"Gone Mic\"\r\n"
                                 "VoiceOutSoundDevice=\"HDA Intel PCH Out\"\r\n";
    TFormKYVParams* d = Open(7);
    const std::string def = kDefaultSoundDevice;
    // The stored device that is gone comes after the present ones, so it can still be seen and
    // kept.
    EXPECT_EQ(Items(d, "InputSoundDevice"),
              (std::vector<std::string>{def, "WAV In", "USB Audio In", "HDA Intel PCH In", "Gone Mic"}));
    // The entry for all devices is offered for the incoming-call signal but not for voice, as the
    // next check shows.
    EXPECT_EQ(Items(d, "NotificationSoundDevice"),
              (std::vector<std::string>{def, "WAV Out", "USB Audio Out", "HDA Intel PCH Out", kAllSoundDevices}));
    EXPECT_EQ(Items(d, "VoiceOutSoundDevice"),
              (std::vector<std::string>{def, "WAV Out", "USB Audio Out", "HDA Intel PCH Out"}));
    auto* input = static_cast<TFSAltComboBox*>(d->KeyControl("InputSoundDevice"));
    auto* voice = static_cast<TFSAltComboBox*>(d->KeyControl("VoiceOutSoundDevice"));
    EXPECT_EQ(input->Text(), "Gone Mic");
    EXPECT_EQ(input->ErrorBorder(), fsErrorBorder);
    EXPECT_EQ(input->Hint(), W("Устройство Gone Mic отключено. Во время\r\nголосовой связи звук будет считываться с\r\n"
                               "устройства по умолчанию."));
    EXPECT_EQ(voice->Text(), "HDA Intel PCH Out");
    EXPECT_EQ(voice->ErrorBorder(), fsNormalBorder);
    EXPECT_EQ(voice->Hint(), "");
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(d), "settings_voice_devices");
    // Choosing a device that is present clears the frame and the hint at once, before any save.
    // The window is then closed unsaved, so the file still names the missing one.
    Pick(d, "InputSoundDevice", "USB Audio In");
    EXPECT_EQ(input->ErrorBorder(), fsNormalBorder);
    EXPECT_EQ(input->Hint(), "");
    CloseSettingsDialog();

    // No sound devices at all: the lists keep what they had, and say why.
    ASSERT_TRUE(audio::SelectAudioDriver("null"));
    d = Open(7);
    input = static_cast<TFSAltComboBox*>(d->KeyControl("InputSoundDevice"));
    auto* calls = static_cast<TFSAltComboBox*>(d->KeyControl("NotificationSoundDevice"));
    // The texts are checked only where the driver really lists no devices.
    if (audio::AudioDevices(false).empty()) {
        EXPECT_EQ(input->Hint(),
                  W("В системе не обнаружено устройств ввода звука.\r\nГолосовая связь невозможна."));
        EXPECT_EQ(calls->Hint(),
                  W("В системе не обнаружено устройств для вывода\r\nзвука. Звуковое оповещение невозможно."));
        EXPECT_EQ(input->ErrorBorder(), fsErrorBorder);
    }
}

// Saved devices and the phone's switches reach the telephony core, or the
// phone controller when it takes them.
TEST_F(SettingsDevicesTest, SavedDevicesReachThePhone)
{
    MakeCore();
    TFormKYVParams* d = Open(7);
    Pick(d, "VoiceOutSoundDevice", "USB Audio Out");
    Pick(d, "InputSoundDevice", "HDA Intel PCH In");
    Pick(d, "NotificationSoundDevice", kAllSoundDevices);
    static_cast<TCheckBox*>(d->KeyControl("ChAutoUnMuteOut"))->SetChecked(false);
    ASSERT_TRUE(d->SaveOptions());
    EXPECT_EQ(Core->OutputDeviceName(), "USB Audio Out");
    EXPECT_EQ(Core->InputDeviceName(), "HDA Intel PCH In");
    EXPECT_EQ(Core->Tones().NotificationDevice, kAllSoundDevices);
    EXPECT_FALSE(Core->AutoUnmute);
    // Read raw to see the quotes in the file; the core above got the same name without them.
    EXPECT_EQ(TIniFile(ProfileIni).ReadRawString("Options", "VoiceOutSoundDevice", ""), "\"USB Audio Out\"");
    static_cast<TCheckBox*>(d->KeyControl("chApplyUsbPhone"))->SetChecked(false);
    ASSERT_TRUE(d->SaveOptions());
    EXPECT_FALSE(Core->UseUsbPhone());

    std::vector<std::pair<std::string, std::string>> handed;
    // From here on a save hands phone options to this callback and not to the core.
    SettingsContext().ApplyPhoneOption = [&](const std::string& k, const std::string& v) { handed.push_back({k, v}); };
    Pick(d, "VoiceOutSoundDevice", "WAV Out");
    ASSERT_TRUE(d->SaveOptions());
    // Just the option that changed is handed on, once and without quotes; those saved earlier are
    // not repeated.
    EXPECT_EQ(handed, (std::vector<std::pair<std::string, std::string>>{{"VoiceOutSoundDevice", "WAV Out"}}));
    EXPECT_EQ(Core->OutputDeviceName(), "USB Audio Out") << "the controller hands it on";
}

// "Тестировать" plays the ring on the incoming-call device and the busy
// tone on the voice device; a missing tone file is named.
TEST_F(SettingsDevicesTest, OutputDeviceTestsPlayTheTones)
{
    TFormKYVParams* d = Open(7);
    Pick(d, "NotificationSoundDevice", "USB Audio Out");
    Pick(d, "VoiceOutSoundDevice", "HDA Intel PCH Out");
    d->DeviceTestButton("NotificationSoundDevice")->Click();
    d->DeviceTestButton("VoiceOutSoundDevice")->Click();
    // Both sounds play in real time. The test goes on when the last player has finished, or fails
    // after 20000 ms.
    ASSERT_TRUE(uitest::WaitFor([&] { return d->TestPlayer()->PlayerCount() == 0; }, 20000));
    // Makes sure that what was played can be read back as samples before the peaks are measured.
    ASSERT_TRUE(audio::FlushWavOutput("USB Audio"));
    ASSERT_TRUE(audio::FlushWavOutput("HDA Intel PCH"));
    auto loud = [](const std::vector<int16_t>& tape) {
        int peak = 0;
        for (int16_t s : tape)
            peak = std::max(peak, std::abs(int(s)));
        // Samples are 16 bits wide with a peak of up to 32767, so 1000 is well above silence and
        // still leaves room for a quiet tone.
        return peak > 1000;
    };
    EXPECT_TRUE(loud(audio::WavOutputSamples("USB Audio"))) << "the ring on the incoming-call device";
    EXPECT_TRUE(loud(audio::WavOutputSamples("HDA Intel PCH"))) << "the busy tone on the voice device";
    // The card that was not chosen must stay silent, which shows that neither test fell back to
    // another device.
    EXPECT_FALSE(loud(audio::WavOutputSamples("WAV")));

    // This folder does not exist, so the ring file is missing and the button must report its full
    // path.
    SetPhoneShareFolder((Dir / "nowhere").string());
    d->DeviceTestButton("NotificationSoundDevice")->Click();
    ASSERT_EQ(Prompt.Errors.size(), 1u);
    EXPECT_EQ(Prompt.Errors[0], Format(W("Файл %s отсутствует! Тестирование невозможно."),
                                       (Dir / "nowhere/Sounds/ringin.wav").string()));
}

// The microphone test plays what the input device captures on the voice
// device at once, the bar following it; it ends on "Завершить" or after
// 8000 ms.
TEST_F(SettingsDevicesTest, MicrophoneTest)
{
    // 12 seconds at 8000 samples a second, longer than the 8000 ms the test may run, so the input
    // does not run dry.
    std::vector<int16_t> tone(8000 * 12);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(9000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    const std::string mic = (Dir / "mic.wav").string();
    // The length is given in bytes, and each sample has two.
    ASSERT_TRUE(audio::WriteWavFile(mic, audio::PcmFormat8k(), tone.data(), tone.size() * 2));
    // Registers the USB card again, now with a file to capture from. This has to come before the
    // microphone test opens the device.
    audio::AddWavFileDevices("USB Audio", mic, (Dir / "usb.wav").string());
    TFormKYVParams* d = Open(7);
    Pick(d, "InputSoundDevice", "USB Audio In");
    Pick(d, "VoiceOutSoundDevice", "HDA Intel PCH Out");
    TWTButton* test = d->DeviceTestButton("InputSoundDevice");
    test->Click();
    ASSERT_TRUE(d->MicTestRunning());
    EXPECT_EQ(test->Caption(), W("Завершить"));
    EXPECT_TRUE(d->pbMicLevel->Visible());
    // Waits in real time for sound to come through. The hand-moved clock stands still meanwhile,
    // so the 8000 ms limit cannot end the test during the wait.
    ASSERT_TRUE(uitest::WaitFor([&] { return d->pbMicLevel->Position() > 3000; }, 20000));
    uitest::SaveScreenshot(uitest::Render(d), "settings_microphone_test");
    test->Click();
    EXPECT_FALSE(d->MicTestRunning());
    EXPECT_EQ(test->Caption(), W("Тестировать"));
    EXPECT_FALSE(d->pbMicLevel->Visible());
    ASSERT_TRUE(audio::FlushWavOutput("HDA Intel PCH"));
    const std::vector<int16_t> heard = audio::WavOutputSamples("HDA Intel PCH");
    int peak = 0;
    for (int16_t s : heard)
        peak = std::max(peak, std::abs(int(s)));
    // The tone has a peak of 9000, so a peak above 8000 means that it arrived almost unweakened.
    EXPECT_GT(peak, 8000) << "the microphone was played on the voice device";

    // Left alone it ends after 8000 ms.
    test->Click();
    ASSERT_TRUE(d->MicTestRunning());
    // Stops one step short of the limit: at 7999 ms the test still runs, and the next millisecond
    // ends it.
    Clock.Advance(7999);
    EXPECT_TRUE(d->MicTestRunning());
    Clock.Advance(1);
    EXPECT_FALSE(d->MicTestRunning());
    EXPECT_EQ(test->Caption(), W("Тестировать"));
    // Closing the window ends it too.
    test->Click();
    ASSERT_TRUE(d->MicTestRunning());
    CloseSettingsDialog();
}

// The handset page: nothing attached; a P2K with its melody, tried at once
// and back after 2000 ms, saved to the handset and into the profile; a B2K
// with its line; the handset going away while the window is open.
TEST_F(SettingsDevicesTest, HandsetPage)
{
    MakeCore();
    TFormKYVParams* d = Open(8);
    EXPECT_EQ(d->gbUsb->Caption(), W("Устройство не подключено"));
    EXPECT_FALSE(d->cbUsbLine->Enabled());
    EXPECT_FALSE(d->cbUsbRing->Enabled());
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(d), "settings_usb_none");
    CloseSettingsDialog();

    MakeCore(512);
    auto* h = static_cast<TBaseTelephonyBySkypeMate*>(Core->ActiveDevice());
    h->SetRing(3, 0);
    // Forgets the commands sent while attaching and by SetRing, so that later counts start from
    // zero.
    Lib->Clear();
    d = Open(8);
    EXPECT_EQ(d->gbUsb->Caption(), W("Подключено устройство USB P2K"));
    EXPECT_FALSE(d->cbUsbLine->Enabled()) << "a P2K has no lines";
    ASSERT_TRUE(d->cbUsbRing->Enabled());
    EXPECT_EQ(d->cbUsbRing->ItemIndex(), 3);
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(d), "settings_usb_attached");
    Lib->Clear();
    d->cbUsbRing->SetItemIndex(6);
    // The trial is started by the change itself, before any save: the handset gets the new melody
    // at once.
    d->cbUsbRing->OnChange(d->cbUsbRing);
    std::vector<THandsetCommand> c = Lib->Commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].Code, 8201);
    // A melody being tried is sent with -1 in the first parameter; going back and saving send 0.
    // The second parameter is the melody: 6 tried, 3 restored after 2000 ms, then 6 again on
    // saving.
    EXPECT_EQ(c[0].P[0], -1);
    EXPECT_EQ(c[0].P[1], 6);
    EXPECT_TRUE(d->bApply->Enabled());
    Clock.Advance(1999);
    EXPECT_EQ(Lib->Commands().size(), 1u);
    Clock.Advance(1);
    c = Lib->Commands();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].P[0], 0);
    EXPECT_EQ(c[1].P[1], 3) << "back to the melody in force";
    Lib->Clear();
    ASSERT_TRUE(d->SaveOptions());
    c = Lib->Commands();
    ASSERT_FALSE(c.empty());
    // Only the first command is checked, as a save may send further ones after it.
    EXPECT_EQ(c[0].Code, 8201);
    EXPECT_EQ(c[0].P[0], 0);
    EXPECT_EQ(c[0].P[1], 6);
    EXPECT_EQ(TIniFile(ProfileIni).ReadInteger("USB P2K", "melodyid", -1), 6);
    EXPECT_FALSE(d->bApply->Enabled());

    // The handset goes away: the page follows the bus message.
    Core->SetUseUsbPhone(false);
    Clock.Advance(8000);
    // The message is sent by hand after the core has let go of the handset, and the open page must
    // follow it without being reopened.
    SendBusMessage(RM_USB_PHONE_CHANGED, 0, 0);
    EXPECT_EQ(d->gbUsb->Caption(), W("Устройство не подключено"));
    EXPECT_FALSE(d->cbUsbRing->Enabled());
    CloseSettingsDialog();

    // A B2K: its line, no melody; "Только USB" saved to the handset.
    Core.reset();
    MakeCore(1320);
    d = Open(8);
    EXPECT_EQ(d->gbUsb->Caption(), W("Подключено устройство USB B2K"));
    ASSERT_TRUE(d->cbUsbLine->Enabled());
    EXPECT_EQ(d->cbUsbLine->ItemIndex(), 1);
    EXPECT_FALSE(d->cbUsbRing->Enabled()) << "the B group has no melodies";
    d->cbUsbLine->SetItemIndex(2);
    d->cbUsbLine->OnChange(d->cbUsbLine);
    Lib->Clear();
    ASSERT_TRUE(d->SaveOptions());
    // Fetched anew, since the device pointer taken for the P2K belonged to the earlier core.
    auto* b = static_cast<TBaseTelephonyBySkypeMate*>(Core->ActiveDevice());
    EXPECT_EQ(b->DefaultChannel, 2);
    // Each model has its own section named after it, so the line of a B2K and the melody of a P2K
    // are stored apart.
    EXPECT_EQ(TIniFile(ProfileIni).ReadInteger("USB B2K", "defchannel", -1), 2);
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(d), "settings_usb_b2k");
}

}  // namespace
