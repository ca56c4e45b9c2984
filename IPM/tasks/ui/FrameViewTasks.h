#pragma once
// TFrameViewTasks: the tasks page of the work window. A tool bar with the
// new-task button, the state buttons (with the hung and overdue buttons on
// their extra panel), the participation switch, the users and category
// pickers and the text search; below it one row per task of the task
// controller, in 15 columns. Rows whose deadlines need attention are
// coloured and blink; the state buttons mark where such tasks are.
//
// The frame owns no task data: a node carries a pointer to a task of the
// controller's list, and the controller's change hooks tell the frame what
// to re-evaluate. The filter decisions are TaskListFilter's.
//
// GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "IPM/tasks/TaskListFilter.h"
#include "IPM/tasks/TaskModel.h"
#include "catalogue/views/MultiFilter.h"
#include "platform/ui/extctrls.h"
#include "platform/vtree/VirtualTrees.h"

class TControlTasks;
class TDragBaseObj;
class TDragObject;
class TExPopupMenu;
class TExVSTree;
class TMenuItem;
class TFilterList;
class TFSEdit;
class TProgressContainer;
class TTaskBatch;
class TTimer;
class TWTSpeedButton;
class TFrameViewTasks;

// The colour of a deadline cell, or none (false). By days: the day of the
// time against today: three days ahead yellow blended 90 % toward white,
// two days 75 %, tomorrow 60 %, today or earlier plain yellow when
// `markOverdue`, else none; further ahead none. Not by days: within the
// last 12 hours the message age colour, else none. Times are local wall
// time as Unix seconds; no time gives none.
bool DeadlineColour(int64_t time, bool byDays, bool markOverdue, int64_t now, TColor& colour);

// The background of a cell before it is painted (false: the row's own),
// from the task, its attention reasons (kAttention... bits) and the blink
// phase.
bool TaskCellColour(const TTaskMsg& task, int column, int reasons, bool phase, int64_t now, TColor& colour);
// The frame of "TASK_STATUS_ACQ" drawn over the stage cell (acknowledged,
// executor set later), -1 for none.
int TaskAcknowledgeFrame(const TTaskMsg& task);
// The colour of the hung tasks' cells while the phase is clear.
inline constexpr TColor kHungCellColour = 0xCEFFFF;

// The state filter: the state buttons over a TTaskStateSelection.
class TFilterByState : public TBaseFilter {
public:
    TFilterByState();
    TTaskStateSelection State;
    // The buttons by class (ssUnknown has none); set by CreateFilters.
    TWTSpeedButton* Buttons[8] = {};
    void SetState(TStateSet Selection);
    void SetAttention(TStateSet Attention);
    void SetBlinkPhase(bool Phase);
    // The buttons follow the state: down states, markers, the extra panel.
    void UpdateButtons();
    TPanel* ExtraPanel = nullptr;
    int MarkUnderIndex = -1;  // the markers' overlay picture

    bool IsActive() override;
    void Reset() override;
    // A state button's click: its class toggled by the selection rule.
    void ButtonClick(TObject* Sender);
};

// The users filter with its customer and executor role buttons.
class TMultiFilterByUserExForTask : public TMultiFilter {
public:
    using TMultiFilter::TMultiFilter;
    TTaskRoleMode Roles;
    TWTSpeedButton* RoleButtons[2] = {};
    void SetRoleMode(int Mode);
    void Reset() override;
    void DoChange() override;
    void RoleClick(TObject* Sender);

private:
    void UpdateRoleButtons();
};

// The text search: the tasks of its last search.
class TADOSearchFilter : public TSearchFilter {
public:
    using TSearchFilter::TSearchFilter;
    TControlTasks* Tasks = nullptr;
    std::vector<TTaskMsg*> Matched;  // sorted by address
    bool Contains(const TTaskMsg* Task) const;
    void DoChange() override;
};

class TFrameViewTasks : public TPanel {
public:
    // The tasks (not owned) must outlive the frame.
    TFrameViewTasks(TComponent* AOwner, TControlTasks* Tasks);
    ~TFrameViewTasks() override;

    TPanel* pTool = nullptr;
    TWTSpeedButton* tbNewTask = nullptr;
    TWTSpeedButton* sbOnlyITakePartInTask = nullptr;
    TPanel* pFrames = nullptr;  // the filters' detail frames
    TExVSTree* Tree = nullptr;
    TTimer* BlinkTimer = nullptr;

    // ---- the work window
    void CreateFilters(TBaseCatContainer* Container);
    void RestoreColumns();
    void SaveColumns();
    TFilterList* Filters() const { return FFilters; }
    TFilterByState* StateFilter() const { return FState; }
    TMultiFilterByUserExForTask* UsersFilter() const { return FUsers; }
    TMultiFilter* CategoryFilter() const { return FCategory; }
    TADOSearchFilter* SearchFilter() const { return FSearch; }

    // ---- the controller
    // Re-evaluates every task, one task, or the given tasks.
    void ShowTasks();
    void ShowTasks(TTaskMsg& Task);
    void ShowTasks(const std::vector<TTaskMsg*>& Tasks);
    void ClearTree();
    void SelectStates(TStateSet States);
    void UpdateExtraStates();
    // Splits the tasks into shown and hidden by every filter but `Excluded`.
    void ApplyFilters(const std::vector<TTaskMsg*>& Tasks, std::vector<TTaskMsg*>& Shown, TBaseFilter* Excluded,
                      std::vector<TTaskMsg*>* Hidden, int64_t Now);
    bool UpdateStateAttention();

    // ---- state for the window and tests
    bool BlinkPhase() const { return FPhase; }
    // Fills the rows again once the event loop runs: a tree filled while its
    // page was still hidden may not show the rows it holds.
    void RefillSoon();
    // One blink step as the timer makes it.
    void BlinkStep();
    PVirtualNode NodeOf(const TTaskMsg* Task) const;
    TTaskMsg* TaskOf(PVirtualNode Node) const;
    TTaskMsg* FocusedTask() const;
    // Opens the focused task through the controller's window hook.
    void OpenFocused();
    // The clock of the colours and the overdue test (tests set it).
    std::function<int64_t()> Clock;
    // Opens the new task form (its form is made by its own part).
    std::function<void(bool AsTemplate)> OnNewTask;
    // Opens the new task form from a template.
    std::function<void(TTaskMsg& Template)> OnNewTaskFromTemplate;
    // The drag object of the selected tasks: one "<Задача №...>" line per
    // task and the elements of the row (the column's, else the other side
    // of the task) and of every visible element column; nullptr without a
    // selection. Column: the column clicked, -1 none.
    TDragBaseObj* BuildDragObject(TColumnIndex Column);
    // The status bar's text for the mouse over the tree at X, Y.
    std::string StatusHintAt(int X, int Y);
    // The status bar's text for the mouse over the column header at X (in
    // the header's coordinates): the column's hint, or its header text when
    // the hint is empty; empty beside the columns.
    std::string HeaderHintAt(int X);
    // The mouse moved over the header (the header's own event filter calls
    // it): the status bar shows HeaderHintAt.
    void HeaderMouseMove(int X);
    // Where the status hint goes (the work window's status bar).
    TProgressContainer* Progress = nullptr;

    // ---- commands of the popup menu
    TExPopupMenu* pMenu = nullptr;
    TMenuItem* miOpenTask = nullptr;
    TMenuItem* miCopyLink = nullptr;
    TMenuItem* miDelete = nullptr;
    TMenuItem* miColumns = nullptr;
    // The header's menu: every column, checked when shown.
    TExPopupMenu* pHeaderMenu = nullptr;
    // Both column lists follow the columns (before their menus open).
    void UpdateColumnItems();
    TMenuItem* miTaskFiles = nullptr;
    TMenuItem* miBySkin = nullptr;       // "Задачу по шаблону...", filled when the menu opens
    TMenuItem* miCreateBySkin = nullptr; // from the focused template
    // Fills "Задачу по шаблону..." with the templates the user takes part in.
    void FillTemplatesMenu();
    // "<Задача №...>" of the focused task to the clipboard.
    void CopyLink();
    // Deletes the focused draft or template after the question, with the
    // rights its sender or customer holds; "Нет прав" without them.
    void DeleteFocused();
    // Shows or hides a column; the columns are sized again.
    void ToggleColumn(int Column);
    // The question (Yes: true) and the error box; empty hooks use message
    // boxes (tests set them).
    std::function<bool(const std::string& Text)> OnConfirm;
    std::function<void(const std::string& Text)> OnError;

private:
    int64_t NowLocal() const;
    void Evaluate(const std::vector<TTaskMsg*>& Tasks);
    void AllTasks(std::vector<TTaskMsg*>& Out) const;
    void FiltersChanged(TObject* Sender);
    void OnlyMineClick(TObject* Sender);
    void NewTaskClick(TObject* Sender);
    void TimerTick(TObject* Sender);
    void RefillTick(TObject* Sender);
    void GetText(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, TVTTextType Type,
                 std::string& Text);
    void PaintText(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                   TVTTextType Type);
    void BeforeCellPaint(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                         TRect Rect);
    void ShortenString(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                       const std::string& Text, int Width, std::string& Result, bool& Done);
    void GetImageIndex(TBaseVirtualTree* Sender, PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column,
                       bool& Ghosted, int& Index);
    void AfterCellPaint(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                        TRect Rect);
    void CompareNodes(TBaseVirtualTree* Sender, PVirtualNode A, PVirtualNode B, TColumnIndex Column, int& Result);
    void HeaderClick(TVTHeader* Sender, TColumnIndex Column, TMouseButton Button, TShiftState Shift, int X,
                     int Y);
    void TreeDblClick(TObject* Sender);
    // A right click on empty space: no task focused for the menu.
    void TreeMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void TreeKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void TreeMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void BySkinClick(TObject* Sender);
    void HeaderContextMenu(TVTHeader* Sender, TColumnIndex Column, TMouseButton Button, TShiftState Shift, int X,
                           int Y);
    void HeaderMenuPopup(TObject* Sender);
    void PickerList(TObject* Sender, TElements& List);
    void MenuPopup(TObject* Sender);
    void MenuClick(TObject* Sender);
    void ColumnItemClick(TObject* Sender);
    void ShowError(const std::string& Text);
    void HookController();

    TControlTasks* FTasks;
    TFilterList* FFilters = nullptr;
    TFilterByState* FState = nullptr;
    TMultiFilterByUserExForTask* FUsers = nullptr;
    TMultiFilter* FCategory = nullptr;
    TADOSearchFilter* FSearch = nullptr;
    std::unordered_map<const TTaskMsg*, PVirtualNode> FNodes;
    // The element actions' items of the menu (action name, item).
    struct TActionItem {
        std::string Action;
        TMenuItem* Item;
        bool Bound;
    };
    std::vector<TActionItem> FActionItems;  // the node showing each shown task
    TTimer* FRefill = nullptr;
    bool FPhase = false;
    bool FImagesHeld = false;
    // The controller's hooks as they were before the frame took them.
    std::function<void()> FPrevShowTasks;
    std::function<void(TTaskMsg&)> FPrevTaskUpdated;
    std::function<void(const std::vector<TTaskMsg*>&)> FPrevRefreshed;
    std::function<void(const TTaskBatch&)> FPrevApplied;
    std::function<void(const TTaskMsgContainer&, bool)> FPrevHung;
    std::function<void()> FPrevReplaced;
};

// Registers the tasks page with the work window: the page is built over
// the hub's task controller when it is first chosen.
void RegisterTasksPage();
