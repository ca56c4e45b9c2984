#pragma once
// Server-kept objects: small per-user objects the server keeps for the user
// (contact list, forum subscriptions, unread senders, note objects, phone
// favourites, the user's own object, ...), one per type code.
//
// Each object is a set of named values (TSyncTags), every value stamped with
// the UTC time of its last local change. TOnlineObjContainer holds one
// TOnlineObjInfo per type code, caches each in table SEROBJ of the user's
// history database, fetches them from the server in batches (C_GETPM4),
// merges what the server returns with the changes made locally meanwhile
// (a local value changed after the server's copy was made wins), and sends
// an object back (C_SIPM) whenever it was changed locally.
//
// Threads: all of it runs on the GUI thread (changes come from the
// features, fetch and send completions through the session's delivery
// step). Text is windows-1251.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"

class TADOSimpleBridge;
class TOnlineClient;
class TIdJob;
class TCustomShortMsgJob;
class TOnlineObjContainer;

// Formats of a tag set's text.
constexpr int kSyncTagsXml = 0;
constexpr int kSyncTagsLines = 1;

// Type code of the user's own object (group 0, kind 11).
constexpr uint32_t kOwnObjectTypeCode = 11;

// w6 of a C_GETPM4 answer record.
constexpr uint32_t kObjStatusNotModified = 40;
constexpr uint32_t kObjStatusNoObject = 42;

// The current UTC time in Unix seconds, from the process clock (so tests
// that drive Now() drive it too).
int64_t SyncTagsUtcNow();

// One named value. Date: UTC Unix seconds of the last local change; 0 once
// the server has the value.
class TSyncTag : public TObject {
public:
    std::string Name;
    int64_t Date = 0;
    std::string Value;
};

class TSyncTags;
using TSyncTagsEvent = TEvent<TSyncTags*>;

class TSyncTags : public TObject {
public:
    explicit TSyncTags(int AFormat = kSyncTagsLines) : Format(AFormat) {}

    int Count() const { return static_cast<int>(FTags.size()); }
    // nullptr out of range.
    TSyncTag* GetTag(int Index) const;
    // nullptr when missing.
    TSyncTag* FindTag(std::string_view Name) const;

    // Empty when missing.
    std::string ReadValue(std::string_view Name) const;
    // The value with "&lt;", "&gt;", "&quot;" and "&amp;" turned back.
    std::string ReadString(std::string_view Name) const;
    // 0 when missing or not a number.
    int ReadInteger(std::string_view Name) const;
    // Present, not empty and not "0".
    bool ReadBool(std::string_view Name) const;
    bool ReadBoolDef(std::string_view Name, bool Default) const;

    // A local change: nothing when the value is unchanged; otherwise the tag
    // is made when missing, takes the value, is stamped with the current UTC
    // time, and OnChange fires.
    void SetValue(std::string_view Name, std::string_view Text);
    // "&", "<", ">" and '"' written as entities.
    void WriteString(std::string_view Name, std::string_view Text);
    // 0 becomes an empty value while DropEmpty is on.
    void WriteInteger(std::string_view Name, int Number);
    // "1", or "0" (an empty value while DropEmpty is on).
    void WriteBool(std::string_view Name, bool Value);

    // Replaces every tag by those of the text (in this set's format; a
    // line-format set given a text beginning with "<" reads it as XML, stays
    // in line format and fires OnChange once). With IgnoreDates every tag
    // gets date 0.
    void LoadFromText(std::string_view Text, bool IgnoreDates);
    // One tag's text; ForSending leaves the date out.
    std::string FormatTag(int Index, bool ForSending) const;
    // All tags (ForSending: without dates, and without the empty values
    // while DropEmpty is on), lines joined by CRLF or XML elements.
    std::string GetText(bool ForSending) const;

    // Appends a tag without firing OnChange; an existing one of that name
    // takes the value and date instead. Answers the tag.
    TSyncTag* PutTag(std::string_view Name, std::string_view Value, int64_t Date);
    void DeleteTag(int Index);
    void Clear();

    TSyncTagsEvent OnChange;
    bool DropEmpty = true;
    int Format;

private:
    std::vector<std::unique_ptr<TSyncTag>> FTags;  // in the order made
    std::map<std::string, TSyncTag*, std::less<>> FIndex;  // by name
};

// Escaping of a value in the line form: backslash "\\", line feed "\n",
// carriage returns dropped; and back ("\r" gives a carriage return, a
// backslash before any other character drops both).
std::string SyncTagEscapeLine(std::string_view Value);
std::string SyncTagUnescapeLine(std::string_view Text);

// Flags of TOnlineObjInfo.
constexpr uint32_t kObjFlagLoading = 0x01;     // loading from the cache
constexpr uint32_t kObjFlagMerging = 0x02;     // merging a server copy
constexpr uint32_t kObjFlagCommitting = 0x04;  // committing a confirmed send
constexpr uint32_t kObjFlagModified = 0x10;    // locally modified

// Marks of TOnlineObjInfo.
constexpr uint32_t kObjMarkRowRead = 0x01;     // cache row read
constexpr uint32_t kObjMarkNoRow = 0x04;       // no cache row yet
constexpr uint32_t kObjMarkLoaded = 0x08;      // loaded from the server
constexpr uint32_t kObjMarkRequested = 0x10;   // fetch requested

class TOnlineObjInfo;
using TOnlineObjEvent = TEvent<TOnlineObjInfo*>;

// One server-kept object. Owned by its container.
class TOnlineObjInfo : public TComponent {
public:
    TOnlineObjInfo(TOnlineObjContainer* AContainer, uint32_t ATypeCode, int AFormat);

    // Marks the object locally modified (unless merging) and fires OnChange.
    virtual void DoChanged();
    // Takes a cache row without reporting a change.
    virtual void LoadFromCache(int64_t AServerCounter, int64_t ALocalMarker, std::string_view Text);
    // A send was confirmed: tags with a value lose their date, tags without
    // one are deleted; the counter is stored; the local marker, the modified
    // flag and the change count are cleared.
    virtual void CommitServerCounter(int64_t AServerCounter);
    // Takes the server's copy; local values changed after the server's
    // counter are kept and make the object modified again.
    virtual void MergeFromServer(int64_t AServerCounter, std::string_view Text);

    void BeginUpdate();
    // Reports one change when the lock returns to 0 and changes were counted.
    void EndUpdate();
    void ResetChangeCount() { ChangesUnderLock = 0; }
    // The server copy is awaited: not loaded, and a fetch was requested, a
    // user change is under way, or the session is going online.
    bool IsLoading() const;
    // All tags with dates (the cache's form).
    std::string GetText() const { return FTags.GetText(false); }
    // What goes to the server.
    std::string GetSendText() const { return FTags.GetText(true); }
    // Reads the object's row of SEROBJ (clearing it first).
    void LoadFromCacheRow();
    // Writes the object's row of SEROBJ.
    void SaveToCache();

    TSyncTags& Tags() { return FTags; }
    const TSyncTags& Tags() const { return FTags; }
    TOnlineObjContainer* Container() const { return FContainer; }

    int64_t LocalMarker = 0;      // UTC time of the last change not yet on the server
    int64_t ServerCounter = 0;    // the server's modification time as last seen
    uint32_t TypeCode;
    TIdJob* PendingFetch = nullptr;  // not owned; compared only
    TOnlineObjEvent OnChange;
    int UpdateLock = 0;
    int ChangesUnderLock = 0;
    uint32_t Flags = 0;           // kObjFlag...
    uint32_t Marks = 0;           // kObjMark...
    bool HighPriority = false;    // only the user's own object

private:
    void TagsChanged(TSyncTags* Sender);

    TOnlineObjContainer* FContainer;
    TSyncTags FTags;
};

// Every server-kept object of the signed-in user. GUI thread.
class TOnlineObjContainer : public TComponent {
public:
    explicit TOnlineObjContainer(TComponent* AOwner = nullptr);
    ~TOnlineObjContainer() override;

    // The object of that type, made on first use (line or XML format); a
    // new one is read from the cache when a bridge is bound and, when the
    // session is online, fetched.
    TOnlineObjInfo* GetObject(uint32_t ATypeCode, bool LineFormat);
    TOnlineObjInfo* FindObject(uint32_t ATypeCode) const;
    // Type code 11, line format, high priority.
    TOnlineObjInfo* OwnObject();
    int ObjectCount() const { return static_cast<int>(FObjects.size()); }
    TOnlineObjInfo* GetObjectAt(int Index) const;

    // Every object is loaded from the server.
    bool AllLoaded() const;
    // One C_GETPM4 request for the objects not yet loaded nor requested
    // whose cache row was read (only high-priority ones with HighOnly).
    void RequestObjects(bool HighOnly);
    // Clears the loaded and requested marks of every object.
    void ClearLoadFlags();
    // Binds the user's history database (not owned): reloads every object
    // from it and, when online, fetches them.
    void SetBridge(TADOSimpleBridge* ABridge);
    TADOSimpleBridge* Bridge() const { return FBridge; }
    // Binds the session (not owned; a free notification clears it).
    void SetOnlineClient(TOnlineClient* AClient);
    TOnlineClient* OnlineClient() const { return FOnlineClient; }

    bool OwnObjectLoaded();
    void BeginOwnObjectUpdate() { OwnObject()->BeginUpdate(); }
    void EndOwnObjectUpdate() { OwnObject()->EndUpdate(); }
    // Under the tag named by the id's 32 hexadecimal digits, a
    // comma-separated list of numbers; the number is appended unless there.
    void AddToOwnObjectList(const uint8_t Id[16], uint32_t Number);

    // An object reports a change: cache, RM_ONLINEOBJ_CHANGED, and the send
    // when it is loaded and locally modified (and high priority or online).
    void ObjectChanged(TOnlineObjInfo* Object);
    // Completion of an object's send.
    void ObjectSent(TIdJob* Job);
    // Completion of the fetch requests (C_GETPM4 and C_GETPM).
    void ApplyFetchResult(TCustomShortMsgJob* Job, bool& FreeAfterDelivery);

    bool IsOnline() const;
    // Whether the session is going online (first status on its way).
    bool IsGoingOnline() const;
    uint32_t OwnUserId() const;

    int AnnouncementCount() const { return FAnnouncements; }
    // Set by the hub while it handles a user change.
    bool UserChanging = false;

    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TOnlineObjInfo* MakeObject(uint32_t ATypeCode, int AFormat);
    // The objects whose fetch was Job lose its loaded and requested marks.
    void ForgetFetch(TIdJob* Job);

    std::vector<TOnlineObjInfo*> FObjects;  // owned as components
    TADOSimpleBridge* FBridge = nullptr;
    TOnlineClient* FOnlineClient = nullptr;
    int FAnnouncements = 0;
    // Bound to every job sent: a job coming back after the container was
    // freed finds it gone.
    std::shared_ptr<const void> FAlive = std::make_shared<int>(0);
};

// The task controller's synchronisation steps.
class TSyncState {
public:
    static constexpr int64_t kLimitSecs = 120;

    void Reset();
    void SetStep1();
    void SetStep2();  // only after step 1
    void SetStep3();  // only after steps 1 and 2
    // Latches true once steps 1, 2 and 4 are all set.
    bool IsDone();
    bool IsTimedOut() const;

    int64_t Stamp = 0;  // UTC seconds
    uint32_t Steps = 0;
    bool Done = false;
};
