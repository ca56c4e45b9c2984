/*
 * Adapts the option binding to settings that one control and one plain key cannot express, such as
 * radio groups, protected texts, a server table, an account password and a USB handset. The
 * container drives them through the same virtual calls, and the overrides decide where a value
 * comes from and what counts as changed. The server, password and handset options keep their own
 * copy of the last loaded state, compare the controls or rows with it and refresh it after a save
 * that took effect.
 */
#include "client/settings/OptionKinds.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "SDK/UnitPath.h"
#include "client/DisplayNameStyle.h"
#include "controls/FlatStyle.h"
#include "phone/AudioIO.h"
#include "phone/SipTimers.h"
#include "phone/UsbHandset.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/core/stringlist.h"
#include "platform/os/protect.h"
#include "platform/ui/groupbox.h"
#include "platform/ui/stdctrls.h"
#include "platform/vtree/VirtualTrees.h"
#include "session/Account.h"
#include "session/LoginService.h"

namespace {

constexpr const char* kServersSection = "KYV_Servers";

// clear() alone leaves the characters in the buffer; OPENSSL_cleanse overwrites them in a way the
// optimiser does not remove. It reaches this string only, not copies made of it.
void Wipe(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace

bool IsValidPortText(const std::string& Text)
{
    // An empty text counts as valid, so a caller that needs a port tests for emptiness itself.
    if (Text.empty())
        return true;
    // Five digits at most keep std::stoi in range: the largest number it can meet is 99999. Signs
    // and blanks are refused.
    if (Text.size() > 5 || !std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stoi(Text) <= kMaxPort;
}

// ---------------------------------------------------------------- group

bool TGroupOption::GroupChanged()
{
    if (IsChanged())
        return true;
    for (TOption* child : FChildren) {
        // A nested group is asked through GroupChanged, so that changes further down count too;
        // its IsChanged alone would not look at its children.
        if (auto* group = dynamic_cast<TGroupOption*>(child)) {
            if (group->GroupChanged())
                return true;
        } else if (child->IsChanged()) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- radio

TRadioOption::TRadioOption(TOptionContainer* Container, std::string Section, std::string Key, std::string Default,
                           TWinControl* Group)
    : TOption(Container, std::move(Section), std::move(Key), std::move(Default), Group)
{
    // Collects the radio buttons placed directly on Group. They must exist before the option is
    // made, since the list is not built again.
    for (int i = 0; i < Group->ControlCount(); ++i)
        if (auto* b = dynamic_cast<TRadioButton*>(Group->Controls(i)))
            FButtons.push_back(b);
}

// The value is the Tag of the checked button. With none checked the default is reported, so an
// empty group is not saved as a value of its own.
std::string TRadioOption::GetControlValue()
{
    for (TRadioButton* b : FButtons)
        if (b->Checked())
            return std::to_string(b->Tag());
    return FDefault;
}

void TRadioOption::SetControlValue(const std::string& Value)
{
    bool found = false;
    for (TRadioButton* b : FButtons) {
        // Tags are compared as text, so "2" finds Tag 2 but "02" does not. Only the first match is
        // checked; the toolkit's radio buttons clear their siblings themselves.
        if (!found && std::to_string(b->Tag()) == Value) {
            b->SetChecked(true);
            found = true;
        }
    }
    if (!found)
        for (TRadioButton* b : FButtons)
            b->SetChecked(false);
}

void TRadioOption::HookControl()
{
    // The click handlers are replaced, not saved: one FSavedChange could not hold the handlers of
    // several buttons.
    for (TRadioButton* b : FButtons)
        b->OnClick = TNotifyEvent(static_cast<TOption*>(this), &TOption::ControlChanged);
}

// ---------------------------------------------------------------- sound devices

TVoiceOption::TVoiceOption(TOptionContainer* Container, std::string Section, std::string Key, std::string Default,
                           TFSAltComboBox* Combo, bool Input)
    : TOption(Container, std::move(Section), std::move(Key), std::move(Default), Combo), FCombo(Combo),
      FInput(Input)
{
    // Makes the base class read the name raw and write it through QuoteValue, so quotation marks
    // inside a device name survive a round trip.
    Quoted = true;
}

std::string TVoiceOption::GetControlValue() { return FCombo->Text(); }

void TVoiceOption::SetControlValue(const std::string& Value)
{
    // The frame is reset first, so a mark left by an earlier missing device does not stay on a
    // value that is found.
    FCombo->SetErrorBorder(fsNormalBorder);
    TStringList* items = FCombo->Items();
    if (Value == kDefaultSoundDevice || Value.empty()) {
        // The default device is chosen by position 0, so a filled list must have it as its first
        // entry. An empty list gets it here.
        if (items->Count() == 0)
            items->Add(kDefaultSoundDevice);
        FCombo->SetItemIndex(0);
    } else {
        int i = items->IndexOf(Value);
        if (i < 0) {
            // A device that is gone stays the setting until the user picks
            // another; the frame tells it is not there now.
            items->Add(Value);
            i = items->Count() - 1;
            if (DevicesKnown)
                FCombo->SetErrorBorder(fsErrorBorder);
        }
        FCombo->SetItemIndex(i);
    }
    FCombo->SetHint(std::string());
    // Reports straight to the container without raising the change count. During LoadAll the
    // container's loading flag mutes it.
    ReportChange(FCombo);
}

// ---------------------------------------------------------------- display name

TDisplayUserNameOption::TDisplayUserNameOption(TOptionContainer* Container, std::string Section, std::string Key,
                                               std::string Default, TComboBox* Combo)
    : TOption(Container, std::move(Section), std::move(Key), std::move(Default), Combo)
{
    Combo->SetTag(1);  // stored as the text shown
    Combo->Items()->Clear();
    // Styles 1 and 8 are not offered, so a position in the list is not a style number: style 2
    // sits at position 1. That is why the option works with names.
    for (int i = 0; i < kDisplayNameStyleCount; ++i)
        if (i != 1 && i != 8)
            Combo->Items()->Add(DisplayNameStyleName(i));
}

void TDisplayUserNameOption::SetControlValue(const std::string& Value)
{
    auto* combo = static_cast<TComboBox*>(FControl);
    // The stored text is turned into a style, with 2 as the fallback, then into that style's name,
    // which is looked up in the list.
    combo->SetItemIndex(combo->Items()->IndexOf(DisplayNameStyleName(FindDisplayNameStyle(Value, 2))));
}

// ---------------------------------------------------------------- protected password

void TProtectedOption::LoadFromIni(TIniFile* Ini)
{
    const std::string stored = Ini ? Ini->ReadString(FSection, FKey, "") : std::string();
    // True for a stored text that does not start with the marker. IsChanged then answers true
    // although the user touched nothing, so the next save replaces the plain text or, when it
    // equals the default, deletes the key.
    FStoredPlain = !stored.empty() && stored.rfind(kProtectMarker, 0) != 0;
    std::string plain = stored.empty() ? FDefault : UnprotectText(stored);
    FValue = plain;
    if (FContainer)
        FContainer->OnOptionLoaded(this);
    SetControlValue(FValue);
    // Clears the local copy only; FValue and the control still hold the password.
    Wipe(plain);
}

bool TProtectedOption::IsChanged() { return FStoredPlain || TOption::IsChanged(); }

std::string TProtectedOption::GetIniValue()
{
    std::string plain = GetControlValue();
    std::string sealed = ProtectText(plain);
    Wipe(plain);
    // An empty result means protection failed. The exception is thrown before WriteString is
    // reached, so the password is not written unprotected, and TOption::SaveToIni turns it into
    // the error text.
    if (sealed.empty())
        throw Exception(W("не удалось защитить пароль"));
    return sealed;
}

bool TProtectedOption::SaveToIni(TIniFile* Ini, std::string& ErrorText)
{
    if (!TOption::SaveToIni(Ini, ErrorText))
        return false;
    // Cleared only after a successful save; until then the option keeps counting as changed and is
    // tried again.
    FStoredPlain = false;
    return true;
}

// The failure text of a save would otherwise show the password.
std::string TProtectedOption::ShownValue(const std::string&) const { return "*****"; }

// ---------------------------------------------------------------- numbers

void TNumberOption::SetControlValue(const std::string& Value)
{
    // Serves as the fallback that tells a failed reading from a number. "abc" gives it and shows
    // the default, "20" goes through unchanged; a stored -2147483648 is taken for a failure as
    // well.
    constexpr int kNotANumber = INT32_MIN;
    TOption::SetControlValue(ReadIntText(Value, kNotANumber) == kNotANumber ? FDefault : Value);
}

// ---------------------------------------------------------------- port

bool TPortOption::SaveToIni(TIniFile* Ini, std::string& ErrorText)
{
    const std::string value = GetControlValue();
    // Checked before the file is touched: a refused port leaves the stored key and FValue alone,
    // so the option stays changed.
    if (!IsValidPortText(value)) {
        ErrorText = SaveError(value, W("Порт должен быть числом от 0 до 65535"));
        return false;
    }
    return TOption::SaveToIni(Ini, ErrorText);
}

// ---------------------------------------------------------------- server list

TServersOptions::TServersOptions(TOptionContainer* Container, TVirtualStringTree* List)
    : TOption(Container, kServersSection, "ServersNumber", "0", List), FList(List)
{
    // The tree holds no texts of its own: it asks for them by row number, and FRows is the one
    // place where the data lives.
    List->OnGetText = TVTGetTextEvent(this, &TServersOptions::GetText);
    List->OnChecked = TVTChangeEvent(this, &TServersOptions::Checked);
}

void TServersOptions::GetText(TBaseVirtualTree*, TVirtualNode* Node, int Column, TVTTextType, std::string& Text)
{
    if (!Node || Node->Index >= FRows.size())
        return;
    const TServerRow& r = FRows[Node->Index];
    Text = Column == 1 ? r.Port : r.Host;
}

void TServersOptions::Checked(TBaseVirtualTree*, TVirtualNode* Node)
{
    if (!Node || Node->Index >= FRows.size())
        return;
    // The pressed state is a checked box with the mouse button still down, so it counts as
    // checked.
    FRows[Node->Index].Actual = Node->CheckState == csCheckedNormal || Node->CheckState == csCheckedPressed;
    Touch();
}

void TServersOptions::Touch() { ReportChange(FList); }

// Rebuilds the tree from FRows, so it must follow each change of the number or order of rows. The
// selection is read before Clear and put back by position, capped at the last row: with row 2 of
// three selected and deleted, row 1 is selected. An empty list gives -1, which selects nothing.
void TServersOptions::Refill()
{
    const int selected = Selected();
    FList->BeginUpdate();
    FList->Clear();
    for (size_t i = 0; i < FRows.size(); ++i) {
        TVirtualNode* n = FList->AddChild(nullptr);
        FList->SetCheckType(n, ctCheckBox);
        n->CheckState = FRows[i].Actual ? csCheckedNormal : csUncheckedNormal;
    }
    FList->EndUpdate();
    Select(std::min(selected, int(FRows.size()) - 1));
}

int TServersOptions::Selected() const
{
    TVirtualNode* n = FList->GetFirstSelected();
    return n ? int(n->Index) : -1;
}

// A Row that matches no node, such as -1, only clears the selection.
void TServersOptions::Select(int Row)
{
    FList->ClearSelection();
    int i = 0;
    for (TVirtualNode* n = FList->GetFirst(); n; n = FList->GetNext(n), ++i) {
        if (i == Row) {
            FList->SetSelected(n, true);
            FList->SetFocusedNode(n);
        }
    }
}

void TServersOptions::AddRow(const TServerRow& Row)
{
    FRows.push_back(Row);
    Refill();
    // Refill has restored the old selection; this moves it to the new row.
    Select(int(FRows.size()) - 1);
    Touch();
}

void TServersOptions::UpdateRow(int Row, const TServerRow& Value)
{
    if (Row < 0 || Row >= int(FRows.size()))
        return;
    FRows[size_t(Row)] = Value;
    Refill();
    Select(Row);
    Touch();
}

void TServersOptions::DeleteRow(int Row)
{
    if (Row < 0 || Row >= int(FRows.size()))
        return;
    FRows.erase(FRows.begin() + Row);
    Refill();
    Touch();
}

void TServersOptions::LoadFromIni(TIniFile* Ini)
{
    if (!Ini)
        throw EOptionAssert("Ini Object must be not nil. (IPM\\UnitOptionContainer)");
    FRows.clear();
    if (Ini->SectionExists(kServersSection)) {
        // The count comes from the file and drives the loop, so it is bounded: -5 gives 0 rows and
        // 5000 gives 1000.
        const int n = std::clamp(Ini->ReadInteger(kServersSection, "ServersNumber", 0), 0, 1000);
        for (int i = 1; i <= n; ++i) {
            // Keys are numbered from 1, so Server_1_Host fills FRows[0]. A row without an Actual
            // key counts as ticked.
            TServerRow r;
            r.Port = Ini->ReadString(kServersSection, "Server_" + std::to_string(i) + "_Port", "");
            r.Actual = Ini->ReadBool(kServersSection, "Server_" + std::to_string(i) + "_Actual", true);
            r.Host = Ini->ReadString(kServersSection, "Server_" + std::to_string(i) + "_Host", "");
            FRows.push_back(r);
        }
    }
    // The snapshot IsChanged compares with. Undoing an edit by hand therefore makes the list
    // unchanged again.
    FLoaded = FRows;
    Refill();
    // Refill has already put back an earlier selection; the first row is taken only when there was
    // none.
    if (Selected() < 0 && !FRows.empty())
        Select(0);
}

bool TServersOptions::IsChanged() { return FRows != FLoaded; }

bool TServersOptions::SaveToIni(TIniFile* Ini, std::string& ErrorText)
{
    if (!Ini)
        throw EOptionAssert("Ini Object must be not nil. (IPM\\UnitOptionContainer)");
    // The section is erased first, or keys of removed rows would stay: going from three rows to
    // two would leave Server_3_Host behind. The && chain and the loop condition stop at the first
    // failed write.
    bool ok = Ini->EraseSection(kServersSection) &&
              Ini->WriteInteger(kServersSection, "ServersNumber", int(FRows.size()));
    for (size_t i = 0; ok && i < FRows.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        ok = Ini->WriteString(kServersSection, "Server_" + n + "_Host", FRows[i].Host) &&
             Ini->WriteString(kServersSection, "Server_" + n + "_Port", FRows[i].Port) &&
             Ini->WriteBool(kServersSection, "Server_" + n + "_Actual", FRows[i].Actual);
    }
    if (!ok) {
        ErrorText = SaveError(std::to_string(FRows.size()), Ini->LastError());
        return false;
    }
    // Reached only when every write succeeded; after a failure the old snapshot stays and the list
    // still counts as changed.
    FLoaded = FRows;
    if (FContainer)
        FContainer->OnOptionSaved(this);
    return true;
}

// ---------------------------------------------------------------- saved password

TSavePWDOption::TSavePWDOption(TOptionContainer* Container, TCheckBox* Check, TEdit* Edit, TRegContainer* Accounts)
    : TOption(Container, "", "", "", Check), FCheck(Check), FEdit(Edit), FAccounts(Accounts)
{
    Edit->SetPasswordChar('*');
}

void TSavePWDOption::HookControl()
{
    // Both controls share one handler, so ticking the box and typing a password are reported
    // alike. Handlers they had before are replaced.
    FCheck->OnClick = TNotifyEvent(static_cast<TOption*>(this), &TOption::ControlChanged);
    FEdit->OnChange = TNotifyEvent(static_cast<TOption*>(this), &TOption::ControlChanged);
}

bool TSavePWDOption::MaskShown() const { return FEdit->Text() == kPasswordMask; }

// The order matters: the edit's text depends on whether the box is enabled, so enabling comes
// first. FShownText is read back last, as the text IsChanged later compares with. Without an
// active account both controls are disabled and the edit is empty.
void TSavePWDOption::ShowState()
{
    const bool active = FAccounts && FAccounts->ActiveTrader();
    FCheck->SetEnabled(active);
    FEdit->SetEnabled(active);
    FCheck->SetChecked(FSaved);
    FEdit->SetText(FSaved && FCheck->Enabled() ? kPasswordMask : std::string());
    FShownText = FEdit->Text();
}

void TSavePWDOption::LoadFromIni(TIniFile* Ini)
{
    TTrader* t = FAccounts ? FAccounts->ActiveTrader() : nullptr;
    // The saved login lives in the application file, which is the file of
    // this option's container.
    FSaved = t && Ini && HasSavedPassword(*Ini, t->LoginName);
    ShowState();
}

bool TSavePWDOption::IsChanged() { return FCheck->Checked() != FSaved || FEdit->Text() != FShownText; }

bool TSavePWDOption::SaveToIni(TIniFile* Ini, std::string& ErrorText)
{
    // The mask stands for a password the user did not retype. It is turned into an empty text so
    // that the mask itself is not passed on as a password.
    std::string password = MaskShown() ? std::string() : FEdit->Text();
    const bool save = FCheck->Checked();
    std::string error;
    const bool ok = CheckPasswordSync(FAccounts, password, save, error, Ini);
    // Wiped before the result is looked at, so success and failure both clear it.
    Wipe(password);
    if (!ok) {
        // On failure the box is unticked while FSaved keeps its old state and the edit keeps its
        // text.
        FCheck->SetChecked(false);
        ErrorText = error;
        return false;
    }
    FSaved = save;
    // Replaces a typed password by the mask, or by nothing when it is not saved, and renews the
    // text to compare with, so IsChanged answers false.
    ShowState();
    if (FContainer)
        FContainer->OnOptionSaved(this);
    return true;
}

// ---------------------------------------------------------------- USB handset

TUSBSettingsOption::TUSBSettingsOption(TOptionContainer* Container, TGroupBox* Group, TComboBox* Line,
                                       TComboBox* Ring, std::function<TBaseTelephonyBySkypeMate*()> Handset,
                                       TSipTimerSource& Timers)
    : TOption(Container, "", "", "", nullptr), FGroup(Group), FLine(Line), FRing(Ring), FHandset(std::move(Handset)),
      FMelodyTimer(std::make_unique<TSipTimer>(Timers, kMelodyTryMs, [this] { MelodyBack(); }))
{
}

TUSBSettingsOption::~TUSBSettingsOption() = default;

bool TUSBSettingsOption::MelodyTrying() const { return FMelodyTimer->Running(); }

void TUSBSettingsOption::HookControl()
{
    FLine->OnChange = TNotifyEvent(this, &TUSBSettingsOption::LineChanged);
    FRing->OnChange = TNotifyEvent(this, &TUSBSettingsOption::RingChanged);
}

void TUSBSettingsOption::ShowPanel(TComboBox* Combo, bool On)
{
    // A disabled row: its label and its combo box, greyed.
    for (int i = 0; i < FGroup->ControlCount(); ++i) {
        TControl* c = FGroup->Controls(i);
        // The label is found by its name, an "l" before the combo box's name: a box "cbRing" needs
        // a label "lcbRing". Renaming either one breaks the pairing.
        if (c == Combo || c->Name() == "l" + Combo->Name())
            c->SetEnabled(On);
    }
    Combo->SetColor(On ? clWindow : clBtnFace);
}

void TUSBSettingsOption::LoadFromIni(TIniFile*)
{
    // A melody still on trial must not be switched back in the middle of, or after, a fresh load.
    FMelodyTimer->Stop();
    TBaseTelephonyBySkypeMate* h = FHandset ? FHandset() : nullptr;
    FAttached = h && h->Connected;
    int line = -1, ring = -1;
    if (FAttached) {
        line = h->DefaultChannel;
        ring = h->GetRingNumber();
        FGroup->SetCaption(W("Подключено устройство ") + h->Model);
    } else {
        FGroup->SetCaption(W("Устройство не подключено"));
    }
    // A row is usable only when the handset's number is a position in its list. With four entries,
    // 3 is shown, while 4 or -1 leaves the row empty and disabled.
    const bool lineOn = FAttached && line >= 0 && line < FLine->Items()->Count();
    const bool ringOn = FAttached && ring >= 0 && ring < FRing->Items()->Count();
    FLine->SetItemIndex(lineOn ? line : -1);
    FRing->SetItemIndex(ringOn ? ring : -1);
    ShowPanel(FLine, lineOn);
    ShowPanel(FRing, ringOn);
    // Taken from the boxes, not from the handset's numbers, so a row that could not be shown
    // compares -1 with -1 and is not a change.
    FLoadedLine = FLine->ItemIndex();
    FLoadedRing = FRing->ItemIndex();
}

void TUSBSettingsOption::LineChanged(TObject* Sender) { ReportChange(Sender); }

void TUSBSettingsOption::RingChanged(TObject* Sender)
{
    // The user hears the melody he picked; the handset keeps the loaded one
    // until the settings are saved.
    if (TBaseTelephonyBySkypeMate* h = FHandset ? FHandset() : nullptr; h && h->Connected && FRing->ItemIndex() >= 0) {
        // The trial passes -1 as the second argument, where MelodyBack and SaveToIni pass 0. The
        // timer started next calls MelodyBack.
        h->SetRing(FRing->ItemIndex(), -1);
        FMelodyTimer->Start();
    }
    ReportChange(Sender);
}

void TUSBSettingsOption::MelodyBack()
{
    FMelodyTimer->Stop();
    // The handset is asked for again because it may have been unplugged since the trial began. A
    // loaded ring of -1 means there is nothing to go back to.
    if (TBaseTelephonyBySkypeMate* h = FHandset ? FHandset() : nullptr; h && h->Connected && FLoadedRing >= 0)
        h->SetRing(FLoadedRing, 0);
}

bool TUSBSettingsOption::IsChanged()
{
    // A disabled row is left out, since the user cannot have changed it.
    return (FLine->Enabled() && FLine->ItemIndex() != FLoadedLine) ||
           (FRing->Enabled() && FRing->ItemIndex() != FLoadedRing);
}

bool TUSBSettingsOption::SaveToIni(TIniFile* Ini, std::string&)
{
    TBaseTelephonyBySkypeMate* h = FHandset ? FHandset() : nullptr;
    if (h && h->Connected) {
        if (FLine->Enabled() && FLine->ItemIndex() >= 0)
            h->SetDefaultChannel(FLine->ItemIndex());
        if (FRing->Enabled() && FRing->ItemIndex() >= 0) {
            // Cancels the pending return to the loaded melody, because the ring set next is the
            // one to keep.
            FMelodyTimer->Stop();
            h->SetRing(FRing->ItemIndex(), 0);
        }
        if (Ini)
            h->SaveSettings(Ini->FileName());
        // Moved only after the values went to a connected handset. Without one nothing is written,
        // these two stay as loaded and the result is still true.
        FLoadedLine = FLine->ItemIndex();
        FLoadedRing = FRing->ItemIndex();
    }
    if (FContainer)
        FContainer->OnOptionSaved(this);
    return true;
}
