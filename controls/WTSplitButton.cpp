// The split button.

#include "controls/WTSplitButton.h"

#include "controls/DrawFunctions.h"
#include "platform/ui/forms.h"
#include "platform/ui/themes.h"

namespace {

// Used as it is without visual styles, and as the lower limit for the width a style reports.
constexpr int kMinDropDownWidth = 13;
constexpr int kDropMarkWidth = 4;

}  // namespace

TWTSplitButton::TWTSplitButton(TComponent* AOwner) : TGraphicControl(AOwner)
{
    // Must come first: the registration at the end of the constructor uses the manager without a
    // null check.
    AcquireGraphicControlManager();
    FWidth = 36;
    FHeight = 22;
    FControlStyle = {csCaptureMouse, csOpaque, csDoubleClicks};
    FParentFont = true;
    FColor = clBtnFace;
    GraphicControlManager()->AddSplitButton(this);
}

TWTSplitButton::~TWTSplitButton()
{
    // Deregisters while this button still holds its share of the manager, then gives the share up.
    if (TGraphicControlManager* m = GraphicControlManager())
        m->RemoveSplitButton(this);
    ReleaseGraphicControlManager(this);
}

// ---- properties

void TWTSplitButton::SetAutoWidth(bool v)
{
    if (v == FAutoWidth)
        return;
    FAutoWidth = v;
    if (v)
        AdjustBounds();
}

void TWTSplitButton::SetMargin(int v) { SetPaintedProperty(this, FMargin, v); }

void TWTSplitButton::SetSpacing(int v) { SetPaintedProperty(this, FSpacing, v); }

void TWTSplitButton::SetTransparent(bool v)
{
    // Transparency is kept in the control style: an opaque control fills its whole background in
    // Paint, a transparent one leaves it alone.
    if (v)
        FControlStyle >> csOpaque;
    else
        FControlStyle << csOpaque;
    Invalidate();
}

void TWTSplitButton::SetDropDownMenu(TPopupMenu* menu) { ReplaceComponentRef(FDropDownMenu, menu); }

void TWTSplitButton::SetImages(TImageList* list)
{
    ReplaceComponentRef(FImages, list);
    if (!Destroying())
        Invalidate();
}

void TWTSplitButton::SetImageIndex(int v)
{
    if (v == FImageIndex)
        return;
    // Pictures of one list share a size, so only a change between none and some alters the width:
    // 2 to 5 just repaints, -1 to 0 also resizes.
    const bool comesOrGoes = FImageIndex < 0 || v < 0;
    FImageIndex = v;
    Invalidate();
    if (comesOrGoes)
        AdjustBounds();
}

void TWTSplitButton::SetOverlayImageIndex(int v) { SetPaintedProperty(this, FOverlayImageIndex, v); }

void TWTSplitButton::SetDroppedDown(bool v) { SetPaintedProperty(this, FDroppedDown, v); }

void TWTSplitButton::Notification(TComponent* AComponent, TOperation Operation)
{
    TGraphicControl::Notification(AComponent, Operation);
    ForgetRemovedButtonRefs(AComponent, Operation, FImages, FDropDownMenu);
}

// ---- size

int TWTSplitButton::GetDropDownWidth()
{
    // A negative value means not measured yet. The result is cached until the theme changes: a
    // style reporting 10 gives 13, one reporting 16 gives 16.
    if (FDropDownWidth < 0) {
        FDropDownWidth = kMinDropDownWidth;
        if (HTHEME theme = OpenThemeData(kThemeToolBar)) {
            TRect r = Rect(0, 0, Width(), Height());
            TSize size;
            if (GetThemePartSize(theme, TP_SPLITBUTTONDROPDOWN, TS_NORMAL, &r, TS_TRUE, size))
                FDropDownWidth = std::max(kMinDropDownWidth, size.cx);
            CloseThemeData(theme);
        }
    }
    return FDropDownWidth;
}

void TWTSplitButton::CalcContentRect(TRect& r)
{
    TSize size;
    MeasureText(Caption(), Font(), r, size, DT_SINGLELINE);
    r.Right += 3;
    r.Bottom += 3;
    AddButtonImageExtent(r, ButtonImageSize(FImages, FImageIndex), FLayout, FMargin, FSpacing,
                         !Caption().empty());
    // With a 13-pixel drop-down and no added width, the automatic width is text and picture plus 3
    // + 13, and 1 more from GetAutoWidth.
    r.Right += GetDropDownWidth() + FAddWidth;
}

int TWTSplitButton::GetAutoWidth()
{
    TRect r;
    CalcContentRect(r);
    return r.Width() + 1;
}

void TWTSplitButton::AdjustBounds()
{
    // Without a parent nothing is resized; Loaded runs this again once the properties are in.
    if (FAutoWidth && FParent && !Destroying())
        SetWidth(GetAutoWidth());
}

void TWTSplitButton::Loaded()
{
    TGraphicControl::Loaded();
    AdjustBounds();
}

void TWTSplitButton::FontChanged()
{
    TGraphicControl::FontChanged();
    AdjustBounds();
}

void TWTSplitButton::TextChanged()
{
    TGraphicControl::TextChanged();
    AdjustBounds();
    // Needed even after AdjustBounds, because with a fixed width nothing else here asks for the
    // new text to be drawn.
    Invalidate();
}

int TWTSplitButton::HitTest(int X, int Y)
{
    const int dd = GetDropDownWidth();
    const TPoint p{X, Y};
    int part = kSplitPartNone;
    // The main rectangle stops one pixel short of the drop-down: at width 60 with a 13-pixel
    // drop-down they are 0 to 46 and 47 to 60.
    if (Rect(0, 0, Width() - dd - 1, Height()).Contains(p))
        part = kSplitPartMain;
    else if (Rect(Width() - dd, 0, Width(), Height()).Contains(p))
        part = kSplitPartDropDown;
    // Reporting the main part as the drop-down is enough to make a press anywhere open the menu,
    // since the mouse methods and Click go by this result.
    if (FMainPartIsDropDown && part == kSplitPartMain)
        part = kSplitPartDropDown;
    return part;
}

// ---- mouse and click

void TWTSplitButton::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CM_MOUSEENTER:
        TGraphicControl::WndProc(Message);
        // MouseUp sets FHot too, so the state may already be right and the repaint is then spared.
        if (!FHot) {
            FHot = true;
            Invalidate();
        }
        if (TGraphicControlManager* m = GraphicControlManager())
            m->SetHotControl(this);
        return;
    case CM_MOUSELEAVE:
        TGraphicControl::WndProc(Message);
        if (FHot) {
            FHot = false;
            Invalidate();
        }
        if (TGraphicControlManager* m = GraphicControlManager())
            m->ReleaseHotControl(this);
        return;
    case CM_THEMECHANGED_NOTICE:
        // The cached width has to be dropped before AdjustBounds, which would otherwise size the
        // button with the old style's drop-down.
        FDropDownWidth = -1;
        AdjustBounds();
        Invalidate();
        return;
    default:
        TGraphicControl::WndProc(Message);
    }
}

void TWTSplitButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // A press on the drop-down while its menu is open is meant to close it; the flag makes Click
    // ignore that press instead of opening the menu again. Each press sets it afresh, so an old
    // value does not linger.
    FSwallowClick = FMenuShowing && HitTest(X, Y) == kSplitPartDropDown;
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button == mbLeft && Enabled()) {
        FPressedPart = HitTest(X, Y);
        FHeld = true;
        Invalidate();
    }
}

void TWTSplitButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // Only a release that follows a left press on the enabled button counts. Pressing the main
    // part and releasing over the drop-down clicks nothing.
    if (FHeld) {
        const int part = HitTest(X, Y);
        if (part != FPressedPart) {
            FPressedPart = part;
            FHot = part != kSplitPartNone;
            Invalidate();
        } else if (FPressedPart != kSplitPartNone && Button == mbLeft) {
            // Called while FPressedPart still holds the pressed part, because Click reads it to
            // choose between menu and ordinary click.
            Click();
        }
    }
    TGraphicControl::MouseUp(Button, Shift, X, Y);
    // Handlers run by the click or by the inherited method may have started destroying the button.
    if (Destroying())
        return;
    FHeld = false;
    TPoint cursor;
    // The cursor is read anew because X and Y may be out of date: the menu may have been open
    // since the release, and the mouse may have moved.
    GetCursorPos(cursor);
    cursor = ScreenToClient(cursor);
    const bool inside = HitTest(cursor.X, cursor.Y) != kSplitPartNone;
    if (FPressedPart != kSplitPartNone || FHot != inside) {
        FHot = inside;
        FPressedPart = kSplitPartNone;
        Invalidate();
    }
}

void TWTSplitButton::Click()
{
    // A press on the drop-down without a menu attached also ends up as an ordinary click.
    if (FPressedPart != kSplitPartDropDown || !FDropDownMenu) {
        TGraphicControl::Click();
        return;
    }
    if (FSwallowClick) {
        FSwallowClick = false;
        return;
    }
    const TPoint p = DropDownMenuPoint(this, FDropDownMenu);
    FDropDownMenu->SetPopupComponent(this);
    FMenuShowing = true;
    // Paints at once, so the pressed look is on screen before the menu takes over.
    Repaint();
    try {
        FDropDownMenu->Popup(p.X, p.Y);
        // Lets a press queued while the menu was closing reach MouseDown with FMenuShowing still
        // set, which is how it is recognised and swallowed.
        Application->ProcessMessages();
    } catch (...) {
        // Left set, the flag would make later presses on the drop-down count as closing a menu.
        FMenuShowing = false;
        throw;
    }
    FMenuShowing = false;
}

// ---- painting

// The tool-bar split-button parts of the visual style; false when styles
// are off or the style lacks a part (the classic look is drawn then).
bool TWTSplitButton::PaintStyled(TCanvas* c, TRect& r, bool lit)
{
    HTHEME theme = OpenThemeData(kThemeToolBar);
    if (!theme)
        return false;
    const int dd = GetDropDownWidth();
    const TRect mainRect = Rect(r.Left, r.Top, r.Right - dd, r.Bottom);
    const TRect ddRect = Rect(r.Right - dd, r.Top, r.Right, r.Bottom);
    int mainState = TS_NORMAL, ddState = TS_NORMAL;
    // A press on the drop-down shows both halves pressed; a press on the main part leaves the
    // drop-down merely hot.
    if (lit && Enabled()) {
        mainState = ddState = TS_HOT;
        if (FDroppedDown || FPressedPart != kSplitPartNone)
            mainState = TS_PRESSED;
        if (FDroppedDown || FPressedPart == kSplitPartDropDown)
            ddState = TS_PRESSED;
    } else if (!Enabled()) {
        mainState = ddState = TS_DISABLED;
    }
    const bool ok = DrawThemeBackground(theme, c, TP_SPLITBUTTON, mainState, mainRect) &&
                    DrawThemeBackground(theme, c, TP_SPLITBUTTONDROPDOWN, ddState, ddRect);
    CloseThemeData(theme);
    // Narrowed to the main part only on success: after a failure PaintClassic needs the full
    // rectangle and takes the drop-down off itself.
    if (ok)
        r = mainRect;
    return ok;
}

void TWTSplitButton::PaintClassic(TCanvas* c, TRect& r, bool lit, TColor textColor)
{
    const int dd = GetDropDownWidth();
    TRect ddRect = Rect(r.Right - dd, r.Top, r.Right, r.Bottom);
    // At rest there is no frame, only the mark.
    const bool framed = (lit && Enabled()) || FDroppedDown || FPressedPart != kSplitPartNone;
    if (framed) {
        const bool sunk = FDroppedDown || FPressedPart == kSplitPartDropDown;
        TRect edge = ddRect;
        DrawEdge(c, edge, sunk ? BDR_SUNKENOUTER : BDR_RAISEDINNER,
                 BF_RECT | (Transparent() ? 0 : BF_MIDDLE));
    }
    // Drawn after the edge, whose BF_MIDDLE fill would cover it.
    DrawDropMark(c, ddRect, textColor, kDropMarkWidth);
    r.Right -= dd;
    if (framed) {
        // The main part looks sunk for a press on either half, the drop-down above only for its
        // own.
        const bool sunk = FDroppedDown || FPressedPart != kSplitPartNone;
        TRect edge = r;
        DrawEdge(c, edge, sunk ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
    }
}

void TWTSplitButton::Paint()
{
    TCanvas* c = Canvas();
    c->Font->Assign(*Font());
    TRect r = Rect(0, 0, Width(), Height());
    if (!Transparent()) {
        c->Brush->Style = bsSolid;
        c->Brush->Color = Color();
        c->FillRect(r);
    }
    const TColor textColor = Enabled() ? Font()->Color() : clGrayText;
    // Keeps the button lit while its menu is open or a part is pressed, even after the mouse has
    // left.
    const bool lit = FHot || FDroppedDown || FPressedPart != kSplitPartNone;
    if (!PaintStyled(c, r, lit))
        PaintClassic(c, r, lit, textColor);

    // Both painters have reduced r to the main part, so picture and caption stay clear of the
    // drop-down; the 2 pixels keep them off the left edge.
    r.Left += 2;
    OnBeforePaint(this);
    const TSize image = ButtonImageSize(FImages, FImageIndex);
    // Layout and drawing share this format, so the text breaks into lines just as it was measured.
    const unsigned format = FSingleLine ? DT_SINGLELINE : DT_WORDBREAK;
    TPoint imagePos;
    TRect textRect;
    CalcButtonLayout(c->Font, r, image, {0, 0}, Caption(), true, FLayout, FMargin, FSpacing,
                     imagePos, textRect, format, true);
    if (FImages && FImageIndex >= 0 && FImageIndex < FImages->Count()) {
        FImages->Draw(c, imagePos.X, imagePos.Y, FImageIndex, Enabled());
        if (FOverlayImageIndex > 0 && FOverlayImageIndex < FImages->Count())
            FImages->Draw(c, imagePos.X, imagePos.Y, FOverlayImageIndex, Enabled());
    }
    if (!Caption().empty()) {
        // A clear brush keeps the text from painting a box over the background.
        c->Brush->Style = bsClear;
        c->Font->SetColor(textColor);
        c->DrawText(Caption(), textRect, format | (FEndEllipsis ? DT_END_ELLIPSIS : 0));
    }
    OnAfterPaint(this);
}
