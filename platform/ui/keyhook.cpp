#include "platform/ui/keyhook.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include "platform/ui/controls.h"

namespace {

TApplicationKeyHook g_hook;

// Sees each key press once: a key press that a widget leaves unhandled goes
// on to its parents, and each of those deliveries passes the application's
// filters again; those repeats are recognised by the event and the
// receiver's ancestry (a parent of the last receiver) and skipped. The same
// widget getting an event at the same address again is a new key.
class TKeyHookFilter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress || !g_hook.Assigned() || !obj->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(obj);
        if (e == FLastEvent && FLastReceiver && w != FLastReceiver && w->isAncestorOf(FLastReceiver)) {
            FLastReceiver = w;
            return false;
        }
        FLastEvent = e;
        FLastReceiver = w;
        auto* ke = static_cast<QKeyEvent*>(e);
        uint16_t vk = QtKeyToVirtualKey(ke->key());
        if (!vk)
            return false;
        TShiftState shift;
        Qt::KeyboardModifiers m = ke->modifiers();
        if (m & Qt::ShiftModifier)
            shift << ssShift;
        if (m & Qt::ControlModifier)
            shift << ssCtrl;
        if (m & Qt::AltModifier)
            shift << ssAlt;
        bool handled = false;
        CallHandler(nullptr, [&] { g_hook(ShortCut(vk, shift), handled); });
        if (handled)
            e->accept();
        return handled;
    }

private:
    const QEvent* FLastEvent = nullptr;
    QPointer<QWidget> FLastReceiver;
};

QPointer<TKeyHookFilter> g_filter;

}  // namespace

void SetApplicationKeyHook(TApplicationKeyHook hook)
{
    g_hook = hook;
    if (g_hook.Assigned() && !g_filter && qApp) {
        g_filter = new TKeyHookFilter(qApp);
        qApp->installEventFilter(g_filter);
    }
}

const TApplicationKeyHook& ApplicationKeyHook()
{
    return g_hook;
}
