// The RTF reader and writer of the formatting bar's subset, and the plain
// text of an RTF text for searching (see RtfText.h).

#include "richformat/RtfText.h"

#include <algorithm>
#include <cstring>

#include "platform/core/cp1251.h"

namespace {

// Turns RTF into paragraphs of formatted runs, turns such paragraphs back into RTF, and extracts
// searchable text. ReadRtf sends text with an RTF signature through TRtfReader, a one-pass parser
// with a stack of group states, and other text through ReadPlain. WriteRtf uses TRtfWriter, which
// gathers the colour table first and then emits control words just where the running format
// changes. RtfToPlainText is a separate, simpler scan that builds no model and shares little more
// than HexValue with the reader. Text stays as Windows-1251 bytes throughout.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is no hex digit, which callers test before combining two values;
// 'd' gives 13.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A plain colour uses the low three bytes, red lowest. Anything in the top byte marks a special
// value, which the writer treats as no colour.
bool IsAutoColour(TColor c) { return (c & 0xFF000000u) != 0; }

// What the text of a group is.
enum class TDest { Text, Skip, ColourTable };

// What a brace group inherits and gives back. Opening a group copies the state and closing it
// drops the copy, so in "{\b x} y" the bold ends at the brace.
struct TGroupState {
    TRtfFormat Format;
    // Inherited as well, so groups nested in a skipped one are skipped too.
    TDest Dest = TDest::Text;
    int UnicodeSkip = 1;  // \ucN: fallback characters after \uN
};

// Destinations whose text is not document text.
bool IsSkippedDestination(std::string_view word)
{
    static const char* const kSkipped[] = {
        "fonttbl",  "stylesheet", "info",     "pict",     "object",   "header",  "headerl", "headerr",
        "headerf",  "footer",     "footerl",  "footerr",  "footerf",  "footnote", "fldinst", "filetbl",
        "listtable", "listoverridetable", "revtbl", "rsidtbl", "generator", "xmlnstbl", "themedata",
        "colorschememapping", "latentstyles", "datastore", "pn", "bkmkstart", "bkmkend", "annotation",
        "atnid", "atnauthor", "comment", "txe", "xe", "tc", "private", "userprops", "docvar", "nonshppict",
        "shp", "shpinst", "mmathPr", "fchars", "lchars", "pgdsctbl", "operator", "author", "title", "subject"};
    // Compares the whole word and its case, so a longer word that begins with a listed one does
    // not match.
    return std::any_of(std::begin(kSkipped), std::end(kSkipped), [&](const char* s) { return word == s; });
}

// Characters some writers name by control word.
int NamedCharacter(std::string_view word)
{
    struct TNamed {
        const char* Word;
        unsigned char Code;
    };
    // The codes are Windows-1251 bytes, ready to be appended without conversion.
    static const TNamed kNamed[] = {{"emdash", 0x97},    {"endash", 0x96},    {"bullet", 0x95},
                                    {"lquote", 0x91},    {"rquote", 0x92},    {"ldblquote", 0x93},
                                    {"rdblquote", 0x94}, {"emspace", ' '},    {"enspace", ' '},
                                    {"qmspace", ' '}};
    for (const TNamed& n : kNamed)
        if (word == n.Word)
            return n.Code;
    return -1;
}

// Reads the input once from front to back. It holds a view, so the caller's text must outlive it.
class TRtfReader {
public:
    explicit TRtfReader(std::string_view rtf) : FIn(rtf) {}

    TRtfDocument Read()
    {
        // Append and Paragraph use the last paragraph unchecked, so one has to exist before the
        // first character.
        FDoc.Paragraphs.emplace_back();
        // The outermost group's state sits at the bottom of the stack.
        FStack.emplace_back();
        while (FPos < FIn.size()) {
            // The position moves past the character first, so the handlers start at the one behind
            // it.
            char c = FIn[FPos++];
            switch (c) {
            case '{':
                OpenGroup();
                break;
            case '}':
                CloseGroup();
                break;
            case '\\':
                ControlWord();
                break;
            // Raw line breaks are just layout in RTF; paragraphs come from \par, \line or an
            // escaped line break.
            case '\r':
            case '\n':
                break;
            default:
                // In the colour table the semicolon closes an entry and other characters are
                // ignored. Skipped text is discarded inside Character.
                if (State().Dest == TDest::ColourTable) {
                    if (c == ';')
                        EndColour();
                } else {
                    Character(static_cast<unsigned char>(c));
                }
                break;
            }
        }
        // A \par at the very end closes the last paragraph: no empty one
        // follows it (the writer ends every paragraph with \par).
        if (FDoc.Paragraphs.size() > 1 && FEndedByPar && FDoc.Paragraphs.back().Runs.empty())
            FDoc.Paragraphs.pop_back();
        // The document is moved out, so a reader object serves for one Read.
        return std::move(FDoc);
    }

private:
    TGroupState& State() { return FStack.back(); }

    void OpenGroup()
    {
        FPendingSkip = 0;
        // The limit counts the bottom state too. A group beyond it is dropped with its text, which
        // bounds the stack for deeply nested input.
        if (FStack.size() >= static_cast<size_t>(kRtfMaxDepth)) {
            SkipGroup();
            return;
        }
        TGroupState inner = State();
        FStack.push_back(inner);
    }

    void CloseGroup()
    {
        FPendingSkip = 0;
        // The outermost group's brace (and any stray one) keeps the state.
        if (FStack.size() > 1)
            FStack.pop_back();
    }

    // Skips a group too deep to read, up to its closing brace (or the end).
    void SkipGroup()
    {
        // The opening brace is already consumed, hence 1. The matching closing brace is consumed
        // here as well, so CloseGroup does not run for it and the stack stays balanced.
        int depth = 1;
        while (FPos < FIn.size() && depth > 0) {
            char c = FIn[FPos++];
            if (c == '\\') {
                if (FPos < FIn.size())
                    ++FPos;  // an escaped brace counts for nothing
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                --depth;
            }
        }
    }

    // Reads what follows a backslash: a symbol, or letters with an optional signed number. "\fs24
    // Hi" gives the word fs with 24 and leaves the position at H.
    void ControlWord()
    {
        if (FPos >= FIn.size())
            return;
        char c = FIn[FPos];
        if (!IsLetter(c)) {
            ++FPos;
            ControlSymbol(c);
            return;
        }
        size_t start = FPos;
        // A word ends after 32 letters; further letters are then read as ordinary text.
        while (FPos < FIn.size() && IsLetter(FIn[FPos]) && FPos - start < 32)
            ++FPos;
        std::string_view word = FIn.substr(start, FPos - start);
        bool hasParam = false;
        bool negative = false;
        long param = 0;
        // The minus belongs to the word just when a digit follows, so the hyphen in "\b-x" stays
        // text.
        if (FPos < FIn.size() && FIn[FPos] == '-' && FPos + 1 < FIn.size() && IsDigit(FIn[FPos + 1])) {
            negative = true;
            ++FPos;
        }
        size_t digits = 0;
        while (FPos < FIn.size() && IsDigit(FIn[FPos])) {
            // Longer numbers than any real parameter are read as the largest.
            if (digits < 10)
                param = param * 10 + (FIn[FPos] - '0');
            ++digits;
            ++FPos;
        }
        // Tells "\b" (on) from "\b0" (off), since both leave param at 0.
        hasParam = digits > 0;
        if (negative)
            param = -param;
        // One blank delimits the word and belongs to it.
        if (FPos < FIn.size() && FIn[FPos] == ' ')
            ++FPos;
        Apply(word, hasParam, param);
    }

    void ControlSymbol(char c)
    {
        switch (c) {
        // Two hex digits name a byte: \'cf is 12 * 16 + 15 = 207, the Cyrillic capital П.
        case '\'': {
            int hi = FPos < FIn.size() ? HexValue(FIn[FPos]) : -1;
            int lo = FPos + 1 < FIn.size() ? HexValue(FIn[FPos + 1]) : -1;
            // The position has not moved yet, so after a bad pair the characters behind the
            // apostrophe are read as normal input.
            if (hi < 0 || lo < 0)
                return;
            FPos += 2;
            if (State().Dest == TDest::Text)
                Character(static_cast<unsigned char>(hi * 16 + lo));
            return;
        }
        case '\\':
        case '{':
        case '}':
            if (State().Dest == TDest::Text)
                Character(static_cast<unsigned char>(c));
            return;
        case '~':
            if (State().Dest == TDest::Text)
                Character(0xA0);
            return;
        case '_':
            if (State().Dest == TDest::Text)
                Character('-');
            return;
        case '*':
            // An ignorable destination: readers that do not know it skip it.
            State().Dest = TDest::Skip;
            return;
        // A backslash before a real line break means \par. With CR LF the CR makes the paragraph
        // and Read ignores the LF, so one break results.
        case '\r':
        case '\n':
            if (State().Dest == TDest::Text)
                Paragraph();
            return;
        case '\t':
            if (State().Dest == TDest::Text)
                Character('\t');
            return;
        default:
            return;  // \- (optional hyphen), \| and the rest: nothing
        }
    }

    void Apply(std::string_view word, bool hasParam, long param)
    {
        // A reference into the stack: changes last until the group's closing brace.
        TGroupState& s = State();
        // Inside the table just the three components count, and Read ends the entry at the
        // semicolon. \red255\green128\blue0 builds 0x0080FF.
        if (s.Dest == TDest::ColourTable) {
            int v = static_cast<int>(std::clamp(param, 0L, 255L));
            if (word == "red")
                FColour = (FColour & 0xFFFF00u) | static_cast<TColor>(v), FColourSet = true;
            else if (word == "green")
                FColour = (FColour & 0xFF00FFu) | (static_cast<TColor>(v) << 8), FColourSet = true;
            else if (word == "blue")
                FColour = (FColour & 0x00FFFFu) | (static_cast<TColor>(v) << 16), FColourSet = true;
            return;
        }
        // Tested ahead of the skip check, so a colour table is also read in a group already marked
        // by \*. A later table replaces the earlier one.
        if (word == "colortbl") {
            s.Dest = TDest::ColourTable;
            FColours.clear();
            FColour = 0;
            FColourSet = false;
            return;
        }
        if (IsSkippedDestination(word)) {
            s.Dest = TDest::Skip;
            return;
        }
        // Words in a skipped group must not reach the formatting below, or a \par inside a header
        // would split the document's text.
        if (s.Dest != TDest::Text) {
            return;
        }
        // A toggle without a number, or with one other than 0, switches on.
        const bool on = !hasParam || param != 0;
        TRtfFormat& f = s.Format;
        // The chain changes the current format or emits characters. A \fs without a number from 2
        // to 3276 sets 0, the document's own size, and \plain resets colours and size along with
        // the flags.
        if (word == "b")
            f.Bold = on;
        else if (word == "i")
            f.Italic = on;
        else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "uldash" ||
                 word == "ulth" || word == "ulwave")
            f.Underline = on;
        else if (word == "ulnone")
            f.Underline = false;
        else if (word == "strike" || word == "striked")
            f.StrikeOut = on;
        else if (word == "cf")
            f.TextColor = Colour(param);
        else if (word == "highlight" || word == "cb" || word == "chcbpat")
            f.BackColor = Colour(param);
        else if (word == "fs")
            f.HalfPoints = hasParam && param >= 2 && param <= 3276 ? static_cast<int>(param) : 0;
        else if (word == "plain")
            f = TRtfFormat{};
        else if (word == "par" || word == "line")
            Paragraph();
        else if (word == "tab")
            Character('\t');
        else if (word == "uc")
            s.UnicodeSkip = static_cast<int>(std::clamp(param, 0L, 10L));
        else if (word == "u" && hasParam)
            Unicode(param);
        else if (int named = NamedCharacter(word); named >= 0)
            Character(static_cast<unsigned char>(named));
        // Anything else (\pard, \f, \lang, \viewkind...) carries nothing
        // of what the subset keeps.
    }

    // Looks up a colour number. The table ";\red255\green0\blue0;" has an empty entry 0 and red at
    // 1, so \cf1 is red, while \cf0, \cf5 and negative numbers give clNone.
    TColor Colour(long index) const
    {
        if (index <= 0 || static_cast<size_t>(index) >= FColours.size())
            return index == 0 && !FColours.empty() ? FColours[0] : clNone;
        return FColours[static_cast<size_t>(index)];
    }

    void EndColour()
    {
        // An entry without components stands for the automatic colour. The flag is needed because
        // explicit black has the value 0 too.
        FColours.push_back(FColourSet ? FColour : clNone);
        FColour = 0;
        FColourSet = false;
    }

    void Unicode(long code)
    {
        // Writers store the code as a signed 16-bit number: -3913 + 65536 = 61623.
        if (code < 0)
            code += 65536;
        int byte = code >= 0 ? unicode_to_cp1251(static_cast<char32_t>(code)) : -1;
        FPendingSkip = 0;
        if (State().Dest == TDest::Text)
            Character(byte >= 0 ? static_cast<unsigned char>(byte) : '?');
        FPendingSkip = State().UnicodeSkip;
    }

    // The common gate for literal, escaped and named characters; what passes it goes to Append.
    void Character(unsigned char c)
    {
        if (State().Dest != TDest::Text)
            return;
        // Comes before the control character test, so a dropped control character still uses up
        // one fallback place.
        if (FPendingSkip > 0) {
            --FPendingSkip;
            return;
        }
        if (c < 0x20 && c != '\t')
            return;
        Append(c);
    }

    // Adds to the last run while the format stays equal and starts a new one otherwise: "a{b}c"
    // makes one run, "a{\b b}c" makes three.
    void Append(unsigned char c)
    {
        FEndedByPar = false;
        TRtfParagraph& p = FDoc.Paragraphs.back();
        const TRtfFormat& f = State().Format;
        if (p.Runs.empty() || !(p.Runs.back().Format == f))
            p.Runs.push_back({std::string(), f});
        p.Runs.back().Text.push_back(static_cast<char>(c));
    }

    // Closes the paragraph with the format in force at the break and gives the new one the same,
    // so an empty paragraph still knows its font and colours.
    void Paragraph()
    {
        FPendingSkip = 0;
        FDoc.Paragraphs.back().EndFormat = State().Format;
        FDoc.Paragraphs.emplace_back();
        FDoc.Paragraphs.back().EndFormat = State().Format;
        FEndedByPar = true;
    }

    std::string_view FIn;
    size_t FPos = 0;
    TRtfDocument FDoc;
    std::vector<TGroupState> FStack;
    std::vector<TColor> FColours;
    TColor FColour = 0;
    bool FColourSet = false;
    int FPendingSkip = 0;
    // True while no character has been stored since the last break; Read needs it to recognise a
    // closing \par.
    bool FEndedByPar = false;
};

// Text that is not RTF: one paragraph per line, automatic format.
TRtfDocument ReadPlain(std::string_view text)
{
    TRtfDocument doc;
    doc.Paragraphs.emplace_back();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // CR LF, a lone CR and a lone LF each count as one break, so "a\r\n\r\nb" makes three
        // paragraphs. A break at the very end leaves an empty last paragraph.
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            doc.Paragraphs.emplace_back();
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            continue;
        auto& runs = doc.Paragraphs.back().Runs;
        if (runs.empty())
            runs.emplace_back();
        runs.back().Text.push_back(c);
    }
    return doc;
}

bool LooksLikeRtf(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t'))
        ++i;
    // substr accepts an index equal to the length, so empty or blank text just compares unequal.
    return text.substr(i, 5) == "{\\rtf";
}

// The writer's running state: what the reader would hold at this point.
class TRtfWriter {
public:
    // Keeps a reference to the document, which must stay alive until Write returns.
    TRtfWriter(const TRtfDocument& doc, int defaultHalfPoints) : FDoc(doc), FDefault(defaultHalfPoints)
    {
        // Without a usable default the size is 20 half points, that is 10 pt.
        if (FDefault <= 0)
            FDefault = 20;
    }

    std::string Write(const std::string& fontName)
    {
        // Must run first: the table is written ahead of the text, and Switch refers to colours by
        // their place in it.
        CollectColours();
        std::string out = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 ";
        // These characters would end the font entry or start a group or control word, so they are
        // left out of the name.
        for (char c : fontName)
            if (c != ';' && c != '{' && c != '}' && c != '\\')
                out.push_back(c);
        out += ";}}\r\n";
        // Entry 0 is the automatic colour, so a table of size 1 holds no real colour and is
        // omitted.
        if (FColours.size() > 1) {
            out += "{\\colortbl ;";
            for (size_t i = 1; i < FColours.size(); ++i) {
                TColor c = FColours[i];
                out += "\\red" + std::to_string(c & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) + "\\blue" +
                       std::to_string((c >> 16) & 0xFF) + ";";
            }
            out += "}\r\n";
        }
        out += "\\viewkind4\\uc1\\pard\\f0";
        FNeedDelimiter = true;
        // No size is assumed before the first \fs: readers differ on it.
        FHalfPoints = -1;
        for (const TRtfParagraph& p : FDoc.Paragraphs) {
            for (const TRtfRun& r : p.Runs) {
                // An empty run would otherwise emit control words that affect no text.
                if (r.Text.empty())
                    continue;
                Switch(out, r.Format);
                Text(out, r.Text);
            }
            // The end format goes before \par because the reader takes the paragraph's format from
            // its state at that word.
            Switch(out, p.EndFormat);
            out += "\\par\r\n";
            // The line break after \par already ends the word, so the next text needs no blank.
            FNeedDelimiter = false;
        }
        out += "}\r\n";
        return out;
    }

private:
    static TColor Real(TColor c) { return IsAutoColour(c) ? clNone : c; }

    // Lists the distinct real colours in order of first use. Paragraph end formats are included
    // because Switch writes them too.
    void CollectColours()
    {
        FColours.assign(1, clNone);
        auto add = [&](TColor c) {
            c = Real(c);
            if (c != clNone && std::find(FColours.begin() + 1, FColours.end(), c) == FColours.end())
                FColours.push_back(c);
        };
        for (const TRtfParagraph& p : FDoc.Paragraphs) {
            for (const TRtfRun& r : p.Runs) {
                add(r.Format.TextColor);
                add(r.Format.BackColor);
            }
            add(p.EndFormat.TextColor);
            add(p.EndFormat.BackColor);
        }
    }

    // Returns the place in the table, with 0 for no colour and for special values.
    int ColourIndex(TColor c) const
    {
        c = Real(c);
        if (c == clNone)
            return 0;
        auto it = std::find(FColours.begin() + 1, FColours.end(), c);
        return it == FColours.end() ? 0 : static_cast<int>(it - FColours.begin());
    }

    void Word(std::string& out, const char* word, int param = -1, bool withParam = false)
    {
        out += '\\';
        out += word;
        if (withParam)
            out += std::to_string(param);
        FNeedDelimiter = true;
    }

    // Writes the control words that change the running format to f.
    void Switch(std::string& out, const TRtfFormat& f)
    {
        // Emits a word just when the flag changes, then records it, so neighbouring runs with
        // equal flags add nothing.
        auto flag = [&](bool want, bool& have, const char* on, const char* off) {
            if (want == have)
                return;
            Word(out, want ? on : off);
            have = want;
        };
        flag(f.Bold, FFormat.Bold, "b", "b0");
        flag(f.Italic, FFormat.Italic, "i", "i0");
        flag(f.Underline, FFormat.Underline, "ul", "ulnone");
        flag(f.StrikeOut, FFormat.StrikeOut, "strike", "strike0");
        // Indexes are compared instead of colours, so different special values, all index 0, cause
        // no switch.
        int tc = ColourIndex(f.TextColor);
        if (tc != FTextIndex) {
            Word(out, "cf", tc, true);
            FTextIndex = tc;
        }
        int bc = ColourIndex(f.BackColor);
        if (bc != FBackIndex) {
            Word(out, "highlight", bc, true);
            FBackIndex = bc;
        }
        // Text without a size is written with the default, since readers may assume different
        // sizes.
        int hp = f.HalfPoints > 0 ? f.HalfPoints : FDefault;
        if (hp != FHalfPoints) {
            Word(out, "fs", hp, true);
            FHalfPoints = hp;
        }
    }

    void Text(std::string& out, const std::string& text)
    {
        for (char ch : text) {
            unsigned char c = static_cast<unsigned char>(ch);
            // Written as a word, so the next plain character gets a blank: "a", tab, "b" becomes
            // "a\tab b".
            if (c == '\t') {
                Word(out, "tab");
                continue;
            }
            if (c < 0x20)
                continue;
            // Bytes above ASCII become a hex escape, 0xCF giving \'cf. It has a fixed length, so
            // no blank is needed before or after it.
            if (c >= 0x80) {
                static const char kHex[] = "0123456789abcdef";
                out += "\\'";
                out += kHex[c >> 4];
                out += kHex[c & 15];
                FNeedDelimiter = false;
                continue;
            }
            // Without the blank, "\b" followed by "x" would read as the unknown word "\bx". The
            // reader consumes one blank, so the text gains none.
            if (FNeedDelimiter) {
                out += ' ';
                FNeedDelimiter = false;
            }
            if (c == '\\' || c == '{' || c == '}')
                out += '\\';
            out += static_cast<char>(c);
        }
    }

    const TRtfDocument& FDoc;
    int FDefault;
    std::vector<TColor> FColours;
    // Just the four flags are kept current here; colours and size are tracked in the numbers
    // below.
    TRtfFormat FFormat;
    int FTextIndex = 0;
    int FBackIndex = 0;
    int FHalfPoints = -1;
    bool FNeedDelimiter = false;
};

}  // namespace

// Joins the runs with CR LF between paragraphs and none after the last.
std::string TRtfDocument::PlainText() const
{
    std::string out;
    for (size_t i = 0; i < Paragraphs.size(); ++i) {
        if (i)
            out += "\r\n";
        for (const TRtfRun& r : Paragraphs[i].Runs)
            out += r.Text;
    }
    return out;
}

TRtfDocument ReadRtf(std::string_view rtf)
{
    if (!LooksLikeRtf(rtf))
        return ReadPlain(rtf);
    return TRtfReader(rtf).Read();
}

std::string WriteRtf(const TRtfDocument& doc, const std::string& fontName, int defaultHalfPoints)
{
    return TRtfWriter(doc, defaultHalfPoints).Write(fontName);
}

// Keeps characters that stand directly in the outermost group. Nested groups, such as the font
// table or "{\b x}", are left out, and text without braces gives an empty result.
std::string RtfToPlainText(std::string_view rtf)
{
    std::string out;
    int groups = 0;
    size_t i = 0;
    const size_t n = rtf.size();
    auto take = [&](char c) {
        if (groups == 1)
            out.push_back(c);
    };
    while (i < n) {
        char c = rtf[i];
        if (c == '{') {
            ++groups;
            ++i;
            continue;
        }
        if (c == '}') {
            --groups;
            ++i;
            continue;
        }
        // Raw line breaks are kept here, unlike in the reader: "\par" followed by CR LF yields the
        // CR LF, while the word itself yields nothing.
        if (c != '\\') {
            take(c);
            ++i;
            continue;
        }
        // A backslash.
        if (i + 1 >= n)
            break;
        char next = rtf[i + 1];
        // A valid pair becomes its byte; otherwise the apostrophe is kept and scanning goes on
        // right after it.
        if (next == '\'') {
            int hi = i + 2 < n ? HexValue(rtf[i + 2]) : -1;
            int lo = i + 3 < n ? HexValue(rtf[i + 3]) : -1;
            if (hi >= 0 && lo >= 0) {
                take(static_cast<char>(hi * 16 + lo));
                i += 4;
            } else {
                take('\'');
                i += 2;
            }
            continue;
        }
        // These symbols stand for themselves, so \- gives a hyphen and \_ an underscore, where the
        // reader gives nothing and a hyphen.
        if (std::strchr("-\\_{}", next)) {
            take(next);
            i += 2;
            continue;
        }
        // A control word: up to the next brace, backslash or white space;
        // one blank after it belongs to it.
        i += 1;
        // Punctuation counts as part of the word here, so in "\b0,x y" everything up to the blank
        // is dropped and y remains.
        while (i < n && rtf[i] != '{' && rtf[i] != '}' && rtf[i] != '\\' && rtf[i] != ' ' && rtf[i] != '\t' &&
               rtf[i] != '\r' && rtf[i] != '\n')
            ++i;
        if (i < n && rtf[i] == ' ')
            ++i;
    }
    return out;
}
