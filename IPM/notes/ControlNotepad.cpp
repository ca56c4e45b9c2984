// The notes controller: the note list over table NOTES, its exchange with
// the server (history messages of type 61/4 to the user himself, booked in
// SYNCHISTORY), the desktops, marks, colours, reminders and icon layout in
// the five server-kept objects, the bus messages and the hot-bar menus.
#include "IPM/notes/ControlNotepad.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "IPM/messages/ElementComments.h"
#include "IPM/messages/HistorySql.h"
#include "IPM/messages/MsgManager.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ImageRegistry.h"
#include "controls/AttentionMarks.h"
#include "controls/ExPopupMenu.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/menus.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"

namespace {

// The controllers alive, in the order made; the process-wide one is the
// one made last (a test may make its own beside the hub's).
std::vector<TControlNotepad*> GInstances;


// The order of the codes fixes the slots of FObjects: the constructor fills slot i from code i,
// and ObjectMessage() switches on the same index, 0 for marks up to 4 for layout. A reordering
// here must be repeated there.
constexpr uint32_t kObjectCodes[5] = {kNoteMarksTypeCode, kNoteColoursTypeCode, kNoteRemindersTypeCode,
                                      kNoteDesktopsTypeCode, kNoteLayoutTypeCode};

// The changed count lets a caller tell a statement that merely ran from one that touched a row: an
// UPDATE for an id that is not in the table succeeds with 0.
bool Exec(TADOSimpleBridge* db, std::string_view sql, const localdb::TDbParams& params, int64_t* changed = nullptr)
{
    return ExecHistorySql(db, sql, params, "notes", changed);
}

// Reads the leading number and ignores what follows it, so "12abc" gives 12. Callers that need the
// whole text to be a number check that themselves. Text without a leading number makes stoll throw
// and gives def.
int ParseIntOr(std::string_view s, int def)
{
    try {
        size_t used = 0;
        const std::string text(s);
        const long long v = std::stoll(text, &used);
        // The range is tested on the 64-bit value before narrowing, so "3000000000" gives def
        // instead of wrapping to a negative number.
        if (used == 0 || v < INT32_MIN || v > INT32_MAX) return def;
        return static_cast<int>(v);
    } catch (...) {
        return def;
    }
}

// The mark kind of a mark text: its first field, before ";".
uint8_t MarkKindOf(const std::string& value)
{
    // "2;abc" is cut to "2". Without a ";" find() returns npos and substr() takes the whole text;
    // an empty value ends as 0, which is no mark.
    const int kind = ParseIntOr(value.substr(0, value.find(';')), 0);
    return kind >= 1 && kind <= 3 ? static_cast<uint8_t>(kind) : 0;
}

// The value is in Unix seconds, and 0 stands for no reminder; missing, unreadable, zero and
// negative values all come out as 0.
int64_t ReminderOf(const std::string& value)
{
    try {
        size_t used = 0;
        const long long v = std::stoll(value, &used);
        return used > 0 && v > 0 ? v : 0;
    } catch (...) {
        return 0;
    }
}


}  // namespace

int64_t NoteLocalUnixNow() { return DateTimeToUnix(Now()); }
// Note times count from kNoteEpoch, and GetColumnText() adds it back for display. Reminders are
// kept in plain Unix seconds, so the two must not be compared directly.
int64_t NoteTimeNow() { return NoteLocalUnixNow() - kNoteEpoch; }

// When the newest controller dies its destructor takes it out of the list, and the one made before
// it becomes the answer again; null when none is left.
TControlNotepad* NotepadController() { return GInstances.empty() ? nullptr : GInstances.back(); }

// ---- TOneNote ----------------------------------------------------------------

void TOneNote::Changed()
{
    // Leads through the owning list's handler to TControlNotepad::NoteChanged(). Owner is set when
    // an owning list takes the note, so a note still being filled in reports nothing.
    if (Owner && Owner->OnNoteChanged) Owner->OnNoteChanged(this);
}

void TOneNote::SetColour(uint8_t colour)
{
    // Equal values stop here, so a server refresh that runs over the whole list reports just the
    // notes that really differ.
    if (Colour == colour) return;
    Colour = colour;
    Changed();
}

void TOneNote::SetMark(uint8_t kind)
{
    if (Mark == kind) return;
    Mark = kind;
    Changed();
}

// Changes the value in memory and tells the view; the reminders object is not written here. A new
// time also clears ReminderNotified, so CheckReminders() announces the note again when that time
// comes.
void TOneNote::SetReminder(int64_t time)
{
    if (Reminder == time) return;
    const int64_t now = NoteLocalUnixNow();
    // Must be asked before Reminder is overwritten: the tray entry is withdrawn just when the note
    // goes from due to not due, which takes the answer for both the old and the new time.
    const bool wasDue = Owner && ReminderDue(now);
    Reminder = time;
    ReminderNotified = false;
    if (wasDue && !ReminderDue(now)) RemoveTrayNotification(0, kInformerNoteReminder, 1, Id);
    Changed();
}

// Layout changes do not go through Changed(). They are counted in LayoutChanges, and
// SaveNoteLayouts() later writes the notes whose count is above zero.
void TOneNote::SetDesktop(int desktop)
{
    if (Desktop == desktop) return;
    Desktop = desktop;
    ++LayoutChanges;
}

void TOneNote::SetPosition(int view, TNotePoint pos)
{
    // View 0 is the large-icon position; any other value addresses the small-icon one.
    TNotePoint& p = view == 0 ? LargePos : SmallPos;
    if (p == pos) return;
    p = pos;
    ++LayoutChanges;
}

// ---- TNoteList ---------------------------------------------------------------

TNoteList::~TNoteList() { Clear(); }

// An owning list makes itself the note's Owner and will delete it. A list that does not own leaves
// Owner alone, otherwise the note's notices would go to the wrong list. Duplicates are not tested
// for here.
void TNoteList::Add(TOneNote* note)
{
    if (!note) return;
    if (FOwns) note->Owner = this;
    FItems.push_back(note);
}

bool TNoteList::Contains(const TOneNote* note) const
{
    return std::find(FItems.begin(), FItems.end(), note) != FItems.end();
}

// In an owning list the note is deleted, so the caller's pointer is dead afterwards. A note that
// is not in the list is left untouched.
void TNoteList::Remove(TOneNote* note)
{
    auto it = std::find(FItems.begin(), FItems.end(), note);
    if (it == FItems.end()) return;
    FItems.erase(it);
    if (FOwns) delete note;
}

void TNoteList::Clear()
{
    // The items are swapped out first, so the list is already empty while the notes are being
    // destroyed.
    std::vector<TOneNote*> items;
    items.swap(FItems);
    if (FOwns)
        for (TOneNote* n : items) delete n;
}

// Also finds notes that are no longer live. NewNoteId() relies on this so as not to reuse the id
// of a deleted note, and OpenNote() has to test Live() itself.
TOneNote* TNoteList::FindById(int id) const
{
    for (TOneNote* n : FItems)
        if (n->Id == id) return n;
    return nullptr;
}

// Unlike FindById() this skips deleted notes, so their names are free again for NewNoteName().
TOneNote* TNoteList::FindLiveByName(const std::string& name) const
{
    for (TOneNote* n : FItems)
        if (n->Live() && n->Name == name) return n;
    return nullptr;
}

int TNoteList::CountOnDesktop(int desktop) const
{
    int count = 0;
    for (TOneNote* n : FItems)
        if (n->Live() && n->Desktop == desktop) ++count;
    return count;
}

// ---- TNoteDeskTops -----------------------------------------------------------

TNoteDeskTops::TNoteDeskTops() { Clear(); }

TNoteDeskTops::~TNoteDeskTops() = default;

// Destroys the live and the deleted desktops, so pointers to them end here. One default desktop is
// put back at once because Add() copies its view settings from Default().
void TNoteDeskTops::Clear()
{
    FLive.clear();
    FDeleted.clear();
    auto d = std::make_unique<TNoteDesktop>();
    d->Name = DefaultDesktopName();
    FLive.push_back(std::move(d));
}

// Looks among the live desktops alone: a deleted number is not found, and Add() then makes a fresh
// desktop for it.
TNoteDesktop* TNoteDeskTops::FindById(int id) const
{
    for (const auto& d : FLive)
        if (d->Id == id) return d.get();
    return nullptr;
}

// For a number already in use the existing desktop is returned and the name is ignored. A new one
// starts with the default desktop's view and sorting.
TNoteDesktop* TNoteDeskTops::Add(int id, const std::string& name)
{
    if (TNoteDesktop* d = FindById(id)) return d;
    auto d = std::make_unique<TNoteDesktop>();
    d->Id = id;
    d->Name = name;
    d->ViewStyle = Default()->ViewStyle;
    d->SortColumn = Default()->SortColumn;
    d->SortDirection = Default()->SortDirection;
    FLive.push_back(std::move(d));
    return FLive.back().get();
}

int TNoteDeskTops::NewId() const
{
    // Seconds since a fixed moment, folded into int range and then stepped past 1000 and past the
    // live desktops' numbers. For example 2147483648 folds to 1, which is then raised to 1001, or
    // further if 1001 is taken.
    int64_t id = NoteLocalUnixNow() - 1257022800;
    while (id >= 2147483648LL) id -= 2147483647LL;
    while (id <= 1000 || FindById(static_cast<int>(id))) ++id;
    return static_cast<int>(id);
}

void TNoteDeskTops::MarkDeleted(TNoteDesktop* desktop)
{
    // Desktop 0 is the default one and cannot be deleted.
    if (!desktop || desktop->Id == 0) return;
    for (auto it = FLive.begin(); it != FLive.end(); ++it)
        if (it->get() == desktop) {
            desktop->Deleted = true;
            // The object moves to FDeleted instead of being destroyed, so pointers to it held
            // elsewhere stay valid until Clear(). The emptied slot is erased next, and the loop
            // must end there because the iterator is no longer valid.
            FDeleted.push_back(std::move(*it));
            FLive.erase(it);
            return;
        }
}

// Makes the live desktops match the object and returns the number of changes, 0 meaning that no
// redraw is needed. With 0, 5 and 7 live and filled tags "5" and "9", desktop 5 is updated, 9 is
// added and 7 is marked deleted; 0 stays even without a tag.
int TNoteDeskTops::ApplyServerList(TOnlineObjInfo* object)
{
    if (!object) return 0;
    int changes = 0;
    // Starts with every desktop but the default and is struck off as tags are met; what remains
    // has no value in the object. The raw pointers survive an Add() in between, because growing
    // FLive moves the owning pointers and not the desktops.
    std::vector<TNoteDesktop*> gone;
    for (const auto& d : FLive)
        if (d->Id != 0) gone.push_back(d.get());
    const TSyncTags& tags = object->Tags();
    for (int i = 0; i < tags.Count(); ++i) {
        const TSyncTag* tag = tags.GetTag(i);
        // An empty value is how DeleteDesktop() records a deletion. Skipping it leaves the desktop
        // among the gone ones, so it is removed below.
        if (!tag || tag->Name.empty() || tag->Name[0] == 'x' || tag->Value.empty()) continue;
        const int id = ParseIntOr(tag->Name, -1);
        // Printing the number back rejects what ParseIntOr() lets through: "7a" and "007" both
        // read as 7 but do not equal "7".
        if (id < 0 || std::to_string(id) != tag->Name) continue;  // not a desktop number
        TNoteDesktop* d = FindById(id);
        if (d) {
            gone.erase(std::remove(gone.begin(), gone.end(), d), gone.end());
        } else {
            d = Add(id, std::string());
            ++changes;
        }
        // A copy of the old values, since DesktopFromText() writes into the desktop itself and the
        // comparison comes after it.
        const TNoteDesktop before = *d;
        DesktopFromText(tag->Value, *d);
        if (d->Name != before.Name) ++changes;
        if (d->ViewStyle != before.ViewStyle || d->SortColumn != before.SortColumn ||
            d->SortDirection != before.SortDirection)
            ++changes;
    }
    for (TNoteDesktop* d : gone) {
        ++changes;
        MarkDeleted(d);
    }
    return changes;
}

// ---- TControlNotepad: creation -------------------------------------------------

TControlNotepad::TControlNotepad(TOnlineObjContainer* objects, TComponent* AOwner) : TComponent(AOwner)
{
    // The comments' controller is taken over unless another notes
    // controller already owns it.
    FComments = ControlComments();
    FOwnsComments = !FComments;
    if (FComments) {
        FOwnsComments = true;
        for (TControlNotepad* other : GInstances)
            if (other->FComments == FComments) FOwnsComments = false;
    } else {
        FComments = new TControlComments(nullptr);
    }
    // Registered after the ownership loop above. Otherwise the controller would find itself there,
    // with the same FComments, and conclude that another one owns it.
    GInstances.push_back(this);
    ReplaceComponentRef(FObjectContainer, objects);
    if (objects)
        for (int i = 0; i < 5; ++i) FObjects[i] = objects->GetObject(kObjectCodes[i], true);
    // Notes report to the controller through this handler, which collects them while the update
    // lock is held.
    FNotes.OnNoteChanged = [this](TOneNote* note) { NoteChanged(note); };
    AddRefRecourceImages();
    FListener = new TKYVEventsEx(this);
    // Attached last, because a bus message may need the notes and objects that are set up above.
    FListener->SetOnBusMessage(TBusMessageEvent(this, &TControlNotepad::BusMessage));
}

TControlNotepad::~TControlNotepad()
{
    // The listener goes first, so no bus message or reminder tick reaches a controller that is
    // being taken apart.
    delete FListener;
    FListener = nullptr;
    // The pending list holds bare pointers to notes, so it is emptied before the notes are
    // deleted. The change handler is cut off for the same reason.
    FPending.Clear();
    FNotes.OnNoteChanged = nullptr;
    FNotes.Clear();
    // Has to run while FComments is still set, since SetClient() also passes the null client on to
    // the comments' controller.
    SetClient(nullptr);
    ReplaceComponentRef(FObjectContainer, static_cast<TOnlineObjContainer*>(nullptr));
    GInstances.erase(std::remove(GInstances.begin(), GInstances.end(), this), GInstances.end());
    // A borrowed comments' controller is left to its owner. Even an owned one is deleted only
    // while it is still the process-wide one.
    if (FOwnsComments && ControlComments() == FComments) delete FComments;
    FComments = nullptr;
    RemoveRefRecourceImages();
}

void TControlNotepad::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FClient) FClient = nullptr;
    if (AComponent == FObjectContainer) {
        FObjectContainer = nullptr;
        // The slots point into the container, so they must be cleared together with it; the rest
        // of the code tests them for null before use.
        for (auto& o : FObjects) o = nullptr;
    }
    if (AComponent == FListener) FListener = nullptr;
}

// ---- Update lock and change notices ---------------------------------------------

void TControlNotepad::BeginUpdate()
{
    // Calls nest, and each level also locks every object once. Each BeginUpdate() therefore needs
    // its own EndUpdate(), or the objects stay locked.
    ++FLock;
    for (TOnlineObjInfo* o : FObjects)
        if (o) o->BeginUpdate();
}

void TControlNotepad::EndUpdate()
{
    // A surplus EndUpdate() does not drive the count below zero, which would leave later locks
    // without effect.
    if (FLock > 0) --FLock;
    if (FLock == 0) {
        if (FPending.Count() > 0) {
            // Copied and cleared before the handler runs: the lock is already open, so a change
            // made inside the handler goes through FPending again and must not meet the old
            // entries.
            const TNoteArr notes = FPending.Items();
            FPending.Clear();
            NotifyNotesChanged(notes);
        }
        // However many sends were counted under the lock, one SendChanges() follows, with the
        // counter cleared beforehand.
        if (FSendsUnderLock > 0) {
            FSendsUnderLock = 0;
            SendChanges();
        }
    }
    for (TOnlineObjInfo* o : FObjects)
        if (o) {
            // Each object is unlocked under its own try, so an exception from one does not leave
            // the following ones locked.
            try {
                o->EndUpdate();
            } catch (...) {
            }
        }
}

void TControlNotepad::NoteChanged(TOneNote* note)
{
    // A note changed several times under one lock is listed once. Without a lock the notice goes
    // out immediately.
    if (!FPending.Contains(note)) FPending.Add(note);
    if (FLock == 0) {
        const TNoteArr notes = FPending.Items();
        FPending.Clear();
        NotifyNotesChanged(notes);
    }
}

void TControlNotepad::NotifyNotesChanged(const TNoteArr& notes)
{
    if (OnNotesChanged && !notes.empty()) OnNotesChanged(notes);
}

// ---- Binding ------------------------------------------------------------------

void TControlNotepad::SetDatabase(TADOSimpleBridge* database)
{
    // Passed on before the test for an unchanged bridge, so the comments' controller hears of the
    // database even when the notes need no reload.
    if (FComments) FComments->SetDatabase(database);
    if (database == FDatabase) return;
    ++FGeneration;
    FDeferredShowMarked = 0;
    if (FListener) FListener->StopReminderTimer();
    if (OnBlink) OnBlink(false);
    FDatabase = database;
    // The view lets go of its notes before FNotes.Clear() deletes them.
    if (OnClearView) OnClearView();
    FPending.Clear();
    FNotes.Clear();
    if (!TADOSimpleBridge::IsConnected(FDatabase)) return;
    BeginUpdate();
    try {
        TBridgeSelect q(FDatabase);
        // The content is left out to keep the list light; LoadNoteContent() fetches it by id when
        // it is wanted.
        q.Open("SELECT NT_ID, NT_DATEMOD, NT_STATE, NT_SIZE, NT_NAME FROM NOTES ORDER BY NT_ID");
        for (; !q.Eof(); q.Next()) {
            auto* n = new TOneNote;
            n->Id = static_cast<int>(q.FieldAsInt64(0));
            n->DateMod = q.FieldAsInt64(1);
            n->State = static_cast<uint8_t>(q.FieldAsInt64(2));
            n->Size = static_cast<int>(q.FieldAsInt64(3));
            n->Name = q.FieldAsString(4);
            FNotes.Add(n);
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("Note: ") + e.what(), 1);
    }
    // The values kept in the objects (read from the cache or the server
    // before this database came) belong to these notes.
    ApplyObjectValues();
    // The old file is imported only into an empty list. Otherwise each note is reported, and the
    // lock turns the reports into one notice at EndUpdate().
    if (FNotes.Count() == 0)
        ImportOldNotes();
    else
        for (TOneNote* n : FNotes.Items()) NoteChanged(n);
    EndUpdate();
    if (FListener) FListener->StartReminderTimer(15);
    // The database may come after the session started its sync: that
    // answer belongs to no database (dropped by its generation), so the
    // sync is asked again for this one.
    if ((FSyncState == kNotesSyncRequesting || FSyncState == kNotesSyncInStep) && FClient && FClient->IsOnline())
        StartSync();
}

void TControlNotepad::ApplyObjectValues()
{
    for (TOneNote* n : FNotes.Items()) ApplyObjectValuesTo(n);
    if (DesktopsObject()) FDesktops.ApplyServerList(DesktopsObject());
}

// Writes the fields directly instead of through the setters, so loading raises no notices and
// counts no layout changes. Each missing object leaves its fields as they are.
void TControlNotepad::ApplyObjectValuesTo(TOneNote* n)
{
    {
        const std::string id = std::to_string(n->Id);
        if (MarksObject()) n->Mark = MarkKindOf(MarksObject()->Tags().ReadValue(id));
        // Clamped before narrowing: 300 becomes 255, where a bare cast to uint8_t would give 44.
        if (ColoursObject()) n->Colour = static_cast<uint8_t>(std::clamp(ColoursObject()->Tags().ReadInteger(id), 0, 255));
        if (RemindersObject()) n->Reminder = ReminderOf(RemindersObject()->Tags().ReadValue(id));
        if (LayoutObject()) {
            const std::string layout = LayoutObject()->Tags().ReadValue(id);
            // Without a stored layout the note keeps the desktop and positions it already has.
            if (!layout.empty()) LayoutFromText(layout, n->Desktop, n->LargePos, n->SmallPos);
        }
    }
}

void TControlNotepad::SetClient(TOnlineClient* client)
{
    if (FComments) FComments->SetClient(client);
    if (ReplaceComponentRef(FClient, client)) ++FGeneration;
}

// ---- The note store -------------------------------------------------------------

std::string TControlNotepad::NewNoteName() const
{
    // Takes the lowest free number: with live notes numbered 1 and 3 the new one gets 2.
    for (int i = 1;; ++i) {
        std::string name = W("Новая заметка ") + std::to_string(i);
        if (!FNotes.FindLiveByName(name)) return name;
    }
}

int TControlNotepad::NewNoteId() const
{
    // The id doubles as the creation time, which GetColumnText() shows in column 2. A second note
    // made within the same second takes the next free value.
    int64_t id = NoteTimeNow();
    while (FNotes.FindById(static_cast<int>(id))) ++id;
    return static_cast<int>(id);
}

bool TControlNotepad::InsertNoteRow(TOneNote* note, uint8_t kind, const std::string& content)
{
    if (!TADOSimpleBridge::IsConnected(FDatabase)) return false;
    int64_t changed = 0;
    // The values are bound by position without a column list, so their order must match the
    // columns of NOTES. The id is stored twice, in the first two columns.
    if (!Exec(FDatabase, "INSERT INTO NOTES VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {DbI64(note->Id), DbI64(note->Id), DbI64(note->DateMod), DbI64(note->State), DbI64(kind),
               DbI64(static_cast<int64_t>(content.size())), note->Name, std::string(), content},
              &changed))
        return false;
    return changed > 0;
}

// The note joins the list only once its row is stored. If the insert fails it is deleted and null
// is returned, so the list holds no note without a row.
TOneNote* TControlNotepad::CreateNote(uint8_t colour, int desktop, const TNotePoint* small, const TNotePoint* large)
{
    BeginUpdate();
    auto* note = new TOneNote;
    note->Colour = colour;
    note->Name = NewNoteName();
    note->Id = NewNoteId();
    note->Desktop = desktop;
    if (small) note->SmallPos = *small;
    if (large) note->LargePos = *large;
    TOneNote* result = nullptr;
    if (InsertNoteRow(note, kNotePlain, std::string())) {
        FNotes.Add(note);
        result = note;
        if (OpenEditor) {
            TForm* editor = OpenEditor(note, false);
            if (editor && OnNewNoteEditor) OnNewNoteEditor(editor);
        }
        if (colour != 0) WriteColour(note);
        // Works only after FNotes.Add() has set Owner. The layout count raised next makes the
        // first local SaveNote() write the note's place to the layout object.
        note->Changed();
        ++note->LayoutChanges;
    } else {
        delete note;
    }
    EndUpdate();
    return result;
}

// With local true the save is the user's own and is marked for sending: kNoteToCreate for a note
// still in kNoteNew, kNoteToUpdate otherwise. With local false the note is stored as kNoteInStep
// and not sent back. The note in memory changes only after the row did.
bool TControlNotepad::SaveNote(TOneNote* note, int64_t dateMod, bool local, const std::string& content,
                               const std::string& name, uint8_t kind)
{
    if (!note || !TADOSimpleBridge::IsConnected(FDatabase)) return false;
    BeginUpdate();
    uint8_t state = kNoteInStep;
    if (local) {
        state = kNoteToUpdate;
        if (note->State == kNoteNew) {
            state = kNoteToCreate;
            if (note->LayoutChanges > 0) SaveNoteLayouts();
        }
    }
    int64_t changed = 0;
    // Success takes a changed row as well, since the UPDATE runs without error when no row has
    // this id.
    bool ok = Exec(FDatabase,
                   "UPDATE NOTES SET NT_DATEMOD=?, NT_STATE=?, NT_CNTTYPE=?, NT_SIZE=?, NT_NAME=?, NT_CONTENT=? "
                   "WHERE NT_ID=?",
                   {DbI64(dateMod), DbI64(state), DbI64(kind), DbI64(static_cast<int64_t>(content.size())), name,
                    content, DbI64(note->Id)},
                   &changed) &&
              changed > 0;
    if (ok) {
        // Called while the note still carries its previous state, date and name; they are
        // overwritten just below.
        if (FUndo) FUndo->Touch(note);
        note->State = state;
        note->DateMod = dateMod;
        note->Name = name;
        note->Size = static_cast<int>(content.size());
        note->Changed();
        if (local) SendChanges();
    }
    EndUpdate();
    return ok;
}

// The note object stays in the list with state kNoteToDelete, so pointers to it remain valid. A
// note past kNoteNew keeps its row, marked for deletion, so that the server can be told; one still
// in kNoteNew loses its row at once.
void TControlNotepad::DeleteNote(TOneNote* note, bool ask)
{
    if (!note) return;
    if (ask) {
        const std::string text = W("Удалить заметку?");
        const bool yes = Confirm ? Confirm(text)
                                 : MessageDlg(text, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) == mrYes;
        if (!yes) return;
    }
    BeginUpdate();
    if (note->State != kNoteNew) {
        Exec(FDatabase, "UPDATE NOTES SET NT_STATE=? WHERE NT_ID=?", {DbI64(kNoteToDelete), DbI64(note->Id)});
        note->State = kNoteToDelete;
        SendChanges();
    } else {
        Exec(FDatabase, "DELETE FROM NOTES WHERE NT_ID=?", {DbI64(note->Id)});
        note->State = kNoteToDelete;
    }
    const std::string id = std::to_string(note->Id);
    // An empty value clears the note's entry. This is done in all four per-note objects, or the
    // deleted note's settings would stay behind.
    if (MarksObject()) MarksObject()->Tags().SetValue(id, "");
    if (TOnlineObjInfo* r = RemindersObject()) {
        r->BeginUpdate();
        r->Tags().SetValue(id, "");
        // The "xmsg" tag holds the reminder's text, which CheckReminders() shows in the tray, so
        // it goes together with the time.
        r->Tags().SetValue("xmsg" + id, "");
        r->EndUpdate();
    }
    if (ColoursObject()) ColoursObject()->Tags().SetValue(id, "");
    if (LayoutObject()) LayoutObject()->Tags().SetValue(id, "");
    if (note->ReminderDue(NoteLocalUnixNow())) RemoveTrayNotification(0, kInformerNoteReminder, 1, note->Id);
    note->Changed();
    EndUpdate();
}

bool TControlNotepad::LoadNoteContent(int id, uint8_t& kind, std::string& content)
{
    // Reset first, so that a missing row or a closed database leaves kind 0 and empty content
    // along with the false result.
    kind = 0;
    content.clear();
    if (!TADOSimpleBridge::IsConnected(FDatabase)) return false;
    try {
        TBridgeSelect q(FDatabase);
        q.Open("SELECT NT_CNTTYPE, NT_CONTENT FROM NOTES WHERE NT_ID=?", {DbI64(id)});
        if (q.Eof()) return false;
        kind = static_cast<uint8_t>(q.FieldAsInt64(0));
        content = q.FieldAsString(1);
        return true;
    } catch (const std::exception& e) {
        WriteLog(std::string("Note: ") + e.what(), 1);
        return false;
    }
}

std::string TControlNotepad::GetColumnText(const TOneNote* note, int column) const
{
    if (!note) return std::string();
    auto stamp = [](int64_t noteTime) { return FormatShortDateTime(UnixToDateTime(noteTime + kNoteEpoch)); };
    switch (column) {
        case 1: return note->Name;
        case 2: return stamp(note->Id);
        case 3: return note->DateMod == 0 ? std::string() : stamp(note->DateMod);
        // The reminder is already in Unix seconds, so kNoteEpoch is not added as it is for the
        // other two dates.
        case 4: return note->Reminder == 0 ? std::string() : FormatShortDateTime(UnixToDateTime(note->Reminder));
        case 5: return FormatByteSize(note->Size);
        default: return std::string();
    }
}

// ---- Marks, colours, desktops, layout -----------------------------------------------

int TControlNotepad::NoteImageIndex(const TOneNote* note) const
{
    if (!note) return -1;
    // The note pictures are icon resources of the program (one per colour,
    // with and without the attention mark), added to the registry's list
    // on first use.
    const std::string picture = std::string(note->Mark == 1 ? "ZZZ_NOTE_CA" : "ZZZ_NOTE_C") +
                                std::to_string(note->ColourIndex());
    // Mark 1 alone selects the marked picture: colour index 3 gives ZZZ_NOTE_CA3 with mark 1, but
    // ZZZ_NOTE_C3 with marks 2 and 3.
    return GetResIconIndex(picture);
}

void TControlNotepad::SaveNoteLayouts()
{
    TOnlineObjInfo* layout = LayoutObject();
    if (layout) layout->BeginUpdate();
    for (TOneNote* n : FNotes.Items()) {
        // Only notes moved since the last write are stored, and the count is then set back to 0.
        if (n->LayoutChanges <= 0) continue;
        if (layout) layout->Tags().SetValue(std::to_string(n->Id), LayoutToText(*n));
        n->LayoutChanges = 0;
    }
    if (layout) layout->EndUpdate();
}

// Writes the given desktop, or all live ones when desktop is null.
void TControlNotepad::SaveDesktops(TNoteDesktop* desktop)
{
    TOnlineObjInfo* o = DesktopsObject();
    if (!o) return;
    o->BeginUpdate();
    if (desktop)
        o->Tags().SetValue(std::to_string(desktop->Id), DesktopToText(*desktop));
    else
        for (const auto& d : FDesktops.Live()) o->Tags().SetValue(std::to_string(d->Id), DesktopToText(*d));
    o->EndUpdate();
}

void TControlNotepad::DeleteDesktop(TNoteDesktop* desktop)
{
    if (!desktop || desktop->Id == 0) return;
    const int id = desktop->Id;
    // Marked deleted before the tag is emptied, so when the object's change message arrives
    // ApplyServerList() no longer finds this desktop among the live ones and does not count it as
    // a change.
    FDesktops.MarkDeleted(desktop);
    if (DesktopsObject()) DesktopsObject()->Tags().SetValue(std::to_string(id), "");
}

// SetColour() changes the note in memory; this puts the colour into the object, as ColourIndex()
// and not as the raw Colour.
void TControlNotepad::WriteColour(TOneNote* note)
{
    if (!note || !ColoursObject()) return;
    ColoursObject()->Tags().SetValue(std::to_string(note->Id), std::to_string(note->ColourIndex()));
}

// Gives null for an unknown or deleted note. With report true the user is told so, through
// ShowError if it is set; a click on a tray reminder passes false and stays quiet.
TForm* TControlNotepad::OpenNote(int id, bool minimised, bool report)
{
    TOneNote* note = FNotes.FindById(id);
    if (!note || !note->Live()) {
        if (report) {
            const std::string text =
                Format(W("Заметка под номером \"%d\" не найдена. Возможно она была удалена"), id);
            if (ShowError)
                ShowError(text);
            else
                MessageDlg(text, mtError, TMsgDlgButtons{mbOK});
        }
        return nullptr;
    }
    return OpenEditor ? OpenEditor(note, minimised) : nullptr;
}

// ---- The old version's notes file ------------------------------------------------

void TControlNotepad::ImportOldNotes()
{
    namespace fs = std::filesystem;
    const fs::path file = fs::path(FDatabase->FileName()).parent_path() / "MyNotes.rtf";
    std::error_code ec;
    // symlink_status() does not follow links, so a link in the file's place is refused below as
    // not being a regular file.
    const fs::file_status st = fs::symlink_status(file, ec);
    // A missing file is the usual case and ends without a log line, unlike the refusals that
    // follow.
    if (ec || !fs::exists(st)) return;
    auto refuse = [](const std::string& why) { WriteLog("Note: MyNotes.rtf not imported: " + why, 1); };
    if (!fs::is_regular_file(st)) return refuse("not a regular file");
    const auto size = fs::file_size(file, ec);
    if (ec) return refuse("unreadable");
    if (size == 0) return refuse("empty");
    // Checked before reading, so an oversized file is neither loaded nor allocated for.
    if (size > static_cast<uintmax_t>(kOldNotesMaxSize)) return refuse("larger than one record can carry");
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) return refuse("unreadable");
        text.resize(static_cast<size_t>(size));
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (in.gcount() != static_cast<std::streamsize>(text.size())) return refuse("unreadable");
    }
    uint8_t kind = kNoteRtf;
    // Text without the RTF opening is taken as plain and stripped of NUL bytes; if nothing else
    // was in it, it counts as empty.
    if (text.rfind("{\\rtf", 0) != 0) {
        kind = kNotePlain;
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        if (text.empty()) return refuse("empty");
    }
    auto* note = new TOneNote;
    // The import runs while the list is empty, so the fixed id 0 meets no loaded note.
    note->Id = 0;
    note->Name = W("Мои заметки (из старой версии)");
    note->State = kNoteToCreate;
    note->DateMod = NoteTimeNow();
    note->Size = static_cast<int>(text.size());
    if (!InsertNoteRow(note, kind, text)) {
        delete note;
        return refuse("the note could not be stored; the file is kept");
    }
    FNotes.Add(note);
    note->Changed();
    // Removed only after the row is stored. Should removal fail, the next load finds the imported
    // note and does not import the file a second time.
    fs::remove(file, ec);
    if (ec) WriteLog("Note: MyNotes.rtf imported but not removed: " + ec.message(), 1);
}

// ---- Bus messages -------------------------------------------------------------------

void TControlNotepad::BusMessage(TObject*, TMessage& message) { OnBusMessage(message); }

void TControlNotepad::OnBusMessage(TMessage& m)
{
    switch (m.Msg) {
        case RM_USER_CHANGED:
            // Editor windows are freed before the notes they show are deleted.
            if (OnFreeWindow) OnFreeWindow();
            FPending.Clear();
            FNotes.Clear();
            // The new user's database comes after this (posted); even the
            // same bridge then loads his notes again.
            FDatabase = nullptr;
            ++FGeneration;
            if (FListener) FListener->StopReminderTimer();
            break;
        case RM_KYVCENTER_OFFLINE:
        case RM_CONNECT_LOST:
        case RM_CONNECT_FAILD:
            // Whatever was in step may be stale after a lost connection, so marked notes asked for
            // with WParam 1 wait again until the next sync.
            FSyncState = kNotesSyncNeeded;
            if (FListener) FListener->StartReminderTimer(1);
            break;
        case RM_ONLINEOBJ_LOADED:
        case RM_ONLINEOBJ_CHANGED:
            ObjectMessage(m);
            break;
        case RM_TIMER_REMIND_UPDATE:
            // The result is the time for the next check, as worked out by CheckReminders().
            if (RemindersObject()) m.Result = static_cast<LRESULT>(CheckReminders(static_cast<int64_t>(m.WParam)));
            break;
        case RM_GET_COUNT_ATTANTION_ON:
            // Answers with the lowest mark number among live notes, keeping a lower one already in
            // Result: an incoming 3 and a note with mark 2 give 2, while 0 means no mark so far.
            for (TOneNote* n : FNotes.Items())
                if (n->Live() && n->Mark > 0 && (m.Result == 0 || n->Mark < m.Result)) m.Result = n->Mark;
            break;
        case RM_GO_ALL_ATTANTION_ON:
            if (m.WParam == 1 && FSyncState != kNotesSyncInStep) {
                ++FDeferredShowMarked;  // shown right after the next sync answer
                break;
            }
            FDeferredShowMarked = 0;
            ShowAllMarked();
            break;
        case RM_INFORMER_RUNNED:
            if (m.WParam == kInformerNoteReminder)
                if (auto* info = reinterpret_cast<const TOneInformer*>(m.LParam)) {
                    // Id2 is the note id that CheckReminders() gave to AddTrayNotification().
                    OpenNote(info->Id2, false, false);
                    m.Result = 1;
                }
            break;
        case RM_UPDATE_HOTBTN_POPUP_MENU:
            // Added to Result rather than assigned, so items counted by other handlers of the same
            // message are kept.
            if (m.WParam == 1 || m.WParam == 14) m.Result += FillHotMenu(static_cast<int>(m.WParam));
            break;
        default:
            break;
    }
}

void TControlNotepad::ObjectMessage(TMessage& m)
{
    auto* object = reinterpret_cast<TOnlineObjInfo*>(m.LParam);
    int index = -1;
    // The pointer is compared with the controller's own slots before TypeCode is read, so a
    // foreign object is not dereferenced.
    for (int i = 0; i < 5; ++i)
        if (object && FObjects[i] == object && object->TypeCode == static_cast<uint32_t>(m.WParam)) index = i;
    if (index < 0) return;
    // A change counts as the server's only when its copy was merged in; a
    // local change (an editor's control) is the user's own.
    const bool byServer = m.Msg == RM_ONLINEOBJ_LOADED || (object->Flags & kObjFlagMerging) != 0;
    const TSyncTags& tags = object->Tags();
    BeginUpdate();
    switch (index) {
        case 0:  // marks
            if (byServer) {
                if (OnRefreshEditorControls) OnRefreshEditorControls(1);
                for (TOneNote* n : FNotes.Items()) n->SetMark(MarkKindOf(tags.ReadValue(std::to_string(n->Id))));
            }
            if (OnUpdateMarksButton) OnUpdateMarksButton();
            break;
        case 1:  // colours
            // Applied for local changes too, unlike marks and reminders, so a colour written to
            // the object by an editor also reaches the note.
            for (TOneNote* n : FNotes.Items())
                n->SetColour(static_cast<uint8_t>(std::clamp(tags.ReadInteger(std::to_string(n->Id)), 0, 255)));
            break;
        case 2:  // reminders
            if (byServer) {
                if (OnRefreshEditorControls) OnRefreshEditorControls(2);
                for (TOneNote* n : FNotes.Items()) n->SetReminder(ReminderOf(tags.ReadValue(std::to_string(n->Id))));
            }
            // Restarted for local changes as well, since a reminder just set may be earlier than
            // the next planned check.
            if (FListener) FListener->StartReminderTimer(1);
            break;
        case 3:  // desktops
            if (FDesktops.ApplyServerList(object) > 0 && OnDesktopsChanged) OnDesktopsChanged();
            break;
        case 4: {  // layout
            bool moved = false;
            for (TOneNote* n : FNotes.Items()) {
                const std::string text = tags.ReadValue(std::to_string(n->Id));
                // No stored layout means the note stays where it is, instead of jumping to desktop
                // 0.
                if (text.empty()) continue;
                int desktop = 0;
                TNotePoint large, small;
                LayoutFromText(text, desktop, large, small);
                // The setters raise the counter, which serves here to detect a move: with 2
                // changes pending and a new desktop it goes to 3, moved is set, and the counter
                // returns to 2.
                const int before = n->LayoutChanges;
                n->SetDesktop(desktop);
                n->SetPosition(0, large);
                n->SetPosition(1, small);
                // Values from the server need no writing back.
                if (n->LayoutChanges > before) moved = true;
                n->LayoutChanges = before;
            }
            if (moved && OnLayoutChanged) OnLayoutChanged();
            break;
        }
        default:
            break;
    }
    EndUpdate();
}

// ---- Reminders and marks ----------------------------------------------------------

int64_t TControlNotepad::CheckReminders(int64_t localNow)
{
    TOnlineObjInfo* reminders = RemindersObject();
    if (!reminders) return 0;
    if (reminders->IsLoading()) return localNow + 20;
    int64_t answer = localNow + 7200;
    bool anyDue = false;
    bool openMinimised = false;
    if (OpenRemindedMinimised)
        openMinimised = OpenRemindedMinimised();
    else if (TMsgManager* manager = MsgManager())
        openMinimised = manager->OpenOnNewMessage;
    for (TOneNote* n : FNotes.Items()) {
        if (!n->Live() || n->Reminder == 0) continue;
        if (n->Reminder > localNow) {
            answer = std::min(answer, n->Reminder);
            continue;
        }
        anyDue = true;
        if (n->ReminderNotified) continue;
        n->ReminderNotified = true;
        try {
            const std::string text = reminders->Tags().ReadValue("xmsg" + std::to_string(n->Id));
            AddTrayNotification(0, kInformerNoteReminder, 1, n->Id, text);
        } catch (...) {
        }
        if (openMinimised && OpenEditor) OpenEditor(n, true);
    }
    if (OnBlink) OnBlink(anyDue);
    return answer;
}

void TControlNotepad::ShowAllMarked()
{
    if (!OpenEditor) return;
    const TNoteArr notes = FNotes.Items();
    for (TOneNote* n : notes)
        if (n->Live() && n->Mark == 1) OpenEditor(n, false);
}

// ---- The hot bar's menus ------------------------------------------------------------

int TControlNotepad::FillHotMenu(int kind)
{
    if (!AddHotMenuItem) return 0;
    const TNotifyEvent click(this, &TControlNotepad::HotMenuClick);
    auto openItem = [&](TOneNote* n, TMenuItem* parent) {
        return AddHotMenuItem("miOpenNoteByID_" + std::to_string(n->Id), n->Name, parent, click, NoteImageIndex(n));
    };
    int added = 0;
    if (kind == 1) {
        for (int mark = 1; mark <= 3; ++mark) {
            TMenuItem* folder = GetAttentionFolderMenuItem(mark);
            int here = 0;
            for (TOneNote* n : FNotes.Items())
                if (n->Live() && n->Mark == mark && openItem(n, folder)) ++here;
            if (here > 0) AddHotMenuItem("", "-", folder, TNotifyEvent(), -1);
            added += here;
        }
        return added;
    }
    if (kind != 14) return 0;
    TNoteArr sorted;
    for (TOneNote* n : FNotes.Items())
        if (n->Live()) sorted.push_back(n);
    std::stable_sort(sorted.begin(), sorted.end(), [](const TOneNote* a, const TOneNote* b) {
        return a->DateMod != b->DateMod ? a->DateMod < b->DateMod : a->Id < b->Id;
    });
    auto overlay = [](TMenuItem* item, const char* strip, int frame) {
        if (auto* ex = dynamic_cast<TExMenuItem*>(item)) ex->SetOverImageIndex(GetResImageIndex(strip, frame));
    };
    for (const auto& d : FDesktops.Live()) {
        TMenuItem* parent = nullptr;
        if (d->Id != 0) {
            parent = AddHotMenuItem("miNoteDesc_" + std::to_string(d->Id), d->Name, nullptr, TNotifyEvent(),
                                    GetResImageIndex("CATALOG_MAIN", 5));
            if (!parent) continue;
        }
        TMenuItem* create = AddHotMenuItem("miCreateNoteInDesc_" + std::to_string(d->Id), W("Создать заметку"),
                                           parent, click, GetResIconIndex("ZZZ_NOTE_C0"));
        if (create) {
            overlay(create, "MARK_UNDER", 0);
            ++added;
        }
        AddHotMenuItem("", "-", parent, TNotifyEvent(), -1);
        for (TOneNote* n : sorted) {
            if (n->Desktop != d->Id) continue;
            TMenuItem* item = openItem(n, parent);
            if (!item) continue;
            ++added;
            if (n->Reminder != 0) overlay(item, "BTN_ALARMS", 2);
        }
    }
    return added;
}

void TControlNotepad::HotMenuClick(TObject* sender) { OnHotMenuClick(dynamic_cast<TMenuItem*>(sender)); }

void TControlNotepad::OnHotMenuClick(TMenuItem* item)
{
    if (!item) return;
    const std::string name = item->Name();
    const size_t cut = name.find('_');
    if (cut == std::string::npos) return;
    const std::string head = name.substr(0, cut + 1);
    const std::string tail = name.substr(cut + 1);
    bool number = !tail.empty();
    for (char c : tail) number = number && c >= '0' && c <= '9';
    if (!number) return;
    const int id = ParseIntOr(tail, -1);
    if (id < 0) return;
    if (head == "miOpenNoteByID_") {
        OpenNote(id, false, true);
    } else if (head == "miCreateNoteInDesc_") {
        CreateNote(kNoteBlue, FDesktops.FindById(id) ? id : 0, nullptr, nullptr);
    }
}
