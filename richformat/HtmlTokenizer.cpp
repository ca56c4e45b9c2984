/*
 * Turns HTML text into tokens and supplies the attribute list, entity, colour and alignment
 * readers that go with it. The parser copies its input and moves a read position through it; Next
 * replaces Kind, Token, TagName and Attributes, so a caller takes what it needs before moving on.
 * A condition comment is settled on the way: its chosen branch is put back before the unread text
 * and tokenized like the rest. Break offsets count from the read position, so code that moves it
 * or puts text back has to adjust them too.
 */
#include "richformat/HtmlTokenizer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "SDK/StrFunctions.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "richformat/TemplateCond.h"

namespace {

bool SameText(std::string_view a, std::string_view b)
{
    // Case folding works byte for byte and keeps the length, so texts of different length can't
    // match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Cp1251LowerChar(a[i]) != Cp1251LowerChar(b[i]))
            return false;
    return true;
}

// Latin-1 entity names for the codes 161..255, in code order.
const char* const kLatinEntities[] = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",
    "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34",
    "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave",
    "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve",
    "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",
    "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",
    "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
static_assert(sizeof(kLatinEntities) / sizeof(kLatinEntities[0]) == 95);

// Names differing only in case give the first one's code (the capital).
int LookupEntity(std::string_view name)
{
    // These are looked up before the Latin-1 names. A non-breaking space becomes a plain space
    // (32), but since entities are decoded after white space is collapsed, several in a row all
    // stay.
    static const struct {
        const char* name;
        int code;
    } kBasic[] = {{"nbsp", 32}, {"quot", 34}, {"amp", 38}, {"lt", 60}, {"gt", 62}};
    for (const auto& e : kBasic)
        if (SameText(name, e.name))
            return e.code;
    // The position in the table gives the code: "copy" is entry 8, so it yields 161 + 8 = 169.
    // Inserting or reordering names would shift every code after them.
    for (int i = 0; i < 95; ++i)
        if (SameText(name, kLatinEntities[i]))
            return 161 + i;
    return -1;
}

struct NamedColor {
    const char* name;
    uint32_t rgb;  // 0xRRGGBB
};

// Searched from the front, so the order has no effect on the result; the values are in HTML order,
// red in the high byte.
const NamedColor kCssColors[] = {
    {"aliceblue", 0xF0F8FF}, {"antiquewhite", 0xFAEBD7}, {"aqua", 0x00FFFF}, {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF}, {"beige", 0xF5F5DC}, {"bisque", 0xFFE4C4}, {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD}, {"blue", 0x0000FF}, {"blueviolet", 0x8A2BE2}, {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887}, {"cadetblue", 0x5F9EA0}, {"chartreuse", 0x7FFF00}, {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50}, {"cornflowerblue", 0x6495ED}, {"cornsilk", 0xFFF8DC}, {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF}, {"darkblue", 0x00008B}, {"darkcyan", 0x008B8B}, {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9}, {"darkgreen", 0x006400}, {"darkgrey", 0xA9A9A9}, {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B}, {"darkolivegreen", 0x556B2F}, {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC}, {"darkred", 0x8B0000}, {"darksalmon", 0xE9967A}, {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B}, {"darkslategray", 0x2F4F4F}, {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1}, {"darkviolet", 0x9400D3}, {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF}, {"dimgray", 0x696969}, {"dimgrey", 0x696969}, {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222}, {"floralwhite", 0xFFFAF0}, {"forestgreen", 0x228B22}, {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC}, {"ghostwhite", 0xF8F8FF}, {"gold", 0xFFD700}, {"goldenrod", 0xDAA520},
    {"gray", 0x808080}, {"grey", 0x808080}, {"green", 0x008000}, {"greenyellow", 0xADFF2F},
    {"honeydew", 0xF0FFF0}, {"hotpink", 0xFF69B4}, {"indianred", 0xCD5C5C}, {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0}, {"khaki", 0xF0E68C}, {"lavender", 0xE6E6FA}, {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00}, {"lemonchiffon", 0xFFFACD}, {"lightblue", 0xADD8E6}, {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF}, {"lightgoldenrodyellow", 0xFAFAD2}, {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90}, {"lightgrey", 0xD3D3D3}, {"lightpink", 0xFFB6C1}, {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA}, {"lightskyblue", 0x87CEFA}, {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899}, {"lightsteelblue", 0xB0C4DE}, {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00}, {"limegreen", 0x32CD32}, {"linen", 0xFAF0E6}, {"magenta", 0xFF00FF},
    {"maroon", 0x800000}, {"mediumaquamarine", 0x66CDAA}, {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3}, {"mediumpurple", 0x9370D8}, {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE}, {"mediumspringgreen", 0x00FA9A}, {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585}, {"midnightblue", 0x191970}, {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1}, {"moccasin", 0xFFE4B5}, {"navajowhite", 0xFFDEAD}, {"navy", 0x000080},
    {"oldlace", 0xFDF5E6}, {"olive", 0x808000}, {"olivedrab", 0x6B8E23}, {"orange", 0xFFA500},
    {"orangered", 0xFF4500}, {"orchid", 0xDA70D6}, {"palegoldenrod", 0xEEE8AA}, {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE}, {"palevioletred", 0xD87093}, {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9}, {"peru", 0xCD853F}, {"pink", 0xFFC0CB}, {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6}, {"purple", 0x800080}, {"red", 0xFF0000}, {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1}, {"saddlebrown", 0x8B4513}, {"salmon", 0xFA8072}, {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57}, {"seashell", 0xFFF5EE}, {"sienna", 0xA0522D}, {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB}, {"slateblue", 0x6A5ACD}, {"slategray", 0x708090}, {"slategrey", 0x708090},
    {"snow", 0xFFFAFA}, {"springgreen", 0x00FF7F}, {"steelblue", 0x4682B4}, {"tan", 0xD2B48C},
    {"teal", 0x008080}, {"thistle", 0xD8BFD8}, {"tomato", 0xFF6347}, {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE}, {"wheat", 0xF5DEB3}, {"white", 0xFFFFFF}, {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00}, {"yellowgreen", 0x9ACD32}};
static_assert(sizeof(kCssColors) / sizeof(kCssColors[0]) == 147);

const struct {
    const char* name;
    TColor color;
} kSystemColors[] = {
    {"scrollbar", clScrollBar}, {"background", clBackground}, {"activecaption", clActiveCaption},
    {"inactivecaption", clInactiveCaption}, {"menu", clMenu}, {"window", clWindow},
    {"windowframe", clWindowFrame}, {"menutext", clMenuText}, {"windowtext", clWindowText},
    {"captiontext", clCaptionText}, {"activeborder", clActiveBorder}, {"inactiveborder", clInactiveBorder},
    {"appworkspace", clAppWorkSpace}, {"highlight", clHighlight}, {"hightlighttext", clHighlightText},
    {"buttonface", clBtnFace}, {"buttonshadow", clBtnShadow}, {"graytext", clGrayText},
    {"buttontext", clBtnText}, {"inactivecaptiontext", clInactiveCaptionText},
    {"buttonhighlight", clBtnHighlight}, {"threeddarkshadow", cl3DDkShadow},
    {"threedlightshadow", clBtnHighlight}, {"infotext", clInfoText}, {"infobackground", clInfoBk},
    {"threedface", clBtnFace}, {"threedhighlight", cl3DLight}, {"threedshadow", clBtnShadow},
    {"transparent", clNone}};

// Leaves color untouched when the name is in neither table, so the result has to be checked before
// the colour is used.
bool LookupColor(std::string_view name, TColor& color)
{
    for (const NamedColor& c : kCssColors)
        if (SameText(name, c.name)) {
            // TColor keeps red in the low byte and blue in the high one, so the outer bytes change
            // places: orange 0xFFA500 becomes 0x00A5FF.
            color = ((c.rgb >> 16) & 0xFF) | (c.rgb & 0xFF00) | ((c.rgb & 0xFF) << 16);
            return true;
        }
    for (const auto& c : kSystemColors)
        if (SameText(name, c.name)) {
            // System colours are TColor constants already and are passed on without swapping
            // bytes.
            color = c.color;
            return true;
        }
    return false;
}

// An integer as the client reads one: decimal, or hexadecimal after "$";
// 0 when the text is not a number.
long long ReadInteger(std::string_view s)
{
    bool negative = false;
    // std::from_chars takes no plus sign, and the sign may stand before "$", so it is read here:
    // "-$10" gives -16.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    // std::from_chars would accept a minus of its own, so a second sign ("--5") or one after the
    // "$" ("$-5") is turned away first.
    if (!s.empty() && s.front() == '-')
        return 0;
    long long v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The whole text must be used up: "12px" gives 0, and so does a number too large for long
    // long.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        return 0;
    return negative ? -v : v;
}

bool IsHtmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string DecodeText(std::string_view text)
{
    // Collapsing comes first, so blanks written as entities survive it: "&nbsp;" alone gives a
    // one-space text, while real white space alone gives an empty one. Next relies on this to tell
    // text from mere spacing.
    return DecodeHtmlEntities(CollapseHtmlWhitespace(text));
}

}  // namespace

// ---- TTagAttribs --------------------------------------------------------------

void TTagAttribs::Add(std::string_view name, std::string_view value)
{
    // FItems may hold more records than FCount, because Clear only resets the count and leaves the
    // records for reuse. Both fields are overwritten below, so nothing of an old pair shows
    // through; code walking the list must stop at FCount, not at FItems.size().
    if (FCount >= static_cast<int>(FItems.size()))
        FItems.resize(FCount + 1);
    FItems[FCount].Name = name;
    FItems[FCount].Value = value;
    ++FCount;
}

void TTagAttribs::SetValue(std::string_view name, std::string_view value)
{
    // Changes the first pair of that name, the one lookups find; later duplicates keep their
    // values.
    const int i = IndexOf(name);
    if (i >= 0)
        FItems[i].Value = value;
    else
        Add(name, value);
}

int TTagAttribs::IndexOf(std::string_view name) const
{
    // An emptied name marks a removed pair, so a search for the empty name must not hit one.
    if (name.empty())
        return -1;
    for (int i = 0; i < FCount; ++i)
        if (FItems[i].Name == name)
            return i;
    return -1;
}

std::string TTagAttribs::GetValue(std::string_view name) const
{
    return GetDef(name, "");
}

std::string TTagAttribs::GetDef(std::string_view name, std::string_view defaultValue) const
{
    const int i = IndexOf(name);
    return i >= 0 ? FItems[i].Value : std::string(defaultValue);
}

int TTagAttribs::GetInt(std::string_view name, int defaultValue) const
{
    const int i = IndexOf(name);
    int v = defaultValue;
    if (i >= 0 && TryStrToInt(FItems[i].Value, v))
        return v;
    // Returns the parameter rather than v, so the result doesn't depend on what a failed
    // conversion left in v.
    return defaultValue;
}

void TTagAttribs::SetChecked(bool checked)
{
    // Leaving early when nothing changes also guarantees that IndexOf below finds a pair when the
    // mark is taken away.
    if (checked == IsChecked())
        return;
    if (checked)
        SetValue("checked", "1");
    else
        FItems[IndexOf("checked")].Name.clear();
}

TAttrRec TTagAttribs::GetItem(int index) const
{
    if (index < 0 || index >= FCount)
        return {};
    return FItems[index];
}

void TTagAttribs::Assign(const TTagAttribs& other)
{
    // Copies only the pairs in use, not the stale records another list may keep behind its count.
    FItems.assign(other.FItems.begin(), other.FItems.begin() + other.FCount);
    FCount = other.FCount;
}

std::string TTagAttribs::ToTaggedText() const
{
    std::string out;
    bool first = true;
    for (int i = 0; i < FCount; ++i) {
        const TAttrRec& r = FItems[i];
        // Pairs removed by emptying their name are not written. Line breaks stand between pairs
        // only, so the text has none at its end.
        if (r.Name.empty())
            continue;
        if (!first)
            out += "\r\n";
        first = false;
        out += "<" + r.Name + ">" + EscapeHtml(r.Value) + "</" + r.Name + ">";
    }
    return out;
}

void TTagAttribs::LoadTaggedText(std::string_view text)
{
    // Adds to the pairs already present without clearing them; a name that exists, or that occurs
    // twice in the text, ends up with the value read last.
    std::string rest(text);
    std::string name, attributes, content, before;
    while (!rest.empty()) {
        const size_t size = rest.size();
        ExtractXmlTag(rest, name, attributes, content, false, before);
        if (!name.empty())
            SetValue(name, UnescapeHtml(content));
        // Each round has to shorten the text, otherwise the loop would never end on input the
        // reader can't take apart.
        if (rest.size() >= size)  // a reader that did not move on
            break;
    }
}

// ---- THtmlParser ----------------------------------------------------------------

THtmlParser::THtmlParser(std::string_view text) : FInput(text)
{
    // The first token is ready as soon as the parser is built, so a caller looks at Kind before
    // its first call of Next.
    Next();
}

bool THtmlParser::IsTag(std::string_view name) const
{
    // TagName is stored in lower case and compared exactly, so name must be given in lower case.
    // Both "<br>" and "<br/>" match "br".
    return (Kind == kHtmlClosedTag || Kind == kHtmlTag) && TagName == name;
}

int THtmlParser::IndexOfTag(const std::vector<std::string>& names) const
{
    // Kind is not looked at: TagName is empty for text, comments and the end, so those give -1
    // unless the list holds an empty name.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == TagName)
            return static_cast<int>(i);
    return -1;
}

void THtmlParser::ParseAttributes()
{
    // Uses up Token and appends to Attributes without clearing them. Names are put in lower case
    // to suit the exact comparison of lookups, and of repeated attributes the first one counts.
    std::string name, value;
    while (!Token.empty()) {
        const size_t size = Token.size();
        ExtractHtmlAttribute(Token, name, value);
        Attributes.Add(Cp1251Lower(name), value);
        // If nothing was taken off the text, the remainder is dropped so that malformed attributes
        // can't hold the loop.
        if (Token.size() >= size)
            Token.clear();
    }
}

void THtmlParser::Skip(size_t count)
{
    FPos += count;
    Consumed(count);
}

void THtmlParser::PutBack(const std::string& text)
{
    // Text that fits into the part already read is written over its end, so nothing behind it
    // moves: at position 20, five bytes go to 15..19 and reading resumes at 15. Otherwise the
    // whole read part is replaced and the position becomes 0. Break offsets are left to the
    // caller.
    if (FPos >= text.size()) {
        FPos -= text.size();
        FInput.replace(FPos, text.size(), text);
    } else {
        FInput.replace(0, FPos, text);
        FPos = 0;
    }
}

void THtmlParser::TakeUntil(std::string_view delimiter)
{
    const std::string_view rest = Rest();
    const size_t p = rest.find(delimiter);
    if (p == std::string_view::npos) {
        // Token is copied before FInput is cleared, since rest is only a view into it. An
        // unfinished tag or comment thus takes all remaining text, and the next token is the end.
        Token = std::string(rest);
        FInput.clear();
        FPos = 0;
        FBreaks.clear();
        return;
    }
    Token = std::string(rest.substr(0, p));
    Skip(p + delimiter.size());
}

std::string THtmlParser::TakeRawUntil(std::string_view endTag)
{
    const std::string_view rest = Rest();
    size_t p = std::string_view::npos;
    // An empty end tag matches nowhere, so all the text is taken. Nesting isn't followed: the
    // first end tag found closes the text.
    if (!endTag.empty() && rest.size() >= endTag.size())
        for (size_t i = 0; i + endTag.size() <= rest.size(); ++i)
            if (Cp1251LowerChar(rest[i]) == Cp1251LowerChar(endTag[0]) &&
                SameText(rest.substr(i, endTag.size()), endTag)) {
                p = i;
                break;
            }
    std::string raw;
    if (p == std::string_view::npos) {
        raw = std::string(rest);
        FInput.clear();
        FPos = 0;
        FBreaks.clear();
        return raw;
    }
    raw = std::string(rest.substr(0, p));
    // Skips the end tag too, so Next never reports it. Breaks inside the raw text are dropped on
    // the way.
    Skip(p + endTag.size());
    return raw;
}

void THtmlParser::PutBackRaw(const std::string& text)
{
    if (text.empty())
        return;
    // The existing breaks now lie further from the read position: one at 5 moves to 8 when three
    // bytes are put back. No break is set after the new text itself, so it may join the text that
    // follows.
    for (size_t& b : FBreaks)
        b += text.size();
    PutBack(text);
}

void THtmlParser::Consumed(size_t count)
{
    size_t kept = 0;
    // Breaks that were passed or just reached are dropped and the others rebased: 3 and 10 become
    // 7 alone after three bytes. Keeping one at distance 0 would make Next stop without moving
    // forward.
    for (size_t b : FBreaks)
        if (b > count)
            FBreaks[kept++] = b - count;
    FBreaks.resize(kept);
}

// Condition comments are expanded in this loop: each round replaces the
// comment and its block by the chosen branch, so the text left only shrinks.
void THtmlParser::Next()
{
    for (;;) {
        Kind = kHtmlEnd;
        TagName.clear();
        Token.clear();
        Attributes.Clear();
        if (Rest().empty()) {
            FBreaks.clear();
            return;
        }
        if (Rest().front() == '<') {
            Skip(1);
        } else {
            const size_t open = Rest().find('<');
            // The first break is the nearest one, because a new branch is put in front of
            // everything unread and its break goes to the front of the list.
            const size_t brk = FBreaks.empty() ? std::string::npos : FBreaks.front();
            // npos is the largest size_t, so the minimum picks whichever of the two exists, and
            // npos means that the rest is one last text.
            const size_t p = std::min(open, brk);
            if (p == std::string::npos) {
                Token = DecodeText(Rest());
                FInput.clear();
                FPos = 0;
                FBreaks.clear();
                // Trailing white space is no token.
                if (!Token.empty())
                    Kind = kHtmlText;
                return;
            }
            Token = DecodeText(Rest().substr(0, p));
            if (!Token.empty()) {
                Skip(p);
                Kind = kHtmlText;
                return;
            }
            if (p != open) {  // white space up to a branch's end
                Skip(p);
                continue;
            }
            // Only white space stood before the "<": it is dropped together with the bracket, and
            // the markup is read in the same round.
            Skip(p + 1);
        }
        if (Rest().substr(0, 3) != "!--") {
            Kind = kHtmlTag;
            TakeUntil(">");
            // A slash at the end is cut off before the attributes are read, so "<br/>" gives the
            // name "br" and differs from "<br>" only in Kind.
            if (!Token.empty() && Token.back() == '/') {
                Token.pop_back();
                Kind = kHtmlClosedTag;
            }
            std::string name, value;
            ExtractHtmlAttribute(Token, name, value);
            TagName = Cp1251Lower(name);
            ParseAttributes();
            return;
        }
        Skip(3);
        TakeUntil("-->");
        Kind = kHtmlComment;
        // Each expansion searches and copies unread text, so the number is capped; beyond it the
        // comment is returned like an ordinary one.
        if (Token.compare(0, 3, "if{") != 0 || FConditions >= kMaxConditions)
            return;
        ++FConditions;
        Token.erase(0, 3);
        std::string expression;
        ExtractToken("}", Token, expression);
        bool condition = false;
        // A condition that can't be evaluated counts as false, so a faulty template shows its else
        // branch instead of stopping the document.
        try {
            condition = EvaluateCondition(TrimControls(expression), false);
        } catch (...) {
            condition = false;
        }
        ParseAttributes();
        // What follows the "}" is read as attributes. The name is part of the markers, so a block
        // named "a" ends at "<!--enda-->" and can enclose blocks with other names. Markers are
        // matched exactly, including case.
        const std::string x = Attributes.GetValue("name");
        const std::string endMarker = "<!--end" + x + "-->";
        std::string block;
        const size_t end = Rest().find(endMarker);
        // Without its end marker the block reaches to the end of the document.
        if (end == std::string::npos) {
            block = std::string(Rest());
            FInput.clear();
            FPos = 0;
            FBreaks.clear();
        } else {
            block = std::string(Rest().substr(0, end));
            Skip(end + endMarker.size());
        }
        const std::string elseMarker = "<!--else" + x + "-->";
        const size_t split = block.find(elseMarker);
        std::string branch;
        if (condition)
            branch = split == std::string::npos ? block : block.substr(0, split);
        else if (split != std::string::npos)
            branch = block.substr(split + elseMarker.size());
        // Nothing to insert: reading goes on behind the block, and no break is needed, as any text
        // before the comment was already returned.
        if (branch.empty())
            continue;
        for (size_t& b : FBreaks)
            b += branch.size();
        // With a true condition, "A<!--if{...}-->B<!--end-->C" leaves "BC" unread and a break at
        // 1, so B and C come out as separate texts. When nothing follows the block there is
        // nothing to keep apart.
        if (!Rest().empty())
            FBreaks.insert(FBreaks.begin(), branch.size());
        PutBack(branch);
    }
}

// ---- Free functions ---------------------------------------------------------------

std::string CollapseHtmlWhitespace(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (char c : text) {
        if (IsHtmlBlank(c)) {
            // Blanks at the start vanish because out is still empty, while a run at the end leaves
            // one space: "  a \r\n b " becomes "a b ".
            if (!inRun && !out.empty())
                out += ' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

std::string DecodeHtmlEntity(std::string_view text)
{
    // At least one character must stand between "&" and ";", which makes name.front() below valid.
    // Whatever can't be decoded is returned as written.
    if (text.size() <= 2 || text.front() != '&' || text.back() != ';')
        return std::string(text);
    const std::string_view name = text.substr(1, text.size() - 2);
    if (name.front() == '#') {
        const std::string_view digits = name.substr(1);
        unsigned code = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), code, 10);
        // Only decimal codes that fit one UTF-16 unit are taken; "&#x41;" stops at the x and stays
        // as it is.
        if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || code == 0 ||
            code > 0xFFFF)
            return std::string(text);
        const std::string c = WideToCp1251(std::u16string(1, static_cast<char16_t>(code)));
        // A question mark resulting from any other code stands for a character windows-1251 lacks,
        // so the entity is kept instead.
        if (c.size() != 1 || (c == "?" && code != '?'))
            return std::string(text);
        return c;
    }
    const int code = LookupEntity(name);
    if (code < 0)
        return std::string(text);
    return std::string(1, static_cast<char>(code));
}

std::string DecodeHtmlEntities(std::string_view text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, amp - i);
        const size_t semi = text.find(';', amp + 1);
        const size_t stop = semi == std::string_view::npos ? text.size() : semi;
        std::string entity = "&";
        entity += text.substr(amp + 1, stop - amp - 1);
        entity += ';';
        // Decoded text is not scanned again: "&amp;lt;" gives "&lt;", not "<".
        out += DecodeHtmlEntity(entity);
        i = stop + 1;
    }
    return out;
}

TColor MakeColorRGB(std::string_view red, std::string_view green, std::string_view blue)
{
    // Only the low byte of each number counts, so 300 acts as 44 and -1 as 255; a part that is no
    // number counts as 0.
    return static_cast<TColor>((ReadInteger(red) & 0xFF) | ((ReadInteger(green) & 0xFF) << 8) |
                               ((ReadInteger(blue) & 0xFF) << 16));
}

TColor ParseHtmlColor(std::string_view text, TColor defaultValue)
{
    if (text.empty())
        return defaultValue;
    if (text.front() == '#') {
        const std::string_view d = text.substr(1);
        auto hex = [](std::string_view pair) {
            std::string s = "$";
            s += pair;
            return s;
        };
        // Short form, each digit doubled: "#f80" is read as ff, 88, 00 and gives 0x0088FF. A pair
        // that isn't hexadecimal gives 0 for its part, while a wrong number of digits gives the
        // default.
        if (d.size() == 3)
            return MakeColorRGB(hex(std::string(2, d[0])), hex(std::string(2, d[1])), hex(std::string(2, d[2])));
        if (d.size() == 6)
            return MakeColorRGB(hex(d.substr(0, 2)), hex(d.substr(2, 2)), hex(d.substr(4, 2)));
        return defaultValue;
    }
    if (text.size() >= 4 && SameText(text.substr(0, 4), "rgb(")) {
        std::string rest(text.substr(4));
        std::string r, g, b;
        ExtractToken(",", rest, r);
        ExtractToken(",", rest, g);
        ExtractToken(")", rest, b);
        // ReadInteger accepts no blanks, so the parts of "rgb(255, 128, 0)" are trimmed before
        // they are read.
        return MakeColorRGB(TrimControls(r), TrimControls(g), TrimControls(b));
    }
    TColor c;
    return LookupColor(text, c) ? c : defaultValue;
}

int ParseHtmlAlign(std::string_view text, int defaultValue)
{
    if (text.empty())
        return defaultValue;
    const std::string s = Cp1251Lower(text);
    // The default serves empty text only; an unknown word means 1, the same as "left".
    return s == "right" ? 3 : s == "center" ? 2 : 1;
}

int ParseHtmlVAlign(std::string_view text, int defaultValue)
{
    if (text.empty())
        return defaultValue;
    const std::string s = Cp1251Lower(text);
    // As with ParseHtmlAlign, an unknown word gives 1 rather than the default.
    return s == "bottom" ? 3 : (s == "center" || s == "middle") ? 2 : 1;
}
