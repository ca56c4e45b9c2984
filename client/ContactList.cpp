/*
 * Keeps groups of users, mirrors them in a tree view and stores them as text in a file. FGroups,
 * FUsers and FLooseUsers own the contacts; the two id maps and the tree nodes hold plain pointers
 * into them. A change normally updates the contact's node through UpdateNode and then calls
 * Modified, which informs the choosers, stamps the date, saves the file and raises OnChanged.
 * BeginUpdate and EndUpdate gather many changes into one sort and one Modified. LoadFromFile and
 * MergeServerCopy both feed text lines through ApplyLine, and the dates FRCV and FDATE decide
 * whether the local or the server copy wins.
 */
#include "client/ContactList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <set>

#include "SDK/KYVEvents.h"
#include "SDK/UnitLog.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/ExActions.h"
#include "controls/ExVSTree.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/msg/timer.h"
#include "platform/ui/forms.h"

namespace {

// Bit of a user element's status flags that marks typing.
constexpr uint8_t kTypingFlag = 16;
// Where new group ids are counted from (local seconds).
constexpr int64_t kGroupIdEpoch = 1257022800;

// Statuses 0 and 2 count as offline and every other value as online. A user without an element has
// status 0 and so is offline.
bool IsStatusOnline(int status)
{
    return status != 0 && status != 2;
}

// Case-insensitive comparison of ASCII letters; other bytes by value.
int CompareAsciiText(const std::string& a, const std::string& b)
{
    // The first differing byte decides; if there is none, the shorter text comes first. "Ab" and
    // "aC" compare as AB and AC, giving -1, and "ab" against "ABC" gives -1 by length.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 32);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

uint32_t UtcNow()
{
    return static_cast<uint32_t>(LocalDateTimeToUnix(Now()));
}

// Writes the whole text through a synced temporary file and a rename, so a
// crash leaves either the old or the new file. The file is private (0600).
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string& error)
{
    // The temporary file lies in the folder of the target, because rename replaces a file in one
    // step only within a file system.
    std::string tmp = path + ".tmpXXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        error = Format("create %s: %s", tmp, std::string(std::strerror(errno)));
        return false;
    }
    // what names the first step that failed and err keeps its errno, which later calls could
    // overwrite. Once it is set, the remaining steps except close are skipped.
    const char* what = nullptr;
    int err = 0;
    size_t done = 0;
    while (done < data.size()) {
        // write may take just part of the data, so the loop goes on from done. An interrupted call
        // wrote nothing and is repeated.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            what = "write";
            err = errno;
            break;
        }
        done += size_t(n);
    }
    // The data must be on disk before the rename; otherwise a crash could leave the new name on an
    // empty or partial file.
    if (!what && ::fsync(fd) != 0) {
        what = "fsync";
        err = errno;
    }
    if (::close(fd) != 0 && !what) {
        what = "close";
        err = errno;
    }
    // If this fails the old file is untouched, and the temporary one is removed below.
    if (!what && ::rename(tmp.c_str(), path.c_str()) != 0) {
        what = "rename";
        err = errno;
    }
    if (what) {
        ::unlink(tmp.c_str());
        error = Format("%s %s: %s", std::string(what), path, std::string(std::strerror(err)));
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- contacts

TBaseContact::TBaseContact(TBaseContactList* list, int32_t id, std::string name)
    : List(list), ID(id), Name(std::move(name))
{
}

// Asking clears ChangedFlag, so of two calls in a row the first may answer false and the second
// true. A missing picture, current or previous, makes the answer false however often it is asked.
bool TBaseContact::IsUpToDate()
{
    bool upToDate = !ChangedFlag && Image >= 0 && PreviousImage >= 0;
    ChangedFlag = false;
    return upToDate;
}

// Shown state: a contact that should be shown gets a node under its
// parent's node (at root level when the parent has none), one that should
// not loses it; the parent is updated before (so it has its node) and after
// (its counts and its own visibility).
void TBaseContact::UpdateNode()
{
    // The program's own user has no list, and for it this does nothing.
    TBaseContactList* list = List;
    if (!list)
        return;
    bool should = list->ShouldShow(this);
    if (should && Parent)
        Parent->UpdateNode();
    TBaseVirtualTree* tree = list->FTree;
    bool shown = Node != nullptr;
    // A contact that is hidden and stays hidden needs no tree work, and its parent is not updated
    // again.
    if (!should && !shown)
        return;
    // With groups switched off the parent has no node, and its users are added at root level.
    PVirtualNode parentNode = Parent && Parent->Node ? Parent->Node : nullptr;
    if (tree) {
        if (should && shown) {
            tree->InvalidateNode(Node);
        } else if (!should) {
            list->DropNode(this);
        } else {
            // The contact's pointer goes into the node's data, where ContactOf finds it again.
            Node = tree->AddChild(parentNode, this);
        }
        list->Resort(parentNode);
    }
    if (Parent)
        Parent->UpdateNode();
}

void TBaseGroup::UpdateNode()
{
    TBaseContact::UpdateNode();
    TBaseContactList* list = List;
    if (!list || !list->FTree || !Node)
        return;
    list->FTree->SetHasChildren(Node, true);
    // A group without child nodes cannot be opened yet, so Expanded keeps the wish. When the first
    // member gets its node, its UpdateNode calls this method again and the group opens. Collapsing
    // needs no such condition.
    if (list->FTree->Expanded(Node) != Expanded && (Expanded ? !Node->Children.empty() : true))
        list->FTree->SetExpanded(Node, Expanded);
}

// GetName asks the element and not Name, so whoever changes Name has to call this as well.
void TBaseUser::ApplyName()
{
    if (Element)
        Element->SetLocalName(Name);
}

// ---------------------------------------------------------------- the list

std::string TBaseContactList::EmptyTreeText()
{
    return W("Чтобы добавить контакт, нажмите \"Меню -> Новый контакт\"");
}

TBaseContactList::TBaseContactList(TBaseVirtualTree* tree, TBaseCatalog* users)
    : FTree(tree), FUsersCatalog(users)
{
    if (FTree) {
        // The tray notifier's blink shows and hides the informer pictures
        // of users with something unread.
        TInformers* informers = AcquireInformers();
        // The blink event has one receiver; the first list to find it free takes it and later
        // lists leave it alone.
        if (!informers->OnSenderBlink.Assigned())
            informers->OnSenderBlink = TEvent<TObject*, bool>(this, &TBaseContactList::InformerBlink);
        FTree->SetNodeDataSize(sizeof(void*));
        WireTree();
    }
    // Creating the outside group counts as a change. The update holds that change back, and
    // clearing FPendingChanges before EndUpdate drops it, so a new list does not report itself as
    // modified.
    BeginUpdate();
    CreateOutsideGroup();
    FPendingChanges = 0;
    EndUpdate();
    // The own user is kept apart from FUsers. Without a List it fails the tests in UpdateNode,
    // ShouldShow and MoveToGroup, so it gets no node and cannot be put in a group.
    FOwnUser.reset(CreateUser(0, {}));
    FOwnUser->List = nullptr;
    FListener = std::make_unique<TKYVEvents>();
    FListener->SetOnBusMessage(TBusMessageEvent(this, &TBaseContactList::BusMessage));
    AcquireExActionList(this)->Subscribers()->Subscribe(
        this, TDetectDragObjEvent(this, +[](TBaseContactList* self, TObject*, TObject* control,
                                            TDragBaseObj*& obj, bool& handled) {
            TBaseVirtualTree* tree = self->FTree;
            if (handled || !tree)
                return;
            // Answers for a drag from the list or its tree, or for one without a named control
            // while the tree has the focus.
            if (control != self && control != tree && !(control == nullptr && tree->Focused()))
                return;
            TDragBaseObj* made = self->MakeDragObj();
            if (!made)
                return;
            // An object offered by an earlier subscriber is freed before its pointer is
            // overwritten; the new one passes to the caller through obj.
            delete obj;
            obj = made;
            handled = true;
        }),
        nullptr);
}

TBaseContactList::~TBaseContactList()
{
    if (FTree) {
        if (TInformers* informers = Informers()) {
            // Clears the event only if this list is the one that took it, since another list may
            // be using it.
            if (informers->OnSenderBlink == TEvent<TObject*, bool>(this, &TBaseContactList::InformerBlink))
                informers->OnSenderBlink = nullptr;
            ReleaseInformers();
        }
    }
    ReleaseExActionList(this);
    FListener.reset();
    if (FTree) {
        // The tree is emptied while the contacts still exist and the events are still connected:
        // TreeFreeNode reaches the contact of each node it frees.
        FTree->Clear();
        UnwireTree();
    }
    FOwnUser.reset();
    FUserById.clear();
    FGroupById.clear();
    FUsers.clear();
    FLooseUsers.clear();
    FGroups.clear();
}

void TBaseContactList::WireTree()
{
    auto* s = dynamic_cast<TVirtualStringTree*>(FTree);
    // Text and renaming events exist on TVirtualStringTree alone; with another kind of tree the
    // rest is still wired.
    if (s)
        s->OnGetText = TVTGetTextEvent(this, &TBaseContactList::TreeGetText);
    FTree->OnFreeNode = TVTFreeNodeEvent(this, &TBaseContactList::TreeFreeNode);
    FTree->OnCompareNodes = TVTCompareEvent(this, &TBaseContactList::TreeCompare);
    FTree->OnEditing = TVTEditChangingEvent(this, &TBaseContactList::TreeEditing);
    FTree->OnGetImageIndex = TVTGetImageEvent(this, &TBaseContactList::TreeGetImage);
    FTree->OnExpanded = TVTChangeEvent(this, &TBaseContactList::TreeExpandChange);
    FTree->OnCollapsed = TVTChangeEvent(this, &TBaseContactList::TreeExpandChange);
    if (s)
        s->OnNewText = TVTNewTextEvent(this, &TBaseContactList::TreeNewText);
    TVTMiscOptions misc = FTree->MiscOptions();
    misc << toEditable;
    FTree->SetMiscOptions(misc);
    TVTPaintOptions paint = FTree->PaintOptions();
    paint << toShowStaticText;
    FTree->SetPaintOptions(paint);
    if (auto* ex = dynamic_cast<TExVSTree*>(FTree)) {
        ex->SetEmptyText(EmptyTreeText());
        ex->EmptyTextColor = clGrayText;
        ex->SetHideEmptyText(true);
    }
    WirePresentation();
}

void TBaseContactList::UnwireTree()
{
    UnwirePresentation();
    if (auto* s = dynamic_cast<TVirtualStringTree*>(FTree)) {
        s->OnGetText = nullptr;
        s->OnNewText = nullptr;
    }
    FTree->OnFreeNode = nullptr;
    FTree->OnCompareNodes = nullptr;
    FTree->OnEditing = nullptr;
    FTree->OnGetImageIndex = nullptr;
    FTree->OnExpanded = nullptr;
    FTree->OnCollapsed = nullptr;
}

TBaseUser* TBaseContactList::CreateUser(int32_t id, const std::string& name)
{
    return new TBaseUser(this, id, name);
}

void TBaseContactList::CreateOutsideGroup()
{
    auto g = std::make_unique<TBaseGroup>(this, kOutsideGroupId, W("Вне Контактов"));
    TBaseGroup* group = g.get();
    FGroups.push_back(std::move(g));
    FGroupIndexDirty = true;
    FGroupById[group->ID] = group;
    // The group is still empty here, so ShouldShow keeps it out of the tree until it gets a
    // member.
    group->UpdateNode();
    Modified();
}

// ---- updates

void TBaseContactList::BeginUpdate()
{
    // Only the outermost call locks the catalogue and the tree; nested calls just count, and each
    // needs its own EndUpdate.
    if (FUpdateCount++ == 0) {
        if (FUsersCatalog)
            FUsersCatalog->BeginUpdate();
        if (FTree)
            FTree->BeginUpdate();
    }
}

void TBaseContactList::EndUpdate()
{
    // A call without a matching BeginUpdate is ignored, so the count cannot go below zero.
    if (FUpdateCount <= 0)
        return;
    if (--FUpdateCount > 0)
        return;
    // However many sorts were asked for, one is done, and before the tree is unlocked, so it is
    // redrawn in its final order.
    if (FPendingResorts > 0) {
        FPendingResorts = 0;
        if (FTree)
            FTree->SortTree(NoColumn, sdAscending);
    }
    if (FTree)
        FTree->EndUpdate();
    if (FUsersCatalog)
        FUsersCatalog->EndUpdate();
    // FUpdateCount is 0 by now, so Modified acts instead of counting again. Three AddUser calls in
    // one update leave FPendingChanges at 3 and end in a single save.
    if (FPendingChanges > 0) {
        FPendingChanges = 0;
        Modified();
    }
}

// ---- groups

TBaseGroup* TBaseContactList::FindGroup(int32_t id) const
{
    auto it = FGroupById.find(id);
    return it == FGroupById.end() ? nullptr : it->second;
}

TBaseGroup* TBaseContactList::FindGroupByName(const std::string& name) const
{
    for (const auto& g : FGroups)
        if (g->Name == name)
            return g.get();
    return nullptr;
}

TBaseGroup* TBaseContactList::GetStaffGroup()
{
    // The group is known by its fixed id, not its name. Rename gives a renamed staff group another
    // id, so the next call here makes a new one.
    if (TBaseGroup* g = FindGroup(kStaffGroupId))
        return g;
    return FindOrCreateGroup(W("Сотрудники"), kStaffGroupId);
}

int32_t TBaseContactList::NewGroupId() const
{
    // The id is the number of seconds since kGroupIdEpoch, moved up to the next free value. At 500
    // seconds after it, t is 500 and climbs to 1001, the lowest id given out here; a second group
    // made in the same second gets 1002.
    int64_t t = DateTimeToUnix(Now());
    if (t > kGroupIdEpoch)
        t -= kGroupIdEpoch;
    // Brings the number into the range of int32_t before the casts below.
    while (t >= (int64_t(1) << 31))
        t -= 0x7FFFFFFF;
    while (t <= 1000 || FindGroup(static_cast<int32_t>(t)))
        ++t;
    return static_cast<int32_t>(t);
}

TBaseGroup* TBaseContactList::FindOrCreateGroup(const std::string& name, int32_t id)
{
    // An id of 0 asks for a new one. Otherwise the id decides: a group that already has it is
    // returned as it is, even under another name.
    if (id == 0)
        id = NewGroupId();
    if (TBaseGroup* g = FindGroup(id))
        return g;
    auto g = std::make_unique<TBaseGroup>(this, id, name);
    TBaseGroup* group = g.get();
    // Built by appending: g++ 12 warns falsely on a chain of concatenations.
    std::string needle(1, ',');
    // Both texts get a comma at each end so that whole ids match. With 112 collapsed, ",12," is
    // not found in ",112,", while it is found in ",112,12,".
    needle.append(std::to_string(id)).push_back(',');
    std::string collapsed(1, ',');
    collapsed.append(FCollapsedIds).push_back(',');
    if (!FCollapsedIds.empty() && collapsed.find(needle) != std::string::npos)
        group->Expanded = false;
    FGroups.push_back(std::move(g));
    FGroupIndexDirty = true;
    FGroupById[id] = group;
    group->UpdateNode();
    Modified();
    return group;
}

TBaseGroup* TBaseContactList::AddNewGroup()
{
    std::string base = W("Новая группа ");
    std::string name;
    for (int n = 1;; ++n) {
        name = base + std::to_string(n);
        if (!FindGroupByName(name))
            break;
    }
    TBaseGroup* group = FindOrCreateGroup(name, 0);
    SetExpanded(group, true);
    if (FTree && group->Node) {
        FTree->ClearSelection();
        FTree->SetFocusedNode(group->Node);
        FTree->SetSelected(group->Node, true);
        FTree->ScrollIntoView(group->Node, false);
        // Opens the name for editing in place; what the user types arrives in TreeNewText and goes
        // through Rename.
        FTree->EditNode(group->Node, NoColumn);
    }
    return group;
}

void TBaseContactList::DeleteGroup(TBaseGroup* group)
{
    if (!group || group->List != this)
        return;
    // The focus moves away while the group's node still exists to find a neighbour from: the next
    // sibling, the previous one, the parent, then the next node in tree order.
    if (FTree && group->Node && FTree->FocusedNode() == group->Node) {
        PVirtualNode next = FTree->GetNextSibling(group->Node);
        if (!next)
            next = FTree->GetPreviousSibling(group->Node);
        if (!next && group->Node->Parent != FTree->RootNode())
            next = group->Node->Parent;
        if (!next)
            next = FTree->GetNext(group->Node);
        FTree->SetFocusedNode(next);
        if (next)
            FTree->SetSelected(next, true);
    }
    BeginUpdate();
    if (group->IsOutside()) {
        // The outside group itself stays, since other code counts on it, and is just emptied. Its
        // members become loose users and keep their local names, unlike those taken out by
        // RemoveUser.
        std::vector<TBaseUser*> members = group->Members;
        for (TBaseUser* u : members) {
            DropNode(u);
            u->Parent = nullptr;
            MoveUserToLoose(u);
        }
        group->Members.clear();
        group->UpdateNode();
    } else {
        // RemoveUser erases from group->Members, so the loop needs a copy.
        std::vector<TBaseUser*> members = group->Members;
        for (TBaseUser* u : members)
            RemoveUser(u->ID);
        DropNode(group);
        // The map entry goes while the group can still be asked for its ID. Erasing it from
        // FGroups destroys the object, and the caller's pointer is invalid after that.
        FGroupById.erase(group->ID);
        auto it = std::find_if(FGroups.begin(), FGroups.end(), [&](const auto& g) { return g.get() == group; });
        if (it != FGroups.end())
            FGroups.erase(it);
        FGroupIndexDirty = true;
    }
    Modified();
    EndUpdate();
}

void TBaseContactList::GetGroupNames(TStringList* strings, bool withOutsideGroup) const
{
    if (!strings)
        return;
    for (const auto& g : FGroups)
        if (withOutsideGroup || !g->IsOutside())
            strings->Add(g->Name);
}

// ---- users

TBaseUser* TBaseContactList::AddUser(int32_t id, const std::string& name, TBaseGroup* group,
                                     const std::string& groupName)
{
    // The id must not be in the list yet, because its entry in FUserById would be overwritten; the
    // callers here look it up first.
    std::unique_ptr<TBaseUser> u(CreateUser(id, name));
    TBaseUser* user = u.get();
    if (FUsersCatalog)
        user->Element = dynamic_cast<TUserElement*>(FUsersCatalog->FindOrAddElement(id));
    user->Status = static_cast<uint8_t>(GetStatus(user));
    user->Image = GetUserImage(user);
    user->ApplyName();
    // A given group wins over groupName. If neither leads to a group, the user is stored without a
    // parent and not shown.
    user->Parent = group ? group : FindGroupByName(groupName);
    FUsers.push_back(std::move(u));
    FUserById[id] = user;
    if (user->Parent)
        user->Parent->Members.push_back(user);
    user->UpdateNode();
    Modified();
    return user;
}

TBaseUser* TBaseContactList::FindListUser(int32_t id) const
{
    auto it = FUserById.find(id);
    return it == FUserById.end() ? nullptr : it->second;
}

TBaseUser* TBaseContactList::FindUser(int32_t id) const
{
    // The signed-in user is answered by FOwnUser, even if the list holds an entry with that id.
    // Its ID is filled in here since it was created with 0.
    if (FOwnUser && id != 0 && FUsersCatalog && id == GetCurrentUserID(FUsersCatalog)) {
        FOwnUser->ID = id;
        return FOwnUser.get();
    }
    return FindListUser(id);
}

TBaseUser* TBaseContactList::FindOrAddUser(int32_t id, bool allowOutside)
{
    BeginUpdate();
    TBaseUser* user = FindUser(id);
    // The own user is returned unchanged. Another known user who is in no group moves to the
    // outside group if the caller allows it.
    if (user && user != FOwnUser.get()) {
        if (!user->Parent && allowOutside)
            MoveToGroup(user, OutsideGroup());
    } else if (!user) {
        TBaseElement* element = FUsersCatalog ? FUsersCatalog->FindOrAddElement(id) : nullptr;
        // CanAddToOutsideGroup refuses a missing or invisible element. Such an id gets a loose
        // user, which is neither shown nor saved and does not count as a change.
        if (allowOutside && CanAddToOutsideGroup(element)) {
            TBaseGroup* outside = OutsideGroup();
            SetExpanded(outside, true);
            user = AddUser(id, {}, outside, {});
        } else {
            std::unique_ptr<TBaseUser> u(CreateUser(id, {}));
            user = u.get();
            user->Element = dynamic_cast<TUserElement*>(element);
            user->Status = static_cast<uint8_t>(GetStatus(user));
            user->Image = GetUserImage(user);
            FLooseUsers.push_back(std::move(u));
            FUserById[id] = user;
        }
    }
    // Saved without sending; inside an outer update the changes stay
    // pending for it.
    bool changed = false;
    // A count of 1 means that no outer update is open. The pending changes are taken away before
    // EndUpdate, which would otherwise call Modified and send the list.
    if (FUpdateCount == 1) {
        changed = FPendingChanges > 0;
        FPendingChanges = 0;
        if (changed && FLoaded) {
            FDATE = UtcNow();
            SaveToFile();
        }
    }
    EndUpdate();
    // Has to follow EndUpdate, because NotifyListChange stays silent while an update is open.
    if (changed)
        NotifyListChange();
    return user;
}

void TBaseContactList::TakeUserFromLoose(TBaseUser* user)
{
    auto it = std::find_if(FLooseUsers.begin(), FLooseUsers.end(), [&](const auto& u) { return u.get() == user; });
    if (it == FLooseUsers.end())
        return;
    // Just the owning pointer moves to the other vector. The user stays at the same address, so
    // FUserById, the tree and callers can go on using it.
    FUsers.push_back(std::move(*it));
    FLooseUsers.erase(it);
}

void TBaseContactList::MoveUserToLoose(TBaseUser* user)
{
    auto it = std::find_if(FUsers.begin(), FUsers.end(), [&](const auto& u) { return u.get() == user; });
    if (it == FUsers.end())
        return;
    FLooseUsers.push_back(std::move(*it));
    FUsers.erase(it);
}

void TBaseContactList::RemoveUser(int32_t id)
{
    // Takes the user out of its group without destroying it: it becomes a loose user, FUserById
    // still finds it, and pointers to it stay valid. A user who is in no group is left alone.
    TBaseUser* user = FindListUser(id);
    if (!user || !user->Parent)
        return;
    TBaseGroup* group = user->Parent;
    DropNode(user);
    auto& m = group->Members;
    m.erase(std::remove(m.begin(), m.end(), user), m.end());
    user->Parent = nullptr;
    MoveUserToLoose(user);
    user->Name.clear();
    user->ApplyName();
    // Runs after the member has left, so the outside group disappears along with its last user.
    group->UpdateNode();
    Modified();
}

void TBaseContactList::MoveToGroup(TBaseUser* user, TBaseGroup* group)
{
    if (!user || user->List != this || user->Parent == group)
        return;
    // The node hangs below the old group's node and cannot stay; UpdateNode makes a new one below
    // the new group.
    DropNode(user);
    if (TBaseGroup* old = user->Parent) {
        auto& m = old->Members;
        m.erase(std::remove(m.begin(), m.end(), user), m.end());
        user->Parent = nullptr;
        // The old group is updated once the user is gone from Members, as its visibility may
        // depend on whether any are left.
        old->UpdateNode();
    }
    user->Parent = group;
    if (group) {
        TakeUserFromLoose(user);
        // Guards against listing a user twice in one group.
        if (std::find(group->Members.begin(), group->Members.end(), user) == group->Members.end())
            group->Members.push_back(user);
        group->UpdateNode();
    } else {
        // A user in no group is a loose user: known, not shown, not written.
        MoveUserToLoose(user);
    }
    user->Image = GetUserImage(user);
    user->UpdateNode();
    Modified();
}

void TBaseContactList::ClearUserNames()
{
    // Renames many users within one update, so the list is saved once at the end.
    BeginUpdate();
    for (const auto& u : FUsers)
        if (!u->Name.empty())
            Rename(u.get(), std::string());
    EndUpdate();
}

bool TBaseContactList::HasRenamedUsers() const
{
    for (const auto& u : FUsers)
        if (!u->Name.empty())
            return true;
    return false;
}

void TBaseContactList::FillElementList(std::vector<TBaseElement*>& list) const
{
    for (const auto& u : FUsers)
        if (u->Parent && u->Element)
            list.push_back(u->Element);
}

bool TBaseContactList::CanAddToOutsideGroup(TBaseElement* element)
{
    auto* ue = dynamic_cast<TUserElement*>(element);
    if (!ue || !ue->IsVisible())
        return false;
    // A visible user may be added when the list does not know them, or when they are loose or
    // already outside. Membership in an ordinary group rules it out.
    TBaseUser* user = FindListUser(ue->ID());
    return !user || GroupKind(user) != 0;
}

// ---- names

bool TBaseContactList::CanRename(TBaseContact* contact, std::string& name) const
{
    // The length is tested in bytes and before trimming, so surrounding blanks count towards the
    // limit.
    if (!contact || name.size() > kMaxContactNameLength)
        return false;
    // A line break would split the stored line and lose the rest of the list.
    if (name.find_first_of("\r\n") != std::string::npos)
        return false;
    // Trims the caller's string itself; Rename relies on this to store the trimmed name.
    name = std::string(TrimBlanks(name));
    if (auto* group = dynamic_cast<TBaseGroup*>(contact)) {
        if (group->IsOutside() || name.empty())
            return false;
        // Group names must be unique, but a group may keep its own.
        TBaseGroup* other = FindGroupByName(name);
        return !other || other == group;
    }
    // An empty name is allowed for a user and takes the local name away; for a group it was
    // refused above.
    if (auto* user = dynamic_cast<TBaseUser*>(contact))
        return name != GetName(user);
    return false;
}

bool TBaseContactList::Rename(TBaseContact* contact, std::string name)
{
    if (!contact || contact->Name == name)
        return false;
    // The name is compared a second time because trimming may have made it equal to the present
    // one: "Team " passes the first test and becomes "Team".
    if (!CanRename(contact, name) || contact->Name == name)
        return false;
    contact->Name = name;
    // A renamed staff group gives up its fixed id, leaving it free for a new staff group. The map
    // entry has to be moved to the new id, or FindGroup would no longer find this group.
    if (auto* group = dynamic_cast<TBaseGroup*>(contact); group && group->ID == kStaffGroupId) {
        FGroupById.erase(group->ID);
        group->ID = NewGroupId();
        FGroupById[group->ID] = group;
    }
    contact->ApplyName();
    contact->UpdateNode();
    Modified();
    return true;
}

std::string TBaseContactList::GetName(const TBaseContact* contact)
{
    if (!contact)
        return {};
    // For a user the displayed name comes from the element, and Name holds just the local one.
    // Without an element, or when asking it fails, the result is empty.
    if (auto* user = dynamic_cast<const TBaseUser*>(contact)) {
        if (!user->Element)
            return {};
        try {
            return user->Element->GetName();
        } catch (const std::exception&) {
            return {};
        }
    }
    return contact->Name;
}

int TBaseContactList::GetStatus(const TBaseContact* contact)
{
    auto* user = dynamic_cast<const TBaseUser*>(contact);
    return user && user->Element ? user->Element->Status() : 0;
}

bool TBaseContactList::IsOnline(const TBaseContact* contact)
{
    return IsStatusOnline(GetStatus(contact));
}

bool TBaseContactList::IsTyping(const TBaseUser* user)
{
    return user && user->Element && (user->Element->StatusFlags() & kTypingFlag);
}

void TBaseContactList::SetTyping(TBaseUser* user, bool on)
{
    if (!user || !user->Element)
        return;
    try {
        // Changes the typing bit and keeps the others: flags of 3 become 19 when switched on and 3
        // again when switched off.
        uint8_t flags = user->Element->StatusFlags();
        user->Element->SetStatusFlags(on ? uint8_t(flags | kTypingFlag) : uint8_t(flags & ~kTypingFlag));
    } catch (const std::exception&) {
        // A failed flag change only leaves the typing mark as it was.
    }
}

int TBaseContactList::GroupKind(const TBaseUser* user)
{
    // Gives 0 for a member of an ordinary group, 1 for one in the outside group and 2 for a user
    // without group or list.
    if (!user || !user->List || !user->Parent)
        return 2;
    return user->Parent->IsOutside() ? 1 : 0;
}

// ---- look

void TBaseContactList::SetInformerImage(TBaseUser* user, int image)
{
    if (!user || user->InformerImage == image)
        return;
    // A picture of 0 or above keeps an offline user visible under FHideOffline, so the node may
    // have to appear or go; a repaint would not be enough.
    user->InformerImage = image;
    user->UpdateNode();
}

void TBaseContactList::SetExpanded(TBaseGroup* group, bool on)
{
    if (!group || group->Expanded == on)
        return;
    // Folding is a matter of display: Modified is not called, so the list is neither saved nor
    // sent for it.
    group->Expanded = on;
    group->UpdateNode();
}

void TBaseContactList::SetStyle(TBaseGroup* group, const TContactGroupStyle& style)
{
    if (!group || group->Style == style)
        return;
    group->Style = style;
    group->UpdateNode();
    Modified();
}

TColor TBaseContactList::GetBackColor(const TBaseContact* contact, TColor defaultColor) const
{
    // clNone in a style means that no colour is chosen. A group uses its own Background, a user
    // the MemberBackground of the group, and defaultColor fills in when that is clNone.
    TColor c = clNone;
    if (auto* g = dynamic_cast<const TBaseGroup*>(contact))
        c = g->Style.Background;
    else if (contact && contact->Parent)
        c = contact->Parent->Style.MemberBackground;
    return c == clNone ? defaultColor : c;
}

void TBaseContactList::SetShowGroups(bool on)
{
    if (FShowGroups == on)
        return;
    FShowGroups = on;
    BeginUpdate();
    // Users hang either below their group or at the root, so their nodes are dropped and made
    // anew. The groups are updated in between, to have their nodes ready, or gone, before the
    // users look for them.
    for (const auto& u : FUsers)
        DropNode(u.get());
    for (const auto& g : FGroups)
        g->UpdateNode();
    for (const auto& u : FUsers)
        u->UpdateNode();
    ++FPendingResorts;
    EndUpdate();
    NotifyListChange();
}

void TBaseContactList::SetHideOffline(bool on)
{
    if (FHideOffline == on)
        return;
    FHideOffline = on;
    BeginUpdate();
    // Each user is tested again with the new setting, which adds or removes its node. The groups
    // follow, because a user whose node changes updates its parent.
    for (const auto& u : FUsers)
        u->UpdateNode();
    EndUpdate();
    NotifyListChange();
}

void TBaseContactList::SetShowCounts(bool on)
{
    if (FShowCounts == on)
        return;
    FShowCounts = on;
    if (FTree)
        FTree->InvalidateView();
}

void TBaseContactList::SetSortByStatus(bool on)
{
    if (FSortByStatus == on)
        return;
    FSortByStatus = on;
    Refresh();
}

void TBaseContactList::SetShortenNames(bool on)
{
    if (FShortenNames == on)
        return;
    FShortenNames = on;
    if (FTree)
        FTree->InvalidateView();
}

void TBaseContactList::SetInformerPhase(bool on)
{
    if (FInformerPhase == on)
        return;
    FInformerPhase = on;
    if (!FTree)
        return;
    // Repaints just the users who have an informer picture; the blink changes nothing for the
    // others.
    for (const auto& u : FUsers)
        if (u->Node && u->InformerImage >= 0)
            FTree->InvalidateNode(u->Node);
}

void TBaseContactList::InformerBlink(TObject*, bool phase)
{
    SetInformerPhase(phase);
}

void TBaseContactList::Refresh()
{
    if (!FTree)
        return;
    // During an update the sort is put off, and EndUpdate does it once for all requests.
    if (FUpdateCount > 0) {
        ++FPendingResorts;
        return;
    }
    FTree->SortTree(NoColumn, sdAscending);
    FTree->InvalidateView();
}

void TBaseContactList::Resort(PVirtualNode parent)
{
    if (!FTree)
        return;
    if (FUpdateCount > 0) {
        ++FPendingResorts;
        return;
    }
    FTree->Sort(parent, NoColumn, sdAscending);
}

bool TBaseContactList::ShouldShow(const TBaseContact* contact) const
{
    // The outside group shows only while it has members, an ordinary group whenever groups are
    // switched on, even if empty.
    if (auto* g = dynamic_cast<const TBaseGroup*>(contact))
        return g->IsOutside() ? !g->Members.empty() : FShowGroups;
    auto* u = dynamic_cast<const TBaseUser*>(contact);
    if (!u || !u->Parent || u->List != this)
        return false;
    // With offline users hidden, one still shows while something is unread (InformerImage of 0 or
    // above), while the picture is fading or while highlighted.
    if (!FHideOffline || IsOnline(u) || u->InformerImage >= 0 || u->FadeStep > 0)
        return true;
    return FHighlighted && u->Element == FHighlighted;
}

// A presence change: the picture follows (faded when the user stays
// shown), and the node when the shown state changes.
void TBaseContactList::StatusChanged(TBaseUser* user)
{
    if (!user)
        return;
    user->Status = static_cast<uint8_t>(GetStatus(user));
    bool shown = user->Node != nullptr;
    // Visibility stays as it was, so a new picture is enough. A user who remains hidden is marked,
    // which makes the next IsUpToDate answer false.
    if (ShouldShow(user) == shown) {
        if (!shown)
            user->ChangedFlag = true;
        SetPicture(user, GetUserImage(user));
        return;
    }
    // The picture is set first, so that a node added by UpdateNode starts with the new one.
    SetPicture(user, GetUserImage(user));
    user->UpdateNode();
}

void TBaseContactList::DropNode(TBaseContact* contact)
{
    if (!contact || !contact->Node)
        return;
    PVirtualNode node = contact->Node;
    // The pointer is cleared before the node is deleted, so that nothing called during the
    // deletion finds a contact with a dying node.
    contact->Node = nullptr;
    if (FTree) {
        // The node's children (a group's members) forget their nodes too.
        for (PVirtualNode c : node->Children)
            if (TBaseContact* child = ContactOf(c))
                child->Node = nullptr;
        FTree->DeleteNode(node);
    }
}

// ---- selection and tree

TBaseContact* TBaseContactList::ContactOf(PVirtualNode node) const
{
    if (!FTree || !node)
        return nullptr;
    void** slot = FTree->GetNodeData(node);
    return slot ? static_cast<TBaseContact*>(*slot) : nullptr;
}

TBaseContact* TBaseContactList::GetSelected() const
{
    return FTree ? ContactOf(FTree->FocusedNode()) : nullptr;
}

std::string TBaseContactList::GetSelectedGroupName() const
{
    TBaseContact* c = GetSelected();
    TBaseGroup* g = dynamic_cast<TBaseGroup*>(c);
    if (!g && c)
        g = c->Parent;
    return g && !g->IsOutside() ? g->Name : std::string();
}

TContactHit TBaseContactList::HitTestAt(int x, int y, TBaseContact*& contact) const
{
    contact = nullptr;
    if (!FTree)
        return chNothing;
    THitInfo info;
    FTree->GetHitTestInfoAt(x, y, info);
    contact = ContactOf(info.HitNode);
    bool onImage = info.HitPositions.Contains(hiOnNormalIcon);
    if (dynamic_cast<TBaseGroup*>(contact))
        return onImage ? chGroupImage : chGroup;
    if (dynamic_cast<TBaseUser*>(contact))
        return onImage ? chUserStateImage : chUser;
    contact = nullptr;
    return chNothing;
}

void TBaseContactList::HighlightUser(TBaseElement* element)
{
    // Set before UpdateNode, since ShouldShow reads it: this is how an offline user who is hidden
    // gets a node to select. Null, or an element that is not a user, ends the highlight.
    FHighlighted = dynamic_cast<TUserElement*>(element);
    if (!FHighlighted)
        return;
    TBaseUser* user = FindListUser(FHighlighted->ID());
    if (!user || !user->Parent)
        return;
    user->UpdateNode();
    if (FTree && user->Node) {
        FTree->ClearSelection();
        FTree->SetFocusedNode(user->Node);
        FTree->SetSelected(user->Node, true);
        FTree->ScrollIntoView(user->Node, false);
    }
}

TDragBaseObj* TBaseContactList::MakeDragObj() const
{
    TBaseContact* c = GetSelected();
    if (!c)
        return nullptr;
    // Held by a unique_ptr so that the early return for a user without an element frees it;
    // release hands it to the caller.
    auto obj = std::make_unique<TDragBaseObj>(const_cast<TBaseContactList*>(this));
    if (auto* u = dynamic_cast<TBaseUser*>(c)) {
        if (!u->Element)
            return nullptr;
        obj->SetMainElement(u->Element);
    } else if (auto* g = dynamic_cast<TBaseGroup*>(c)) {
        // A group is dragged as the elements of its members. Members without one are left out, and
        // an empty group still gives an object.
        for (TBaseUser* m : g->Members)
            if (m->Element)
                obj->AddElement(m->Element, true);
    }
    obj->Caption = GetName(c);
    return obj.release();
}

TBaseGroup* TBaseContactList::FindBestGroupForFolder(TBaseElement* folder)
{
    if (!folder)
        return nullptr;
    // Every user element below the folder, each once; a loop in the links
    // is walked once.
    std::set<TBaseElement*> seen{folder};
    std::set<TBaseElement*> users;
    std::vector<TBaseElement*> todo{folder};
    while (!todo.empty()) {
        TBaseElement* e = todo.back();
        todo.pop_back();
        for (TBaseElement* child : e->Children()) {
            // An element seen before is neither counted nor walked again, which also ends the walk
            // when links form a loop.
            if (!seen.insert(child).second)
                continue;
            if (dynamic_cast<TUserElement*>(child))
                users.insert(child);
            todo.push_back(child);
        }
    }
    TBaseGroup* best = nullptr;
    for (const auto& g : FGroups) {
        g->MatchCount = 0;
        for (TBaseUser* m : g->Members)
            if (m->Element && users.count(m->Element))
                ++g->MatchCount;
        // The group with most of the folder's users wins. If one group holds one of them and
        // another two, MatchCount is 1 and 2 and the second is chosen; on a tie the earlier group
        // stays. Without a match the result is null.
        if (g->MatchCount > 0 && (!best || g->MatchCount > best->MatchCount))
            best = g.get();
    }
    return best;
}

std::string TBaseContactList::GetCollapsedGroups() const
{
    std::string ids;
    for (const auto& g : FGroups) {
        if (g->Expanded)
            continue;
        if (!ids.empty())
            ids += ',';
        ids += std::to_string(g->ID);
    }
    return ids;
}

// ---- tree callbacks

void TBaseContactList::TreeGetText(TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVTTextType type,
                                   std::string& text)
{
    TBaseContact* c = ContactOf(node);
    if (!c)
        return;
    if (type == ttNormal) {
        // Normal text is the name. The static text beside it is given to groups alone: with two of
        // five members online it reads "(2,5)".
        text = GetName(c);
        return;
    }
    auto* g = dynamic_cast<TBaseGroup*>(c);
    if (!g || !FShowCounts)
        return;
    int online = 0;
    for (TBaseUser* m : g->Members)
        if (IsOnline(m))
            ++online;
    text = Format("(%d,%d)", online, static_cast<int>(g->Members.size()));
}

int TBaseContactList::GroupIndex(const TBaseGroup* group) const
{
    // TreeCompare asks for positions many times during a sort, so they are kept in a map. It is
    // rebuilt when the groups were marked as changed or their number differs.
    if (FGroupIndexDirty || FGroupIndex.size() != FGroups.size()) {
        FGroupIndex.clear();
        for (size_t i = 0; i < FGroups.size(); ++i)
            FGroupIndex[FGroups[i].get()] = int(i);
        FGroupIndexDirty = false;
    }
    auto it = FGroupIndex.find(group);
    return it == FGroupIndex.end() ? -1 : it->second;
}

void TBaseContactList::TreeFreeNode(TBaseVirtualTree*, PVirtualNode node)
{
    if (TBaseContact* c = ContactOf(node))
        if (c->Node == node)
            c->Node = nullptr;
}

void TBaseContactList::TreeCompare(TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int& result)
{
    TBaseContact* x = ContactOf(a);
    TBaseContact* y = ContactOf(b);
    auto* gx = dynamic_cast<TBaseGroup*>(x);
    auto* gy = dynamic_cast<TBaseGroup*>(y);
    if (gx && gy) {
        // The outside group goes to the end, and the others keep their order in FGroups instead of
        // being sorted by name.
        if (gx->IsOutside() != gy->IsOutside()) {
            result = gx->IsOutside() ? 1 : -1;
            return;
        }
        result = CompareInts(GroupIndex(gx), GroupIndex(gy));
        return;
    }
    // Groups and users can meet at root level when groups are switched off and the outside group
    // is still shown; the group goes first.
    if (gx || gy) {
        result = gx ? -1 : 1;
        return;
    }
    if (!x || !y) {
        result = 0;
        return;
    }
    if (FSortByStatus) {
        // Online users come before offline ones, and names decide within each part.
        bool ox = IsOnline(x), oy = IsOnline(y);
        if (ox != oy) {
            result = ox ? -1 : 1;
            return;
        }
    }
    result = CompareAsciiText(GetName(x), GetName(y));
}

void TBaseContactList::TreeEditing(TBaseVirtualTree*, PVirtualNode node, TColumnIndex, bool& allowed)
{
    TBaseContact* c = ContactOf(node);
    auto* g = dynamic_cast<TBaseGroup*>(c);
    // The outside group cannot be renamed, so its editor does not open; Rename would refuse the
    // new name anyway.
    allowed = c && !(g && g->IsOutside());
}

void TBaseContactList::TreeNewText(TBaseVirtualTree*, PVirtualNode node, TColumnIndex, const std::string& text)
{
    if (TBaseContact* c = ContactOf(node))
        Rename(c, text);
}

void TBaseContactList::TreeExpandChange(TBaseVirtualTree* tree, PVirtualNode node)
{
    if (auto* g = dynamic_cast<TBaseGroup*>(ContactOf(node)))
        g->Expanded = tree->Expanded(node);
}

void TBaseContactList::TreeGetImage(TBaseVirtualTree*, PVirtualNode node, TVTImageKind kind, TColumnIndex,
                                    bool&, int& index)
{
    // For other kinds of picture the index is left as the tree set it.
    if (kind != ikNormal && kind != ikSelected)
        return;
    TBaseContact* c = ContactOf(node);
    if (auto* g = dynamic_cast<TBaseGroup*>(c)) {
        index = GetGroupImage(g);
        return;
    }
    auto* u = dynamic_cast<TBaseUser*>(c);
    if (!u)
        return;
    // The informer picture wins during its blink phase, then the previous picture while a change
    // fades, then the current one.
    if (FInformerPhase && u->InformerImage >= 0)
        index = u->InformerImage;
    else if (u->FadeStep > 0 && u->PreviousImage >= 0)
        index = u->PreviousImage;
    else
        index = u->Image;
}

// ---- the text

void TBaseContactList::ApplyLine(const std::string& line, size_t index, int32_t defaultGroupId,
                                 TBaseGroup*& current, int& counter, std::vector<TBaseContact*>* kept, bool merge)
{
    // current carries the group from its line to the member lines after it, so the order of the
    // lines decides membership. Empty and unreadable lines are skipped and the rest of the text
    // still counts.
    switch (ClassifyContactLine(line)) {
    case TContactLineKind::kEmpty:
    case TContactLineKind::kBad:
        return;
    case TContactLineKind::kGroup: {
        TContactGroupLine g;
        if (!ParseContactGroupLine(line, g))
            return;
        // A group line without an id gets one here: the default group when merging, or one made
        // from its position when loading, so a line at index 3 becomes group 13.
        int32_t id = g.HasId ? g.Id : (merge ? defaultGroupId : static_cast<int32_t>(index + 10));
        TBaseGroup* group = FindGroup(id);
        if (!group)
            group = FindOrCreateGroup(g.Name, id);
        else if (merge && !group->IsOutside() && group->Name != g.Name)
            group->Name = g.Name;
        group->Style = g.Style;
        // Groups and members share one counter, so Order records their places in the text for
        // SortByOrder.
        group->Order = ++counter;
        group->UpdateNode();
        current = group;
        if (kept)
            kept->push_back(group);
        return;
    }
    case TContactLineKind::kMember: {
        TContactMemberLine m;
        if (!ParseContactMemberLine(line, m))
            return;
        // Member lines before the first group line go to the staff group.
        if (!current)
            current = GetStaffGroup();
        // The search covers loose users too, so a user met earlier is moved into the group and not
        // created a second time.
        TBaseUser* user = FindListUser(m.UserId);
        if (user) {
            user->Name = m.LocalName;
            user->ApplyName();
            MoveToGroup(user, current);
            // MoveToGroup returns early when the user is already in this group, so the new name is
            // brought to the tree here.
            user->UpdateNode();
        } else {
            user = AddUser(m.UserId, m.LocalName, current, {});
        }
        user->Order = ++counter;
        if (kept)
            kept->push_back(user);
        return;
    }
    }
}

void TBaseContactList::LoadFromFile()
{
    // Set even if the file cannot be read, because Modified saves and sends only once the list is
    // loaded; a first contact list has to be saved too.
    FLoaded = true;
    FHighlighted = nullptr;
    std::ifstream in(FFileName, std::ios::binary);
    if (in && !FFileName.empty()) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> lines = SplitContactListText(text);
        BeginUpdate();
        if (!lines.empty()) {
            // The first line is the header with dates and version; groups and members start at
            // index 1.
            TContactListHeader h = ParseContactListHeader(lines[0]);
            FDATE = h.Date;
            FRCV = h.Rcv;
            FSavedVer = h.Ver;
        }
        TBaseGroup* current = nullptr;
        int counter = 2;
        for (size_t i = 1; i < lines.size(); ++i)
            ApplyLine(lines[i], i, kStaffGroupId, current, counter, nullptr, false);
        // Reading the file is no change: nothing is saved or sent.
        FPendingChanges = 0;
        // The collapsed ids serve the groups made by this load; groups created later start open.
        FCollapsedIds.clear();
        EndUpdate();
    }
    UpdateEmptyText();
    NotifyListChange();
}

void TBaseContactList::GetListText(std::vector<std::string>& lines, bool serverForm) const
{
    lines.clear();
    lines.push_back(FormatContactListHeader(FDATE, FRCV, serverForm));
    // Walks the groups and their members, so loose users are left out of the text. serverForm
    // affects the header alone.
    for (const auto& g : FGroups) {
        lines.push_back(FormatContactGroupLine(g->ID, g->Style, g->Name));
        for (TBaseUser* u : g->Members)
            lines.push_back(FormatContactMemberLine(u->ID, u->Name));
    }
}

std::string TBaseContactList::GetListText(bool serverForm) const
{
    std::vector<std::string> lines;
    GetListText(lines, serverForm);
    return JoinContactListLines(lines);
}

bool TBaseContactList::SaveToFile()
{
    if (FFileName.empty())
        return false;
    std::string error;
    if (!WriteFileAtomically(FFileName, GetListText(false), error)) {
        WriteLog(Format("contact list not saved: %s", error), 0);
        return false;
    }
    return true;
}

void TBaseContactList::Modified()
{
    // Inside an update the change is just counted, and EndUpdate comes back here once.
    if (FUpdateCount > 0) {
        ++FPendingChanges;
        return;
    }
    if (FLoaded) {
        // Walks a copy, so a chooser may detach itself while it is being told.
        for (TContactListChooser* c : std::vector<TContactListChooser*>(FChoosers))
            c->ContactListChanged();
        // Stamped before saving, so that the file's header carries the new date.
        FDATE = UtcNow();
        SaveToFile();
        // When the server holds a copy of a newer version, the change is kept locally and not
        // sent, so that copy is not replaced by an older form.
        if (FServerVer <= kContactListVersion)
            Changed();
        // Cleared after Changed, so a receiver of OnChanged can still read why the list is being
        // sent.
        FLastMergeNote.clear();
    }
    NotifyListChange();
}

void TBaseContactList::Changed()
{
    OnChanged(this);
    FSavedVer = kContactListVersion;
}

void TBaseContactList::SetReceivedDate(uint32_t stamp)
{
    // Equal dates mean that the server has everything: CheckResend then finds nothing to do until
    // the next change moves FDATE ahead.
    FRCV = FDATE = stamp;
    SaveToFile();
}

void TBaseContactList::CheckResend()
{
    // With FRCV at 900 and FDATE at 1000 there is a change the server has not confirmed, so the
    // list is stamped, saved and sent again.
    if (FRCV < FDATE)
        Modified();
}

void TBaseContactList::SortByOrder()
{
    // The sort is stable, so contacts with equal Order keep their places.
    auto byOrder = [](const auto& a, const auto& b) { return a->Order < b->Order; };
    std::stable_sort(FGroups.begin(), FGroups.end(), byOrder);
    FGroupIndexDirty = true;
    std::stable_sort(FUsers.begin(), FUsers.end(), byOrder);
    for (const auto& g : FGroups)
        std::stable_sort(g->Members.begin(), g->Members.end(),
                         [](const TBaseUser* a, const TBaseUser* b) { return a->Order < b->Order; });
    // The request is only counted, so the caller needs an open update whose EndUpdate sorts the
    // tree.
    ++FPendingResorts;
}

void TBaseContactList::MergeServerCopy(uint32_t stamp, std::string_view text)
{
    std::vector<std::string> lines = SplitContactListText(text);
    FServerVer = lines.empty() ? 0 : ContactHeaderItem(lines[0], "VER");
    // The server's copy is older than what this program last exchanged with it, so the local list
    // is sent instead.
    if (FRCV > stamp) {
        FLastMergeNote = Format(W("дата %d > %d "), FRCV, stamp);
        Modified();
        return;
    }
    // The local list changed after the server's copy was made. With FRCV 100, FDATE 150 and stamp
    // 120 the first test fails, this one holds and the local list wins, unless the server's
    // version is newer.
    if (FDATE > stamp) {
        if (FServerVer > kContactListVersion)
            return;
        FLastMergeNote = Format(W("были offline изменения %d > %d "), FDATE, stamp);
        Modified();
        return;
    }
    if (lines.empty()) {
        FLastMergeNote = W("на сервере пустой");
        Modified();
        return;
    }
    // A copy in a newer version is not merged, and the local list stays as it is.
    if (FServerVer > kContactListVersion)
        return;
    if (FServerVer < kContactListVersion) {
        FLastMergeNote = Format(W("версия на сервере старая %d < %d saved %d"), FServerVer, kContactListVersion,
                                FSavedVer);
        // The server's copy is of an older version. A local list that already went out in the
        // current version is sent again; otherwise the old copy is merged below.
        if (FSavedVer >= kContactListVersion) {
            Modified();
            return;
        }
    }
    // Rebuild from the server's copy.
    BeginUpdate();
    // Local names are wiped from the whole catalogue first; the member lines set those that still
    // apply.
    if (auto* users = dynamic_cast<TCatalogUsers*>(FUsersCatalog))
        users->ClearLocalNames();
    // Starts with all present contacts but the outside group and strikes out those the server
    // names. What remains was removed elsewhere.
    std::set<TBaseContact*> pending;
    for (const auto& u : FUsers)
        pending.insert(u.get());
    for (const auto& g : FGroups)
        if (!g->IsOutside())
            pending.insert(g.get());
    std::vector<TBaseContact*> kept;
    TBaseGroup* current = nullptr;
    int counter = 2;
    for (size_t i = 1; i < lines.size(); ++i)
        ApplyLine(lines[i], i, kStaffGroupId, current, counter, &kept, true);
    for (TBaseContact* c : kept)
        pending.erase(c);
    std::vector<TBaseGroup*> dropGroups;
    // Collected before anything is removed, since RemoveUser and DeleteGroup change the vectors
    // being walked. Users of the outside group stay even if the server's copy lacks them.
    std::vector<int32_t> dropUsers;
    for (const auto& g : FGroups)
        if (pending.count(g.get()))
            dropGroups.push_back(g.get());
    for (const auto& u : FUsers)
        if (pending.count(u.get()) && GroupKind(u.get()) != 1)
            dropUsers.push_back(u->ID);
    for (int32_t id : dropUsers)
        RemoveUser(id);
    for (TBaseGroup* g : dropGroups)
        DeleteGroup(g);
    SortByOrder();
    // The merge is no local change. Without this EndUpdate would call Modified, stamp a new date
    // and send the server its own copy back.
    FPendingChanges = 0;
    FRCV = stamp;
    // For a server copy of version 1 or lower, Modified is called instead. The update is still
    // open, so it counts a change, and the merged list is saved and sent at the end of the update.
    if (FServerVer > 1)
        SaveToFile();
    else
        Modified();
    EndUpdate();
    UpdateEmptyText();
    NotifyListChange();
}

void TBaseContactList::Clear()
{
    if (auto* ex = dynamic_cast<TExVSTree*>(FTree))
        ex->SetHideEmptyText(true);
    // Dates and versions are reset even if the list was never loaded, so the next server copy is
    // judged without old values.
    FRCV = FDATE = FServerVer = FSavedVer = 0;
    if (!FLoaded)
        return;
    BeginUpdate();
    // The nodes go before the contacts, because TreeFreeNode still reaches the contact behind each
    // one.
    if (FTree)
        FTree->Clear();
    FHighlighted = nullptr;
    FUserById.clear();
    FGroupById.clear();
    FUsers.clear();
    FLooseUsers.clear();
    FGroups.clear();
    FGroupIndexDirty = true;
    FChoosers.clear();
    CreateOutsideGroup();
    // Unloaded and without pending changes, the list passes EndUpdate without a save, so the
    // emptied list does not overwrite the user's file.
    FLoaded = false;
    FPendingChanges = 0;
    FPendingResorts = 0;
    EndUpdate();
    NotifyListChange();
}

void TBaseContactList::AttachChooser(TContactListChooser* chooser)
{
    // Ignores null and a chooser that is already attached, so each is told of a change once.
    if (chooser && std::find(FChoosers.begin(), FChoosers.end(), chooser) == FChoosers.end())
        FChoosers.push_back(chooser);
}

void TBaseContactList::DetachChooser(TContactListChooser* chooser)
{
    FChoosers.erase(std::remove(FChoosers.begin(), FChoosers.end(), chooser), FChoosers.end());
}

bool TBaseContactList::HasGroupedUsers() const
{
    for (const auto& u : FUsers)
        if (u->Parent)
            return true;
    return false;
}

void TBaseContactList::UpdateEmptyText()
{
    // The hint for an empty list is hidden as soon as one user is in a group; empty groups do not
    // hide it.
    if (auto* ex = dynamic_cast<TExVSTree*>(FTree))
        ex->SetHideEmptyText(HasGroupedUsers());
}

void TBaseContactList::NotifyListChange()
{
    // Inside an update this does nothing and nothing is counted, so callers that need the event
    // raise it after EndUpdate.
    if (FUpdateCount == 0)
        OnListChange(this);
}

void TBaseContactList::BusMessage(TObject*, TMessage& message)
{
    if (message.Msg == RM_IMAGE_CHANGED && message.WParam == 2) {
        // One user (lparam its id) or several (0: every grouped user is
        // looked at again).
        int32_t id = static_cast<int32_t>(message.LParam);
        // Locks the tree alone and not the whole list: a presence change is no change of the list
        // and must not lead to a save. Users in no group are passed over, as they are not shown.
        if (FTree)
            FTree->BeginUpdate();
        for (const auto& u : FUsers)
            if (u->Parent && (id == 0 || u->ID == id))
                StatusChanged(u.get());
        if (FTree)
            FTree->EndUpdate();
    } else if (message.Msg == RM_INFORMER_UPDATE) {
        // Here WParam is the user's id and LParam the picture; an id that is not in the list is
        // ignored.
        if (TBaseUser* u = FindListUser(static_cast<int32_t>(message.WParam)))
            SetInformerImage(u, static_cast<int>(message.LParam));
    }
}
