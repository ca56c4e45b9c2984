// Theme parts drawn by Qt's style (the style SetVisualStyles puts in place).

#include "platform/ui/themes.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionToolButton>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "platform/ui/forms.h"
#include "platform/ui/qtglue.h"

namespace {

// Handles are the class's number + 1, so 0 stays "none".
enum TThemeClassId { kButton = 1, kToolBar, kToolTip, kScrollBar };

// The list sits inside the function so that it is built on first use, whichever static initialiser
// may ask for it. It holds plain window handles and owns no window.
std::vector<HWND>& Listeners()
{
    static std::vector<HWND> list;
    return list;
}

// Null when no QApplication exists, for instance in a program with only a QCoreApplication. The
// theme functions below treat that as having no theme and fail.
QStyle* CurrentStyle()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    return QApplication::style();
}

// Assigns the state afresh, so callers add their own flags after this call. State_Horizontal makes
// the separator count as part of a horizontal bar, which the style draws as an upright line.
void InitOption(QStyleOption& opt, const TRect& r, bool enabled)
{
    opt.rect = ToQRect(r);
    opt.palette = QApplication::palette();
    opt.state = QStyle::State_Horizontal;
    if (enabled)
        opt.state |= QStyle::State_Enabled;
}

// Turns a push-button state into style flags. Disabled has no case of its own: it is raised like
// normal and differs by the missing State_Enabled. An unknown state also comes out as normal.
QStyleOptionButton PushOption(int state, const TRect& r)
{
    QStyleOptionButton opt;
    InitOption(opt, r, state != PBS_DISABLED);
    switch (state) {
    case PBS_HOT: opt.state |= QStyle::State_MouseOver | QStyle::State_Raised; break;
    case PBS_PRESSED: opt.state |= QStyle::State_Sunken; break;
    case PBS_DEFAULTED:
        opt.state |= QStyle::State_Raised;
        opt.features |= QStyleOptionButton::DefaultButton;
        break;
    default: opt.state |= QStyle::State_Raised; break;
    }
    return opt;
}

// The tool-bar panel of a state: nothing for normal and disabled (a flat
// tool button shows the bar behind it), a raised, sunken or checked panel
// otherwise.
void DrawToolPanel(QStyle* st, QPainter* p, int state, const TRect& r)
{
    if (state == TS_NORMAL || state == TS_DISABLED)
        return;
    QStyleOptionButton opt;
    InitOption(opt, r, true);
    switch (state) {
    case TS_HOT: opt.state |= QStyle::State_MouseOver | QStyle::State_Raised; break;
    case TS_PRESSED: opt.state |= QStyle::State_Sunken; break;
    case TS_CHECKED: opt.state |= QStyle::State_On | QStyle::State_Sunken; break;
    case TS_HOTCHECKED:
        opt.state |= QStyle::State_On | QStyle::State_Sunken | QStyle::State_MouseOver;
        break;
    default: break;
    }
    st->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, p);
}

}  // namespace

// The handle is just the class number, so opening "button" or "BUTTON" gives 1 each time and
// allocates nothing. The visual-style switch is asked here and not in the drawing functions, so a
// handle obtained earlier does not turn to 0 by itself when the switch goes off.
HTHEME OpenThemeData(const char* classList)
{
    if (!ThemeServicesEnabled() || !classList || !CurrentStyle())
        return 0;
    static const std::pair<const char*, int> known[] = {
        {kThemeButton, kButton}, {kThemeToolBar, kToolBar},
        {kThemeToolTip, kToolTip}, {kThemeScrollBar, kScrollBar}};
    for (auto [name, id] : known)
        if (strcasecmp(name, classList) == 0)
            return id;
    return 0;
}

// Nothing to release, as a handle is only a number.
void CloseThemeData(HTHEME) {}

bool DrawThemeBackground(HTHEME theme, TCanvas* canvas, int part, int state, const TRect& r)
{
    QStyle* st = CurrentStyle();
    QPainter* p = canvas ? canvas->Painter() : nullptr;
    if (!theme || !st || !p || r.IsEmpty())
        return false;
    // The style may change pen, brush or clipping. Every branch below leaves through the one
    // restore, so the canvas gets its painter back as it was.
    p->save();
    // True means the part is known, not that pixels changed: a normal tool button paints nothing
    // and still answers true, which keeps the caller from drawing its classic look over the bar.
    bool drawn = true;
    if (theme == kButton && part == BP_PUSHBUTTON) {
        QStyleOptionButton opt = PushOption(state, r);
        st->drawControl(QStyle::CE_PushButtonBevel, &opt, p);
    } else if (theme == kToolBar && (part == TP_BUTTON || part == TP_SPLITBUTTON)) {
        DrawToolPanel(st, p, state, r);
    } else if (theme == kToolBar && part == TP_SPLITBUTTONDROPDOWN) {
        DrawToolPanel(st, p, state, r);
        QStyleOption arrow;
        TRect box = r;
        // Centres a square arrow of at most 8 pixels, smaller if the part is. In a part 13 wide
        // and 22 high the side is 8, the left offset (13 - 8) / 2 = 2 and the top offset 7.
        int side = std::min({8, r.Width(), r.Height()});
        box.Left = r.Left + (r.Width() - side) / 2;
        box.Top = r.Top + (r.Height() - side) / 2;
        box.Right = box.Left + side;
        box.Bottom = box.Top + side;
        // The arrow is drawn in the normal and disabled states too, where the panel behind it is
        // left out; disabled only greys it.
        InitOption(arrow, box, state != TS_DISABLED);
        st->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, p);
    } else if (theme == kToolBar && part == TP_SEPARATOR) {
        QStyleOption opt;
        InitOption(opt, r, true);
        st->drawPrimitive(QStyle::PE_IndicatorToolBarSeparator, &opt, p);
    } else if (theme == kButton && part == BP_GROUPBOX) {
        QStyleOptionFrame opt;
        InitOption(opt, r, state != GBS_DISABLED);
        opt.lineWidth = 1;
        opt.midLineWidth = 0;
        st->drawPrimitive(QStyle::PE_FrameGroupBox, &opt, p);
    } else {
        drawn = false;
    }
    p->restore();
    return drawn;
}

// Borrows the canvas's font colour and brush style for the one call and puts both back. Any state
// but GBS_DISABLED takes the active text colour.
bool DrawThemeText(HTHEME theme, TCanvas* canvas, int part, int state, const std::string& text,
                   unsigned flags, const TRect& r)
{
    QStyle* st = CurrentStyle();
    if (!theme || !st || !canvas || !(theme == kButton && part == BP_GROUPBOX))
        return false;
    const QPalette pal = QApplication::palette();
    const QColor c = pal.color(state == GBS_DISABLED ? QPalette::Disabled : QPalette::Active, QPalette::WindowText);
    const TColor saved = canvas->Font->Color();
    const TBrushStyle brush = canvas->Brush->Style;
    canvas->Font->SetColor(RGB(c.red(), c.green(), c.blue()));
    // Keeps the text from filling its background, so what is already painted behind it stays
    // visible.
    canvas->Brush->Style = bsClear;
    // A copy, so the caller's rectangle stays as given.
    TRect box = r;
    canvas->DrawText(text, box, flags);
    canvas->Font->SetColor(saved);
    canvas->Brush->Style = brush;
    return true;
}

// On false the content rectangle is left untouched. Only the push button asks the style for its
// border; the tool-bar parts and the group box use a fixed inset of 2 on each side, so (0, 0, 100,
// 20) gives (2, 2, 98, 18).
bool GetThemeBackgroundContentRect(HTHEME theme, int part, int state, const TRect& bounds,
                                   TRect& content)
{
    QStyle* st = CurrentStyle();
    if (!theme || !st)
        return false;
    if (theme == kButton && part == BP_PUSHBUTTON) {
        QStyleOptionButton opt = PushOption(state, bounds);
        content = FromQRect(st->subElementRect(QStyle::SE_PushButtonContents, &opt, nullptr));
        return true;
    }
    if (theme == kToolBar && part >= TP_BUTTON && part <= TP_SPLITBUTTONDROPDOWN) {
        content = bounds;
        content.Inflate(-2, -2);
        return true;
    }
    if (theme == kButton && part == BP_GROUPBOX) {
        content = bounds;
        content.Inflate(-2, -2);
        return true;
    }
    return false;
}

// The state and the kind of size play no part in the result. The width comes from the style and
// the height from the rectangle; without one the height equals the width. A style indicator of 12
// gives a drop-down part 16 wide.
bool GetThemePartSize(HTHEME theme, int part, int, const TRect* r, THEMESIZE, TSize& size)
{
    QStyle* st = CurrentStyle();
    if (!theme || !st)
        return false;
    if (theme == kToolBar && part == TP_SPLITBUTTONDROPDOWN) {
        size.cx = st->pixelMetric(QStyle::PM_MenuButtonIndicator) + 4;
        size.cy = r ? r->Height() : size.cx;
        return true;
    }
    if (theme == kToolBar && part == TP_SEPARATOR) {
        size.cx = st->pixelMetric(QStyle::PM_ToolBarSeparatorExtent);
        size.cy = r ? r->Height() : size.cx;
        return true;
    }
    return false;
}

// Handle 0 and a window already listed are ignored, so a window that registers twice still gets
// one message per change.
void AddThemeChangeListener(HWND wnd)
{
    auto& l = Listeners();
    if (wnd && std::find(l.begin(), l.end(), wnd) == l.end())
        l.push_back(wnd);
}

// Does nothing for a window that isn't listed.
void RemoveThemeChangeListener(HWND wnd)
{
    auto& l = Listeners();
    l.erase(std::remove(l.begin(), l.end(), wnd), l.end());
}

void NotifyThemeChanged()
{
    // A listener may come or go while it handles the message: walk a copy.
    const std::vector<HWND> copy = Listeners();
    // Checked right before each send, because an earlier listener may have destroyed a later
    // window. One added during the walk waits for the next change; one removed but still alive
    // gets this message.
    for (HWND wnd : copy)
        if (IsWindow(wnd))
            SendMessage(wnd, WM_THEMECHANGED, 0, 0);
}
