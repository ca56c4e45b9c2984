/*
 * Turns stored option texts and the server's update announcement into values, and decides whether
 * that announcement offers something newer. A text that does not parse ends in the fallback, 0 or
 * false, not in an exception. Announcement content passes through TagText and then ToInt into a
 * TControlVersion, which the two comparisons judge: one against the running build number, the
 * other against the last part of a dotted version. Nothing is kept between calls.
 */
#include "client/settings/SettingsText.h"

#include <charconv>
#include <exception>

#include "platform/core/color.h"

namespace {

std::string Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// The text between the first <tag> and the next </tag>.
bool TagText(std::string_view content, std::string_view tag, std::string& out)
{
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    const size_t a = content.find(open);
    if (a == std::string_view::npos)
        return false;
    const size_t from = a + open.size();
    const size_t b = content.find(close, from);
    if (b == std::string_view::npos)
        return false;
    out = Trim(content.substr(from, b - from));
    return true;
}

// Takes the whole text or nothing: no spaces, no plus sign. For "12x" v already holds 12 when the
// end test fails, so a caller must not use v after false.
bool ToInt(const std::string& s, int& v)
{
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

// ---------------------------------------------------------------- readers

std::string ReadQuotedValue(std::string_view Stored)
{
    if (Stored.empty() || Stored.front() != '"')
        return std::string(Stored);
    std::string out;
    size_t i = 1;
    for (; i < Stored.size(); ++i) {
        if (Stored[i] == '"') {
            if (i + 1 < Stored.size() && Stored[i + 1] == '"') {
                out += '"';
                ++i;
                continue;
            }
            break;  // the closing mark
        }
        out += Stored[i];
    }
    // An empty quoted part with text behind it, as in ""abc, yields abc. A lone opening mark
    // leaves i at the size and skips this, so substr is not called past the end.
    if (out.empty() && i < Stored.size())
        return std::string(Stored.substr(i + 1));
    return out;
}

std::string QuoteValue(std::string_view Value)
{
    std::string out = "\"";
    for (char c : Value) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

uint32_t ReadColorText(std::string_view Text, uint32_t Fallback)
{
    try {
        return StringToColor(Text);
    } catch (const std::exception&) {
        return Fallback;
    }
}

int ReadIntText(std::string_view Text, int Fallback)
{
    while (!Text.empty() && Text.front() == ' ')
        Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ')
        Text.remove_suffix(1);
    // from_chars takes a minus but no plus, so "+5" needs its sign removed; "+" alone becomes
    // empty and gives Fallback.
    if (!Text.empty() && Text.front() == '+')
        Text.remove_prefix(1);
    int v = 0;
    auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
    if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size())
        return Fallback;
    return v;
}

// ---------------------------------------------------------------- readers

bool ReadControlVersion(std::string_view Content, TControlVersion& Out)
{
    Out = TControlVersion();
    std::string ver;
    const bool hasVer = TagText(Content, "ver", ver);
    Out.HasNewVer = TagText(Content, "newver", Out.NewVer);
    Out.HasUrl = TagText(Content, "url", Out.Url);
    // Clears what ToInt may have left from "12x" and turns a negative number to 0, which no
    // Running build is below.
    if (!hasVer || !ToInt(ver, Out.Ver) || Out.Ver < 0)
        Out.Ver = 0;
    return hasVer || Out.HasNewVer || Out.HasUrl;
}

bool NewerBuildAvailable(uint16_t Running, std::string_view Content, std::string& Url)
{
    TControlVersion v;
    if (!ReadControlVersion(Content, v))
        return false;
    if (Running >= v.Ver || v.Url.empty())
        return false;
    Url = v.Url;
    return true;
}

bool PageNewerVersion(const std::string& Current, std::string_view Content, std::string& Url,
                      std::string& NewVersionText)
{
    TControlVersion v;
    if (!ReadControlVersion(Content, v) || !v.HasNewVer || !v.HasUrl || v.Url.empty())
        return false;
    const std::string current = Trim(Current);
    int parts[4] = {0, 0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = current.find('.', start);
        const std::string part = current.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // "1.0.0" fails at i = 2, where no dot follows and a part is still due.
        if (!ToInt(part, parts[i]) || (i < 3 && dot == std::string::npos))
            return false;
        start = dot == std::string::npos ? current.size() : dot + 1;
    }
    int newver = 0;
    if (!ToInt(v.NewVer, newver) || parts[3] >= newver)
        return false;
    Url = v.Url;
    NewVersionText = current.substr(0, current.rfind('.') + 1) + v.NewVer;
    return true;
}

uint32_t ReminderIntervalMs(int Index)
{
    static constexpr uint32_t kIntervals[] = {3600000, 10800000, 18000000, 25200000, 86400000};
    return Index >= 0 && Index < 5 ? kIntervals[Index] : 0;
}

