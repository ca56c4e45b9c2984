#pragma once
// TFrameViewBoard: the forums page of the work window. On the left the
// tree of the forums the user may read (unread counts, subscription
// state), on the right the notices of the selected forum with a tool bar
// of commands and filters (sender, text search, deleted notices, the
// focused notice's thread), below them the preview of the focused notice.
//
// The notice list reads lazily like the messages page: one result set of
// the rows' keys per load, a row read when it is first shown; notices the
// forum worker stores later are added from a query above the highest chain
// number shown instead of a reload. A notice shown in the preview for two
// seconds turns read and its read mark waits for the report to the user's
// other installations.
//
// GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "IPM/forums/ForumStore.h"
#include "IPM/messages/ListPageFilters.h"
#include "catalogue/BaseCatalog.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"
#include "platform/vtree/VirtualTrees.h"

class TBaseCatContainer;
class TBridgeSelect;
class TCatEdit;
class TDragBaseObj;
class TCommandElement;
class TExPopupMenu;
class TExVSTree;
class TFilterList;
class TForumController;
class TForumElement;
class TForumLoader;
class TFSEdit;
class TIdJob;
class TKYVEventsEx;
struct TMessage;
class TOneElementFilter;
class TOnlineObjInfo;
class TProgressContainer;
class TRFControlIPM;
class TSearchFilter;
class TTimer;
class TWTSpeedButton;

// What the notice list's statement is built from.
struct TBoardQueryInput {
  int ForumId = 0;
  bool Descending = true;     // newest first
  int SortColumn = 3;         // 0 importance, 3 date, 4 author, 6 text
  bool Topic = false;         // only the thread of RootServerId/RootNumber
  uint32_t RootServerId = 0, RootNumber = 0;
  bool ShowDeleted = false;   // deleted notices stay in the list
  int MinIncrement = 0;       // > 0: only chain numbers above it
  bool Search = false;
  std::string SearchText;
  bool Sender = false;
  std::vector<int> SenderIds;  // the user, or the users under the element
};

// The list's statement: mode 0 the whole SELECT, 1 the ORDER BY part
// alone, 2 the conditions alone. The search text reaches it only as a
// quoted LIKE pattern whose special characters are bracketed.
std::string BuildBoardQuery(int Mode, const TBoardQueryInput& In);
// "объявление" for 1, else N and "объявление"/"объявления"/"объявлений"
// by the Russian rule of the last digits.
std::string NoticeCountText(int Count);
// One exported or copied notice: "<time> <author>: <subject>" CR LF
// "<body>"; the time "hh:nn" for a notice of today, else "dd.mm.yy hh:nn".
std::string NoticeExportLine(int64_t Date, int64_t Today, const std::string& Author, const std::string& Subject,
                             const std::string& Body);
// The proposed export file name: the forum's name, characters a file name
// cannot hold and blanks as "_", with ".txt".
std::string BoardExportFileName(const std::string& ForumName);

// Flags of a row.
inline constexpr uint16_t kBoardRowUnread = 0x01;
inline constexpr uint16_t kBoardRowDeleted = 0x02;
inline constexpr uint16_t kBoardRowImportant = 0x04;
inline constexpr uint16_t kBoardRowAdded = 0x100;  // added since the load

// The record of one row, made when the row is first shown.
struct TFVBRec : TObject {
  uint16_t Flags = 0;
  bool Loaded = false;
  uint32_t ServerId = 0, Number = 0;
  uint32_t RootServerId = 0, RootNumber = 0;
  uint32_t ParentServerId = 0, ParentNumber = 0;
  int64_t Date = 0;
  int SenderId = 0;
  int IncrementId = 0;
  TBaseElement* Author = nullptr;
  std::string Subject;  // present notices that open a thread only
  std::string Text;     // plain text of the body, at most 200 characters
  int RecNo = -1;       // 0-based row of the load's set; -1 for rows added since

  bool Unread() const { return Flags & kBoardRowUnread; }
  bool Deleted() const { return Flags & kBoardRowDeleted; }
  bool Important() const { return Flags & kBoardRowImportant; }
};

class TFrameViewBoard : public TPanel {
 public:
  // The controller is not owned and must outlive the page.
  TFrameViewBoard(TComponent* AOwner, TForumController* Forums);
  ~TFrameViewBoard() override;

  // ---- controls
  TPanel* PnlForumList = nullptr;
  TExVSTree* ForumsTree = nullptr;
  TSplitter* SplitterForums = nullptr;
  TPanel* pBarNotices = nullptr;
  TWTSpeedButton* sbNewNotice = nullptr;
  TWTSpeedButton* sbReplyNotice = nullptr;
  TWTSpeedButton* sbDelNotice = nullptr;
  TWTSpeedButton* sbDoSubscribe = nullptr;
  TWTSpeedButton* sbForumSettings = nullptr;
  TWTSpeedButton* sbTogleDelViewInNotices = nullptr;
  TCheckBox* chCatBrdUser = nullptr;
  TCatEdit* CatBrdUser = nullptr;
  TCheckBox* chBrdSearch = nullptr;
  TFSEdit* eBrdSearch = nullptr;
  TWTSpeedButton* sbTopicFilter = nullptr;
  TExVSTree* VTree = nullptr;
  TSplitter* SplitterNotices = nullptr;
  TPanel* PanelNoticeMsg = nullptr;
  TRFControlIPM* Preview = nullptr;
  TExPopupMenu* PMenuAll = nullptr;
  TExPopupMenu* PMenuForumList = nullptr;
  TTimer* ReadTimer = nullptr;
  // One shot, 100 ms after the last focus change, batch or scroll: the
  // command buttons (when an update is pending) and the thread button.
  TTimer* UpdateTimer = nullptr;

  // ---- the work window
  void Setup(TBaseCatContainer* Container, TProgressContainer* Progress);
  void SetActive(bool Active);
  bool Active() const { return FActive; }
  void RestoreLayout();
  void SaveLayout();
  void SetSortDescending(bool Descending);
  // Cut cells end with "..." only while this is on.
  void SetShowEllipsis(bool On);
  void ShowFromElement(TBaseElement* Element);
  // The forum tree again from the catalogue (forums added, rights changed).
  void RefillForums();
  // Selects the forum (0: the first subscribed one, else the first).
  void SelectForum(int ForumId);
  int ForumId() const { return FForumId; }
  TForumController* Controller() const { return FForums; }
  TForumElement* Forum() const;

  // ---- list
  void ReloadNotices();
  // After a worker batch: deleted notices leave (or show as deleted), new
  // ones join without a reload.
  void ApplyBatch(const std::set<std::pair<uint32_t, uint32_t>>& Deleted);
  // The row of a node, read now when not yet read; nullptr for none.
  TFVBRec* Row(PVirtualNode Node);
  // The node showing the notice, nullptr when none does.
  PVirtualNode FindNode(uint32_t ServerId, uint32_t Number);
  void FocusNotice(PVirtualNode Node);
  // The notice in the preview turns read (the read timer's work).
  void MarkCurrentRead();
  const std::string& LastQuery() const { return FLastQuery; }
  int SortColumn() const { return FSortColumn; }
  bool SortDescending() const { return FDescending; }
  void SortBy(int Column);
  TFilterList* Filters() const { return FLists->Filters(); }
  TSearchFilter* SearchFilter() const { return FLists->Search(); }
  TOneElementFilter* SenderFilter() const { return FLists->Sender(); }
  void SetShowDeleted(bool On);
  void SetTopic(bool On);
  // The focused notice's thread (0, 0 without one).
  std::pair<uint32_t, uint32_t> Thread() const { return {FRootSer, FRootNum}; }

  // ---- commands
  void NewNotice();
  void ReplyNotice();
  void EditNotice();
  // The selected own notices, deleted or prolonged after the question.
  void DeleteSelected(bool Prolong);
  void DeleteOlder(int64_t Seconds);
  void MarkAllRead();
  bool ExportSelected();
  void CopySelected();
  std::vector<std::string> SelectedLines();
  // The update timer's work now: the command buttons and the thread
  // button.
  void UpdateButtons();
  // True while the update timer waits to run.
  bool UpdatePending() const;
  // Shrinks the buttons, the sender picker and the search edit in
  // proportion when the tool bar is narrower than they need.
  void FitToolBar();
  // The hover preview: the notice under the mouse shows while the option
  // is on (and the focused column is not the text's).
  void SetHoverPreview(bool On) { FHoverPreview = On; }
  void HoverNotice(PVirtualNode Node);
  // The subscription panel under the subscription button.
  void ShowSubscriptions();
  // The list as the target of element actions and as a drag source: the
  // focused row's author (or his organisation in its column) as main
  // element, with the elements of the visible author columns; without a
  // focused row the sender filter's element. nullptr when there is none.
  // The caller owns the object.
  TDragBaseObj* MakeDragObj();

  // The user's forum subscriptions (the server-kept object); may be null.
  std::function<TOnlineObjInfo*()> SubscriptionObject;
  // The signed-in user.
  int UserId() const;

  // Hooks (tests): the yes/no question and the error box; empty: a
  // message box.
  std::function<bool(const std::string& Text)> OnConfirm;
  std::function<void(const std::string& Text)> OnError;

 private:
  TBoardQueryInput QueryInput(bool WithSender);
  void ReadRow(PVirtualNode Node, TFVBRec& Rec);
  void FillRecord(TFVBRec& Rec, TBridgeSelect& Set);
  void ShowNotice(PVirtualNode Node);
  void MarkRowRead(TFVBRec* Rec, PVirtualNode Node);
  void FiltersChanged(TObject* Sender);
  void FocusChanged(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column);
  void GetText(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, TVTTextType Type,
               std::string& Text);
  void PaintText(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                 TVTTextType Type);
  void BeforeCellPaint(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                       TRect Rect);
  void GetImage(TBaseVirtualTree* Sender, PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column,
                bool& Ghosted, int& Index);
  void GetHint(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, std::string& Hint);
  void FreeNode(TBaseVirtualTree* Sender, PVirtualNode Node);
  void HeaderClick(TVTHeader* Sender, TColumnIndex Column, TMouseButton Button, TShiftState Shift, int X, int Y);
  void TreeDblClick(TObject* Sender);
  void TreeKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void TreeMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void BarResize(TObject* Sender);
  void ShortenString(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                     const std::string& Text, int Width, std::string& Result, bool& Done);
  void ForumGetText(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, TVTTextType Type,
                    std::string& Text);
  void ForumPaintText(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                      TVTTextType Type);
  void ForumGetImage(TBaseVirtualTree* Sender, PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column,
                     bool& Ghosted, int& Index);
  void ForumFocusChanged(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column);
  void SetForum(int ForumId);
  void OnEvent(TObject* Sender);
  void MenuPopup(TObject* Sender);
  void ReadTimerTick(TObject* Sender);
  void UpdateTimerTick(TObject* Sender);
  // Restarts the update timer; with Pending the buttons are updated too.
  void RestartUpdateTimer(bool Pending);
  void UpdateCommandButtons();
  void UpdateTopicButton();
  // Present notices of the focused thread in the rows on screen.
  int ThreadRowsOnScreen();
  void TreeScrolled(TBaseVirtualTree* Sender, int DeltaX, int DeltaY);
  void ColumnDividerDblClick(TVTHeader* Sender, TColumnIndex Column);
  // The width the text column needs for its widest cell among the rows
  // read so far.
  int TextColumnWidestCell();
  // Whether rows arriving at the bottom should be brought into view: the
  // list shows the oldest first by date and its last row is in view.
  bool FollowsNewRows();
  void KeepNewRowsInView();
  void SenderList(TObject* Sender, TElements& List);
  void SendDone(TIdJob* Job);
  void BusMessage(TObject* Sender, TMessage& Message);
  void TreeDragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept);
  void TreeDragDrop(TObject* Sender, TObject* Source, int X, int Y);
  void DetectDragObj(TObject* Sender, TObject* Control, TDragBaseObj*& Obj, bool& Handled);
  bool EnsureSubscribed(TForumElement* Forum);
  std::vector<PVirtualNode> OwnSelected();
  void RemoveRowNode(PVirtualNode Node);
  bool Confirm(const std::string& Text);
  void ShowError(const std::string& Text);
  std::string LineOf(PVirtualNode Node, int64_t Today);
  bool IsThreadRow(const TFVBRec& Rec) const;

  TForumController* FForums;
  bool FActive = false;
  std::unique_ptr<TBridgeSelect> FSet;
  TADOSimpleBridge* FSetDatabase = nullptr;
  int FRecordCount = 0;
  int FTopInserted = 0;
  std::vector<int> FRemoved;  // set rows gone since the load, ascending
  int FMaxIncrement = 0;
  int FForumId = 0;
  bool FRefilling = false;
  // The focused notice, remembered across reloads.
  bool FHasFocus = false;
  uint32_t FFocusSer = 0, FFocusNum = 0;
  int FFocusChain = 0;
  // The thread of the focused notice and its parent.
  uint32_t FRootSer = 0, FRootNum = 0, FParentSer = 0, FParentNum = 0;
  int FThreadCount = -1;
  int FUpdatesPending = 0;  // focus changes and batches since the last update
  // The notice in the preview.
  PVirtualNode FCurrent = nullptr;
  int FSortColumn = 3;
  bool FDescending = true;
  bool FDefaultDescending = true;
  bool FShowDeleted = false;
  bool FTopic = false;
  bool FHoverPreview = false;
  bool FShowEllipsis = false;
  PVirtualNode FHover = nullptr;
  struct TNatural {
    TControl* Control;
    int Width;
  };
  std::vector<TNatural> FNatural;  // the tool bar's controls at their own widths
  bool FLayoutRestored = false;
  std::string FLastQuery;
  // The filters, "Все", the action subscription and the bus listener.
  std::unique_ptr<TListPageFilters> FLists;
  TProgressContainer* FProgress = nullptr;
  std::function<void(TIdJob*)> FPreviousSendDone;
  std::function<void(TForumLoader&)> FPreviousBatch;
  bool FKyvHeld = false;
  // Shared with send completions, which may come after the page is gone.
  std::shared_ptr<TFrameViewBoard*> FAlive;
};

// Registers the forums page with the work window.
void RegisterForumsPage();
