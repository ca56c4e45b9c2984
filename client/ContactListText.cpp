/*
 * Turns contact list text into lines and back, and converts between single lines and their plain
 * structures. On reading, the text is decoded and split first, and then the header, group and
 * member parsers each work on one line; on writing, the formatters build single lines and the
 * joiner adds the breaks and encodes the result. No state is held between calls, so the link
 * between a member and the group line above it is left to the caller. Group head items that are
 * not recognised are carried in the style, so that reading and rewriting a list does not lose
 * them.
 */
#include "client/ContactListText.h"

#include <exception>

#include "SDK/StrFunctions.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

namespace {

// Folds only a to z, so the result does not depend on the locale and bytes above 127 must match
// exactly.
bool SameAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = char(x - 32);
        if (y >= 'a' && y <= 'z')
            y = char(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// A number as the list writes it (signed decimal, optional blanks around);
// false for anything else.
bool ReadInt32(std::string_view text, int32_t& value)
{
    return TryStrToInt(TrimBlanks(text), value);
}

// A colour item's value; false (value untouched) when it does not convert.
bool ReadColor(std::string_view text, TColor& value)
{
    // StringToColor reports bad text by throwing, which happens before the assignment, so the
    // caller's default colour survives.
    try {
        value = StringToColor(TrimBlanks(text));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Repeated letters do no harm and unknown ones are skipped: "bUb" gives 1 | 4 = 5. Empty text
// gives 0, meaning plain, not the bold default.
uint8_t ReadStyleLetters(std::string_view text)
{
    uint8_t bits = 0;
    for (char c : text) {
        switch (c) {
        case 'b': case 'B': bits |= kContactStyleBold; break;
        case 'i': case 'I': bits |= kContactStyleItalic; break;
        case 'u': case 'U': bits |= kContactStyleUnderline; break;
        case 's': case 'S': bits |= kContactStyleStrikeOut; break;
        default: break;
        }
    }
    return bits;
}

}  // namespace

std::vector<std::string> SplitContactListText(std::string_view text)
{
    std::string decoded = DecodeWireText(text);
    std::vector<std::string> lines;
    // This view points into the decoded string, which must stay alive and unchanged during the
    // loop.
    std::string_view rest = decoded;
    while (!rest.empty()) {
        size_t end = rest.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            lines.emplace_back(rest);
            break;
        }
        lines.emplace_back(rest.substr(0, end));
        // CRLF counts as one break, so "a\r\n\r\nb" gives "a", an empty line and "b". Skipping one
        // character each time would add an empty line for each CRLF.
        size_t skip = (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1;
        rest.remove_prefix(end + skip);
    }
    return lines;
}

std::string JoinContactListLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return EncodeWireText(text);
}

uint32_t ContactHeaderItem(std::string_view header, std::string_view name)
{
    std::string key(name);
    key += '=';
    // The match is case-sensitive, unlike the item keys of a group head.
    size_t at = header.find(key);
    if (at == std::string_view::npos)
        return 0;
    std::string_view value = header.substr(at + key.size());
    value = value.substr(0, value.find(';'));
    int32_t n = 0;
    // The signed form comes first because the header is written that way: 3000000000 is stored as
    // -1294967296, and the cast restores it.
    if (ReadInt32(value, n))
        return static_cast<uint32_t>(n);
    // A value past the signed range, as an older writer may have left it.
    uint32_t u = 0;
    if (TryStrToInt(TrimBlanks(value), u))
        return u;
    return 0;
}

TContactListHeader ParseContactListHeader(std::string_view header)
{
    TContactListHeader h;
    h.Date = ContactHeaderItem(header, "DATE");
    h.Rcv = ContactHeaderItem(header, "RCV");
    h.Ver = ContactHeaderItem(header, "VER");
    return h;
}

std::string FormatContactListHeader(uint32_t date, uint32_t rcv, bool serverForm)
{
    if (serverForm)
        return Format("DATE=%d;VER=%d;", static_cast<int32_t>(date), static_cast<int32_t>(kContactListVersion));
    return Format("DATE=%d;RCV=%d;VER=%d;", static_cast<int32_t>(date), static_cast<int32_t>(rcv),
                  static_cast<int32_t>(kContactListVersion));
}

TContactLineKind ClassifyContactLine(std::string_view line)
{
    if (line.empty())
        return TContactLineKind::kEmpty;
    // Tested before the member form, since a group head normally contains "=" as well.
    if (line.front() == '[')
        return TContactLineKind::kGroup;
    TContactMemberLine member;
    return ParseContactMemberLine(line, member) ? TContactLineKind::kMember : TContactLineKind::kBad;
}

bool ParseContactGroupLine(std::string_view line, TContactGroupLine& out)
{
    if (line.empty() || line.front() != '[')
        return false;
    // Clears what an earlier line left in a reused structure, so absent items show their defaults.
    out = TContactGroupLine();
    size_t close = line.find(']');
    // Without a "]" the whole rest of the line is the head and the name stays empty. Only the
    // first "]" closes the head, so a name may contain others.
    std::string_view head = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    out.Name = close == std::string_view::npos ? std::string() : std::string(line.substr(close + 1));
    while (true) {
        size_t semi = head.find(';');
        std::string_view item = TrimBlanks(head.substr(0, semi));
        if (!item.empty()) {
            size_t eq = item.find('=');
            // An item without "=" is all key with an empty value, so a bare "FSTL" sets the style
            // to plain.
            std::string_view key = TrimBlanks(item.substr(0, eq));
            std::string_view value = eq == std::string_view::npos ? std::string_view() : TrimBlanks(item.substr(eq + 1));
            if (SameAscii(key, "ID")) {
                int32_t id = 0;
                // An unreadable number leaves HasId as it was. Zero and negative ids pass here,
                // unlike in member lines; if ID is repeated, the last readable one wins.
                if (ReadInt32(value, id)) {
                    out.HasId = true;
                    out.Id = id;
                }
            } else if (SameAscii(key, "FCLR")) {
                ReadColor(value, out.Style.FontColor);
            } else if (SameAscii(key, "BGCLR")) {
                ReadColor(value, out.Style.Background);
            } else if (SameAscii(key, "CBGCLR")) {
                ReadColor(value, out.Style.MemberBackground);
            } else if (SameAscii(key, "FSTL")) {
                out.Style.FontStyle = ReadStyleLetters(value);
            } else {
                // The whole item is kept, key and value, in reading order. A known colour key with
                // a bad value does not get here, so it is not written back.
                if (!out.Style.KeptItems.empty())
                    out.Style.KeptItems += ';';
                out.Style.KeptItems += item;
            }
        }
        // The end is checked after the item is handled, so a last item without ";" still counts.
        // For "ID=7;" one more pass sees an empty item and stops.
        if (semi == std::string_view::npos)
            break;
        head.remove_prefix(semi + 1);
    }
    return true;
}

bool ParseContactMemberLine(std::string_view line, TContactMemberLine& out)
{
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    int32_t id = 0;
    // Returns before out is touched, so a refused line leaves the caller's structure unchanged.
    if (!ReadInt32(line.substr(0, eq), id) || id <= 0)
        return false;
    out.UserId = id;
    // The name is not trimmed and may itself contain "=": "15=a=b" gives user 15 with the name
    // "a=b".
    out.LocalName = std::string(line.substr(eq + 1));
    return true;
}

std::string ContactStyleLetters(uint8_t bits)
{
    std::string s;
    if (bits & kContactStyleBold)
        s += 'b';
    if (bits & kContactStyleUnderline)
        s += 'u';
    if (bits & kContactStyleItalic)
        s += 'i';
    if (bits & kContactStyleStrikeOut)
        s += 's';
    return s;
}

std::string FormatContactGroupStyle(const TContactGroupStyle& style)
{
    std::string s;
    if (style.FontColor != 0) {
        s += "FCLR=";
        s += ColorToString(style.FontColor);
        s += ';';
    }
    if (style.Background != clNone) {
        s += "BGCLR=";
        s += ColorToString(style.Background);
        s += ';';
    }
    if (style.MemberBackground != clNone) {
        s += "CBGCLR=";
        s += ColorToString(style.MemberBackground);
        s += ';';
    }
    // Compared with bold, not with 0: a plain style is written as "FSTL=;", because leaving the
    // item out would make it bold on the next read.
    if (style.FontStyle != kContactStyleBold) {
        s += "FSTL=";
        s += ContactStyleLetters(style.FontStyle);
        s += ';';
    }
    s += style.KeptItems;
    // Kept items are joined without a final ";", so "X=1;Y=2" gets one here. A fully default style
    // stays empty.
    if (!s.empty() && s.back() != ';')
        s += ';';
    return s;
}

// Nothing is escaped, so the name must hold no line break and the kept items no "]". Id 7 with a
// default style and the name "Work" gives "[ID=7;]Work".
std::string FormatContactGroupLine(int32_t id, const TContactGroupStyle& style, std::string_view name)
{
    std::string s = "[ID=";
    s += std::to_string(id);
    s += ';';
    s += FormatContactGroupStyle(style);
    s += ']';
    s += name;
    return s;
}

std::string FormatContactMemberLine(int32_t userId, std::string_view localName)
{
    // The "=" is written even for an empty name, since "42" alone would not read back as a member.
    std::string s = std::to_string(userId);
    s += '=';
    s += localName;
    return s;
}
