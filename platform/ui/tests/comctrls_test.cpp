// The splitter, the status bar, the progress bar, font metrics and the
// forms' Loaded call.

#include "platform/ui/tests/ui_harness.h"

#include <QProgressBar>

#include "platform/ui/comctrls.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"

using uitest::PixelAt;

namespace {

class ComCtrlsTest : public uitest::UiTest {};

// A control that notes when Loaded runs and what it saw then.
class TLoadedProbe : public TPanel {
public:
    using TPanel::TPanel;
    // Loaded dereferences this without a null check, so whoever creates a probe must set it before
    // Loaded can run. FormCreate sets it straight after the constructor.
    std::vector<std::string>* log = nullptr;
    void Loaded() override { log->push_back(Name() + ":" + Caption()); }
};

class TBuiltForm : public TForm {
public:
    std::vector<std::string> log;
    explicit TBuiltForm(TComponent* owner) : TForm(owner)
    {
        // Hooked up in the constructor so that the handler is in place by the time the form's
        // creation event fires.
        OnCreate = TNotifyEvent(this, &TBuiltForm::FormCreate);
    }
    void FormCreate(TObject*)
    {
        for (const char* name : {"A", "B"}) {
            auto* p = new TLoadedProbe(this);
            p->log = &log;
            p->SetName(name);
            p->SetParent(this);
            p->SetCaption(std::string("set ") + name);  // after the constructor
        }
        // Logged after both probes are finished, so a Loaded that ran during building would appear
        // ahead of this entry.
        log.push_back("built");
    }
    void Loaded() override { log.push_back("form"); }
};

TEST_F(ComCtrlsTest, FormRunsLoadedAfterItsBuilderOnce)
{
    auto* f = NewForm<TBuiltForm>(nullptr);
    // "built" comes first, then the children in creation order, then the form itself. "A:set A"
    // rather than "A:" shows that Loaded saw the caption assigned after the probe's constructor.
    EXPECT_EQ(f->log, (std::vector<std::string>{"built", "A:set A", "B:set B", "form"}));
    f->Show();
    // A second call by hand must not run the Loaded round again, so the log stays at its four
    // entries.
    f->AfterConstruction();
    EXPECT_EQ(f->log.size(), 4u) << "only once";
    // A control made later in code is not told.
    auto* late = new TLoadedProbe(f);
    // Given the log so that an unwanted Loaded on this probe would show up as a fifth entry.
    late->log = &f->log;
    EXPECT_EQ(f->log.size(), 4u);
    f->Free();
}

TEST_F(ComCtrlsTest, FontMetricsAddUp)
{
    struct Row { int size; TFontStyles style; };
    const Row rows[] = {{8, {}}, {10, {fsBold}}, {14, {fsItalic}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        TBitmap bmp(10, 10);
        TCanvas* c = bmp.Canvas();
        c->Font->SetSize(r.size);
        c->Font->SetStyle(r.style);
        TTextMetric tm = c->TextMetrics();
        // The metrics have to agree with each other and with TextHeight, so that code laying out
        // text from either source gets the same line height. Internal leading is a part of that
        // height, which is why it must stay below it.
        EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
        EXPECT_EQ(tm.tmHeight, c->TextHeight("Xy"));
        EXPECT_GT(tm.tmAveCharWidth, 0);
        EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
        EXPECT_GE(tm.tmInternalLeading, 0);
        EXPECT_LT(tm.tmInternalLeading, tm.tmHeight);
    }
}

// A form with a left panel, a splitter and a client panel.
struct SplitFixture {
    // Declared before the panels because their initializers take its address, and members are
    // built in declaration order. The form is their owner, so the fixture has no deletes of its
    // own.
    TForm form;
    TPanel* left = new TPanel(&form);
    TSplitter* split = new TSplitter(&form);
    TPanel* client = new TPanel(&form);
    explicit SplitFixture(TAlign side)
    {
        form.SetBounds(0, 0, 400, 300);
        left->SetAlign(side);
        left->SetParent(&form);
        if (side == alLeft || side == alRight) left->SetWidth(100);
        else left->SetHeight(100);
        // The splitter goes beside the panel, on the client's side.
        if (side == alLeft) split->SetLeft(100);
        // Controls with the same alignment are stacked by position, and 100 is the far edge of a
        // panel 100 wide or high. For alRight and alBottom no position is set, since there the
        // client's side is the lower coordinate.
        if (side == alTop) split->SetTop(100);
        split->SetAlign(side);
        split->SetParent(&form);
        client->SetAlign(alClient);
        client->SetParent(&form);
        form.Show();
        // Lets pending layout and show events finish, so the tests start from settled sizes.
        uitest::ProcessEvents();
    }
};

bool vertical(TAlign a) { return a == alLeft || a == alRight; }

TEST_F(ComCtrlsTest, SplitterDragsALineThenResizes)
{
    struct Row { TAlign side; QPoint move; int wantSize; };
    // The same movement has opposite effects on opposite sides: 50 to the right makes a left panel
    // 100 + 50 = 150 wide but a right one 100 - 50 = 50. Likewise 40 upwards gives 60 at the top
    // and 140 at the bottom.
    const Row rows[] = {
        {alLeft, {50, 0}, 150},
        {alRight, {50, 0}, 50},
        {alTop, {0, -40}, 60},
        {alBottom, {0, -40}, 140},
        {alLeft, {-500, 0}, 30},   // not below MinSize
        {alLeft, {900, 0}, 367},   // the client panel keeps MinSize (400 - 3 - 30)
    };
    for (const Row& r : rows) {
        // The side alone would not tell the three alLeft rows apart, so the movement is added to
        // the number.
        SCOPED_TRACE(int(r.side) * 1000 + r.move.x() + r.move.y());
        SplitFixture f(r.side);
        ASSERT_EQ(f.split->FindControl(), f.left);
        QWidget* w = f.split->Widget();
        QPoint down(1, 1);
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, down);
        // Built by hand so that the event reports the left button as held. It goes straight to the
        // splitter's widget even when the point lies far outside it, as with -500 and 900.
        QMouseEvent move(QEvent::MouseMove, QPointF(down + r.move), w->mapToGlobal(QPointF(down + r.move)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
        EXPECT_TRUE(f.split->Dragging());
        EXPECT_EQ(f.split->NewSize(), r.wantSize);
        EXPECT_EQ(f.split->Cursor(), vertical(r.side) ? crHSplit : crVSplit);
        if (r.side == alLeft && r.move.x() == 50)
            uitest::SaveScreenshot(uitest::Render(&f.form), "splitter_drag_line");
        // From here on this local hides the function of the same name, which the cursor check
        // above still calls.
        const bool vertical = r.side == alLeft || r.side == alRight;
        EXPECT_EQ(vertical ? f.left->Width() : f.left->Height(), 100) << "only the line moves";
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, down + r.move);
        EXPECT_FALSE(f.split->Dragging());
        EXPECT_EQ(vertical ? f.left->Width() : f.left->Height(), r.wantSize);
    }
}

TEST_F(ComCtrlsTest, SplitterSurvivesItsControlFreedMidDrag)
{
    SplitFixture f(alLeft);
    QWidget* w = f.split->Widget();
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    ASSERT_TRUE(f.split->Dragging());
    // The drag must end as soon as its panel goes, since the splitter would otherwise resize a
    // deleted control on release.
    delete f.left;
    EXPECT_FALSE(f.split->Dragging());
    // The late release finds no drag in progress and must get through without touching the freed
    // panel.
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(30, 1));
}

struct PanelPainter {
    std::vector<int> drawn;
    void Draw(TStatusBar* bar, TStatusPanel* panel, const TRect& r)
    {
        drawn.push_back(panel->Index());
        bar->Canvas()->Brush->Color = clRed;
        // A solid colour over the whole rectangle lets a single pixel show whether the handler's
        // output reached the bar.
        bar->Canvas()->FillRect(r);
    }
};

TEST_F(ComCtrlsTest, StatusBarPanelsAndSimpleMode)
{
    TForm form;
    form.SetBounds(0, 0, 400, 100);
    auto* bar = new TStatusBar(&form);
    bar->SetParent(&form);
    bar->Panels()->Add()->SetWidth(120);
    bar->Panels()->Add()->SetWidth(100);
    bar->Panels()->Add();
    bar->Panels()->Items(0)->SetText("\xc3\xee\xf2\xee\xe2\xee");  // "Готово"
    // Of the three panels this one alone is owner-drawn, so the painter must see index 1 and never
    // index 0.
    bar->Panels()->Items(1)->SetStyle(psOwnerDraw);
    PanelPainter painter;
    bar->OnDrawPanel = TDrawPanelEvent(&painter, &PanelPainter::Draw);
    form.Show();
    uitest::ProcessEvents();
    EXPECT_EQ(bar->Height(), 19);
    EXPECT_EQ(bar->Top(), form.ClientHeight() - 19) << "aligned to the bottom";
    EXPECT_EQ(bar->PanelRect(2).Right, bar->ClientWidth()) << "the last panel takes the rest";
    QImage img = uitest::Render(bar);
    uitest::SaveScreenshot(img, "status_bar_panels");
    TRect p1 = bar->PanelRect(1);
    EXPECT_EQ(PixelAt(img, p1.Left + 5, p1.Top + 5), clRed);
    EXPECT_EQ(PixelAt(img, p1.Left, p1.Top + 5), ColorToRGB(clBtnShadow)) << "sunken frame";
    // Searched for rather than compared as a list, because both showing the form and rendering the
    // bar may paint the panel.
    EXPECT_NE(std::find(painter.drawn.begin(), painter.drawn.end(), 1), painter.drawn.end());
    EXPECT_EQ(std::find(painter.drawn.begin(), painter.drawn.end(), 0), painter.drawn.end());
    bar->SetSimplePanel(true);
    bar->SetSimpleText("simple");
    // Emptied after the switch to simple mode, so that just the render below counts.
    painter.drawn.clear();
    img = uitest::Render(bar);
    uitest::SaveScreenshot(img, "status_bar_simple");
    EXPECT_TRUE(painter.drawn.empty());
    EXPECT_NE(PixelAt(img, p1.Left + 5, p1.Top + 5), clRed);
}

TEST_F(ComCtrlsTest, ProgressBarKeepsItsRange)
{
    // One bar serves all rows, so each SetRange also meets the position the previous row left,
    // such as 100 when the range becomes 10 to 20.
    TProgressBar bar;
    struct Row { int min, max, pos, want; };
    // Positions outside the range end at the nearer limit: -5 gives 0 and 120 gives 100. A range
    // of 5 to 5 has one possible value, so 9 becomes 5.
    const Row rows[] = {{0, 100, 37, 37}, {0, 100, -5, 0}, {0, 100, 120, 100}, {10, 20, 15, 15}, {5, 5, 9, 5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pos);
        bar.SetRange(r.min, r.max);
        bar.SetPosition(r.pos);
        EXPECT_EQ(bar.Position(), r.want);
        EXPECT_EQ(static_cast<QProgressBar*>(bar.Widget())->value(), r.want);
    }
}

}  // namespace
