#pragma once
// The user's personal notes: named pieces of rich (RTF) or plain text kept
// in table NOTES of his history database and mirrored on the server as
// history messages of type 61/4 addressed to himself, so every
// installation holds the same notes. Colours, attention marks, reminders,
// desktops and icon positions travel apart, in five server-kept objects
// of the user (types 65/3 to 69/3).
//
// TControlNotepad is the one process-wide controller (NotepadController()).
// The notes window, the note editors and the search work only through it;
// it reaches them through the hooks below, which the windows' module fills
// (the controller itself has no widgets and is testable without them).
//
// GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"

class TADOSimpleBridge;
// The hub's catalogue container (the catalogue model of the signed-in
// user), which the note editor needs for its drops.
class TBaseCatalogClient;
using TBaseContainer = TBaseCatalogClient;
class TDelHistoryJob;
class TGroupOfJobs;
class TControlComments;
class TCustomShortMsgJob;
class TForm;
class TIdJob;
class TKYVEventsEx;
class TMenuItem;
struct TMessage;
class TOnlineClient;
class TOnlineObjContainer;
class TOnlineObjInfo;

class TNoteList;
class TControlNotepad;

// Note colours (a value above 4 counts as 0).
inline constexpr uint8_t kNoteBlue = 0, kNoteYellow = 1, kNoteGreen = 2, kNoteRed = 3, kNoteWhite = 4;

// Note states (NT_STATE; 4 and 6 live only in memory).
inline constexpr uint8_t kNoteNew = 0;          // created here, never saved with content
inline constexpr uint8_t kNoteToCreate = 1;     // saved here, not yet on the server
inline constexpr uint8_t kNoteInStep = 2;       // same as the server
inline constexpr uint8_t kNoteToUpdate = 3;     // changed here since the last exchange
inline constexpr uint8_t kNoteSending = 4;      // create or update record in flight
inline constexpr uint8_t kNoteToDelete = 5;     // deleted here, server not yet told
inline constexpr uint8_t kNoteDeleted = 6;      // delete record in flight, or deleted for good

// Content kinds (NT_CNTTYPE).
inline constexpr uint8_t kNoteRtf = 0;
inline constexpr uint8_t kNotePlain = 1;

// The largest content the editor saves, in bytes.
inline constexpr int kNoteMaxContent = 63897;

// Type codes: the note records, and the five objects.
inline constexpr uint32_t kNoteRecordTypeCode = (61u << 8) | 4u;
inline constexpr uint32_t kNoteMarksTypeCode = (65u << 8) | 3u;
inline constexpr uint32_t kNoteColoursTypeCode = (66u << 8) | 3u;
inline constexpr uint32_t kNoteRemindersTypeCode = (67u << 8) | 3u;
inline constexpr uint32_t kNoteDesktopsTypeCode = (68u << 8) | 3u;
inline constexpr uint32_t kNoteLayoutTypeCode = (69u << 8) | 3u;

// Note time scale: local wall-clock seconds since 1 January 2010.
inline constexpr int64_t kNoteEpoch = 1262304000;
// Now on the note scale (local time as Unix seconds minus kNoteEpoch).
int64_t NoteTimeNow();
// Local wall-clock Unix seconds now (the reminders' scale).
int64_t NoteLocalUnixNow();

// List view styles and sort columns of a desktop.
enum class TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
enum class TNoteColumns { ncNone, ncCaption, ncDateAdd, ncDateMod, ncDateRemind, ncSize };

struct TNotePoint {
    int X = -1, Y = -1;
    bool Set() const { return X >= 0 && Y >= 0; }
    bool operator==(const TNotePoint&) const = default;
};

// One note; owned by the list that holds it.
class TOneNote {
public:
    TNoteList* Owner = nullptr;
    uint8_t Colour = 0;
    int Id = 0;                  // note number (= creation time, note scale)
    int64_t DateMod = 0;         // note scale
    std::string Name;            // windows-1251
    int Size = 0;                // content length in bytes
    uint8_t State = kNoteNew;
    uint8_t Mark = 0;            // attention mark kind, 0 none
    int64_t Reminder = 0;        // local Unix seconds, 0 none
    bool ReminderNotified = false;
    TNotePoint SmallPos;         // small-icon view
    TNotePoint LargePos;         // large-icon view
    int Desktop = 0;             // 0 the default desktop
    int LayoutChanges = 0;       // above 0: desktop or positions to write (69/3)

    bool Live() const { return State < kNoteToDelete; }
    // Colour 0-4 (a stored value above 4 reads as 0).
    uint8_t ColourIndex() const { return Colour > 4 ? 0 : Colour; }
    bool ReminderDue(int64_t localNow) const { return Reminder != 0 && localNow >= Reminder; }

    // Announces a change to the owner list (the controller's list passes it
    // to TControlNotepad::NoteChanged).
    void Changed();
    // Each changes the field only when the value differs. Colour, mark and
    // reminder announce the note; desktop and position add one to the
    // layout change count. Colour, mark and reminder are not written to
    // their objects here: the controls and the controller do that.
    void SetColour(uint8_t colour);
    void SetMark(uint8_t kind);
    void SetReminder(int64_t time);
    void SetDesktop(int desktop);
    // view 0 large icons, 1 small icons.
    void SetPosition(int view, TNotePoint pos);
};

// A list of notes; an owning list frees the notes removed from it.
class TNoteList {
public:
    explicit TNoteList(bool owns) : FOwns(owns) {}
    ~TNoteList();
    TNoteList(const TNoteList&) = delete;
    TNoteList& operator=(const TNoteList&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    TOneNote* operator[](int i) const { return FItems[i]; }
    const std::vector<TOneNote*>& Items() const { return FItems; }
    // Appends (an owning list becomes the note's owner).
    void Add(TOneNote* note);
    bool Contains(const TOneNote* note) const;
    // Removes (and frees when owning).
    void Remove(TOneNote* note);
    void Clear();

    TOneNote* FindById(int id) const;
    // A live note with exactly that name.
    TOneNote* FindLiveByName(const std::string& name) const;
    // Live notes on a desktop.
    int CountOnDesktop(int desktop) const;

    // Set by the controller on its own note list.
    std::function<void(TOneNote*)> OnNoteChanged;

private:
    bool FOwns;
    std::vector<TOneNote*> FItems;
};

using TNoteArr = std::vector<TOneNote*>;

class TNoteDesktop {
public:
    int Id = 0;
    bool Deleted = false;
    TViewStyle ViewStyle = TViewStyle::vsIcon;
    TNoteColumns SortColumn = TNoteColumns::ncDateAdd;
    int SortDirection = 1;
    std::string Name;  // windows-1251
};

// The desktops: the live ones (the default desktop, id 0, "Стол заметок",
// always first and never deleted) and the deleted ones.
class TNoteDeskTops {
public:
    TNoteDeskTops();
    ~TNoteDeskTops();
    const std::vector<std::unique_ptr<TNoteDesktop>>& Live() const { return FLive; }
    const std::vector<std::unique_ptr<TNoteDesktop>>& DeletedList() const { return FDeleted; }
    TNoteDesktop* Default() const { return FLive.front().get(); }
    TNoteDesktop* FindById(int id) const;
    // The desktop with that id, or a new one copying view style and sort
    // from the default desktop.
    TNoteDesktop* Add(int id, const std::string& name);
    // A new id: local Unix time - 1257022800, kept below 2^31, above 1000
    // and free among the live desktops.
    int NewId() const;
    // Moves a desktop (never the default one) to the deleted list.
    void MarkDeleted(TNoteDesktop* desktop);
    // Applies object 68/3 as loaded or merged; returns the number of
    // changes (created, renamed, restyled, vanished desktops).
    int ApplyServerList(TOnlineObjInfo* object);
    void Clear();  // back to the default desktop alone

private:
    std::vector<std::unique_ptr<TNoteDesktop>> FLive;
    std::vector<std::unique_ptr<TNoteDesktop>> FDeleted;
};

// "Стол заметок", the default desktop's name.
std::string DefaultDesktopName();

// The desktop text of object 68/3 ("stl", "srtc", "srtd", "txt" in Base64)
// and back. Reading applies defaults first; bad pairs keep them.
std::string DesktopToText(const TNoteDesktop& desktop);
void DesktopFromText(std::string_view text, TNoteDesktop& desktop);
// The layout text of object 69/3: "%d:%d:%d:%d:%d" (desktop, large x, y,
// small x, y); missing numbers read 0 for the desktop, -1 for coordinates.
std::string LayoutToText(const TOneNote& note);
void LayoutFromText(std::string_view text, int& desktop, TNotePoint& large, TNotePoint& small);
// Names of the enumerations as the desktop text writes them ("vsReport",
// "ncSize"...); false for a name outside the enumeration.
std::string ViewStyleName(TViewStyle style);
bool ViewStyleFromName(std::string_view name, TViewStyle& style);
std::string NoteColumnName(TNoteColumns column);
bool NoteColumnFromName(std::string_view name, TNoteColumns& column);

// A note record (the text of a history message of type 61/4).
struct TNoteRecord {
    uint8_t Operation = 0;   // 122 create, 123 update, 124 delete
    uint32_t Id = 0;
    uint32_t DateMod = 0;
    std::string Name;        // windows-1251
    uint8_t Kind = 0;
    std::string Content;
};
inline constexpr uint8_t kNoteOpCreate = 122, kNoteOpUpdate = 123, kNoteOpDelete = 124;
std::string WriteNoteRecord(const TNoteRecord& record);
// False for a record to ignore (first byte above 1, another operation) or
// one that is cut or malformed (`malformed` then true).
bool ReadNoteRecord(std::string_view data, TNoteRecord& record, bool& malformed);

// The name of the note imported from an older version's notes file, and
// the largest such file taken (one record to the server must carry it).
inline constexpr int64_t kOldNotesMaxSize = 1024 * 1024;

// The values of a note changed while a server answer is applied, so that a
// batch whose storing failed is undone in memory too.
struct TNoteUndo {
    std::vector<std::pair<TOneNote*, TOneNote>> Before;
    std::vector<TOneNote*> Added;
    void Touch(TOneNote* note)
    {
        for (auto& b : Before)
            if (b.first == note) return;
        Before.emplace_back(note, *note);
    }
};

// Sync states.
inline constexpr int kNotesSyncNone = 0, kNotesSyncNeeded = 1, kNotesSyncRequesting = 2, kNotesSyncInStep = 4;

class TControlNotepad : public TComponent {
public:
    // Takes the process-wide element-comments controller over (creates it
    // when none exists; one another notes controller owns stays that
    // one's) and the five objects from `objects` (may be null). Becomes the
    // process-wide controller until it is freed.
    explicit TControlNotepad(TOnlineObjContainer* objects, TComponent* AOwner = nullptr);
    ~TControlNotepad() override;

    // Binding (each first passes the call on to the comments controller).
    void SetDatabase(TADOSimpleBridge* database);
    TADOSimpleBridge* Database() const { return FDatabase; }
    void SetClient(TOnlineClient* client);
    TOnlineClient* Client() const { return FClient; }
    void StartSync();
    void RequestSync();
    int SyncState() const { return FSyncState; }
    // The binding answers and sends are checked against (bumps with every
    // database).
    intptr_t Generation() const { return FGeneration; }
    // The catalogue container of the hub (the editor's drops); not owned.
    void SetContainer(TBaseContainer* container) { FContainer = container; }
    TBaseContainer* Container() const { return FContainer; }
    TControlComments* Comments() const { return FComments; }

    // Nestable lock: changes announced under it reach the windows once, at
    // the last EndUpdate, and sends asked for meanwhile run then.
    void BeginUpdate();
    void EndUpdate();

    // Note operations (see the window, the editor, the search).
    TOneNote* CreateNote(uint8_t colour, int desktop, const TNotePoint* small, const TNotePoint* large);
    bool SaveNote(TOneNote* note, int64_t dateMod, bool local, const std::string& content, const std::string& name,
                  uint8_t kind);
    // Asks "Удалить заметку?" first when `ask`.
    void DeleteNote(TOneNote* note, bool ask);
    bool LoadNoteContent(int id, uint8_t& kind, std::string& content);
    // 1 name, 2 created, 3 modified (empty when 0), 4 reminder (empty when
    // none), 5 size ("%d б.", "%.2f Кб.", "%.2f Мб.").
    std::string GetColumnText(const TOneNote* note, int column) const;
    std::string NewNoteName() const;
    int NewNoteId() const;

    // Marks, colours, reminders, desktops and layout.
    int NoteImageIndex(const TOneNote* note) const;
    void SaveNoteLayouts();
    void SaveDesktops(TNoteDesktop* desktop);  // nullptr: every live desktop
    void DeleteDesktop(TNoteDesktop* desktop);
    // Writes the note's colour to object 66/3 (the window's colour items).
    void WriteColour(TOneNote* note);
    TOnlineObjInfo* MarksObject() const { return FObjects[0]; }
    TOnlineObjInfo* ColoursObject() const { return FObjects[1]; }
    TOnlineObjInfo* RemindersObject() const { return FObjects[2]; }
    TOnlineObjInfo* DesktopsObject() const { return FObjects[3]; }
    TOnlineObjInfo* LayoutObject() const { return FObjects[4]; }

    // Opens the note's editor through OpenEditor; a missing note with
    // `report` shows "Заметка под номером "%d" не найдена. Возможно она была
    // удалена".
    TForm* OpenNote(int id, bool minimised, bool report);

    TNoteList& Notes() { return FNotes; }
    const TNoteList& Notes() const { return FNotes; }
    TNoteDeskTops& Desktops() { return FDesktops; }
    // Whether due reminders show lit (the window's blink phase).
    bool RemindBlinkLit = true;

    // The bus handler (application messages) and the hot-bar items' click.
    void OnBusMessage(TMessage& message);
    void OnHotMenuClick(TMenuItem* item);
    TKYVEventsEx* Listener() const { return FListener; }

    // Hooks toward the windows (filled by the notes windows' module; each
    // may be empty).
    // The notes of the list changed: the window refreshes them, every open
    // editor of one of them refreshes itself.
    std::function<void(const TNoteArr&)> OnNotesChanged;
    // Opens (or presents) a note's editor; returns it.
    std::function<TForm*(TOneNote* note, bool minimised)> OpenEditor;
    // After CreateNote opened the editor of a new note.
    std::function<void(TForm* editor)> OnNewNoteEditor;
    // Object 65/3 or 67/3 merged: open editors rebind their mark or reminder
    // control (kind 1 marks, 2 reminders).
    std::function<void(int kind)> OnRefreshEditorControls;
    // Object 68/3 changed the desktops: the window rebuilds its tabs.
    std::function<void()> OnDesktopsChanged;
    // Object 69/3 moved notes: the window lists its desktop again.
    std::function<void()> OnLayoutChanged;
    // A reminder is due (true) or none is (false): the window blinks.
    std::function<void(bool)> OnBlink;
    // The database changed or the user left: the window clears its list.
    std::function<void()> OnClearView;
    // RM_USER_CHANGED: the notes window is freed.
    std::function<void()> OnFreeWindow;
    // Asks a Yes/No question over the notes window (tests answer it).
    std::function<bool(const std::string& text)> Confirm;
    // Shows an error message (OK).
    std::function<void(const std::string& text)> ShowError;

    // Job completions (GUI thread).
    void OnSyncAnswer(TCustomShortMsgJob* job, bool& freeAfterDelivery);
    void OnSendDone(TIdJob* job);
    // Sends the local changes (only unlocked, online and in step).
    void SendChanges();
    // The next time the reminder timer asks (RM_TIMER_REMIND_UPDATE).
    int64_t CheckReminders(int64_t localNow);

    // The exchange's steps, public for the state tests.
    // The newest booked record's server time (0 for none or on error).
    int64_t LastSyncDate();
    // Applies one record of the sync answer and books it. False only when
    // storing failed (the caller rolls the answer back); a record of
    // another sender, version or operation is ignored (true, not booked),
    // an unreadable one kept in UNKNOWNMSGS and booked.
    bool ApplyServerRecord(uint32_t serverId, uint32_t msgNumber, uint32_t time, int32_t timeAlive,
                           uint32_t senderId, const std::string& record);
    // Books a record of a note (tag 0), superseding the note's current one
    // (tag 1: to be deleted from the server's history).
    bool AddSyncEntry(uint32_t serverId, uint32_t msgNumber, int64_t noteId, uint8_t operation, uint32_t time,
                      int own, int tag);
    // The send group of the notes in states 1, 3 and 5 (they go to 4 or
    // 6); nullptr when nothing is to send.
    std::unique_ptr<TGroupOfJobs> BuildSendGroup();
    // The history-delete job of the superseded records; nullptr for none.
    std::unique_ptr<TDelHistoryJob> BuildHistoryDelete();
    // Inserts a note's row (bound values).
    bool InsertNoteRow(TOneNote* note, uint8_t kind, const std::string& content);
    // Hot-bar menus (RM_UPDATE_HOTBTN_POPUP_MENU): adds items through
    // AddHotMenuItem; answers how many.
    int FillHotMenu(int kind);
    // Adds one item to the hot bar's menu (name, caption, parent or nullptr,
    // click, image); "-" as caption adds a separator. Filled by the hub.
    std::function<TMenuItem*(const std::string&, const std::string&, TMenuItem*, TNotifyEvent, int)> AddHotMenuItem;
    // Refreshes the hot bar's marks button (kind 1).
    std::function<void()> OnUpdateMarksButton;
    // Whether a due reminder opens its note's editor minimised (the
    // message manager's "EnsureNewMsgFormExsist"); empty: asks the manager.
    std::function<bool()> OpenRemindedMinimised;

    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void NoteChanged(TOneNote* note);
    void NotifyNotesChanged(const TNoteArr& notes);
    void BusMessage(TObject* sender, TMessage& message);
    void ObjectMessage(TMessage& message);
    void ApplyObjectValues();
    void ApplyObjectValuesTo(TOneNote* note);
    void ImportOldNotes();
    bool IsBooked(uint32_t serverId, uint32_t msgNumber);
    bool InsertSyncRow(uint32_t serverId, uint32_t msgNumber, int64_t noteId, uint8_t operation, uint32_t time,
                       int own, int tag);
    void RestoreSendStates(TGroupOfJobs* group, bool all);
    void DeleteSupersededRecords();
    void ShowAllMarked();
    void HotMenuClick(TObject* sender);

    TADOSimpleBridge* FDatabase = nullptr;
    TOnlineClient* FClient = nullptr;
    TOnlineObjContainer* FObjectContainer = nullptr;
    TOnlineObjInfo* FObjects[5] = {};
    TBaseContainer* FContainer = nullptr;
    TControlComments* FComments = nullptr;
    TKYVEventsEx* FListener = nullptr;
    TNoteList FNotes{true};
    TNoteList FPending{false};
    TNoteDeskTops FDesktops;
    int FLock = 0;
    int FSendsUnderLock = 0;
    int FSyncState = kNotesSyncNone;
    int FDeferredShowMarked = 0;
    intptr_t FGeneration = 0;     // bumps with every database; stale answers are dropped
    TNoteUndo* FUndo = nullptr;   // while a server answer is applied
    bool FOwnsComments = false;
};

// The process-wide controller (the one made last), nullptr when none
// exists.
TControlNotepad* NotepadController();
