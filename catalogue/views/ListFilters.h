#pragma once
// The base of the list filters and the list of one view's filters.
//
// A filter has an on/off control (a check box or a speed button), its own
// values, a change notification with begin/end update, and a state text
// that the view saves and restores: the filter's state name, "=", then
// items, each a key, ":", a value and ";" (taskfilter=Allow:-1;Text:отчет;).
// Booleans are written "-1" and "0"; on reading any number counts, non-zero
// meaning true. A value cannot hold ";" (items are cut at every ";"); the
// key ends at the first ":" of its item. Keys are case-sensitive. Items
// that do not read (unknown keys, values that are no number) change
// nothing.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "catalogue/views/FilterState.h"
#include "platform/ui/controls.h"

class TFilterList;

using TFilterDragOverEvent = TEvent<TObject*, TObject*, bool&, TDragState, int, int>;
using TFilterDragDropEvent = TEvent<TObject*, TObject*, int, int>;

class TBaseFilter : public TComponent {
public:
    explicit TBaseFilter(const std::string& name);
    ~TBaseFilter() override;

    TNotifyEvent OnChange;
    TFilterDragDropEvent OnDragDrop;    // (sender, source control, x, y)
    TFilterDragOverEvent OnDragOver;    // (sender, source control, accept, state, x, y)
    TMouseMoveEvent OnMouseMove;
    TFilterList* List = nullptr;

    const std::string& StateName() const { return FName; }
    TControl* Control() const { return FControl; }
    // The on/off control: a check box or a speed button.
    void SetControl(TControl* control);
    bool WasActive() const { return FWasActive; }

    bool GetAllow() const;
    void SetAllow(bool value);
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    void EndUpdateQuiet();
    int UpdateCount() const { return FUpdateCount; }
    // The filter's own controls call it when their value changes.
    void Change(TObject* sender = nullptr);

    virtual void DragOver(TObject* source, TObject* target, bool& accept, TDragState state, int x, int y);
    virtual void DragDrop(TObject* source, int x, int y);
    virtual void DoChange();
    virtual void SetStateItem(const std::string& key, const std::string& value);
    virtual bool IsActive();
    virtual bool IsChanged();
    virtual void Reset();
    virtual void LoadState(const std::string& text);
    virtual std::string SaveState();
    virtual std::string GetDescription() { return {}; }
    void MouseMove(TObject* sender, TShiftState shift, int x, int y) { OnMouseMove(sender, shift, x, y); }
    bool HasNoDragHandlers() const { return !(OnDragOver.Assigned() && OnDragDrop.Assigned()); }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TControl* FControl = nullptr;
    bool FWasActive = false;
    std::string FName;
    int FChanges = 0;
    int FUpdateCount = 0;
};


class TFilterList : public TComponent {
public:
    explicit TFilterList(TComponent* owner = nullptr);
    ~TFilterList() override;

    // The list owns the filter from now on.
    void Add(TBaseFilter* filter);
    void FilterChanged(TObject* sender);
    void DoChange() { OnChange(this); }
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    void ResetAll();
    int Count() const { return int(FFilters.size()); }
    TBaseFilter* GetFilter(int index) const;
    // The first filter whose state name equals the name, any case.
    TBaseFilter* FindByName(const std::string& name) const;
    // Each text to the filter named before its "=".
    void LoadStates(const std::vector<std::string>& texts);

    TNotifyEvent OnChange;

private:
    std::vector<std::unique_ptr<TBaseFilter>> FFilters;
    int FChanges = 0;
    int FUpdateCount = 0;
};
