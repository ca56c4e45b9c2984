/*
 * Turns the state of the current call into tones or handset output, mute changes, timers and
 * callbacks. SetPhoneState is the centre: it stores the state, adjusts the mute, passes the state
 * to the active device or, without one, to the tone player, then notifies listeners and arms the
 * idle timer. DeviceScan chooses the active device; output volume and sound names then come from
 * it until DeviceLost, or a scan with the handset turned off, drops it. Devices report back
 * through DeviceKey and DisplayTextChanged, which compare the sender with FActiveDevice.
 */
#include "phone/Telephony.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "phone/UsbHandset.h"

namespace {

std::mutex LibraryFolderLock;
std::string LibraryFolder;

// The process's phone: the first telephony core made that is alive.
TTelephonyEvents* ProcessCore = nullptr;

}  // namespace

TTelephonyEvents* ProcessTelephony() { return ProcessCore; }

void SetHandsetLibraryFolder(const std::string& Folder)
{
    std::lock_guard<std::mutex> L(LibraryFolderLock);
    LibraryFolder = Folder;
}

std::string HandsetLibraryFolder()
{
    std::string Folder;
    {
        std::lock_guard<std::mutex> L(LibraryFolderLock);
        Folder = LibraryFolder;
    }
    // Works on the local copy, so the lock is not held while the program folder is looked up. An
    // empty result stays empty and gets no slash.
    if (Folder.empty()) Folder = GetProgramDir();
    if (!Folder.empty() && Folder.back() != '/') Folder += '/';
    return Folder;
}

std::string PhoneStateName(int State)
{
    // Indexed by the numeric value of TPhoneState, so the order must follow the enum: 5 gives
    // "tsTalking".
    static const char* const kNames[] = {"tsReady",      "tsConnecting", "tsRingBack", "tsSessionStarted",
                                         "tsCallFailed", "tsTalking",    "tsCallIn",   "tsCallEnd"};
    if (State < 0 || State > 7) return "unknown";
    return kNames[State];
}

// ------------------------------------------------------------ device base

void TBaseTelephony::SetState(TPhoneState AState)
{
    if (AState == State) return;
    const TPhoneState Old = State;
    State = AState;
    StateChanged(Old);
}

void TBaseTelephony::ClearInfo()
{
    Model.clear();
    Version = 0;
    State = tsReady;
    InName.clear();
    OutName.clear();
    DualPhone = false;
    DisplayText.clear();
}

void TBaseTelephony::ConnectionLost()
{
    ClearInfo();
    if (!Connected) return;
    Events.LogUsb("ConnectLost");
    // Cleared before the hub is told, so a second ConnectionLost stops at the check above and
    // reports nothing.
    Connected = false;
    Events.DeviceLost(this);
}

void TBaseTelephony::Close()
{
    Connected = false;
    ConnectionLost();  // reports nothing: the device was closed on purpose
    Events.LogUsb("Disconnected");
}

void TBaseTelephony::HookEvent(int Kind)
{
    if (Kind == 2 && SpeakerOpen) CloseSpeaker();
    Events.DeviceKey(this, Kind);
}

int TBaseTelephony::GetOutVolume() { return int(Events.Mixer().WaveVolume); }

void TBaseTelephony::SetOutVolume(int Value)
{
    // Clamps to the mixer range: 62000 plus a step of 6554 is 68554 and becomes 65535. Master and
    // wave get the same value, so GetVolumePercent falls with its square.
    const uint32_t V = uint32_t(Value < 0 ? 0 : Value > 65535 ? 65535 : Value);
    Events.Mixer().SetMasterVolume(V);
    Events.Mixer().SetWaveVolume(V);
}

std::string TBaseTelephony::Describe() const
{
    char Ver[16];
    std::snprintf(Ver, sizeof Ver, "%02X", unsigned(Version));
    return "Name=\"" + Model + "\" ver=0x" + Ver + " in=\"" + InName + "\" out=\"" + OutName +
           "\" dualphone=" + (DualPhone ? "True" : "False");
}

int TBaseTelephony::DialDelay() const { return Events.DialDelayMs; }

std::string TBaseTelephony::LibraryPath() const
{
    return LibraryFile.empty() ? std::string() : HandsetLibraryFolder() + LibraryFile;
}

void TBaseTelephony::SetOffHook(bool On)
{
    if (On == OffHook) return;
    OffHook = On;
    Events.UpdateAnyLineBusy();
}

// ------------------------------------------------------------ hub

void TTelephonyEvents::Log(const std::string& Text, int Level)
{
    if (OnLog) OnLog(Text, Level);
    else WriteLog(Text, Level);
}

TTelephonyEvents::TTelephonyEvents(TSipTimerSource& Timers)
    : FTones(std::make_unique<TPlayTelephonyEvents>(Timers)),
      FMixer(std::make_unique<TVolumeManager>()),
      FTimers(Timers),
      FDeviceTimer(Timers, kDeviceScanMs, [this] { DeviceScan(); }),
      FIdleTimer(Timers, kReadyAgainMs, [this] { IdleTick(); })
{
    FSoundPresent = SoundDevicesPresent();
    FMixer->OnLog = [this](const std::string& Text) { Log(Text, 0); };
    FMixer->OnAnyChanged = [this](TVolumeManager*) {
        if (OnVolumeChanged) OnVolumeChanged(this);
    };
    SetInputDevice(kDefaultSoundDevice);
    SetOutputDevice(kDefaultSoundDevice);
    SetNotificationDevice(kDefaultSoundDevice);
    // Called directly too, because SetOutputDevice returns early when the name equals the stored
    // one and would then leave the mixer unset.
    UpdateOutputDevice();
    FDevices.push_back(std::make_unique<TBaseTelephonyBySkypeMate>(*this));
    if (!ProcessCore) ProcessCore = this;
}

TTelephonyEvents::~TTelephonyEvents()
{
    Log("TE.Free started", 3);
    if (ProcessCore == this) ProcessCore = nullptr;
    try {
        FMixer.reset();
    } catch (const std::exception& E) {
        Log(std::string("VC.Free ") + E.what(), 0);
    }
    // Cleared before the devices are destroyed, so the hub no longer points at one of them.
    // CloseAlert may still call FUi and Log still uses OnLog, so both must outlive the hub.
    FActiveDevice = nullptr;
    FDevices.clear();
    CloseAlert();
    FTones.reset();
    Log("TE.Free End", 3);
}

bool TTelephonyEvents::SoundDevicesPresent()
{
    return !audio::AudioDevices(true).empty() && !audio::AudioDevices(false).empty();
}

void TTelephonyEvents::SetPhoneState(TPhoneState S)
{
    Log("TE.SetPhoneState", 0);
    if (S != FState) {
        if (FState == tsCallIn) CloseAlert();
        FState = S;
        Log("UpAnyLineBusy 2", 3);
        // Not left to UpdateAnyLineBusy: going from tsReady to tsCallIn keeps AnyLineBusy false,
        // so that path would not unmute the output for the ringing. It also runs before the tone
        // starts.
        UpdateBusyMute();
        if (FActiveDevice) {
            FActiveDevice->SetState(S);
        } else {
            switch (S) {
            case tsRingBack: FTones->SetRingBack(true); break;
            case tsCallFailed:
            case tsCallEnd: FTones->SetBusy(true); break;
            case tsCallIn: FTones->SetRingIn(true); break;
            default: FTones->StopAll(); break;
            }
        }
        PhoneStateChanged();
        Log("UpAnyLineBusy 3", 3);
        // A timer from the previous state must not fire into this one. It starts again for a
        // failed or ended call, or for tsReady with calls waiting.
        FIdleTimer.Stop();
        if (S == tsReady) {
            if (FWaitingCount > 0) FIdleTimer.Start();
            if (FActiveDevice && FActiveDevice->AutoSpeaker && FActiveDevice->SpeakerOpen) {
                try {
                    FActiveDevice->CloseSpeaker();
                } catch (const std::exception& E) {
                    Log(std::string("TE.clspeaker ") + E.what(), 0);
                }
            }
        } else if (S == tsCallFailed || S == tsCallEnd) {
            FIdleTimer.Start();
        }
    }
    Log("TE.SetPhoneStateEnd", 0);
}

void TTelephonyEvents::PhoneStateChanged()
{
    Log("PhStateChanged", 3);
    // The listener runs before the busy flag is refreshed, so AnyBusy() can still give the old
    // answer inside it, while AnyLineBusy() works from the new state.
    if (OnPhoneState) OnPhoneState(FState);
    UpdateAnyLineBusy();
}

void TTelephonyEvents::IdleTick()
{
    FIdleTimer.Stop();
    if (FState != tsReady && FState != tsCallFailed && FState != tsCallEnd) return;
    // Asks about the handset alone, since a failed or ended state would itself count as busy.
    // While the handset is in use, the check repeats after another 3000 ms.
    if (IsBusy(true)) {
        FIdleTimer.Start();
        return;
    }
    if (FState != tsReady) {
        SetPhoneState(tsReady);
    } else if (FWaitingCount >= 1) {
        // A fresh ready notice lets the user agent offer the waiting call.
        FState = tsCallEnd;
        // Writing tsCallEnd directly plays no tone and tells no listener; it just gets this call
        // past the S != FState test. With the count still above 0, SetPhoneState starts the timer
        // again, so the notice repeats about every 3000 ms.
        SetPhoneState(tsReady);
    }
}

bool TTelephonyEvents::IncomingCall(const std::string& Caller)
{
    SetDisplayNumber(Caller);
    SetPhoneState(tsCallIn);
    return true;
}

void TTelephonyEvents::SetDisplayNumber(const std::string& Text)
{
    if (Text == FDisplayText) return;
    FDisplayText = Text;
    // New text during tsCallFailed or tsCallEnd ends that state at once instead of waiting for the
    // idle timer.
    if (!Text.empty() && (FState == tsCallFailed || FState == tsCallEnd)) SetPhoneState(tsReady);
    if (FActiveDevice) FActiveDevice->SetDeviceName(Text);
}

bool TTelephonyEvents::IsBusy(bool IgnoreState) const
{
    if (FState != tsReady && !IgnoreState) return true;
    const TBaseTelephony* D = FActiveDevice;
    return D && ((!D->HandsetKind && D->OffHook) || (D->SpeakerOpen && D->State == tsReady) || D->PstnRinging);
}

bool TTelephonyEvents::AnyLineBusy() const
{
    // tsCallIn, tsCallFailed and tsCallEnd do not occupy the line. A device that is not
    // HandsetKind can still make it busy in tsReady by being off hook.
    const bool B = FState == tsConnecting || FState == tsRingBack || FState == tsSessionStarted || FState == tsTalking;
    if (FActiveDevice && !FActiveDevice->HandsetKind) return FActiveDevice->OffHook || B;
    return B;
}

void TTelephonyEvents::UpdateAnyLineBusy()
{
    Log("UpAnyLineBusy 1", 3);
    const bool B = AnyLineBusy();
    if (B == FAnyBusy) return;
    FAnyBusy = B;
    Log("UpAnyLineBusy 2", 3);
    UpdateBusyMute();
    Log("UpAnyLineBusy 3", 3);
    if (OnAnyLineBusy) OnAnyLineBusy(this);
    Log("UpAnyLineBusy 4", 3);
}

void TTelephonyEvents::UpdateBusyMute()
{
    const bool Busy = AnyLineBusy() || FState != tsReady;
    if (Busy == FBusyForMute) return;
    FBusyForMute = Busy;
    if (!AutoUnmute || !HasMixer()) {
        UnmutedByUs = false;
        return;
    }
    TVolumeManager& M = *FMixer;
    if (Busy) {
        // With wave muted and master not, UnmutedByUs becomes true and both are cleared; once the
        // phone is idle, wave is muted again and master stays open. If neither was muted, nothing
        // is restored.
        SavedWaveMute = M.WaveMute;
        SavedMasterMute = M.MasterMute;
        UnmutedByUs = SavedWaveMute || SavedMasterMute;
        if (UnmutedByUs) SetMute(false);
    } else if (UnmutedByUs) {
        M.SetWaveMute(SavedWaveMute);
        M.SetMasterMute(SavedMasterMute);
        UnmutedByUs = false;
    }
}

bool TTelephonyEvents::EnsureAudioPath()
{
    TBaseTelephony* D = FActiveDevice;
    if (!D || D->HandsetKind || D->SpeakerOpen || D->OffHook) return true;
    if (D->AutoSpeaker) {
        try {
            D->OpenSpeaker();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    ShowAlert();
    return false;
}

void TTelephonyEvents::ShowAlert()
{
    CloseAlert();
    if (!FUi) return;
    FUi->ShowAlert();
    FAlertShown = true;
}

void TTelephonyEvents::CloseAlert()
{
    if (!FAlertShown) return;
    FAlertShown = false;
    if (FUi) FUi->CloseAlert();
}

void TTelephonyEvents::OpenSpeakerForCall()
{
    TBaseTelephony* D = FActiveDevice;
    if (D && !D->OffHook && D->AutoSpeaker && !D->SpeakerOpen) {
        D->OpenSpeaker();
        Log("usb DefOpenSpeaker", 0);
    }
}

void TTelephonyEvents::SetWaitingCount(int Count)
{
    FWaitingCount = Count;
    FTones->SetWaitingCount(Count);
}

// ------------------------------------------------------------ devices

void TTelephonyEvents::DeviceScan()
{
    FDeviceTimer.Stop();
    const bool Present = SoundDevicesPresent();
    if (Present != FSoundPresent) {
        FSoundPresent = Present;
        if (OnSoundDevicesChanged) OnSoundDevicesChanged(this);
    }
    if (FUseUsbPhone && !FActiveDevice) {
        for (auto& D : FDevices) {
            bool Opened = false;
            try {
                Opened = D->Open();
            } catch (const std::exception& E) {
                Log(std::string("usb ") + E.what(), 0);
            }
            if (!Opened) continue;
            // Set before the device is fed, so what it reports while taking the text and state
            // passes the FActiveDevice checks in DeviceKey and DisplayTextChanged.
            FActiveDevice = D.get();
            D->SetDeviceName(FDisplayText);
            D->SetState(FState);
            FTones->StopAll();
            Log("usb Connected " + D->Describe(), 0);
            // While this is above 0, SaveSettings returns at once, so a volume change during
            // loading does not save half-loaded settings.
            ++IniLock;
            D->LoadSettings(ConfigFile);
            --IniLock;
            ActivePhoneChanged();
            UpdateOutputDevice();
            return;
        }
        // Replaces the 7000 ms of SetUseUsbPhone, so after a failed first scan the next tries come
        // 5000 ms apart. A successful scan returns above with the timer stopped.
        FDeviceTimer.SetInterval(kDeviceScanMs);
        FDeviceTimer.Start();
    } else if (!FUseUsbPhone && FActiveDevice) {
        Log("usb Start ActivePhone change", 0);
        try {
            // TBaseTelephony::Close clears Connected first and so does not reach DeviceLost; the
            // active pointer is therefore dropped here. The device stays in FDevices and can be
            // opened again.
            FActiveDevice->Close();
        } catch (...) {
        }
        Log("usb End ActivePhone change", 0);
        FActiveDevice = nullptr;
        ActivePhoneChanged();
        UpdateOutputDevice();
    }
}

void TTelephonyEvents::SetUseUsbPhone(bool On)
{
    if (On == FUseUsbPhone) return;
    FUseUsbPhone = On;
    if (On) {
        FDeviceTimer.SetInterval(7000);
        if (!FActiveDevice) FDeviceTimer.Start();
    } else {
        // Turning the handset off closes nothing yet; the scan 8000 ms later does. Turned on again
        // before that, the device stays active.
        FDeviceTimer.SetInterval(8000);
        FDeviceTimer.Start();
    }
    UpdateOutputDevice();
}

void TTelephonyEvents::DeviceLost(TBaseTelephony* Device)
{
    if (Device == FActiveDevice) {
        FActiveDevice = nullptr;
        FDeviceTimer.Start();
        ActivePhoneChanged();
    }
    CloseAlert();
    UpdateOutputDevice();
}

void TTelephonyEvents::ActivePhoneChanged()
{
    if (OnActivePhoneChanged) OnActivePhoneChanged(this);
    Log("usb active phone changed,in=" + InputDeviceName() + ",out=" + OutputDeviceName(), 0);
}

std::string TTelephonyEvents::InputDeviceName() const { return FActiveDevice ? FActiveDevice->InName : FInputDevice; }

std::string TTelephonyEvents::OutputDeviceName() const
{
    return FActiveDevice ? FActiveDevice->OutName : FOutputDevice;
}

void TTelephonyEvents::UpdateOutputDevice()
{
    FTones->OutputDevice = OutputDeviceName();
    try {
        FMixer->SetMixer(OutputDeviceName());
    } catch (const std::exception& E) {
        Log(std::string("UpdateDefEvDeviceOutName ") + E.what(), 0);
    }
}

void TTelephonyEvents::SetInputDevice(const std::string& Name)
{
    Log("setDvInName=" + Name, 3);
    FInputDevice = Name;
}

void TTelephonyEvents::SetOutputDevice(const std::string& Name)
{
    Log("setDvOutName=" + Name, 3);
    if (Name == FOutputDevice) return;
    FOutputDevice = Name;
    FTones->OutputDevice = Name;
    // With a handset active this puts its OutName back in place of Name, which takes effect once
    // the handset is gone.
    UpdateOutputDevice();
}

void TTelephonyEvents::SetNotificationDevice(const std::string& Name)
{
    if (Name == FNotificationDevice) return;
    FNotificationDevice = Name;
    FTones->NotificationDevice = Name;
}

void TTelephonyEvents::DeviceKey(TBaseTelephony* Device, int Kind)
{
    if (Kind == 13) VolumeUp();
    else if (Kind == 14) VolumeDown();
    if (Device != FActiveDevice) return;
    if (FIdleTimer.Running() && Kind == 2) FIdleTimer.Start();
    UpdateAnyLineBusy();
    if (OnDeviceKey) OnDeviceKey(this, Kind);
}

void TTelephonyEvents::DisplayTextChanged(TBaseTelephony* Device)
{
    Log("DoLCDTextChanged", 3);
    if (Device != FActiveDevice) return;
    // The text came from the device, so it is not sent back through SetDeviceName, and it does not
    // end a failed or ended state as SetDisplayNumber would.
    FDisplayText = Device->DisplayText;
    if (OnDisplayText) OnDisplayText(this);
}

// ------------------------------------------------------------ volume

void TTelephonyEvents::VolumeDown()
{
    if (FActiveDevice) FActiveDevice->SetOutVolume(FActiveDevice->GetOutVolume() - FActiveDevice->VolumeStep());
    else FMixer->VolumeDown(kVolumeStepPercent);
    SaveSettings();
}

void TTelephonyEvents::VolumeUp()
{
    if (FActiveDevice) FActiveDevice->SetOutVolume(FActiveDevice->GetOutVolume() + FActiveDevice->VolumeStep());
    else FMixer->VolumeUp(kVolumeStepPercent);
    SetMute(false);
    SaveSettings();
}

bool TTelephonyEvents::HasMixer() const { return FSoundPresent && FMixer->HasMixer(); }

int TTelephonyEvents::GetVolumePercent() const
{
    if (!HasMixer()) return -1;
    // The two controls multiply: with both at 32768 the result is 25, not 50.
    return int(std::lround(FMixer->MasterVolume / 65535.0 * 100 * FMixer->WaveVolume / 65535.0));
}

void TTelephonyEvents::SetMute(bool On)
{
    if (!HasMixer()) return;
    // Unmuting clears both controls, since IsMuted counts either one; muting sets just the wave
    // one.
    if (!On) FMixer->SetMasterMute(false);
    FMixer->SetWaveMute(On);
}

bool TTelephonyEvents::IsMuted() const { return HasMixer() && (FMixer->MasterMute || FMixer->WaveMute); }

void TTelephonyEvents::SaveSettings()
{
    if (IniLock > 0) return;
    Log("TE.saveini", 0);
    if (FActiveDevice) FActiveDevice->SaveSettings(ConfigFile);
}
