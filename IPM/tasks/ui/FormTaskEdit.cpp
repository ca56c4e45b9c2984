#include "IPM/tasks/ui/FormTaskEdit.h"

#include <algorithm>

#include "IPM/tasks/TaskItems.h"
#include "IPM/tasks/ui/FormTaskTyping.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/stringlist.h"
#include "platform/ui/stdctrls.h"

namespace {

constexpr int kClientWidth = 444;
constexpr int kParamsHeight = 265;
constexpr int kDateHeight = 30;
constexpr int kCommentHeight = 130;
constexpr int kActionHeight = 40;

TPanel* StackPanel(TFormTaskEdit* form, const char* name, int height)
{
  auto* p = new TPanel(form);
  p->SetName(name);
  p->SetParent(form);
  p->SetAlign(alTop);
  p->SetHeight(height);
  p->SetBevelOuter(bvNone);
  p->SetCaption("");
  return p;
}

TLabel* MakeCaption(TComponent* owner, TWinControl* parent, const std::string& text, int left, int top)
{
  auto* l = new TLabel(owner);
  l->SetParent(parent);
  l->SetCaption(text);
  l->SetLeft(left);
  l->SetTop(top);
  l->SetAutoSize(true);
  return l;
}

TCheckBox* Check(TComponent* owner, TWinControl* parent, const char* name, const std::string& text, int left, int top,
                 int width)
{
  auto* c = new TCheckBox(owner);
  c->SetName(name);
  c->SetParent(parent);
  c->SetCaption(text);
  c->SetBounds(left, top, width, 19);
  return c;
}

TComboBox* Combo(TComponent* owner, TWinControl* parent, const char* name, int left, int top, int width)
{
  auto* c = new TComboBox(owner);
  c->SetName(name);
  c->SetParent(parent);
  c->SetStyle(csDropDownList);
  c->SetBounds(left, top, width, 23);
  return c;
}

// A deadline row: a check box saying whether a time is set, the day and
// the time of day.
void DeadlineRow(TFormTaskEdit* form, TPanel* panel, const char* name, const std::string& caption, TCheckBox*& check,
                 TDateTimePicker*& picker, TDateTimePicker*& time)
{
  check = Check(form, panel, name, caption, 8, 6, 240);
  picker = new TDateTimePicker(form);
  picker->SetParent(panel);
  picker->SetBounds(246, 3, 108, 23);
  time = new TDateTimePicker(form);
  time->SetParent(panel);
  time->SetKind(dtkTime);
  time->SetBounds(357, 3, 80, 23);
}

}  // namespace

TFormTaskEdit::TFormTaskEdit(TComponent* owner) : TForm(owner)
{
  SetName("FormTaskEdit");
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  SetKeyPreview(true);
  SetClientWidth(kClientWidth);
  OnKeyDown = TKeyEvent(this, &TFormTaskEdit::FormKeyDown);
  OnResize = TNotifyEvent(this, &TFormTaskEdit::Resized);

  PanelMainParam = StackPanel(this, "PanelMainParam", kParamsHeight);
  MakeCaption(this, PanelMainParam, W("Заказчик"), 8, 10);
  catCustomer = Combo(this, PanelMainParam, "catCustomer", 100, 6, 330);
  MakeCaption(this, PanelMainParam, W("Исполнитель"), 8, 38);
  catExecutor = Combo(this, PanelMainParam, "catExecutor", 100, 34, 330);
  chExtendedRight = Check(this, PanelMainParam, "chExtendedRight", W("Предоставить исполнителю права заказчика"), 8,
                          62, 420);
  chExParEdit = Check(this, PanelMainParam, "chExParEdit", W("Разрешить участникам управлять пунктами"), 8, 82, 420);
  chExParEdit->SetHint(W("Все участники задачи могут создавать/отменять пункты в задаче"));
  chExParEdit->SetShowHint(true);
  chExParEdit->SetChecked(true);
  chPrivate = Check(this, PanelMainParam, "chPrivate", W("Приватная (видна только участникам)"), 8, 102, 420);
  MakeCaption(this, PanelMainParam, W("Категория"), 8, 130);
  catCategory = Combo(this, PanelMainParam, "catCategory", 100, 126, 330);
  MakeCaption(this, PanelMainParam, W("Теги"), 8, 158);
  catTag = new TEdit(this);
  catTag->SetName("catTag");
  catTag->SetParent(PanelMainParam);
  catTag->SetBounds(100, 154, 330, 23);
  MakeCaption(this, PanelMainParam, W("Важность"), 8, 186);
  cbePriority = Combo(this, PanelMainParam, "cbePriority", 100, 182, 160);
  for (const char* p : {"Обычная", "Высокая", "Критическая"}) cbePriority->Items()->Add(W(p));
  MakeCaption(this, PanelMainParam, W("Соучастники"), 8, 214);

  PanelStatusOfDone = StackPanel(this, "PanelStatusOfDone", 60);
  MakeCaption(this, PanelStatusOfDone, W("Стадия выполнения"), 8, 8);

  panelDateStart = StackPanel(this, "panelDateStart", kDateHeight);
  DeadlineRow(this, panelDateStart, "chDateStart", W("Отложить задачу до"), chDateStart, sbDateStart, tmDateStart);
  panelDateBegin = StackPanel(this, "panelDateBegin", kDateHeight);
  DeadlineRow(this, panelDateBegin, "chDateBegin", W("Проработать задачу до"), chDateBegin, sbDateBegin, tmDateBegin);
  panelDateEnd = StackPanel(this, "panelDateEnd", kDateHeight + 22);
  DeadlineRow(this, panelDateEnd, "chDateEnd", W("Завершить выполнение задачи до"), chDateEnd, sbDateEnd, tmDateEnd);
  chAskDeadline = Check(this, panelDateEnd, "chAskDeadline", W("Исполнитель должен указать срок выполнения"), 10, 30,
                        420);
  chAskDeadline->OnClick = TNotifyEvent(this, &TFormTaskEdit::AskDeadlineClick);

  pAction = StackPanel(this, "pAction", kActionHeight);
  pAction->SetAlign(alBottom);
  bOk = new TButton(this);
  bOk->SetName("bOk");
  bOk->SetParent(pAction);
  bOk->SetCaption("OK");
  bOk->SetDefault(true);
  bOk->SetBounds(0, 8, 80, 25);
  bOk->OnClick = TNotifyEvent(this, &TFormTaskEdit::OkButtonClick);
  bCancel = new TButton(this);
  bCancel->SetName("bCancel");
  bCancel->SetParent(pAction);
  bCancel->SetCaption(W("Отмена"));
  bCancel->SetCancel(true);
  bCancel->SetModalResult(mrCancel);
  bCancel->SetBounds(0, 8, 80, 25);

  PanelComment = StackPanel(this, "PanelComment", kCommentHeight);
  PanelComment->SetAlign(alClient);
  plComment = MakeCaption(this, PanelComment, W("Комментарий"), 8, 4);
  Editor = new TMemo(this);
  Editor->SetName("Editor");
  Editor->SetParent(PanelComment);
  Editor->SetBounds(8, 22, kClientWidth - 16, kCommentHeight - 28);
  Editor->SetAnchors({akLeft, akTop, akRight, akBottom});
  Editor->Font()->SetSize(10);
}

TFormTaskEdit::~TFormTaskEdit() = default;

void TFormTaskEdit::Setup(TCustomForm* ownerWindow, const TTaskMsg& task, TBaseCatalogClient* catalog, int mode,
                          int userId, int rights, const std::vector<int>& participants, const std::string& keywords,
                          int itemTotal, int itemDone)
{
  FCatalog = catalog;
  FState.Setup(task, mode, userId, rights, participants, keywords, itemTotal, itemDone);
  SetCaption(FState.Caption());
  auto name = [&](int id) {
    std::string n = catalog ? GetElementName(catalog->FindElement(id, kCatUsers)) : std::string();
    return n.empty() ? std::to_string(id) : n;
  };

  // Parameters.
  PanelMainParam->SetVisible(FState.ParamsShown);
  // The co-participants offered: the task's people and the user himself.
  std::vector<int> people = ItemExecutorChoices(participants, task.ExecutorId, task.CustomerId, name);
  if (std::find(people.begin(), people.end(), userId) == people.end()) people.push_back(userId);
  // Customer and executor: any user of the catalogue, by name.
  FUserIds = people;
  if (TBaseCatalog* users = catalog ? catalog->GetCatalog(kCatUsers) : nullptr)
    for (int i = 0; i < users->Count(); ++i)
      if (TBaseElement* e = users->GetItem(i); e && e->ID() > 0 && e->IsVisible() &&
                                               std::find(FUserIds.begin(), FUserIds.end(), e->ID()) == FUserIds.end())
        FUserIds.push_back(e->ID());
  std::stable_sort(FUserIds.begin(), FUserIds.end(), [&](int a, int b) { return name(a) < name(b); });
  for (TComboBox* c : {catCustomer, catExecutor}) {
    c->Items()->Clear();
    for (int id : FUserIds) c->Items()->Add(name(id));
  }
  auto indexOf = [&](int id) {
    auto it = std::find(FUserIds.begin(), FUserIds.end(), id);
    return it == FUserIds.end() ? -1 : static_cast<int>(it - FUserIds.begin());
  };
  catCustomer->SetItemIndex(indexOf(FState.CustomerId));
  catExecutor->SetItemIndex(indexOf(FState.ExecutorId));
  catCustomer->SetEnabled(FState.ParamsEnabled);
  catExecutor->SetEnabled(FState.ExecutorEnabled);
  chExtendedRight->SetChecked(FState.ExtendedRight);
  chPrivate->SetChecked(FState.Private);
  chExParEdit->SetChecked(FState.ExParEdit);
  for (TCheckBox* c : {chExtendedRight, chPrivate, chExParEdit}) c->SetEnabled(FState.ParamsEnabled);
  // The categories of the task categories catalogue, "Нет" first; the
  // task's own is kept even when the catalogue does not hold it.
  FCategoryIds = {0};
  catCategory->Items()->Clear();
  catCategory->Items()->Add(W("Нет"));
  if (TBaseCatalog* cats = catalog ? catalog->GetCatalog(kCatTasksCategory) : nullptr)
    for (int i = 0; i < cats->Count(); ++i)
      if (TBaseElement* e = cats->GetItem(i); e && e->ID() > 0 && e->IsVisible()) {
        catCategory->Items()->Add(GetElementName(e));
        FCategoryIds.push_back(e->ID());
      }
  if (FState.CategoryId > 0 &&
      std::find(FCategoryIds.begin(), FCategoryIds.end(), FState.CategoryId) == FCategoryIds.end()) {
    catCategory->Items()->Add(std::to_string(FState.CategoryId));
    FCategoryIds.push_back(FState.CategoryId);
  }
  catCategory->SetItemIndex(static_cast<int>(
      std::find(FCategoryIds.begin(), FCategoryIds.end(), FState.CategoryId) - FCategoryIds.begin()));
  catTag->SetText(FState.Tags);
  cbePriority->SetItemIndex(std::clamp(FState.Priority - 1, 0, 2));
  for (TCheckBox* c : Spectators) delete c;
  Spectators.clear();
  FSpectatorIds.clear();
  int x = 100, y = 212;
  for (int id : people) {
    auto* c = Check(this, PanelMainParam, "", name(id), x, y, 160);
    c->SetChecked(std::find(FState.Spectators.begin(), FState.Spectators.end(), id) != FState.Spectators.end());
    c->SetEnabled(FState.SpectatorsEnabled);
    Spectators.push_back(c);
    FSpectatorIds.push_back(id);
    x += 165;
    if (x > 300) {
      x = 100;
      y += 20;
    }
  }
  PanelMainParam->SetHeight(std::max(kParamsHeight, y + 26));

  // Stages.
  PanelStatusOfDone->SetVisible(FState.StageShown);
  for (TRadioButton* r : StageButtons) delete r;
  StageButtons.clear();
  if (FState.StageShown) {
    const int left = 2 * 8 + 120;
    int top = 8, px = left;
    for (size_t i = 0; i < FState.Stages.size(); ++i) {
      const TStageChoice& s = FState.Stages[i];
      auto* r = new TRadioButton(this);
      r->SetParent(PanelStatusOfDone);
      r->SetCaption(s.Caption);
      const bool percent = s.Value > 100 && s.Value < 200 && FState.Stages.size() > 4 && itemTotal == 0;
      if (percent) {
        if (px == left) top += 22;
        r->SetBounds(px, top, 60, 19);
        px += 60;
      } else {
        if (px != left) px = left;
        if (i > 0) top += 22;
        r->SetBounds(left, top, 140, 19);
      }
      r->SetEnabled(s.Enabled);
      StageButtons.push_back(r);
    }
    if (FState.CheckedStage >= 0) StageButtons[static_cast<size_t>(FState.CheckedStage)]->SetChecked(true);
    PanelStatusOfDone->SetHeight(top + 28);
  }

  // Deadlines.
  const std::pair<TPanel*, bool> dates[] = {
      {panelDateStart, FState.DateStartShown}, {panelDateBegin, FState.DateBeginShown}, {panelDateEnd, FState.DateEndShown}};
  for (const auto& d : dates) d.first->SetVisible(d.second);
  auto setDate = [](TCheckBox* c, TDateTimePicker* p, TDateTimePicker* tp, int64_t t) {
    c->SetChecked(t != 0);
    const TDateTime v = UnixToDateTime(t != 0 ? t : TaskLocalNow() + 86400);
    p->SetDateTime(v);
    tp->SetDateTime(v);
  };
  setDate(chDateStart, sbDateStart, tmDateStart, FState.DateStart);
  setDate(chDateBegin, sbDateBegin, tmDateBegin, FState.DateBegin);
  setDate(chDateEnd, sbDateEnd, tmDateEnd, FState.DateEnd);
  for (TControl* c :
       std::initializer_list<TControl*>{chDateBegin, sbDateBegin, tmDateBegin, chDateEnd, sbDateEnd, tmDateEnd})
    c->SetEnabled(FState.ParamsEnabled);
  chAskDeadline->SetEnabled(FState.DateEndEnabled || FState.ParamsEnabled);
  chAskDeadline->SetChecked(FState.AskDeadline);
  if (FState.AskDeadline) {
    chDateEnd->SetEnabled(false);
    sbDateEnd->SetEnabled(false);
    tmDateEnd->SetEnabled(false);
  }

  // The comment.
  if (FState.Mode() == 0)
    plComment->SetCaption(W("Введите текст сообщения"));
  else if (FState.Mode() == 1)
    plComment->SetCaption(W("Комментарии к изменениям"));
  else
    plComment->SetCaption(W("Комментарий"));

  // Top-aligned panels keep the order of their tops: stacked from the top
  // in the order of the form.
  int height = kActionHeight + kCommentHeight, top = 0;
  for (TPanel* p : {PanelMainParam, PanelStatusOfDone, panelDateStart, panelDateBegin, panelDateEnd})
    if (p->Visible()) {
      p->SetTop(top);
      top += p->Height();
      height += p->Height();
    }
  if (FState.Mode() == 0) height = kActionHeight + kCommentHeight + 120;
  SetClientHeight(height);
  Resized(this);
  if (ownerWindow) CenterOnForm(ownerWindow);
}

void TFormTaskEdit::SetText(const std::string& text)
{
  FState.SetText(text);
  Editor->SetText(FState.Comment);
}

std::string TFormTaskEdit::GetText() const { return std::string(TrimControls(Editor->Text())); }

void TFormTaskEdit::ReadWidgets()
{
  auto idAt = [&](TComboBox* c, int keep) {
    const int i = c->ItemIndex();
    return i >= 0 && i < static_cast<int>(FUserIds.size()) ? FUserIds[static_cast<size_t>(i)] : keep;
  };
  if (FState.ParamsShown) {
    FState.CustomerId = idAt(catCustomer, FState.CustomerId);
    FState.ExecutorId = idAt(catExecutor, FState.ExecutorId);
    const int c = catCategory->ItemIndex();
    FState.CategoryId = c >= 0 && c < static_cast<int>(FCategoryIds.size()) ? FCategoryIds[static_cast<size_t>(c)]
                                                                             : FState.CategoryId;
    FState.Tags = catTag->Text();
    FState.Priority = cbePriority->ItemIndex() + 1;
    FState.ExtendedRight = chExtendedRight->Checked();
    FState.Private = chPrivate->Checked();
    FState.ExParEdit = chExParEdit->Checked();
    FState.Spectators.clear();
    for (size_t i = 0; i < Spectators.size(); ++i)
      if (Spectators[i]->Checked()) FState.Spectators.push_back(FSpectatorIds[i]);
  }
  if (FState.StageShown)
    for (size_t i = 0; i < StageButtons.size(); ++i)
      if (StageButtons[i]->Checked()) FState.CheckedStage = static_cast<int>(i);
  // The day of the one, the time of day of the other.
  auto dateOf = [](TCheckBox* c, TDateTimePicker* p, TDateTimePicker* tp) -> int64_t {
    return c->Checked() ? DateTimeToUnix(p->Date() + tp->Time()) : 0;
  };
  if (FState.DateStartShown) FState.DateStart = dateOf(chDateStart, sbDateStart, tmDateStart);
  if (FState.DateBeginShown) FState.DateBegin = dateOf(chDateBegin, sbDateBegin, tmDateBegin);
  if (FState.DateEndShown) {
    FState.SetAskDeadline(chAskDeadline->Checked());
    if (!chAskDeadline->Checked()) FState.DateEnd = dateOf(chDateEnd, sbDateEnd, tmDateEnd);
  }
  FState.Comment = GetText();
}

const TXMLTaskMsg& TFormTaskEdit::BuildMessage()
{
  ReadWidgets();
  return FState.BuildMessage();
}

bool TFormTaskEdit::OkClick()
{
  ReadWidgets();
  const bool ok = FState.OkClick([this](const std::string& text, TAskButtons buttons) {
    return TaskWindowDialogs().Ask(this, text, buttons);
  });
  if (!ok) return false;
  // The question may have checked the user as a co-participant.
  for (size_t i = 0; i < Spectators.size(); ++i)
    Spectators[i]->SetChecked(std::find(FState.Spectators.begin(), FState.Spectators.end(), FSpectatorIds[i]) !=
                              FState.Spectators.end());
  SetModalResult(mrOk);
  return true;
}

void TFormTaskEdit::OkButtonClick(TObject*) { OkClick(); }

void TFormTaskEdit::AskDeadlineClick(TObject*)
{
  const bool on = chAskDeadline->Checked();
  if (on) chDateEnd->SetChecked(false);
  chDateEnd->SetEnabled(!on && FState.ParamsEnabled);
  sbDateEnd->SetEnabled(!on && FState.ParamsEnabled);
  tmDateEnd->SetEnabled(!on && FState.ParamsEnabled);
}

void TFormTaskEdit::Resized(TObject*)
{
  const int w = pAction->ClientWidth();
  bOk->SetLeft(w / 2 - bOk->Width() - 3);
  bCancel->SetLeft(w / 2 + 3);
  Editor->SetBounds(8, 22, ClientWidth() - 16, std::max(30, PanelComment->Height() - 28));
}

void TFormTaskEdit::FormKeyDown(TObject*, uint16_t& key, TShiftState)
{
  if (key == VK_ESCAPE) {
    key = 0;
    bCancel->Click();
  }
}
