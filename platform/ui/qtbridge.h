#pragma once
// The link between a Qt widget and its control: every widget of a control
// is a TQtBridge<QtWidgetClass>, which hands each event to the control
// first (TControl::HandleQtEvent) and runs the Qt class's own handling only
// when the control passes the event on.

#include <QCursor>
#include <QEvent>
#include <QWidget>

#include <utility>

class TControl;

class TControlLink {
public:
    virtual ~TControlLink() = default;
    TControl* Control = nullptr;  // cleared when the control goes
    // The Qt class's own handling of an event.
    virtual bool BaseEvent(QEvent* e) = 0;
};

template <class Base>
class TQtBridge : public Base, public TControlLink {
public:
    template <class... A>
    explicit TQtBridge(TControl* control, A&&... args) : Base(std::forward<A>(args)...)
    {
        Control = control;
    }
    bool BaseEvent(QEvent* e) override { return Base::event(e); }

protected:
    bool event(QEvent* e) override;
};

// Defined in controls.cpp for the widget classes the layer uses.
bool BridgeEvent(TControlLink* link, QEvent* e);

class QAbstractScrollArea;
// Mouse input of a scroll area's viewport reaches the control as its own
// (defined in stdctrls.cpp).
void RouteViewportMouse(TControl* control, QAbstractScrollArea* area);

template <class Base>
bool TQtBridge<Base>::event(QEvent* e)
{
    return BridgeEvent(this, e);
}

// The Qt cursor of a cursor number.
QCursor CursorFor(int cursor);
