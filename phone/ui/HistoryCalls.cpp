/*
 * Shows the SIPCALLS table in a flat tree list and changes it through SQL. The list holds no call
 * data: it has as many nodes as the open cursor FRows has records, and the handlers move that
 * cursor to the node's record before they read a field. Focusing a row copies its id, contact and
 * number into members, which the menu and double click handlers use, since the cursor moves on
 * with later reads. Adding, deleting and binding calls run their SQL first and then Refresh, which
 * reopens the cursor and finds the current row again by id. Database and list should both be set
 * before SetActive(true): it does nothing without a database, and SetTree does not fill a list by
 * itself.
 */
#include "phone/ui/HistoryCalls.h"

#include <algorithm>
#include <set>

#include "IPM/messages/HistorySql.h"
#include "IPM/messages/SyncCallHistory.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/gui/ImageRegistry.h"
#include "SDK/gui/ProgramResources.h"
#include "SDK/UnitLog.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/PhoneNumbers.h"
#include "catalogue/views/PhoneContactEditor.h"
#include "client/ContactMenus.h"
#include "client/ExActions.h"
#include "controls/ExPopupMenu.h"
#include "controls/DrawFunctions.h"
#include "controls/ExVSTree.h"
#include "phone/SipMsg.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/msg/timer.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphics.h"
#include "platform/ui/menus.h"

namespace {

// The literals here are UTF-8 while the controls and stored names take cp1251, so each Russian
// text must pass through this.
std::string W(const char* utf8) { return utf8_to_cp1251(utf8); }

// Column positions of a SIPCALLS row read with "SELECT *".
enum { fId = 0, fElId, fCatId, fOut, fStatus, fDate, fDuration, fName, fNumber };

}  // namespace

// Ids follow the clock but must rise strictly: after 500 at time 800 the answer is 800, and a
// second call in that same second gets 801. A clock set back also gives lastId + 1, so an id is
// not handed out twice.
int64_t NextCallIdAfter(int64_t lastId, int64_t localNow)
{
    int64_t t = localNow;
    // A clock at or before the epoch is used unshifted, as the difference would be zero or
    // negative.
    if (t > kCallIdEpoch) t -= kCallIdEpoch;
    return lastId < t ? t : lastId + 1;
}

// For an incoming call only zero or non-zero matters; the codes are told apart for outgoing calls
// alone. An outgoing status not in the list gives an empty text.
std::string CallStatusText(bool outgoing, int status)
{
    if (!outgoing) return W(status != 0 ? "Отказ" : "Упущен");
    switch (status) {
    case -10: return W("Отмена");
    case 404: return W("Не в сети");
    case 408: return "Timeout";
    case 486:
    case 487: return W("Занят");
    default: return {};
    }
}

// The duration column doubles as the result column: without talk time it shows the status text. 65
// seconds give 01:05, and 3725 give h=1, m=62%60=2, s=5, so 01:02:05.
std::string CallDurationText(bool outgoing, int status, int64_t duration)
{
    if (duration <= 0) return CallStatusText(outgoing, status);
    const int64_t h = duration / 3600, m = duration / 60 % 60, s = duration % 60;
    if (h > 0) return Format("%.2d:%.2d:%.2d", h, m, s);
    return Format("%.2d:%.2d", m, s);
}

// The frame is an offset in the PHONE_TUBES strip, which OnGetImageIndex adds to FImageBase; a new
// order of pictures in the strip needs new numbers here.
int CallImageFrame(bool outgoing, bool talked)
{
    if (outgoing) return talked ? 4 : 5;
    return talked ? 3 : 2;
}

// The catalogue comes first, then the element: catalogue 2, element 15 and number 101 give
// "2:15;101".
std::string TRecentCall::Text() const { return Format("%d:%d;%s", CatalogId, ElementId, Number); }

// Answers the latest different numbers, newest first. Just the 100 newest rows are looked at, so
// many repeated numbers can give fewer than count. States 2 and 3, set by DeleteSelected and
// ClearHistory, are left out.
std::vector<TRecentCall> RecentCallNumbers(TADOSimpleBridge* db, int count)
{
    std::vector<TRecentCall> out;
    if (!TADOSimpleBridge::IsConnected(db) || count <= 0) return out;
    try {
        TBridgeSelect q(db);
        q.Open("SELECT TOP 100 SC_ELID, SC_CATID, SC_NUMBER FROM SIPCALLS WHERE SC_SYNCSTATE<2 "
               "ORDER BY SC_DATE DESC, SC_ID DESC");
        std::set<std::string> seen;
        while (!q.Eof() && static_cast<int>(out.size()) < count) {
            TRecentCall r;
            r.ElementId = q.FieldAsInteger(0);
            r.CatalogId = q.FieldAsInteger(1);
            r.Number = q.FieldAsString(2);
            // insert().second is true only for a number not seen before, and as rows come newest
            // first, the contact kept is that of the latest call. The set takes its copy before r
            // is moved from.
            if (!r.Number.empty() && seen.insert(r.Number).second) out.push_back(std::move(r));
            q.Next();
        }
    } catch (const std::exception& e) {
        // A failure midway still answers the numbers read so far.
        WriteLog(std::string("call history: recent numbers: ") + e.what());
    }
    return out;
}

// ---------------------------------------------------------------------------

THistoryCalls::THistoryCalls(TComponent* AOwner) : TComponent(AOwner), FColumnTimer(new TTimer(this))
{
    FColumnTimer->SetEnabled(false);
    FColumnTimer->SetInterval(200);
    FColumnTimer->SetOnTimer(TNotifyEvent(this, &THistoryCalls::OnColumnTimer));
}

// SetActive(false) must come before Detach, because it empties the list through FList, which
// Detach sets to nullptr.
THistoryCalls::~THistoryCalls()
{
    SetActive(false);
    Detach();
    if (FImagesHeld) RemoveRefRecourceImages();
}

bool THistoryCalls::HaveDb() const { return TADOSimpleBridge::IsConnected(FDb); }

// Without a catalogue of its own the object works on the shared phone contacts.
TBaseCatalog* THistoryCalls::Catalog() const
{
    return FCatalog ? FCatalog : static_cast<TBaseCatalog*>(PhoneContactsCatalog());
}

// A placeholder counts as not found, so callers fall back to the name stored with the call.
// Catalogue 0 marks a call without a contact.
TBaseElement* THistoryCalls::FindElement(int ElId, int CatId) const
{
    TBaseCatalog* c = Catalog();
    if (!c || CatId == 0 || !c->Client()) return nullptr;
    TBaseElement* e = c->Client()->FindElement(ElId, CatId);
    return e && !e->IsPlaceholder() ? e : nullptr;
}

bool THistoryCalls::Exec(std::string_view Sql, const localdb::TDbParams& Params, int64_t* Changed)
{
    // Zeroed up front, so a caller testing for changed rows sees 0 if the statement never gets to
    // report a count.
    if (Changed) *Changed = 0;
    return ExecHistorySql(FDb, Sql, Params, "call history", Changed);
}

// The maximum is taken over all rows, also those marked as deleted, because they stay in the table
// and their ids must not be given out again.
void THistoryCalls::ReloadLastId()
{
    if (!HaveDb()) return;
    try {
        TBridgeSelect q(FDb);
        q.Open("SELECT MAX(SC_ID) FROM SIPCALLS");
        FLastId = q.Eof() ? 0 : q.FieldAsInt64(0);
    } catch (const std::exception&) {
        FLastId = 0;
    }
}

void THistoryCalls::SetDatabase(TADOSimpleBridge* Db)
{
    if (Db == FDb) return;
    // FRows was created on the old database, so it has to go before FDb changes. The caller must
    // activate again afterwards.
    SetActive(false);
    FDb = Db;
    FLastId = 0;
    ReloadLastId();
}

// The order of the entries sets the column numbers, which must agree with the hcCol constants the
// handlers compare with. Sized ends up as coResizable, by which AutoSizeColumns tells flexible
// columns from fixed ones.
void THistoryCalls::SetupColumns(TExVSTree* List)
{
    struct Col {
        const char* Caption;
        int Width;
        bool Sized;
    };
    static const Col cols[] = {{"", 4, false},          {"i", 22, false},     {"Время", 44, false},
                               {"Дата", 64, false},     {"Собеседник", 150, true}, {"Номер", 110, true},
                               {"Продолжительность", 130, true}};
    auto* columns = List->Header()->Columns();
    columns->BeginUpdate();
    columns->Clear();
    for (const Col& c : cols) {
        TVirtualTreeColumn* col = columns->Add();
        col->SetText(W(c.Caption));
        // Keeps the minimum at or below the width set next: 4 for the blank column, 10 for the
        // others.
        col->SetMinWidth(c.Width < 10 ? c.Width : 10);
        col->SetWidth(c.Width);
        TVTColumnOptions o = col->Options();
        if (c.Sized) o << coResizable;
        else o >> coResizable;
        // The blank first column only keeps the columns' numbers; the view
        // would give a section that narrow its default width.
        if (columns->Count() == 1) o >> coVisible;
        col->SetOptions(o);
    }
    columns->EndUpdate();
    TVTHeaderOptions h = List->Header()->Options();
    h << hoVisible;
    List->Header()->SetOptions(h);
    // A flat list: no tree lines, buttons or root indentation; a click
    // selects the whole row.
    TVTPaintOptions p = List->PaintOptions();
    p >> toShowTreeLines >> toShowButtons >> toShowRoot;
    List->SetPaintOptions(p);
    TVTSelectionOptions so = List->SelectionOptions();
    so << toFullRowSelect;
    List->SetSelectionOptions(so);
}

// The list is not owned and may live longer than this object, so every handler bound to this is
// taken off before the pointer is dropped.
void THistoryCalls::Detach()
{
    if (!FList) return;
    FList->OnGetText = nullptr;
    FList->OnFocusChanged = nullptr;
    FList->OnGetImageIndex = nullptr;
    FList->OnPaintText = nullptr;
    FList->OnBeforeCellPaint = nullptr;
    FList->OnResize = nullptr;
    FList->OnDblClick = nullptr;
    FList->OnMouseDown = nullptr;
    RemoveFreeNotification(FList);
    FList = nullptr;
}

void THistoryCalls::SetTree(TExVSTree* List)
{
    if (List == FList) return;
    Detach();
    FList = List;
    if (!FList) return;
    // Has Notification called when the list is destroyed first, so that FList does not dangle.
    FreeNotification(FList);
    FList->OnGetText = TVTGetTextEvent(this, &THistoryCalls::OnGetText);
    FList->OnFocusChanged = TVTFocusChangeEvent(this, &THistoryCalls::OnFocusChanged);
    FList->OnGetImageIndex = TVTGetImageEvent(this, &THistoryCalls::OnGetImageIndex);
    FList->OnPaintText = TVTPaintText(this, &THistoryCalls::OnPaintText);
    FList->OnResize = TNotifyEvent(this, &THistoryCalls::OnListResize);
    FList->OnDblClick = TNotifyEvent(this, &THistoryCalls::OnListDblClick);
    FList->OnMouseDown = TMouseEvent(this, &THistoryCalls::OnListMouseDown);
    // The bitmap is loaded once and kept for later lists. If it is missing or unreadable it stays
    // empty, and the list then keeps its own background and row height.
    if (!FRowBg) {
        FRowBg = std::make_unique<TBitmap>();
        try {
            std::string_view bytes = FindProgramResource(TResourceKind::Bitmap, "PHONE_CHBG");
            if (!bytes.empty()) FRowBg->LoadFromData(std::string(bytes));
        } catch (const std::exception&) {
        }
    }
    if (!FRowBg->Empty()) {
        FList->OnBeforeCellPaint = TVTCellPaintEvent(this, &THistoryCalls::OnBeforeCellPaint);
        FList->SetDefaultNodeHeight(FRowBg->Height());
    }
    // The shared images are taken once, however often the list changes, and the destructor gives
    // them back once; FImagesHeld keeps the two in balance.
    if (!FImagesHeld) {
        AddRefRecourceImages();
        FImagesHeld = true;
        FImageBase = GetResImageIndex("PHONE_TUBES", 0);
    }
    FList->SetImages(GetResImageList());
    FList->Header()->SetMainColumn(hcColName);
}

void THistoryCalls::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // The list is already being destroyed, so the state is reset by hand: SetActive(false) would
    // call Clear on it.
    if (Operation == opRemove && AComponent == FList) {
        FList = nullptr;
        FActive = false;
        FRows.reset();
        ResetCurrent();
    }
}

// FCallId -1 means no current row, which the menu and double click handlers test; element and
// catalogue both 0 mean a number without a contact.
void THistoryCalls::ResetCurrent()
{
    FElId = 0;
    FCatId = 0;
    FCallId = -1;
    FNumber.clear();
    FElement = nullptr;
}

// Switching on without a database is ignored and FActive stays false, so callers can check it
// afterwards.
void THistoryCalls::SetActive(bool Flag)
{
    if (Flag == FActive) return;
    if (Flag && !HaveDb()) return;
    ResetCurrent();
    // Must be set before Refresh, which returns at once while inactive. When switching off, it
    // makes MoveTo refuse any node the list still asks about.
    FActive = Flag;
    if (Flag) {
        if (!FRows) FRows = std::make_unique<TBridgeSelect>(FDb);
        Refresh();
    } else {
        // The nodes go before the cursor they refer to.
        if (FList) FList->Clear();
        FRows.reset();
    }
}

// FLastId advances even if the row is never stored, so two calls in a row get different ids in any
// case.
int64_t THistoryCalls::NextCallId()
{
    FLastId = NextCallIdAfter(FLastId, DateTimeToUnix(Now()));
    return FLastId;
}

// Answers an id even when nothing could be stored. Talk is a moment, not a length: it goes into
// SC_DATE, and End - Talk becomes the duration. Talk 1000 and End 1065 store 65, shown as 01:05;
// an End before Talk stores 0.
int64_t THistoryCalls::AddCall(std::string_view Address, int Code, int64_t End, int64_t Talk, bool Outgoing,
                               TObject* Obj)
{
    const int64_t id = NextCallId();
    TBaseCatalog* catalog = Catalog();
    if (!catalog || !HaveDb()) return id;
    auto* element = dynamic_cast<TBaseElement*>(Obj);
    std::string displayName;
    // An element handed in by the caller wins; otherwise the address is looked up, which may also
    // fill displayName.
    if (!element) {
        element = FindElementBySipUri(catalog, Address, displayName);
        // An element of the lookup still shows the name the call carried.
    } else {
        displayName.clear();
    }
    const std::string number = CallNumberOfAddress(Address);
    std::string extension, plain;
    // Only the short search form in SC_NUMBER7 is made from the number without its extension;
    // SC_NUMBER keeps the number whole.
    SplitPhoneExtension(number, extension, plain);
    int64_t inserted = 0;
    // State 1 is below 2, so the new row shows at once in Refresh and RecentCallNumbers.
    Exec("INSERT INTO SIPCALLS (SC_ID, SC_ELID, SC_CATID, SC_OUT1, SC_STATUS, SC_DATE, SC_DURATION, SC_NAME, "
         "SC_NUMBER, SC_NUMBER7, SC_SYNCSTATE, SC_SENDSTATE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 0)",
         {DbI64(id), element ? element->ID() : 0, element ? element->GetCatalogID() : 0, Outgoing ? 1 : 0, Code,
          DbI64(Talk), DbI64(std::max<int64_t>(0, End - Talk)), PlainSipText(displayName), number,
          PhoneTail7(plain)},
         &inserted);
    if (inserted > 0 && FActive && FList) {
        // Handling messages here can deactivate the object or destroy the list, so the test above
        // no longer holds afterwards; Refresh checks again itself.
        Application->ProcessMessages();
        Refresh();
    }
    if (TSyncCallHistory* sync = SyncCallHistory()) sync->ScheduleSync();
    return id;
}

// The row is only marked with state 2, which hides it from the queries asking for SC_SYNCSTATE<2;
// the sync is then scheduled to deal with it.
void THistoryCalls::DeleteSelected()
{
    if (!FActive || !FList || !FList->FocusedNode() || FCallId < 0) return;
    PVirtualNode focused = FList->FocusedNode();
    int64_t changed = 0;
    Exec("UPDATE SIPCALLS SET SC_SYNCSTATE=2 WHERE SC_ID=?", {DbI64(FCallId)}, &changed);
    if (TSyncCallHistory* sync = SyncCallHistory()) sync->ScheduleSync();
    if (changed <= 0) return;
    // The row that takes the deleted one's place: the next one, else the
    // one before. Its index after the refresh is one less when it followed.
    int index = -1;
    // Worked out before Refresh, while the focused node still stands for the deleted row. With row
    // 3 focused the next has index 4, giving 3 after the refresh; if row 5 was the last, the one
    // before gives 4. A sole row leaves -1.
    if (PVirtualNode next = FList->GetNextSibling(focused)) index = static_cast<int>(next->Index) - 1;
    else if (PVirtualNode prev = FList->GetPreviousSibling(focused)) index = static_cast<int>(prev->Index);
    // Forgets the deleted id, so Refresh does not walk all the records in search of it.
    ResetCurrent();
    Refresh();
    // The row count is checked anew, as the reopened cursor may hold other rows than before.
    if (index >= 0 && index < static_cast<int>(FList->RootNodeCount())) {
        PVirtualNode n = FList->GetFirst();
        while (n && static_cast<int>(n->Index) != index) n = FList->GetNextSibling(n);
        if (n) {
            FList->SetSelected(n, true);
            FList->SetFocusedNode(n);
        }
    }
}

// Marks every row, also those in state 2, with 3. It needs a list and a database but works while
// inactive; then only the table changes.
void THistoryCalls::ClearHistory()
{
    if (!FList || !HaveDb()) return;
    int64_t changed = 0;
    Exec("UPDATE SIPCALLS SET SC_SYNCSTATE=3", {}, &changed);
    if (TSyncCallHistory* sync = SyncCallHistory()) sync->ScheduleSync();
    if (changed <= 0) return;
    ResetCurrent();
    if (FActive) {
        FList->ClearSelection();
        FList->SetFocusedNode(nullptr);
        Refresh();
    }
}

// Reopens the cursor and sizes the list to it. The current row is found by id and not by position,
// since a new call at the top moves the others down. BeginUpdate and EndUpdate stay paired because
// the catch ends before EndUpdate.
void THistoryCalls::Refresh()
{
    if (!FActive || !FList || !FRows) return;
    FList->BeginUpdate();
    try {
        // With SELECT * the fields are read by position, so the f constants at the top must match
        // the table's column order. Sorting by rising id in reverse puts the newest call first.
        FRows->OpenKeyset("SELECT * FROM SIPCALLS WHERE SC_SYNCSTATE<2 ORDER BY SC_ID DESC");
        int position = -1;
        if (FCallId >= 0) {
            for (int i = 0; i < FRows->RecordCount(); ++i) {
                // Record numbers start at 1 and node indexes at 0: a call found in record 3 gives
                // position 2, the node with Index 2.
                FRows->SetRecNo(i + 1);
                if (FRows->FieldAsInt64(fId) == FCallId) {
                    position = i;
                    break;
                }
            }
        }
        const int count = FRows->RecordCount();
        FList->SetRootNodeCount(static_cast<uint32_t>(std::max(0, count)));
        FList->EmptyTextColor = FList->Font()->Color();
        FList->SetEmptyText(count <= 0 ? W("Нет записей в истории звонков") : std::string());
        FList->ClearSelection();
        PVirtualNode target = nullptr;
        if (position >= 0 && count > 0) {
            for (PVirtualNode n = FList->GetFirst(); n; n = FList->GetNextSibling(n)) {
                if (static_cast<int>(n->Index) == position) {
                    target = n;
                    break;
                }
            }
        }
        if (target) {
            FList->SetSelected(target, true);
            FList->SetFocusedNode(target);
        } else {
            FList->SetFocusedNode(nullptr);
            // The row is no longer shown, so the menu must not act on its id any more.
            ResetCurrent();
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("call history: refresh: ") + e.what());
        // Without a usable cursor no node may remain that would ask for a record.
        FList->Clear();
        ResetCurrent();
    }
    FList->EndUpdate();
    // Rows can also arrive without NextCallId, so the highest id is read again to let the next
    // call go past them.
    ReloadLastId();
    AutoSizeColumns();
}

// All handlers share one cursor, so each must call this before it reads fields and must not count
// on the position later. Node Index 0 is record 1. False means the fields must not be read:
// inactive, no open cursor, an index past the last record or a failed move.
bool THistoryCalls::MoveTo(PVirtualNode Node)
{
    if (!FActive || !FRows || !FRows->IsOpen() || !Node) return false;
    const int rec = static_cast<int>(Node->Index) + 1;
    if (rec > FRows->RecordCount()) return false;
    try {
        FRows->SetRecNo(rec);
        return !FRows->Eof();
    } catch (const std::exception&) {
        return false;
    }
}

void THistoryCalls::OnGetText(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex Column, TVTTextType Type,
                              std::string& Text)
{
    Text.clear();
    if (Type != ttNormal || !MoveTo(Node)) return;
    switch (Column) {
    case hcColTime:
        Text = FormatDateTime("hh:nn", UnixToDateTime(FRows->FieldAsInt64(fDate)));
        break;
    case hcColDate: {
        const TDateTime d = UnixToDateTime(FRows->FieldAsInt64(fDate));
        // The whole part of a TDateTime counts days, so the casts drop the time and compare days
        // only.
        if (static_cast<int64_t>(d) == static_cast<int64_t>(Date())) Text = W("Сегодня");
        else Text = FormatDateTime("dd.mm.yy", d);
        break;
    }
    case hcColName: {
        TBaseElement* e = FindElement(FRows->FieldAsInteger(fElId), FRows->FieldAsInteger(fCatId));
        // The contact's present name goes before the stored one, so a renamed contact shows
        // correctly in old calls; SC_NAME serves when the element is not found.
        Text = e ? e->GetName() : FRows->FieldAsString(fName);
        Text = PlainSipText(Text);
        break;
    }
    case hcColNumber: Text = PlainSipText(FRows->FieldAsString(fNumber)); break;
    case hcColDuration:
        Text = CallDurationText(FRows->FieldAsInteger(fOut) != 0, FRows->FieldAsInteger(fStatus),
                                FRows->FieldAsInt64(fDuration));
        break;
    default: break;
    }
}

void THistoryCalls::OnGetImageIndex(TBaseVirtualTree*, PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column,
                                    bool&, int& Index)
{
    if (Column != hcColImage || (Kind != ikNormal && Kind != ikSelected) || !MoveTo(Node)) return;
    const int frame = CallImageFrame(FRows->FieldAsInteger(fOut) != 0, FRows->FieldAsInt64(fDuration) > 0);
    // A negative base means the strip was not found, and Index is left as it came. With a base of
    // 10, a missed incoming call (frame 2) gives 12.
    if (FImageBase >= 0) Index = FImageBase + frame;
}

void THistoryCalls::OnPaintText(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode, TColumnIndex Column,
                                TVTTextType)
{
    if (Column == hcColName) {
        TFontStyles s = Canvas->Font->Style();
        s << fsBold;
        Canvas->Font->SetStyle(s);
    }
}

void THistoryCalls::OnBeforeCellPaint(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode, TColumnIndex,
                                      TRect CellRect)
{
    if (!FRowBg || FRowBg->Empty()) return;
    (void)Sender;
    StretchBltKeepCorners(Canvas, FRowBg->Canvas(), CellRect, TRect(0, 0, FRowBg->Width(), FRowBg->Height()));
}

void THistoryCalls::OnFocusChanged(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex)
{
    // The row is copied because the next painted cell moves the cursor elsewhere.
    if (Node && MoveTo(Node)) {
        FCallId = FRows->FieldAsInt64(fId);
        FElId = FRows->FieldAsInteger(fElId);
        FCatId = FRows->FieldAsInteger(fCatId);
        FNumber = PlainSipText(FRows->FieldAsString(fNumber));
        FElement = FCatId != 0 ? FindElement(FElId, FCatId) : nullptr;
    } else {
        ResetCurrent();
    }
    // An unset PhoneIdle counts as idle. While the phone is busy the row still becomes current,
    // but OnRowChosen is held back. If the record could not be read, the event carries an empty
    // number and no element.
    if (Node && (!PhoneIdle || PhoneIdle())) OnRowChosen(this, FNumber, FElement);
}

// The name column leads to the directory and any other column places a call; FElement may be
// nullptr in both events.
void THistoryCalls::OnColumnDblClick(TColumnIndex Column)
{
    if (!FList || !FList->FocusedNode() || FCallId < 0) return;
    if (Column == hcColName) OnOpenDirectory(this, FElement);
    else OnCallRow(this, FNumber, FElement);
}

void THistoryCalls::OnListDblClick(TObject*)
{
    if (!FList) return;
    OnColumnDblClick(FList->FocusedColumn());
}

void THistoryCalls::OnListMouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y)
{
    if (!FList || Button != mbLeft) return;
    // A click below the last row finds no node and leaves the selection as it is.
    if (PVirtualNode n = FList->GetNodeAt(X, Y)) {
        FList->SetFocusedColumn(hcColNumber);
        FList->ClearSelection();
        FList->SetSelected(n, true);
        FList->SetFocusedNode(n);
    }
}

void THistoryCalls::OnListResize(TObject*) { AutoSizeColumns(); }

void THistoryCalls::OnColumnTimer(TObject*)
{
    // Switched off first, so one start of the timer gives a single pass.
    FColumnTimer->SetEnabled(false);
    AutoSizeColumns();
}

// Fixed columns grow to their caption at most; sized ones get what their widest cell or caption
// wants, or share the room left if that is too much. With 300 available, wants 200 and 250 and
// captions 50 and 70, the shares are 50 + 150*180/331 = 131 and 70 + 180*180/331 = 167, 298 in
// all.
void THistoryCalls::AutoSizeColumns()
{
    if (!FList || FResizing) return;
    // Setting widths may raise OnResize, which leads back here; the flag ends such a nested call.
    // It is cleared after the catch, so a failure does not block later passes.
    FResizing = true;
    try {
        auto* columns = FList->Header()->Columns();
        struct TSized {
            TVirtualTreeColumn* Column;
            int Wanted;   // widest cell or caption
            int Caption;  // the caption whole
        };
        std::vector<TSized> sized;
        int fixed = 0, sum = 0, captions = 0;
        for (int i = 0; i < columns->Count(); ++i) {
            TVirtualTreeColumn* c = columns->Items(i);
            if (!c->Visible()) continue;
            // Every caption stays whole: a fixed column widens to its
            // caption, a sized one takes the wider of caption and cells.
            const int caption = FList->HeaderCaptionWidth(c->Index());
            if (!c->Options().Contains(coResizable)) {
                if (c->Width() < caption) c->SetWidth(caption);
                fixed += c->Width();
                continue;
            }
            int w = 0;
            for (PVirtualNode n = FList->GetFirst(); n; n = FList->GetNextSibling(n))
                w = std::max(w, FList->GetNodeTextWidth(n, c->Index()));
            // Cell text needs the margins on both sides and 4 pixels to spare; the caption is the
            // lower bound.
            w = std::max(w + 2 * c->Margin() + 2 * FList->TextMargin() + 4, caption);
            sized.push_back({c, w, caption});
            sum += w;
            captions += caption;
        }
        const int available = FList->ClientRect().Width() - fixed;
        for (const TSized& s : sized) {
            int w = s.Wanted;
            // The + 1 in both divisors makes the shares round down to less than the room
            // available, and int64_t keeps the products from overflowing. With no room at all the
            // wanted widths stand.
            if (sum > available && available > 0) {
                // Too wide: while the captions fit, each keeps its caption
                // and the room beyond them is shared in proportion to what
                // each wants beyond its caption; else all in proportion.
                if (captions < available)
                    w = s.Caption + static_cast<int>(int64_t(s.Wanted - s.Caption) * (available - captions) /
                                                     (sum - captions + 1));
                else
                    w = static_cast<int>(int64_t(s.Wanted) * available / (sum + 1));
            }
            s.Column->SetWidth(w);
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("call history: columns: ") + e.what());
    }
    FResizing = false;
}

// Gives calls stored without a contact the one that now has their number. Each different number is
// looked up once and one UPDATE covers all its rows. The answer counts rows, not numbers: three
// calls from one number and one from another give 4.
int THistoryCalls::BindNumbersToContacts()
{
    TBaseCatalog* catalog = Catalog();
    if (!HaveDb() || !catalog) return 0;
    std::vector<std::string> numbers;
    try {
        TBridgeSelect q(FDb);
        q.Open("SELECT SC_ID, SC_NUMBER FROM SIPCALLS WHERE SC_ELID=0 AND SC_CATID=0");
        std::set<std::string> seen;
        while (!q.Eof()) {
            std::string n = q.FieldAsString(1);
            if (seen.insert(n).second) numbers.push_back(std::move(n));
            q.Next();
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("call history: binding: ") + e.what());
        // A partial list of numbers is dropped here; nothing is bound after a failed read.
        return 0;
    }
    int64_t total = 0;
    for (const std::string& n : numbers) {
        if (n.empty()) continue;
        TBaseElement* e = FindElementByPhone(catalog, n, nullptr);
        if (!e) continue;
        int64_t changed = 0;
        // The name is stored too, so the call keeps it if the element cannot be found later.
        // Repeating the zero test leaves rows bound to another contact alone.
        Exec("UPDATE SIPCALLS SET SC_NAME=?, SC_ELID=?, SC_CATID=? WHERE SC_NUMBER=? AND SC_ELID=0 AND SC_CATID=0",
             {PlainSipText(e->GetName()), e->ID(), e->GetCatalogID(), n}, &changed);
        total += changed;
    }
    if (total > 0 && FActive && FList) Refresh();
    return static_cast<int>(total);
}

// OnMenuPopup finds the items by the names given here, so a name must be changed in both places.
// The handlers are bound to this object, which therefore must outlive the menu or be gone only
// when it can no longer open.
TPopupMenu* THistoryCalls::MakeMenu(TComponent* Owner)
{
    auto* menu = new TExPopupMenu(Owner);
    menu->SetName("pMenuCalls");
    menu->SetImages(GetResImageList());
    auto add = [&](const char* name, const char* caption, const char* strip, void (THistoryCalls::*handler)(TObject*)) {
        auto* item = new TMenuItem(menu);
        item->SetName(name);
        item->SetCaption(W(caption));
        if (strip) item->SetImageIndex(GetResImageIndex(strip, 0));
        if (handler) item->OnClick = TNotifyEvent(this, handler);
        menu->Items()->Add(item);
        return item;
    };
    add("miHistCall", "Позвонить", nullptr, &THistoryCalls::OnMenuCall);
    add("miDelSelected", "Удалить", "BTN_DELETE", &THistoryCalls::OnMenuDelete);
    add("miClearHistory", "Очистить историю звонков", nullptr, &THistoryCalls::OnMenuClear);
    add("miHistLine", "-", nullptr, nullptr);
    add("miCreateContact", "Создать контакт", "BTN_ADD_PHONEUS", &THistoryCalls::OnMenuCreateContact);
    add("miAddNumbToContact", "К имени", nullptr, nullptr);
    menu->OnPopup = TNotifyEvent(this, &THistoryCalls::OnMenuPopup);
    return menu;
}

void THistoryCalls::OnMenuPopup(TObject* Sender)
{
    auto* menu = dynamic_cast<TPopupMenu*>(Sender);
    if (!menu) return;
    // Entries that act on one call need a current row, while clearing needs only some row in the
    // list.
    const bool row = FActive && FList && FList->FocusedNode() && FCallId >= 0;
    const bool rows = FActive && FList && FList->RootNodeCount() > 0;
    // A number without a contact can become one, or join one.
    const bool unknown = row && FElId == 0 && FCatId == 0;
    for (int i = 0; i < menu->Items()->Count(); ++i) {
        TMenuItem* item = menu->Items()->Items(i);
        const std::string& name = item->Name();
        if (name == "miClearHistory") {
            item->SetEnabled(rows);
        } else if (name == "miCreateContact") {
            item->SetVisible(unknown);
        } else if (name == "miAddNumbToContact") {
            item->SetVisible(unknown);
            if (unknown) FillContactsMenu(item);
        } else if (name == "miHistCall" || name == "miDelSelected") {
            item->SetEnabled(row);
        }
    }
    // The element actions of the row's element (the window that shows the
    // list names it as the target).
    FillElementActionMenu(menu->Items(), true, 0);
    // Runs last, because which separators are needed depends on the items hidden and added above.
    FixSeparators(menu->Items());
}

// With a client its phone contacts catalogue is used, otherwise the catalogue itself. The pointers
// are not owned. Names are ordered by plain string comparison.
std::vector<TBaseElement*> THistoryCalls::PhoneContacts() const
{
    std::vector<TBaseElement*> list;
    TBaseCatalog* c = Catalog();
    TBaseCatalog* contacts = c && c->Client() ? c->Client()->GetCatalog(kCatPhoneContacts) : c;
    if (contacts)
        for (int i = 0; i < contacts->Count(); ++i)
            if (TBaseElement* e = contacts->GetItem(i); e && e->IsVisible()) list.push_back(e);
    std::sort(list.begin(), list.end(), [](TBaseElement* A, TBaseElement* B) { return A->GetName() < B->GetName(); });
    return list;
}

// "К имени": every visible phone contact by name; a click adds the row's
// number to that contact.
void THistoryCalls::FillContactsMenu(TMenuItem* Parent)
{
    // Items of the previous popup must go together with the old FMenuContacts, as their tags are
    // indexes into it.
    Parent->Clear();
    FMenuContacts = PhoneContacts();
    for (size_t i = 0; i < FMenuContacts.size(); ++i) {
        auto* item = new TMenuItem(Parent);
        item->SetCaption(PlainSipText(FMenuContacts[i]->GetName()));
        item->SetTag(static_cast<int>(i));
        item->OnClick = TNotifyEvent(this, &THistoryCalls::OnMenuAddToContact);
        Parent->Add(item);
    }
    // Greyed out when there is no contact to choose.
    Parent->SetEnabled(Parent->Count() > 0);
}

void THistoryCalls::OnMenuCall(TObject*)
{
    if (FCallId >= 0) OnCallRow(this, FNumber, FElement);
}

void THistoryCalls::OnMenuDelete(TObject*) { DeleteSelected(); }

void THistoryCalls::OnMenuClear(TObject*) { ClearHistory(); }

void THistoryCalls::OnMenuCreateContact(TObject*)
{
    // Repeats the condition under which the popup shows this item, so a call that already has a
    // contact is left alone.
    if (FCallId >= 0 && FElId == 0 && FCatId == 0) AddPhoneToContact(nullptr, FNumber, kPhoneTypeOther);
}

void THistoryCalls::OnMenuAddToContact(TObject* Sender)
{
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item || FCallId < 0 || FCatId != 0) return;
    // A negative tag turns into a huge size_t, so the one range test below catches both ends.
    const auto i = static_cast<size_t>(item->Tag());
    if (i >= FMenuContacts.size()) return;
    try {
        AddPhoneToContact(FMenuContacts[i], FNumber, kPhoneTypeOther);
    } catch (const std::exception& E) {
        WriteLog(std::string("HistoryCalls.AddToContact ") + E.what());
    }
}
