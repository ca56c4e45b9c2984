/*
 * Reduces text from outside the phone to short plain values, and reads and writes the grid cells
 * of favourites. Names and numbers end in PlainSipText, which filters and caps them; a SIP address
 * is first cut to its user part. Cells are parsed strictly, so a malformed one reads as -1, -1.
 * The functions share no state.
 */
#include "phone/ui/PhoneTexts.h"

#include <algorithm>

#include "SDK/StrFunctions.h"
#include "phone/SipMsg.h"
#include "platform/core/format.h"

namespace {

// Reads a whole decimal integer (an optional sign, then digits only) in
// [lo, hi]; false for anything else.
bool ReadBoundedInt(std::string_view text, int lo, int hi, int& out)
{
    // Eleven characters hold a sign and ten digits, enough for a 32-bit int.
    if (text.empty() || text.size() > 11) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        if (v > int64_t(1) << 40) return false;
    }
    if (negative) v = -v;
    if (v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

std::string PlainSipText(std::string_view text)
{
    std::string out;
    out.reserve(std::min(text.size(), kMaxSipTextLength));
    for (char c : text) {
        // The unsigned cast keeps bytes from 0x80 up, such as Cyrillic letters; as signed chars
        // they would be negative and be dropped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
        if (out.size() >= kMaxSipTextLength) break;
        out += c;
    }
    return out;
}

std::string CallNumberOfAddress(std::string_view address)
{
    if (address.find("sip:") == std::string_view::npos) return PlainSipText(address);
    std::string user = UserOfUri(UriOfHeader(address));
    // "123;p=1" gives "123"; without a semicolon the whole user part stays.
    user = user.substr(0, user.find(';'));
    return PlainSipText(user);
}

bool ReadFavouriteCell(std::string_view value, int& column, int& row)
{
    column = -1;
    row = -1;
    // The default fails the lower bound of 0, so a missing item is refused like a bad one.
    const std::string gxy = GetParamValue(value, "gxy", "-1:-1");
    const size_t colon = gxy.find(':');
    if (colon == std::string::npos) return false;
    int c = 0, r = 0;
    if (!ReadBoundedInt(std::string_view(gxy).substr(0, colon), 0, kFavMaxColumns - 1, c) ||
        !ReadBoundedInt(std::string_view(gxy).substr(colon + 1), 0, kFavMaxRows - 1, r))
        return false;
    column = c;
    row = r;
    return true;
}

std::string WriteFavouriteCell(std::string_view value, int column, int row)
{
    // Column 2, row 3 is stored as xy 300:51 and gxy 2:3.
    std::string v = SetParamValue(value, "xy", Format("%d:%d", column * kFavColumnWidth, row * kFavRowStep));
    return SetParamValue(v, "gxy", Format("%d:%d", column, row));
}

bool IsFavouriteTag(std::string_view name) { return !name.empty() && name[0] != 'x' && name[0] != 'X'; }

bool IsCalltoCommand(std::string_view text)
{
    static constexpr std::string_view prefix = "callto:";
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string CalltoNumber(std::string_view text)
{
    std::string out;
    if (!IsCalltoCommand(text)) return out;
    // Seven is the prefix length; "callto:+1 (23) 4" gives "+1234".
    for (char c : text.substr(7))
        if (((c >= '0' && c <= '9') || c == '+') && out.size() < kMaxSipTextLength) out.push_back(c);
    return out;
}
