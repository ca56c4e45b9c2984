// The event log window over the real log: lines written by worker threads
// through the shared log, the viewer woken with its message and reading the
// file through its own handle.

#include "richformat/LogForm.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "SDK/UnitLog.h"
#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The text the view shows, with its line ends as the file has them.
// Text with its line ends as bare line feeds: the view keeps a line end as
// one break, so a tail cut between CR and LF and one cut before CR both show
// an empty first line; file text is compared through the same form.
std::string Lf(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

std::string ViewText(TRFControl* v) { return Lf(v->GetTextRange(0, 1 << 30)); }

// Writes `lines` entries through the shared log from `threads` threads.
void WriteFromThreads(int threads, int lines, const std::string& tag)
{
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([=] {
            for (int i = t; i < lines; i += threads)
                WriteLog(tag + " line " + std::to_string(i) + W(" журнал ") + std::string(20, 'x'));
        });
    for (auto& t : ts)
        t.join();
}

}  // namespace

class LogFormTest : public RFTest {
protected:
    void SetUp() override
    {
        RFTest::SetUp();
        file_ = tmp_.File("KYV-Center.log");
        // An earlier run's lines stay in the file before this run's.
        std::ofstream(file_, std::ios::binary) << std::string(3000, 'o') << "\r\n";
        log_ = AcquireLog();
    }
    void TearDown() override
    {
        if (TLogForm* f = LogFormInstance())
            f->Free();
        uitest::ProcessEvents();
        ReleaseLog();
        RFTest::TearDown();
    }
    void OpenLog() { ASSERT_TRUE(log_->Open(file_, 600, "")); }
    TLogMemo* Show()
    {
        TLogForm* f = ShowLogForm();
        uitest::ProcessEvents(20);
        return f->Memo;
    }
    std::string RunText() { return ReadFile(file_).substr(size_t(log_->StartPosition())); }
    static int MaxScroll(TRFControl* v) { return std::max(0, v->DocHeight - v->ClientHeight()); }

    TTempDir tmp_{"logform"};
    std::string file_;
    TLogObject* log_ = nullptr;
};

// Opening the viewer shows this run's lines, or the newest 5120 bytes of a
// larger backlog (starting inside a line).
TEST_F(LogFormTest, ShowsThisRunOrTheTail)
{
    struct {
        const char* name;
        int lines;
        bool whole;
    } rows[] = {{"2 KB", 30, true}, {"50 KB", 700, false}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        OpenLog();
        WriteFromThreads(4, r.lines, r.name);
        const std::string raw = RunText();
        const std::string run = Lf(raw);
        ASSERT_EQ(raw.size() > 5120u, !r.whole) << raw.size();
        TLogMemo* m = Show();
        ASSERT_TRUE(m->HasFile());
        const std::string shown = ViewText(m);
        if (r.whole) {
            EXPECT_EQ(shown, run);
        } else {
            EXPECT_EQ(shown, Lf(raw.substr(raw.size() - 5120)));
            EXPECT_NE(shown.rfind("[", 0), 0u) << "starts inside a line";
        }
        EXPECT_EQ(m->ScrollTop, MaxScroll(m));
        EXPECT_EQ(log_->ViewerWindow(), TLogWindowHandle(m->Handle()));
        LogFormInstance()->Free();
        EXPECT_EQ(LogFormInstance(), nullptr);
        EXPECT_EQ(log_->ViewerWindow(), 0u);
    }
}

// A burst from worker threads wakes the viewer once and is appended at once;
// a selection stops the scrolling, new lines still arrive.
TEST_F(LogFormTest, FollowsTheLog)
{
    OpenLog();
    WriteLog("first");
    TLogMemo* m = Show();
    ASSERT_EQ(m->Appends(), 1);
    WriteFromThreads(4, 100, "burst");
    uitest::ProcessEvents(20);
    EXPECT_EQ(m->Appends(), 2);
    const std::string run = RunText();
    EXPECT_EQ(ViewText(m), Lf(run.substr(run.size() > 5120 ? run.size() - 5120 : 0)));
    EXPECT_GT(MaxScroll(m), 0);
    EXPECT_EQ(m->ScrollTop, MaxScroll(m));

    m->SetScrollTop(0);
    m->SetSelection(0, 5, false);
    WriteFromThreads(2, 10, "selected");
    uitest::ProcessEvents(20);
    EXPECT_EQ(m->Appends(), 3);
    EXPECT_EQ(m->ScrollTop, 0);
    EXPECT_NE(ViewText(m).find("selected line 9"), std::string::npos);

    m->SetSelection(0, 0, false);
    WriteLog("after");
    uitest::ProcessEvents(20);
    EXPECT_EQ(m->Appends(), 4);
    EXPECT_EQ(m->ScrollTop, MaxScroll(m));
    uitest::SaveScreenshot(uitest::Render(LogFormInstance()), "log_form");
}

// Closing and reopening starts again from this run's start; a log that was
// never opened gives an empty view.
TEST_F(LogFormTest, ReopenAndNoFile)
{
    {
        TLogMemo* m = Show();
        EXPECT_FALSE(m->HasFile());
        EXPECT_EQ(ViewText(m), "");
        LogFormInstance()->Close();
        uitest::ProcessEvents(20);
        EXPECT_EQ(LogFormInstance(), nullptr);
    }
    OpenLog();
    WriteLog("one");
    TLogMemo* m = Show();
    WriteLog("two");
    uitest::ProcessEvents(20);
    LogFormInstance()->Close();
    uitest::ProcessEvents(20);
    ASSERT_EQ(LogFormInstance(), nullptr);
    m = Show();
    EXPECT_EQ(ViewText(m), Lf(RunText()));
    EXPECT_NE(ViewText(m).find("one"), std::string::npos);
}

// The window: caption, place and size, a taskbar entry of its own.
TEST_F(LogFormTest, Window)
{
    TLogForm* f = ShowLogForm();
    EXPECT_EQ(ShowLogForm(), f);
    EXPECT_EQ(f->Caption(), W("Журнал событий - \"Тивокс\""));
    EXPECT_EQ(f->Widget()->windowTitle(), QString::fromUtf8("Журнал событий - \"Тивокс\""));
    EXPECT_EQ(f->Left(), 3);
    EXPECT_EQ(f->Top(), 3);
    EXPECT_EQ(f->Width(), 448);
    EXPECT_EQ(f->Height(), 225);
    EXPECT_EQ(f->Widget()->parentWidget(), nullptr);
    EXPECT_EQ(f->PopupParent(), nullptr);
    EXPECT_FALSE(f->Widget()->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(f->Memo->Align(), alClient);
    EXPECT_EQ(f->Memo->Width(), f->ClientWidth());
}

// The log opened again and cut shorter than what the view read: the view
// starts over with the file's new text instead of waiting past its end.
TEST_F(LogFormTest, FileCutShorterStartsOver)
{
    OpenLog();
    WriteFromThreads(2, 40, "old");
    TLogMemo* m = Show();
    ASSERT_NE(ViewText(m).find("old line 39"), std::string::npos);
    ASSERT_TRUE(log_->Open(file_, 0, ""));
    WriteLog("fresh start");
    uitest::ProcessEvents(20);
    EXPECT_EQ(ViewText(m), Lf(ReadFile(file_)));
    EXPECT_EQ(ViewText(m).find("old line"), std::string::npos);
}
