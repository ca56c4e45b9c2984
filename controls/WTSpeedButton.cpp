// The client's tool-bar button.

#include "controls/WTSpeedButton.h"

#include "controls/DrawFunctions.h"
#include "platform/ui/forms.h"
#include "platform/ui/themes.h"

namespace {

// Cut from the right of the paint area before the picture and caption are laid out, and added to
// the automatic width, so the mark and the content do not overlap.
constexpr int kDropMarkStrip = 13;  // the strip at the right edge holding the mark
constexpr int kDropMarkWidth = 4;

// The checkered fill of an exclusive button: Color and the button
// highlight in alternate pixels.
void FillCheckered(TCanvas* c, const TRect& r, TColor color)
{
    // System colours are resolved to plain RGB first, because the pixels are written one by one.
    const TColor a = ColorToRGB(color), b = ColorToRGB(clBtnHighlight);
    c->Brush->Style = bsSolid;
    c->Brush->Color = a;
    c->FillRect(r);
    // Highlight pixels are those where x + y is even, whatever the rectangle's corner: with Left =
    // 1, row 1 starts at x = 1 and row 2 at x = 2.
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left + ((y + r.Left) & 1); x < r.Right; x += 2)
            c->SetPixel(x, y, b);
}

}  // namespace

TWTSpeedButton::TWTSpeedButton(TComponent* AOwner) : TSpeedButton(AOwner)
{
    // Paired with the release in the destructor; WndProc reports the hot button to this shared
    // manager.
    AcquireGraphicControlManager();
}

TWTSpeedButton::~TWTSpeedButton()
{
    SetImages(nullptr);
    ReleaseGraphicControlManager(this);
}

// ---- properties

void TWTSpeedButton::SetImages(TImageList* list)
{
    if (!ReplaceComponentRef(FImages, list))
        return;
    // The picture's size counts in the automatic width, so a new list may resize the button; a
    // button being destroyed is not resized.
    if (!Destroying())
        AdjustBounds();
    Invalidate();
}

void TWTSpeedButton::SetImageIndex(int v)
{
    if (v == FImageIndex)
        return;
    FImageIndex = v;
    Invalidate();
    // Going to or from -1 adds or removes the picture's extent. The repaint is requested
    // separately, since the width may stay as it is.
    AdjustBounds();
}

void TWTSpeedButton::SetDownImageIndex(int v)
{
    if (v == FDownImageIndex)
        return;
    FDownImageIndex = v;
    // Paint picks this picture only for a pressed or down button, so one that is up needs no
    // repaint.
    if (FDown)
        Invalidate();
}

void TWTSpeedButton::SetDisabledImageIndex(int v)
{
    if (v == FDisabledImageIndex)
        return;
    FDisabledImageIndex = v;
    if (!Enabled())
        Invalidate();
}

void TWTSpeedButton::SetOverlayImageIndex(int v) { SetPaintedProperty(this, FOverlayImageIndex, v); }

void TWTSpeedButton::SetThemed(bool v) { SetPaintedProperty(this, FThemed, v); }

void TWTSpeedButton::SetShowCaption(bool v)
{
    if (v == FShowCaption)
        return;
    FShowCaption = v;
    if (!Caption().empty())
        AdjustBounds();
    Invalidate();
}

void TWTSpeedButton::SetEndEllipsis(bool v) { SetPaintedProperty(this, FEndEllipsis, v); }

void TWTSpeedButton::SetShowBorder(bool v)
{
    if (v == FShowBorder)
        return;
    FShowBorder = v;
    // Paint draws the permanent border only in its flat branches. Switching the border off leaves
    // the button flat.
    if (v)
        SetFlat(true);
    Invalidate();
}

void TWTSpeedButton::SetShowDropMark(bool v)
{
    if (v == FShowDropMark)
        return;
    FShowDropMark = v;
    AdjustBounds();
    Invalidate();
}

// No resize or repaint: the drop mark has its own property, and the menu only changes what Click
// does.
void TWTSpeedButton::SetDropDownMenu(TExPopupMenu* menu) { ReplaceComponentRef(FDropDownMenu, menu); }

void TWTSpeedButton::SetAutoWidth(bool v)
{
    if (v == FAutoWidth)
        return;
    FAutoWidth = v;
    // Switching it off keeps the last computed width.
    if (v)
        AdjustBounds();
}

void TWTSpeedButton::SetAdjustAddSpace(int v)
{
    if (v == FAdjustAddSpace)
        return;
    FAdjustAddSpace = v;
    if (FAutoWidth)
        AdjustBounds();
}

void TWTSpeedButton::Notification(TComponent* AComponent, TOperation Operation)
{
    TSpeedButton::Notification(AComponent, Operation);
    if (ForgetRemovedButtonRefs(AComponent, Operation, FImages, FDropDownMenu) && !Destroying())
        Invalidate();
}

// ---- size

TSize TWTSpeedButton::GetImageSize() const
{
    return ButtonImageSize(FImages, FImageIndex);
}

void TWTSpeedButton::CalcContentRect(TRect& r)
{
    // Builds the extent from an empty rectangle: caption, frame allowance, picture, drop mark,
    // extra space. With a drop mark and no extra space, a flat button adds 1 + 13 pixels to text
    // and picture, a raised one 3 + 13; GetButtonAutoWidth adds 2 more.
    r = TRect{};
    TSize size;
    if (FShowCaption)
        MeasureText(Caption(), Font(), r, size, DT_SINGLELINE);
    const int grow = FFlat ? 1 : 3;
    r.Right += grow;
    r.Bottom += grow;
    AddButtonImageExtent(r, GetImageSize(), FLayout, FMargin, FSpacing, FShowCaption && !Caption().empty());
    if (FShowDropMark)
        r.Right += kDropMarkStrip;
    r.Right += FAdjustAddSpace;
}

int TWTSpeedButton::GetButtonAutoWidth()
{
    TRect r;
    CalcContentRect(r);
    return r.Width() + 2;
}

void TWTSpeedButton::AdjustBounds()
{
    // Does nothing without a parent, so the setters may be called in any order beforehand; Loaded
    // computes the width again once the properties are in.
    if (FAutoWidth && FParent && !Destroying())
        SetWidth(GetButtonAutoWidth());
}

void TWTSpeedButton::Loaded()
{
    TSpeedButton::Loaded();
    AdjustBounds();
}

void TWTSpeedButton::FontChanged()
{
    TSpeedButton::FontChanged();
    AdjustBounds();
}

void TWTSpeedButton::TextChanged()
{
    TSpeedButton::TextChanged();
    // A hidden caption takes no part in the width.
    if (FShowCaption)
        AdjustBounds();
}

void TWTSpeedButton::SetFreeGroupIndex(int start)
{
    if (!FParent)
        return;
    // Ends because a parent has finitely many controls. With start 0 and siblings in groups 1 and
    // 2 the result is 3. The button skips itself, so it may keep the index it already has.
    for (int g = start;; ++g) {
        bool used = g == 0;
        for (int i = 0; i < FParent->ControlCount() && !used; ++i) {
            auto* b = dynamic_cast<TSpeedButton*>(FParent->Controls(i));
            used = b && b != this && b->GroupIndex() == g;
        }
        if (!used) {
            SetGroupIndex(g);
            return;
        }
    }
}

// ---- mouse and click

void TWTSpeedButton::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CM_MOUSEENTER:
        FMouseIn = true;
        TSpeedButton::WndProc(Message);
        // Paint uses FMouseIn for raised buttons, so they are repainted here; a flat button
        // without a border goes by the inherited FMouseInControl instead.
        if (!FFlat && ThemeServicesActive() && FThemed)
            Invalidate();
        if (TGraphicControlManager* m = GraphicControlManager())
            m->SetHotControl(this);
        return;
    case CM_MOUSELEAVE:
        FMouseIn = false;
        TSpeedButton::WndProc(Message);
        if (!FFlat && ThemeServicesActive() && FThemed)
            Invalidate();
        if (TGraphicControlManager* m = GraphicControlManager())
            m->ReleaseHotControl(this);
        return;
    default:
        TSpeedButton::WndProc(Message);
    }
}

void TWTSpeedButton::Click()
{
    // A click that arrives while the menu is open takes the ordinary path, so a second menu is not
    // opened on top of the first. Otherwise a button with a menu opens it instead of running the
    // ordinary click.
    if (!FDropDownMenu || FMenuShowing) {
        TSpeedButton::Click();
        return;
    }
    const TPoint p = DropDownMenuPoint(this, FDropDownMenu);
    FMenuShowing = true;
    try {
        FDropDownMenu->SetPopupComponent(this);
        FDropDownMenu->Popup(p.X, p.Y);
        // Clicks still queued from the time the menu was up are handled here, while FMenuShowing
        // is set, so they do not open the menu again.
        Application->ProcessMessages();
    } catch (...) {
        // Left set, the flag would keep later clicks from opening the menu.
        FMenuShowing = false;
        throw;
    }
    FMenuShowing = false;
}

// ---- painting

void TWTSpeedButton::DrawPicture(TCanvas* c, TPoint at, int index, bool enabled)
{
    // An index of -1, one past the end of the list, or a missing list draws nothing.
    if (FImages && index >= 0 && index < FImages->Count())
        FImages->Draw(c, at.X, at.Y, index, enabled);
}

void TWTSpeedButton::Paint()
{
    TCanvas* c = Canvas();
    // Brings FState in line with Enabled before anything is drawn: an enabled button leaves
    // bsDisabled for the down look if it is down in a group, else for the up look.
    if (!Enabled())
        FState = bsDisabled;
    else if (FState == bsDisabled)
        FState = (FDown && FGroupIndex != 0) ? bsExclusive : bsUp;
    c->Font->Assign(*Font());
    TRect paint = Rect(0, 0, Width(), Height());
    const bool downish = FState == bsDown || FState == bsExclusive;
    TPoint offset{0, 0};

    bool styled = false;
    if (FThemed && ThemeServicesEnabled()) {
        if (!FTransparent) {
            c->Brush->Style = bsSolid;
            c->Brush->Color = Color();
            c->FillRect(paint);
        }
        int part = TS_NORMAL;
        if (FState == bsDisabled) {
            part = TS_DISABLED;
        } else if (!FFlat || FShowBorder) {
            // A raised or bordered button shows the hot look even when idle, so that its frame is
            // visible; the flat one below falls back to TS_NORMAL.
            if (FMouseIn)
                part = FState == bsDown ? TS_PRESSED : FState == bsExclusive ? TS_HOTCHECKED : TS_HOT;
            else
                part = downish ? TS_CHECKED : TS_HOT;
        } else if (FMouseInControl) {
            part = FState == bsDown ? TS_PRESSED : FState == bsExclusive ? TS_HOTCHECKED : TS_HOT;
        } else {
            part = downish ? TS_CHECKED : TS_NORMAL;
        }
        HTHEME theme = OpenThemeData(kThemeToolBar);
        styled = DrawThemeBackground(theme, c, TP_BUTTON, part, paint);
        CloseThemeData(theme);
        if (styled && downish)
            offset = {1, 0};
    }
    // Also reached when the style could not draw the part, so the button gets a background either
    // way.
    if (!styled) {
        // DFCS_ADJUSTRECT shrinks the paint rectangle to the inside of the frame; the flat branch
        // does the same by hand with Inflate.
        if (!FFlat) {
            DrawFrameControl(c, paint, DFC_BUTTON,
                             DFCS_BUTTONPUSH | DFCS_ADJUSTRECT | (downish ? DFCS_PUSHED : 0));
        } else {
            if (downish || (FMouseInControl && FState != bsDisabled) || FShowBorder) {
                TRect edge = paint;
                DrawEdge(c, edge, downish ? BDR_SUNKENOUTER : BDR_RAISEDINNER,
                         BF_RECT | (FTransparent ? 0 : BF_MIDDLE));
            } else if (!FTransparent) {
                c->Brush->Style = bsSolid;
                c->Brush->Color = Color();
                c->FillRect(paint);
            }
            paint.Inflate(-1, -1);
        }
        if (downish) {
            // A flat button that is down loses the checkered fill while the mouse is over it.
            if (FState == bsExclusive && (!FFlat || !FMouseInControl))
                FillCheckered(c, paint, Color());
            offset = {1, 1};
        }
    }

    // Runs after the background and before mark, picture and caption, so what a handler draws lies
    // beneath them.
    OnBeforePaint(this);

    const TColor textColor = FState == bsDisabled ? clGrayText : Font()->Color();
    if (FShowDropMark) {
        // At width 60 in the themed look the strip is 47 to 60, moved 2 pixels left to 45 to 58,
        // and 1 pixel back to the right while pressed.
        paint.Right -= kDropMarkStrip;
        TRect strip = Rect(paint.Right, paint.Top, paint.Right + kDropMarkStrip, paint.Bottom);
        strip.Offset(offset.X - 2, offset.Y);
        DrawDropMark(c, strip, textColor, kDropMarkWidth);
    }

    TPoint imagePos;
    TRect textRect;
    CalcButtonLayout(c->Font, paint, GetImageSize(), offset, Caption(), FShowCaption, FLayout,
                     FMargin, FSpacing, imagePos, textRect, DT_SINGLELINE, true);
    if (FEndEllipsis) {
        // The ellipsis appears only if the rectangle is narrower than the text, so an overflowing
        // one is clipped to the button: -10 to 70 at width 60 becomes 0 to 60.
        textRect.Left = std::max(textRect.Left, 0);
        textRect.Right = std::min(textRect.Right, Width());
    }

    if (FImageIndex >= 0) {
        // A dedicated disabled picture is drawn as enabled, since it already carries the disabled
        // look; without one the normal or down picture is drawn disabled.
        if (FState == bsDisabled && FDisabledImageIndex >= 0)
            DrawPicture(c, imagePos, FDisabledImageIndex, true);
        else if (downish && FDownImageIndex >= 0)
            DrawPicture(c, imagePos, FDownImageIndex, FState != bsDisabled);
        else
            DrawPicture(c, imagePos, FImageIndex, FState != bsDisabled);
        if (FOverlayImageIndex >= 0)
            DrawPicture(c, imagePos, FOverlayImageIndex, FState != bsDisabled);
    }

    if (FShowCaption && !Caption().empty()) {
        c->Brush->Style = bsClear;
        c->Font->SetColor(Font()->Color());
        unsigned flags = DT_SINGLELINE;
        if (FEndEllipsis)
            flags |= DT_END_ELLIPSIS;
        // The font keeps its own colour here; the disabled look comes from the state argument.
        DrawStateText(c, Caption(), textRect, FState != bsDisabled, flags);
    }

    OnAfterPaint(this);
}
