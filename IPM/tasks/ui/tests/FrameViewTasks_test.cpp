// The task list page: deadline colours, rows following the filters and
// the controller's hooks, blinking, opening a task, and a screenshot of
// both blink phases.
#include "IPM/tasks/ui/FrameViewTasks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>

#include "client/FormHistory.h"
#include "controls/ProgressReport.h"
#include "platform/vtree/VTQt.h"

#include "IPM/tasks/tests/task_list_fixture.h"
#include "client/HubSettings.h"
#include "controls/ExControls.h"
#include "controls/ExVSTree.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/msg/timer.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/tests/ui_harness.h"
#include "SDK/ADOSimpleBridge.h"

namespace {

// The databases' scripts from the source tree, wherever the test runs (the
// fixtures open their databases as they are made).
#ifdef KYV_SOURCE_DIR
const bool kScriptsFound = [] {
  SetSqlResourceFolder(std::string(KYV_SOURCE_DIR) + "/res/sql/");
  return true;
}();
#endif

// A Wednesday noon of local wall time, as the task times are kept.
constexpr int64_t kNow = 1'800'014'400 - (1'800'014'400 % 86400) + 12 * 3600;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

TEST(DeadlineColour, ByDaysAndByHours)
{
  const TColor y90 = BlendColors(clYellow, clWhite, 90);
  const TColor y75 = BlendColors(clYellow, clWhite, 75);
  const TColor y60 = BlendColors(clYellow, clWhite, 60);
  struct Row {
    const char* name;
    int64_t time;
    bool byDays;
    bool mark;
    bool has;
    TColor colour;
  } rows[] = {
      {"no time", 0, true, true, false, 0},
      {"four days ahead", kNow + 4 * kDay, true, true, false, 0},
      {"three days ahead", kNow + 3 * kDay, true, true, true, y90},
      {"three days ahead, late in the day", kNow + 3 * kDay + 11 * kHour, true, false, true, y90},
      {"two days ahead", kNow + 2 * kDay, true, true, true, y75},
      {"tomorrow early", kNow + 13 * kHour, true, false, true, y60},
      {"today later, marked", kNow + 5 * kHour, true, true, true, clYellow},
      {"today later, not marked", kNow + 5 * kHour, true, false, false, 0},
      {"a week ago, marked", kNow - 7 * kDay, true, true, true, clYellow},
      {"a week ago, not marked", kNow - 7 * kDay, true, false, false, 0},
      {"half an hour ago, by hours", kNow - kHour / 2, false, false, true, ListColors().MsgRcv1Hour},
      {"13 hours ago, by hours", kNow - 13 * kHour, false, false, false, 0},
      {"two hours ahead, by hours", kNow + 2 * kHour, false, false, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TColor c = 0x123456;
    EXPECT_EQ(DeadlineColour(r.time, r.byDays, r.mark, kNow, c), r.has);
    if (r.has) {
      EXPECT_EQ(c, r.colour);
    }
  }
}

TEST(TaskCellColour, ColumnsPhasesTemplatesAndHung)
{
  TTaskMsg open;
  open.DateEnd = kNow - kDay;
  open.DateBegin = kNow + 3 * kDay;
  TTaskMsg tmpl = open;
  tmpl.State = kTaskStateTemplate;
  TTaskMsg request;
  request.ExRight = kExRightRequest;
  TTaskMsg hung;
  hung.SetHung(true);
  TTaskMsg remind;
  remind.Remind = kNow - kHour;
  struct Row {
    const char* name;
    const TTaskMsg* task;
    int column;
    int reasons;
    bool phase;
    bool has;
    TColor colour;
  } rows[] = {
      {"finish passed, phase clear", &open, csDateEnd, kAttentionFinish, false, true, clYellow},
      {"finish passed, phase set", &open, csDateEnd, kAttentionFinish, true, false, 0},
      {"finish passed without the reason", &open, csDateEnd, 0, false, false, 0},
      {"work-out three days ahead", &open, csDateBegin, 0, true, true, BlendColors(clYellow, clWhite, 90)},
      {"template: no finish colour", &tmpl, csDateEnd, kAttentionFinish, false, false, 0},
      {"template: no work-out colour", &tmpl, csDateBegin, 0, false, false, 0},
      {"done awaiting the customer, phase clear", &open, csStatus, kAttentionDone, false, true, clYellow},
      {"done awaiting the customer, phase set", &open, csStatus, kAttentionDone, true, false, 0},
      {"request without a finish date", &request, csDateEnd, kAttentionRequest, false, true, clYellow},
      {"hung, phase clear", &hung, csSubject, kAttentionHung, false, true, kHungCellColour},
      {"hung, phase set", &hung, csSubject, kAttentionHung, true, false, 0},
      {"reminder passed, phase set", &remind, csDateRemind, 0, true, false, 0},
      {"reminder passed, phase clear", &remind, csDateRemind, 0, false, true, clYellow},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TColor c = 0x123456;
    EXPECT_EQ(TaskCellColour(*r.task, r.column, r.reasons, r.phase, kNow, c), r.has);
    if (r.has) {
      EXPECT_EQ(c, r.colour);
    }
  }
}

TEST(TaskAcknowledgeFrame, StagesStatesAndTheLaterExecutor)
{
  struct Row {
    int state, stage, later, frame;
  } rows[] = {
      {0, 80, 0, 2}, {0, 82, 1, 3}, {0, 90, 0, 0}, {1, 91, 0, 4}, {1, 92, 1, 5},
      {0, 100, 0, -1}, {0, 83, 0, -1}, {10, 80, 0, -1}, {9, 80, 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.state << "/" << r.stage << "/" << r.later);
    TTaskMsg t;
    t.State = r.state;
    t.Stage = r.stage;
    t.Reserved = r.later;
    EXPECT_EQ(TaskAcknowledgeFrame(t), r.frame);
  }
}

class FrameViewTasksTest : public uitest::UiTest, protected kyv_task_test::TTaskControlFixture {
 protected:
  void SetUp() override
  {
    uitest::UiTest::SetUp();
    Open();
  }
  void TearDown() override
  {
    delete Form;
    uitest::UiTest::TearDown();
  }
  TTaskMsg* Add(int number, int state, const char* subject, int customer = 1001, int executor = 1002)
  {
    auto* t = new TTaskMsg;
    t->ServerId = 1;
    t->Number = number;
    t->State = state;
    t->Stage = 100;
    t->My = kTaskMyTakesPart;
    t->SenderId = customer;
    t->CustomerId = customer;
    t->ExecutorId = executor;
    t->Created = kNow - 5 * kDay;
    t->Modified = kNow - number * kHour;
    t->Subject = W(subject);
    C.AllTasks().Add(t);
    return t;
  }
  void MakeFrame()
  {
    Form = new TForm(nullptr);
    Form->SetBounds(0, 0, 1000, 260);
    Frame = new TFrameViewTasks(Form, &C);
    Frame->Clock = [] { return kNow; };
    Frame->SetParent(Form);
    Frame->SetAlign(alClient);
    Frame->CreateFilters(nullptr);
    Form->Show();
    Frame->ShowTasks();
    uitest::ProcessEvents(10);
  }
  std::vector<int> Rows()
  {
    std::vector<int> out;
    for (PVirtualNode n = Frame->Tree->GetFirst(); n; n = Frame->Tree->GetNext(n))
      out.push_back(Frame->TaskOf(n)->Number);
    std::sort(out.begin(), out.end());
    return out;
  }

  TForm* Form = nullptr;
  TFrameViewTasks* Frame = nullptr;
};

TEST_F(FrameViewTasksTest, RowsFollowTheFiltersAndTheController)
{
  Add(1, kTaskStateOpen, "Открытая");
  Add(2, kTaskStatePostponed, "Отложенная");
  Add(3, kTaskStateClosed, "Закрытая");
  Add(4, kTaskStateDraft, "Черновик");
  TTaskMsg* foreign = Add(5, kTaskStateOpen, "Чужая", 1001, 1003);
  foreign->My = 0;
  MakeFrame();
  EXPECT_EQ(Rows(), (std::vector<int>{1})) << "active tasks with my part at start";

  Frame->StateFilter()->SetState(StateBit(ssClosed) | StateBit(ssDraft));
  EXPECT_EQ(Rows(), (std::vector<int>{3, 4}));
  Frame->StateFilter()->SetState(kStateClasses);
  EXPECT_EQ(Rows(), (std::vector<int>{1, 2, 3, 4})) << "all five down shows every state";

  // Without the participation switch a task of others is shown only when
  // the user may see it: 1002 has no right on a task of 1001 for 1003.
  Frame->sbOnlyITakePartInTask->SetDown(false);
  Frame->ShowTasks();
  EXPECT_EQ(Rows(), (std::vector<int>{1, 2, 3, 4}));

  // A change told through the controller's hook: the task closed loses its
  // row at once under the active filter, and gets one again when it opens.
  Frame->StateFilter()->SetState(StateBit(ssOpened));
  TTaskMsg& first = *C.AllTasks().Find(1, 1);
  first.State = kTaskStateClosed;
  ASSERT_TRUE(C.OnTaskUpdated);
  C.OnTaskUpdated(first);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Frame->NodeOf(&first), nullptr);
  first.State = kTaskStateOpen;
  C.OnTaskUpdated(first);
  EXPECT_EQ(Rows(), (std::vector<int>{1}));

  // Resetting every filter but the state one, as the controller asks.
  Frame->SelectStates(StateBit(ssDraft));
  EXPECT_EQ(Rows(), (std::vector<int>{4}));

  // The controller loads its tasks again (the old ones are freed): no row
  // keeps pointing at them, and the new ones are shown.
  ASSERT_EQ(C.LoadAllTasks(), 0);
  EXPECT_TRUE(Rows().empty());
  Frame->ShowTasks();
  EXPECT_TRUE(Rows().empty());
  uitest::ProcessEvents(5);
}

TEST_F(FrameViewTasksTest, ColumnsOpeningAndHooksGiveBack)
{
  Add(7, kTaskStateOpen, "Отчёт");
  MakeFrame();
  TVTHeader* h = Frame->Tree->Header();
  ASSERT_EQ(h->Columns()->Count(), int(csColumnCount));
  for (int c = 0; c < csColumnCount; ++c) {
    SCOPED_TRACE(c);
    const bool visible = h->Columns()->Items(c)->Options().Contains(coVisible);
    EXPECT_EQ(visible, c != csSender && c != csSpectators) << "11 and 14 hidden until enabled";
  }
  EXPECT_EQ(h->SortColumn(), csDateModify);
  EXPECT_EQ(h->SortDirection(), sdDescending);

  std::vector<int> opened;
  C.OnOpenTaskWindow = [&](TTaskMsg& t) { opened.push_back(t.Number); };
  Frame->Tree->SetFocusedNode(Frame->Tree->GetFirst());
  uint16_t key = VK_RETURN;
  Frame->Tree->OnKeyDown(Frame->Tree, key, TShiftState{});
  EXPECT_EQ(opened, std::vector<int>{7}) << "Enter opens the focused task through the controller's hook";

  // The frame gives the controller's hooks back when it goes.
  bool before = false;
  delete Form;
  Form = nullptr;
  C.OnShowTasks = [&] { before = true; };
  C.OnShowTasks();
  EXPECT_TRUE(before);
}

TEST_F(FrameViewTasksTest, BlinksWhileAttentionIsNeededInBothPhases)
{
  // Overdue (finish yesterday) for me as executor, done awaiting 1001, one
  // three days ahead, one closed.
  TTaskMsg* overdue = Add(11, kTaskStateOpen, "Просрочена вчера");
  overdue->DateEnd = kNow - kDay;
  TTaskMsg* soon = Add(12, kTaskStateOpen, "Срок через три дня");
  soon->DateEnd = kNow + 3 * kDay;
  soon->DateBegin = kNow + 2 * kDay;
  TTaskMsg* fresh = Add(13, kTaskStateOpen, "Новая, без сроков, не принята");
  fresh->IsNew = true;
  fresh->Stage = 80;  // not acknowledged yet: its mark over the stage
  Add(14, kTaskStateClosed, "Закрытая");
  TTaskMsg* stuck = Add(15, kTaskStateOpen, "Зависла без движения", 1002, 1003);
  MakeFrame();
  // The controller found a hung task: the extra panel with its button.
  stuck->SetHung(true);
  C.HungTasks().Add(stuck);
  ASSERT_TRUE(C.OnHungTasks);
  C.OnHungTasks(C.HungTasks(), false);
  EXPECT_TRUE(Frame->StateFilter()->ExtraPanel->Visible());
  TWTSpeedButton* hungButton = Frame->StateFilter()->Buttons[ssHung];
  EXPECT_TRUE(hungButton->Enabled());
  Frame->StateFilter()->SetState(StateBit(ssOpened) | StateBit(ssClosed));
  ASSERT_EQ(Rows(), (std::vector<int>{11, 12, 13, 14, 15}));
  EXPECT_TRUE(Frame->BlinkTimer->Enabled()) << "a shown task needs attention";
  EXPECT_EQ(Frame->StateFilter()->State.Attention & StateBit(ssOpened), StateBit(ssOpened));

  Form->SetBounds(0, 0, 1100, 200);
  uitest::ProcessEvents(10);
  auto cellCentre = [&](TTaskMsg* t, int column) {
    TRect r = Frame->Tree->GetDisplayRect(Frame->NodeOf(t), column, false);
    r.Offset(0, Frame->Tree->RowsTop());
    return TPoint{r.Left + 2, (r.Top + r.Bottom) / 2};
  };
  // Phase clear: the overdue finish date plain yellow.
  ASSERT_FALSE(Frame->BlinkPhase());
  uitest::SaveScreenshot(uitest::Render(Form), "task_list_blink_clear");
  QImage clear = uitest::Render(Frame->Tree);
  TPoint p = cellCentre(overdue, csDateEnd);
  EXPECT_EQ(uitest::PixelAt(clear, p.X, p.Y), clYellow);
  TPoint q = cellCentre(soon, csDateEnd);
  EXPECT_EQ(uitest::PixelAt(clear, q.X, q.Y), BlendColors(clYellow, clWhite, 90));

  // The phase set: 250 ms, and the overdue cell back to its row colour.
  Frame->BlinkStep();
  EXPECT_TRUE(Frame->BlinkPhase());
  EXPECT_EQ(Frame->BlinkTimer->Interval(), 250u);
  EXPECT_TRUE(Frame->StateFilter()->State.MarkerShown(ssOpened));
  EXPECT_EQ(hungButton->Color(), kHungCellColour) << "the hung button blinks";
  TWTSpeedButton* opened = Frame->StateFilter()->Buttons[ssOpened];
  EXPECT_GE(opened->OverlayImageIndex(), 0) << "the active tasks' button shows its marker";
  EXPECT_EQ(Frame->StateFilter()->Buttons[ssClosed]->OverlayImageIndex(), -1);
  uitest::ProcessEvents(10);
  uitest::SaveScreenshot(uitest::Render(Form), "task_list_blink_set");
  QImage set = uitest::Render(Frame->Tree);
  const TColor rowColour = Frame->NodeOf(overdue)->Index % 2 == 0 ? ListColors().OddLine : ListColors().EvenLine;
  EXPECT_EQ(uitest::PixelAt(set, p.X, p.Y), rowColour);
  EXPECT_EQ(uitest::PixelAt(set, q.X, q.Y), BlendColors(clYellow, clWhite, 90)) << "not blinking";
  Frame->BlinkStep();
  EXPECT_FALSE(Frame->BlinkPhase());
  EXPECT_EQ(Frame->BlinkTimer->Interval(), 1000u);

  EXPECT_EQ(hungButton->Color(), clBtnFace);
  EXPECT_EQ(opened->OverlayImageIndex(), -1);

  // Nothing needs attention any more: the timer stops, the phase clears.
  Frame->BlinkStep();
  overdue->DateEnd = 0;
  fresh->Stage = 100;
  stuck->SetHung(false);
  C.HungTasks().Clear();
  C.OnHungTasks(C.HungTasks(), false);
  EXPECT_FALSE(Frame->StateFilter()->ExtraPanel->Visible());
  Frame->StateFilter()->SetState(StateBit(ssClosed));
  EXPECT_FALSE(Frame->BlinkTimer->Enabled());
  EXPECT_FALSE(Frame->BlinkPhase());
}

TEST_F(FrameViewTasksTest, DeleteAsksOnlyWithTheRightCopyLinkAndColumnMenu)
{
  Add(21, kTaskStateDraft, "Чужой черновик", 1001, 1003)->SenderId = 1001;
  TTaskMsg* mine = Add(22, kTaskStateDraft, "Мой черновик", 1002, 1003);
  MakeFrame();
  Frame->StateFilter()->SetState(StateBit(ssDraft));
  ASSERT_EQ(Rows(), (std::vector<int>{21, 22}));
  std::vector<std::string> asked, errors;
  bool answer = false;
  Frame->OnConfirm = [&](const std::string& text) {
    asked.push_back(text);
    return answer;
  };
  Frame->OnError = [&](const std::string& text) { errors.push_back(text); };

  // Without 0x80 or 0x01: "Нет прав", nothing asked, nothing deleted.
  Frame->Tree->SetFocusedNode(Frame->NodeOf(C.AllTasks().Find(1, 21)));
  Frame->DeleteFocused();
  EXPECT_EQ(errors, std::vector<std::string>{W("Нет прав")});
  EXPECT_TRUE(asked.empty());
  EXPECT_NE(C.AllTasks().Find(1, 21), nullptr);

  // The author is asked; No deletes nothing; Yes while offline shows the
  // controller's error text.
  errors.clear();
  Frame->Tree->SetFocusedNode(Frame->NodeOf(mine));
  Frame->DeleteFocused();
  EXPECT_EQ(asked, std::vector<std::string>{W("Удалить задачу?")});
  EXPECT_TRUE(errors.empty());
  answer = true;
  Frame->DeleteFocused();
  EXPECT_EQ(errors, std::vector<std::string>{TaskOfflineErrorText()});

  // The link to the focused task on the clipboard.
  Frame->CopyLink();
  EXPECT_EQ(Clipboard()->AsText(), W("<Задача №") + TaskDisplayNumber(1, 22) + ">");

  // The column menu lists every column, checked when visible; a click
  // shows the hidden co-participants' column.
  Frame->pMenu->OnPopup(Frame->pMenu);
  ASSERT_EQ(Frame->miColumns->Count(), int(csColumnCount));
  EXPECT_FALSE(Frame->miColumns->Items(csSpectators)->Checked());
  EXPECT_EQ(Frame->miColumns->Items(csSpectators)->Caption(), W("Список соучастников задачи"));
  EXPECT_EQ(Frame->miOpenTask->Caption(), W("Открыть черновик"));
  Frame->miColumns->Items(csSpectators)->Click();
  EXPECT_TRUE(Frame->Tree->Header()->Columns()->Items(csSpectators)->Options().Contains(coVisible));

  // A right click below the rows leaves no task focused for the menu.
  Frame->Tree->OnMouseDown(Frame->Tree, mbRight, TShiftState{}, 200, Frame->Tree->ClientHeight() - 5);
  EXPECT_EQ(Frame->FocusedTask(), nullptr);
  Frame->pMenu->OnPopup(Frame->pMenu);
  EXPECT_FALSE(Frame->miOpenTask->Enabled());
  EXPECT_FALSE(Frame->miCopyLink->Enabled());
}

TEST_F(FrameViewTasksTest, TheSearchFilterNarrowsTheRowsCaselessInCyrillic)
{
  // Two stored tasks of 1001 for me, the word only in the second message
  // of the first.
  AddTask(40, W("Отчёт"), {W("Начало"), W("Сверка ЯНВАРЯ")});
  AddTask(50, W("Баланс"), {W("Другое")});
  ASSERT_EQ(C.LoadAllTasks(), 2);
  MakeFrame();
  ASSERT_EQ(Rows(), (std::vector<int>{40, 50}));

  TADOSearchFilter* search = Frame->SearchFilter();
  search->SetText(W("январ"));
  search->SetAllow(true);
  EXPECT_EQ(Rows(), std::vector<int>{40}) << "found in an older message, lower case against upper";
  search->SetText(W("БАЛАНС"));
  search->Change(search);
  EXPECT_EQ(Rows(), std::vector<int>{50}) << "found in the subject";
  Frame->Filters()->ResetAll();
  EXPECT_EQ(Rows(), (std::vector<int>{40, 50})) << "cancelling every filter shows both again";
}

TEST_F(FrameViewTasksTest, UsersFilterResetReleasesTheRoleButtons)
{
  MakeFrame();
  TMultiFilterByUserExForTask* users = Frame->UsersFilter();
  users->SetRoleMode(kRoleExecutors);
  EXPECT_FALSE(users->RoleButtons[0]->Down());
  EXPECT_TRUE(users->RoleButtons[1]->Down());
  users->Reset();
  EXPECT_EQ(users->Roles.Mode, 0);
  EXPECT_FALSE(users->RoleButtons[0]->Down());
  EXPECT_FALSE(users->RoleButtons[1]->Down());
}

}  // namespace

namespace {

// The header's menu lists every column as the popup's submenu does, and the
// status bar tells what is under the mouse.
TEST_F(FrameViewTasksTest, HeaderMenuAndStatusHint)
{
  Add(31, kTaskStateOpen, "Квартальный отчёт");
  MakeFrame();
  ASSERT_EQ(Frame->pHeaderMenu->Items()->Count(), int(csColumnCount));
  Frame->pHeaderMenu->OnPopup(Frame->pHeaderMenu);
  TMenuItem* spectators = Frame->pHeaderMenu->Items()->Items(csSpectators);
  EXPECT_EQ(spectators->Caption(), W("Список соучастников задачи"));
  EXPECT_FALSE(spectators->Checked());
  EXPECT_TRUE(Frame->pHeaderMenu->Items()->Items(csSubject)->Checked());
  EXPECT_EQ(Frame->pHeaderMenu->Items()->Items(csSubject)->Caption(), W("Тема")) << "no hint: the header text";
  spectators->Click();
  EXPECT_TRUE(Frame->Tree->Header()->Columns()->Items(csSpectators)->Options().Contains(coVisible));
  Frame->pHeaderMenu->OnPopup(Frame->pHeaderMenu);
  EXPECT_TRUE(spectators->Checked());
  EXPECT_TRUE(Frame->Tree->OnHeaderContextMenu.Assigned());
  // Without shared folders the task files item is not offered.
  Frame->pMenu->OnPopup(Frame->pMenu);
  EXPECT_FALSE(Frame->miTaskFiles->Visible());

  // Over the subject cell: its text; below the rows: a blank.
  PVirtualNode node = Frame->NodeOf(C.AllTasks().Find(1, 31));
  ASSERT_NE(node, nullptr);
  const TRect cell = Frame->Tree->GetDisplayRect(node, csSubject, false);
  EXPECT_EQ(Frame->StatusHintAt(cell.Left + 4, (cell.Top + cell.Bottom) / 2), W("Квартальный отчёт"));
  EXPECT_EQ(Frame->StatusHintAt(cell.Left + 4, Frame->Tree->ClientHeight() - 3), " ");

  // Over the header: the column's hint, or its header text without one;
  // beside the columns nothing. The mouse moves reach the status bar.
  TProgressContainer progress;
  Frame->Progress = &progress;
  QHeaderView* header = Frame->Tree->View()->header();
  auto moveTo = [&](int column) {
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(header->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(header, &move);
    return progress.GetReport(kHistPageTasks)->StatusText();
  };
  EXPECT_EQ(moveTo(csStatus), W("Текущая стадия задачи"));
  EXPECT_EQ(moveTo(csSubject), W("Тема"));
  EXPECT_EQ(moveTo(csDateModify), W("Дата последнего изменения задачи"));
  EXPECT_EQ(Frame->HeaderHintAt(header->length() + 10), "");
  Frame->Progress = nullptr;
}

}  // namespace
