/*
 * Lays out rows of controls, sizes a radio button, finds the work area of the monitor in use, and
 * gives a label that opens its address on a click. The row functions take the index of the last
 * array element, not a count, and read the controls' current widths, so widths have to be final
 * before the call. In TLinkLabel one flag, set through SetLinkState, decides the look, the cursor
 * and whether a click opens anything.
 */
#include "controls/PosControls.h"

#include "controls/DrawFunctions.h"
#include "platform/os/opener.h"
#include "platform/ui/forms.h"

bool CenterControlsInRow(int gap, TControl* const controls[], int last)
{
    // The first control supplies the parent whose width is used, so it has to exist even when it
    // is hidden.
    if (last < 0 || !controls[0] || !controls[0]->Parent())
        return false;
    int total = 0, count = 0;
    for (int i = 0; i <= last; ++i)
        if (controls[i] && controls[i]->Visible()) {
            total += controls[i]->Width();
            ++count;
        }
    if (count == 0)
        return true;
    total += gap * (count - 1);
    // Widths of 80 and 60 with a gap of 10 total 150, so in a client width of 400 the row starts
    // at 125. A row wider than the parent starts at a negative left.
    int left = (controls[0]->Parent()->ClientWidth() - total) / 2;
    return PlaceControlsInRow(gap, left, controls, last);
}

bool PlaceControlsInRow(int gap, int left, TControl* const controls[], int last)
{
    for (int i = 0; i <= last; ++i) {
        TControl* c = controls[i];
        // A null entry ends the walk, but the controls before it have already been moved.
        if (!c)
            return false;
        if (!c->Visible())
            continue;
        c->SetLeft(left);
        left += c->Width() + gap;
    }
    return true;
}

int PlaceControlsFromRight(int right, int gap, TControl* const controls[], int last)
{
    for (int i = last; i >= 0; --i) {
        TControl* c = controls[i];
        if (!c || !c->Visible())
            continue;
        c->SetLeft(right - c->Width());
        right = c->Left() - gap;
    }
    // This is one gap left of the last control placed, so another group can continue from it:
    // right 100, width 20 and gap 5 give 75. With nothing visible, right comes back unchanged.
    return right;
}

void ArrangeControlsInPanel(int offset, TControl* const controls[], int last)
{
    if (last < 0 || !controls[0])
        return;
    auto* panel = dynamic_cast<TPanel*>(controls[0]->Parent());
    if (!panel)
        return;
    // The bar: the first panel aligned top or bottom above the controls.
    TWinControl* bar = nullptr;
    for (TWinControl* p = controls[0]->Parent(); p; p = p->Parent()) {
        // Reaching the form before such a panel means there is no bar, and nothing is moved.
        if (dynamic_cast<TCustomForm*>(p))
            return;
        if (dynamic_cast<TPanel*>(p) && (p->Align() == alTop || p->Align() == alBottom)) {
            bar = p;
            break;
        }
    }
    if (!bar)
        return;
    // A right-aligned panel is filled from its right edge, last control first, so the array order
    // still reads left to right. Hidden controls keep their place in both directions.
    if (panel->Align() == alRight) {
        int right = panel->ClientWidth();
        for (int i = last; i >= 0; --i) {
            TControl* c = controls[i];
            c->SetBounds(right - c->Width(), offset, c->Width(), c->Height());
            right = c->Left() - offset;
        }
    } else {
        int left = 0;
        for (int i = 0; i <= last; ++i) {
            TControl* c = controls[i];
            c->SetBounds(left, offset, c->Width(), c->Height());
            left = c->Left() + c->Width() + offset;
        }
    }
    // The first control alone sets the height: offset 4 and height 22 make the bar 26.
    bar->SetHeight(controls[0]->Top() + controls[0]->Height());
}

int GetRadioButtonAutoWidth(TRadioButton* radio)
{
    TRect r;
    TSize size;
    MeasureText(radio->Caption(), radio->Font(), r, size, DT_SINGLELINE);
    return (radio->Caption().empty() ? 0 : size.cx) + kMenuCheckWidth + 8;
}

void GetActiveMonitorWorkArea(TRect& out)
{
    out = TRect{};
    if (Screen->MonitorCount() == 1) {
        out = Screen->Monitors(0).WorkareaRect;
        return;
    }
    if (TCustomForm* f = Screen->ActiveForm()) {
        TRect b = f->BoundsRect();
        TPoint centre = {b.Left + b.Width() / 2, b.Top + b.Height() / 2};
        TPoint topMiddle = {centre.X, b.Top};
        // The centre is tried on every monitor before the top middle gets a turn. If neither point
        // lies in a work area, out stays cleared and the later choices are not tried.
        for (TPoint p : {centre, topMiddle})
            for (int i = 0; i < Screen->MonitorCount(); ++i)
                if (Screen->Monitors(i).WorkareaRect.Contains(p)) {
                    out = Screen->Monitors(i).WorkareaRect;
                    return;
                }
        return;
    }
    if (TWinControl* fg = TWinControl::FindControl(GetForegroundWindow())) {
        out = Screen->MonitorFromRect(fg->BoundsRect()).WorkareaRect;
        return;
    }
    TPoint cursor;
    if (GetCursorPos(cursor))
        for (int i = 0; i < Screen->MonitorCount(); ++i)
            if (Screen->Monitors(i).WorkareaRect.Contains(cursor)) {
                out = Screen->Monitors(i).WorkareaRect;
                return;
            }
    out = Screen->WorkAreaRect();
}

// ---------------------------------------------------------------- TLinkLabel

TLinkLabel::TLinkLabel(TComponent* AOwner) : TLabel(AOwner)
{
    SetLinkState(false);
}

bool TLinkLabel::IsValidUrl(const std::string& url) const { return !url.empty(); }

void TLinkLabel::SetUrl(const std::string& url)
{
    if (url == FUrl)
        return;
    FUrl = url;
    SetLinkState(IsValidUrl(url));
}

void TLinkLabel::SetLinkState(bool on)
{
    FLink = on;
    // TColor keeps red in the low byte, so this value is blue.
    Font()->SetColor(on ? TColor(0x00FF0000) : clBlack);
    Font()->SetStyle(on ? TFontStyles{fsUnderline} : TFontStyles{});
    SetCursor(on ? crHandPoint : crDefault);
    Invalidate();
}

void TLinkLabel::Click()
{
    // FLink and FUrl are read after the base click, so a change made during it already counts for
    // this click.
    TLabel::Click();
    // The address may come from a server's settings: only web and mail
    // links go to the desktop.
    if (FLink)
        os_open_document(FUrl, os_open_origin::outside);
}
