// The desktop opener: the scheme rule for outside text, refused targets,
// the argument list and the cp1251 to UTF-8 conversion.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/os/opener.h"

namespace {

TEST(Opener, SchemeRuleForOutsideText)
{
    struct Row {
        const char* url;
        bool allowed;
    } rows[] = {
        {"http://example.org/", true},  {"HTTPS://example.org", true}, {"mailto:a@b.c", true},
        {"http://", false},             {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"ftp://host/x", false},        {"/usr/bin/xterm", false},     {"", false},
        {"httpx://host", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(os_outside_link_allowed(r.url), r.allowed);
    }
}

TEST(Opener, StartsXdgOpenWithArgumentList)
{
    struct Row {
        const char* name;
        std::string target;
        os_open_origin origin;
        bool started;
        std::string arg;  // the UTF-8 argument given to xdg-open
    } rows[] = {
        {"outside web link", "https://kyv.example/recover?a=1&b=2", os_open_origin::outside, true,
         "https://kyv.example/recover?a=1&b=2"},
        {"outside file", "/home/u/doc.txt", os_open_origin::outside, false, ""},
        {"own document, Cyrillic name", "/tmp/\xce\xf2\xf7\xb8\xf2.doc", os_open_origin::own, true,
         "/tmp/\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82.doc"},
        {"option-like target", "--help", os_open_origin::own, false, ""},
        {"control character", "http://a\nb", os_open_origin::outside, false, ""},
        {"empty", "", os_open_origin::own, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        os_open_recorder rec;
        EXPECT_EQ(os_open_document(r.target, r.origin), r.started);
        if (r.started) {
            ASSERT_EQ(rec.calls().size(), 1u);
            EXPECT_EQ(rec.calls()[0], (std::vector<std::string>{"xdg-open", r.arg}));
        } else {
            EXPECT_TRUE(rec.calls().empty());
        }
    }
}

TEST(Opener, FailedStartIsReported)
{
    os_open_recorder rec(false);
    EXPECT_FALSE(os_open_document("http://example.org", os_open_origin::outside));
    EXPECT_EQ(rec.calls().size(), 1u);
}

TEST(Opener, MissingProgramIsAFailedStart)
{
    // Without a launcher of ours the real spawn runs; a program that does
    // not exist is a failed start, not a crash. PATH is emptied for it.
    const char* saved = getenv("PATH");
    std::string path = saved ? saved : "";
    setenv("PATH", "/nonexistent-kyv", 1);
    EXPECT_FALSE(os_open_document("http://example.org", os_open_origin::outside));
    setenv("PATH", path.c_str(), 1);
}

TEST(Opener, AnOpenerThatFindsNoProgramIsToldLater)
{
    // A desktop opener on PATH that ends with the given code, as xdg-open
    // ends with 3 when no program handles the link. The failure comes
    // from the thread that waited for it, once it has ended.
    char dir[] = "/tmp/kyv-opener-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string opener = std::string(dir) + "/xdg-open";
    const char* saved = getenv("PATH");
    const std::string path = saved ? saved : "";
    struct Row {
        const char* name;
        int code;
        bool failed;
    } rows[] = {{"no program for the link", 3, true}, {"opened", 0, false}, {"the program failed", 4, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::ofstream f(opener);
            f << "#!/bin/sh\nexit " << r.code << "\n";
        }
        chmod(opener.c_str(), 0700);
        struct Seen {
            std::mutex lock;
            std::condition_variable told;
            bool done = false;
            std::string target;
        };
        auto seen = std::make_shared<Seen>();
        setenv("PATH", dir, 1);
        const bool started = os_open_document("http://127.0.0.1:9/page", os_open_origin::outside,
                                              [seen](const std::string& target) {
                                                  std::lock_guard<std::mutex> g(seen->lock);
                                                  seen->target = target;
                                                  seen->done = true;
                                                  seen->told.notify_all();
                                              });
        setenv("PATH", path.c_str(), 1);
        ASSERT_TRUE(started);
        std::unique_lock<std::mutex> g(seen->lock);
        // A success is never told: the wait ends at its deadline.
        const auto deadline = std::chrono::seconds(r.failed ? 30 : 2);
        EXPECT_EQ(seen->told.wait_for(g, deadline, [&] { return seen->done; }), r.failed);
        if (r.failed) {
            EXPECT_EQ(seen->target, "http://127.0.0.1:9/page");
        }
    }
    unlink(opener.c_str());
    rmdir(dir);
}

}  // namespace
