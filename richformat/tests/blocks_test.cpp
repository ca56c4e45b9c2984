// Rules, captions, blocks and embedded controls.

#include "platform/ui/stdctrls.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

class BlocksTest : public RFTest {};

TEST_F(BlocksTest, RulesTakeTheRestOrTheWholeWidth)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    d.Root.AddText("text", 0, false, -1);
    TRFItem* inlineRule = d.Root.AddLine(clRed, false);
    d.Root.AddText("after", 0, false, -1);
    TRFItem* fullRule = d.Root.AddLine(clBlue, true);
    d.Root.AddText("last", 0, false, -1);
    d.Layout(300);
    EXPECT_EQ(inlineRule->GetWidth(), 300 - d.Width("text"));
    EXPECT_EQ(inlineRule->Line, 0);
    EXPECT_EQ(d.Root.GetItem(2)->Line, 1);
    EXPECT_EQ(fullRule->GetWidth(), 300);
    EXPECT_EQ(fullRule->Line, 2);
    EXPECT_EQ(d.Root.GetItem(4)->Line, 3);
    EXPECT_EQ(inlineRule->GetHeight(), 7);
    EXPECT_EQ(inlineRule->GetText(), " ");
    // Painted: a line at the top margin in its colour.
    TBitmap bmp(300, d.Root.Height);
    bmp.Canvas()->Brush->Color = clWhite;
    bmp.Canvas()->FillRect(Rect(0, 0, 300, d.Root.Height));
    TRFPaintContext pc;
    pc.Width = 300;
    pc.Height = d.Root.Height;
    pc.Styles = d.Styles.get();
    d.Root.Paint(bmp.Canvas(), pc);
    TRect r;
    fullRule->GetBounds(true, r);
    EXPECT_EQ(bmp.Canvas()->Pixel(150, r.Top + 3), clBlue);
    EXPECT_EQ(bmp.Canvas()->Pixel(150, r.Top + 2), clWhite);
    EXPECT_EQ(bmp.Canvas()->Pixel(1, r.Top + 3), clWhite);  // left margin
}

TEST_F(BlocksTest, CaptionShowsOneTextAndCopiesAnother)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    auto* cap = new TRFICaption(&d.Root);
    cap->Text = "abc";
    cap->Caption = "...";
    d.Root.AddItem(cap);
    d.Root.AddText("z", 0, false, -1);
    d.Layout(300);
    EXPECT_EQ(cap->GetText(), "abc");
    EXPECT_EQ(cap->GetSelLength(), 3);
    EXPECT_EQ(d.Root.GetItem(1)->TextPos, 3);
    EXPECT_EQ(cap->GetWidth(), d.Width("..."));
    EXPECT_EQ(d.Root.GetText(), "abcz");
    TRFICaption empty(&d.Root);
    EXPECT_EQ(empty.GetSelLength(), 1);
}

TEST_F(BlocksTest, BlockOverridesAndMinimumHeights)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    auto* b = static_cast<TRFDIV*>(d.Root.AddBlock(-1));
    TRFParaStyle st;
    EXPECT_FALSE(b->GetParaStyle(st));
    b->Background = clYellow;
    b->HAlign = 3;
    EXPECT_TRUE(b->GetParaStyle(st));
    EXPECT_EQ(st.Background, clYellow);
    EXPECT_EQ(st.HAlign, 3);
    // Half of the owner's content height from the previous layout.
    d.Root.MinHeight = MakeRFSize(1, 400);
    b->MinHeight = MakeRFSize(2, 50);
    d.Layout(200);
    d.Layout(200);
    EXPECT_EQ(b->Height, 200);
}

TEST_F(BlocksTest, HostedControlFollowsScrolling)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    TWinControl window;
    struct THost : TRFDocumentHost {
        using TRFDocumentHost::TRFDocumentHost;
        TWinControl* Window = nullptr;
        TWinControl* RFWindow() override { return Window; }
    } host(d.Styles.get());
    host.Window = &window;
    d.Root.View = &host;
    for (int i = 0; i < 30; ++i)
        d.Root.AddText("line\n", 0, false, -1);
    auto* button = new TButton(nullptr);
    button->SetBounds(0, 0, 80, 24);
    TRFIOutSideControl* item = d.Root.AddControl(button, true);
    EXPECT_EQ(button->Parent(), &window);
    EXPECT_EQ(button->Top(), -34);  // out of sight until placed
    d.Layout(300);
    int y = item->GetTop() + item->GetLineOffset();
    struct Row { int scroll; int top; } rows[] = {
        {0, 100000},          // below a 100-pixel window
        {y, 0},               // at the top
        {y - 10, 10},         // exactly at its place
        {y + 24 + 1, -34},    // wholly above: 10 above the top
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scroll);
        item->PlaceControl(r.scroll, 100);
        EXPECT_EQ(button->Top(), r.top);
        EXPECT_EQ(button->Left(), item->GetLeft());
        EXPECT_TRUE(item->Placed);
    }
    // Freed with the document when nobody owns it; the item hears of a
    // control freed by its owner and leaves it alone.
    TComponent owner;
    auto* owned = new TButton(&owner);
    TRFIOutSideControl* second = d.Root.AddControl(owned, true);
    delete owned;
    EXPECT_EQ(second->Control, nullptr);
    second->PlaceControl(0, 100);
    d.Root.Clear();  // frees button; must not touch the freed one
}

// A control that refuses to be moved.
class TStuckButton : public TButton {
public:
    using TButton::TButton;
    bool Refuse = false;
    void SetBounds(int l, int t, int w, int h) override
    {
        if (Refuse)
            throw std::runtime_error("cannot move");
        TButton::SetBounds(l, t, w, h);
    }
};

TEST_F(BlocksTest, ControlThatRaisesKeepsItsRoom)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    auto* b = new TStuckButton(nullptr);
    b->SetBounds(0, 0, 60, 20);
    d.Root.AddText("x", 0, false, -1);
    TRFIOutSideControl* item = d.Root.AddControl(b, false);
    d.Root.AddText("y", 0, false, -1);
    d.Layout(300);
    EXPECT_EQ(item->GetWidth(), 60);
    b->Refuse = true;
    item->PlaceControl(0, 100);
    EXPECT_FALSE(item->Placed);
    b->Refuse = false;
    int top = b->Top();
    item->PlaceControl(0, 100);  // never moved again
    EXPECT_FALSE(item->Placed);
    EXPECT_EQ(b->Top(), top);
    d.Layout(300);
    EXPECT_EQ(item->GetWidth(), 60);  // its room stays
    EXPECT_EQ(d.Root.GetItem(2)->Line, 0);
    delete b;  // freed by somebody else: the item hears of it
    EXPECT_EQ(item->Control, nullptr);
}
