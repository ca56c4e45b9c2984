// The conversation view's read marking: new blocks in front, behind,
// while the user is idle, taller than the window (scrolled), activation,
// the highlight fading, scrolling to the first unread block.

#include "richformat/MsgView.h"
#include "richformat/tests/rf_fixture.h"
#include "platform/msg/timer.h"

using namespace rftest;

namespace {

class MsgViewTest : public RFTest {
protected:
    void SetUp() override
    {
        RFTest::SetUp();
        Form.reset(NewForm<TForm>(nullptr));
        Form->SetBounds(10, 10, 320, 240);
        View = new TRFControlIPM(Form.get());
        View->SetParent(Form.get());
        View->SetBounds(0, 0, 300, 200);
        View->Styles = &Styles;
        View->OnMarkedRead = TNotifyEvent(static_cast<MsgViewTest*>(this), &MsgViewTest::MarkedRead);
        TRFParaStyle bare;
        View->Root->ParaStyle = Styles.AddParaStyle(bare, true);
        Form->Show();
        InFront(Form.get());
    }
    void TearDown() override
    {
        SetRFIdleHook(nullptr);
        Other.reset();
        Form.reset();
        TRFAnimation::Shutdown();
        RFTest::TearDown();
    }
    void InFront(TForm* f)
    {
        SetForegroundWindow(f->Handle());
        uitest::WaitFor([&] { return GetForegroundWindow() == f->Handle(); }, 2000);
    }
public:
    void MarkedRead(TObject*) { ++Marked; }

protected:
    // A received message of `lines` lines in a block of its own.
    TRFIFUnreadUsedItems* Receive(int lines, const std::string& text = "message")
    {
        auto* b = dynamic_cast<TRFIFUnreadUsedItems*>(View->AddUnreadItems(false));
        for (int i = 0; i < lines; ++i)
            b->AddText(text + " " + std::to_string(i), 0, true, -1);
        View->Reformat(false);
        return b;
    }
    // Paints the view as the screen would (runs the visibility checks).
    QImage Paint() { return uitest::Render(View); }
    TColor Background(TRFIFUnreadUsedItems* b)
    {
        TRect r;
        b->GetBounds(false, r);
        QImage img = Paint();
        return uitest::PixelAt(img, r.Right - 3, r.Top + 2 - View->ScrollTop);
    }

    TRFStyles Styles;
    std::unique_ptr<TForm> Form;
    std::unique_ptr<TForm> Other;
    TRFControlIPM* View = nullptr;
    int Marked = 0;
};

}  // namespace

TEST_F(MsgViewTest, NewBlockInFrontIsReadThenFades)
{
    ASSERT_EQ(GetForegroundWindow(), Form->Handle()) << "the offscreen platform activates windows";
    EXPECT_EQ(View->AddUnreadItems(true), View->Root.get());
    EXPECT_EQ(View->UnreadCount, 0);
    TRFIFUnreadUsedItems* b = Receive(2);
    EXPECT_EQ(View->UnreadCount, 1);
    EXPECT_TRUE(View->Active);
    EXPECT_FALSE(View->FTimerReading->Enabled());
    EXPECT_EQ(Background(b), kUnreadBackground);
    // Painted whole on screen: both edges seen, the reading timer started.
    EXPECT_TRUE(b->FullyShown());
    EXPECT_TRUE(View->FTimerReading->Enabled());
    EXPECT_EQ(View->FTimerReading->Interval(), 500u);
    View->TimerFired(View->FTimerReading.get());
    EXPECT_TRUE(b->IsRead());
    EXPECT_EQ(View->UnreadCount, 0);
    EXPECT_EQ(Marked, 1);
    EXPECT_FALSE(View->FTimerReading->Enabled());
    EXPECT_TRUE(View->FTimerHighlight->Enabled());
    EXPECT_EQ(View->FTimerHighlight->Interval(), 2500u);
    EXPECT_EQ(Background(b), kUnreadBackground);  // still highlighted
    View->TimerFired(View->FTimerHighlight.get());
    EXPECT_FALSE(b->IsHighlighted());
    EXPECT_EQ(Background(b), TColor(0xFFFFFF));
    // The real timer runs the same handler.
    TRFIFUnreadUsedItems* next = Receive(1);
    Paint();
    EXPECT_TRUE(uitest::WaitFor([&] { return next->IsRead(); }, 3000));
    EXPECT_EQ(Marked, 2);
}

TEST_F(MsgViewTest, BehindAnotherWindowStaysUnreadUntilActivated)
{
    Other.reset(NewForm<TForm>(nullptr));
    Other->SetBounds(40, 40, 200, 100);
    Other->Show();
    InFront(Other.get());
    ASSERT_NE(GetForegroundWindow(), Form->Handle());
    TRFIFUnreadUsedItems* b = Receive(1);
    EXPECT_FALSE(View->Active);
    Paint();
    EXPECT_FALSE(b->FullyShown());  // nothing is seen while behind
    View->TimerFired(View->FTimerReading.get());
    EXPECT_FALSE(b->IsRead());
    EXPECT_EQ(Marked, 0);
    EXPECT_EQ(Background(b), kUnreadBackground);

    InFront(Form.get());
    View->Activated();
    EXPECT_TRUE(b->IsRead());
    EXPECT_EQ(View->UnreadCount, 0);
    EXPECT_EQ(Marked, 1);
    EXPECT_EQ(View->ActivationDepth(), 0);
    EXPECT_TRUE(View->FTimerHighlight->Enabled());
    View->TimerFired(View->FTimerHighlight.get());
    EXPECT_EQ(Background(b), TColor(0xFFFFFF));
}

TEST_F(MsgViewTest, IdleUserReadsNothing)
{
    uint32_t idle = 5000;
    SetRFIdleHook([&] { return idle; });
    TRFIFUnreadUsedItems* b = Receive(1);
    Paint();
    ASSERT_TRUE(b->FullyShown());
    View->TimerFired(View->FTimerReading.get());
    EXPECT_FALSE(b->IsRead());
    EXPECT_TRUE(View->FTimerReading->Enabled());  // tested again later
    EXPECT_EQ(View->FTimerReading->Interval(), 1500u);
    idle = 100;
    View->TimerFired(View->FTimerReading.get());
    EXPECT_TRUE(b->IsRead());
    EXPECT_EQ(Marked, 1);
}

TEST_F(MsgViewTest, LongMessageNeedsBothEdgesSeen)
{
    TRFIFUnreadUsedItems* b = Receive(40, "long");
    ASSERT_GT(View->DocHeight, View->ClientHeight());
    Paint();
    EXPECT_FALSE(b->FullyShown());
    EXPECT_FALSE(View->FTimerReading->Enabled());
    // A link click runs the pending test only.
    View->CheckReading();
    EXPECT_FALSE(b->IsRead());
    View->TimerFired(View->FTimerReading.get());
    EXPECT_FALSE(b->IsRead());
    EXPECT_TRUE(View->FTimerReading->Enabled());  // "not fully shown": runs on
    View->SetScrollTop(View->DocHeight);
    Paint();
    EXPECT_TRUE(b->FullyShown());
    View->CheckReading();
    EXPECT_TRUE(b->IsRead());
    EXPECT_EQ(Marked, 1);
}

TEST_F(MsgViewTest, ScrollToFirstUnread)
{
    for (int i = 0; i < 5; ++i)
        View->TimerFired(View->FTimerReading.get());
    TRFIFUnreadUsedItems* old = Receive(20, "old");
    old->State |= TRFIFUnreadUsedItems::stRead;
    View->UnreadCount = 0;
    TRFIFUnreadUsedItems* fresh = Receive(3, "new");
    Receive(20, "newer");
    TRect r;
    fresh->GetBounds(false, r);
    View->SetScrollTop(0);
    View->ScrollToFirstUnread();
    EXPECT_EQ(View->ScrollTop, r.Top - 22);
    EXPECT_EQ(View->SelStart, fresh->TextPos);
    // Already in view (less than 22 pixels below the top): nothing moves.
    View->SetScrollTop(r.Top - 10);
    View->ScrollToFirstUnread();
    EXPECT_EQ(View->ScrollTop, r.Top - 10);
    // Nothing unread: the end of the document.
    View->Activated();
    View->SetScrollTop(0);
    View->ScrollToFirstUnread();
    EXPECT_EQ(View->ScrollTop, View->DocHeight - View->ClientHeight());
    EXPECT_EQ(View->SelStart, View->Root->GetEndPos());
    View->Clear();
    EXPECT_EQ(View->UnreadCount, 0);
}
