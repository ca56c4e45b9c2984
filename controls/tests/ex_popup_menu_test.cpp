// The owner-drawn popup menu: row sizes, separators, selection, checks and
// over-images, probed on bitmaps and in the open menu.

#include "platform/ui/tests/ui_harness.h"

#include <QMouseEvent>
#include <QWidgetAction>

#include <algorithm>

#include "controls/ExPopupMenu.h"
#include "platform/core/cp1251.h"

using uitest::PixelAt;

namespace {

// An empty fixture. The tests draw single rows on bitmaps through DrawRow or open the menu for
// real and grab it.
class ExPopupMenuTest : public uitest::UiTest {};

// The parent is menu.Items() for a top-level row, or another item, which then opens a submenu.
// Each item made here is a TExMenuItem, so callers may cast the result to that type.
TMenuItem* AddItem(TMenu* menu, TMenuItem* parent, const std::string& caption)
{
    auto* it = new TExMenuItem(menu);
    it->SetCaption(caption);
    parent->Add(it);
    return it;
}

// A 16 x 16 picture of one colour, or transparent with one coloured centre
// pixel block.
QImage Picture(QColor fill, bool centreOnly)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(centreOnly ? QColor(Qt::transparent) : fill);
    // Pixels 6 to 9 both ways: the block covers (7, 7) but not (1, 1), the two points probed in
    // the over-image test.
    if (centreOnly)
        for (int y = 6; y < 10; ++y)
            for (int x = 6; x < 10; ++x)
                img.setPixelColor(x, y, fill);
    return img;
}

// Draws one row without opening the menu, by calling the same measure and draw steps in order. The
// caller chooses the width, so probe positions do not depend on the caption; the height is the
// measured one.
std::unique_ptr<TBitmap> DrawRow(TExPopupMenu& menu, TMenuItem* item, TOwnerDrawState st,
                                 int w = 160)
{
    int mw = 0, mh = 0;
    // The starting height only provides a canvas to measure on. The bitmap is resized to the
    // measured height before drawing, for example to 3 for a separator.
    auto bmp = std::make_unique<TBitmap>(w, 26);
    menu.MeasureItem(item, bmp->Canvas(), mw, mh);
    bmp->SetSize(w, mh);
    menu.DrawItem(item, bmp->Canvas(), Rect(0, 0, w, mh), st);
    return bmp;
}

TEST_F(ExPopupMenuTest, RowsAreTwentySixAndSeparatorsThreeHighInTheOpenMenu)
{
    TExPopupMenu menu;
    AddItem(&menu, menu.Items(), W("Открыть"));
    AddItem(&menu, menu.Items(), "-");
    // Added at run time as a plain item, after the menu was made.
    auto* late = new TMenuItem(&menu);
    late->SetCaption(W("Удалить"));
    late->SetShortCut(ShortCut(VK_DELETE, {}));
    menu.Items()->Add(late);
    // The row was made as a plain item, so it can be owner-drawn only if inserting it gave it the
    // handlers.
    EXPECT_TRUE(late->OnAdvancedDrawItem.Assigned()) << "inserted items get the menu's handlers";

    std::vector<QSize> sizes;  // measured width, height
    std::vector<int> widths;   // as laid out in the menu
    QImage shot;
    // Popup below returns once the menu is closed, so everything that needs the open menu is
    // queued beforehand and runs inside the menu's event loop. CloseMenu at the end lets Popup
    // return.
    QTimer::singleShot(0, [&] {
        QMenu* qm = menu.OpenMenu();
        ASSERT_NE(qm, nullptr);
        for (QAction* a : qm->actions())
            if (auto* wa = qobject_cast<QWidgetAction*>(a)) {
                QWidget* row = wa->defaultWidget();
                sizes.push_back({row->minimumWidth(), row->height()});
                widths.push_back(row->width());
            }
        // Activates the third row so that the screenshot shows a selected one.
        qm->setActiveAction(qm->actions().value(2));
        uitest::ProcessEvents();
        shot = qm->grab().toImage();
        menu.CloseMenu();
    });
    menu.Popup(100, 100);
    ASSERT_EQ(sizes.size(), 3u) << "every row owner-drawn";
    EXPECT_EQ(sizes[0].height(), 26);
    EXPECT_EQ(sizes[1].height(), 3);
    EXPECT_EQ(sizes[2].height(), 26);
    TCanvas measure;
    // The text has to be measured in the font the menu draws with, or the sum below would not
    // match.
    measure.Font->Assign(*Screen->MenuFont());
    // The measured width is the caption, the shortcut's text and the fixed 25 and 40 pixels added
    // together.
    EXPECT_EQ(sizes[2].width(),
              measure.TextWidth(W("Удалить")) + measure.TextWidth("Del") + 25 + 40);
    // Every row, separators included, spans the menu's full width.
    EXPECT_EQ(widths[0], widths[1]);
    EXPECT_EQ(widths[1], widths[2]);
    // The menu may be wider than the row with the shortcut, because the widest row sets the width
    // for all.
    EXPECT_GE(widths[0], sizes[2].width());
    uitest::SaveScreenshot(shot, "ex_popup_menu_open");
}

TEST_F(ExPopupMenuTest, SeparatorShowsBarBackgroundAndCentredLineOnly)
{
    TExPopupMenu menu;
    TMenuItem* sep = AddItem(&menu, menu.Items(), "-");
    // The selected state is passed on purpose: a separator must ignore it.
    auto bmp = DrawRow(menu, sep, {odSelected});
    ASSERT_EQ(bmp->Height(), 3);
    EXPECT_EQ(PixelAt(*bmp, 10, 0), ColorToRGB(clBtnFace)) << "bar";
    EXPECT_EQ(PixelAt(*bmp, 28, 1), clWhite) << "before the line";
    // The bar is 25 wide, so the line starts at 29. In a row 160 wide it stops before 158, so 157
    // is its last pixel, on the middle one of the three pixel rows.
    EXPECT_EQ(PixelAt(*bmp, 29, 1), TColor(0x808080)) << "line from bar + 4";
    EXPECT_EQ(PixelAt(*bmp, 157, 1), TColor(0x808080));
    EXPECT_EQ(PixelAt(*bmp, 158, 1), clWhite) << "to right - 2, end excluded";
    EXPECT_EQ(PixelAt(*bmp, 60, 0), clWhite) << "no selection on a separator";
    EXPECT_EQ(PixelAt(*bmp, 60, 2), clWhite);
}

TEST_F(ExPopupMenuTest, SelectionBoxOnlyForEnabledItems)
{
    struct Row {
        const char* name;
        bool selected, enabled;
        TColor bar, body, corner;
    };
    // A selected, enabled row has one fill across bar and body and a border in the highlight
    // colour, seen in the corner pixel. A disabled row looks like a plain one even when the state
    // says selected.
    const Row rows[] = {
        {"selected", true, true, 0xD2BDB6, 0xD2BDB6, ColorToRGB(clHighlight)},
        {"selected but disabled", true, false, ColorToRGB(clBtnFace), clWhite, ColorToRGB(clBtnFace)},
        {"plain", false, true, ColorToRGB(clBtnFace), clWhite, ColorToRGB(clBtnFace)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TExPopupMenu menu;
        // The caption is empty so that no text can fall on the probed pixels.
        TMenuItem* it = AddItem(&menu, menu.Items(), "");
        it->SetEnabled(row.enabled);
        // Selection comes in through the draw state, while enabled is read from the item itself.
        TOwnerDrawState st;
        if (row.selected)
            st << odSelected;
        auto bmp = DrawRow(menu, it, st);
        // x = 10 lies in the side bar, x = 100 in the body, and (0, 0) is where the border of the
        // selection box would be.
        EXPECT_EQ(PixelAt(*bmp, 10, 13), row.bar);
        EXPECT_EQ(PixelAt(*bmp, 100, 13), row.body);
        EXPECT_EQ(PixelAt(*bmp, 0, 0), row.corner);
    }
}

TEST_F(ExPopupMenuTest, CheckMarkOrFramedBoxBehindTheImage)
{
    // Declared before the menu, so it outlives the menu that points to it.
    TImageList images;
    images.AddImage(Picture(Qt::red, false));
    TExPopupMenu menu;
    menu.SetImages(&images);
    TMenuItem* plain = AddItem(&menu, menu.Items(), "");
    plain->SetChecked(true);
    auto bmp = DrawRow(menu, plain, {});
    // Three polylines through (x+2, y), (x+4, y+2), (x+8, y-2), x = 4.
    for (int y : {9, 10, 11}) {
        // The three lines are one pixel apart, so at x = 6 the mark covers y from 9 to 11, and at
        // x = 8, where it turns, from 11 to 13.
        EXPECT_EQ(PixelAt(*bmp, 6, y), clBlack) << y;
        EXPECT_EQ(PixelAt(*bmp, 8, y + 2), clBlack) << y;
    }
    // Just below the mark at this x, so the bar's own colour must still show.
    EXPECT_EQ(PixelAt(*bmp, 6, 14), ColorToRGB(clBtnFace));

    TMenuItem* pictured = AddItem(&menu, menu.Items(), "");
    pictured->SetChecked(true);
    pictured->SetImageIndex(0);
    bmp = DrawRow(menu, pictured, {});
    EXPECT_EQ(PixelAt(*bmp, 2, 1), clBlack) << "frame (x-2, top+1)";
    EXPECT_EQ(PixelAt(*bmp, 20, 19), clBlack) << "frame's far corner (x+16, top+19)";
    // One pixel inside the frame but outside the image, which begins at (4, 3), so the fill is
    // visible here.
    EXPECT_EQ(PixelAt(*bmp, 3, 2), TColor(0xD2BDB6)) << "box fill";
    EXPECT_EQ(PixelAt(*bmp, 10, 10), clRed) << "image at (4, 3)";
    // The plain row above has the check mark at this point, so red proves that the mark gives way
    // to the image.
    EXPECT_EQ(PixelAt(*bmp, 6, 10), clRed) << "no check mark under an image";
}

TEST_F(ExPopupMenuTest, OverImageOnlyOverAnImageOfTheItem)
{
    TImageList images;
    images.AddImage(Picture(Qt::red, false));
    images.AddImage(Picture(Qt::blue, true));
    TExPopupMenu menu;
    menu.SetImages(&images);
    int asked = 0;
    // The index arrives holding the item's own over-image. The handler fills it in only when it is
    // negative, so an item's own choice is kept, even one out of range.
    menu.OnGetImgIndOwer = TGetImgIndOwerEvent(&asked, +[](int* n, TObject*, int& index) {
        ++*n;
        if (index < 0)
            index = 1;
    });
    struct Row {
        const char* name;
        int image, over;
        TColor centre, edge;
    };
    // Whether an over-image is drawn depends on the item having an image index, not on that image
    // existing: with -1 nothing is drawn, though the handler would offer picture 1, while with 5
    // the over-image appears alone. An over-image out of range leaves just the item's image.
    const Row rows[] = {
        {"no own image: nothing", -1, -1, clWhite, ColorToRGB(clBtnFace)},
        {"own image, handler's over-image", 0, -1, clBlue, clRed},
        {"own image, own over-image", 0, 1, clBlue, clRed},
        {"over-image out of range", 0, 7, clRed, clRed},
        {"image out of range, over-image drawn", 5, 1, clBlue, ColorToRGB(clBtnFace)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* it = static_cast<TExMenuItem*>(AddItem(&menu, menu.Items(), ""));
        it->SetImageIndex(row.image);
        it->SetOverImageIndex(row.over);
        auto bmp = DrawRow(menu, it, {});
        // The image's corner is at (4, 3), and 7 pixels in lies within the blue block. White in
        // the centre column marks rows where nothing is drawn, and there the bar's colour is
        // expected.
        EXPECT_EQ(PixelAt(*bmp, 4 + 7, 3 + 7), row.centre == clWhite ? ColorToRGB(clBtnFace) : row.centre);
        // One pixel in from the image's corner the over-image is transparent, so the item's own
        // image or the bar shows through.
        EXPECT_EQ(PixelAt(*bmp, 4 + 1, 3 + 1), row.edge);
    }
    EXPECT_GT(asked, 0);
}

TEST_F(ExPopupMenuTest, ScreenshotOfTheRowKinds)
{
    TImageList images;
    images.AddImage(Picture(QColor(0, 128, 0), false));
    images.AddImage(Picture(Qt::red, true));
    TExPopupMenu menu;
    menu.SetImages(&images);
    struct Row {
        const char* caption;
        int image, over;
        bool checked, enabled, isDefault;
        TShortCut shortcut;
    };
    const Row rows[] = {
        {"Открыть", 0, -1, false, true, true, ShortCut('O', {ssCtrl})},
        {"С отметкой", -1, -1, true, true, false, 0},
        {"Отмечен с картинкой", 0, 1, true, true, false, 0},
        {"-", -1, -1, false, true, false, 0},
        {"Недоступен", 0, -1, false, false, false, ShortCut(VK_DELETE, {})},
        {"Выбран", -1, -1, false, true, false, 0},
    };
    for (const Row& row : rows) {
        auto* it = static_cast<TExMenuItem*>(AddItem(&menu, menu.Items(), W(row.caption)));
        it->SetImageIndex(row.image);
        it->SetOverImageIndex(row.over);
        it->SetChecked(row.checked);
        it->SetEnabled(row.enabled);
        it->SetDefault(row.isDefault);
        it->SetShortCut(row.shortcut);
    }
    QImage shot;
    QTimer::singleShot(0, [&] {
        QMenu* qm = menu.OpenMenu();
        // Activates the last row so that the selection appears in the screenshot too.
        qm->setActiveAction(qm->actions().value(5));
        uitest::ProcessEvents();
        shot = qm->grab().toImage();
        menu.CloseMenu();
    });
    menu.Popup(50, 50);
    ASSERT_FALSE(shot.isNull());
    // At least 133 pixels. The menu may add its own border, so the height is not compared exactly.
    EXPECT_GE(shot.height(), 5 * 26 + 3) << "five rows and a separator";
    uitest::SaveScreenshot(shot, "ex_popup_menu_rows");
}

// Left edge of the dark pixels (text) in the rows [top, top + h) of the
// shot between x0 and x1, or -1.
int FirstDarkX(const QImage& shot, int top, int h, int x0, int x1)
{
    // Columns form the outer loop, so the first dark pixel found is the leftmost one whatever its
    // height. Rows are clipped to the shot's height but columns are not, so callers must keep x1
    // within its width.
    for (int x = x0; x < x1; ++x)
        for (int y = top; y < top + h && y < shot.height(); ++y)
            if (qGray(shot.pixel(x, y)) < 100)
                return x;
    // Nothing dark in the range; the arrow check relies on this for a row without a submenu.
    return -1;
}

// A row that opens a submenu is drawn by the menu's handlers like its
// siblings: side bar, caption at the same place, the arrow at the right
// end; hovering it opens the submenu, whose rows are owner-drawn too and
// run their items.
TEST_F(ExPopupMenuTest, SubmenuRowIsDrawnLikeItsSiblings)
{
    TExPopupMenu menu;
    // Captions beginning with the same letter, so their text starts at the
    // same pixel when the rows place it alike.
    AddItem(&menu, menu.Items(), W("Вставить"));
    TMenuItem* block = AddItem(&menu, menu.Items(), W("Вставить блок"));
    // Added to the second row's item and not to the menu, which turns that row into one that opens
    // a submenu.
    TMenuItem* code = AddItem(&menu, block, W("Код"));
    AddItem(&menu, block, W("Цитата"));
    AddItem(&menu, menu.Items(), W("Выделить все"));
    int clicks = 0;
    code->OnClick = TNotifyEvent(&clicks, +[](int* n, TObject*) { ++*n; });

    QImage shot, subShot;
    std::vector<int> textX, barColour;
    bool subOpened = false, subOwnerDrawn = false;
    QTimer::singleShot(0, [&] {
        QMenu* qm = menu.OpenMenu();
        ASSERT_NE(qm, nullptr);
        uitest::ProcessEvents();
        // Grabbed before the mouse moves, so no hover colour disturbs the comparison of the rows.
        shot = qm->grab().toImage();
        for (QAction* a : qm->actions()) {
            auto* wa = qobject_cast<QWidgetAction*>(a);
            ASSERT_NE(wa, nullptr) << "every row owner-drawn";
            const QRect r = wa->defaultWidget()->geometry();
            // The search starts after the 25-pixel bar and ends 30 pixels before the right edge,
            // so neither the bar nor the submenu arrow can be taken for the caption.
            textX.push_back(FirstDarkX(shot, r.top(), r.height(), r.left() + 25, r.right() - 30));
            barColour.push_back(int(PixelAt(shot, r.left() + 10, r.center().y())));
        }
        // The mouse moves onto the submenu row: the menu opens the submenu.
        QAction* row = qm->actions().value(1);
        ASSERT_NE(row->menu(), nullptr);
        const QPoint at = qm->actionGeometry(row).center();
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(qm->mapToGlobal(at)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(qm, &move);
        QMenu* sub = row->menu();
        // The submenu opens from the menu's event loop, possibly after a delay, so the test waits
        // for up to five seconds instead of checking once.
        subOpened = uitest::WaitFor([&] { return sub->isVisible(); }, 5000);
        if (subOpened) {
            subShot = sub->grab().toImage();
            // all_of is true for an empty list, so the submenu must first be shown to have rows.
            subOwnerDrawn = !sub->actions().isEmpty() &&
                            std::all_of(sub->actions().begin(), sub->actions().end(),
                                        [](QAction* a) { return qobject_cast<QWidgetAction*>(a) != nullptr; });
            // Triggers the first submenu row, whose click handler raises the count checked at the
            // end.
            sub->actions().value(0)->trigger();
        }
        menu.CloseMenu();
    });
    menu.Popup(100, 100);
    ASSERT_EQ(textX.size(), 3u);
    EXPECT_GT(textX[0], 25);
    EXPECT_EQ(textX[1], textX[0]) << "the submenu row's caption starts where its siblings' do";
    EXPECT_EQ(textX[2], textX[0]);
    EXPECT_EQ(barColour[1], int(ColorToRGB(clBtnFace))) << "the side bar on the submenu row";
    EXPECT_EQ(barColour[1], barColour[0]);
    // The arrow: dark pixels near the right end of the submenu row only.
    const int rowH = shot.height() / 3;
    // The three rows are equally high, so the second begins at rowH. The strip from 16 to 4 pixels
    // before the right edge holds the arrow and leaves out the menu's border.
    EXPECT_NE(FirstDarkX(shot, rowH, rowH, shot.width() - 16, shot.width() - 4), -1) << "arrow drawn";
    EXPECT_EQ(FirstDarkX(shot, 0, rowH, shot.width() - 16, shot.width() - 4), -1) << "no arrow on a plain row";
    EXPECT_TRUE(subOpened) << "hovering the row opens its submenu";
    EXPECT_TRUE(subOwnerDrawn);
    EXPECT_EQ(clicks, 1) << "a submenu row runs its item";
    uitest::SaveScreenshot(shot, "ex_popup_menu_submenu_row");
    if (!subShot.isNull())
        uitest::SaveScreenshot(subShot, "ex_popup_menu_submenu");
}

// Moving from one submenu row to another while the first one's submenu
// holds the mouse: the first row is no longer drawn hot (it never hears the
// mouse leave).
TEST_F(ExPopupMenuTest, OnlyTheActiveRowIsDrawnHot)
{
    TExPopupMenu menu;
    TMenuItem* open = AddItem(&menu, menu.Items(), W("Открыть"));
    AddItem(&menu, open, W("Контакты"));
    TMenuItem* status = AddItem(&menu, menu.Items(), W("Статус"));
    AddItem(&menu, status, W("В Сети"));
    AddItem(&menu, menu.Items(), W("Выход"));
    QImage shot;
    QRect rows[3];
    QTimer::singleShot(0, [&] {
        QMenu* qm = menu.OpenMenu();
        ASSERT_NE(qm, nullptr);
        uitest::ProcessEvents();
        const QList<QAction*> actions = qm->actions();
        ASSERT_EQ(actions.size(), 3);
        for (int i = 0; i < 3; ++i)
            rows[i] = qm->actionGeometry(actions[i]);
        // The mouse enters the first row, then the menu moves to the second.
        QWidget* first = qobject_cast<QWidgetAction*>(actions[0])->defaultWidget();
        // Sent straight to the first row's widget with no leave event to follow, which is the
        // state of a row whose submenu has taken the mouse.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(first->mapToGlobal(QPoint(5, 5))));
        QApplication::sendEvent(first, &enter);
        const QPoint at = rows[1].center();
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(qm->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // This one goes to the menu itself, which makes the second row active without telling the
        // first.
        QApplication::sendEvent(qm, &move);
        uitest::WaitFor([&] { return qm->activeAction() == actions[1]; }, 2000);
        uitest::ProcessEvents(20);
        shot = qm->grab().toImage();
        menu.CloseMenu();
    });
    menu.Popup(100, 100);
    ASSERT_FALSE(shot.isNull());
    // Right of the captions, left of the submenu arrows: background only.
    const int x = shot.width() - 22;
    const auto at = [&](const QRect& r) { return PixelAt(shot, x, r.center().y()); };
    // The third row is touched by neither event, so it serves as the plain colour: the active row
    // must differ from it and the first row must match it.
    EXPECT_NE(at(rows[1]), at(rows[2])) << "the active row is drawn hot";
    EXPECT_EQ(at(rows[0]), at(rows[2])) << "the row the mouse left is drawn hot too";
}

TEST_F(ExPopupMenuTest, OwnerDrawCannotBeSwitchedOff)
{
    TExPopupMenu menu;
    AddItem(&menu, menu.Items(), "A");
    menu.SetOwnerDraw(false);
    EXPECT_TRUE(menu.OwnerDraw());
    // The base reference reaches the setter as code that knows only TMenu would call it. The rows
    // built below must stay owner-drawn on this path as well.
    static_cast<TMenu&>(menu).SetOwnerDraw(false);  // through the base class
    // The built menu is held here and declared after the menu it came from, so it is destroyed
    // first.
    std::unique_ptr<QMenu> qm(menu.BuildQMenu(nullptr, nullptr));
    ASSERT_EQ(qm->actions().size(), 1);
    // An owner-drawn row is a widget action. A plain QAction would make the cast return null.
    EXPECT_NE(qobject_cast<QWidgetAction*>(qm->actions()[0]), nullptr) << "still drawn by us";
}

}  // namespace
