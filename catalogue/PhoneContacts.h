#pragma once
// The installation's personal phone contacts (catalogue 24, each element a
// contact XML of PhoneNumbers.h) and the lookups of the phone: an element by
// a number or a SIP address, an element's numbers and default number. Users'
// and organisations' numbers come from the PHONES table of the catalogue
// database (written with the update records, CatalogStore.h).
//
// The lookups take any catalogue of the model: it gives the model, the
// catalogue database and, for the contact loops, its own elements (callers
// pass the phone contacts catalogue).
//
// Threads: GUI thread, like the model. Texts are windows-1251.

#include <string>
#include <string_view>

#include "catalogue/BaseCatalog.h"
#include "catalogue/PhoneNumbers.h"

class TPhoneCntElement : public TBaseElement {
public:
    using TBaseElement::TBaseElement;

    // PhoneContactToXml of the name, e-mail, link and numbers with
    // GetDefaultPhoneType.
    std::string GetXml() const;
    // When a number list is held already and GetXml equals the text, only
    // clears the hidden, deleted and placeholder flags (Changed when one was
    // set); otherwise reads name, e-mail, link and a new number list from
    // the text and reports Changed.
    void SetXml(const std::string& xml);
    // The type of the first number; 0 without numbers.
    int GetDefaultPhoneType() const;
    // The name, the e-mail when not empty and every number, joined by blanks
    // and lower-cased.
    std::string GetSearchText() const;

    const std::string& Email() const { return FEmail; }
    const std::string& Link() const { return FLink; }
    // nullptr until the first SetXml.
    const TPhoneNumbers* Numbers() const { return FNumbers.get(); }

private:
    std::string FEmail;
    std::unique_ptr<TPhoneNumbers> FNumbers;
    std::string FLink;
};

class TPhoneCntCatalog : public TBaseCatalog {
public:
    // The newest phone contacts catalogue is the process-wide one
    // (PhoneContactsCatalog) until it is freed.
    TPhoneCntCatalog(TBaseCatalogClient* client, int number);
    ~TPhoneCntCatalog() override;

    TElementClass GetElementClass() const override;
    // Adds, once each, every visible contact whose search text contains the
    // (lower-cased) text.
    void Search(TElements& list, const std::string& lowerText) override;
};

// The process-wide phone contacts catalogue; nullptr when there is none.
TPhoneCntCatalog* PhoneContactsCatalog();

// Empties the numbers, then: a phone contact's own numbers; for any other
// element the PHONES rows of the element (type clamped to 0..6) when the
// catalogue database is open. Errors are ignored.
void LoadElementPhones(TBaseCatalog* catalog, const TBaseElement* element, TPhoneNumbers& numbers);
// The one element whose number matches the text best (phone contacts of
// the catalogue, then live PHONES rows with the same last seven digits);
// nullptr when none or several remain. `candidates` (may be nullptr)
// receives every element of the best score.
TBaseElement* FindElementByPhone(TBaseCatalog* catalog, std::string_view text, TElements* candidates);
// An element by a SIP address ("Name" <sip:1234@host>, sip:1234@host or a
// bare number); displayName gets the quoted name when there is one.
TBaseElement* FindElementBySipUri(TBaseCatalog* catalog, std::string_view address, std::string& displayName);
// The default number (index 0) of an element: a phone contact's first
// number for catalogue 24, else its PHONES row 0. Only with the catalogue
// database open; false when none or on error.
bool GetDefaultPhone(TBaseCatalog* catalog, int elementId, int catalogNumber, int& type, std::string& number);
// A phone contact's first number directly, else GetDefaultPhone.
bool GetElementDefaultPhone(TBaseCatalog* catalog, const TBaseElement* element, std::string& number, int& type);
bool ElementHasPhone(TBaseCatalog* catalog, const TBaseElement* element);
