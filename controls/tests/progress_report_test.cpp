// Progress reports, the status bar that shows them, the progress window and
// the drawn bars; a job thread reporting from its worker.

#include "platform/ui/tests/ui_harness.h"

#include <atomic>
#include <thread>

#include "controls/ProgressReport.h"
#include "platform/core/clock.h"

using uitest::PixelAt;

namespace {

class ProgressReportTest : public uitest::UiTest {
protected:
    // Visual styles and the test clock are set for the whole process, so both go back to their
    // defaults here; otherwise a themed bar or a frozen time would leak into the next test.
    void TearDown() override
    {
        SetVisualStyles(false);
        SetClockForTests(nullptr, nullptr);
        uitest::UiTest::TearDown();
    }
};

const std::string kLoadingTasks = "\xc7\xe0\xe3\xf0\xf3\xe7\xea\xe0 \xe7\xe0\xe4\xe0\xf7";  // "Загрузка задач"

// The bar is 102 pixels wide with a one pixel frame on both sides, which leaves 100 columns
// inside, so a percentage equals a count of columns. Values outside 0 to 100 are clamped: -5
// paints nothing and 120 paints the full width.
TEST_F(ProgressReportTest, BarAtEveryPercent)
{
    const TColor back = RGB(10, 20, 200);
    struct Row { int percent; int doneWidth; bool themed; };
    const Row rows[] = {
        {-5, 0, false}, {0, 0, false}, {37, 37, false}, {100, 100, false}, {120, 100, false},
        {-5, 0, true}, {37, 37, true}, {120, 100, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.percent) + (r.themed ? " themed" : " classic"));
        SetVisualStyles(r.themed);
        TBitmap bmp(102, 12);
        bmp.Canvas()->Brush->Color = clWhite;
        // White differs from the bar's back colour, so a column that the classic drawing leaves
        // unpainted shows up as a mismatch.
        bmp.Canvas()->FillRect(Rect(0, 0, 102, 12));
        DrawProgressBar(OpenProgressTheme(), bmp.Canvas(), back, Rect(0, 0, 102, 12), r.percent);
        if (!r.themed) {
            EXPECT_EQ(PixelAt(bmp, 0, 6), kProgressGrey) << "frame";
            EXPECT_EQ(PixelAt(bmp, 101, 6), kProgressGrey) << "frame";
            for (int x = 1; x <= 100; ++x)
                ASSERT_EQ(PixelAt(bmp, x, 6), x <= r.doneWidth ? kProgressGrey : back) << x;
        } else {
            // Chunks of 6 with gaps of 2 over the done part, white after it.
            for (int x = 1; x <= 100; ++x) {
                // Column 1 starts the first chunk, columns 7 and 8 are its gap, and column 9
                // starts the next. The done part cuts the last chunk short: at 37 percent it
                // covers columns 33 to 37, five pixels instead of six.
                const bool inChunk = x <= r.doneWidth && (x - 1) % 8 < 6;
                ASSERT_EQ(PixelAt(bmp, x, 6), inChunk ? kProgressChunk : clWhite) << x;
            }
        }
        if (r.percent == 37)
            uitest::SaveScreenshot(bmp.ToImage(), r.themed ? "progress_bar_37_styled" : "progress_bar_37");
    }
}

// A status bar on a form.
struct BarFixture {
    TForm form;
    // Its initializer takes the address of the form, so the form has to stay declared before it.
    TTerStatusBar* bar = new TTerStatusBar(&form);
    BarFixture()
    {
        form.SetBounds(0, 0, 500, 80);
        bar->SetParent(&form);
        form.Show();
        // Lets the show and layout events run before a test reads panel rectangles or renders the
        // bar.
        uitest::ProcessEvents();
    }
    QImage Shot() { return uitest::Render(bar); }
};

// The bar has two modes. With no operation shown it is a simple panel with the status text; once
// the shown report has started it splits into status text, percentage bar and operation text.
// Reset brings the simple panel back with the status text that was set before the job.
TEST_F(ProgressReportTest, StatusBarFollowsTheShownReport)
{
    BarFixture f;
    TProgressContainer* c = f.bar->Container();
    c->SetStatusText("\xc3\xee\xf2\xee\xe2\xee");  // "Готово"
    EXPECT_TRUE(f.bar->SimplePanel());
    EXPECT_EQ(f.bar->SimpleText(), "\xc3\xee\xf2\xee\xe2\xee");
    TProgressReport* job = c->GetReport(7);
    EXPECT_EQ(c->GetReport(7), job) << "one child per id";
    c->SetShownId(7);
    job->Start(kLoadingTasks, 1000);
    // The position of a report is a percentage, not a count out of the total: 37 with a total of
    // 1000 shows as 37, not as 4.
    job->SetPosition(37);
    EXPECT_FALSE(f.bar->SimplePanel());
    EXPECT_EQ(f.bar->Panels()->Items(0)->Text(), "\xc3\xee\xf2\xee\xe2\xee");
    EXPECT_EQ(f.bar->Panels()->Items(2)->Text(), kLoadingTasks);
    EXPECT_EQ(f.bar->ShownPercent(), 37);
    EXPECT_EQ(f.bar->Panels()->Items(1)->Text(), "37");
    // The other two panels together keep 300 pixels, and the status text gets what is left of the
    // client width.
    EXPECT_EQ(f.bar->Panels()->Items(0)->Width(), f.bar->ClientWidth() - 300);
    QImage img = f.Shot();
    uitest::SaveScreenshot(img, "ter_status_bar_37");
    TRect p = f.bar->PanelRect(1);
    EXPECT_EQ(PixelAt(img, p.Left + 1 + 10, p.Top + 5), kProgressGrey) << "done part";
    EXPECT_EQ(PixelAt(img, p.Right - 5, p.Top + 5), ColorToRGB(clBtnFace)) << "empty part";
    job->Reset();
    EXPECT_TRUE(f.bar->SimplePanel());
    EXPECT_EQ(f.bar->SimpleText(), "\xc3\xee\xf2\xee\xe2\xee");
    uitest::SaveScreenshot(f.Shot(), "ter_status_bar_reset");
}

// The bar has no theme while visual styles are off. It has to take one when they go on and drop it
// when they go off, on the same living control, without being created again.
TEST_F(ProgressReportTest, StatusBarFollowsTheVisualStyleSwitch)
{
    BarFixture f;
    EXPECT_EQ(f.bar->Theme(), nullptr);
    SetVisualStyles(true);
    EXPECT_NE(f.bar->Theme(), nullptr);
    TProgressReport* job = f.bar->Container()->GetReport(1);
    f.bar->Container()->SetShownId(1);
    job->Start(kLoadingTasks, 100);
    job->SetPosition(50);
    QImage img = f.Shot();
    uitest::SaveScreenshot(img, "ter_status_bar_styled");
    TRect p = f.bar->PanelRect(1);
    // Four pixels in lies within the first chunk of six; a pixel picked at random could fall into
    // a gap between chunks.
    EXPECT_EQ(PixelAt(img, p.Left + 4, p.Top + 5), kProgressChunk);
    SetVisualStyles(false);
    EXPECT_EQ(f.bar->Theme(), nullptr);
}

// A report keeps its own state while another one is shown. Choosing its id later brings the stored
// text and percentage to the bar at once, without a new SetPosition; going back to the idle report
// returns the bar to the simple panel.
TEST_F(ProgressReportTest, HiddenChildDoesNotReachTheBarUntilChosen)
{
    BarFixture f;
    TProgressContainer* c = f.bar->Container();
    TProgressReport* a = c->GetReport(1);
    TProgressReport* b = c->GetReport(2);
    c->SetShownId(1);
    b->Start(kLoadingTasks, 500);
    b->SetPosition(60);
    EXPECT_TRUE(f.bar->SimplePanel()) << "report 2 is not shown";
    c->SetShownId(2);
    EXPECT_FALSE(f.bar->SimplePanel());
    EXPECT_EQ(f.bar->ShownPercent(), 60);
    c->SetShownId(1);
    EXPECT_TRUE(f.bar->SimplePanel());
    a->SetStatusText("a");
    EXPECT_EQ(f.bar->SimpleText(), "a") << "the shown report's own status text wins";
    c->SetShownId(99);  // no such child: the container itself
    EXPECT_EQ(c->ShownReport(), c);
}

// The total decides whether progress is shown: up to 20 it stays hidden and from 21 it appears. A
// total of -1 counts as shown although it lies below the limit, while 0 does not. The status bar
// follows by leaving its simple panel exactly when the report shows progress.
TEST_F(ProgressReportTest, ShortOperationsShowNoBar)
{
    struct Row { int total; bool shown; };
    const Row rows[] = {{15, false}, {20, false}, {21, true}, {-1, true}, {0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.total);
        BarFixture f;
        TProgressReport* job = f.bar->Container()->GetReport(1);
        f.bar->Container()->SetShownId(1);
        job->Start(kLoadingTasks, r.total);
        EXPECT_EQ(job->IsProgressShown(), r.shown);
        EXPECT_EQ(f.bar->SimplePanel(), !r.shown);
    }
}

// The wait counts from the window's creation, not from its first position: a single call at 1500
// ms shows it at once, and in the second row the call at 700 ms shows it although just 600 ms have
// passed since the first call. At 699 ms it is still hidden.
TEST_F(ProgressReportTest, ProgressWindowWaits700ms)
{
    uint64_t now = 10000;
    // The lambda reads the local variable by reference, so assigning to it moves the time without
    // a real wait.
    SetClockForTests([&] { return int64_t(now); }, nullptr);
    struct Row { const char* name; std::vector<uint64_t> at; bool shown; };
    const Row rows[] = {
        {"all within 700 ms", {0, 100, 300, 699}, false},
        {"one at 700 ms", {100, 700}, true},
        {"late first", {1500}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Back to the start before the window is made, since the previous row left the clock
        // later.
        now = 10000;
        auto* w = new TProgressDialogWindow(nullptr);
        w->SetText(kLoadingTasks);
        int64_t pos = 0;
        for (uint64_t t : r.at) {
            now = 10000 + t;
            w->SetPosition(++pos);
        }
        EXPECT_EQ(w->Shown(), r.shown);
        EXPECT_EQ(w->Visible() && w->Widget()->isVisible(), r.shown);
        if (r.shown) {
            w->SetPosition(50);  // the first after showing repaints whole
            w->SetPosition(60);
            EXPECT_EQ(w->ShownPercent(), 60);
            uitest::ProcessEvents();
            uitest::SaveScreenshot(uitest::Render(w), "progress_window");
        }
        w->Free();
    }
}

TEST_F(ProgressReportTest, ProgressWindowLayout)
{
    // The clock stands still, so the 700 ms wait cannot end by itself and the window has to come
    // up through ShowNow.
    SetClockForTests([] { return int64_t(0); }, nullptr);
    auto* w = new TProgressDialogWindow(nullptr);
    w->SetText(std::string(1000, 'W'));
    w->ShowNow();
    // Text width is capped at 593, with a margin of 7 on both sides. The 607 pixels also fix the
    // bar's right edge: 607 - 7 = 600.
    EXPECT_EQ(w->ClientWidth(), 593 + 14);
    // Measures with the window's own font, so the expected height follows whichever font the
    // display offers. Below the text come a gap of 7, the bar of 20 and a margin of 7, which make
    // up the 34.
    TCanvas c;
    c.Font->Assign(*w->Font());
    const int th = c.TextHeight("W");
    EXPECT_EQ(w->ClientHeight(), 7 + th + 34);
    EXPECT_EQ(w->BarRect(), Rect(7, 7 + th + 7, 600, 7 + th + 27));
    uitest::ProcessEvents();
    QImage img = uitest::Render(w);
    uitest::SaveScreenshot(img, "progress_window_long_text");
    // The text is cut with an ellipsis before the right margin.
    for (int y = 7; y < 7 + th; ++y)
        ASSERT_EQ(PixelAt(img, 603, y), clWhite);
    // Centred on the screen's work area.
    const TRect wa = Screen->WorkAreaRect();
    // One pixel of tolerance absorbs the halving of odd widths.
    EXPECT_NEAR(w->Left() + w->Width() / 2, wa.Left + wa.Width() / 2, 1);
    w->Free();
}

// The bar is 100 pixels wide, so the filled width is the position's share of the range in percent:
// 200 out of 0 to 200 fills 100 columns. A range whose ends are equal has no share to compute and
// counts as full.
TEST_F(ProgressReportTest, OwnPaintBarColours)
{
    struct Row { int min, max, pos; int barWidth; };
    const Row rows[] = {{5, 5, 5, 100}, {0, 100, 37, 37}, {0, 100, 0, 0}, {0, 200, 200, 100}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pos);
        TForm form;
        form.SetBounds(0, 0, 200, 50);
        auto* bar = new TOwnPaintProgressBar(&form);
        bar->SetParent(&form);
        bar->SetBounds(0, 0, 100, 10);
        bar->SetBackColor(clYellow);
        bar->SetBarColor(clRed);
        bar->SetRange(r.min, r.max);
        bar->SetPosition(r.pos);
        form.Show();
        uitest::ProcessEvents();
        QImage img = uitest::Render(bar);
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(PixelAt(img, x, 5), x < r.barWidth ? clRed : clYellow) << x;
    }
}

// A job thread that reports its stages from its worker thread.
class TReportingThread : public TProgressThread {
public:
    explicit TReportingThread(TProgressReportSink* s) : TProgressThread(nullptr, s) {}
    std::atomic<bool> done{false};

protected:
    // Runs on the worker. Here progress is counted in steps out of the total given to
    // BeginProgress, so 370 of 1000 becomes the 37 percent that the test waits for.
    void Execute() override
    {
        BeginProgress(kLoadingTasks, 1000, 5);
        for (int i = 1; i <= 370; ++i)
            SetProgress(i);
        done = true;
        // Keeps the worker alive after its last report, so the bar is checked while the job is
        // still running and not after its end.
        while (!Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// The fixture is declared before the thread, so the worker is destroyed first and cannot outlive
// the report it writes to.
TEST_F(ProgressReportTest, JobThreadReportsFromItsWorker)
{
    BarFixture f;
    TProgressReport* job = f.bar->Container()->GetReport(3);
    f.bar->Container()->SetShownId(3);
    TReportingThread worker(job);
    worker.Start();
    // Waits for both conditions because the flag is set on the worker while the bar changes on the
    // GUI thread, so the bar may lag behind the last report.
    ASSERT_TRUE(uitest::WaitFor([&] { return worker.done.load() && f.bar->ShownPercent() == 37; }, 5000));
    EXPECT_FALSE(f.bar->SimplePanel());
    EXPECT_EQ(f.bar->Panels()->Items(2)->Text(), kLoadingTasks);
    worker.Stop();
    worker.Terminate();
}

// A writer thread alternates between two matching pairs, "A" with 100 and "BB" with 200, while the
// GUI thread takes snapshots. Text and total have to come from the same Start: "A" together with
// 200 would count as torn. An empty text is accepted too.
TEST_F(ProgressReportTest, WorkerWritesNeverTear)
{
    BarFixture f;
    TProgressReport* job = f.bar->Container()->GetReport(1);
    f.bar->Container()->SetShownId(1);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i, ++writes) {
            if (i % 2) job->Start("A", 100);
            else job->Start("BB", 200);
            job->SetPosition(i % 100);
        }
    });
    int checked = 0, torn = 0;
    ASSERT_TRUE(uitest::WaitFor([&] { return writes.load() > 100; }, 5000));
    // Goes on until both limits are met, so a fast reader still meets many writes and a fast
    // writer still gets 200 snapshots.
    for (int round = 0; round < 200 || writes.load() < 5000; ++round) {
        const TProgressState s = job->Snapshot();
        ++checked;
        if (!((s.OperationText == "A" && s.Total == 100) || (s.OperationText == "BB" && s.Total == 200) ||
              s.OperationText.empty()))
            ++torn;
        uitest::ProcessEvents();  // queued notices run here, on the GUI thread
    }
    stop = true;
    writer.join();
    // After the join no more notices can be added, so this run delivers the last ones to the bar
    // before its text is read.
    uitest::ProcessEvents();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(checked, 200);
    const std::string shown = f.bar->Panels()->Items(2)->Text();
    EXPECT_TRUE(shown == "A" || shown == "BB") << shown;
}

// SetPosition runs on a second thread, so its notice is queued and the handler runs later, inside
// the event processing of WaitFor on this thread. An exception thrown there has no caller to reach
// and has to arrive at Application->OnException.
TEST_F(ProgressReportTest, RaisingHandlerOfAQueuedNoticeReachesOnException)
{
    TProgressReport report;
    report.OnChange = TNotifyEvent(&report, +[](TProgressReport*, TObject*) { throw Exception("notice failed"); });
    std::string seen;
    struct Catcher : TObject {
        std::string* seen;
        void Handle(TObject*, const std::exception& e) { *seen = e.what(); }
    } catcher;
    catcher.seen = &seen;
    Application->OnException = TExceptionEvent(&catcher, &Catcher::Handle);
    std::thread t([&] { report.SetPosition(5); });
    t.join();
    ASSERT_TRUE(uitest::WaitFor([&] { return !seen.empty(); }, 2000));
    EXPECT_EQ(seen, "notice failed");
}

}  // namespace
