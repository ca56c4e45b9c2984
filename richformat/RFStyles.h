#pragma once
// The style set of rich-format documents: paragraph styles (boxes),
// text styles (font, colours, size, font style), the font-name list, the
// selection colours, the view's picture list and the hidden bitmap whose
// canvas measures text. Items keep only indexes into it.
//
// Builders add styles with reuse: an equal record already in the set is
// found through a hash, so documents built from the same few tags keep the
// arrays short whatever their length. The stack of style groups turns
// nested formatting tags into text styles.
//
// GUI thread (or a worker that owns the set and draws on bitmaps only).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/stringlist.h"
#include "platform/ui/graphics.h"

class TRFItem;
class TRFPictureList;

// The colour that draws nothing: a box or a text without background, a
// border without colour.
inline constexpr TColor kRFColorNone = 0x1FFFFFFF;

// Sides of a box in pixels.
struct TRFSides {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    friend bool operator==(const TRFSides&, const TRFSides&) = default;
};

// A paragraph style: margins outside the border, padding inside it.
struct TRFParaStyle {
    TRFSides Margins;
    TRFSides Padding;
    TRFSides Borders;
    TColor BorderColor = kRFColorNone;
    TColor Background = kRFColorNone;
    uint8_t BorderStyle = 0;  // 1 raised edge, 2 sunken edge, else flat sides
    uint8_t HAlign = 0;       // 2 centre, 3 right, else left
    uint8_t VAlign = 0;       // 2 middle, 3 bottom, else top
    int BackgroundIndex = -1;

    // Margins + borders + padding per side.
    TRFSides Insets() const;
};

bool ParaStylesEqual(const TRFParaStyle& a, const TRFParaStyle& b);
inline TRFParaStyle DefaultParaStyle() { return TRFParaStyle{}; }

// Font style bits of a text style.
enum : uint8_t { rfBold = 1, rfItalic = 2, rfUnderline = 4, rfStrikeOut = 8 };

struct TRFTextStyle {
    int FontIndex = 0;
    TColor Color = clBlack;
    TColor Background = kRFColorNone;
    int Size = 10;  // points
    uint8_t FontStyle = 0;
    uint16_t Ascent = 0;  // measured: 0 until the style was measured
    uint16_t Height = 0;
};

// One open style group of a builder (a formatting tag and what it nests).
struct TGroupStyleRec {
    int BaseStyle = 0;
    int CurrentStyle = 0;
    int Bold = 0;
    int Italic = 0;
    int Underline = 0;
    int StrikeOut = 0;
    std::vector<int32_t> Colors;
    std::vector<int32_t> Backgrounds;
    std::vector<int32_t> Sizes;
};

// A background picture reference (kept for the record shape; nothing in
// the client adds one).
struct TRFBackground {
    int PictureIndex = -1;
    int OffsetX = 0;
    int OffsetY = 0;
    uint8_t Mode = 3;
};

// Kinds of BeginTextProperty / EndTextProperty.
enum TRFTextProperty {
    tpBold = 0, tpItalic = 1, tpUnderline = 2, tpStrikeOut = 3,
    tpColor = 4, tpBackground = 5, tpSize = 6
};

class TRFStyles : public TComponent {
public:
    explicit TRFStyles(TComponent* owner = nullptr);
    ~TRFStyles() override;

    std::vector<TRFParaStyle> ParaStyles;
    std::vector<TRFTextStyle> TextStyles;
    TColor SelBackground = clHighlight;
    TColor SelText = clHighlightText;
    TColor SelBackgroundInactive = clBtnFace;
    TColor SelTextInactive = clBlack;
    TStringList Fonts;
    std::vector<TRFBackground> Backgrounds;
    std::vector<TGroupStyleRec> Groups;

    // Paragraph and text styles; with reuse an equal record already in the
    // set is answered instead of a new one.
    int AddParaStyle(const TRFParaStyle& style, bool reuse);
    int AddTextStyle(const TRFTextStyle& style, bool reuse);
    // Index of the font name (compared as the list compares), added when
    // missing.
    int AddFont(const std::string& name);

    // The text style, measured when it was not yet; an index outside the
    // array means style 0.
    const TRFTextStyle& GetTextStyle(int index);
    // The paragraph style, or the default record for an index outside.
    TRFParaStyle GetParaStyle(int index) const;
    TRFBackground GetBackground(int index) const;

    // Selects the style into the measuring canvas and measures its line
    // metrics once. Nothing when it is selected already.
    void MeasureTextStyle(int index);
    // Forgets what was measured for a text style whose record was changed
    // in place, so it is measured again.
    void TextStyleChanged(int index);
    int MeasuredStyle() const { return FMeasuredStyle; }
    TCanvas* GetMeasureCanvas();
    // Widths in the selected style. Start is 1-based. A text with blanks
    // measures as its words and blanks side by side (each word shaped once
    // and kept), so long paragraphs cost no more than their words.
    int TextWidth(std::string_view text);
    int TextWidthRange(std::string_view text, int start, int count);
    // How many of count characters from start (1-based) fit in maxWidth
    // pixels (0 when none fits); their width in *width.
    int TextFitRange(std::string_view text, int start, int count, int maxWidth, int* width);
    // The width of count characters from start when it is at most cap;
    // otherwise some width above cap (only as much as needed is measured).
    int TextWidthCapped(std::string_view text, int start, int count, int cap);
    TSize TextExtentInStyle(std::string_view text, int textStyle);

    // Sets the canvas up for drawing a piece of text of the item.
    void ApplyTextStyle(TRFItem* item, TCanvas* canvas, bool link, bool selected, int textStyle);

    // Style groups of builders.
    void PushGroupStyle();
    void PopGroupStyle();
    void BeginTextProperty(TRFTextProperty kind, int value);
    void EndTextProperty(TRFTextProperty kind);
    void PushFontFace(const std::string& face, int size, TColor color);

    // The view's pictures (owned).
    TRFPictureList* Pictures() const { return FPictures.get(); }

private:
    struct TMeasureFont;
    TMeasureFont& CurrentMeasureFont();
    void SelectMeasureFont(int index);

    int FMeasuredStyle = -1;
    std::unique_ptr<TRFPictureList> FPictures;
    std::unique_ptr<TBitmap> FMeasureBitmap;
    // Per text style: the Qt font and metrics made once (index = style).
    std::vector<std::unique_ptr<TMeasureFont>> FFonts;
    std::unique_ptr<TMeasureFont> FDefaultFont;
    // Reuse lookups: hash of a record's compared fields -> indexes.
    std::unordered_multimap<uint64_t, int> FTextIndex;
    std::unordered_multimap<uint64_t, int> FParaIndex;
};
