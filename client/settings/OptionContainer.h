#pragma once
// Bindings between the controls of the settings dialog and the keys of a
// settings file. A TOption ties one control to one key with the key's
// default; a TOptionContainer holds the options of one file, loads them all
// into their controls, tells when a control differs from what was loaded
// and saves only the options whose controls changed. A value equal to its
// default is never stored: saving it deletes the key, so a file holds only
// the settings that differ from their defaults.
//
// Values are text: check boxes "1"/"0", numbers decimal, colours the colour
// text of the toolkit (clRed, $00F2F2F2). GUI thread only. Texts are
// windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/format.h"
#include "client/settings/SettingsText.h"

class TControl;
class TIniFile;
class TOption;
class TOptionContainer;

using TOptionEvent = TEvent<TOption*>;

// A programming error of the bindings (a control class that cannot be
// bound, no settings file object).
class EOptionAssert : public Exception {
public:
    using Exception::Exception;
};

// ---- TOption ----------------------------------------------------------------

class TOption : public TObject {
public:
    // Stores the fields; Attach (called by NewOption) shows the default in
    // the control, adds the option to the container and hooks the control.
    TOption(TOptionContainer* Container, std::string Section, std::string Key, std::string Default,
            TControl* Control);
    ~TOption() override;

    // The slots, in the order the settings dialog relies on.
    virtual bool SaveToIni(TIniFile* Ini, std::string& ErrorText);
    virtual bool IsChanged();
    virtual void LoadFromIni(TIniFile* Ini);
    virtual std::string GetControlValue();
    virtual std::string GetIniValue();
    virtual void HookControl();
    virtual void SetControlValue(const std::string& Value);
    virtual bool Validate() { return true; }

    // Shows the default, registers with the container, hooks the control.
    void Attach();

    TOptionContainer* Container() const { return FContainer; }
    const std::string& Section() const { return FSection; }
    const std::string& Key() const { return FKey; }
    TControl* Control() const { return FControl; }
    // The value last loaded from or saved to the file.
    const std::string& Value() const { return FValue; }
    void SetValue(std::string v) { FValue = std::move(v); }
    const std::string& Default() const { return FDefault; }
    void SetDefault(std::string v) { FDefault = std::move(v); }

    bool Notify = true;
    int32_t NotifyCode = -1;
    bool Quoted = false;

    // The handler the option installs on its control: reports the change to
    // the container, then runs the control's previous handler (whose
    // exceptions are swallowed).
    void ControlChanged(TObject* Sender);
    // How often ControlChanged ran.
    unsigned ChangeCount() const { return FChangeCount; }

protected:
    // Reports a change of Sender to the container (nothing without one).
    void ReportChange(TObject* Sender);
    // Writes (value differs from the default) or deletes the key; throws
    // Exception with the file's reason when that failed.
    void WriteOrDelete(TIniFile* Ini, const std::string& ControlValue);
    // The failure text of a save, with the value as ShownValue gives it.
    std::string SaveError(const std::string& Value, const std::string& Reason) const;
    virtual std::string ShownValue(const std::string& Value) const { return Value; }

    TOptionContainer* FContainer;
    std::string FSection, FKey;
    std::string FValue;
    std::string FDefault;
    TControl* FControl;
    TNotifyEvent FSavedChange;  // the control's own handler before the hook
    unsigned FChangeCount = 0;
};

// Makes an option of kind T and attaches it (shows its default, registers
// it, hooks its control). The container owns it when given.
template <class T, class... A>
T* NewOption(A&&... args)
{
    auto option = std::make_unique<T>(std::forward<A>(args)...);
    option->Attach();
    return option.release();
}

// ---- TOptionContainer -------------------------------------------------------

class TOptionContainer : public TObject {
public:
    explicit TOptionContainer(std::string IniFileName);
    ~TOptionContainer() override;

    const std::string& IniFileName() const { return FIniFileName; }

    void LoadAll();
    // Saves every changed option; false when any save failed (ErrorText
    // names the last failure). Calls Changed(nullptr) at the end.
    bool SaveChanged(std::string& ErrorText);
    bool AnyChanged();
    void Changed(TObject* Sender);
    TOption* FindByControl(TControl* Control) const;
    void ResetToDefaults(const std::vector<TControl*>& Controls);
    int Count() const { return int(FOptions.size()); }
    TOption* Options(int Index) const { return FOptions[size_t(Index)].get(); }
    bool Loading() const { return FLoading; }

    // Called by TOption::Attach.
    void Add(TOption* Option);
    // The settings file object of one load or save; tests replace it.
    std::function<std::unique_ptr<TIniFile>(const std::string& Name)> OpenIni;

    TOptionEvent OnOptionLoaded;
    TNotifyEvent OnChange;
    TOptionEvent OnOptionSaved;

private:
    std::string FIniFileName;
    std::vector<std::unique_ptr<TOption>> FOptions;
    bool FLoading = false;
};
