// The login window against the real kyvd (private MariaDB) whose HTTP gate
// names a running kyv_login_standin: typed in and OK clicked, offscreen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "client/FormLogin.h"
#include "client/settings/OptionKinds.h"
#include "client/settings/SettingsDialog.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/session.h"
#include "session/Account.h"
#include "session/LoginService.h"
#include "session/OnlineClient.h"

namespace {

// The first 14 bytes are text and the last two are not, so this is binary data without a
// terminating zero. Strings are built from it with an explicit length of 16; ExpectLoggedIn
// searches the logs for the readable part.
const uint8_t kServerPass[16] = {'d', 'e', 'm', 'o', '-', 's', 'e', 'r', 'v', 'e', 'r', '-', 'p', 'w', 0x01, 0xFE};
const uint8_t kKey[16] = {0xC1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kUser = 1001;

class LoginWindowE2E : public kyvtest::KyvdFixture {
protected:
    void SetUp() override
    {
        uitest::App();
        kyvtest::KyvdFixture::SetUp();
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs. TearDown
        // therefore has to cope with a null container_, a null online_ and a window that was never
        // opened.
        ASSERT_EQ(system(("mkdir -p '" + dir_ + "/keys' '" + dir_ + "/cfg'").c_str()), 0);
        // The kyv_save_login child is given this same directory, so what it writes protected can
        // be read back by the client code in this process.
        setenv("KYV_PROTECT_DIR", (dir_ + "/keys").c_str(), 1);
        SetCommandLineParams({"kyvcenter", "-INIPATH=" + dir_ + "/cfg"});
        // Collects message texts in Shown instead of opening a box that would wait for a user. The
        // lambda captures this, so TearDown has to remove it before the fixture is destroyed.
        SetLoginMessageBox([this](const std::string& text, bool) {
            Shown.push_back(text);
            return false;
        });
        // The terminated flag belongs to the process, not to the test:
        // NoServerReachableShowsTheConnectionError, for one, ends with it set.
        Application->ResetTerminated();
        ASSERT_TRUE(AcquireLog()->Open(dir_ + "/client.log", -1, ""));
        AddUser(kUser, kServerPass, 5);

        // The stand-in with its accounts: demo/secret has the server
        // password kyvd holds for user 1001.
        accounts_ = dir_ + "/accounts.txt";
        {
            std::ofstream f(accounts_);
            f << "# login password userid serverpassword-hex\n"
              << "demo secret " << kUser << " "
              << StrToHexText(std::string(reinterpret_cast<const char*>(kServerPass), 16)) << "\n"
              << "waiting pw 1002 00112233445566778899AABBCCDDEEFF WAIT\n";
        }
        ASSERT_EQ(chmod(accounts_.c_str(), 0600), 0);
        const std::string portFile = dir_ + "/standin.port";
        standin_.StartProgram(STANDIN_PATH, {"--accounts", accounts_, "--port", "0", "--port-file", portFile}, dir_,
                              "standin.txt");
        for (int i = 0; i < 500 && standinPort_ == 0; ++i) {
            std::ifstream f(portFile);
            if (!(f >> standinPort_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(standinPort_, 0) << standin_.Stderr();
        // Comes last because the URL needs the port. The stream is flushed and closed when SetUp
        // returns, before a test body reads the settings.
        std::ofstream ini(dir_ + "/cfg/kyv-center.ini");
        ini << "[Connecting]\nAuthUrl=http://127.0.0.1:" << standinPort_ << "/auth?login=__LOGIN__&pwd=__PWD__\n";
    }

    void TearDown() override
    {
        // The window goes first because StartLogin gave it a raw pointer to the container. Pending
        // events are run before the container is released, and the message hook stays in place
        // until both are gone.
        if (TFormLogin* f = FormLoginInstance()) f->Free();
        uitest::ProcessEvents();
        container_.reset();
        // Balances the acquire in UseServer; tests that did not call UseServer have nothing to
        // release.
        if (online_) ReleaseOnlineClient();
        SetLoginMessageBox(nullptr);
        ReleaseLog();
        Application->ResetTerminated();
        unsetenv("KYV_PROTECT_DIR");
        SetCommandLineParams({"kyvcenter"});
        kyvtest::KyvdFixture::TearDown();
    }

    // The session's server list: one address.
    void UseServer(int port)
    {
        online_ = AcquireOnlineClient(nullptr);
        TIdBaseClient* c = online_->AddServer();
        c->Host = "127.0.0.1";
        c->Port = port;
    }

    // Opens the window, types the login and password and clicks OK; waits
    // for the busy state to end or an account.
    TFormLogin* LogIn(const std::string& login, const std::string& password)
    {
        // Each call starts with a fresh container and destroys the previous one, so a window left
        // from an earlier attempt must be freed before calling again.
        container_ = std::make_unique<TRegContainer>();
        StartLogin(container_.get());
        TFormLogin* f = FormLoginInstance();
        if (!f) return nullptr;
        uitest::ProcessEvents();
        uitest::Type(f->cbLogin, QString::fromStdString(login));
        uitest::Type(f->ePasswd, QString::fromStdString(password));
        uitest::Click(f->BOk, {5, 5});
        EXPECT_TRUE(f->Busy());
        // The order of the conditions matters: once the window is gone f dangles, so
        // FormLoginInstance is tested before f->Busy(). The limit is 30 seconds.
        EXPECT_TRUE(uitest::WaitFor([&] { return container_->ActiveTrader() || !FormLoginInstance() || !f->Busy(); },
                                    30000));
        return FormLoginInstance();
    }

    // Needs a running kyvd and a finished LogIn. A failed ASSERT here leaves only this helper, so
    // the caller's remaining checks still run.
    void ExpectLoggedIn()
    {
        TTrader* t = container_->ActiveTrader();
        ASSERT_NE(t, nullptr) << (Shown.empty() ? std::string() : Shown.back());
        EXPECT_EQ(t->UserId, kUser);
        EXPECT_EQ(t->LoginName, "demo");
        ASSERT_EQ(t->ServerPassword, std::string(reinterpret_cast<const char*>(kServerPass), 16));
        EXPECT_TRUE(Shown.empty());
        // The account can be active before the window has been destroyed; running the pending
        // events lets it go.
        uitest::ProcessEvents();
        EXPECT_EQ(FormLoginInstance(), nullptr);
        // The server password opens a real session.
        Session s;
        EXPECT_TRUE(s.Login(port_, kUser, reinterpret_cast<const uint8_t*>(t->ServerPassword.data()), kKey));
        // The client's log tells the steps; no log holds the password
        // typed, the URL's query or the server password.
        const std::string client = ReadFile(dir_ + "/client.log");
        EXPECT_NE(client.find("Trader created"), std::string::npos);
        EXPECT_NE(client.find("SetActiveTrader"), std::string::npos);
        // The password is also searched for in its scrambled form. The first 32 hex digits cover
        // 16 bytes, so a log line holding just that much of it is caught too.
        const std::string spwd = StrToHexText(ScrambleWithMachineId(t->ServerPassword));
        for (const std::string& log : {Log(), standin_.Stderr(), client}) {
            EXPECT_EQ(log.find("secret"), std::string::npos);
            EXPECT_EQ(log.find("736563726574"), std::string::npos);
            EXPECT_EQ(log.find("pwd="), std::string::npos);
            EXPECT_EQ(log.find(spwd.substr(0, 32)), std::string::npos);
            EXPECT_EQ(log.find("demo-server-pw"), std::string::npos);
        }
    }

    std::string accounts_;
    ChildProc standin_;
    int standinPort_ = 0;
    TOnlineClient* online_ = nullptr;
    std::unique_ptr<TRegContainer> container_;
    std::vector<std::string> Shown;
};

TEST_F(LoginWindowE2E, ThroughTheGateTheAccountBecomesActive)
{
    StartServer("http_hosts = \"127.0.0.1:" + std::to_string(standinPort_) + "/auth\"\n");
    UseServer(port_);
    LogIn("demo", "secret");
    ExpectLoggedIn();
    EXPECT_NE(standin_.Stderr().find("-> OK"), std::string::npos);
    EXPECT_EQ(Log().find("HTTP gate refused"), std::string::npos) << "the gate fetched it";
}

TEST_F(LoginWindowE2E, WrongPasswordAndPendingRegistrationAreShown)
{
    StartServer("http_hosts = \"127.0.0.1:" + std::to_string(standinPort_) + "/auth\"\n");
    UseServer(port_);
    struct Row {
        const char* login;
        const char* password;
        std::string shown;
    };
    // A wrong password and an unknown login must give the same text, so the answer does not tell
    // whether a login exists. The third row has the right password for the account marked WAIT and
    // gets a different message.
    const Row rows[] = {
        {"demo", "wrong", W("Неверно указан пользователь или его пароль")},
        {"nobody", "secret", W("Неверно указан пользователь или его пароль")},
        {"waiting", "pw", W("Ваша регистрация ожидает подтверждения.\r\nПовторите попытку позже")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.login);
        // Emptied for each row, so that the size check below counts the messages of this attempt
        // alone.
        Shown.clear();
        TFormLogin* f = LogIn(r.login, r.password);
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->Busy());
        EXPECT_TRUE(f->BOk->Enabled());
        ASSERT_EQ(Shown.size(), 1u);
        EXPECT_EQ(Shown[0], r.shown);
        EXPECT_EQ(container_->ActiveTrader(), nullptr);
        // The next LogIn replaces the container this window points to, so the window is freed and
        // its events run first. The flag is cleared so that one row cannot affect the next.
        f->Free();
        uitest::ProcessEvents();
        Application->ResetTerminated();
    }
}

TEST_F(LoginWindowE2E, GateRefusalFallsBackToTheDirectFetch)
{
    // The gate allows another host only: it refuses with code 3, and the
    // window fetches the URL itself.
    StartServer("http_hosts = \"nothing.invalid/x\"\n");
    UseServer(port_);
    LogIn("demo", "secret");
    ExpectLoggedIn();
    EXPECT_NE(Log().find("HTTP gate refused"), std::string::npos);
    EXPECT_NE(standin_.Stderr().find("-> OK"), std::string::npos);
}

TEST_F(LoginWindowE2E, NoServerReachableShowsTheConnectionError)
{
    // Nothing listens at the only address: a socket error, which is no
    // gate answer, so the window shows it and stays for another try.
    UseServer(FreePort());
    TFormLogin* f = LogIn("demo", "secret");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->Busy());
    ASSERT_EQ(Shown.size(), 1u);
    // Only checked for being non-empty, as the wording of a socket error depends on the system.
    EXPECT_FALSE(Shown[0].empty());
    EXPECT_EQ(container_->ActiveTrader(), nullptr);
    EXPECT_EQ(standin_.Stderr().find("-> OK"), std::string::npos);
    // Closing now ends the application: no account is active.
    f->Close();
    uitest::ProcessEvents();
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(LoginWindowE2E, PasswordCheckFetchesDirectlyAndSavesTheLogin)
{
    container_ = std::make_unique<TRegContainer>();
    std::string error;
    // The container has no active account yet, so there is no login name to check the password
    // for.
    EXPECT_FALSE(CheckPasswordSync(container_.get(), "secret", true, error));
    EXPECT_EQ(error, W("Не задан пользователь"));

    // The check takes the login "demo" from this account and the password from its argument; the
    // outdated "old" does not make the later check fail.
    container_->SetActiveTrader(new TTrader(kUser, "old", "", "demo"), false);
    EXPECT_FALSE(CheckPasswordSync(container_.get(), "wrong", true, error));
    EXPECT_EQ(error, W("Неверно задан пользователь или его пароль"));
    EXPECT_FALSE(HasSavedPassword("demo"));

    ASSERT_TRUE(CheckPasswordSync(container_.get(), "secret", true, error)) << error;
    // The string still held the text of the failed call, so this shows that success clears it.
    EXPECT_TRUE(error.empty());
    std::string login, password;
    uint32_t id = 0;
    ASSERT_TRUE(ReadSavedLogin(login, password, id));
    EXPECT_EQ(login, "demo");
    EXPECT_EQ(id, kUser);
    // What is saved is the 16-byte server password the service returned, not the "secret" that was
    // typed.
    EXPECT_EQ(password, std::string(reinterpret_cast<const char*>(kServerPass), 16));

    // The service is gone: the fetch error is reported.
    kill(standin_.pid, SIGKILL);
    // Waiting for the killed process ensures its listening socket is closed before the next check
    // tries to connect.
    standin_.Wait();
    EXPECT_FALSE(CheckPasswordSync(container_.get(), "secret", true, error));
    // rfind with position 0 is a prefix test. The size check after it requires that a cause
    // follows the fixed text.
    EXPECT_EQ(error.rfind(W("При попытке проверить пароль возникла ошибка. "), 0), 0u) << error;
    EXPECT_GT(error.size(), W("При попытке проверить пароль возникла ошибка. ").size());
}

// The settings window's saved-password option against the login service
// stand-in: a wrong password is refused with the service's text and
// nothing saved; the right one saves the login, after which the edit shows
// only the mask; unticking with the mask still shown asks for the password.
class TPasswordPrompt : public ISettingsPrompt {
public:
    // Messages are recorded for the test to count, while the questions below are answered with
    // false, so no dialog can block the run.
    void ShowError(TForm*, const std::string& Text) override { Errors.push_back(Text); }
    void ShowInfo(TForm*, const std::string& Text) override { Infos.push_back(Text); }
    bool AskYesNo(TForm*, const std::string&) override { return false; }
    bool OpenFile(TForm*, const std::string&, std::string&) override { return false; }
    bool ChooseColor(TForm*, uint32_t&) override { return false; }
    bool EditServer(bool, std::string&, std::string&) override { return false; }
    std::vector<std::string> Errors, Infos;
};

TEST_F(LoginWindowE2E, SettingsWindowChecksTheSavedPassword)
{
    container_ = std::make_unique<TRegContainer>();
    container_->SetActiveTrader(new TTrader(kUser, "old", "", "demo"), false);
    TPasswordPrompt prompt;
    // The prompt is a local object and the settings context is global with a raw pointer to the
    // container. Both have to be reset at the end of the test, after the dialog that uses them is
    // closed.
    SetSettingsPrompt(&prompt);
    SettingsContext() = TSettingsContext();
    SettingsContext().UserId = kUser;
    SettingsContext().Accounts = container_.get();
    SettingsContext().ProfileIniFile = dir_ + "/cfg/profile.ini";
    TFormKYVParams* d = ShowSettingsDialog(0);
    uitest::ProcessEvents();
    ASSERT_TRUE(d->chSavePassword->Enabled());
    EXPECT_FALSE(d->chSavePassword->Checked());
    EXPECT_EQ(d->eSavedPassword->Text(), "");

    d->chSavePassword->SetChecked(true);
    d->eSavedPassword->SetText("wrong");
    EXPECT_FALSE(d->SaveOptions());
    ASSERT_EQ(prompt.Errors.size(), 1u);
    EXPECT_EQ(prompt.Errors[0], W("Неверно задан пользователь или его пароль"));
    EXPECT_FALSE(d->chSavePassword->Checked()) << "a failed check unticks the box";
    EXPECT_FALSE(HasSavedPassword("demo"));

    // The failed check unticked the box, so it has to be ticked again before the second attempt.
    d->chSavePassword->SetChecked(true);
    d->eSavedPassword->SetText("secret");
    // Errors still holds the message from the first attempt, so only a second entry explains a
    // failure here.
    ASSERT_TRUE(d->SaveOptions()) << (prompt.Errors.size() > 1 ? prompt.Errors.back() : "");
    EXPECT_TRUE(HasSavedPassword("demo"));
    EXPECT_EQ(d->eSavedPassword->Text(), kPasswordMask) << "only the mask";
    // The mask must not count as an edit, or a later save would treat it as a newly typed
    // password.
    EXPECT_FALSE(d->SavePasswordOption()->IsChanged());
    const std::string ini = ReadFile(dir_ + "/cfg/kyv-center.ini");
    EXPECT_EQ(ini.find("secret"), std::string::npos);
    EXPECT_EQ(ReadFile(dir_ + "/client.log").find("secret"), std::string::npos);
    uitest::ProcessEvents(20);
    d->SelectPage(spStartup);
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(d), "settings_saved_password");

    // Reopened: the saved state with the mask.
    CloseSettingsDialog();
    // A new dialog has to build its state from what was saved, not from the controls of the old
    // one.
    d = ShowSettingsDialog(0);
    uitest::ProcessEvents();
    EXPECT_TRUE(d->chSavePassword->Checked());
    EXPECT_EQ(d->eSavedPassword->Text(), kPasswordMask);
    d->chSavePassword->SetChecked(false);
    ASSERT_EQ(prompt.Infos.size(), 1u);
    EXPECT_EQ(prompt.Infos[0], W("Для изменения параметра необходимо ввести пароль"));
    d->eSavedPassword->SetText("secret");
    ASSERT_TRUE(d->SaveOptions());
    EXPECT_FALSE(HasSavedPassword("demo")) << "unticked: the saved password is removed";
    CloseSettingsDialog();
    SetSettingsPrompt(nullptr);
    SettingsContext() = TSettingsContext();
}

TEST_F(LoginWindowE2E, SavedLoginWrittenByTheRunToolStartsWithoutTheWindow)
{
    // What the run command does: kyv_save_login writes the saved login into
    // the client's settings file; the client logs in on start.
    {
        // The inner block closes the file, so its contents are on disk before the tool reads it.
        std::ofstream pw(dir_ + "/spwd");
        pw << StrToHexText(std::string(reinterpret_cast<const char*>(kServerPass), 16)) << "\n";
    }
    ChildProc p;
    p.StartProgram(SAVE_LOGIN_PATH,
                   {"--login", "demo", "--uid", std::to_string(kUser), "--server-password-file", dir_ + "/spwd",
                    "-INIPATH=" + dir_ + "/cfg"},
                   dir_, "save_login.txt", {"KYV_PROTECT_DIR=" + dir_ + "/keys"});
    ASSERT_EQ(p.Wait(), 0) << p.Stderr();
    const std::string ini = ReadFile(dir_ + "/cfg/kyv-center.ini");
    EXPECT_NE(ini.find("[" + LoginSectionName() + "]"), std::string::npos) << ini;
    EXPECT_EQ(ini.find(StrToHexText(std::string(reinterpret_cast<const char*>(kServerPass), 16))),
              std::string::npos) << "the password is stored protected";
    // A malformed password file is refused and writes nothing.
    std::ofstream(dir_ + "/bad") << "not hex\n";
    ChildProc bad;
    bad.StartProgram(SAVE_LOGIN_PATH,
                     {"--login", "other", "--uid", "5", "--server-password-file", dir_ + "/bad",
                      "-INIPATH=" + dir_ + "/cfg"},
                     dir_, "save_login_bad.txt", {"KYV_PROTECT_DIR=" + dir_ + "/keys"});
    EXPECT_EQ(bad.Wait(), 1);
    // Comparing the whole file shows that the refused call for "other" neither replaced nor
    // damaged the login saved before.
    EXPECT_EQ(ReadFile(dir_ + "/cfg/kyv-center.ini"), ini);
    container_ = std::make_unique<TRegContainer>();
    StartLogin(container_.get());
    // Neither a server nor an event loop pass is needed: the account is active as soon as
    // StartLogin returns. Its PasswordText is "auto" because no password was typed.
    EXPECT_EQ(FormLoginInstance(), nullptr);
    TTrader* t = container_->ActiveTrader();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->UserId, kUser);
    EXPECT_EQ(t->PasswordText, "auto");
    EXPECT_EQ(t->ServerPassword, std::string(reinterpret_cast<const char*>(kServerPass), 16));
}

TEST_F(LoginWindowE2E, StandInRefusesOversizeRequestsAndOtherPaths)
{
    struct Row {
        const char* name;
        std::string request;
        std::string status;
    };
    // Requests are sent raw to reach cases the client would not produce. A password that is not
    // hex still gets HTTP status 200, and the check after the loop makes sure it was not echoed to
    // the log.
    const Row rows[] = {
        {"oversize", "GET /auth?login=" + std::string(5000, 'a') + " HTTP/1.0\r\n\r\n", "HTTP/1.0 413"},
        {"other path", "GET /etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.0 404"},
        {"other method", "POST /auth HTTP/1.0\r\n\r\n", "HTTP/1.0 404"},
        {"password not hex", "GET /auth?login=demo&pwd=secret HTTP/1.0\r\n\r\n", "HTTP/1.0 200"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TestClient t;
        ASSERT_TRUE(t.Connect(standinPort_));
        ASSERT_TRUE(t.Send(r.request));
        std::string head;
        // Twelve bytes are exactly the version, a space and the status: "HTTP/1.0" is 8, plus 1,
        // plus 3.
        ASSERT_TRUE(t.Read(12, &head));
        EXPECT_EQ(head, r.status);
    }
    EXPECT_EQ(standin_.Stderr().find("secret"), std::string::npos);
}

TEST_F(LoginWindowE2E, StandInRefusesAnAccountsFileOthersCanRead)
{
    ASSERT_EQ(chmod(accounts_.c_str(), 0644), 0);
    ChildProc p;
    // No port file is passed, since the program must exit by itself with status 1 instead of
    // serving.
    p.StartProgram(STANDIN_PATH, {"--accounts", accounts_, "--port", "0"}, dir_, "standin2.txt");
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(p.Stderr().find("readable by group or others"), std::string::npos);
}

}  // namespace
