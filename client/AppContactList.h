#pragma once
// TContactList: the application's one contact list. The model of
// ContactList.h bound to the signed-in user, the server session and the
// user's options: it owns the presence the user chose (the expected
// status), loads the user's list at each user change, keeps it in step
// with the copy the server keeps (object 24/3) and handles personal
// messages as they arrive. Its TSMControl dispatches the session's service
// messages.
//
// The hub makes it at the first user change (the main window takes it over
// once it exists) and calls UserChanged after each one; the bus messages of
// the session (online, offline, status changed) reach OnConnected,
// OnDisconnected and OnStatusChanged.
//
// GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/ContactList.h"
#include "client/Sounds.h"

class TControlAutoAway;
class TImageList;
class TIdJob;
class TOnlineClient;
class TSMControl;

// Option bits (the two sound bits are Sounds.h's).
inline constexpr uint32_t kOptGoOnline = 0x01;       // the user wants to be online
inline constexpr uint32_t kOptMergingPushed = 0x20;  // merging a copy the server pushed

class TContactList : public TBaseContactList {
public:
    // `tree` may be nullptr (no view yet); the image list is not owned.
    // Makes the process-wide TSMControl (with the given detector, else the
    // desktop's). The users catalogue is the hub's unless given.
    TContactList(TBaseVirtualTree* Tree, TImageList* Images, TOnlineClient* Client,
                 std::unique_ptr<TControlAutoAway> AutoAway = nullptr, TBaseCatalog* Users = nullptr);
    ~TContactList() override;

    // ---- user change
    // The signed-in user is about to change: saves the options and clears
    // the list (nothing without a user).
    void SaveOptions();
    void LoadOptions();
    // Binds the list to the newly signed-in user and takes the user online
    // when the options say so.
    void UserChanged();

    // ---- presence the user chose
    // 1 online, 3 away, 4 not available, 5 do not disturb.
    void SetMyStatus(int Status);
    void GoOffline();
    int ExpectedStatus() const { return FExpectedStatus; }
    uint32_t StatusTime() const { return FStatusTime; }
    uint32_t Options() const { return FOptions; }
    // The bits themselves, for the sound switch (SetSoundsOn).
    uint32_t& OptionBits() { return FOptions; }
    void SetOption(uint32_t Bit, bool On) { FOptions = On ? (FOptions | Bit) : (FOptions & ~Bit); }

    // ---- session events (from the bus)
    void OnConnected();
    void OnDisconnected();
    void OnStatusChanged();

    // A personal message arrived.
    void IncomingMessage(TIdJob* Job);
    void UpdateTrayIcon();

    bool CanAddToOutsideGroup(TBaseElement* Element) override;

    TOnlineClient* OnlineClient() const { return FClient; }
    TImageList* Images() const { return FImages; }
    TSMControl* Control() const { return FControl.get(); }
    const std::string& IncomingSoundFile() const { return FIncSound; }
    const std::string& CallSoundFile() const { return FCallSound; }
    bool DontGoOnlineAtStart() const { return FDontGoOnline; }

    // The signed-in user's own public note changed.
    TNotifyEvent OnLiveMsgChanged;
    // A user change, before the options are read.
    TNotifyEvent OnUserChanged;
    // The main window's own options, saved first and loaded with the list's.
    std::function<void()> OnSaveOptions;
    std::function<void()> OnLoadOptions;
    // Plays a sound file in the background, cutting any sound in progress
    // (PlaySoundFile unless replaced; none: no sound).
    std::function<void(const std::string& File)> PlaySound;

protected:
    void Changed() override;

private:
    void SetDetectorActive();

    TOnlineClient* FClient;  // counted reference held by the hub
    TImageList* FImages;
    uint32_t FOptions = 0;
    int FExpectedStatus = 2;
    uint32_t FStatusTime = 0;
    std::string FIncSound;
    std::string FCallSound;
    bool FDontGoOnline = false;
    std::unique_ptr<TSMControl> FControl;
};
