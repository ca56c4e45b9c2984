// Row layout of buttons, the radio button's width and the link label.

#include "platform/ui/tests/ui_harness.h"

#include "controls/DrawFunctions.h"
#include "controls/PosControls.h"
#include "platform/os/opener.h"

namespace {

class PosControlsTest : public uitest::UiTest {};

struct Row3 {
    TForm* form = nullptr;
    TPanel* parent = nullptr;
    TButton* b[3] = {};
};

// Builds the row the layout tests move about: three buttons of 75 by 25 stacked at left 0 and top
// 16, so a correct Left afterwards can come just from the function under test. The form owns the
// panel and the buttons while the panel is their parent, which is what the layout measures
// against. The caller frees the form.
Row3 MakeRow(int parentWidth = 300)
{
    Row3 r;
    r.form = NewForm<TForm>(nullptr);
    r.form->SetBounds(50, 50, 420, 160);
    r.parent = new TPanel(r.form);
    r.parent->SetParent(r.form);
    r.parent->SetBevelOuter(bvNone);
    r.parent->SetBounds(0, 0, parentWidth, 60);
    const char* captions[] = {"\xc4\xe0", "\xcd\xe5\xf2", "\xce\xf2\xec\xe5\xed\xe0"};  // Да, Нет, Отмена
    for (int i = 0; i < 3; ++i) {
        r.b[i] = new TButton(r.form);
        r.b[i]->SetParent(r.parent);
        r.b[i]->SetCaption(captions[i]);
        r.b[i]->SetBounds(0, 16, 75, 25);
    }
    return r;
}

TEST_F(PosControlsTest, CenterAndPlaceRows)
{
    Row3 r = MakeRow();
    TControl* const row[] = {r.b[0], r.b[1], r.b[2]};
    // The last argument is the highest index in the array, not the number of controls. Three
    // buttons and two gaps take 3 * 75 + 2 * 8 = 241 of the 300 pixels; half of the remaining 59
    // is 29 in whole pixels, and the next buttons follow in steps of 83.
    ASSERT_TRUE(CenterControlsInRow(8, row, 2));
    EXPECT_EQ(r.b[0]->Left(), 29);
    EXPECT_EQ(r.b[1]->Left(), 112);
    EXPECT_EQ(r.b[2]->Left(), 195);
    r.form->Show();
    uitest::SaveScreenshot(uitest::Render(r.form), "pos_controls_row");
    // A hidden control takes neither width nor gap: the row shrinks to 2 * 75 + 8 = 158, so it
    // starts at (300 - 158) / 2 = 71 and the third button follows at 71 + 83 = 154.
    r.b[1]->Hide();
    ASSERT_TRUE(CenterControlsInRow(8, row, 2));
    EXPECT_EQ(r.b[0]->Left(), 71);
    EXPECT_EQ(r.b[2]->Left(), 154);
    // From the right: the edge moves past each visible control.
    EXPECT_EQ(PlaceControlsFromRight(290, 6, row, 2), 290 - 75 - 6 - 75 - 6);
    EXPECT_EQ(r.b[2]->Left(), 215);
    EXPECT_EQ(r.b[0]->Left(), 134);
    // Here the gap comes first and the starting left second: 10, then 10 + 75 + 4 = 89, with the
    // hidden middle button skipped again.
    ASSERT_TRUE(PlaceControlsInRow(4, 10, row, 2));
    EXPECT_EQ(r.b[0]->Left(), 10);
    EXPECT_EQ(r.b[2]->Left(), 89);
    // A first control without parent fails.
    TButton loose;
    TControl* const lone[] = {&loose};
    EXPECT_FALSE(CenterControlsInRow(8, lone, 0));
    r.form->Free();
}

// The row packs towards the side its inner panel is aligned to. On the left the buttons stand at 0
// and 80 + 5 = 85; on the right the last one ends at the client edge and the first stands 5 before
// it. The height lands on the outer bar, not on the inner panel: 5 above the buttons plus their 24
// gives 29.
TEST_F(PosControlsTest, ArrangeInPanelSizesTheBar)
{
    for (TAlign inner : {alLeft, alRight}) {
        SCOPED_TRACE(inner == alLeft ? "left" : "right");
        TForm* form = NewForm<TForm>(nullptr);
        form->SetBounds(50, 50, 400, 200);
        auto* bar = new TPanel(form);
        bar->SetParent(form);
        bar->SetAlign(alTop);
        bar->SetBevelOuter(bvNone);
        auto* inside = new TPanel(form);
        inside->SetParent(bar);
        inside->SetBevelOuter(bvNone);
        inside->SetAlign(inner);
        inside->SetWidth(300);
        TButton* b[2];
        // The loop variable is a reference to the pointer, so the new buttons end up in the array
        // that the row is built from below.
        for (auto*& x : b) {
            x = new TButton(form);
            x->SetParent(inside);
            x->SetBounds(40, 40, 80, 24);
        }
        TControl* const row[] = {b[0], b[1]};
        ArrangeControlsInPanel(5, row, 1);
        EXPECT_EQ(b[0]->Top(), 5);
        EXPECT_EQ(b[1]->Top(), 5);
        if (inner == alLeft) {
            EXPECT_EQ(b[0]->Left(), 0);
            EXPECT_EQ(b[1]->Left(), 85);
        } else {
            EXPECT_EQ(b[1]->Left(), inside->ClientWidth() - 80);
            EXPECT_EQ(b[0]->Left(), b[1]->Left() - 5 - 80);
        }
        EXPECT_EQ(bar->Height(), 29);
        form->Free();
    }
}

TEST_F(PosControlsTest, RadioButtonAutoWidth)
{
    TForm* form = NewForm<TForm>(nullptr);
    auto* radio = new TRadioButton(form);
    radio->SetParent(form);
    EXPECT_EQ(GetRadioButtonAutoWidth(radio), kMenuCheckWidth + 8);
    radio->SetCaption("\xc5\xe6\xe5\xe4\xed\xe5\xe2\xed\xee");  // Ежедневно
    TRect r;
    TSize s;
    MeasureText(radio->Caption(), radio->Font(), r, s, DT_SINGLELINE);
    // Guards the next check: with a text measured as zero it would pass on the same width as the
    // empty caption.
    EXPECT_GT(s.cx, 20);
    EXPECT_EQ(GetRadioButtonAutoWidth(radio), s.cx + kMenuCheckWidth + 8);
    form->Free();
}

TEST_F(PosControlsTest, ActiveMonitorWorkAreaOnOneMonitor)
{
    ASSERT_EQ(Screen->MonitorCount(), 1);
    // Starts from a rectangle that is no work area, so a call that leaves its argument untouched
    // fails.
    TRect out = Rect(1, 1, 2, 2);
    GetActiveMonitorWorkArea(out);
    EXPECT_EQ(out, Screen->Monitors(0).WorkareaRect);
}

TEST_F(PosControlsTest, LinkLabelLooksAndOpens)
{
    TForm* form = NewForm<TForm>(nullptr);
    form->SetBounds(60, 60, 300, 80);
    auto* link = new TLinkLabel(form);
    link->SetParent(form);
    link->SetBounds(10, 10, 200, 16);
    link->SetCaption("\xc7\xe0\xe1\xfb\xeb\xe8 \xef\xe0\xf0\xee\xeb\xfc?");  // Забыли пароль?
    int clicks = 0;
    struct H {
        int* n;
        void Click(TObject*) { ++*n; }
    } h{&clicks};
    link->OnClick = TNotifyEvent(&h, &H::Click);
    form->Show();
    struct Row {
        const char* name;
        std::string url;
        bool link;
        size_t opened;
    } rows[] = {
        {"web address", "https://kyv.example/recover", true, 1},
        {"empty", "", false, 0},
        {"not a web link", "file:///etc/passwd", true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        os_open_recorder rec;
        // A non-empty url goes in first, so the empty row has to take back the link colour,
        // underline and hand cursor rather than just keep the initial look.
        link->SetUrl("placeholder");
        link->SetUrl(r.url);
        EXPECT_EQ(link->IsLink(), r.link);
        EXPECT_EQ(link->Font()->Color(), r.link ? TColor(0x00FF0000) : clBlack);
        EXPECT_EQ(link->Font()->Style().Contains(fsUnderline), r.link);
        EXPECT_EQ(link->Cursor(), r.link ? crHandPoint : crDefault);
        int before = clicks;
        uitest::Click(link, {5, 5});
        // OnClick fires in all three rows, whether or not the click opens something; the file url
        // looks like a link but opens nothing.
        EXPECT_EQ(clicks, before + 1);
        // Has to stop the test on a mismatch, because the next check indexes the first recorded
        // call. The recorder is made anew per row, so the count covers this row's click alone.
        ASSERT_EQ(rec.calls().size(), r.opened);
        if (r.opened) {
            EXPECT_EQ(rec.calls()[0][1], r.url);
        }
        if (r.link && r.opened)
            uitest::SaveScreenshot(uitest::Render(form), "link_label");
    }
    form->Free();
}

}  // namespace
