/*
 * Moves values between a settings file, the options and their controls. Loading puts the key's
 * text into the option's value and then shows it in the control; the control's text is later
 * compared with that value to decide what to save. A hooked control reports through its option to
 * the container, which passes the report on unless it is loading. The file object is opened for
 * one load or save and released afterwards.
 */
#include "client/settings/OptionContainer.h"

#include <algorithm>
#include <charconv>

#include "SDK/UnitLog.h"
#include "client/settings/TrackBar.h"
#include "controls/WTPanels.h"
#include "platform/core/color.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/ui/stdctrls.h"

namespace {

// Never returning lets GetControlValue end on this call without a result for a control class it
// does not know.
[[noreturn]] void NotLinked(const TControl* Control)
{
    throw EOptionAssert(Format("Control %s not linked.", ClassNameOf(Control)) +
                        " (IPM\\UnitOptionContainer)");
}

void RequireIni(const TIniFile* Ini)
{
    if (!Ini)
        throw EOptionAssert("Ini Object must be not nil. (IPM\\UnitOptionContainer)");
}

}  // namespace

// ---------------------------------------------------------------- TOption

TOption::TOption(TOptionContainer* Container, std::string Section, std::string Key, std::string Default,
                 TControl* Control)
    : FContainer(Container), FSection(std::move(Section)), FKey(std::move(Key)), FDefault(std::move(Default)),
      FControl(Control)
{
}

TOption::~TOption() = default;

// Kept out of the constructor because SetControlValue and HookControl are virtual: called from
// there, they would run TOption's versions instead of a derived option's. The default is shown
// before the hook goes in, so ControlChanged does not run for it.
void TOption::Attach()
{
    SetControlValue(FDefault);
    HookControl();
    // Registered last: an option whose control cannot be bound is never
    // half in the list.
    if (FContainer)
        FContainer->Add(this);
}

std::string TOption::GetControlValue()
{
    TControl* c = FControl;
    if (!c)
        return {};
    if (auto* box = dynamic_cast<TCheckBox*>(c))
        return box->Checked() ? "1" : "0";
    if (auto* edit = dynamic_cast<TCustomEdit*>(c))
        return edit->Text();
    // Tag 1 marks a combo box stored by its text; otherwise the position is stored, so the third
    // item gives "2".
    if (auto* combo = dynamic_cast<TComboBox*>(c))
        return combo->Tag() == 1 ? combo->Text() : std::to_string(combo->ItemIndex());
    if (auto* bar = dynamic_cast<TTrackBar*>(c))
        return std::to_string(bar->Position());
    if (auto* panel = dynamic_cast<TBrdPanel*>(c))
        return ColorToString(panel->Color());
    if (auto* panel = dynamic_cast<TPanel*>(c))
        return panel->Caption();
    NotLinked(c);
}

void TOption::SetControlValue(const std::string& Value)
{
    TControl* c = FControl;
    if (!c)
        return;
    if (auto* box = dynamic_cast<TCheckBox*>(c)) {
        box->SetChecked(Value == "1");
    } else if (auto* edit = dynamic_cast<TCustomEdit*>(c)) {
        edit->SetText(Value);
    } else if (auto* combo = dynamic_cast<TComboBox*>(c)) {
        if (combo->Tag() == 1)
            combo->SetItemIndex(combo->Items()->IndexOf(Value));
        else
            combo->SetItemIndex(ReadIntText(Value, 0));
    } else if (auto* bar = dynamic_cast<TTrackBar*>(c)) {
        // A text that is no number falls back to the default, and to 0 when the default is no
        // number either.
        bar->SetPosition(ReadIntText(Value, ReadIntText(FDefault, 0)));
    } else if (auto* panel = dynamic_cast<TBrdPanel*>(c)) {
        // A text that is not a colour keeps the panel's colour in force.
        panel->SetColor(ReadColorText(Value, panel->Color()));
    } else if (auto* panel = dynamic_cast<TPanel*>(c)) {
        panel->SetCaption(Value);
    } else {
        NotLinked(c);
    }
}

void TOption::HookControl()
{
    TControl* c = FControl;
    if (!c)
        return;
    TNotifyEvent mine(this, &TOption::ControlChanged);
    // The handler found on the control is kept for ControlChanged to run, so it must be set before
    // the option is attached; one assigned later would replace the hook. A TPanel gets no hook.
    auto hook = [&](TNotifyEvent& slot) {
        FSavedChange = slot;
        slot = mine;
    };
    if (auto* box = dynamic_cast<TCheckBox*>(c))
        hook(box->OnClick);
    else if (auto* edit = dynamic_cast<TCustomEdit*>(c))
        hook(edit->OnChange);
    else if (auto* combo = dynamic_cast<TComboBox*>(c))
        hook(combo->OnChange);
    else if (auto* panel = dynamic_cast<TBrdPanel*>(c))
        hook(panel->OnColorChanged);
    else if (auto* bar = dynamic_cast<TTrackBar*>(c))
        hook(bar->OnChange);
    else if (!dynamic_cast<TPanel*>(c))
        NotLinked(c);
}

void TOption::ControlChanged(TObject* Sender)
{
    // Counted before anything can throw: ResetToDefaults compares the count to see whether setting
    // the control has already reported a change.
    ++FChangeCount;
    ReportChange(Sender);
    try {
        FSavedChange(Sender);
    } catch (...) {
        // the option's bookkeeping has run; the control's own handler may fail
    }
}

void TOption::ReportChange(TObject* Sender)
{
    if (FContainer)
        FContainer->Changed(Sender);
}

void TOption::LoadFromIni(TIniFile* Ini)
{
    RequireIni(Ini);
    if (Ini->ValueExists(FSection, FKey)) {
        // The file layer drops a pair of enclosing quotes, which would lose
        // the doubled inner marks of a quoted value: read it as stored.
        FValue = Quoted ? ReadQuotedValue(Ini->ReadRawString(FSection, FKey, FDefault))
                        : Ini->ReadString(FSection, FKey, FDefault);
    } else {
        FValue = FDefault;
    }
    // The event comes before the control is filled, so a handler that calls SetValue decides what
    // is shown.
    if (FContainer)
        FContainer->OnOptionLoaded(this);
    SetControlValue(FValue);
}

// The comparison is with the text as loaded: a check box loaded from "yes" is unchecked, reads "0"
// and so counts as changed.
bool TOption::IsChanged() { return GetControlValue() != FValue; }

std::string TOption::GetIniValue()
{
    std::string v = GetControlValue();
    return Quoted ? QuoteValue(v) : v;
}

void TOption::WriteOrDelete(TIniFile* Ini, const std::string& ControlValue)
{
    // Drops an older error, so that the reason read below belongs to this write.
    Ini->ClearLastError();
    // The default is compared with the plain control text. Quoting happens in GetIniValue, and an
    // exception from there leaves the key unwritten.
    const bool ok = ControlValue != FDefault ? Ini->WriteString(FSection, FKey, GetIniValue())
                                             : Ini->DeleteKey(FSection, FKey);
    if (!ok) {
        std::string reason = Ini->LastError();
        throw Exception(reason.empty() ? std::string("write failed") : reason);
    }
}

std::string TOption::SaveError(const std::string& Value, const std::string& Reason) const
{
    return W("Не удалось сохранить опцию \"") + FSection + "@" + FKey + "\"=\"" + ShownValue(Value) + W("\". Ошибка: \"") +
           Reason + "\"";
}

bool TOption::SaveToIni(TIniFile* Ini, std::string& ErrorText)
{
    // Read outside the try block, as is the file check: a binding error goes up to the caller,
    // while a failed write becomes ErrorText.
    const std::string value = GetControlValue();
    RequireIni(Ini);
    try {
        WriteOrDelete(Ini, value);
        // Only a key that reached the file counts as saved: a failed write
        // keeps the option changed, so the next OK tries again.
        FValue = value;
        if (FContainer)
            FContainer->OnOptionSaved(this);
        return true;
    } catch (const std::exception& e) {
        ErrorText = SaveError(value, e.what());
        return false;
    }
}

// ---------------------------------------------------------------- TOptionContainer

TOptionContainer::TOptionContainer(std::string IniFileName) : FIniFileName(std::move(IniFileName))
{
    OpenIni = [](const std::string& name) { return std::make_unique<TIniFile>(name); };
}

TOptionContainer::~TOptionContainer() = default;

void TOptionContainer::Add(TOption* Option) { FOptions.emplace_back(Option); }

void TOptionContainer::LoadAll()
{
    std::unique_ptr<TIniFile> ini = OpenIni(FIniFileName);
    // Keeps Changed silent while the controls are filled. The flag is cleared on an exception too,
    // or later changes by the user would go unreported.
    FLoading = true;
    try {
        for (auto& o : FOptions)
            o->LoadFromIni(ini.get());
    } catch (...) {
        FLoading = false;
        throw;
    }
    FLoading = false;
}

bool TOptionContainer::SaveChanged(std::string& ErrorText)
{
    bool result = true;
    {
        // The inner block releases the file object before Changed(nullptr) runs the listeners. A
        // failed option does not stop the ones after it.
        std::unique_ptr<TIniFile> ini = OpenIni(FIniFileName);
        for (auto& o : FOptions) {
            if (!o->IsChanged())
                continue;
            std::string error;
            if (!o->SaveToIni(ini.get(), error)) {
                result = false;
                ErrorText = error;
            }
        }
    }
    Changed(nullptr);
    return result;
}

bool TOptionContainer::AnyChanged()
{
    return std::any_of(FOptions.begin(), FOptions.end(), [](auto& o) { return o->IsChanged(); });
}

void TOptionContainer::Changed(TObject* Sender)
{
    if (!FLoading)
        OnChange(Sender);
}

TOption* TOptionContainer::FindByControl(TControl* Control) const
{
    for (auto& o : FOptions)
        if (o->Control() == Control)
            return o.get();
    return nullptr;
}

void TOptionContainer::ResetToDefaults(const std::vector<TControl*>& Controls)
{
    for (TControl* c : Controls) {
        TOption* o = FindByControl(c);
        if (!o)
            continue;
        try {
            if (o->GetControlValue() == o->Default())
                continue;
            // Most controls report a change of their own when set; the
            // others are reported here, once.
            const unsigned before = o->ChangeCount();
            o->SetControlValue(o->Default());
            // An unchanged count means the hook did not fire. ControlChanged is then called by
            // hand, which also runs the control's own handler.
            if (o->ChangeCount() == before)
                o->ControlChanged(c);
        } catch (const std::exception& e) {
            WriteLog(std::string("ResetToDefaults: ") + e.what());
        }
    }
}
