#pragma once
// A flat edit that drops a list of suggestions under itself while the user
// types. The list never takes the focus: the arrow keys, Enter and Esc
// work on it from the edit, and a click takes a row.
//
// GUI thread only.

#include <string>
#include <vector>

#include "controls/FlatStyle.h"
#include "controls/WTDateEdit.h"

using TGetItemsEvent = TEvent<TObject*, std::vector<std::string>&>;

class TDDEdit : public TFSEdit {
public:
    explicit TDDEdit(TComponent* AOwner = nullptr);
    ~TDDEdit() override;

    // Fills the list from GetItems and shows it; answers true when it was
    // shown now (false: no rows, or the list was shown already and only
    // refilled).
    bool DropDown();
    void CloseUp(bool accept);
    bool IsDroppedDown() const;
    void OpenDropDown();
    // The list, nullptr before the first drop-down.
    TPopupListbox* List() const { return FList; }
    // At most this many rows show; the list scrolls for the rest.
    static constexpr int kMaxVisibleRows = 10;

    TListCreatedEvent OnListCreated;
    TGetItemsEvent OnGetItems;
    TCloseUpEvent OnCloseUp;
    TSelectItemEvent OnSelectItem;

protected:
    virtual void GetItems(std::vector<std::string>& rows);
    virtual void SelectItem(int index, const std::vector<std::string>& rows);
    void Change() override;
    void SetTextValue(const std::string& s) override;
    void WndProc(TMessage& Message) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyUp(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char& Key) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void DoExit() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ListReleaseOver(TObject*, TMouseButton, TShiftState, int X, int Y);
    void ListMouseMove(TObject*, TShiftState, int X, int Y);
    void KeepCursorOnSelection();
    void FillList(const std::vector<std::string>& rows);

    TPopupListbox* FList = nullptr;  // owned
    bool FDropRequested = false;
    bool FSwallowEnter = false;
};
