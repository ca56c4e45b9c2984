// Document model: building, pieces, packed sizes, positions and hit tests.

#include "richformat/RFTable.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

class ModelTest : public RFTest {};

TEST_F(ModelTest, EmptyContainer)
{
    TDoc d;
    d.Root.TextPos = 7;
    EXPECT_EQ(d.Root.GetEndPos(), 7);
    EXPECT_EQ(d.Root.GetSelLength(), 0);
    EXPECT_EQ(d.Root.GetText(), "");
    EXPECT_EQ(d.Root.FindItemAt(7), nullptr);
}

TEST_F(ModelTest, AddTextSplitsTabsAndExtendsTheLastRun)
{
    TDoc d;
    d.Root.AddText("a\t\tb", 0, false, -1);
    ASSERT_EQ(d.Root.GetCount(), 3);
    EXPECT_EQ(TextAt(&d.Root, 0)->Text(), "a");
    auto* tab = dynamic_cast<TRFITabulation*>(d.Root.GetItem(1));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->Count, 2);
    EXPECT_EQ(tab->GetText(), "\t\t");
    EXPECT_EQ(TextAt(&d.Root, 2)->Text(), "b");
    d.Root.AddText("c", 0, false, -1);
    EXPECT_EQ(d.Root.GetCount(), 3);
    EXPECT_EQ(TextAt(&d.Root, 2)->Text(), "bc");
    // Another style or link makes a new run.
    d.Root.AddText("d", 1, false, -1);
    d.Root.AddText("e", 1, false, 3);
    ASSERT_EQ(d.Root.GetCount(), 5);
    EXPECT_TRUE(d.Root.GetItem(4)->Flags & ifHasLink);
    EXPECT_EQ(d.Root.GetText(), "a\t\tbcde");
}

TEST_F(ModelTest, NewLineMarksOnlyTheFirstItem)
{
    TDoc d;
    d.Root.AddText("x", 0, false, -1);
    d.Root.AddText("y\tz", 0, true, -1);
    ASSERT_EQ(d.Root.GetCount(), 4);
    EXPECT_TRUE(d.Root.GetItem(0)->Flags & ifInline);
    EXPECT_FALSE(d.Root.GetItem(1)->Flags & ifInline);  // not appended to x
    EXPECT_TRUE(d.Root.GetItem(2)->Flags & ifInline);
    EXPECT_TRUE(d.Root.GetItem(3)->Flags & ifInline);
}

TEST_F(ModelTest, LongTextGoesOnInFurtherRuns)
{
    TDoc d;
    std::string word(70000, 'w');
    word[65533] = 'x';
    word[65534] = 'y';
    d.Root.AddText(word, 0, true, -1);
    ASSERT_EQ(d.Root.GetCount(), 2);
    EXPECT_EQ(TextAt(&d.Root, 0)->Text().size(), size_t(kRFMaxRunLength));
    EXPECT_EQ(TextAt(&d.Root, 1)->Text().size(), size_t(70000 - kRFMaxRunLength));
    EXPECT_FALSE(d.Root.GetItem(0)->Flags & ifInline);
    EXPECT_TRUE(d.Root.GetItem(1)->Flags & ifInline);
    EXPECT_EQ(d.Root.GetText(), word);
    d.Layout(400);
    EXPECT_EQ(d.Root.GetEndPos(), 70000);
    // A full run is never extended past its limit.
    d.Root.AddText("z", 0, false, -1);
    EXPECT_EQ(TextAt(&d.Root, 1)->Text().back(), 'z');
}

TEST_F(ModelTest, Pieces)
{
    struct Row { const char* text; std::vector<std::pair<int, int>> pieces; } rows[] = {
        {"x\r\ny", {{1, 1}, {4, 1}}},
        {"x\n", {{1, 1}, {3, 0}}},
        {"\n\n", {{1, 0}, {2, 0}, {3, 0}}},
        {"abc", {{1, 3}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        TRFIText t(nullptr);
        t.SetText(r.text);
        ASSERT_EQ(t.Pieces.size(), r.pieces.size());
        for (size_t i = 0; i < r.pieces.size(); ++i) {
            EXPECT_EQ(t.Pieces[i].Start, r.pieces[i].first);
            EXPECT_EQ(t.Pieces[i].Length, r.pieces[i].second);
        }
    }
    TDoc d;
    d.Root.AddText("hello", 0, false, -1);
    TRFIText* t = TextAt(&d.Root, 0);
    t->Measure(d.Styles.get());
    int w = t->Pieces[0].Width;
    EXPECT_EQ(w, d.Width("hello"));
    t->SetText("hello");
    EXPECT_TRUE(t->Flags & ifMeasured);
    t->SetText("hello!");
    EXPECT_FALSE(t->Flags & ifMeasured);
}

TEST_F(ModelTest, PackedSizes)
{
    struct Row { const char* text; uint32_t packed; } rows[] = {
        {"", 0}, {"120", 120u << 16 | 1}, {"50%", 50u << 16 | 2}, {"12px", 12u << 16 | 1},
        {"12PX", 12u << 16 | 1}, {"0", 0}, {"abc", 0}, {"70000", 65535u << 16 | 1},
        {"12em", 12u << 16}, {"7p", 7u << 16},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(ParseRFSize(r.text), r.packed);
    }
    EXPECT_EQ(MakeRFSize(2, 50), 50u << 16 | 2);
    EXPECT_EQ(MakeRFSize(1, 0), 0u);
    EXPECT_EQ(MakeRFSize(1, 90000), 65535u << 16 | 1);
    EXPECT_EQ(ResolveRFSize(MakeRFSize(2, 50), 301), 150);
    EXPECT_EQ(ResolveRFSize(MakeRFSize(2, 50), 303), 152);
    EXPECT_EQ(ResolveRFSize(MakeRFSize(1, 40), 303), 40);
    EXPECT_EQ(ResolveRFSize(12u << 16, 303), 0);
}

TEST_F(ModelTest, PositionsAndHitTests)
{
    TDoc d;
    d.Root.ParaStyle = d.BareBlock();
    d.Root.AddText("one", 0, false, -1);
    d.Root.AddText("two", 1, false, -1);
    TRFItems* b = d.Root.AddBlock(d.BareBlock());
    b->AddText("three", 0, false, -1);
    d.Layout(400);
    TRFItem* one = d.Root.GetItem(0);
    TRFItem* two = d.Root.GetItem(1);
    EXPECT_EQ(one->TextPos, 0);
    EXPECT_EQ(two->TextPos, 3);
    EXPECT_EQ(b->TextPos, 6);
    EXPECT_EQ(d.Root.GetEndPos(), 11);
    EXPECT_EQ(d.Root.FindItemAt(4), two);
    EXPECT_EQ(d.Root.FindItemAt(6), b->GetItem(0));
    EXPECT_EQ(d.Root.FindItemAt(11), nullptr);
    EXPECT_EQ(d.Root.FindItemAt(-1), nullptr);
    // Right of the last item of the first line: after that item.
    TRect r2;
    two->GetBounds(false, r2);
    // The view's rule: before an item its start, after it its end.
    auto posOf = [&](int res, TRFItem* hit, TPoint p) {
        return res < 0 ? hit->TextPos : res > 0 ? hit->TextPos + hit->GetSelLength()
                                                : hit->TextPosAt(d.Styles.get(), p);
    };
    TRFItem* hit = nullptr;
    TPoint right{r2.Right + 30, r2.Top + 2};
    int res = d.Root.HitTest(right, hit);
    EXPECT_EQ(std::abs(res), 2);  // inside the root, between children
    EXPECT_EQ(posOf(res, hit, right), 6);
    res = two->HitTest(right, hit);
    EXPECT_EQ(res, 1);
    EXPECT_EQ(hit, two);
    // Inside a word: exact hit, position by characters.
    res = d.Root.HitTest({1, r2.Top + 2}, hit);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(hit, one);
    EXPECT_EQ(hit->TextPosAt(d.Styles.get(), {1, r2.Top + 2}), 0);
    int wOn = d.Width("on");
    EXPECT_EQ(hit->TextPosAt(d.Styles.get(), {wOn + 1, r2.Top + 2}), 2);
    // Below everything: the last child, result 1 from the root's own box.
    res = d.Root.HitTest({5, d.Root.Height + 50}, hit);
    EXPECT_EQ(res, 1);
    EXPECT_EQ(hit, b);
    EXPECT_EQ(d.Root.FindByLink(-1), &d.Root);
    b->LinkIndex = 4;
    EXPECT_EQ(d.Root.FindByLink(4), b);
}

TEST_F(ModelTest, DeepNestingStopsAtTheLimit)
{
    TDoc d;
    TRFItems* c = &d.Root;
    for (int i = 0; i < 1000; ++i)
        c = c->AddBlock(0);
    EXPECT_EQ(c->Depth, kRFMaxDepth);
    c->AddText("deep", 0, false, -1);
    TRFITable* t = c->AddTable(1, 1);
    EXPECT_LE(t->Depth + 1, kRFMaxDepth);
    d.Layout(300);
    EXPECT_GT(d.Root.Height, 0);
    EXPECT_EQ(d.Root.GetEndPos(), 4);  // "deep"; the empty cell covers nothing
}
