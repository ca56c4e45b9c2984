// The hot-control tracker, button layout, drop marks and separator tidying.

#include "controls/WTButtons.h"

#include <algorithm>
#include <memory>

#include "controls/DrawFunctions.h"
#include "platform/ui/forms.h"
#include "platform/ui/themes.h"

namespace {

// The one manager. It goes with its last user; one still alive when the
// program ends is left to the process exit (the message layer's window
// table it would need may already be gone among the static destructors).
TGraphicControlManager* g_manager = nullptr;

}  // namespace

// ---------------------------------------------------------------- manager

TGraphicControlManager::TGraphicControlManager() : TComponent(nullptr)
{
    // The window comes first because the theme listener is registered under its handle. Timer
    // messages and theme notices both arrive through it in WndProc.
    FHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    AddThemeChangeListener(FHandle);
}

TGraphicControlManager::~TGraphicControlManager()
{
    // The timer and the listener are both tied to the window, so they go while its handle is still
    // valid. The hot control is dropped here without CM_MOUSELEAVE.
    SetHoverTimer(false);
    FHotControl = nullptr;
    RemoveThemeChangeListener(FHandle);
    DeallocateHWnd(FHandle);
}

void TGraphicControlManager::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    // A control being removed gets no CM_MOUSELEAVE, unlike one displaced in SetHotControl. The
    // same control can be hot and registered as a split button, so both places are cleaned.
    if (AComponent == FHotControl) {
        FHotControl = nullptr;
        SetHoverTimer(false);
    }
    FSplitButtons.erase(std::remove(FSplitButtons.begin(), FSplitButtons.end(), AComponent),
                        FSplitButtons.end());
}

void TGraphicControlManager::SetHotControl(TControl* control)
{
    if (control == FHotControl)
        return;
    SetHoverTimer(false);
    TControl* previous = FHotControl;
    // Cleared before the leave message, so a handler that asks for the hot control finds none, and
    // a ReleaseHotControl from it does nothing. With a null `control` the method ends here in
    // effect: nothing is hot and the timer is off.
    FHotControl = nullptr;
    if (previous)
        previous->Perform(CM_MOUSELEAVE);
    FHotControl = control;
    if (FHotControl) {
        // Kept (not removed when the control stops being hot): a split
        // button shares the same notification for its registration.
        FreeNotification(FHotControl);
        SetHoverTimer(true);
    }
}

void TGraphicControlManager::ReleaseHotControl(TControl* control)
{
    // A late release from a control that is no longer hot must not disturb its successor. No
    // CM_MOUSELEAVE is sent on this path.
    if (!control || control != FHotControl)
        return;
    SetHoverTimer(false);
    FHotControl = nullptr;
}

void TGraphicControlManager::AddSplitButton(TControl* button)
{
    // Duplicates are refused, so a button hears one notice per theme change and a single
    // RemoveSplitButton undoes the registration.
    if (!button || std::find(FSplitButtons.begin(), FSplitButtons.end(), button) != FSplitButtons.end())
        return;
    FSplitButtons.push_back(button);
    FreeNotification(button);
}

void TGraphicControlManager::RemoveSplitButton(TControl* button)
{
    auto it = std::find(FSplitButtons.begin(), FSplitButtons.end(), button);
    if (it == FSplitButtons.end())
        return;
    // The free notification stays in force, since the same control may still be the hot one.
    FSplitButtons.erase(it);
}

void TGraphicControlManager::SetHoverTimer(bool on)
{
    // FTimerId doubles as the running flag. If SetTimer fails it stays 0, and the next start
    // simply tries again.
    if (on && FTimerId == 0)
        FTimerId = SetTimer(FHandle, kHoverTimerId, kHoverTimerMs);
    else if (!on && FTimerId != 0) {
        KillTimer(FHandle, FTimerId);
        FTimerId = 0;
    }
}

// Once a second while a control is hot: a control the mouse has left (to
// another program, or while the window system said nothing) hears its
// mouse leave; a hidden control is just forgotten.
void TGraphicControlManager::HoverTimer()
{
    // The timer works as a one-shot: only the branch that finds the mouse still inside starts it
    // again, so all other ways out leave it stopped.
    SetHoverTimer(false);
    TControl* hot = FHotControl;
    if (!hot)
        return;
    if (!hot->Showing()) {
        FHotControl = nullptr;
        return;
    }
    try {
        TPoint p;
        GetCursorPos(p);
        p = hot->ScreenToClient(p);
        if (Rect(0, 0, hot->Width(), hot->Height()).Contains(p)) {
            SetHoverTimer(true);
        } else {
            // Forgotten before the message, so the tracker is already consistent if the handler
            // throws or makes another control hot.
            FHotControl = nullptr;
            hot->Perform(CM_MOUSELEAVE);
        }
    } catch (...) {
        // The control went away under us; nothing is left to tell.
    }
}

void TGraphicControlManager::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_TIMER:
        if (Message.WParam == kHoverTimerId)
            HoverTimer();
        break;
    case WM_THEMECHANGED: {
        Message.Result = 0;
        // A button may unregister while it handles the notice: walk a copy.
        const std::vector<TControl*> buttons = FSplitButtons;
        // The second look-up skips a button that an earlier button's handler unregistered or
        // destroyed, whose pointer in the copy may be stale. Buttons added during the walk do not
        // hear this notice.
        for (TControl* b : buttons)
            if (std::find(FSplitButtons.begin(), FSplitButtons.end(), b) != FSplitButtons.end())
                b->Perform(CM_THEMECHANGED_NOTICE);
        break;
    }
    default:
        Message.Result = DefWindowProc(FHandle, Message.Msg, Message.WParam, Message.LParam);
    }
}

TGraphicControlManager* AcquireGraphicControlManager()
{
    if (!g_manager)
        g_manager = new TGraphicControlManager();
    // Each acquire needs exactly one matching release, because the count alone decides when the
    // manager is deleted.
    ++g_manager->FUserCount;
    return g_manager;
}

void ReleaseGraphicControlManager(TControl* control)
{
    if (!g_manager)
        return;
    --g_manager->FUserCount;
    // Other users may keep the manager alive, so the departing control's pointer must not stay
    // behind in it. A null `control` only lowers the count.
    if (control && control == g_manager->FHotControl)
        g_manager->ReleaseHotControl(control);
    if (g_manager->FUserCount <= 0) {
        delete g_manager;
        g_manager = nullptr;
    }
}

TGraphicControlManager* GraphicControlManager() { return g_manager; }

// ---------------------------------------------------------------- layout

void CalcButtonLayout(const TFont* font, const TRect& client, TSize imageSize, TPoint offset,
                      const std::string& caption, bool showCaption, TButtonLayout layout,
                      int margin, int spacing, TPoint& imagePos, TRect& textRect,
                      unsigned format, bool clip)
{
    if (format & DT_RIGHT) {
        if (layout == blGlyphLeft)
            layout = blGlyphRight;
        else if (layout == blGlyphRight)
            layout = blGlyphLeft;
    }
    const TSize clientSize{client.Width(), client.Height()};
    TSize textSize;
    textRect = TRect{};
    if (showCaption && !caption.empty()) {
        TRect measured;
        MeasureText(caption, font, measured, textSize, format);
        textRect = Rect(0, 0, measured.Width(), measured.Height());
        // One spare pixel goes to both the size and the rectangle: positions are computed from the
        // size, while the rectangle is what the caller gets, so the two must agree.
        if (textSize.cx > 0) {
            ++textSize.cx;
            ++textRect.Right;
        }
    }
    TPoint textPos;
    imagePos = TPoint{};
    if (layout == blGlyphTop || layout == blGlyphBottom) {
        imagePos.X = (clientSize.cx - imageSize.cx) / 2;
        textPos.X = (clientSize.cx - textSize.cx) / 2;
    } else {
        // The axis across the layout direction is centred here; the switch below sets the other
        // one. The added 1 rounds an odd remainder downwards on screen: a 15-pixel image in a
        // height of 20 starts at 3, not 2.
        imagePos.Y = (clientSize.cy - imageSize.cy + 1) / 2;
        textPos.Y = (clientSize.cy - textSize.cy) / 2;
    }
    // Must precede the margin arithmetic. With only a caption 40 wide in a client of 100 and both
    // values automatic, spacing becomes 0 and the margin (100 - 40) / 2 = 30; dividing by three
    // would put the caption off centre at 20.
    if (textSize.cx == 0 || imageSize.cx == 0)
        spacing = 0;
    const bool horizontal = layout == blGlyphLeft || layout == blGlyphRight;
    const int clientAxis = horizontal ? clientSize.cx : clientSize.cy;
    const int imageAxis = horizontal ? imageSize.cx : imageSize.cy;
    const int textAxis = horizontal ? textSize.cx : textSize.cy;
    if (margin == -1 && spacing == -1) {
        // Equal gaps before, between and after: client 100, image 16 and text 54 leave 30, so
        // margin and spacing are 10 each. With clip, content that is too large starts at the edge
        // instead of at a negative position.
        margin = (clientAxis - imageAxis - textAxis) / 3;
        if (margin < 0 && clip)
            margin = 0;
        spacing = margin;
    } else if (margin == -1) {
        // Image, spacing and text are centred as one block: client 100, image 16, spacing 4 and
        // text 50 give a margin of 15.
        margin = (clientAxis - imageAxis - spacing - textAxis) / 2;
        if (margin < 0 && clip)
            margin = 0;
    } else if (spacing == -1) {
        // The caption is centred in what the margin and image leave: client 100, margin 8, image
        // 16 and text 40 leave 36, so 18 goes on each side of it.
        spacing = std::max(0, (clientAxis - margin - imageAxis - textAxis) / 2);
    }
    switch (layout) {
    case blGlyphLeft:
        textPos.X = margin;
        if (imageSize.cx > 0 && imageSize.cy > 0) {
            imagePos.X = margin;
            textPos.X = margin + imageSize.cx + spacing;
        }
        break;
    case blGlyphRight:
        // Worked leftwards from the right edge: client 100, margin 10 and image 16 put the image
        // at 74; spacing 4 and text 40 then put the caption at 30.
        imagePos.X = clientSize.cx - margin - imageSize.cx;
        textPos.X = imagePos.X - spacing - textSize.cx;
        break;
    case blGlyphTop:
        imagePos.Y = margin;
        textPos.Y = margin + imageSize.cy + spacing;
        break;
    case blGlyphBottom:
        imagePos.Y = clientSize.cy - margin - imageSize.cy;
        textPos.Y = imagePos.Y - spacing - textSize.cy;
        break;
    }
    imagePos.X += client.Left + offset.X;
    imagePos.Y += client.Top + offset.Y;
    textRect.Offset(textPos.X + client.Left + offset.X, textPos.Y + client.Top + offset.Y);
    // Only the caption's rectangle is cut to the client; the image position is left as computed.
    if (clip) {
        textRect.Left = std::max(textRect.Left, client.Left);
        textRect.Top = std::max(textRect.Top, client.Top);
        textRect.Right = std::min(textRect.Right, client.Right);
        textRect.Bottom = std::min(textRect.Bottom, client.Bottom);
    }
}

TRect CenterSizeInRect(const TRect& r, int width, int height)
{
    TRect box;
    // Each axis is decided alone and the box keeps its full size: in a range of 0 to 10, width 4
    // gives 3 to 7, while width 14 gives 0 to 14 and runs past the edge.
    box.Left = width < r.Width() ? r.Left + (r.Width() - width) / 2 : r.Left;
    box.Top = height < r.Height() ? r.Top + (r.Height() - height) / 2 : r.Top;
    box.Right = box.Left + width;
    box.Bottom = box.Top + height;
    return box;
}

void DrawDropMark(TCanvas* canvas, const TRect& r, TColor color, int width)
{
    if (!canvas || width <= 0)
        return;
    const TRect box = CenterSizeInRect(r, width, width / 2);
    canvas->Brush->Style = bsSolid;
    canvas->Brush->Color = color;
    canvas->Pen->Style = psSolid;
    canvas->Pen->Color = color;
    canvas->Pen->Width = 1;
    const int mid = box.Left + width / 2;
    // An even width has its middle on a whole coordinate, so one point makes the tip. Width 7 has
    // its middle at 3.5, so the tip is a short edge from 3 to 4, which keeps the triangle
    // symmetrical.
    if (width % 2 == 0)
        canvas->Polygon({{mid, box.Bottom}, {box.Right, box.Top}, {box.Left, box.Top}});
    else
        canvas->Polygon(
            {{mid, box.Bottom}, {mid + 1, box.Bottom}, {box.Right, box.Top}, {box.Left, box.Top}});
}

void HideRedundantSeparators(TMenuItem* item)
{
    if (!item)
        return;
    bool itemSince = false;         // a visible ordinary item since the last shown separator
    TMenuItem* lastSeparator = nullptr;
    for (int i = 0; i < item->Count(); ++i) {
        TMenuItem* sub = item->Items(i);
        if (sub->IsLine()) {
            // Visibility is set both ways, so the pass can be repeated after items change. For
            // separator, A, separator, hidden B, separator, C, only the middle separator is shown:
            // the hidden B does not count as an item.
            sub->SetVisible(itemSince);
            lastSeparator = sub;
            if (itemSince)
                itemSince = false;
        } else if (sub->Visible()) {
            itemSince = true;
        }
    }
    if (lastSeparator && lastSeparator->Visible() && !itemSince)
        lastSeparator->SetVisible(false);
}

TSize ButtonImageSize(const TImageList* images, int index)
{
    if (images && index >= 0)
        return {images->Width(), images->Height()};
    return {};
}

void AddButtonImageExtent(TRect& r, TSize image, TButtonLayout layout, int margin, int spacing,
                          bool hasCaption)
{
    if (layout == blGlyphTop || layout == blGlyphBottom) {
        r.Bottom += image.cy;
        if (margin > 0)
            r.Bottom += 2 * margin;
        if (spacing > 0 && image.cy > 0)
            r.Bottom += spacing;
    } else {
        // Automatic values of -1 add nothing, and only the axis along the layout grows. Image 16,
        // margin 4 and spacing 4 beside a caption add 16 + 8 + 10 = 34.
        r.Right += image.cx;
        if (margin > 0)
            r.Right += 2 * margin;
        if (spacing > 0 && image.cx > 0)
            r.Right += hasCaption ? 2 * spacing + 2 : spacing;
    }
}

TPoint DropDownMenuPoint(const TControl* control, const TPopupMenu* menu)
{
    // Worked in client coordinates and converted once at the end. An alignment other than right or
    // centre keeps X at 0.
    TPoint p{0, control->Height()};
    if (menu->Alignment() == paRight)
        p.X = control->Width();
    else if (menu->Alignment() == paCenter)
        p.X = control->Width() / 2;
    return control->ClientToScreen(p);
}
