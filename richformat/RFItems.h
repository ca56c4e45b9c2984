#pragma once
// The rich-format document model: a tree of items under a root block.
// Containers (TRFItems) own their children and the lines layout made for
// them; leaves are text runs, tab runs, pictures, rules, captions and
// embedded controls; tables are containers of cells.
//
// Every item covers a range of text positions, given by layout in document
// order; selection, copying, searching, link ranges and caret rectangles
// work on them. Coordinates are pixels; a container's line tops are
// relative to its content origin (its top-left corner moved in by margins,
// padding and border widths).
//
// Link index of an item: -1 no link; 0 the item's own text is the link;
// N > 0 entry N of the view's link list (with ifLinkInList cleared, a
// number of the builder's own).
//
// GUI thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"
#include "platform/ui/types.h"
#include "richformat/RFStyles.h"

class TCanvas;
class TWinControl;
class TControl;
class TRFItems;
class TRFITable;
class TRFIPicture;
class TRFIOutSideControl;
class TRFFormatObj;
class TImageList;

// Item flags.
enum : uint8_t {
    ifInline = 1,      // may continue the current line
    ifBlock = 4,       // ends its line: the next item starts a new one
    ifHasLink = 8,     // LinkIndex >= 0
    ifLinkInList = 16, // LinkIndex names an entry of the view's link list
    ifMeasured = 32,   // text runs: the pieces are measured
};

// Containers nest at most this deep (the root is depth 0): a block or table
// asked for below it goes into the deepest container allowed, so layout,
// painting and hit tests recurse a bounded number of levels.
inline constexpr int kRFMaxDepth = 24;
// Longest text run; longer texts are cut.
inline constexpr int kRFMaxRunLength = 65534;

// ---------------------------------------------------------------- packed sizes

// A packed size: value shl 16 or kind (1 pixels, 2 percent, 0 not set).
uint32_t ParseRFSize(std::string_view text);
uint32_t MakeRFSize(int kind, int value);
int ResolveRFSize(uint32_t packed, int available);
inline int RFSizeKind(uint32_t packed) { return int(packed & 0xFFFF); }
inline int RFSizeValue(uint32_t packed) { return int(packed >> 16); }
// Nearest integer, halves to the even neighbour.
int RFRound(double v);

// ---------------------------------------------------------------- the view side

// What items ask of the window that shows them. The view control is one;
// tests and the benchmark use TRFDocumentHost, a view without a window.
class TRFViewHost {
public:
    virtual ~TRFViewHost() = default;
    virtual TRFStyles* RFStyles() const = 0;
    virtual bool RFFocused() const { return false; }
    virtual int RFClientHeight() const { return 0; }
    virtual TColor RFColor() const { return clWindow; }
    // The window embedded controls are parented to (none without window).
    virtual TWinControl* RFWindow() { return nullptr; }
    // A painted picture item that animates (see RFPictures.h).
    virtual void RFRegisterAnimated(TRFIPicture*) {}
};

// A view without a window: styles, focus flag and a client height.
class TRFDocumentHost : public TRFViewHost {
public:
    explicit TRFDocumentHost(TRFStyles* styles) : Styles(styles) {}
    TRFStyles* RFStyles() const override { return Styles; }
    bool RFFocused() const override { return Focused; }
    int RFClientHeight() const override { return ClientHeight; }
    TColor RFColor() const override { return Color; }
    TRFStyles* Styles;
    bool Focused = false;
    int ClientHeight = 0;
    TColor Color = clWindow;
};

// ---------------------------------------------------------------- lines, paint context

// One laid-out line of a container.
struct TRFLineObj {
    int Top = 0;
    int Height = 0;
    int Ascent = 0;  // from Top to the baseline
    int Shift = 0;   // what alignment adds to every item of the line
};

// Passed by value to every Paint: the document point the canvas origin
// shows, the area to fill, the selection and the style set.
struct TRFPaintContext {
    int OriginX = 0;
    int OriginY = 0;
    int Width = 0;
    int Height = 0;
    int SelStart = 0;
    int SelLength = 0;
    bool EraseFirst = false;
    TRFStyles* Styles = nullptr;
};

// ---------------------------------------------------------------- items

class TRFItem : public TObject {
public:
    explicit TRFItem(TRFItems* owner);
    ~TRFItem() override = default;

    int X = 0;
    int Line = -1;
    TRFItems* Owner = nullptr;
    int LinkIndex = -1;
    int TextPos = 0;
    uint8_t Flags = ifLinkInList;

    virtual int GetWidth() { return 0; }
    virtual int GetHeight() { return 0; }
    // -1 before (above, or left within its rows), 1 after, 0 inside.
    virtual int HitTest(TPoint p, TRFItem*& item);
    virtual int TextPosAt(TRFStyles* styles, TPoint p);
    virtual std::string GetText() { return " "; }
    virtual int GetTextLength() { return int(GetText().size()); }
    virtual int GetSelLength();
    virtual void Format(TRFFormatObj& ctx);
    virtual int GetMinWidth() { return 10; }
    virtual int GetAscent();
    virtual int GetVAlign() { return 0; }
    virtual int GetLineOffset();
    virtual void Paint(TCanvas*, const TRFPaintContext&) {}
    virtual void GetCaretRect(int pos, TRect& r);
    virtual void GetBounds(bool exact, TRect& r);
    virtual std::string GetHint() { return {}; }
    virtual bool IsContainer() const { return false; }

    void SetLinkIndex(int index);
    int GetLeft();
    int GetTop();
    int GetLineHeight();
    // The owner's line record of the item, nullptr when not laid out.
    TRFLineObj* LineObj();
    // The view of the item: a container's own, else its owner's.
    virtual TRFViewHost* GetView() const;
    TRFStyles* GetStyles() const;
};

// The base geometry rule: compares a point with a rectangle (edges
// included): -1 above or left within its rows, 1 below or right, 0 inside.
int RFCompareRect(const TRect& r, TPoint p);

class TRFItems : public TRFItem {
public:
    TRFItems(TRFItems* owner, int paraStyle);
    ~TRFItems() override;

    std::vector<std::unique_ptr<TRFItem>> Children;
    int ParaStyle = -1;
    TRFViewHost* View = nullptr;
    std::vector<TRFLineObj> Lines;
    int Width = 0;
    int Height = 0;
    int Depth = 0;  // 0 for the root

    int GetWidth() override { return Width; }
    int GetHeight() override { return Height; }
    int HitTest(TPoint p, TRFItem*& item) override;
    std::string GetText() override;
    int GetSelLength() override { return GetEndPos() - TextPos; }
    void Format(TRFFormatObj& ctx) override;
    int GetMinWidth() override;
    int GetAscent() override { return Height; }
    void Paint(TCanvas* canvas, const TRFPaintContext& pc) override;
    void GetCaretRect(int pos, TRect& r) override;
    bool IsContainer() const override { return true; }
    TRFViewHost* GetView() const override { return View; }

    virtual int GetMinHeight() { return 0; }
    virtual bool GetParaStyle(TRFParaStyle& style);
    TRFSides GetInsets();
    virtual TPoint GetContentOrigin();
    virtual int GetNaturalWidth();
    virtual int GetFitWidth(int minimum);
    virtual void AddItem(TRFItem* item);
    void SetHeight(int h);
    void ShiftContent(int dx, int dy);

    // Building; each appends at the end and answers the new item.
    void AddText(std::string_view text, int textStyle, bool newLine, int linkIndex);
    TRFIPicture* AddPicture(int index, TObject* source, const std::string& hint, int vAlign,
                            int linkIndex);
    TRFItems* AddBlock(int paraStyle);
    TRFITable* AddTable(int cols, int rows);
    TRFIOutSideControl* AddControl(TControl* control, bool newLine);
    TRFItem* AddLine(TColor color, bool newLine);

    int GetCount() const { return int(Children.size()); }
    TRFItem* GetItem(int index) const;
    void Clear();
    TRFItems* FindByLink(int linkIndex);
    TRFItem* FindItemAt(int pos);
    int GetEndPos();

protected:
    // The container a new nested container of `levels` levels goes into:
    // this one, or its ancestor deep enough to stay within kRFMaxDepth.
    TRFItems* NestTarget(int levels);
    void AlignLines(int contentWidth, int hAlign);
};

// One row of a text run as layout made it.
struct TTextDrawLine {
    uint16_t Start = 1;  // 1-based
    uint16_t Length = 0;
    uint16_t Width = 0;
    int XOffset = 0;  // left edge relative to the item's X
};

// One piece of a text run's text between line feeds.
struct TTextLine {
    uint16_t Start = 1;  // 1-based
    uint16_t Length = 0;
    int Width = 0;
};

class TRFIText : public TRFItem {
public:
    explicit TRFIText(TRFItems* owner) : TRFItem(owner) {}

    int TextStyle = 0;
    int LineHeight = 0;
    std::vector<TTextLine> Pieces;
    std::vector<TTextDrawLine> DrawLines;

    const std::string& Text() const { return FText; }
    void SetText(std::string text);
    void Measure(TRFStyles* styles);

    std::string GetText() override { return FText; }
    int GetTextLength() override { return int(FText.size()); }
    int GetWidth() override { return DrawLines.empty() ? 0 : DrawLines[0].Width; }
    int GetHeight() override;
    int GetAscent() override;
    int HitTest(TPoint p, TRFItem*& item) override;
    int TextPosAt(TRFStyles* styles, TPoint p) override;
    void Format(TRFFormatObj& ctx) override;
    void Paint(TCanvas* canvas, const TRFPaintContext& pc) override;
    void GetCaretRect(int pos, TRect& r) override;
    void GetBounds(bool exact, TRect& r) override;
    TRect GetRowRect(int row);

private:
    std::string FText;
    int FAscent = -1;  // the style's ascent, from the last layout
};

class TRFITabulation : public TRFItem {
public:
    explicit TRFITabulation(TRFItems* owner) : TRFItem(owner) {}

    int TextStyle = 0;
    int Count = 1;
    int FirstWidth = 0;
    int TabWidth = 0;
    int TotalWidth = 0;
    int Height = 0;

    std::string GetText() override;
    int GetTextLength() override { return Count; }
    int GetWidth() override { return TotalWidth; }
    int GetHeight() override { return Height; }
    int GetAscent() override;
    int TextPosAt(TRFStyles* styles, TPoint p) override;
    void GetCaretRect(int pos, TRect& r) override;
    void Format(TRFFormatObj& ctx) override;
    void Paint(TCanvas* canvas, const TRFPaintContext& pc) override;

private:
    int FAscent = -1;
};

// The item of the tree that hosts the control: only when the control's
// parent is the view window; searched depth-first.
TRFIOutSideControl* FindRFItemOfControl(TRFItems* root, TControl* control);

// ---------------------------------------------------------------- layout context

class TRFFormatObj {
public:
    explicit TRFFormatObj(TRFStyles* styles = nullptr) : Styles(styles) {}

    int X = 0;
    int Y = 0;
    int Available = 0;
    int LineHeight = 0;
    int TextPos = 0;
    bool BreakPending = false;
    TRFStyles* Styles = nullptr;
    TRFItem* Current = nullptr;

    void BeginItem(TRFItem* item);
    void PlaceItem(TRFItem* item, int width, int ascent, int height);
    int NewLine(TRFItem* item);
    int RemainingWidth() const { return Available - X; }
    void GrowLine(TRFItem* item);
    void EndItem(TRFItem* item);
};

// ---------------------------------------------------------------- painting helpers

// Draws the text at (x, y) in the canvas's font; a solid brush fills the
// text's extent first and is left clear. Answers the width drawn.
int DrawTextRun(TCanvas* canvas, int x, int y, std::string_view text);
// Margins, border and background of a box.
void DrawBox(TCanvas* canvas, TRect r, const TRFParaStyle& style);
// Each channel moved percent of the way towards the other colour.
TColor BlendColor(TColor color, TColor towards, int percent);
// Overlap of range b with range a: -1 (a empty or b ends at or before a),
// -2 (b starts at or after a's end), 1 (b wholly inside a), else 0 with the
// overlap.
int RangeOverlap(int aStart, int aLength, int bStart, int bLength, int* start = nullptr,
                 int* length = nullptr);
