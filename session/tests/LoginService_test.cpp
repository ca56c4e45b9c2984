// The login web service's client side: URLs, replies, the saved login and
// the gate job over a loopback peer.
#include "session/LoginService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "SDK/UnitPath.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/os/protect.h"

namespace {

// BuildLoginUrl encodes each value by its own rule: the login as a URL query value, the password
// as hex digits.
TEST(LoginUrl, PlaceholdersAreReplacedInAnyLetterCase)
{
    struct Row {
        const char* name;
        std::string tmpl;
        std::string login;
        std::string password;
        std::string expected;
    };
    // The login goes out as cp1251 bytes: the two Cyrillic letters become %E8%E2, a blank becomes
    // + and a dot %2E, while letters, digits and the underscore stay. Password bytes become
    // upper-case hex, so "pw" is 7077. The platforms value is empty. An inserted value is not
    // searched again: the login __PWD__ stays as it is and is not replaced by the hex of "z".
    const Row rows[] = {
        {"empty template", "", "a", "b", ""},
        {"no placeholders", "http://h/auth", "a", "b", "http://h/auth"},
        {"blank and Cyrillic letter", "http://h/auth?login=__LOGIN__&pwd=__PWD__", W("ив an_1"), "pw",
         "http://h/auth?login=%E8%E2+an_1&pwd=7077"},
        {"mixed letter case, repeated", "x=__login__&y=__Pwd__&z=__LoGiN__&p=__platforms__", "a.b", "\x01\xff",
         "x=a%2Eb&y=01FF&z=a%2Eb&p="},
        {"empty login and password", "__LOGIN__|__PWD__|__PLATFORMS__", "", "", "||"},
        {"login holding a placeholder stays as typed", "__LOGIN__", "__PWD__", "z", "__PWD__"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BuildLoginUrl(r.tmpl, r.login, r.password), r.expected);
    }
    // The service URL is built without credentials, so the login placeholder must be left
    // standing.
    EXPECT_EQ(BuildServiceUrl("http://h/reg?p=__PLATFORMS__&l=__LOGIN__"), "http://h/reg?p=&l=__LOGIN__");
}

TEST(LoginUrl, IniKeysOfSectionConnecting)
{
    // The process id keeps test processes running at the same time from sharing the file.
    const std::string path = ::testing::TempDir() + "login_url_" + std::to_string(getpid()) + ".ini";
    {
        // The inner block closes the stream, so the text is on disk before TIniFile opens the
        // file.
        std::ofstream f(path);
        f << "[Connecting]\nAuthUrl=http://a/auth\nRegUrl=http://a/reg\npwdrestore_url=http://a/restore\n";
    }
    TIniFile ini(path);
    EXPECT_EQ(ReadLoginUrl(nullptr, &ini, kAuthUrlKey), "http://a/auth");
    EXPECT_EQ(ReadLoginUrl(nullptr, &ini, kRegUrlKey), "http://a/reg");
    EXPECT_EQ(ReadLoginUrl(nullptr, &ini, kPwdRestoreUrlKey), "http://a/restore");
    // With no source at all the answer is an empty URL, not a failure.
    EXPECT_EQ(ReadLoginUrl(nullptr, nullptr, kAuthUrlKey), "");
    unlink(path.c_str());
}

// Builds the password field as the server would send it: scrambled with this machine's id, then
// written as hex. It depends on the machine, so it is computed at run time and cannot be a
// constant.
std::string Spwd(const std::string& plain)
{
    return StrToHexText(ScrambleWithMachineId(plain));
}

// The outcome drives what the client does next and the message is what the user sees, so both are
// checked for each reply.
TEST(LoginReply, EachStatusGivesItsOutcomeAndText)
{
    const std::string pass = "0123456789abcdef";
    struct Row {
        const char* name;
        std::string reply;
        TLoginOutcome outcome;
        std::string message;
    };
    // Status words match in any letter case, and an unknown or absent one is a server error. For
    // NOTMEMBER a text from the server wins over the built-in ones, even with a url present; it is
    // converted from UTF-8, its tags stay plain text and the control character becomes a blank. An
    // OK counts only with a usable password: "XYZ1" has an even length but is not hex, "ABC" is
    // hex but has half a byte left over. The garbage row passes its length because the data starts
    // with a zero byte.
    const Row rows[] = {
        {"OK", "<status>OK</status><kyvid>1001</kyvid><spwd>" + Spwd(pass) + "</spwd>", TLoginOutcome::Ok, ""},
        {"lower-case ok", "<status>ok</status><spwd>" + Spwd(pass) + "</spwd>", TLoginOutcome::Ok, ""},
        {"WAIT", "<status>WAIT</status>", TLoginOutcome::Wait,
         W("Ваша регистрация ожидает подтверждения.\r\nПовторите попытку позже")},
        {"WAITRESPONSE", "<status>WaitResponse</status>", TLoginOutcome::WaitResponse,
         W("Ваша регистрация подтверждена. Серверу требуется некоторое время для актуализации информации.\r\n"
           "Повторите попытку через несколько минут")},
        {"NOTMEMBER bare", "<status>NOTMEMBER</status>", TLoginOutcome::NotMember,
         W("Ваша регистрация не завершена")},
        {"NOTMEMBER with errormsg (UTF-8, plain)",
         "<status>NOTMEMBER</status><errormsg>Нет <b>доступа</b>\x07</errormsg><url>http://x/</url>",
         TLoginOutcome::NotMember, W("Нет <b>доступа</b> ")},
        {"NOTMEMBER with url", "<status>NOTMEMBER</status><url>www.example.com/go</url>", TLoginOutcome::NotMember,
         W("Ваша регистрация не завершена.\r\nПродолжить регистрацию?")},
        {"ERROR", "<status>ERROR</status>", TLoginOutcome::WrongPassword,
         W("Неверно указан пользователь или его пароль")},
        {"WRONG_PWD", "<status>wrong_pwd</status>", TLoginOutcome::WrongPassword,
         W("Неверно указан пользователь или его пароль")},
        {"unknown status", "<status>MAYBE</status>", TLoginOutcome::ServerError, W("Внутренняя ошибка сервера")},
        {"no status", "", TLoginOutcome::ServerError, W("Внутренняя ошибка сервера")},
        {"garbage", std::string("\0\xff<status<<>>/status>", 22), TLoginOutcome::ServerError,
         W("Внутренняя ошибка сервера")},
        {"OK with spwd not hex", "<status>OK</status><spwd>XYZ1</spwd>", TLoginOutcome::ServerError,
         W("Внутренняя ошибка сервера")},
        {"OK without spwd", "<status>OK</status><kyvid>5</kyvid>", TLoginOutcome::ServerError,
         W("Внутренняя ошибка сервера")},
        {"OK with odd spwd", "<status>OK</status><spwd>ABC</spwd>", TLoginOutcome::ServerError,
         W("Внутренняя ошибка сервера")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TLoginReply got = ReadLoginReply(r.reply);
        EXPECT_EQ(got.Outcome, r.outcome);
        EXPECT_EQ(got.Message, r.message);
        // Only a successful reply promises a password, so the other rows leave the field
        // unchecked.
        if (r.outcome == TLoginOutcome::Ok) {
            EXPECT_EQ(got.ServerPassword, pass);
        }
    }
}

TEST(LoginReply, FieldsOfAnOkReply)
{
    const std::string pass = "server-pass-1234";
    struct Row {
        const char* name;
        std::string extra;
        uint32_t uid;
        bool hasWait;
        int wait;
    };
    // A user id that is missing, negative or not wholly a number, such as "12a", becomes 10000 and
    // does not spoil the login. HasWait tells only that the field was there; its value falls back
    // to 15 if unreadable and is held between 0 and 60, so 100000 gives 60 and -4 gives 0.
    const Row rows[] = {
        {"missing kyvid", "", 10000, false, 0},
        {"kyvid not a number", "<kyvid>12a</kyvid>", 10000, false, 0},
        {"negative kyvid", "<kyvid>-5</kyvid>", 10000, false, 0},
        {"kyvid", "<kyvid>1001</kyvid>", 1001, false, 0},
        {"wait 3", "<kyvid>7</kyvid><wait>3</wait>", 7, true, 3},
        {"wait not a number", "<wait>soon</wait>", 10000, true, 15},
        {"wait capped", "<wait>100000</wait>", 10000, true, 60},
        {"negative wait", "<wait>-4</wait>", 10000, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The varied fields come after the password here, while the table above has the id before
        // it: fields are found by name, not by position.
        TLoginReply got = ReadLoginReply("<status>OK</status><rights>r1;r2</rights><spwd>" + Spwd(pass) + "</spwd>" +
                                         r.extra);
        ASSERT_EQ(got.Outcome, TLoginOutcome::Ok);
        EXPECT_EQ(got.UserId, r.uid);
        EXPECT_EQ(got.Rights, "r1;r2");
        EXPECT_EQ(got.ServerPassword, pass);
        EXPECT_EQ(got.HasWait, r.hasWait);
        EXPECT_EQ(got.WaitSeconds, r.wait);
    }
}

TEST(LoginReply, OverlongReplyIsAnErrorNotCut)
{
    const std::string ok = "<status>OK</status><spwd>" + Spwd("0123456789abcdef") + "</spwd>";
    // Blanks fill the reply up to exactly the limit, which is still accepted. One more byte and
    // the whole reply is refused, although its fields would all be readable.
    std::string at_cap = ok + std::string(kMaxLoginReply - ok.size(), ' ');
    EXPECT_EQ(ReadLoginReply(at_cap).Outcome, TLoginOutcome::Ok);
    TLoginReply over = ReadLoginReply(at_cap + " ");
    EXPECT_EQ(over.Outcome, TLoginOutcome::ServerError);
    EXPECT_EQ(over.Message, W("Внутренняя ошибка сервера"));
    // The note for the log names the actual length, the limit plus one.
    EXPECT_NE(over.LogNote.find("65537"), std::string::npos);
}

TEST(LoginReply, NotMemberLinksAreWebAddresses)
{
    struct Row {
        std::string url, link;
    };
    const Row rows[] = {
        {"", ""},
        {"www.example.com/reg", "http://www.example.com/reg"},
        {"http://example.com/", "http://example.com/"},
        {"HTTPS://example.com/", "HTTPS://example.com/"},
        {"example.com", "http://example.com"},
        {"file:///etc/passwd", "http://file:///etc/passwd"},
        {"javascript:alert(1)", "http://javascript:alert(1)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(NotMemberLink(r.url), r.link);
    }
    TLoginReply got = ReadLoginReply("<status>NOTMEMBER</status><url>www.example.com/go</url>");
    // A url without an error text makes the client ask whether to continue, and the link it would
    // open is already completed.
    EXPECT_TRUE(got.AskToContinue);
    EXPECT_EQ(got.ContinueUrl, "http://www.example.com/go");
}

// Gives each test an empty directory for the ini file and for the protection keys, so the user's
// own saved login and keys are not touched.
class SavedLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = ::testing::TempDir() + "login_saved_" + std::to_string(getpid());
        // Removes what an earlier test of this process left, then creates the key directory before
        // the variable names it.
        ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/keys'").c_str()), 0);
        setenv("KYV_PROTECT_DIR", (dir_ + "/keys").c_str(), 1);
        path_ = dir_ + "/kyv-center.ini";
    }
    void TearDown() override
    {
        unsetenv("KYV_PROTECT_DIR");
        ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
    std::string dir_, path_;
};

TEST_F(SavedLoginTest, RoundTripKeepsThePasswordProtected)
{
    // The section name ends in the system user's id, so users sharing one ini file keep separate
    // logins.
    const std::string section = "S-1-22-1-" + std::to_string(getuid());
    EXPECT_EQ(LoginSectionName(), section);
    const std::string pass = "16-byte-password";
    {
        TIniFile ini(path_);
        // Entries in the common section, put there so that the save has something to remove.
        ini.WriteString("Main", "ULastID", "5");
        ini.WriteString("Main", "SLast", "AA");
        ASSERT_TRUE(SaveLogin(ini, W("Пётр"), pass, 1001, true));
    }
    // Opened anew, so the checks below see what reached the file.
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString(section, "ULast", ""), W("Пётр"));
    EXPECT_EQ(ini.ReadString(section, "ULastID", ""), "1001");
    // The stored value is hex text, so it has to be decoded before the marker at its start can be
    // seen.
    const std::string stored = HexTextToStr(ini.ReadString(section, "SLast", ""));
    EXPECT_EQ(stored.rfind(std::string(kProtectMarker), 0), 0u) << "SLast is protected";
    // The scrambled form, which the old format stored directly, must not appear inside the
    // protected data either.
    EXPECT_EQ(stored.find(StrToHexText(ScrambleWithMachineId(pass))), std::string::npos);
    EXPECT_FALSE(ini.ValueExists("Main", "ULastID"));
    EXPECT_FALSE(ini.ValueExists("Main", "SLast"));

    std::string login, password;
    uint32_t id = 0;
    ASSERT_TRUE(ReadSavedLogin(ini, login, password, id));
    EXPECT_EQ(login, W("Пётр"));
    EXPECT_EQ(password, pass);
    EXPECT_EQ(id, 1001u);
    EXPECT_TRUE(HasSavedPassword(ini, W("Пётр")));
    // The password belongs to one name; a name that merely begins with it does not match.
    EXPECT_FALSE(HasSavedPassword(ini, W("Пётр2")));

    // Without save: the name stays, id and password go.
    ASSERT_TRUE(SaveLogin(ini, "other", pass, 1002, false));
    // False means there is no usable password, yet the name is still filled in for the login
    // window. The id is reset to 0 and does not keep the 1001 from the earlier read.
    EXPECT_FALSE(ReadSavedLogin(ini, login, password, id));
    EXPECT_EQ(login, "other");
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(HasSavedPassword(ini, "other"));
}

TEST_F(SavedLoginTest, OldPlainHexIsReadAndRewrittenProtected)
{
    const std::string section = LoginSectionName();
    const std::string pass = "old-plain-passwd";
    {
        std::ofstream f(path_);
        // The name is only in section Main, while id and password are in the user's section. The
        // password has the old form, scrambled hex without a marker.
        f << "[Main]\nULast=mainuser\n[" << section << "]\nULastID=77\nSLast="
          << StrToHexText(ScrambleWithMachineId(pass)) << "\n";
    }
    TIniFile ini(path_);
    std::string login, password;
    uint32_t id = 0;
    ASSERT_TRUE(ReadSavedLogin(ini, login, password, id));
    EXPECT_EQ(login, "mainuser") << "ULast falls back to section Main";
    EXPECT_EQ(password, pass);
    EXPECT_EQ(id, 77u);
    // Saving what was just read is what moves the entry to the protected form; the second read
    // shows that the password survived the change.
    ASSERT_TRUE(SaveLogin(ini, login, password, id, true));
    EXPECT_EQ(HexTextToStr(ini.ReadString(section, "SLast", "")).rfind(std::string(kProtectMarker), 0), 0u);
    ASSERT_TRUE(ReadSavedLogin(ini, login, password, id));
    EXPECT_EQ(password, pass);
}

TEST_F(SavedLoginTest, UnreadableSLastIsNoPassword)
{
    const std::string section = LoginSectionName();
    // Not hex, an odd number of digits, text that only looks like a marker, and nothing at all.
    // Each must count as no password, with no exception and no leftover bytes.
    for (const char* bad : {"XYZ", "ABC", "prot1:garbage", ""}) {
        SCOPED_TRACE(bad);
        TIniFile ini(path_);
        ini.WriteString(section, "ULast", "u");
        ini.WriteString(section, "SLast", bad);
        std::string login, password;
        uint32_t id = 0;
        EXPECT_FALSE(ReadSavedLogin(ini, login, password, id));
        EXPECT_TRUE(password.empty());
        // Both functions must agree, or the window would announce a saved password that cannot be
        // read.
        EXPECT_FALSE(HasSavedPassword(ini, "u"));
    }
}

}  // namespace
