/*
 * Lays out and paints a task's stage row and passes clicks on it to the owner. The setters store
 * new state and refresh what depends on it; Look then combines that state with the buttons'
 * current positions into a TStageBarLook, and DrawStageBar paints from it. The buttons are child
 * controls drawn transparently over the fill, so the places of fill, markers and counter are right
 * only after a layout. LayoutButtons runs on a change of width, parent or left offset, and first
 * lets FitButtons choose which buttons lose their picture.
 */
#include "IPM/tasks/ui/TaskStageBar.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

#include "IPM/tasks/ui/TaskStageValues.h"
#include "controls/DrawFunctions.h"
#include "controls/ExControls.h"
#include "controls/WTButtons.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/ui/forms.h"

namespace {

// The stage buttons, left to right, with the gap before each (the gaps
// before "Выполнение" and "Выполнено" hold the deadline markers).
struct TStageDef {
    int Stage;
    const char* Caption;
    int Gap;
};
// Keep the stages ascending: Look takes the last button whose stage is not above the current one
// and treats the final entry as the end of the row. LayoutButtons puts a marker in front of
// kTaskStageExecution and kTaskStageDone, so those two need a gap as wide as a marker.
constexpr TStageDef kStageDefs[] = {
    {kTaskStageAcknowledged, "Ознакомлен", 0},
    {kTaskStageWorkingOut, "Проработка", 0},
    {kTaskStageExecution, "Выполнение", kStageMarkWidth},
    {kTaskStage25, "25%", 0},
    {kTaskStage50, "50%", 0},
    {kTaskStage75, "75%", 0},
    {kTaskStageDone, "Выполнено", kStageMarkWidth},
    {kTaskStageChecked, "Проверено", 0},
};

// Picture size of the stage images and where the caption starts after it.
constexpr int kStageImageSize = 16;
constexpr int kStageImageLeft = 2;
constexpr int kStageCaptionLeft = kStageImageLeft + 18;
// Half of the 8 extra pixels, so a compact caption has 4 on either side. With a picture the
// caption starts at 2 + 18 = 20, and the 23 extra pixels leave 3 after it.
constexpr int kStageCompactCaptionLeft = TStageButton::kCompactExtra / 2;

// Radius of the fill's rounded end.
constexpr int kFillEndRadius = kStageFillHeight / 2;

// Both ends are excluded: 125, 150 and 175 match, 100 and 200 do not.
bool IsPercentStage(int stage) { return stage > kTaskStageExecution && stage < kTaskStageDone; }

// The deadline marker's picture, or a black line through its middle.
void DrawMark(TCanvas* c, const TRect& r, int image, TImageList* images)
{
    if (image >= 0 && images) {
        images->Draw(c, r.Left + (r.Width() - images->Width()) / 2, r.Top + (r.Height() - images->Height()) / 2,
                     image);
        return;
    }
    const int x = r.Left + r.Width() / 2;
    c->Pen->Color = clBlack;
    c->Pen->Style = psSolid;
    c->MoveTo(x, r.Top + 1);
    c->LineTo(x, r.Bottom - 1);
}

}  // namespace

// ---------------------------------------------------------------- TStageButton

TStageButton::TStageButton(TComponent* AOwner, int Stage) : TSpeedButton(AOwner), FStage(Stage)
{
    // Acquired once per button and released once in the destructor; keep the two in step.
    AcquireGraphicControlManager();
    SetFlat(true);
    SetTransparent(true);
}

TStageButton::~TStageButton()
{
    ReleaseGraphicControlManager(this);
}

// Zero means "not measured". A caption 60 pixels wide gives 83 with its picture and 68 when
// compact; a change of font, text or mode resets the cache, and the next call measures again.
int TStageButton::NaturalWidth()
{
    if (FNaturalWidth == 0) {
        TRect r;
        TSize size;
        MeasureText(Caption(), Font(), r, size, DT_SINGLELINE);
        FNaturalWidth = size.cx + (FCompact ? kCompactExtra : kNaturalExtra);
    }
    return FNaturalWidth;
}

void TStageButton::SetCompact(bool v)
{
    if (FCompact == v)
        return;
    FCompact = v;
    // The cached width includes the extra pixels of the old mode, so it no longer holds.
    FNaturalWidth = 0;
    Invalidate();
}

bool TStageButton::SetImageIndex(int v)
{
    if (FImageIndex == v)
        return false;
    FImageIndex = v;
    Invalidate();
    return true;
}

void TStageButton::FontChanged()
{
    // Dropped before the base handler runs, so a width asked for during it is measured afresh.
    FNaturalWidth = 0;
    TSpeedButton::FontChanged();
}

void TStageButton::TextChanged()
{
    FNaturalWidth = 0;
    TSpeedButton::TextChanged();
}

void TStageButton::WndProc(TMessage& Message)
{
    TSpeedButton::WndProc(Message);
    if (Message.Msg == CM_MOUSEENTER) {
        // The manager can be null, so hover tracking is skipped then; the base class has already
        // handled the message.
        if (TGraphicControlManager* m = GraphicControlManager())
            m->SetHotControl(this);
    } else if (Message.Msg == CM_MOUSELEAVE) {
        if (TGraphicControlManager* m = GraphicControlManager())
            m->ReleaseHotControl(this);
    }
}

void TStageButton::Paint()
{
    // FState is brought in line with Enabled first, because the pressed look below is derived from
    // it. A re-enabled button goes back to bsUp, while a held or toggled state is left as it is.
    TCanvas* c = Canvas();
    if (!Enabled())
        FState = bsDisabled;
    else if (FState == bsDisabled)
        FState = bsUp;
    c->Font->Assign(*Font());
    const TRect r = ClientRect();
    const bool pressed = FState == bsDown || FState == bsExclusive;
    const bool hot = FMouseInControl && Enabled();
    if (FState == bsExclusive && !hot) {
        // A toggle held down: the face half-way to the highlight.
        c->Brush->Style = bsSolid;
        c->Brush->Color = BlendColors(clBtnFace, clBtnHighlight, 50);
        c->FillRect(r);
    }
    if (pressed || hot) {
        TRect e = r;
        DrawEdge(c, e, pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
    }
    // The content (picture, then caption) is centred by its natural width.
    const int off = pressed ? 1 : 0;
    // At width 103 and natural width 83 the content starts at 10, the picture at 12 and the
    // caption at 30. A pressed button shifts everything by one pixel. If the button is narrower
    // than its natural width, the start turns negative and both sides overhang equally.
    const int left = r.Left + (r.Width() - NaturalWidth()) / 2 + off;
    if (FImages && FImageIndex >= 0 && !FCompact)
        FImages->Draw(c, left + kStageImageLeft, r.Top + (r.Height() - kStageImageSize) / 2 + off, FImageIndex,
                      Enabled());
    const std::string caption = Caption();
    if (!caption.empty()) {
        c->Brush->Style = bsClear;
        const int captionLeft = FCompact ? kStageCompactCaptionLeft : kStageCaptionLeft;
        // The rectangle runs to the button's right edge and DT_NOCLIP is set, so a caption that
        // does not fit is still drawn whole.
        TRect tr = Rect(left + captionLeft, r.Top + off, r.Right + off, r.Bottom + off);
        DrawStateText(c, caption, tr, Enabled(), DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOCLIP);
    }
}

// ---------------------------------------------------------------- drawing

TColor StageFillColor(int TaskState)
{
    // States without a case of their own, such as 2, get the fallback colour.
    switch (TaskState) {
    case kTaskStateOpen: return kStageFillOpen;
    case kTaskStatePostponed: return kStageFillPostponed;
    case kTaskStateClosed: return kStageFillClosed;
    default: return kStageFillOther;
    }
}

void DrawStageBar(TCanvas* Canvas, const TStageBarLook& L)
{
    const int w = L.Client.Width(), h = L.Client.Height();
    // An empty client area has nothing to paint, and the off-screen bitmap below needs a real
    // size.
    if (!Canvas || w <= 0 || h <= 0)
        return;
    // Drawn off screen first: the fill's rounded end takes a copy of the
    // bar under it.
    TBitmap buf(w, h);
    TCanvas* c = buf.Canvas();
    // The gradient stops one row short, leaving the last row for the line.
    DrawGradientRect(c, Rect(0, 0, w, h - 1), L.TopColor, L.BottomColor, 0);
    c->Pen->Color = L.LineColor;
    c->Pen->Style = psSolid;
    c->MoveTo(0, h - 1);
    c->LineTo(w, h - 1);

    DrawMark(c, L.Mark1, L.MarkImage1, L.Images);
    DrawMark(c, L.Mark2, L.MarkImage2, L.Images);

    if (L.ShowCounter && L.Counter.Width() > 0 && L.Counter.Height() > 0) {
        c->Brush->Style = bsSolid;
        c->Brush->Color = clGray;
        c->FrameRect(L.Counter);
        c->Brush->Style = bsClear;
        c->Font->SetColor(clWindowText);
        TRect tr = L.Counter;
        c->DrawText(L.CounterText, tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }

    // Clipped to the bar, since Look adds one pixel past a button's right edge and the last button
    // already ends at the bar's own.
    const int right = std::min(L.FillRight, w);
    if (right > 0) {
        const int fh = std::min(kStageFillHeight, h);
        TBitmap fill(right, fh);
        TCanvas* f = fill.Canvas();
        f->Brush->Style = bsSolid;
        f->Brush->Color = L.FillColor;
        f->FillRect(Rect(0, 0, right, fh));
        if (!L.SquareEnd) {
            // The radius shrinks with a very short fill, so the copied strip never starts left of
            // zero.
            const int radius = std::min(kFillEndRadius, right);
            const TRect end = Rect(right - radius, 0, right, fh);
            // The last columns of the fill get the bar's own pixels back, then an ellipse in the
            // fill colour goes over them. With right = 100 and radius 12 the strip is 88 to 100
            // and the ellipse 76 to 100. Outside the curve the blend below mixes the bar with
            // itself, so the corners look unfilled.
            f->CopyRect(end, c, end);
            f->Pen->Color = L.FillColor;
            f->Ellipse(right - 2 * radius, 0, right, fh);
        }
        // Blended in after the markers and the counter, so these show through the fill, tinted by
        // it.
        DrawBitmapTranslucent(c, 0, 0, clNone, kStageFillPercent, &fill);
    }
    Canvas->Draw(L.Client.Left, L.Client.Top, &buf);
}

// ---------------------------------------------------------------- TTaskStageBar

TTaskStageBar::TTaskStageBar(TComponent* AOwner) : TPanel(AOwner)
{
    SetBevelOuter(bvNone);
    SetBevelInner(bvNone);
    SetCaption("");
    SetHeight(kStageBarHeight);
    // Markers keep the default stage kNoStage and stay out of FButtons, so stage pictures,
    // SetMaxStage and the width sums do not touch them. They share the click handler with the
    // stage buttons.
    auto makeMark = [this] {
        auto* m = new TStageButton(this);
        m->SetParent(this);
        m->SetShowHint(true);
        m->SetWidth(kStageMarkWidth);
        m->OnClick = TNotifyEvent(this, &TTaskStageBar::ButtonClick);
        return m;
    };
    FMark1 = makeMark();
    FMark2 = makeMark();
    for (const TStageDef& d : kStageDefs) {
        auto* b = new TStageButton(this, d.Stage);
        b->SetCaption(W(d.Caption));
        b->SetStretch(true);
        b->SetGap(d.Gap);
        b->SetParent(this);
        b->OnClick = TNotifyEvent(this, &TTaskStageBar::ButtonClick);
        FButtons.push_back(b);
    }
}

// The buttons are destroyed here, while FButtons and the marker pointers still exist, because
// Notification works on those members. Leaving it to the base destructor would be too late.
TTaskStageBar::~TTaskStageBar()
{
    SetImages(nullptr);
    // The buttons call back into the bar while they go.
    DestroyComponents();
    FButtons.clear();
}

TStageButton* TTaskStageBar::Buttons(int Index) const
{
    return Index >= 0 && Index < ButtonCount() ? FButtons[static_cast<size_t>(Index)] : nullptr;
}

// Null when no button has exactly this stage, as for 130.
TStageButton* TTaskStageBar::ButtonOfStage(int Stage) const
{
    for (TStageButton* b : FButtons)
        if (b->Stage() == Stage)
            return b;
    return nullptr;
}

// Accepts values between buttons too: at 130 no button shows the current picture, and without
// items the fill ends at the 25% button. SetMaxStage does not limit it.
void TTaskStageBar::SetStage(int Value)
{
    if (FStage == Value)
        return;
    FStage = Value;
    UpdateImages();
    Invalidate();
}

void TTaskStageBar::SetTaskState(int State)
{
    if (FTaskState == State)
        return;
    FTaskState = State;
    UpdateImages();
    Invalidate();
}

// The limit is inclusive: with 100, "Выполнение" stays enabled and "25%" is disabled. It does not
// move the current stage.
void TTaskStageBar::SetMaxStage(int Value)
{
    if (FMaxStage == Value)
        return;
    FMaxStage = Value;
    for (TStageButton* b : FButtons)
        b->SetEnabled(b->Stage() <= Value);
}

void TTaskStageBar::SetItemCounts(int Total, int Done)
{
    if (Total == FItemTotal && Done == FItemsDone)
        return;
    // The percentage buttons give way to the counter. Hidden ones keep their bounds and still
    // count in the row width, so no new layout is needed.
    if (Total != FItemTotal)
        for (TStageButton* b : FButtons)
            if (IsPercentStage(b->Stage()))
                b->SetVisible(Total == 0);
    FItemTotal = Total;
    FItemsDone = Done;
    Invalidate();
}

void TTaskStageBar::SetMarkImage1(int Index)
{
    if (FMarkImage1 == Index)
        return;
    FMarkImage1 = Index;
    // Look supplies the marker's rectangle, so the repaint covers that area and not the whole bar.
    InvalidateRect(Look().Mark1);
}

void TTaskStageBar::SetMarkImage2(int Index)
{
    if (FMarkImage2 == Index)
        return;
    FMarkImage2 = Index;
    InvalidateRect(Look().Mark2);
}

void TTaskStageBar::SetImages(TImageList* List)
{
    if (!ReplaceComponentRef(FImages, List))
        return;
    // Every button holds its own copy of the pointer, so the copies must change together with
    // FImages.
    for (TStageButton* b : FButtons)
        b->SetImages(FImages);
    if (!Destroying())
        Invalidate();
}

void TTaskStageBar::SetStageImages(int NonCurrent, int Open, int Postponed, int Closed)
{
    FImageNonCurrent = NonCurrent;
    FImageOpen = Open;
    FImagePostponed = Postponed;
    FImageClosed = Closed;
    UpdateImages();
}

void TTaskStageBar::UpdateImages()
{
    // Any state other than postponed or closed uses the open picture, even where StageFillColor
    // falls back to kStageFillOther.
    const int current = FTaskState == kTaskStatePostponed ? FImagePostponed
                        : FTaskState == kTaskStateClosed  ? FImageClosed
                                                          : FImageOpen;
    for (TStageButton* b : FButtons)
        b->SetImageIndex(b->Stage() == FStage ? current : FImageNonCurrent);
}

void TTaskStageBar::SetTopColor(TColor c)
{
    if (FTopColor == c) return;
    FTopColor = c;
    Invalidate();
}

void TTaskStageBar::SetBottomColor(TColor c)
{
    if (FBottomColor == c) return;
    FBottomColor = c;
    Invalidate();
}

void TTaskStageBar::SetLeftOffset(int v)
{
    if (FLeftOffset == v) return;
    FLeftOffset = v;
    // The client width has not changed, so without this reset LayoutButtons would return early and
    // keep the old offset.
    FLayoutWidth = -1;
    LayoutButtons();
}

void TTaskStageBar::Notification(TComponent* AComponent, TOperation Operation)
{
    // The list belongs to someone else and may be freed first; the bar and its buttons must drop
    // it before the next paint.
    if (Operation == opRemove && AComponent == FImages) {
        FImages = nullptr;
        for (TStageButton* b : FButtons)
            b->SetImages(nullptr);
    }
    if (Operation == opRemove) {
        // A button or marker can be removed singly. Forgetting it here keeps later loops off a
        // dead pointer, and LayoutButtons and Look check for missing markers.
        std::erase(FButtons, AComponent);
        if (AComponent == FMark1) FMark1 = nullptr;
        if (AComponent == FMark2) FMark2 = nullptr;
    }
    TPanel::Notification(AComponent, Operation);
}

void TTaskStageBar::SetParent(TWinControl* AParent)
{
    TPanel::SetParent(AParent);
    LayoutButtons();
}

void TTaskStageBar::Resize()
{
    TPanel::Resize();
    LayoutButtons();
}

void TTaskStageBar::LayoutButtons()
{
    // Resize and SetParent can arrive while the bar is still being built or already being torn
    // down, so a layout waits for a parent, the stage buttons and both markers.
    if (Destroying() || !Parent() || FButtons.empty() || !FMark1 || !FMark2)
        return;
    const int cw = ClientWidth(), ch = ClientHeight();
    // Only the width is compared. Code that needs a new layout at the same width has to reset
    // FLayoutWidth, as SetLeftOffset does.
    if (cw == FLayoutWidth)
        return;
    FLayoutWidth = cw;
    ++FLayoutCount;
    // No repaint while the buttons move; one at the end, also on failure.
    struct TRedrawOff {
        QWidget* W;
        explicit TRedrawOff(QWidget* w) : W(w) { W->setUpdatesEnabled(false); }
        ~TRedrawOff()
        {
            W->setUpdatesEnabled(true);
            W->update();
        }
    } redraw(Widget());

    // Must come before the sums, because it decides which natural widths they add up.
    FitButtons(cw - FLeftOffset);
    int stretchSum = 0, fixedSum = 0, stretchCount = 0;
    for (TStageButton* b : FButtons) {
        if (b->Stretch()) {
            stretchSum += b->NaturalWidth();
            ++stretchCount;
        } else {
            fixedSum += b->NaturalWidth();
        }
        fixedSum += b->Gap();
    }
    // The space left over, or missing when negative, is shared equally by the stretching buttons.
    // With width 905, no offset, gaps of 44 and natural widths of 600, the share is 261 / 8 =
    // 32.6, rounded to 33.
    const int extra =
        stretchCount > 0
            ? static_cast<int>(std::nearbyint(double(cw - FLeftOffset - fixedSum - stretchSum) / stretchCount))
            : 0;
    int x = FLeftOffset;
    const int markHeight = std::max(0, ch - 5);
    for (size_t i = 0; i < FButtons.size(); ++i) {
        TStageButton* b = FButtons[i];
        // The marker starts where the button's gap starts and fills it, since both are
        // kStageMarkWidth wide.
        if (b->Stage() == kTaskStageExecution)
            FMark1->SetBounds(x, 2, kStageMarkWidth, markHeight);
        else if (b->Stage() == kTaskStageDone)
            FMark2->SetBounds(x, 2, kStageMarkWidth, markHeight);
        const int left = x + b->Gap();
        int width = b->Stretch() ? b->NaturalWidth() + extra : b->NaturalWidth();
        // The last button takes what rounding left, so the row ends exactly at the client edge. In
        // the example above seven buttons grow by 33 and this one by 30.
        if (i + 1 == FButtons.size())
            width = cw - left;
        // One row stays free at the bottom for the bar's line.
        b->SetBounds(left, 0, std::max(0, width), std::max(0, ch - 1));
        x += b->Gap() + width;
    }
}

int TTaskStageBar::RowWidth() const
{
    int sum = 0;
    for (TStageButton* b : FButtons)
        sum += b->Gap() + b->NaturalWidth();
    return sum;
}

void TTaskStageBar::FitButtons(int Available)
{
    // Every caption with its picture, when the row has room for them.
    for (TStageButton* b : FButtons) {
        // Starts from the full row on each layout, so pictures return when the bar gets wider. The
        // explicit drop is needed because SetCompact keeps the cached width when the mode is
        // unchanged.
        b->SetCompact(false);
        b->DropNaturalWidth();
    }
    if (RowWidth() <= Available)
        return;
    // Otherwise pictures go until the captions fit: first those of the
    // three percentage steps together (the fill shows how far execution
    // got, and a row of steps with one picture among them reads oddly),
    // then the others one by one from the right, so "Ознакомлен" keeps
    // its picture longest.
    for (TStageButton* b : FButtons)
        if (IsPercentStage(b->Stage()))
            b->SetCompact(true);
    // Each picture saves 15 pixels. A row of 700 with 640 available drops to 655 after the
    // percentage steps and to 640 after "Проверено", where the loop stops. If every button is
    // compact and the row is still too wide, LayoutButtons squeezes the widths.
    for (auto it = FButtons.rbegin(); it != FButtons.rend() && RowWidth() > Available; ++it)
        (*it)->SetCompact(true);
}

TStageBarLook TTaskStageBar::Look()
{
    TStageBarLook L;
    L.Client = ClientRect();
    const int h = L.Client.Height();
    L.TopColor = FTopColor;
    L.BottomColor = FBottomColor;
    L.LineColor = kStageBarLineColor;
    if (ThemeServicesActive()) {
        L.LineColor = clBackground;
        // Only the default top colour follows the theme; one set through SetTopColor is kept.
        if (FTopColor == kStageBarTopColor)
            L.TopColor = BlendColors(clBackground, clWindow, 70);
    }
    L.Images = FImages;
    L.MarkImage1 = FMarkImage1;
    L.MarkImage2 = FMarkImage2;
    if (FMark1) L.Mark1 = Rect(FMark1->Left(), 2, FMark1->Left() + kStageMarkWidth, h - 2);
    if (FMark2) L.Mark2 = Rect(FMark2->Left(), 2, FMark2->Left() + kStageMarkWidth, h - 2);
    L.FillColor = StageFillColor(FTaskState);
    if (FButtons.empty())
        return L;

    TStageButton* last = FButtons.back();
    if (FStage == last->Stage()) {
        // At the last stage the fill covers the whole row, so its end is square.
        L.FillRight = last->BoundsRect().Right + 1;
        L.SquareEnd = true;
    } else {
        // The right-most button not above the stage; hidden ones count by
        // their place.
        for (TStageButton* b : FButtons)
            if (b->Stage() <= FStage)
                L.FillRight = b->BoundsRect().Right + 1;
    }
    TStageButton* execution = ButtonOfStage(kTaskStageExecution);
    if (FItemTotal > 0 && execution && FMark2) {
        L.ShowCounter = true;
        // The counter lies between the "Выполнение" button and the second marker, the place of the
        // hidden percentage buttons.
        L.Counter = Rect(execution->BoundsRect().Right + 2, 3, FMark2->Left() - 2, h - 4);
        L.CounterText = Format("%d/%d", FItemsDone, FItemTotal);
        // While in execution the finished items, not the stage's percentage, set the length of the
        // fill.
        if (FStage >= kTaskStageExecution && FStage < kTaskStageDone) {
            const int done = std::clamp(FItemsDone, 0, FItemTotal);
            // With the counter at 300, 200 wide, and 3 of 8 items done, the fill ends at 300 + 75
            // = 375. The product is taken in 64 bits so large counts cannot overflow, and done is
            // clamped so the end stays inside the counter.
            L.FillRight = L.Counter.Left + static_cast<int>(int64_t(L.Counter.Width()) * done / FItemTotal);
            L.SquareEnd = false;
        }
    }
    return L;
}

void TTaskStageBar::Paint()
{
    DrawStageBar(Canvas(), Look());
}

void TTaskStageBar::ButtonClick(TObject* Sender)
{
    auto* b = dynamic_cast<TStageButton*>(Sender);
    if (!b)
        return;
    // With a handler set the stage stays as it is until the owner calls SetStage. Markers arrive
    // here too, with stage kNoStage, so a handler has to tell them apart; without a handler the
    // check below ignores them.
    if (OnStageClick) {
        OnStageClick(this, b);
        return;
    }
    if (b->Stage() >= 0)
        SetStage(b->Stage());
}
