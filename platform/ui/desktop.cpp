/*
 * Tells a form which windows lie on the desktop and above it, which is active, and moves windows
 * within that order. Under X11 with an EWMH window manager the answers come from properties of the
 * root window, and changes are requested by messages sent to it. Otherwise only the program's own
 * forms are known, in a list kept top first by an application event filter, with a separate record
 * of activations. The covering and overlap tests at the end work on whichever window list results.
 * The list and the record are plain statics without locks, so all of it belongs to the GUI thread.
 */
#include "platform/ui/desktop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "platform/core/cp1251.h"
#include "platform/ui/qtglue.h"

#ifdef KYV_HAVE_XCB
#include <xcb/xcb.h>
#include <cstdlib>
#include <cstring>
#endif

namespace {

// ---- our own stacking order (no window manager)

// Our forms' widgets, top first. Kept by an application event filter.
std::vector<QPointer<QWidget>>& Stack()
{
    static std::vector<QPointer<QWidget>> s;
    return s;
}

// The old entry is removed before the insert, so a widget stands in the list once at most: with A,
// B, C a call for C gives C, A, B.
void MoveToTop(QWidget* w)
{
    auto& s = Stack();
    s.erase(std::remove(s.begin(), s.end(), QPointer<QWidget>(w)), s.end());
    s.insert(s.begin(), w);
}

// Which of our forms was active before each form's last activation.
struct TActivation {
    // QPointer turns null when its widget is destroyed, so a stale entry can be recognised instead
    // of dangling.
    QPointer<QWidget> current;
    std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> previous;  // form, before it
};

TActivation& Activation()
{
    static TActivation a;
    return a;
}

// Keeps one entry per form, naming the form that was active just before it. Activating A, then B,
// then A again leaves B with A before it and A with B before it.
void NoteActivated(QWidget* w)
{
    TActivation& a = Activation();
    // A repeated activation of the same form must not count, or the form would be recorded as its
    // own predecessor.
    if (a.current == w)
        return;
    auto& p = a.previous;
    // Entries of destroyed forms go in the same pass as the old entry of w, so the list cannot
    // grow beyond the living forms.
    p.erase(std::remove_if(p.begin(), p.end(), [w](auto& e) { return !e.first || e.first == w; }),
            p.end());
    p.emplace_back(w, a.current);
    a.current = w;
}

// Gives a top-level window the screen's default colormap (defined below).
void UseScreenColormap(QWidget* w);

class TStackTracker : public QObject {
public:
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        // This applies to every top-level widget, menus and dialogs included, while the stacking
        // order below takes forms only.
        if (e->type() == QEvent::Show) {
            auto* w = qobject_cast<QWidget*>(obj);
            if (w && w->isWindow())
                UseScreenColormap(w);
        }
        // Showing a form puts it on top, but only an activation enters the record of previous
        // forms.
        if (e->type() == QEvent::Show || e->type() == QEvent::WindowActivate) {
            auto* w = qobject_cast<QWidget*>(obj);
            if (w && w->isWindow() && dynamic_cast<TCustomForm*>(TControl::FromWidget(w))) {
                MoveToTop(w);
                if (e->type() == QEvent::WindowActivate)
                    NoteActivated(w);
            }
        }
        // The filter only watches: false lets the event go on to its receiver.
        return false;
    }
};

TStackTracker* g_tracker = nullptr;

// May be called at any time and repeatedly; it does nothing before the application object exists
// or once the filter is installed.
void EnsureTracker()
{
    if (g_tracker || !qApp)
        return;
    g_tracker = new TStackTracker;
    // The application owns the tracker and deletes it; the destroyed signal then clears g_tracker,
    // so the pointer is not left dangling.
    g_tracker->setParent(qApp);
    QObject::connect(g_tracker, &QObject::destroyed, [] { g_tracker = nullptr; });
    qApp->installEventFilter(g_tracker);
}

}  // namespace

// The order is kept from the application's start, so that it is known
// before anyone asks.
Q_COREAPP_STARTUP_FUNCTION(EnsureTracker)

namespace {

// Our forms' windows, top first: the tracked order, then the rest.
std::vector<QWidget*> OurFormsTopFirst()
{
    // Besides answering, this drops the entries of destroyed widgets from Stack().
    EnsureTracker();
    auto& s = Stack();
    s.erase(std::remove_if(s.begin(), s.end(), [](const QPointer<QWidget>& p) { return !p; }), s.end());
    std::vector<QWidget*> out;
    for (auto& p : s)
        out.push_back(p.data());
    // Forms the filter has not recorded go to the end, so they count as lowest. They are added to
    // the answer only, not to Stack().
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<TCustomForm*>(TControl::FromWidget(w)) &&
            std::find(out.begin(), out.end(), w) == out.end())
            out.push_back(w);
    return out;
}

TDesktopWindowInfo InfoOfForm(QWidget* w)
{
    TDesktopWindowInfo i;
    // winId() creates the native window when there is none yet, so listing a form gives it an
    // identifier.
    i.Id = TDesktopWindow(w->winId());
    QRect g = w->geometry();
    i.Bounds = Bounds(g.x(), g.y(), g.width(), g.height());
    i.Visible = w->isVisible() && !w->isMinimized();
    i.Ours = true;
    i.Title = FromQString(w->windowTitle()).substr(0, kMaxWindowTitle);
    return i;
}

// ---- X11 with an EWMH window manager

#ifdef KYV_HAVE_XCB
xcb_connection_t* Connection()
{
    // A build with XCB may still run on another Qt platform; nullptr then sends the callers to
    // their Qt-only path.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Takes the first screen of the connection; further screens are not looked at.
xcb_window_t Root(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// Qt gives each window of the process one colormap of its own making. A
// window lying wholly inside another window of that same colormap then
// stays black on some X servers (Xvfb among them): a popup menu or a dialog
// over one of our forms never shows what is drawn into it. A window of the
// screen's root visual takes the default colormap instead, as plain X
// clients do; its pixels are the same (a TrueColor visual's colormap maps
// nothing). Other visuals (an ARGB window's) keep Qt's colormap.
void FixColormap(xcb_connection_t* c, xcb_window_t id)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The reply is null when the window has gone meanwhile, hence the test of a. XCB replies are
    // allocated with malloc and freed by the caller, and free accepts null.
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
    if (a && a->visual == screen->root_visual && a->colormap != screen->default_colormap) {
        const uint32_t cmap = screen->default_colormap;
        xcb_change_window_attributes(c, id, XCB_CW_COLORMAP, &cmap);
        xcb_flush(c);
    }
    free(a);
}

// The 0 asks the server to create the atom if it does not exist, so XCB_ATOM_NONE means that the
// request failed. Each call waits for a reply from the server.
xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

// A property as bytes; empty when missing. Reads at most maxLen 32-bit units.
std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                     uint32_t maxLen = 65536)
{
    // When the property exists with another type than the one asked for, the server sends no
    // value, so a mistyped property also reads as empty.
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, maxLen), nullptr);
    std::string out;
    if (r) {
        int len = xcb_get_property_value_length(r);
        if (len > 0)
            out.assign(static_cast<const char*>(xcb_get_property_value(r)), size_t(len));
    }
    free(r);
    return out;
}

// XCB delivers window numbers as packed 4-byte units, so 12 bytes give 3 windows. The copy avoids
// reading the string's bytes through a wider pointer.
std::vector<xcb_window_t> WindowList(xcb_connection_t* c, const char* name)
{
    std::string raw = Property(c, Root(c), Atom(c, name), XCB_ATOM_WINDOW);
    std::vector<xcb_window_t> out(raw.size() / 4);
    if (!out.empty())
        memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
}

// A window's title from _NET_WM_NAME (UTF-8) or WM_NAME (Latin-1), capped
// before conversion so that a hostile title costs nothing.
std::string WindowTitle(xcb_connection_t* c, xcb_window_t w)
{
    // Room for kMaxWindowTitle characters of up to 4 UTF-8 bytes, rounded up to the 32-bit units
    // the request counts in: a limit of 100 would give 403 / 4 = 100 units, or 400 bytes.
    const uint32_t capUnits = (kMaxWindowTitle * 4 + 3) / 4;
    std::string t = Property(c, w, Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"), capUnits);
    std::string text;
    if (!t.empty()) {
        text = utf8_to_cp1251(t);
    } else {
        std::string latin = Property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, capUnits);
        text = utf8_to_cp1251(QString::fromLatin1(latin.data(), int(latin.size())).toUtf8().toStdString());
    }
    // Control characters such as line breaks become spaces. The cast matters where char is signed:
    // the windows-1251 letter 0xC0 would be -64 there and be blanked too.
    for (char& ch : text)
        if (uint8_t(ch) < 0x20)
            ch = ' ';
    return text.substr(0, kMaxWindowTitle);
}

bool HasState(xcb_connection_t* c, xcb_window_t w, xcb_atom_t state)
{
    std::string raw = Property(c, w, Atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM);
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
        xcb_atom_t a;
        memcpy(&a, raw.data() + i, 4);
        if (a == state)
            return true;
    }
    return false;
}

TDesktopWindowInfo XInfo(xcb_connection_t* c, xcb_window_t w)
{
    TDesktopWindowInfo i;
    i.Id = w;
    // The geometry gives the size, but its position is relative to the parent, which may be the
    // window manager's frame. Translating the window's (0, 0) to the root gives the screen
    // position. If either reply fails, Bounds keeps its initial value.
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, Root(c), 0, 0), nullptr);
    if (g && t)
        i.Bounds = Bounds(t->dst_x, t->dst_y, g->width, g->height);
    free(g);
    free(t);
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    // Viewable means that the window and all its ancestors are mapped; the hidden state also rules
    // out windows the manager has minimized. A window that has vanished gives no reply and counts
    // as not visible.
    i.Visible = a && a->map_state == XCB_MAP_STATE_VIEWABLE &&
                !HasState(c, w, Atom(c, "_NET_WM_STATE_HIDDEN"));
    free(a);
    i.Title = WindowTitle(c, w);
    i.Ours = FormOfDesktopWindow(w) != nullptr;
    return i;
}

// The message names window w but goes to the root with the substructure masks, which is how a
// window manager receives such requests. Data fields not set here stay zero.
void SendRootMessage(xcb_connection_t* c, xcb_window_t w, const char* type, uint32_t d0,
                     uint32_t d1, uint32_t d2)
{
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = Atom(c, type);
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    xcb_send_event(c, 0, Root(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    // XCB buffers requests; without the flush the message could wait until something else is sent.
    xcb_flush(c);
}
#endif

void UseScreenColormap(QWidget* w)
{
#ifdef KYV_HAVE_XCB
    // internalWinId() does not create a native window, unlike winId(); a widget without one is
    // left alone.
    if (xcb_connection_t* c = Connection())
        if (WId id = w->internalWinId())
            FixColormap(c, xcb_window_t(id));
#else
    (void)w;
#endif
}

}  // namespace

// Judged by the manager's check property on the root window, read anew on each call, so the answer
// follows a manager that starts or stops.
bool DesktopHasWindowManager()
{
#ifdef KYV_HAVE_XCB
    if (xcb_connection_t* c = Connection())
        return !Property(c, Root(c), Atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty();
#endif
    return false;
}

std::vector<TDesktopWindowInfo> DesktopWindows()
{
    std::vector<TDesktopWindowInfo> out;
#ifdef KYV_HAVE_XCB
    if (DesktopHasWindowManager()) {
        xcb_connection_t* c = Connection();
        std::vector<xcb_window_t> list = WindowList(c, "_NET_CLIENT_LIST_STACKING");
        // The property lists windows bottom first; walking it backwards gives the top-first order
        // that the callers rely on.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            out.push_back(XInfo(c, *it));
        return out;
    }
#endif
    for (QWidget* w : OurFormsTopFirst())
        out.push_back(InfoOfForm(w));
    return out;
}

TDesktopWindow FormDesktopWindow(TCustomForm* form)
{
    // Asked first because Widget() would make the widget.
    if (!form || !form->WidgetAllocated())
        return 0;
    return TDesktopWindow(form->Widget()->winId());
}

TCustomForm* FormOfDesktopWindow(TDesktopWindow w)
{
    if (!w)
        return nullptr;
    // Compares internalWinId() so that the search does not create native windows. A window of ours
    // that is not a form gives nullptr, as a foreign one does.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->internalWinId() && TDesktopWindow(top->internalWinId()) == w)
            return dynamic_cast<TCustomForm*>(TControl::FromWidget(top));
    return nullptr;
}

TDesktopWindow DesktopActiveWindow()
{
#ifdef KYV_HAVE_XCB
    if (DesktopHasWindowManager()) {
        xcb_connection_t* c = Connection();
        std::string raw = Property(c, Root(c), Atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
        xcb_window_t w = 0;
        if (raw.size() >= 4)
            memcpy(&w, raw.data(), 4);
        return w;
    }
#endif
    QWidget* a = QApplication::activeWindow();
    return a && dynamic_cast<TCustomForm*>(TControl::FromWidget(a)) ? TDesktopWindow(a->winId()) : 0;
}

// True says that the request was made, not that the window has become active.
bool DesktopActivateWindow(TDesktopWindow w)
{
    if (!w)
        return false;
    if (TCustomForm* f = FormOfDesktopWindow(w)) {
        f->Widget()->raise();
        f->Widget()->activateWindow();
        // Updates our own order at once instead of waiting for the activation event.
        MoveToTop(f->Widget());
        return true;
    }
#ifdef KYV_HAVE_XCB
    if (xcb_connection_t* c = Connection()) {
        // Source 2: a pager-like request, which window managers honour
        // without focus-stealing checks.
        SendRootMessage(c, xcb_window_t(w), "_NET_ACTIVE_WINDOW", 2, XCB_CURRENT_TIME, 0);
        return true;
    }
#endif
    return false;
}

// Puts w directly below sibling, or on top when sibling is 0. With our own list A, B, C, placing C
// below A gives A, C, B.
bool DesktopRestack(TDesktopWindow w, TDesktopWindow sibling)
{
    if (!w)
        return false;
#ifdef KYV_HAVE_XCB
    if (DesktopHasWindowManager()) {
        xcb_connection_t* c = Connection();
        // _NET_RESTACK_WINDOW: source 2, sibling, detail Below (1) or Above (0).
        SendRootMessage(c, xcb_window_t(w), "_NET_RESTACK_WINDOW", 2, uint32_t(sibling),
                        sibling ? XCB_STACK_MODE_BELOW : XCB_STACK_MODE_ABOVE);
        return true;
    }
#endif
    TCustomForm* f = FormOfDesktopWindow(w);
    if (!f)
        return false;
    QWidget* widget = f->Widget();
    auto& s = Stack();
    // Called for its pruning of Stack(), not for its answer. It must run before the iterator below
    // is taken, since erasing would invalidate it.
    OurFormsTopFirst();
    s.erase(std::remove(s.begin(), s.end(), QPointer<QWidget>(widget)), s.end());
    auto at = s.begin();
    if (TCustomForm* below = FormOfDesktopWindow(sibling)) {
        at = std::find(s.begin(), s.end(), QPointer<QWidget>(below->Widget()));
        if (at != s.end())
            ++at;
    }
    s.insert(at, widget);
    if (!sibling)
        widget->raise();
    return true;
}

TDesktopWindow DesktopPreviousActive(TCustomForm* form)
{
    EnsureTracker();
    if (!form || !form->WidgetAllocated())
        return 0;
    // The second pointer is null when the form was the first one activated or when its predecessor
    // has been destroyed; the answer is then 0.
    for (auto& e : Activation().previous)
        if (e.first == form->Widget() && e.second)
            return TDesktopWindow(e.second->winId());
    return 0;
}

// For forms raised by code: raising alone sends neither of the events the filter watches for.
void DesktopNoteRaised(TCustomForm* form)
{
    if (form && form->WidgetAllocated()) {
        EnsureTracker();
        MoveToTop(form->Widget());
    }
}

namespace {

// The windows above the form, top first; empty when it is not listed.
std::vector<TDesktopWindowInfo> WindowsAbove(TCustomForm* form, TDesktopWindowInfo& self)
{
    const TDesktopWindow id = FormDesktopWindow(form);
    std::vector<TDesktopWindowInfo> all = DesktopWindows();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].Id == id) {
            // Copied before the resize, which destroys this element and everything below it. An Id
            // of 0 in self tells the callers that the form was not found.
            self = all[i];
            all.resize(i);
            return all;
        }
    self = TDesktopWindowInfo{};
    return {};
}

}  // namespace

// Answers the topmost visible window that intersects the form, or 0. The active form is taken as
// uncovered without looking at the list.
TDesktopWindow FindCoveringWindow(TCustomForm* form)
{
    const TDesktopWindow id = FormDesktopWindow(form);
    if (!id || id == DesktopActiveWindow())
        return 0;
    TDesktopWindowInfo self;
    std::vector<TDesktopWindowInfo> above = WindowsAbove(form, self);
    if (!self.Id) {
        // Not listed by the window manager (hidden): its own rectangle.
        self.Bounds = form->BoundsRect();
        above = DesktopWindows();
    }
    for (const TDesktopWindowInfo& w : above) {
        TRect x;
        // In the fallback the list is the whole desktop, read a second time, so the form itself
        // must be skipped.
        if (w.Id != id && w.Visible && IntersectRect(x, w.Bounds, self.Bounds))
            return w.Id;
    }
    return 0;
}

// Answers two opposite questions. Without a point, true means that a visible window above overlaps
// the form; with a point, true means that the point lies in the form and no such window covers it.
// For a form over 0 to 100 both ways and a window above it from 50 to 150, no point gives true,
// (10, 10) gives true and (60, 60) gives false. The active form gives false either way.
bool TestWindowOverlap(TCustomForm* form, const TPoint* point)
{
    const TDesktopWindow id = FormDesktopWindow(form);
    if (!id || id == DesktopActiveWindow())
        return false;
    TDesktopWindowInfo self;
    std::vector<TDesktopWindowInfo> above = WindowsAbove(form, self);
    if (!self.Id)
        self.Bounds = form->BoundsRect();
    if (point && !self.Bounds.Contains(*point))
        return false;
    for (const TDesktopWindowInfo& w : above) {
        if (!w.Visible)
            continue;
        TRect x;
        if (!IntersectRect(x, w.Bounds, self.Bounds))
            continue;
        if (!point)
            return true;
        if (x.Contains(*point))
            return false;
    }
    // Reached when nothing above overlaps the form or, with a point, when nothing covers that
    // point.
    return point != nullptr;
}
