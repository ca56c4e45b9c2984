#pragma once
// TFrameViewMsg: the messages page of the work window. A list of every
// stored personal message of the signed-in user (table MSGS of his history
// database), newest first by default, with a preview of the focused
// message, a filter by sender (a user or a section), a text search,
// deletion (reported to the user's other installations by the store),
// export to a text file and copying to the clipboard.
//
// The list reads lazily: at a full load one result set is opened that holds
// only the rows' keys, the tree gets that many nodes, and a node's row is
// read when the node is first shown. A history of any length opens at once.
//
// GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IPM/messages/ListPageFilters.h"
#include "catalogue/BaseCatalog.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"
#include "platform/vtree/VirtualTrees.h"

class TBaseCatContainer;
class TBaseElement;
class TADOSimpleBridge;
class TBridgeSelect;
class TCatEdit;
class TExPopupMenu;
class TExVSTree;
class TFilterList;
class TFSEdit;
class TMenuItem;
class TMsgController;
class TOneElementFilter;
class TProgressContainer;
class TRFControlIPM;
class TSearchFilter;
class TWTButton;
class TCommandElement;
class TDragBaseObj;

// What the list's query is built from.
struct TMsgQueryInput {
    int SortState = 0;        // header state: 0 newest first (DESC), 1 oldest first (ASC)
    int SortColumn = 2;       // 2 date, 3 the other party, 5 the text
    uint32_t Since = 0;       // > 0: only rows newer than this date
    bool Search = false;      // the search filter is active
    std::string SearchText;   // its text
    bool Sender = false;      // the sender filter is active
    bool SenderIsUser = false;
    std::vector<int> SenderIds;  // the user, or the users under the element
};

// The list's statement: mode 0 the whole SELECT, 1 the ORDER BY part
// alone, 2 the conditions alone. Outside text reaches it only as a quoted
// LIKE pattern whose special characters are bracketed.
std::string BuildMsgQuery(int Mode, const TMsgQueryInput& In);
// One exported or copied line: "<stamp> <from> > <to>: <text>", the stamp
// "hh:nn" for a message of today, else "dd.mm.yy hh:nn".
std::string MsgExportLine(uint32_t Date, uint32_t Today, const std::string& From, const std::string& To,
                          const std::string& Text);
// The proposed export file name: "переписка", with " с <name>" when a
// sender is given, through MakeValidFileName, blanks replaced by "_", with
// ".txt".
std::string MsgExportFileName(const std::string& SenderName);
// Writes the lines as UTF-8 with CR LF to a temporary file beside Path and
// renames it over Path; false (Path untouched, no temporary file left) on
// any failure.
bool WriteExportFile(const std::string& Path, const std::vector<std::string>& Lines);
// Asks the user for the file (the dialog asks before an existing one is
// replaced), proposing Request.FileName, and writes the lines there with
// WriteExportFile; a file that cannot be written is told through OnError
// (empty: a message box). False when cancelled or not written.
bool ExportLinesToChosenFile(TSaveDialogRequest Request, const std::vector<std::string>& Lines,
                             const std::function<void(const std::string&)>& OnError);
// The lines joined by CR LF into the clipboard (nothing for none).
void CopyLinesToClipboard(const std::vector<std::string>& Lines);
// The users a sender filter's element stands for: the user himself, or
// the users under another element (a section, an organisation).
std::vector<int> SenderIdsOf(TBaseElement* Element);

// The record of one row (one per node, made when the node is first shown).
// An object, so code that looks at the focused node of whatever list is
// active (the element actions) can tell it from a catalogue row.
struct TFVMRec : TObject {
    uint8_t Direction = 0;
    bool Loaded = false;
    uint16_t ServerId = 0;
    uint32_t Number = 0;
    uint32_t Date = 0;           // UTC Unix seconds
    TBaseElement* User = nullptr;
    std::string Preview;         // the text without tags, or the read error
    int RecNo = -1;              // 0-based row of the full load's set; -1 for rows added since
    bool TopInserted = false;    // added at the top since the full load
};

class TFrameViewMsg : public TPanel {
public:
    explicit TFrameViewMsg(TComponent* AOwner = nullptr);
    ~TFrameViewMsg() override;

    // ---- controls
    TPanel* pToolMsg = nullptr;
    TWTButton* tbtnSendMsg = nullptr;
    TWTButton* tbtnDelMsg = nullptr;
    TCheckBox* chCatMsgUser = nullptr;
    TCatEdit* CatMsgUser = nullptr;
    TCheckBox* chSearch = nullptr;
    TFSEdit* eSearch = nullptr;
    TExVSTree* VTree = nullptr;
    TSplitter* Splitter = nullptr;
    TPanel* pCurrMsg = nullptr;
    TRFControlIPM* Preview = nullptr;
    TExPopupMenu* pMenuAll = nullptr;

    // ---- the operations of the work window
    // Catalogue container of the sender edit and progress container of the
    // status texts (neither owned).
    void Setup(TBaseCatContainer* Container, TProgressContainer* Progress);
    void SetActive(bool Active);
    bool Active() const { return FActive; }
    void SetSortDescending(bool Descending);
    void ShowFromElement(TBaseElement* Element);
    void RestoreLayout();
    void SaveLayout();
    void SetShowEllipsis(bool On);
    bool ShowEllipsis() const { return FShowEllipsis; }
    void ReloadAll();
    void AddNew();
    // Loads asked for between these run once, at the outermost end.
    void BeginBatch() { ++FBatch; }
    void EndBatch();
    // Full loads run so far (tests and the benchmark).
    int LoadCount() const { return FLoads; }
    // The search: text into the box, the box ticked.
    void StartSearch(const std::string& Text);
    // Renders the focused message into the preview again (the display
    // options changed).
    void RefreshPreview();

    // ---- commands
    void DeleteSelected();
    bool ExportSelected();
    void CopySelected();
    // The selected rows as exported lines, in list order.
    std::vector<std::string> SelectedLines();

    // ---- state for the window and tests
    TFilterList* Filters() const { return FLists->Filters(); }
    TSearchFilter* SearchFilter() const { return FLists->Search(); }
    TOneElementFilter* SenderFilter() const { return FLists->Sender(); }
    TBridgeSelect* ResultSet() const { return FSet.get(); }
    // The row of a node, read now when not yet read; nullptr for none.
    TFVMRec* Row(PVirtualNode Node);
    int SortState() const { return FSortState; }
    int SortColumn() const { return FSortColumn; }
    void SortBy(int Column);
    // The sender edit's pick list narrowed to those who occur as senders
    // under the other filters, with their parents, "Все" first.
    void SenderChoices(TElements& List);
    TCommandElement* AllChoice() const { return FLists->All(); }
    // The statement of the last full load.
    const std::string& LastQuery() const { return FLastQuery; }
    // The list as the target of element actions and as a drag source: the
    // focused row's element of the focused column (the user, or his
    // organisation in its column) as main element, with the elements of
    // every visible column; without a focused row the sender filter's
    // element. nullptr when there is none. The caller owns the object.
    TDragBaseObj* MakeDragObj();

    // Hooks (tests): the yes/no question; empty asks in a message box.
    std::function<bool(const std::string& Text)> OnConfirm;
    // The error box; empty shows a message box.
    std::function<void(const std::string& Text)> OnError;

private:
    TMsgQueryInput QueryInput(bool WithSearch, bool WithSender);
    void ReadRow(PVirtualNode Node, TFVMRec& Rec);
    void FillRecord(TFVMRec& Rec, TBridgeSelect& Set);
    void FiltersChanged(TObject* Sender);
    void FocusChanged(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column);
    void UpdateButtons();
    void GetText(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, TVTTextType Type,
                 std::string& Text);
    void PaintText(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                   TVTTextType Type);
    void BeforeCellPaint(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                         TRect Rect);
    void AfterCellPaint(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                        TRect Rect);
    void FreeNode(TBaseVirtualTree* Sender, PVirtualNode Node);
    void ShortenString(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                       const std::string& Text, int Width, std::string& Result, bool& Done);
    void GetHint(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, std::string& Hint);
    void HeaderClick(TVTHeader* Sender, TColumnIndex Column, TMouseButton Button, TShiftState Shift, int X,
                     int Y);
    void TreeDblClick(TObject* Sender);
    // The status line: the sending time over the time and date columns,
    // the other party's hint over his columns.
    void TreeMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void TreeMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void TreeKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    // Dropping an element on the list filters it by that sender (the sender
    // edit decides what it takes).
    void TreeDragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept);
    void TreeDragDrop(TObject* Sender, TObject* Source, int X, int Y);
    // The element-action list asks whose elements the control shows.
    void DetectDragObj(TObject* Sender, TObject* Control, TDragBaseObj*& Obj, bool& Handled);
    // The background a cell of the row is painted on (selection, line
    // colour).
    TColor RowBackground(PVirtualNode Node);
    void SenderList(TObject* Sender, TElements& List);
    void MenuPopup(TObject* Sender);
    void MenuClick(TObject* Sender);
    void SendClick(TObject* Sender);
    void DeleteClick(TObject* Sender);
    TBaseElement* FocusedUser();
    std::string OwnName();
    std::string LineOf(PVirtualNode Node, uint32_t Today);

    bool FActive = false;
    std::unique_ptr<TBridgeSelect> FSet;
    TADOSimpleBridge* FSetDatabase = nullptr;  // the store's database FSet reads
    int FTopInserted = 0;
    int FRecordCount = 0;
    uint32_t FNewestDate = 0;
    uint16_t FFocusServerId = 0;
    uint32_t FFocusNumber = 0;
    bool FHasFocus = false;
    int FSortState = 0;
    int FSortColumn = 2;
    bool FDefaultDescending = true;
    bool FShowEllipsis = false;
    bool FLayoutRestored = false;
    // The filters, "Все", the action subscription; freed before the page's
    // controls.
    std::unique_ptr<TListPageFilters> FLists;
    TProgressContainer* FProgress = nullptr; // not owned
    TBaseCatContainer* FContainer = nullptr; // not owned
    TMsgController* FStore = nullptr;        // counted reference
    std::string FLastQuery;
    std::vector<int> FRemoved;               // set rows deleted since the load, ascending
    bool FKyvHeld = false;
    int FBatch = 0;
    bool FReloadWanted = false;
    int FLoads = 0;
};
