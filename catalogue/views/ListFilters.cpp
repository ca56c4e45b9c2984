/*
 * Keeps the on/off state of list filters and turns a burst of edits into one notification. A
 * filter counts its changes while its update count is above zero, then calls OnChange when the
 * outermost update ends, provided IsChanged agrees. TFilterList owns its filters, hooks itself to
 * their OnChange and counts in the same way, so loading or resetting all of them raises its own
 * OnChange once at most. Saved texts go in through LoadStates, which finds the filter by name and
 * lets LoadState hand it the items.
 */
#include "catalogue/views/ListFilters.h"

#include <algorithm>

#include "platform/core/stringlist.h"
#include "platform/ui/buttons.h"
#include "platform/ui/stdctrls.h"

// ---------------------------------------------------------------- TBaseFilter

TBaseFilter::TBaseFilter(const std::string& name) : TComponent(nullptr), FName(name) {}

TBaseFilter::~TBaseFilter() { SetControl(nullptr); }

void TBaseFilter::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FControl)
        FControl = nullptr;
}

void TBaseFilter::SetControl(TControl* control)
{
    if (FControl)
        FControl->RemoveFreeNotification(this);
    FControl = control;
    if (FControl)
        FControl->FreeNotification(this);
}

bool TBaseFilter::GetAllow() const
{
    if (auto* box = dynamic_cast<TCheckBox*>(FControl))
        return box->Checked();
    if (auto* button = dynamic_cast<TSpeedButton*>(FControl))
        return button->Down();
    return false;
}

void TBaseFilter::SetAllow(bool value)
{
    // Without a control GetAllow is false and neither branch below applies, so SetAllow(true) then
    // changes nothing.
    if (GetAllow() == value)
        return;
    if (auto* box = dynamic_cast<TCheckBox*>(FControl)) {
        box->SetChecked(value);
    } else if (auto* button = dynamic_cast<TSpeedButton*>(FControl)) {
        button->SetDown(value);
        // SetDown is followed by an explicit click call, so the handler hears of a change made in
        // code.
        button->OnClick(button);
    }
}

void TBaseFilter::EndUpdate()
{
    if (--FUpdateCount > 0)
        return;
    // An EndUpdate without its BeginUpdate would leave -1 here; zero keeps the next pair balanced.
    FUpdateCount = 0;
    if (FChanges > 0 && IsChanged()) {
        FChanges = 0;
        DoChange();
    }
    FChanges = 0;
}

void TBaseFilter::EndUpdateQuiet()
{
    // Drops the changes counted so far, those of outer updates too; only changes made after this
    // can still notify.
    FChanges = 0;
    EndUpdate();
}

void TBaseFilter::Change(TObject*)
{
    if (FUpdateCount > 0) {
        ++FChanges;
        return;
    }
    if (IsChanged())
        DoChange();
}

void TBaseFilter::DoChange()
{
    // FWasActive changes only after OnChange, so a handler can still read the former state from
    // WasActive.
    OnChange(this);
    FWasActive = IsActive();
}

bool TBaseFilter::IsActive() { return GetAllow(); }

// True when active now or active at the last notification: edits to a filter that was off and
// stays off are silent.
bool TBaseFilter::IsChanged() { return IsActive() || IsActive() != FWasActive; }

void TBaseFilter::Reset() { SetAllow(false); }

void TBaseFilter::SetStateItem(const std::string& key, const std::string& value)
{
    if (key == "Allow") {
        bool allow = false;
        if (ReadStateBool(value, allow))
            SetAllow(allow);
    }
}

void TBaseFilter::LoadState(const std::string& text)
{
    BeginUpdate();
    // The update must end whatever an item does.
    try {
        // An exception skips the remaining items; those already set stay.
        ReadFilterState(text, [this](const std::string& key, const std::string& value) { SetStateItem(key, value); });
    } catch (...) {
    }
    EndUpdate();
}

std::string TBaseFilter::SaveState() { return FName + "=Allow:" + StateBool(GetAllow()) + ";"; }

void TBaseFilter::DragOver(TObject* source, TObject*, bool& accept, TDragState state, int x, int y)
{
    accept = false;
    OnDragOver(this, source, accept, state, x, y);
}

void TBaseFilter::DragDrop(TObject* source, int x, int y) { OnDragDrop(this, source, x, y); }

// ---------------------------------------------------------------- TFilterList

TFilterList::TFilterList(TComponent* owner) : TComponent(owner) {}

TFilterList::~TFilterList() = default;

void TFilterList::Add(TBaseFilter* filter)
{
    if (!filter)
        return;
    FFilters.emplace_back(filter);
    filter->OnChange = TNotifyEvent(this, &TFilterList::FilterChanged);
    filter->List = this;
}

void TFilterList::FilterChanged(TObject*)
{
    if (FUpdateCount > 0) {
        ++FChanges;
        return;
    }
    DoChange();
}

void TFilterList::EndUpdate()
{
    if (--FUpdateCount > 0)
        return;
    FUpdateCount = 0;
    if (FChanges > 0) {
        FChanges = 0;
        DoChange();
    }
}

void TFilterList::ResetAll()
{
    BeginUpdate();
    for (auto& f : FFilters)
        f->Reset();
    EndUpdate();
}

TBaseFilter* TFilterList::GetFilter(int index) const
{
    return index >= 0 && index < int(FFilters.size()) ? FFilters[size_t(index)].get() : nullptr;
}

TBaseFilter* TFilterList::FindByName(const std::string& name) const
{
    const std::string lower = Cp1251Lower(name);
    for (const auto& f : FFilters)
        if (Cp1251Lower(f->StateName()) == lower)
            return f.get();
    return nullptr;
}

void TFilterList::LoadStates(const std::vector<std::string>& texts)
{
    BeginUpdate();
    for (const std::string& text : texts)
        if (TBaseFilter* f = FindByName(FilterStateName(text)); f && text.find('=') != std::string::npos)
            f->LoadState(text);
    EndUpdate();
}
