#pragma once
// Phone numbers: the phone types, number cleaning and matching, typed number
// lists, the phone-contact XML document and its HTML card.
//
// A phone number text is digits, "#", "*" and an optional leading "+"; "#"
// starts an extension, which follows it.
//
// Phone types (one byte; bit 7 is ignored where a caption is made):
//   0 other (ptOther)   1 the company network (ptLumer)   2 internal (ptInner)
//   3 mobile (ptMobile) 4 work (ptWork)   5 home (ptHome)   6 fax (ptFax)
//
// Pure functions and plain objects, callable from any thread. Texts are
// windows-1251.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"

constexpr int kPhoneTypeOther = 0;
constexpr int kPhoneTypeLumer = 1;
constexpr int kPhoneTypeInner = 2;
constexpr int kPhoneTypeMobile = 3;
constexpr int kPhoneTypeWork = 4;
constexpr int kPhoneTypeHome = 5;
constexpr int kPhoneTypeFax = 6;
constexpr int kPhoneTypeCount = 7;

class TPhoneNumber : public TObject {
public:
    TPhoneNumber() = default;
    TPhoneNumber(std::string number, uint8_t type) : Number(std::move(number)), Type(type) {}
    std::string Number;
    uint8_t Type = 0;
};

// An owning list of numbers in insertion order; the first is the default.
class TPhoneNumbers : public TObject {
public:
    TPhoneNumbers() = default;
    TPhoneNumbers(const TPhoneNumbers&) = delete;
    TPhoneNumbers& operator=(const TPhoneNumbers&) = delete;

    // Appends; answers the entry (owned by the list).
    TPhoneNumber* Add(const std::string& number, int type);
    // Appends unless the number is empty or its text is already present
    // (whatever its type); nullptr then.
    TPhoneNumber* AddUnique(const std::string& number, int type);
    // Clears, then copies every entry of `other` when it is a TPhoneNumbers;
    // stays empty for any other object.
    void Assign(const TObject* other);
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    // The entry whose number text equals `number` exactly; nullptr if none.
    TPhoneNumber* Find(std::string_view number) const;
    // nullptr out of range.
    TPhoneNumber* GetItem(int index) const;
    // The numbers of that type joined by the separator.
    std::string JoinByType(int type, std::string_view separator) const;

private:
    std::vector<std::unique_ptr<TPhoneNumber>> FItems;
};

// The type of a users' content key: short_lumer and long_lumer 1,
// internal_number 2, cellular 3, user_phone 4, home_phone 5, subnumber 0;
// `def` for any other key.
int PhoneTypeByKey(std::string_view key, int def);
// The XML key of a type 0 to 6 ("ptOther"...); empty for other values.
std::string PhoneTypeName(int type);
// The type whose XML key equals the text ignoring case; 0 when none does.
int PhoneTypeByName(std::string_view text);
// n for 0 to 6, else 0.
int ClampPhoneType(int n);
// The caption of the type's low seven bits; "Другой" outside 1 to 6.
std::string PhoneTypeCaption(int type);

// Keeps digits, "#" and "*" (and "+" with keepPlus); a capital Д anywhere
// and a small д anywhere but in the first position become "#"; every other
// character is dropped.
std::string CleanPhoneNumber(std::string_view text, bool keepPlus);
// The trimmed text is not empty and every character is one of
// "0123456789(-+)# ".
bool IsPhoneNumberText(std::string_view text);
// Splits at the first "#": the number before it, the extension after it.
// Without "#" the number is the whole text and the extension empty.
void SplitPhoneExtension(std::string_view text, std::string& extension, std::string& number);
// The last 7 characters (the whole text when shorter).
std::string PhoneTail7(std::string_view number);
// The match score of a number and extension against a stored "number[#ext]"
// text; lower is better, -1 for no match: 0 the same number and extension;
// +10 when only the query has an extension, +11 when only the stored text
// has one, -1 for two different extensions; numbers that differ match (+1)
// only when both have 8 characters or more and their last 7 are equal.
int MatchPhoneNumbers(std::string_view number, std::string_view extension, std::string_view stored);
// Adds every trimmed, non-empty item of a ","-separated text, cleaned with
// "+" kept, with AddUnique.
void AddPhoneList(std::string_view text, int type, TPhoneNumbers& numbers);
// For every trimmed, non-empty item of a ","-separated text, the template
// with each "[DATA]" replaced by it; the results joined by ", ".
std::string FillDataTemplates(std::string_view templ, std::string_view items);

// The contact XML of one phone contact: the windows-1251 declaration, name,
// user_email and user_url (when not empty), defpt (the default type's key
// unless it is 0), then per type in type order its numbers joined by ",".
// Passed through EncodeWireText.
std::string PhoneContactToXml(const std::string& name, const std::string& email, const std::string& link,
                              const TPhoneNumbers& numbers, int defaultType);
// Reads a contact XML (also one starting with the UTF-8 byte-order mark):
// the numbers of the default type first, then the other types in order.
void PhoneContactFromXml(std::string_view xml, std::string& name, std::string& email, std::string& link,
                         TPhoneNumbers& numbers);

// The e-mail suffix the directory window puts behind e-mail links of contact
// cards (raw HTML of the program's own); empty until set. GUI thread.
void SetContactCardEmailSuffix(std::string suffix);
const std::string& ContactCardEmailSuffix();

// The HTML card of a contact, lines joined by CRLF. Every value (name,
// e-mail, link, numbers, comment) is HTML-escaped. With dialLinks every
// number but fax numbers is a "callto:" link.
std::string MakeContactCardHtml(const std::string& name, const std::string& email, const std::string& link,
                                bool withComment, bool withName, bool dialLinks, const TPhoneNumbers& numbers,
                                const std::string& comment);
