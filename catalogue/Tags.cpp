/*
 * Reads values out of flat tagged text by plain substring search, and turns style and presence
 * texts into records, numbers and flags. The numeric field readers go through GetTagValue, which
 * answers every failure with an empty string, so a missing field and a malformed one both end in
 * the caller's default. SetStyleText parses one text into the two style records held by an
 * element, and ParseUserStatus yields the flag bits that MakeStatusImageKey takes. The only state
 * kept between calls is the installed overlay maker; until one is set, image keys stay plain.
 */
#include "catalogue/Tags.h"

#include <cmath>
#include <cstdlib>
#include <exception>

#include "catalogue/BaseCatalog.h"
#include "platform/core/color.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

// "<key>" when lead is "<", "</key>" when it is "</".
static std::string TagText(std::string_view lead, std::string_view key)
{
    std::string tag;
    // The extra byte is for the ">", so the three appends fit in one allocation.
    tag.reserve(lead.size() + key.size() + 1);
    tag.append(lead).append(key).append(">");
    return tag;
}

// With key "a" and content "x<a>12</a>", the opening tag is found at 1, the value starts at 4, the
// closing tag is found at 6, and the result is "12".
std::string GetTagValue(std::string_view key, std::string_view content)
{
    const std::string open = TagText("<", key);
    const size_t start = content.find(open);
    if (start == std::string_view::npos) return {};
    const size_t from = start + open.size();
    const std::string close = TagText("</", key);
    // The search begins behind the opening tag, so a stray closing tag earlier in the content
    // cannot end the field.
    const size_t end = content.find(close, from);
    if (end == std::string_view::npos) return {};
    const std::string_view value = content.substr(from, end - from);
    // Fields do not nest: a second opening tag before the closing one means
    // the first field was never closed, and an unclosed field is empty.
    if (value.find(open) != std::string_view::npos) return {};
    return std::string(value);
}

// Also true for an unclosed or empty field, where GetTagValue returns an empty string; this is how
// a caller tells an empty field from a missing one.
bool HasTag(std::string_view key, std::string_view content)
{
    return content.find(TagText("<", key)) != std::string_view::npos;
}

int GetTagInt(std::string_view key, std::string_view content, int def)
{
    int n = def;
    // The default is returned explicitly on failure, so nothing depends on what a failed
    // conversion leaves in n. "<n>12x</n>" with default 7 gives 7.
    return TryStrToInt(GetTagValue(key, content), n) ? n : def;
}

int GetTagIntOrZero(std::string_view key, std::string_view content)
{
    return GetTagInt(key, content, 0);
}

// ---------------------------------------------------------------------------
// More content readers

double GetTagFloat(std::string_view key, std::string_view content, double def)
{
    std::string v = GetTagValue(key, content);
    if (v.empty()) return def;
    // Commas become points before the check, so "1,5" reads as 1.5, while "1,234.5" ends up with
    // two points and falls back to the default.
    for (char& c : v) {
        if (c == ',') c = '.';
    }
    // Only a plain decimal number: optional sign, digits, one separator.
    size_t i = (v[0] == '-' || v[0] == '+') ? 1 : 0;
    bool digits = false, dot = false;
    for (; i < v.size(); ++i) {
        if (v[i] >= '0' && v[i] <= '9') {
            digits = true;
        } else if (v[i] == '.' && !dot) {
            dot = true;
        } else {
            return def;
        }
    }
    // Rejects texts such as "-" or "." that pass the character check without holding a number;
    // ".5" and "5." are accepted.
    if (!digits) return def;
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    // Catches a conversion that stopped before the end of the text, and a digit run too long for a
    // double, which strtod turns into infinity.
    if (end != v.c_str() + v.size() || !std::isfinite(d)) return def;
    // 1.23456 becomes 1234.56, rounds to 1235 and returns as 1.235; halves round away from zero.
    return std::round(d * 1000.0) / 1000.0;
}

// Unlike GetTagValue, a second start marker inside the result is kept: "[a[b]" between "[" and "]"
// gives "a[b".
std::string CopyBetween(std::string_view startMark, std::string_view endMark, std::string_view text)
{
    const size_t s = text.find(startMark);
    if (s == std::string_view::npos) return {};
    const size_t from = s + startMark.size();
    const size_t e = text.find(endMark, from);
    if (e == std::string_view::npos) return {};
    return std::string(text.substr(from, e - from));
}

namespace {

// The double-quoted value of ` NAME="..."` inside a tag text; false when
// the attribute is not there.
bool ReadQuotedAttribute(std::string_view tag, std::string_view name, std::string& value)
{
    const std::string mark = std::string(name) + "=\"";
    size_t p = 0;
    while ((p = tag.find(mark, p)) != std::string_view::npos) {
        // The attribute name must stand on its own, not end a longer name.
        if (p == 0 || tag[p - 1] == ' ' || tag[p - 1] == '\t' || tag[p - 1] == '\r' || tag[p - 1] == '\n') {
            const size_t from = p + mark.size();
            const size_t end = tag.find('"', from);
            // The quote is looked for only inside the tag text; when it is missing, value keeps
            // what the caller put there.
            if (end == std::string_view::npos) return false;
            value.assign(tag.substr(from, end - from));
            return true;
        }
        // Moves past a rejected match so the loop advances. In `XVALUES="1" VALUES="2"` the first
        // hit is skipped and the value is 2.
        p += mark.size();
    }
    return false;
}

}  // namespace

bool ParseSelectInputOptions(std::string_view html, std::string_view selectName, std::string& values,
                             std::string& options, std::string_view valuesAttr, std::string_view optionsAttr)
{
    values.clear();
    options.clear();
    // Matched literally, including letter case, spacing and attribute order. The closing quote
    // keeps the name "city" from matching "city2".
    const std::string head = "<INPUT TYPE=\"SELECT\" NAME=\"" + std::string(selectName) + "\"";
    const size_t start = html.find(head);
    if (start == std::string_view::npos) return false;
    size_t end = html.find('>', start);
    // A tag without ">" is read to the end of the template instead of being rejected.
    if (end == std::string_view::npos) end = html.size();
    const std::string_view tag = html.substr(start, end - start);
    // The results are ignored on purpose: a missing attribute leaves its output empty from the
    // clearing above, and the input still counts as found.
    ReadQuotedAttribute(tag, valuesAttr, values);
    ReadQuotedAttribute(tag, optionsAttr, options);
    return true;
}

// ---------------------------------------------------------------------------
// Documents

std::string MergeSkinDocument(std::string_view skin, std::string_view element)
{
    static constexpr std::string_view kEdit = "<edit ";
    const size_t s = skin.find(kEdit);
    if (s == std::string_view::npos) return std::string(skin);
    std::string out(skin.substr(0, s));
    out += kEdit;
    const size_t e = element.find(kEdit);
    if (e != std::string_view::npos) out += element.substr(e + kEdit.size());
    return out;
}

// ---------------------------------------------------------------------------
// References

std::string GetElementRef(const TBaseElement* element)
{
    if (!element || !element->Catalog()) return "nil";
    return std::to_string(element->GetCatalogID()) + ":" + element->Catalog()->GetElementKey(element);
}

std::string JoinElementRefs(const std::vector<TBaseElement*>& list, char separator)
{
    std::string out;
    bool first = true;
    for (const TBaseElement* e : list) {
        // Null entries vanish without a separator, whereas an element without a catalogue still
        // contributes "nil". The flag, not the index, decides on the separator, so a leading null
        // leaves no stray one.
        if (!e) continue;
        if (!first) out += separator;
        out += GetElementRef(e);
        first = false;
    }
    return out;
}

namespace {

// A decimal integer, unsigned or with a minus sign.
bool ParseInt(std::string_view s, int& n)
{
    return !s.empty() && s.front() != '+' && TryStrToInt(s, n);
}

}  // namespace

// For catalogue 2, the text "2:15;3:7 2:15" gives 15, 15.
void CollectCatalogIDs(int catalog, std::vector<int>& ids, std::string_view text)
{
    ids.clear();
    size_t i = 0;
    while (i < text.size()) {
        // A minus sign is not part of a run, so "2:-5" breaks into "2:" and "5", and neither is
        // taken as a reference.
        const auto isRun = [](char c) { return (c >= '0' && c <= '9') || c == ':'; };
        if (!isRun(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && isRun(text[j])) ++j;
        const std::string_view run = text.substr(i, j - i);
        // Advanced before the checks below, because each of their continue statements relies on
        // the run being consumed already.
        i = j;
        const size_t colon = run.find(':');
        if (colon == std::string_view::npos) continue;
        int cat = 0, id = 0;
        // Only the first colon splits the run, so "1:2:3" leaves "2:3" as the id, which is no
        // integer, and the whole run is dropped.
        if (!ParseInt(run.substr(0, colon), cat) || !ParseInt(run.substr(colon + 1), id)) continue;
        if (cat == catalog) ids.push_back(id);
    }
}

// ---------------------------------------------------------------------------
// Styles

namespace {

// A colour name or a number; false when it converts to neither.
bool ConvertColor(const std::string& text, uint32_t& color)
{
    try {
        color = StringToColor(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void ParseStyleRecord(std::string_view styleText, std::string_view prefix, TStyleRecord& record)
{
    // Starts from defaults so that a reused record keeps nothing from an earlier text.
    record = TStyleRecord();
    // Finds "<prefix><name>:" with exact letter case and takes the text up to the next ";" or the
    // end. The present flag separates an empty value from an absent one.
    const auto value = [&](std::string_view name, bool& present) {
        const std::string mark = std::string(prefix) + std::string(name) + ":";
        const size_t p = styleText.find(mark);
        present = p != std::string_view::npos;
        if (!present) return std::string();
        const size_t from = p + mark.size();
        size_t end = styleText.find(';', from);
        if (end == std::string_view::npos) end = styleText.size();
        return std::string(styleText.substr(from, end - from));
    };
    bool present = false;
    const std::string fs = Cp1251Lower(value("FontStyle", present));
    // Set even when no known style word follows, which makes an explicit regular font (bits 0)
    // different from no font style. "fsBold,fsUnderline" gives 1 + 4 = 5.
    record.HasFontStyle = present;
    if (present) {
        if (fs.find("fsbold") != std::string::npos) record.FontStyle |= kFontBold;
        if (fs.find("fsitalic") != std::string::npos) record.FontStyle |= kFontItalic;
        if (fs.find("fsunderline") != std::string::npos) record.FontStyle |= kFontUnderline;
        if (fs.find("fsstrikeout") != std::string::npos) record.FontStyle |= kFontStrikeOut;
    }
    const auto colour = [&](std::string_view name, bool& flag, uint32_t& out) {
        bool there = false;
        const std::string v = value(name, there);
        flag = there && ConvertColor(v, out);
        // An absent or unconvertible colour goes back to the "none" value, so flag and colour
        // agree.
        if (!flag) out = kStyleColorNone;
    };
    colour("FontColor", record.HasFontColor, record.FontColor);
    colour("BgColor", record.HasBgColor, record.BgColor);
    colour("BrdColor", record.HasBrdColor, record.BrdColor);
}

void SetStyleText(TBaseElement* element, std::string_view text)
{
    if (!element) return;
    if (text.empty()) {
        element->SetStyle(nullptr);
        return;
    }
    TStyleObj& style = element->EnsureStyle();
    // Both records are rewritten from the same text; a text with only "cat" entries resets the
    // "ter" record.
    ParseStyleRecord(text, "ter", style.Ter);
    ParseStyleRecord(text, "cat", style.Cat);
}

void SetCommandElementStyle(TBaseElement* element, int /*kind*/)
{
    if (!element) return;
    TStyleObj& style = element->EnsureStyle();
    // Colour and flag are set together, as the parser does; the other fields of an existing style
    // stay as they were.
    style.Cat.FontColor = clNavy;
    style.Cat.HasFontColor = true;
}

// ---------------------------------------------------------------------------
// Presence

int ParseUserStatus(std::string_view text, bool present, uint8_t& flags)
{
    flags = 0;
    if (!present) return kStatusOffline;
    const std::string t = Cp1251Lower(text);
    if (t.find("sipvoip") != std::string::npos) flags |= kStatusFlagPhone;
    if (t.find("linebusy") != std::string::npos) flags |= kStatusFlagLineBusy;
    // The status word counts only at the start of the text, while the phone and busy flags above
    // are found anywhere in it.
    if (t.rfind("away", 0) == 0) return kStatusAway;
    if (t.rfind("na", 0) == 0) return kStatusNA;
    if (t.rfind("dnd", 0) == 0) {
        flags |= kStatusFlagDND;
        // Needs a semicolon on both sides: "dnd;away;" gives away with the DND flag, but
        // "dnd;away" stays online with that flag.
        if (t.find(";away;") != std::string::npos) return kStatusAway;
        if (t.find(";na;") != std::string::npos) return kStatusNA;
    }
    return kStatusOnline;
}

std::string StatusCaption(int status)
{
    static const char* const kCaptions[] = {"В Сети ", "Не в Сети ", "Отошел ", "Отошел надолго ",
                                            "Не беспокоить "};
    // Number 5 has a caption although ParseUserStatus does not return it; there, do-not-disturb is
    // a flag beside the status.
    if (status < 1 || status > 5) return {};
    return W(kCaptions[status - 1]);
}

namespace {

TStatusOverlayMaker& OverlayMaker()
{
    // A function-local static is built on first use, so a maker may be installed even while other
    // statics are still being initialised.
    static TStatusOverlayMaker maker;
    return maker;
}

}  // namespace

void SetStatusOverlayMaker(TStatusOverlayMaker maker)
{
    OverlayMaker() = std::move(maker);
}

std::string MakeStatusImageKey(uint8_t statusFlags, bool hasLiveMessage, bool attentionOn, bool fired)
{
    std::string key = "LINE_STATUSES";
    const TStatusOverlayMaker& make = OverlayMaker();
    // Calling an empty std::function would throw, so without a maker the flags have no effect.
    if (!make) return key;
    // Each step wraps the key built so far, so reordering changes the key. Live message plus DND
    // gives make("DND", 0, make("LIVE_MESSAGE_INSTATUS", 0, "LINE_STATUSES")).
    if (hasLiveMessage) key = make("LIVE_MESSAGE_INSTATUS", 0, key);
    if (attentionOn) key = make("BTN_ATTENTION_ON", 1, key);
    if (fired) key = make("MARK_UNDER", 4, key);
    if (statusFlags & kStatusFlagDND) key = make("DND", 0, key);
    return key;
}
