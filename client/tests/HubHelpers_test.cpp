// The application helpers the hub hands out: the text of a failed job, the
// support address check and the start of the support mail.

#include "client/AppHelpers.h"

#include <gtest/gtest.h>

#include "SDK/UnitPath.h"
#include "platform/core/cp1251.h"
#include "session/Jobs.h"

namespace {

// The first two rows share one form, the code in brackets and the text in quotes, so a job without
// error reads as code 0 with empty quotes. An object of another class and a null pointer each have
// a form of their own.
TEST(HubHelpersTest, FormatJobErrorHasThreeForms)
{
    TJob failed;
    failed.SetError(esServer, 17);
    TJob clean;
    TIdDisconnectJob notAJob;
    struct TRow {
        const char* Name;
        TObject* Job;
        std::string Expected;
    };
    const TRow rows[] = {
        {"a job with an error", &failed,
         W("Не удалось выйти в сеть. Ошибка[17] \"") + failed.ErrorText() + "\"."},
        {"a job without error", &clean, W("Не удалось выйти в сеть. Ошибка[0] \"\".")},
        {"another class", &notAJob,
         W("Не удалось выйти в сеть. Ошибку определить не удалось. Неверный класс работы = \"TIdDisconnectJob\"")},
        {"no job", nullptr, W("Не удалось выйти в сеть. Ошибку определить не удалось. Не указана работа.")},
    };
    // The first row builds its expected string from this text, so an empty one would let it pass
    // without proving that the text is shown.
    ASSERT_FALSE(failed.ErrorText().empty());
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(FormatJobError(W("Не удалось выйти в сеть"), row.Job), row.Expected);
    }
    // A prefix with format characters is text, not a format.
    EXPECT_EQ(FormatJobError("100%s", nullptr).rfind("100%s. ", 0), 0u);
}

// The rows accept exactly one @ with something on both sides. They refuse a leading dash, blanks,
// tabs, line breaks and double quotes; the quote matters because the mail argument wraps the
// address in quotes.
TEST(HubHelpersTest, SupportAddressMustBeOneSafeArgument)
{
    struct TRow {
        const char* Address;
        bool Safe;
    };
    const TRow rows[] = {
        {"", false},
        {"help@example.org", true},
        {"a@b", true},
        {"-SUPPORTMAIL@example.org", false},
        {"help@exa mple.org", false},
        {"help@example.org\t", false},
        {"help\n@example.org", false},
        {"help@@example.org", false},
        {"a@b@c", false},
        {"@example.org", false},
        {"help@", false},
        {"helpexample.org", false},
        {"he\"lp@example.org", false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Address);
        EXPECT_EQ(IsSafeSupportAddress(row.Address), row.Safe);
    }
}

TEST(HubHelpersTest, SendLogToSupportStartsTheProgramWithAnArgumentList)
{
    // The starter below holds a reference to this vector, so it has to be replaced before the test
    // returns.
    std::vector<std::vector<std::string>> started;
    SetProgramStarter([&](const std::vector<std::string>& argv) {
        started.push_back(argv);
        return true;
    });
    SetSupportFallbackAddress("");
    EXPECT_FALSE(SendLogToSupport(nullptr)) << "no address configured";
    SetSupportFallbackAddress("-x@evil");
    EXPECT_FALSE(SendLogToSupport(nullptr)) << "an address that reads as a switch";
    // Both refusals come before the starter is called, so no program was started for them.
    EXPECT_TRUE(started.empty());

    SetSupportFallbackAddress("help@example.org");
    EXPECT_EQ(GetSupportAddress(nullptr), "help@example.org");
    EXPECT_TRUE(SendLogToSupport(nullptr));
    ASSERT_EQ(started.size(), 1u);
    // The quotes around the address are part of the argument itself.
    const std::vector<std::string> expected{GetProgramFile(), "-SUPPORTMAIL", "-EMAIL=\"help@example.org\""};
    EXPECT_EQ(started[0], expected);

    // A start that fails is reported as failed.
    SetProgramStarter([](const std::vector<std::string>&) { return false; });
    EXPECT_FALSE(SendLogToSupport(nullptr));
    // The starter and the fallback address outlive the test, so both are put back for the tests
    // that follow.
    SetProgramStarter(nullptr);
    SetSupportFallbackAddress("");
}

}  // namespace
