#pragma once
// The element card of the directory window: the HTML its card view shows
// for the selected element. A phone contact gets its contact card; any
// other element its document (its content merged with its card template)
// with the session's placeholders filled in, rendered through the card
// template into the HTML subset. A user's template also gets the short
// name of the user's organisation, the user's number in the network's
// phone system and an empty "active_cod"; fields that hold element
// references show the referenced elements' names.
//
// GUI thread (reads the model and its catalogue database).

#include <cstdint>
#include <string>

class TBaseCatalogClient;
class TBaseElement;
class TUserElement;

// The card without an element: empty, or the hint of the pick mode.
std::string EmptyElementCardHtml(bool pickMode);
// "__USER_ID__", "__CAT_ID__", "__ELEMENT_ID__", "__SESSION_ID__", every
// occurrence.
std::string FillCardPlaceholders(std::string document, int userId, int catalog, int elementId,
                                 uint32_t sessionId);
// The card of the element (nullptr: EmptyElementCardHtml).
std::string MakeElementCardHtml(TBaseCatalogClient* client, TBaseElement* element, bool pickMode);
// The card's title: a user's full name, else the element's name.
std::string ElementCardTitle(const TBaseElement* element);

// The status balloon of a presence check: the title (the status's name, its
// time unless online, do-not-disturb since) and the text
// (the phone's state unless offline, the user, the organisation, the
// department), lines joined by CR LF. An empty presence is offline.
void MakeStatusBalloon(const TUserElement* user, const std::string& presence, uint32_t utcTime, std::string& title,
                       std::string& text);
