// Mail through xdg-email: texts of the error codes, the exit statuses,
// the address check and the argument list.

#include "platform/os/mail.h"

#include <gtest/gtest.h>

#include "platform/core/cp1251.h"
#include "platform/os/shell.h"

namespace {

TEST(Mail, ErrorTexts)
{
    struct Row {
        int code;
        const char* text;
    };
    // Codes outside the table, such as 0, 27 and -3, and the gap at 7 fall back to a text that
    // carries the number.
    const Row rows[] = {
        {1, "User cancelled request"}, {2, "General MAPI failure"}, {6, "Access denied"},
        {7, "Unknown Error Code: 7"},  {11, "Attachment not found"}, {18, "Text too large."},
        {26, "Not supported"},         {27, "Unknown Error Code: 27"}, {0, "Unknown Error Code: 0"},
        {-3, "Unknown Error Code: -3"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(MapiErrorText(r.code), r.text);
    }
}

TEST(Mail, ExitStatusesAndAddresses)
{
    // Statuses without a mapping of their own, like 9, become the general failure 2, while -1
    // becomes 26, "Not supported".
    const std::pair<int, int> exits[] = {{0, 0}, {1, 24}, {2, 11}, {3, 26}, {4, 2}, {5, 12}, {-1, 26}, {9, 2}};
    for (auto [status, code] : exits) {
        SCOPED_TRACE(status);
        EXPECT_EQ(XdgEmailErrorCode(status), code);
    }
    // An address needs exactly one @ with text on both sides, no blank or tab, and no leading
    // dash, which the mail program would take for an option.
    const std::pair<const char*, bool> addresses[] = {
        {"support@example.org", true}, {"", false},          {"-x@example.org", false},
        {"a b@example.org", false},    {"a@b@c", false},     {"@example.org", false},
        {"support@", false},           {"support", false},   {"a\t@b", false},
    };
    for (auto [address, valid] : addresses) {
        SCOPED_TRACE(address);
        EXPECT_EQ(IsValidMailAddress(address), valid);
    }
}

TEST(Mail, ArgumentListAndFailures)
{
    std::vector<std::vector<std::string>> runs;
    int status = 0;
    // The hook stands in for starting a program. It captures runs and status by reference, so it
    // has to be cleared before this test returns.
    SetShellRunner([&](const std::vector<std::string>& argv) {
        runs.push_back(argv);
        return status;
    });
    std::string error = "junk";
    const std::string body = " \r\n \r\n" + W("Суть");
    EXPECT_TRUE(SendMailWithAttachment(W("Поддержка"), "help@example.org", "LogFile", error,
                                       W("/tmp/лог.log"), body));
    // Success also clears a text left over from an earlier call.
    EXPECT_EQ(error, "");
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string> want = {"xdg-email", "--utf8", "--subject", "LogFile", "--body",
                                           " \r\n \r\nСуть", "--attach", "/tmp/лог.log",
                                           "help@example.org"};
    // Exact order matters: options first, the address last. Texts given through W come out in
    // UTF-8, and the recipient's display name is not passed on.
    EXPECT_EQ(runs[0], want);

    runs.clear();
    EXPECT_TRUE(SendMailWithAttachment("", "help@example.org", "s", error, "", "b"));
    ASSERT_EQ(runs.size(), 1u);
    // An empty attachment path drops the option altogether instead of passing an empty value.
    EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), "--attach"), 0);

    // The runner reads this variable on each call, so the next send sees exit status 2, which maps
    // to code 11 and its text.
    status = 2;
    EXPECT_FALSE(SendMailWithAttachment("", "help@example.org", "s", error, "/nope", "b"));
    EXPECT_EQ(error, "Attachment not found");

    runs.clear();
    EXPECT_FALSE(SendMailWithAttachment("", "--help@x", "s", error, "", "b"));
    EXPECT_EQ(error, "Unknown recipient");
    // The address is checked before anything is started.
    EXPECT_TRUE(runs.empty());
    SetShellRunner(nullptr);
}

}  // namespace
