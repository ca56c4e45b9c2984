// The status bar and the progress bar.

#include "platform/ui/comctrls.h"

#include <QProgressBar>

#include <algorithm>

#include "platform/ui/qtbridge.h"

// ---------------------------------------------------------------- panels

int TStatusPanel::Index() const
{
    // A panel stores no number of its own: its position is found by comparing pointers, so it
    // follows the bar's current list.
    for (int i = 0; i < FBar->Panels()->Count(); ++i)
        if (FBar->Panels()->Items(i) == this)
            return i;
    return -1;
}

void TStatusPanel::SetText(const std::string& s)
{
    if (s == FText)
        return;
    FText = s;
    FBar->PanelsChanged();
}

void TStatusPanel::SetWidth(int w)
{
    // PanelRect adds up the widths to place the panels further right, so a negative width is
    // stored as 0 and cannot pull them to the left.
    FWidth = std::max(0, w);
    FBar->PanelsChanged();
}

void TStatusPanel::SetStyle(TStatusPanelStyle s)
{
    FStyle = s;
    FBar->PanelsChanged();
}

void TStatusPanel::SetAlignment(TAlignment a)
{
    FAlignment = a;
    FBar->PanelsChanged();
}

TStatusPanel* TStatusPanels::Items(int i) const
{
    return i >= 0 && i < Count() ? FItems[size_t(i)].get() : nullptr;
}

TStatusPanel* TStatusPanels::Add()
{
    // Panels live on the heap, so growing the vector moves just the pointers: the panel returned
    // here stays valid until Clear or the bar's destruction.
    FItems.push_back(std::make_unique<TStatusPanel>(FBar));
    FBar->PanelsChanged();
    return FItems.back().get();
}

void TStatusPanels::Clear()
{
    FItems.clear();
    FBar->PanelsChanged();
}

// ---------------------------------------------------------------- TStatusBar

TStatusBar::TStatusBar(TComponent* AOwner) : TCustomControl(AOwner), FPanels(this)
{
    FAlign = alBottom;
    FWidth = 200;
    FHeight = 19;
    FColor = clBtnFace;
    // Paint fills the whole client area itself, so the inherited EraseBackground is told to skip
    // its fill.
    FControlStyle << csOpaque;
}

TStatusBar::~TStatusBar() = default;

void TStatusBar::SetSimplePanel(bool v)
{
    if (v == FSimplePanel)
        return;
    FSimplePanel = v;
    Invalidate();
}

void TStatusBar::SetSimpleText(const std::string& s)
{
    if (s == FSimpleText)
        return;
    FSimpleText = s;
    // While the panels are shown the new text is not visible; SetSimplePanel repaints when the
    // mode changes.
    if (FSimplePanel)
        Invalidate();
}

TRect TStatusBar::PanelRect(int i) const
{
    TRect client = ClientRect();
    if (FSimplePanel || i < 0 || i >= FPanels.Count())
        return TRect{};
    // Panels sit 2 pixels below the bar's top edge and 2 apart.
    int x = client.Left;
    // With widths 50 and 60 before it, panel 2 starts at 0 + 52 + 62 = 114.
    for (int k = 0; k < i; ++k)
        x += FPanels.Items(k)->Width() + 2;
    // A panel that would start beyond the right edge gets an empty rectangle, which Paint takes as
    // "not shown".
    if (x >= client.Right)
        return TRect{};
    int right = i == FPanels.Count() - 1 ? client.Right : std::min(client.Right, x + FPanels.Items(i)->Width());
    return Rect(x, client.Top + 2, right, client.Bottom);
}

void TStatusBar::DrawPanelFrame(TRect r)
{
    // Dark lines on the left and top and light ones on the right and bottom make the frame look
    // sunken. Right and Bottom lie just outside the rectangle, hence the - 1.
    FCanvas->Pen->Color = clBtnShadow;
    FCanvas->MoveTo(r.Left, r.Bottom - 1);
    FCanvas->LineTo(r.Left, r.Top);
    FCanvas->LineTo(r.Right, r.Top);
    FCanvas->Pen->Color = clBtnHighlight;
    FCanvas->MoveTo(r.Right - 1, r.Top + 1);
    FCanvas->LineTo(r.Right - 1, r.Bottom - 1);
    FCanvas->LineTo(r.Left, r.Bottom - 1);
}

void TStatusBar::DrawPanel(TStatusPanel* Panel, const TRect& Rect)
{
    OnDrawPanel(this, Panel, Rect);
}

void TStatusBar::Paint()
{
    const TRect client = ClientRect();
    FCanvas->Brush->Color = FColor;
    FCanvas->Brush->Style = bsSolid;
    FCanvas->FillRect(client);
    FCanvas->Font->Assign(*FFont);
    const unsigned textFlags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    if (FSimplePanel) {
        TRect r = Rect(client.Left, client.Top + 2, client.Right, client.Bottom);
        DrawPanelFrame(r);
        r.Inflate(-3, -1);
        FCanvas->Brush->Style = bsClear;
        FCanvas->DrawText(FSimpleText, r, textFlags);
        return;
    }
    for (int i = 0; i < FPanels.Count(); ++i) {
        TRect r = PanelRect(i);
        if (r.IsEmpty())
            continue;
        DrawPanelFrame(r);
        TStatusPanel* p = FPanels.Items(i);
        TRect inner = r;
        inner.Inflate(-1, -1);
        // The clip is narrowed for one panel and undone by RestoreState; left in place, it would
        // be intersected with the next panel's area and cut that panel away.
        FCanvas->SaveState();
        FCanvas->IntersectClipRect(inner);
        if (p->Style() == psOwnerDraw) {
            DrawPanel(p, inner);
        } else {
            inner.Inflate(-2, 0);
            unsigned f = textFlags;
            if (p->Alignment() == taCenter) f |= DT_CENTER;
            else if (p->Alignment() == taRightJustify) f |= DT_RIGHT;
            FCanvas->Brush->Style = bsClear;
            FCanvas->DrawText(p->Text(), inner, f);
        }
        FCanvas->RestoreState();
    }
}

// ---------------------------------------------------------------- TProgressBar

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner)
{
    FWidth = 150;
    FHeight = 16;
}

QWidget* TProgressBar::CreateWidget()
{
    FBar = new TQtBridge<QProgressBar>(this);
    return FBar;
}

void TProgressBar::InitWidget()
{
    TWinControl::InitWidget();
    FBar->setTextVisible(false);
    // Range, position and orientation set before the widget existed are kept in the fields and
    // reach it here.
    Push();
}

void TProgressBar::Push()
{
    if (!FBar)
        return;
    FBar->setOrientation(FOrientation == pbHorizontal ? Qt::Horizontal : Qt::Vertical);
    FBar->setRange(FMin, FMax);
    FBar->setValue(FPosition);
}

void TProgressBar::SetRange(int AMin, int AMax)
{
    FMin = AMin;
    // A maximum below the minimum is raised to it, and the position follows: SetRange(10, 5) with
    // position 0 gives 10..10 and position 10.
    FMax = std::max(AMin, AMax);
    FPosition = std::clamp(FPosition, FMin, FMax);
    Push();
    Invalidate();
}

void TProgressBar::SetPosition(int v)
{
    // StepIt relies on this clamp to stop at the ends: 95 plus a step of 10 gives 100 with the
    // default range.
    v = std::clamp(v, FMin, FMax);
    if (v == FPosition)
        return;
    FPosition = v;
    Push();
    Invalidate();
}

void TProgressBar::SetOrientation(TProgressBarOrientation o)
{
    FOrientation = o;
    Push();
}
