// The texts the notes travel in: the note record of the history messages,
// the desktop text of object 68/3 and the layout text of object 69/3. All
// of them come from the server (written by the user's other
// installations), so every reader takes any bytes without faulting.
#include <charconv>
#include <cstring>

#include "IPM/notes/ControlNotepad.h"
#include "SDK/StrFunctions.h"
#include "SDK/base64.h"
#include "platform/core/cp1251.h"

namespace {

// Converts note records to bytes, and desktops and note positions to short texts, and reads all
// three back. WriteNoteRecord appends fields through PutU32 and PutString, and ReadNoteRecord
// takes them off with a TReader in the same order, so the two must change together. Desktop text
// leaves out view and sort settings that equal the defaults, and DesktopFromText sets those
// defaults before it parses. Layout text is five numbers joined by colons, where a missing or bad
// one keeps its default. The functions share constant name tables but no changing state.
void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutString(std::string& out, const std::string& s)
{
    PutU32(out, static_cast<uint32_t>(s.size()));
    out += s;
}

// A bounded reader over the record's bytes; every read fails past the end.
struct TReader {
    std::string_view Data;
    // Never passes Data.size(), so the subtractions below cannot wrap around.
    size_t Pos = 0;
    bool U32(uint32_t& v)
    {
        if (Data.size() - Pos < 4) return false;
        v = 0;
        // Lowest byte first: bytes 01 02 00 00 give 1 + 2 * 256 = 513. The inner cast to uint8_t
        // keeps a byte of 0x80 or more from being sign-extended over the higher bits.
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(Data[Pos + i])) << (8 * i);
        Pos += 4;
        return true;
    }
    bool Byte(uint8_t& v)
    {
        if (Pos >= Data.size()) return false;
        v = static_cast<uint8_t>(Data[Pos++]);
        return true;
    }
    bool String(std::string& s)
    {
        uint32_t n = 0;
        // The length is compared with the bytes left rather than added to Pos, so a huge length
        // fails here instead of overflowing. After such a failure Pos already stands behind the
        // length field.
        if (!U32(n) || n > Data.size() - Pos) return false;
        s = DecodeWireText(Data.substr(Pos, n));
        Pos += n;
        return true;
    }
};

// One decimal integer of the whole text; false for anything else.
bool ParseInt(std::string_view s, int& v)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return false;
    // from_chars accepts a minus sign but not a plus, so one plus is dropped first. A lone "+"
    // leaves nothing to parse and fails.
    if (s.front() == '+') s.remove_prefix(1);
    int r = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), r);
    // The end check refuses "12x", where parsing stops at the x; ec reports a number too large for
    // int. On failure v keeps its old value, which the callers rely on for defaults.
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    v = r;
    return true;
}

// Standard Base64: the alphabet, "=" only as the last one or two of a
// length that is a multiple of four.
bool IsStrictBase64(std::string_view s)
{
    // An empty text passes this and the loop, so it counts as valid.
    if (s.size() % 4 != 0) return false;
    size_t pad = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '=') {
            ++pad;
            continue;
        }
        // A character after the first "=" fails: "ab=c" is refused, "abc=" is taken.
        if (pad > 0) return false;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return false;
    }
    return pad <= 2;
}

// Both tables are indexed by the numeric value of their enum, so the order must follow the enum,
// and the loop bounds 4 and 6 below must follow the table lengths.
constexpr const char* kViewStyleNames[] = {"vsIcon", "vsSmallIcon", "vsList", "vsReport"};
constexpr const char* kColumnNames[] = {"ncNone", "ncCaption", "ncDateAdd", "ncDateMod", "ncDateRemind", "ncSize"};

}  // namespace

std::string DefaultDesktopName() { return W("Стол заметок"); }

std::string ViewStyleName(TViewStyle style) { return kViewStyleNames[static_cast<int>(style)]; }

// An unknown name returns false and leaves style as it was, so a caller may preset a default and
// ignore the result.
bool ViewStyleFromName(std::string_view name, TViewStyle& style)
{
    for (int i = 0; i < 4; ++i)
        if (name == kViewStyleNames[i]) {
            style = static_cast<TViewStyle>(i);
            return true;
        }
    return false;
}

std::string NoteColumnName(TNoteColumns column) { return kColumnNames[static_cast<int>(column)]; }

bool NoteColumnFromName(std::string_view name, TNoteColumns& column)
{
    for (int i = 0; i < 6; ++i)
        if (name == kColumnNames[i]) {
            column = static_cast<TNoteColumns>(i);
            return true;
        }
    return false;
}

std::string DesktopToText(const TNoteDesktop& desktop)
{
    std::string text;
    if (desktop.ViewStyle != TViewStyle::vsIcon) text = SetParamValue(text, "stl", ViewStyleName(desktop.ViewStyle));
    if (desktop.SortColumn != TNoteColumns::ncDateAdd)
        text = SetParamValue(text, "srtc", NoteColumnName(desktop.SortColumn));
    if (desktop.SortDirection != 1) text = SetParamValue(text, "srtd", std::to_string(desktop.SortDirection));
    // The default desktop under its default name is written with an empty "txt", and the reader
    // puts in its own default name. Another desktop with the same name is still written in full.
    const bool defaultName = desktop.Id == 0 && desktop.Name == DefaultDesktopName();
    text = SetParamValue(text, "txt", defaultName ? std::string() : EncodeBase64(desktop.Name));
    return text;
}

void DesktopFromText(std::string_view text, TNoteDesktop& desktop)
{
    // The writer omits values equal to these, so a missing parameter has to mean the default and
    // not what the desktop held before. Id is not reset: the caller sets it first, as the "txt"
    // branch tests it.
    desktop.ViewStyle = TViewStyle::vsIcon;
    desktop.SortColumn = TNoteColumns::ncDateAdd;
    desktop.SortDirection = 1;
    std::string rest(text), name, value;
    // The loop ends when ExtractParamPair returns true. Of a repeated parameter the last valid
    // value wins.
    while (!ExtractParamPair(rest, name, value)) {
        if (name == "txt") {
            if (value.empty() && desktop.Id == 0)
                desktop.Name = DefaultDesktopName();
            else if (IsStrictBase64(value))
                desktop.Name = DecodeBase64(value);
        } else if (name == "stl") {
            ViewStyleFromName(value, desktop.ViewStyle);
        } else if (name == "srtc") {
            NoteColumnFromName(value, desktop.SortColumn);
        } else if (name == "srtd") {
            int d = 1;
            if (ParseInt(value, d)) desktop.SortDirection = d;
        }
    }
}

std::string LayoutToText(const TOneNote& note)
{
    return std::to_string(note.Desktop) + ":" + std::to_string(note.LargePos.X) + ":" +
           std::to_string(note.LargePos.Y) + ":" + std::to_string(note.SmallPos.X) + ":" +
           std::to_string(note.SmallPos.Y);
}

void LayoutFromText(std::string_view text, int& desktop, TNotePoint& large, TNotePoint& small)
{
    // Desktop 0 and coordinates of -1 stand for whatever the text does not give.
    int v[5] = {0, -1, -1, -1, -1};
    for (int i = 0; i < 5 && !text.empty(); ++i) {
        const size_t colon = text.find(':');
        const std::string_view part = text.substr(0, colon);
        int n = 0;
        // A bad or empty part keeps its default but still uses up its place: "7::20" gives desktop
        // 7, large X -1 and large Y 20.
        if (ParseInt(part, n)) v[i] = n;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    desktop = v[0];
    large = TNotePoint{v[1], v[2]};
    small = TNotePoint{v[3], v[4]};
}

std::string WriteNoteRecord(const TNoteRecord& record)
{
    std::string out;
    // Four header bytes, the operation last. Read back as one little-endian number, the operation
    // lands in the top byte.
    out.push_back(1);
    out.push_back(1);
    out.push_back(0);
    out.push_back(static_cast<char>(record.Operation));
    PutU32(out, record.Id);
    // A delete record ends after the number, at eight bytes; the reader skips the same fields.
    if (record.Operation == kNoteOpDelete) return out;
    PutU32(out, record.DateMod);
    PutString(out, EncodeWireText(record.Name));
    out.push_back(static_cast<char>(record.Kind));
    PutString(out, EncodeWireText(record.Content));
    return out;
}

bool ReadNoteRecord(std::string_view data, TNoteRecord& record, bool& malformed)
{
    malformed = false;
    record = TNoteRecord{};
    TReader r{data};
    uint32_t head = 0;
    if (!r.U32(head)) {
        malformed = true;
        return false;
    }
    // The first byte may be 0 or 1. A higher one, like an unknown operation below, returns false
    // with malformed still false, so the caller can tell a record it does not handle from a broken
    // one.
    if ((head & 0xFF) > 1) return false;
    record.Operation = static_cast<uint8_t>(head >> 24);
    if (record.Operation != kNoteOpCreate && record.Operation != kNoteOpUpdate && record.Operation != kNoteOpDelete)
        return false;
    bool ok = r.U32(record.Id);
    // The && chain reads in the order of writing and stops at the first field that does not fit.
    // Bytes after the content are ignored.
    if (ok && record.Operation != kNoteOpDelete)
        ok = r.U32(record.DateMod) && r.String(record.Name) && r.Byte(record.Kind) && r.String(record.Content);
    if (!ok) {
        malformed = true;
        // Drops the fields read before the failure, so the caller gets no half-filled record.
        record = TNoteRecord{};
    }
    return ok;
}
