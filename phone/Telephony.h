#pragma once
// TTelephonyEvents: the phone-state hub the user agent owns. It keeps the
// state the current call puts the phone in, plays the matching tone when no
// handset shows it, returns to ready 3000 ms after a call failed or ended,
// keeps the any-line-busy flag, counts waiting calls, holds the chosen sound
// devices, raises and lowers the output volume, unmutes the output during
// calls when the user wants that, and asks the user to lift the handset
// when a call cannot be answered otherwise. TBaseTelephony is the base of
// phone devices; the one built in is the USB handset of UsbHandset.h, used
// when its vendor library lies in the handset library folder. Without it
// the handset scan finds nothing and the sound card is used. GUI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phone/PhoneTones.h"
#include "phone/SipTimers.h"

enum TPhoneState : uint8_t {
    tsReady = 0,
    tsConnecting = 1,
    tsRingBack = 2,
    tsSessionStarted = 3,
    tsCallFailed = 4,
    tsTalking = 5,
    tsCallIn = 6,
    tsCallEnd = 7,
};

// "tsReady" ... "tsCallEnd"; "unknown" for a number outside the list.
std::string PhoneStateName(int State);

class TTelephonyEvents;

// The telephony core of the process's phone: the first one made that is
// still alive (the phone controller's user agent owns it), else nullptr.
// The settings dialog reaches the sound devices and the handset through
// it. GUI thread.
TTelephonyEvents* ProcessTelephony();

// The folder device libraries are looked for in (the USB handset's vendor
// library): the folder set here, else the program's own folder. Tests set
// a folder of their own. Any thread.
void SetHandsetLibraryFolder(const std::string& Folder);
std::string HandsetLibraryFolder();

// Windows of the phone the hub asks for: the pick-up alert. The phone
// window's code supplies them; without one nothing is shown.
class TTelephonyUi {
public:
    virtual ~TTelephonyUi() = default;
    virtual void ShowAlert() = 0;
    virtual void CloseAlert() = 0;
};

// A phone device: a handset with its own keys, display, speaker and sound
// devices. GUI thread.
class TBaseTelephony {
public:
    explicit TBaseTelephony(TTelephonyEvents& AEvents) : Events(AEvents) {}
    virtual ~TBaseTelephony() = default;

    virtual void SetState(TPhoneState AState);
    virtual void SetDeviceName(const std::string& Text) { DisplayText = Text; }
    virtual void StateChanged(TPhoneState) {}
    virtual void ConnectionLost();
    virtual void Close();
    virtual void HookEvent(int Kind);
    virtual void CloseSpeaker() = 0;
    virtual void OpenSpeaker() = 0;
    virtual void LoadSettings(const std::string&) {}
    virtual int GetOutVolume();
    virtual void SetOutVolume(int Value);
    virtual std::string Describe() const;
    virtual bool Open() { return false; }
    virtual void SaveSettings(const std::string&) {}
    // The step of VolumeUp and VolumeDown in the units of GetOutVolume: a
    // tenth of the mixer's range here, 10 on a handset (10 to 100).
    virtual int VolumeStep() const { return 6554; }

    void SetOffHook(bool On);
    void ClearInfo();
    // The pause after the last digit typed on the device before it dials.
    int DialDelay() const;
    // The handset library folder + LibraryFile; empty without a file name.
    std::string LibraryPath() const;

    TTelephonyEvents& Events;
    bool Connected = false, DualPhone = false, OffHook = false;
    TPhoneState State = tsReady;
    bool CallHeld = false, AutoSpeaker = false, HandsetKind = false, SpeakerOpen = false, PstnRinging = false;
    std::string DisplayText, InName, OutName, Model;
    int Version = 0;
    std::string LibraryFile;  // the device's outside library, by name
};

class TTelephonyEvents {
public:
    static constexpr uint32_t kReadyAgainMs = 3000;
    static constexpr uint32_t kDeviceScanMs = 5000;
    static constexpr int kDialDelayMs = 3000;
    static constexpr double kVolumeStepPercent = 10;

    explicit TTelephonyEvents(TSipTimerSource& Timers);
    ~TTelephonyEvents();
    TTelephonyEvents(const TTelephonyEvents&) = delete;
    TTelephonyEvents& operator=(const TTelephonyEvents&) = delete;

    TPhoneState PhoneState() const { return FState; }
    void SetPhoneState(TPhoneState State);
    // The phone rings for the caller (tsCallIn); true.
    bool IncomingCall(const std::string& Caller);
    const std::string& Caller() const { return FDisplayText; }
    void SetDisplayNumber(const std::string& Text);
    // A call or a handset in use keeps the phone busy; IgnoreState asks
    // about the handset alone.
    bool IsBusy(bool IgnoreState) const;
    bool AnyLineBusy() const;
    bool AnyBusy() const { return FAnyBusy; }
    // Looks at the line again (a handset was lifted or put down).
    void UpdateAnyLineBusy();
    // Before answering: true when the user can talk now; false after
    // asking him to lift the handset.
    bool EnsureAudioPath();
    void OpenSpeakerForCall();
    void SetWaitingCount(int Count);
    int WaitingCount() const { return FWaitingCount; }

    // Devices.
    void SetUseUsbPhone(bool On);
    void SetInputDevice(const std::string& Name);
    void SetOutputDevice(const std::string& Name);
    void SetNotificationDevice(const std::string& Name);
    std::string InputDeviceName() const;
    std::string OutputDeviceName() const;
    bool SoundPresent() const { return FSoundPresent; }
    static bool SoundDevicesPresent();
    TBaseTelephony* ActiveDevice() const { return FActiveDevice; }
    std::string ModelName() const { return FActiveDevice ? FActiveDevice->Model : ""; }
    // Adds a handset the scan tries (owned).
    void AddDevice(std::unique_ptr<TBaseTelephony> Device) { FDevices.push_back(std::move(Device)); }
    void DeviceScan();
    bool DeviceScanRunning() const { return FDeviceTimer.Running(); }

    // Volume.
    void VolumeUp();
    void VolumeDown();
    int GetVolumePercent() const;
    void SetMute(bool On);
    bool IsMuted() const;
    bool HasMixer() const;
    void SaveSettings();

    // From devices.
    void DeviceKey(TBaseTelephony* Device, int Kind);
    void DeviceLost(TBaseTelephony* Device);
    void DisplayTextChanged(TBaseTelephony* Device);

    TPlayTelephonyEvents& Tones() { return *FTones; }
    TVolumeManager& Mixer() { return *FMixer; }
    void SetUi(TTelephonyUi* Ui) { FUi = Ui; }
    void CloseAlert();
    bool AlertShown() const { return FAlertShown; }

    // The clock the hub's timers and its devices' timers run on.
    TSipTimerSource& Timers() { return FTimers; }
    // The devices the scan tries, in order (the USB handset first).
    size_t DeviceCount() const { return FDevices.size(); }
    TBaseTelephony* Device(size_t Index) const { return FDevices[Index].get(); }
    bool IdleTimerRunning() const { return FIdleTimer.Running(); }
    // "usb " + Text into the log, level 0.
    void LogUsb(const std::string& Text) { Log("usb " + Text, 0); }
    int DialDelayMs = kDialDelayMs;

    bool AutoUnmute = false;
    bool UnmutedByUs = false, SavedWaveMute = false, SavedMasterMute = false;
    int IniLock = 0;
    std::string ConfigFile;
    bool UseUsbPhone() const { return FUseUsbPhone; }

    std::function<void(TPhoneState)> OnPhoneState;
    std::function<void(TTelephonyEvents*)> OnDisplayText;
    std::function<void(TTelephonyEvents*, int)> OnDeviceKey;
    std::function<void(TTelephonyEvents*)> OnSoundDevicesChanged;
    std::function<void(TTelephonyEvents*)> OnActivePhoneChanged;
    std::function<void(TTelephonyEvents*)> OnAnyLineBusy;
    std::function<void(TTelephonyEvents*)> OnVolumeChanged;
    std::function<void(const std::string&, int)> OnLog;  // text, level

private:
    void PhoneStateChanged();
    void UpdateBusyMute();
    void UpdateOutputDevice();
    void ActivePhoneChanged();
    void IdleTick();
    void ShowAlert();
    // Through OnLog when set, else into the program's log.
    void Log(const std::string& Text, int Level);

    TPhoneState FState = tsReady;
    std::string FDisplayText;
    bool FUseUsbPhone = false;
    bool FSoundPresent = false;
    int FWaitingCount = 0;
    bool FAnyBusy = false;
    bool FBusyForMute = false;
    std::string FInputDevice, FOutputDevice, FNotificationDevice;
    std::vector<std::unique_ptr<TBaseTelephony>> FDevices;
    TBaseTelephony* FActiveDevice = nullptr;
    TTelephonyUi* FUi = nullptr;
    bool FAlertShown = false;
    std::unique_ptr<TPlayTelephonyEvents> FTones;
    std::unique_ptr<TVolumeManager> FMixer;
    TSipTimerSource& FTimers;
    TSipTimer FDeviceTimer;
    TSipTimer FIdleTimer;
};
