/*
 * Converts colour values to text and back through one constant table, scanned from the top in both
 * directions. Writing falls back to hexadecimal when no entry has the value; reading tries the
 * names first, then a number parser, and raises when both fail. Nothing here changes shared state.
 */
#include "platform/core/color.h"

#include <cstdio>

#include "platform/core/format.h"

namespace {

// One table row; several rows may hold the same value under different names.
struct TColorName {
    TColor color;
    const char* name;
};

// The named colours, in the order a value is looked up: the first entry of
// a value gives its name (clSilver, not clLtGray).
constexpr TColorName kColorNames[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clActiveBorder, "clActiveBorder"},
    {clActiveCaption, "clActiveCaption"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clBackground, "clBackground"},
    {clBtnFace, "clBtnFace"},
    {clBtnHighlight, "clBtnHighlight"},
    {clBtnShadow, "clBtnShadow"},
    {clBtnText, "clBtnText"},
    {clCaptionText, "clCaptionText"},
    {clDefault, "clDefault"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clGrayText, "clGrayText"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clHotLight, "clHotLight"},
    {clInactiveBorder, "clInactiveBorder"},
    {clInactiveCaption, "clInactiveCaption"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clInfoBk, "clInfoBk"},
    {clInfoText, "clInfoText"},
    {clMenu, "clMenu"},
    {clMenuBar, "clMenuBar"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuText, "clMenuText"},
    {clNone, "clNone"},
    {clScrollBar, "clScrollBar"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clWindowText, "clWindowText"},
    // Aliases: read, never written.
    {clLtGray, "clLtGray"},
    {clDkGray, "clDkGray"},
};

// Folds only a to z, so the result does not depend on the locale and other bytes must match
// exactly.
bool SameAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The digit's value from 0 to 15, or -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An integer text as a 32-bit value; false when it is not one.
bool ParseColorNumber(std::string_view s, TColor* out)
{
    // Leading spaces are skipped, but a trailing one is refused as a bad digit: " 12" parses, "12
    // " does not.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    // The sign comes before the hexadecimal prefix, so "-$10" is read and "$-10" is not.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // No digits are left, as in an empty text, "-", "$" or "0x".
    if (i >= s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        int d = hex ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) return false;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        // Checked after every digit, so v is at most 32 bits wide before the next multiplication
        // and cannot overflow its 64 bits, however long the text.
        if (v > 0xFFFFFFFFull) return false;
    }
    // Decimal values are signed 32-bit numbers; hexadecimal ones fill all
    // 32 bits.
    if (!hex && v > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
    // The negated value wraps to 32 bits: "-1" gives $FFFFFFFF. "-$80000000" is the lowest
    // accepted and "-$80000001" is refused.
    if (hex && negative && v > 0x80000000ull) return false;
    *out = static_cast<TColor>(negative ? (0 - v) : v);
    return true;
}

}  // namespace

bool ColorToIdent(TColor color, std::string* name)
{
    // The first match wins, so the order of the table decides the name: $C0C0C0 gives clSilver
    // because clLtGray stands further down.
    for (const TColorName& c : kColorNames) {
        if (c.color == color) {
            *name = c.name;
            return true;
        }
    }
    return false;
}

bool IdentToColor(std::string_view name, TColor* color)
{
    // Aliases are found here too, so "clLtGray" reads as $C0C0C0 and is written back as
    // "clSilver".
    for (const TColorName& c : kColorNames) {
        if (SameAscii(c.name, name)) {
            *color = c.color;
            return true;
        }
    }
    return false;
}

std::string ColorToString(TColor color)
{
    std::string name;
    if (ColorToIdent(color, &name)) return name;
    // Needs 10 bytes: the "$", eight digits and the terminating zero.
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%.8X", static_cast<unsigned>(color));
    return buf;
}

TColor StringToColor(std::string_view text)
{
    // Both attempts write color only on success. A number need not come back as one: "255" gives
    // $000000FF, which ColorToString writes as "clRed".
    TColor color = 0;
    if (IdentToColor(text, &color)) return color;
    if (ParseColorNumber(text, &color)) return color;
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}
