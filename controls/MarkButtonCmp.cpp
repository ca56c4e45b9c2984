/*
 * Ties a mark to its button, storage and popup, none of which it owns: each pointer falls to null
 * when its object is freed. A changed storage or key ends in the derived class's LoadFromStorage,
 * and TakeButton routes clicks to its ButtonClick.
 */
#include "controls/MarkButtonCmp.h"

#include "SDK/gui/ImageRegistry.h"
#include "controls/DropDownForms.h"
#include "controls/WTSpeedButton.h"
#include "session/OnlineObjects.h"

void TMarkButtonCmp::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FButton) {
        FButton = nullptr;
    } else if (AComponent == FStorage) {
        FStorage = nullptr;
    } else if (AComponent == FForm) {
        FForm = nullptr;
    }
}

void TMarkButtonCmp::SetStorage(TOnlineObjInfo* Storage)
{
    if (!ReplaceComponentRef(FStorage, Storage)) return;
    if (FStorage) LoadFromStorage();
}

void TMarkButtonCmp::SetStorageKey(const std::string& Key)
{
    if (Key == FStorageKey) return;
    FStorageKey = Key;
    // Unlike SetStorage, this calls LoadFromStorage even while FStorage is null, so an
    // implementation has to cope with that.
    LoadFromStorage();
}

bool TMarkButtonCmp::TakeButton(TWTSpeedButton* Button, const char* Strip, int FreeGroup)
{
    if (Button == FButton) return false;
    // Cleared before the reference moves on, while FButton still points to the old button.
    if (FButton) FButton->OnClick = nullptr;
    ReplaceComponentRef(FButton, Button);
    if (!FButton) return false;
    FButton->OnClick = TNotifyEvent(this, &TMarkButtonCmp::ButtonClick);
    FButton->SetImages(GetResImageList());
    FButton->SetImageIndex(GetResImageIndex(Strip, 0));
    FButton->SetAutoWidth(true);
    FButton->SetFlat(true);
    FButton->SetFreeGroupIndex(FreeGroup);
    FButton->SetAllowAllUp(true);
    return true;
}
