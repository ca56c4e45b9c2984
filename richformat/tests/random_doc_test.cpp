// Random documents of every item kind, laid out at several widths: text
// positions stay contiguous, every point maps to a position inside the
// document, copying loses nothing, and painting any part raises nothing.

#include <random>

#include "richformat/RFControl.h"
#include "richformat/RFPictures.h"
#include "richformat/RFTable.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

// Generates documents from seeded random choices and checks properties that must hold for whatever
// comes out, rather than comparing with fixed results. A builder fills the root block of a real
// control with nested items. The test then formats each document at four widths, collects its leaf
// items in order and compares their positions and text with what the control reports. Points,
// selection, scrolling, rendering and search are exercised on the same layout, so every check
// depends on the Reformat before it.
class RandomDocTest : public RFTest {};

namespace {

struct TBuilder {
    std::mt19937 Rng;
    TRFStyles* Styles;
    TImageList* Images;
    int Pick(int n) { return int(Rng() % unsigned(n)); }
    std::string Text()
    {
        static const char* parts[] = {"word ", "two words ", "\n", "\t", "long-unbroken-token", " ",
                                      "\xCF\xF0\xE8\xE2\xE5\xF2 ", "a", "\r\n", "  "};
        std::string s;
        for (int i = 0, n = 1 + Pick(6); i < n; ++i)
            s += parts[Pick(10)];
        return s;
    }
    void Fill(TRFItems* c, int depth)
    {
        for (int i = 0, n = 1 + Pick(6); i < n; ++i) {
            // Below depth 3 only the first four kinds, which hold no children, can be drawn, and
            // this ends the recursion. A block adds 1 to the depth and a table cell 2, so a cell
            // in a table at depth 3 is filled at depth 5 with leaves only.
            switch (Pick(depth > 3 ? 4 : 7)) {
            case 0:
            // C++ leaves the order in which these arguments are evaluated open, and each one draws
            // from Rng. A seed therefore repeats its document with the same build, but another
            // compiler may produce a different one.
            case 1: c->AddText(Text(), Pick(2), Pick(4) == 0, Pick(3) - 1); break;
            // The index is -1, 0 or 1 while the test's list holds one image, so two of three
            // pictures point outside their source.
            case 2: c->AddPicture(Pick(3) - 1, Images, "pic", Pick(4), -1); break;
            case 3: c->AddLine(clRed, Pick(2) == 0); break;
            case 4: Fill(c->AddBlock(Pick(3) - 1), depth + 1); break;
            case 5: {
                TRFITable* t = c->AddTable(Pick(3), Pick(3));
                for (int k = 0, m = Pick(4); k < m; ++k) {
                    if (Pick(3) == 0)
                        t->NextRowPos();
                    Fill(t->AddCell(1 + Pick(2), 1 + Pick(2)), depth + 2);
                }
                for (auto& cell : t->Children)
                    if (Pick(2))
                        static_cast<TRFItems*>(cell.get())->AddText(Text(), 0, false, -1);
                break;
            }
            default: {
                auto* cap = new TRFICaption(c);
                cap->Text = Pick(2) ? "caption text" : "";
                cap->Caption = Pick(2) ? "..." : "";
                cap->ParaStyle = Pick(3) - 1;
                c->AddItem(cap);
            }
            }
        }
    }
};

// Walks depth first, so the leaves come out in document order; containers are entered but not
// listed themselves.
void Leaves(TRFItem* item, std::vector<TRFItem*>& out)
{
    if (item->IsContainer()) {
        for (auto& c : static_cast<TRFItems*>(item)->Children)
            Leaves(c.get(), out);
    } else {
        out.push_back(item);
    }
}

// Leaf texts and the control's range text may differ in their line breaks, so both sides are
// stripped before comparing.
std::string WithoutBreaks(std::string s)
{
    std::string out;
    for (char ch : s)
        if (ch != '\r' && ch != '\n')
            out += ch;
    return out;
}

}  // namespace

TEST_F(RandomDocTest, InvariantsHold)
{
    TRFStyles styles;
    TImageList images;
    images.SetSize(12, 10);
    TBitmap b(12, 10);
    images.Add(&b, nullptr);
    std::unique_ptr<TForm> form(NewForm<TForm>(nullptr));
    form->SetBounds(0, 0, 700, 500);
    auto* view = new TRFControl(form.get());
    view->SetParent(form.get());
    view->Styles = &styles;
    form->Show();
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        view->Clear();
        TBuilder builder{std::mt19937(seed), &styles, &images};
        builder.Fill(view->Root.get(), 0);
        for (int width : {1, 37, 200, 640}) {
            SCOPED_TRACE(width);
            view->SetBounds(0, 0, width, 300);
            view->Reformat(false);
            std::vector<TRFItem*> leaves;
            Leaves(view->Root.get(), leaves);
            // Running sum of leaf lengths: each leaf must start where the previous one ended, and
            // the total must equal the root's end position.
            int pos = 0;
            std::string joined;
            for (TRFItem* l : leaves) {
                ASSERT_EQ(l->TextPos, pos);
                pos += l->GetSelLength();
                joined += l->GetText();
            }
            int end = view->Root->GetEndPos();
            ASSERT_EQ(end, pos);
            EXPECT_EQ(WithoutBreaks(view->GetTextRange(0, end)), WithoutBreaks(joined));
            // The grid starts outside the document and runs past its far edges. The x step is a
            // seventh of the width but at least 1, because at width 1 the division gives 0 and the
            // loop would not end.
            for (int y = -10; y < view->DocHeight + 10; y += 23)
                for (int x = -5; x < width + 5; x += std::max(1, width / 7)) {
                    int p = view->TextPosAtPoint(x, y - view->ScrollTop);
                    ASSERT_GE(p, 0);
                    ASSERT_LE(p, end);
                    int s = 0, l = 0;
                    view->WordRangeAt(x, y - view->ScrollTop, s, l);
                    // The length may come back negative, so it is clamped before the end of the
                    // range is checked.
                    ASSERT_LE(s + std::max(0, l), end);
                }
            view->SetSelection(end / 3, end / 3, false);
            view->SetScrollTop(view->DocHeight / 2);
            uitest::Render(view);
            EXPECT_GE(view->FindText(0, -1, frDown, "a"), -1);
        }
    }
}
