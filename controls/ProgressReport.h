#pragma once
// Progress reporting: a report (status text, operation text, total,
// percent, change event), a container of child reports by number showing
// the chosen one, the work window's status bar that shows the container,
// the small top-most progress window that appears only after 700 ms, the
// two-colour progress bar, and the one routine that draws every bar.
//
// Job threads write their report from their worker: the values are kept
// so a reader never sees a torn one, and the change notice is queued to
// the GUI thread, where the status bar reads the values current then.
// Everything else here is GUI thread only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/comctrls.h"
#include "platform/ui/forms.h"
#include "session/ProgressThread.h"

class QObject;

// The visual style's progress-bar look, when visual styles are in use;
// nullptr draws the classic bar.
struct TProgressTheme;
using HPROGRESSTHEME = const TProgressTheme*;
HPROGRESSTHEME OpenProgressTheme();

// Clamps the percent to 0..100. Classic: a one-pixel grey ($80807F)
// frame, the done part grey, the rest (inside the frame) in Background.
// Themed: the frame and the empty part of the bar with green chunks over
// the done part of the content.
void DrawProgressBar(HPROGRESSTHEME Theme, TCanvas* Canvas, TColor Background, const TRect& R,
                     int Percent);
inline constexpr TColor kProgressGrey = 0x80807F;
inline constexpr TColor kProgressChunk = 0x28D300;  // the themed chunks' green

// Change flags of a report.
inline constexpr uint8_t pfOperation = 1;
inline constexpr uint8_t pfPosition = 2 | 16;
inline constexpr uint8_t pfStatus = 8;

// ---------------------------------------------------------------- TProgressReport

// A report's values read at one moment.
struct TProgressState {
    std::string StatusText;
    std::string OperationText;
    int Total = 0;
    int Position = -1;
    // An operation runs and has more than 20 steps or an unknown number.
    bool ProgressShown() const { return !OperationText.empty() && (Total < 0 || Total > 20); }
};

class TProgressReport : public TComponent, public TProgressReportSink {
public:
    explicit TProgressReport(TComponent* AOwner = nullptr);
    ~TProgressReport() override;

    int Id() const { return FId; }
    void SetId(int v) { FId = v; }
    int Total() const { return FTotal.load(); }
    int Position() const { return FPosition.load(); }
    std::string StatusText() const;
    std::string OperationText() const;
    uint8_t Flags() const { return FFlags.load(); }
    // All values at once, never a mix of two writes.
    TProgressState Snapshot() const;
    void AddFlags(uint8_t f) { FFlags.fetch_or(f); }

    // Any thread. On the GUI thread the change notice runs at once;
    // elsewhere it is queued to the GUI thread (one notice for a burst).
    void Start(const std::string& Operation, int ATotal) override;
    void SetPosition(int Percent) override;
    void Reset() override;
    void SetStatusText(const std::string& Text);
    // An operation runs and has more than 20 steps or an unknown number.
    bool IsProgressShown() const;

    // GUI thread: OnChange, then the flags are cleared.
    virtual void Changed();
    TNotifyEvent OnChange;

private:
    void Notify();
    int FId = -1;
    std::atomic<int> FTotal{0};
    std::atomic<int> FPosition{-1};
    std::atomic<uint8_t> FFlags{0};
    mutable std::mutex FTextLock;  // the two texts
    std::string FStatusText;
    std::string FOperationText;
    std::atomic<bool> FNoticeQueued{false};
    std::unique_ptr<QObject> FNotifier;  // lives on the GUI thread; queued notices die with it
};

class TProgressContainer : public TProgressReport {
public:
    explicit TProgressContainer(TComponent* AOwner = nullptr);
    TProgressReport* FindReport(int AId) const;
    // The child with that id, made when there is none.
    TProgressReport* GetReport(int AId);
    int ShownId() const { return FShownId; }
    void SetShownId(int AId);
    TProgressReport* ShownReport() const { return FShownReport; }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ReportChanged(TObject* Sender);
    int FShownId = -1;
    TProgressReport* FShownReport;
};

// ---------------------------------------------------------------- TTerStatusBar

class TTerStatusBar : public TStatusBar {
public:
    explicit TTerStatusBar(TComponent* AOwner = nullptr);
    ~TTerStatusBar() override;
    TProgressContainer* Container() const { return FContainer; }
    int ShownPercent() const { return FShownPercent; }
    void SetShownPercent(int Percent);
    // The container changed: text, bar and operation follow the shown report.
    void ContainerChanged(TObject* Sender);
    // The visual style changed.
    void ThemeChanged();

    static constexpr int kProgressPanel = 1;

    HPROGRESSTHEME Theme() const { return FTheme; }

protected:
    void DrawPanel(TStatusPanel* Panel, const TRect& Rect) override;
    void Resize() override;
    void WndProc(TMessage& Message) override;

private:
    TProgressContainer* FContainer;
    int FShownPercent = 0;
    HPROGRESSTHEME FTheme = nullptr;
};

// ---------------------------------------------------------------- TProgressDialogWindow

// A small top-most window with a line of text and a bar, shown only when
// a position arrives 700 ms or more after it was made.
class TProgressDialogWindow : public TCustomForm {
public:
    explicit TProgressDialogWindow(TComponent* AOwner = nullptr);
    ~TProgressDialogWindow() override;
    int64_t Position() const { return FPosition; }
    int64_t Max() const { return FMax; }
    void SetMax(int64_t AMax);
    void SetPosition(int64_t APosition);
    const std::string& Text() const { return FText; }
    void SetText(const std::string& s) { FText = s; Invalidate(); }
    bool Shown() const { return FCreationTick == 0; }
    int ShownPercent() const { return FShownPercent; }
    TRect BarRect() const { return FBarRect; }
    // Lays the window out for its text, centres it and shows it on top.
    void ShowNow();
    void ThemeChanged() { FTheme = OpenProgressTheme(); Invalidate(); }

    static constexpr uint64_t kShowDelayMs = 700;
    static constexpr int kMaxTextWidth = 593;

protected:
    void Paint() override;
    void EraseBackground(TCanvas*) override {}
    void WndProc(TMessage& Message) override;

private:
    void SetPercent(int Percent);
    int64_t FPosition = 0;
    int64_t FMax = 100;
    uint64_t FCreationTick;
    std::string FText;
    TRect FBarRect;
    int FShownPercent = 0;
    bool FRepaintedOnce = false;
    HPROGRESSTHEME FTheme = nullptr;
};

// ---------------------------------------------------------------- TOwnPaintProgressBar

// A progress bar painted in two plain colours (the phone's level meter).
class TOwnPaintProgressBar : public TProgressBar {
public:
    explicit TOwnPaintProgressBar(TComponent* AOwner = nullptr) : TProgressBar(AOwner) {}
    TColor BackColor() const { return FBackColor; }
    void SetBackColor(TColor c);
    TColor BarColor() const { return FBarColor; }
    void SetBarColor(TColor c);

protected:
    bool OwnsPaint() const override { return true; }
    void EraseBackground(TCanvas*) override {}
    void PaintControl(TCanvas* Canvas) override;

private:
    TColor FBackColor = clWhite;
    TColor FBarColor = clBlue;
};
