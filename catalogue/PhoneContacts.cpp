/*
 * Holds phone contacts as catalogue elements read from and written to contact XML, and finds the
 * element behind a number or the numbers of an element. A contact's numbers come from the element
 * in memory, those of other elements from the PHONES table through the bridge of the catalogue's
 * client. The lookup by SIP address reduces the address to a cleaned number and passes it to the
 * lookup by phone, which ranks contacts and table rows on one score scale. Exceptions of a query
 * are swallowed, so a caller sees fewer results or false instead of an error.
 */
#include "catalogue/PhoneContacts.h"

#include <algorithm>
#include <exception>

#include "SDK/ADOSimpleBridge.h"
#include "platform/core/stringlist.h"

namespace {

// Set by the constructor and cleared by the destructor of TPhoneCntCatalog; not owned.
TPhoneCntCatalog* GPhoneContacts = nullptr;

// Start value for the best score. It must stay above the worst score of MatchPhoneNumbers, 12 (11
// for a missing extension plus 1 for a tail match), or the first candidate would not be taken.
constexpr int kBestNone = 1000;

TADOSimpleBridge* OpenCatalogDb(TBaseCatalog* catalog)
{
    if (!catalog || !catalog->Client())
        return nullptr;
    TADOSimpleBridge* b = catalog->Client()->Bridge();
    return TADOSimpleBridge::IsConnected(b) ? b : nullptr;
}

void AddOnce(TElements& list, TBaseElement* element)
{
    // A contact with two matching numbers, or an element with two matching PHONES rows, must count
    // once; twice in the list it would look like an ambiguous result.
    if (std::find(list.begin(), list.end(), element) == list.end())
        list.push_back(element);
}

// Takes a candidate of the given score: a better one replaces the list, an
// equal one joins it.
void Consider(TElements& candidates, int& best, TBaseElement* element, int score)
{
    // A null element, such as a PHONES row whose element is not in the model, must not lower best,
    // or it would push out real candidates.
    if (score < 0 || !element)
        return;
    // Scores 11, 1, 1 for A, B, C leave B and C: B replaces A, then C joins B.
    if (score < best) {
        candidates.assign(1, element);
        best = score;
    } else if (score == best) {
        AddOnce(candidates, element);
    }
}

std::string TrimRight(std::string_view s)
{
    size_t e = s.size();
    // The cast matters: Cyrillic windows-1251 bytes are negative where char is signed and would be
    // trimmed as if they were blanks.
    while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(0, e));
}

// A phone contact's first number (its default); false when it has none.
bool ContactDefaultPhone(const TPhoneCntElement& contact, int& type, std::string& number)
{
    // type and number are written only on success, so the caller's values survive a false answer.
    const TPhoneNumber* first = contact.Numbers() ? contact.Numbers()->GetItem(0) : nullptr;
    if (!first)
        return false;
    number = first->Number;
    type = first->Type;
    return true;
}

// A text in double quotes loses them, doubled quotes inside becoming one;
// any other text stays as it is.
std::string Dequote(const std::string& s)
{
    if (s.size() < 2 || s.front() != '"')
        return s;
    // Starts behind the opening quote and stops at the first single quote, dropping what follows
    // it. "A ""B""" in its outer quotes gives A "B".
    std::string out;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
                out.push_back('"');
                ++i;
                continue;
            }
            return out;
        }
        out.push_back(s[i]);
    }
    return s;  // no closing quote: not a quoted text
}

}  // namespace

// ---------------------------------------------------------------------------
// TPhoneCntElement

std::string TPhoneCntElement::GetXml() const
{
    // Stands in for the missing list of an element that has not been through SetXml, since
    // PhoneContactToXml takes a reference.
    static const TPhoneNumbers kNone;
    return PhoneContactToXml(Name(), FEmail, FLink, FNumbers ? *FNumbers : kNone, GetDefaultPhoneType());
}

void TPhoneCntElement::SetXml(const std::string& xml)
{
    constexpr uint8_t kCleared = kHidden | kDeleted | kPlaceholder;
    // Without the FNumbers test a new element whose empty XML equals the text would keep a null
    // list.
    if (FNumbers && GetXml() == xml) {
        if (Flags() & kCleared) {
            SetFlag(kCleared, false);
            Changed();
        }
        return;
    }
    std::string name, email, link;
    // PhoneContactFromXml appends to the list it gets, so it is given a new one and the old list
    // is replaced as a whole.
    auto numbers = std::make_unique<TPhoneNumbers>();
    PhoneContactFromXml(xml, name, email, link, *numbers);
    SetName(std::move(name));
    FEmail = std::move(email);
    FLink = std::move(link);
    FNumbers = std::move(numbers);
    // Reported last, when name, e-mail, link and numbers already hold the new values.
    Changed();
}

int TPhoneCntElement::GetDefaultPhoneType() const
{
    if (!FNumbers || FNumbers->Count() == 0)
        return kPhoneTypeOther;
    return FNumbers->GetItem(0)->Type;
}

std::string TPhoneCntElement::GetSearchText() const
{
    std::string text = Name();
    if (!FEmail.empty())
        text += " " + FEmail;
    if (FNumbers)
        for (int i = 0; i < FNumbers->Count(); ++i)
            text += " " + FNumbers->GetItem(i)->Number;
    // Lower-cased here because Search compares bytes and expects its text lower-cased by the
    // caller.
    return Cp1251Lower(text);
}

// ---------------------------------------------------------------------------
// TPhoneCntCatalog

TPhoneCntCatalog::TPhoneCntCatalog(TBaseCatalogClient* client, int number) : TBaseCatalog(client, number)
{
    GPhoneContacts = this;
}

TPhoneCntCatalog::~TPhoneCntCatalog()
{
    // A newer catalogue may have taken the pointer over; freeing the older one must not clear it.
    if (GPhoneContacts == this)
        GPhoneContacts = nullptr;
}

TElementClass TPhoneCntCatalog::GetElementClass() const
{
    return &ElementClassOf<TPhoneCntElement>;
}

void TPhoneCntCatalog::Search(TElements& list, const std::string& lowerText)
{
    for (int i = 0; i < Count(); ++i) {
        auto* contact = dynamic_cast<TPhoneCntElement*>(GetItem(i));
        // An empty search text is found in every string, so it adds all visible contacts.
        if (contact && contact->IsVisible() && contact->GetSearchText().find(lowerText) != std::string::npos)
            AddOnce(list, contact);
    }
}

TPhoneCntCatalog* PhoneContactsCatalog()
{
    return GPhoneContacts;
}

// ---------------------------------------------------------------------------
// Lookups

void LoadElementPhones(TBaseCatalog* catalog, const TBaseElement* element, TPhoneNumbers& numbers)
{
    numbers.Clear();
    if (!element)
        return;
    if (const auto* contact = dynamic_cast<const TPhoneCntElement*>(element)) {
        if (contact->Numbers())
            numbers.Assign(contact->Numbers());
        // A contact without numbers ends here with an empty list; PHONES is not asked for
        // contacts.
        return;
    }
    TADOSimpleBridge* b = OpenCatalogDb(catalog);
    if (!b)
        return;
    try {
        TBridgeSelect q(b);
        // Sorting by PH_IID puts row 0, the default number, first, which is where TPhoneNumbers
        // expects it. If reading fails midway, the rows added so far stay in the list.
        q.Open("SELECT PH_TYPE, PH_NUMB FROM PHONES WHERE PH_ELID=? AND PH_CATID=? ORDER BY PH_IID",
               {element->ID(), element->GetCatalogID()});
        for (; !q.Eof(); q.Next())
            numbers.Add(q.FieldAsString(1), ClampPhoneType(q.FieldAsInteger(0)));
    } catch (const std::exception&) {
    }
}

TBaseElement* FindElementByPhone(TBaseCatalog* catalog, std::string_view text, TElements* candidates)
{
    if (!catalog || !catalog->Client())
        return nullptr;
    TBaseCatalogClient* client = catalog->Client();
    std::string extension, number;
    SplitPhoneExtension(text, extension, number);
    // Checks the part before "#" only. The number is then compared as it stands, so the caller
    // should pass it without brackets, blanks and dashes, as FindElementBySipUri does through
    // CleanPhoneNumber.
    if (number.empty() || !IsPhoneNumberText(number))
        return nullptr;

    int best = kBestNone;
    TElements found;
    for (int i = 0; i < catalog->Count(); ++i) {
        auto* contact = dynamic_cast<TPhoneCntElement*>(catalog->GetItem(i));
        if (!contact || !contact->Numbers())
            continue;
        // Every number of the contact is scored, hidden and deleted contacts included.
        for (int n = 0; n < contact->Numbers()->Count(); ++n)
            Consider(found, best, contact, MatchPhoneNumbers(number, extension, contact->Numbers()->GetItem(n)->Number));
    }
    if (TADOSimpleBridge* b = OpenCatalogDb(catalog)) {
        try {
            TBridgeSelect q(b);
            // The tail condition narrows the rows cheaply: equal numbers have equal tails, and
            // different numbers match only by their last seven characters. MatchPhoneNumbers then
            // decides, as it also weighs length and extension.
            q.Open("SELECT PH_ELID, PH_CATID, PH_TYPE, PH_NUMB FROM PHONES WHERE PH_DELST=? AND PH_NUMB7=?",
                   {0, PhoneTail7(number)});
            for (; !q.Eof(); q.Next()) {
                const int score = MatchPhoneNumbers(number, extension, q.FieldAsString(3));
                // Rows that cannot enter the list are dropped before the element is looked up.
                if (score < 0 || score > best)
                    continue;
                Consider(found, best, client->FindElement(q.FieldAsInteger(0), q.FieldAsInteger(1)), score);
            }
        } catch (const std::exception&) {
        }
    }
    // Copied before the narrowing below, so the caller can offer a choice among all elements of
    // the best score even when nullptr is returned.
    if (candidates)
        *candidates = found;
    // Both passes run only while several elements are left; a lone match is returned without them.
    if (found.size() > 1)
        RemoveNestedElements(found);
    if (found.size() > 1)
        RemoveDeletedElements(found);
    return found.size() == 1 ? found.front() : nullptr;
}

TBaseElement* FindElementBySipUri(TBaseCatalog* catalog, std::string_view address, std::string& displayName)
{
    displayName.clear();
    const size_t sip = address.find("sip:");
    // No "sip:" means a bare number. The plus is dropped, yet a stored +74951234567 still matches
    // 74951234567 by its tail, with score 1.
    if (sip == std::string_view::npos)
        return FindElementByPhone(catalog, CleanPhoneNumber(address, false), nullptr);
    std::string_view before = address.substr(0, sip);
    // In "Ivan" <sip:1234@host> the part before is cut at "<", trimmed and unquoted to Ivan. A
    // lone "<" gives no name. The name is set whether or not an element is found.
    if (before.size() > 1) {
        if (before.back() == '<')
            before.remove_suffix(1);
        displayName = Dequote(TrimRight(before));
    }
    std::string_view user = address.substr(sip + 4);
    const size_t at = user.find('@');
    if (at != std::string_view::npos)
        user = user.substr(0, at);
    // Cleaning also removes a closing ">" when the address has no "@".
    return FindElementByPhone(catalog, CleanPhoneNumber(user, false), nullptr);
}

bool GetDefaultPhone(TBaseCatalog* catalog, int elementId, int catalogNumber, int& type, std::string& number)
{
    TADOSimpleBridge* b = OpenCatalogDb(catalog);
    if (!b)
        return false;
    try {
        // If the id does not lead to a contact, the query below is tried with the same catalogue
        // number.
        if (catalogNumber == kCatPhoneContacts) {
            if (const auto* contact = dynamic_cast<const TPhoneCntElement*>(catalog->FindElement(elementId)))
                return ContactDefaultPhone(*contact, type, number);
        }
        TBridgeSelect q(b);
        q.Open("SELECT PH_TYPE, PH_NUMB FROM PHONES WHERE PH_IID=0 AND PH_ELID=? AND PH_CATID=?",
               {elementId, catalogNumber});
        if (q.Eof())
            return false;
        type = q.FieldAsInteger(0);
        number = q.FieldAsString(1);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool GetElementDefaultPhone(TBaseCatalog* catalog, const TBaseElement* element, std::string& number, int& type)
{
    if (!element)
        return false;
    // Answers a contact from memory, so this works with the database closed, unlike
    // GetDefaultPhone.
    if (const auto* contact = dynamic_cast<const TPhoneCntElement*>(element))
        return ContactDefaultPhone(*contact, type, number);
    return GetDefaultPhone(catalog, element->ID(), element->GetCatalogID(), type, number);
}

bool ElementHasPhone(TBaseCatalog* catalog, const TBaseElement* element)
{
    if (!element)
        return false;
    int type = 0;
    std::string number;
    // Goes through GetDefaultPhone, so the answer is false while the database is closed, for
    // contacts too.
    return GetDefaultPhone(catalog, element->ID(), element->GetCatalogID(), type, number);
}
