// The pick list as a real window under an X server: a window of its own
// on the screen below the picker that never takes the focus; the picker
// keeps typing and hands it the keys; a click on a row picks it. Runs
// under xvfb-run as catalogue_views_real_window.

#include <QGuiApplication>
#include <QScreen>

#include "catalogue/views/tests/views_fixture.h"

namespace {

using viewstest::ViewsTest;

class PickListRealWindowTest : public ViewsTest {
protected:
    void SetUp() override
    {
        ViewsTest::SetUp();
        if (!std::getenv("KYV_REAL_WINDOW") || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "runs under xvfb-run as catalogue_views_real_window";
    }
};

TEST_F(PickListRealWindowTest, ListNeverTakesTheFocusRealWindow)
{
    TCatEdit* edit = MakeEdit({cidUsers, cidSections});
    edit->Reload();
    Form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->Widget()));
    Form->Widget()->activateWindow();
    ASSERT_TRUE(uitest::WaitFor([&] { return Form->Widget()->isActiveWindow(); }));
    edit->ShowPickList(edit->PickButton());
    TPopupTreeView* tree = Container->PopupTreeIfAny();
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tree->Widget()));
    uitest::ProcessEvents(100);
    EXPECT_TRUE(tree->Widget()->isWindow());
    EXPECT_TRUE(Form->Widget()->isActiveWindow()) << "the picker's window stays active";
    EXPECT_FALSE(tree->Widget()->isActiveWindow());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus == edit->Widget() || edit->Widget()->isAncestorOf(focus)) << "the picker keeps the focus";
    // On the screen right below the picker.
    const TPoint below = edit->ClientPanel()->ClientToScreen({0, edit->ClientPanel()->Height()});
    EXPECT_EQ(tree->Widget()->geometry().top(), below.Y);

    // Keys typed go to the list through the picker: the first row down.
    tree->SetFocusedNode(tree->GetFirst());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    TTreeElementObject* focused = GetTreeElementObject(tree, tree->FocusedNode());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->Element, User(104)) << "Бухгалтерия opened, its first user";
    EXPECT_GE(tree->Height(), 4 * tree->DefaultNodeHeight()) << "refitted to the opened department";
    uitest::ProcessEvents(200);
    QScreen* screen = Form->Widget()->screen();
    const QRect r = tree->Widget()->frameGeometry().united(Form->Widget()->frameGeometry());
    uitest::SaveScreenshot(screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage(),
                           "catview_pick_list_real_window");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(uitest::WaitFor([&] { return !tree->Visible(); }));
    EXPECT_EQ(edit->SelectedElement(), User(104));
    EXPECT_EQ(edit->Edit()->Text(), W("Кузнецова Анна"));
}

}  // namespace
