// The settings window inside a running client (the hub signed in, offscreen):
// what OK and Apply save reaches the running parts at once. The message
// windows take the send key, the history style and the other message
// options; the automatic-away controller its switches and minutes, unless
// the server imposes them; the online client its reconnection; and
// "Переименовать контакты" with its question drops the names the user gave
// his contacts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "IPM/messages/FormMsg.h"
#include "IPM/messages/FrameViewMsg.h"
#include "IPM/messages/MsgController.h"
#include "IPM/messages/MsgManager.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitPath.h"
#include "catalogue/Catalogs.h"
#include "client/AppContactList.h"
#include "client/AutoAway.h"
#include "client/DisplayNameStyle.h"
#include "client/FormHistory.h"
#include "client/KYVForm.h"
#include "client/SMControl.h"
#include "client/settings/OptionContainer.h"
#include "client/settings/SettingsDialog.h"
#include "client/tests/gui/HubTestEnv.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"
#include "controls/ExVSTree.h"
#include "controls/ProgressReport.h"
#include "richformat/BBRender.h"
#include "richformat/MsgView.h"
#include "richformat/RFItems.h"
#include "richformat/RFPictures.h"
#include "session/Account.h"
#include "session/OnlineClient.h"

namespace {

// Signs a user with two contacts in to a complete hub, changes settings in the real dialog and
// checks that the running parts and the profile file both follow. Open shows the dialog, Set puts
// a value in a key's control and reports the change, and Apply presses the button. The tests then
// look at the message manager, the history window, the automatic-away controller, the online
// client or the contact list, and at ProfileKey for what was stored. TAnsweringPrompt replies in
// place of a person and keeps the texts it was shown.
constexpr int kAnna = 1001;
// The signed-in user. The number also names his folder under the data folder, where the tests read
// profile.ini and profile.dat.
constexpr int kMe = 1002;
constexpr int kBoris = 1003;

// Records errors and questions instead of opening windows that would wait for a click. Yes is the
// reply to every question; choosing a file, a colour or a server is refused and leaves the
// caller's values as they were.
class TAnsweringPrompt : public ISettingsPrompt {
public:
    void ShowError(TForm*, const std::string& Text) override { Errors.push_back(Text); }
    void ShowInfo(TForm*, const std::string&) override {}
    bool AskYesNo(TForm*, const std::string& Text) override
    {
        Questions.push_back(Text);
        return Yes;
    }
    bool OpenFile(TForm*, const std::string&, std::string&) override { return false; }
    bool ChooseColor(TForm*, uint32_t&) override { return false; }
    bool EditServer(bool, std::string&, std::string&) override { return false; }
    // Both lists grow for the whole test, so a test that counts questions in several rounds clears
    // them between rounds.
    std::vector<std::string> Errors, Questions;
    bool Yes = true;
};

class SettingsApplyTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
        // Clears the terminated state before a new hub starts; TearDown does the same for the test
        // that follows.
        Application->ResetTerminated();
        Folders = std::make_unique<TClientFolders>("kyv_setapply");
        SetCommandLineParams({"kyvcenter"});
        Data = GetDataFolder();
        // Written before the hub is made, so the user's group and his two contacts are on disk
        // when the hub starts and he signs in.
        WriteOfflineClientFiles(Data, kMe, W("Коллеги"), {kAnna, kBoris});
        SetSettingsPrompt(&Prompt);
        // Starts every test from an empty context, with nothing carried over from the one before.
        SettingsContext() = TSettingsContext();
        Hub = MakeTestHub(&Tray, &HubPrompt);
        ASSERT_TRUE(Hub->SetupFinished());
        auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
        ASSERT_NE(users, nullptr);
        // The catalogue must know all three people before the sign-in. Their names are converted
        // to cp1251, both as the element's name and inside its XML text.
        for (const auto& [id, name] : {std::pair<int, const char*>{kAnna, "Анна Петрова"},
                                       {kMe, "Иван Сидоров"},
                                       {kBoris, "Борис Орлов"}})
            users->AddElement(id, W(name), 0, "<name>" + W(name) + "</name>");
        Hub->FRegContainer->SetActiveTrader(new TTrader(kMe, std::string(16, 'p'), "", "me"), true);
        // The message manager and its database appear some time after the sign-in, so events are
        // run for up to ten seconds. Tests insert messages straight away and rely on this wait.
        ASSERT_TRUE(uitest::WaitFor([&] { return MsgManager() && MsgController()->Database(); }, 10000));
        ASSERT_NE(ControlAutoAway(), nullptr);
    }
    void TearDown() override
    {
        // The dialog is closed first and its pending events are run while the hub still lives.
        // Then the prompt is unhooked, because it is a member of this fixture, and the hub is
        // freed before the folders that hold its files.
        CloseSettingsDialog();
        uitest::ProcessEvents();
        SetSettingsPrompt(nullptr);
        FreeTestHub(Hub);
        Folders.reset();
        SetCommandLineParams({"kyvcenter"});
        Application->ResetTerminated();
        UiTest::TearDown();
    }
    TFormKYVParams* Open(uint8_t code)
    {
        TFormKYVParams* d = ShowSettingsDialog(code);
        uitest::ProcessEvents();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to
        // return the dialog.
        EXPECT_FALSE(d->NoUserMode());
        return d;
    }
    // The value as the user would enter it in the key's control.
    static void Set(TFormKYVParams* d, const char* key, const std::string& value)
    {
        TControl* c = d->KeyControl(key);
        ASSERT_NE(c, nullptr) << key;
        // A control without a registered option gives null, so Set cannot be used for settings the
        // server imposes.
        TOption* o = d->ProfileOptions()->FindByControl(c);
        ASSERT_NE(o, nullptr) << key;
        o->SetControlValue(value);
        // Setting the value from code is followed by an explicit report, so the dialog learns of
        // the change for every kind of control.
        o->ControlChanged(c);
    }
    static void Apply(TFormKYVParams* d)
    {
        // The button is enabled only when something has changed, so setting nothing but values
        // already in force would fail here.
        ASSERT_TRUE(d->bApply->Enabled());
        d->bApply->Click();
        uitest::ProcessEvents();
    }
    std::string ProfileKey(const char* key)
    {
        // Opens the file anew at each call, so it sees the latest save. A missing key gives
        // "<absent>" and cannot be confused with a key that is stored empty.
        TIniFile ini(Data + std::to_string(kMe) + "/profile.ini");
        return ini.ValueExists("Options", key) ? ini.ReadString("Options", key, "") : "<absent>";
    }

    std::unique_ptr<TClientFolders> Folders;
    std::string Data;
    TRecordingTrayBackend Tray;
    // The hub holds the addresses of this prompt and of the tray, so both have to outlive it; as
    // members they are destroyed only after TearDown has freed the hub.
    TSilentHubPrompt HubPrompt;
    TAnsweringPrompt Prompt;
    TKYVForm* Hub = nullptr;
};

// Moves on by one character after each find, so overlapping matches count too: "aa" is found twice
// in "aaa".
int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(SettingsApplyTest, MessageWindowsTakeTheSendKeyAndHistoryStyleAtOnce)
{
    TMsgManager* manager = MsgManager();
    // Three days back, so the messages are plainly history and not part of today's talk.
    const uint32_t old = static_cast<uint32_t>(time(nullptr)) - 3 * 86400;
    for (uint32_t i = 1; i <= 5; ++i) {
        // Both contacts get the same five texts a second apart. Boris's message numbers start at
        // 101, so they do not collide with Anna's 1 to 5.
        ASSERT_TRUE(MsgController()->InsertMessage(1, i, "old " + std::to_string(i), kMsgIncomingRead, kAnna, old + i));
        ASSERT_TRUE(MsgController()->InsertMessage(1, 100 + i, "old " + std::to_string(i), kMsgIncomingRead, kBoris,
                                                   old + i));
    }
    // Before the change: Enter alone types a line break; the history shows.
    uint64_t tick = 0;
    // Passed by reference: a press that is taken comes back as 0. That is why the character is set
    // again before the second try.
    char key = '\r';
    EXPECT_FALSE(manager->HandleSendKey(nullptr, tick, key));
    TFormMsg* window = manager->ShowMessageWindow(kBoris, false);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->FindTab(kBoris), nullptr);
    // Five before the change shows that the zero counted later comes from the setting and not from
    // missing messages.
    EXPECT_EQ(Occurrences(window->FindTab(kBoris)->View->Root->GetText(), "old "), 5);

    // Four keys are set and applied together, so one press of the button has to carry all of them
    // to the manager.
    TFormKYVParams* d = Open(5);
    Set(d, "ChMessageHotkey", kSendKeyEnter);
    Set(d, "msgformHistoryViewCountStyle", "2");
    Set(d, "chOtherLineMsgHeader", "1");
    Set(d, "EnsureNewMsgFormExsist", "0");
    Apply(d);
    // The text after the assertion is evaluated only when it fails, so back() is never called on
    // an empty list.
    ASSERT_TRUE(Prompt.Errors.empty()) << cp1251_to_utf8(Prompt.Errors.back());
    EXPECT_EQ(ProfileKey("ChMessageHotkey"), kSendKeyEnter);

    // The running windows use the new values without a restart: Enter now
    // sends (no send control here: the press is taken and beeps).
    key = '\r';
    EXPECT_TRUE(manager->HandleSendKey(nullptr, tick, key));
    EXPECT_EQ(key, 0);
    EXPECT_EQ(manager->SendKey, kSendKeyEnter);
    EXPECT_TRUE(manager->HeaderOnOwnLine);
    EXPECT_FALSE(manager->OpenOnNewMessage);
    // "Не показывать": the next conversation opened shows no old messages.
    manager->ShowMessageWindow(kAnna, false);
    // Anna's window is examined, not Boris's, because his was filled before the setting changed.
    // She has the same five old messages.
    TFormMsg* annas = manager->FindWindowOfUser(kAnna);
    ASSERT_NE(annas, nullptr);
    EXPECT_EQ(Occurrences(annas->FindTab(kAnna)->View->Root->GetText(), "old "), 0);

    // Back to the defaults: the keys go and the manager follows.
    Set(d, "ChMessageHotkey", kSendKeyCtrlEnter);
    Set(d, "msgformHistoryViewCountStyle", "0");
    Apply(d);
    // Ctrl+Enter is the default, so applying it removes the key while the manager still has to be
    // told.
    EXPECT_EQ(ProfileKey("ChMessageHotkey"), "<absent>");
    EXPECT_EQ(manager->SendKey, kSendKeyCtrlEnter);
    EXPECT_EQ(manager->HistoryStyle, 0);
}

// The text views' smileys switch and the work window's status bar, order
// and ellipsis follow the dialog at once; at a sign-in the contact list
// copies the switch from the profile.
TEST_F(SettingsApplyTest, SmileysAndTheWorkWindowFollowAtOnce)
{
    // Anna's message is fifty seconds older than Boris's, so the two sort orders put different
    // people first.
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    ASSERT_TRUE(MsgController()->InsertMessage(1, 1, W("Привет :-)"), kMsgIncomingRead, kAnna, now - 100));
    ASSERT_TRUE(MsgController()->InsertMessage(1, 2, W("позже"), kMsgIncomingRead, kBoris, now - 50));
    ASSERT_TRUE(OpenMessageHistory(nullptr, false, ""));
    TFormHistory* work = FormHistory();
    TFrameViewMsg* view = work->MessagesViewIfMade();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->VTree->RootNodeCount(), 2u);
    // Rows are told apart by the user they belong to, because their position changes when the
    // order is reversed.
    auto focusAnna = [&] {
        for (PVirtualNode n = view->VTree->GetFirstChild(nullptr); n; n = view->VTree->GetNextSibling(n))
            if (view->Row(n)->User == UsersCatalog()->FindElement(kAnna))
                view->VTree->SetFocusedNode(n);
    };
    focusAnna();
    // Pictures may lie in nested item lists, so the count goes down into each of them. A lambda
    // cannot name itself, so it is passed in as an argument, and the return type is written out
    // because it calls itself before its first return.
    auto pictures = [](TRFItems* box, auto& self) -> int {
        int n = 0;
        for (int i = 0; i < box->GetCount(); ++i) {
            if (dynamic_cast<TRFIPicture*>(box->GetItem(i)))
                ++n;
            else if (auto* inner = dynamic_cast<TRFItems*>(box->GetItem(i)))
                n += self(inner, self);
        }
        return n;
    };
    // Both halves are needed: an empty preview has no pictures either, and the greeting alone
    // would still be found beside a picture.
    auto codeShown = [&] {
        return view->Preview->Root->GetText().find(W("Привет")) != std::string::npos &&
               pictures(view->Preview->Root.get(), pictures) == 0;
    };
    // The switch is a global, so the starting value is asserted before anything is concluded from
    // a change.
    ASSERT_TRUE(ShowSmileys);
    EXPECT_EQ(pictures(view->Preview->Root.get(), pictures), 1) << "a picture in place of the code";
    EXPECT_TRUE(work->StatusBar->Visible());
    EXPECT_EQ(view->SortState(), 1) << "oldest first by default";
    EXPECT_FALSE(view->ShowEllipsis());

    TFormKYVParams* d = Open(5);
    Set(d, "ChMsgShowSmiles", "0");
    Set(d, "ShowStstusBar", "0");
    Set(d, "DefaultSortDirectionIsDescended", "1");
    Set(d, "ShowElipsisInView", "1");
    Apply(d);
    ASSERT_TRUE(Prompt.Errors.empty()) << cp1251_to_utf8(Prompt.Errors.back());
    EXPECT_EQ(ProfileKey("ChMsgShowSmiles"), "0");
    EXPECT_FALSE(ShowSmileys);
    EXPECT_TRUE(codeShown()) << "the open preview shows the code at once";
    // Checked before the row is read, because reversing the order must not lose the focus. The
    // preview shows the focused message, so the smiley checks depend on it too.
    ASSERT_NE(view->VTree->FocusedNode(), nullptr);
    EXPECT_EQ(view->Row(view->VTree->FocusedNode())->User, UsersCatalog()->FindElement(kAnna))
            << "the focused message stays focused in the new order";
    EXPECT_FALSE(work->StatusBar->Visible());
    EXPECT_EQ(view->SortState(), 0);
    EXPECT_EQ(view->Row(view->VTree->GetFirstChild(nullptr))->User, UsersCatalog()->FindElement(kBoris))
            << "the newest message first";
    EXPECT_TRUE(view->ShowEllipsis());

    // What the profile holds is the switch after the next sign-in.
    ShowSmileys = true;
    Hub->ContactList()->LoadOptions();
    EXPECT_FALSE(ShowSmileys);

    Set(d, "ChMsgShowSmiles", "1");
    Set(d, "ShowStstusBar", "1");
    Apply(d);
    EXPECT_EQ(ProfileKey("ChMsgShowSmiles"), "<absent>");
    EXPECT_TRUE(ShowSmileys);
    // Anna's message is still the one in the preview, so its picture has to come back without
    // focusing it again.
    EXPECT_EQ(pictures(view->Preview->Root.get(), pictures), 1);
    EXPECT_TRUE(work->StatusBar->Visible());
}

TEST_F(SettingsApplyTest, AutoAwayAndReconnectionTakeTheNewValues)
{
    TControlAutoAway* away = ControlAutoAway();
    TOnlineClient* client = Hub->OnlineClient();
    ASSERT_NE(client, nullptr);
    // With the server's lock on, these keys would have no option and Set would stop at its
    // assertion.
    ASSERT_FALSE(away->LockedByServer);
    TFormKYVParams* d = Open(0);
    // The idle switches need a controller that measures idle time; the
    // lock switch does not.
    for (const char* key : {"ChAutoAwayOnTime", "ChAutoNAOnTime"})
        EXPECT_EQ(d->KeyControl(key)->Enabled(), away->HasIdleDetection()) << key;
    EXPECT_TRUE(d->KeyControl("ChAutoAwayOnWLock")->Enabled());

    // Set writes through the option and does not look at Enabled, so the idle values can be tested
    // even where the controller measures no idle time and the controls are greyed.
    Set(d, "ChAutoAwayOnTime", "0");
    Set(d, "speAutoAwayOnTimeInterval", "3");
    Set(d, "ChAutoAwayOnWLock", "1");
    Set(d, "ChAutoNAOnTime", "0");
    Set(d, "speAutoNAOnTimeInterval", "45");
    Set(d, "ChAllowReconnect", "0");
    Set(d, "speReconnectTimeOut", "125");
    Apply(d);
    ASSERT_TRUE(Prompt.Errors.empty()) << cp1251_to_utf8(Prompt.Errors.back());
    EXPECT_FALSE(away->AwayOnIdle());
    EXPECT_EQ(away->AwayMinutes, 3);
    EXPECT_TRUE(away->AwayOnLock());
    EXPECT_FALSE(away->NotAvailableOnIdle);
    EXPECT_EQ(away->NotAvailableMinutes, 45);
    EXPECT_FALSE(client->AutoReconnect());
    // 125 is also the value the failed save further down must leave in place.
    EXPECT_EQ(client->GetReconnectInterval(), 125);
    EXPECT_EQ(ProfileKey("speAutoNAOnTimeInterval"), "45");

    Set(d, "ChAllowReconnect", "1");
    Set(d, "ChAutoAwayOnWLock", "0");
    Apply(d);
    EXPECT_TRUE(client->AutoReconnect());
    EXPECT_FALSE(away->AwayOnLock());
    // Reconnection is on by default, so switching it back on deletes the key.
    EXPECT_EQ(ProfileKey("ChAllowReconnect"), "<absent>");

    // A spin edit left with a non-number: that option's save fails with its
    // error, and the running part keeps what it had.
    auto* spin = static_cast<TCustomEdit*>(d->KeyControl("speReconnectTimeOut"));
    // Typed into the edit directly, as a user could leave it, and then reported by hand.
    spin->SetText("12x");
    d->ProfileOptions()->FindByControl(spin)->ControlChanged(spin);
    // SaveOptions is called itself instead of pressing the button, because its result is needed:
    // false, with exactly one error shown.
    EXPECT_FALSE(d->SaveOptions());
    ASSERT_EQ(Prompt.Errors.size(), 1u);
    EXPECT_NE(Prompt.Errors[0].find("speReconnectTimeOut"), std::string::npos) << cp1251_to_utf8(Prompt.Errors[0]);
    EXPECT_EQ(client->GetReconnectInterval(), 125);
}

TEST_F(SettingsApplyTest, ImposedAutoAwayIsShownAndNeverSaved)
{
    TControlAutoAway* away = ControlAutoAway();
    // Set before the dialog opens, since the lock decides whether the five controls get an option
    // at all. The values that follow are what the server is taken to have imposed, and the dialog
    // has to show them.
    away->LockedByServer = true;
    away->SetAwayOnIdle(true);
    away->AwayMinutes = 11;
    away->SetAwayOnLock(true);
    away->NotAvailableOnIdle = false;
    away->NotAvailableMinutes = 90;
    TFormKYVParams* d = Open(0);
    struct Row {
        const char* key;
        const char* shown;
    } rows[] = {{"ChAutoAwayOnTime", "1"},
                {"speAutoAwayOnTimeInterval", "11"},
                {"ChAutoAwayOnWLock", "1"},
                {"ChAutoNAOnTime", "0"},
                {"speAutoNAOnTimeInterval", "90"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        TControl* c = d->KeyControl(r.key);
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->Enabled());
        EXPECT_EQ(d->ProfileOptions()->FindByControl(c), nullptr) << "not registered";
    }
    EXPECT_EQ(static_cast<TCheckBox*>(d->KeyControl("ChAutoAwayOnTime"))->Checked(), true);
    EXPECT_EQ(static_cast<TCustomEdit*>(d->KeyControl("speAutoAwayOnTimeInterval"))->Text(), "11");
    EXPECT_EQ(static_cast<TCustomEdit*>(d->KeyControl("speAutoNAOnTimeInterval"))->Text(), "90");
    // A disabled edit also takes the colour of a button face, so the user sees that it cannot be
    // changed.
    EXPECT_EQ(d->KeyControl("speAutoAwayOnTimeInterval")->Color(), clBtnFace) << "greyed";
    // The reconnection keys beside them are the user's own.
    EXPECT_TRUE(d->KeyControl("ChAllowReconnect")->Enabled());
    d->SelectPage(spStatus);
    // Gives the newly selected page time to lay itself out before it is drawn into the picture.
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(d), "settings_status_imposed");

    // Whatever the controls are made to hold, nothing of them is saved.
    static_cast<TCustomEdit*>(d->KeyControl("speAutoAwayOnTimeInterval"))->SetText("2");
    // An ordinary setting is changed too: without it nothing would count as changed and the button
    // would stay disabled.
    Set(d, "speReconnectTimeOut", "30");
    Apply(d);
    for (const Row& r : rows)
        EXPECT_EQ(ProfileKey(r.key), "<absent>") << r.key;
    // Neither the 2 typed above nor the save itself may reach the controller, which keeps the
    // imposed 11.
    EXPECT_EQ(away->AwayMinutes, 11);
    EXPECT_EQ(ProfileKey("speReconnectTimeOut"), "30");
}

TEST_F(SettingsApplyTest, RenameContactsDropsTheUsersOwnNames)
{
    TContactList* list = Hub->ContactList();
    ASSERT_NE(list, nullptr);
    // The list is filled some time after the sign-in, and renaming needs Anna to be in it.
    ASSERT_TRUE(uitest::WaitFor([&] { return list->FindUser(kAnna) != nullptr; }, 10000));
    // An assertion in here leaves only the lambda, not the test. It also confirms that a renamed
    // contact exists before each attempt to drop the names.
    auto rename = [&](const char* name = "Анюта") {
        ASSERT_TRUE(list->Rename(list->FindUser(kAnna), W(name)));
        ASSERT_TRUE(list->HasRenamedUsers());
    };
    auto* users = dynamic_cast<TCatalogUsers*>(UsersCatalog());
    auto* anna = dynamic_cast<TUserElement*>(users->FindElement(kAnna));
    ASSERT_NE(anna, nullptr);

    // The button: no question, the names go, the list is stored.
    rename();
    TFormKYVParams* d = Open(kSettingsPageContacts);
    ASSERT_NE(d->bRenameContacts, nullptr);
    EXPECT_TRUE(d->bRenameContacts->Visible());
    // The button acts at once, with no Apply: names, catalogue element and stored list are all
    // checked right after the click.
    d->bRenameContacts->Click();
    uitest::ProcessEvents();
    EXPECT_TRUE(Prompt.Questions.empty());
    EXPECT_FALSE(list->HasRenamedUsers());
    EXPECT_EQ(anna->LocalName(), "");
    // Read as binary and searched in cp1251, because the stored list is looked at as plain bytes.
    std::ifstream stored(Data + std::to_string(kMe) + "/profile.dat", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file.find(W("Анюта")), std::string::npos) << "the list is stored without the name";

    // A new style asks first; "Нет" keeps the names, "Да" drops them.
    const std::string question = W("Некоторые контакты были переименованы. Отменить переименование?");
    // Each row picks a style other than the one in force (item 1 is the
    // default).
    struct Row {
        bool yes;
        bool keeps;
        int item;
    } rows[] = {{false, true, 0}, {true, false, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.yes ? "yes" : "no");
        // The first round keeps its name, so the second gives a different one and is a real
        // renaming again.
        rename(r.yes ? "Аня" : "Анюта");
        Prompt.Yes = r.yes;
        // Emptied so that exactly one question can be expected for this round.
        Prompt.Questions.clear();
        auto* combo = static_cast<TComboBox*>(d->KeyControl("ChContactUserName"));
        const int style = r.item;
        Set(d, "ChContactUserName", combo->Items()->Strings(style));
        Apply(d);
        ASSERT_EQ(Prompt.Questions.size(), 1u);
        EXPECT_EQ(Prompt.Questions[0], question);
        EXPECT_EQ(list->HasRenamedUsers(), r.keeps);
        // The new style takes effect with either answer; the reply decides only about the names.
        // It is looked up by the item's text, because the list leaves some styles out and an
        // item's position is not its style number.
        EXPECT_EQ(users->NameMode(), FindDisplayNameStyle(combo->Items()->Strings(style), kDefaultDisplayNameStyle));
    }
}

}  // namespace
