// Style set: styles by index with hashed reuse, measuring on one hidden
// bitmap, the canvas set-up for text pieces and the builders' style groups.

#include "richformat/RFStyles.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

#include <algorithm>
#include <type_traits>

#include "platform/ui/qtglue.h"
#include "richformat/RFItems.h"
#include "richformat/RFPictures.h"

// Keeps paragraph and text styles in arrays addressed by index, answers equal records through hash
// lookups, and measures text in whichever style was selected last. MeasureTextStyle makes that
// selection in FMeasuredStyle; the width functions and the measuring canvas then work from it, so
// a caller selects a style before asking for widths. Builders use the same selection as their
// current style: each property change copies it, edits the copy, adds that with reuse and selects
// the result. FFonts runs parallel to TextStyles, so a record edited in place has to be announced
// through TextStyleChanged.
TRFSides TRFParaStyle::Insets() const
{
    return {Margins.Left + Borders.Left + Padding.Left, Margins.Top + Borders.Top + Padding.Top,
            Margins.Right + Borders.Right + Padding.Right,
            Margins.Bottom + Borders.Bottom + Padding.Bottom};
}

// Confirms a hash match in AddParaStyle, so it has to compare every field that affects the box:
// with one left out, two different styles would be merged into one index.
bool ParaStylesEqual(const TRFParaStyle& a, const TRFParaStyle& b)
{
    return a.Margins == b.Margins && a.Padding == b.Padding && a.Borders == b.Borders &&
           a.BorderColor == b.BorderColor && a.Background == b.Background &&
           a.BorderStyle == b.BorderStyle && a.HAlign == b.HAlign && a.VAlign == b.VAlign &&
           a.BackgroundIndex == b.BackgroundIndex;
}

namespace {

// Folds one value into a running hash. The result depends on the order of the calls, so the same
// numbers in different fields normally hash differently. Unsigned arithmetic wraps, so overflow is
// well defined.
uint64_t Mix(uint64_t h, uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
}

// Ascent and Height are left out because measuring fills them in later; were they hashed, a
// measured style would no longer be found by an equal record that is still unmeasured.
uint64_t HashText(const TRFTextStyle& s)
{
    uint64_t h = 0;
    h = Mix(h, uint32_t(s.FontIndex));
    h = Mix(h, s.Color);
    h = Mix(h, uint32_t(s.Size));
    h = Mix(h, s.Background);
    return Mix(h, s.FontStyle);
}

// Compares the same five fields as HashText. The two must agree: a field hashed but not compared
// would keep records that count as equal from finding each other.
bool TextEqual(const TRFTextStyle& a, const TRFTextStyle& b)
{
    return a.FontIndex == b.FontIndex && a.Color == b.Color && a.Size == b.Size &&
           a.Background == b.Background && a.FontStyle == b.FontStyle;
}

uint64_t HashSides(uint64_t h, const TRFSides& s)
{
    h = Mix(h, uint32_t(s.Left));
    h = Mix(h, uint32_t(s.Top));
    h = Mix(h, uint32_t(s.Right));
    return Mix(h, uint32_t(s.Bottom));
}

uint64_t HashPara(const TRFParaStyle& s)
{
    uint64_t h = HashSides(HashSides(HashSides(0, s.Margins), s.Padding), s.Borders);
    h = Mix(h, s.BorderColor);
    h = Mix(h, s.Background);
    // Three byte-sized fields share one value without overlapping: BorderStyle 1, HAlign 2 and
    // VAlign 3 give 1 + 512 + 196608 = 197121.
    h = Mix(h, uint64_t(s.BorderStyle) | uint64_t(s.HAlign) << 8 | uint64_t(s.VAlign) << 16);
    return Mix(h, uint32_t(s.BackgroundIndex));
}

TFontStyles ToFontStyles(uint8_t bits)
{
    TFontStyles st;
    if (bits & rfBold) st << fsBold;
    if (bits & rfItalic) st << fsItalic;
    if (bits & rfUnderline) st << fsUnderline;
    if (bits & rfStrikeOut) st << fsStrikeOut;
    return st;
}

}  // namespace

// The Qt font of one text style and its metrics, made once: layout asks
// for widths per word, so nothing is rebuilt per call.
// Word widths are kept per font: layout measures every word of every row
// that breaks, and texts repeat their words, so most words are shaped once.
struct TRFStyles::TMeasureFont {
    explicit TMeasureFont(const QFont& f) : Font(f), Metrics(f) {}

    // The transparent hash, together with std::equal_to<>, lets Words be searched with a
    // string_view, so a cache hit builds no std::string.
    struct THash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };

    // Width of a text: short texts through the word cache; a long text as
    // the sum of its words and blanks (each word shaped on its own).
    int Width(std::string_view text)
    {
        if (text.empty())
            return 0;
        // The limit counts bytes. A short text is cached whole, blanks included, and is not split
        // into words.
        if (text.size() <= kCachedWordLength) {
            auto it = Words.find(text);
            if (it != Words.end())
                return it->second;
            int w = Metrics.horizontalAdvance(ToQString(text));
            // A full cache is emptied at once, as no order of use is kept. Only time is lost,
            // since each width can be measured again.
            if (Words.size() >= kMaxCachedWords)
                Words.clear();
            Words.emplace(std::string(text), w);
            return w;
        }
        size_t space = text.find(' ');
        if (space == std::string_view::npos)
            return Metrics.horizontalAdvance(ToQString(text));
        int w = 0;
        size_t start = 0;
        // The bound is <= so that a text ending in a blank runs one more round with an empty word,
        // which adds 0. Two blanks in a row also give an empty word between them, and each blank
        // is still counted once below.
        while (start <= text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view word = text.substr(start, end - start);
            // This recursion is one level deep: a word within the limit is empty or takes the
            // cached branch above.
            w += word.size() <= kCachedWordLength ? Width(word)
                                                  : Metrics.horizontalAdvance(ToQString(word));
            if (end < text.size())
                w += Width(" ");
            start = end + 1;
        }
        return w;
    }

    static constexpr size_t kCachedWordLength = 32;
    static constexpr size_t kMaxCachedWords = 20000;
    QFont Font;
    QFontMetrics Metrics;
    std::unordered_map<std::string, int, THash, std::equal_to<>> Words;
};

// Style 0 of the text styles has to exist from here on, because an index out of range is turned
// into 0 and read without a further check. The font names are added first so that the second text
// style can refer to index 1.
TRFStyles::TRFStyles(TComponent* owner)
    : TComponent(owner), FPictures(std::make_unique<TRFPictureList>()),
      FMeasureBitmap(std::make_unique<TBitmap>(1, 1))
{
    Fonts.Add("Arial");
    Fonts.Add("Courier New");
    TRFParaStyle p0;
    p0.Padding = {2, 2, 2, 2};
    p0.BorderColor = 0x808080;
    AddParaStyle(p0, false);
    TRFParaStyle p1;
    p1.Margins = {2, 2, 2, 2};
    p1.Padding = {4, 2, 2, 4};
    p1.Background = 0xEEEEEE;
    AddParaStyle(p1, false);
    TRFTextStyle t0;
    AddTextStyle(t0, false);
    TRFTextStyle t1;
    t1.FontIndex = 1;
    AddTextStyle(t1, false);
    // Measures widths as long as no style is selected; see CurrentMeasureFont.
    FDefaultFont = std::make_unique<TMeasureFont>(FMeasureBitmap->Canvas()->Font->ToQFont());
}

// Defined here, where TMeasureFont and the picture list are complete types, as destroying the
// unique_ptr members requires.
TRFStyles::~TRFStyles() = default;

int TRFStyles::AddParaStyle(const TRFParaStyle& style, bool reuse)
{
    uint64_t h = HashPara(style);
    if (reuse) {
        // Equal records can exist several times, since adding without reuse does not look for
        // them. The lowest index is taken because the multimap promises no useful order among
        // equal hashes, and the answer should not depend on it.
        int best = -1;
        auto range = FParaIndex.equal_range(h);
        for (auto it = range.first; it != range.second; ++it)
            if (ParaStylesEqual(ParaStyles[it->second], style) && (best < 0 || it->second < best))
                best = it->second;
        if (best >= 0)
            return best;
    }
    // The index entry is made even without reuse, so a later call with reuse can find this record.
    ParaStyles.push_back(style);
    int index = int(ParaStyles.size()) - 1;
    FParaIndex.emplace(h, index);
    return index;
}

int TRFStyles::AddTextStyle(const TRFTextStyle& style, bool reuse)
{
    uint64_t h = HashText(style);
    if (reuse) {
        int best = -1;
        auto range = FTextIndex.equal_range(h);
        for (auto it = range.first; it != range.second; ++it)
            if (TextEqual(TextStyles[it->second], style) && (best < 0 || it->second < best))
                best = it->second;
        if (best >= 0)
            return best;
    }
    TRFTextStyle s = style;
    // The caller's record may be an edited copy of a measured style, such as one with a new size.
    // Zero marks the metrics as not measured, so the old values are not carried over.
    s.Ascent = 0;
    s.Height = 0;
    TextStyles.push_back(s);
    int index = int(TextStyles.size()) - 1;
    FTextIndex.emplace(h, index);
    return index;
}

int TRFStyles::AddFont(const std::string& name)
{
    int i = Fonts.IndexOf(name);
    return i >= 0 ? i : Fonts.Add(name);
}

// Returns a reference into TextStyles, which AddTextStyle can invalidate when the array grows.
// Callers that go on to add a style take a copy first.
const TRFTextStyle& TRFStyles::GetTextStyle(int index)
{
    if (index < 0 || index >= int(TextStyles.size()))
        index = 0;
    const TRFTextStyle& s = TextStyles[index];
    if (s.Ascent == 0 || s.Height == 0) {
        // Measuring selects the style; the selection is put back so that a
        // query does not change what the builders see as current.
        int was = FMeasuredStyle;
        // When nothing was selected before (-1), there is nothing to put back and the queried
        // style stays selected.
        MeasureTextStyle(index);
        if (was >= 0 && was != index)
            MeasureTextStyle(was);
    }
    return TextStyles[index];
}

TRFParaStyle TRFStyles::GetParaStyle(int index) const
{
    if (index < 0 || index >= int(ParaStyles.size()))
        return DefaultParaStyle();
    return ParaStyles[index];
}

TRFBackground TRFStyles::GetBackground(int index) const
{
    if (index < 0 || index >= int(Backgrounds.size()))
        return TRFBackground{};
    return Backgrounds[index];
}

// Expects an index that is valid in TextStyles; MeasureTextStyle sees to that. The array grows
// with empty entries, so styles never selected cost one null pointer each.
void TRFStyles::SelectMeasureFont(int index)
{
    if (int(FFonts.size()) <= index)
        FFonts.resize(index + 1);
    if (!FFonts[index]) {
        const TRFTextStyle& s = TextStyles[index];
        TFont f;
        f.SetName(s.FontIndex >= 0 && s.FontIndex < Fonts.Count() ? Fonts[s.FontIndex]
                                                                  : std::string("Arial"));
        // Name, size limits and font style must match those in GetMeasureCanvas, or widths and
        // line heights would come from different fonts.
        f.SetSize(std::clamp(s.Size, 1, 1000));
        f.SetStyle(ToFontStyles(s.FontStyle));
        FFonts[index] = std::make_unique<TMeasureFont>(f.ToQFont());
    }
}

void TRFStyles::TextStyleChanged(int index)
{
    if (index < 0 || index >= int(TextStyles.size()))
        return;
    TextStyles[index].Ascent = 0;
    TextStyles[index].Height = 0;
    if (index < int(FFonts.size()))
        FFonts[index].reset();
    // MeasureTextStyle returns early for the style already selected, so without this reset the
    // dropped font would not be made again. Until the next selection, widths come from the default
    // font.
    if (FMeasuredStyle == index)
        FMeasuredStyle = -1;
}

void TRFStyles::MeasureTextStyle(int index)
{
    if (index < 0 || index >= int(TextStyles.size()))
        index = 0;
    if (index == FMeasuredStyle)
        return;
    // Set before measuring, because GetMeasureCanvas below takes its font from FMeasuredStyle.
    FMeasuredStyle = index;
    SelectMeasureFont(index);
    TRFTextStyle& s = TextStyles[index];
    if (s.Ascent == 0 || s.Height == 0) {
        // Once per style: the platform's metrics of the measuring canvas's
        // font (the same font the cached metrics measure widths in).
        TTextMetric tm = GetMeasureCanvas()->TextMetrics();
        // The fields are 16 bits wide and 0 means not measured, so both values end up between 1
        // and 65535. A height of 16 with a descent of 3 stores 16 and 13; a height of 0 stores 1
        // and 1, and is not measured again on every query.
        int height = std::clamp(tm.tmHeight, 1, 65535);
        int ascent = std::clamp(tm.tmHeight - tm.tmDescent, 0, 65535);
        s.Height = uint16_t(height);
        s.Ascent = uint16_t(std::max(1, ascent));
    }
}

// Falls back to the default font when no style is selected or the selected one has no font made.
TRFStyles::TMeasureFont& TRFStyles::CurrentMeasureFont()
{
    if (FMeasuredStyle < 0 || FMeasuredStyle >= int(FFonts.size()) || !FFonts[FMeasuredStyle])
        return *FDefaultFont;
    return *FFonts[FMeasuredStyle];
}

// Sets the font on each call, so the canvas follows the selected record even if its font was
// changed in between. With no style selected, the canvas keeps the font it has.
TCanvas* TRFStyles::GetMeasureCanvas()
{
    TCanvas* c = FMeasureBitmap->Canvas();
    if (FMeasuredStyle >= 0 && FMeasuredStyle < int(TextStyles.size())) {
        const TRFTextStyle& s = TextStyles[FMeasuredStyle];
        c->Font->SetName(s.FontIndex >= 0 && s.FontIndex < Fonts.Count() ? Fonts[s.FontIndex]
                                                                        : std::string("Arial"));
        c->Font->SetSize(std::clamp(s.Size, 1, 1000));
        c->Font->SetStyle(ToFontStyles(s.FontStyle));
    }
    return c;
}

int TRFStyles::TextWidth(std::string_view text)
{
    return CurrentMeasureFont().Width(text);
}

int TRFStyles::TextWidthRange(std::string_view text, int start, int count)
{
    if (start < 1 || count <= 0 || start > int(text.size()))
        return 0;
    // A count reaching past the end is cut: "abcdef" from 3 with count 10 measures the 4
    // characters "cdef". The checks above keep start - 1 and count from turning into huge unsigned
    // numbers.
    return TextWidth(text.substr(start - 1, std::min<size_t>(count, text.size() - (start - 1))));
}

int TRFStyles::TextWidthCapped(std::string_view text, int start, int count, int cap)
{
    // A long word is measured in growing prefixes: once a prefix passes the
    // cap the word cannot fit, and the rest of it is never measured.
    int n = 8;
    // For a count of 50, prefixes of 8, 16 and 32 are tried before the whole; a count of 8 or less
    // is measured once, in full.
    while (n < count) {
        int w = TextWidthRange(text, start, n);
        if (w > cap)
            return w;
        n *= 2;
    }
    return TextWidthRange(text, start, count);
}

int TRFStyles::TextFitRange(std::string_view text, int start, int count, int maxWidth, int* width)
{
    // Written first, so the early returns leave a defined width of 0.
    if (width)
        *width = 0;
    if (start < 1 || start > int(text.size()))
        return 0;
    count = std::min(count, int(text.size()) - (start - 1));
    if (count <= 0 || maxWidth < 0)
        return 0;
    // Grow the candidate length until it passes the width, then halve the
    // interval: measuring stays proportional to what fits.
    int lo = 0, loW = 0, hi = 1;
    // Here lo characters are known to fit and take loW pixels, while hi is the next length to try.
    // With 10 characters of which 6 fit, 1, 2 and 4 pass and 8 fails; the halving then tries 6,
    // which fits, and 7, which does not, and answers 6.
    for (;;) {
        int w = TextWidthRange(text, start, hi);
        if (w > maxWidth)
            break;
        lo = hi;
        loW = w;
        // The whole count fits, so lo equals hi and the halving is skipped.
        if (hi == count)
            break;
        hi = std::min(count, hi * 2);
    }
    if (lo < hi) {
        while (hi - lo > 1) {
            int mid = lo + (hi - lo) / 2;
            int w = TextWidthRange(text, start, mid);
            if (w <= maxWidth) {
                lo = mid;
                loW = w;
            } else {
                hi = mid;
            }
        }
    }
    if (width)
        *width = loW;
    return lo;
}

// Leaves textStyle selected, unlike GetTextStyle, so later width queries use it. The height is
// that of the Qt metrics, not the Height stored in the style.
TSize TRFStyles::TextExtentInStyle(std::string_view text, int textStyle)
{
    MeasureTextStyle(textStyle);
    TMeasureFont& f = CurrentMeasureFont();
    return {f.Width(text), f.Metrics.height()};
}

// Works only on the canvas passed in and leaves the measuring selection alone, so drawing does not
// disturb a builder or a layout.
void TRFStyles::ApplyTextStyle(TRFItem* item, TCanvas* canvas, bool link, bool selected,
                               int textStyle)
{
    TRFViewHost* view = item ? item->GetView() : nullptr;
    // Without an item or a view, the text counts as unfocused and gets the inactive selection
    // colours.
    bool focused = view && view->RFFocused();
    if (textStyle < 0 || textStyle >= int(TextStyles.size()))
        textStyle = 0;
    const TRFTextStyle& s = TextStyles[textStyle];
    canvas->Font->SetName(s.FontIndex >= 0 && s.FontIndex < Fonts.Count() ? Fonts[s.FontIndex]
                                                                         : std::string("Arial"));
    canvas->Font->SetStyle(ToFontStyles(uint8_t(s.FontStyle | (link ? rfUnderline : 0))));
    canvas->Font->SetSize(std::clamp(s.Size, 1, 1000));
    // Selection colours replace both the style's colours and the link colour; the underline of a
    // link stays.
    if (selected) {
        canvas->Brush->Style = bsSolid;
        canvas->Brush->Color = focused ? SelBackground : SelBackgroundInactive;
        canvas->Font->SetColor(focused ? SelText : SelTextInactive);
    } else {
        if (s.Background == kRFColorNone) {
            canvas->Brush->Style = bsClear;
        } else {
            canvas->Brush->Style = bsSolid;
            canvas->Brush->Color = s.Background;
        }
        canvas->Font->SetColor(link ? clBlue : s.Color);
    }
}

// ---------------------------------------------------------------- style groups

void TRFStyles::PushGroupStyle()
{
    TGroupStyleRec g;
    // The selected style is kept as the base that PopGroupStyle returns to. It may be -1 when
    // nothing is selected yet, which the measuring functions treat as style 0.
    g.BaseStyle = g.CurrentStyle = FMeasuredStyle;
    Groups.push_back(std::move(g));
}

void TRFStyles::PopGroupStyle()
{
    if (Groups.empty())
        return;
    int base = Groups.back().BaseStyle;
    Groups.pop_back();
    // Closing an inner group returns to the style it was opened in; closing the outermost one
    // returns to style 0, whatever was selected before it.
    MeasureTextStyle(Groups.empty() ? 0 : base);
}

void TRFStyles::BeginTextProperty(TRFTextProperty kind, int value)
{
    if (Groups.empty())
        return;
    try {
        TGroupStyleRec& g = Groups.back();
        // Has to be a copy: it is edited here, and AddTextStyle may move the array.
        TRFTextStyle s = GetTextStyle(FMeasuredStyle);
        switch (kind) {
        // The counters hold how many tags of a kind are open in this group, so EndTextProperty
        // clears the bit only at the last one. Colours and sizes need their earlier values back
        // and are stacked instead.
        case tpBold: s.FontStyle |= rfBold; ++g.Bold; break;
        case tpItalic: s.FontStyle |= rfItalic; ++g.Italic; break;
        case tpUnderline: s.FontStyle |= rfUnderline; ++g.Underline; break;
        case tpStrikeOut: s.FontStyle |= rfStrikeOut; ++g.StrikeOut; break;
        case tpColor: s.Color = TColor(value); g.Colors.push_back(value); break;
        case tpBackground: s.Background = TColor(value); g.Backgrounds.push_back(value); break;
        case tpSize: s.Size = value; g.Sizes.push_back(value); break;
        }
        MeasureTextStyle(AddTextStyle(s, true));
    } catch (const std::exception&) {
        // A builder's bad value leaves the styles as they were.
    }
}

void TRFStyles::EndTextProperty(TRFTextProperty kind)
{
    if (Groups.empty())
        return;
    try {
        TGroupStyleRec& g = Groups.back();
        TRFTextStyle s = GetTextStyle(FMeasuredStyle);
        // This reference is valid only until AddTextStyle below, which may move the array; the
        // restores happen before that.
        const TRFTextStyle& base = GetTextStyle(g.BaseStyle);
        // Two nested bold tags count 2: the first end leaves 1 and the text bold, the second
        // leaves 0 and clears the bit. The counter stops at 0 when there are more ends than
        // begins.
        auto dropBit = [&](int& counter, uint8_t bit) {
            counter = std::max(0, counter - 1);
            if (counter == 0)
                s.FontStyle &= uint8_t(~bit);
        };
        // Drops the innermost value and goes back to the one around it, or to the group's base
        // style when none is left. With colours A and B open, the first end restores A and the
        // second the base colour.
        auto restore = [&](std::vector<int32_t>& stack, auto baseValue, auto& field) {
            if (!stack.empty())
                stack.pop_back();
            field = stack.empty() ? baseValue
                                  : static_cast<std::remove_reference_t<decltype(field)>>(stack.back());
        };
        switch (kind) {
        case tpBold: dropBit(g.Bold, rfBold); break;
        case tpItalic: dropBit(g.Italic, rfItalic); break;
        case tpUnderline: dropBit(g.Underline, rfUnderline); break;
        case tpStrikeOut: dropBit(g.StrikeOut, rfStrikeOut); break;
        case tpColor: restore(g.Colors, base.Color, s.Color); break;
        case tpBackground: restore(g.Backgrounds, base.Background, s.Background); break;
        case tpSize: restore(g.Sizes, base.Size, s.Size); break;
        }
        MeasureTextStyle(AddTextStyle(s, true));
    } catch (const std::exception&) {
    }
}

void TRFStyles::PushFontFace(const std::string& face, int size, TColor color)
{
    // Opened before anything that can fail, so the caller's matching PopGroupStyle stays balanced
    // even if the font is not applied.
    PushGroupStyle();
    try {
        TRFTextStyle s = GetTextStyle(FMeasuredStyle);
        // A list of families: the first one is taken.
        std::string name = face.substr(0, face.find(','));
        // Trims blanks, tabs and quotes from both ends: 'Courier New', monospace gives Courier
        // New. A name made only of these characters becomes empty and leaves the font unchanged.
        size_t a = name.find_first_not_of(" \t\"'");
        size_t b = name.find_last_not_of(" \t\"'");
        name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
        // Upper-cased only for comparing with the generic family names; the list gets the name as
        // it was written.
        std::string upper = Cp1251Upper(name);
        if (upper == "SERIF" || upper == "CURSIVE" || upper == "FANTASY")
            name = "Times New Roman";
        else if (upper == "SANS-SERIF")
            name = "Arial";
        else if (upper == "MONOSPACE")
            name = "Courier New";
        if (!name.empty())
            s.FontIndex = AddFont(name);
        // A size of 0 or less, like the colour kRFColorNone below, means not given and keeps the
        // value of the enclosing style.
        if (size > 0)
            s.Size = size;
        if (color != kRFColorNone)
            s.Color = color;
        MeasureTextStyle(AddTextStyle(s, true));
    } catch (const std::exception&) {
    }
}
