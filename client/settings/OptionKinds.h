#pragma once
// The option kinds of the settings dialog that need more than one control,
// a value other than the control's text, or storage outside the settings
// file: the proxy group, the radio groups, the sound devices, the display-
// name style, the server list, the saved password, the protected proxy
// password, the port edits and the USB handset. GUI thread only; texts are
// windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/settings/OptionContainer.h"
#include "platform/vtree/VirtualTrees.h"

class TCheckBox;
class TComboBox;
class TEdit;
class TFSAltComboBox;
class TGroupBox;
class TBaseTelephonyBySkypeMate;
class TRadioButton;
class TSipTimer;
class TSipTimerSource;
class TRegContainer;
class TWinControl;

// The highest port a TCP address can carry.
inline constexpr int kMaxPort = 65535;
// The mask the saved-password edit shows instead of a password.
inline const std::string kPasswordMask(25, '*');

// A port text as typed: empty, or decimal 0..65535. False for anything
// else (letters, a value above 65535, more digits than a port has).
bool IsValidPortText(const std::string& Text);

// An option that holds children: changed when it or any child is.
class TGroupOption : public TOption {
public:
    using TOption::TOption;
    void AddChild(TOption* Child) { FChildren.push_back(Child); }
    const std::vector<TOption*>& Children() const { return FChildren; }
    bool GroupChanged();

private:
    std::vector<TOption*> FChildren;  // not owned
};

// A group box of radio buttons: the checked button's tag, or the default
// when none is checked.
class TRadioOption : public TOption {
public:
    TRadioOption(TOptionContainer* Container, std::string Section, std::string Key, std::string Default,
                 TWinControl* Group);
    std::string GetControlValue() override;
    void SetControlValue(const std::string& Value) override;
    void HookControl() override;

private:
    std::vector<TRadioButton*> FButtons;
};

// A sound-device combo box; its value is the device name, stored quoted.
// Until the devices of the system are listed (DevicesKnown false) a missing
// device is not reported as such.
class TVoiceOption : public TOption {
public:
    TVoiceOption(TOptionContainer* Container, std::string Section, std::string Key, std::string Default,
                 TFSAltComboBox* Combo, bool Input);
    void SetControlValue(const std::string& Value) override;
    std::string GetControlValue() override;
    bool Input() const { return FInput; }
    bool DevicesKnown = false;

private:
    TFSAltComboBox* FCombo;
    bool FInput;
};

// The display-name style combo box: the Russian names of the styles but
// indexes 1 and 8; a stored identifier selects the same entry.
class TDisplayUserNameOption : public TOption {
public:
    TDisplayUserNameOption(TOptionContainer* Container, std::string Section, std::string Key, std::string Default,
                           TComboBox* Combo);
    void SetControlValue(const std::string& Value) override;
};

// The proxy password: shown decoded, stored protected for the current user;
// a plain value written earlier is stored protected at the next save.
class TProtectedOption : public TOption {
public:
    using TOption::TOption;
    void LoadFromIni(TIniFile* Ini) override;
    bool IsChanged() override;
    bool SaveToIni(TIniFile* Ini, std::string& ErrorText) override;
    std::string GetIniValue() override;

protected:
    // A failed save names the key but never the password.
    std::string ShownValue(const std::string& Value) const override;

private:
    bool FStoredPlain = false;  // the file holds the password unprotected
};

// A number edit (spin edits): a stored text that is not a number shows the
// default.
class TNumberOption : public TOption {
public:
    using TOption::TOption;
    void SetControlValue(const std::string& Value) override;
};

// A port edit: a value above 65535 (or not a number) is refused at saving.
class TPortOption : public TOption {
public:
    using TOption::TOption;
    bool SaveToIni(TIniFile* Ini, std::string& ErrorText) override;
};

// One server of the list.
struct TServerRow {
    std::string Host;
    std::string Port;
    bool Actual = true;
    bool operator==(const TServerRow&) const = default;
};

// The server list (section "KYV_Servers") in a list with a tick per row,
// the address and the port.
class TServersOptions : public TOption {
public:
    TServersOptions(TOptionContainer* Container, TVirtualStringTree* List);
    bool SaveToIni(TIniFile* Ini, std::string& ErrorText) override;
    bool IsChanged() override;
    void LoadFromIni(TIniFile* Ini) override;
    void HookControl() override {}
    void SetControlValue(const std::string&) override {}
    std::string GetControlValue() override { return {}; }

    // The rows shown (ticks follow the list's check boxes).
    const std::vector<TServerRow>& Rows() const { return FRows; }
    int Selected() const;
    void Select(int Row);
    void AddRow(const TServerRow& Row);
    void UpdateRow(int Row, const TServerRow& Value);
    void DeleteRow(int Row);
    // Reports a change to the container (buttons, double clicks, ticks).
    void Touch();

private:
    void Refill();
    void GetText(TBaseVirtualTree*, TVirtualNode* Node, int Column, TVTTextType, std::string& Text);
    void Checked(TBaseVirtualTree*, TVirtualNode* Node);
    TVirtualStringTree* FList;
    std::vector<TServerRow> FRows;    // shown
    std::vector<TServerRow> FLoaded;  // as last loaded or saved
};

// The saved password: a check box and a password edit that shows only the
// mask. Saving checks the typed password with the login web service, which
// then saves or removes the account's server password.
class TSavePWDOption : public TOption {
public:
    TSavePWDOption(TOptionContainer* Container, TCheckBox* Check, TEdit* Edit, TRegContainer* Accounts);
    bool SaveToIni(TIniFile* Ini, std::string& ErrorText) override;
    bool IsChanged() override;
    void LoadFromIni(TIniFile* Ini) override;
    void HookControl() override;
    void SetControlValue(const std::string&) override {}
    std::string GetControlValue() override { return {}; }
    bool Saved() const { return FSaved; }
    // Whether the edit still shows the mask.
    bool MaskShown() const;

private:
    void ShowState();
    TCheckBox* FCheck;
    TEdit* FEdit;
    TRegContainer* FAccounts;
    bool FSaved = false;
    std::string FShownText;  // the edit's text after the last load or save
};

// The USB handset's line mode and ring melody, read from and written to
// the attached handset (not the settings file). Without a handset the group
// reads "Устройство не подключено" and both rows stay disabled; with one it
// names the device, shows its default line and melody, plays a melody the
// user picks at once and goes back to the loaded one 2000 ms later.
// Saving sets the handset's line and melody and lets it store its own
// settings into the file being saved; it always succeeds.
class TUSBSettingsOption : public TOption {
public:
    static constexpr uint32_t kMelodyTryMs = 2000;

    // Handset answers the attached handset (nullptr: none), asked anew at
    // every use, since handsets come and go; Timers runs the melody's
    // return.
    TUSBSettingsOption(TOptionContainer* Container, TGroupBox* Group, TComboBox* Line, TComboBox* Ring,
                       std::function<TBaseTelephonyBySkypeMate*()> Handset, TSipTimerSource& Timers);
    ~TUSBSettingsOption() override;
    bool SaveToIni(TIniFile* Ini, std::string& ErrorText) override;
    bool IsChanged() override;
    void LoadFromIni(TIniFile* Ini) override;
    void HookControl() override;
    void SetControlValue(const std::string&) override {}
    std::string GetControlValue() override { return {}; }

    bool Attached() const { return FAttached; }
    bool MelodyTrying() const;

private:
    void LineChanged(TObject* Sender);
    void RingChanged(TObject* Sender);
    void MelodyBack();
    void ShowPanel(TComboBox* Combo, bool On);

    TGroupBox* FGroup;
    TComboBox* FLine;
    TComboBox* FRing;
    std::function<TBaseTelephonyBySkypeMate*()> FHandset;
    std::unique_ptr<TSipTimer> FMelodyTimer;
    bool FAttached = false;
    int FLoadedLine = -1, FLoadedRing = -1;
};
