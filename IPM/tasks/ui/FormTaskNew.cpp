/*
 * Collects a new task, a draft or a template in one form and sends it to the server as a job.
 * FFields holds what no widget shows, such as the mode, the ids and the start rule; Fields joins
 * it with the widgets' values whenever a full set is needed. Send checks that set, builds a record
 * and queues it, and the outcome comes back later through WndProc to JobDone, which closes the
 * form, reports an error or turns the form into a draft. The entry points at the end call Init,
 * then SetMode, then LoadFromTask, as loading depends on the mode.
 */
#include "IPM/tasks/ui/FormTaskNew.h"

#include <algorithm>

#include <QWidget>

#include "IPM/messages/EditorDrop.h"
#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/core/PeriodicRule.h"
#include "client/KYVForm.h"
#include "SDK/gui/Dialogs.h"
#include "SDK/gui/HelpSystem.h"
#include "SDK/gui/ImageRegistry.h"
#include "IPM/tasks/ui/PriorityBox.h"
#include "IPM/tasks/TaskExchange.h"
#include "IPM/tasks/ui/FormChooseCategory.h"
#include "IPM/tasks/ui/TaskForms.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/ElementLists.h"
#include "catalogue/Tags.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/PublicFolders.h"
#include "controls/ReminderCmp.h"
#include "catalogue/views/BaseCatView.h"
#include "controls/WTRichEdit.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/groupbox.h"
#include "richformat/RichEditDrop.h"
#include "session/OnlineClient.h"

namespace {

// Holds the living forms without owning them: the constructor adds a form and the destructor takes
// it out, and FindTaskDraftForm searches here.
std::vector<TFormTaskNew*>& Forms()
{
    static std::vector<TFormTaskNew*> forms;
    return forms;
}

// The rows of pMain start at 4 plus a multiple of this height: 4, 30, 56 and 82, with the group
// box following at 108.
constexpr int kRowHeight = 26;
constexpr int kLabelWidth = 98;
// The pickers of the left column end before the check boxes at 320.
constexpr int kPickerWidth = 320 - 6 - kLabelWidth;

TPanel* TopPanel(TForm* form, TWinControl* parent, const char* name, int height)
{
    auto* p = new TPanel(form);
    p->SetName(name);
    p->SetParent(parent);
    p->SetAlign(alTop);
    p->SetHeight(height);
    p->SetBevelOuter(bvNone);
    p->SetCaption("");
    return p;
}

// Callers pass the bare literal, since W is applied here. The 4 pixels added to the top bring the
// label level with the text of the edit in the same row.
TLabel* MakeLabel(TForm* form, TWinControl* parent, const char* name, const char* text, int left, int top)
{
    auto* l = new TLabel(form);
    l->SetName(name);
    l->SetParent(parent);
    l->SetCaption(W(text));
    l->SetLeft(left);
    l->SetTop(top + 4);
    return l;
}

TCheckBox* Check(TForm* form, TWinControl* parent, const char* name, const char* text, int left, int top, int width)
{
    auto* c = new TCheckBox(form);
    c->SetName(name);
    c->SetParent(parent);
    c->SetCaption(W(text));
    c->SetBounds(left, top, width, 20);
    return c;
}

// The left position is a placeholder; Resize puts the visible buttons into a centred row.
TButton* Button(TForm* form, TWinControl* parent, const char* name, const char* text, TNotifyEvent click)
{
    auto* b = new TButton(form);
    b->SetName(name);
    b->SetParent(parent);
    b->SetCaption(W(text));
    b->SetBounds(0, 8, 110, 25);
    b->OnClick = click;
    return b;
}

std::string Trim(const std::string& s) { return std::string(TrimControls(s)); }

}  // namespace

// Returns a copy of the list, so a caller may close forms while going through it.
std::vector<TFormTaskNew*> OpenNewTaskForms() { return Forms(); }

// Leaves a form in task mode with empty pickers; they have no catalogues to offer until Init sets
// them.
TFormTaskNew::TFormTaskNew(TComponent* AOwner, TControlTasks& Tasks, TBaseCatalogClient* Catalog,
                           TBaseCatContainer* Container)
    : TForm(AOwner), FTasks(Tasks), FCatalog(Catalog), FContainer(Container)
{
    Forms().push_back(this);
    // This reference and the one on the shared folders are given back by the destructor in the
    // reverse order.
    AddRefHelpSystem();
    // The shared folders, for the task's files.
    AcquirePublicFiles();
    // Read once here and used by SetMode to show the files button, while sbFilesClick asks again
    // when it is about to open a folder.
    PublicFoldersEnabled = IsPublicFilesEnabled();
    SetName("FormTaskNew");
    SetCaption(W("Новая задача"));
    LoadIconFromResource(Icon(), "MINITASK_NEW");
    SetBounds(Left(), Top(), 640, 600);
    SetPosition(poScreenCenter);
    Constraints()->SetMinWidth(480);
    Constraints()->SetMinHeight(300);

    Panel2 = new TPanel(this);
    Panel2->SetName("Panel2");
    Panel2->SetParent(this);
    Panel2->SetAlign(alBottom);
    Panel2->SetHeight(40);
    Panel2->SetBevelOuter(bvNone);
    Panel2->SetCaption("");
    MakeLabel(this, Panel2, "Label4", "* необязательно", 6, 10);
    bOK = Button(this, Panel2, "bOK", "Создать", TNotifyEvent(this, &TFormTaskNew::bOKClick));
    bToDraft = Button(this, Panel2, "bToDraft", "В черновик", TNotifyEvent(this, &TFormTaskNew::bToDraftClick));
    bSaveSkin = Button(this, Panel2, "bSaveSkin", "Сохранить шаблон", TNotifyEvent(this, &TFormTaskNew::bSaveSkinClick));
    bSaveSkin->SetWidth(130);
    bSaveSkin->SetVisible(false);
    bCancel = Button(this, Panel2, "bCancel", "Отмена", TNotifyEvent(this, &TFormTaskNew::bCancelClick));
    bCancel->SetCancel(true);
    sbFiles = new TWTSpeedButton(this);
    sbFiles->SetName("sbFiles");
    sbFiles->SetParent(Panel2);
    sbFiles->SetCaption(W("Файлы задачи"));
    sbFiles->SetImages(GetResImageList());
    sbFiles->SetImageIndex(GetResImageIndex("BTN_SHARED_FOLDER", 0));
    sbFiles->SetBounds(0, 8, 120, 25);
    sbFiles->OnClick = TNotifyEvent(this, &TFormTaskNew::sbFilesClick);
    sbFiles->SetVisible(false);

    pSkinName = TopPanel(this, this, "pSkinName", kRowHeight + 4);
    lSkinName = MakeLabel(this, pSkinName, "lSkinName", "Название шаблона", 6, 4);
    eSkinName = new TEdit(this);
    eSkinName->SetName("eSkinName");
    eSkinName->SetParent(pSkinName);
    eSkinName->SetMaxLength(255);
    eSkinName->SetBounds(130, 4, 400, 22);
    pSkinName->SetVisible(false);

    pMain = TopPanel(this, this, "pMain", 4 * kRowHeight + 64);
    MakeLabel(this, pMain, "Label2", "Заказчик", 6, 4);
    catCustomer = new TCatEdit(this);
    catCustomer->SetName("catCustomer");
    catCustomer->SetParent(pMain);
    catCustomer->SetBounds(kLabelWidth, 4, kPickerWidth, 23);
    MakeLabel(this, pMain, "Label3", "Исполнитель", 6, 4 + kRowHeight);
    catExecutor = new TCatEdit(this);
    catExecutor->SetName("catExecutor");
    catExecutor->SetParent(pMain);
    catExecutor->SetBounds(kLabelWidth, 4 + kRowHeight, kPickerWidth, 23);
    // Both pickers share one handler, because the private default depends on the customer and the
    // executor together.
    catCustomer->OnSelected = TCatSelectedEvent(this, &TFormTaskNew::catExecutorSelected);
    catExecutor->OnSelected = TCatSelectedEvent(this, &TFormTaskNew::catExecutorSelected);
    chExtendedRight = Check(this, pMain, "chExtendedRight", "Предоставить исполнителю права заказчика", 320, 4, 310);
    chExtendedRight->SetHint(W("Без права заказчика, исполнитель не сможет самостоятельно закрыть задачу,\nа также "
                               "изменять параметры задачи"));
    chExtendedRight->SetShowHint(true);
    chExParEdit = Check(this, pMain, "chExParEdit", "Разрешить участникам управлять пунктами", 320, 4 + kRowHeight, 310);
    chExParEdit->SetChecked(true);
    chExParEdit->SetHint(W("Все участники задачи могут создавать/отменять пункты в задаче"));
    chExParEdit->SetShowHint(true);
    chPrivateTask = Check(this, pMain, "chPrivateTask", "Приватная (видна только участникам задачи)", 320,
                          4 + 2 * kRowHeight, 310);
    MakeLabel(this, pMain, "Label5", "Важность", 6, 4 + 2 * kRowHeight);
    cbePriority = new TTaskPriorityBox(this);
    cbePriority->SetName("cbePriority");
    cbePriority->SetParent(pMain);
    cbePriority->SetBounds(kLabelWidth, 4 + 2 * kRowHeight, kPickerWidth, 22);
    MakeLabel(this, pMain, "Label7", "Категория *", 6, 4 + 3 * kRowHeight);
    pCategory = new TPanel(this);
    pCategory->SetName("pCategory");
    pCategory->SetParent(pMain);
    pCategory->SetBounds(kLabelWidth, 4 + 3 * kRowHeight, kPickerWidth - 24, 22);
    pCategory->SetBevelOuter(bvLowered);
    pCategory->SetCaption(W("Не задана"));
    pCategory->OnClick = TNotifyEvent(this, &TFormTaskNew::sbCategoryClick);
    sbSetCategory = new TWTSpeedButton(this);
    sbSetCategory->SetName("sbSetCategory");
    sbSetCategory->SetParent(pMain);
    // The catalogue picture the pickers' pick-list buttons show (the
    // strip's grey frame would read as a disabled button).
    sbSetCategory->SetImages(GetResImageList());
    sbSetCategory->SetImageIndex(GetResImageIndex("BTN_CATVIEW", 0));
    sbSetCategory->SetBounds(kLabelWidth + kPickerWidth - 22, 4 + 3 * kRowHeight, 22, 22);
    sbSetCategory->OnClick = TNotifyEvent(this, &TFormTaskNew::sbCategoryClick);
    gCheckPoint = new TGroupBox(this);
    gCheckPoint->SetName("gCheckPoint");
    gCheckPoint->SetParent(pMain);
    gCheckPoint->SetCaption(W("Контрольные точки"));
    gCheckPoint->SetBounds(6, 4 + 4 * kRowHeight, 620, 56);
    sbDateStart = new TWTSpeedButton(this);
    sbDateStart->SetName("sbDateStart");
    sbDateStart->SetParent(gCheckPoint);
    sbDateStart->SetBounds(8, 20, 220, 24);
    sbDateEnd = new TWTSpeedButton(this);
    sbDateEnd->SetName("sbDateEnd");
    sbDateEnd->SetParent(gCheckPoint);
    sbDateEnd->SetBounds(232, 20, 220, 24);
    chAskDeadline = Check(this, gCheckPoint, "chAskDeadline", "Исполнитель должен указать срок выполнения", 8, 0, 0);
    chAskDeadline->SetBounds(8, 46, 330, 20);
    chAskDeadline->OnClick = TNotifyEvent(this, &TFormTaskNew::chAskDeadlineClick);
    // The final height for the deadline box inside the group: it starts at 108 and ends at 178,
    // and pMain gets 184, which leaves 6 pixels below it.
    gCheckPoint->SetHeight(70);
    pMain->SetHeight(4 * kRowHeight + 80);
    DateStart = new TReminderCmp(this);
    DateStart->SetButton(sbDateStart);
    DateEnd = new TReminderCmp(this);
    DateEnd->SetButton(sbDateEnd);

    Panel5 = TopPanel(this, this, "Panel5", kRowHeight + 2);
    MakeLabel(this, Panel5, "Label6", "Соучастники * ", 6, 5);
    CatGroupSpec = new TCatGroup(this);
    CatGroupSpec->SetName("CatGroupSpec");
    CatGroupSpec->SetParent(Panel5);
    CatGroupSpec->SetBounds(kLabelWidth, 2, 530, 23);
    CatGroupSpec->SetHint(W("Список людей, которых необходимо информировать об изменениях в задаче"));
    CatGroupSpec->SetShowHint(true);
    Panel7 = TopPanel(this, this, "Panel7", kRowHeight + 2);
    MakeLabel(this, Panel7, "Label9", "Теги* ", 6, 5);
    catTag = new TCatEdit(this);
    catTag->SetName("catTag");
    catTag->SetParent(Panel7);
    catTag->TextMode = 1;
    catTag->SetBounds(kLabelWidth, 2, 530, 23);
    catTag->SetHint(W("Список ключевых слов"));
    catTag->SetShowHint(true);

    pAutoRun = TopPanel(this, this, "pAutoRun", kRowHeight + 2);
    chAutoRun = Check(this, pAutoRun, "chAutoRun", "Автозапуск", 6, 3, 100);
    // The box, the label and the small button share one handler, which tells the box apart by its
    // sender.
    chAutoRun->OnClick = TNotifyEvent(this, &TFormTaskNew::PPeriodCptClick);
    PPeriodCpt = new TLabel(this);
    PPeriodCpt->SetName("PPeriodCpt");
    PPeriodCpt->SetParent(pAutoRun);
    PPeriodCpt->SetAutoSize(false);
    PPeriodCpt->SetBounds(kLabelWidth + 20, 6, 480, 18);
    PPeriodCpt->SetShowHint(true);
    PPeriodCpt->OnClick = TNotifyEvent(this, &TFormTaskNew::PPeriodCptClick);
    sbChooseAutoPeriod = new TWTSpeedButton(this);
    sbChooseAutoPeriod->SetName("sbChooseAutoPeriod");
    sbChooseAutoPeriod->SetParent(pAutoRun);
    sbChooseAutoPeriod->SetImages(GetResImageList());
    sbChooseAutoPeriod->SetImageIndex(GetResImageIndex("BTN_CATVIEW", 0));
    sbChooseAutoPeriod->SetBounds(600, 2, 22, 22);
    sbChooseAutoPeriod->OnClick = TNotifyEvent(this, &TFormTaskNew::PPeriodCptClick);
    pAutoRun->SetVisible(false);

    pFormTheme = TopPanel(this, this, "pFormTheme", kRowHeight + 2);
    lTheme = MakeLabel(this, pFormTheme, "lTheme", "Тема * ", 6, 5);
    eSubject = new TEdit(this);
    eSubject->SetName("eSubject");
    eSubject->SetParent(pFormTheme);
    eSubject->SetMaxLength(255);
    eSubject->SetBounds(kLabelWidth, 2, 530, 22);

    pCanCreatePars = new TPanel(this);
    pCanCreatePars->SetName("pCanCreatePars");
    pCanCreatePars->SetParent(this);
    pCanCreatePars->SetAlign(alBottom);
    pCanCreatePars->SetHeight(24);
    pCanCreatePars->SetBevelOuter(bvNone);
    pCanCreatePars->SetCaption("");
    chCanCreatePars = Check(this, pCanCreatePars, "chCanCreatePars", "Автоматически создавать пункты в задаче", 6, 2, 330);
    chCanCreatePars->SetChecked(true);
    // Visibility carries meaning here: Fields stores it as CreateParsShown, and Send asks about
    // typed items when this panel is hidden.
    pCanCreatePars->SetVisible(false);

    pMsgE = new TPanel(this);
    pMsgE->SetName("pMsgE");
    pMsgE->SetParent(this);
    pMsgE->SetAlign(alClient);
    pMsgE->SetBevelOuter(bvNone);
    pMsgE->SetBorderWidth(4);
    pMsgE->SetCaption("");
    Editor = new TWTRichEdit(this);
    Editor->SetName("Editor");
    Editor->SetParent(pMsgE);
    Editor->SetAlign(alClient);
    Editor->Font()->SetHeight(-13);
    EditorDrop = new TEditorDropHandler(this, Editor);
    EditorComDrop = new TIPMRichEditCOMDrop(this);
    EditorComDrop->SetRichEdit(Editor);
    ChooserControl = new TTaskModalFormControl(this);
    OnShow = TNotifyEvent(this, &TFormTaskNew::FormShow);

    // The top panels in their order: aligned by their tops.
    int top = 0;
    for (TPanel* p : {pSkinName, pMain, Panel5, Panel7, pAutoRun, pFormTheme}) {
        p->SetTop(top);
        top += p->Height();
    }
    // The deadline pickers in task mode.
    SetMode(kNewTaskModeDraft);
    SetMode(kNewTaskModeTask);
    Resize();
}

// Leaves the list first, so a search cannot find a form that is going away, and detaches the drop
// object while the editor still exists.
TFormTaskNew::~TFormTaskNew()
{
    auto& forms = Forms();
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    if (EditorComDrop)
        EditorComDrop->Detach();
    ReleasePublicFiles();
    RemoveRefHelpSystem();
}

void TFormTaskNew::FormShow(TObject*)
{
    // The text is what the user writes first.
    if (Editor->CanFocus())
        Editor->SetFocus();
}

// Ids of zero or less leave the pickers empty. The ids are kept in FFields even when the catalogue
// lacks the person, but Fields later goes by what the pickers hold.
void TFormTaskNew::Init(int CustomerId, int ExecutorId)
{
    FFields.UserId = FTasks.UserId();
    // No pick filter is set, so a section can be chosen; Fields records whether a person or
    // something else was picked, and ValidateNewTask receives that.
    for (TCatEdit* e : {catCustomer, catExecutor}) {
        e->SetCatalogs({cidUsers, cidSections});
        e->SetActiveCatalogs({cidUsers, cidSections});
        e->SetCatalogContainer(FContainer);
    }
    CatGroupSpec->SetCatalogs({cidUsers, cidSections});
    CatGroupSpec->SetActiveCatalogs({cidUsers, cidSections});
    CatGroupSpec->SetCatalogContainer(FContainer);
    catTag->SetCatalogs({cidKeywords});
    catTag->SetActiveCatalogs({cidKeywords});
    catTag->SetCatalogContainer(FContainer);
    if (FCatalog) {
        // A button on both edits picks the user himself.
        if (TBaseElement* me = FCatalog->FindElement(FFields.UserId, kCatUsers))
            for (TCatEdit* e : {catCustomer, catExecutor})
                e->AddElementButton(me, "TASK_PERSONS", W("Выбрать себя"), 2, 1000);
        if (CustomerId > 0)
            if (TBaseElement* e = FCatalog->FindElement(CustomerId, kCatUsers))
                catCustomer->SelectElement(e);
        if (ExecutorId > 0)
            if (TBaseElement* e = FCatalog->FindElement(ExecutorId, kCatUsers))
                catExecutor->SelectElement(e);
    }
    FFields.CustomerId = CustomerId;
    FFields.ExecutorId = ExecutorId;
}

void TFormTaskNew::SetTaskId(int ServerId, int Number)
{
    FFields.ServerId = ServerId;
    FFields.Number = Number;
    // Sets the same mode again so that the caption takes up the new number.
    SetMode(FFields.Mode);
}

// Templates hold intervals and not dates, as the day of their start is unknown, so both wording
// and picker kind change with the mode. The default offsets are one hour (3600 seconds) for the
// first date and one day (86400) for the last.
void TFormTaskNew::UpdateDeadlineCaptions()
{
    const bool relative = FFields.IsTemplate();
    const std::string by = W(relative ? "за" : "до");
    DateStart->SetKind(relative ? 2 : 0);
    DateEnd->SetKind(relative ? 2 : 0);
    DateStart->SetEmptyCaption(W("Проработать задачу ") + by + "...");
    DateStart->SetCaptionPrefix(W("Проработать ") + by + " ");
    DateStart->DefaultOffset = 3600;
    DateEnd->SetEmptyCaption(W("Завершить выполнение задачи ") + by + "...");
    DateEnd->SetCaptionPrefix(W("Завершить ") + by + " ");
    DateEnd->DefaultOffset = 86400;
}

// FFields.Mode is set before anything else, because IsTemplate, the captions and the deadline
// kinds are all derived from it. Can be called again on a form in use, as JobDone does when a new
// task becomes a draft.
void TFormTaskNew::SetMode(int Mode)
{
    FFields.Mode = Mode;
    const bool skin = FFields.IsTemplate();
    sbFiles->SetVisible(!skin && PublicFoldersEnabled);
    bToDraft->SetVisible(!skin);
    bOK->SetVisible(!skin);
    bSaveSkin->SetVisible(skin);
    // Shown again in their places: the name first, the start rule above
    // the subject.
    if (skin && !pAutoRun->Visible())
        pAutoRun->SetTop(pFormTheme->Top() - 1);
    // Top-aligned panels sort by their tops, so -1 goes above the panel at 0, and the start rule
    // gets one less than the subject: 239 when the subject is at 240. A panel already visible is
    // left where it is.
    if (skin && !pSkinName->Visible())
        pSkinName->SetTop(-1);
    pAutoRun->SetVisible(skin);
    pSkinName->SetVisible(skin);
    // Other modes do not hide the panel again; whether a draft shows it is decided by
    // LoadFromTask.
    if (skin)
        pCanCreatePars->SetVisible(true);
    // F1: the topic of new tasks and drafts, or of templates.
    FHelpTopic = RegisterHelpTopic(skin ? "::/4.Task_system/5.Shablon.htm" : "::/4.Task_system/4.New_task.htm", 0, 0);
    SetHelpContext(this, FHelpTopic);
    // Stays empty while the task has no ids yet; SetTaskId calls SetMode again once they are
    // known.
    const std::string number = FFields.Known() ? TaskDisplayNumber(FFields.ServerId, FFields.Number) : "";
    switch (Mode) {
        case kNewTaskModeDraft: SetCaption(W("Черновик ") + number); break;
        case kNewTaskModeNewTemplate: SetCaption(W("Новый шаблон")); break;
        case kNewTaskModeTemplate: SetCaption(W("Редактирование шаблона ") + number); break;
        default: SetCaption(W("Новая задача")); break;
    }
    // Runs after the mode has settled; the row of buttons then has to be centred anew, since the
    // visible ones may have changed.
    UpdateDeadlineCaptions();
    Resize();
}

// Keeps a plain pointer to a catalogue element, from which Fields takes the id; null means no
// category.
void TFormTaskNew::SetCategory(TBaseElement* Category)
{
    FCategory = Category;
    pCategory->SetCaption(Category ? Category->GetName() : W("Не задана"));
}

// The mode must be right before this call, as it decides whether the deadlines are filled from
// intervals or from dates. Without a catalogue the persons, the category and the co-participants
// are skipped, while the other widgets are still filled.
void TFormTaskNew::LoadFromTask(const TTaskMsg& Source)
{
    const std::string xml = FTasks.GetMessageXml(Source.ServerId, Source.Number, Source.ServerId, Source.Number);
    // Starts from the current fields, so the mode and ids set earlier are there for the loader.
    TNewTaskFields f = FFields;
    LoadNewTaskFields(f, Source, xml, TaskLocalNow());
    FFields = f;
    if (FCatalog) {
        catCustomer->SelectElement(FCatalog->FindElement(f.CustomerId, kCatUsers));
        catExecutor->SelectElement(FCatalog->FindElement(f.ExecutorId, kCatUsers));
        SetCategory(f.CategoryId ? FCatalog->FindElement(f.CategoryId, kCatTasksCategory) : nullptr);
        // When the source names a set that cannot be found, the checked co-participants stay as
        // they are.
        if (TElementList* set = FTasks.Spectators().GetSet(Source.SpectatorSet))
            if (CatGroupSpec->CheckSet())
                CatGroupSpec->CheckSet()->SetCheckedList(set->GetList());
    }
    chExtendedRight->SetChecked(f.ExecutorAsCustomer);
    chPrivateTask->SetChecked(f.PrivateTask);
    chAskDeadline->SetChecked(f.AskDeadline);
    chExParEdit->SetChecked(f.ParticipantsManageItems);
    cbePriority->SetItemIndex(f.PriorityIndex);
    eSubject->SetText(f.Subject);
    eSkinName->SetText(f.SkinName);
    Editor->SetText(f.Text);
    catTag->Edit()->SetText(f.Keywords);
    if (f.IsTemplate()) {
        DateStart->SetRemindTime(f.SecForBegin);
        DateEnd->SetRemindTime(f.SecForEnd);
    } else {
        DateStart->SetRemindTime(f.DateBegin);
        DateEnd->SetRemindTime(f.DateEnd);
    }
    if (f.CreateParsShown) {
        pCanCreatePars->SetVisible(true);
        chCanCreatePars->SetChecked(f.CreatePars);
    }
    {
        // The rule's state, without running the box's click handler.
        TNotifyEvent click = chAutoRun->OnClick;
        // With the handler in place, checking the box would open the rule dialog in the middle of
        // loading.
        chAutoRun->OnClick = nullptr;
        chAutoRun->SetChecked(f.AutoRun);
        chAutoRun->OnClick = click;
    }
    ShowRule();
    // Runs after DateEnd is filled: if the executor is to name the deadline, this clears the
    // loaded date and locks the picker. The handler does not use its sender, so null will do.
    chAskDeadlineClick(nullptr);
}

void TFormTaskNew::ShowRule()
{
    std::string description;
    if (!Trim(FFields.RuleText).empty())
        description = RuleDescription(FFields.RuleText, 0);
    PPeriodCpt->SetCaption(description);
    PPeriodCpt->SetHint(description);
}

// Builds a fresh copy and leaves FFields alone, so checks and comparisons can call it freely. What
// no widget shows, such as the action, the mode, the ids and the rule text, comes over from
// FFields.
TNewTaskFields TFormTaskNew::Fields()
{
    TNewTaskFields f = FFields;
    f.UserId = FTasks.UserId();
    TBaseElement* customer = catCustomer->SelectedElement();
    TBaseElement* executor = catExecutor->SelectedElement();
    f.CustomerId = customer ? customer->ID() : 0;
    f.ExecutorId = executor ? executor->ID() : 0;
    // An empty picker counts as a user here. The missing person is told by the id of zero, so it
    // is not confused with a wrong kind of element.
    f.CustomerIsUser = !customer || customer->GetCatalogID() == kCatUsers;
    f.ExecutorIsUser = !executor || executor->GetCatalogID() == kCatUsers;
    f.ExecutorAsCustomer = chExtendedRight->Checked();
    f.PrivateTask = chPrivateTask->Checked();
    f.AskDeadline = chAskDeadline->Checked();
    f.ParticipantsManageItems = chExParEdit->Checked();
    // A box with nothing selected gives a negative index, which becomes 0.
    f.PriorityIndex = std::max(0, cbePriority->ItemIndex());
    f.CategoryId = FCategory ? FCategory->ID() : 0;
    f.Text = Editor->Text();
    f.Subject = eSubject->Text();
    f.SkinName = eSkinName->Text();
    f.Keywords = catTag->Edit() ? catTag->Edit()->Text() : std::string();
    TElements checked;
    if (CatGroupSpec->CheckSet())
        CatGroupSpec->CheckSet()->GetCheckedElements(checked, 1);
    f.Spectators = JoinElementRefs(checked, ';');
    // One pair of deadlines is read, the one that fits the mode; the other pair keeps what FFields
    // holds.
    if (f.IsTemplate()) {
        f.SecForBegin = DateStart->RemindTime();
        f.SecForEnd = DateEnd->RemindTime();
    } else {
        f.DateBegin = DateStart->RemindTime();
        f.DateEnd = DateEnd->RemindTime();
    }
    f.CreatePars = chCanCreatePars->Checked();
    f.CreateParsShown = pCanCreatePars->Visible();
    f.AutoRun = chAutoRun->Checked();
    return f;
}

// The action is neutralised because Send leaves the last one in FFields, and it would make an
// unchanged form look edited. CloseQuery builds its record the same way and compares the two as
// strings.
void TFormTaskNew::TakeSnapshot()
{
    TNewTaskFields f = Fields();
    f.Action = kNewTaskActionNone;
    FSnapshot = BuildNewTaskRecord(f, f.Text);
    FHasSnapshot = true;
}

bool TFormTaskNew::Online() const
{
    TOnlineClient* c = FTasks.Exchange() ? FTasks.Exchange()->OnlineClient() : nullptr;
    return c && c->IsOnline();
}

// A handler in OnNotice takes the place of the message box, so the form can run without a modal
// dialog.
void TFormTaskNew::Notice(const std::string& Text, bool Error)
{
    if (OnNotice)
        OnNotice(Text, Error);
    else
        MessageDlg(Text, Error ? mtError : mtWarning, {mbOK});
}

TAnswer TFormTaskNew::Ask(const std::string& Text, TAskButtons Buttons)
{
    if (OnAsk)
        return OnAsk(Text, Buttons);
    TMsgDlgButtons b = Buttons == TAskButtons::YesNoCancel ? TMsgDlgButtons{mbYes, mbNo, mbCancel}
                       : Buttons == TAskButtons::YesNo     ? TMsgDlgButtons{mbYes, mbNo}
                                                           : TMsgDlgButtons{mbYes, mbCancel};
    const TModalResult r = MessageDlg(Text, mtConfirmation, b);
    // Whatever is neither yes nor no counts as Cancel, including a question box that is closed
    // without an answer.
    return r == mrYes ? TAnswer::Yes : r == mrNo ? TAnswer::No : TAnswer::Cancel;
}

// Cancel stays enabled, so the user can leave while a job runs; CloseQuery sees FBusy and then
// does not ask about lost data.
void TFormTaskNew::SetBusy(bool On)
{
    FBusy = On;
    for (TControl* c : {static_cast<TControl*>(bOK), static_cast<TControl*>(bToDraft),
                        static_cast<TControl*>(bSaveSkin), static_cast<TControl*>(sbFiles)})
        c->SetEnabled(!On);
}

// True means that the job was queued, not that the server took it. A false return leaves the form
// open with its buttons enabled, and the checks before the queueing change nothing outside the
// form.
bool TFormTaskNew::Send(int Action)
{
    FFields.Action = Action;
    // From now on the draft counts as the user's own. JobDone sets the flag again when the draft
    // was made for the files alone, and DoClose deletes the draft if it is still set.
    FAutoDraft = false;
    TNewTaskFields f = Fields();
    std::string error;
    TParsArr items;
    std::string messageText = f.Text;
    // A template with a start rule has to pass the checks of a real task; a draft or a plain
    // template needs the right to edit, a connection and, for the template, a name.
    if (Action == kNewTaskActionCreate || (Action == kNewTaskActionTemplate && f.AutoRun)) {
        bool focus = false, addSelf = false;
        if (Action == kNewTaskActionTemplate && Trim(f.Text).empty() && Trim(f.Subject).empty()) {
            Notice(W("Укажите тему или суть задачи"));
            Editor->SetFocus();
            return false;
        }
        if (!ValidateNewTask(f, Online(), error, focus, addSelf)) {
            Notice(error);
            if (focus && Editor->CanFocus())
                Editor->SetFocus();
            return false;
        }
        // The check may ask for the user to join the co-participants. The fields are read again
        // afterwards, or the record would lack the added person.
        if (addSelf && FCatalog && CatGroupSpec->CheckSet())
            if (TBaseElement* me = FCatalog->FindElement(f.UserId, kCatUsers)) {
                CatGroupSpec->CheckSet()->SetElementChecked(me, true);
                f = Fields();
            }
    } else {
        // A task without ids has nothing stored, so the rights check gets a sender of 0 and no
        // customer rights. The same happens when the ids are known but the task is not in the
        // list.
        TTaskMsg* stored = f.Known() ? FTasks.AllTasks().Find(f.ServerId, f.Number) : nullptr;
        if (!CheckNewTaskEditRights(f, stored ? stored->SenderId : 0, stored != nullptr,
                                    stored && (FTasks.TaskRightsFlags(stored) & kRightCustomerRights), error)) {
            Notice(error);
            return false;
        }
        if (!Online()) {
            Notice(W("Тивокс не в сети.\r\nДля выполнения операции войдите в сеть"));
            return false;
        }
        if (Action == kNewTaskActionTemplate && Trim(f.SkinName).empty()) {
            Notice(W("Укажите название шаблона"));
            if (eSkinName->CanFocus())
                eSkinName->SetFocus();
            return false;
        }
    }
    if (Action == kNewTaskActionCreate) {
        // Items typed into the text: created without asking, not at all, or
        // after the question.
        const bool shown = pCanCreatePars->Visible();
        // A hidden panel leads to the question, a visible and checked box to creation without it,
        // and a visible but cleared box skips the parsing, so the text goes out whole.
        if (!shown || chCanCreatePars->Checked()) {
            std::string before;
            bool renumbered = false;
            TTaskOneMsgContainer none;
            if (ParseTypedItems(f.Text, items, before, none, renumbered) > 0) {
                if (!shown) {
                    const TAnswer a = Ask(TypedItemsQuestion(items, renumbered), TAskButtons::YesNoCancel);
                    if (a == TAnswer::Cancel)
                        return false;
                    if (a == TAnswer::No)
                        items.clear();
                }
                // Accepted items travel separately, so the message is cut to the part left by
                // ParseTypedItems and does not repeat them. After the answer No the list is empty
                // and the full text is sent.
                if (!items.empty()) {
                    messageText = before;
                    // Once the items are taken out, the message may be empty; without a subject
                    // the task would have nothing to be known by.
                    if (!EditorHasMessage(before) && Trim(f.Subject).empty()) {
                        Notice(W("Укажите тему задачи"));
                        return false;
                    }
                }
            }
        }
        // Keywords the list does not know yet are added by the send.
        auto* keywords = FCatalog ? dynamic_cast<TKeywordsCatalog*>(FCatalog->GetCatalog(kCatKeywords)) : nullptr;
        // If there is no keyword catalogue, the lookup answers no for each word, so the user is
        // asked about words that may be known.
        const std::string unknown = UnknownKeywords(f.Keywords, [&](const std::string& w) {
            return keywords && keywords->FindKeyword(NormalizeKeyword(w)) != nullptr;
        });
        if (!unknown.empty() &&
            Ask(W("Будут добавлены ключевые слова:\r\n") + unknown, TAskButtons::YesCancel) != TAnswer::Yes)
            return false;
    }
    const std::string record = BuildNewTaskRecord(f, messageText);
    if (record.empty()) {
        Notice(W("Внутренняя ошибка при попытке сформировать данные для отправки"));
        return false;
    }
    // The typed items need a group that carries them along with the task; otherwise a plain group
    // holds the single record job.
    TGroupOfJobs* group = nullptr;
    if (!items.empty()) {
        auto* pars = new TSendParsGroupJob();
        pars->Items = items;
        pars->UserId = f.UserId;
        // A draft has its ids already, so the items can name their task now; for a new task the
        // group keeps its own starting values.
        if (f.Mode == kNewTaskModeDraft) {
            pars->TaskServerId = f.ServerId;
            pars->TaskNumber = f.Number;
        }
        group = pars;
    } else {
        group = new TGroupOfJobs();
    }
    if (FTasks.Exchange())
        group->OnDone = TJobEvent(FTasks.Exchange(), &TTaskExchange::ControllerJobDone);
    group->AddJob(MakeTaskRecordJob(f.UserId, record, kJobLabelNewTask));
    // Names this window as the starter, so the finished job can be reported to it; WndProc takes
    // that message and passes the job to JobDone.
    group->StarterWnd = Handle();
    group->Name = kJobLabelNewTask;
    // Locked before the job is queued, so a second click cannot send the same task twice; a
    // refusal unlocks the buttons again.
    SetBusy(true);
    TOnlineClient* client = FTasks.Exchange() ? FTasks.Exchange()->OnlineClient() : nullptr;
    // A refused group still belongs to this method and is deleted here. Once it is accepted the
    // client has it, and it is not touched again.
    if (!client || !client->AddJob(group)) {
        SetBusy(false);
        delete group;
        return false;
    }
    return true;
}

void TFormTaskNew::bOKClick(TObject*) { Send(kNewTaskActionCreate); }
void TFormTaskNew::bToDraftClick(TObject*) { Send(kNewTaskActionDraft); }
void TFormTaskNew::bSaveSkinClick(TObject*) { Send(kNewTaskActionTemplate); }
void TFormTaskNew::bCancelClick(TObject*) { Close(); }

// Runs twice for a new task: the first call saves a draft, and JobDone calls it again when the ids
// are known, which then takes the second branch and opens the folder. A form in another state just
// hides the button.
void TFormTaskNew::sbFilesClick(TObject*)
{
    if (FFields.Mode == kNewTaskModeTask) {
        // The task is saved as a draft first; its folder opens once it is.
        FFilesPending = true;
        // The pending flag is set before sending because JobDone needs it to read the result; a
        // refused send has no result to wait for.
        if (!Send(kNewTaskActionDraft))
            FFilesPending = false;
    } else if (FFields.Mode == kNewTaskModeDraft && FFields.Known()) {
        if (OnOpenFolder)
            OnOpenFolder(FFields.ServerId, FFields.Number);
        else if (IsPublicFilesEnabled())
            OpenTaskFolder(TaskDisplayNumber(FFields.ServerId, FFields.Number));
    } else {
        sbFiles->SetVisible(false);
    }
}

// Three outcomes: the form turns into a draft and goes on to its folder, it closes after success,
// or it stays open with its buttons enabled. An error text is shown in the last two cases.
void TFormTaskNew::JobDone(TIdJob* Job)
{
    const TNewTaskDone d = NewTaskSendDone(Job, FFields, FFilesPending);
    if (d.OpenServerId || d.OpenNumber)
        FTasks.OpenOnArrival(d.OpenServerId, d.OpenNumber);
    bool close = d.Close;
    // The order matters: the ids and the mode come before the snapshot, which is built from them,
    // and all of it comes before sbFilesClick, which would otherwise start another draft.
    if (d.BecameDraft) {
        FFields.ServerId = d.DraftServerId;
        FFields.Number = d.DraftNumber;
        SetMode(kNewTaskModeDraft);
        TakeSnapshot();
        FAutoDraft = true;
        FFilesPending = false;
        SetBusy(false);
        sbFilesClick(nullptr);
        return;
    }
    FFilesPending = false;
    if (!d.Error.empty())
        Notice(d.Error, true);
    if (close) {
        FBusy = false;
        FHasSnapshot = false;
        // Tells CloseQuery that the data has been sent, so it asks nothing. The flag is reset
        // after Close returns, so closing must not delete the form at once.
        FSentClose = true;
        Close();
        FSentClose = false;
    } else {
        SetBusy(false);
    }
}

void TFormTaskNew::WndProc(TMessage& Message)
{
    if (Message.Msg == kTaskJobDoneMsg) {
        // The message carries the finished job as a pointer in WParam.
        JobDone(reinterpret_cast<TIdJob*>(Message.WParam));
        Message.Result = kTaskJobDoneMsg;
        return;
    }
    TForm::WndProc(Message);
}

// The question is skipped where nothing would be lost: after a successful send, with subject and
// text both blank, during a running job, without the right to save, or when the record equals the
// snapshot. A new task has no snapshot, so typed text or a subject is enough to ask.
bool TFormTaskNew::CloseQuery()
{
    if (FSentClose)
        return TForm::CloseQuery();
    const TNewTaskFields f = Fields();
    if (Trim(f.Subject).empty() && Trim(f.Text).empty())
        return TForm::CloseQuery();
    std::string error;
    TTaskMsg* stored = f.Known() ? FTasks.AllTasks().Find(f.ServerId, f.Number) : nullptr;
    if (FBusy || !CheckNewTaskEditRights(f, stored ? stored->SenderId : 0, stored != nullptr,
                                         stored && (FTasks.TaskRightsFlags(stored) & kRightCustomerRights), error))
        return TForm::CloseQuery();
    if (FHasSnapshot) {
        TNewTaskFields now = f;
        now.Action = kNewTaskActionNone;
        if (BuildNewTaskRecord(now, now.Text) == FSnapshot)
            return TForm::CloseQuery();
    }
    // The form may be behind others when the close comes from elsewhere, and the question should
    // appear with the data it is about.
    BringToFront();
    if (Ask(W("Данные будут утеряны. Закрыть форму?"), TAskButtons::YesNo) != TAnswer::Yes)
        return false;
    return TForm::CloseQuery();
}

// The base class runs first, as it may set the action too; caFree then has the last word and the
// form goes away with its window.
void TFormTaskNew::DoClose(TCloseAction& Action)
{
    TForm::DoClose(Action);
    Action = caFree;
    Hide();
    // Spares a draft that the user saved himself, since Send cleared the flag, and does nothing
    // while a job is still running.
    if (FAutoDraft && FFields.Mode == kNewTaskModeDraft && !FBusy) {
        // The draft made only for its files goes again.
        TTaskMsg draft;
        draft.ServerId = FFields.ServerId;
        draft.Number = FFields.Number;
        std::string error;
        // The request gets a message with nothing but the two ids set, and its error text is
        // dropped because the form is closing.
        FTasks.RequestDeleteTask(draft, error);
        FAutoDraft = false;
    }
}

void TFormTaskNew::Resize()
{
    TForm::Resize();
    // The constructor sets the bounds before these widgets exist, so an early call has nothing to
    // place.
    if (!Panel2 || !bCancel)
        return;
    // The visible buttons centred as a row, 6 pixels apart.
    std::vector<TButton*> row;
    for (TButton* b : {bOK, bToDraft, bSaveSkin, bCancel})
        if (b->Visible())
            row.push_back(b);
    int width = 0;
    for (TButton* b : row)
        width += b->Width();
    // In task mode three buttons of 110 and two gaps make 342; in a panel 640 wide they start at
    // 149, 265 and 381. A template has the 130 and 110 wide buttons, 246 together.
    width += 6 * (int(row.size()) - 1);
    int x = (Panel2->ClientWidth() - width) / 2;
    for (TButton* b : row) {
        b->SetLeft(x);
        x += b->Width() + 6;
    }
    sbFiles->SetLeft(Panel2->ClientWidth() - sbFiles->Width() - 4);
    const int w = ClientWidth();
    // The name box starts after the label plus the label's left margin once more, so the gap is
    // the same on both sides of the text.
    eSkinName->SetBounds(2 * lSkinName->Left() + lSkinName->Width(), 4,
                         std::max(60, w - (2 * lSkinName->Left() + lSkinName->Width()) - 5), 22);
    eSubject->SetWidth(std::max(60, w - eSubject->Left() - 5));
    CatGroupSpec->SetWidth(std::max(60, w - CatGroupSpec->Left() - 5));
    catTag->SetWidth(std::max(60, w - catTag->Left() - 5));
    // Does not get narrower than 340, which is the deadline box at 8, its width of 330 and 2 more
    // pixels.
    gCheckPoint->SetWidth(std::max(chAskDeadline->Left() + chAskDeadline->Width() + 2, w - gCheckPoint->Left() - 5));
    // The button is placed first, because the label's width is measured up to it.
    sbChooseAutoPeriod->SetLeft(w - sbChooseAutoPeriod->Width() - 5);
    PPeriodCpt->SetWidth(std::max(60, sbChooseAutoPeriod->Left() - PPeriodCpt->Left() - 4));
}

void TFormTaskNew::catExecutorSelected(TBaseCatView*, TObject*, TBaseElement*)
{
    // A task one orders for oneself is private by default.
    const TNewTaskFields f = Fields();
    // Without a known user the id is 0 and would equal two empty pickers, so that case is ruled
    // out. The box is checked but not cleared here: a later change of persons leaves it as it is.
    if (f.UserId != 0 && f.CustomerId == f.UserId && f.ExecutorId == f.UserId)
        chPrivateTask->SetChecked(true);
}

// Clearing the date matters as much as locking it, since Fields reads DateEnd even while it is
// disabled. The reminder component and its button are disabled separately.
void TFormTaskNew::chAskDeadlineClick(TObject*)
{
    if (chAskDeadline->Checked())
        DateEnd->SetRemindTime(0);
    DateEnd->SetEnabled(!chAskDeadline->Checked());
    sbDateEnd->SetEnabled(!chAskDeadline->Checked());
}

void TFormTaskNew::PPeriodCptClick(TObject* Sender)
{
    const bool box = Sender == chAutoRun;
    // Clearing the box stops here without a dialog, and the rule text is kept for the next time it
    // is checked.
    if (box && !chAutoRun->Checked())
        return;
    // The dialog works on a copy, so a cancelled one leaves the stored rule untouched.
    std::string rule = FFields.RuleText, description;
    const int r = OnRuleDialog ? OnRuleDialog(rule, description) : ShowPeriodRuleDialog(rule, description);
    if (r == 1) {
        FFields.RuleText = rule;
        PPeriodCpt->SetCaption(description);
        PPeriodCpt->SetHint(description);
    }
    TNotifyEvent click = chAutoRun->OnClick;
    chAutoRun->OnClick = nullptr;
    // Without a rule the box ends up cleared. With one, a click on the box keeps it checked even
    // if the dialog was cancelled, a confirmed dialog checks it from the label too, and a
    // cancelled dialog from the label leaves it as it was. The handler is off meanwhile, or the
    // dialog would open again.
    chAutoRun->SetChecked(!Trim(FFields.RuleText).empty() && (box || r == 1 || chAutoRun->Checked()));
    chAutoRun->OnClick = click;
}

std::string TFormTaskNew::CategoryEditLink() const
{
    // The link carries the user's web session: it goes to the chooser,
    // which opens web pages only, and is never written to the log.
    try {
        if (!FCatalog)
            return {};
        std::string link = ReadSettingValue(FCatalog, "REALTY_URLS", "edit_task_category_url", "");
        auto replace = [&](const std::string& key, const std::string& value) {
            // The search goes on behind the inserted value, so a value that contains the key
            // cannot cause an endless loop.
            for (size_t at = link.find(key); at != std::string::npos; at = link.find(key, at + value.size()))
                link.replace(at, key.size(), value);
        };
        replace("__ID__", std::to_string(FCatalog->CurrentUserID()));
        replace("__SESSION_ID__", std::to_string(FCatalog->WebSessionID));
        return link;
    } catch (const std::exception&) {
        // A setting that cannot be read leaves the chooser without an edit link, but does not stop
        // it from opening.
        return {};
    }
}

// Returns while the chooser is still open; the choice arrives later in CategoryChosen. A handler
// in OnRunChooser takes over the showing of the chooser.
void TFormTaskNew::sbCategoryClick(TObject*)
{
    TBaseElement* executor = catExecutor->SelectedElement();
    TFormChooseCategory* chooser = ShowCategoryChooser(
        FCategory, executor, CategoryEditLink(), TChooseCategoryEvent(this, &TFormTaskNew::CategoryChosen), FContainer);
    if (!chooser)
        return;
    if (OnRunChooser) {
        OnRunChooser(chooser);
        return;
    }
    // Modal for this form only: the form waits for the chooser (it takes
    // no input and no close), the program's other windows do not. A closed
    // chooser frees itself.
    chooser->Widget()->setWindowModality(Qt::WindowModal);
    ChooserControl->ShowForm(chooser);
}

// A choice of nothing clears the category and leaves the executor alone. With a category, the
// executor changes if the chooser offers one.
void TFormTaskNew::CategoryChosen(TFormChooseCategory* Chooser)
{
    TBaseElement* category = Chooser->ChosenCategory();
    SetCategory(category);
    if (category)
        if (TBaseElement* executor = Chooser->ChosenExecutor())
            catExecutor->SelectElement(executor);
}

// ---- Entry points --------------------------------------------------------------------------

namespace {

TBaseCatContainer* g_container = nullptr;
// Kept apart from the pointer so that a null container can be set on purpose and still win over
// the main form's container.
bool g_containerSet = false;

}  // namespace

// The set container comes first, then the one of the program's hub form; null when there is
// neither, and the pickers are then given null.
TBaseCatContainer* TaskFormsContainer()
{
    if (g_containerSet)
        return g_container;
    TKYVForm* hub = KYVForm();
    return hub ? hub->CatViewContainer : nullptr;
}

namespace {

TFormTaskNew* MakeForm(TControlTasks& tasks, TBaseCatalogClient* catalog)
{
    TComponent* owner = Application ? static_cast<TComponent*>(Application->MainForm()) : nullptr;
    return NewForm<TFormTaskNew>(owner, tasks, catalog, TaskFormsContainer());
}

}  // namespace

void SetTaskFormsContainer(TBaseCatContainer* Container)
{
    g_container = Container;
    g_containerSet = true;
}

// The mode is set before the source is loaded, and the given text comes last, so it replaces the
// text of the source. Persons given by id are replaced as well when a source is loaded with a
// catalogue.
TForm* ShowNewTaskForm(TControlTasks& tasks, TBaseCatalogClient* catalog, int customerId, int executorId,
                       const std::string& text, bool isTemplate, const TTaskMsg* source)
{
    TFormTaskNew* form = MakeForm(tasks, catalog);
    form->Init(customerId, executorId);
    if (isTemplate)
        form->SetMode(kNewTaskModeNewTemplate);
    if (source)
        form->LoadFromTask(*source);
    if (!text.empty())
        form->Editor->SetText(text);
    form->Resize();
    form->Show();
    return form;
}

// Forms in the two new modes are passed over, since no stored task belongs to them yet.
TForm* FindTaskDraftForm(int serverId, int number)
{
    for (TFormTaskNew* f : Forms())
        if ((f->Mode() == kNewTaskModeDraft || f->Mode() == kNewTaskModeTemplate) && f->ServerId() == serverId &&
            f->Number() == number)
            return f;
    return nullptr;
}

// Gives null for a task that is neither draft nor template. An open form for the same ids is
// brought forward and not loaded again, so unsaved edits stay and one task is not edited in two
// forms.
TForm* ShowTaskDraftForm(TControlTasks& tasks, TBaseCatalogClient* catalog, TTaskMsg& task)
{
    if (task.State != kTaskStateDraft && task.State != kTaskStateTemplate)
        return nullptr;
    if (TForm* open = FindTaskDraftForm(task.ServerId, task.Number)) {
        if (!open->Visible())
            open->Show();
        if (open->WindowState() == wsMinimized)
            open->SetWindowState(wsNormal);
        open->BringToFront();
        return open;
    }
    // Opening an unread template counts as reading it: the mark is removed in the list and
    // reported with the task's modification time.
    if (task.State == kTaskStateTemplate && task.IsNew) {
        tasks.SetTaskIsNew(task, false, true);
        tasks.ReadingSynchro().MarkRead(task.ServerId, task.Number, static_cast<uint32_t>(task.Modified));
    }
    TFormTaskNew* form = MakeForm(tasks, catalog);
    // The persons are left out here because LoadFromTask selects them from the task.
    form->Init(0, 0);
    form->SetMode(task.State == kTaskStateDraft ? kNewTaskModeDraft : kNewTaskModeTemplate);
    form->SetTaskId(task.ServerId, task.Number);
    form->LoadFromTask(task);
    // Taken after loading, so the form can be closed without a question as long as nothing was
    // changed.
    form->TakeSnapshot();
    form->Resize();
    form->Show();
    return form;
}
