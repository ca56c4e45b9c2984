#pragma once
// Times of day typed as HH:MM: a flat masked edit that refuses impossible
// hours and minutes, with an arrow button that drops a list of the 48
// half-hour times centred on the current value. The list is a popup list
// box that never takes the activation; the edit keeps the focus and feeds
// it the keys.
//
// GUI thread only.

#include <string>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/ui/mask.h"

class QWidget;

// A list box in a top-level window of its own that shows without taking
// the activation; its owner edit moves the selection and closes it.
class TPopupListbox : public TListBox {
public:
    explicit TPopupListbox(TComponent* AOwner = nullptr);
    // Moves the selection as the arrow keys of an edit do: Up from no
    // selection goes to the last row, Down from the last row to none.
    void MoveSelection(bool down);
    // The row at a client point (rows have the fixed item height), -1 for
    // none.
    int RowAt(TPoint p) const;
    // Whether the list window took the activation from its owner edit (a
    // desktop that activates any clicked window); gives it back when so.
    bool TookActivation(TWinControl* owner);
    // Hands a key-down of the owner edit to the list, which acts on its own
    // navigation keys (Home, End, the paging keys, Left and Right).
    void HandKeyDown(uint16_t key, TShiftState shift);

    TMouseEvent OnReleaseOver;  // a left release (client coordinates)

protected:
    QWidget* CreateWidget() override;
    void WndProc(TMessage& Message) override;
};

// The drop-down arrow button of the time edit.
class TWTSpinButton : public TGraphicControl {
public:
    explicit TWTSpinButton(TComponent* AOwner = nullptr);
    TWinControl* FocusControl() const { return FFocusControl; }
    void SetFocusControl(TWinControl* c);
    bool Hot() const { return FHot; }
    bool Pressed() const { return FPressed; }

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseEnter() override;
    void MouseLeave() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TWinControl* FFocusControl = nullptr;
    bool FHot = false;
    bool FPressed = false;
};

using TCanPasteEvent = TEvent<TObject*, const std::string&, bool&>;

// The flat masked edit for HH:MM with an error frame and a paste check.
class TWTDateMaskEdit : public TMaskEdit {
public:
    explicit TWTDateMaskEdit(TComponent* AOwner = nullptr);
    bool ErrorBorder() const { return FErrorBorder; }
    void SetErrorBorder(bool on);
    bool AllowPaste() const { return FAllowPaste; }
    void SetAllowPaste(bool on) { FAllowPaste = on; }
    // Off at creation; with it on, the edit with the drop button fits its
    // width to its text.
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool on);
    // Pastes the clipboard's text when pasting is allowed and the paste
    // check (when assigned) says yes; answers whether it pasted.
    virtual bool Paste();
    void Loaded() override;
    TCanPasteEvent OnNotifyCanPaste;

protected:
    void InitWidget() override;
    void EnabledChanged() override;
    void FontChanged() override;
    void WndProc(TMessage& Message) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    // The outer frame: red with ErrorBorder, else $8396A0.
    void ApplyFrame();
    // The height of a line of the edit's font.
    int FontHeight() const;
    // Makes the edit at least a font line + 6 pixels high.
    void KeepMinHeight();
    // Re-applies the size rules after AutoSize changed.
    virtual void AutoSizeChanged() {}

    bool FAutoSize = false;

private:
    bool FErrorBorder = false;
    bool FAllowPaste = true;
};

// Whether typing the digit at the position (0..4 of HH:MM) keeps the time
// possible; position 2 (the separator) counts as 3.
bool TimeKeyAllowed(const std::string& text, int pos, char key);
// The row nearest to a time (rows read as times; an unreadable row counts
// as 24:00); exact is set when the time equals the row. -1 without rows.
int NearestTimeRow(const std::vector<std::string>& rows, TDateTime t, bool& exact);
// The time of "HH:MM" (blanks as 0); false when it is not a time of day.
bool ReadTimeText(const std::string& text, TDateTime& value);

using TListCreatedEvent = TEvent<TObject*, TPopupListbox*>;
using TCloseUpEvent = TEvent<TObject*, bool>;
using TSelectItemEvent = TEvent<TObject*, int, const std::vector<std::string>&>;

class TWTDateEditWithBtn : public TWTDateMaskEdit {
public:
    explicit TWTDateEditWithBtn(TComponent* AOwner = nullptr);
    ~TWTDateEditWithBtn() override;

    TDateTime TimeValue() const;
    void SetTimeValue(TDateTime t);
    bool EditorEnabled() const { return FEditorEnabled; }
    void SetEditorEnabled(bool on) { FEditorEnabled = on; }
    TWTSpinButton* DropButton() const { return FButton; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a);
    // The width that shows the whole text and the button.
    int AutoWidth();
    // The text's rectangle in client coordinates: it ends 2 pixels before
    // the button.
    TRect TextRect();
    const std::vector<std::string>& DateStrings() const { return FRows; }

    // Drops the list (direction 0 none, 1 up, 2 down); answers true when
    // it was shown now.
    bool DropTimeList(int direction);
    void CloseTimeList(bool accept);
    bool IsTimeListShown() const;
    TPopupListbox* TimeList() const { return FList; }
    static constexpr int kVisibleRows = 24;

    TListCreatedEvent OnListCreated;
    TCloseUpEvent OnCloseUp;
    TSelectItemEvent OnSelectItem;

    bool Paste() override;

protected:
    virtual void SelectItem(int index, const std::vector<std::string>& rows);
    void WndProc(TMessage& Message) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char& Key) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void DoExit() override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void Resize() override;
    void EnabledChanged() override;
    void InitWidget() override;
    void AutoSizeChanged() override;

private:
    void PlaceButton();
    void ApplyAlignment();
    // The size rules of a resize: the least height, the button, the auto
    // width and the text rectangle.
    void AdjustToSize();
    void ButtonClick(TObject*);
    void ListReleaseOver(TObject*, TMouseButton, TShiftState, int X, int Y);
    void ListMouseMove(TObject*, TShiftState, int X, int Y);

    std::vector<std::string> FRows;
    TWinControl* FHolder = nullptr;
    TWTSpinButton* FButton = nullptr;
    TPopupListbox* FList = nullptr;
    bool FEditorEnabled = true;
    TAlignment FAlignment = taLeftJustify;
    bool FAdjusting = false;
};
