// The login window offscreen: both layouts and their placement, the two
// modes, StartLogin's paths, reply processing with the "wait" countdown,
// closing without an account, and screenshots.

#include "client/FormLogin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "SDK/UnitPath.h"
#include "SDK/gui/ProgramResources.h"
#include "client/AboutForm.h"
#include "client/settings/SettingsDialog.h"
#include "controls/WTButton.h"
#include "controls/WTCheckBox.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/msg/timer.h"
#include "platform/ui/tests/ui_harness.h"
#include "session/Account.h"
#include "session/LoginService.h"

namespace {

// Exactly 16 characters long. The tests compare it with the account's ServerPassword after it was
// saved or sent in scrambled form.
const std::string kPass = "pass-of-16-bytes";

// Builds the value of a reply's spwd element: the password scrambled with the machine's id, then
// written as hex text. The window has to undo both steps to get the plain password back.
std::string Spwd(const std::string& plain)
{
    return StrToHexText(ScrambleWithMachineId(plain));
}

// Keeps the login window away from the user's own environment: the ini file and the key folder lie
// in a temporary folder, and message boxes and links go to recorders. The container stands for the
// session that the window signs in to.
class LoginFormTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = ::testing::TempDir() + "login_form_" + std::to_string(getpid());
        // Removing the folder first clears what an interrupted run with the same process id may
        // have left.
        ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/keys'").c_str()), 0);
        setenv("KYV_PROTECT_DIR", (dir_ + "/keys").c_str(), 1);
        SetCommandLineParams({"kyvcenter", "-INIPATH=" + dir_});
        // Checked before anything is written, because the tests save logins and must not do so in
        // the user's real settings.
        ASSERT_EQ(GetIniFilePath(), dir_ + "/kyv-center.ini");
        SetLoginMessageBox([this](const std::string& text, bool question) {
            Shown.push_back(text);
            // A plain message returns false, and a question returns AnswerYes, which is true
            // unless a test changes it.
            return question && AnswerYes;
        });
        SetLoginOpenLink([this](const std::string& url) {
            // Reporting success keeps the window from treating the link as failed, and no browser
            // is started.
            Opened.push_back(url);
            return true;
        });
        Application->ResetTerminated();
        container_ = std::make_unique<TRegContainer>();
        container_->OnUserChanged = TTraderEvent(this, &LoginFormTest::UserChanged);
    }
    void TearDown() override
    {
        // The window goes first and its posted events run next, because it was opened with a raw
        // pointer to the container that is destroyed after them.
        if (TFormLogin* f = FormLoginInstance()) f->Free();
        uitest::ProcessEvents();
        container_.reset();
        RegisterProgramResource(TResourceKind::Bitmap, "JPG_LOGIN", "");
        // Both recorders capture this fixture, so they have to be taken out before it is
        // destroyed.
        SetLoginMessageBox(nullptr);
        SetLoginOpenLink(nullptr);
        Application->ResetTerminated();
        unsetenv("KYV_PROTECT_DIR");
        SetCommandLineParams({"kyvcenter"});
        ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
        UiTest::TearDown();
    }
    // A null account is recorded as 0.
    void UserChanged(TTrader* Trader) { Changes.push_back(Trader ? Trader->UserId : 0); }

    // Replaces the whole file, and the text is on disk when the method returns. Tests call it
    // before Open, so that the window finds the settings when it is made.
    void WriteIni(const std::string& text)
    {
        std::ofstream f(dir_ + "/kyv-center.ini");
        f << text;
    }
    // The panel layout: a picture "JPG_LOGIN" that does not load.
    static void UsePanelLayout() { RegisterProgramResource(TResourceKind::Bitmap, "JPG_LOGIN", "not a picture"); }
    // Bottom and Right give the first pixel past the control, so a neighbour placed at Bottom + 7
    // leaves a gap of 7 pixels.
    static int Bottom(TControl* c) { return c->Top() + c->Height(); }
    static int Right(TControl* c) { return c->Left() + c->Width(); }
    // A control does not reach past the window's client area.
    static void ExpectInside(TFormLogin* f, TControl* c)
    {
        SCOPED_TRACE(c->Name());
        int left = c->Left(), top = c->Top();
        // A control's position is relative to its parent. One level is added, which is enough for
        // controls placed on a panel that lies directly on the window.
        if (c->Parent() != f) {
            left += c->Parent()->Left();
            top += c->Parent()->Top();
        }
        EXPECT_GE(left, 0);
        EXPECT_GE(top, 0);
        EXPECT_LE(left + c->Width(), f->ClientWidth());
        EXPECT_LE(top + c->Height(), f->ClientHeight());
    }
    // Takes the path of the program's start or that of changing the user. The result is null when
    // a saved login signs in without a window, and an existing window is returned as it is, so a
    // test that needs a new one frees the old one first.
    TFormLogin* Open(bool changeUser = false)
    {
        if (changeUser)
            ShowChangeUserDialog(container_.get());
        else
            StartLogin(container_.get());
        uitest::ProcessEvents();
        return FormLoginInstance();
    }

    std::string dir_;
    std::unique_ptr<TRegContainer> container_;
    std::vector<std::string> Shown;
    std::vector<std::string> Opened;
    std::vector<uint32_t> Changes;
    bool AnswerYes = true;
};

TEST_F(LoginFormTest, PictureLayoutPlacesControlsOverTheBackground)
{
    WriteIni("[Connecting]\nRegUrl=http://reg/\n");
    TFormLogin* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->PictureLayout());
    EXPECT_EQ(f->Name(), "FormLogin");
    EXPECT_FALSE(f->pMainPanel->Visible());
    EXPECT_TRUE(f->sbProxySettings->Visible()) << "the proxy button opens the settings window";
    EXPECT_EQ(f->sbProxySettings->Hint(), W("Настроить прокси"));
    EXPECT_NE(dynamic_cast<TWTCheckBoxTransp*>(f->chSavePwd), nullptr);
    EXPECT_EQ(f->LReg->Caption(), W("Зарегистрироваться"));
    EXPECT_TRUE(f->LReg->Font()->Style().Contains(fsUnderline));
    EXPECT_EQ(f->ClientWidth(), 360);
    EXPECT_EQ(f->ClientHeight(), 400);

    // The placement rules.
    EXPECT_EQ(f->cbLogin->Width(), 165);
    EXPECT_EQ(f->ePasswd->Width(), 165);
    const int labelWidth = std::max(f->LUser->Width(), f->LPasswd->Width());
    // The block is the wider label, a gap of 7 and the field. Its left margin has to equal the
    // margin right of the field, with one pixel allowed for halving an odd remainder.
    const int blockLeft = f->cbLogin->Left() - 7 - labelWidth;
    EXPECT_LE(std::abs(blockLeft - (f->ClientWidth() - Right(f->cbLogin))), 1) << "block centred";
    // Five control heights plus the gaps, 3 * 7 + 2 * 14 = 49. With a client height of 400 the
    // reference line is 400 * 4 / 5 = 320, and the first field starts this sum above it. The check
    // box's height is not part of the sum, so the last link ends below 320 by that height.
    const int controls = f->cbLogin->Height() + f->ePasswd->Height() + f->lPwdRestroe->Height() +
                         f->LReg->Height() + f->BOk->Height() + 3 * 7 + 2 * 14;
    EXPECT_EQ(f->cbLogin->Top(), f->ClientHeight() * 4 / 5 - controls);
    EXPECT_EQ(f->ePasswd->Top(), Bottom(f->cbLogin) + 7);
    EXPECT_EQ(f->BOk->Top(), Bottom(f->ePasswd) + 14);
    EXPECT_EQ(f->bCancel->Top(), f->BOk->Top());
    EXPECT_EQ(f->bCancel->Left(), Right(f->BOk) + 7);
    EXPECT_EQ(f->bCancel->Width(), f->BOk->Width());
    EXPECT_EQ(f->chSavePwd->Top(), Bottom(f->BOk) + 14);
    EXPECT_EQ(f->lPwdRestroe->Top(), Bottom(f->chSavePwd) + 7);
    EXPECT_EQ(f->LReg->Top(), Bottom(f->lPwdRestroe) + 7);
    // The label is centred on its field. Both halves are integer divisions, hence the tolerance of
    // one pixel.
    EXPECT_LE(std::abs((f->LUser->Top() + f->LUser->Height() / 2) - (f->cbLogin->Top() + f->cbLogin->Height() / 2)), 1);
    for (TControl* c : std::vector<TControl*>{f->cbLogin, f->ePasswd, f->BOk, f->bCancel, f->chSavePwd,
                                              f->lPwdRestroe, f->LReg, f->LUser, f->LPasswd})
        ExpectInside(f, c);
    uitest::SaveScreenshot(uitest::Render(f), "login_picture_layout");
}

TEST_F(LoginFormTest, PanelLayoutWithAndWithoutRegistrationLink)
{
    UsePanelLayout();
    // Carries the button position from the first pass to the second, so the pass with the link has
    // to come first.
    int buttonsWith = 0;
    for (bool withReg : {true, false}) {
        SCOPED_TRACE(withReg);
        WriteIni(withReg ? "[Connecting]\nRegUrl=http://reg/__PLATFORMS__x\n" : "");
        TFormLogin* f = Open();
        ASSERT_NE(f, nullptr);
        ASSERT_FALSE(f->PictureLayout());
        EXPECT_TRUE(f->pMainPanel->Visible());
        EXPECT_EQ(f->Image1->Picture()->Width(), 314) << "JPG_LOGO";
        EXPECT_EQ(f->LReg->Caption(), W("Новая Регистрация"));
        EXPECT_EQ(f->LReg->Visible(), withReg);
        // The field starts after the widest label plus three times the labels' left margin.
        EXPECT_EQ(f->cbLogin->Left(), 3 * f->LUser->Left() + std::max(f->LUser->Width(), f->LPasswd->Width()));
        if (withReg) {
            buttonsWith = f->BOk->Top();
            uitest::Click(f->LReg, {2, 2});
            ASSERT_EQ(Opened.size(), 1u);
            EXPECT_EQ(Opened[0], "http://reg/x");
        } else {
            // The buttons move up by exactly the room the hidden link would take: its height and
            // the gap of 7.
            EXPECT_EQ(f->BOk->Top(), buttonsWith - f->LReg->Height() - 7) << "buttons move up";
        }
        for (TControl* c : std::vector<TControl*>{f->cbLogin, f->ePasswd, f->BOk, f->bCancel, f->chSavePwd,
                                                  f->lPwdRestroe, f->LUser, f->LPasswd})
            ExpectInside(f, c);
        uitest::SaveScreenshot(uitest::Render(f), withReg ? "login_panel_layout_reg" : "login_panel_layout");
        // The layout depends on the ini file read for a new window, so the old one must be gone
        // before the next pass.
        f->Free();
        uitest::ProcessEvents();
    }
}

TEST_F(LoginFormTest, ModesSetCaptionsButtonsAndTheSavedLogin)
{
    {
        // The inner scope closes the ini object before the window reads the same file.
        TIniFile ini(dir_ + "/kyv-center.ini");
        ASSERT_TRUE(SaveLogin(ini, W("Иван"), kPass, 1001, true));
    }
    // A saved login with a password starts without a window: take the
    // account away again so the window shows.
    container_->SetActiveTrader(new TTrader(5, "x", "", "someone"), false);
    TFormLogin* f = Open(true);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->ChangeUserMode());
    // Only the start and the end of the caption are compared, so the version number between them
    // may change freely.
    EXPECT_EQ(f->Caption().rfind(W("Сменить пользователя (v."), 0), 0u) << f->Caption();
    EXPECT_EQ(f->Caption().substr(f->Caption().size() - 3), " b)");
    EXPECT_EQ(f->BOk->Caption(), W("ОК"));
    EXPECT_EQ(f->bCancel->Caption(), W("Отмена"));
    EXPECT_EQ(f->cbLogin->Text(), W("Иван"));
    EXPECT_TRUE(f->chSavePwd->Checked());
    // The box shows that a password is saved, but the password itself is not put into the field.
    EXPECT_TRUE(f->ePasswd->Text().empty());
    uitest::SaveScreenshot(uitest::Render(f), "login_change_user");

    // Switches the same window to login mode, which has to replace the title and both button
    // texts.
    f->ShowLogin(false);
    EXPECT_EQ(f->Caption().rfind(W("Вход в Тивокс (v."), 0), 0u);
    EXPECT_EQ(f->BOk->Caption(), W("Вход"));
    EXPECT_EQ(f->bCancel->Caption(), W("Выход"));
    // A change of the login empties the password.
    uitest::Type(f->ePasswd, "secret");
    EXPECT_EQ(f->ePasswd->Text(), "secret");
    // Typing changes the login name, so a password typed for another name must not stay behind.
    uitest::Type(f->cbLogin, "x");
    EXPECT_TRUE(f->ePasswd->Text().empty());
}

TEST_F(LoginFormTest, StartLoginPaths)
{
    // Nothing saved: the window in login mode.
    TFormLogin* f = Open();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->ChangeUserMode());
    // It exists: shown again, not made anew.
    StartLogin(container_.get());
    // The same pointer proves that a second start does not build a second window.
    EXPECT_EQ(FormLoginInstance(), f);
    f->Free();
    uitest::ProcessEvents();

    // A saved login without a password: the window.
    {
        TIniFile ini(dir_ + "/kyv-center.ini");
        // The last argument says whether the password is saved as well. With false the name alone
        // comes back and the box is unchecked.
        ASSERT_TRUE(SaveLogin(ini, "ivan", kPass, 1001, false));
    }
    f = Open();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->cbLogin->Text(), "ivan");
    EXPECT_FALSE(f->chSavePwd->Checked());
    f->Free();
    uitest::ProcessEvents();

    // A saved login with its password: the account, no window.
    {
        TIniFile ini(dir_ + "/kyv-center.ini");
        ASSERT_TRUE(SaveLogin(ini, "ivan", kPass, 1001, true));
    }
    // No window is expected: the saved name, id and password are enough to make the account at
    // once.
    EXPECT_EQ(Open(), nullptr);
    TTrader* t = container_->ActiveTrader();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->UserId, 1001u);
    EXPECT_EQ(t->ServerPassword, kPass);
    // An account made from a saved login carries this fixed word as its password text; the real
    // password is in ServerPassword.
    EXPECT_EQ(t->PasswordText, "auto");
    EXPECT_EQ(t->LoginName, "ivan");
    EXPECT_TRUE(container_->SavePassword());

    // An account is active: the window again.
    f = Open();
    // The saved password is still there, but an active account keeps StartLogin from signing in
    // with it again.
    ASSERT_NE(f, nullptr);
}

TEST_F(LoginFormTest, RepliesShowTheirTextsAndEndTheBusyState)
{
    TFormLogin* f = Open();
    ASSERT_NE(f, nullptr);
    // An empty opened field means that the reply must not open a link.
    struct Row {
        const char* name;
        std::string reply;
        std::string shown;
        std::string opened;
    };
    const Row rows[] = {
        {"wrong password", "<status>WRONG_PWD</status>", W("Неверно указан пользователь или его пароль"), ""},
        {"unknown status", "<status>MAYBE</status>", W("Внутренняя ошибка сервера"), ""},
        {"not member, url", "<status>NOTMEMBER</status><url>www.example.com/r</url>",
         W("Ваша регистрация не завершена.\r\nПродолжить регистрацию?"), "http://www.example.com/r"},
        {"not member, errormsg", "<status>NOTMEMBER</status><errormsg><i>Отказ</i></errormsg>", W("<i>Отказ</i>"),
         ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // All rows use one window and the same recorders, so the lists are emptied to make the
        // count below belong to this row.
        Shown.clear();
        Opened.clear();
        f->ProcessReply(r.reply);
        ASSERT_EQ(Shown.size(), 1u);
        EXPECT_EQ(Shown[0], r.shown);
        // A refusal has to give the window back to the user, ready for another try.
        EXPECT_FALSE(f->Busy());
        EXPECT_TRUE(f->BOk->Enabled());
        // Compares whether a link was opened at all first, so element 0 is read only when one is
        // expected.
        EXPECT_EQ(Opened.empty(), r.opened.empty());
        if (!r.opened.empty()) {
            EXPECT_EQ(Opened[0], r.opened);
        }
    }
    EXPECT_EQ(container_->ActiveTrader(), nullptr);
}

TEST_F(LoginFormTest, OkWithWaitRunsOnATimerThenActivates)
{
    TFormLogin* f = Open();
    ASSERT_NE(f, nullptr);
    f->cbLogin->SetText("petr");
    f->chSavePwd->SetChecked(true);
    // The reply to a request of this window: the login name is the one
    // typed when OK was pressed, so press it with no servers configured.
    f->BOk->Click();
    // The click returns while the request is still running. With no ini file written there is no
    // server, and the error arrives later through the event loop.
    EXPECT_TRUE(f->Busy());
    ASSERT_TRUE(uitest::WaitFor([&] { return !f->Busy(); }));
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0], W("Не указан адрес сервера"));
    Shown.clear();
    // The reply is handed in directly and names no login, so the name petr can only come from the
    // OK press above. The account must wait for the countdown even though the status is already
    // ok.
    f->ProcessReply("<status>ok</status><kyvid>2002</kyvid><rights>adm</rights><wait>2</wait><spwd>" + Spwd(kPass) +
                    "</spwd>");
    EXPECT_TRUE(f->Waiting());
    // Both buttons are locked, so the user can neither send a second request nor cancel during the
    // countdown.
    EXPECT_FALSE(f->BOk->Enabled());
    EXPECT_FALSE(f->bCancel->Enabled());
    EXPECT_EQ(Screen->Cursor(), crHourGlass);
    EXPECT_EQ(container_->ActiveTrader(), nullptr) << "not before the wait ended";
    ASSERT_TRUE(uitest::WaitFor([&] { return container_->ActiveTrader() != nullptr; }, 10000));
    EXPECT_EQ(Screen->Cursor(), crDefault);
    TTrader* t = container_->ActiveTrader();
    EXPECT_EQ(t->UserId, 2002u);
    EXPECT_EQ(t->ServerPassword, kPass);
    EXPECT_EQ(t->Rights, "adm");
    EXPECT_EQ(t->LoginName, "petr");
    EXPECT_TRUE(container_->SavePassword());
    // The window may still be closing when the account appears, so pending events run before its
    // absence is checked.
    uitest::ProcessEvents();
    EXPECT_EQ(FormLoginInstance(), nullptr) << "the window closed";
    // Closing after a sign-in must not end the program, unlike closing without an account.
    EXPECT_FALSE(Application->Terminated());
    TIniFile ini(dir_ + "/kyv-center.ini");
    // The box was checked before OK, so the password must also have been written to the ini file
    // under the typed name.
    EXPECT_TRUE(HasSavedPassword(ini, "petr"));
}

TEST_F(LoginFormTest, ALinkTheDesktopCannotOpenIsToldWithItsAddress)
{
    // The desktop's opener on PATH finds no program for web links, as
    // xdg-open does on a desktop without a browser (exit code 3).
    const std::string bin = dir_ + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    {
        std::ofstream f(bin + "/xdg-open");
        f << "#!/bin/sh\nexit 3\n";
    }
    chmod((bin + "/xdg-open").c_str(), 0700);
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    // Takes out the recorder from SetUp, so that the real way of opening a link runs and can fail.
    SetLoginOpenLink(nullptr);
    WriteIni("[Connecting]\r\npwdrestore_url=http://127.0.0.1:9/restore?from=login\r\n");
    TFormLogin* f = Open();
    ASSERT_NE(f, nullptr);

    // Has to exist before the link is used, so that it can catch the message as it appears.
    uitest::MessageDialogCatcher dialog("login_link_not_opened");
    f->lPwdRestroe->OnClick(f->lPwdRestroe);
    EXPECT_TRUE(uitest::WaitFor([&] { return dialog.Seen(); }, 30000)) << "no sign that the link failed";
    // PATH belongs to the whole process, so it is put back before the message is examined.
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(dialog.Caption, W("Тивокс"));
    // The message is compared in its own encoding and converted to UTF-8 just for printing a
    // failure.
    EXPECT_NE(dialog.Message.find(W("Не удалось открыть ссылку")), std::string::npos)
            << cp1251_to_utf8(dialog.Message);
    // The full address, with its query, must be in the text so that the user can open it by hand.
    EXPECT_NE(dialog.Message.find("http://127.0.0.1:9/restore?from=login"), std::string::npos)
            << cp1251_to_utf8(dialog.Message);
}

TEST_F(LoginFormTest, ClosingWithoutAccountEndsTheApplication)
{
    TFormLogin* f = Open();
    ASSERT_NE(f, nullptr);
    uitest::Key(f, Qt::Key_Escape);
    uitest::ProcessEvents();
    EXPECT_EQ(FormLoginInstance(), nullptr);
    // Nobody is signed in, so there is nothing left to run once the window is gone.
    EXPECT_TRUE(Application->Terminated());

    // The first half set the flag, so it is cleared; otherwise the last check would see the old
    // value.
    Application->ResetTerminated();
    container_->SetActiveTrader(new TTrader(7, kPass, "", "u"), false);
    f = Open(true);
    ASSERT_NE(f, nullptr);
    f->bCancel->Click();
    uitest::ProcessEvents();
    EXPECT_EQ(FormLoginInstance(), nullptr);
    EXPECT_FALSE(Application->Terminated()) << "an account is active";
}

TEST_F(LoginFormTest, ProxyButtonOpensTheSettingsWindowOnItsProxyPage)
{
    WriteIni("[Connecting]\nRegUrl=http://reg/\n");
    TFormLogin* f = Open();
    ASSERT_NE(f, nullptr);
    // No settings window may be open beforehand, or the checks below would not prove that the
    // button opened it.
    ASSERT_EQ(SettingsDialog(), nullptr);
    uitest::Click(f->sbProxySettings, {4, 4});
    uitest::ProcessEvents();
    TFormKYVParams* d = SettingsDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->Visible());
    EXPECT_TRUE(d->NoUserMode()) << "nobody is signed in yet";
    EXPECT_EQ(d->CurrentPage(), spProxy);
    // TearDown does not close this window, so the test does it itself.
    CloseSettingsDialog();
}

}  // namespace
