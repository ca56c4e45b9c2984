// The client's push button.

#include "controls/WTButton.h"

#include <QPushButton>

#include "controls/DrawFunctions.h"
#include "controls/ExControls.h"
#include "controls/FlatStyle.h"
#include "platform/ui/forms.h"

namespace {

constexpr TColor kFrameColor = 0x743C00;
constexpr TColor kDisabledFace = 0xEAF4F5;
constexpr TColor kDisabledFrame = 0xBAC7C9;
constexpr int kDropMarkWidth = 6;

// One row of the face table. c1 and c2 colour the two top lines, c3 and c4 the two bottom ones;
// the side strips fade from c2 to c3 and the middle from faceTop to faceBottom. sideStrips governs
// the left strip, as the right one is painted for every look.
struct TFaceColors {
    TColor c1, c2, c3, c4, faceTop, faceBottom;
    bool sideStrips;
};

// The rows of the face painter, by look.
constexpr TFaceColors kFaces[] = {
    {0xC1CCD1, 0xCFD8DC, 0xE3E9EA, 0xEEF1F2, 0xDDE4E5, 0xDAE2E2, true},   // pressed
    {0xCFF0FF, 0x89D8FD, 0x30B3F8, 0x0097E5, 0xFBFCFC, 0xE6EBEC, true},   // hot
    {0xFFE7CE, 0xF6D4BC, 0xE4AD89, 0xEE8269, 0xFBFCFC, 0xE6EBEC, true},   // default look
    {0xFFFFFF, 0xFEFEFE, 0xD6DFE2, 0xC5D0D6, 0xFBFCFC, 0xE6EBEC, false},  // normal
};

void HLine(TCanvas* c, int x1, int x2, int y, TColor color)
{
    c->Pen->Color = color;
    c->MoveTo(x1, y);
    c->LineTo(x2, y);
}

}  // namespace

void DrawWTButtonFace(TCanvas* c, const TRect& r, TWTButtonLook look)
{
    // The look is used directly as the row number with no range check, so the order of kFaces has
    // to follow the values of TWTButtonLook.
    const TFaceColors& f = kFaces[look];
    c->Pen->Style = psSolid;
    c->Pen->Width = 1;
    // The outermost pixel row on each side is left for the frame. In a rectangle from 0 to 20 the
    // lines lie on rows 1, 2, 17 and 18, and the gradients fill the 14 rows from 3 to 16.
    HLine(c, r.Left + 2, r.Right - 2, r.Top + 1, f.c1);
    HLine(c, r.Left + 1, r.Right - 1, r.Top + 2, f.c2);
    HLine(c, r.Left + 1, r.Right - 1, r.Bottom - 3, f.c3);
    HLine(c, r.Left + 2, r.Right - 2, r.Bottom - 2, f.c4);
    const int rows = r.Bottom - r.Top - 6;
    // At a height of 6 or less nothing remains between the lines, so no gradient is drawn.
    if (rows <= 0)
        return;
    const TRect strip = Rect(r.Right - 3, r.Top + 3, r.Right - 1, r.Top + 3 + rows);
    DrawGradientRect(c, strip, f.c2, f.c3, 0);
    // Without a left strip the middle starts right beside the frame column and takes over the
    // strip's two columns.
    const int faceLeft = r.Left + (f.sideStrips ? 3 : 1);
    DrawGradientRect(c, Rect(faceLeft, r.Top + 3, r.Right - 3, r.Top + 3 + rows), f.faceTop,
                     f.faceBottom, 0);
    if (f.sideStrips)
        DrawGradientRect(c, Rect(r.Left + 1, strip.Top, r.Left + 3, strip.Bottom), f.c2, f.c3, 0);
}

TWTButton::TWTButton(TComponent* AOwner) : TButton(AOwner)
{
    // Paired with the release in the destructor; one without the other would unbalance the use of
    // the shared manager.
    AcquireGraphicControlManager();
}

TWTButton::~TWTButton() { ReleaseGraphicControlManager(this); }

// ---- properties

void TWTButton::SetSingleLine(bool v) { SetPaintedProperty(this, FSingleLine, v); }

void TWTButton::SetMargin(int v) { SetPaintedProperty(this, FMargin, v); }

void TWTButton::SetSpacing(int v) { SetPaintedProperty(this, FSpacing, v); }

void TWTButton::SetDropDownMenu(TPopupMenu* menu)
{
    if (ReplaceComponentRef(FDropDownMenu, menu))
        Invalidate();
}

void TWTButton::SetShowDropMark(bool v)
{
    if (v == FShowDropMark)
        return;
    FShowDropMark = v;
    // 0 marks the cached width as not measured. The drop mark changes the width, so the next
    // GetAutoWidth has to add it up again.
    FAutoWidth = 0;
    Invalidate();
}

void TWTButton::SetPaintParentBg(bool v) { SetPaintedProperty(this, FPaintParentBg, v); }

void TWTButton::SetImages(TImageList* list)
{
    if (ReplaceComponentRef(FImages, list))
        Invalidate();
}

void TWTButton::SetImageIndex(int v) { SetPaintedProperty(this, FImageIndex, v); }

void TWTButton::SetOverlayImageIndex(int v) { SetPaintedProperty(this, FOverlayImageIndex, v); }

void TWTButton::SetLayout(TButtonLayout v) { SetPaintedProperty(this, FLayout, v); }

void TWTButton::SetButtonStyle(bool ADefault)
{
    // Stores nothing. DrawButton reads Default() and the focus at paint time, so a change needs no
    // more than a repaint.
    if (ADefault != Default())
        Invalidate();
}

void TWTButton::Notification(TComponent* AComponent, TOperation Operation)
{
    TButton::Notification(AComponent, Operation);
    ForgetRemovedButtonRefs(AComponent, Operation, FImages, FDropDownMenu);
}

void TWTButton::FontChanged()
{
    TButton::FontChanged();
    FAutoWidth = 0;
    Invalidate();
}

void TWTButton::TextChanged()
{
    TButton::TextChanged();
    FAutoWidth = 0;
    Invalidate();
}

int TWTButton::GetAutoWidth()
{
    // The sum is kept until a text, font or drop mark change resets it to 0. For example, a 40
    // pixel caption with a 16 pixel image, spacing 4 and the drop mark gives 40 + 16 + 4 + 10 + 16
    // = 86, before FAddWidth. A negative margin or spacing adds nothing.
    if (FAutoWidth != 0)
        return FAutoWidth;
    // Measures on a canvas of its own, so the drawing canvas and its state stay untouched.
    TCanvas measure;
    measure.Font->Assign(*Font());
    int w = measure.TextWidth(Caption()) + 16;
    if (FMargin > 0)
        w += 2 * FMargin;
    if (FSpacing > 0 && !Caption().empty() && FImageIndex >= 0)
        w += FSpacing;
    if (FShowDropMark)
        w += 10;
    if (FImages && FImageIndex >= 0)
        w += FImages->Width();
    w += FAddWidth;
    FAutoWidth = w;
    return w;
}

// ---- messages

void TWTButton::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_ERASEBKGND:
        Message.Result = 1;  // the whole face is painted in WM_PAINT
        return;
    case WM_PAINT: {
        TCanvas* c = DrawCanvas();
        c->SaveState();
        // Puts the canvas state back even when DrawButton throws.
        struct Restore {
            TCanvas* c;
            ~Restore() { c->RestoreState(); }
        } restore{c};
        c->Font->Assign(*Font());
        c->Brush->Color = Color();
        TOwnerDrawState state;
        if (Focused())
            state << odFocused;
        if (!Enabled())
            state << odDisabled;
        // The pressed look comes from Qt's button, not from FHeld, which DrawButton uses just for
        // the hot look.
        if (FWidget && static_cast<QPushButton*>(FWidget)->isDown())
            state << odSelected;
        DrawButton(Rect(0, 0, Width(), Height()), state);
        return;
    }
    case CM_MOUSEENTER:
        FHot = true;
        TButton::WndProc(Message);
        Invalidate();
        // The manager may be absent, so it is checked before each use.
        if (TGraphicControlManager* m = GraphicControlManager())
            m->SetHotControl(this);
        return;
    case CM_MOUSELEAVE:
        FHot = false;
        TButton::WndProc(Message);
        Invalidate();
        if (TGraphicControlManager* m = GraphicControlManager())
            m->ReleaseHotControl(this);
        return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // FMenuShowing is still set while Click handles the messages left after the menu, so a
        // press arriving then is noted here. The release and Click use the note to give a plain
        // click instead of opening the menu again.
        if (FMenuShowing)
            FClickWhileMenu = true;
        FHeld = true;
        TButton::WndProc(Message);
        return;
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        FHeld = true;
        TButton::WndProc(Message);
        return;
    case WM_LBUTTONUP:
        // Taken once the menu is gone. A release that comes while it still shows goes the ordinary
        // way below.
        if (FClickWhileMenu && !FMenuShowing) {
            // The press that closed the menu came while Qt's button was
            // still busy with the click that opened it: the release is
            // the platform's click, handed on here once.
            if (FWidget)
                static_cast<QPushButton*>(FWidget)->setDown(false);
            // Worked out before the base class handles the release, so its handlers cannot change
            // the answer by moving or resizing the button.
            const bool inside = ClientRect().Contains({LParamX(Message.LParam), LParamY(Message.LParam)});
            TButton::WndProc(Message);
            FHeld = false;
            if (inside)
                Click();
            // Click clears the flag itself, but it is not called for a release outside the button.
            // A flag left set would make the next click skip the menu.
            FClickWhileMenu = false;
            if (!Destroying())
                Invalidate();
            return;
        }
        [[fallthrough]];
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        // FHeld is cleared after the base class has run, so a focused button keeps its hot look
        // during any painting done in there.
        TButton::WndProc(Message);
        FHeld = false;
        if (!Destroying())
            Invalidate();
        return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case CN_KEYDOWN:
        ShowKeyboardCues(this, uint16_t(Message.WParam));
        TButton::WndProc(Message);
        return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        TButton::WndProc(Message);
        Invalidate();  // the default look follows the focus
        return;
    default:
        TButton::WndProc(Message);
    }
}

// ---- click and menu

void TWTButton::Click()
{
    // A click has three outcomes: after a press noted during the menu it is a plain click, without
    // a menu or when disabled it is also plain, and otherwise the menu opens and TButton::Click is
    // not called.
    if (FClickWhileMenu) {
        FClickWhileMenu = false;
        TButton::Click();
        return;
    }
    if (!FDropDownMenu || !Enabled()) {
        TButton::Click();
        return;
    }
    // Set before the repaint because DrawButton shows the pressed look for as long as the flag is
    // on.
    FMenuShowing = true;
    Repaint();
    try {
        ShowDropDownMenu();
        // Handles waiting messages while FMenuShowing is still set, so that WndProc can recognise
        // a press among them as one made during the menu.
        Application->ProcessMessages();
    } catch (...) {
        // Left set, the flag would keep the button looking pressed and turn every later press into
        // one made during the menu.
        FMenuShowing = false;
        throw;
    }
    FMenuShowing = false;
    if (!Destroying()) {
        // The mouse may have moved on or off the button during the menu, so the hot state is taken
        // afresh from the cursor position.
        TPoint p;
        GetCursorPos(p);
        FHot = ClientRect().Contains(ScreenToClient(p));
        Invalidate();
    }
}

void TWTButton::ShowDropDownMenu()
{
    // Click has checked that a menu is set. The local copy keeps the rest of the method on the
    // same menu even if its OnPopup handler assigns another to the button.
    TPopupMenu* menu = FDropDownMenu;
    TPoint p = DropDownMenuPoint(this, menu);
    menu->SetPopupComponent(this);
    if (!FDropDownUp) {
        menu->Popup(p.X, p.Y);
        return;
    }
    // The items are prepared before they are measured: the menu's OnPopup
    // runs here once and not again from Popup.
    const TNotifyEvent onPopup = menu->OnPopup;
    // The handler stays off until this method ends, which covers the Popup call at the bottom;
    // RestorePopup puts it back even after an exception.
    menu->OnPopup = nullptr;
    struct RestorePopup {
        TPopupMenu* menu;
        TNotifyEvent handler;
        ~RestorePopup() { menu->OnPopup = handler; }
    } restore{menu, onPopup};
    onPopup(menu);
    // Runs after the handler, which may have shown or hidden items.
    HideRedundantSeparators(menu->Items());

    // The height can be added up beforehand only if every visible item of an owner-drawn menu has
    // a measuring handler. One without it ends the estimate, and the menu opens at the unchanged
    // point.
    bool estimated = menu->OwnerDraw();
    int width = 6, height = 6;
    if (estimated) {
        TCanvas measure;
        measure.Font->Assign(*Screen->MenuFont());
        measure.Font->SetColor(clMenuText);
        for (int i = 0; i < menu->Items()->Count() && estimated; ++i) {
            TMenuItem* item = menu->Items()->Items(i);
            if (!item->Visible())
                continue;
            if (!item->OnMeasureItem.Assigned()) {
                estimated = false;
                break;
            }
            int w = 0, h = 0;
            item->OnMeasureItem(item, &measure, w, h);
            width = std::max(width, w);
            height += h;
        }
    }
    if (estimated) {
        // Moves the menu up by its own height and the button's. With p.Y 500, three items of 20
        // and a button 25 high, the height is 6 + 60 = 66 and y is 500 - 66 - 25 = 409. A negative
        // y is dropped and p.Y stays.
        const int y = p.Y - height - Height();
        if (y >= 0)
            p.Y = y;
        const TRect desktop = Screen->DesktopRect();
        // A point past the right edge moves to the last column: on a desktop from 0 to 1920, 1920
        // becomes 1919.
        if (p.X >= desktop.Right)
            p.X = desktop.Left + desktop.Width() - 1;
    }
    menu->Popup(p.X, p.Y);
}

// ---- painting

void TWTButton::CopyParentBackground(TCanvas* canvas)
{
    TWinControl* parent = Parent();
    if (!parent)
        return;
    canvas->SaveState();
    struct Restore {
        TCanvas* c;
        ~Restore() { c->RestoreState(); }
    } restore{canvas};
    // Shifts the parent so that the part behind the button lands at the canvas origin. For a
    // button at (30, 40) the parent is drawn at (-30, -40), and a sibling at (35, 50) goes to (5,
    // 10).
    parent->PaintTo(canvas, -Left(), -Top());
    // Windowless siblings under the button are part of what shows through.
    for (int i = 0; i < parent->ControlCount(); ++i) {
        TControl* sib = parent->Controls(i);
        if (sib == this || !sib->Visible() || dynamic_cast<TWinControl*>(sib))
            continue;
        TRect overlap;
        if (!IntersectRect(overlap, sib->BoundsRect(), BoundsRect()))
            continue;
        sib->PaintTo(canvas, sib->Left() - Left(), sib->Top() - Top());
    }
}

void TWTButton::DrawButton(const TRect& item, TOwnerDrawState state)
{
    TCanvas* c = DrawCanvas();
    if (FPaintParentBg) {
        try {
            CopyParentBackground(c);
        } catch (...) {
            FPaintParentBg = false;  // for good: the parent cannot be copied
        }
    }
    // Also reached in the paint whose copy has just failed, since the catch cleared the flag; that
    // paint already gets the plain fill.
    if (!FPaintParentBg && FFillBackground) {
        c->Brush->Style = bsSolid;
        c->Brush->Color = Color();
        c->FillRect(item);
    }
    const bool focused = state.Contains(odFocused);
    const bool defaultLook = focused || Default();
    // A focused button keeps the hot look while a mouse button is held, even when the pointer has
    // left it.
    const bool hot = FHot || (focused && FHeld);
    const bool pressed = state.Contains(odSelected) || FMenuShowing;
    const bool enabled = !state.Contains(odDisabled);

    HTHEME theme = OpenThemeData(kThemeButton);
    TRect content;
    DrawFace(c, theme, pressed, hot, defaultLook, enabled, Color(), content, item);
    CloseThemeData(theme);

    const TColor textColor = enabled ? Font()->Color() : clGrayText;
    if (focused && FShowFocusRect)
        c->DrawFocusRect(content);
    if (FShowDropMark) {
        // The mark's room is taken off before the layout. With content.Right at 70 the mark spans
        // 60 to 68, and content.Right becomes 61, then 60 after the inflate, so the caption area
        // ends where the mark begins.
        DrawDropMark(c, Rect(content.Right - 10, content.Top, content.Right - 2, content.Bottom),
                     textColor, kDropMarkWidth);
        content.Right -= 9;
    }
    content.Inflate(-1, -1);
    TSize image;
    if (FImages && FImageIndex >= 0)
        image = {FImages->Width(), FImages->Height()};
    // The same flags go to the layout and to DrawText, so the text wraps in drawing as it did in
    // measuring.
    const unsigned format = FSingleLine ? DT_SINGLELINE : DT_WORDBREAK;
    TPoint imagePos;
    TRect textRect;
    CalcButtonLayout(c->Font, content, image, {0, 0}, Caption(), true, FLayout, FMargin, FSpacing,
                     imagePos, textRect, format, true);
    if (FEndEllipsis) {
        // Cuts the text rectangle to the button's width, which gives DT_END_ELLIPSIS an edge to
        // shorten the caption against.
        textRect.Left = std::max(textRect.Left, 0);
        textRect.Right = std::min(textRect.Right, Width());
    }
    if (FImages && FImageIndex >= 0) {
        // An index past the end of the list draws nothing, though the layout has kept room for the
        // image. The overlay is drawn second at the same spot, so it covers the image.
        if (FImageIndex < FImages->Count())
            FImages->Draw(c, imagePos.X, imagePos.Y, FImageIndex, enabled);
        if (FOverlayImageIndex >= 0 && FOverlayImageIndex < FImages->Count())
            FImages->Draw(c, imagePos.X, imagePos.Y, FOverlayImageIndex, enabled);
    }
    if (!Caption().empty()) {
        c->Brush->Style = bsClear;
        c->Font->SetColor(textColor);
        c->DrawText(Caption(), textRect, format | (FEndEllipsis ? DT_END_ELLIPSIS : 0));
    }
}

void TWTButton::DrawFace(TCanvas* c, HTHEME theme, bool pressed, bool hot, bool defaultLook,
                         bool enabled, TColor background, TRect& content, const TRect& item)
{
    if (theme) {
        // The first match wins: disabled beats pressed, pressed beats hot, and hot beats the
        // default look.
        const int state = !enabled ? PBS_DISABLED
                          : pressed ? PBS_PRESSED
                          : hot ? PBS_HOT
                          : defaultLook ? PBS_DEFAULTED
                                        : PBS_NORMAL;
        // Both calls must succeed, as the caller needs the content rectangle too. Otherwise the
        // button's own face below is painted and sets it.
        if (DrawThemeBackground(theme, c, BP_PUSHBUTTON, state, item) &&
            GetThemeBackgroundContentRect(theme, BP_PUSHBUTTON, state, item, content))
            return;
    }
    TRect r = item;
    r.Inflate(-1, -1);
    TColor frame = kFrameColor;
    if (enabled) {
        DrawWTButtonFace(c, r, pressed ? blPressed : hot ? blHot : defaultLook ? blDefault : blNormal);
    } else {
        c->Pen->Style = psSolid;
        c->Pen->Color = kDisabledFace;
        c->Brush->Style = bsSolid;
        c->Brush->Color = kDisabledFace;
        c->Rectangle(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
        frame = kDisabledFrame;
    }
    c->Pen->Style = psSolid;
    c->Pen->Color = frame;
    // A clear brush makes RoundRect draw just the outline and leaves the face painted above
    // intact.
    c->Brush->Style = bsClear;
    c->RoundRect(r.Left, r.Top, r.Right, r.Bottom, 5, 5);
    // Corners smoothed towards the background.
    c->Pen->Color = BlendColors(frame, background, 50);
    c->MoveTo(r.Left, r.Top + 1);
    c->LineTo(r.Left + 2, r.Top - 1);
    c->MoveTo(r.Right - 2, r.Top);
    c->LineTo(r.Right, r.Top + 2);
    c->MoveTo(r.Right - 1, r.Bottom - 2);
    c->LineTo(r.Right - 3, r.Bottom);
    c->MoveTo(r.Left, r.Bottom - 2);
    c->LineTo(r.Left + 2, r.Bottom);
    const TColor soft = BlendColors(frame, background, 40);
    c->SetPixel(r.Left + 1, r.Top + 1, soft);
    c->SetPixel(r.Right - 2, r.Top + 1, soft);
    c->SetPixel(r.Left + 1, r.Bottom - 2, soft);
    c->SetPixel(r.Right - 2, r.Bottom - 2, soft);
    // Taken from the shrunken rectangle: a 75 x 25 button has its frame in 1..74 by 1..24 and its
    // content in 3..72 by 3..22.
    content = r;
    content.Inflate(-2, -2);
}
