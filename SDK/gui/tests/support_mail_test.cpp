// The support mail copy: which address and log go to xdg-email, and the
// question when no mail program takes the mail.

#include "platform/ui/tests/ui_harness.h"

#include <filesystem>
#include <fstream>

#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/SupportMail.h"
#include "platform/core/cp1251.h"
#include "platform/os/opener.h"
#include "platform/os/shell.h"

namespace fs = std::filesystem;

namespace {

// The two hooks installed here are process-wide and their lambdas capture this fixture, so
// TearDown has to unset both before the object dies. The tests steer the fake mail program through
// MailExit and the fake answer through Yes. Both are read when the hook is called, so a table row
// may change them after SetUp.
class SupportMailTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        // mkdtemp writes the generated name into the buffer it is given, so this must be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/kyv_mail_XXXXXX";
        Dir = mkdtemp(tmpl);
        std::ofstream(Dir / std::string(kLogFileName)) << "log";
        // Only xdg-email gets the configured exit code. Any other command, such as the dbus-send
        // that shows the log, is recorded and reported as successful.
        SetShellRunner([this](const std::vector<std::string>& argv) {
            Runs.push_back(argv);
            return argv[0] == "xdg-email" ? MailExit : 0;
        });
        SetSupportMailQuestion([this](const std::string& text) {
            Questions.push_back(text);
            return Yes;
        });
        SetSupportMailDefaultAddress("default@example.org");
    }
    void TearDown() override
    {
        SetShellRunner(nullptr);
        SetSupportMailQuestion(nullptr);
        SetSupportMailDefaultAddress("");
        SetCommandLineParams({"kyvcenter"});
        fs::remove_all(Dir);
        uitest::UiTest::TearDown();
    }
    // Returns the first recorded xdg-email command, or an empty vector when none was started, so
    // callers check for empty before they index the result.
    std::vector<std::string> MailRun() const
    {
        for (const auto& r : Runs)
            if (r[0] == "xdg-email")
                return r;
        return {};
    }
    fs::path Dir;
    std::vector<std::vector<std::string>> Runs;
    std::vector<std::string> Questions;
    int MailExit = 0;
    bool Yes = false;
};

TEST_F(SupportMailTest, AddressAndLogFile)
{
    const std::string dbpath = "-DBPATH=" + Dir.string();
    const std::string log = Dir.string() + "/" + std::string(kLogFileName);
    struct Row {
        const char* name;
        std::vector<std::string> params;
        bool handled;
        std::string address;  // the last argument; empty: no mail started
    };
    // The second and third rows spell the switch in different letter case and both must be
    // handled.
    const Row rows[] = {
        {"no switch", {"kyvcenter", dbpath}, false, ""},
        {"default address", {"kyvcenter", "-SUPPORTMAIL", dbpath}, true, "default@example.org"},
        {"address from -EMAIL", {"kyvcenter", "-supportmail", dbpath, "-EMAIL=help@example.org"}, true,
         "help@example.org"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Runs.clear();
        SetCommandLineParams(r.params);
        EXPECT_EQ(SendSupportMail(), r.handled);
        const auto mail = MailRun();
        if (r.address.empty()) {
            EXPECT_TRUE(mail.empty());
            continue;
        }
        ASSERT_FALSE(mail.empty());
        EXPECT_EQ(mail.back(), r.address);
        const auto at = std::find(mail.begin(), mail.end(), "--attach");
        ASSERT_NE(at, mail.end());
        EXPECT_EQ(*(at + 1), log);  // the log of the -DBPATH folder
        // The arguments are checked by position, so an option added earlier in the command shifts
        // indexes 3 and 5.
        EXPECT_EQ(mail[3], "LogFile");
        EXPECT_EQ(mail[5], " \r\n \r\nЗдесь Вы можете указать суть проблемы");
        EXPECT_TRUE(Questions.empty());
    }
}

TEST_F(SupportMailTest, NoMailProgramOffersTheLogFolder)
{
    const std::string dbpath = "-DBPATH=" + Dir.string();
    struct Row {
        const char* name;
        std::vector<std::string> params;
        int exit;
        bool yes;
        const char* error;
        const char* address;
    };
    // In the last row the mail program would report success, so the question can come only from
    // the address: a bare -EMAIL replaces the default with an empty one.
    const Row rows[] = {
        {"attachment missing, yes", {"kyvcenter", "-SUPPORTMAIL", dbpath}, 2, true,
         "Attachment not found", "default@example.org"},
        {"no mail program, no", {"kyvcenter", "-SUPPORTMAIL", dbpath}, 3, false, "Not supported",
         "default@example.org"},
        {"bare -EMAIL leaves no address", {"kyvcenter", "-SUPPORTMAIL", dbpath, "-EMAIL"}, 0, false,
         "Unknown recipient", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Runs.clear();
        Questions.clear();
        MailExit = r.exit;
        Yes = r.yes;
        SetCommandLineParams(r.params);
        os_open_recorder rec;
        EXPECT_TRUE(SendSupportMail());
        ASSERT_EQ(Questions.size(), 1u);
        const std::string want =
            W("Не удалось подключиться к Вашему почтовому агенту.\r\nОшибка \"") + r.error +
            W("\".\r\nОткрыть папку, содержащую лог-файл? Адрес технической поддержки \"") +
            r.address + "\"";
        EXPECT_EQ(Questions[0], want);
        // Yes shows the log selected in the file manager (its ShowItems call).
        bool selected = false;
        // The comparison of run[0] comes first, so index 7 is read only in a dbus-send command and
        // not in a shorter one.
        for (const auto& run : Runs)
            selected |= run[0] == "dbus-send" &&
                        run[7].find(std::string(kLogFileName)) != std::string::npos;
        // Checked in both directions: a refusal must not open the file manager.
        EXPECT_EQ(selected, r.yes);
    }
}

}  // namespace
