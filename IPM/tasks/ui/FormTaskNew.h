#pragma once
// TFormTaskNew: the form of a new task, of a draft and of a template.
// Customer, executor, co-participants, tags, priority, category, the two
// deadlines, the extra rights and the text; templates add a name and a
// start rule. The values become one "newtask" record (NewTaskSend.h)
// queued on the server session; items typed into the text follow it as
// "newpar" messages. The form closes only once the server confirmed; a
// refused or failed send keeps it open with its text.
//
// GUI thread only. Texts are windows-1251.

#include <functional>
#include <string>

#include "IPM/tasks/NewTaskSend.h"
#include "IPM/tasks/TaskSending.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TBaseCatContainer;
class TBaseCatalogClient;
class TBaseElement;
class TBaseCatView;
class TCatEdit;
class TCatGroup;
class TControlTasks;
class TFormChooseCategory;
class TGroupBox;
class TReminderCmp;
class TTaskMsg;
class TWTRichEdit;
class TWTSpeedButton;

class TFormTaskNew : public TForm {
public:
    TFormTaskNew(TComponent* AOwner, TControlTasks& Tasks, TBaseCatalogClient* Catalog, TBaseCatContainer* Container);
    ~TFormTaskNew() override;

    TPanel* pSkinName = nullptr;
    TLabel* lSkinName = nullptr;
    TEdit* eSkinName = nullptr;
    TPanel* pMain = nullptr;
    TCatEdit* catCustomer = nullptr;
    TCatEdit* catExecutor = nullptr;
    TCheckBox* chExtendedRight = nullptr;
    TCheckBox* chExParEdit = nullptr;
    TCheckBox* chPrivateTask = nullptr;
    class TTaskPriorityBox* cbePriority = nullptr;
    TPanel* pCategory = nullptr;
    TWTSpeedButton* sbSetCategory = nullptr;
    TGroupBox* gCheckPoint = nullptr;
    TWTSpeedButton* sbDateStart = nullptr;
    TWTSpeedButton* sbDateEnd = nullptr;
    TCheckBox* chAskDeadline = nullptr;
    TPanel* Panel5 = nullptr;
    TCatGroup* CatGroupSpec = nullptr;
    TPanel* Panel7 = nullptr;
    TCatEdit* catTag = nullptr;
    TPanel* pAutoRun = nullptr;
    TCheckBox* chAutoRun = nullptr;
    TLabel* PPeriodCpt = nullptr;
    TWTSpeedButton* sbChooseAutoPeriod = nullptr;
    TPanel* pFormTheme = nullptr;
    TLabel* lTheme = nullptr;
    TEdit* eSubject = nullptr;
    TPanel* pMsgE = nullptr;
    TWTRichEdit* Editor = nullptr;
    TPanel* pCanCreatePars = nullptr;
    TCheckBox* chCanCreatePars = nullptr;
    TPanel* Panel2 = nullptr;
    TButton* bOK = nullptr;
    TButton* bToDraft = nullptr;
    TButton* bSaveSkin = nullptr;
    TButton* bCancel = nullptr;
    TWTSpeedButton* sbFiles = nullptr;
    TReminderCmp* DateStart = nullptr;
    TReminderCmp* DateEnd = nullptr;
    // Drops into the editor: elements and text from inside the program,
    // text and files from outside.
    class TEditorDropHandler* EditorDrop = nullptr;
    class TIPMRichEditCOMDrop* EditorComDrop = nullptr;
    // Keeps the category chooser in front of this form, which it blocks
    // while it is open (the program's other windows stay usable).
    class TTaskModalFormControl* ChooserControl = nullptr;

    void Init(int CustomerId, int ExecutorId);
    void SetMode(int Mode);
    int Mode() const { return FFields.Mode; }
    int ServerId() const { return FFields.ServerId; }
    int Number() const { return FFields.Number; }
    void SetTaskId(int ServerId, int Number);
    void LoadFromTask(const TTaskMsg& Source);
    // The record the form would send now, kept to see whether it changed.
    void TakeSnapshot();
    bool Busy() const { return FBusy; }
    bool AutoDraft() const { return FAutoDraft; }
    // The form's values as they stand.
    TNewTaskFields Fields();
    TBaseElement* Category() const { return FCategory; }
    void SetCategory(TBaseElement* Category);

    void FormShow(TObject* Sender);
    void bOKClick(TObject* Sender);
    void bToDraftClick(TObject* Sender);
    void bSaveSkinClick(TObject* Sender);
    void bCancelClick(TObject* Sender);
    void sbFilesClick(TObject* Sender);
    void sbCategoryClick(TObject* Sender);
    void chAskDeadlineClick(TObject* Sender);
    void catExecutorSelected(TBaseCatView* Sender, TObject* OwnerControl, TBaseElement* Element);
    void PPeriodCptClick(TObject* Sender);
    void CategoryChosen(TFormChooseCategory* Chooser);
    // The category-editing link with the user's id and web session; empty
    // when there is none.
    std::string CategoryEditLink() const;

    // Questions and notices; empty hooks use message boxes (tests set them).
    TAskUser OnAsk;
    std::function<void(const std::string& Text, bool Error)> OnNotice;
    // The rule dialog; empty: ShowPeriodRuleDialog.
    std::function<int(std::string& Rule, std::string& Description)> OnRuleDialog;
    // Opens the task's shared folder; empty: the public folders.
    std::function<void(int ServerId, int Number)> OnOpenFolder;
    // Runs the category chooser; empty: modal for this form.
    std::function<void(TFormChooseCategory* Chooser)> OnRunChooser;
    // Whether the shared folders are on (sbFiles shown).
    bool PublicFoldersEnabled = false;

    void Resize() override;

protected:
    void WndProc(TMessage& Message) override;
    bool CloseQuery() override;
    void DoClose(TCloseAction& Action) override;

private:
    bool Send(int Action);
    void SetBusy(bool On);
    void Notice(const std::string& Text, bool Error = false);
    TAnswer Ask(const std::string& Text, TAskButtons Buttons);
    void JobDone(TIdJob* Job);
    void ShowRule();
    void UpdateDeadlineCaptions();
    bool Online() const;

    TControlTasks& FTasks;
    TBaseCatalogClient* FCatalog;
    TBaseCatContainer* FContainer;
    TNewTaskFields FFields;
    TBaseElement* FCategory = nullptr;
    std::string FSnapshot;
    bool FHasSnapshot = false;
    bool FBusy = false;
    // The server confirmed what the form sent: it closes without asking.
    bool FSentClose = false;
    bool FFilesPending = false;
    bool FAutoDraft = false;
    int FHelpTopic = 0;
};

// Every open new-task form (for tests and FindTaskDraftForm).
std::vector<TFormTaskNew*> OpenNewTaskForms();
// The catalogue container the task forms offer elements from: the one set
// (tests), else the hub's; nullptr without either.
void SetTaskFormsContainer(TBaseCatContainer* Container);
TBaseCatContainer* TaskFormsContainer();
