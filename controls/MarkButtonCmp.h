#pragma once
// TMarkButtonCmp: what a reminder and an attention mark have in common: the
// speed button that shows the mark, the server-kept object and key the mark
// is stored under, and its popup while it is open. Each of the three is
// let go when it is freed first.
//
// GUI thread only.

#include <string>

#include "platform/core/object.h"

class TFormDropDown;
class TOnlineObjInfo;
class TWTSpeedButton;

class TMarkButtonCmp : public TComponent {
public:
    TWTSpeedButton* Button() const { return FButton; }
    TOnlineObjInfo* Storage() const { return FStorage; }
    // A new storage is read at once.
    void SetStorage(TOnlineObjInfo* Storage);
    const std::string& StorageKey() const { return FStorageKey; }
    // A new key is read at once.
    void SetStorageKey(const std::string& Key);
    // The popup while it is open.
    TFormDropDown* DropDownForm() const { return FForm; }

    // Reads the mark from the storage without writing back.
    virtual void LoadFromStorage() = 0;
    virtual void UpdateButton() = 0;
    // The button's click: opens the popup.
    virtual void ButtonClick(TObject* Sender) = 0;

protected:
    explicit TMarkButtonCmp(TComponent* AOwner) : TComponent(AOwner) {}
    void Notification(TComponent* AComponent, TOperation Operation) override;

    // Makes Button the mark's button (the previous one is let go and no
    // longer clicks here): flat, as wide as its caption, frame 0 of the
    // picture strip Strip, a free group of its own from FreeGroup on, its
    // clicks to ButtonClick. False when Button is the one already taken or
    // none.
    bool TakeButton(TWTSpeedButton* Button, const char* Strip, int FreeGroup);
    // Keeps Form as the open popup (dropped when it is freed).
    void KeepDropDownForm(TFormDropDown* Form) { ReplaceComponentRef(FForm, Form); }

    TWTSpeedButton* FButton = nullptr;   // free notification
    TOnlineObjInfo* FStorage = nullptr;  // free notification
    std::string FStorageKey;

private:
    TFormDropDown* FForm = nullptr;  // free notification
};
