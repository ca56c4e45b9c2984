/*
 * Cleans, splits and scores phone numbers, keeps them in typed lists, and turns such lists into
 * contact XML and an HTML card. Text from outside goes through AddPhoneList, which splits it at
 * commas, cleans each item and adds it once. The XML groups numbers by type and names the default
 * type; the reader loads that type first, which is how the first entry of a list stays the
 * default. Scoring works on text already split at "#", and lower scores are better. Apart from the
 * e-mail suffix used by the card, the functions share no changing state.
 */
#include "catalogue/PhoneNumbers.h"

#include <array>

#include "SDK/StrFunctions.h"
#include "SDK/Xml.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"

namespace {

// Indexed by the kPhoneType constants, so the order must follow them. These names are both the
// tags of the contact XML and the values of defpt; changing one makes stored contacts unreadable
// for that type.
constexpr std::array<const char*, kPhoneTypeCount> kTypeNames = {"ptOther", "ptLumer", "ptInner", "ptMobile",
                                                                 "ptWork",  "ptHome",  "ptFax"};
// Same order as the types. Entry 0 also serves as the caption for unknown types. Held as UTF-8 and
// converted by W when used.
constexpr std::array<const char*, kPhoneTypeCount> kTypeCaptionsUtf8 = {
    "Другой", "Люмер", "Внутренний", "Сотовый", "Рабочий", "Домашний", "Факс"};

// Windows-1251 bytes of the letter that stands for "extension" in numbers
// written by hand ("доб."): capital and small De.
constexpr unsigned char kCapitalDe = 0xC4;
constexpr unsigned char kSmallDe = 0xE4;

// The minimum length of two different numbers that may still match by their
// last seven digits (a local number alone says too little).
constexpr size_t kMinTailMatchLength = 8;
constexpr size_t kTailLength = 7;

// Calls fn for every trimmed, non-empty item of a ","-separated text.
template <class F>
void ForEachItem(std::string_view text, F fn)
{
    // For "12, ,34" fn gets 12 and 34. At the last item comma becomes text.size(), so start ends
    // one past the text and the loop stops.
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        const std::string_view item = TrimControls(text.substr(start, comma - start));
        if (!item.empty())
            fn(item);
        start = comma + 1;
    }
}

// The search goes on behind each hit in the source text, so a replacement that itself contains the
// searched text is not expanded again. `what` must not be empty, as pos would then never advance.
std::string ReplaceAllOf(std::string_view text, std::string_view what, std::string_view with)
{
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(what, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(with);
        pos = hit + what.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Raw markup put into cards unescaped. There is no lock, so it must not be set while another
// thread builds a card.
std::string EmailSuffix;

}  // namespace

// ---------------------------------------------------------------------------
// TPhoneNumbers

TPhoneNumber* TPhoneNumbers::Add(const std::string& number, int type)
{
    // The type is cut to one byte and not checked; callers with foreign values use ClampPhoneType
    // first. Entries live on the heap, so the returned pointer survives later additions, until the
    // list is cleared.
    FItems.push_back(std::make_unique<TPhoneNumber>(number, static_cast<uint8_t>(type)));
    return FItems.back().get();
}

TPhoneNumber* TPhoneNumbers::AddUnique(const std::string& number, int type)
{
    // The first type wins: adding 123 as mobile and then as work leaves one mobile entry and
    // answers nullptr the second time.
    if (number.empty() || Find(number))
        return nullptr;
    return Add(number, type);
}

void TPhoneNumbers::Assign(const TObject* other)
{
    Clear();
    const auto* src = dynamic_cast<const TPhoneNumbers*>(other);
    if (!src || src == this)
        return;
    // Makes new entries in the same order, so the copy has the same default number and shares
    // nothing with the source.
    for (const auto& item : src->FItems)
        Add(item->Number, item->Type);
}

TPhoneNumber* TPhoneNumbers::Find(std::string_view number) const
{
    for (const auto& item : FItems)
        if (item->Number == number)
            return item.get();
    return nullptr;
}

TPhoneNumber* TPhoneNumbers::GetItem(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return FItems[static_cast<size_t>(index)].get();
}

std::string TPhoneNumbers::JoinByType(int type, std::string_view separator) const
{
    std::string out;
    bool first = true;
    for (const auto& item : FItems) {
        if (item->Type != type)
            continue;
        if (!first)
            out.append(separator);
        out += item->Number;
        first = false;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Types

int PhoneTypeByKey(std::string_view key, int def)
{
    // Keys are compared exactly, with case, unlike the names in PhoneTypeByName.
    if (key == "short_lumer" || key == "long_lumer")
        return kPhoneTypeLumer;
    if (key == "internal_number")
        return kPhoneTypeInner;
    if (key == "cellular")
        return kPhoneTypeMobile;
    if (key == "user_phone")
        return kPhoneTypeWork;
    if (key == "home_phone")
        return kPhoneTypeHome;
    if (key == "subnumber")
        return kPhoneTypeOther;
    return def;
}

std::string PhoneTypeName(int type)
{
    if (type < 0 || type >= kPhoneTypeCount)
        return {};
    return kTypeNames[static_cast<size_t>(type)];
}

int PhoneTypeByName(std::string_view text)
{
    const std::string lower = Cp1251Lower(text);
    for (int t = 0; t < kPhoneTypeCount; ++t)
        if (lower == Cp1251Lower(kTypeNames[static_cast<size_t>(t)]))
            return t;
    // An unknown name cannot be told from ptOther by the result.
    return kPhoneTypeOther;
}

int ClampPhoneType(int n)
{
    return n >= 0 && n < kPhoneTypeCount ? n : kPhoneTypeOther;
}

std::string PhoneTypeCaption(int type)
{
    // Type 0x83 becomes 3 and gets the mobile caption.
    const int t = type & 0x7F;
    if (t < 1 || t >= kPhoneTypeCount)
        return W(kTypeCaptionsUtf8[0]);
    return W(kTypeCaptionsUtf8[static_cast<size_t>(t)]);
}

// ---------------------------------------------------------------------------
// Numbers

std::string CleanPhoneNumber(std::string_view text, bool keepPlus)
{
    std::string out;
    out.reserve(text.size());
    // With keepPlus, "+7 (495) 123-45-67 доб. 12" becomes +74951234567#12: the small De turns into
    // "#" and the other letters, the dot and the blanks drop out. The index test looks at the
    // position in the source text, so a small De that opens the text is dropped rather than
    // starting an extension.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= '0' && c <= '9') || c == '#' || c == '*')
            out.push_back(static_cast<char>(c));
        else if (c == '+' && keepPlus)
            out.push_back('+');
        else if (c == kCapitalDe || (c == kSmallDe && i > 0))
            out.push_back('#');
    }
    return out;
}

bool IsPhoneNumberText(std::string_view text)
{
    if (TrimControls(text).empty())
        return false;
    constexpr std::string_view allowed = "0123456789(-+)# ";
    // Runs over the untrimmed text: trimming serves only the test for emptiness, so a trailing tab
    // is refused while a blank passes. No digit is required.
    for (char c : text)
        if (allowed.find(c) == std::string_view::npos)
            return false;
    return true;
}

void SplitPhoneExtension(std::string_view text, std::string& extension, std::string& number)
{
    // Later "#" signs stay in the extension: 123#4#5 gives 123 and 4#5. The text must not be a
    // view into either output string, since the first is written before the text is read for the
    // second.
    const size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        number.assign(text);
        extension.clear();
        return;
    }
    number.assign(text.substr(0, hash));
    extension.assign(text.substr(hash + 1));
}

std::string PhoneTail7(std::string_view number)
{
    // Counts characters, not digits, so the number should be cleaned and have its extension split
    // off first.
    if (number.size() <= kTailLength)
        return std::string(number);
    return std::string(number.substr(number.size() - kTailLength));
}

int MatchPhoneNumbers(std::string_view number, std::string_view extension, std::string_view stored)
{
    std::string storedExt, storedNumber;
    SplitPhoneExtension(stored, storedExt, storedNumber);
    int score = 0;
    // The gap of 10 ranks extensions above number equality: a tail match with the right extension
    // (1) beats the same number without it (10). For one query the scores are unambiguous, because
    // 10 needs an extension in the query and a base of 11 needs none.
    if (extension != storedExt) {
        if (storedExt.empty())
            score = 10;
        else if (!extension.empty())
            return -1;
        else
            score = 11;
    }
    if (number == storedNumber)
        return score;
    // The seven-digit 1234567 does not match 74951234567, though the tails are equal. The test
    // also keeps the subtractions below from wrapping around.
    if (number.size() < kMinTailMatchLength || storedNumber.size() < kMinTailMatchLength)
        return -1;
    // 84951234567 and 74951234567 share 1234567 and score 1; if only the query has an extension,
    // 11.
    if (number.substr(number.size() - kTailLength) == std::string_view(storedNumber).substr(storedNumber.size() - kTailLength))
        return score + 1;
    return -1;
}

void AddPhoneList(std::string_view text, int type, TPhoneNumbers& numbers)
{
    // An item without any usable character cleans to an empty text, which AddUnique refuses.
    ForEachItem(text, [&](std::string_view item) { numbers.AddUnique(CleanPhoneNumber(item, true), type); });
}

std::string FillDataTemplates(std::string_view templ, std::string_view items)
{
    std::string out;
    // The template <[DATA]> with items "a, b" gives <a>, <b>.
    ForEachItem(items, [&](std::string_view item) {
        if (!out.empty())
            out += ", ";
        out += ReplaceAllOf(templ, "[DATA]", item);
    });
    return out;
}

// ---------------------------------------------------------------------------
// Contact documents

std::string PhoneContactToXml(const std::string& name, const std::string& email, const std::string& link,
                              const TPhoneNumbers& numbers, int defaultType)
{
    TXMLGen gen;
    gen.AddElement("name", name);
    if (!email.empty())
        gen.AddElement("user_email", email);
    if (!link.empty())
        gen.AddElement("user_url", link);
    // Type 0 is left out because the reader assumes it when defpt is missing.
    if (defaultType != kPhoneTypeOther) {
        const std::string key = PhoneTypeName(defaultType);
        if (!key.empty())
            gen.AddElement("defpt", key);
    }
    // Grouping keeps the order within a type but not between types: mobile A, work B, mobile C
    // reads back as A, C, B. Numbers with a type outside 0 to 6 are not written. A comma inside a
    // number would split it on reading; CleanPhoneNumber removes commas.
    for (int t = 0; t < kPhoneTypeCount; ++t) {
        const std::string joined = numbers.JoinByType(t, ",");
        if (!joined.empty())
            gen.AddElement(PhoneTypeName(t), joined);
    }
    return EncodeWireText(gen.GetText());
}

void PhoneContactFromXml(std::string_view xml, std::string& name, std::string& email, std::string& link,
                         TPhoneNumbers& numbers)
{
    // Numbers are appended to the list without clearing it, so callers pass an empty one. The
    // other outputs are overwritten.
    const std::string text = DecodeWireText(xml);
    name = ExtractTagText("name", text);
    email = ExtractTagText("user_email", text);
    link = ExtractTagText("user_url", text);
    const std::string defKey = ExtractTagText("defpt", text);
    const int def = defKey.empty() ? kPhoneTypeOther : PhoneTypeByName(defKey);
    // Loading the default type first makes its first number entry 0, from which
    // GetDefaultPhoneType derives the type again. It also decides duplicates: a number listed
    // under two types keeps the default one.
    AddPhoneList(ExtractTagText(PhoneTypeName(def), text), def, numbers);
    for (int t = 0; t < kPhoneTypeCount; ++t)
        if (t != def)
            AddPhoneList(ExtractTagText(PhoneTypeName(t), text), t, numbers);
}

void SetContactCardEmailSuffix(std::string suffix)
{
    EmailSuffix = std::move(suffix);
}

const std::string& ContactCardEmailSuffix()
{
    return EmailSuffix;
}

std::string MakeContactCardHtml(const std::string& name, const std::string& email, const std::string& link,
                                bool withComment, bool withName, bool dialLinks, const TPhoneNumbers& numbers,
                                const std::string& comment)
{
    // Every value comes from other users or the server: it is escaped so it
    // reads as text and cannot add markup or leave its attribute.
    std::vector<std::string> lines;
    lines.push_back("<HTML><BODY>");
    lines.push_back("<TABLE>");
    if (withName)
        lines.push_back(W("<TR><TD>Имя: </TD><TD>") + EscapeHtml(name) + "</TD></TR>");
    if (!email.empty()) {
        lines.push_back("<TR><TD><i>E-Mail: </i></TD><TD>");
        // The suffix (the copy button) names its address as [DATA] too.
        lines.push_back(FillDataTemplates("<a href=\"mailto:[DATA]\">[DATA]</a>" + EmailSuffix, EscapeHtml(email)));
        lines.push_back("</TD></TR>");
    }
    if (!link.empty()) {
        lines.push_back(W("<TR><TD><i>Ссылка: </i></TD><TD>"));
        // Each comma-separated item becomes its own link, used both as target and as shown text.
        lines.push_back(FillDataTemplates("<a href=\"[DATA]\">[DATA]</a>", EscapeHtml(link)));
        lines.push_back("</TD></TR>");
    }
    if (numbers.Count() > 0) {
        lines.push_back(W("<TR><TD colspan=1>Номера телефонов: </TD></TR>"));
        // Builds one row per type in type order, whatever the order of the list; types without
        // numbers get no row.
        for (int t = 0; t < kPhoneTypeCount; ++t) {
            std::string cell;
            for (int i = 0; i < numbers.Count(); ++i) {
                const TPhoneNumber* n = numbers.GetItem(i);
                if (n->Type != t)
                    continue;
                if (!cell.empty())
                    cell += ", ";
                const std::string shown = EscapeHtml(n->Number);
                // Fax numbers stay plain text even with dialLinks.
                if (dialLinks && t != kPhoneTypeFax)
                    cell += "<a href=\"callto:" + shown + "\">" + shown + "</a>";
                else
                    cell += shown;
            }
            if (!cell.empty())
                lines.push_back("<TR><TD><i>" + PhoneTypeCaption(t) + ": </i></TD><TD>" + cell + "</TD></TR>");
        }
    } else {
        lines.push_back(W("<TR><TD colspan=1>Номера телефонов отсутствуют</TD></TR>"));
    }
    if (withComment && !comment.empty())
        lines.push_back(W("<TR><TD>Комментарий: </TD><TD>") + EscapeHtml(comment) + "</TD></TR>");
    lines.push_back("</TABLE>");
    lines.push_back("</BODY></HTML>");
    std::string out;
    // CRLF goes between lines only, so the card does not end with one.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += "\r\n";
        out += lines[i];
    }
    return out;
}
