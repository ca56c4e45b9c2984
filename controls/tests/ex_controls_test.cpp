// The image list box, the memo reporting focus loss, colour blending and
// gradients, probed offscreen.

#include "platform/ui/tests/ui_harness.h"

#include <QListWidget>
#include <QScrollBar>

#include "controls/ExControls.h"
#include "platform/core/format.h"

using uitest::PixelAt;

namespace {

// An empty fixture: what its tests share comes from the harness base class, and each test builds
// its own form and controls.
class ExControlsTest : public uitest::UiTest {};

// The bitmap starts in one known colour, so a pixel that differs from it must have been drawn by
// the code under test. The caller owns the result.
std::unique_ptr<TBitmap> Blank(int w, int h, TColor c = clWhite)
{
    auto bmp = std::make_unique<TBitmap>(w, h);
    bmp->Canvas()->Brush->Color = c;
    bmp->Canvas()->FillRect(Rect(0, 0, w, h));
    return bmp;
}

QImage Square(QColor c)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

TEST_F(ExControlsTest, BlendColorsTable)
{
    struct Row { const char* name; TColor c1, c2; int percent; TColor want; };
    // A channel is c1 + (c2 - c1) * percent / 100, with halves going to the even number: 6 * 25 /
    // 100 = 1.5 gives 2, while 2 * 25 / 100 = 0.5 gives 0. Downwards, 200 to 100 at 70 gives 130.
    // At 0 and below, or 100 and above, the chosen colour comes back as passed, so a system colour
    // stays unresolved; in between the result is plain RGB.
    const Row rows[] = {
        {"half of black to white", clBlack, clWhite, 50, 0x808080},
        {"zero keeps a system colour", clBtnFace, clWhite, 0, clBtnFace},
        {"negative is zero", RGB(1, 2, 3), clWhite, -4, RGB(1, 2, 3)},
        {"hundred is the second", clBlack, clBtnFace, 100, clBtnFace},
        {"past hundred is the second", clBlack, clRed, 150, clRed},
        {"half rounds to even (0.5 -> 0)", RGB(0, 0, 0), RGB(2, 0, 0), 25, RGB(0, 0, 0)},
        {"half rounds to even (1.5 -> 2)", RGB(0, 0, 0), RGB(6, 0, 0), 25, RGB(2, 0, 0)},
        {"system colours resolved between", clBtnFace, clBtnFace, 30, ColorToRGB(clBtnFace)},
        {"downward channel", RGB(200, 100, 0), RGB(100, 0, 0), 70, RGB(130, 30, 0)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BlendColors(r.c1, r.c2, r.percent), r.want);
    }
}

TEST_F(ExControlsTest, GradientLinesAndEnds)
{
    struct Row { const char* name; TRect r; int dir; };
    const Row rows[] = {
        {"one row, direction 0", Rect(2, 2, 12, 3), 0},
        {"three rows, direction 0", Rect(2, 2, 12, 5), 0},
        {"five columns, direction 1", Rect(2, 2, 7, 10), 1},
        {"unknown direction", Rect(2, 2, 12, 12), 2},
        {"empty rectangle", Rect(2, 2, 12, 2), 0},
    };
    const TColor from = RGB(0, 0, 0), to = RGB(200, 100, 50);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new white bitmap for each row, larger than the rectangles, so that pixels just outside
        // them exist and can be checked for overdrawing.
        auto bmp = Blank(20, 20);
        DrawGradientRect(bmp->Canvas(), row.r, from, to, row.dir);
        // Direction 0 stacks horizontal lines down the height and direction 1 puts vertical lines
        // side by side across the width. n is the number of lines, and so of colour steps.
        const int n = row.dir == 0 ? row.r.Height() : row.r.Width();
        if (row.dir > 1 || n <= 0) {
            // An unknown direction or a rectangle without lines must leave the whole bitmap
            // untouched. ASSERT stops at the first wrong pixel instead of reporting up to 400 of
            // them.
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x)
                    ASSERT_EQ(PixelAt(*bmp, x, y), clWhite) << x << "," << y;
            continue;
        }
        for (int i = 0; i < n; ++i) {
            // The start colour is black, so line i is the end colour times i / (n - 1). With three
            // lines the middle one is (100, 50, 25). With five lines blue passes 12.5 and 37.5,
            // which nearbyint turns into 12 and 38, to the even number. A single line takes the
            // start colour, because n - 1 would divide by zero.
            const TColor want = n < 2 ? from
                                      : RGB(std::lround(200.0 * i / (n - 1)),
                                            int(std::nearbyint(100.0 * i / (n - 1))),
                                            int(std::nearbyint(50.0 * i / (n - 1))));
            // The probe is the first pixel of line i: its left end in direction 0, its top end in
            // direction 1.
            const int x = row.dir == 0 ? row.r.Left : row.r.Left + i;
            const int y = row.dir == 0 ? row.r.Top + i : row.r.Top;
            EXPECT_EQ(PixelAt(*bmp, x, y), want) << "line " << i;
        }
        // The end pixel of each line is left out.
        if (row.dir == 0)
            EXPECT_EQ(PixelAt(*bmp, row.r.Right, row.r.Top), clWhite);
        else
            EXPECT_EQ(PixelAt(*bmp, row.r.Left, row.r.Bottom), clWhite);
    }
}

TEST_F(ExControlsTest, EffectiveHintFollowsTheFirstDecidingControl)
{
    // The form is declared before the controls that name it as owner, so they are destroyed first,
    // while it still exists.
    TForm form;
    TPanel outer(&form), inner(&form);
    outer.SetParent(&form);
    inner.SetParent(&outer);
    TButton b(&form);
    b.SetParent(&inner);
    b.SetHint("button");
    struct Row { const char* name; bool formParent, formShow, outerParent, outerShow, btnParent, btnShow; const char* want; };
    // A control whose parent flag is true leaves the decision to the control above it. The first
    // one with the flag false decides, and its own hint text is returned if its show flag is set,
    // otherwise the default. In the last row the show flags are all true but nobody decides, so
    // the default is returned.
    const Row rows[] = {
        {"own setting, shown", true, false, true, false, false, true, "button"},
        {"own setting, not shown", true, true, true, true, false, false, "default"},
        {"outer panel decides: shown", true, false, false, true, true, false, "outer"},
        {"outer panel decides: not shown", true, true, false, false, true, true, "default"},
        {"nobody decides", true, true, true, true, true, true, "default"},
    };
    outer.SetHint("outer");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Setting ShowHint stops taking it from the parent, so it comes first.
        form.SetShowHint(r.formShow);
        form.SetParentShowHint(r.formParent);
        outer.SetShowHint(r.outerShow);
        outer.SetParentShowHint(r.outerParent);
        // The inner panel defers in every row and has no hint of its own, so the search from the
        // button has to pass through it to reach the outer panel.
        inner.SetParentShowHint(true);
        b.SetShowHint(r.btnShow);
        b.SetParentShowHint(r.btnParent);
        EXPECT_EQ(GetEffectiveHint(&b, "default"), r.want);
    }
}

// Two handlers of the same signature on one object, so comparing events shows which one a control
// holds. The test does not need to fire either.
struct MoveSpy : TObject {
    int calls = 0;
    void Moved(TObject*, TShiftState, int, int) { ++calls; }
    void Other(TObject*, TShiftState, int, int) {}
};

TEST_F(ExControlsTest, MouseMoveHandlerReachesEveryControlWithoutOne)
{
    TForm form;
    TPanel panel(&form);
    panel.SetParent(&form);
    TLabel label(&form), own(&form);
    label.SetParent(&panel);
    own.SetParent(&panel);
    MoveSpy spy;
    // Set before the call below: a control that already has a handler must keep it, and without
    // this one the label would simply take Moved.
    own.OnMouseMove = TMouseMoveEvent(&spy, &MoveSpy::Other);
    SetMouseMoveHandlerDeep(&form, TMouseMoveEvent(&spy, &MoveSpy::Moved));
    EXPECT_EQ(label.OnMouseMove, TMouseMoveEvent(&spy, &MoveSpy::Moved));
    EXPECT_EQ(panel.OnMouseMove, TMouseMoveEvent(&spy, &MoveSpy::Moved));
    EXPECT_EQ(own.OnMouseMove, TMouseMoveEvent(&spy, &MoveSpy::Other)) << "kept its own";
}

// A list box of six items on a form, with a list of two pictures.
struct ListFixture : TObject {
    // The form has to be declared before the image list and the box, because both are constructed
    // with its address.
    TForm form;
    TImageList images{&form};
    TImageListBox* box = new TImageListBox(&form);
    // The picture index for each item. The list holds two pictures, so 5 is out of range and -1
    // means none; both must draw nothing.
    std::vector<int> imageOf = {0, 1, 5, -1, 0, 1};
    ListFixture()
    {
        form.SetBounds(0, 0, 260, 200);
        images.AddImage(Square(Qt::red));
        images.AddImage(Square(Qt::blue));
        box->SetParent(&form);
        box->SetBounds(0, 0, 240, 180);
        box->SetItemHeight(20);
        box->SetImageList(&images);
        box->OnGetImageIndex = TGetItemImageIndexEvent(this, &ListFixture::ImageOf);
        // The objects are the numbers 1 to 6 cast to pointers, used as tags and not dereferenced.
        // Counting from 1 keeps the first item's object from being null.
        for (int i = 0; i < 6; ++i)
            box->Items()->AddObject("\xcf\xf3\xed\xea\xf2 " + std::to_string(i), reinterpret_cast<TObject*>(intptr_t(i + 1)));
    }
    // Tag n picks imageOf[n - 1]. Any other tag, such as the null object of an item added without
    // one, leaves the image index as the caller passed it. The tag belongs to the item and not to
    // its row, so the lookup still fits after a move.
    void ImageOf(TObject*, TObject* item, int& image)
    {
        const intptr_t n = reinterpret_cast<intptr_t>(item);
        if (n >= 1 && n <= intptr_t(imageOf.size()))
            image = imageOf[size_t(n - 1)];
    }
    // Counted by AllowMove; the scrolling test counts its own notices in it too.
    int moves = 0;
    void AllowMove(TObject*, int, int, bool& allow)
    {
        ++moves;
        allow = true;
    }
};

TEST_F(ExControlsTest, SelectionWithoutFocusUsesTheButtonFace)
{
    ListFixture f;
    auto* edit = new TEdit(&f.form);
    edit->SetParent(&f.form);
    // Below the list, which ends at 180, so the edit covers no item.
    edit->SetTop(185);
    f.form.Show();
    f.box->SetItemIndex(1);
    f.box->SetFocus();
    // Focus changes arrive through the event loop, so the test waits for them before it grabs the
    // picture.
    ASSERT_TRUE(uitest::WaitFor([&] { return f.box->Focused(); }, 2000));
    QWidget* vp = uitest::MouseWidget(f.box);
    TRect ir = f.box->ItemRect(1);
    QImage img = vp->grab().toImage();
    // Near the right edge, clear of the picture and the short caption, so this pixel shows the
    // selection's background.
    EXPECT_EQ(PixelAt(img, ir.Right - 4, ir.Top + 2), ColorToRGB(clHighlight));
    edit->SetFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return !f.box->Focused(); }, 2000));
    // The image is a snapshot, so it has to be grabbed again to show the colour without the focus.
    img = vp->grab().toImage();
    uitest::SaveScreenshot(uitest::Render(f.box), "image_list_box_unfocused_selection");
    EXPECT_EQ(PixelAt(img, ir.Right - 4, ir.Top + 2), ColorToRGB(clBtnFace));
}

TEST_F(ExControlsTest, ItemsDrawPicturesOnlyForValidIndexes)
{
    ListFixture f;
    f.box->SetStripedRows(true);
    f.form.Show();
    uitest::ProcessEvents();
    // Item rectangles are the viewport's coordinates.
    QImage img = uitest::MouseWidget(f.box)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    uitest::SaveScreenshot(uitest::Render(f.box), "image_list_box");
    uitest::SaveScreenshot(img, "image_list_box_viewport");
    struct Row { int item; TColor picture; };
    const Row rows[] = {{0, clRed}, {1, clBlue}, {2, clNone}, {3, clNone}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.item);
        TRect ir = f.box->ItemRect(r.item);
        // Even rows carry the stripe and odd rows the window colour.
        const TColor back = r.item % 2 ? ColorToRGB(clWindow) : TImageListBox::kStripeColor;
        const int mid = (ir.Top + ir.Bottom) / 2;
        // The picture sits at left + 2, vertically centred (16 high).
        const int picTop = (ir.Top + ir.Bottom - 16) / 2;
        if (r.picture != clNone) {
            // In a row 20 pixels high picTop is Top + 2. The probe lies one pixel inside the
            // picture's top left corner.
            EXPECT_EQ(PixelAt(img, ir.Left + 3, picTop + 1), r.picture);
        } else {
            // The 18 pixels are the 2-pixel margin and the picture's 16. Neither picture's colour
            // may appear there.
            for (int x = ir.Left; x < ir.Left + 18; ++x)
                for (TColor c : {clRed, clBlue})
                    ASSERT_NE(PixelAt(img, x, picTop + 1), c) << x;
        }
        // Left + 1 lies before the picture, so the stripe must run under the margin as well as to
        // the right end.
        EXPECT_EQ(PixelAt(img, ir.Left + 1, mid), back);
        EXPECT_EQ(PixelAt(img, ir.Right - 4, mid), back) << "stripes";
        // The text starts 2 pixels into its rectangle: after the picture's
        // 18 pixels with a picture, at the left edge without.
        int firstInk = -1;
        // Goes column by column from the left; the first pixel that is neither background nor
        // picture colour is the start of the text.
        for (int x = ir.Left; x < ir.Right && firstInk < 0; ++x)
            for (int y = ir.Top; y < ir.Bottom; ++y) {
                TColor p = PixelAt(img, x, y);
                if (p != back && p != ColorToRGB(r.picture)) {
                    firstInk = x;
                    break;
                }
            }
        if (r.picture == clNone)
            EXPECT_LT(firstInk, ir.Left + TImageListBox::kImageShift) << "no shift";
        else
            EXPECT_GE(firstInk, ir.Left + TImageListBox::kImageShift + 2) << "shifted";
    }
}

void DragItem(TImageListBox* box, int from, int to)
{
    QWidget* vp = uitest::MouseWidget(box);
    TRect a = box->ItemRect(from), b = box->ItemRect(to);
    QPoint pa(a.Left + 30, (a.Top + a.Bottom) / 2), pb(b.Left + 30, (b.Top + b.Bottom) / 2);
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, pa);
    // A move event has no changed button, so the left button is given as held in the buttons
    // argument instead. sendEvent handles it at once, before the release below.
    QMouseEvent move(QEvent::MouseMove, QPointF(pb), vp->mapToGlobal(QPointF(pb)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, pb);
}

TEST_F(ExControlsTest, MovingItemsByMouse)
{
    struct Row { const char* name; bool allow; bool handler; bool moved; };
    // The handler's answer overrides the list's own setting: in the last row moves are off, yet
    // the item moves.
    const Row rows[] = {
        {"move off, no handler", false, false, false},
        {"move on, no handler", true, false, true},
        {"move off, handler allows", false, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ListFixture f;
        f.box->SetAllowItemMove(r.allow);
        if (r.handler)
            f.box->OnNotifyMoveIndex = TNotifyMoveIndexEvent(&f, &ListFixture::AllowMove);
        f.form.Show();
        uitest::ProcessEvents();
        DragItem(f.box, 2, 5);
        // Moving item 2 to place 5 turns 0 1 2 3 4 5 into 0 1 3 4 5 2, so row 5 then holds the
        // item with tag 3.
        EXPECT_EQ(f.box->Items()->Strings(5), r.moved ? "\xcf\xf3\xed\xea\xf2 2" : "\xcf\xf3\xed\xea\xf2 5");
        EXPECT_EQ(f.box->Items()->Objects(5) == reinterpret_cast<TObject*>(intptr_t(3)), r.moved)
            << "the object travels with its item";
        if (r.moved) {
            EXPECT_EQ(f.box->ItemIndex(), 5);
        }
        EXPECT_EQ(f.box->DragIndex(), -1) << "release ends the drag";
    }
}

TEST_F(ExControlsTest, SwitchingMovesOffEndsTheDrag)
{
    ListFixture f;
    f.box->SetAllowItemMove(true);
    f.form.Show();
    uitest::ProcessEvents();
    QWidget* vp = uitest::MouseWidget(f.box);
    TRect a = f.box->ItemRect(2);
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(a.Left + 30, a.Top + 5));
    EXPECT_EQ(f.box->DragIndex(), 2);
    // Switched off between the press and the move, with the button still down. The drag index must
    // go at once, or the events below would carry on the old drag.
    f.box->SetAllowItemMove(false);
    EXPECT_EQ(f.box->DragIndex(), -1);
    TRect b = f.box->ItemRect(5);
    QPoint pb(b.Left + 30, b.Top + 5);
    QMouseEvent move(QEvent::MouseMove, QPointF(pb), vp->mapToGlobal(QPointF(pb)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, pb);
    EXPECT_EQ(f.box->Items()->Strings(2), "\xcf\xf3\xed\xea\xf2 2") << "nothing moved";
}

TEST_F(ExControlsTest, RaisingImageHandlerReachesOnExceptionWhilePainting)
{
    ListFixture f;
    std::string seen;
    struct Catcher : TObject {
        std::string* seen;
        void Handle(TObject*, const std::exception& e) { *seen = e.what(); }
    } catcher;
    catcher.seen = &seen;
    Application->OnException = TExceptionEvent(&catcher, &Catcher::Handle);
    // The handler throws while the list paints. Qt does not support exceptions passing through its
    // event handling, so the control has to catch it and hand it to OnException.
    f.box->OnGetImageIndex = TGetItemImageIndexEvent(
        &f, +[](ListFixture*, TObject*, TObject*, int&) { throw Exception("no picture"); });
    f.form.Show();
    uitest::ProcessEvents();
    uitest::Render(f.box);
    EXPECT_EQ(seen, "no picture");
}

TEST_F(ExControlsTest, DeleteSelectedSelectsTheNeighbour)
{
    struct Row { int count, selected; bool result; int wantIndex, wantCount; };
    const Row rows[] = {
        {3, 2, true, 1, 2},    // the last of three: the new last
        {3, 0, true, 0, 2},    // the first: the one now at its place
        {3, -1, false, -1, 3}, // nothing selected
        {1, 0, true, -1, 0},   // the only one
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.selected);
        TImageListBox box;
        for (int i = 0; i < r.count; ++i)
            box.Items()->Add(std::to_string(i));
        box.SetItemIndex(r.selected);
        EXPECT_EQ(box.DeleteSelected(), r.result);
        EXPECT_EQ(box.ItemIndex(), r.wantIndex);
        EXPECT_EQ(box.Count(), r.wantCount);
    }
}

TEST_F(ExControlsTest, ImageListFreedFirstIsForgotten)
{
    ListFixture f;
    // Made without an owner, so that the test can delete it while the list box still uses it.
    auto* images = new TImageList(nullptr);
    images->AddImage(Square(Qt::green));
    f.box->SetImageList(images);
    f.form.Show();
    uitest::ProcessEvents();
    delete images;
    EXPECT_EQ(f.box->ImageList(), nullptr);
    QImage img = uitest::MouseWidget(f.box)->grab().toImage();  // paints without the list
    TRect ir = f.box->ItemRect(0);
    // Inside the place of item 0's picture, which would be green here if the freed list were still
    // drawn.
    EXPECT_NE(PixelAt(img, ir.Left + 3, ir.Top + 4), RGB(0, 255, 0));
}

TEST_F(ExControlsTest, WheelAndScrollBarAnnounceTheScroll)
{
    ListFixture f;
    // With these the list has 36 rows of 20 pixels in a box 180 high, so there is something to
    // scroll.
    for (int i = 0; i < 30; ++i)
        f.box->Items()->Add("\xf1\xf2\xf0\xee\xea\xe0");
    int before = 0;
    f.box->OnBeforeVScroll = TNotifyEvent(
        &f, +[](ListFixture* self, TObject*) { ++self->moves; });
    f.form.Show();
    uitest::ProcessEvents();
    // Taken after the form is shown, so notices sent during the first layout do not count.
    before = f.moves;
    auto* list = static_cast<QListWidget*>(f.box->Widget());
    // triggerAction reports an action as a user's click on the bar does; setting the value
    // directly would not.
    list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(f.moves, before + 1);
    QWidget* vp = uitest::MouseWidget(f.box);
    QWheelEvent wheel(QPointF(10, 10), vp->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &wheel);
    // One wheel notch adds exactly one notice, although the wheel moves the scroll bar as well.
    EXPECT_EQ(f.moves, before + 2);
}

TEST_F(ExControlsTest, MemoReportsLosingTheFocus)
{
    TForm form;
    form.SetBounds(0, 0, 200, 120);
    auto* memo = new TMemoKillFocus(&form);
    memo->SetParent(&form);
    auto* edit = new TEdit(&form);
    edit->SetParent(&form);
    edit->SetTop(80);
    int lost = 0;
    memo->OnKillFocus = TNotifyEvent(&lost, +[](int* n, TObject*) { ++*n; });
    form.Show();
    form.BringToFront();
    uitest::ProcessEvents();
    memo->SetFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return memo->Focused(); }, 2000));
    // Gaining the focus must not be reported, only losing it.
    EXPECT_EQ(lost, 0);
    edit->SetFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return lost == 1; }, 2000));
}

}  // namespace
