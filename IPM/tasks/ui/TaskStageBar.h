#pragma once
// TTaskStageBar, the strip at the top of a task's conversation window that
// shows how far the task has got: a row of flat stage buttons from
// "Ознакомлен" to "Проверено", a translucent fill from the left edge to the
// current stage (green while open, yellow postponed, grey closed, red for
// any other state), two deadline markers in the gaps before "Выполнение"
// and "Выполнено", and, while the task has items, an item counter (done /
// total) in place of the percentage buttons. A click on a stage asks the
// owner (OnStageClick) to move the task; the bar itself sends nothing.
//
// GUI thread only.

#include <string>
#include <vector>

#include "platform/ui/buttons.h"
#include "platform/ui/stdctrls.h"

class TTaskStageBar;

// One flat, transparent stage button (or a deadline marker, stage -100),
// hover-tracked by the process-wide graphic-control manager.
class TStageButton : public TSpeedButton {
public:
    explicit TStageButton(TComponent* AOwner = nullptr, int Stage = kNoStage);
    ~TStageButton() override;

    static constexpr int kNoStage = -100;
    // Pixels the natural width adds to the caption's: the picture and the
    // margins around it.
    static constexpr int kNaturalExtra = 23;
    // What a compact button (no picture) adds to its caption's width.
    static constexpr int kCompactExtra = 8;

    int Stage() const { return FStage; }
    bool Stretch() const { return FStretch; }
    void SetStretch(bool v) { FStretch = v; }
    int Gap() const { return FGap; }
    void SetGap(int v) { FGap = v; }
    // Caption width in the button's font + kNaturalExtra, measured once
    // until DropNaturalWidth.
    int NaturalWidth();
    void DropNaturalWidth() { FNaturalWidth = 0; }
    // A compact button draws its caption alone, without the stage
    // picture: the bar makes buttons compact when the row is too narrow
    // for every caption with its picture.
    bool Compact() const { return FCompact; }
    void SetCompact(bool v);
    int ImageIndex() const { return FImageIndex; }
    // A new index repaints; the same index does nothing. False when it was
    // the same.
    bool SetImageIndex(int v);
    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* list) { FImages = list; }

protected:
    void Paint() override;
    // Transparent: the bar's fill shows through.
    void EraseBackground(TCanvas*) override {}
    void WndProc(TMessage& Message) override;
    void FontChanged() override;
    void TextChanged() override;

private:
    int FStage = kNoStage;
    bool FStretch = false;
    int FGap = 0;
    int FNaturalWidth = 0;
    bool FCompact = false;
    int FImageIndex = -1;
    TImageList* FImages = nullptr;  // the bar's list, not owned
};

using TStageClickEvent = TEvent<TObject*, TStageButton*>;

// What the bar's painting needs, computed from its state and layout; the
// free drawing function below paints from it alone.
struct TStageBarLook {
    TRect Client;
    TColor TopColor = 0;
    TColor BottomColor = 0;
    TColor LineColor = 0;
    TRect Mark1, Mark2;           // the deadline markers' rectangles
    int MarkImage1 = -1, MarkImage2 = -1;
    TImageList* Images = nullptr;
    bool ShowCounter = false;
    TRect Counter;                // the item counter's rectangle
    std::string CounterText;
    int FillRight = 0;            // the fill runs from 0 to here (none when <= 0)
    bool SquareEnd = false;
    TColor FillColor = 0;
};

// Fill colours by task state.
inline constexpr TColor kStageFillOpen = 0x008000;       // green
inline constexpr TColor kStageFillPostponed = 0x00FFFF;  // yellow
inline constexpr TColor kStageFillClosed = 0x808080;     // grey
inline constexpr TColor kStageFillOther = 0x0000FF;      // red
inline constexpr int kStageFillPercent = 30;
inline constexpr int kStageFillHeight = 24;
// The gradient's default top colour and the classic bottom line.
inline constexpr TColor kStageBarTopColor = 0xECC2BC;
inline constexpr TColor kStageBarLineColor = 0x733C00;
inline constexpr int kStageBarHeight = 25;
inline constexpr int kStageMarkWidth = 22;

TColor StageFillColor(int TaskState);
// Paints the bar's background, markers, counter and fill on the canvas
// (which covers the look's client rectangle).
void DrawStageBar(TCanvas* Canvas, const TStageBarLook& Look);

class TTaskStageBar : public TPanel {
public:
    explicit TTaskStageBar(TComponent* AOwner = nullptr);
    ~TTaskStageBar() override;

    void SetStage(int Value);
    int Stage() const { return FStage; }
    void SetTaskState(int State);
    int TaskState() const { return FTaskState; }
    void SetMaxStage(int Value);
    int MaxStage() const { return FMaxStage; }
    void SetItemCounts(int Total, int Done);
    int ItemTotal() const { return FItemTotal; }
    int ItemsDone() const { return FItemsDone; }
    void SetMarkImage1(int Index);
    void SetMarkImage2(int Index);
    int MarkImage1() const { return FMarkImage1; }
    int MarkImage2() const { return FMarkImage2; }
    TImageList* Images() const { return FImages; }
    // The list is not owned; when it is freed the bar forgets it.
    void SetImages(TImageList* List);
    // Stage pictures: a non-current stage, the current stage while open,
    // postponed and closed.
    void SetStageImages(int NonCurrent, int Open, int Postponed, int Closed);
    void UpdateImages();
    TColor TopColor() const { return FTopColor; }
    void SetTopColor(TColor c);
    TColor BottomColor() const { return FBottomColor; }
    void SetBottomColor(TColor c);
    int LeftOffset() const { return FLeftOffset; }
    void SetLeftOffset(int v);

    int ButtonCount() const { return static_cast<int>(FButtons.size()); }
    TStageButton* Buttons(int Index) const;
    TStageButton* ButtonOfStage(int Stage) const;
    TStageButton* Mark1() const { return FMark1; }
    TStageButton* Mark2() const { return FMark2; }
    // How often the buttons were laid out (a resize to the same width
    // does not lay out again).
    int LayoutCount() const { return FLayoutCount; }
    // The look the next paint draws.
    TStageBarLook Look();

    TStageClickEvent OnStageClick;

    void SetParent(TWinControl* AParent) override;

protected:
    void Paint() override;
    void EraseBackground(TCanvas*) override {}
    void Resize() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void LayoutButtons();
    // Makes as few buttons compact as the available width needs.
    void FitButtons(int Available);
    // Gaps and natural widths of all stage buttons, hidden ones included
    // (their place holds the item counter).
    int RowWidth() const;
    void ButtonClick(TObject* Sender);

    std::vector<TStageButton*> FButtons;  // owned through the component tree
    TStageButton* FMark1 = nullptr;
    TStageButton* FMark2 = nullptr;
    int FStage = -10;
    int FTaskState = 0;
    int FMaxStage = 100000;
    int FItemTotal = 0;
    int FItemsDone = 0;
    TImageList* FImages = nullptr;
    int FMarkImage1 = -1, FMarkImage2 = -1;
    int FImageNonCurrent = -1, FImageOpen = -1, FImagePostponed = -1, FImageClosed = -1;
    TColor FTopColor = kStageBarTopColor;
    TColor FBottomColor = clWindow;
    int FLeftOffset = 0;
    int FLayoutWidth = -1;  // client width at the last layout
    int FLayoutCount = 0;
};
