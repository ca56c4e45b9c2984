/*
 * Moves one task's values between the dialog's widgets and FState, which makes the decisions.
 * Setup fills FState first, then shows, fills and enables the widgets from it and sizes the dialog
 * to the visible panels. ReadWidgets is the way back: BuildMessage and OkClick both call it before
 * they ask FState for anything, and a hidden panel leaves its part of the state as it was. Setup
 * has to come before these calls, and it does not write the comment editor, which SetText fills.
 */
#include "IPM/tasks/ui/FormTaskEdit.h"

#include <algorithm>

#include "IPM/messages/EditorDrop.h"
#include "IPM/tasks/TaskItems.h"
#include "IPM/tasks/ui/FormTaskNew.h"
#include "IPM/tasks/ui/FormTaskTyping.h"
#include "IPM/tasks/ui/PriorityBox.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/views/CatControls.h"
#include "controls/WTRichEdit.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/stringlist.h"
#include "platform/ui/stdctrls.h"
#include "richformat/RichEditDrop.h"

namespace {

// The heights serve twice: the constructor builds the panels with them, and Setup adds the action
// and comment heights to those of the visible panels to get the client height.
constexpr int kClientWidth = 444;
constexpr int kParamsHeight = 265;
constexpr int kDateHeight = 30;
constexpr int kCommentHeight = 130;
constexpr int kActionHeight = 40;

// Panels start top-aligned; the constructor later turns pAction to the bottom and PanelComment to
// the remaining space.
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

// Takes a picker that is already made, so the plain pickers and the co-participants' TCatGroup get
// the same column and size.
TCatEdit* Picker(TWinControl* parent, TCatEdit* picker, const char* name, int top)
{
  picker->SetName(name);
  picker->SetParent(parent);
  picker->SetBounds(100, top, 330, 23);
  return picker;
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

// The widgets are owned by the form, so the destructor deletes none of them. Values, visibility
// and enabled states set here are starting points that Setup replaces.
TFormTaskEdit::TFormTaskEdit(TComponent* owner) : TForm(owner)
{
  SetName("FormTaskEdit");
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  // The form sees keys before the focused control does, which lets FormKeyDown catch Escape while
  // the editor has the focus.
  SetKeyPreview(true);
  SetClientWidth(kClientWidth);
  OnKeyDown = TKeyEvent(this, &TFormTaskEdit::FormKeyDown);
  OnResize = TNotifyEvent(this, &TFormTaskEdit::Resized);

  PanelMainParam = StackPanel(this, "PanelMainParam", kParamsHeight);
  MakeCaption(this, PanelMainParam, W("Заказчик"), 8, 10);
  catCustomer = Picker(PanelMainParam, new TCatEdit(this), "catCustomer", 6);
  MakeCaption(this, PanelMainParam, W("Исполнитель"), 8, 38);
  catExecutor = Picker(PanelMainParam, new TCatEdit(this), "catExecutor", 34);
  chExtendedRight = Check(this, PanelMainParam, "chExtendedRight", W("Предоставить исполнителю права заказчика"), 8,
                          62, 420);
  chExParEdit = Check(this, PanelMainParam, "chExParEdit", W("Разрешить участникам управлять пунктами"), 8, 82, 420);
  chExParEdit->SetHint(W("Все участники задачи могут создавать/отменять пункты в задаче"));
  chExParEdit->SetShowHint(true);
  chExParEdit->SetChecked(true);
  chPrivate = Check(this, PanelMainParam, "chPrivate", W("Приватная (видна только участникам)"), 8, 102, 420);
  MakeCaption(this, PanelMainParam, W("Категория"), 8, 130);
  catCategory = Picker(PanelMainParam, new TCatEdit(this), "catCategory", 126);
  MakeCaption(this, PanelMainParam, W("Теги"), 8, 158);
  catTag = Picker(PanelMainParam, new TCatEdit(this), "catTag", 154);
  catTag->TextMode = 1;  // several keywords, separated by ", "
  MakeCaption(this, PanelMainParam, W("Важность"), 8, 186);
  cbePriority = new TTaskPriorityBox(this);
  cbePriority->SetName("cbePriority");
  cbePriority->SetParent(PanelMainParam);
  cbePriority->SetBounds(100, 182, 160, 23);
  MakeCaption(this, PanelMainParam, W("Соучастники"), 8, 214);
  CatGroupSpec = new TCatGroup(this);
  Picker(PanelMainParam, CatGroupSpec, "CatGroupSpec", 210);

  PanelStatusOfDone = StackPanel(this, "PanelStatusOfDone", 60);
  MakeCaption(this, PanelStatusOfDone, W("Стадия выполнения"), 8, 8);

  panelDateStart = StackPanel(this, "panelDateStart", kDateHeight);
  DeadlineRow(this, panelDateStart, "chDateStart", W("Отложить задачу до"), chDateStart, sbDateStart, tmDateStart);
  panelDateBegin = StackPanel(this, "panelDateBegin", kDateHeight);
  DeadlineRow(this, panelDateBegin, "chDateBegin", W("Проработать задачу до"), chDateBegin, sbDateBegin, tmDateBegin);
  // The 22 extra pixels make room for the chAskDeadline box under the date row: the panel is 52
  // high and the box covers 30 to 49.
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
  // Cancel closes through its modal result alone. OK has no modal result of its own, because
  // OkClick may refuse and keep the dialog open.
  bCancel->SetModalResult(mrCancel);
  bCancel->SetBounds(0, 8, 80, 25);

  PanelComment = StackPanel(this, "PanelComment", kCommentHeight);
  PanelComment->SetAlign(alClient);
  plComment = MakeCaption(this, PanelComment, W("Комментарий"), 8, 4);
  Editor = new TWTRichEdit(this);
  Editor->SetName("Editor");
  Editor->SetParent(PanelComment);
  Editor->SetBounds(8, 22, kClientWidth - 16, kCommentHeight - 28);
  Editor->SetAnchors({akLeft, akTop, akRight, akBottom});
  Editor->Font()->SetSize(10);
  Editor->OnKeyDown = TKeyEvent(this, &TFormTaskEdit::EditorKeyDown);
  // Elements and text dragged inside the program, text and files from
  // other programs, as the message editors take them.
  EditorDrop = new TEditorDropHandler(this, Editor);
  EditorComDrop = new TIPMRichEditCOMDrop(this);
  EditorComDrop->SetRichEdit(Editor);
}

// The drop object lets go of the editor here, while the form's owned components still exist; they
// are freed after this body has run.
TFormTaskEdit::~TFormTaskEdit()
{
  if (EditorComDrop) EditorComDrop->Detach();
}

// FLastEnterTick stays in the form because the send-key logic compares presses across separate key
// events.
void TFormTaskEdit::EditorKeyDown(TObject*, uint16_t& key, TShiftState shift)
{
  TaskEditorSendKey(bOk, FLastEnterTick, key, shift);
}

// FState.Setup has to run before the widgets are touched, since each later step reads its results.
// A null catalogue is allowed: the lookups then give no element, and the persons, category and
// co-participants stay without one.
void TFormTaskEdit::Setup(TCustomForm* ownerWindow, const TTaskMsg& task, TBaseCatalogClient* catalog, int mode,
                          int userId, int rights, const std::vector<int>& participants, const std::string& keywords,
                          int itemTotal, int itemDone)
{
  FCatalog = catalog;
  FState.Setup(task, mode, userId, rights, participants, keywords, itemTotal, itemDone);
  SetCaption(FState.Caption());

  // Parameters, offered from the task forms' catalogue container.
  PanelMainParam->SetVisible(FState.ParamsShown);
  TBaseCatContainer* container = TaskFormsContainer();
  for (TCatEdit* e : {catCustomer, catExecutor}) {
    e->SetCatalogs({cidUsers, cidSections});
    e->SetActiveCatalogs({cidUsers, cidSections});
    // Sections are listed so that users can be found in them, but UsersOnly refuses a section as
    // the choice.
    e->OnCanPick = TCanPickEvent(this, &TFormTaskEdit::UsersOnly);
    e->SetCatalogContainer(container);
  }
  catCategory->SetCatalogs({cidTasksCategory});
  catCategory->SetActiveCatalogs({cidTasksCategory});
  catCategory->OwnShowEditCommand = false;
  catCategory->RecentPath = true;  // a recent category shows its group
  catCategory->SetCatalogContainer(container);
  catTag->SetCatalogs({cidKeywords});
  catTag->SetActiveCatalogs({cidKeywords});
  catTag->SetCatalogContainer(container);
  CatGroupSpec->SetCatalogs({cidUsers, cidSections});
  CatGroupSpec->SetActiveCatalogs({cidUsers, cidSections});
  CatGroupSpec->SetCatalogContainer(container);
  if (CatGroupSpec->CheckSet()) CatGroupSpec->CheckSet()->CatalogNumber = kCatUsers;
  // Gives null for a missing catalogue and for an id of zero or less, so callers can pass ids from
  // the state unchecked.
  auto user = [&](int id) { return catalog && id > 0 ? catalog->FindElement(id, kCatUsers) : nullptr; };
  if (TBaseElement* me = user(userId))
    for (TCatEdit* e : {catCustomer, catExecutor}) e->AddElementButton(me, "TASK_PERSONS", W("Выбрать себя"), 2, 1000);
  catCustomer->SelectElement(user(FState.CustomerId));
  catExecutor->SelectElement(user(FState.ExecutorId));
  catCustomer->SetEnabled(FState.ParamsEnabled);
  catExecutor->SetEnabled(FState.ExecutorEnabled);
  for (TCatEdit* e : {catCustomer, catExecutor})
    if (!e->Enabled() && e->Edit()) e->Edit()->SetColor(clBtnFace);
  chExtendedRight->SetChecked(FState.ExtendedRight);
  chPrivate->SetChecked(FState.Private);
  chExParEdit->SetChecked(FState.ExParEdit);
  for (TCheckBox* c : {chExtendedRight, chPrivate, chExParEdit}) c->SetEnabled(FState.ParamsEnabled);
  catCategory->SelectElement(catalog && FState.CategoryId > 0 ? catalog->FindElement(FState.CategoryId, kCatTasksCategory)
                                                              : nullptr);
  // Tags travel as text and not as a selected element, because the field can hold several
  // keywords.
  if (catTag->Edit()) catTag->Edit()->SetText(FState.Tags);
  cbePriority->SetPriority(FState.Priority);
  if (TCheckElements* checks = CatGroupSpec->CheckSet()) {
    TElements checked;
    for (int id : FState.Spectators)
      if (TBaseElement* e = user(id)) checked.push_back(e);
    checks->SetCheckedList(checked);
  }
  CatGroupSpec->SetEnabled(FState.SpectatorsEnabled);

  // Stages.
  PanelStatusOfDone->SetVisible(FState.StageShown);
  // The old radio buttons go before new ones are made, so a repeated Setup does not pile them up.
  // From here on the index in StageButtons equals the index in FState.Stages, which ReadWidgets
  // relies on.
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
      // Stages valued 101 to 199 share one row when there are more than four stages and the task
      // has no items. With one plain stage, three of these and another plain one, the first sits
      // at 136,8, the three at 136, 196 and 256 on top 30, and the last at 136,52; the panel then
      // gets a height of 80.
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
    // A negative CheckedStage means that no stage is preselected.
    if (FState.CheckedStage >= 0) StageButtons[static_cast<size_t>(FState.CheckedStage)]->SetChecked(true);
    PanelStatusOfDone->SetHeight(top + 28);
  }

  // Deadlines.
  const std::pair<TPanel*, bool> dates[] = {
      {panelDateStart, FState.DateStartShown}, {panelDateBegin, FState.DateBeginShown}, {panelDateEnd, FState.DateEndShown}};
  for (const auto& d : dates) d.first->SetVisible(d.second);
  // Zero stands for no deadline: the box is cleared, and the pickers offer the present time plus
  // 86400 seconds, the same time tomorrow. ReadWidgets turns a cleared box back into zero, so the
  // offered time is not stored by itself.
  auto setDate = [](TCheckBox* c, TDateTimePicker* p, TDateTimePicker* tp, int64_t t) {
    c->SetChecked(t != 0);
    const TDateTime v = UnixToDateTime(t != 0 ? t : TaskLocalNow() + 86400);
    p->SetDateTime(v);
    tp->SetDateTime(v);
  };
  setDate(chDateStart, sbDateStart, tmDateStart, FState.DateStart);
  setDate(chDateBegin, sbDateBegin, tmDateBegin, FState.DateBegin);
  setDate(chDateEnd, sbDateEnd, tmDateEnd, FState.DateEnd);
  // The chDateStart row is not in this list and keeps its enabled state, whatever ParamsEnabled
  // says.
  for (TControl* c :
       std::initializer_list<TControl*>{chDateBegin, sbDateBegin, tmDateBegin, chDateEnd, sbDateEnd, tmDateEnd})
    c->SetEnabled(FState.ParamsEnabled);
  chAskDeadline->SetEnabled(FState.DateEndEnabled || FState.ParamsEnabled);
  chAskDeadline->SetChecked(FState.AskDeadline);
  // Has to follow the loop above, which would otherwise enable the end date again although the
  // executor is to name it.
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
  // The order of this list is the order on the screen. With the parameters and the end date
  // visible, their tops are 0 and 265, and the client height is 265 + 52 + 170 = 487.
  for (TPanel* p : {PanelMainParam, PanelStatusOfDone, panelDateStart, panelDateBegin, panelDateEnd})
    if (p->Visible()) {
      p->SetTop(top);
      top += p->Height();
      height += p->Height();
    }
  // Mode 0 replaces the sum with a fixed 290, which gives the message text 120 pixels more than
  // the usual comment height.
  if (FState.Mode() == 0) height = kActionHeight + kCommentHeight + 120;
  SetClientHeight(height);
  // Buttons and editor are placed for the new size before the dialog is centred, and centring
  // needs the final height.
  Resized(this);
  if (ownerWindow) CenterOnForm(ownerWindow);
}

// The editor shows FState.Comment and not the argument, so both hold the same text even if the
// state changes it.
void TFormTaskEdit::SetText(const std::string& text)
{
  FState.SetText(text);
  Editor->SetText(FState.Comment);
}

std::string TFormTaskEdit::GetText() const { return std::string(TrimControls(Editor->Text())); }

// Unlike the persons, an empty category picker is taken at its word and clears the category to
// zero. When no stage button is checked, CheckedStage stays as it was.
void TFormTaskEdit::ReadWidgets()
{
  // An empty picker, or one holding something other than a user, keeps
  // the task's customer or executor.
  auto idOf = [](TCatEdit* e, int keep) {
    TBaseElement* el = e->SelectedElement();
    return el && el->GetCatalogID() == kCatUsers ? el->ID() : keep;
  };
  if (FState.ParamsShown) {
    FState.CustomerId = idOf(catCustomer, FState.CustomerId);
    FState.ExecutorId = idOf(catExecutor, FState.ExecutorId);
    TBaseElement* category = catCategory->SelectedElement();
    FState.CategoryId = category ? category->ID() : 0;
    FState.Tags = catTag->Edit() ? catTag->Edit()->Text() : FState.Tags;
    FState.Priority = cbePriority->Priority();
    FState.ExtendedRight = chExtendedRight->Checked();
    FState.Private = chPrivate->Checked();
    FState.ExParEdit = chExParEdit->Checked();
    FState.Spectators = CheckedSpectators();
  }
  if (FState.StageShown)
    for (size_t i = 0; i < StageButtons.size(); ++i)
      if (StageButtons[i]->Checked()) FState.CheckedStage = static_cast<int>(i);
  // The day of the one, the time of day of the other.
  auto dateOf = [](TCheckBox* c, TDateTimePicker* p, TDateTimePicker* tp) -> int64_t {
    // The date part counts whole days and the time part is a fraction of one: day 45000 plus 0.5
    // is noon of that day.
    return c->Checked() ? DateTimeToUnix(p->Date() + tp->Time()) : 0;
  };
  if (FState.DateStartShown) FState.DateStart = dateOf(chDateStart, sbDateStart, tmDateStart);
  if (FState.DateBeginShown) FState.DateBegin = dateOf(chDateBegin, sbDateBegin, tmDateBegin);
  if (FState.DateEndShown) {
    // While the executor is to name the deadline, the end-date widgets are not read, and DateEnd
    // stays as SetAskDeadline leaves it.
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

// Co-participants added by the state are checked in the picker as well, because a later
// BuildMessage runs ReadWidgets again and would overwrite them with what the picker shows. The
// modal result is set last, so a refused question leaves the dialog open.
bool TFormTaskEdit::OkClick()
{
  ReadWidgets();
  const bool ok = FState.OkClick([this](const std::string& text, TAskButtons buttons) {
    return TaskWindowDialogs().Ask(this, text, buttons);
  });
  if (!ok) return false;
  // The question may have checked the user as a co-participant, and the
  // previous customer and executor join the co-participants.
  if (TCheckElements* checks = CatGroupSpec->CheckSet(); checks && FCatalog)
    for (int id : FState.Spectators)
      if (TBaseElement* e = FCatalog->FindElement(id, kCatUsers)) checks->SetElementChecked(e, true);
  SetModalResult(mrOk);
  return true;
}

void TFormTaskEdit::OkButtonClick(TObject*) { OkClick(); }

void TFormTaskEdit::UsersOnly(TBaseCatView*, TBaseElement* element, bool& allowed)
{
  allowed = element && element->GetCatalogID() == kCatUsers;
}

// Keeps the order of the checked elements and skips sections and repeats: users 5, 7 and 5 again
// give 5, 7.
std::vector<int> TFormTaskEdit::CheckedSpectators() const
{
  std::vector<int> ids;
  if (TCheckElements* checks = CatGroupSpec->CheckSet()) {
    TElements checked;
    checks->GetCheckedElements(checked, 1);
    for (TBaseElement* e : checked)
      if (e && e->GetCatalogID() == kCatUsers && std::find(ids.begin(), ids.end(), e->ID()) == ids.end())
        ids.push_back(e->ID());
  }
  return ids;
}

// Checking the box also drops the set deadline. Clearing it enables the date row again if
// ParamsEnabled allows, but does not check chDateEnd again.
void TFormTaskEdit::AskDeadlineClick(TObject*)
{
  const bool on = chAskDeadline->Checked();
  if (on) chDateEnd->SetChecked(false);
  chDateEnd->SetEnabled(!on && FState.ParamsEnabled);
  sbDateEnd->SetEnabled(!on && FState.ParamsEnabled);
  tmDateEnd->SetEnabled(!on && FState.ParamsEnabled);
}

// Leaves 6 pixels between the buttons around the middle: at a width of 444, OK starts at 139 and
// Cancel at 225. The editor keeps a height of at least 30 however low the panel gets.
void TFormTaskEdit::Resized(TObject*)
{
  const int w = pAction->ClientWidth();
  bOk->SetLeft(w / 2 - bOk->Width() - 3);
  bCancel->SetLeft(w / 2 + 3);
  Editor->SetBounds(8, 22, ClientWidth() - 16, std::max(30, PanelComment->Height() - 28));
}

void TFormTaskEdit::FormKeyDown(TObject*, uint16_t& key, TShiftState)
{
  // The key is cleared so that nothing else acts on it, and the click takes the same way as the
  // Cancel button.
  if (key == VK_ESCAPE) {
    key = 0;
    bCancel->Click();
  }
}
