#pragma once
// The status bar with text and owner-drawn panels, and the progress bar.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class QProgressBar;
class TStatusBar;

enum TStatusPanelStyle { psText, psOwnerDraw };

// One panel of a status bar. A change repaints the bar.
class TStatusPanel {
public:
    explicit TStatusPanel(TStatusBar* bar) : FBar(bar) {}
    int Index() const;
    const std::string& Text() const { return FText; }
    void SetText(const std::string& s);
    int Width() const { return FWidth; }
    void SetWidth(int w);
    TStatusPanelStyle Style() const { return FStyle; }
    void SetStyle(TStatusPanelStyle s);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a);

private:
    TStatusBar* FBar;
    std::string FText;
    int FWidth = 50;
    TStatusPanelStyle FStyle = psText;
    TAlignment FAlignment = taLeftJustify;
};

// The bar's panels, owned by it.
class TStatusPanels {
public:
    explicit TStatusPanels(TStatusBar* bar) : FBar(bar) {}
    int Count() const { return int(FItems.size()); }
    // The panel, or nullptr out of range.
    TStatusPanel* Items(int i) const;
    TStatusPanel* Add();
    void Clear();

private:
    TStatusBar* FBar;
    std::vector<std::unique_ptr<TStatusPanel>> FItems;
};

using TDrawPanelEvent = TEvent<TStatusBar*, TStatusPanel*, const TRect&>;

// A bar along the bottom of a form. With SimplePanel on it shows only
// SimpleText over its whole width; otherwise its panels from the left, each
// Width pixels wide but the last, which takes the rest. Each panel has a
// sunken one-pixel frame; a text panel shows its text single-line,
// vertically centred, cut with an ellipsis; an owner-drawn one calls
// DrawPanel (OnDrawPanel by default) with the area inside its frame.
class TStatusBar : public TCustomControl {
public:
    explicit TStatusBar(TComponent* AOwner = nullptr);
    ~TStatusBar() override;

    TStatusPanels* Panels() { return &FPanels; }
    bool SimplePanel() const { return FSimplePanel; }
    void SetSimplePanel(bool v);
    const std::string& SimpleText() const { return FSimpleText; }
    void SetSimpleText(const std::string& s);
    // The rectangle of panel i inside the bar's client area (frame
    // included); empty when it is not shown.
    TRect PanelRect(int i) const;
    TCanvas* Canvas() { return FCanvas.get(); }

    TDrawPanelEvent OnDrawPanel;

    // Called by the panels when they change.
    void PanelsChanged() { Invalidate(); }

protected:
    virtual void DrawPanel(TStatusPanel* Panel, const TRect& Rect);
    void Paint() override;

private:
    void DrawPanelFrame(TRect r);
    TStatusPanels FPanels;
    bool FSimplePanel = false;
    std::string FSimpleText;
};

enum TProgressBarOrientation { pbHorizontal, pbVertical };

// A progress bar over Qt's own. Position stays within Min..Max.
class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* AOwner = nullptr);
    int Min() const { return FMin; }
    int Max() const { return FMax; }
    int Position() const { return FPosition; }
    void SetMin(int v) { SetRange(v, std::max(v, FMax)); }
    void SetMax(int v) { SetRange(std::min(FMin, v), v); }
    void SetRange(int AMin, int AMax);
    void SetPosition(int v);
    int Step() const { return FStep; }
    void SetStep(int v) { FStep = v; }
    void StepIt() { SetPosition(FPosition + FStep); }
    TProgressBarOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TProgressBarOrientation o);

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    bool OwnsPaint() const override { return false; }

private:
    void Push();
    int FMin = 0;
    int FMax = 100;
    int FPosition = 0;
    int FStep = 10;
    TProgressBarOrientation FOrientation = pbHorizontal;
    QProgressBar* FBar = nullptr;
};
