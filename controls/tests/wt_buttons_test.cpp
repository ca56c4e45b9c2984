// The hot-control tracker, button layout, drop marks and separator tidying.

#include "platform/ui/tests/ui_harness.h"

#include "controls/DrawFunctions.h"
#include "controls/WTButtons.h"
#include "platform/ui/themes.h"

using uitest::PixelAt;

namespace {

// The visual-style switch is set through a free function and not held by the fixture, so a test
// that turns it on could pass it on to the next. TearDown also runs when an ASSERT ends a test
// early.
class WTButtonsTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        SetVisualStyles(false);
        uitest::UiTest::TearDown();
    }
};

// A control that keeps a log of the notices it hears, as an owner-drawn
// button would use the tracker.
class TProbe : public TGraphicControl {
public:
    TProbe(TComponent* owner, std::vector<std::string>* log, const char* name)
        : TGraphicControl(owner), FLog(log), FTag(name)
    {
        // Each probe takes one use of the shared manager and its destructor gives it back, so two
        // probes make UserCount() 2 and the manager goes with the last of them.
        AcquireGraphicControlManager();
    }
    // Passing this lets the manager drop a hot probe that is being destroyed;
    // FreedHotControlIsForgotten depends on it.
    ~TProbe() override { ReleaseGraphicControlManager(this); }
    bool deaf = false;  // drops the window system's leave notices

protected:
    void WndProc(TMessage& m) override
    {
        if (m.Msg == CM_MOUSELEAVE && deaf)
            return;
        if (m.Msg == CM_MOUSELEAVE)
            FLog->push_back(FTag + " leave");
        if (m.Msg == CM_THEMECHANGED_NOTICE)
            FLog->push_back(FTag + " theme");
        TGraphicControl::WndProc(m);
    }

private:
    // Borrowed from ProbeForm, so the form and its probes have to be freed while the ProbeForm
    // still exists.
    std::vector<std::string>* FLog;
    std::string FTag;
};

// The form owns both probes and is freed by hand in each test that uses them; the struct only
// points to them. The struct lives on the heap, so the address of log that the probes keep does
// not change when the unique_ptr is moved.
struct ProbeForm {
    TForm* form;
    TProbe* a;
    TProbe* b;
    std::vector<std::string> log;
};

std::unique_ptr<ProbeForm> MakeProbes()
{
    auto s = std::make_unique<ProbeForm>();
    s->form = NewForm<TForm>(nullptr);
    s->form->SetBounds(100, 100, 200, 80);
    s->a = new TProbe(s->form, &s->log, "a");
    s->a->SetParent(s->form);
    s->a->SetBounds(10, 10, 40, 20);
    s->b = new TProbe(s->form, &s->log, "b");
    s->b->SetParent(s->form);
    s->b->SetBounds(60, 10, 40, 20);
    s->form->Show();
    uitest::ProcessEvents();
    return s;
}

TEST_F(WTButtonsTest, EnteringASecondControlFirstLetsTheFirstGo)
{
    auto s = MakeProbes();
    // m is not owned and dangles once the last probe is gone, so the final check asks
    // GraphicControlManager() again instead of using it.
    TGraphicControlManager* m = GraphicControlManager();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->UserCount(), 2);
    m->SetHotControl(s->a);
    EXPECT_TRUE(m->HoverTimerRunning());
    m->SetHotControl(s->a);
    EXPECT_TRUE(s->log.empty()) << "already hot: nothing";
    m->SetHotControl(s->b);
    // No events are processed in between, so the leave has to be sent from inside SetHotControl.
    EXPECT_EQ(s->log, std::vector<std::string>{"a leave"});
    EXPECT_EQ(m->HotControl(), s->b);
    m->ReleaseHotControl(s->a);
    EXPECT_EQ(m->HotControl(), s->b) << "not the hot one: ignored";
    m->ReleaseHotControl(s->b);
    EXPECT_EQ(m->HotControl(), nullptr);
    EXPECT_FALSE(m->HoverTimerRunning());
    s->form->Free();
    EXPECT_EQ(GraphicControlManager(), nullptr) << "the last user freed the manager";
}

TEST_F(WTButtonsTest, HotControlLeftUnnoticedHearsItsLeaveWithinASecond)
{
    auto s = MakeProbes();
    TGraphicControlManager* m = GraphicControlManager();
    // The cursor goes onto the probe first, so that a tick during the 1300 ms wait finds it
    // inside.
    Mouse->SetCursorPos(s->a->ClientToScreen({5, 5}));
    m->SetHotControl(s->a);
    // Still inside after a tick: the timer goes on.
    ASSERT_FALSE(uitest::WaitFor([&] { return !s->log.empty(); }, 1300));
    EXPECT_TRUE(m->HoverTimerRunning());
    EXPECT_EQ(m->HotControl(), s->a);
    // The mouse goes elsewhere and the window system's own leave is lost.
    s->a->deaf = true;
    Mouse->SetCursorPos({0, 0});
    uitest::ProcessEvents();
    s->a->deaf = false;
    ASSERT_TRUE(s->log.empty());
    QElapsedTimer t;
    t.start();
    // The wait allows 2000 ms but the check below only 1300, one second plus some slack, so a
    // leave that comes late is told apart from one that does not come.
    ASSERT_TRUE(uitest::WaitFor([&] { return !s->log.empty(); }, 2000));
    EXPECT_LE(t.elapsed(), 1300);
    EXPECT_EQ(s->log, std::vector<std::string>{"a leave"});
    EXPECT_EQ(m->HotControl(), nullptr);
    EXPECT_FALSE(m->HoverTimerRunning());
    s->form->Free();
}

TEST_F(WTButtonsTest, HiddenHotControlIsDroppedWithoutALeave)
{
    auto s = MakeProbes();
    TGraphicControlManager* m = GraphicControlManager();
    m->SetHotControl(s->b);
    s->b->Hide();
    // The drop need not happen inside Hide(), so the test waits for it. b is not deaf, so a leave
    // sent on the way would show in the log.
    ASSERT_TRUE(uitest::WaitFor([&] { return m->HotControl() == nullptr; }, 2000));
    EXPECT_TRUE(s->log.empty());
    EXPECT_FALSE(m->HoverTimerRunning());
    s->form->Free();
}

TEST_F(WTButtonsTest, FreedHotControlIsForgotten)
{
    auto s = MakeProbes();
    TGraphicControlManager* m = GraphicControlManager();
    m->SetHotControl(s->a);
    // s->a dangles from here on. Only b still counts as a user, and freeing the form must then
    // destroy b alone.
    delete s->a;
    EXPECT_EQ(m->HotControl(), nullptr);
    EXPECT_FALSE(m->HoverTimerRunning());
    EXPECT_EQ(m->UserCount(), 1);
    s->form->Free();
}

TEST_F(WTButtonsTest, StyleSwitchSendsTheNoticeToRegisteredSplitButtons)
{
    auto s = MakeProbes();
    TGraphicControlManager* m = GraphicControlManager();
    m->AddSplitButton(s->a);
    // The second add must not make a second entry: the switch gives one line in the log, and one
    // removal is enough to silence the next switch.
    m->AddSplitButton(s->a);
    SetVisualStyles(true);
    EXPECT_EQ(s->log, std::vector<std::string>{"a theme"}) << "once, and only to a";
    m->RemoveSplitButton(s->a);
    SetVisualStyles(false);
    EXPECT_EQ(s->log.size(), 1u);
    s->form->Free();
}

TEST_F(WTButtonsTest, LayoutOfImageAndCaption)
{
    TFont font;
    TRect measured;
    TSize text;
    MeasureText("Caption", &font, measured, text, DT_SINGLELINE);
    ASSERT_GT(text.cx, 0);
    const int tw = text.cx + 1, th = text.cy;  // one pixel wider
    struct Row {
        const char* name;
        TRect client;
        TSize image;
        std::string caption;
        TButtonLayout layout;
        int margin, spacing;
        unsigned format;
        TPoint image_at;
        TRect text_at;
    };
    const TRect c = Rect(0, 0, 75, 25);
    // The automatic margin halves what image, spacing and text leave free. With tw = 41 that is
    // (75 - 16 - 4 - 41) / 2 = 7, so the image starts at 7 and the text at 7 + 16 + 4 = 27.
    const int m0 = (75 - 16 - 4 - tw) / 2;
    // Odd leftovers round differently: the image alone has 75 - 16 = 59 free across and sits at
    // 29, but 25 - 16 = 9 free down and sits at 5. In the "top" row the free height is split in
    // three, above, between and below; in the "bottom" row the margin is given and the rest is
    // halved.
    const Row rows[] = {
        {"left, auto margin, spacing 4", c, {16, 16}, "Caption", blGlyphLeft, -1, 4, DT_SINGLELINE,
         {m0, 5}, Bounds(m0 + 20, (25 - th) / 2, tw, th)},
        {"left, no caption: image centred", c, {16, 16}, "", blGlyphLeft, -1, 4, DT_SINGLELINE,
         {29, 5}, TRect{45, 12, 45, 12}},
        {"right-to-left swaps left for right", c, {16, 16}, "Caption", blGlyphLeft, 3, 2,
         DT_SINGLELINE | DT_RIGHT, {75 - 3 - 16, 5}, Bounds(75 - 3 - 16 - 2 - tw, (25 - th) / 2, tw, th)},
        {"top, all automatic", Rect(10, 20, 60, 80), {16, 16}, "Caption", blGlyphTop, -1, -1,
         DT_SINGLELINE, {10 + 17, 20 + (60 - 16 - th) / 3},
         Bounds(10 + (50 - tw) / 2, 20 + 2 * ((60 - 16 - th) / 3) + 16, tw, th)},
        {"bottom, margin given, spacing auto", Rect(0, 0, 40, 60), {16, 16}, "Caption",
         blGlyphBottom, 2, -1, DT_SINGLELINE, {12, 60 - 2 - 16},
         Bounds((40 - tw) / 2, 60 - 2 - 16 - (60 - 2 - 16 - th) / 2 - th, tw, th)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TPoint img;
        TRect tr;
        CalcButtonLayout(&font, row.client, row.image, {0, 0}, row.caption, true, row.layout,
                         row.margin, row.spacing, img, tr, row.format, false);
        EXPECT_EQ(img, row.image_at);
        EXPECT_EQ(tr, row.text_at);
    }
    // The offset moves both; a hidden caption is not measured.
    TPoint img;
    TRect tr;
    CalcButtonLayout(&font, c, {16, 16}, {1, 1}, "Caption", false, blGlyphLeft, -1, 4, img, tr,
                     DT_SINGLELINE, true);
    EXPECT_EQ(img, (TPoint{30, 6}));
}

TEST_F(WTButtonsTest, CaptionWiderThanTheClientIsClipped)
{
    TFont font;
    const std::string caption = "A caption far wider than the button";
    TPoint img;
    TRect tr;
    // The client is 40 wide; image and spacing take 20, so the clipped text gets the 20 that
    // remain, from 25 to 45.
    CalcButtonLayout(&font, Rect(5, 5, 45, 25), {16, 16}, {0, 0}, caption, true, blGlyphLeft, -1,
                     4, img, tr, DT_SINGLELINE, true);
    EXPECT_EQ(img.X, 5) << "margin 0";
    EXPECT_EQ(tr.Left, 5 + 16 + 4);
    EXPECT_EQ(tr.Right, 45) << "cut to the client";
    EXPECT_GE(tr.Top, 5);
    EXPECT_LE(tr.Bottom, 25);
    // Without clip the margin may go negative and the text runs past.
    CalcButtonLayout(&font, Rect(5, 5, 45, 25), {16, 16}, {0, 0}, caption, true, blGlyphLeft, -1,
                     4, img, tr, DT_SINGLELINE, false);
    EXPECT_LT(img.X, 5);
    EXPECT_GT(tr.Right, 45);
}

TEST_F(WTButtonsTest, CenterSizeInRectAlignsWhatDoesNotFit)
{
    struct Row {
        TRect r;
        int w, h;
        TRect want;
    };
    const Row rows[] = {
        {Rect(0, 0, 20, 10), 4, 2, Rect(8, 4, 12, 6)},
        {Rect(10, 10, 15, 13), 2, 2, Rect(11, 10, 13, 12)},  // (5-2) div 2, (3-2) div 2
        {Rect(3, 4, 10, 8), 7, 9, Rect(3, 4, 10, 13)},       // as large or larger: left/top
    };
    for (const Row& row : rows)
        EXPECT_EQ(CenterSizeInRect(row.r, row.w, row.h), row.want);
}

TEST_F(WTButtonsTest, DropMarkIsACentredDownTriangle)
{
    for (int width : {4, 5, 6}) {
        SCOPED_TRACE(width);
        TBitmap bmp(20, 20);
        bmp.Canvas()->Brush->Color = clWhite;
        bmp.Canvas()->FillRect(Rect(0, 0, 20, 20));
        DrawDropMark(bmp.Canvas(), Rect(0, 0, 20, 20), clRed, width);
        // For width 5 the box is 5 by 2 at (7, 9), mid is 9, and the tip is in row 11. That is
        // box.Bottom, one row below the box, so the mark has width / 2 + 1 rows.
        const TRect box = CenterSizeInRect(Rect(0, 0, 20, 20), width, width / 2);
        const int mid = box.Left + width / 2;
        // The top row spans the box; the tip is at the bottom centre.
        EXPECT_EQ(PixelAt(bmp, box.Left, box.Top), clRed);
        EXPECT_EQ(PixelAt(bmp, box.Right - 1, box.Top), clRed);
        EXPECT_EQ(PixelAt(bmp, mid, box.Bottom), clRed);
        EXPECT_EQ(PixelAt(bmp, box.Left, box.Bottom), clWhite);
        EXPECT_EQ(PixelAt(bmp, box.Left - 1, box.Top), clWhite);
        EXPECT_EQ(PixelAt(bmp, mid, box.Bottom + 1), clWhite);
        if (width % 2) {
            EXPECT_EQ(PixelAt(bmp, mid + 1, box.Bottom), clRed) << "odd: a two-pixel tip";
        }
    }
}

TEST_F(WTButtonsTest, RedundantSeparatorsDisappear)
{
    struct Row {
        const char* items;  // '-' separator, letters items, lower-case letters hidden items
        const char* shown;
    };
    const Row rows[] = {
        {"-A--B-", "A-B"},
        {"", ""},
        {"---", ""},
        {"A-b-C", "A-C"},      // a hidden item does not count
        {"A-b", "A"},          // nor does it keep a trailing separator
        {"AB", "AB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.items);
        TPopupMenu menu;
        for (const char* p = row.items; *p; ++p) {
            auto* it = new TMenuItem(&menu);
            it->SetCaption(*p == '-' ? "-" : std::string(1, char(toupper(*p))));
            it->SetVisible(!islower(*p));
            menu.Items()->Add(it);
        }
        // Separators start out in the opposite state of the answer.
        for (int i = 0; i < menu.Items()->Count(); ++i)
            if (menu.Items()->Items(i)->IsLine())
                menu.Items()->Items(i)->SetVisible(i % 2 == 0);
        // In "A-b-C" both separators, at 1 and 3, start hidden, so the call has to show one; in
        // "---" those at 0 and 2 start visible and have to be hidden.
        HideRedundantSeparators(menu.Items());
        std::string shown;
        for (int i = 0; i < menu.Items()->Count(); ++i)
            if (menu.Items()->Items(i)->Visible())
                shown += menu.Items()->Items(i)->Caption();
        EXPECT_EQ(shown, row.shown);
    }
}

}  // namespace
