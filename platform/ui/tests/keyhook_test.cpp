// The application-wide key hook: seen once per key press even when the key
// goes on from a child to its parents, with its modifiers, and a handled
// key never reaching the widget.

#include "platform/ui/keyhook.h"

#include <QKeyEvent>
#include <QWidget>

#include <vector>

#include "platform/ui/messages.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// A widget that records the keys it gets and leaves them unhandled, so
// they go on to its parent.
class TRecorder : public QWidget {
public:
    using QWidget::QWidget;
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        keys.push_back(e->key());
        e->ignore();
    }
};

struct THookLog {
    std::vector<TShortCut> keys;
    TShortCut consume = 0;  // the key the hook handles
    void Hook(TShortCut key, bool& handled)
    {
        keys.push_back(key);
        handled = key == consume;
    }
};

class KeyHookTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        SetApplicationKeyHook(nullptr);
        UiTest::TearDown();
    }
    static void Press(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QKeyEvent e(QEvent::KeyPress, k, m);
        QApplication::sendEvent(w, &e);
    }
};

TEST_F(KeyHookTest, EachPressSeenOnceWithItsModifiers)
{
    TRecorder parent;
    auto* child = new TRecorder(&parent);
    THookLog log;
    SetApplicationKeyHook(TApplicationKeyHook(&log, &THookLog::Hook));
    Press(child, Qt::Key_F4);
    EXPECT_EQ(child->keys.size(), 1u);
    EXPECT_EQ(parent.keys.size(), 1u) << "the key went on to the parent";
    EXPECT_EQ(log.keys, (std::vector<TShortCut>{TShortCut(VK_F1 + 3)})) << "and the hook saw it once";

    Press(child, Qt::Key_F4);
    Press(child, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
    Press(&parent, Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(log.keys, (std::vector<TShortCut>{TShortCut(VK_F1 + 3), TShortCut(VK_F1 + 3),
                                                TShortCut((VK_F1 + 4) | scCtrl | scShift),
                                                TShortCut('A' | scAlt)}))
        << "a second press of the same key is a new key";
}

TEST_F(KeyHookTest, HandledKeyStopsThere)
{
    TRecorder w;
    THookLog log;
    log.consume = TShortCut(VK_F1 + 11);
    SetApplicationKeyHook(TApplicationKeyHook(&log, &THookLog::Hook));
    Press(&w, Qt::Key_F12);
    EXPECT_TRUE(w.keys.empty());
    Press(&w, Qt::Key_F11);
    EXPECT_EQ(w.keys, std::vector<int>{Qt::Key_F11});
    SetApplicationKeyHook(nullptr);
    EXPECT_FALSE(ApplicationKeyHook().Assigned());
    Press(&w, Qt::Key_F12);
    EXPECT_EQ(w.keys.size(), 2u) << "without a hook every key reaches the widget";
    EXPECT_EQ(log.keys.size(), 2u);
}

}  // namespace
