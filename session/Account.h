#pragma once
// The account the client works with, and the container that tells the
// application when it changes.
//
// The login window, or the saved credentials, make a TTrader and hand it to
// TRegContainer::SetActiveTrader. The hub listens to the container's two
// events: OnUserChanged (another user: point the profile at the new user,
// give the session its credential, rebuild the windows) and OnTraderUpdated
// (the same user with a new password or rights: give the session its new
// credential). User id 10000 (kNoUserId) stands for nobody logged in.
//
// Threads: GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <string>

#include "platform/core/object.h"

class TBaseCatalogClient;
class TBaseElement;
class TRegContainer;

// One login account.
class TTrader : public TObject {
public:
    // ServerPassword: the 16-byte server password the login web service
    // returned for the account. PasswordText: "auto" for an account made
    // from saved credentials, empty from the login window.
    TTrader(uint32_t AUserId, std::string AServerPassword, std::string APasswordText, std::string ALoginName);
    // Clears the password bytes before the memory is released.
    ~TTrader() override;
    TTrader(const TTrader&) = delete;
    TTrader& operator=(const TTrader&) = delete;

    uint32_t UserId;
    std::string LoginName;
    std::string Rights;          // the rights text of the login web service
    TRegContainer* Owner = nullptr;  // set when made active in a container
    std::string PasswordText;
    std::string ServerPassword;  // never logged
    // The user's element of the users catalogue (catalogue 2), once looked
    // up; owned by the catalogue model, which never frees elements while
    // the client runs.
    TBaseElement* UserElement = nullptr;
};

// (account): the account the event is about (nullptr for none).
using TTraderEvent = TEvent<TTrader*>;

class TRegContainer : public TComponent {
public:
    // CatalogClient (not owned, may be nullptr) is where the user element is
    // looked up. DataFolder is kept for the login window's saved logins.
    explicit TRegContainer(TComponent* AOwner = nullptr, TBaseCatalogClient* ACatalogClient = nullptr,
                           std::string ADataFolder = {});
    // Frees the active account.
    ~TRegContainer() override;

    // The active account, owned; nullptr when nobody is logged in.
    TTrader* ActiveTrader() const { return FActive; }
    // The active account's user id; 10000 when there is none.
    uint32_t GetUserId() const;
    // Whether Code occurs as text anywhere in the active account's rights (a
    // code inside a longer code counts); false with no account and for an
    // empty code.
    bool HasRight(const std::string& Code) const;

    // Takes the account over (nullptr: nobody). When it differs from the
    // active one, or when both are none and no account was set yet: the
    // account becomes active and the account-set flag is raised;
    // OnTraderUpdated fires when its user id (10000 for none) equals the
    // previous one (10000 when there was none), else OnUserChanged; both run
    // with the new account already active and before the previous one is
    // freed; their exceptions are swallowed. Then, with a catalogue client
    // and an active user id above 0 and not 10000, the user's element of the
    // users catalogue is looked up and kept in the account (a failure is
    // ignored). Handing in the active account again does nothing.
    // SavePassword is the login window's "save" choice, kept for the hub.
    void SetActiveTrader(TTrader* Account, bool SavePassword);
    // Clears the account-set flag and starts the login (OnStartLogin, bound
    // by the login window).
    void RestartLogin();

    bool AccountSet() const { return FAccountSet; }
    bool SavePassword() const { return FSavePassword; }
    TBaseCatalogClient* CatalogClient() const { return FCatalogClient; }
    void SetCatalogClient(TBaseCatalogClient* AClient) { FCatalogClient = AClient; }
    const std::string& DataFolder() const { return FDataFolder; }

    TTraderEvent OnUserChanged;
    TTraderEvent OnTraderUpdated;
    // Starts the login: shows the login window or logs in from the saved
    // credentials.
    TNotifyEvent OnStartLogin;

private:
    void LookUpUserElement();

    TTrader* FActive = nullptr;  // owned
    bool FAccountSet = false;
    bool FSavePassword = false;
    TBaseCatalogClient* FCatalogClient;
    std::string FDataFolder;
};
