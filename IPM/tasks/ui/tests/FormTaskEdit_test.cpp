// The task edit form's widgets over its state, the item number dialog, the
// hung-tasks notice and the windows' cascade, on the offscreen platform.
#include <gtest/gtest.h>

#include <memory>

#include <QPointer>
#include <QWidget>

#include "IPM/messages/EditorDrop.h"
#include "IPM/tasks/TaskSending.h"
#include "client/ExActions.h"
#include "controls/WTRichEdit.h"
#include "IPM/tasks/ui/FormTaskEdit.h"
#include "IPM/tasks/ui/FormTaskNew.h"
#include "IPM/tasks/ui/FormTaskTyping.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/tests/model_fixture.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/CatControls.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

class FormTaskEditTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    uitest::App();
    M.AddBoth(kCatUsers, 1001, W("Петров Иван"), "");
    M.AddBoth(kCatUsers, 1002, W("Сидорова Анна"), "");
    M.AddBoth(kCatUsers, 1003, W("Кузнецов Олег"), "");
    M.AddBoth(kCatUsers, 1004, W("Морозова Елена"), "");  // takes no part in the task
    M.AddBoth(kCatKeywords, 31, W("отчёт"), "");
    M.AddBoth(kCatKeywords, 32, W("кредит"), "");
    M.AddBoth(kCatTasksCategory, 11, W("Отчётность"), "");
    M.AddBoth(kCatTasksCategory, 12, W("Кредиты"), "");
    Task.ServerId = 1;
    Task.Number = 42;
    Task.CustomerId = 1001;
    Task.ExecutorId = 1002;
    Task.Stage = 100;
    Task.Priority = 2;
    Task.DateEnd = 1'900'000'000;
    Task.Subject = W("Квартальный отчёт");
    AddRefRecourceImages();
    Container = std::make_unique<TBaseCatContainer>();
    Container->SetCatalogClient(&M.Client);
    Container->SetImageList(GetResImageList());
    Container->PickButtonImage = GetResImageIndex("BTN_CATVIEW", 0);
    Container->SearchButtonImage = GetResImageIndex("BTN_SEARCH", 0);
    SetTaskFormsContainer(Container.get());
  }
  void TearDown() override
  {
    SetTaskFormsContainer(nullptr);
    Container.reset();
    RemoveRefRecourceImages();
  }
  TBaseElement* User(int id) { return M.Client.FindElement(id, kCatUsers); }
  std::unique_ptr<TFormTaskEdit> Make(int mode, int rights, int total = 0, int done = 0)
  {
    std::unique_ptr<TFormTaskEdit> f(NewForm<TFormTaskEdit>(nullptr));
    f->Setup(nullptr, Task, &M.Client, mode, 1001, rights, {1003}, W("отчёт"), total, done);
    return f;
  }
  kyv_model_test::TModelWithDb M;
  std::unique_ptr<TBaseCatContainer> Container;
  TTaskMsg Task;
};

// The picker's button that picks one element ("Выбрать себя").
TSpeedButtonElement* ElementButton(TBaseCatView* view)
{
  for (int i = 0; i < view->ComponentCount(); ++i)
    if (auto* b = dynamic_cast<TSpeedButtonElement*>(view->Components(i))) return b;
  return nullptr;
}

constexpr int kCustomer = kRightCustomer | kRightPrincipal | kRightCustomerRights;

// Each mode shows its panels and caption; the screenshots of all seven.
TEST_F(FormTaskEditTest, EachModeShowsItsPanels)
{
  struct Row {
    int mode;
    bool params, stage, start, begin, end;
    const char* caption;
  } rows[] = {
      {0, false, false, false, false, false, "Редактирование сообщения"},
      {1, true, false, false, true, true, "Изменение параметров задачи "},
      {2, false, true, false, false, false, "Укажите стадию выполнения "},
      {3, false, true, false, false, false, "Укажите стадию выполнения "},
      {4, false, false, true, false, true, "Отложить задачу "},
      {5, false, true, false, false, false, "Стадия выполнения задачи "},
      {6, false, true, false, true, true, "Открыть задачу "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    auto f = Make(r.mode, kCustomer, r.mode == 3 ? 2 : 0, r.mode == 3 ? 1 : 0);
    EXPECT_EQ(f->PanelMainParam->Visible(), r.params);
    EXPECT_EQ(f->PanelStatusOfDone->Visible(), r.stage);
    EXPECT_EQ(f->panelDateStart->Visible(), r.start);
    EXPECT_EQ(f->panelDateBegin->Visible(), r.begin);
    EXPECT_EQ(f->panelDateEnd->Visible(), r.end);
    EXPECT_EQ(f->Caption().rfind(W(r.caption), 0), 0u) << cp1251_to_utf8(f->Caption());
    f->SetText(W("Комментарий к изменению"));
    f->Show();
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(f.get()), "task_edit_mode" + std::to_string(r.mode));
  }
}

// Mode 3 with an open item: "Проверено" stays checked but disabled.
TEST_F(FormTaskEditTest, CheckedPreselectedAndDisabledWithOpenItems)
{
  auto f = Make(3, kCustomer, 2, 1);
  ASSERT_FALSE(f->StageButtons.empty());
  TRadioButton* checked = f->StageButtons.back();
  EXPECT_EQ(checked->Caption(), W("Проверено"));
  EXPECT_TRUE(checked->Checked());
  EXPECT_FALSE(checked->Enabled());
}

// The widgets reach the message: nothing changed gives nothing; a new
// executor at stage 100 gives 80; the finish date and the request.
TEST_F(FormTaskEditTest, WidgetsMakeTheMessage)
{
  {
    auto f = Make(1, kCustomer);
    EXPECT_TRUE(f->BuildMessage().IsEmpty());
  }
  {
    auto f = Make(1, kCustomer);
    f->catExecutor->SelectElement(User(1003));
    const TXMLTaskMsg& m = f->BuildMessage();
    EXPECT_EQ(m.GetInt(kTxmlExecutorId), 1003);
    EXPECT_EQ(m.GetInt(kTxmlNewStatus), 80);
    EXPECT_FALSE(m.IsPresent(kTxmlCustomerId)) << "the customer stays";
  }
  {
    // An emptied executor keeps the task's; the button picks the user.
    auto f = Make(1, kCustomer);
    f->catExecutor->Edit()->SetText("");
    EXPECT_EQ(f->catExecutor->SelectedElement(), nullptr);
    EXPECT_FALSE(f->BuildMessage().IsPresent(kTxmlExecutorId));
    TSpeedButtonElement* me = ElementButton(f->catExecutor);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->Hint(), W("Выбрать себя"));
    f->Show();
    uitest::ProcessEvents(20);
    uitest::Click(me, {me->Width() / 2, me->Height() / 2});
    EXPECT_EQ(f->catExecutor->SelectedElement(), User(1001));
    EXPECT_EQ(f->BuildMessage().GetInt(kTxmlExecutorId), 1001);
    EXPECT_FALSE(f->BuildMessage().IsPresent(kTxmlNewStatus)) << "to oneself the stage stays";
  }
  {
    auto f = Make(1, kCustomer);
    f->chAskDeadline->SetChecked(true);
    EXPECT_FALSE(f->sbDateEnd->Enabled());
    const TXMLTaskMsg& m = f->BuildMessage();
    EXPECT_EQ(m.GetInt(kTxmlDateEnd), 0);
    EXPECT_TRUE(m.IsPresent(kTxmlDateEnd));
    EXPECT_EQ(m.GetInt(kTxmlExRight) & kExRightRequest, kExRightRequest);
  }
  {
    // A new finish: the day of one picker, the time of the other.
    auto f = Make(1, kCustomer);
    const int64_t day = 1'950'000'000 - 1'950'000'000 % 86400;  // a midnight
    f->sbDateEnd->SetDateTime(UnixToDateTime(day + 3 * 3600));
    f->tmDateEnd->SetDateTime(UnixToDateTime(1'000'000'000 - 1'000'000'000 % 86400 + 15 * 3600 + 30 * 60));
    EXPECT_EQ(f->BuildMessage().GetInt(kTxmlDateEnd), day + 15 * 3600 + 30 * 60);
  }
  {
    // Another category from the catalogue; an emptied picker clears it.
    Task.CategoryId = 11;
    auto f = Make(1, kCustomer);
    EXPECT_EQ(f->catCategory->Edit()->Text(), W("Отчётность"));
    EXPECT_FALSE(f->BuildMessage().IsPresent(kTxmlCategoryId));
    f->catCategory->SelectElement(M.Client.FindElement(12, kCatTasksCategory));
    EXPECT_EQ(f->BuildMessage().GetInt(kTxmlCategoryId), 12);
    f->catCategory->Edit()->SetText("");
    EXPECT_TRUE(f->BuildMessage().IsPresent(kTxmlCategoryId));
    EXPECT_EQ(f->BuildMessage().GetInt(kTxmlCategoryId), 0);
    Task.CategoryId = 0;
  }
  {
    // Tags are keywords typed or picked; the same text sends nothing.
    auto f = Make(1, kCustomer);
    EXPECT_EQ(f->catTag->Edit()->Text(), W("отчёт"));
    EXPECT_FALSE(f->BuildMessage().IsPresent(kTxmlKeywords));
    f->catTag->Edit()->SetText(W("отчёт, кредит"));
    EXPECT_EQ(f->BuildMessage().GetString(kTxmlKeywords), W("отчёт, кредит"));
  }
  {
    // Without the customer's rights the parameters stay disabled.
    auto f = Make(1, kRightCoParticipant);
    EXPECT_FALSE(f->catCustomer->Enabled());
    EXPECT_EQ(f->catCustomer->Edit()->Color(), clBtnFace);
    EXPECT_FALSE(f->catExecutor->Enabled());
    EXPECT_FALSE(f->CatGroupSpec->Enabled());
    EXPECT_FALSE(f->chPrivate->Enabled());
    EXPECT_FALSE(f->sbDateEnd->Enabled());
  }
}

// The co-participants come from the users catalogue, not only from the
// task's people: the task's own are checked at first, anyone of the
// catalogue may be added, and only a changed set is sent.
TEST_F(FormTaskEditTest, CoParticipantsAreChosenFromTheCatalogue)
{
  auto f = Make(1, kCustomer);
  TCheckElements* checks = f->CatGroupSpec->CheckSet();
  ASSERT_NE(checks, nullptr);
  EXPECT_TRUE(checks->IsChecked(User(1003)));
  EXPECT_FALSE(checks->IsChecked(User(1004)));
  EXPECT_TRUE(f->CatGroupSpec->IsOffered(User(1004))) << "a user outside the task is offered";
  EXPECT_FALSE(f->BuildMessage().IsPresent(kTxmlSpectators));
  checks->SetElementChecked(User(1004), true);
  EXPECT_EQ(f->BuildMessage().GetString(kTxmlSpectators), "2:1003;2:1004");
  checks->SetElementChecked(User(1003), false);
  EXPECT_EQ(f->BuildMessage().GetString(kTxmlSpectators), "2:1004");
  // The customer who hands the task over keeps watching: Yes checks him.
  TTaskWindowDialogs& d = TaskWindowDialogs();
  std::vector<std::string> asked;
  d.Ask = [&](TCustomForm*, const std::string& text, TAskButtons) {
    asked.push_back(text);
    return TAnswer::Yes;
  };
  Task.My |= kTaskMyTakesPart;
  auto g = Make(1, kCustomer);
  g->catCustomer->SelectElement(User(1004));
  ASSERT_TRUE(g->OkClick());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], W("Вы хотите продолжать следить за изменениями в задаче?"));
  EXPECT_TRUE(g->CatGroupSpec->CheckSet()->IsChecked(User(1001))) << "the answer shows in the tree's checks";
  const std::string refs = g->BuildMessage().GetString(kTxmlSpectators);
  EXPECT_NE(refs.find("2:1001"), std::string::npos) << refs;
  ResetTaskWindowDialogs();
}

// The comment takes a contact dropped on it as a link, after a blank, and
// the link goes out as the message's text.
TEST_F(FormTaskEditTest, CommentTakesDroppedElements)
{
  auto f = Make(1, kCustomer);
  f->SetText(W("Передать"));
  f->Show();
  uitest::ProcessEvents(20);
  TDragBaseObj obj;
  obj.SetMainElement(User(1004));
  bool accept = false;
  f->EditorDrop->DragOver(f->Editor, &obj, 1, 1, dsDragMove, accept);
  EXPECT_TRUE(accept);
  f->EditorDrop->DragDrop(f->Editor, &obj, f->Editor->Width() - 10, 8);
  const std::string link = DroppedElementLink(User(1004));
  EXPECT_EQ(link.rfind("[url=about:1004]", 0), 0u) << link;
  EXPECT_NE(link.find(W("Морозова")), std::string::npos) << cp1251_to_utf8(link);
  EXPECT_EQ(f->GetText(), W("Передать ") + link);
  EXPECT_EQ(f->BuildMessage().GetString(kTxmlMessageText), W("Передать ") + link);
}

// The dialog "Пункт в задаче": the executor list starts with the empty
// entry; the answer carries the chosen user.
TEST_F(FormTaskEditTest, ItemNumberDialog)
{
  std::unique_ptr<TFormItemNumber> f(NewForm<TFormItemNumber>(nullptr, &M.Client, "3.", 1003,
                                                              std::vector<int>{1001, 1002, 1003}));
  EXPECT_EQ(f->Caption(), W("Пункт в задаче"));
  EXPECT_EQ(f->cbExecutor->Items()->Count(), 4);
  EXPECT_EQ((*f->cbExecutor->Items())[0], "");
  EXPECT_EQ(f->ExecutorId(), 1003);
  f->cbExecutor->SetItemIndex(0);
  EXPECT_EQ(f->ExecutorId(), 0);
  f->cbExecutor->SetItemIndex(1);
  EXPECT_EQ(f->ExecutorId(), 1001);
  EXPECT_EQ(f->Number(), "3.");
  f->Show();
  uitest::ProcessEvents(20);
  uitest::SaveScreenshot(uitest::Render(f.get()), "task_item_number_dialog");
}

struct TClicks : TObject {
  int Count = 0;
  void Click(TObject*) { ++Count; }
};

TEST_F(FormTaskEditTest, HungTasksNotice)
{
  TClicks clicks;
  std::unique_ptr<TForm> f(CreateHungTasksDialog(nullptr, TNotifyEvent(&clicks, &TClicks::Click)));
  EXPECT_EQ(f->Caption(), W("Внимание!"));
  auto* button = dynamic_cast<TButton*>(f->FindComponent("showhungbtn"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->Caption(), W("Список зависших задач"));
  auto* label = dynamic_cast<TLabel*>(f->FindComponent("lHungText"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(f->ClientWidth(), label->Width() + 30);
  EXPECT_EQ(f->ClientHeight(), button->Top() + button->Height() + 15);
  EXPECT_EQ(button->Top(), label->Top() + label->Height() + 15);
  button->Click();
  EXPECT_EQ(clicks.Count, 1);
  f->Show();
  uitest::ProcessEvents(20);
  uitest::SaveScreenshot(uitest::Render(f.get()), "task_hung_notice");
}

// The notice with a function: the click closes it, then runs it.
TEST_F(FormTaskEditTest, HungTasksNoticeWithAFunctionClosesFirst)
{
  int runs = 0;
  QPointer<QWidget> alive;
  TForm* f = CreateHungTasksDialog(nullptr, std::function<void()>([&] { ++runs; }));
  f->Show();
  alive = f->Widget();
  auto* button = dynamic_cast<TButton*>(f->FindComponent("showhungbtn"));
  ASSERT_NE(button, nullptr);
  button->Click();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(uitest::WaitFor([&] { return alive.isNull(); }, 5000)) << "the notice frees itself";
}

// The cascade: the first free point of the 24-pixel grid.
TEST(TaskWindowPlacement, CascadeTakesTheFirstFreeGridPoint)
{
  struct Row {
    std::vector<TPoint> taken;
    TPoint expected;
  } rows[] = {
      {{}, {40, 40}},
      {{{40, 40}}, {52, 64}},            // 12 right, 24 down of the first
      {{{40, 40}, {52, 64}}, {64, 88}},
  };
  for (const Row& r : rows) {
    const TPoint p = CascadePosition(40, 40, 625, 555, 1024, 768, r.taken);
    EXPECT_EQ(p.X, r.expected.X);
    EXPECT_EQ(p.Y, r.expected.Y);
  }
  // No room on the desktop: the stored corner.
  const TPoint p = CascadePosition(40, 40, 1000, 760, 1024, 768, {{40, 40}});
  EXPECT_EQ(p.X, 40);
  EXPECT_EQ(p.Y, 40);
}

}  // namespace
