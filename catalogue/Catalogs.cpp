/*
 * Turns the tagged content text of catalogue elements into typed fields and answers questions that
 * span several catalogues, such as a user's role, style or organisation. The LoadContent overrides
 * run the base first and then read their own tags; users reach organisations, sections and
 * settings through the catalogue's client. Presence setters on a user go through Report into the
 * user catalogue, which gathers changed users and sends one bus message, held back while a status
 * update is open. Settings elements push shared values into their catalogue, which tells
 * registered catalogues about changes. Display names, bond styles and stock captions are worked
 * out on first use and kept, so a change to their source must drop or reload them.
 */
#include "catalogue/Catalogs.h"

#include <algorithm>
#include <exception>

#include "SDK/BBCode.h"
#include "SDK/KYVEvents.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/PhoneNumbers.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "protocol/commands.h"

namespace {

constexpr const char* kCRLF = "\r\n";
// Users below this id keep their alias in step with their name when deleted;
// above it a deleted user is marked as such in names.
constexpr int kOldUserIDLimit = 40000;
// Server-sent counts are capped before they drive a loop.
constexpr int kMaxStatusStyles = 10000;
// Hint lines of live messages are wrapped at this width.
constexpr size_t kHintWrap = 60;

// Status flag bit the contact list keeps across presence texts.
constexpr uint8_t kStatusBit4 = 0x10;

// Word-wraps each line of the text at `width` columns (CRLF between lines).
std::string WrapText(const std::string& text, size_t width)
{
    std::string out;
    size_t col = 0;
    size_t i = 0;
    while (i < text.size()) {
        // Line breaks already in the text are copied as they are and restart the column count, so
        // each source line is wrapped on its own.
        if (text[i] == '\r' || text[i] == '\n') {
            out += text[i];
            col = 0;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\r' && text[j] != '\n') ++j;
        const size_t word = j - i;
        // The 1 is the space that would join the word to the line. At width 60 and column 55 a
        // four-letter word still fits (55+1+4 = 60), while a five-letter word starts a new line. A
        // word longer than the width is not split: at column 0 it goes out whole.
        if (col > 0 && col + 1 + word > width) {
            out += kCRLF;
            col = 0;
        } else if (col > 0) {
            out += ' ';
            ++col;
        }
        out.append(text, i, word);
        col += word;
        // The run of spaces after the word is skipped, since the joining space is written only
        // when another word follows on the same line. Repeated spaces thus shrink to one, and
        // trailing ones vanish.
        i = j;
        while (i < text.size() && text[i] == ' ') ++i;
    }
    return out;
}

}  // namespace

// ===========================================================================
// Users

TUserElement::TUserElement(TBaseCatalog* catalog, int id) : TBaseElement(catalog, id) {}

TUserElement::~TUserElement() = default;

// Null when the element has no catalogue or sits in one of another class; callers test for it.
TCatalogUsers* TUserElement::Users() const
{
    return dynamic_cast<TCatalogUsers*>(Catalog());
}

// Common exit of the presence setters: the catalogue decides whether the change is announced now
// or together with others.
void TUserElement::Report()
{
    if (TCatalogUsers* users = Users()) users->UserChanged(this);
}

// The base goes first because the alias falls back to Name(). The cached display name is dropped
// as well, since it is composed from the fields read here.
void TUserElement::LoadContent(const std::string& content)
{
    TBaseElement::LoadContent(content);
    DropDisplayName();
    FAlias = GetTagValue("alias", content);
    if (FAlias.empty()) FAlias = Name();
    FLastName = GetTagValue("lastname", content);
    FFirstName = GetTagValue("firstname", content);
    FPatronymic = GetTagValue("patronymic", content);
    // With none of the three name tags present, the parts are cut from the plain name at spaces.
    // "A B C D" gives last name "A", first name "B" and patronymic "C D": whatever follows the
    // second word stays together.
    if (FLastName.empty() && FFirstName.empty() && FPatronymic.empty()) {
        std::string rest = GetTagValue("name", content);
        CutHead(" ", rest, FLastName);
        rest = TrimLeftText(rest);
        CutHead(" ", rest, FFirstName);
        FPatronymic = TrimLeftText(rest);
    }
    FFireDate = static_cast<uint32_t>(GetTagInt("fire_date", content, 0));
    FPosition = GetTagValue("user_position", content);
    FEmail = GetTagValue("user_email", content);

    // Type 1 stands unless defaultphone names a tag that really holds a number in this content; a
    // key pointing at an empty tag is ignored.
    FDefaultPhoneType = 1;
    const std::string defKey = GetTagValue("defaultphone", content);
    if (!defKey.empty() && !GetTagValue(defKey, content).empty())
        FDefaultPhoneType = static_cast<uint8_t>(PhoneTypeByKey(defKey, 0));

    // Reset first, so a section from an earlier load does not survive when the tag is gone or
    // cannot be resolved.
    FSection = nullptr;
    const std::string sectionRef = GetTagValue("user_section", content);
    // ElementByRef answers nullptr for anything it cannot resolve.
    if (!sectionRef.empty() && Catalog() && Catalog()->Client())
        FSection = Catalog()->Client()->ElementByRef(sectionRef, true);

    // The organisation is held as a parent link, which is touched only when gr_id differs from the
    // last one loaded. An id of 0 just removes the old link.
    const int orgID = GetTagInt("gr_id", content, 0);
    if (orgID != FOrgID) {
        // Must run while FOrgID still holds the previous id, as that is how the old parent is
        // recognised. The loop ends right after RemoveParent because the list it walks has just
        // changed.
        for (TBaseElement* p : Parents()) {
            if (p->GetCatalogID() == kCatOrgs && p->ID() == FOrgID) {
                RemoveParent(p);
                break;
            }
        }
        FOrgID = orgID;
        TBaseCatalog* orgs = Catalog() && Catalog()->Client() ? Catalog()->Client()->GetCatalog(kCatOrgs) : nullptr;
        // FindOrAddElement lets a user be loaded before the organisation: the link is made to an
        // element that can be filled in later.
        if (orgs && orgID != 0) AddParent(orgs->FindOrAddElement(orgID), true);
    }
}

void TUserElement::SetState(int state)
{
    TBaseElement::SetState(state);
    // Runs after the base call because IsDeleted has to see the new state.
    if (IsDeleted() && ID() < kOldUserIDLimit) FAlias = Name();
}

// A style set on the element itself wins. Otherwise the role picks one of the catalogue's shared
// styles, which the catalogue owns; plain users and an unknown role (-1) get none.
const TStyleObj* TUserElement::GetStyle() const
{
    if (const TStyleObj* own = TBaseElement::GetStyle()) return own;
    const TCatalogUsers* users = Users();
    if (!users) return nullptr;
    switch (GetRole()) {
    case 3:
        return users->VipStyle();
    case 2:
        return users->ChiefStyle();
    case 1:
        return users->DeputyStyle();
    default:
        return nullptr;
    }
}

std::string TUserElement::GetDebugText() const
{
    return Format("%s nick=%s", TBaseElement::GetDebugText(), FAlias);
}

// A local name beats the composed one unless the caller asks to ignore it. The composed name is
// cached with a separate flag, so an empty result counts as computed too and is not composed
// again; Name() then stands in for it.
std::string TUserElement::GetDisplayName(bool ignoreLocalName) const
{
    if (!FLocalName.empty() && !ignoreLocalName) return FLocalName;
    if (!FHasDisplayName) {
        FDisplayName = ComposeDisplayName();
        FHasDisplayName = true;
    }
    return FDisplayName.empty() ? Name() : FDisplayName;
}

// Builds the name for the catalogue's current mode. Placeholders, users outside a user catalogue
// and unknown modes give an empty text, which GetDisplayName replaces with Name().
std::string TUserElement::ComposeDisplayName() const
{
    const TCatalogUsers* users = Users();
    if (IsPlaceholder() || !users) return {};
    switch (users->NameMode()) {
    case 0:
        return FAlias;
    case 1:
        return GetMarkedAlias();
    case 2:
    case 8:
        // Trimming removes the joining space when one of the two parts is empty.
        return TrimText(FLastName + " " + FFirstName);
    case 3:
        return TrimText(FFirstName + " " + FLastName);
    case 4:
        return GetFullName();
    case 5:
        return GetShortName();
    case 6:
        return GetMarkedAlias() + ", " + GetShortName();
    case 7:
        return GetShortName() + ", " + GetMarkedAlias();
    default:
        return {};
    }
}

std::string TUserElement::GetFullName() const
{
    std::string s;
    for (const std::string* part : {&FLastName, &FFirstName, &FPatronymic}) {
        if (!part->empty()) AppendDelimited(s, *part, " ");
    }
    return s;
}

// The last name followed by initials: "Doe", "John", "Paul" gives "Doe J. P.". Taking one byte as
// the initial works because texts are windows-1251, one byte per character; empty parts add no
// stray dot.
std::string TUserElement::GetShortName() const
{
    std::string s = FLastName;
    for (const std::string* part : {&FFirstName, &FPatronymic}) {
        if (!part->empty()) AppendDelimited(s, std::string(1, (*part)[0]) + ".", " ");
    }
    return s;
}

// Only deleted users above the id limit carry the mark; deleted users below it show their plain
// name.
std::string TUserElement::GetMarkedName() const
{
    if (IsDeleted() && ID() > kOldUserIDLimit) return Name() + W(" (удален)");
    return Name();
}

std::string TUserElement::GetMarkedAlias() const
{
    if (IsDeleted() && ID() > kOldUserIDLimit) return FAlias + W(" (удален)");
    return FAlias;
}

TBaseElement* TUserElement::GetOrganization() const
{
    for (TBaseElement* p : Parents()) {
        if (p->GetCatalogID() == kCatOrgs) return p;
    }
    const TCatalogUsers* users = Users();
    return users ? users->PlaceholderOrg() : nullptr;
}

bool TUserElement::HasOrganization() const
{
    const TBaseElement* org = GetOrganization();
    const TCatalogUsers* users = Users();
    return org && (!users || org != users->PlaceholderOrg());
}

std::string TUserElement::GetOrganizationName() const
{
    const TBaseElement* org = GetOrganization();
    return org ? org->GetName() : W("Отсутствует");
}

// The section named in the user's own content comes first, unless it is still a placeholder; then
// the first section among the parents is taken.
TBaseElement* TUserElement::GetSection() const
{
    if (FSection && !FSection->IsPlaceholder()) return FSection;
    for (TBaseElement* p : Parents()) {
        if (p->GetCatalogID() == kCatSections) return p;
    }
    return nullptr;
}

std::string TUserElement::GetPositionText() const
{
    std::string s = GetFullName();
    if (const TBaseElement* section = GetSection()) s += ", " + section->GetName();
    if (!FPosition.empty()) s += ", " + FPosition;
    return s;
}

std::string TUserElement::GetDescription(bool withOrganization)
{
    if (!withOrganization) return GetPositionText();
    // With withOrganization set, the text describes the main parent, whichever catalogue it
    // belongs to, and is empty when the user has no parent.
    TBaseElement* parent = GetParent();
    if (!parent) return {};
    std::string s = parent->GetName();
    std::string content;
    // The parent's phone and remark are not kept on the element, so its content is read from the
    // database on this call. A failed read leaves just the parent's name.
    if (Catalog() && Catalog()->Client()) content = Catalog()->Client()->ReadElementContent(parent->ID(), parent->GetCatalogID());
    for (const char* key : {"phone", "rem"}) {
        const std::string v = GetTagValue(key, content);
        if (!v.empty()) s += " " + v;
    }
    return s;
}

// Builds the hint line by line, leaving out empty parts. An exception on the way gives an empty
// hint instead of reaching the caller.
std::string TUserElement::GetHintText() const
{
    try {
        std::string s = StatusCaption(FStatus) + kCRLF + GetFullName();
        if (FStatusFlags & kStatusFlagDND) s = W("Не беспокоить, ") + s;
        const auto line = [&s](const std::string& text) {
            if (!text.empty()) s += kCRLF + text;
        };
        line(FPosition);
        if (const TBaseElement* section = GetSection()) line(section->GetName());
        const std::string live = FormatDatedText(FLiveDate, FLiveMessage, kCRLF);
        // Markup is stripped before wrapping, so that tags do not count towards the line width.
        if (!live.empty()) line(WrapText(BBCodeToPlainText(live, 0, false), kHintWrap));
        if (FFireDate != 0) line(W("Не работает с ") + DateToStr(UnixToDateTime(FFireDate)));
        return s;
    } catch (...) {
        return {};
    }
}

// Answers 3 for a VIP, 2 for the chief of a section, 1 for a deputy, 0 for none of these and -1
// while the settings or sections catalogue is not there. It walks the sections on each call and
// keeps no result.
int TUserElement::GetRole() const
{
    const TCatalogUsers* users = Users();
    TBaseCatalogClient* client = users ? users->Client() : nullptr;
    auto* settings = client ? dynamic_cast<TCatalogSettings*>(client->GetCatalog(kCatSettings)) : nullptr;
    TBaseCatalog* sections = client ? client->GetCatalog(kCatSections) : nullptr;
    if (!settings || !sections) return -1;
    if (IntIDsContain(ID(), settings->VipUserIDs())) return 3;
    bool deputy = false;
    for (int i = 0; i < sections->Count(); ++i) {
        auto* section = dynamic_cast<TSectionElement*>(sections->GetItem(i));
        if (!section || section->IsDeleted()) continue;
        if (section->ChiefID() == ID()) return 2;
        // A deputy is only remembered, because a later section may name the same user as chief:
        // deputy in the first section and chief of the third gives 2.
        if (IntIDsContain(ID(), section->DeputyIDs())) deputy = true;
    }
    return deputy ? 1 : 0;
}

// The role of this user in the section the other user belongs to. An unknown user or one without a
// section gives 0.
int TUserElement::GetRoleInSectionOf(int userId) const
{
    if (userId <= 0 || !Catalog()) return 0;
    auto* other = dynamic_cast<TUserElement*>(Catalog()->FindElement(userId));
    if (!other) return 0;
    auto* section = dynamic_cast<TSectionElement*>(other->GetSection());
    return section ? section->GetUserRole(this) : 0;
}

std::string TUserElement::GetStatusImageKey() const
{
    return MakeStatusImageKey(FStatusFlags, !FLiveMessage.empty(), FAttention == 1, FFireDate != 0);
}

void TUserElement::SetStatus(int status)
{
    // A user with a dismissal date is shown as unknown rather than offline; other statuses pass
    // unchanged.
    if (FFireDate != 0 && status == kStatusOffline) status = kStatusUnknown;
    if (status == FStatus) return;
    FStatus = status;
    Report();
}

// A null text means no presence is known, which the parser is told apart from an empty text.
void TUserElement::SetStatusText(const std::string* text)
{
    uint8_t flags = 0;
    const int status = ParseUserStatus(text ? *text : std::string_view(), text != nullptr, flags);
    // This bit is carried over from the old flags while a non-empty text arrives; a null or empty
    // text lets it fall. It is merged before the comparison below, so keeping it does not count as
    // a change.
    if ((FStatusFlags & kStatusBit4) && text && !text->empty()) flags |= kStatusBit4;
    if (status == FStatus && flags == FStatusFlags) return;
    FStatus = status;
    FStatusFlags = flags;
    Report();
}

void TUserElement::SetStatusFlags(uint8_t flags)
{
    if (flags == FStatusFlags) return;
    const uint8_t changed = flags ^ FStatusFlags;
    FStatusFlags = flags;
    // A change of bit 0 alone is stored without a report. Going from 3 to 0 changes bits 0 and 1,
    // so 2 remains after the mask and the user is reported; going from 1 to 0 leaves nothing.
    if (changed & ~1u) Report();
}

void TUserElement::SetAttentionOn(uint8_t on)
{
    if (on == FAttention) return;
    FAttention = on;
    Report();
}

// Null content clears the message. Answers true only when the date or the text really changed, and
// only then is the user reported.
bool TUserElement::SetLiveMessage(const std::string* content)
{
    uint32_t date = 0;
    std::string text;
    if (content) ParseLiveMessage(*content, date, text);
    if (date == FLiveDate && text == FLiveMessage) return false;
    FLiveDate = date;
    FLiveMessage = text;
    Report();
    return true;
}

void TUserElement::SetReminder(uint32_t unixTime)
{
    FReminderTime = unixTime;
    // Time 0 means that no reminder is set.
    FHasReminder = unixTime != 0;
}

void TUserElement::SetLocalName(const std::string& name)
{
    // The cached composed name can stay, because GetDisplayName looks at the local name before the
    // cache.
    FLocalName = name;
    Changed();
}

TCatalogUsers::TCatalogUsers(TBaseCatalogClient* client, int number) : TBaseCatalog(client, number)
{
    FNoOrg = std::make_unique<TBaseElement>(nullptr, 0);
    FNoOrg->SetName(W("Отсутствует"));
    FNoOrg->SetState(1);
    const auto style = [](uint8_t fontStyle) {
        auto s = std::make_unique<TStyleObj>();
        s->Cat.HasFontStyle = true;
        s->Cat.FontStyle = fontStyle;
        return s;
    };
    FVipStyle = style(kFontBold | kFontUnderline);
    FChiefStyle = style(kFontBold);
    FDeputyStyle = style(kFontUnderline);
}

TCatalogUsers::~TCatalogUsers() = default;

TElementClass TCatalogUsers::GetElementClass() const
{
    return &ElementClassOf<TUserElement>;
}

// Calls may nest; the last one to close announces what was gathered. The counter is put back to 0
// so that an extra call cannot leave it negative and swallow a later Begin.
void TCatalogUsers::EndStatusUpdate()
{
    if (--FStatusUpdates <= 0) {
        FStatusUpdates = 0;
        UserChanged(nullptr);
    }
}

// Gathers the user, then announces the lot unless an update is open; null only asks for the
// announcement. The set keeps a user from being listed twice, and the list gives the count and the
// single id.
void TCatalogUsers::UserChanged(TUserElement* user)
{
    if (user && FChangedUserSet.insert(user).second) FChangedUsers.push_back(user);
    if (FStatusUpdates > 0 || FChangedUsers.empty()) return;
    // One changed user is sent with its id; for several, a single message with id 0 replaces one
    // message for each of them.
    if (FChangedUsers.size() == 1)
        SendBusMessage(RM_IMAGE_CHANGED, static_cast<WPARAM>(CatalogID()),
                       static_cast<LPARAM>(FChangedUsers.front()->ID()));
    else
        SendBusMessage(RM_IMAGE_CHANGED, static_cast<WPARAM>(kCatUsers), 0);
    FChangedUsers.clear();
    FChangedUserSet.clear();
}

void TCatalogUsers::ResetStatuses()
{
    // Holding back reports turns a reset of the whole list into at most one message.
    BeginStatusUpdate();
    TUserElement* current = Client() ? GetCurrentUserElement(this) : nullptr;
    for (int i = 0; i < Count(); ++i) {
        auto* user = dynamic_cast<TUserElement*>(GetItem(i));
        if (!user) continue;
        user->SetStatusFlags(0);
        user->SetStatus(kStatusUnknown);
        // The current user's own live message is kept.
        if (user != current) user->SetLiveMessage(nullptr);
    }
    // The current user ends with the status parsed from a null text, which must come after the
    // loop has set it to unknown.
    if (current) current->SetStatusText(nullptr);
    EndStatusUpdate();
}

void TCatalogUsers::SetNameMode(int mode)
{
    if (mode == FNameMode) return;
    FNameMode = mode;
    BeginUpdate();
    for (int i = 0; i < Count(); ++i) {
        auto* user = dynamic_cast<TUserElement*>(GetItem(i));
        // Only users with a composed name are dropped and marked as changed; the others will
        // compose theirs in the new mode when first asked. The mode is therefore stored before
        // this loop.
        if (user && user->HasDisplayName()) {
            user->DropDisplayName();
            user->Changed();
        }
    }
    EndUpdate();
}

void TCatalogUsers::ClearLocalNames()
{
    BeginUpdate();
    for (int i = 0; i < Count(); ++i) {
        if (auto* user = dynamic_cast<TUserElement*>(GetItem(i))) user->SetLocalName({});
    }
    EndUpdate();
}

// Fills date (Unix seconds) and text, and answers whether there is a text. Without a date the text
// is dropped, so an undated message counts as none.
bool ParseLiveMessage(const std::string& content, uint32_t& date, std::string& text)
{
    text.clear();
    // The mere presence of dategmt decides, even when its value is 0; livedate is then not looked
    // at.
    if (HasTag("dategmt", content)) {
        date = static_cast<uint32_t>(GetTagInt("dategmt", content, 0));
    } else {
        const int local = GetTagInt("livedate", content, 0);
        // livedate counts seconds in local time, so it is converted to UTC. 0 is kept as "no date"
        // and must not pass through the conversion, which could shift it to a non-zero value.
        date = local == 0 ? 0 : static_cast<uint32_t>(LocalDateTimeToUnix(UnixToDateTime(local)));
    }
    if (date != 0) text = GetTagValue("livemsg", content);
    return !text.empty();
}

// Empty when either the date or the text is missing, so callers can test the result alone. The
// date is shown in local time, as date, hours and minutes, separator, text.
std::string FormatDatedText(uint32_t unixTime, const std::string& text, std::string_view separator)
{
    if (unixTime == 0 || text.empty()) return {};
    const TDateTime local = UnixToLocalDateTime(unixTime);
    return DateToStr(local) + " " + FormatDateTime("hh:nn", local) + std::string(separator) + text;
}

// Only users, organisations and phone contacts have an address; other elements and null give an
// empty text.
std::string GetElementEmail(const TBaseElement* element)
{
    if (auto* user = dynamic_cast<const TUserElement*>(element)) return user->Email();
    if (auto* org = dynamic_cast<const TOrgElement*>(element)) return org->Email();
    if (auto* contact = dynamic_cast<const TPhoneCntElement*>(element)) return contact->Email();
    return {};
}

TUserElement* GetCurrentUserElement(const TBaseCatalog* catalog)
{
    return catalog && catalog->Client() ? catalog->Client()->GetCurrentUser() : nullptr;
}

int GetCurrentUserID(const TBaseCatalog* catalog)
{
    return catalog && catalog->Client() ? catalog->Client()->CurrentUserID() : 0;
}

std::string GetCurrentUserName(const TBaseCatalog* catalog)
{
    const TUserElement* user = GetCurrentUserElement(catalog);
    return user ? user->GetDisplayName(false) : std::string();
}

// True without a catalogue or client as well, since the id is then 0.
bool IsNoUserMode(const TBaseCatalog* catalog)
{
    const int id = GetCurrentUserID(catalog);
    return id <= 0 || id == KYV_NOBODY;
}

// ===========================================================================
// Organisations, sections, task categories

void TOrgElement::LoadContent(const std::string& content)
{
    TBaseElement::LoadContent(content);
    FEmail = TrimText(GetTagValue("email", content));
}

void TSectionElement::LoadContent(const std::string& content)
{
    TBaseElement::LoadContent(content);
    TIntIDs chiefs;
    CollectCatalogIDs(kCatUsers, chiefs, GetTagValue("chief_id", content));
    // The tag is read as a list of references, but only the first user in it becomes chief; 0
    // means that the section has none.
    FChiefID = chiefs.empty() ? 0 : chiefs.front();
    CollectCatalogIDs(kCatUsers, FDeputyIDs, GetTagValue("deputy_chief_id", content));
}

int TSectionElement::GetUserRole(const TBaseElement* user) const
{
    if (!dynamic_cast<const TUserElement*>(user)) return 0;
    // The test for 0 keeps a user element with id 0 from passing as chief of a section that has
    // none. Chief is tested before deputy, so someone named as both gets 2.
    if (FChiefID != 0 && user->ID() == FChiefID) return 2;
    return IntIDsContain(user->ID(), FDeputyIDs) ? 1 : 0;
}

void TTaskCategoryEl::LoadContent(const std::string& content)
{
    TBaseElement::LoadContent(content);
    FVipUsers = GetTagValue("vipusers", content);
    FDefExecutors = GetTagValue("defexecutors", content);
}

bool TTaskCategoryEl::IsDefaultExecutor(int userId) const
{
    // Categories without their own list ask up the chain of main parents; a
    // loop in that chain ends the walk.
    std::vector<const TTaskCategoryEl*> seen;
    for (const TTaskCategoryEl* c = this; c; c = dynamic_cast<const TTaskCategoryEl*>(c->GetParent())) {
        if (std::find(seen.begin(), seen.end(), c) != seen.end()) return false;
        seen.push_back(c);
        // The nearest category with a list decides, even when the user is not in it; its parents
        // are then not asked. The added semicolons make the match exact: "2:15;2:7" becomes
        // ";2:15;2:7;", where user 7 is found as ";2:7;" but user 5 does not match inside "2:15".
        if (!c->FDefExecutors.empty())
            return (";" + c->FDefExecutors + ";").find(";2:" + std::to_string(userId) + ";") != std::string::npos;
    }
    return false;
}

// ===========================================================================
// Skins

void TSkinElement::LoadContent(const std::string& content)
{
    TBaseElement::LoadContent(content);
    FDocumentType = GetTagValue("KYV_DE_DOCUMENT_TYPE", content);
}

TElementClass TCatalogSkins::GetElementClass() const
{
    return &ElementClassOf<TSkinElement>;
}

// The first skin that is not deleted wins when several share a document type. The comparison is
// exact, including case.
TSkinElement* TCatalogSkins::FindByDocumentType(std::string_view type) const
{
    for (int i = 0; i < Count(); ++i) {
        auto* skin = dynamic_cast<TSkinElement*>(GetItem(i));
        if (skin && !skin->IsDeleted() && skin->DocumentType() == type) return skin;
    }
    return nullptr;
}

// ===========================================================================
// Settings

void TSettingsElement::LoadContent(const std::string& content)
{
    TBaseElement::LoadContent(content);
    FType = GetTagValue("KYV_SETTINGS_TYPE", content);
    // This one settings type also feeds the VIP list that GetRole reads. The list is replaced as a
    // whole on each load, so users dropped from the tag lose the role.
    if (FType == "TASKS_SYSTEM") {
        if (auto* settings = dynamic_cast<TCatalogSettings*>(Catalog())) {
            TIntIDs ids;
            CollectCatalogIDs(kCatUsers, ids, GetTagValue("vipusers", content));
            settings->SetVipUserIDs(std::move(ids));
        }
    }
}

std::string TSettingsElement::GetDebugText() const
{
    return TBaseElement::GetDebugText() + Format(" setType=%s", FType);
}

TElementClass TCatalogSettings::GetElementClass() const
{
    return &ElementClassOf<TSettingsElement>;
}

TSettingsElement* TCatalogSettings::FindByType(std::string_view type) const
{
    for (int i = 0; i < Count(); ++i) {
        auto* s = dynamic_cast<TSettingsElement*>(GetItem(i));
        if (s && !s->IsDeleted() && s->SettingsType() == type) return s;
    }
    return nullptr;
}

// Deleted settings are not skipped here, unlike in FindByType, so removing a setting counts as a
// change of its type.
bool TCatalogSettings::IsTypeChanged(std::string_view type) const
{
    for (TBaseElement* e : ChangedElements()) {
        auto* s = dynamic_cast<TSettingsElement*>(e);
        if (s && s->SettingsType() == type) return true;
    }
    return false;
}

// Null and repeated registrations are ignored, so a listener is called once for each change. The
// list holds bare pointers and does not own them: a listener has to live as long as changes are
// sent.
void TCatalogSettings::AddListener(TBaseCatalog* catalog)
{
    if (catalog && std::find(FListeners.begin(), FListeners.end(), catalog) == FListeners.end())
        FListeners.push_back(catalog);
}

void TCatalogSettings::DoChange()
{
    // Listeners are told before the base finishes the change, because they ask IsTypeChanged,
    // which reads the list of changed elements.
    if (!ChangedElements().empty()) {
        try {
            SendBusMessage(RM_KYVSETTINGS_CHANGED, 0, 0);
        } catch (...) {
        }
        for (TBaseCatalog* listener : FListeners) {
            // Each call has its own guard, so one failing listener does not keep the rest from
            // being told or the base from running.
            try {
                listener->SettingsChanged();
            } catch (...) {
            }
        }
    }
    TBaseCatalog::DoChange();
}

namespace {

// Creates the settings catalogue when the client does not have it yet, so merely asking for a
// setting can add it. Null only for a null client or a catalogue of another class.
TCatalogSettings* SettingsOf(TBaseCatalogClient* client)
{
    if (!client) return nullptr;
    return dynamic_cast<TCatalogSettings*>(client->GetOrCreateCatalog(kCatSettings, &CatalogClassOf<TCatalogSettings>));
}

}  // namespace

std::string ReadSettingContent(TBaseCatalogClient* client, std::string_view type)
{
    try {
        TCatalogSettings* settings = SettingsOf(client);
        const TSettingsElement* s = settings ? settings->FindByType(type) : nullptr;
        // The element in memory only supplies the id; the content is read from the database. A
        // null client cannot get here, since there would be no settings catalogue and hence no
        // element.
        return s ? client->ReadElementContent(s->ID(), kCatSettings) : std::string();
    } catch (...) {
        return {};
    }
}

bool IsSettingChanged(TBaseCatalogClient* client, std::string_view type)
{
    try {
        const TCatalogSettings* settings = SettingsOf(client);
        return settings && settings->IsTypeChanged(type);
    } catch (...) {
        return false;
    }
}

// An empty value is treated like a missing one: both give the default.
std::string ReadSettingValue(TBaseCatalogClient* client, std::string_view type, std::string_view key,
                             std::string_view def)
{
    const std::string v = GetTagValue(key, ReadSettingContent(client, type));
    return v.empty() ? std::string(def) : v;
}

// ===========================================================================
// Forums

void TForumElement::LoadContent(const std::string& content)
{
    TBaseElement::LoadContent(content);
    FDescr = GetTagValue("descr", content);
    FRights = GetTagValue("rights", content);
    // A value of blanks counts as not set here, while the two flags below are set by any non-empty
    // text, "0" included.
    FHideInTerminal = !TrimText(GetTagValue("hide_in_terminal", content)).empty();
    FImportant = !GetTagValue("important", content).empty();
    FDefSubscribe = !GetTagValue("defsubscribe", content).empty();
    // The default can only switch the subscription on; when the tag is absent, Subscribed keeps
    // its value.
    if (FDefSubscribe) Subscribed = true;
    FMsgType = GetTagInt("msg_type", content, 0);
}

// A forum without access passes as deleted, so code that skips deleted elements skips it too.
bool TForumElement::IsDeleted() const
{
    return TBaseElement::IsDeleted() || !Access;
}

std::string TForumElement::GetDebugText() const
{
    return TBaseElement::GetDebugText() + Format(" MsgType=%d", FMsgType);
}

void TForumElement::SetUnreadCount(int n)
{
    if (n == FNew) return;
    const bool was = FNew != 0;
    FNew = n;
    if (FNewImportant > n) FNewImportant = n;
    // The image depends only on whether anything is unread: going from 3 to 5 sends nothing, going
    // from 5 to 0 does. The important count was lowered above without a message of its own, as it
    // cannot exceed the total.
    if (was != (n != 0)) PostBusMessage(RM_IMAGE_CHANGED, static_cast<WPARAM>(GetCatalogID()), ID());
}

void TForumElement::SetImportantUnread(int n)
{
    if (n == FNewImportant) return;
    FNewImportant = n;
    PostBusMessage(RM_IMAGE_CHANGED, static_cast<WPARAM>(GetCatalogID()), ID());
}

TElementClass TCatalogForums::GetElementClass() const
{
    return &ElementClassOf<TForumElement>;
}

bool TCatalogForums::HasUnread() const
{
    for (int i = 0; i < Count(); ++i) {
        auto* f = dynamic_cast<TForumElement*>(GetItem(i));
        if (f && f->UnreadCount() != 0) return true;
    }
    return false;
}

// ===========================================================================
// Currencies

TCurrencyElement::TCurrencyElement(TBaseCatalog* catalog, int id) : TBaseElement(catalog, id)
{
    SetDefaults();
}

void TCurrencyElement::SetDefaults()
{
    Symbol.clear();
    IsoCode = "RUB";
    IsoNumber = 0;
    MinorUnit = 2;
    MajorUnitName.clear();
    LoadedRate = 1.0;
    Rate = 1.0;
}

void TCurrencyElement::LoadContent(const std::string& content)
{
    TBaseElement::LoadContent(content);
    // Empty content brings back the full defaults. With content, missing tags have their own
    // fallbacks: the rate becomes 0 instead of 1.0 and the code becomes empty instead of "RUB".
    if (content.empty()) {
        SetDefaults();
        return;
    }
    Symbol = GetTagValue("symbol", content);
    IsoCode = GetTagValue("iso_text", content);
    IsoNumber = GetTagInt("iso_number", content, 0);
    MinorUnit = GetTagInt("iso_minor_unit", content, 2);
    MajorUnitName = GetTagValue("major_unit_name", content);
    LoadedRate = GetTagFloat("exchange_rate", content, 0);
    // LoadedRate keeps the value from the directory, while Rate starts from it on each load.
    Rate = LoadedRate;
}

TCatalogCurrencies::TCatalogCurrencies(TBaseCatalogClient* client, int number) : TBaseCatalog(client, number)
{
    // The default currency is owned here and is not inserted into the list, so walks over the
    // items do not meet it. Its name is taken from the code its constructor set.
    FDefault = std::make_unique<TCurrencyElement>(this, 0);
    FDefault->SetName(FDefault->IsoCode);
}

TCatalogCurrencies::~TCatalogCurrencies() = default;

TElementClass TCatalogCurrencies::GetElementClass() const
{
    return &ElementClassOf<TCurrencyElement>;
}

TBaseElement* TCatalogCurrencies::FindByName(std::string_view name) const
{
    if (TBaseElement* live = TBaseCatalog::FindByName(name)) return live;
    // The suffix marks elements made by an earlier call for the same unknown name; finding one
    // here keeps a second call from adding another.
    const std::string temp = std::string(name) + "_TEMP";
    for (int i = 0; i < Count(); ++i) {
        if (GetItem(i)->Name() == temp) return GetItem(i);
    }
    // A currency the directory does not know yet gets a temporary element
    // below every id so far, so amounts in it can still be shown.
    const int lowest = Count() > 0 && GetItem(0)->ID() < 0 ? GetItem(0)->ID() : 0;
    // The lookup is const for callers but may add an element, hence the cast. The new id relies on
    // the first item having the lowest id: if that is -2 the new one gets -3, and if it is 5 or
    // the list is empty it gets -1.
    auto* self = const_cast<TCatalogCurrencies*>(this);
    TBaseElement* e = self->NewElement(lowest - 1);
    e->SetName(temp);
    self->InsertElement(e);
    return e;
}

// ===========================================================================
// Bonds

void TBondElement::AddParent(TBaseElement* parent, bool asFirst)
{
    // A bond type given as a further parent becomes the bond's group instead of a parent. One
    // added as first goes to the base like any other parent.
    if (parent && parent->GetCatalogID() == kCatBondTypes && !asFirst) {
        SetGroup(parent);
        return;
    }
    TBaseElementCanBeeGrouped::AddParent(parent, asFirst);
}

void TBondElement::RemoveParent(TBaseElement* parent)
{
    // The group is cleared here because AddParent may have stored it outside the parent list; the
    // base call then handles an ordinary link to the same element.
    if (parent && parent == Group()) SetGroup(nullptr);
    TBaseElementCanBeeGrouped::RemoveParent(parent);
}

void TBondElement::LoadContent(const std::string& content)
{
    TBaseElementCanBeeGrouped::LoadContent(content);
    FIssueNumber = GetTagValue("issue_number", content);
    FStatus = GetTagValue("status", content);
    FCode = GetTagValue("bond_code", content);
    // The name is put together from issuer and issue number, replacing whatever the base call set.
    SetName(GetTagValue("bond_issuer", content) + " " + FIssueNumber);
}

const TStyleObj* TBondElement::GetStyle() const
{
    if (const TStyleObj* own = TBaseElementCanBeeGrouped::GetStyle()) return own;
    auto* bonds = dynamic_cast<TCatalogBonds*>(Catalog());
    return bonds ? bonds->GetStatusStyle(this) : nullptr;
}

TElementClass TCatalogBonds::GetElementClass() const
{
    return &ElementClassOf<TBondElement>;
}

// Loads the styles on the first request, even for a null bond, and answers the first one whose key
// equals the bond's status. The list owns the style, so the pointer is good only until the styles
// are loaded again.
const TStyleObjKey* TCatalogBonds::GetStatusStyle(const TBondElement* bond)
{
    if (!FStylesLoaded) {
        // Set before loading, so a missing or failing setting is not read again on each request.
        // Later changes arrive through SettingsChanged, for which the catalogue registers here.
        FStylesLoaded = true;
        if (TCatalogSettings* settings = SettingsOf(Client())) settings->AddListener(this);
        LoadStatusStyles();
    }
    if (!bond) return nullptr;
    for (const auto& s : FStyles) {
        if (s->Key == bond->BondStatus()) return s.get();
    }
    return nullptr;
}

void TCatalogBonds::SettingsChanged()
{
    if (IsSettingChanged(Client(), "KYV_BOND_STATUS_STYLE")) LoadStatusStyles();
}

void TCatalogBonds::LoadStatusStyles()
{
    const std::string content = ReadSettingContent(Client(), "KYV_BOND_STATUS_STYLE");
    // A negative count runs no loop, and a huge one stops at the cap.
    const int n = std::min(GetTagInt("count_bondstatusstyle", content, 0), kMaxStatusStyles);
    std::vector<std::unique_ptr<TStyleObjKey>> styles;
    for (int i = 0; i < n; ++i) {
        const std::string text = GetTagValue("bondstatusstyle_s_" + std::to_string(i), content);
        // Blank entries are skipped, so positions in the finished list need not match the numbers
        // in the tags; the key is read with the tag's own number.
        if (TrimText(text).empty()) continue;
        auto s = std::make_unique<TStyleObjKey>();
        ParseStyleRecord(text, "ter", s->Ter);
        ParseStyleRecord(text, "cat", s->Cat);
        s->Key = GetTagValue("bondstatusstyle_k_" + std::to_string(i), content);
        styles.push_back(std::move(s));
    }
    // The new list replaces the old one only when complete, so an exception while parsing leaves
    // the previous styles in use.
    FStyles = std::move(styles);
}

// ===========================================================================
// Stocks

void TStockElement::LoadContent(const std::string& content)
{
    TBaseElementCanBeeGrouped::LoadContent(content);
    LongTitle = GetTagValue("long_title", content);
    GosNumber = GetTagValue("gos_number", content);
    Code = GetTagValue("code", content);
    // The last letter of this tag name is Cyrillic, which is why it goes through W. Retyped in
    // Latin it would name a different tag and read nothing.
    CodRts = GetTagValue(W("cod_rtс"), content);
    Sort = GetTagValue("sort", content);
    const std::string caption = GetStockSortCaption(Catalog(), Sort, false);
    // The caption comes from the stock form's choice list. A kind it does not know adds nothing,
    // as the raw value is not asked for.
    if (!caption.empty()) SetName(Name() + " " + caption);
}

TElementClass TCatalogStocks::GetElementClass() const
{
    return &ElementClassOf<TStockElement>;
}

// Each call makes sure the lists are loaded. For an unknown value, keepValue chooses between
// giving it back and giving an empty text.
std::string TCatalogStocks::GetSortCaption(const std::string& value, bool keepValue)
{
    LoadStockSortLists();
    if (const TOneKey* k = ShortCaptions.Find(value)) return k->Value;
    return keepValue ? value : std::string();
}

namespace {

std::vector<std::string> SplitBar(const std::string& text)
{
    std::vector<std::string> items;
    std::string rest = text, item;
    // Empty items between bars are kept, so that values and captions stay aligned: "a||b" gives
    // three items. A bar at the very end adds none, because nothing is left to cut.
    while (!rest.empty()) {
        CutHead("|", rest, item);
        items.push_back(item);
    }
    return items;
}

void FillPairs(TKeyList& list, const std::string& values, const std::string& captions)
{
    list.Clear();
    const std::vector<std::string> v = SplitBar(values), c = SplitBar(captions);
    // Values and captions are paired by position; whatever the longer list has beyond the shorter
    // one is left out.
    for (size_t i = 0; i < v.size() && i < c.size(); ++i) list.Add(v[i], c[i]);
}

}  // namespace

void TCatalogStocks::LoadStockSortLists()
{
    // Without a client nothing is marked as loaded, so a later call can still succeed.
    if (FListsLoaded || !Client()) return;
    const std::string doc = Client()->GetSkinDocument("DOC_STOCK_INFO", kCatSkins);
    std::string values, shortValues, longValues;
    const bool a = ParseSelectInputOptions(doc, "sort", values, shortValues, "VALUES", "SHORTVALUES");
    FillPairs(ShortCaptions, values, shortValues);
    const bool b = ParseSelectInputOptions(doc, "sort", values, longValues, "VALUES", "OPTIONS");
    FillPairs(LongCaptions, values, longValues);
    // Both choice lists must have been read before the flag is set. Otherwise the next request
    // fetches the document again and refills them; FillPairs clears first, so pairs do not pile
    // up.
    FListsLoaded = a && b;
}

// Accepts a catalogue of any class, or null; one that does not hold stocks is treated as if the
// value were unknown.
std::string GetStockSortCaption(TBaseCatalog* catalog, const std::string& value, bool keepValue)
{
    auto* stocks = dynamic_cast<TCatalogStocks*>(catalog);
    if (!stocks) return keepValue ? value : std::string();
    return stocks->GetSortCaption(value, keepValue);
}
