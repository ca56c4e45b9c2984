#pragma once
// The dialog in which the user writes, replaces or deletes his public note:
// a short text every user sees with his status, also while he is offline.
// The note goes to the server as a record of type 2 addressed to himself.
// When his own note arrives from another of his installations the dialog
// appears by itself without taking the focus and closes after a countdown
// unless he activates it.
//
// One dialog at a time (LiveMsgForm()); closing frees it. GUI thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/forms.h"

class TBaseCatalogClient;
class TIdJob;
class TKYVEvents;
class TLabelWithImage;
class TMemo;
class TOnlineClient;
class TPanel;
class TTimer;
class TWTButton;

// The memo's limit.
constexpr int kLiveMsgMaxLength = 240;
// The countdown of a dialog that appeared by itself, seconds.
constexpr int kLiveMsgCountdown = 9;

// The content of a note record: the UTC time, the text as typed and the
// local time counted as Unix seconds.
std::string BuildLiveMessageContent(const std::string& Text, int64_t UtcNow, int64_t LocalNow);

class TFormTypeLiveMsg : public TForm {
public:
    explicit TFormTypeLiveMsg(TComponent* AOwner);
    ~TFormTypeLiveMsg() override;

    // Binds the catalogue client and loads the current note into an empty
    // memo.
    void SetCatalogClient(TBaseCatalogClient* Client);
    TBaseCatalogClient* CatalogClient() const { return FCatalog; }
    // The current user's note into the memo, only while the memo is empty.
    void LoadCurrentNote();
    // OK is enabled when online with a catalogue; the memo white then.
    void UpdateState();

    void bOkClick(TObject* Sender);
    void bClearClick(TObject* Sender);
    // Shows the count from 9 down; below 0 the dialog closes.
    void StartCountdown();
    void StopCountdown();
    void TimerAutoCloseTimer(TObject* Sender);
    int Count() const { return FCount; }
    // The confirmation of the note: closes, or shows the error.
    void SendDone(TIdJob* Job);

    TLabelWithImage* lLiveMsgInfo = nullptr;
    TMemo* mLiveMsg = nullptr;
    TPanel* pBottom = nullptr;  // its caption is the countdown
    TWTButton* bClear = nullptr;
    TWTButton* bOk = nullptr;
    TTimer* TimerAutoClose = nullptr;

protected:
    void Activate() override;
    void DoClose(TCloseAction& Action) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void BusMessage(TObject* Sender, TMessage& Message);
    uint32_t OwnUserId() const;

    TBaseCatalogClient* FCatalog = nullptr;  // free notification
    TOnlineClient* FOnline = nullptr;        // acquired
    TKYVEvents* FEvents = nullptr;           // owned as a component
    int FCount = kLiveMsgCountdown;
    bool FCounting = false;
};

// The dialog while it exists.
TFormTypeLiveMsg* LiveMsgForm();
// Creates the dialog on first use and binds it to the catalogue client.
// Quiet: shown without activation, counting down. Otherwise the countdown
// stops and the dialog comes to the front.
void ShowLiveMsgForm(TBaseCatalogClient* Client, bool Quiet);
// The confirmation of the user's own note (the service-message dispatcher
// hands it on): on error the dialog shows it and stays; else it closes.
void LiveMsgSendDone(TIdJob* Job);

// Shows the dialog's message boxes; tests replace it (nullptr: the modal
// message box).
void SetLiveMsgMessageBox(std::function<void(const std::string&)> Box);
