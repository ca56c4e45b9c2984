#pragma once
// The catalogues and elements with behaviour of their own: users
// (presence, names, roles, live messages), organisations, sections, task
// categories, skins (card templates), settings (how server configuration
// reaches every feature), forums, currencies, bonds and stocks.
//
// GUI thread, like the model.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalogue/BaseCatalog.h"
#include "catalogue/ElementLists.h"

class TCatalogUsers;
class TSectionElement;

// ---------------------------------------------------------------------------
// Users (catalogue 2)

class TUserElement : public TBaseElement {
public:
    // Status 0, flags 0, attention 0, no reminder, no live message, default
    // phone type 1, organisation 0.
    TUserElement(TBaseCatalog* catalog, int id);
    ~TUserElement() override;

    // Base keys, then alias, names, fire_date, user_position, user_email,
    // defaultphone, user_section, gr_id (see the .cpp).
    void LoadContent(const std::string& content) override;
    // A deleted user below id 40000 gets its alias reset to the name.
    void SetState(int state) override;
    std::string GetName() const override { return GetDisplayName(false); }
    // Own style, else the VIP, chief or deputy style of the users catalogue.
    const TStyleObj* GetStyle() const override;
    std::string GetDebugText() const override;

    // The local name (unless ignored), else the composed display name, else
    // the element name.
    std::string GetDisplayName(bool ignoreLocalName) const;
    // By the catalogue's name mode; empty for a placeholder or outside a
    // users catalogue.
    std::string ComposeDisplayName() const;
    std::string GetFullName() const;
    std::string GetShortName() const;  // "Иванов И. И."
    std::string GetMarkedName() const;
    std::string GetMarkedAlias() const;
    // The first parent of catalogue 1, else the catalogue's placeholder
    // organisation (nullptr outside a users catalogue).
    TBaseElement* GetOrganization() const;
    bool HasOrganization() const;
    std::string GetOrganizationName() const;
    TBaseElement* GetSection() const;
    std::string GetPositionText() const;
    std::string GetDescription(bool withOrganization);
    // Status caption, full name, position, section, live message, fire
    // date; CRLF between lines.
    std::string GetHintText() const;
    // 3 VIP, 2 chief, 1 deputy, 0 none, -1 when a needed catalogue is
    // missing.
    int GetRole() const;
    int GetRoleInSectionOf(int userId) const;
    // The image-strip key of the user's status picture (MakeStatusImageKey).
    std::string GetStatusImageKey() const;

    // Setters; each reports through the users catalogue's UserChanged.
    void SetStatus(int status);
    void SetStatusText(const std::string* text);  // nullptr: no text (offline)
    void SetStatusFlags(uint8_t flags);
    void SetAttentionOn(uint8_t on);
    // nullptr: no live message. Answers whether it changed.
    bool SetLiveMessage(const std::string* content);
    void SetReminder(uint32_t unixTime);
    void SetLocalName(const std::string& name);

    int Status() const { return FStatus; }
    uint8_t StatusFlags() const { return FStatusFlags; }
    uint8_t AttentionOn() const { return FAttention; }
    bool HasReminder() const { return FHasReminder; }
    uint32_t ReminderTime() const { return FReminderTime; }
    uint32_t LiveMessageDate() const { return FLiveDate; }
    const std::string& LiveMessage() const { return FLiveMessage; }
    const std::string& Alias() const { return FAlias; }
    const std::string& Position() const { return FPosition; }
    const std::string& Email() const { return FEmail; }
    const std::string& LocalName() const { return FLocalName; }
    const std::string& LastName() const { return FLastName; }
    const std::string& FirstName() const { return FFirstName; }
    const std::string& Patronymic() const { return FPatronymic; }
    uint32_t FireDate() const { return FFireDate; }
    uint8_t DefaultPhoneType() const { return FDefaultPhoneType; }
    int OrganizationID() const { return FOrgID; }
    // Drops the cached display name (the name mode changed).
    void DropDisplayName() { FDisplayName.clear(); FHasDisplayName = false; }
    bool HasDisplayName() const { return FHasDisplayName; }

private:
    TCatalogUsers* Users() const;
    void Report();

    uint8_t FAttention = 0;
    bool FHasReminder = false;
    uint32_t FLiveDate = 0;
    uint32_t FReminderTime = 0;
    int FStatus = 0;
    TBaseElement* FSection = nullptr;
    std::string FPosition, FAlias;
    mutable std::string FDisplayName;
    mutable bool FHasDisplayName = false;
    std::string FEmail, FLocalName, FLiveMessage, FLastName, FFirstName, FPatronymic;
    uint32_t FFireDate = 0;
    uint8_t FStatusFlags = 0;
    uint8_t FDefaultPhoneType = 1;
    int FOrgID = 0;
};

class TCatalogUsers : public TBaseCatalog {
public:
    TCatalogUsers(TBaseCatalogClient* client, int number);
    ~TCatalogUsers() override;
    TElementClass GetElementClass() const override;

    // Nested status updates; the outermost end reports the gathered users.
    void BeginStatusUpdate() { ++FStatusUpdates; }
    void EndStatusUpdate();
    // Gathers the user (once); outside a status update RM_IMAGE_CHANGED:
    // one user (2, id), several (2, 0).
    void UserChanged(TUserElement* user);
    // Every user offline, every live message but the current user's gone.
    void ResetStatuses();
    // Mode 0 to 8; a change drops the cached display names (reported).
    void SetNameMode(int mode);
    int NameMode() const { return FNameMode; }
    void ClearLocalNames();

    TBaseElement* PlaceholderOrg() const { return FNoOrg.get(); }
    const TStyleObj* VipStyle() const { return FVipStyle.get(); }
    const TStyleObj* ChiefStyle() const { return FChiefStyle.get(); }
    const TStyleObj* DeputyStyle() const { return FDeputyStyle.get(); }

private:
    std::unique_ptr<TBaseElement> FNoOrg;
    std::unique_ptr<TStyleObj> FVipStyle, FChiefStyle, FDeputyStyle;
    int FStatusUpdates = 0;
    int FNameMode = 2;
    TElements FChangedUsers;                         // each once, in order
    std::unordered_set<TBaseElement*> FChangedUserSet;  // membership of FChangedUsers
};

// The presence date and text of a live-message content: dategmt (UTC) or
// livedate (local, converted); true when a text was found.
bool ParseLiveMessage(const std::string& content, uint32_t& date, std::string& text);
// Local short date-time, separator, text; empty for time 0 or empty text.
std::string FormatDatedText(uint32_t unixTime, const std::string& text, std::string_view separator);
// A user's, organisation's or phone contact's e-mail; empty otherwise.
std::string GetElementEmail(const TBaseElement* element);

// The current user of the model a catalogue belongs to.
TUserElement* GetCurrentUserElement(const TBaseCatalog* catalog);
int GetCurrentUserID(const TBaseCatalog* catalog);
std::string GetCurrentUserName(const TBaseCatalog* catalog);
bool IsNoUserMode(const TBaseCatalog* catalog);

// ---------------------------------------------------------------------------
// Organisations, sections, task categories

class TOrgElement : public TBaseElement {
public:
    using TBaseElement::TBaseElement;
    void LoadContent(const std::string& content) override;
    const std::string& Email() const { return FEmail; }

private:
    std::string FEmail;
};

class TSectionElement : public TBaseElement {
public:
    using TBaseElement::TBaseElement;
    void LoadContent(const std::string& content) override;
    // 2 chief, 1 deputy, 0 otherwise (or not a user).
    int GetUserRole(const TBaseElement* user) const;
    int ChiefID() const { return FChiefID; }
    const TIntIDs& DeputyIDs() const { return FDeputyIDs; }

private:
    int FChiefID = 0;
    TIntIDs FDeputyIDs;
};

class TTaskCategoryEl : public TBaseElement {
public:
    using TBaseElement::TBaseElement;
    void LoadContent(const std::string& content) override;
    bool IsDefaultExecutor(int userId) const;
    const std::string& VipUsers() const { return FVipUsers; }
    const std::string& DefExecutors() const { return FDefExecutors; }

private:
    std::string FVipUsers, FDefExecutors;
};

// ---------------------------------------------------------------------------
// Skins (catalogues 4 and 14)

class TSkinElement : public TBaseElement {
public:
    using TBaseElement::TBaseElement;
    void LoadContent(const std::string& content) override;
    const std::string& DocumentType() const { return FDocumentType; }

private:
    std::string FDocumentType;
};

class TCatalogSkins : public TBaseCatalog {
public:
    using TBaseCatalog::TBaseCatalog;
    TElementClass GetElementClass() const override;
    TSkinElement* FindByDocumentType(std::string_view type) const;
};

// ---------------------------------------------------------------------------
// Settings (catalogue 7)

class TSettingsElement : public TBaseElement {
public:
    using TBaseElement::TBaseElement;
    void LoadContent(const std::string& content) override;
    std::string GetDebugText() const override;
    const std::string& SettingsType() const { return FType; }

private:
    std::string FType;
};

class TCatalogSettings : public TBaseCatalog {
public:
    using TBaseCatalog::TBaseCatalog;
    TElementClass GetElementClass() const override;
    TSettingsElement* FindByType(std::string_view type) const;
    // The element of that type is being announced as changed.
    bool IsTypeChanged(std::string_view type) const;
    // Registers a catalogue (once) to be told through SettingsChanged.
    void AddListener(TBaseCatalog* catalog);
    // RM_KYVSETTINGS_CHANGED, the listeners, then the base notification.
    void DoChange() override;
    const TIntIDs& VipUserIDs() const { return FVipUserIDs; }
    void SetVipUserIDs(TIntIDs ids) { FVipUserIDs = std::move(ids); }

private:
    std::vector<TBaseCatalog*> FListeners;
    TIntIDs FVipUserIDs;
};

std::string ReadSettingContent(TBaseCatalogClient* client, std::string_view type);
bool IsSettingChanged(TBaseCatalogClient* client, std::string_view type);
std::string ReadSettingValue(TBaseCatalogClient* client, std::string_view type, std::string_view key,
                             std::string_view def);

// ---------------------------------------------------------------------------
// Forums (catalogue 9)

class TForumElement : public TBaseElement {
public:
    using TBaseElement::TBaseElement;
    void LoadContent(const std::string& content) override;
    // Deleted, or no access.
    bool IsDeleted() const override;
    std::string GetDebugText() const override;
    void SetUnreadCount(int n);
    void SetImportantUnread(int n);

    int MsgType() const { return FMsgType; }
    const std::string& Rights() const { return FRights; }
    const std::string& Description() const { return FDescr; }
    bool HideInTerminal() const { return FHideInTerminal; }
    bool Important() const { return FImportant; }
    bool DefSubscribe() const { return FDefSubscribe; }
    int UnreadCount() const { return FNew; }
    int ImportantUnread() const { return FNewImportant; }
    bool Access = true;
    bool Subscribed = true;

private:
    int FMsgType = 0;
    std::string FRights, FDescr;
    bool FHideInTerminal = false, FImportant = false, FDefSubscribe = false;
    int FNew = 0, FNewImportant = 0;
};

class TCatalogForums : public TBaseCatalog {
public:
    using TBaseCatalog::TBaseCatalog;
    TElementClass GetElementClass() const override;
    bool HasUnread() const;
};

// ---------------------------------------------------------------------------
// Currencies (catalogue 5)

class TCurrencyElement : public TBaseElement {
public:
    TCurrencyElement(TBaseCatalog* catalog, int id);
    void LoadContent(const std::string& content) override;
    void SetDefaults();

    int IsoNumber = 0;
    int MinorUnit = 2;
    double LoadedRate = 1.0;
    double Rate = 1.0;
    std::string MajorUnitName, Symbol, IsoCode = "RUB";
};

class TCatalogCurrencies : public TBaseCatalog {
public:
    TCatalogCurrencies(TBaseCatalogClient* client, int number);
    ~TCatalogCurrencies() override;
    TElementClass GetElementClass() const override;
    // The live currency of that name, else name + "_TEMP", else a new
    // temporary one with the next negative id (not reported).
    TBaseElement* FindByName(std::string_view name) const override;
    TCurrencyElement* DefaultCurrency() const { return FDefault.get(); }

private:
    std::unique_ptr<TCurrencyElement> FDefault;
};

// ---------------------------------------------------------------------------
// Bonds (catalogue 28)

class TBondElement : public TBaseElementCanBeeGrouped {
public:
    using TBaseElementCanBeeGrouped::TBaseElementCanBeeGrouped;
    // A bond type (catalogue 26) given not as first becomes the group.
    void AddParent(TBaseElement* parent, bool asFirst) override;
    void RemoveParent(TBaseElement* parent) override;
    void LoadContent(const std::string& content) override;
    const TStyleObj* GetStyle() const override;

    const std::string& IssueNumber() const { return FIssueNumber; }
    const std::string& BondStatus() const { return FStatus; }
    const std::string& BondCode() const { return FCode; }

private:
    std::string FIssueNumber, FStatus, FCode;
};

class TCatalogBonds : public TBaseCatalog {
public:
    using TBaseCatalog::TBaseCatalog;
    TElementClass GetElementClass() const override;
    // The status style of the bond's status (loaded on first use).
    const TStyleObjKey* GetStatusStyle(const TBondElement* bond);
    void SettingsChanged() override;
    void LoadStatusStyles();
    int StatusStyleCount() const { return static_cast<int>(FStyles.size()); }

private:
    bool FStylesLoaded = false;
    std::vector<std::unique_ptr<TStyleObjKey>> FStyles;
};

// ---------------------------------------------------------------------------
// Stocks (catalogue 47)

class TStockElement : public TBaseElementCanBeeGrouped {
public:
    using TBaseElementCanBeeGrouped::TBaseElementCanBeeGrouped;
    void LoadContent(const std::string& content) override;

    std::string LongTitle, GosNumber, Code, Sort, CodRts;
};

class TCatalogStocks : public TBaseCatalog {
public:
    using TBaseCatalog::TBaseCatalog;
    TElementClass GetElementClass() const override;
    // The short caption of a sort value; the value itself (keepValue) or
    // empty when it has none.
    std::string GetSortCaption(const std::string& value, bool keepValue);
    void LoadStockSortLists();
    TKeyList ShortCaptions;
    TKeyList LongCaptions;

private:
    bool FListsLoaded = false;
};

std::string GetStockSortCaption(TBaseCatalog* catalog, const std::string& value, bool keepValue);
