// TExVSTree offscreen: the message over an empty tree, its own column
// sizing, type-ahead over all columns, pictures in cells, the widest cell
// of a column, and its own tooltip over node images.

#include <QScrollBar>

#include <stdexcept>

#include "controls/ExVSTree.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/vtree/VTQt.h"

using uitest::PixelAt;

namespace {

// One node's text, one cell per column. The node's Data points straight at a Row, so a Row must
// keep its address as long as the tree holds that node.
struct Row {
    std::string Cells[3];
};

// Builds a form with one tree for each test and answers the tree's events from its own fields. The
// handlers read those fields when the tree calls them, so a test steers the next hint or paint by
// changing a field, with no new handler needed.
class ExVSTreeTest : public uitest::UiTest {
public:
    // TEST_F bodies run in a generated subclass, so a plain "this" there has another type. This
    // gives the event constructors the ExVSTreeTest pointer that the handlers' signatures name.
    ExVSTreeTest* Self() { return this; }

    void SetUp() override
    {
        UiTest::SetUp();
        form = NewForm<TForm>();
        form->SetBounds(0, 0, 360, 240);
        tree = new TExVSTree(form);
        tree->SetParent(form);
        tree->SetBounds(5, 5, 340, 220);
        tree->OnGetText = TVTGetTextEvent(Self(), &ExVSTreeTest::GetText);
    }
    // Freeing the form takes the tree with it before the base class tears down. The rows are
    // members, so they outlive the tree and no node is left with a dangling Data pointer.
    void TearDown() override
    {
        form->Free();
        UiTest::TearDown();
    }
    // Gives the cell text, or the static text when asked for ttStatic. Static text exists only for
    // column 0 or a negative column, the case of a tree without columns. A node without data
    // leaves the string as it came in.
    void GetText(TBaseVirtualTree*, PVirtualNode n, TColumnIndex c, TVTTextType t, std::string& s)
    {
        auto* r = static_cast<Row*>(n->Data);
        if (!r)
            return;
        if (t == ttStatic) {
            s = c <= 0 ? staticText : "";
            return;
        }
        // A negative column reads cell 0, so tests without header columns still get the first
        // text.
        s = r->Cells[std::max(0, c)];
    }
    // Appends a top-level node. The vector holds pointers, so when it grows only the pointers move
    // and the Row addresses given to earlier nodes stay valid. Rows are not removed when nodes are
    // deleted.
    PVirtualNode Add(const std::string& a, const std::string& b = "", const std::string& c = "")
    {
        rows.push_back(std::make_unique<Row>(Row{{a, b, c}}));
        return tree->AddChild(nullptr, rows.back().get());
    }
    void AddColumns(std::initializer_list<int> widths)
    {
        for (int w : widths)
            tree->Header()->Columns()->Add()->SetWidth(w);
        tree->Header()->SetOptions(tree->Header()->Options() << hoVisible);
    }
    void Show()
    {
        form->Show();
        uitest::ProcessEvents(20);
    }
    // Offset of the rows' area inside the tree's view. Rendered images and hint positions count
    // from the view's corner while cell rectangles count from the viewport, so both helpers below
    // add this offset.
    TPoint Vp()
    {
        QPoint p = tree->View()->viewport()->mapTo(tree->View(), QPoint(0, 0));
        return {p.x(), p.y()};
    }
    // Counts pixels of a colour inside a rectangle of the rows' area.
    int CountColor(const QImage& img, TRect r, TColor c)
    {
        // The right and bottom edges are exclusive. The match is exact, so smoothed glyph edges in
        // blended shades are not counted; callers therefore test for "some" or "none" rather than
        // for an exact amount.
        TPoint o = Vp();
        int n = 0;
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                if (PixelAt(img, x + o.X, y + o.Y) == c)
                    ++n;
        return n;
    }
    // Asks the tree for its hint as the application would, at a point in viewport coordinates. The
    // message carries the address of a local, which works because the reply is read after Perform
    // has returned.
    THintInfo HintAt(TPoint client)
    {
        THintInfo info;
        info.HintControl = tree;
        TPoint o = Vp();
        info.CursorPos = {client.X + o.X, client.Y + o.Y};
        // A preset text shows whether the tree replaced it: an empty result afterwards means the
        // tree cleared it, not that nobody touched it.
        info.HintStr = "default";
        tree->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
        return info;
    }

    TForm* form = nullptr;
    TExVSTree* tree = nullptr;
    // Owns the data behind the nodes; see Add for why these are pointers and not plain Rows.
    std::vector<std::unique_ptr<Row>> rows;
    std::string staticText;
    // Picture width reported for column 0 by the handler in the picture test; 0 stands for no
    // picture.
    int picture = 0;
    std::string special;
    bool useSpecial = false;
    // Counts calls of the hint correction event, so a test can tell a hint that was handed out
    // from one that was only armed.
    int corrected = 0;
};

TEST_F(ExVSTreeTest, EmptyTextShowsCentredOnlyOverAnEmptyTree)
{
    // Red is used nowhere else in this test's setup, so red pixels can be taken for the message.
    tree->EmptyTextColor = clRed;
    Show();
    tree->SetEmptyText(W("Нет объектов для отображения"));
    EXPECT_TRUE(tree->EmptyTextShown());
    uitest::ProcessEvents();
    QImage img = uitest::Render(tree);
    uitest::SaveScreenshot(img, "exvstree_empty_text");
    int cw = tree->View()->viewport()->width(), ch = tree->View()->viewport()->height();
    // The text sits in the middle band, none of it near the top or bottom.
    EXPECT_GT(CountColor(img, Rect(0, ch / 2 - 8, cw, ch / 2 + 8), clRed), 20);
    EXPECT_EQ(CountColor(img, Rect(0, 0, cw, ch / 2 - 12), clRed), 0);
    EXPECT_EQ(CountColor(img, Rect(0, ch / 2 + 12, cw, ch), clRed), 0);
    // Left and right margins of the line are about equal.
    int left = cw, right = 0;
    TPoint o = Vp();
    for (int y = ch / 2 - 8; y < ch / 2 + 8; ++y)
        for (int x = 0; x < cw; ++x)
            if (PixelAt(img, x + o.X, y + o.Y) == clRed) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // The left margin is left and the right one is cw - 1 - right. With cw 340, left 100 and right
    // 238 they are 100 and 101, a difference of 1, which passes.
    EXPECT_LE(std::abs(left - (cw - 1 - right)), 3);

    // Each step starts from the state the one before it left, so the order of the table matters.
    // The action gets the fixture as an argument, which leaves only the node to be captured.
    struct Step {
        const char* name;
        std::function<void(ExVSTreeTest&)> act;
        bool shown;
    };
    // Captured by reference because one step creates the node and the next one deletes it.
    PVirtualNode first = nullptr;
    const Step steps[] = {
        {"hidden", [](ExVSTreeTest& t) { t.tree->SetHideEmptyText(true); }, false},
        {"shown again", [](ExVSTreeTest& t) { t.tree->SetHideEmptyText(false); }, true},
        {"first node", [&first](ExVSTreeTest& t) { first = t.Add("one"); }, false},
        {"node gone", [&first](ExVSTreeTest& t) { t.tree->DeleteNode(first); }, true},
        {"filled in an update", [](ExVSTreeTest& t) {
             // Inside the update the flag still says "shown" although a node exists; it changes
             // only once EndUpdate has run. The check after the step then expects false.
             t.tree->BeginUpdate();
             t.Add("a");
             EXPECT_TRUE(t.tree->EmptyTextShown());  // until the structure notice
             t.tree->EndUpdate();
         }, false},
        {"cleared", [](ExVSTreeTest& t) { t.tree->Clear(); }, true},
        {"no text", [](ExVSTreeTest& t) { t.tree->SetEmptyText(""); }, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act(*this);
        EXPECT_EQ(tree->EmptyTextShown(), s.shown);
        uitest::ProcessEvents();
        // The flag and the painted pixels are compared with the same expectation, so neither can
        // drift from the other unnoticed.
        EXPECT_EQ(CountColor(uitest::Render(tree), Rect(0, ch / 2 - 8, cw, ch / 2 + 8), clRed) > 0, s.shown);
    }
}

// Column 0 takes what the other two leave, 60 + 80 = 140, but never gets narrower than the widest
// of them, 80. At width 120 the rest would be negative, so 80 is expected.
TEST_F(ExVSTreeTest, OwnAutoResizeFollowsTheWidthButKeepsTheWidestOther)
{
    AddColumns({100, 60, 80});
    // Both the index and the header's own option are set first, so that switching to the tree's
    // own sizing has an option to take away and, later, to give back.
    tree->Header()->SetAutoSizeIndex(0);
    tree->Header()->SetOptions(tree->Header()->Options() << hoAutoResize);
    Show();
    tree->SetOwnAutoResize(true);
    EXPECT_FALSE(tree->Header()->Options().Contains(hoAutoResize));
    TVirtualTreeColumns* cols = tree->Header()->Columns();
    // The columns fill the client area at once, before any resize has happened.
    EXPECT_EQ(cols->TotalWidth(), tree->ClientWidth());
    struct Step {
        int width;
        int expectCol0;  // -1: the client width less the others
    };
    // The widths grow, shrink, hit the lower limit twice and then come back, so the column must
    // also recover from the limit.
    const Step steps[] = {{390, -1}, {440, -1}, {300, -1}, {120, 80}, {60, 80}, {340, -1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.width);
        int before = cols->Items(0)->Width();
        int clientBefore = tree->ClientWidth();
        tree->SetWidth(s.width);
        uitest::ProcessEvents();
        int expect = s.expectCol0 >= 0 ? s.expectCol0 : tree->ClientWidth() - 140;
        EXPECT_EQ(cols->Items(0)->Width(), expect);
        // The column follows the client width pixel for pixel only if it was above the limit
        // before. Going from 60 to 340 it starts at 80, held there by the limit, so its growth is
        // smaller than that of the client area and the comparison is skipped.
        if (s.expectCol0 < 0 && before > 80) {
            EXPECT_EQ(cols->Items(0)->Width() - before, tree->ClientWidth() - clientBefore);
        }
    }
    // Off again: the header sizes the column itself.
    tree->SetOwnAutoResize(false);
    EXPECT_TRUE(tree->Header()->Options().Contains(hoAutoResize));
    // Without an auto-size column the main column is sized.
    cols->Items(0)->SetWidth(100);
    tree->Header()->SetAutoSizeIndex(-1);
    // With the index at -1 the main column, now column 1, takes the rest: the client width less
    // 100 for column 0 and 80 for column 2.
    tree->Header()->SetMainColumn(1);
    tree->SetOwnAutoResize(true);
    tree->SetWidth(400);
    uitest::ProcessEvents();
    EXPECT_EQ(cols->Items(1)->Width(), tree->ClientWidth() - cols->Items(0)->Width() - 80);
}

TEST_F(ExVSTreeTest, TypeAheadTriesEveryVisibleColumnInDisplayOrder)
{
    AddColumns({100, 100, 100});
    Show();
    PVirtualNode a = Add("Alpha", W("Москва"), "100");
    PVirtualNode b = Add("Beta", W("Казань"), W("кварц"));
    PVirtualNode c = Add("Gamma", "Kiev", W("Минск"));
    tree->SetIncrementalSearchEnabled(true);
    EXPECT_EQ(tree->IncrementalSearch(), isAll);
    tree->SetFocusedNode(a);
    struct Case {
        const char* typed;
        PVirtualNode expect;
    };
    const Case cases[] = {
        {"ка", b},   // second column, other case
        {"МИН", c},  // third column
        {"10", a},   // digits in the third column
        {"zz", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        // The search starts on a node other than the expected one, so a hit means it really moved.
        // For "10", which belongs to the first node, it starts on the third.
        tree->SetFocusedNode(k.expect == a ? c : a);
        PVirtualNode found = tree->FindIncremental(W(k.typed), tree->FocusedNode());
        EXPECT_EQ(found, k.expect);
    }
    // A hidden column is not searched.
    tree->Header()->Columns()->Items(2)->SetOptions(tree->Header()->Columns()->Items(2)->Options() >> coVisible);
    // The same letters found the third node a moment ago through column 2; with that column hidden
    // nothing is left to match.
    EXPECT_EQ(tree->FindIncremental(W("мин"), a), nullptr);
    // Typed keys go through the same comparison.
    tree->SetFocus();
    // Focus goes back to the first node so that the typed letters have to move it to the second.
    tree->SetFocusedNode(a);
    uitest::Type(tree, QString::fromUtf8("Каз"));
    EXPECT_EQ(tree->FocusedNode(), b);
    tree->SetIncrementalSearchEnabled(false);
    EXPECT_EQ(tree->IncrementalSearch(), isNone);
    // 'g' would fit "Gamma", so a null result shows that switching the search off also stops this
    // entry point.
    EXPECT_EQ(tree->TypeAhead('g'), nullptr);
}

TEST_F(ExVSTreeTest, PicturesNarrowTheTextAndMakeItCutOff)
{
    AddColumns({120, 80});
    tree->SetHintMode(hmTooltip);
    struct Pic {
        static void Is(ExVSTreeTest* self, TObject*, PVirtualNode, TColumnIndex c, int& w, int& kind)
        {
            // Only column 0 gets a picture; the width passed in for other columns is left alone.
            if (c == 0)
                w = self->picture;
            kind = 7;
        }
    };
    tree->OnIsTherePicture = TVTIsTherePictureEvent(Self(), &Pic::Is);
    Show();
    PVirtualNode n = Add("Medium text", "x");
    uitest::ProcessEvents();
    int textW = tree->GetNodeTextWidth(n, 0);
    // The table below expects no cut with a 20 pixel picture. That holds only if text, both
    // margins and the picture fit into 120 pixels, so an unusually wide font stops the test here.
    ASSERT_LT(textW + 2 * tree->TextMargin() + 20, 120);
    TRect cell = tree->CellLayout(n, 0).Cell;
    // 30 pixels into the cell and half way down, so the hint is asked for column 0 of this node.
    TPoint mid{cell.Left + 30, (cell.Top + cell.Bottom) / 2};
    struct Case {
        int picture;
        bool cut;
    };
    // The third case leaves exactly textW pixels and nothing for the margins: with a text of 70
    // the picture takes 50 and 70 remain, so the text counts as cut. The last picture is wider
    // than the whole column.
    const Case cases[] = {{0, false}, {20, false}, {120 - textW, true}, {200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        picture = c.picture;
        THintInfo info = HintAt(mid);
        // A cut text is offered in full as the tooltip, while one that fits clears the preset
        // hint.
        EXPECT_EQ(info.HintStr, c.cut ? "Medium text" : "");
    }
    // Painted text stops before the picture: nothing dark in its place.
    picture = 60;
    // Changing the field tells the tree nothing, so it has to be invalidated before the new width
    // can show in the image.
    tree->InvalidateView();
    uitest::ProcessEvents();
    QImage img = uitest::Render(tree);
    uitest::SaveScreenshot(img, "exvstree_picture_cell");
    TRect strip = Rect(cell.Right - 60, cell.Top, cell.Right, cell.Bottom);
    EXPECT_EQ(CountColor(img, strip, clBlack), 0);
    picture = 0;
    tree->InvalidateView();
    uitest::ProcessEvents();
    // The counter-check: without a picture black pixels do appear at the left of the cell, so the
    // zero above was not caused by text painted in some other colour.
    EXPECT_GT(CountColor(uitest::Render(tree), Rect(cell.Left, cell.Top, cell.Left + 60, cell.Bottom), clBlack), 0);
}

TEST_F(ExVSTreeTest, MaxColumnWidthCoversTheWidestCellAndItsStaticText)
{
    AddColumns({50, 50});
    Show();
    Add("a", "short");
    PVirtualNode wide = Add("a much longer name", "x");
    // What the column adds once around its text. It is not added again when static text joins in,
    // as the third expectation shows.
    const int extra = tree->Margin() + tree->TextMargin() + 2;
    EXPECT_EQ(tree->GetMaxColumnWidth(0), tree->GetNodeTextWidth(wide, 0) + extra);
    staticText = "(static)";
    // Static text is available now but the paint option is still off, so the width must not
    // change.
    EXPECT_EQ(tree->GetMaxColumnWidth(0), tree->GetNodeTextWidth(wide, 0) + extra);  // not shown
    tree->SetPaintOptions(tree->PaintOptions() << toShowStaticText);
    EXPECT_EQ(tree->GetMaxColumnWidth(0),
              tree->GetNodeTextWidth(wide, 0) + tree->GetNodeTextWidth(wide, 0, ttStatic) + extra);
    tree->Clear();
    // An empty tree gives plain 0, without even the margins.
    EXPECT_EQ(tree->GetMaxColumnWidth(0), 0);
}

// Without a handler an empty text means an empty column. The handler then gives the opposite
// answer for both columns, so both results flip and the text no longer decides.
TEST_F(ExVSTreeTest, ColumnEmptyAsksTheOwner)
{
    AddColumns({50, 50});
    PVirtualNode n = Add("a", "");
    EXPECT_FALSE(tree->ColumnIsEmpty(n, 0));
    EXPECT_TRUE(tree->ColumnIsEmpty(n, 1));
    struct Own {
        static void Empty(ExVSTreeTest*, TObject*, PVirtualNode, TColumnIndex c, bool& e) { e = c == 0; }
    };
    tree->OnGetIsColumnEmpty = TVTGetIsColumnEmptyEvent(Self(), &Own::Empty);
    EXPECT_TRUE(tree->ColumnIsEmpty(n, 0));
    EXPECT_FALSE(tree->ColumnIsEmpty(n, 1));
}

TEST_F(ExVSTreeTest, SpecialTooltipOverNodeImages)
{
    // The list lives on the stack and goes away before TearDown frees the tree, so the test has to
    // detach it at its end.
    TImageList images(nullptr);
    QImage blue(16, 16, QImage::Format_ARGB32);
    blue.fill(QColor(0, 0, 255));
    images.AddImage(blue);
    tree->SetImages(&images);
    struct H {
        // Every node has picture 0 for every image kind and column, so the layout below has an
        // image area to aim at.
        static void Img(ExVSTreeTest*, TBaseVirtualTree*, PVirtualNode, TVTImageKind, TColumnIndex, bool&, int& i) { i = 0; }
        static void Special(ExVSTreeTest* self, TObject*, PVirtualNode, TColumnIndex, std::string& s, bool& use)
        {
            s = self->special;
            use = self->useSpecial;
        }
        static void Correct(ExVSTreeTest* self, TObject*, THintInfo&) { ++self->corrected; }
    };
    tree->OnGetImageIndex = TVTGetImageEvent(Self(), &H::Img);
    tree->OnGetSpecialHint = TVTGetSpecialHintEvent(Self(), &H::Special);
    tree->OnCorrectHint = TVTCorrectHintEvent(Self(), &H::Correct);
    tree->SetHintMode(hmTooltip);
    Show();
    PVirtualNode n = Add("Node with image");
    Add("Second");
    uitest::ProcessEvents();
    // There are no header columns here, so the layout is asked for with NoColumn.
    TVTCellLayout l = tree->CellLayout(n, NoColumn);
    ASSERT_FALSE(l.Image.IsEmpty());
    // The middle of the 16 by 16 picture. The second point is at the same height but over the
    // text, so the two differ only in what lies under them.
    TPoint onImage{l.Image.Left + 8, l.Image.Top + 8};
    TPoint onText{l.Content.Left + 10, l.Image.Top + 8};
    special = W("Сотрудник в сети");

    // Not used: the base hint, and the correction runs.
    useSpecial = false;
    THintInfo info = HintAt(onImage);
    EXPECT_EQ(info.HintStr, "");
    EXPECT_EQ(tree->OwnTooltip(), nullptr);
    EXPECT_EQ(corrected, 1);

    useSpecial = true;
    // The tooltip takes two requests: the first one arms it, the second one opens the window.
    // Arming runs no correction, so the count stays at 1 until the window appears.
    info = HintAt(onImage);  // arms only
    EXPECT_TRUE(tree->TooltipArmed());
    EXPECT_EQ(tree->OwnTooltip(), nullptr);
    EXPECT_EQ(info.HintStr, "");
    EXPECT_EQ(corrected, 1);
    info = HintAt(onImage);  // shows
    ASSERT_NE(tree->OwnTooltip(), nullptr);
    EXPECT_TRUE(tree->OwnTooltip()->Visible());
    EXPECT_EQ(tree->OwnTooltip()->Caption(), special);
    EXPECT_EQ(info.HintStr, "");
    EXPECT_EQ(corrected, 2);
    TCanvas m;
    m.Font->Assign(*tree->Font());
    // The canvas measures with the tree's font. A text 100 wide with a text margin of 4 gives 100
    // + 6 + 8 + 2 = 116.
    EXPECT_EQ(tree->OwnTooltip()->Width(), m.TextWidth(special) + 6 + 2 * tree->TextMargin() + 2);
    EXPECT_EQ(tree->OwnTooltip()->Height(), m.TextHeight(special) + 6);
    THintWindow* shown = tree->OwnTooltip();
    HintAt(onImage);  // same place: the same window stays
    EXPECT_EQ(tree->OwnTooltip(), shown);
    EXPECT_EQ(corrected, 2);
    uitest::SaveScreenshot(shown->Widget()->grab().toImage(), "exvstree_special_tooltip");

    // Off the image: closed, and the base hint answers.
    info = HintAt(onText);
    EXPECT_EQ(tree->OwnTooltip(), nullptr);
    EXPECT_FALSE(tree->TooltipArmed());
    EXPECT_EQ(info.HintStr, "");  // the text fits: no tooltip of the base

    // A mouse move away closes it, and so does its timer.
    HintAt(onImage);
    // The window was closed and disarmed above, so it again needs one request to arm and one to
    // show.
    HintAt(onImage);
    ASSERT_NE(tree->OwnTooltip(), nullptr);
    QTest::mouseMove(tree->View()->viewport(), QPoint(onText.X, onText.Y));
    EXPECT_EQ(tree->OwnTooltip(), nullptr);
    HintAt(onImage);
    HintAt(onImage);
    ASSERT_NE(tree->OwnTooltip(), nullptr);
    // The timer message is sent directly, so the test doesn't wait for the real delay.
    tree->Perform(WM_TIMER, TExVSTree::kTooltipTimer);
    EXPECT_EQ(tree->OwnTooltip(), nullptr);
    EXPECT_FALSE(tree->TooltipArmed());
    // Must come before the local image list is destroyed, or the tree would keep a pointer to it
    // until the form is freed.
    tree->SetImages(nullptr);
}

// Meant to be looked at: it saves a picture of a tree with columns, check boxes, images and a
// selected row. The only check is the node count at the end.
TEST_F(ExVSTreeTest, Screenshots)
{
    AddColumns({150, 90, 80});
    TImageList images(nullptr);
    for (QColor col : {QColor(40, 160, 40), QColor(200, 120, 0)}) {
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        // A 10 by 10 square with 3 transparent pixels on each side of the 16 by 16 picture.
        for (int y = 3; y < 13; ++y)
            for (int x = 3; x < 13; ++x)
                img.setPixelColor(x, y, col);
        images.AddImage(img);
    }
    tree->SetImages(&images);
    struct H {
        static void Img(ExVSTreeTest*, TBaseVirtualTree*, PVirtualNode n, TVTImageKind, TColumnIndex c, bool&, int& i)
        {
            // Rows 0 and 2 get the first picture and row 1 the second. Other columns keep the
            // index they were called with.
            if (c == 0)
                i = int(n->Index % 2);
        }
    };
    tree->OnGetImageIndex = TVTGetImageEvent(Self(), &H::Img);
    tree->SetMiscOptions(tree->MiscOptions() << toCheckSupport);
    tree->SetSelectionOptions({toFullRowSelect});
    tree->SetPaintOptions(tree->PaintOptions() << toShowHorzGridLines);
    tree->Header()->Columns()->Items(0)->SetText(W("Сотрудник"));
    tree->Header()->Columns()->Items(1)->SetText(W("Отдел"));
    tree->Header()->Columns()->Items(2)->SetText(W("Телефон"));
    Show();
    const char* people[][3] = {{"Иванов Иван", "Продажи", "101"},
                               {"Петрова Анна", "Бухгалтерия", "102"},
                               {"Сидоров Пётр", "Склад", "103"}};
    for (auto& p : people) {
        PVirtualNode n = Add(W(p[0]), W(p[1]), p[2]);
        tree->SetCheckType(n, ctCheckBox);
    }
    tree->SetCheckState(tree->GetFirst(), csCheckedNormal);
    tree->SetFocus();
    // The second row is both selected and focused, after the tree itself has focus, so the saved
    // picture shows the focused state.
    tree->SetSelected(tree->GetNext(tree->GetFirst()), true);
    tree->SetFocusedNode(tree->GetNext(tree->GetFirst()));
    uitest::ProcessEvents();
    uitest::SaveScreenshot(uitest::Render(tree), "exvstree_columns");
    tree->SetImages(nullptr);
    EXPECT_EQ(tree->RootNodeCount(), 3u);
}

}  // namespace
