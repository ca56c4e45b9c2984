#pragma once
// The private phone book's copy on the server: one server-kept object whose
// tags are the user's phone contacts, tag name the contact's element id in
// decimal, tag value the contact's XML in standard Base64. Every
// installation of the user rebuilds the phone-contact catalogue from it and
// writes its own changes into it, so a contact added or deleted in one
// installation reaches the others.
//
// The tags come from the server (written by any installation of the user,
// old or new): a tag that does not read (DirectoryInput.h) is skipped and
// logged.
//
// GUI thread (the model and the server-kept objects live there).

#include <cstdint>
#include <string>

class TBaseCatalog;
class TBaseElement;
class TOnlineObjInfo;
class TSyncTags;

// The phone book's type code: group 40, kind 3.
inline constexpr uint32_t kPhoneBookObjectType = (40u << 8) | 3u;

// Rebuilds the phone-contact catalogue from the tags inside one update of
// the catalogue: each readable tag's element is found or made and takes the
// XML; every phone contact without a readable tag is deleted. Answers the
// number of contacts the tags hold.
int RebuildPhoneBook(TBaseCatalog* contacts, const TSyncTags& tags);

// Writes the contact's tag (its XML) into the object; false when either is
// missing or the element is not a phone contact.
bool StorePhoneBookContact(TOnlineObjInfo* object, const TBaseElement* contact);
// Removes the contact's tag from the object (an empty value that the next
// send drops); false without an object.
bool RemovePhoneBookContact(TOnlineObjInfo* object, int id);
