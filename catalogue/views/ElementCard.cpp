/*
 * Turns a catalogue element into display text: an HTML card, a title, and the two strings of a
 * status balloon. A card starts as the element's document; placeholders are replaced in the raw
 * text, then a skin built from it takes the extra user fields and renders. Phone contacts skip
 * that path and are built straight from their own fields. Nothing is kept between calls.
 */
#include "catalogue/views/ElementCard.h"

#include "SDK/StrFunctions.h"
#include "SDK/UnitPath.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/Tags.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "richformat/CardTemplates.h"

namespace {

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again. The searched text must not be empty.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// List fields of a card hold element references ("2:15;1:7"): they show the
// names of the elements. Names and values come from the server: they go
// into the card as text.
struct TRefNames : TObject {
    TBaseCatalogClient* Client = nullptr;
    void ListValue(TDESkin* /*skin*/, const std::string& /*name*/, std::string& value)
    {
        TElements list;
        Client->ParseElementRefs(value, list);
        // When no reference can be read, the raw value is shown instead of an empty field.
        value = EscapeHtml(list.empty() ? value : JoinElementNames(list, ", "));
    }
};

std::string NetworkNumber(const TBaseElement* user)
{
    TPhoneNumbers numbers;
    LoadElementPhones(user->Catalog(), user, numbers);
    // The top bit of the type is masked off, so a number matches with or without it. The first
    // match wins; no match gives an empty string.
    for (int i = 0; i < numbers.Count(); ++i)
        if ((numbers.GetItem(i)->Type & 0x7F) == kPhoneTypeLumer)
            return numbers.GetItem(i)->Number;
    return {};
}

}  // namespace

std::string EmptyElementCardHtml(bool pickMode)
{
    if (!pickMode)
        return "<html><body></body></html>";
    return W("<html><body><p valign=\"center\"><i>Выберите в левом верхнем окне объект для создания контакта."
             "<br>Это может быть название отдела или \"имя\" сотрудника.</i></p></body></html>");
}

std::string FillCardPlaceholders(std::string document, int userId, int catalog, int elementId, uint32_t sessionId)
{
    // Each pass works on the result of the one before. The values are plain decimal numbers, so
    // none can form a new placeholder.
    ReplaceAll(document, "__USER_ID__", std::to_string(userId));
    ReplaceAll(document, "__CAT_ID__", std::to_string(catalog));
    ReplaceAll(document, "__ELEMENT_ID__", std::to_string(elementId));
    ReplaceAll(document, "__SESSION_ID__", std::to_string(sessionId));
    return document;
}

std::string ElementCardTitle(const TBaseElement* element)
{
    if (const auto* user = dynamic_cast<const TUserElement*>(element)) {
        const std::string full = user->GetFullName();
        // A full name of blanks only counts as missing and falls through to the element's name.
        if (!TrimText(full).empty())
            return full;
    }
    return GetElementName(element);
}

std::string MakeElementCardHtml(TBaseCatalogClient* client, TBaseElement* element, bool pickMode)
{
    if (!element || !client)
        return EmptyElementCardHtml(pickMode);
    if (auto* contact = dynamic_cast<TPhoneCntElement*>(element)) {
        // Stands in for a contact that has no number list.
        TPhoneNumbers none;
        return MakeContactCardHtml(contact->Name(), contact->Email(), contact->Link(), false, true, true,
                                   contact->Numbers() ? *contact->Numbers() : none, {});
    }
    const std::string document = FillCardPlaceholders(client->GetElementDocument(element), client->CurrentUserID(),
                                                      element->GetCatalogID(), element->ID(), client->WebSessionID);
    TDESkin skin(document);
    if (auto* user = dynamic_cast<TUserElement*>(element)) {
        if (user->HasOrganization())
            skin.SetValue("company_name_short", user->GetOrganizationName());
        skin.SetValue("active_cod", "");
        skin.SetValue("lumer", NetworkNumber(user));
    }
    TRefNames names;
    // The event points at this local object, so it must outlive Render.
    names.Client = client;
    skin.OnListValue = TSkinListValueEvent(&names, &TRefNames::ListValue);
    return skin.Render();
}

void MakeStatusBalloon(const TUserElement* user, const std::string& presence, uint32_t utcTime, std::string& title,
                       std::string& text)
{
    // Indexed by status number; 6 and 7 are the combined do-not-disturb names chosen below.
    static const char* const kNames[] = {"Не в Сети", "В Сети", "Не в Сети", "Отошел", "Отошел надолго",
                                         "Не беспокоить", "Не беспокоить, Отошел", "Не беспокоить, Отошел надолго"};
    title.clear();
    text.clear();
    if (!user)
        return;
    uint8_t flags = 0;
    int status = ParseUserStatus(presence, !presence.empty(), flags);
    const bool dnd = flags & kStatusFlagDND;
    const bool offline = status == kStatusOffline || status == kStatusUnknown;
    // Puts the line break before every line but the first, so the text has none at its end.
    auto line = [&](const std::string& s) { text += (text.empty() ? "" : "\r\n") + s; };
    if (!offline) {
        // "linebusy" counts only together with "sipvoip"; without the latter the phone is shown as
        // not connected.
        const bool sip = presence.find("sipvoip") != std::string::npos;
        const bool busy = sip && presence.find("linebusy") != std::string::npos;
        line(W("Сомфон ") + (busy ? W("Занят") : sip ? W("В Сети") : W("Не в Сети")));
    }
    line(Format(W("Сотрудник \"%s\" (%d)"), GetElementName(user), user->ID()));
    if (user->HasOrganization())
        line(W("Из организации ") + GetQuotedElementName(user->GetOrganization()));
    if (const TBaseElement* section = user->GetSection())
        line(W("Отдел ") + GetQuotedElementName(section));

    // Do-not-disturb changes the table entry only for the two away states; the online case is
    // handled at the title.
    int number = status;
    if (dnd && status == kStatusAway)
        number = 6;
    else if (dnd && status == kStatusNA)
        number = 7;
    // A status outside the table takes entry 0, which keeps the index in bounds.
    if (number < 0 || number > 7)
        number = 0;
    title = status == kStatusOnline && dnd ? W("Не беспокоить") : W(kNames[number]);
    auto stamp = [](uint32_t utc) { return Cp1251Lower(FormatShortDateTime(UtcUnixToLocalDateTime(utc))); };
    // A time of 0 means unknown and adds nothing.
    if (status != kStatusOnline && utcTime != 0)
        title += W(" с ") + stamp(utcTime);
    if (dnd && (status == kStatusAway || status == kStatusNA)) {
        const size_t at = presence.find(";d=");
        uint64_t since = 0;
        size_t digits = 0;
        // Reads up to ten digits after ";d=", so ";d=1700000000;" gives 1700000000. Without the
        // marker the loop starts at the end and leaves 0. Ten digits can exceed 32 bits, hence the
        // 64-bit sum and the range test before the cast.
        for (size_t i = at == std::string::npos ? presence.size() : at + 3;
             i < presence.size() && presence[i] >= '0' && presence[i] <= '9' && digits < 10; ++i, ++digits)
            since = since * 10 + static_cast<uint64_t>(presence[i] - '0');
        if (since != 0 && since <= UINT32_MAX)
            title += "\r\n" + W("Не беспокоить c ") + stamp(static_cast<uint32_t>(since));
    }
}
