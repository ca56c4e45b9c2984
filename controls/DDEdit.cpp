/*
 * Connects typing in an edit with a popup list of suggestions. WndProc sets FDropRequested before
 * the base class handles a character, paste or delete key, and Change, which follows when the text
 * changes, uses it to call DropDown. DropDown asks GetItems for fresh rows and then opens, refills
 * or closes the list. Enter, Esc, a mouse release and the loss of focus go through CloseUp, which
 * hides the list first and then hands an accepted row to SelectItem. The list object is made at
 * the first opening that has rows and kept for later ones.
 */
#include "controls/DDEdit.h"

#include <QWidget>

#include <algorithm>

TDDEdit::TDDEdit(TComponent* AOwner) : TFSEdit(AOwner)
{
    SetSelectAllOnClick(true);
}

TDDEdit::~TDDEdit()
{
    delete FList;
    FList = nullptr;
}

void TDDEdit::Notification(TComponent* AComponent, TOperation Operation)
{
    TFSEdit::Notification(AComponent, Operation);
    // The list may be destroyed before the edit. Clearing the pointer keeps the destructor from
    // deleting it again and lets DropDown make a new one.
    if (Operation == opRemove && AComponent == FList)
        FList = nullptr;
}

void TDDEdit::GetItems(std::vector<std::string>& rows)
{
    OnGetItems(this, rows);
}

void TDDEdit::SelectItem(int index, const std::vector<std::string>& rows)
{
    try {
        // A handler replaces the default completely, so the edit's text is then the handler's
        // business.
        if (OnSelectItem.Assigned()) {
            OnSelectItem(this, index, rows);
            return;
        }
        SetText(rows.at(size_t(index)));
        SetSelStart(0);
        SetSelLength(0);
    } catch (...) {
        // A row that cannot be taken leaves the text as it was.
    }
}

bool TDDEdit::IsDroppedDown() const
{
    return FList && FList->Visible();
}

void TDDEdit::OpenDropDown()
{
    if (!IsDroppedDown())
        DropDown();
}

void TDDEdit::FillList(const std::vector<std::string>& rows)
{
    TStringList* items = FList->Items();
    items->BeginUpdate();
    items->Clear();
    for (const std::string& r : rows)
        items->Add(r);
    items->EndUpdate();
}

bool TDDEdit::DropDown()
{
    std::vector<std::string> rows;
    GetItems(rows);
    if (rows.empty()) {
        CloseUp(false);
        return false;
    }
    // With 25 rows of 16 pixels, 10 show and the height becomes 10 * 16 + 2 = 162; with 3 rows it
    // is 50.
    const int visible = std::min<int>(kMaxVisibleRows, int(rows.size()));
    if (IsDroppedDown()) {
        FillList(rows);
        FList->SetHeight(visible * FList->ItemHeight() + 2);
        return false;
    }
    if (!FList) {
        FList = new TPopupListbox(this);
        FList->Widget();
        FList->OnReleaseOver = TMouseEvent(this, &TDDEdit::ListReleaseOver);
        FList->OnMouseMove = TMouseMoveEvent(this, &TDDEdit::ListMouseMove);
        OnListCreated(this, FList);
    }
    // Below the edit, or above it when the list would pass the bottom of
    // the screen (tested with the height it is about to get).
    const int height = visible * FList->ItemHeight() + 2;
    TPoint below = ClientToScreen({0, Height()});
    TPoint top = ClientToScreen({0, 0});
    const TRect screen = Screen->MonitorFromPoint(top).BoundsRect;
    // On a screen ending at 1080, an edit 20 high with its top at 1000 has below.Y = 1020. A list
    // of 162 would end at 1182, so it goes to 1000 - 162 = 838.
    int y = below.Y + height > screen.Bottom ? top.Y - height : below.Y;
    FList->SetBounds(top.X, y, std::max(FList->Width(), Width()), height);
    // A flag left over from an earlier Enter would swallow the next one.
    FSwallowEnter = false;
    FillList(rows);
    // No row starts selected, so Enter straight after opening closes the list without calling
    // SelectItem.
    FList->SetItemIndex(-1);
    FList->SetVisible(true);
    FList->Widget()->show();
    FList->Widget()->raise();
    if (CanFocus() && !Focused())
        SetFocus();
    FList->Invalidate();
    return true;
}

void TDDEdit::CloseUp(bool accept)
{
    FDropRequested = false;
    if (!IsDroppedDown())
        return;
    if (TControl* capture = GetCaptureControl())
        capture->Perform(WM_CANCELMODE);
    if (FList->MouseCapture())
        FList->SetMouseCapture(false);
    // Read before the list is emptied below. The list is also hidden before SelectItem runs, so a
    // text change made there finds IsDroppedDown false and does not refill it.
    const int sel = FList->ItemIndex();
    FList->SetVisible(false);
    if (FList->WidgetAllocated())
        FList->Widget()->hide();
    if (accept && sel >= 0) {
        std::vector<std::string> rows;
        for (int i = 0; i < FList->Count(); ++i)
            rows.push_back(FList->Items()->Strings(i));
        SelectItem(sel, rows);
    }
    OnCloseUp(this, accept);
    FList->Items()->Clear();
    Invalidate();
}

void TDDEdit::Change()
{
    TFSEdit::Change();
    // The flag opens a closed list; an open one is refilled on any change, Backspace included.
    // Without the focus neither happens.
    if ((FDropRequested || IsDroppedDown()) && Focused())
        DropDown();
    FDropRequested = false;
}

void TDDEdit::SetTextValue(const std::string& s)
{
    // Text set by the program never opens the list.
    FDropRequested = false;
    TFSEdit::SetTextValue(s);
    FDropRequested = false;
    if (s.empty() && IsDroppedDown())
        CloseUp(false);
}

void TDDEdit::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_CHAR:
        // Control characters such as Backspace (8) and Enter (13) do not ask for the list, while
        // 'a' (0x61) does.
        if (uint8_t(Message.WParam) >= 0x20)
            FDropRequested = true;
        break;
    case WM_KEYDOWN:
        // These keys edit the text without sending a character of 0x20 or above, so the request is
        // noted here. A negative GetKeyState means the key is held down.
        if (!IsDroppedDown() &&
            (Message.WParam == VK_DELETE ||
             (Message.WParam == 'V' && GetKeyState(VK_CONTROL) < 0) ||
             (Message.WParam == VK_INSERT && GetKeyState(VK_SHIFT) < 0)))
            FDropRequested = true;
        break;
    case WM_GETDLGCODE:
        // The base answer comes first and the flag is added to it, so that a dialog leaves Enter,
        // Esc and the arrows to the edit while the list shows.
        TFSEdit::WndProc(Message);
        if (IsDroppedDown())
            Message.Result |= DLGC_WANTALLKEYS;
        return;
    case WM_CANCELMODE:
        CloseUp(false);
        break;
    case CM_CANCELMODE: {
        // Another control (LParam) cancels modes, e.g. it was clicked
        // without taking the focus: the list closes.
        auto* sender = reinterpret_cast<TControl*>(Message.LParam);
        if (sender != this && (!FList || sender != FList))
            CloseUp(false);
        break;
    }
    default:
        break;
    }
    TFSEdit::WndProc(Message);
}

void TDDEdit::KeyDown(uint16_t& Key, TShiftState Shift)
{
    const bool shown = IsDroppedDown();
    switch (Key) {
    case VK_RETURN:
        if (shown) {
            // A '\r' character still follows this key; KeyPress uses the flag to drop it, so the
            // Enter that took a row does nothing else.
            FSwallowEnter = true;
            CloseUp(true);
            Key = 0;
            return;
        }
        break;
    case VK_ESCAPE:
        if (shown) {
            CloseUp(false);
            Key = 0;
            return;
        }
        break;
    case VK_UP:
    case VK_DOWN:
        if (shown)
            FList->MoveSelection(Key == VK_DOWN);
        else if (DropDown())
            FList->SetItemIndex(Key == VK_DOWN ? 0 : FList->Count() - 1);
        Key = 0;
        KeepCursorOnSelection();
        return;
    default:
        // The list's own keys (Home, End, paging) work on it; the edit gets
        // the key as well.
        if (shown)
            FList->HandKeyDown(Key, Shift);
        break;
    }
    TFSEdit::KeyDown(Key, Shift);
    KeepCursorOnSelection();
}

void TDDEdit::KeyUp(uint16_t& Key, TShiftState Shift)
{
    if (Key == VK_ESCAPE && IsDroppedDown()) {
        CloseUp(false);
        Key = 0;
        return;
    }
    TFSEdit::KeyUp(Key, Shift);
}

void TDDEdit::KeyPress(char& Key)
{
    if (Key == '\r' && FSwallowEnter) {
        FSwallowEnter = false;
        Key = 0;
        return;
    }
    if (Key == 27 && IsDroppedDown()) {
        CloseUp(false);
        Key = 0;
        return;
    }
    TFSEdit::KeyPress(Key);
}

// The mouse resting over another row than the one the keys selected is
// moved onto the selected row, so the list's mouse tracking does not take
// the selection back.
void TDDEdit::KeepCursorOnSelection()
{
    if (!IsDroppedDown() || FList->ItemIndex() < 0)
        return;
    TPoint cursor;
    if (!GetCursorPos(cursor))
        return;
    TPoint p = FList->ScreenToClient(cursor);
    if (!FList->ClientRect().Contains(p))
        return;
    const int under = FList->RowAt(p);
    if (under < 0 || under == FList->ItemIndex())
        return;
    // With rows 16 high, the mouse over row 5 (top 80) and row 2 selected (top 32), dy is -48 and
    // the pointer moves up three rows.
    const int dy = FList->ItemRect(FList->ItemIndex()).Top - FList->ItemRect(under).Top;
    Mouse->SetCursorPos({cursor.X, cursor.Y + dy});
}

bool TDDEdit::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos)
{
    if (FList && IsDroppedDown()) {
        // A wheel notch is 120, so one notch towards the user (-120) moves the top row from 5 to
        // 6.
        FList->SetTopIndex(std::max(0, FList->TopIndex() - WheelDelta / 120));
        return true;
    }
    return TFSEdit::DoMouseWheel(Shift, WheelDelta, MousePos);
}

void TDDEdit::DoExit()
{
    // Activation going to the list does not count as leaving the edit; closing here would hide the
    // list before a click could take its row.
    if (FList && FList->TookActivation(this))
        return;
    CloseUp(false);
    TFSEdit::DoExit();
}

void TDDEdit::ListReleaseOver(TObject*, TMouseButton, TShiftState, int X, int Y)
{
    if (FList)
        CloseUp(FList->ClientRect().Contains({X, Y}));
}

void TDDEdit::ListMouseMove(TObject*, TShiftState, int X, int Y)
{
    if (!FList)
        return;
    const int i = FList->RowAt({X, Y});
    // The row under the mouse becomes the selected one, which is the row CloseUp(true) takes on
    // release.
    if (i >= 0 && i != FList->ItemIndex())
        FList->SetItemIndex(i);
}
