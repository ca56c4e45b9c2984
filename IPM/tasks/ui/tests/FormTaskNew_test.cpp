// The new task form over a small directory without a server: the three
// kinds (task, draft, template) with their buttons, captions and deadline
// pickers, the checks shown before anything is sent, closing with and
// without changes, and the start-rule dialog on each period page with its
// error frame. Screenshots of each.
#include "IPM/tasks/ui/FormTaskNew.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <QApplication>
#include <QWidget>

#include "IPM/messages/EditorDrop.h"
#include "IPM/tasks/ControlTasks.h"
#include "IPM/tasks/ui/FormChooseCategory.h"
#include "IPM/tasks/ui/PriorityBox.h"
#include "SDK/gui/Dialogs.h"
#include "SDK/gui/HelpSystem.h"
#include "SDK/gui/ImageRegistry.h"
#include "IPM/tasks/ui/FramePeriodTask.h"
#include "IPM/tasks/ui/TaskForms.h"
#include "IPM/tasks/ui/TaskActions.h"
#include "IPM/tasks/ui/FrameViewTasks.h"
#include "client/ExActions.h"
#include "controls/ExVSTree.h"
#include "platform/ui/menus.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/tests/views_fixture.h"
#include "catalogue/tests/model_fixture.h"
#include "controls/FlatStyle.h"
#include "controls/ReminderCmp.h"
#include "controls/WTRichEdit.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/groupbox.h"

namespace {

// Runs the form over the catalogue of ViewsTest and a task database in a folder of its own, as
// user 101 and with no server session. Notices and questions of the form are recorded instead of
// shown, and each question gets the value of Answer, so a test sets Answer before the step that
// asks.
class FormTaskNewTest : public viewstest::ViewsTest {
protected:
    void SetUp() override
    {
        ViewsTest::SetUp();
        SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
        char tmpl[] = "/tmp/kyv-tasknew-XXXXXX";
        // mkdtemp writes the unique suffix into its argument, which is why the template is a local
        // array and not a pointer to a literal.
        Folder = mkdtemp(tmpl);
        Tasks.DataFolder = Folder + "/";
        Tasks.SetCatalogClient(&Client);
        Tasks.SetUserId(101);
        // A fatal failure here keeps the test body from running without a database.
        ASSERT_TRUE(Tasks.TryOpenDB());
        SetTaskFormsContainer(Container.get());
    }
    void TearDown() override
    {
        // The forms go before the container and the catalogue, because their pickers show elements
        // of both. This also ends the hooks that hold a pointer to the fixture.
        for (TFormTaskNew* f : OpenNewTaskForms())
            delete f;
        SetTaskFormsContainer(nullptr);
        ViewsTest::TearDown();
        std::error_code ec;
        // The overload with an error code doesn't throw, so a folder that can't be removed won't
        // fail the test.
        std::filesystem::remove_all(Folder, ec);
    }
    // Turns the result of a Show function into the form under test and puts the recording hooks on
    // it. Null or a form of another type records a failure and comes back as null, so callers
    // assert before using it. Since the hooks are set after the form was made, messages from its
    // creation aren't recorded.
    TFormTaskNew* Show(TForm* form)
    {
        auto* f = dynamic_cast<TFormTaskNew*>(form);
        EXPECT_NE(f, nullptr);
        if (f) {
            f->OnNotice = [this](const std::string& text, bool) { Notices.push_back(text); };
            f->OnAsk = [this](const std::string& text, TAskButtons) {
                Questions.push_back(text);
                return Answer;
            };
            uitest::ProcessEvents(30);
        }
        return f;
    }
    std::string Folder;
    TControlTasks Tasks;
    std::vector<std::string> Notices, Questions;
    // No is the answer that keeps a changed form open, so a test that expects a close would notice
    // an unexpected question.
    TAnswer Answer = TAnswer::No;
};

TEST_F(FormTaskNewTest, NewTaskFormOffersTaskButtonsAndChecksBeforeSending)
{
    TFormTaskNew* f = Show(ShowNewTaskForm(Tasks, &Client, 101, 102, W("Подготовить отчёт"), false, nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), W("Новая задача"));
    EXPECT_TRUE(f->bOK->Visible());
    EXPECT_TRUE(f->bToDraft->Visible());
    EXPECT_FALSE(f->bSaveSkin->Visible());
    EXPECT_FALSE(f->pSkinName->Visible());
    EXPECT_FALSE(f->pAutoRun->Visible());
    // The two ids passed above arrive in this order: 101 is the customer, 102 the executor.
    EXPECT_EQ(f->catCustomer->SelectedElement(), User(101));
    EXPECT_EQ(f->catExecutor->SelectedElement(), User(102));
    EXPECT_EQ(f->Editor->Text(), W("Подготовить отчёт"));
    EXPECT_EQ(f->sbDateStart->Caption(), W("Проработать задачу до..."));
    EXPECT_EQ(f->sbDateEnd->Caption(), W("Завершить выполнение задачи до..."));
    EXPECT_EQ(f->pCategory->Caption(), W("Не задана"));
    uitest::SaveScreenshot(uitest::Render(f), "task_new_form_task");

    // Without a session nothing is sent: the offline text, the form stays.
    f->bOK->Click();
    ASSERT_EQ(Notices.size(), 1u);
    EXPECT_EQ(Notices[0], W("Тивокс не в сети.\r\nДля выполнения операции войдите в сеть"));
    // The refused click must also leave the form ready for another try, not waiting for a reply.
    EXPECT_FALSE(f->Busy());
    EXPECT_TRUE(f->Visible());
    // A deadline the executor must name clears and locks the finish.
    f->DateEnd->SetRemindTime(1'800'000'000);
    f->chAskDeadline->SetChecked(true);
    // The handler is called directly, so the check holds whether or not SetChecked raises the
    // click itself.
    f->chAskDeadlineClick(nullptr);
    EXPECT_EQ(f->DateEnd->RemindTime(), 0);
    EXPECT_FALSE(f->sbDateEnd->Enabled());
    // Typed text is not lost silently: closing asks, No keeps the form.
    Answer = TAnswer::No;
    // The editor still holds the text given at creation, and that is enough to make the form ask.
    // It stays open here and TearDown deletes it.
    f->Close();
    uitest::ProcessEvents(20);
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0], W("Данные будут утеряны. Закрыть форму?"));
    EXPECT_TRUE(f->Visible());
    EXPECT_EQ(OpenNewTaskForms().size(), 1u);
}

TEST_F(FormTaskNewTest, CategoryEditLinkCarriesTheUserAndHisWebSession)
{
    // The settings are read from the catalogue's database.
    kyv_model_test::TModelWithDb m;
    // Built directly with the client of m rather than through ShowNewTaskForm, so the link is read
    // from that model's settings.
    TFormTaskNew* f = NewForm<TFormTaskNew>(nullptr, Tasks, &m.Client, Container.get());
    EXPECT_EQ(f->CategoryEditLink(), "") << "no setting, no link";
    m.Client.SetCurrentUserID(101);
    // The number is above 2147483647, the largest signed 32-bit value. If it passed through an int
    // it would appear in the link as -294967295.
    m.Client.WebSessionID = 4000000001u;
    m.Client.GetOrCreateCatalog(kCatSettings)->BeginUpdate();
    // __ID__ stands in the address twice, so a replacement that stopped at the first match would
    // leave the last parameter unfilled.
    m.AddBoth(kCatSettings, 60, "REALTY_URLS",
              "<KYV_SETTINGS_TYPE>REALTY_URLS</KYV_SETTINGS_TYPE><edit_task_category_url>"
              "https://portal.example/cat?u=__ID__&s=__SESSION_ID__&again=__ID__</edit_task_category_url>");
    m.Client.GetOrCreateCatalog(kCatSettings)->EndUpdate();
    EXPECT_EQ(f->CategoryEditLink(), "https://portal.example/cat?u=101&s=4000000001&again=101");
    // The form has to go while m still exists, since it works with the client of m. TearDown would
    // be too late, as m ends with this test body.
    delete f;
}

// The priorities with their pictures, the help topic of each kind of form,
// elements dropped into the editor, and the category chooser that blocks
// this form only.
TEST_F(FormTaskNewTest, PrioritiesHelpDropsAndAChooserModalForTheFormOnly)
{
    TFormTaskNew* f = Show(ShowNewTaskForm(Tasks, &Client, 101, 0, "", false, nullptr));
    ASSERT_NE(f, nullptr);
    // Focus may arrive some events after the form is shown, hence a wait and not a single check.
    EXPECT_TRUE(uitest::WaitFor([&] { return f->Editor->Focused(); }, 5000)) << "shown with the editor focused";
    EXPECT_EQ(f->sbSetCategory->ImageIndex(), GetResImageIndex("BTN_CATVIEW", 0));
    EXPECT_EQ(f->sbSetCategory->Caption(), "") << "a picture, not dots";
    ASSERT_EQ(f->cbePriority->Items()->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // List positions start at 0 and priorities at 1, so position 0 goes with priority 1 and
        // position 2 with priority 3.
        EXPECT_EQ(f->cbePriority->Items()->Strings(i), TaskPriorityText(i + 1));
        EXPECT_EQ(f->cbePriority->ItemImageIndex(i), GetResImageIndex("TASK_PRIORITY", i + 1));
        // The comparison above would also hold if the picture lookup failed alike on both sides;
        // this check rules that out.
        EXPECT_GT(f->cbePriority->ItemImageIndex(i), 0) << "a picture, not the blank one";
    }
    f->cbePriority->SetPriority(3);
    EXPECT_EQ(f->Fields().PriorityIndex, 2);

    // The help context of the form is an index into the topic list. Without a help system, or with
    // a context of 0 or less, the answer is an empty path. It is worked out afresh on each call,
    // so it follows a change of mode.
    auto topic = [&] {
        const int context = HelpContextOf(f);
        return HelpSystem() && context > 0 ? HelpSystem()->Topics[size_t(context)].Path : std::string();
    };
    EXPECT_EQ(topic(), "::/4.Task_system/4.New_task.htm");
    // The mode changes on the living form and then back again, so the topic must follow the
    // present mode and not the one the form was made with.
    f->SetMode(kNewTaskModeNewTemplate);
    EXPECT_EQ(topic(), "::/4.Task_system/5.Shablon.htm");
    f->SetMode(kNewTaskModeTask);
    EXPECT_EQ(topic(), "::/4.Task_system/4.New_task.htm");

    // A contact dropped after the typed text: a link after a blank.
    f->Editor->SetText(W("Согласовать с"));
    uitest::ProcessEvents(10);
    TDragBaseObj obj;
    obj.SetMainElement(User(103));
    // The drop point is near the right edge, past the end of the short text, so the link lands
    // after it. The typed text ends without a blank; the one before the link is added by the drop.
    f->EditorDrop->DragDrop(f->Editor, &obj, f->Editor->Width() - 10, 8);
    EXPECT_EQ(f->Editor->Text(), W("Согласовать с [url=about:103]Сидор Сидоров[/url]")) << "first name, then last name";

    // The chooser: in front of the form and modal for it alone.
    f->sbCategoryClick(nullptr);
    uitest::ProcessEvents(20);
    auto* chooser = dynamic_cast<TFormChooseCategory*>(f->ChooserControl->Form());
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->Visible());
    EXPECT_FALSE(chooser->FormState().Contains(fsModal)) << "no modal loop for the whole program";
    // A window-modal widget blocks its parent windows only, so the parent checked next matters as
    // much as the modality: without it the form would stay usable behind the chooser.
    EXPECT_EQ(chooser->Widget()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(chooser->Widget()->parentWidget(), f->Widget()) << "it blocks its parent, the form";
    EXPECT_EQ(QApplication::activeModalWidget(), chooser->Widget());
    chooser->Close();
    // The chooser pointer is dead once this holds. The control must report null by then, or a
    // later look at Form() would reach a destroyed window.
    EXPECT_TRUE(uitest::WaitFor([&] { return f->ChooserControl->Form() == nullptr; }, 5000)) << "it frees itself";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(f->Visible());
}

TEST_F(FormTaskNewTest, DraftFormIsFoundAgainAndClosesUntouchedWithoutAsking)
{
    TTaskMsg draft;
    draft.ServerId = 1;
    draft.Number = 40;
    draft.State = kTaskStateDraft;
    draft.SenderId = 101;
    draft.CustomerId = 101;
    draft.ExecutorId = 103;
    draft.Priority = 3;
    draft.Subject = W("Сверка остатков");
    TFormTaskNew* f = Show(ShowTaskDraftForm(Tasks, &Client, draft));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), W("Черновик ") + TaskDisplayNumber(1, 40));
    EXPECT_EQ(f->Mode(), kNewTaskModeDraft);
    EXPECT_EQ(f->catExecutor->SelectedElement(), User(103));
    // Priority 3 of the draft is the third entry, at index 2.
    EXPECT_EQ(f->cbePriority->ItemIndex(), 2);
    EXPECT_EQ(f->eSubject->Text(), W("Сверка остатков"));
    EXPECT_EQ(FindTaskDraftForm(1, 40), f);
    // Same server, other number: both parts of the key have to match.
    EXPECT_EQ(FindTaskDraftForm(1, 41), nullptr);
    // The same draft again brings up that form.
    EXPECT_EQ(ShowTaskDraftForm(Tasks, &Client, draft), f);
    // One entry in the list shows that the second call made no hidden duplicate for the same
    // draft.
    EXPECT_EQ(OpenNewTaskForms().size(), 1u);
    uitest::SaveScreenshot(uitest::Render(f), "task_new_form_draft");
    // Other states have no such form.
    TTaskMsg open = draft;
    open.State = kTaskStateOpen;
    open.Number = 42;
    // Null is the expected result, so this call doesn't go through Show(), which would record a
    // failure for it.
    EXPECT_EQ(ShowTaskDraftForm(Tasks, &Client, open), nullptr);

    f->Close();
    uitest::ProcessEvents(30);
    // Had the form asked, the default No would have kept it open, and the list below wouldn't be
    // empty.
    EXPECT_TRUE(Questions.empty());
    EXPECT_TRUE(OpenNewTaskForms().empty());
}

TEST_F(FormTaskNewTest, TemplateFormKeepsDurationsAndShowsItsRule)
{
    TFormTaskNew* f = Show(ShowNewTaskForm(Tasks, &Client, 101, 104, "", true, nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), W("Новый шаблон"));
    EXPECT_FALSE(f->bOK->Visible());
    EXPECT_FALSE(f->bToDraft->Visible());
    EXPECT_TRUE(f->bSaveSkin->Visible());
    EXPECT_TRUE(f->pSkinName->Visible());
    EXPECT_TRUE(f->pAutoRun->Visible());
    EXPECT_TRUE(f->pCanCreatePars->Visible());
    EXPECT_EQ(f->sbDateStart->Caption(), W("Проработать задачу за..."));
    // A template can't hold fixed dates, as it is used again and again; its pickers take a length
    // of time, which is also why the caption above differs from that of a task.
    EXPECT_EQ(f->DateStart->Kind(), 2);

    // The rule dialog answers a weekly rule: its sentence is shown and the
    // start box follows.
    std::string asked = "unset";
    f->OnRuleDialog = [&](std::string& rule, std::string& description) {
        // The text is saved before it is overwritten. Since the variable starts as "unset",
        // finding it empty afterwards proves both that the hook ran and that a new template passes
        // in an empty rule.
        asked = rule;
        // The days are bits with Monday lowest: Monday 1, Wednesday 4 and Friday 16 add up to 21,
        // in agreement with the sentence below.
        rule = "active_type=3;NP=1;weekdays=21;starttime=0;endtime=0;";
        description = W("еженедельно по понедельникам, средам и пятницам");
        return 1;
    };
    f->sbChooseAutoPeriod->Click();
    EXPECT_EQ(asked, "");
    EXPECT_EQ(f->PPeriodCpt->Caption(), W("еженедельно по понедельникам, средам и пятницам"));
    // Nobody ticked this box; accepting a rule did.
    EXPECT_TRUE(f->chAutoRun->Checked());
    f->eSkinName->SetText(W("Еженедельный отчёт"));
    f->eSubject->SetText(W("Отчёт по филиалам"));
    // Two days, 172800 seconds. In a template the value comes out as SecForEnd and the date field
    // stays 0; a reader of the fields must not take one for the other.
    f->DateEnd->SetRemindTime(2 * 86400);
    const TNewTaskFields fields = f->Fields();
    EXPECT_EQ(fields.SecForEnd, 2 * 86400);
    EXPECT_EQ(fields.DateEnd, 0);
    EXPECT_EQ(fields.RuleText, "active_type=3;NP=1;weekdays=21;starttime=0;endtime=0;");
    uitest::SaveScreenshot(uitest::Render(f), "task_new_form_template");

    // A template without a name is refused before anything is sent (the
    // session check comes first here: offline).
    f->eSkinName->SetText(" ");
    f->bSaveSkin->Click();
    ASSERT_FALSE(Notices.empty());
    EXPECT_FALSE(f->Busy());
}

// ---- The start-rule dialog ----------------------------------------------------------------

class RuleDialogTest : public uitest::UiTest {};

// Counts the edits that carry the error frame and hands back the last one found. With none framed,
// *which is left as it was, so the caller starts it at null. It looks at the edits of every page,
// which also catches a frame left over from an earlier case.
int FramedEdits(TFramePeriodTask* fr, TFSEdit** which)
{
    int n = 0;
    for (TFSEdit* e : {fr->eEveryDay, fr->eEveryWeek, fr->eMonthlyDayNumber, fr->eMonthlyMonth, fr->eMonthlyMonth2,
                       fr->eYearlyDay})
        if (e->ErrorBorder() == fsErrorBorder) {
            ++n;
            *which = e;
        }
    return n;
}

TEST_F(RuleDialogTest, EachPeriodPageRefusesABadValueWithOneErrorFrame)
{
    // One dialog serves all the cases below, so each has to begin by resetting the frame. It has
    // no parent and is deleted at the end of the test.
    TFormPeriodRule* d = NewForm<TFormPeriodRule>(nullptr);
    TFramePeriodTask* fr = d->Frame;
    d->Show();
    uitest::ProcessEvents(20);
    struct Case {
        const char* shot;
        TRadioButton* period;
        int page;
        // A plain function pointer: the lambdas can't capture anything and get the frame as their
        // argument. The edit is named by a pointer to member, which lets one loop reach a
        // different field in each case.
        void (*spoil)(TFramePeriodTask*);
        TFSEdit* TFramePeriodTask::*edit;
        const char* error;
    } cases[] = {
        {"task_rule_dialog_daily", fr->rbDayly, 0, [](TFramePeriodTask* f) { f->eEveryDay->SetText("0"); },
         &TFramePeriodTask::eEveryDay, "Значение должно быть положительным"},
        {"task_rule_dialog_weekly", fr->rbWeekly, 1, [](TFramePeriodTask* f) { f->eEveryWeek->SetText("x"); },
         &TFramePeriodTask::eEveryWeek, "Неправильное значение параметра"},
        {"task_rule_dialog_monthly", fr->rbMonthly, 2,
         [](TFramePeriodTask* f) {
             // This choice comes first so that the month edit is the one in use. 13 is the nearest
             // value above the allowed range.
             f->rbMonthlyRepeat->SetChecked(true);
             f->eMonthlyMonth->SetText("13");
         },
         &TFramePeriodTask::eMonthlyMonth, "Номер месяца должен находиться в пределах от 1 до 12"},
        {"task_rule_dialog_yearly", fr->rbYearly, 3,
         [](TFramePeriodTask* f) {
             f->rbYearlyEvery->SetChecked(true);
             // -3 reads as a number and fails on its sign, unlike the "x" of the weekly case,
             // which can't be read at all.
             f->eYearlyDay->SetText("-3");
         },
         &TFramePeriodTask::eYearlyDay, "Значение должно быть положительным"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        // An empty rule clears the choices of the previous case.
        fr->SetRuleText("");
        c.period->SetChecked(true);
        EXPECT_EQ(fr->ShownPage(), c.page);
        c.spoil(fr);
        EXPECT_FALSE(d->Accept());
        EXPECT_EQ(d->lError->Caption(), W(c.error));
        TFSEdit* framed = nullptr;
        EXPECT_EQ(FramedEdits(fr, &framed), 1);
        EXPECT_EQ(framed, fr->*c.edit);
        // The rule text begins as usual even after a refusal, so a filled Rule doesn't mean
        // success; callers have to go by the result of Accept(). Searching backwards from position
        // 0 makes this a test of the beginning only.
        EXPECT_EQ(d->Rule.rfind("active_type=", 0), 0u);
        EXPECT_TRUE(d->Description.empty());
        uitest::ProcessEvents(10);
        uitest::SaveScreenshot(uitest::Render(d), c.shot);
        // Editing the value takes the frame away.
        (fr->*c.edit)->SetText("2");
        // The frame goes with the edit itself, before Accept() is called again.
        EXPECT_EQ((fr->*c.edit)->ErrorBorder(), fsNormalBorder);
    }
    // 29 February is refused; a valid weekly rule is accepted and read back.
    fr->SetRuleText("");
    fr->rbYearly->SetChecked(true);
    fr->rbYearlyEvery->SetChecked(true);
    fr->eYearlyDay->SetText("29");
    // Months count from 0 in the list, so index 1 is February. Day 29 is fine by itself and is
    // refused only together with this month.
    fr->cbYearlyMonth->SetItemIndex(1);
    EXPECT_FALSE(d->Accept());
    EXPECT_EQ(d->lError->Caption(), W("29 февраля запуск невозможен"));
    fr->SetRuleText("");
    fr->rbWeekly->SetChecked(true);
    // Box i stands for bit i of the weekdays value, so boxes 0, 2 and 4 must give 21 in the rule.
    for (size_t i = 0; i < 7; ++i)
        fr->cbDays[i]->SetChecked(i == 0 || i == 2 || i == 4);
    ASSERT_TRUE(d->Accept());
    EXPECT_NE(d->Rule.find("weekdays=21;"), std::string::npos) << d->Rule;
    EXPECT_FALSE(d->Description.empty());
    // A successful Accept() also has to remove the message of the refusal before it.
    EXPECT_TRUE(d->lError->Caption().empty());
    fr->SetRuleText(d->Rule);
    EXPECT_TRUE(fr->rbWeekly->Checked());
    EXPECT_EQ(fr->ShownPage(), 1);
    EXPECT_TRUE(fr->cbDays[0]->Checked() && fr->cbDays[2]->Checked() && fr->cbDays[4]->Checked());
    EXPECT_FALSE(fr->cbDays[1]->Checked());
    delete d;
}

}  // namespace

// ---- The element actions and the task list's templates ---------------------------------

class TaskActionsTest : public FormTaskNewTest {
protected:
    // Makes an element the subject of the action list and lets the named action update its caption
    // and state for it. The TTaskActions object must exist before the call. The new drag object
    // stays current afterwards, so an ExecuteAction that follows works on the same element. An
    // unknown name records a failure and gives null.
    TExAction* Updated(const char* name, TBaseElement* main)
    {
        TExActionList* list = ExActionList();
        TExAction* a = list ? list->FindAction(name) : nullptr;
        EXPECT_NE(a, nullptr) << name;
        if (!a)
            return nullptr;
        auto* obj = new TDragBaseObj();
        obj->SetMainElement(main);
        list->SetDragObj(obj);
        EXPECT_TRUE(list->UpdateAction(a)) << name;
        return a;
    }
    // Adds a task in which the current user, 101, is sender and customer and user 103 is the
    // executor. That makes 103 the other side wherever a test asks for it.
    TTaskMsg* AddTask(int number, int state, const char* subject)
    {
        auto* t = new TTaskMsg();
        t->ServerId = 1;
        t->Number = number;
        t->State = state;
        t->My = kTaskMyTakesPart;
        t->SenderId = t->CustomerId = 101;
        t->ExecutorId = 103;
        t->Subject = W(subject);
        Tasks.AllTasks().Add(t);
        return t;
    }
};

TEST_F(TaskActionsTest, F5OnAContactOpensTheFormForThatUser)
{
    TTaskActions actions(nullptr, &Tasks, &Client);
    TExAction* a = Updated("actAddNewTaskByElement", User(103));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Caption(), W("Новая задача для \"Сидоров Сидор\""));
    EXPECT_EQ(a->ShortCut(), ShortCut(VK_F1 + 4, {}));
    EXPECT_EQ(a->ImageName(), "MINITASK_NEW");
    EXPECT_TRUE(a->Enabled());
    // Not about a user: the action stays with others.
    TExActionList* list = ExActionList();
    auto* none = new TDragBaseObj();
    none->SetMainElement(DeptA);
    list->SetDragObj(none);
    // The empty caption is a marker: if the update took a department for a user, it would write a
    // caption here.
    a->SetCaption("");
    list->UpdateAction(a);
    EXPECT_EQ(a->Caption(), "");

    // F5 on a contact: the form for that user, the user's text in it.
    auto* obj = new TDragBaseObj();
    obj->SetMainElement(User(103));
    // The text travels with the drag object and must reach the editor unchanged, angle brackets
    // included.
    obj->Text = W("<Сообщение>");
    list->SetDragObj(obj);
    ASSERT_TRUE(list->UpdateAction(a));
    ASSERT_TRUE(list->ExecuteAction(a));
    ASSERT_EQ(OpenNewTaskForms().size(), 1u);
    TFormTaskNew* f = OpenNewTaskForms()[0];
    // The dragged contact becomes the executor; the customer is the current user.
    EXPECT_EQ(f->catCustomer->SelectedElement(), User(101));
    EXPECT_EQ(f->catExecutor->SelectedElement(), User(103));
    EXPECT_EQ(f->Editor->Text(), W("<Сообщение>"));
    EXPECT_TRUE(f->Visible());

    TExAction* open = Updated("actOpenTasks", User(103));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->Caption(), W("Задачи"));
    EXPECT_EQ(open->ShortCut(), ShortCut(VK_F1 + 4, {ssCtrl}));
}

TEST_F(TaskActionsTest, CommonTasksSetTheUsersFilterAndTemplatesOpenNewTasks)
{
    TTaskActions actions(nullptr, &Tasks, &Client);
    ShowForm();
    auto* frame = new TFrameViewTasks(Form, &Tasks);
    frame->SetParent(Form);
    frame->SetAlign(alClient);
    frame->CreateFilters(Container.get());
    int shown = 0;
    // Stands in for opening the tasks page: it hands the actions the frame made above and counts
    // the calls, which must come to one for each case.
    actions.OnShowTasksPage = [&] {
        ++shown;
        return frame;
    };
    struct Case {
        TBaseElement* element;
        const char* caption;
        // For the current user the filter is narrowed to the executor's role, since the caption
        // speaks of tasks assigned to him. For another user or a department the expected mode is
        // 0.
        int roles;
    } cases[] = {
        {User(101), "Показать задачи на себя", kRoleExecutors},
        {User(102), "Общие задачи с Петров Пётр", 0},
        {DeptB, "Общие задачи с отделом Бухгалтерия", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        TExAction* a = Updated("actShowCommontTasksByElement", c.element);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Caption(), W(c.caption));
        // Cleared before each run, so an active filter afterwards is the work of this action and
        // not of the case before.
        frame->Filters()->ResetAll();
        ASSERT_TRUE(ExActionList()->ExecuteAction(a));
        EXPECT_TRUE(frame->UsersFilter()->IsActive());
        EXPECT_EQ(frame->UsersFilter()->Roles.Mode, c.roles);
    }
    EXPECT_EQ(shown, 3);

    // Templates the user takes part in are offered by the list's menu; a
    // click (as the hot-button menu's) opens a new task from it.
    TTaskMsg* skin = AddTask(50, kTaskStateTemplate, "Еженедельная сверка");
    // An open task beside the template: the menu must count one entry, not two.
    TTaskMsg* task = AddTask(60, kTaskStateOpen, "Отчёт");
    std::vector<TTaskMsg*> fromTemplate;
    // Addresses are collected, so the comparison further down shows that the very same task object
    // arrived, and only once.
    Tasks.OnNewTaskFromTemplate = [&](TTaskMsg& t) { fromTemplate.push_back(&t); };
    frame->FillTemplatesMenu();
    ASSERT_EQ(frame->miBySkin->Count(), 1);
    TMenuItem* item = frame->miBySkin->Items(0);
    // The name isn't just a label. The click handler finds the template by the number in it, as
    // the hand-made item below shows, so a change of this format has to be made on both sides.
    EXPECT_EQ(item->Name(), "miCreateTaskBySkin_" + TaskDisplayNumber(1, 50));
    EXPECT_EQ(item->Caption(), W("Еженедельная сверка"));
    EXPECT_TRUE(frame->miBySkin->Enabled());
    item->Click();
    EXPECT_EQ(fromTemplate, std::vector<TTaskMsg*>{skin});
    // An open task's number is no template.
    TMenuItem notSkin(nullptr);
    notSkin.SetName("miCreateTaskBySkin_" + TaskDisplayNumber(1, 60));
    Tasks.OnHotMenuClick(&notSkin);
    EXPECT_EQ(fromTemplate.size(), 1u);

    // Dragging the task: its link line and the executor (the other side).
    frame->Filters()->ResetAll();
    // The last case left a department filter on. It could hide the task, and then NodeOf would
    // find no row.
    frame->ShowTasks();
    PVirtualNode node = frame->NodeOf(task);
    ASSERT_NE(node, nullptr);
    frame->Tree->SetSelected(node, true);
    // The drag object is built from the selected row, so the selection has to come first. The test
    // owns this one.
    std::unique_ptr<TDragBaseObj> drag(frame->BuildDragObject(-1));
    ASSERT_NE(drag, nullptr);
    ASSERT_EQ(drag->Strings.Count(), 1);
    EXPECT_EQ(drag->Strings.Strings(0), W("<Задача №") + TaskDisplayNumber(1, 60) + ">");
    EXPECT_NE(drag->IndexOf(User(103)), -1);
    // The same object when the rows are dragged out of the tree.
    ExActionList()->DetectDragObjFor(frame->Tree);
    // The tree makes an object of its own for the drag, so the two are compared by their text and
    // not by address.
    ASSERT_NE(GetCurrentDragObj(), nullptr);
    EXPECT_EQ(GetCurrentDragObj()->Strings.Strings(0), drag->Strings.Strings(0));

    // The menu's element actions are about the row's other side: F5 makes
    // a new task for the executor.
    frame->Tree->SetFocusedNode(node);
    // Called by hand in place of a right click. The handler fits the items to the focused row, so
    // the focus must be set before it runs.
    frame->pMenu->OnPopup(frame->pMenu);
    TMenuItem* newTask = nullptr;
    // The item is looked up by name, so the test doesn't depend on its place in the menu.
    for (int i = 0; i < frame->pMenu->Items()->Count(); ++i)
        if (frame->pMenu->Items()->Items(i)->Name() == "miNewTask")
            newTask = frame->pMenu->Items()->Items(i);
    ASSERT_NE(newTask, nullptr);
    EXPECT_TRUE(newTask->Visible());
    EXPECT_EQ(newTask->Caption(), W("Новая задача для \"Сидоров Сидор\""));
    newTask->Click();
    // No form was open before the click, so the single one in the list is the one it made.
    ASSERT_EQ(OpenNewTaskForms().size(), 1u);
    EXPECT_EQ(OpenNewTaskForms()[0]->catExecutor->SelectedElement(), User(103));
}
