#pragma once
// Blocks that can override their style and ask for a minimum height (the
// view's root is one), horizontal rules, captions that show one text and
// copy another, and items that reserve room in the flow for a real child
// window and move it along when the view scrolls.
//
// GUI thread.

#include <memory>
#include <string>

#include "richformat/RFItems.h"

class TControl;

class TRFDIV : public TRFItems {
public:
    explicit TRFDIV(TRFItems* owner, int paraStyle = -1) : TRFItems(owner, paraStyle) {}

    TColor Background = kRFColorNone;
    uint32_t MinHeight = 0;  // packed size
    uint8_t HAlign = 0;      // 0 = the paragraph style's
    uint8_t VAlign = 0;

    bool GetParaStyle(TRFParaStyle& style) override;
    int GetMinHeight() override;
};

class TRFILine : public TRFItem {
public:
    explicit TRFILine(TRFItems* owner) : TRFItem(owner) {}

    int Width = 0;
    int PenWidth = 1;
    TColor Color = clBlack;
    uint8_t PenStyle = 0;
    TRFSides Margins{3, 3, 3, 3};
    uint8_t VAlign = 0;

    void Format(TRFFormatObj& ctx) override;
    int GetWidth() override { return Width; }
    int GetHeight() override { return Margins.Top + PenWidth + Margins.Bottom; }
    int GetAscent() override { return Margins.Top + PenWidth; }
    int GetVAlign() override { return VAlign; }
    void Paint(TCanvas* canvas, const TRFPaintContext& pc) override;
};

class TRFICaption : public TRFItem {
public:
    explicit TRFICaption(TRFItems* owner);

    std::string Text;
    std::string Caption;
    int Width = 0;
    int Height = 0;
    int ParaStyle = -1;
    int TextStyle = 0;
    std::string Hint;

    virtual std::string GetCaption() { return Caption.empty() ? Text : Caption; }
    std::string GetText() override { return Text; }
    int GetTextLength() override { return int(Text.size()); }
    std::string GetHint() override { return Hint; }
    TRFSides GetInsets();
    void Format(TRFFormatObj& ctx) override;
    int GetWidth() override;
    int GetHeight() override;
    int GetAscent() override;
    void Paint(TCanvas* canvas, const TRFPaintContext& pc) override;
};

class TRFIOutSideControl : public TRFItem {
public:
    TRFIOutSideControl(TRFItems* owner, TControl* control);
    ~TRFIOutSideControl() override;

    uint8_t VAlign = 0;
    bool Placed = false;
    int LeftGap = 0;
    int RightGap = 0;
    TControl* Control = nullptr;

    int GetWidth() override;
    int GetHeight() override;
    int GetVAlign() override { return VAlign; }
    void Format(TRFFormatObj& ctx) override;
    void Paint(TCanvas* canvas, const TRFPaintContext& pc) override;
    // Puts the control at its item's place for this scroll position, or out
    // of sight when the item is not visible.
    void PlaceControl(int scrollTop, int clientHeight);

private:
    // Hears when the control is freed by its owner, so the item never
    // touches a freed window.
    std::unique_ptr<TComponent> FWatch;
    bool FStopped = false;  // placing raised once: the control stays where it is
};
