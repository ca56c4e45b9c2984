// The phone book of the phone's window tests: contacts of catalogue 24
// with one number each.
#pragma once

#include <string>

#include "catalogue/BaseCatalog.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/PhoneNumbers.h"

// A contact with that name (windows-1251) and one internal number, which
// is also its default.
inline TPhoneCntElement* AddPhoneContact(TBaseCatalog* Contacts, int Id, const std::string& Name,
                                         const std::string& Number)
{
    auto* c = dynamic_cast<TPhoneCntElement*>(Contacts->AddElement(Id, Name, 0, ""));
    if (!c) return nullptr;
    TPhoneNumbers list;
    list.Add(Number, kPhoneTypeInner);
    c->SetXml(PhoneContactToXml(Name, "", "", list, kPhoneTypeInner));
    return c;
}
