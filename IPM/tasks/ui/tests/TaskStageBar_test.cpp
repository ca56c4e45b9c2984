// The task stage bar: its layout, the fill's extent and colour by stage,
// state and items (probed at 30 % over the background), clicks, enabled
// stages, hidden percentage buttons, pictures, and screenshots of the
// states a task goes through.

#include "platform/ui/tests/ui_harness.h"

#include <cstdlib>

#include "IPM/tasks/ui/TaskStageBar.h"
#include "IPM/tasks/ui/TaskStageValues.h"
#include "controls/ExControls.h"
#include "controls/WTButtons.h"
#include "SDK/gui/ImageRegistry.h"
#include "platform/core/cp1251.h"

using uitest::PixelAt;

namespace {

// Passed as the form's outer width, so the bar, aligned to the top, gets the form's client width.
// It has to leave room for all eight captions with their pictures, because
// NarrowRowsDropPicturesBeforeCaptions takes its full-size measure from a bar of this width.
constexpr int kBarWidth = 720;

// Fixture that builds each bar on a form of its own and records the last stage click. The forms
// live until TearDown, so a test may make several bars and compare them.
class TaskStageBarTest : public uitest::UiTest {
public:
    // Public because a test body belongs to a derived class, and C++ does not let it form
    // &TaskStageBarTest::StageClicked for a protected member.
    void StageClicked(TObject* owner, TStageButton* button)
    {
        ClickOwner = owner;
        Clicked = button;
    }

protected:
    void SetUp() override
    {
        // The base comes up first and goes down last. The resource images must be referenced
        // before MakeBar looks up their indexes.
        UiTest::SetUp();
        AddRefRecourceImages();
    }
    void TearDown() override
    {
        // Forms go before the image reference is dropped, since their bars still point at the
        // shared list. Each bar is owned by its form and is not deleted separately.
        for (TForm* f : Forms)
            delete f;
        RemoveRefRecourceImages();
        UiTest::TearDown();
    }
    // A bar on a form, set up as the conversation window sets it up.
    TTaskStageBar* MakeBar(int width = kBarWidth)
    {
        auto* form = new TForm(nullptr);
        // Registered before anything else happens to it, so TearDown frees the form however the
        // test ends.
        Forms.push_back(form);
        form->SetBounds(100, 100, width, 60);
        auto* bar = new TTaskStageBar(form);
        bar->SetParent(form);
        // The bar's width now follows the form's client width, which is why the tests resize the
        // form and not the bar.
        bar->SetAlign(alTop);
        bar->SetImages(GetResImageList());
        // Below 90, the lowest button's stage, so a fresh bar has no fill and can serve as the
        // plain background.
        bar->SetStage(-1);
        bar->SetMarkImage1(GetResImageIndex("BTN_ALARMS", 0));
        bar->SetMarkImage2(GetResImageIndex("BTN_ALARMS", 0));
        // The order is: other stages, current stage while open, while postponed, while closed. The
        // last two share a picture here, so the picture test sets four different indexes of its
        // own.
        bar->SetStageImages(GetResImageIndex("TASK_STAGES", 0), GetResImageIndex("TASK_STAGES", 1),
                            GetResImageIndex("TASK_STAGES", 2), GetResImageIndex("TASK_STAGES", 2));
        bar->SetShowHint(true);
        form->Show();
        // Lets the form's pending events run, so that a test measures positions after the layout.
        uitest::ProcessEvents(10);
        return bar;
    }
    static QImage Shot(TTaskStageBar* bar)
    {
        // Forces a repaint, so the image shows the setters called just before and not an earlier
        // painting.
        bar->Invalidate();
        uitest::ProcessEvents(10);
        return uitest::Render(bar);
    }
    std::vector<TForm*> Forms;
    TObject* ClickOwner = nullptr;
    TStageButton* Clicked = nullptr;
};

// Picks one byte out of a plain colour: shift 0 is red, 8 green, 16 blue. For 0x00C0FF that gives
// 255, 192 and 0. System colours must go through ColorToRGB first.
int Channel(TColor c, int shift) { return int((c >> shift) & 0xFF); }

// The background pixel with the fill colour over it at 30 %.
bool IsFilled(TColor got, TColor background, TColor fill)
{
    for (int shift : {0, 8, 16}) {
        // A background channel of 200 under a fill channel of 100 should give 200 * 0.7 + 100 *
        // 0.3 = 170, and 167 to 173 is accepted.
        const double want = Channel(background, shift) * 0.7 + Channel(fill, shift) * 0.3;
        if (std::abs(Channel(got, shift) - want) > 3)
            return false;
    }
    return true;
}

TEST_F(TaskStageBarTest, ButtonsFillTheWidthWithMarkersInTheirGaps)
{
    TTaskStageBar* bar = MakeBar();
    EXPECT_EQ(bar->Height(), kStageBarHeight);
    ASSERT_EQ(bar->ButtonCount(), 8);
    const int stages[] = {90, 96, 100, 125, 150, 175, 200, 210};
    const char* captions[] = {"Ознакомлен", "Проработка", "Выполнение", "25%",
                              "50%",        "75%",        "Выполнено",  "Проверено"};
    // The next free pixel. Each button must start at it, after its own gap, so the row can have
    // neither holes nor overlaps.
    int x = 0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        TStageButton* b = bar->Buttons(i);
        EXPECT_EQ(b->Stage(), stages[i]);
        EXPECT_EQ(b->Caption(), W(captions[i]));
        EXPECT_TRUE(b->Stretch());
        EXPECT_EQ(b->Gap(), (stages[i] == 100 || stages[i] == 200) ? kStageMarkWidth : 0);
        if (stages[i] == 100) {
            EXPECT_EQ(bar->Mark1()->Left(), x) << "the first marker fills the gap";
        }
        if (stages[i] == 200) {
            EXPECT_EQ(bar->Mark2()->Left(), x);
        }
        EXPECT_EQ(b->Left(), x + b->Gap());
        EXPECT_GE(b->Width(), b->NaturalWidth() - 1) << "room for the caption";
        x = b->Left() + b->Width();
    }
    EXPECT_EQ(x, bar->ClientWidth()) << "the last button takes the rest";
    EXPECT_EQ(bar->Mark1()->Width(), kStageMarkWidth);
    // Markers are stage buttons too, but carry kNoStage, which keeps a click on them from moving
    // the bar.
    EXPECT_EQ(bar->Mark1()->Stage(), TStageButton::kNoStage);
    EXPECT_EQ(bar->Buttons(8), nullptr);

    const int layouts = bar->LayoutCount();
    // The same size is set twice, on the bar itself and through its parent, since either path
    // could start a layout.
    bar->SetBounds(bar->Left(), bar->Top(), bar->Width(), bar->Height());
    bar->Parent()->SetWidth(bar->Parent()->Width());
    EXPECT_EQ(bar->LayoutCount(), layouts) << "the same width lays out nothing";
    static_cast<TForm*>(bar->Parent())->SetWidth(kBarWidth + 100);
    uitest::ProcessEvents(10);
    EXPECT_EQ(bar->LayoutCount(), layouts + 1);
    EXPECT_EQ(bar->Buttons(7)->Left() + bar->Buttons(7)->Width(), bar->ClientWidth());
}

// A row too narrow for every caption with its picture drops pictures,
// the three percentage steps' together first, and never cuts a caption. Both bars start
// from the same measure: the sum of the natural widths at full size.
TEST_F(TaskStageBarTest, NarrowRowsDropPicturesBeforeCaptions)
{
    TTaskStageBar* wide = MakeBar();
    // full is the narrowest width that keeps all pictures; compactSaving is what dropping all
    // eight would free. Every button saves the same amount, so an eighth of it is one picture.
    int full = 0, compactSaving = 0;
    for (int i = 0; i < wide->ButtonCount(); ++i) {
        TStageButton* b = wide->Buttons(i);
        EXPECT_FALSE(b->Compact()) << "a wide row keeps every picture";
        full += b->Gap() + b->NaturalWidth();
        compactSaving += TStageButton::kNaturalExtra - TStageButton::kCompactExtra;
    }
    // With s saved per picture, full - 1 needs just one dropped, but the percentage steps go
    // together, so three go. That suffices down to full - 3s; one pixel less costs a fourth, and
    // full - 8s costs all eight.
    struct Row {
        const char* name;
        int width;          // the bar's client width
        int compactWanted;  // how many buttons lose their pictures
        bool percentOnly;   // only the percentage steps do
    } rows[] = {
        {"just fits", full, 0, true},
        {"one pixel short", full - 1, 3, true},
        {"three pictures short", full - 3 * (compactSaving / 8), 3, true},
        {"four pictures short", full - 3 * (compactSaving / 8) - 1, 4, false},
        {"no picture fits", full - compactSaving, 8, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new bar for each row, so the result cannot depend on the width before it.
        TTaskStageBar* bar = MakeBar(kBarWidth);
        bar->Parent()->SetClientWidth(r.width);
        uitest::ProcessEvents(10);
        ASSERT_EQ(bar->ClientWidth(), r.width);
        int compact = 0;
        // Stays true when no button is compact, which is why the "just fits" row expects
        // percentOnly.
        bool onlyPercent = true;
        for (int i = 0; i < bar->ButtonCount(); ++i) {
            TStageButton* b = bar->Buttons(i);
            SCOPED_TRACE(b->Stage());
            if (b->Compact()) {
                ++compact;
                onlyPercent = onlyPercent && b->Stage() > 100 && b->Stage() < 200;
            }
            EXPECT_GE(b->Width(), b->NaturalWidth()) << "the caption shows whole";
            EXPECT_LE(b->Left() + b->Width(), bar->ClientWidth());
        }
        EXPECT_EQ(compact, r.compactWanted);
        EXPECT_EQ(onlyPercent, r.percentOnly);
        if (compact > 3) {
            EXPECT_TRUE(bar->ButtonOfStage(210)->Compact()) << "after the steps, from the right";
            // Stage 90 is leftmost and pictures go from the right, so it loses its own last, when
            // all eight are gone.
            EXPECT_EQ(bar->ButtonOfStage(90)->Compact(), compact == 8);
        }
    }
    // Widening again brings the pictures back.
    TTaskStageBar* bar = MakeBar(kBarWidth);
    bar->Parent()->SetClientWidth(full - compactSaving);
    uitest::ProcessEvents(10);
    bar->Parent()->SetClientWidth(full + 40);
    uitest::ProcessEvents(10);
    for (int i = 0; i < bar->ButtonCount(); ++i)
        EXPECT_FALSE(bar->Buttons(i)->Compact());
}

// One row per state a task shows; each is probed and saved.
TEST_F(TaskStageBarTest, FillByStageStateAndItems)
{
    // The fill colour is checked even where nothing is filled: stage 80 still reports the open
    // colour.
    struct Row {
        const char* shot;
        int stage, state, total, done;
        TColor fill;
        bool square;
    } rows[] = {
        {"task_stage_bar_items_1_of_3", 133, kTaskStateOpen, 3, 1, kStageFillOpen, false},
        {"task_stage_bar_stage_160", 160, kTaskStateOpen, 0, 0, kStageFillOpen, false},
        {"task_stage_bar_closed", 150, kTaskStateClosed, 0, 0, kStageFillClosed, false},
        {"task_stage_bar_postponed", 100, kTaskStatePostponed, 0, 0, kStageFillPostponed, false},
        {"task_stage_bar_checked_210", 210, kTaskStateOpen, 0, 0, kStageFillOpen, true},
        {"task_stage_bar_assigned_80", 80, kTaskStateOpen, 0, 0, kStageFillOpen, false},
    };
    // The background without any fill, row by row.
    TTaskStageBar* plain = MakeBar();
    const QImage background = Shot(plain);
    const int y = 2;  // above the pictures and captions
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shot);
        TTaskStageBar* bar = MakeBar();
        bar->SetItemCounts(r.total, r.done);
        bar->SetTaskState(r.state);
        bar->SetStage(r.stage);
        const QImage img = Shot(bar);
        uitest::SaveScreenshot(img, r.shot);
        const TStageBarLook look = bar->Look();
        EXPECT_EQ(look.FillColor, r.fill);
        EXPECT_EQ(look.SquareEnd, r.square);

        int end = 0;  // where the fill should end
        if (r.stage == 210) {
            end = bar->ClientWidth();
        } else if (r.total > 0) {
            ASSERT_TRUE(look.ShowCounter);
            EXPECT_EQ(look.CounterText, "1/3");
            // The counter takes the place of the hidden percentage buttons, two pixels clear of
            // button 100 and of the second marker.
            EXPECT_EQ(look.Counter.Left, bar->ButtonOfStage(100)->Left() + bar->ButtonOfStage(100)->Width() + 2);
            EXPECT_EQ(look.Counter.Right, bar->Mark2()->Left() - 2);
            // With items the fill follows the done count, not the stage. One of three done in a
            // counter from 300 to 600 ends at 400, whatever stage 133 would give. The divisor is
            // fixed because a single row has items.
            end = look.Counter.Left + look.Counter.Width() / 3;
            for (int s : {125, 150, 175})
                EXPECT_FALSE(bar->ButtonOfStage(s)->Visible()) << s;
        } else if (r.stage >= 90) {
            // Buttons run in ascending stage order, so the last match is the highest one reached:
            // stage 160 fills through button 150.
            TStageButton* upTo = nullptr;
            for (int i = 0; i < bar->ButtonCount(); ++i)
                if (bar->Buttons(i)->Stage() <= r.stage) upTo = bar->Buttons(i);
            ASSERT_NE(upTo, nullptr);
            end = upTo->Left() + upTo->Width() + 1;
            EXPECT_TRUE(bar->ButtonOfStage(150)->Visible());
        }
        // FillRight may lie beyond the bar, so it is clipped before comparing.
        EXPECT_EQ(std::min(look.FillRight, bar->ClientWidth()), end);
        // Stage 80 is below the first button and matches none of the branches above, so end is
        // still 0.
        if (end == 0) {
            for (int x : {5, 200, 600})
                EXPECT_EQ(PixelAt(img, x, y), PixelAt(background, x, y)) << "no fill at " << x;
            continue;
        }
        // Inside the fill, clear of its rounded end and of the markers.
        for (int x : {3, end - 16}) {
            SCOPED_TRACE(x);
            EXPECT_TRUE(IsFilled(PixelAt(img, x, y), PixelAt(background, x, y), r.fill))
                << std::hex << PixelAt(img, x, y) << " over " << PixelAt(background, x, y);
        }
        // Skipped when the fill reaches the right edge, as for stage 210, where the probe would
        // fall outside the image.
        if (end + 2 < bar->ClientWidth()) {
            EXPECT_EQ(PixelAt(img, end + 2, y), PixelAt(background, end + 2, y)) << "nothing past the end";
        }
    }
}

TEST_F(TaskStageBarTest, ClicksMoveTheStageOrGoToTheOwner)
{
    TTaskStageBar* bar = MakeBar();
    TStageButton* working = bar->ButtonOfStage(96);
    uitest::Click(working, {working->Width() / 2, 10});
    EXPECT_EQ(bar->Stage(), 96) << "without a handler the bar moves itself";
    uitest::Click(bar->Mark1(), {5, 5});
    EXPECT_EQ(bar->Stage(), 96) << "a marker has no stage";

    // The cast gives the object the same class as the member pointer; this is the derived class of
    // the test.
    bar->OnStageClick = TStageClickEvent(static_cast<TaskStageBarTest*>(this), &TaskStageBarTest::StageClicked);
    TStageButton* done = bar->ButtonOfStage(200);
    uitest::Click(done, {done->Width() / 2, 10});
    EXPECT_EQ(Clicked, done);
    EXPECT_EQ(ClickOwner, bar);
    EXPECT_EQ(bar->Stage(), 96) << "with a handler the owner decides";
    // The handler also hears clicks on markers, so an owner must expect a button without a stage.
    uitest::Click(bar->Mark2(), {5, 5});
    EXPECT_EQ(Clicked, bar->Mark2());

    // The limit is inclusive: 200 stays enabled and 210 does not.
    bar->SetMaxStage(200);
    for (int i = 0; i < bar->ButtonCount(); ++i)
        EXPECT_EQ(bar->Buttons(i)->Enabled(), bar->Buttons(i)->Stage() <= 200) << i;
    bar->SetMaxStage(-1000);
    for (int i = 0; i < bar->ButtonCount(); ++i)
        EXPECT_FALSE(bar->Buttons(i)->Enabled()) << i;
    // Still holds the second marker from the click above, so it is cleared to make the null check
    // meaningful.
    Clicked = nullptr;
    uitest::Click(done, {done->Width() / 2, 10});
    EXPECT_EQ(Clicked, nullptr) << "a disabled stage does not click";
    uitest::SaveScreenshot(Shot(bar), "task_stage_bar_disabled");
}

TEST_F(TaskStageBarTest, MarkersAndTheVisualStyle)
{
    TTaskStageBar* bar = MakeBar();
    bar->SetMarkImage1(-1);
    const QImage img = Shot(bar);
    const int mid = bar->Mark1()->Left() + kStageMarkWidth / 2;
    EXPECT_EQ(PixelAt(img, mid, 5), clBlack) << "a marker without a picture is a line";
    // Row 2 looks the same four pixels to the side, so the line has not begun there, while row 5
    // is on it.
    EXPECT_EQ(PixelAt(img, mid, 2), PixelAt(img, mid + 4, 2)) << "one pixel inside the top";
    EXPECT_NE(PixelAt(img, bar->Mark2()->Left() + kStageMarkWidth / 2, 5), clBlack) << "the other has its picture";
    EXPECT_EQ(PixelAt(img, 300, bar->Height() - 1), kStageBarLineColor) << "the classic bottom line";

    SetVisualStyles(true);
    // The look is fetched again after each switch of style; a TStageBarLook taken earlier is a
    // copy and keeps its old colours.
    TStageBarLook look = bar->Look();
    EXPECT_EQ(look.LineColor, clBackground);
    EXPECT_EQ(look.TopColor, BlendColors(clBackground, clWindow, 70)) << "the default top follows the style";
    bar->SetTopColor(0x00C0FF);
    EXPECT_EQ(bar->Look().TopColor, 0x00C0FFu) << "a colour of the owner's stays";
    // The switch is not tied to this bar, so it is put back before the test ends.
    SetVisualStyles(false);
    EXPECT_EQ(bar->Look().LineColor, kStageBarLineColor);
}

TEST_F(TaskStageBarTest, HotStageIsRaisedAndTracked)
{
    TTaskStageBar* bar = MakeBar();
    TStageButton* b = bar->ButtonOfStage(96);
    // The button's leftmost column, where the raised edge draws its light side.
    const int x = b->Left(), y = 10;
    const TColor before = PixelAt(Shot(bar), x, y);
    b->Perform(CM_MOUSEENTER);
    EXPECT_EQ(GraphicControlManager()->HotControl(), b);
    const QImage hot = Shot(bar);
    EXPECT_EQ(PixelAt(hot, x, y), ColorToRGB(clBtnHighlight)) << "the raised edge's light side";
    EXPECT_EQ(PixelAt(hot, x + b->Width() - 1, y), ColorToRGB(clBtnShadow)) << "and its dark side";
    uitest::SaveScreenshot(hot, "task_stage_bar_hot");
    b->Perform(CM_MOUSELEAVE);
    EXPECT_EQ(GraphicControlManager()->HotControl(), nullptr);
    EXPECT_EQ(PixelAt(Shot(bar), x, y), before) << "flat again";
}

TEST_F(TaskStageBarTest, PicturesFollowTheCurrentStageAndTheState)
{
    TTaskStageBar* bar = MakeBar();
    // Four different numbers tell the cases apart; the loop compares indexes, not painted
    // pictures.
    bar->SetStageImages(10, 11, 12, 13);
    bar->SetStage(150);
    struct Row {
        int state, current;
    } rows[] = {{kTaskStateOpen, 11}, {kTaskStatePostponed, 12}, {kTaskStateClosed, 13}, {10, 11}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        bar->SetTaskState(r.state);
        for (int i = 0; i < bar->ButtonCount(); ++i)
            EXPECT_EQ(bar->Buttons(i)->ImageIndex(), bar->Buttons(i)->Stage() == 150 ? r.current : 10);
    }
    // None of the two items is done, yet the steps hide: the total decides, not the done count.
    bar->SetItemCounts(2, 0);
    EXPECT_FALSE(bar->ButtonOfStage(125)->Visible());
    bar->SetItemCounts(0, 0);
    EXPECT_TRUE(bar->ButtonOfStage(125)->Visible()) << "shown again without items";

    // A freed image list is forgotten by the bar and its buttons.
    auto* own = new TImageList(nullptr);
    bar->SetImages(own);
    EXPECT_EQ(bar->Buttons(0)->Images(), own);
    // Deleted while the bar and its buttons still use it. Both must drop their pointers, or the
    // painting below would read freed memory.
    delete own;
    EXPECT_EQ(bar->Images(), nullptr);
    EXPECT_EQ(bar->Buttons(0)->Images(), nullptr);
    Shot(bar);  // paints without pictures
}

}  // namespace
