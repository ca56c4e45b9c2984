// Progress reports, the status bar and the progress window.

#include "controls/ProgressReport.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QWidget>

#include <algorithm>

#include "platform/core/clock.h"
#include "platform/ui/themes.h"

// The type carries no data. DrawProgressBar only asks whether the handle is null, so one constant
// instance is enough to say "themed".
struct TProgressTheme {};

namespace {
const TProgressTheme g_progressTheme;
}

// The handle points at a static object, so nobody frees it and it can be fetched again at every
// theme change.
HPROGRESSTHEME OpenProgressTheme() { return ThemeServicesActive() ? &g_progressTheme : nullptr; }

void DrawProgressBar(HPROGRESSTHEME Theme, TCanvas* c, TColor Background, const TRect& R, int Percent)
{
    // The widths below are computed from the percent, so it has to be in range before they are
    // used; a position past the maximum then simply fills the bar.
    Percent = std::clamp(Percent, 0, 100);
    c->Brush->Style = bsSolid;
    if (Theme) {
        // The bar part: a frame round a white trough; the chunks over the
        // done part of the content, 6 pixels with 2 between.
        c->Brush->Color = 0xB2B2B2;
        c->FrameRect(R);
        TRect content = R;
        content.Inflate(-1, -1);
        c->Brush->Color = clWhite;
        c->FillRect(content);
        // For a content 198 pixels wide at 50 percent this gives 99. Chunks then start at offsets
        // 0, 8, 16 up to 96, and the last one is cut to 3 pixels so that it does not pass the done
        // part.
        const int chunkWidth = Percent * content.Width() / 100;
        c->Brush->Color = kProgressChunk;
        for (int x = content.Left; x < content.Left + chunkWidth; x += 8)
            c->FillRect(Rect(x, content.Top + 1, std::min(x + 6, content.Left + chunkWidth), content.Bottom - 1));
        return;
    }
    TRect inner = R;
    inner.Inflate(-1, -1);
    // The empty part is what gets computed, and its rounding down favours the done part: 98 inner
    // pixels at 30 percent give 70 * 98 / 100 = 68 empty and 30 done.
    const int empty = (100 - Percent) * inner.Width() / 100;
    c->Brush->Color = kProgressGrey;
    // One grey fill makes both the frame and the done part; the empty part is then painted over it
    // from the right.
    c->FillRect(R);
    if (empty > 0) {
        c->Brush->Color = Background;
        c->FillRect(Rect(inner.Right - empty, inner.Top, inner.Right, inner.Bottom));
    }
}

// ---------------------------------------------------------------- TProgressReport

TProgressReport::TProgressReport(TComponent* AOwner) : TComponent(AOwner), FNotifier(std::make_unique<QObject>()) {}

TProgressReport::~TProgressReport() = default;

std::string TProgressReport::StatusText() const
{
    // A worker may be assigning the string, so the copy for the caller is made while the lock is
    // held.
    std::lock_guard<std::mutex> lock(FTextLock);
    return FStatusText;
}

std::string TProgressReport::OperationText() const
{
    std::lock_guard<std::mutex> lock(FTextLock);
    return FOperationText;
}

TProgressState TProgressReport::Snapshot() const
{
    // Start and Reset change texts and numbers under this same lock, so an operation text is never
    // paired with the total or position of another operation.
    std::lock_guard<std::mutex> lock(FTextLock);
    return {FStatusText, FOperationText, FTotal.load(), FPosition.load()};
}

void TProgressReport::Notify()
{
    // The notifier belongs to the thread that built the report, which makes this the test for
    // running the handler directly.
    if (QThread::currentThread() == FNotifier->thread()) {
        Changed();
        return;
    }
    // One notice for a burst of changes; it reads the values of its time.
    if (FNoticeQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(
        FNotifier.get(),
        [this] {
            // Cleared before the handler runs: a change that arrives while Changed is busy then
            // queues a new notice instead of being swallowed by this one.
            FNoticeQueued.store(false);
            CallHandler(this, [this] { Changed(); });
        },
        Qt::QueuedConnection);
}

void TProgressReport::Start(const std::string& Operation, int ATotal)
{
    {
        std::lock_guard<std::mutex> lock(FTextLock);
        FOperationText = Operation;
        // The numbers are atomic by themselves, but they are stored inside the lock so that
        // Snapshot sees them together with the new operation text.
        FTotal.store(ATotal);
        FPosition.store(0);
    }
    FFlags.fetch_or(pfOperation);
    // Called with the lock released. On the GUI thread the handler runs inside this call and may
    // take a snapshot, which would deadlock on the non-recursive mutex.
    Notify();
}

void TProgressReport::SetPosition(int Percent)
{
    {
        std::lock_guard<std::mutex> lock(FTextLock);
        // The exchange hands back the old value, so storing and comparing are one step; an
        // unchanged percent causes no notice.
        if (FPosition.exchange(Percent) == Percent)
            return;
    }
    FFlags.fetch_or(pfPosition);
    Notify();
}

void TProgressReport::SetStatusText(const std::string& Text)
{
    {
        std::lock_guard<std::mutex> lock(FTextLock);
        if (Text == FStatusText)
            return;
        FStatusText = Text;
    }
    FFlags.fetch_or(pfStatus);
    Notify();
}

// Ends the operation: the empty operation text is what makes ProgressShown false. The status text
// and the total stay as they were.
void TProgressReport::Reset()
{
    {
        std::lock_guard<std::mutex> lock(FTextLock);
        FOperationText.clear();
        FPosition.store(-1);
    }
    // Stores instead of adding, so position and status marks still pending are dropped.
    FFlags.store(pfOperation);
    Notify();
}

bool TProgressReport::IsProgressShown() const { return Snapshot().ProgressShown(); }

void TProgressReport::Changed()
{
    // The flags must survive until the handler returns, because a container copies them from its
    // child during this call.
    OnChange(this);
    FFlags.store(0);
}

// ---------------------------------------------------------------- TProgressContainer

TProgressContainer::TProgressContainer(TComponent* AOwner) : TProgressReport(AOwner), FShownReport(this) {}

// The reports are found among the owned components, so no separate list has to be kept in step
// when one is freed.
TProgressReport* TProgressContainer::FindReport(int AId) const
{
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* r = dynamic_cast<TProgressReport*>(Components(i)); r && r->Id() == AId)
            return r;
    return nullptr;
}

TProgressReport* TProgressContainer::GetReport(int AId)
{
    if (TProgressReport* r = FindReport(AId))
        return r;
    // The container owns the new report and frees it. The handler set below is the way its changes
    // reach the container.
    auto* r = new TProgressReport(this);
    r->SetId(AId);
    r->OnChange = TNotifyEvent(this, &TProgressContainer::ReportChanged);
    return r;
}

void TProgressContainer::ReportChanged(TObject* Sender)
{
    // Changes of children that are not shown stop here; their values stay in the child and are
    // read when it becomes the shown one.
    if (Sender != FShownReport)
        return;
    // When the container shows itself, the flags are already its own.
    if (FShownReport != this)
        AddFlags(FShownReport->Flags());
    Changed();
}

void TProgressContainer::SetShownId(int AId)
{
    if (AId == FShownId)
        return;
    FShownId = AId;
    TProgressReport* r = FindReport(AId);
    // An unknown number falls back to the container itself, so FShownReport is never null and its
    // users need no check.
    FShownReport = r ? r : this;
    AddFlags(pfOperation);
    Changed();
}

void TProgressContainer::Notification(TComponent* AComponent, TOperation Operation)
{
    TProgressReport::Notification(AComponent, Operation);
    // The child is being destroyed, so the pointer to it must go; the container takes its place
    // without a change notice.
    if (Operation == opRemove && AComponent == FShownReport)
        FShownReport = this;
}

// ---------------------------------------------------------------- TTerStatusBar

TTerStatusBar::TTerStatusBar(TComponent* AOwner) : TStatusBar(AOwner), FContainer(new TProgressContainer(this))
{
    FContainer->OnChange = TNotifyEvent(this, &TTerStatusBar::ContainerChanged);
    // The order fixes the indexes used elsewhere: 0 is the status text, 1 the bar
    // (kProgressPanel), 2 the operation text.
    Panels()->Add();
    TStatusPanel* bar = Panels()->Add();
    bar->SetWidth(100);
    bar->SetStyle(psOwnerDraw);
    Panels()->Add();
    // Starts as a single line of text; ContainerChanged switches to the three panels while an
    // operation is worth showing.
    SetSimplePanel(true);
    FTheme = OpenProgressTheme();
    AddThemeChangeListener(Handle());
}

TTerStatusBar::~TTerStatusBar() { RemoveThemeChangeListener(Handle()); }

void TTerStatusBar::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_THEMECHANGED)
        ThemeChanged();
    TStatusBar::WndProc(Message);
}

void TTerStatusBar::ThemeChanged()
{
    FTheme = OpenProgressTheme();
    Invalidate();
}

void TTerStatusBar::Resize()
{
    // Keeps 300 pixels for the other two panels. At a client width of 800 the text gets 500, the
    // bar its 100, and 200 remain for the operation.
    Panels()->Items(0)->SetWidth(ClientWidth() - 300);
    TStatusBar::Resize();
}

void TTerStatusBar::DrawPanel(TStatusPanel* Panel, const TRect& Rect)
{
    if (Panel->Index() == kProgressPanel)
        DrawProgressBar(FTheme, Canvas(), FColor, Rect, FShownPercent);
    else
        TStatusBar::DrawPanel(Panel, Rect);
}

void TTerStatusBar::SetShownPercent(int Percent)
{
    if (Percent == FShownPercent)
        return;
    FShownPercent = Percent;
    // DrawPanel paints this panel from FShownPercent, so the number set here is not what appears
    // on the bar.
    Panels()->Items(kProgressPanel)->SetText(std::to_string(Percent));
}

void TTerStatusBar::ContainerChanged(TObject*)
{
    // One snapshot serves the whole update, so the operation text, the decision to show the bar
    // and the percent belong together.
    const TProgressState shown = FContainer->ShownReport()->Snapshot();
    // The container's own status text is the fallback when the shown report has none.
    std::string text = FContainer->StatusText();
    if (!shown.StatusText.empty())
        text = shown.StatusText;
    Panels()->Items(0)->SetText(text);
    if (shown.ProgressShown()) {
        Panels()->Items(2)->SetText(shown.OperationText);
        SetShownPercent(shown.Position);
        SetSimplePanel(false);
    } else {
        SetSimplePanel(true);
    }
    // The text goes to the first panel and to the simple line alike, so it stays the same when the
    // bar switches between the two.
    SetSimpleText(text);
}

// ---------------------------------------------------------------- TProgressDialogWindow

TProgressDialogWindow::TProgressDialogWindow(TComponent* AOwner)
    : TCustomForm(AOwner), FCreationTick(GetTickCount64())
{
    SetBorderStyle(bsNone);
    SetFormStyle(fsStayOnTop);
    FColor = clWhite;
    FWidth = 200;
    FHeight = 100;
    FTheme = OpenProgressTheme();
    AddThemeChangeListener(Handle());
}

TProgressDialogWindow::~TProgressDialogWindow() { RemoveThemeChangeListener(Handle()); }

void TProgressDialogWindow::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_THEMECHANGED)
        ThemeChanged();
    TCustomForm::WndProc(Message);
}

void TProgressDialogWindow::SetMax(int64_t AMax)
{
    if (AMax == FMax)
        return;
    FMax = AMax;
    // A new maximum starts a new count, so the old position must not be measured against it.
    FPosition = 0;
    SetPercent(0);
}

void TProgressDialogWindow::SetPercent(int Percent)
{
    if (Percent == FShownPercent)
        return;
    FShownPercent = Percent;
    Invalidate();
}

void TProgressDialogWindow::SetPosition(int64_t APosition)
{
    if (APosition == FPosition)
        return;
    FPosition = APosition;
    // A tick other than 0 means "not shown yet". There is no timer: the window appears only from a
    // position call made late enough, so a short job never flashes it.
    if (FCreationTick != 0) {
        if (GetTickCount64() - FCreationTick >= kShowDelayMs)
            ShowNow();
        return;
    }
    // While hidden, no percent was tracked, so the first position after showing repaints whatever
    // its value. Later ones repaint only when the whole percent changes.
    if (!FRepaintedOnce) {
        FRepaintedOnce = true;
        Invalidate();
        return;
    }
    // Multiplying first keeps the fraction: 50 of 200 gives 5000 / 200 = 25. A maximum of 0 would
    // divide by zero.
    if (FMax > 0)
        SetPercent(int(FPosition * 100 / FMax));
}

void TProgressDialogWindow::ShowNow()
{
    TCanvas c;
    c.Font->Assign(*FFont);
    TRect text = Rect(7, 7, 7, 7);
    const TSize ext = c.TextExtent(FText);
    // A text of 150 by 13 pixels takes 7..157 across and 7..20 down, the bar lies at 27..47, and
    // the client area becomes 164 by 54. Wider texts are held to kMaxTextWidth.
    text.Right = text.Left + std::min(ext.cx, kMaxTextWidth);
    text.Bottom = text.Top + ext.cy;
    FBarRect = Rect(text.Left, text.Bottom + 7, text.Right, text.Bottom + 27);
    SetClientWidth(text.Right + 7);
    SetClientHeight(text.Bottom + 34);
    TCustomForm* owner = nullptr;
    // Climbs the owner chain to the nearest form, since the direct owner may be a component that
    // is no form.
    for (TComponent* o = Owner(); o && !owner; o = o->Owner())
        owner = dynamic_cast<TCustomForm*>(o);
    if (owner)
        CenterOnForm(owner);
    else
        CenterOnScreen();
    // Set before Show, so that Shown() already answers true to whatever runs during showing.
    FCreationTick = 0;
    Show();
}

void TProgressDialogWindow::Paint()
{
    TCanvas* c = FCanvas.get();
    const TRect client = ClientRect();
    c->Brush->Style = bsSolid;
    c->Brush->Color = FColor;
    c->FillRect(client);
    // Computed from the position itself and not from FShownPercent, which is not updated while the
    // window is hidden. A maximum of 0 or less draws no bar.
    if (FMax > 0)
        DrawProgressBar(FTheme, c, FColor, FBarRect, int(double(FPosition) / double(FMax) * 100));
    TRect r = Rect(7, 7, client.Right - 7, client.Bottom);
    c->Brush->Style = bsClear;
    c->Font->Assign(*FFont);
    c->Font->SetColor(clBlack);
    // An ampersand in the text is drawn as such, and a text wider than the window ends in an
    // ellipsis.
    c->DrawText(FText, r, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // The thin border of the pop-up window.
    c->Brush->Style = bsSolid;
    c->Brush->Color = clWindowFrame;
    c->FrameRect(client);
}

// ---------------------------------------------------------------- TOwnPaintProgressBar

void TOwnPaintProgressBar::SetBackColor(TColor c)
{
    if (c == FBackColor) return;
    FBackColor = c;
    Invalidate();
}

void TOwnPaintProgressBar::SetBarColor(TColor c)
{
    if (c == FBarColor) return;
    FBarColor = c;
    Invalidate();
}

void TOwnPaintProgressBar::PaintControl(TCanvas* c)
{
    const TRect client = ClientRect();
    // An empty range counts as full, which also avoids a division by zero. The 64-bit product
    // keeps a large range from overflowing.
    const int percent = Max() == Min() ? 100 : int(int64_t(Position() - Min()) * 100 / (Max() - Min()));
    const int empty = (100 - percent) * client.Width() / 100;
    c->Brush->Style = bsSolid;
    // A percent above 100 makes this negative: nothing is left to clear, and the bar below is
    // limited to the full width.
    if (empty >= 0) {
        c->Brush->Color = FBackColor;
        c->FillRect(Rect(client.Right - empty, client.Top, client.Right, client.Bottom));
    }
    c->Brush->Color = FBarColor;
    c->FillRect(Rect(client.Left, client.Top, client.Right - std::max(0, empty), client.Bottom));
}
