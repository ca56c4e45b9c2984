#pragma once
// TFormTaskTyping: the conversation window of one task. A header with the
// task's people and category, the stage bar, the history of the task's
// messages with the items panel above it, the editor of the next message,
// and the buttons and menus of every change a participant may make. Every
// change goes to the server as a task message through SendTaskMessage; the
// window shows it only once the controller stored it and told the window
// (RefreshTask). One window per task; the module functions of TaskForms.h
// open, find and close them.
//
// The questions the window asks, its error boxes, the item number dialog
// and the edit form go through replaceable functions (TTaskWindowDialogs)
// so that tests answer them; by default they are the modal boxes and
// dialogs. GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IPM/tasks/TaskHistory.h"
#include "IPM/tasks/TaskItemCommands.h"
#include "IPM/tasks/TaskSending.h"
#include "platform/ui/forms.h"

class TBaseCatalogClient;
class TButton;
class TControlTasks;
class TForm;
class TFormTaskEdit;
class TLabel;
class TMenuItem;
class TPanel;
class TPopupMenu;
class TRFControl;
class TRFControlAutoH;
class TRFItem;
class TIdJob;
class TSpeedButton;
class TSplitter;
class TTaskMsg;
class TTaskStageBar;
class TWTRichEdit;
class TBlinkingController;
class TDateTimePicker;

// The questions and dialogs of the conversation windows (process-wide; the
// defaults are the modal boxes).
struct TTaskWindowDialogs {
  // A question in a box owned by the window.
  std::function<TAnswer(TCustomForm* owner, const std::string& text, TAskButtons buttons)> Ask;
  // A refusal (no icon) or a send failure (error box).
  std::function<void(TCustomForm* owner, const std::string& text, bool isError)> Show;
  // The item number dialog: number and executor in and out; false when
  // cancelled. choices: the users offered (ids).
  std::function<bool(TCustomForm* owner, std::string& number, int& executorId, const std::vector<int>& choices)>
      ItemNumber;
  // The edit form, set up and filled: answers true on OK.
  std::function<bool(TFormTaskEdit& form)> RunEditForm;
};
TTaskWindowDialogs& TaskWindowDialogs();
// Back to the modal boxes.
void ResetTaskWindowDialogs();

// The placement of the windows kept in memory (and, through the profile's
// section "TasksTree", between runs).
struct TTaskWindowLayout {
  int Width = 625, Height = 555, Splitter = -1, Left = 40, Top = 40;
  bool Maximized = false;
};
TTaskWindowLayout& TaskWindowLayout();
// Reads the profile's keys unless width, height and splitter are all
// known already.
void LoadTaskWindowLayout();
// With a window: its restored rectangle, maximised flag and editor height
// go into memory; with save (and all three sizes positive) into the
// profile.
void StoreTaskWindowLayout(TCustomForm* window, bool save);
// The first free cascade position on a 24-pixel grid from (left, top) for
// a window of that size on a desktop of that size, given the restored
// top-left corners of the application's windows; (left, top) when none is
// free.
TPoint CascadePosition(int left, int top, int width, int height, int desktopWidth, int desktopHeight,
                       const std::vector<TPoint>& taken);

// Enter and Ctrl+Enter in a task editor as the message windows take them:
// the user's send-key setting decides which one presses sendButton (the
// key is then eaten); Alt+Enter is left to the caller.
void TaskEditorSendKey(TControl* sendButton, uint64_t& lastEnterTick, uint16_t& key, TShiftState shift);

// One row of the header: the widths of a caption, a panel, a caption and a
// panel in `room` pixels with 4-pixel gaps after a caption and after the
// last, 12 pixels between the pairs. Their natural widths when they fit,
// the stretching one (stretchIndex, -1 none) growing into the free room up
// to stretchMax; else each scaled in proportion and the last taking the
// rest of the row.
std::vector<int> HeaderRowWidths(const int (&natural)[4], int room, int stretchIndex = -1, int stretchMax = 0);

// The controller's report of a new message (the window flashes, or opens
// minimised when "EnsureNewMsgFormExsist" is on; a tray notice), and of a
// changed read flag.
void TaskMessageArrived(TControlTasks& tasks, TBaseCatalogClient* catalog, TTaskMsg& task, bool ensureWindow);
void TaskReadStateChanged(TTaskMsg& task);
// After the controller took a batch over: the windows of the changed
// tasks refresh, deleted tasks' windows close, and unread tasks the user
// takes part in are reported as arrived.
void TaskWindowsApplied(TControlTasks& tasks, TBaseCatalogClient* catalog, const class TTaskBatch& batch,
                        bool ensureWindow);
// Refreshes the task's open window (none: nothing).
void RefreshTaskWindow(TTaskMsg& task);
// Closes every conversation window without asking (the loaded tasks are
// about to be freed).
void CloseAllTaskWindows();

// The hung-tasks notice: "Внимание!" with the text and the button
// "showhungbtn" that runs onClick.
TForm* CreateHungTasksDialog(TComponent* owner, TNotifyEvent onClick);
// The same with a function; the click closes the notice first.
TForm* CreateHungTasksDialog(TComponent* owner, std::function<void()> onClick);

// The item number dialog "Пункт в задаче" (a real form, for the default of
// TaskWindowDialogs and for screenshots): number edit and executor list
// with an empty first entry.
class TFormItemNumber : public TForm {
 public:
  TFormItemNumber(TComponent* owner, TBaseCatalogClient* catalog, const std::string& number, int executorId,
                  const std::vector<int>& choices);
  std::string Number() const;
  int ExecutorId() const;

  class TEdit* eNumber = nullptr;
  class TComboBox* cbExecutor = nullptr;
  TButton* bOK = nullptr;
  TButton* bCancel = nullptr;

 private:
  std::vector<int> FIds;  // by list index; 0 the empty entry
};

class TFormTaskTyping : public TForm {
 public:
  TFormTaskTyping(TComponent* owner, TControlTasks& tasks, bool minimised);
  ~TFormTaskTyping() override;

  // Keeps the task (not owned), binds it and refreshes.
  void BindTask(TTaskMsg& task, TBaseCatalogClient* catalog);
  TTaskMsg* Task() const { return FTask; }
  TBaseCatalogClient* Catalog() const { return FCatalog; }
  void RefreshTask();
  void MarkRead();
  void UpdateDeadlines();
  // The editor's text as typed (smiley codes).
  std::string GetEditorText() const;
  void SetEditorText(const std::string& text);
  // Lays out the header and the buttons.
  void LayoutHeader();

  // The window's state as the sending decisions see it.
  TTaskView View() const;
  // The user's actions (the buttons and menus call them; tests too).
  void SendClick(bool asItem);
  void StageClicked(int stage, bool shiftOrCtrl);
  void ParameterClicked(TParamCommand command);
  void SubscribeClick();
  void UnsubscribeClick();
  void WatchSwitchClick();
  void BecomeExecutorClick();
  void DeadlineChosen(int64_t time);
  void ItemCommandClick(const TTaskOneMsg& entry, TItemCommand command, int executorId = 0);
  void ToggleClick(const TTaskOneMsg& entry, bool testedButton);
  void CopyLinkClick();
  // Opens the edit form in a mode and sends its message on OK.
  void EditParameters(int mode);

  // Whether a send is running (the busy control is disabled).
  bool Busy() const { return FBusy != nullptr; }
  bool Acknowledged() const { return FAcknowledged; }
  uint8_t DeadlineFlags() const { return FDeadlineFlags; }
  bool IsForeground() const;
  const TTaskOneMsgContainer& Entries() const { return FHistory->Entries(); }
  // The message 1123 handler's part (the job's completion).
  void SendCompleted(TIdJob* job, bool failed);
  // Asks the taskbar to draw attention to the window (again).
  void FlashTaskbar();
  // One blink step of the deadline indicators.
  void BlinkStep(bool phase);

  // The parts (tests and screenshots look at them).
  TPanel* panelHeader = nullptr;
  TPanel* pMainTop = nullptr;
  TPanel* pPars = nullptr;
  TPanel* pHistory = nullptr;
  TPanel* pActionMain = nullptr;
  TPanel* pActionButtons = nullptr;
  TPanel* pMsg = nullptr;
  TPanel* pSetDeadline = nullptr;
  TPanel* brdAttention = nullptr;
  TPanel* panelRemind = nullptr;
  TSplitter* Splitter1 = nullptr;
  TButton* bSendMsgTask = nullptr;
  TButton* bOpenHistory = nullptr;
  TButton* bSubscribe = nullptr;
  TButton* bSendPar = nullptr;
  TButton* bActMenu = nullptr;
  TButton* bSetDeadline = nullptr;
  TSpeedButton* sbFiles = nullptr;
  class TWTSpeedButton* sbAttentionOn = nullptr;
  class TWTSpeedButton* sbRemind = nullptr;
  class TAttentionOnCmp* Mark = nullptr;   // the task's attention mark
  class TReminderCmp* Reminder = nullptr;  // the task's reminder
  TLabel* lIsPrivate = nullptr;
  TLabel* lPostponeStateMsg = nullptr;
  TLabel* lAttentionText = nullptr;
  TLabel* lHeader[4] = {};  // "Заказчик:", "Исполнитель:", "Соучастники:", "Категория:"
  // The header's people and category: the customer's and the executor's
  // element panels (presence picture, name, the element menu), the
  // co-participants' list panel ("Нет" when empty) and the category's
  // panel.
  class TElementPanel* pCustomer = nullptr;
  class TElementPanel* pExecutor = nullptr;
  class TElementListPanel* pSpectators = nullptr;
  class TElementPanel* pCategory = nullptr;
  // The four header panels in that order (i 0..3).
  class TImageBrdPanel* HeaderPanel(int i) const;
  // The names a header panel shows, joined by ", " ("Нет" for none).
  std::string HeaderText(int i) const;
  // The element menu of the customer's, executor's and co-participants'
  // panels: the standard element actions for the panel's element.
  TPopupMenu* pMenuElement = nullptr;
  // Fills pMenuElement for the element of a header panel, as its popup does.
  void PrepareElementMenu(TComponent* panel);
  // A double click at a screen point of the customer's or the executor's
  // panel: on the picture his information, elsewhere a message to him.
  void HeaderPanelDblClick(class TImageBrdPanel* panel, TPoint screen);
  // The task's priority as a 20-pixel picture at the header's left.
  class TLabelWithImage* lPriority = nullptr;
  // The smiley picker's button beside the editor.
  class TWTSpeedButton* SBtnAddSmile = nullptr;
  // Drops into the editor: elements and text from inside the program, text
  // and files from outside.
  class TEditorDropHandler* EditorDrop = nullptr;
  class TIPMRichEditCOMDrop* EditorComDrop = nullptr;
  TTaskStageBar* StageBar = nullptr;
  TRFControl* History = nullptr;
  TRFControlAutoH* ItemsView = nullptr;
  TWTRichEdit* Editor = nullptr;
  TDateTimePicker* DeadlinePicker = nullptr;  // the deadline prompt's day
  TDateTimePicker* DeadlineTime = nullptr;    // and time of day
  TPopupMenu* pMenuParams = nullptr;
  TPopupMenu* pMenuSend = nullptr;
  // The item menu of a history entry (the entry's arrow button).
  TPopupMenu* pMenuPar = nullptr;
  TMenuItem *miEditTaskMsg = nullptr, *miMakePar = nullptr, *miCancelPar = nullptr, *miSetParDone = nullptr,
            *miSetParNotDone = nullptr, *miSetParExctr = nullptr, *miSetParTested = nullptr,
            *miSetParNotTested = nullptr, *miAutoPar = nullptr, *miAutoParRun = nullptr, *miCancelAutoPar = nullptr,
            *miShowChangeHistory = nullptr;
  // Prepares the item menu for an entry (nullptr: none; theme: the task's
  // subject line) as its popup would.
  void PrepareItemMenu(const TTaskOneMsg* entry, bool theme);
  const TTaskOneMsg* MenuEntry() const { return FMenuEntry; }
  void ShowChangeHistory(const TTaskOneMsg& entry);
  // The send menu's typed-items entry, as its popup would set it.
  void PrepareSendMenu();
  TMenuItem *miExSettings = nullptr, *miCopyLink = nullptr, *miCloseTask = nullptr, *miOpenTask = nullptr,
            *miActivateTask = nullptr, *miPostPone = nullptr, *miUnsubscribe = nullptr, *miWatchSwich = nullptr,
            *miSetMeAsExcecutor = nullptr, *miSendAsPar = nullptr, *miSendParsedPars = nullptr;
  TBlinkingController* Flasher = nullptr;
  class TKYVEvents* Events = nullptr;

 protected:
  void WndProc(TMessage& message) override;

 private:
  void BuildParts();
  void BindMarks();
  void MarkChanged(TObject*);
  void ReminderChanged(TObject*);
  void RestackTop();
  void FormClose(TObject*, TCloseAction& action);
  void FormCloseQuery(TObject*, bool& canClose);
  void FormResize(TObject*);
  void HeaderDblClick(TObject* sender);
  void HeaderPanelChange(TObject* sender);
  void ElementMenuPopup(TObject* sender);
  // The font colour of a user's name in the header: grey while he does not
  // watch the task, else the history's colour for his messages.
  TColor HeaderUserColour(int userId);
  // The header panels take the task's people and category.
  void RefreshHeader();
  void FoldersChanged(TObject*);
  void BusMessage(TObject*, TMessage& message);
  void FormKeyDown(TObject*, uint16_t& key, TShiftState shift);
  void EditorKeyDown(TObject*, uint16_t& key, TShiftState shift);
  void ButtonClick(TObject* sender);
  void MenuClick(TObject* sender);
  void HistoryLinkClick(TRFControl* view, TRFItem* item);
  void EntryButtonClick(TObject* sender);
  void ItemMenuClick(TObject* sender);
  void ExecutorMenuClick(TObject* sender);
  void EditEntryText();
  void StageBarClick(TObject* owner, class TStageButton* button);
  void RenderHistory();
  void RenderItemsPanel();
  void Run(TTaskAction action, TControl* sender);
  bool Send(TXMLTaskMsg msg, TControl* sender, const TTaskSendOptions& options);
  // The control whose send runs (nullptr: none): it is disabled, the one
  // it replaces enabled again, the send button set as the task allows.
  void SetBusyControl(TControl* control);
  void UpdateSendButton();
  TAnswer AskUser(const std::string& text, TAskButtons buttons);
  void ShowText(const std::string& text, bool isError);
  bool AskItemNumberDialog(std::string& number, int& executorId);
  std::vector<int> Participants() const;
  std::string UserName(int id) const;
  // An item's label with its executor's initials.
  std::string EntryLabel(const TTaskOneMsg& entry) const;
  void AcknowledgeTask();
  void RefreshIcon();

  TControlTasks& FTasks;
  TTaskMsg* FTask = nullptr;
  TBaseCatalogClient* FCatalog = nullptr;
  std::unique_ptr<TTaskHistory> FHistory;
  std::unique_ptr<class TSyncWndBlink> FBlink;
  uint8_t FDeadlineFlags = 0;
  TControl* FBusy = nullptr;
  bool FBusyIsUnsubscribe = false;
  bool FAcknowledged = false;
  uint64_t FLastEnterTick = 0;
  bool FMinimisedAtStart = false;
  std::string FLastCaption;
  const TTaskOneMsg* FMenuEntry = nullptr;
  bool FMenuTheme = false;
  std::vector<TControl*> FEntryControls;  // owned by the form; remade with the history
  class TSmileButton* FSmiles = nullptr;  // owned by the form
  int FHelpTopic = 0;
};
