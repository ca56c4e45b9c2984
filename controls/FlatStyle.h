#pragma once
// The flat look of the client's forms: a panel with a one-pixel frame in
// its own colours, an edit with a frame that marks bad input, a grey
// caption while it is empty and a grey suffix after the typed text, a date
// picker and a combo box with the same frame (the combo box also shows
// pictures beside its items and a grey caption while nothing is chosen).
//
// The edit, the picker and the combo box keep their Qt widget without a
// frame of its own, or with Qt's frame painted over: the flat frame is
// drawn inside the control, over the widget's outer pixels, after the
// widget has painted.
//
// GUI thread only.

#include <cstdint>
#include <string>

#include "platform/ui/stdctrls.h"

// The flat frame's grey blue.
inline constexpr TColor kFlatFrameColor = 0x8396A0;
// Frame states the callers set: normal, bad input, the control's own colour.
using TFrameState = uint8_t;
inline constexpr TFrameState fsNormalBorder = 0;
inline constexpr TFrameState fsErrorBorder = 1;
inline constexpr TFrameState fsCustomBorder = 2;
// The frame of a normal edit while visual styles are on (the themed edit
// border; Qt's widget has no border of its own here).
inline constexpr TColor kThemedEditBorder = 0xB99D7F;

// Kept for the callers' key handling. Qt draws focus frames and accelerator
// underlines at all times, so there is no hidden state to clear.
void ShowKeyboardCues(TControl* Control, uint16_t Key);

// The flat frame over a control's whole rectangle R (its own coordinates):
// nothing when the control has the plain single-line border, nor with
// visual styles on in state 0; otherwise a one-pixel frame in red (state
// 1), BorderColor (state 2) or the flat grey blue, and, without visual
// styles, two more frames in InnerColor inside it (R shrunk by 1, then by
// 1 again with its top back where the first one's was) that cover a 3D
// border with the control's colour.
void DrawFlatFrame(TCanvas* Canvas, const TRect& R, TColor InnerColor, TColor BorderColor,
                   TFrameState State, bool PlainBorder);
// The classic 3D frame, Width times: left edge upwards and top edge in
// TopColor, right edge downwards and bottom edge back in BottomColor, each
// time one pixel further in. Rect's right and bottom edges count as inside.
void DrawFrame3D(TCanvas* Canvas, TRect Rect, TColor TopColor, TColor BottomColor, int Width);

// The menu every flat edit without a menu of its own gets when its form
// has been built; set by the main window (nullptr until then).
TPopupMenu* DefEditPopupMenu();
void SetDefEditPopupMenu(TPopupMenu* Menu);

// ---------------------------------------------------------------- TFSPanel

class TFSPanel : public TCustomControl {
public:
    explicit TFSPanel(TComponent* AOwner = nullptr);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v);
    TColor ColorHighLight() const { return FColorHighLight; }
    TColor ColorShadow() const { return FColorShadow; }
    // Index 0 sets ColorHighLight, 1 ColorShadow.
    void SetColorByIndex(int Index, TColor Value);
    void SetColorHighLight(TColor c) { SetColorByIndex(0, c); }
    void SetColorShadow(TColor c) { SetColorByIndex(1, c); }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int w);

protected:
    void Paint() override;
    void EraseBackground(TCanvas*) override {}
    void AdjustClientRect(TRect& Rect) override;
    void EnabledChanged() override { Invalidate(); }
    void TextChanged() override { Invalidate(); }

private:
    bool FTransparent = false;
    TColor FColorHighLight = kFlatFrameColor;
    TColor FColorShadow = kFlatFrameColor;
    TAlignment FAlignment = taCenter;
    int FBorderWidth = 0;
};

// ---------------------------------------------------------------- TFSEdit

using TNotifyCanPasteEvent = TEvent<TObject*, const std::string&, bool&>;

class TFSEdit : public TEdit {
public:
    explicit TFSEdit(TComponent* AOwner = nullptr);
    ~TFSEdit() override;

    TFrameState ErrorBorder() const { return FErrorBorder; }
    // A new state repaints the frame; the same state does nothing.
    void SetErrorBorder(TFrameState State);
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor c);
    const std::string& EmptyCaption() const { return FEmptyCaption; }
    void SetEmptyCaption(const std::string& s);
    TColor EmptyCaptionColor() const { return FEmptyCaptionColor; }
    void SetEmptyCaptionColor(TColor c);
    const std::string& SuffixText() const { return FSuffixText; }
    void SetSuffixText(const std::string& s);
    TColor SuffixColor() const { return FSuffixColor; }
    void SetSuffixColor(TColor c);
    int SuffixGap() const { return FSuffixGap; }
    void SetSuffixGap(int v);
    bool ColorByEnabled() const { return FColorByEnabled; }
    void SetColorByEnabled(bool v) { FColorByEnabled = v; }
    bool SelectAllOnClick() const { return FSelectAllOnClick; }
    void SetSelectAllOnClick(bool v) { FSelectAllOnClick = v; }

    // Whether a paste of the clipboard's text may go on: always without a
    // handler; with one, never for an empty text, else as it decides.
    bool CanPaste();
    // Pastes the clipboard's text when CanPaste allows it.
    void PasteFromClipboard();
    // Height := the font's text height + 6.
    void AdjustHeight();
    void RedrawFrame();
    // Whether the empty caption shows now, and where the suffix starts
    // (-1: not drawn), as the last paint computed them.
    bool EmptyCaptionShown() const;
    int SuffixLeft();
    // How often the frame was drawn (a repaint draws it once).
    int FramePaints() const { return FFramePaints; }

    TNotifyCanPasteEvent OnNotifyCanPaste;

    void Loaded() override;
    // Draws frame, empty caption and suffix over what Qt painted.
    void PaintOverlay(TCanvas* Canvas);
    // A paste of `text` reached the widget by some route; false drops it.
    bool AllowPaste(const std::string& text);

protected:
    void InitWidget() override;
    void WndProc(TMessage& Message) override;
    void EnabledChanged() override;

private:
    TFrameState FErrorBorder = fsNormalBorder;
    TColor FBorderColor = kFlatFrameColor;
    std::string FEmptyCaption;
    TColor FEmptyCaptionColor = clGray;
    std::string FSuffixText;
    TColor FSuffixColor = clGray;
    int FSuffixGap = 2;
    bool FColorByEnabled = true;
    bool FSelectAllOnClick = false;
    bool FSelectAllPending = false;
    int FFramePaints = 0;
};

// ---------------------------------------------------------------- TFSDTPicker

class TFSDTPicker : public TDateTimePicker {
public:
    explicit TFSDTPicker(TComponent* AOwner = nullptr) : TDateTimePicker(AOwner) {}
    TFrameState FrameState() const { return FFrameState; }
    TColor FrameColor() const { return FFrameColor; }
    void SetFrameColor(TColor c) { FFrameColor = c; Invalidate(); }
    void PaintOverlay(TCanvas* Canvas);

protected:
    void InitWidget() override;

private:
    TFrameState FFrameState = fsNormalBorder;
    TColor FFrameColor = kFlatFrameColor;
};

// ---------------------------------------------------------------- TFSAltComboBox

using TComboGetImageIndexEvent = TEvent<TObject*, TObject*, int&, int>;

class TFSAltComboBox : public TComboBox {
public:
    explicit TFSAltComboBox(TComponent* AOwner = nullptr);
    ~TFSAltComboBox() override;
    TFrameState ErrorBorder() const { return FErrorBorder; }
    void SetErrorBorder(TFrameState State);
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor c) { FBorderColor = c; Invalidate(); }
    const std::string& EmptyCaption() const { return FEmptyCaption; }
    void SetEmptyCaption(const std::string& s) { FEmptyCaption = s; Invalidate(); }
    TColor EmptyCaptionColor() const { return FEmptyCaptionColor; }
    void SetEmptyCaptionColor(TColor c) { FEmptyCaptionColor = c; Invalidate(); }
    TImageList* Images() const { return FImages; }
    // A list switches the box to owner-drawn items (and it stays so).
    void SetImages(TImageList* List);
    bool EmptyCaptionShown() const;
    // The picture index of item Index (-1: none), from OnGetImageIndex.
    int ItemImageIndex(int Index);
    // Draws one item: picture (index 1 .. count - 1) at left + 2, text after
    // the picture column, single line, vertically centred.
    void DrawImageItem(TCanvas* Canvas, int Index, TRect Rect, bool Selected);
    void PaintOverlay(TCanvas* Canvas);

    TComboGetImageIndexEvent OnGetImageIndex;
    TDrawItemEvent OnDrawItem;

protected:
    void InitWidget() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void InstallDelegate();
    TFrameState FErrorBorder = fsNormalBorder;
    TColor FBorderColor = kFlatFrameColor;
    std::string FEmptyCaption;
    TColor FEmptyCaptionColor = clWindowText;
    TImageList* FImages = nullptr;
};
