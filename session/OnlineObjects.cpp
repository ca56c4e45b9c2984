/*
 * Keeps named text values in memory, mirrors them in the SEROBJ cache table and synchronises them
 * with the message server. A local edit stamps the tag and its object, then reaches the container,
 * which saves the row, announces the change on the bus and queues an upload once the server's copy
 * has been taken in. In the other direction an object's cache row is read first, because the fetch
 * request carries its server counter, and the answer is merged so that newer local edits survive.
 * Marks record how far loading has come, Flags what kind of change is under way, and LocalMarker
 * is non-zero while edits await the server. A small three-step progress tracker with a timeout
 * closes the code.
 */
#include "session/OnlineObjects.h"

#include <algorithm>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/Xml.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

// Tag dates, LocalMarker and the step stamps all come from here as Unix seconds. The merge
// compares tag dates directly with the server's counter, so both must stay on the same scale.
int64_t SyncTagsUtcNow()
{
    return LocalDateTimeToUnix(Now());
}

// ---------------------------------------------------------------------------
// Line form

std::string SyncTagEscapeLine(std::string_view Value)
{
    std::string out;
    out.reserve(Value.size());
    for (char c : Value) {
        // The backslash is doubled so that a value holding a literal backslash and n does not come
        // back as a line break. Carriage returns are dropped, so a CR LF pair in a value returns
        // as LF alone.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

std::string SyncTagUnescapeLine(std::string_view Text)
{
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        char c = Text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // The increment consumes the character after the backslash as part of the escape, so a
        // doubled backslash gives one backslash and its second half does not start another escape.
        if (++i >= Text.size())
            break;  // a lone backslash at the end is dropped
        switch (Text[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: break;  // unknown escape: both characters dropped
        }
    }
    return out;
}

namespace {

// A decimal integer with an optional sign; 0 when the text is not one or
// the number does not fit T (values and dates come from the server and
// from the cache file).
template <typename T>
T ParseDecimal(std::string_view s)
{
    T v = 0;
    return TryStrToInt(s, v) ? v : 0;
}

// Common result of both parsers; a date of 0 means the text carried none.
struct TParsedTag {
    std::string name;
    std::string value;
    int64_t date = 0;
};

// Reads one tag per line, optionally preceded by attributes in brackets. For example
// "[date=1200]color=red" gives the name color, the value red and the date 1200. A line without an
// equals sign becomes a tag with an empty value; a line without a name is skipped.
void ParseLines(std::string_view Text, std::vector<TParsedTag>& out)
{
    size_t pos = 0;
    while (pos <= Text.size()) {
        size_t eol = Text.find('\n', pos);
        std::string_view line = Text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        // After the last line the position moves past the end, which ends the loop; the condition
        // allows a position equal to the size, so empty text makes one harmless pass.
        pos = eol == std::string_view::npos ? Text.size() + 1 : eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        TParsedTag tag;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // With "[date=5]x=1" the bracket closes at index 7, so six characters, "date=5", are
            // taken as attributes. Without a closing bracket the whole rest counts as attributes,
            // no name is left and the line is dropped further down.
            std::string_view items = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            line = close == std::string_view::npos ? std::string_view() : line.substr(close + 1);
            while (!items.empty()) {
                size_t semi = items.find(';');
                std::string_view item = items.substr(0, semi);
                items = semi == std::string_view::npos ? std::string_view() : items.substr(semi + 1);
                size_t eq = item.find('=');
                if (eq != std::string_view::npos && item.substr(0, eq) == "date")
                    tag.date = ParseDecimal<int64_t>(item.substr(eq + 1));
            }
        }
        // Only the first equals sign separates name and value, so a value may contain more of them
        // without escaping.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            tag.name = std::string(line);
        } else {
            tag.name = std::string(line.substr(0, eq));
            tag.value = SyncTagUnescapeLine(line.substr(eq + 1));
        }
        if (tag.name.empty())
            continue;
        out.push_back(std::move(tag));
    }
}

// Collects each element met as a tag. An empty element gives an empty value, and the tags read
// before a broken element are kept.
void ParseXml(std::string_view Text, std::vector<TParsedTag>& out)
{
    TXmlParce xml{std::string(Text)};
    while (!xml.EndOfText()) {
        int kind = xml.TagKind();
        if ((kind == TXmlParce::kOpen || kind == TXmlParce::kEmpty) && !xml.TagName().empty()) {
            TParsedTag tag;
            tag.name = xml.TagName();
            if (kind == TXmlParce::kOpen) {
                try {
                    tag.value = xml.TagContent();
                } catch (const EXmlFormatError&) {
                    break;  // an element without its end: the rest is unreadable
                }
            }
            tag.date = xml.AttrAsInt64("date", 0);
            out.push_back(std::move(tag));
        }
        xml.NextTag();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TSyncTags

TSyncTag* TSyncTags::GetTag(int Index) const
{
    if (Index < 0 || Index >= Count())
        return nullptr;
    return FTags[static_cast<size_t>(Index)].get();
}

// Gives a pointer still owned by the container; it is dead after DeleteTag, Clear or LoadFromText.
TSyncTag* TSyncTags::FindTag(std::string_view Name) const
{
    auto it = FIndex.find(Name);
    return it == FIndex.end() ? nullptr : it->second;
}

std::string TSyncTags::ReadValue(std::string_view Name) const
{
    TSyncTag* tag = FindTag(Name);
    return tag ? tag->Value : std::string();
}

std::string TSyncTags::ReadString(std::string_view Name) const
{
    return UnescapeHtml(ReadValue(Name));
}

int TSyncTags::ReadInteger(std::string_view Name) const
{
    return ParseDecimal<int>(ReadValue(Name));
}

// Any text other than empty or "0" counts as true, so even "false" reads as true.
bool TSyncTags::ReadBool(std::string_view Name) const
{
    std::string v = ReadValue(Name);
    return !v.empty() && v != "0";
}

// The default applies only when the tag is missing; a tag that is present but empty reads as
// false.
bool TSyncTags::ReadBoolDef(std::string_view Name, bool Default) const
{
    TSyncTag* tag = FindTag(Name);
    if (!tag)
        return Default;
    return !tag->Value.empty() && tag->Value != "0";
}

// Stores without reporting, which is why loading and merging use it instead of SetValue. A known
// name keeps its position and gets the new value and date; a new one goes to the end.
TSyncTag* TSyncTags::PutTag(std::string_view Name, std::string_view Value, int64_t Date)
{
    TSyncTag* tag = FindTag(Name);
    if (!tag) {
        auto made = std::make_unique<TSyncTag>();
        made->Name = std::string(Name);
        tag = made.get();
        // The vector holds owning pointers, so the tag itself stays put when the vector grows and
        // the raw pointer in the index remains valid.
        FTags.push_back(std::move(made));
        FIndex.emplace(tag->Name, tag);
    }
    tag->Value = std::string(Value);
    tag->Date = Date;
    return tag;
}

// The path for local edits: it dates the tag and reports the change. Clearing a value keeps the
// tag with empty text until the server confirms, so the deletion is remembered.
void TSyncTags::SetValue(std::string_view Name, std::string_view Text)
{
    TSyncTag* tag = FindTag(Name);
    // Writing the same text again neither renews the date nor reports, which avoids a needless
    // save and upload. A missing tag does not count as equal to empty text, so it is still
    // created.
    if (tag && tag->Value == Text)
        return;
    PutTag(Name, Text, SyncTagsUtcNow());
    OnChange(this);
}

// Stores the HTML-escaped form, which ReadString undoes. ReadValue and SetValue work on the stored
// form, and mixing the two pairs would leave entities in the text.
void TSyncTags::WriteString(std::string_view Name, std::string_view Text)
{
    SetValue(Name, EscapeHtml(Text));
}

void TSyncTags::WriteInteger(std::string_view Name, int Number)
{
    // With DropEmpty a zero is stored as empty text, which GetText leaves out when sending;
    // ReadInteger still gives 0 for it.
    SetValue(Name, Number == 0 && DropEmpty ? std::string() : std::to_string(Number));
}

void TSyncTags::WriteBool(std::string_view Name, bool Value)
{
    SetValue(Name, Value ? "1" : (DropEmpty ? "" : "0"));
}

void TSyncTags::DeleteTag(int Index)
{
    TSyncTag* tag = GetTag(Index);
    if (!tag)
        return;
    // The index entry goes first, while the tag that supplies its name still exists.
    FIndex.erase(tag->Name);
    FTags.erase(FTags.begin() + Index);
}

void TSyncTags::Clear()
{
    FIndex.clear();
    FTags.clear();
}

void TSyncTags::LoadFromText(std::string_view Text, bool IgnoreDates)
{
    // Parsing fills a separate list before the old tags are cleared, so a parser that throws
    // leaves the present content untouched.
    std::vector<TParsedTag> parsed;
    bool xmlText = !Text.empty() && Text[0] == '<';
    // A container in line format also accepts XML text, recognised by its leading angle bracket,
    // and reports a change because its own form now differs from the text it was given.
    bool converted = Format == kSyncTagsLines && xmlText;
    if (Format == kSyncTagsXml || converted)
        ParseXml(Text, parsed);
    else
        ParseLines(Text, parsed);
    Clear();
    // When a name occurs twice the later value wins, at the position of the first.
    for (auto& t : parsed) PutTag(t.name, t.value, IgnoreDates ? 0 : t.date);
    if (converted)
        OnChange(this);
}

// Dates serve only the local merge, so they are written for the cache and left out for the server.
// The XML form writes the value as stored, so any escaping must have been done when it was set, as
// WriteString does.
std::string TSyncTags::FormatTag(int Index, bool ForSending) const
{
    TSyncTag* tag = GetTag(Index);
    if (!tag)
        return std::string();
    bool dated = tag->Date != 0 && !ForSending;
    if (Format == kSyncTagsXml) {
        std::string out = "<" + tag->Name;
        if (dated)
            out += " date=\"" + std::to_string(tag->Date) + "\"";
        out += ">" + tag->Value + "</" + tag->Name + ">";
        return out;
    }
    std::string out;
    if (dated)
        out = "[date=" + std::to_string(tag->Date) + "]";
    out += tag->Name + "=" + SyncTagEscapeLine(tag->Value);
    return out;
}

std::string TSyncTags::GetText(bool ForSending) const
{
    std::string out;
    bool first = true;
    for (int i = 0; i < Count(); ++i) {
        // With DropEmpty, a="" and b="1" are sent as b alone, while the cache text keeps both, so
        // a pending deletion survives a restart.
        if (ForSending && DropEmpty && FTags[static_cast<size_t>(i)]->Value.empty())
            continue;
        // The separator depends on a tag having been written, not on the index, so skipped leading
        // tags leave no blank line.
        if (!first && Format == kSyncTagsLines)
            out += "\r\n";
        out += FormatTag(i, ForSending);
        first = false;
    }
    return out;
}

// ---------------------------------------------------------------------------
// TOnlineObjInfo

TOnlineObjInfo::TOnlineObjInfo(TOnlineObjContainer* AContainer, uint32_t ATypeCode, int AFormat)
    : TComponent(AContainer), TypeCode(ATypeCode), FContainer(AContainer), FTags(AFormat)
{
    FTags.OnChange = TSyncTagsEvent(this, &TOnlineObjInfo::TagsChanged);
}

// A tag changed locally (SetValue): stamp the object and report it, now or
// when the update lock ends. Loading from the cache reports nothing.
void TOnlineObjInfo::TagsChanged(TSyncTags* /*Sender*/)
{
    // Line-format tags report a change when their cached text was still XML. Without this check,
    // reading the cache would set LocalMarker and look like a user's edit.
    if (Flags & kObjFlagLoading)
        return;
    LocalMarker = SyncTagsUtcNow();
    if (UpdateLock > 0)
        ++ChangesUnderLock;
    else
        DoChanged();
}

void TOnlineObjInfo::DoChanged()
{
    // A merge decides itself whether values must go back to the server, so its report must not
    // mark the object as modified.
    if (!(Flags & kObjFlagMerging))
        Flags |= kObjFlagModified;
    OnChange(this);
}

void TOnlineObjInfo::BeginUpdate()
{
    ++UpdateLock;
}

// Only the outermost call reports, and only once: three edits under a lock give one save and at
// most one upload. A call without a matching BeginUpdate is ignored.
void TOnlineObjInfo::EndUpdate()
{
    if (UpdateLock <= 0)
        return;
    if (--UpdateLock == 0 && ChangesUnderLock > 0) {
        ChangesUnderLock = 0;
        DoChanged();
    }
}

// An object that has been taken in no longer counts as loading, even while the user changes or the
// client goes online.
bool TOnlineObjInfo::IsLoading() const
{
    if (Marks & kObjMarkLoaded)
        return false;
    return (Marks & kObjMarkRequested) || (FContainer && (FContainer->UserChanging || FContainer->IsGoingOnline()));
}

void TOnlineObjInfo::LoadFromCache(int64_t AServerCounter, int64_t ALocalMarker, std::string_view Text)
{
    Flags |= kObjFlagLoading;
    ServerCounter = AServerCounter;
    LocalMarker = ALocalMarker;
    FTags.LoadFromText(Text, false);
    Flags &= ~kObjFlagLoading;
}

// Called once the server has accepted the object. Empty values have done their work as deletions
// and are removed, and the rest lose their dates, so a later merge no longer treats them as newer
// than the server's copy.
void TOnlineObjInfo::CommitServerCounter(int64_t AServerCounter)
{
    Flags |= kObjFlagCommitting;
    // Backwards, because deleting a tag shifts the ones after it.
    for (int i = FTags.Count() - 1; i >= 0; --i) {
        TSyncTag* tag = FTags.GetTag(i);
        if (tag->Value.empty())
            FTags.DeleteTag(i);
        else
            tag->Date = 0;
    }
    ServerCounter = AServerCounter;
    LocalMarker = 0;
    Flags &= ~(kObjFlagModified | kObjFlagCommitting);
    ChangesUnderLock = 0;
}

void TOnlineObjInfo::MergeFromServer(int64_t AServerCounter, std::string_view Text)
{
    Flags |= kObjFlagMerging;
    // Same counter and no pending edits: both sides already agree, so the text is not even parsed.
    if (AServerCounter == ServerCounter && LocalMarker == 0) {
        SendBusMessage(RM_ONLINEOBJ_RCVED_NOTMOD, TypeCode, reinterpret_cast<LPARAM>(this));
        Flags &= ~kObjFlagMerging;
        return;
    }
    BeginUpdate();
    try {
        TSyncTags server(FTags.Format);
        server.DropEmpty = FTags.DropEmpty;
        server.LoadFromText(Text, true);
        // Local values changed after the server made its copy win.
        std::vector<std::pair<std::string, std::string>> kept;
        for (int i = 0; i < FTags.Count(); ++i) {
            TSyncTag* tag = FTags.GetTag(i);
            // With a server counter of 1000, a tag dated 1200 is kept and one dated 900 gives way
            // to the server's value. Undated tags give way too, and vanish if the server lacks
            // them.
            if (tag->Date > AServerCounter)
                kept.emplace_back(tag->Name, tag->Value);
        }
        FTags.Clear();
        for (int i = 0; i < server.Count(); ++i) {
            TSyncTag* tag = server.GetTag(i);
            FTags.PutTag(tag->Name, tag->Value, 0);
        }
        for (auto& [name, value] : kept) FTags.PutTag(name, value, 0);
        // The server's copy replaces the local state: only the kept values
        // still have to go back.
        if (kept.empty())
            Flags &= ~kObjFlagModified;
        else
            Flags |= kObjFlagModified;
        ServerCounter = AServerCounter;
        LocalMarker = 0;
        // PutTag reports nothing, so the merge is counted by hand to make EndUpdate report it.
        // EndUpdate runs before the merging flag is cleared, since DoChanged looks at that flag.
        ++ChangesUnderLock;
    } catch (...) {
        EndUpdate();
        Flags &= ~kObjFlagMerging;
        throw;
    }
    EndUpdate();
    Flags &= ~kObjFlagMerging;
}

// Everything is reset first, so content from a previous cache cannot remain when the new one has
// no row or is not connected. Without a connection the row-read mark stays off and RequestObjects
// passes the object over.
void TOnlineObjInfo::LoadFromCacheRow()
{
    bool hadContent = FTags.Count() > 0;
    Marks = 0;
    ServerCounter = 0;
    LocalMarker = 0;
    Flags &= ~kObjFlagModified;
    FTags.Clear();
    TADOSimpleBridge* bridge = FContainer ? FContainer->Bridge() : nullptr;
    if (!TADOSimpleBridge::IsConnected(bridge)) {
        if (hadContent)
            SendBusMessage(RM_ONLINEOBJ_NOTLOADED, TypeCode, reinterpret_cast<LPARAM>(this));
        return;
    }
    try {
        TBridgeSelect sel(bridge);
        sel.Open("SELECT * FROM SEROBJ WHERE SO_ID=?", {static_cast<int64_t>(TypeCode)});
        if (sel.Eof()) {
            // Tells SaveToCache to begin with an INSERT.
            Marks |= kObjMarkNoRow;
        } else {
            LoadFromCache(sel.FieldAsInt64(2), sel.FieldAsInt64(3), sel.FieldAsString(4));
        }
        sel.Close();
    } catch (const std::exception& e) {
        WriteLog("TOnlineObjInfo.LoadFromCacheRow " + std::to_string(TypeCode) + " " + e.what());
    }
    // Set even after a failed read; the object is then empty with counter 0 and can still be
    // fetched from the server.
    Marks |= kObjMarkRowRead;
    SendBusMessage(RM_ONLINEOBJ_LOADED, TypeCode, reinterpret_cast<LPARAM>(this));
}

// Failures are logged rather than thrown, so the object in memory stays usable and the caller goes
// on to announce and send it.
void TOnlineObjInfo::SaveToCache()
{
    TADOSimpleBridge* bridge = FContainer ? FContainer->Bridge() : nullptr;
    if (!TADOSimpleBridge::IsConnected(bridge))
        return;
    std::string text = GetText();
    auto insert = [&]() -> int64_t {
        int64_t n = bridge->ExecSQL("INSERT INTO SEROBJ VALUES(?, 0, ?, ?, ?)",
                                    {static_cast<int64_t>(TypeCode), ServerCounter, LocalMarker, text});
        if (n > 0)
            WriteLog(Format("INSERT INTO SEROBJ VALUES(%d, 0, %d, %d, %s)", static_cast<int64_t>(TypeCode),
                            ServerCounter, LocalMarker, SqlQuotedStr(text)), 3);
        return n;
    };
    auto update = [&]() -> int64_t {
        int64_t n = bridge->ExecSQL("UPDATE SEROBJ SET SO_SERMOD=?, SO_LOCMOD=?, SO_SERCNT=? WHERE SO_ID=?",
                                    {ServerCounter, LocalMarker, text, static_cast<int64_t>(TypeCode)});
        if (n > 0)
            WriteLog(Format("UPDATE SEROBJ SET SO_SERMOD=%d, SO_LOCMOD=%d, SO_SERCNT=%s WHERE SO_ID=%d",
                            ServerCounter, LocalMarker, SqlQuotedStr(text), static_cast<int64_t>(TypeCode)), 3);
        return n;
    };
    try {
        int64_t n = 0;
        if (Marks & kObjMarkNoRow) {
            try {
                n = insert();
            } catch (const std::exception&) {
                n = update();  // a row made meanwhile: try once more as an update
            }
        } else {
            n = update();
            if (n == 0)
                n = insert();  // the row went away (or was never read): make it
        }
        // The mark goes only when a row was really written, so after a failure the next save tries
        // the INSERT again.
        if (n > 0)
            Marks &= ~kObjMarkNoRow;
    } catch (const std::exception& e) {
        WriteLog("TOnlineObjInfo.SaveToCache " + std::to_string(TypeCode) + " " + e.what());
    }
}

// ---------------------------------------------------------------------------
// TOnlineObjContainer

TOnlineObjContainer::TOnlineObjContainer(TComponent* AOwner) : TComponent(AOwner) {}

TOnlineObjContainer::~TOnlineObjContainer()
{
    // The token that jobs were bound to goes first, before the objects their answers would touch.
    FAlive.reset();
    if (FOnlineClient)
        RemoveFreeNotification(FOnlineClient);
    FOnlineClient = nullptr;
    // The objects are owned components. They are freed here, while FObjects and this class's
    // Notification still exist, rather than in the base destructor.
    DestroyComponents();
    FObjects.clear();
}

void TOnlineObjContainer::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FOnlineClient)
        FOnlineClient = nullptr;
    auto it = std::find(FObjects.begin(), FObjects.end(), AComponent);
    if (it != FObjects.end())
        FObjects.erase(it);
}

TOnlineObjInfo* TOnlineObjContainer::GetObjectAt(int Index) const
{
    if (Index < 0 || Index >= ObjectCount())
        return nullptr;
    return FObjects[static_cast<size_t>(Index)];
}

TOnlineObjInfo* TOnlineObjContainer::FindObject(uint32_t ATypeCode) const
{
    for (auto* o : FObjects)
        if (o->TypeCode == ATypeCode)
            return o;
    return nullptr;
}

TOnlineObjInfo* TOnlineObjContainer::MakeObject(uint32_t ATypeCode, int AFormat)
{
    auto* obj = new TOnlineObjInfo(this, ATypeCode, AFormat);
    obj->OnChange = TOnlineObjEvent(this, &TOnlineObjContainer::ObjectChanged);
    FObjects.push_back(obj);
    return obj;
}

// The format counts only when the object is made; an existing one is returned in the format it
// has. Without a bridge the object stays empty until SetBridge reads its row.
TOnlineObjInfo* TOnlineObjContainer::GetObject(uint32_t ATypeCode, bool LineFormat)
{
    if (TOnlineObjInfo* found = FindObject(ATypeCode))
        return found;
    TOnlineObjInfo* obj = MakeObject(ATypeCode, LineFormat ? kSyncTagsLines : kSyncTagsXml);
    if (FBridge) {
        obj->LoadFromCacheRow();
        if (IsOnline())
            RequestObjects(false);
    }
    return obj;
}

TOnlineObjInfo* TOnlineObjContainer::OwnObject()
{
    TOnlineObjInfo* own = FindObject(kOwnObjectTypeCode);
    if (!own) {
        own = MakeObject(kOwnObjectTypeCode, kSyncTagsLines);
        own->HighPriority = true;
        if (FBridge)
            own->LoadFromCacheRow();
    }
    return own;
}

bool TOnlineObjContainer::OwnObjectLoaded()
{
    return (OwnObject()->Marks & kObjMarkLoaded) != 0;
}

// Also true when there are no objects at all.
bool TOnlineObjContainer::AllLoaded() const
{
    for (auto* o : FObjects)
        if (!(o->Marks & kObjMarkLoaded))
            return false;
    return true;
}

bool TOnlineObjContainer::IsOnline() const
{
    return FOnlineClient && FOnlineClient->IsOnline();
}

bool TOnlineObjContainer::IsGoingOnline() const
{
    return FOnlineClient && (FOnlineClient->State() & kOnlineGoingOnline);
}

uint32_t TOnlineObjContainer::OwnUserId() const
{
    return FOnlineClient ? FOnlineClient->UserId() : kNoUserId;
}

// Asks for all outstanding objects in one job, each with its cached counter, so the server can
// answer that nothing has changed.
void TOnlineObjContainer::RequestObjects(bool HighOnly)
{
    if (HighOnly)
        OwnObject();
    if (!FOnlineClient)
        return;
    auto job = std::make_unique<TShortMsgJobRcvStoredObjOfflineEx>(
            TShortMsgAnswerEvent(this, &TOnlineObjContainer::ApplyFetchResult));
    job->Name = HighOnly ? "oObjHi" : "oObjLow";
    job->BindReceiver(FAlive);
    for (auto* o : FObjects) {
        // Objects already taken in or on their way are skipped, which makes repeated calls
        // harmless. Those whose row was not read have no counter to send yet.
        if ((o->Marks & (kObjMarkLoaded | kObjMarkRequested)) || !(o->Marks & kObjMarkRowRead))
            continue;
        if (HighOnly && !o->HighPriority)
            continue;
        o->Marks |= kObjMarkRequested;
        // The job's address ties the object to this request, so ForgetFetch can release exactly
        // the objects this job was fetching.
        o->PendingFetch = job.get();
        job->AddEntry(o->TypeCode, OwnUserId(), static_cast<uint32_t>(o->ServerCounter));
    }
    if (job->EntryCount() == 0)
        return;
    TIdJob* raw = job.get();
    if (!FOnlineClient->AddJob(job.release())) {
        // The objects are released before the job is deleted, so none keeps its address and all
        // can be asked for again.
        ForgetFetch(raw);  // refused: nothing waits for it
        delete raw;
    }
}

void TOnlineObjContainer::ForgetFetch(TIdJob* Job)
{
    for (auto* o : FObjects) {
        if (o->PendingFetch != Job)
            continue;
        o->Marks &= ~(kObjMarkLoaded | kObjMarkRequested);
        o->PendingFetch = nullptr;
    }
}

void TOnlineObjContainer::ClearLoadFlags()
{
    for (auto* o : FObjects) {
        o->Marks &= ~(kObjMarkLoaded | kObjMarkRequested);
        o->PendingFetch = nullptr;
    }
}

// Switching the cache rereads every object; with a null bridge this empties them. The announcement
// count starts again because loading does.
void TOnlineObjContainer::SetBridge(TADOSimpleBridge* ABridge)
{
    if (ABridge == FBridge)
        return;
    FBridge = ABridge;
    FAnnouncements = 0;
    for (auto* o : FObjects) o->LoadFromCacheRow();
    if (FBridge && IsOnline())
        RequestObjects(false);
}

void TOnlineObjContainer::SetOnlineClient(TOnlineClient* AClient)
{
    if (!ReplaceComponentRef(FOnlineClient, AClient))
        return;
    if (FBridge && IsOnline())
        RequestObjects(false);
}

void TOnlineObjContainer::AddToOwnObjectList(const uint8_t Id[16], uint32_t Number)
{
    const std::string name = StrToHexText(std::string_view(reinterpret_cast<const char*>(Id), 16));
    TOnlineObjInfo* own = OwnObject();
    std::string list = own->Tags().ReadValue(name);
    std::string num = std::to_string(Number);
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string_view item = std::string_view(list).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // Whole items are compared: adding 2 to "5,12" gives "5,12,2", while adding 12 changes
        // nothing.
        if (item == num)
            return;
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    own->Tags().SetValue(name, list.empty() ? num : list + "," + num);
}

// Saves before sending, so an edit is in the cache even if the upload fails or cannot start.
void TOnlineObjContainer::ObjectChanged(TOnlineObjInfo* Object)
{
    Object->SaveToCache();
    SendBusMessage(RM_ONLINEOBJ_CHANGED, Object->TypeCode, reinterpret_cast<LPARAM>(Object));
    // Nothing is sent before the server's copy has been taken in, as it could overwrite newer
    // values there. The edit waits, and the fetch result triggers the upload.
    if (!(Object->Marks & kObjMarkLoaded) || !(Object->Flags & kObjFlagModified))
        return;
    if (!FOnlineClient || !(Object->HighPriority || IsOnline()))
        return;
    try {
        auto job = std::make_unique<TSIPMJob>(0, 0, OwnUserId(), Object->TypeCode, Object->GetSendText(), 0,
                                              TJobEvent(this, &TOnlineObjContainer::ObjectSent));
        job->Name = "oobj " + std::to_string(Object->TypeCode >> 8);
        job->BindReceiver(FAlive);
        // Ownership passes only when the job is accepted; otherwise the smart pointer frees it.
        if (FOnlineClient->AddJob(job.get()))
            job.release();
    } catch (const std::exception& e) {
        WriteLog("TOnlineObjContainer.ObjectChanged " + std::to_string(Object->TypeCode) + " " + e.what());
    }
}

void TOnlineObjContainer::ObjectSent(TIdJob* Job)
{
    auto* sipm = dynamic_cast<TSIPMJob*>(Job);
    // After an error LocalMarker stays as it was, so when a later fetch answers "not modified" a
    // pending edit is reported and sent again.
    if (!sipm || sipm->HasError())
        return;
    TOnlineObjInfo* obj = FindObject(sipm->TypeCode);
    if (!obj)
        return;
    obj->CommitServerCounter(sipm->Time);
    obj->SaveToCache();
}

void TOnlineObjContainer::ApplyFetchResult(TCustomShortMsgJob* Job, bool& /*FreeAfterDelivery*/)
{
    if (Job->HasError()) {
        ForgetFetch(Job);
        return;
    }
    if (Job->Command != C_GETPM4 && Job->Command != C_GETPM)
        return;
    std::vector<std::unique_ptr<TObject>> records;
    Job->ParseRecords(records);
    for (auto& r : records) {
        auto* rec = static_cast<TCustomShortMsgInfo*>(r.get());
        TOnlineObjInfo* obj = FindObject(rec->TypeCode);
        if (!obj)
            continue;
        // Marked before the merge or DoChanged, because ObjectChanged, reached from there, uploads
        // only objects marked as loaded.
        obj->Marks = (obj->Marks | kObjMarkLoaded) & ~kObjMarkRequested;
        obj->PendingFetch = nullptr;
        // A C_GETPM4 record carries the object's status in w6; a C_GETPM
        // record is always the server's copy.
        const uint32_t status = Job->Command == C_GETPM4 ? static_cast<uint32_t>(rec->TimeAlive) : 0;
        if (status == kObjStatusNotModified) {
            SendBusMessage(RM_ONLINEOBJ_RCVED_NOTMOD, obj->TypeCode, reinterpret_cast<LPARAM>(obj));
            // The server's copy is the one the cache was based on, so only edits made since then
            // need sending; DoChanged sets the modified flag and leads to the upload.
            if (obj->LocalMarker != 0)
                obj->DoChanged();
        } else if (status == kObjStatusNoObject) {
            SendBusMessage(RM_ONLINEOBJ_RCVED_NOTMOD, obj->TypeCode, reinterpret_cast<LPARAM>(obj));
            // The server has nothing under this code, so the local copy is offered whether or not
            // it was edited.
            obj->DoChanged();
        } else {
            obj->MergeFromServer(rec->Time, rec->Text);
        }
    }
    if (Job->Command == C_GETPM4) {
        // An object the answer left out may be asked for again.
        ForgetFetch(Job);
    } else {
        // The server has none of the objects the answer left out. A bus
        // handler reached from a merge may make objects, so the walk goes by
        // index.
        for (size_t i = 0; i < FObjects.size(); ++i) {
            TOnlineObjInfo* o = FObjects[i];
            if (o->PendingFetch != Job)
                continue;
            o->Marks = (o->Marks | kObjMarkLoaded) & ~kObjMarkRequested;
            o->PendingFetch = nullptr;
            // Merged as an empty copy with counter 0: tags with a date survive and are sent,
            // undated ones go.
            o->MergeFromServer(0, std::string());
        }
    }
    if (AllLoaded()) {
        // Carries the number of earlier announcements since the bridge was set, so the first one
        // has 0.
        PostBusMessage(RM_ALLONLINEOBJRCVED, static_cast<WPARAM>(FAnnouncements), 0);
        ++FAnnouncements;
    }
}

// ---------------------------------------------------------------------------
// TSyncState

void TSyncState::Reset()
{
    Steps = 0;
    Done = false;
    Stamp = SyncTagsUtcNow();
}

void TSyncState::SetStep1()
{
    if (Done)
        return;
    Steps |= 1;
    Stamp = SyncTagsUtcNow();
}

// Steps count only in order: 2 needs step 1, and 3 needs both. A step out of turn is ignored and
// does not renew the stamp.
void TSyncState::SetStep2()
{
    if (Done || !(Steps & 1))
        return;
    Steps |= 2;
    Stamp = SyncTagsUtcNow();
}

void TSyncState::SetStep3()
{
    if (Done || (Steps & 3) != 3)
        return;
    Steps |= 4;
    Stamp = SyncTagsUtcNow();
}

// The query itself latches the result: once it has seen all three bits (1 + 2 + 4 = 7), the
// setters do nothing until Reset.
bool TSyncState::IsDone()
{
    if ((Steps & 7) == 7)
        Done = true;
    return Done;
}

// Measured from the last accepted step or Reset, not from the start, so each step gains a fresh
// limit. Exactly kLimitSecs seconds is still in time.
bool TSyncState::IsTimedOut() const
{
    return SyncTagsUtcNow() > Stamp + kLimitSecs;
}
