// The HTML view, the auto-height view and the rounded label item, offscreen
// with pixel probes where positions are fixed.

#include "controls/WTButton.h"
#include "platform/ui/extctrls.h"
#include "richformat/HtmlView.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

namespace {

// Gives each test a form that is already shown. The views are created with this form as owner and
// go away with it.
class HtmlViewTest : public RFTest {
protected:
    void SetUp() override
    {
        RFTest::SetUp();
        Form.reset(NewForm<TForm>(nullptr));
        Form->SetBounds(10, 10, 420, 400);
        Form->Show();
        // Lets the pending show and resize events run before a test adds its views.
        uitest::ProcessEvents();
    }
    void TearDown() override
    {
        // The form goes first and takes its views along, before the animation shutdown and the
        // base teardown run.
        Form.reset();
        TRFAnimation::Shutdown();
        RFTest::TearDown();
    }
public:
    // Public because the test bodies are derived classes, and C++ does not let them form
    // &HtmlViewTest::Clicked for a protected member.
    void Clicked(TObject* sender) { ClickedBy = sender; }

protected:
    std::unique_ptr<TForm> Form;
    // Sender of the latest click, null until there is one.
    TObject* ClickedBy = nullptr;
};

// Searches depth first in document order and returns null when the tree holds no text. The
// static_cast depends on IsContainer being true for TRFItems alone.
TRFIText* FirstText(TRFItems* c)
{
    for (auto& i : c->Children) {
        if (auto* t = dynamic_cast<TRFIText*>(i.get()))
            return t;
        if (i->IsContainer())
            if (TRFIText* t = FirstText(static_cast<TRFItems*>(i.get())))
                return t;
    }
    return nullptr;
}

}  // namespace

TEST_F(HtmlViewTest, BrowserStartsEachDocumentAfresh)
{
    auto* b = new TRFBrowser(Form.get());
    b->SetParent(Form.get());
    b->SetBounds(0, 0, 400, 300);
    EXPECT_EQ(b->Styles->GetTextStyle(0).Size, 12);
    EXPECT_EQ(b->Styles->GetTextStyle(1).Size, 12);
    EXPECT_TRUE(b->ShowHint());
    EXPECT_FALSE(b->ParentShowHint());
    // Leaves the tags open on purpose, so that colour, font size, bold and link are all still in
    // force when the text ends.
    b->LoadHtml("<body bgcolor=#ffff00><font size=7><b><a href=\"http://x.example/\">first", nullptr);
    EXPECT_EQ(b->Links.Count(), 2);
    b->LoadHtml("second", nullptr);
    ASSERT_EQ(b->Root->GetCount(), 1);
    TRFIText* t = FirstText(b->Root.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Text(), "second");
    // Style 0 at size 12 shows that neither the size nor the bold of the first document carried
    // over.
    EXPECT_EQ(t->TextStyle, 0);
    EXPECT_EQ(b->Styles->GetTextStyle(t->TextStyle).Size, 12);
    // One entry is there even without a link, so the earlier count of 2 was that entry plus the
    // anchor.
    EXPECT_EQ(b->Links.Count(), 1);
    EXPECT_EQ(b->Color(), clWindow);
    EXPECT_GT(b->DocHeight, 0);  // laid out
}

TEST_F(HtmlViewTest, BrowserPassesControlClicksAndReadsValues)
{
    auto* b = new TRFBrowser(Form.get());
    b->SetParent(Form.get());
    b->SetBounds(0, 0, 400, 300);
    // The cast is needed because this has the type of the generated test class, while the method
    // belongs to the fixture.
    b->OnControlClick = TNotifyEvent(static_cast<HtmlViewTest*>(this), &HtmlViewTest::Clicked);
    TTagAttribs values;
    // Matched by name with the text input, which starts out holding "Ivan"; CollectFormValues
    // reads it back below.
    values.Add("who", "Ivan");
    b->LoadHtml("<input type=text name=who><input type=submit name=go value=Send>", &values);
    uitest::ProcessEvents();
    TWTButton* button = nullptr;
    for (int i = 0; i < b->ControlCount(); ++i)
        if (auto* w = dynamic_cast<TWTButton*>(b->Controls(i)))
            button = w;
    ASSERT_NE(button, nullptr);
    uitest::Click(button, {5, 5});
    // The sender is the button inside the document, not the browser that passes the event on.
    EXPECT_EQ(ClickedBy, button);
    // Goes from the window control back to its document item, which is where the HTML attributes
    // are kept.
    auto* item = dynamic_cast<TRFHTMLInput*>(FindRFItemOfControl(b->Root.get(), button));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Attributes.GetValue("name"), "go");
    TTagAttribs read;
    CollectFormValues(b->Root.get(), read);
    EXPECT_EQ(read.GetValue("who"), "Ivan");
    // The controls go with the document.
    const int before = b->ControlCount();
    b->LoadHtml("none", nullptr);
    // Compares with the earlier count, so other children of the browser do not matter; the two
    // inputs account for the difference of 2.
    EXPECT_EQ(b->ControlCount(), before - 2);
}

TEST_F(HtmlViewTest, AutoHeightFollowsLinesAndPixels)
{
    auto* panel = new TPanel(Form.get());
    panel->SetParent(Form.get());
    panel->SetBounds(0, 0, 300, 50);
    panel->SetBevelOuter(bvNone);
    // With the bevel off, this border alone separates panel and view: 3 pixels above and 3 below
    // give the 6 used in the checks.
    panel->SetBorderWidth(3);
    auto* v = new TRFControlAutoH(Form.get());
    v->SetParent(panel);
    // The view fills the panel, so a change of its height has to go through the panel's height.
    v->SetAlign(alClient);
    TRFStyles styles;
    v->Styles = &styles;
    // Both limits apply together, and the smaller resulting height wins.
    v->MaxLines = 3;
    v->MaxHeight = 100;
    uitest::ProcessEvents();
    v->Root->AddText("one short line", 0, false, -1);
    v->Reformat(false);
    const TRFLineObj first = v->Root->Lines.at(0);
    const TRFSides insets = v->Root->GetInsets();
    EXPECT_EQ(v->ClientHeight(), insets.Top + first.Height + insets.Bottom);
    EXPECT_EQ(v->DocHeight, v->ClientHeight());
    EXPECT_FALSE(v->ScrollBarVisible(SB_VERT));
    EXPECT_EQ(panel->Height(), v->ClientHeight() + 6);  // the panel fits the view and its border
    // Width of the layout without a scroll bar, kept to compare with the layout that has one.
    const int wideWidth = v->LastWidth;

    for (int i = 0; i < 10; ++i)
        v->Root->AddText("line " + std::to_string(i), 0, true, -1);
    v->Reformat(false);
    ASSERT_GE(v->Root->Lines.size(), 10u);
    // A reference into the current layout, to be used before the next Clear or Reformat.
    const TRFLineObj& third = v->Root->Lines[2];
    // The bottom of the third line plus the insets, cut at MaxHeight.
    const int threeLines = std::min(100, insets.Top + third.Top + third.Height + insets.Bottom);
    EXPECT_EQ(v->ClientHeight(), threeLines);
    EXPECT_TRUE(v->ScrollBarVisible(SB_VERT));
    // The text must have been laid out again in the width that the bar leaves over.
    EXPECT_EQ(v->LastWidth, wideWidth - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(panel->Height(), threeLines + 6);  // grew with it, frame kept

    // A tall line: the pixel bound wins.
    v->Clear();
    // Three blocks give three lines, which MaxLines still allows, so only MaxHeight can limit the
    // view.
    for (int i = 0; i < 3; ++i)
        v->Root->AddBlock(0)->AddText("big", 0, false, -1);
    TRFTextStyle huge;
    huge.Size = 40;
    const int ts = styles.AddTextStyle(huge, true);
    // Item 0 of each block is the text just added. Its style is switched before Reformat, so the
    // layout sees only the large size.
    for (auto& c : v->Root->Children)
        static_cast<TRFIText*>(static_cast<TRFItems*>(c.get())->GetItem(0))->TextStyle = ts;
    v->Reformat(false);
    EXPECT_EQ(v->ClientHeight(), 100);

    // And shrinks back.
    v->Clear();
    v->Root->AddText("x", 0, false, -1);
    v->Reformat(false);
    // Well below the 100 of the step before, so a height left over from it would fail here.
    EXPECT_LT(v->ClientHeight(), 40);
    EXPECT_FALSE(v->ScrollBarVisible(SB_VERT));
    EXPECT_EQ(panel->Height(), v->ClientHeight() + 6);
}

TEST_F(HtmlViewTest, RoundedLabels)
{
    auto* view = new TRFControl(Form.get());
    view->SetParent(Form.get());
    view->SetBounds(0, 0, 400, 100);
    TRFStyles styles;
    view->Styles = &styles;
    TRFTextStyle pill;
    pill.Background = 0x3070E0;
    pill.Color = clWhite;
    const int tsPill = styles.AddTextStyle(pill, true);
    TRFParaStyle bare;
    const int psBare = styles.AddParaStyle(bare, true);
    view->Root->ParaStyle = psBare;

    auto* cut = new TRFIILabelRoundCorners(view->Root.get());
    view->Root->AddItem(cut);
    cut->Text = "abcdef";
    // Limits what is drawn and measured, while GetText still returns the whole string.
    cut->MaxChars = 3;
    cut->TextStyle = tsPill;
    auto* plain = new TRFIILabelRoundCorners(view->Root.get());
    view->Root->AddItem(plain);
    plain->Text = "i";
    int painted = 0;
    // The plus turns the lambda into a plain function pointer, which needs it to capture nothing;
    // the counter's address arrives as the first argument instead.
    plain->OnPaint = TRFLabelPaintEvent(&painted, +[](int* n, TRFIILabelRoundCorners*, TCanvas*, TRect) { ++*n; });
    view->Reformat(false);

    EXPECT_EQ(cut->ShownText(), "abc");
    EXPECT_EQ(cut->GetText(), "abcdef");
    // The text width plus 6 pixels, but at least the height, so a short label does not get
    // narrower than its rounded ends.
    EXPECT_EQ(cut->GetWidth(), std::max(cut->GetHeight(), styles.TextExtentInStyle("abc", tsPill).cx + 6));
    EXPECT_GE(plain->GetWidth(), plain->GetHeight());  // never narrower than high
    // The height comes from the sample "Wp" and not from the label's own text, with 10 as the
    // lower limit.
    EXPECT_EQ(plain->GetHeight(), std::max(10, styles.TextExtentInStyle("Wp", 0).cy));

    QImage img = uitest::Render(view);
    TRect r;
    cut->GetBounds(true, r);
    // Inside the pill: its colour; the rounded corner: the view's.
    EXPECT_EQ(uitest::PixelAt(img, r.Left + r.Width() / 2, r.Bottom - 2), TColor(0x3070E0));
    EXPECT_EQ(uitest::PixelAt(img, r.Left, r.Top), TColor(0xFFFFFF));
    TRect p;
    plain->GetBounds(true, p);
    // Without a background colour no box is drawn.
    EXPECT_EQ(uitest::PixelAt(img, p.Left + 1, p.Bottom - 2), TColor(0xFFFFFF));
    // At least once, since the number of paint passes is not fixed.
    EXPECT_GE(painted, 1);
    uitest::SaveScreenshot(img, "rf_round_labels");
}

TEST_F(HtmlViewTest, AutoHeightSettlesWhenTheScrollBarChangesTheLayout)
{
    // Wrapped text whose line count depends on whether the scroll bar takes
    // its width: showing or hiding the bar must not resize the view again
    // and again.
    auto* v = new TRFControlAutoH(Form.get());
    v->SetParent(Form.get());
    v->SetBounds(0, 0, 200, 40);
    v->MaxLines = 3;
    v->MaxHeight = 100;
    TRFStyles styles;
    v->Styles = &styles;
    // The literal is split after \x9b because the digit 2 behind it would otherwise be read as
    // part of the hex escape.
    const char raw[] = "<h2>\xba\xc3\xd0\x9b" "2>`table border=1><tr bgcolor=red><td colspan=2>a<td>b<tr><td>"
                       "<input type=checkagree=1\r\ns=2\0<h2>F</h2>`table border=2><tr bgcolor=red><td colspan=2>"
                       "a<td>bbox name=agree <tr><tcadp";
    // The text contains a zero byte, so the length is passed explicitly, less the terminator;
    // built from the pointer alone the string would end at that byte.
    const std::string html(raw, sizeof raw - 1);
    AddHtmlText(v, html, nullptr);
    v->Reformat(false);
    uitest::ProcessEvents();
    EXPECT_LE(v->ClientHeight(), 100);
    const int h = v->ClientHeight();
    // Narrower and back again: at the same width the height must be the same, whatever layout came
    // before.
    v->SetWidth(190);
    uitest::ProcessEvents();
    v->SetWidth(200);
    uitest::ProcessEvents();
    EXPECT_EQ(v->ClientHeight(), h);
}

TEST_F(HtmlViewTest, BrowserSettlesWhenTheScrollBarChangesTheLayout)
{
    const char raw[] = "<h2>\xba\xc3\xd0\x9b" "2>`table border=1><tr bgcolor=red><td colspan=2>a<td>b<tr><td>"
                       "<input type=checkagree=1\r\ns=2\0<h2>F</h2>`table border=2><tr bgcolor=red><td colspan=2>"
                       "a<td>bbox name=agree <tr><tcadp";
    // Eleven heights, 90 to 120 in steps of 3, to cover views just too low and just high enough
    // for the document.
    for (int height = 90; height <= 120; height += 3) {
        auto* b = new TRFBrowser(Form.get());
        b->SetParent(Form.get());
        b->SetBounds(0, 0, 200, height);
        b->LoadHtml(std::string(raw, sizeof raw - 1), nullptr);
        uitest::ProcessEvents();
        // Both widths are set before any event is processed, unlike in the auto-height test, so
        // the two changes follow each other directly.
        b->SetWidth(190);
        b->SetWidth(200);
        uitest::ProcessEvents();
        EXPECT_EQ(b->MessageDepth(), 0);
        // The bar shows exactly when the document is taller than the view.
        EXPECT_EQ(b->ScrollBarVisible(SB_VERT), b->DocHeight > b->ClientHeight()) << height;
        // Removes the view before the next height, so there is one browser on the form at a time.
        delete b;
    }
}
