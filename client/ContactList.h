#pragma once
// The contact-list model: the user's own arrangement of other users into
// named groups, shown in a virtual tree, kept in the local file
// "profile.dat" and, in a shorter form, as the contact-list object on the
// server. The text form is read and written line by line through
// ContactListText.h.
//
// A contact-list user is always tied to a user element of the users
// catalogue: presence, flags and the display name come from the element;
// the list adds the group, the order and an optional local name.
//
// Views bind to the model through the tree it is given (each node carries
// one pointer, its TBaseContact), through OnChanged (a change the server
// should hear of) and OnListChange (any change of groups, members, names
// or styles, for windows that show counts or menus of groups). The model
// opens no windows.
//
// Ownership: the list owns its groups and users (grouped and loose) and its
// own-user record; a group's member list does not own. Tree nodes point at
// contacts and never own them; a freed node makes its contact forget it.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/ContactListText.h"
#include "platform/core/object.h"
#include "platform/core/stringlist.h"
#include "platform/vtree/VirtualTrees.h"

class TBaseCatalog;
class TBaseElement;
class TUserElement;
class TKYVEvents;
class TBaseContactList;
class TBaseGroup;
class TDragBaseObj;
class TTimer;
class TBitmap;
struct TMessage;

// The fixed group of users that wrote to us without being added to a group.
inline constexpr int32_t kOutsideGroupId = 1;
// The staff group, made on demand for members placed without a group.
inline constexpr int32_t kStaffGroupId = 2;
// Longest name Rename accepts, in characters.
inline constexpr size_t kMaxContactNameLength = 60;
// The users catalogue's number.
inline constexpr int kUsersCatalogNumber = 2;

class TBaseContact : public TObject {
public:
    TBaseContact(TBaseContactList* list, int32_t id, std::string name);
    ~TBaseContact() override = default;

    // True when the changed flag is clear and both pictures are known; it
    // always clears the changed flag. Decides whether a picture change is
    // animated.
    virtual bool IsUpToDate();
    // Passes the name on where it lives outside the list (users: the
    // element's local name). Nothing here.
    virtual void ApplyName() {}
    // Gives the contact a node, drops it or repaints it, as its shown
    // state asks.
    virtual void UpdateNode();

    PVirtualNode Node = nullptr;
    bool Shown() const { return Node != nullptr; }
    TBaseContactList* List = nullptr;  // none for the own-user record
    int Image = -1;
    int PreviousImage = -1;
    int FadeStep = 0;
    bool ChangedFlag = false;
    int Order = 0;
    int32_t ID = 0;
    std::string Name;
    TBaseGroup* Parent = nullptr;
};

class TBaseUser;

class TBaseGroup : public TBaseContact {
public:
    using TBaseContact::TBaseContact;
    void UpdateNode() override;

    bool IsOutside() const { return ID == kOutsideGroupId; }

    int MatchCount = 0;
    TContactGroupStyle Style;
    std::vector<TBaseUser*> Members;  // not owned, in order
    bool Expanded = true;
};

class TBaseUser : public TBaseContact {
public:
    using TBaseContact::TBaseContact;
    void ApplyName() override;

    uint8_t Status = 0;     // presence number last seen: 0 unknown, 1 online, 2 offline, 3 away, 4 n/a
    int InformerImage = -1;
    TUserElement* Element = nullptr;
};

// A view that shows the list another way (the contact chooser) and wants
// to be filled again after each change.
class TContactListChooser {
public:
    virtual ~TContactListChooser() = default;
    virtual void ContactListChanged() = 0;
};

// HitTest answers.
enum TContactHit { chNothing = 0, chGroup = 1, chGroupImage = 2, chUser = 3, chUserStateImage = 4 };

class TBaseContactList : public TObject {
public:
    // `tree` may be nullptr (a list without a view: nothing is shown);
    // `users` is the users catalogue where elements are found (may be
    // nullptr: users then have no element). Neither is owned.
    TBaseContactList(TBaseVirtualTree* tree, TBaseCatalog* users);
    ~TBaseContactList() override;
    TBaseContactList(const TBaseContactList&) = delete;
    TBaseContactList& operator=(const TBaseContactList&) = delete;

    // ---- updates
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // ---- groups
    TBaseGroup* FindGroup(int32_t id) const;
    TBaseGroup* FindGroupByName(const std::string& name) const;
    TBaseGroup* GetStaffGroup();
    // id 0 asks for a new id. An existing group of that id comes back
    // unchanged.
    TBaseGroup* FindOrCreateGroup(const std::string& name, int32_t id);
    // The next "Новая группа N" with a new id, expanded, selected and in
    // name editing when there is a tree.
    TBaseGroup* AddNewGroup();
    // The fixed group 1 is only emptied; any other group is removed with
    // its members (they become loose users).
    void DeleteGroup(TBaseGroup* group);
    // A new group id (local time based, above 1000, unused).
    int32_t NewGroupId() const;
    void GetGroupNames(TStringList* strings, bool withOutsideGroup) const;
    const std::vector<std::unique_ptr<TBaseGroup>>& Groups() const { return FGroups; }
    TBaseGroup* OutsideGroup() const { return FindGroup(kOutsideGroupId); }

    // ---- users
    TBaseUser* AddUser(int32_t id, const std::string& name, TBaseGroup* group, const std::string& groupName);
    // The own-user record for the signed-in user's id, else a grouped, else
    // a loose user; nullptr when unknown.
    TBaseUser* FindUser(int32_t id) const;
    TBaseUser* FindOrAddUser(int32_t id, bool allowOutside);
    void RemoveUser(int32_t id);
    void MoveToGroup(TBaseUser* user, TBaseGroup* group);
    const std::vector<std::unique_ptr<TBaseUser>>& Users() const { return FUsers; }
    const std::vector<std::unique_ptr<TBaseUser>>& LooseUsers() const { return FLooseUsers; }
    TBaseUser* OwnUser() const { return FOwnUser.get(); }
    void ClearUserNames();
    bool HasRenamedUsers() const;
    void FillElementList(std::vector<TBaseElement*>& list) const;
    // Whether the element may join the fixed group 1: a visible user that
    // is not in an ordinary group.
    virtual bool CanAddToOutsideGroup(TBaseElement* element);

    // ---- names
    // Trims the name in place; false when it is refused.
    bool CanRename(TBaseContact* contact, std::string& name) const;
    // True when the name was taken.
    bool Rename(TBaseContact* contact, std::string name);
    // The display text of a contact: a user's element name, a group's name.
    static std::string GetName(const TBaseContact* contact);
    static int GetStatus(const TBaseContact* contact);
    static bool IsOnline(const TBaseContact* contact);
    static bool IsTyping(const TBaseUser* user);
    static void SetTyping(TBaseUser* user, bool on);
    // 0 ordinary group, 1 the fixed group 1, 2 no group or no list.
    static int GroupKind(const TBaseUser* user);

    // ---- look
    void SetInformerImage(TBaseUser* user, int image);
    void SetExpanded(TBaseGroup* group, bool on);
    void SetStyle(TBaseGroup* group, const TContactGroupStyle& style);
    TColor GetBackColor(const TBaseContact* contact, TColor defaultColor) const;
    bool ShowGroups() const { return FShowGroups; }
    void SetShowGroups(bool on);
    bool HideOffline() const { return FHideOffline; }
    void SetHideOffline(bool on);
    bool ShowCounts() const { return FShowCounts; }
    void SetShowCounts(bool on);
    bool SortByStatus() const { return FSortByStatus; }
    void SetSortByStatus(bool on);
    bool ShortenNames() const { return FShortenNames; }
    void SetShortenNames(bool on);
    void Refresh();
    void Resort(PVirtualNode parent);
    // Whether the contact has (or should have) a node now.
    bool ShouldShow(const TBaseContact* contact) const;
    // The user's presence was seen to change: caches the status and
    // updates the node.
    virtual void StatusChanged(TBaseUser* user);
    // The picture of a user's presence in the image registry: the pencil
    // while an online user types, else its status strip at its presence
    // number; -1 without an element or a registry (ContactTree.cpp).
    virtual int GetUserImage(TBaseUser* user);

    // ---- presentation (ContactTree.cpp)
    // The picture of a group: BTN_EXPAND_COLLAPS at 2 x state + expanded,
    // state 2 with a member online, 1 with a member's status known, else 0.
    int GetGroupImage(const TBaseGroup* group) const;
    // Gives the user a new picture; a change of a user whose pictures are
    // up to date starts its fade from the previous one.
    void SetPicture(TBaseUser* user, int image);
    // One tick of the fade animation: every animated user one step on.
    void AnimationStep();
    bool AnimationRunning() const;
    // The off-screen picture of the fade, while an animation runs.
    TBitmap* FadeBitmap() const { return FFadeBitmap.get(); }
    // The opacity (0..255) of the new picture at a fade step.
    static int FadeOpacity(int step);
    // Inside the tree: whether `dragged` may be dropped on `target`, and
    // the drop itself.
    bool CanDropInside(const TBaseContact* dragged, const TBaseContact* target) const;
    void DropInside(TBaseContact* dragged, TBaseContact* target);
    // From another control: the users its drag object gives (and the
    // folder they came from, or nullptr); false when none may be added.
    bool CollectDropUsers(TObject* source, std::vector<TUserElement*>& users, TBaseElement*& folder);
    // Adds or moves the users into the group the drop aims at: the group
    // under the cursor (target), else the group named like the folder,
    // else the staff group.
    void DropUsers(const std::vector<TUserElement*>& users, TBaseElement* folder, TBaseContact* target);

    // ---- selection and tree
    TBaseContact* GetSelected() const;
    std::string GetSelectedGroupName() const;
    // What lies at a client point of the tree.
    TContactHit HitTestAt(int x, int y, TBaseContact*& contact) const;
    // The group holding most users below the folder element (the first on
    // a tie); nullptr when no group holds one.
    TBaseGroup* FindBestGroupForFolder(TBaseElement* folder);
    void HighlightUser(TBaseElement* element);
    TUserElement* HighlightedElement() const { return FHighlighted; }
    TBaseVirtualTree* Tree() const { return FTree; }
    TBaseCatalog* UsersCatalog() const { return FUsersCatalog; }
    // The contact a node shows, or nullptr.
    TBaseContact* ContactOf(PVirtualNode node) const;
    // Builds the drag object of the focused contact (a user's element as
    // the main element, a group's members); nullptr without a focused node.
    TDragBaseObj* MakeDragObj() const;

    // ---- collapsed groups
    std::string GetCollapsedGroups() const;
    void SetCollapsedGroups(const std::string& ids) { FCollapsedIds = ids; }

    // ---- file, server copy
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& name) { FFileName = name; }
    // Reads the local file (a missing one leaves an empty loaded list).
    void LoadFromFile();
    // The lines of the list (header first) in the local or the server form.
    void GetListText(std::vector<std::string>& lines, bool serverForm) const;
    std::string GetListText(bool serverForm) const;
    // Writes the local form to the file (atomically, mode 0600); false
    // (logged) when it could not be written.
    bool SaveToFile();
    // Adopts, refuses or answers a server copy by its stamp and version.
    void MergeServerCopy(uint32_t stamp, std::string_view text);
    void SetReceivedDate(uint32_t stamp);
    void CheckResend();
    // After every change: saves, and tells OnChanged while the server's
    // format is ours.
    void Modified();
    void Clear();

    // ---- choosers
    void AttachChooser(TContactListChooser* chooser);
    void DetachChooser(TContactListChooser* chooser);

    // ---- state
    bool Loaded() const { return FLoaded; }
    uint32_t RCV() const { return FRCV; }
    uint32_t DATE() const { return FDATE; }
    uint32_t ServerVer() const { return FServerVer; }
    uint32_t SavedVer() const { return FSavedVer; }
    const std::string& LastMergeNote() const { return FLastMergeNote; }
    bool InformerPhase() const { return FInformerPhase; }
    void SetInformerPhase(bool on);

    // A change the server copy should follow (the list's text changed).
    TNotifyEvent OnChanged;
    // Any change of groups, members, names, styles or the loaded state;
    // windows showing the list's counts or its group names refresh on it.
    TNotifyEvent OnListChange;

    // The empty-tree text of a TExVSTree.
    static std::string EmptyTreeText();

protected:
    virtual TBaseUser* CreateUser(int32_t id, const std::string& name);
    // Tells OnChanged and marks the saved version ours.
    virtual void Changed();
    // A grouped or loose user only (never the own-user record).
    TBaseUser* FindListUser(int32_t id) const;

private:
    friend class TBaseContact;
    friend class TBaseGroup;

    void WireTree();
    void UnwireTree();
    void CreateOutsideGroup();
    void ApplyLine(const std::string& line, size_t index, int32_t defaultGroupId, TBaseGroup*& current,
                   int& counter, std::vector<TBaseContact*>* kept, bool merge);
    void UpdateEmptyText();
    void NotifyListChange();
    void SortByOrder();
    void DropNode(TBaseContact* contact);
    void TakeUserFromLoose(TBaseUser* user);
    void MoveUserToLoose(TBaseUser* user);
    bool HasGroupedUsers() const;
    void BusMessage(TObject* sender, TMessage& message);
    void InformerBlink(TObject* sender, bool phase);
    int GroupIndex(const TBaseGroup* group) const;

    // Tree callbacks.
    void TreeGetText(TBaseVirtualTree* tree, PVirtualNode node, TColumnIndex column, TVTTextType type,
                     std::string& text);
    void TreeFreeNode(TBaseVirtualTree* tree, PVirtualNode node);
    void TreeCompare(TBaseVirtualTree* tree, PVirtualNode a, PVirtualNode b, TColumnIndex column, int& result);
    void TreeEditing(TBaseVirtualTree* tree, PVirtualNode node, TColumnIndex column, bool& allowed);
    void TreeNewText(TBaseVirtualTree* tree, PVirtualNode node, TColumnIndex column, const std::string& text);
    void TreeExpandChange(TBaseVirtualTree* tree, PVirtualNode node);
    void TreeGetImage(TBaseVirtualTree* tree, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                      bool& ghosted, int& index);
    // Presentation callbacks (ContactTree.cpp).
    void WirePresentation();
    void UnwirePresentation();
    void TreePaintText(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                       TVTTextType type);
    void TreeBeforeCellPaint(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                             TRect cell);
    void TreeAfterCellPaint(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                            TRect cell);
    void TreeShortenString(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                           const std::string& text, int width, std::string& result, bool& done);
    void TreeDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept);
    void TreeDragDrop(TObject* sender, TObject* source, int x, int y);
    void AnimationTimer(TObject* sender);
    void PaintFade(TCanvas* canvas, TBaseUser* user, PVirtualNode node, TColumnIndex column);

    TBaseVirtualTree* FTree;
    std::vector<std::unique_ptr<TBaseGroup>> FGroups;  // display order; group 1 always there
    bool FShowGroups = true;
    bool FHideOffline = false;
    bool FInformerPhase = false;
    bool FShortenNames = false;
    std::vector<TContactListChooser*> FChoosers;  // not owned
    bool FLoaded = false;
    bool FSortByStatus = true;
    std::unique_ptr<TBaseUser> FOwnUser;
    TUserElement* FHighlighted = nullptr;
    bool FShowCounts = true;
    uint32_t FRCV = 0;
    uint32_t FDATE = 0;
    std::string FFileName;
    uint32_t FServerVer = 0;
    uint32_t FSavedVer = 0;
    std::vector<std::unique_ptr<TBaseUser>> FUsers;       // in a group
    std::vector<std::unique_ptr<TBaseUser>> FLooseUsers;  // known, in no group
    // Lookups by id, so a long list (or a long copy from the server) is
    // read in linear time.
    std::unordered_map<int32_t, TBaseUser*> FUserById;    // grouped and loose
    std::unordered_map<int32_t, TBaseGroup*> FGroupById;
    // Place of each group in FGroups for the tree's sort; rebuilt when the
    // groups changed.
    mutable std::unordered_map<const TBaseGroup*, int> FGroupIndex;
    mutable bool FGroupIndexDirty = true;
    int FUpdateCount = 0;
    int FPendingChanges = 0;
    int FPendingResorts = 0;
    TBaseCatalog* FUsersCatalog;
    std::string FCollapsedIds;
    std::string FLastMergeNote;
    std::unique_ptr<TKYVEvents> FListener;
    // Presentation state.
    std::unique_ptr<TTimer> FAnimationTimer;  // 170 ms, on while a picture fades
    std::unique_ptr<TBitmap> FFadeBitmap;     // made while a fade runs
    int FAnimationActivity = 0;               // a tick is running
    bool FImagesHeld = false;                 // one reference on the image registry
};
