// The view control: layout and scrolling, mouse selection, words, links,
// copying, searching and keeping the reading position on resize.

#include <QMouseEvent>

#include "platform/core/cp1251.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/messages.h"
#include "richformat/RFControl.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

// Drives a live TRFControl much as a user would. A test fills View->Root, lays it out with
// Reformat, sends mouse and key events through Qt or messages through Perform, and then reads the
// scroll position, selection, clipboard or events back. Text positions become mouse points through
// PointOf, which needs a finished layout and the current ScrollTop. Press, MoveHeld and Release
// split a drag into steps so that the state can be checked between them.
class ViewTest : public RFViewTest {
protected:
    void SetUp() override
    {
        RFViewTest::SetUp();
        ShowView(360, 260, 300, 200);
    }
    // n paragraphs, each a block of its own.
    void Paragraphs(int n, const std::string& text)
    {
        View->Clear();
        // The number at the end of each text keeps the paragraphs distinct.
        for (int i = 0; i < n; ++i)
            View->Root->AddBlock(0)->AddText(text + " " + std::to_string(i), 0, false, -1);
        // Heights and caret rectangles are read right after this helper, so the new content has to
        // be laid out here.
        View->Reformat(false);
    }
    void Press(TPoint p) { QTest::mousePress(uitest::MouseWidget(View), Qt::LeftButton, {}, {p.X, p.Y}); }
    void Release(TPoint p) { QTest::mouseRelease(uitest::MouseWidget(View), Qt::LeftButton, {}, {p.X, p.Y}); }
    void MoveHeld(TPoint p)
    {
        QWidget* w = uitest::MouseWidget(View);
        // The event is built by hand because QTest's mouse move does not say which button is held.
        // For a move the button that changed is none, while the left one is in the set of held
        // buttons.
        QMouseEvent e(QEvent::MouseMove, QPointF(p.X, p.Y), w->mapToGlobal(QPointF(p.X, p.Y)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // Client point of a text position (middle of its caret rectangle).
    TPoint PointOf(int pos)
    {
        // The caret rectangle is in document coordinates, so ScrollTop is taken off to get a
        // client point. The one pixel added to the left puts the point inside the character that
        // follows the position.
        TRect r;
        View->Root->GetCaretRect(pos, r);
        return {r.Left + 1, r.Top + r.Height() / 2 - View->ScrollTop};
    }

};

TEST_F(ViewTest, WithoutStyles)
{
    View->Styles = nullptr;
    // Without styles no layout is possible and the result is -1; a successful layout gives 1, as
    // the huge word test shows.
    EXPECT_EQ(View->Reformat(false), -1);
    View->Invalidate();
    QImage img = uitest::Render(View);
    uitest::SaveScreenshot(img, "rf_view_no_styles");
    // Something dark (the message) at the top left, nothing further down.
    int dark = 0;
    // Counts pixels darker than mid grey in the top left 150 by 20 pixels. This proves that
    // something was written without depending on the font's exact shapes.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 150; ++x)
            dark += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(dark, 20);
    // A point further down still has the window colour, so no content was painted there.
    EXPECT_EQ(uitest::PixelAt(img, 100, 100), ColorToRGB(clWindow));
    EXPECT_FALSE(View->ScrollBarVisible(SB_VERT));
    // A view laid out before it had styles shows no scroll bar either.
    TRFControl fresh(Form.get());
    fresh.SetParent(Form.get());
    fresh.SetBounds(0, 0, 100, 100);
    // Handled before Perform returns, so the scroll bar can be checked at once.
    fresh.Perform(WM_RF_REFORMAT);
    EXPECT_FALSE(fresh.ScrollBarVisible(SB_VERT));
}

TEST_F(ViewTest, ScrollLimitsAndBar)
{
    Paragraphs(3, "short");
    EXPECT_LT(View->DocHeight, View->ClientHeight());
    // The result tells whether the view moved. A document shorter than the window has 0 as its
    // only scroll position.
    EXPECT_FALSE(View->SetScrollTop(50));
    EXPECT_EQ(View->ScrollTop, 0);
    EXPECT_FALSE(View->ScrollBarVisible(SB_VERT));
    Paragraphs(100, "line");
    EXPECT_TRUE(View->ScrollBarVisible(SB_VERT));
    EXPECT_TRUE(View->SetScrollTop(1000000));
    // Too large a value is clamped to the last position that still fills the window.
    EXPECT_EQ(View->ScrollTop, View->DocHeight - View->ClientHeight());
    View->HideScrollBar = true;
    // The flag is put into effect by this call, even though the document is still too long for the
    // window.
    View->UpdateScrollBar(true);
    EXPECT_FALSE(View->ScrollBarVisible(SB_VERT));
    // Keys and the scroll bar's messages.
    View->SetScrollTop(0);
    uitest::Key(View, Qt::Key_PageDown);
    // A page is exactly one client height and a line step is 10 pixels, for the keys and the
    // scroll bar alike.
    EXPECT_EQ(View->ScrollTop, View->ClientHeight());
    uitest::Key(View, Qt::Key_Up);
    EXPECT_EQ(View->ScrollTop, View->ClientHeight() - 10);
    View->Perform(WM_VSCROLL, SB_BOTTOM);
    EXPECT_EQ(View->ScrollTop, View->DocHeight - View->ClientHeight());
    View->Perform(WM_VSCROLL, SB_LINEUP);
    EXPECT_EQ(View->ScrollTop, View->DocHeight - View->ClientHeight() - 10);
    uitest::Key(View, Qt::Key_Home);
    EXPECT_EQ(View->ScrollTop, 0);
}

TEST_F(ViewTest, ClicksSelectionAndLinks)
{
    View->Clear();
    // Links keeps the address and returns an index; the text item stores only that index.
    int link = View->Links.Add("https://example.org/");
    TRFItems* b = View->Root->AddBlock(0);
    b->AddText("before ", 0, false, -1);
    b->AddText("the link", 0, false, link);
    b->AddText(" after", 0, false, -1);
    View->Reformat(false);
    std::vector<TRFItem*> clicked;
    // An event needs an object and one of its methods, so this small sink gathers the clicked
    // items in the vector outside it.
    struct TSink {
        std::vector<TRFItem*>* out;
        void Clicked(TRFControl*, TRFItem* i) { out->push_back(i); }
    } sink{&clicked};
    View->OnLinkClick = TRFLinkClickEvent(&sink, &TSink::Clicked);
    TRFItem* linkItem = b->GetItem(1);
    TPoint inLink = PointOf(linkItem->TextPos + 2);

    View->SetSelection(1, 3, false);
    uitest::Click(View, PointOf(3 + 7));  // "be|fore": collapses
    EXPECT_EQ(View->SelLength, 0);
    // A link clicked without a selection.
    uitest::Click(View, inLink);
    // Must stop here on failure, because the next line reads the first element.
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], linkItem);
    // Inside a selection: only collapses.
    View->SetSelection(0, 20, false);
    uitest::Click(View, inLink);
    EXPECT_EQ(clicked.size(), 1u);
    EXPECT_EQ(View->SelLength, 0);
    // Dragging the mouse selects from the press to the pointer.
    Press(PointOf(1));
    MoveHeld(PointOf(5));
    // The press at 1 is the fixed end and the pointer at 5 the moving one, which gives 4
    // positions.
    EXPECT_EQ(View->SelStart, 1);
    EXPECT_EQ(View->SelLength, 4);
    Release(PointOf(5));
    // The right button on a link selects the whole link.
    uitest::Click(View, inLink, Qt::RightButton);
    EXPECT_EQ(View->SelStart, linkItem->TextPos);
    EXPECT_EQ(View->SelLength, 8);
    int s, l;
    View->GetLinkRange(nullptr, s, l);
    // With no item there is no range, which the start shows as -1.
    EXPECT_EQ(s, -1);
}

TEST_F(ViewTest, DragStartsOnlyPastTheThreshold)
{
    Paragraphs(1, "drag these words around");
    View->SetSelection(5, 10, false);
    // The selection covers positions 5 to 14, so 8 lies inside it.
    TPoint inside = PointOf(8);
    // Less than the threshold, then release: collapses.
    Press(inside);
    // A press inside the selection does not start a new one: whether it becomes a drag or a plain
    // click is left open until the mouse moves or is released.
    EXPECT_TRUE(View->DragCandidate);
    MoveHeld({inside.X + 2, inside.Y});
    // Two pixels decide nothing yet, so the selection has to survive this move.
    EXPECT_EQ(View->SelLength, 10);
    Release({inside.X + 2, inside.Y});
    EXPECT_EQ(View->SelLength, 0);
    // Past the threshold: a drag starts and the selection stays.
    View->SetSelection(5, 10, false);
    Press(inside);
    // The distance is taken from Mouse, so the test holds for other threshold settings.
    MoveHeld({inside.X + Mouse->DragThreshold() + 1, inside.Y});
    EXPECT_FALSE(View->DragCandidate);
    // Without an anchor, further moves cannot change the selection while the drag runs.
    EXPECT_EQ(View->Anchor, -1);
    EXPECT_EQ(View->SelLength, 10);
    Release({inside.X + 30, inside.Y});
    // After a drag the release must not collapse the selection as it did above.
    EXPECT_EQ(View->SelLength, 10);
}

TEST_F(ViewTest, AutoScrollSteps)
{
    Paragraphs(200, "scroll");
    // Scrolled well away from the top, so that there is room to scroll in both directions.
    View->SetScrollTop(2000);
    Press(PointOf(View->Root->FindItemAt(0) ? 0 : 0));
    // The sign is the direction, negative for up, and the size grows with the distance outside the
    // window. Steps start at 5: both 5 and 9 pixels above give 5, while 10 gives 10. Far outside
    // the step stops at 160, and inside the window it is 0.
    struct Row { int y; int step; } rows[] = {
        {-5, -5}, {-9, -5}, {-10, -10}, {-300, -160}, {View->ClientHeight() + 3, 5},
        {View->ClientHeight() + 500, 160}, {50, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.y);
        MoveHeld({20, r.y});
        EXPECT_EQ(View->AutoScrollStep(), r.step);
    }
    MoveHeld({20, -5});
    int before = View->ScrollTop;
    // No mouse event is sent while waiting: the view has to keep scrolling by itself while the
    // pointer rests outside.
    ASSERT_TRUE(uitest::WaitFor([&] { return View->ScrollTop != before; }, 2000));
    // Several steps may have passed before the wait ends, so the distance is checked as a multiple
    // of the step of 5 and not as one exact value.
    EXPECT_EQ((before - View->ScrollTop) % 5, 0);
    EXPECT_GT(View->SelLength, 0);  // the selection follows the scrolling
    Release({20, -5});
    // The pointer is still outside, so it is the release that ends the scrolling.
    EXPECT_EQ(View->AutoScrollStep(), 0);
}

TEST_F(ViewTest, DoubleClickSelectsACyrillicWord)
{
    View->Clear();
    TRFItems* b = View->Root->AddBlock(0);
    b->AddText(W("Привет, большой мир!"), 0, false, -1);
    View->Reformat(false);
    // "Привет" has six letters; with the comma and the space the second word starts at 8.
    int start = 8;  // "большой"
    uitest::DblClick(View, PointOf(start + 3));
    EXPECT_EQ(View->SelStart, start);
    EXPECT_EQ(View->SelLength, 7);
    EXPECT_EQ(View->GetSelText(), W("большой"));
    // The double click's own mouse down and up leave the word selected.
    EXPECT_EQ(View->Anchor, -1);
    EXPECT_FALSE(View->DragCandidate);
    // Punctuation after the word is left out.
    uitest::DblClick(View, PointOf(17));
    EXPECT_EQ(View->GetSelText(), W("мир"));
}

TEST_F(ViewTest, CopyingAndFinding)
{
    View->Clear();
    View->Root->AddBlock(0)->AddText("first block", 0, false, -1);
    TRFItems* second = View->Root->AddBlock(0);
    second->AddText(W("Второй блок: МИР и мир, мирный"), 0, false, -1);
    second->AddText("\tend", 1, false, -1);
    View->Reformat(false);
    // The break between blocks takes no position: "block" is 6 to 10 and the second block starts
    // at 11. Eleven positions therefore reach the end of the second block's first word, although
    // the copied text also has a line break.
    View->SetSelection(6, 5 + 6, false);  // "block", the break, a word
    EXPECT_EQ(View->GetSelText(), std::string("block\r\n") + W("Второй"));
    uitest::Key(View, Qt::Key_A, Qt::ControlModifier);
    uitest::Key(View, Qt::Key_C, Qt::ControlModifier);
    // The tab starts a new item with another style but stays on the same line, so no break comes
    // before it.
    std::string all = "first block\r\n" + W("Второй блок: МИР и мир, мирный") + "\tend";
    EXPECT_EQ(Clipboard()->AsText(), all);
    EXPECT_EQ(View->GetTextRange(0, 0), "");
    // The length of "first block", which is the second block's first position.
    int base = 11;
    // Offsets in the second block are 13 for the capitals, 19 for the separate word and 24 for the
    // longer word that begins with it. Without frDown the search runs upwards and takes the last
    // match; adding frWholeWord rejects 24 and leaves 19. The tab takes position 30, so "end" is
    // at 31.
    struct Row { const char* text; int options; int start; int found; } rows[] = {
        {"мир", frDown, 0, base + 13},
        {"мир", frDown | frMatchCase, 0, base + 19},
        {"мир", frDown | frWholeWord | frMatchCase, 0, base + 19},
        {"мир", 0, 0, base + 24},  // up: the last one, inside "мирный"
        {"мир", frWholeWord, 0, base + 19},
        {"МИРН", frDown, 0, base + 24},
        {"нет", frDown, 0, -1},
        {"end", frDown, 0, base + 31},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " " + std::to_string(r.options));
        EXPECT_EQ(View->FindText(r.start, -1, r.options, W(r.text)), r.found);
    }
    // Starting one position after the capitals begin skips them.
    EXPECT_EQ(View->FindText(base + 14, -1, frDown, W("мир")), base + 19);
    // A match must lie wholly inside the range. The capitals end at offset 15, so a length of base
    // + 16 just holds them and one less cuts their last letter off.
    EXPECT_EQ(View->FindText(0, base + 16, frDown, W("мир")), base + 13);
    EXPECT_EQ(View->FindText(0, base + 15, frDown, W("мир")), -1);
    // With case matched, the first hit would be at offset 19, outside the range.
    EXPECT_EQ(View->FindText(0, base + 16, frDown | frMatchCase, W("мир")), -1);
}

TEST_F(ViewTest, ResizeKeepsTheReadingPosition)
{
    // At the very end: stays at the end.
    Paragraphs(60, "some words that wrap when the view gets narrow enough to wrap them");
    View->SetScrollTop(View->DocHeight);
    // A narrower view wraps more and makes the document taller, so keeping the old ScrollTop would
    // no longer show the end.
    View->SetBounds(0, 0, 220, 200);
    // Lets events queued by the resize run before the position is checked.
    uitest::ProcessEvents();
    EXPECT_EQ(View->ScrollTop, View->DocHeight - View->ClientHeight());
    // In the middle of a long paragraph: the line of that paragraph's start
    // stays at the top.
    View->Clear();
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += "line " + std::to_string(i) + "\n";
    // All 200 lines form one item, so keeping only the top item would lose the place: the row
    // inside it has to be kept as well.
    View->Root->AddText(lines, 0, false, -1);
    View->SetBounds(0, 0, 300, 200);
    View->Reformat(false);
    auto* run = dynamic_cast<TRFIText*>(View->Root->GetItem(0));
    ASSERT_NE(run, nullptr);
    View->SetScrollTop(run->GetRowRect(50).Top);
    View->SetBounds(0, 0, 260, 180);
    uitest::ProcessEvents();
    // The row is measured again after the new layout. The lines are short enough not to wrap at
    // 260 pixels, so row 50 is still the same line.
    EXPECT_EQ(View->ScrollTop, run->GetRowRect(50).Top);
    // The picture cache's message lays out again at the same place.
    View->SetScrollTop(run->GetRowRect(70).Top);
    View->Perform(WM_RF_REFORMAT);
    EXPECT_EQ(View->ScrollTop, run->GetRowRect(70).Top);
    EXPECT_EQ(View->LastWidth, View->ClientWidth());
}

TEST_F(ViewTest, GotoAnchorAndSelectionRules)
{
    Paragraphs(80, "para");
    int a = View->Links.Add("target");
    auto* target = dynamic_cast<TRFItems*>(View->Root->GetItem(60));
    // The block carries the index of the name, which makes it the place GotoAnchor looks for.
    target->LinkIndex = a;
    View->GotoAnchor("target");
    // A block close to the end cannot reach the top of the window, so the expected value is capped
    // at the scroll limit.
    EXPECT_EQ(View->ScrollTop, std::min(target->GetTop(), View->DocHeight - View->ClientHeight()));
    View->GotoAnchor("");
    int end = View->Root->GetEndPos();
    // A start past the end is pulled back to the end, where nothing is left to select.
    View->SetSelection(end + 5, 3, false);
    EXPECT_EQ(View->SelStart, end);
    EXPECT_EQ(View->SelLength, 0);
    // Length -1 runs to the end of the document, whereas -7 gives an empty selection at position
    // 0.
    View->SetSelection(4, -1, false);
    EXPECT_EQ(View->SelLength, end - 4);
    View->SetSelection(4, -7, false);
    EXPECT_EQ(View->SelStart, 0);
    EXPECT_EQ(View->SelLength, 0);
    // Scrolled into view with its margin.
    View->SetScrollTop(0);
    View->SetSelection(target->TextPos, 2, true);
    TRect r;
    View->Root->GetCaretRect(target->TextPos + 2, r);
    // Coming from above, the end of the selection stops 40 pixels over the lower edge. With a
    // caret bottom at 900 and a client height of 200, ScrollTop is 740 and the caret's bottom is
    // at 160 in the window.
    EXPECT_EQ(View->ScrollTop, r.Bottom - View->ClientHeight() + 40);
    // A range that ends with the document brings the end into view.
    View->SetScrollTop(0);
    View->SetSelection(end - 3, 3, true);
    // The margin gives way to the scroll limit here, since nothing lies below the last line.
    EXPECT_EQ(View->ScrollTop, View->DocHeight - View->ClientHeight());
    // Above the view: 40 pixels of room above it.
    View->SetSelection(target->TextPos, 1, true);
    EXPECT_EQ(View->ScrollTop, target->GetItem(0)->GetTop() - 40);
}

TEST_F(ViewTest, HintsOfItems)
{
    View->Clear();
    TImageList il;
    il.SetSize(20, 20);
    TBitmap b(20, 20);
    il.Add(&b, nullptr);
    TRFItems* p = View->Root->AddBlock(0);
    p->AddText("see ", 0, false, -1);
    TRFIPicture* pic = p->AddPicture(0, &il, W("подсказка"), 0, -1);
    View->Reformat(false);
    TRect r;
    pic->GetBounds(false, r);
    // The first point is on the picture and the second on the text before it, which has no hint.
    // Nothing is scrolled, so document and client coordinates agree.
    struct Row { TPoint at; std::string hint; } rows[] = {
        {{r.Left + 5, r.Top + 5}, W("подсказка")},
        {{2, r.Top + 5}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at.X);
        THintInfo info;
        info.CursorPos = row.at;
        // Filled beforehand to show that an item without a hint clears the text instead of leaving
        // it alone.
        info.HintStr = "stale";
        View->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(info.HintStr, row.hint);
        if (!row.hint.empty()) {
            // The rectangle handed back is the picture's own, so the hint belongs to that area.
            EXPECT_EQ(info.CursorRect, r);
        }
    }
    // A picture covers max(1, length of its hint) positions and copies as it.
    EXPECT_EQ(pic->GetSelLength(), 9);
    // The length of 100 goes past the end and is cut there.
    EXPECT_EQ(View->GetTextRange(0, 100), "see " + W("подсказка"));
}

TEST_F(ViewTest, HugeWordIsShownSelectedAndCopiedWhole)
{
    View->Clear();
    std::string word(65535, 'a');
    // Every seventh letter is replaced, cycling through the 32 codes from 0xE0 to 0xFF. There is
    // no space anywhere, so the text can be broken into rows only inside the word.
    for (size_t i = 0; i < word.size(); i += 7)
        word[i] = char(0xE0 + i % 32);  // Cyrillic letters in between
    View->Root->AddBlock(0)->AddText(word, 0, false, -1);
    EXPECT_EQ(View->Reformat(false), 1);
    EXPECT_GT(View->DocHeight, View->ClientHeight());
    View->SetScrollTop(View->DocHeight / 2);
    uitest::Render(View);
    // The click lands in the middle of the document, so the word must be followed both ways far
    // beyond the visible rows.
    uitest::DblClick(View, {40, 40});
    EXPECT_EQ(View->GetSelText(), word);  // one word: all of it
    uitest::Key(View, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(View->GetSelText(), word);
    // These ten letters do occur, but more letters follow them, so they are not a whole word.
    EXPECT_EQ(View->FindText(0, -1, frDown | frWholeWord, word.substr(0, 10)), -1);
    // Position 70 holds the letter with offset 70 % 32 = 6. No earlier multiple of 7 gives that
    // offset, so the first match cannot come sooner.
    EXPECT_EQ(View->FindText(0, -1, frDown, word.substr(70, 10)), 70);
}

TEST_F(ViewTest, MiddleClickAndKeys)
{
    Paragraphs(2, "middle");
    int middles = 0;
    struct TSink {
        int* n;
        void Clicked(TObject*) { ++*n; }
    } sink{&middles};
    View->OnMiddleClick = TNotifyEvent(&sink, &TSink::Clicked);
    uitest::Click(View, {20, 10}, Qt::MiddleButton);
    EXPECT_EQ(middles, 1);
    // The press is remembered until the release, which has to clear it.
    EXPECT_FALSE(View->MiddlePressed);
    // Released outside the window: no click.
    QTest::mousePress(uitest::MouseWidget(View), Qt::MiddleButton, {}, {20, 10});
    // A click needs both halves inside the window; y = 500 is far below it.
    QTest::mouseRelease(uitest::MouseWidget(View), Qt::MiddleButton, {}, {20, 500});
    EXPECT_EQ(middles, 1);
    EXPECT_EQ(View->Perform(WM_GETDLGCODE), 129);
    View->SetSelection(0, 6, false);
    // Known old contents make a copy that did nothing show up as a failure.
    Clipboard()->SetAsText("old");
    uitest::Key(View, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(Clipboard()->AsText(), "middle");
}
