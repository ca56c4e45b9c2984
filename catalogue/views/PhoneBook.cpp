/*
 * Carries phone contacts between the catalogue and the tags of the server-kept object.
 * RebuildPhoneBook goes from tags to catalogue in two passes, first filling a set of the ids it
 * could apply, then deleting phone contacts outside that set. The other two functions go the
 * opposite way and change one tag at a time, keyed by the same decimal id.
 */
#include "catalogue/views/PhoneBook.h"

#include "catalogue/views/DirectoryInput.h"

#include <set>

#include "SDK/UnitLog.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/PhoneContacts.h"
#include "session/OnlineObjects.h"

int RebuildPhoneBook(TBaseCatalog* contacts, const TSyncTags& tags)
{
    if (!contacts)
        return 0;
    std::set<int> present;
    contacts->BeginUpdate();
    try {
        for (int i = 0; i < tags.Count(); ++i) {
            const TSyncTag* tag = tags.GetTag(i);
            int id = 0;
            std::string xml, reason;
            // A tag that does not read never enters the set, so an existing contact with its id is
            // deleted below.
            if (!ReadPhoneBookTag(tag->Name, tag->Value, id, xml, reason)) {
                if (!reason.empty())
                    WriteLog("Phone book: a tag was skipped, " + reason + " (tag of " +
                             std::to_string(tag->Name.size()) + " characters)");
                continue;
            }
            auto* contact = dynamic_cast<TPhoneCntElement*>(contacts->FindOrAddElement(id));
            if (!contact)
                continue;
            contact->SetXml(xml);
            // Two tags with one id count once in the answer; the later XML stays.
            present.insert(id);
        }
        for (int i = 0; i < contacts->Count(); ++i) {
            TBaseElement* e = contacts->GetItem(i);
            if (dynamic_cast<TPhoneCntElement*>(e) && !present.count(e->ID()))
                e->Delete();
        }
    } catch (...) {
        contacts->EndUpdate();
        throw;
    }
    contacts->EndUpdate();
    return static_cast<int>(present.size());
}

bool StorePhoneBookContact(TOnlineObjInfo* object, const TBaseElement* contact)
{
    const auto* c = dynamic_cast<const TPhoneCntElement*>(contact);
    if (!object || !c)
        return false;
    object->Tags().SetValue(std::to_string(c->ID()), EncodePhoneBookValue(c->GetXml()));
    return true;
}

bool RemovePhoneBookContact(TOnlineObjInfo* object, int id)
{
    if (!object)
        return false;
    // An id without a tag is left alone and still answers true.
    if (object->Tags().FindTag(std::to_string(id)))
        object->Tags().SetValue(std::to_string(id), "");
    return true;
}
