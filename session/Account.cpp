#include "session/Account.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <utility>

#include "catalogue/BaseCatalog.h"
#include "session/ClientContainer.h"

namespace {

// The users catalogue.
constexpr int kUsersCatalog = 2;

// Overwrites the bytes of a secret so that a freed account leaves no
// password behind in the heap.
void WipeSecret(std::string& Secret)
{
    OPENSSL_cleanse(Secret.data(), Secret.size());
    Secret.clear();
}

}  // namespace

TTrader::TTrader(uint32_t AUserId, std::string AServerPassword, std::string APasswordText, std::string ALoginName)
    : UserId(AUserId),
      LoginName(std::move(ALoginName)),
      PasswordText(std::move(APasswordText)),
      ServerPassword(std::move(AServerPassword))
{
}

TTrader::~TTrader()
{
    WipeSecret(ServerPassword);
    WipeSecret(PasswordText);
}

TRegContainer::TRegContainer(TComponent* AOwner, TBaseCatalogClient* ACatalogClient, std::string ADataFolder)
    : TComponent(AOwner), FCatalogClient(ACatalogClient), FDataFolder(std::move(ADataFolder))
{
}

TRegContainer::~TRegContainer()
{
    delete FActive;
    FActive = nullptr;
}

uint32_t TRegContainer::GetUserId() const
{
    return FActive ? FActive->UserId : kNoUserId;
}

bool TRegContainer::HasRight(const std::string& Code) const
{
    return FActive && !Code.empty() && FActive->Rights.find(Code) != std::string::npos;
}

// The handlers run while the new account is active and the previous one
// still exists: the hub reads the new credential from the active account
// and may still compare with the old one.
void TRegContainer::SetActiveTrader(TTrader* Account, bool SavePassword)
{
    if (Account == FActive && (Account != nullptr || FAccountSet)) return;
    const uint32_t previousId = GetUserId();
    TTrader* previous = FActive;
    FActive = Account;
    FAccountSet = true;
    FSavePassword = SavePassword;
    if (FActive) FActive->Owner = this;
    const uint32_t newId = GetUserId();
    try {
        if (newId == previousId)
            OnTraderUpdated(FActive);
        else
            OnUserChanged(FActive);
    } catch (...) {
        // A failing handler must not keep the account from being set.
    }
    delete previous;
    LookUpUserElement();
}

void TRegContainer::LookUpUserElement()
{
    if (!FCatalogClient || !FActive || FActive->UserId == 0 || FActive->UserId == kNoUserId) return;
    if (FActive->UserId > static_cast<uint32_t>(INT32_MAX)) return;
    try {
        FActive->UserElement = FCatalogClient->FindElement(static_cast<int>(FActive->UserId), kUsersCatalog);
    } catch (...) {
        // The element is looked up again by whoever needs it.
    }
}

void TRegContainer::RestartLogin()
{
    FAccountSet = false;
    OnStartLogin(this);
}
