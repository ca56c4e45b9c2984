/*
 * Runs the conversation window of a task and the module functions that open, refresh, announce and
 * close such windows. Each window keeps a pointer to the controller's task and redraws from it:
 * RefreshTask sets captions, rights and panels, then RenderHistory rebuilds the message list and
 * the items panel. A user action takes a View() snapshot, turns it into a TTaskAction, and Run
 * either refuses it, opens a dialog or queues a message through Send. The sending control stays
 * disabled until the job's completion message reaches WndProc and SendCompleted. BindTask must
 * follow construction before the window shows anything of a task.
 */
#include "IPM/tasks/ui/FormTaskTyping.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <QWidget>

#include "IPM/tasks/ControlTasks.h"
#include "IPM/messages/EditorDrop.h"
#include "IPM/messages/MsgManager.h"
#include "IPM/tasks/ReadingSynchro.h"
#include "IPM/tasks/TaskApply.h"
#include "IPM/tasks/TaskItemCommands.h"
#include "IPM/tasks/ui/FormComment.h"
#include "IPM/tasks/ui/FormTaskEdit.h"
#include "IPM/tasks/ui/FormTaskNew.h"
#include "catalogue/views/CatContainer.h"
#include "IPM/tasks/ui/TaskForms.h"
#include "IPM/tasks/ui/TaskStageBar.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "IPM/tasks/TaskExchange.h"
#include "session/OnlineClient.h"
#include "session/Jobs.h"
#include "SDK/gui/Dialogs.h"
#include "SDK/gui/HelpSystem.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/views/PublicFolders.h"
#include "client/ExActions.h"
#include "controls/AttentionMarks.h"
#include "controls/ElementPanel.h"
#include "controls/ReminderCmp.h"
#include "controls/WTSpeedButton.h"
#include "session/OnlineObjects.h"
#include "controls/FormControllers.h"
#include "controls/SyncBlinker.h"
#include "controls/TrayInformers.h"
#include "controls/WTPanels.h"
#include "controls/WTRichEdit.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/ui/buttons.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"
#include "richformat/BBRender.h"
#include "richformat/HtmlView.h"
#include "richformat/RFControl.h"
#include "richformat/RichEditDrop.h"
#include "richformat/RichEditManager.h"
#include "richformat/Smiles.h"

namespace {

// MarkRead removes both kinds of tray notice for a task, while TaskMessageArrived adds just the
// first of them.
constexpr uint8_t kTrayTaskKind = 1;
constexpr uint8_t kTrayTaskDueKind = 6;
constexpr int kBBFullOptions = 0x3F;
constexpr TColor kHeaderColour = 15516348;
constexpr TColor kItemsPanelColour = 14090203;
constexpr TColor kPromptColour = 12189695;
constexpr const char* kSection = "TasksTree";
constexpr const char* kHelpTopic = "::/4.Task_system/6.Edit_Task.htm";

// The windows' own registry of the large (20-pixel) priority pictures,
// made by the first window and freed with the last.
std::unique_ptr<TResourceImages> g_largeImages;
// Counts the windows holding the pictures: BuildParts takes one reference and the destructor gives
// it back, so the two calls must stay paired.
int g_largeImageRefs = 0;

// The first caller creates the registry, later ones share it. The pointer is borrowed: it is valid
// until the caller's own ReleaseLargeImages, and must not be deleted by the caller.
TResourceImages* AcquireLargeImages()
{
  if (g_largeImageRefs++ == 0) g_largeImages = std::make_unique<TResourceImages>(true, 20);
  return g_largeImages.get();
}

// Frees the pictures when the last reference goes. An extra call at count 0 does nothing, so the
// count can't turn negative.
void ReleaseLargeImages()
{
  if (g_largeImageRefs > 0 && --g_largeImageRefs == 0) g_largeImages.reset();
}

// Deadline flag bits.
constexpr uint8_t kPassedWorkOut = 1;
// The order of the bits matters: UpdateDeadlines tests "flags > 1" to mean the finish or the
// postponement has passed, which works because the work-out bit is the lowest one.
constexpr uint8_t kPassedFinish = 2;
constexpr uint8_t kPassedPostponement = 4;

// Gaps in a header row: after a caption and at the row's end, and the
// wider one between the two caption-panel pairs (they would read as one
// otherwise).
constexpr int kHeaderGap = 4;
// LayoutHeader places the parts with these same two gaps, so a change here reaches both the width
// calculation and the placing.
constexpr int kHeaderPairGap = 12;

}  // namespace

// Shares one header row among caption, panel, caption, panel. With room 500 the gaps leave 476;
// widths 60, 100, 80 and 120 make 360 and fit, and panel 1 stretched up to 300 becomes 216. With
// room 204 just 180 is left, so all are halved to 30, 50, 40 and 60. A stretchIndex outside 0 to 3
// means no panel grows.
std::vector<int> HeaderRowWidths(const int (&natural)[4], int room, int stretchIndex, int stretchMax)
{
  std::vector<int> w(natural, natural + 4);
  // Three gaps lie between the four parts and one after the last: 4 + 12 + 4 + 4 = 24 pixels in
  // all.
  const int available = room - (2 * kHeaderGap + kHeaderPairGap) - kHeaderGap;
  int total = 0;
  for (int n : natural) total += n;
  if (total <= available) {
    // The list panel grows into the free room, up to all its names.
    if (stretchIndex >= 0 && stretchIndex < 4)
      w[size_t(stretchIndex)] = std::max(natural[stretchIndex],
                                         std::min(stretchMax, natural[stretchIndex] + available - total));
    return w;
  }
  // With no room left every part gets width 0; this also keeps the division below from seeing a
  // zero total.
  if (available <= 0 || total <= 0) return std::vector<int>(4, 0);
  // Too narrow: each in proportion, the last takes the rest of the row.
  int x = 0;
  // Rounding each share may lose or gain a pixel, so x sums up what was given out and the fourth
  // part gets the remainder, not below 0.
  for (size_t i = 0; i < 4; ++i) {
    w[i] = static_cast<int>(std::lround(double(natural[i]) * available / total));
    if (i == 3) w[i] = std::max(0, available - x);
    x += w[i];
  }
  return w;
}

namespace {

// Every question and notice of the windows goes through these hooks, so replacing them lets the
// windows run without real dialogs. They start empty and TaskWindowDialogs fills them on first
// use.
TTaskWindowDialogs g_dialogs;
// One placement shared by all conversation windows: a closing window writes it and the next one
// opened reads it.
TTaskWindowLayout g_layout;
bool g_createMinimised = false;

TMsgDlgButtons ButtonsOf(TAskButtons b)
{
  switch (b) {
    case TAskButtons::YesCancel: return {mbYes, mbCancel};
    case TAskButtons::YesNo: return {mbYes, mbNo};
    case TAskButtons::YesNoCancel: return {mbYes, mbNo, mbCancel};
  }
  // Reached just for a value outside the enumeration, which is then asked as Yes or No.
  return {mbYes, mbNo};
}

// Builds the full set of real dialogs; TaskWindowDialogs and ResetTaskWindowDialogs both take it
// from here.
TTaskWindowDialogs DefaultDialogs()
{
  TTaskWindowDialogs d;
  d.Ask = [](TCustomForm* owner, const std::string& text, TAskButtons buttons) {
    const TModalResult r = ExMessageDlg(owner, text, mtCustom, ButtonsOf(buttons));
    // Any result other than Yes or No, such as the box being closed, counts as Cancel, so callers
    // can treat a dismissed question as "do nothing".
    return r == mrYes ? TAnswer::Yes : r == mrNo ? TAnswer::No : TAnswer::Cancel;
  };
  d.Show = [](TCustomForm* owner, const std::string& text, bool isError) {
    ExMessageDlg(owner, text, isError ? mtError : mtCustom, {mbOK});
  };
  // Fills number and executorId only when the user presses OK; on cancel both keep what the caller
  // passed in, and false is returned.
  d.ItemNumber = [](TCustomForm* owner, std::string& number, int& executorId, const std::vector<int>& choices) {
    // The catalogue comes from the owning conversation window. With another owner, or none, it is
    // null and the dialog lists executors by their ids.
    auto* typing = dynamic_cast<TFormTaskTyping*>(owner);
    TBaseCatalogClient* catalog = typing ? typing->Catalog() : nullptr;
    std::unique_ptr<TFormItemNumber> f(NewForm<TFormItemNumber>(owner, catalog, number, executorId, choices));
    if (owner) f->CenterOnForm(owner);
    if (f->ShowModal() != mrOk) return false;
    number = f->Number();
    executorId = f->ExecutorId();
    return true;
  };
  d.RunEditForm = [](TFormTaskEdit& form) { return form.ShowModal() == mrOk; };
  return d;
}

int64_t NowLocal() { return TaskLocalNow(); }

// Local wall time (written as UTC) to real UTC seconds.
uint32_t WallToUtc(int64_t wall)
{
  // A time of 0 or less means there is no time, and stays 0 rather than being shifted by the zone.
  if (wall <= 0) return 0;
  // gmtime_r splits the value into calendar fields without a shift, and mktime then reads those
  // same fields as local time. In a zone three hours ahead of UTC, wall time 10:00 gives the
  // fields 10:00 and so the UTC moment 07:00.
  time_t t = static_cast<time_t>(wall);
  struct tm tm {};
  gmtime_r(&t, &tm);
  // A negative value leaves it to mktime to find out whether summer time was in force on that
  // date; the 0 left by the initialiser would claim that it was not.
  tm.tm_isdst = -1;
  const time_t utc = mktime(&tm);
  // mktime returns -1 when it can't convert the fields; the wall value is then used unshifted,
  // which beats losing the time.
  return utc > 0 ? static_cast<uint32_t>(utc) : static_cast<uint32_t>(wall);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The size is the height of a top or bottom panel and the width of a left or right one. With
// alClient it is ignored, which is why such callers pass 0.
TPanel* MakePanel(TComponent* owner, TWinControl* parent, const char* name, TAlign align, int size)
{
  auto* p = new TPanel(owner);
  p->SetName(name);
  p->SetParent(parent);
  p->SetAlign(align);
  if (align == alTop || align == alBottom)
    p->SetHeight(size);
  else if (align == alLeft || align == alRight)
    p->SetWidth(size);
  p->SetBevelOuter(bvNone);
  // Cleared after the name is set, so that the panel shows no text of its own.
  p->SetCaption("");
  return p;
}

// The caption is converted with W here, whereas MakeLabel expects text its caller has converted
// already. The height is fixed at 25; several positions are provisional and get their final place
// in LayoutHeader.
TButton* MakeButton(TComponent* owner, TWinControl* parent, const char* name, const char* caption, int left,
                    int top, int width)
{
  auto* b = new TButton(owner);
  b->SetName(name);
  b->SetParent(parent);
  b->SetCaption(W(caption));
  b->SetBounds(left, top, width, 25);
  return b;
}

// Takes the caption as it will be shown, since many labels get composed or catalogue text. The
// label sizes itself, and LayoutHeader measures the header's captions anew.
TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const char* name, const std::string& caption, int left,
                  int top)
{
  auto* l = new TLabel(owner);
  l->SetName(name);
  l->SetParent(parent);
  l->SetCaption(caption);
  l->SetLeft(left);
  l->SetTop(top);
  l->SetAutoSize(true);
  l->SetTransparent(true);
  return l;
}

// The item is owned by the menu it is added to, so it needs no freeing. An empty click event is
// allowed and used for an item that only opens a submenu.
TMenuItem* MakeItem(TPopupMenu* menu, const char* name, const char* caption, TNotifyEvent click)
{
  auto* mi = new TMenuItem(menu);
  mi->SetName(name);
  mi->SetCaption(W(caption));
  mi->OnClick = click;
  menu->Items()->Add(mi);
  return mi;
}

// A label's text without its trailing ".".
std::string ShownLabel(std::string text)
{
  // Takes off one dot at most: "3." becomes "3", "3.1" stays as it is and an empty label stays
  // empty.
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The text style of an item label: kind 0 the items panel, 1 the history,
// 2 an automatic item; by done. Derived from the base style, bold.
int LabelStyle(TRFStyles* styles, int kind, bool done)
{
  // Without a style table there is nothing to add to, and index 0 is returned.
  if (!styles) return 0;
  TKYVManager* m = GetKYVManager();
  // Works on a copy, so the shared base style itself is not altered.
  TRFTextStyle st = styles->GetTextStyle(m ? m->BaseStyle : 0);
  // The copied metrics belong to the base font, not to the bold and perhaps smaller one made here.
  st.Ascent = st.Height = 0;
  st.FontStyle = rfBold;
  if (kind == 2) {
    st.Color = 0x00FFFF;
    st.Background = 0x808080;
    // One size below the base text, but not under 6: a base of 10 gives 9, a base of 6 stays 6.
    st.Size = std::max(6, st.Size - 1);
  } else if (kind == 0) {
    st.Color = TaskPaletteColour(1, done, false);
    st.Background = TaskPaletteColour(0, done, false);
    st.Size = std::max(6, st.Size - 1);
  } else {
    st.Color = TaskPaletteColour(3, done, false);
    st.Background = TaskPaletteColour(2, done, false);
  }
  return styles->AddTextStyle(st, true);
}

// The open conversation windows.
std::vector<TFormTaskTyping*> OpenWindows()
{
  std::vector<TFormTaskTyping*> out;
  // The windows are found through the screen's form list instead of a list of their own, so none
  // can be left in it after being freed. The result is a copy, which lets callers close windows
  // while they walk through it.
  if (!Screen) return out;
  for (int i = 0; i < Screen->FormCount(); ++i)
    if (auto* f = dynamic_cast<TFormTaskTyping*>(Screen->Forms(i))) out.push_back(f);
  return out;
}

// Shows a form with or without taking the activation. Without it, a form that is visible already
// is left entirely alone: it is neither restored from the taskbar nor raised.
void Present(TCustomForm* form, bool noActivate)
{
  if (noActivate) {
    if (!form->Visible()) ShowWindow(form->Handle(), SW_SHOWNOACTIVATE);
    return;
  }
  // A minimised form is restored first, since showing and raising it would otherwise leave it in
  // the taskbar.
  if (form->WindowState() == wsMinimized) form->SetWindowState(wsNormal);
  form->Show();
  form->BringToFront();
  SetForegroundWindow(form->Handle());
}

}  // namespace

// ---- Module state ------------------------------------------------------------

TTaskWindowDialogs& TaskWindowDialogs()
{
  // An empty Ask stands for the whole set being unset and brings all the defaults. Callers that
  // replace hooks do so on the returned reference, after this filling, so their hooks are not
  // overwritten.
  if (!g_dialogs.Ask) g_dialogs = DefaultDialogs();
  return g_dialogs;
}

// Puts back all the hooks at once, whichever of them had been replaced.
void ResetTaskWindowDialogs() { g_dialogs = DefaultDialogs(); }

TTaskWindowLayout& TaskWindowLayout() { return g_layout; }

void LoadTaskWindowLayout()
{
  // Once all three sizes are known the values in memory win, so the profile can't undo a size
  // taken from a window during this run. While one is missing, each call tries the profile again.
  if (g_layout.Splitter > 0 && g_layout.Width > 0 && g_layout.Height > 0) return;
  // Without a profile there is nothing to read; the editor area still needs a height, hence 155.
  if (GetProfileIniPath().empty()) {
    if (g_layout.Splitter <= 0) g_layout.Splitter = 155;
    return;
  }
  // Each read falls back on the value in memory, apart from the splitter, which falls back on 155.
  // A failing profile must not keep a task window from opening, so the exception ends here.
  try {
    TProfileIniRef ini;
    g_layout.Width = ini->ReadInteger(kSection, "typeFormWidth", g_layout.Width);
    g_layout.Height = ini->ReadInteger(kSection, "typeFormHeight", g_layout.Height);
    g_layout.Splitter = ini->ReadInteger(kSection, "typeFormSplitter", 155);
    g_layout.Maximized = ini->ReadBool(kSection, "typeFormMaximized", g_layout.Maximized);
  } catch (...) {
    if (g_layout.Splitter <= 0) g_layout.Splitter = 155;
  }
}

void StoreTaskWindowLayout(TCustomForm* window, bool save)
{
  // Works in two halves: an open window's placement goes into memory, then memory goes to the
  // profile if save is set. With null or another kind of form just the second half runs.
  if (auto* w = dynamic_cast<TFormTaskTyping*>(window)) {
    TRect r;
    bool maximized = false;
    GetFormPlacement(w, r, maximized);
    // An empty rectangle would spoil the size for the next window, so the last good one is kept.
    if (r.Width() > 0 && r.Height() > 0) {
      g_layout.Width = r.Width();
      g_layout.Height = r.Height();
      // The corner lives in memory only and is not among the values written below; new windows
      // cascade from it.
      g_layout.Left = r.Left;
      g_layout.Top = r.Top;
    }
    g_layout.Maximized = maximized;
    // The splitter's position is kept as the height of the editor area under it, which BuildParts
    // turns back into a panel height.
    if (w->pActionMain) g_layout.Splitter = w->pActionMain->Height();
  }
  // Sizes that were never set must not reach the profile, as they would be read back as a real
  // layout.
  if (!save || g_layout.Width <= 0 || g_layout.Height <= 0 || g_layout.Splitter <= 0) return;
  if (GetProfileIniPath().empty()) return;
  try {
    TProfileIniRef ini;
    ini->WriteInteger(kSection, "typeFormWidth", g_layout.Width);
    ini->WriteInteger(kSection, "typeFormHeight", g_layout.Height);
    ini->WriteInteger(kSection, "typeFormSplitter", g_layout.Splitter);
    ini->WriteBool(kSection, "typeFormMaximized", g_layout.Maximized);
  } catch (...) {
    // A failed write costs nothing but the remembered layout, so it is logged and the user isn't
    // told.
    WriteLog("StoreTaskWindowLayout failed");
  }
}

// Finds the first free place in a grid of 24-pixel steps starting at the stored corner. From (100,
// 100) with a 600 by 500 window on 1920 by 1080 there are 50 columns and 20 rows; the second
// window goes to (112, 124), the third to (124, 148).
TPoint CascadePosition(int left, int top, int width, int height, int desktopWidth, int desktopHeight,
                       const std::vector<TPoint>& taken)
{
  // A window too large for the desktop gives zero or a negative count; the loops then do nothing
  // and the plain corner is returned.
  const int columns = (desktopWidth - width - left) / 24;
  const int rows = (desktopHeight - height - top) / 24;
  for (int i = 0; i < columns; ++i)
    for (int e = 0; e < rows; ++e) {
      // Each row down also moves 12 pixels to the right, so stacked windows keep their captions
      // visible. A place counts as taken only when both coordinates are equal.
      const TPoint p{left + 24 * i + 12 * e, top + 24 * e};
      if (std::none_of(taken.begin(), taken.end(), [&](const TPoint& t) { return t.X == p.X && t.Y == p.Y; }))
        return p;
    }
  // Every place is taken, or there was none to try: the window opens at the corner, over another
  // if need be.
  return {left, top};
}

// ---- The item number dialog ------------------------------------------------------

TFormItemNumber::TFormItemNumber(TComponent* owner, TBaseCatalogClient* catalog, const std::string& number,
                                 int executorId, const std::vector<int>& choices)
    : TForm(owner)
{
  SetName("FormItemNumber");
  SetCaption(W("Пункт в задаче"));
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  // 180 dialog units at the dialog font: about 270 pixels.
  SetClientWidth(270);
  SetClientHeight(150);
  MakeLabel(this, this, "lNumber", W("Введите номер пункта"), 12, 10);
  eNumber = new TEdit(this);
  eNumber->SetName("eNumber");
  eNumber->SetParent(this);
  eNumber->SetBounds(12, 28, 246, 23);
  eNumber->SetMaxLength(255);
  eNumber->SetText(number);
  MakeLabel(this, this, "lExecutor", W("Исполнитель"), 12, 58);
  cbExecutor = new TComboBox(this);
  cbExecutor->SetName("cbExecutor");
  cbExecutor->SetParent(this);
  cbExecutor->SetStyle(csDropDownList);
  cbExecutor->SetBounds(12, 76, 246, 23);
  cbExecutor->Items()->Add("");
  // FIds runs parallel to the combo box entries. The blank first entry has id 0, which means no
  // executor; an entry added to one list must be added to the other.
  FIds.push_back(0);
  int selected = 0;
  for (int id : choices) {
    std::string name;
    if (catalog) name = GetElementName(catalog->FindElement(id, kCatUsers));
    // A user the catalogue doesn't know is still offered, under his id.
    if (name.empty()) name = std::to_string(id);
    cbExecutor->Items()->Add(name);
    FIds.push_back(id);
    // If executorId is not among the choices, the blank entry stays selected and the dialog then
    // reports 0.
    if (id == executorId) selected = static_cast<int>(FIds.size()) - 1;
  }
  cbExecutor->SetItemIndex(selected);
  bOK = MakeButton(this, this, "bOK", "OK", 57, 114, 75);
  bOK->SetDefault(true);
  bOK->SetModalResult(mrOk);
  bCancel = MakeButton(this, this, "bCancel", "Отмена", 138, 114, 75);
  bCancel->SetCancel(true);
  bCancel->SetModalResult(mrCancel);
  // The suggested number is selected and focused, so typing replaces it and Enter accepts it.
  eNumber->SelectAll();
  SetActiveControl(eNumber);
}

std::string TFormItemNumber::Number() const { return eNumber->Text(); }

int TFormItemNumber::ExecutorId() const
{
  const int i = cbExecutor->ItemIndex();
  // No selection, or an index outside the list, counts as no executor.
  return i >= 0 && i < static_cast<int>(FIds.size()) ? FIds[static_cast<size_t>(i)] : 0;
}

// ---- The hung-tasks notice -----------------------------------------------------

TForm* CreateHungTasksDialog(TComponent* owner, TNotifyEvent onClick)
{
  // Lays the notice out from the measured text: the label first, the button under it, and the
  // window around both. It is returned unshown, and this overload sets no close action.
  auto* f = NewForm<TForm>(owner);
  f->SetName("HungTasksDialog");
  f->SetCaption(W("Внимание!"));
  f->SetBorderStyle(bsDialog);
  f->SetBorderIcons({biSystemMenu});
  auto* label = new TLabel(f);
  label->SetName("lHungText");
  label->SetParent(f);
  // Automatic sizing is off while the width of 300 is set, so that the text wraps within it.
  // Turning it on afterwards lets the height follow the wrapped text, which the button's place
  // depends on.
  label->SetAutoSize(false);
  label->SetWordWrap(true);
  label->SetBounds(15, 15, 300, 10);
  label->SetCaption(W("У Вас есть зависшие задачи. Необходимо продолжить выполнение этих задач, либо закрыть или "
                      "отложить их."));
  label->SetAutoSize(true);
  auto* button = new TButton(f);
  button->SetName("showhungbtn");
  button->SetParent(f);
  button->SetCaption(W("Список зависших задач"));
  const int width = f->Canvas()->TextWidth(button->Caption()) + 24 + 8;
  // Centres the button under the label: a label 300 wide at 15 and a button 180 wide put it at 15
  // + (300 - 180) / 2 = 75.
  button->SetBounds(15 + (label->Width() - width) / 2, label->Top() + label->Height() + 15, width, 25);
  button->OnClick = onClick;
  // Leaves the same 15-pixel margin on the right and below as the label has on the left and above.
  f->SetClientWidth(label->Width() + 30);
  f->SetClientHeight(button->Top() + button->Height() + 15);
  return f;
}

namespace {

// Runs a function on a click; owned by the form whose button it serves.
class TClickRunner : public TComponent {
 public:
  // Form events take an object and a method, so a plain function needs this carrier. Being owned
  // by the form, it lives as long as the events that point to it.
  TClickRunner(TComponent* owner, std::function<void()> run) : TComponent(owner), FRun(std::move(run)) {}
  void Click(TObject*)
  {
    if (FRun) FRun();
  }
  // Closing frees the notice, and the runner with it as the form's component.
  void Closed(TObject*, TCloseAction& action) { action = caFree; }

 private:
  std::function<void()> FRun;
};

}  // namespace

// The overload for a plain function: it builds the same notice with an empty click event, then
// hooks up a runner that closes the notice before calling onClick. An empty onClick just closes
// it.
TForm* CreateHungTasksDialog(TComponent* owner, std::function<void()> onClick)
{
  TForm* f = CreateHungTasksDialog(owner, TNotifyEvent());
  auto* runner = new TClickRunner(f, [f, onClick] {
    f->Close();
    if (onClick) onClick();
  });
  // The button is looked up by the name given in the other overload, so the two names must stay
  // equal; otherwise the click would do nothing.
  if (auto* b = dynamic_cast<TButton*>(f->FindComponent("showhungbtn")))
    b->OnClick = TNotifyEvent(runner, &TClickRunner::Click);
  f->OnClose = TCloseEvent(runner, &TClickRunner::Closed);
  return f;
}

// ---- The window ------------------------------------------------------------------

TFormTaskTyping::TFormTaskTyping(TComponent* owner, TControlTasks& tasks, bool minimised)
    : TForm(owner), FTasks(tasks), FMinimisedAtStart(minimised)
{
  // Left without a name, since several of these windows can be open under the same owner.
  SetName("");
  // The form sees keys before the focused control does; Escape and Alt+Enter in FormKeyDown rely
  // on it.
  SetKeyPreview(true);
  // Taken before BuildParts asks for pictures, and given back as the destructor's last step.
  AddRefRecourceImages();
  LoadTaskWindowLayout();
  // The placement: another window's size is taken over, the position
  // cascades from the stored corner.
  std::vector<TPoint> taken;
  for (TFormTaskTyping* w : OpenWindows()) {
    // This form may be in the screen's list already, but it has no placement worth taking over
    // yet.
    if (w == this) continue;
    StoreTaskWindowLayout(w, false);
    TRect r;
    bool maximized = false;
    GetFormPlacement(w, r, maximized);
    taken.push_back({r.Left, r.Top});
  }
  const TRect desk = Screen->WorkAreaRect();
  const TPoint at = CascadePosition(g_layout.Left, g_layout.Top, g_layout.Width, g_layout.Height, desk.Width(),
                                    desk.Height(), taken);
  SetBounds(at.X, at.Y, g_layout.Width, g_layout.Height);
  // The parts are built before the events are hooked up, because the handlers reach for the
  // controls made there.
  BuildParts();
  OnClose = TCloseEvent(this, &TFormTaskTyping::FormClose);
  OnCloseQuery = TCloseQueryEvent(this, &TFormTaskTyping::FormCloseQuery);
  OnResize = TNotifyEvent(this, &TFormTaskTyping::FormResize);
  OnKeyDown = TKeyEvent(this, &TFormTaskTyping::FormKeyDown);
  // A history without catalogue names, so that FHistory is never null before BindTask replaces it
  // with one that has them.
  FHistory = std::make_unique<TTaskHistory>(CatalogSummaryNames(nullptr), tasks.UserId());
  // Needs the window handle: the blinker sends its steps as messages, which WndProc passes to
  // BlinkStep.
  FBlink = std::make_unique<TSyncWndBlink>(Handle());
  if (minimised) SetWindowState(wsMinimized);
}

TFormTaskTyping::~TFormTaskTyping()
{
  // The flasher stops while the window is still whole (it would ask a form
  // being taken apart otherwise).
  if (Flasher) Flasher->SetBlinking(false);
  // From here on the bus must not call into a window whose parts are going away.
  if (Events) Events->SetOnBusMessage(TBusMessageEvent());
  // The subscription is taken off before the shared component is released; left in place, it would
  // call a freed window on the next folder change.
  if (TPublicFiles* files = PublicFiles()) files->ChangeSubscribers().Remove(TNotifyEvent(this, &TFormTaskTyping::FoldersChanged));
  ReleasePublicFiles();
  FBlink.reset();
  // These match the two AcquireKYVManager calls in BuildParts, one for each view.
  if (History) ReleaseKYVManager(History);
  if (ItemsView) ReleaseKYVManager(ItemsView);
  if (EditorComDrop) EditorComDrop->Detach();
  // The label lets go of the image list first, because the release on the next line may free it
  // when this is the last window.
  if (lPriority) lPriority->SetImageList(nullptr);
  ReleaseLargeImages();
  RemoveRefHelpSystem();
  RemoveRefRecourceImages();
}

// Creates the controls once, without any task data. Visibility, captions and enabled states come
// from RefreshTask, and the final positions of header and buttons from LayoutHeader, so many
// coordinates here are provisional.
void TFormTaskTyping::BuildParts()
{
  TImageList* images = GetResImageList();
  // All buttons share one handler and the menu items another; both tell the sender by its pointer,
  // so a new control also needs its branch there.
  const TNotifyEvent click(this, &TFormTaskTyping::ButtonClick);
  const TNotifyEvent menu(this, &TFormTaskTyping::MenuClick);

  // The stored height is used if there is one, else 155, but never under 110, so that the button
  // row and some lines of the editor stay visible.
  pActionMain = MakePanel(this, this, "pActionMain", alBottom, std::max(110, g_layout.Splitter > 0 ? g_layout.Splitter : 155));
  Splitter1 = new TSplitter(this);
  Splitter1->SetName("Splitter1");
  Splitter1->SetParent(this);
  Splitter1->SetAlign(alBottom);
  Splitter1->SetHeight(4);
  // Among panels aligned to the same edge the position decides the order, so the splitter is put
  // just above the editor area.
  Splitter1->SetTop(pActionMain->Top() - 4);
  Splitter1->SetMinSize(120);
  auto* pClient = MakePanel(this, this, "pClient", alClient, 0);

  panelHeader = MakePanel(this, pClient, "panelHeader", alTop, 50);
  panelHeader->SetColor(kHeaderColour);
  lPriority = new TLabelWithImage(this);
  lPriority->SetName("lPriority");
  lPriority->SetParent(panelHeader);
  lPriority->SetAutoSize(false);
  lPriority->SetCaption("");
  lPriority->SetBounds(4, 14, 22, 22);
  lPriority->SetImageList(AcquireLargeImages()->ImageList());
  static const char* const kCaptions[4] = {"Заказчик:", "Исполнитель:", "Соучастники:", "Категория:"};
  // The captions go in the order of HeaderPanel: LayoutHeader pairs caption i with panel i.
  for (int i = 0; i < 4; ++i) lHeader[i] = MakeLabel(this, panelHeader, "", W(kCaptions[i]), 0, i < 2 ? 6 : 28);
  // The element menu of the people's panels.
  pMenuElement = new TPopupMenu(this);
  pMenuElement->SetName("pMenuElement");
  pMenuElement->SetImages(images);
  pMenuElement->OnPopup = TNotifyEvent(this, &TFormTaskTyping::ElementMenuPopup);
  const TNotifyEvent change(this, &TFormTaskTyping::HeaderPanelChange);
  // The common look of the header panels. The flag named menu hides the outer menu handler inside
  // this function.
  auto headerPanel = [&](TImageBrdPanel* p, const char* name, bool menu) {
    p->SetName(name);
    p->SetParent(panelHeader);
    p->SetBorderSides({});
    p->SetColor(kHeaderColour);
    p->SetImages(images);
    p->Font()->SetStyle({fsBold});
    p->OnChange = change;
    if (menu) {
      p->SetPopupMenu(pMenuElement);
      p->SetDropDownMenu(pMenuElement);
    }
  };
  pCustomer = new TElementPanel(this);
  headerPanel(pCustomer, "pCustomer", true);
  pExecutor = new TElementPanel(this);
  headerPanel(pExecutor, "pExecutor", true);
  pExecutor->Font()->SetColor(clRed);
  pSpectators = new TElementListPanel(this);
  headerPanel(pSpectators, "pSpectators", true);
  pSpectators->SetCaptionText(W("Нет"));
  pCategory = new TElementPanel(this);
  headerPanel(pCategory, "pCategory", false);
  for (TElementPanel* p : {pCustomer, pExecutor, pCategory}) p->SetCaption(W("Нет"));
  // A double click on the customer or the executor: his information on the
  // picture, a message to him elsewhere.
  for (TElementPanel* p : {pCustomer, pExecutor}) p->OnDblClick = TNotifyEvent(this, &TFormTaskTyping::HeaderDblClick);
  lIsPrivate = MakeLabel(this, panelHeader, "lIsPrivate", W("Приватная"), 0, 4);
  lIsPrivate->Font()->SetColor(0x0080FF);
  lIsPrivate->Font()->SetStyle({fsBold});
  lIsPrivate->SetVisible(false);
  // The postponement, on the header's second row at its right.
  lPostponeStateMsg = MakeLabel(this, panelHeader, "lPostponeStateMsg", "", 0, 26);
  lPostponeStateMsg->Font()->SetColor(0x1E97AB);
  lPostponeStateMsg->Font()->SetStyle({fsBold});
  lPostponeStateMsg->SetVisible(false);

  pMainTop = MakePanel(this, pClient, "pMainTop", alTop, 25);
  StageBar = new TTaskStageBar(this);
  StageBar->SetName("StageBar");
  StageBar->SetParent(pMainTop);
  StageBar->SetAlign(alClient);
  StageBar->SetImages(images);
  // No stage until a task is bound; RefreshTask sets the real one.
  StageBar->SetStage(-1);
  StageBar->SetMarkImage1(GetResImageIndex("BTN_ALARMS", 0));
  StageBar->SetMarkImage2(GetResImageIndex("BTN_ALARMS", 0));
  StageBar->SetStageImages(GetResImageIndex("TASK_STAGES", 0), GetResImageIndex("TASK_STAGES", 1),
                           GetResImageIndex("TASK_STAGES", 2), GetResImageIndex("TASK_STAGES", 2));
  StageBar->SetShowHint(true);
  StageBar->OnStageClick = TStageClickEvent(this, &TFormTaskTyping::StageBarClick);

  brdAttention = MakePanel(this, pClient, "brdAttention", alTop, 40);
  brdAttention->SetColor(kPromptColour);
  auto* attention = MakeLabel(this, brdAttention, "Label1", W("Внимание!"), 8, 4);
  attention->Font()->SetColor(clRed);
  attention->Font()->SetStyle({fsBold});
  lAttentionText = MakeLabel(this, brdAttention, "lAttentionText",
                             W("Задача выполнена. Право \"закрыть задачу\" есть только у Вас"), 8, 21);
  brdAttention->SetVisible(false);

  pSetDeadline = MakePanel(this, pClient, "pSetDeadline", alTop, 32);
  pSetDeadline->SetColor(kPromptColour);
  MakeLabel(this, pSetDeadline, "Label2", W("Укажите срок выполнения задачи"), 8, 8);
  DeadlinePicker = new TDateTimePicker(this);
  DeadlinePicker->SetName("DeadlinePicker");
  DeadlinePicker->SetParent(pSetDeadline);
  DeadlinePicker->SetBounds(230, 4, 108, 23);
  // The suggested deadline is this time tomorrow. Both pickers hold the full moment, but a click
  // on the button takes the date from this one and the time from the other.
  DeadlinePicker->SetDateTime(UnixToDateTime(NowLocal() + 86400));
  DeadlineTime = new TDateTimePicker(this);
  DeadlineTime->SetName("DeadlineTime");
  DeadlineTime->SetParent(pSetDeadline);
  DeadlineTime->SetKind(dtkTime);
  DeadlineTime->SetBounds(341, 4, 80, 23);
  DeadlineTime->SetDateTime(UnixToDateTime(NowLocal() + 86400));
  bSetDeadline = MakeButton(this, pSetDeadline, "sbSetDeadLine", "Указать", 426, 3, 80);
  bSetDeadline->OnClick = click;
  pSetDeadline->SetVisible(false);

  pPars = MakePanel(this, pClient, "pPars", alTop, 30);
  pPars->SetColor(kItemsPanelColour);
  ItemsView = new TRFControlAutoH(this);
  ItemsView->SetParent(pPars);
  ItemsView->SetAlign(alClient);
  ItemsView->MaxLines = 6;
  ItemsView->MaxHeight = 300;
  ItemsView->SetColor(kItemsPanelColour);
  ItemsView->SetBorderStyle(false);
  AcquireKYVManager(ItemsView);
  // The views borrow the manager's shared style table, so a style that LabelStyle adds goes into
  // that common table.
  if (TKYVManager* m = GetKYVManager()) ItemsView->Styles = m->Styles.get();
  // The items panel shares the history's link handler: a click on an item label there jumps to its
  // entry in the history.
  ItemsView->OnLinkClick = TRFLinkClickEvent(this, &TFormTaskTyping::HistoryLinkClick);
  pPars->SetVisible(false);

  pHistory = MakePanel(this, pClient, "pHistory", alClient, 0);
  History = new TRFControl(this);
  History->SetParent(pHistory);
  History->SetAlign(alClient);
  History->SetColor(clWindow);
  History->SetBorderStyle(false);
  AcquireKYVManager(History);
  if (TKYVManager* m = GetKYVManager()) History->Styles = m->Styles.get();
  History->OnLinkClick = TRFLinkClickEvent(this, &TFormTaskTyping::HistoryLinkClick);

  // The editor area: the buttons' row at the bottom, the editor above.
  pActionButtons = MakePanel(this, pActionMain, "pActionButtons", alBottom, 33);
  panelRemind = MakePanel(this, pActionButtons, "panelRemind", alLeft, 120);

  bOpenHistory = MakeButton(this, pActionButtons, "bOpenHistory", "Список задач", 124, 4, 100);
  bOpenHistory->OnClick = click;
  bActMenu = MakeButton(this, pActionButtons, "bActMenu", "Действия", 230, 4, 90);
  bActMenu->OnClick = click;
  // This button and the next share a provisional place; LayoutHeader lines up whichever of the
  // middle buttons are visible.
  bSubscribe = MakeButton(this, pActionButtons, "bSubscribe", "Подключиться к задаче", 326, 4, 150);
  bSubscribe->OnClick = click;
  bSendPar = MakeButton(this, pActionButtons, "bSendPar", "Пункт", 326, 4, 70);
  bSendPar->OnClick = click;
  bSendPar->SetVisible(false);
  // LayoutHeader subtracts the same 110 for this panel when it centres the middle buttons, so both
  // must change together.
  auto* pSend = MakePanel(this, pActionButtons, "pSend", alRight, 110);
  bSendMsgTask = MakeButton(this, pSend, "bSendMsgTask", "Отправить", 4, 4, 100);
  bSendMsgTask->Font()->SetStyle({fsBold});
  bSendMsgTask->SetDefault(true);
  bSendMsgTask->OnClick = click;
  // The task's attention mark and reminder, kept in the user's
  // server-kept objects under the task's number.
  sbAttentionOn = new TWTSpeedButton(this);
  sbAttentionOn->SetName("sbAttentionOn");
  sbAttentionOn->SetParent(panelRemind);
  sbAttentionOn->SetBounds(4, 4, 26, 25);
  sbAttentionOn->SetHint(W("Не забыть"));
  sbAttentionOn->SetShowHint(true);
  sbRemind = new TWTSpeedButton(this);
  sbRemind->SetName("sbRemind");
  sbRemind->SetParent(panelRemind);
  sbRemind->SetBounds(32, 4, 84, 25);
  sbFiles = new TSpeedButton(this);
  sbFiles->SetName("sbFiles");
  sbFiles->SetParent(panelRemind);
  sbFiles->SetCaption(W("Файлы задачи"));
  sbFiles->SetVisible(false);
  sbFiles->OnClick = click;
  // The shared public-folder component: the files button follows it.
  AcquirePublicFiles();
  PublicFiles()->ChangeSubscribers().Add(TNotifyEvent(this, &TFormTaskTyping::FoldersChanged));

  pMsg = MakePanel(this, pActionMain, "pMsg", alClient, 0);
  pMsg->SetBorderWidth(2);
  Editor = new TWTRichEdit(this);
  Editor->SetName("Editor");
  Editor->SetParent(pMsg);
  Editor->SetAlign(alClient);
  Editor->Font()->SetHeight(-13);
  Editor->OnKeyDown = TKeyEvent(this, &TFormTaskTyping::EditorKeyDown);
  // Elements and text dragged inside the program, text and files from
  // other programs, as the message windows' editors take them.
  EditorDrop = new TEditorDropHandler(this, Editor);
  EditorComDrop = new TIPMRichEditCOMDrop(this);
  // The destructor detaches this again before the window's parts go.
  EditorComDrop->SetRichEdit(Editor);
  // The smiley picker, at the right of the mark and reminder buttons.
  SBtnAddSmile = new TWTSpeedButton(this);
  SBtnAddSmile->SetName("SBtnAddSmile");
  SBtnAddSmile->SetParent(panelRemind);
  SBtnAddSmile->SetBounds(118, 4, 26, 25);
  SBtnAddSmile->SetFlat(true);
  SBtnAddSmile->SetImages(images);
  SBtnAddSmile->SetImageIndex(GetResImageIndex("BTN_SMILE", 0));
  SBtnAddSmile->SetHint(W("Добавить смайл"));
  SBtnAddSmile->SetShowHint(true);
  FSmiles = new TSmileButton(this);
  FSmiles->SetButton(SBtnAddSmile);
  FSmiles->SetEdit(Editor);
  // F1: the topic of the task windows.
  AddRefHelpSystem();
  FHelpTopic = RegisterHelpTopic(kHelpTopic, 0, 0);
  SetHelpContext(this, FHelpTopic);

  pMenuParams = new TPopupMenu(this);
  pMenuParams->SetName("pMenuParams");
  miExSettings = MakeItem(pMenuParams, "miExSettings", "Изменить параметры задачи", menu);
  miCopyLink = MakeItem(pMenuParams, "miCopyLink", "Копировать ссылку на задачу", menu);
  miCloseTask = MakeItem(pMenuParams, "miCloseTask", "Закрыть задачу", menu);
  miOpenTask = MakeItem(pMenuParams, "miOpenTask", "Открыть задачу", menu);
  miActivateTask = MakeItem(pMenuParams, "miActivateTask", "Активировать задачу", menu);
  miPostPone = MakeItem(pMenuParams, "miPostPone", "Отложить задачу", menu);
  miUnsubscribe = MakeItem(pMenuParams, "miUnsubscribe", "Отключиться от задачи", menu);
  miWatchSwich = MakeItem(pMenuParams, "miWatchSwich", "Следить за задачей", menu);
  miSetMeAsExcecutor = MakeItem(pMenuParams, "miSetMeAsExcecutor", "Стать исполнителем", menu);
  pMenuSend = new TPopupMenu(this);
  pMenuSend->SetName("pMenuSend");
  miSendAsPar = MakeItem(pMenuSend, "miSendAsPar", "Отправить как пункт", menu);
  miSendAsPar->SetShortCut(ShortCut(VK_RETURN, {ssAlt}));
  // Has no caption yet: PrepareSendMenu fills it from the typed text whenever the menu opens.
  miSendParsedPars = MakeItem(pMenuSend, "miSendParsedPars", "", menu);
  miSendParsedPars->SetVisible(false);
  // The popup event goes to the items' own handler, which recognises the menu itself as the
  // sender.
  pMenuSend->OnPopup = TNotifyEvent(this, &TFormTaskTyping::MenuClick);
  bSendMsgTask->SetPopupMenu(pMenuSend);

  const TNotifyEvent itemClick(this, &TFormTaskTyping::ItemMenuClick);
  pMenuPar = new TPopupMenu(this);
  pMenuPar->SetName("pMenuPar");
  miEditTaskMsg = MakeItem(pMenuPar, "miEditTaskMsg", "Редактировать", itemClick);
  miMakePar = MakeItem(pMenuPar, "miMakePar", "Сделать пунктом", itemClick);
  miCancelPar = MakeItem(pMenuPar, "miCancelPar", "Отменить пункт", itemClick);
  miSetParDone = MakeItem(pMenuPar, "miSetParDone", "Выполнен", itemClick);
  miSetParNotDone = MakeItem(pMenuPar, "miSetParNotDone", "Не выполнен", itemClick);
  miSetParTested = MakeItem(pMenuPar, "miSetParTested", "Проверен", itemClick);
  miSetParNotTested = MakeItem(pMenuPar, "miSetParNotTested", "Не проверен", itemClick);
  // Has no click action: it holds the submenu of executors that PrepareItemMenu fills.
  miSetParExctr = MakeItem(pMenuPar, "miSetParExctr", "Исполнитель", TNotifyEvent());
  miAutoPar = MakeItem(pMenuPar, "miAutoPar", "Сделать автопункт", itemClick);
  miAutoParRun = MakeItem(pMenuPar, "miAutoParRun", "Мотор!", itemClick);
  miCancelAutoPar = MakeItem(pMenuPar, "miCancelAutoPar", "Отменить автозапуск", itemClick);
  miShowChangeHistory = MakeItem(pMenuPar, "miShowChangeHistory", "История изменений", itemClick);

  Flasher = new TBlinkingController(this);
  // The bus: a changed user picture or name and the day change.
  Events = new TKYVEvents(this);
  Events->SetOnBusMessage(TBusMessageEvent(this, &TFormTaskTyping::BusMessage));
  RestackTop();
}

// Must run after any of these panels was shown or hidden, as a panel shown late could otherwise
// land in the wrong place. Hidden ones take no room: a header of 50 and a stage bar of 25 put the
// next visible panel at 75.
void TFormTaskTyping::RestackTop()
{
  // Top-aligned panels keep the order of their tops.
  int top = 0;
  for (TPanel* p : {panelHeader, pMainTop, brdAttention, pSetDeadline, pPars})
    if (p->Visible()) {
      p->SetTop(top);
      top += p->Height();
    }
}

// Ties the window to a task, keeping a pointer and no copy, so the task object must outlive the
// window or the window be closed first. The history is made anew because it needs the catalogue
// for names, and the catalogue falls back on the controller's.
void TFormTaskTyping::BindTask(TTaskMsg& task, TBaseCatalogClient* catalog)
{
  FTask = &task;
  FCatalog = catalog ? catalog : FTasks.CatalogClient();
  FHistory = std::make_unique<TTaskHistory>(CatalogSummaryNames(FCatalog), FTasks.UserId());
  BindMarks();
  RefreshIcon();
  RefreshTask();
}

// Connects the mark and the reminder to the user's stored objects. The two components are created
// once, while storage and key are set on each call, so the method may be called again for the same
// window.
void TFormTaskTyping::BindMarks()
{
  try {
    // A server id below 0 is treated as 0, so the key is formed from the local number alone in
    // that case.
    const std::string key = TaskDisplayNumber(std::max(0, FTask->ServerId), FTask->Number);
    TOnlineObjContainer* objects = FTasks.OnlineObjects;
    if (!Mark) {
      Mark = new TAttentionOnCmp(this);
      Mark->SetButton(sbAttentionOn);
      Mark->OnChange = TNotifyEvent(this, &TFormTaskTyping::MarkChanged);
    }
    if (!Reminder) {
      Reminder = new TReminderCmp(this);
      Reminder->SetButton(sbRemind);
      Reminder->OnChange = TNotifyEvent(this, &TFormTaskTyping::ReminderChanged);
    }
    // Without stored objects the components get no storage; their buttons stay, with nothing
    // behind them.
    Mark->SetStorage(objects ? objects->GetObject(kTaskMarksTypeCode, true) : nullptr);
    Mark->SetStorageKey(key);
    Reminder->SetStorage(objects ? objects->GetObject(kTaskRemindersTypeCode, true) : nullptr);
    Reminder->SetStorageKey(key);
  } catch (const std::exception& e) {
    // The marks are a convenience: the window works without them.
    WriteLog(std::string("TFormTaskTyping.BindMarks ") + e.what());
  }
}

// Copies the button's new mark to the task and tells the controller's listeners. An equal value
// ends it at once, so setting the mark from the task causes no round of updates. The icon follows
// the mark.
void TFormTaskTyping::MarkChanged(TObject*)
{
  if (!FTask || !Mark || Mark->MarkKind() == FTask->MarkKind) return;
  FTask->MarkKind = Mark->MarkKind();
  if (FTasks.OnTaskUpdated) FTasks.OnTaskUpdated(*FTask);
  RefreshIcon();
}

// Works like MarkChanged for the reminder time, but leaves the window's icon as it is.
void TFormTaskTyping::ReminderChanged(TObject*)
{
  if (!FTask || !Reminder || Reminder->RemindTime() == FTask->Remind) return;
  FTask->Remind = Reminder->RemindTime();
  if (FTasks.OnTaskUpdated) FTasks.OnTaskUpdated(*FTask);
}

// Gives an empty text for an id of 0 or less and without a catalogue, so callers may pass an unset
// executor or sender.
std::string TFormTaskTyping::UserName(int id) const
{
  if (id <= 0 || !FCatalog) return {};
  return GetElementName(FCatalog->FindElement(id, kCatUsers));
}

// The label can contain the executor's name. When he is unset or not in the catalogue, both name
// parts are passed empty and ItemLabel works without them.
std::string TFormTaskTyping::EntryLabel(const TTaskOneMsg& entry) const
{
  std::string first, last;
  if (FCatalog && entry.ExecutorId > 0)
    if (auto* u = dynamic_cast<TUserElement*>(FCatalog->FindElement(entry.ExecutorId, kCatUsers))) {
      first = u->FirstName();
      last = u->LastName();
    }
  return ItemLabel(entry, first, last);
}

// The task stores the number of a shared set, not a list of people. The set may hold other
// elements as well, so just users are taken; an unknown set gives an empty list. The customer and
// the executor are not filtered out here.
std::vector<int> TFormTaskTyping::Participants() const
{
  std::vector<int> out;
  if (!FTask) return out;
  if (TElementList* set = FTasks.Spectators().GetSet(FTask->SpectatorSet))
    for (TBaseElement* e : set->GetList())
      if (e && e->GetCatalogID() == kCatUsers) out.push_back(e->ID());
  return out;
}

// Gathers what the action functions need to decide, as a copy of the task and of the window's
// state. They thus work on steady values even if a question is open while the task changes.
// Without a task an empty view is returned.
TTaskView TFormTaskTyping::View() const
{
  TTaskView v;
  if (!FTask) return v;
  v.Task = *FTask;
  v.UserId = FTasks.UserId();
  v.Rights = FTasks.TaskRightsFlags(FTask);
  // The counts are read from the stage bar, where RenderItemsPanel put them, so they are as fresh
  // as the last drawing of the history.
  v.ItemTotal = StageBar->ItemTotal();
  v.ItemDone = StageBar->ItemsDone();
  v.WatchOff = FTasks.TaskInSpectatorsOnly(*FTask, -1);
  v.SubscribeShown = bSubscribe->Visible() && bSubscribe->Enabled();
  v.EditorText = GetEditorText();
  // Without an exchange or a client the view keeps its default for Online.
  if (TTaskExchange* ex = FTasks.Exchange())
    if (TOnlineClient* c = ex->OnlineClient()) v.Online = c->IsOnline();
  return v;
}

// Takes the text with the smileys as codes, the form in which it is sent and carried to the edit
// form.
std::string TFormTaskTyping::GetEditorText() const
{
  std::string text;
  GetEditTextWithSmileCodes(Editor, 0, -1, text);
  return text;
}

void TFormTaskTyping::SetEditorText(const std::string& text) { Editor->SetText(text); }

// Both checks are needed: a minimised window may still be the foreground one, but nobody can read
// it then. MarkRead depends on this answer.
bool TFormTaskTyping::IsForeground() const
{
  return GetForegroundWindow() == const_cast<TFormTaskTyping*>(this)->Handle() && WindowState() != wsMinimized;
}

void TFormTaskTyping::RefreshIcon()
{
  if (!FTask) return;
  TIcon icon;
  LoadIconFromResource(&icon, TaskIconName(*FTask, false));
  // If no picture is found the window keeps the icon it had, rather than showing none.
  if (!icon.Empty()) Icon()->Assign(icon);
}

// Brings the whole window in line with the task and the user's rights; it is called after binding
// and after each applied change. The drawing is inside a try block, so an error there is logged
// and the steps for reading and layout still run.
void TFormTaskTyping::RefreshTask()
{
  if (!FTask) return;
  TTaskMsg& t = *FTask;
  try {
    // 1. Caption.
    const std::string caption = TaskDisplayNumber(t.ServerId, t.Number) + " " + t.Subject;
    // The first history entry shows the subject too, so it is marked as changed whenever the
    // caption differs.
    if (caption != FLastCaption) {
      FLastCaption = caption;
      SetCaption(caption);
      if (TTaskOneMsg* first = FHistory->Entries().Item(0)) first->Changed = true;
    }
    const int rights = FTasks.TaskRightsFlags(&t);
    // P, CR and ER hold the three rights bits that decide below which commands are shown and which
    // are enabled.
    const bool P = rights & kRightPrincipal, CR = rights & kRightCustomerRights, ER = rights & kRightExecutorRights;
    const bool closed = t.State == kTaskStateClosed;
    const bool subscribed = t.TakesPart();
    const bool watchOff = FTasks.TaskInSpectatorsOnly(t, -1);
    const int user = FTasks.UserId();
    // 2. Items panel colour.
    const TColor panel = TaskPaletteColour(7, t.State > 2, FTasks.OldStyle);
    pPars->SetColor(panel);
    ItemsView->SetColor(panel);
    // 3. Stage bar.
    StageBar->SetTaskState(t.State);
    StageBar->SetStage(t.Stage);
    // 4. Header.
    RefreshHeader();
    // 5. Priority: frame (priority - 1) of the large pictures; a task
    // without one counts as normal.
    lPriority->SetImageIndex(
        g_largeImages ? g_largeImages->GetImageIndex("TASK_PRIORITY_LARGE", std::clamp(t.Priority, 1, 3) - 1) : -1);
    // Clamped like the picture, so both agree: a priority of 0 gives the first picture and the
    // first text.
    lPriority->SetHint(TaskPriorityText(std::clamp(t.Priority, 1, 3)));
    lPriority->SetShowHint(true);
    // 7. Private.
    lIsPrivate->SetVisible((t.ExRight & kExRightParticipantsOnly) != 0);
    // 8.
    UpdateDeadlines();
    // 9. Buttons and menus.
    bSendMsgTask->SetVisible(true);
    UpdateSendButton();
    // PrepareSendMenu reads this enabled state as well, so this line also decides whether typed
    // items can be sent.
    miSendAsPar->SetEnabled((rights & kRightManageItems) && !closed);
    // The executor is asked for a deadline only while the work is unfinished, none is set, the
    // task is open to change and the task's rights contain the request flag.
    pSetDeadline->SetVisible(t.ExecutorId == user && t.Stage < 200 && t.DateEnd == 0 && !closed &&
                             (t.ExRight & kExRightRequest));
    miOpenTask->SetVisible(closed && (P || CR || ER));
    miOpenTask->SetEnabled(closed);
    miActivateTask->SetVisible(t.State == kTaskStatePostponed);
    miActivateTask->SetEnabled(P || CR || ER);
    bSubscribe->SetVisible(!subscribed);
    // A principal of the task can't leave it, so he doesn't see the command.
    miUnsubscribe->SetVisible(subscribed && !P);
    miWatchSwich->SetVisible(subscribed);
    miWatchSwich->SetEnabled(subscribed && !P);
    // The tick shows the state before a click; WatchSwitchClick passes it on as the present state
    // to be switched.
    miWatchSwich->SetChecked(!watchOff);
    miCloseTask->SetVisible(!closed && (P || CR || ER));
    // Executors see the command too, but it is enabled only with the customer's rights.
    miCloseTask->SetEnabled(CR);
    // Reminds the customer that closing is up to him: the task is open, its stage is at least 200,
    // someone else carries it out, and that person has no customer's rights over it.
    brdAttention->SetVisible(t.State == kTaskStateOpen && t.Stage >= 200 && t.CustomerId == user &&
                             t.ExecutorId != user && !(t.ExRight & kExRightExecutorAsCustomer));
    miPostPone->SetVisible(!closed && (P || CR || ER));
    miPostPone->SetEnabled(subscribed && !closed);
    // The highest stage the user may choose: 210 with the customer's rights, 200 with just the
    // executor's. On a closed task, or without either right, -1000 lies below any stage and so
    // blocks them all.
    StageBar->SetMaxStage(CR && !closed ? 210 : (!ER || closed) ? -1000 : 200);
    // A user named as default executor in the task's category may take the task over, even without
    // being a co-participant.
    bool defaultExecutor = false;
    if (FCatalog && t.CategoryId > 0)
      if (auto* cat = dynamic_cast<TTaskCategoryEl*>(FCatalog->FindElement(t.CategoryId, kCatTasksCategory)))
        defaultExecutor = cat->IsDefaultExecutor(user);
    miSetMeAsExcecutor->SetVisible(!P && ((rights & kRightCoParticipant) || defaultExecutor));
    miExSettings->SetVisible(true);
    miExSettings->SetEnabled(!closed && (P || CR || ER));
    // 10. History.
    RenderHistory();
    // Comes after the history, because RenderItemsPanel may have shown or hidden the items panel.
    RestackTop();
  } catch (const std::exception& e) {
    WriteLog(std::string("TFormTaskTyping.RefreshTask ") + e.what());
  }
  // 11. Reading.
  if (t.IsNew) {
    if (IsForeground())
      MarkRead();
    else
      Flasher->SetBlinking(true);
  }
  // The layout comes last, as it measures the captions and visible labels set above.
  LayoutHeader();
}

// Works out which dates have passed and sets the hints, the alarm pictures and the blinking from
// that. It also decides whether the files button is shown, which is why a change in the public
// folders calls it too.
void TFormTaskTyping::UpdateDeadlines()
{
  if (!FTask) return;
  const TTaskMsg& t = *FTask;
  const int64_t now = NowLocal();
  auto dateText = [](int64_t d) { return d ? SummaryDateText(d) : W("Нет данных"); };
  StageBar->Mark1()->SetHint(W("Проработать до") + " " + Quoted(dateText(t.DateBegin)));
  StageBar->Mark2()->SetHint(W("Завершить до") + " " + Quoted(dateText(t.DateEnd)));
  const bool postponed = t.State == kTaskStatePostponed;
  lPostponeStateMsg->SetVisible(postponed);
  if (postponed)
    lPostponeStateMsg->SetCaption(t.DateStart ? W("Отложена до") + " " + Quoted(SummaryDateText(t.DateStart))
                                              : W("Отложена бессрочно"));
  // 3. The task's files, where public folders exist.
  const bool files = IsPublicFilesEnabled();
  sbFiles->SetVisible(files);
  sbFiles->SetEnabled(files);
  const bool closed = t.State == kTaskStateClosed;
  // A date of 0 is not set and never counts as passed. At stage 40 with both dates over, the flags
  // are 1 + 2 = 3; at stage 100 the work-out date no longer matters and they are 2; from stage 200
  // on neither is raised.
  uint8_t flags = 0;
  if (postponed && t.DateStart && t.DateStart < now) flags |= kPassedPostponement;
  if (!closed && t.Stage <= 96 && t.DateBegin && now >= t.DateBegin) flags |= kPassedWorkOut;
  if (!closed && t.Stage < 200 && t.DateEnd && now >= t.DateEnd) flags |= kPassedFinish;
  // The picture tells whether a date is set. For a passed date it is left alone here, because
  // BlinkStep swaps it while the alarm lasts.
  if (!(flags & kPassedWorkOut)) StageBar->SetMarkImage1(GetResImageIndex("BTN_ALARMS", t.DateBegin ? 1 : 0));
  if (!(flags & kPassedFinish)) StageBar->SetMarkImage2(GetResImageIndex("BTN_ALARMS", t.DateEnd ? 1 : 0));
  FDeadlineFlags = flags;
  // True for a passed finish or postponement; a passed work-out date alone gives 1 and doesn't
  // mark the reminder.
  if (Reminder) Reminder->SetAttention(flags > 1);
  RefreshIcon();
  // Any passed date makes the window blink; with none the blinker is stopped.
  if (FBlink) FBlink->SetBlinking(flags != 0);
}

void TFormTaskTyping::FlashTaskbar()
{
  // A request made before the window was shown reached no taskbar: asked
  // again once it is there.
  if (Flasher->Blinking())
    Flash(true);
  else
    Flasher->SetBlinking(true);
}

// UpdateDeadlines also decides about the files button, which depends on the public folders.
void TFormTaskTyping::FoldersChanged(TObject*) { UpdateDeadlines(); }

// One step of the alarm, called by WndProc for each blink message. It touches just the marks whose
// date has passed, so the others keep the picture UpdateDeadlines gave them.
void TFormTaskTyping::BlinkStep(bool phase)
{
  const int alarm = GetResImageIndex("BTN_ALARMS", 1);
  if (FDeadlineFlags & kPassedWorkOut) StageBar->SetMarkImage1(phase ? alarm : 0);
  if (FDeadlineFlags & kPassedFinish) StageBar->SetMarkImage2(phase ? alarm : 0);
  // The postponement label has no picture here: its text blinks red.
  if (FDeadlineFlags & kPassedPostponement) lPostponeStateMsg->Font()->SetColor(phase ? clRed : TColor(0x1E97AB));
}

// Settles everything that announces the task: the tray notices, the flashing and the unread flag,
// and then tells the server if needed. Calling it for a task already read is harmless, as each
// step checks for itself.
void TFormTaskTyping::MarkRead()
{
  // A disabled window lies under a modal dialog, so its user isn't reading the task now.
  if (!FTask || !Enabled()) return;
  TTaskMsg& t = *FTask;
  RemoveTrayNotification(t.SenderId, kTrayTaskKind, t.ServerId, t.Number);
  RemoveTrayNotification(t.SenderId, kTrayTaskDueKind, t.ServerId, t.Number);
  Flasher->SetBlinking(false);
  bool changed = false;
  // The reading is passed on only when the flag really changed. The later of the two times goes
  // along in UTC, telling up to which change the task was read.
  if (t.IsNew && FTasks.SetTaskIsNew(t, false, false)) {
    FTasks.ReadingSynchro().MarkRead(t.ServerId, t.Number, WallToUtc(std::max(t.Modified, t.Created)));
    changed = true;
  }
  const int64_t now = NowLocal();
  // A date that isn't set counts as passed, so nothing remains to be announced for it.
  auto passed = [&](int64_t d) { return d == 0 || d <= now; };
  if (passed(t.DateStart) != t.StartNoted || passed(t.DateBegin) != t.BeginNoted || passed(t.DateEnd) != t.EndNoted) {
    t.StartNoted = passed(t.DateStart);
    t.BeginNoted = passed(t.DateBegin);
    t.EndNoted = passed(t.DateEnd);
  }
  if (changed && FTasks.OnTaskUpdated) FTasks.OnTaskUpdated(t);
  AcknowledgeTask();
}

// Confirms the task to the server once. The flag is set before sending, so that a second MarkRead
// meanwhile sends nothing; it is taken back if queuing fails here or if the job fails later in
// SendCompleted.
void TFormTaskTyping::AcknowledgeTask()
{
  const TTaskView v = View();
  if (!NeedsAcknowledge(v, FAcknowledged)) return;
  FAcknowledged = true;
  TTaskSendOptions options;
  // SendCompleted knows this job by its label and leaves the editor and the busy control alone for
  // it.
  options.Label = kJobLabelAcknowledge;
  options.StarterWnd = Handle();
  std::string error;
  if (SendTaskMessage(&FTasks, v, AcknowledgeMessage(), error, options) != 0) {
    FAcknowledged = false;
    // The user didn't ask for this message, so a failure goes to the log and not into a box.
    if (!error.empty()) WriteLog(error);
  }
}

// ---- History -------------------------------------------------------------------

void TFormTaskTyping::RenderHistory()
{
  // Without a bridge there is no source for the messages, and the view stays as it was.
  if (!FTasks.Bridge()) return;
  FHistory->Load(*FTasks.Bridge(), *FTask);
  TKYVManager* m = GetKYVManager();
  const int base = m ? m->BaseStyle : 0;
  // The document is emptied before the buttons in it are deleted, so that it doesn't refer to
  // freed controls. The buttons are the window's components, so without this loop they would pile
  // up with each redraw.
  History->Clear();
  History->Links.Clear();
  History->Links.Add("");  // index 0 names no anchor
  // It points to an entry of the loaded history, which may not have survived the load; the menu
  // handlers do nothing while it is null.
  FMenuEntry = nullptr;
  for (TControl* c : FEntryControls) delete c;
  FEntryControls.clear();
  const TTaskOneMsgContainer& entries = FHistory->Entries();
  const TNotifyEvent click(this, &TFormTaskTyping::EntryButtonClick);
  for (int i = 0; i < entries.Count(); ++i) {
    const TTaskOneMsg& e = *entries.Item(i);
    const std::string number = TaskDisplayNumber(e.ServerId, e.Number);
    TRFItems* block = History->Root->AddBlock(-1);
    // The entry's anchor: a link to "#<number>" jumps here.
    block->LinkIndex = History->Links.Add("#" + number);
    // The task's own entry gets the subject as a bold heading, unless its text matches the subject
    // and would repeat it.
    if (e.SameId(FTask->ServerId, FTask->Number) && !SubjectMatchesText(FTask->Subject, e.Text))
      AddBBCodeText(block, "[b]" + FTask->Subject + "[/b]", base, false, kBBFullOptions, true);
    // The sender line: own or another's message, from a principal or not.
    int senderStyle = base;
    // Without the style manager the sender's name appears in the base style.
    if (m) switch (SenderLineStyle(FTasks.UserId(), e.SenderId, *FTask)) {
        case TSenderStyle::OwnPrincipal: senderStyle = m->BlueBoldStyle; break;
        case TSenderStyle::OwnOther: senderStyle = m->LightBlueBoldStyle; break;
        case TSenderStyle::OthersPrincipal: senderStyle = m->RedBoldStyle; break;
        case TSenderStyle::OthersOther: senderStyle = m->BrownBoldStyle; break;
      }
    block->AddText(FormatShortDateTime(UnixToDateTime(e.Created)) + " ", base, true, -1);
    block->AddText(UserName(e.SenderId) + " ", senderStyle, false, -1);
    // Only items and automatic entries carry a label; for the others the summary is made without
    // one.
    const std::string label = e.IsItem() || e.IsAutomatic() ? EntryLabel(e) : std::string();
    const std::string summary = EntrySummaryLine(e, label, "");
    TButton* arrow = nullptr;
    // The entry with the task's own number is the task's text itself. Its menu works on the
    // subject, so it always gets a button, even without text.
    const bool theme = e.SameId(FTask->ServerId, FTask->Number);
    if (!e.Text.empty() || e.IsItem() || !e.ParName.empty() || e.Modified() || theme) {
      arrow = new TButton(this);
      // EntryButtonClick reads the button's role from these names: "b3_theme_actsb" opens the menu
      // for the theme entry, "b3_actsb" for an ordinary one. The parts of the name must not change
      // on one side alone.
      arrow->SetName("b" + std::to_string(e.Index) + (theme ? "_theme_actsb" : "_actsb"));
      arrow->SetParent(History);
      arrow->SetCaption("...");
      arrow->SetBounds(0, 0, 24, 19);
      // The tag leads back to the entry: the click handler passes it to Entries().Item().
      arrow->SetTag(e.Index);
      arrow->OnClick = click;
      FEntryControls.push_back(arrow);
    }
    // An item is drawn as a coloured head with its label, summary and two state buttons, and its
    // text in a separate body below. Other entries have no head and put everything straight into
    // the block.
    if (e.IsItem()) {
      TRFItems* head = block->AddBlock(-1);
      if (auto* div = dynamic_cast<TRFDIV*>(head)) div->Background = TaskPaletteColour(4, e.IsDone(), FTasks.OldStyle);
      auto* tag = new TRFIILabelRoundCorners(head);
      head->AddItem(tag);
      tag->Text = ShownLabel(label);
      tag->TextStyle = LabelStyle(History->Styles, 1, e.IsDone());
      AddBBCodeText(head, " " + (summary.empty() ? "" : "[i]" + summary + "[/i] "), base, false, kBBFullOptions,
                    false);
      auto* done = new TButton(this);
      done->SetName("b" + std::to_string(e.Index) + "_toglesb");
      done->SetParent(History);
      done->SetCaption(W("Выполнен"));
      done->SetBounds(0, 0, 76, 19);
      // Bold type shows that the state is set; the click then toggles it through ToggleCommand.
      done->Font()->SetStyle(e.IsDone() ? TFontStyles{fsBold} : TFontStyles{});
      done->SetTag(e.Index);
      done->OnClick = click;
      auto* tested = new TButton(this);
      tested->SetName("b" + std::to_string(e.Index) + "_togletested");
      tested->SetParent(History);
      tested->SetCaption(W("Проверен"));
      tested->SetBounds(0, 0, 76, 19);
      // An item can be checked only after it is done, so the button is disabled until then.
      tested->SetEnabled(e.IsDone());
      tested->Font()->SetStyle(e.IsChecked() ? TFontStyles{fsBold} : TFontStyles{});
      tested->SetTag(e.Index);
      tested->OnClick = click;
      if (arrow) head->AddControl(arrow, false);
      head->AddControl(done, false);
      head->AddControl(tested, false);
      FEntryControls.push_back(done);
      FEntryControls.push_back(tested);
      if (!e.Text.empty()) {
        TRFItems* body = block->AddBlock(-1);
        if (auto* div = dynamic_cast<TRFDIV*>(body)) div->Background = TaskPaletteColour(5, e.IsDone(), FTasks.OldStyle);
        AddBBCodeText(body, e.Text, base, true, kBBFullOptions, true);
      }
    } else {
      if (arrow) block->AddControl(arrow, false);
      if (!summary.empty()) AddBBCodeText(block, " [i]" + summary + "[/i]", base, false, kBBFullOptions, !arrow);
      if (arrow && summary.empty()) block->AddText("", base, true, -1);
      // HistoryLinkClick gets this link back as EditedView and opens the list of earlier versions
      // for the number in it.
      if (e.Modified()) AddBBCodeText(block, "[url=?editedview=" + number + "]" + W("История") + "[/url]", base, false, kBBFullOptions, true);
      if (!e.Text.empty()) AddBBCodeText(block, e.Text, base, true, kBBFullOptions, true);
    }
    block->AddLine(0xDDDDDD, true);
  }
  // Uses the entries loaded above, so it must not run before the load.
  RenderItemsPanel();
  // The layout is computed once for the whole document; the height used for scrolling is known
  // only after it.
  History->Reformat(false);
  if (FHistory->ScrollToEnd()) History->SetScrollTop(History->DocHeight);
  History->Invalidate();
}

// Draws the row of item labels above the history and passes the counts to the stage bar. The
// panel's visibility changes here, so the panels have to be stacked again afterwards, as
// RefreshTask does.
void TFormTaskTyping::RenderItemsPanel()
{
  const std::vector<TTaskOneMsg*> items = PanelItems(FHistory->Entries());
  int total = 0, done = 0;
  CountItems(FHistory->Entries(), total, done);
  // Done before the early return, so that the bar drops to zero when the last item is gone.
  StageBar->SetItemCounts(total, done);
  if (items.empty()) {
    pPars->SetVisible(false);
    return;
  }
  TKYVManager* m = GetKYVManager();
  const int base = m ? m->BaseStyle : 0;
  ItemsView->Clear();
  ItemsView->Links.Clear();
  ItemsView->Root->AddText(W("Пункты: "), base, false, -1);
  for (TTaskOneMsg* e : items) {
    auto* label = new TRFIILabelRoundCorners(ItemsView->Root.get());
    ItemsView->Root->AddItem(label);
    label->Text = ShownLabel(EntryLabel(*e));
    label->TextStyle = LabelStyle(ItemsView->Styles, e->IsAutomatic() ? 2 : 0, e->IsDone());
    // The link names the entry's anchor in the history, where the click leads.
    label->SetLinkIndex(ItemsView->Links.Add("#" + TaskDisplayNumber(e->ServerId, e->Number)));
    ItemsView->Root->AddText(" ", base, false, -1);
  }
  pPars->SetVisible(true);
  ItemsView->Reformat(false);
  // The view has sized itself by now, within 6 lines or 300 pixels; the panel adds 4 pixels and is
  // at least 22 high.
  pPars->SetHeight(std::max(22, ItemsView->Height() + 4));
}

// Serves both the history and the items panel, so the link is looked up in the list of the view
// that was clicked, while an anchor is always sought in the history. An index outside that list is
// ignored.
void TFormTaskTyping::HistoryLinkClick(TRFControl* view, TRFItem* item)
{
  if (!item || item->LinkIndex < 0 || item->LinkIndex >= view->Links.Count()) return;
  const std::string link = view->Links[item->LinkIndex];
  std::string rest;
  switch (ClassifyTaskLink(link, rest)) {
    case TTaskLinkKind::Anchor: History->GotoAnchor("#" + rest); break;
    case TTaskLinkKind::EditedView: {
      int sv = 0, nv = 0;
      // A link whose number can't be read, or whose entry isn't loaded, does nothing.
      if (!ParseTaskDisplayNumber(rest, sv, nv)) break;
      if (const TTaskOneMsg* e = FHistory->Entries().Find(sv, nv)) {
        PrepareItemMenu(e, false);
        ShowChangeHistory(*e);
      }
      break;
    }
    case TTaskLinkKind::Keyword:
      if (FTasks.OnShowTasksByKeyword) FTasks.OnShowTasksByKeyword(rest);
      break;
    case TTaskLinkKind::Outside:
      if (TKYVManager* m = GetKYVManager()) m->OpenLink(view, link);
      break;
    // Such a link is dropped without a word to the user.
    case TTaskLinkKind::Refused: break;
  }
}

// The common handler of the buttons inside the history. The tag finds the entry and the name tells
// the role; a name with neither of the two endings tested here belongs to the "done" button.
void TFormTaskTyping::EntryButtonClick(TObject* sender)
{
  auto* c = dynamic_cast<TControl*>(sender);
  if (!c) return;
  const TTaskOneMsg* e = FHistory->Entries().Item(static_cast<int>(c->Tag()));
  if (!e) return;
  const std::string name = c->Name();
  if (name.find("_actsb") != std::string::npos) {
    // The menu's items are set for this entry before it opens just below the button.
    PrepareItemMenu(e, name.find("_theme") != std::string::npos);
    const TPoint p = c->ClientToScreen({0, c->Height()});
    pMenuPar->Popup(p.X, p.Y);
    return;
  }
  ToggleClick(*e, name.find("_togletested") != std::string::npos);
}

// ---- Layout --------------------------------------------------------------------

void TFormTaskTyping::LayoutHeader()
{
  // Resize events arrive before a task is bound; there is nothing to measure then.
  if (!FTask || !panelHeader) return;
  // The priority picture with the same margin on both sides: 2 * 4 + 22 = 30 pixels.
  const int start = 2 * lPriority->Left() + lPriority->Width();
  const int headerWidth = panelHeader->ClientWidth();
  // Customer and executor on the first row, co-participants and category
  // on the second; each caption followed by its panel. The labels at the
  // right end of a row (private, postponed) keep their room.
  for (int row = 0; row < 2; ++row) {
    const int top = row == 0 ? 4 : 26;
    TLabel* rightLabel = row == 0 ? lIsPrivate : lPostponeStateMsg;
    // A visible label at the row's right end keeps its width plus 12 pixels, so the panels can't
    // run under it; a hidden one takes nothing.
    const int reserved = rightLabel->Visible() ? rightLabel->Width() + 12 : 0;
    // Row 0 takes captions and panels 0 and 1, row 1 takes 2 and 3.
    TControl* controls[4] = {lHeader[2 * row], HeaderPanel(2 * row), lHeader[2 * row + 1], HeaderPanel(2 * row + 1)};
    // The co-participants' natural width shows the first of them; all of
    // them is the most the panel takes.
    int natural[4];
    for (int i = 0; i < 4; ++i) {
      if (auto* p = dynamic_cast<TImageBrdPanel*>(controls[i]))
        natural[i] = p->GetTextWidth();
      else
        natural[i] = Canvas()->TextWidth(static_cast<TLabel*>(controls[i])->Caption());
    }
    const bool list = row == 1;
    // Just the second row has a growing part, the co-participants' panel at index 1, up to the
    // width of all its names.
    std::vector<int> widths = HeaderRowWidths(natural, headerWidth - start - reserved, list ? 1 : -1,
                                              list ? pSpectators->GetContentTextWidth() : 0);
    int x = start;
    for (int i = 0; i < 4; ++i) {
      const bool label = i % 2 == 0;
      controls[i]->SetBounds(x, label ? top + 3 : top, widths[size_t(i)], label ? 16 : 20);
      // The gaps must be the ones HeaderRowWidths subtracted. From 30, widths of 60 and 100 put
      // the panel at 94 and the second caption at 94 + 100 + 12 = 206.
      x += widths[size_t(i)] + (i == 1 ? kHeaderPairGap : kHeaderGap);
    }
  }
  lIsPrivate->SetLeft(panelHeader->ClientWidth() - lIsPrivate->Width() - 8);
  lIsPrivate->SetTop(7);
  lPostponeStateMsg->SetLeft(panelHeader->ClientWidth() - lPostponeStateMsg->Width() - 8);
  lPostponeStateMsg->SetTop(29);
  // The mark and reminder buttons (their width follows their captions),
  // then the list button after them.
  sbRemind->SetLeft(sbAttentionOn->Left() + sbAttentionOn->Width() + 2);
  SBtnAddSmile->SetLeft(sbRemind->Left() + sbRemind->Width() + 2);
  int remindRight = SBtnAddSmile->Left() + SBtnAddSmile->Width();
  if (sbFiles->Visible()) {
    sbFiles->SetBounds(remindRight + 2, 4, Canvas()->TextWidth(sbFiles->Caption()) + 12, 25);
    remindRight = sbFiles->Left() + sbFiles->Width();
  }
  panelRemind->SetWidth(remindRight + 4);
  bOpenHistory->SetLeft(panelRemind->Width() + 4);
  // The middle buttons as a centred group between the list button and the
  // send panel.
  const int left = bOpenHistory->Left() + bOpenHistory->Width() + 5;
  // 110 is the width of the send panel built in BuildParts.
  const int right = pActionButtons->ClientWidth() - 110 - 5;
  std::vector<TButton*> group;
  for (TButton* b : {bActMenu, bSubscribe, bSendPar})
    if (b->Visible()) group.push_back(b);
  int total = 0;
  for (TButton* b : group) total += b->Width() + 5;
  // Centres the group in the free room: from 300 to 700, buttons of 90 and 150 take 250 with their
  // gaps and start at 375. If they don't fit, they start at the left end.
  int bx = left + std::max(0, (right - left - total) / 2);
  for (TButton* b : group) {
    b->SetLeft(bx);
    bx += b->Width() + 5;
  }
}

void TFormTaskTyping::FormResize(TObject*) { LayoutHeader(); }

// Redraws the window when something outside the task changed what it shows. All entries are marked
// as changed first, because their own data is the same and only names or relative dates differ.
void TFormTaskTyping::BusMessage(TObject*, TMessage& message)
{
  if (!FTask) return;
  // A user of the users catalogue changed, or a new day began (relative
  // dates of the history move on): drawn again.
  if (message.Msg == RM_IMAGE_CHANGED && message.WParam == kCatUsers) {
    // The changed user's picture and name in the header panels.
    const int id = static_cast<int>(message.LParam);
    pCustomer->ElementChanged(id, kCatUsers);
    pExecutor->ElementChanged(id, kCatUsers);
    pSpectators->ElementChanged(id, kCatUsers);
  }
  if ((message.Msg == RM_IMAGE_CHANGED && message.WParam == kCatUsers) ||
      (message.Msg == RM_NEW_HOUR && message.LParam != 0)) {
    for (int i = 0; i < FHistory->Entries().Count(); ++i) FHistory->Entries().Item(i)->Changed = true;
    RefreshTask();
  }
}

// The event brings no position, so the cursor is asked for it; if that fails the double click is
// ignored.
void TFormTaskTyping::HeaderDblClick(TObject* sender)
{
  TPoint p;
  if (auto* panel = dynamic_cast<TImageBrdPanel*>(sender); panel && GetCursorPos(p)) HeaderPanelDblClick(panel, p);
}

// Reacts only on the customer's and executor's panels with a person in them. A hit outside both
// the picture and the text starts nothing.
void TFormTaskTyping::HeaderPanelDblClick(TImageBrdPanel* panel, TPoint screen)
{
  auto* p = dynamic_cast<TElementPanel*>(panel);
  if (!FTask || !p || (p != pCustomer && p != pExecutor) || !p->Element()) return;
  const int hit = p->HitTest(screen);
  if (hit == kHitImage)
    ExecuteElementAction("actRunInformationByElement", p->Element(), 0, 0);
  else if (hit == kHitText)
    ExecuteElementAction("actSendMessage", p->Element(), 0, 0);
}

// The order is shared with the captions in BuildParts and with the rows in LayoutHeader; an index
// outside 0 to 3 gives null.
TImageBrdPanel* TFormTaskTyping::HeaderPanel(int i) const
{
  switch (i) {
    case 0: return pCustomer;
    case 1: return pExecutor;
    case 2: return pSpectators;
    case 3: return pCategory;
    default: return nullptr;
  }
}

// The co-participants are given with all their names, joined by commas, even where the panel has
// room for just the first. With none, the panel's own caption is returned.
std::string TFormTaskTyping::HeaderText(int i) const
{
  if (i == 2) {
    std::string names;
    for (int k = 0; k < pSpectators->GetCount(); ++k)
      names += (k ? ", " : "") + pSpectators->GetItem(k)->Caption();
    return names.empty() ? pSpectators->Caption() : names;
  }
  TImageBrdPanel* p = HeaderPanel(i);
  return p ? p->Caption() : std::string();
}

// Gives a name in the header the same colour as the sender's line in the history. People for whom
// TaskInSpectatorsOnly holds are grey, which is tested first and so wins over their role.
TColor TFormTaskTyping::HeaderUserColour(int userId)
{
  if (!FTask) return clWindowText;
  if (FTasks.TaskInSpectatorsOnly(*FTask, userId)) return clGrayText;
  TKYVManager* m = GetKYVManager();
  if (!m || !m->Styles) return clWindowText;
  int style = 0;
  switch (SenderLineStyle(FTasks.UserId(), userId, *FTask)) {
    case TSenderStyle::OwnPrincipal: style = m->BlueBoldStyle; break;
    case TSenderStyle::OwnOther: style = m->LightBlueBoldStyle; break;
    case TSenderStyle::OthersPrincipal: style = m->RedBoldStyle; break;
    case TSenderStyle::OthersOther: style = m->BrownBoldStyle; break;
  }
  const auto& styles = m->Styles->TextStyles;
  // A style index outside the table falls back on the normal text colour.
  return style >= 0 && style < int(styles.size()) ? styles[size_t(style)].Color : clWindowText;
}

// Fills the four panels from the task, which must be bound. The set of participants may include
// the customer and the executor; they are left out of the third panel, as they have their own.
void TFormTaskTyping::RefreshHeader()
{
  const TTaskMsg& t = *FTask;
  auto user = [&](int id) { return FCatalog && id > 0 ? FCatalog->FindElement(id, kCatUsers) : nullptr; };
  pCustomer->SetElement(user(t.CustomerId));
  pExecutor->SetElement(user(t.ExecutorId));
  std::vector<TBaseElement*> others;
  for (int id : Participants())
    if (id != t.CustomerId && id != t.ExecutorId)
      if (TBaseElement* e = user(id)) others.push_back(e);
  pSpectators->SetElements(others);
  pCategory->SetElement(FCatalog && t.CategoryId > 0 ? FCatalog->FindElement(t.CategoryId, kCatTasksCategory)
                                                     : nullptr);
  // The same elements may stand for changed people (watching, roles).
  pCustomer->DoChange();
  pExecutor->DoChange();
  pSpectators->DoChange();
  pCategory->DoChange();
}

// Called by a panel whenever its element is set or changes, and by RefreshHeader through DoChange.
// It derives caption, picture, hint and colour from the element.
void TFormTaskTyping::HeaderPanelChange(TObject* sender)
{
  auto* p = dynamic_cast<TElementPanel*>(sender);
  if (!p) return;
  TBaseElement* e = p->Element();
  // An empty panel is reset fully, as the picture and hint of the former element would stay
  // otherwise.
  if (!e) {
    p->SetCaption(W("Нет"));
    p->SetImageIndex(-1);
    p->SetHint("");
    p->SetShowHint(false);
    return;
  }
  // The co-participants' panels are the list panel's own: on the header's
  // colour like the others.
  p->SetColor(kHeaderColour);
  if (auto* u = dynamic_cast<TUserElement*>(e)) {
    p->SetHint(u->GetHintText());
    p->SetImageIndex(GetResImageIndex(u->GetStatusImageKey(), u->Status()));
    p->Font()->SetColor(HeaderUserColour(u->ID()));
  } else {
    p->SetHint(GetElementName(e));
    TBaseCatContainer* container = TaskFormsContainer();
    // The picture comes from the container when there is one, else from the element's catalogue;
    // -1 shows none.
    p->SetImageIndex(container ? container->GetElementImageIndex(e) : e->Catalog() ? e->Catalog()->ImageIndex : -1);
  }
  p->SetShowHint(true);
  p->SetCaption(GetElementName(e));
  // The new caption may have another width, so the whole row is divided again.
  LayoutHeader();
}

// The menu's actions work on the current drag element, so it is set before the menu is filled for
// it. A component that isn't an element panel clears it.
void TFormTaskTyping::PrepareElementMenu(TComponent* panel)
{
  auto* p = dynamic_cast<TElementPanel*>(panel);
  SetCurrentDragElement(p ? p->Element() : nullptr);
  FillElementActionMenu(pMenuElement->Items(), false, 0);
}

void TFormTaskTyping::ElementMenuPopup(TObject*) { PrepareElementMenu(pMenuElement->PopupComponent()); }

// ---- Closing and keys ------------------------------------------------------------

void TFormTaskTyping::FormCloseQuery(TObject*, bool& canClose)
{
  // Nothing is asked if the editor holds no message, or while a send is running; canClose then
  // keeps its given value. Code that closes windows by itself empties the editor first to get past
  // this question.
  if (!EditorHasMessage(GetEditorText()) || FBusy) return;
  // The window is brought forward, so that the user sees which text he is asked about.
  Present(this, false);
  canClose = AskUser(W("Данные будут утеряны. Закрыть форму?"), TAskButtons::YesNo) == TAnswer::Yes;
}

void TFormTaskTyping::FormClose(TObject*, TCloseAction& action)
{
  // Kept in memory for the next window; nothing is written to the profile at this point.
  StoreTaskWindowLayout(this, false);
  Hide();
  action = caFree;
}

// Keys handled here are set to 0 so that the focused control doesn't get them as well. Escape goes
// through Close and so through the question about unsent text.
void TFormTaskTyping::FormKeyDown(TObject*, uint16_t& key, TShiftState shift)
{
  if (key == VK_ESCAPE) {
    key = 0;
    Close();
  } else if (key == VK_RETURN && shift.Contains(ssAlt) && Editor->Focused()) {
    key = 0;
    SendClick(true);
  }
}

// Lets the message manager decide whether Enter sends, so the task editors follow the same rule as
// it applies elsewhere. Ctrl+Enter is passed as a line feed and plain Enter as a carriage return;
// Alt+Enter is left to the form.
void TaskEditorSendKey(TControl* sendButton, uint64_t& lastEnterTick, uint16_t& key, TShiftState shift)
{
  TMsgManager* m = MsgManager();
  if (key != VK_RETURN || shift.Contains(ssAlt) || !m) return;
  char c = shift.Contains(ssCtrl) ? '\n' : '\r';
  m->HandleSendKey(sendButton, lastEnterTick, c);
  // The manager sets the character to 0 when it used the key; the key is then dropped, so no line
  // break enters the text.
  if (c == 0) key = 0;
}

void TFormTaskTyping::EditorKeyDown(TObject*, uint16_t& key, TShiftState shift)
{
  TaskEditorSendKey(bSendMsgTask, FLastEnterTick, key, shift);
}

void TFormTaskTyping::WndProc(TMessage& message)
{
  if (message.Msg == kTaskJobDoneMsg) {
    // The message carries the job in WParam and its failure in LParam; it is sent to the handle
    // that Send gave as StarterWnd.
    SendCompleted(reinterpret_cast<TIdJob*>(message.WParam), message.LParam != 0);
    message.Result = kTaskJobDoneMsg;
    return;
  }
  if (message.Msg == kWM_SYNCBLINK) {
    BlinkStep(message.WParam != 0);
    return;
  }
  // The form handles the message first, so its window state is up to date for the check below. The
  // low word of WM_ACTIVATE is 0 when the window loses the activation, which must not mark the
  // task as read.
  TForm::WndProc(message);
  if (message.Msg == WM_ACTIVATE && (message.WParam & 0xFFFF) != 0 && WindowState() != wsMinimized && FTask &&
      FTask->IsNew)
    MarkRead();
}

// ---- Questions -------------------------------------------------------------------

TAnswer TFormTaskTyping::AskUser(const std::string& text, TAskButtons buttons)
{
  return TaskWindowDialogs().Ask(this, text, buttons);
}

void TFormTaskTyping::ShowText(const std::string& text, bool isError) { TaskWindowDialogs().Show(this, text, isError); }

// Offers the task's people as executors and leaves the checking of the number to AskItemNumber,
// which gets the dialog and the error display as callbacks. Without a task the executor and the
// customer are passed as 0.
bool TFormTaskTyping::AskItemNumberDialog(std::string& number, int& executorId)
{
  const std::vector<int> choices = ItemExecutorChoices(Participants(), FTask ? FTask->ExecutorId : 0,
                                                       FTask ? FTask->CustomerId : 0,
                                                       [this](int id) { return UserName(id); });
  return AskItemNumber(
      number, executorId, FHistory->Entries(),
      [&](std::string& n, int& e) { return TaskWindowDialogs().ItemNumber(this, n, e, choices); },
      [this](const std::string& error) { ShowText(error, false); });
}

// ---- Actions ---------------------------------------------------------------------

void TFormTaskTyping::UpdateSendButton()
{
  // Whichever comes last of a send's completion and the batch that applies
  // its change (or another user's closing), the button follows the task as
  // it is now: off on a closed task and while its own send runs.
  const bool closed = FTask && FTask->State == kTaskStateClosed;
  // Another control being busy leaves the send button usable, as FBusy is compared with this very
  // button.
  bSendMsgTask->SetEnabled(!closed && FBusy != bSendMsgTask);
}

// One control at most is disabled for a running send: a new one frees the one before, and null
// frees it without a successor.
void TFormTaskTyping::SetBusyControl(TControl* control)
{
  TControl* freed = FBusy != control ? FBusy : nullptr;
  FBusy = control;
  if (freed) freed->SetEnabled(true);
  if (FBusy) FBusy->SetEnabled(false);
  // Comes last, because freeing the send button above would also enable it on a closed task.
  UpdateSendButton();
}

// Queues one message and returns true once it is accepted, not once the server has answered. The
// answer arrives later as kTaskJobDoneMsg at the window given here, and SendCompleted then frees
// the control.
bool TFormTaskTyping::Send(TXMLTaskMsg msg, TControl* sender, const TTaskSendOptions& options)
{
  std::string error;
  TTaskSendOptions o = options;
  o.StarterWnd = Handle();
  // On a refusal nothing becomes busy, so the user can try again at once and the typed text stays.
  if (SendTaskMessage(&FTasks, View(), std::move(msg), error, o) != 0) {
    ShowText(error.empty() ? W("Неизвестная ошибка") : error, true);
    return false;
  }
  SetBusyControl(sender);
  return true;
}

// Carries out what an action function decided. A refusal is shown as a plain notice and not as an
// error; for a send, the item's data is copied into the options and the message is moved out of
// the action, which is taken by value for that.
void TFormTaskTyping::Run(TTaskAction action, TControl* sender)
{
  switch (action.Kind) {
    case TTaskAction::Nothing: return;
    case TTaskAction::Refused: ShowText(action.Error, false); return;
    case TTaskAction::EditParameters:
    case TTaskAction::OpenSettings: EditParameters(action.Mode); return;
    case TTaskAction::Send: {
      TTaskSendOptions options;
      options.RecordKind = action.RecordKind;
      options.ItemServerId = action.ItemServerId;
      options.ItemNumber = action.ItemNumber;
      options.Label = action.Label;
      Send(std::move(action.Msg), sender, options);
      return;
    }
  }
}

void TFormTaskTyping::SendClick(bool asItem)
{
  if (!FTask) return;
  // One snapshot serves both the decision and the check for an empty text below.
  const TTaskView v = View();
  TTaskAction a = SendButton(
      v, asItem, FHistory->Entries(), [this](const std::string& t, TAskButtons b) { return AskUser(t, b); },
      [this](std::string& n, int& e) { return AskItemNumberDialog(n, e); });
  // If it was refused for want of a text, the editor gets the focus, so the user can type once the
  // notice is closed.
  if (a.Kind == TTaskAction::Refused && !EditorHasMessage(v.EditorText) && Editor->CanFocus()) Editor->SetFocus();
  Run(std::move(a), bSendMsgTask);
}

// The stage bar is what becomes busy, so no second stage can be clicked until the first is
// answered. The state of the settings command is passed along as it stands on the menu.
void TFormTaskTyping::StageClicked(int stage, bool shiftOrCtrl)
{
  if (!FTask) return;
  Run(StageClick(View(), stage, shiftOrCtrl, miExSettings->Enabled(), FHistory->Entries(),
                 [this](const std::string& t, TAskButtons b) { return AskUser(t, b); }),
      StageBar);
}

void TFormTaskTyping::StageBarClick(TObject*, TStageButton* button)
{
  // GetKeyState returns a negative value while the key is held down.
  if (button) StageClicked(button->Stage(), GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0);
}

void TFormTaskTyping::ParameterClicked(TParamCommand command)
{
  if (FTask) Run(ParameterCommand(View(), command), bActMenu);
}

void TFormTaskTyping::SubscribeClick() { Run(SubscribeAction(), bSubscribe); }

// Doesn't go through Run, because it needs to know whether the message was accepted: the flag is
// set only then, and SendCompleted passes it on when it works out what follows.
void TFormTaskTyping::UnsubscribeClick()
{
  TTaskAction a = UnsubscribeAction();
  if (a.Kind != TTaskAction::Send) return;
  TTaskSendOptions options;
  if (Send(std::move(a.Msg), bActMenu, options)) FBusyIsUnsubscribe = true;
}

void TFormTaskTyping::WatchSwitchClick()
{
  Run(WatchSwitchAction(miWatchSwich->Checked(),
                        [this](const std::string& t, TAskButtons b) { return AskUser(t, b); }),
      bActMenu);
}

void TFormTaskTyping::BecomeExecutorClick()
{
  // The snapshot has no list of people in it, so the participants are passed besides.
  Run(BecomeExecutorAction(View(), Participants(), [this](const std::string& t, TAskButtons b) { return AskUser(t, b); }),
      bActMenu);
}

void TFormTaskTyping::DeadlineChosen(int64_t time) { Run(DeadlineAction(View(), time), bSetDeadline); }

// The executor's id matters for the Executor command, where 0 removes him. The history view
// becomes the busy control, which disables its item buttons together until the answer comes.
void TFormTaskTyping::ItemCommandClick(const TTaskOneMsg& entry, TItemCommand command, int executorId)
{
  Run(ItemCommand(
          View(), command, entry, FHistory->Entries(),
          [this](const std::string& t, TAskButtons b) { return AskUser(t, b); },
          [this](std::string& n, int& e) { return AskItemNumberDialog(n, e); }, executorId),
      History);
}

void TFormTaskTyping::ToggleClick(const TTaskOneMsg& entry, bool testedButton)
{
  ItemCommandClick(entry, ToggleCommand(entry, testedButton));
}

void TFormTaskTyping::CopyLinkClick()
{
  if (FTask) Clipboard()->SetAsText(W("<Задача №") + TaskDisplayNumber(FTask->ServerId, FTask->Number) + ">");
}

// Opens the parameters form with the editor's text as its comment and sends what it returns.
// Cancelling leaves the window and its text untouched.
void TFormTaskTyping::EditParameters(int mode)
{
  if (!FTask) return;
  std::string keywords;
  // An unknown keyword set leaves the text empty.
  if (TElementList* set = FTasks.Keywords().GetSet(FTask->KeywordSet)) keywords = set->JoinNames(", ");
  std::unique_ptr<TFormTaskEdit> form(NewForm<TFormTaskEdit>(this));
  form->Setup(this, *FTask, FCatalog, mode, FTasks.UserId(), FTasks.TaskRightsFlags(FTask), Participants(), keywords,
              StageBar->ItemTotal(), StageBar->ItemsDone());
  form->SetText(GetEditorText());
  if (!TaskWindowDialogs().RunEditForm(*form)) return;
  TXMLTaskMsg msg = form->BuildMessage();
  // An empty message means there is nothing to send, and no job is started.
  if (msg.IsEmpty()) return;
  // The comment comes back into the editor: emptied once the server took
  // the change, kept when the send fails.
  SetEditorText(form->GetText());
  TTaskSendOptions options;
  Send(std::move(msg), bActMenu, options);
}

// Ends what Send began. The follow-up is worked out first, while FBusyIsUnsubscribe still has its
// value for this job, and then carried out step by step.
void TFormTaskTyping::SendCompleted(TIdJob* job, bool failed)
{
  const TSendCompletion c = TaskSendCompleted(job, failed, FBusyIsUnsubscribe);
  // The acknowledgement made no control busy and must not free one that another send is holding.
  // If it failed, the flag is cleared so that the next reading tries again.
  if (job && job->Name == kJobLabelAcknowledge) {
    if (failed) FAcknowledged = false;
    return;
  }
  if (c.ClearEditor) Editor->SetText("");
  if (c.EnableBusy) {
    SetBusyControl(nullptr);
    FBusyIsUnsubscribe = false;
  }
  if (!c.ErrorText.empty()) ShowText(c.ErrorText, true);
  // With the editor emptied, FormCloseQuery has nothing to ask about, and the window closes
  // without a question.
  if (c.CloseWindow) {
    FBusy = nullptr;
    Editor->SetText("");
    Close();
  }
}

void TFormTaskTyping::ButtonClick(TObject* sender)
{
  // Send and send as item differ in just the flag passed to SendClick.
  if (sender == bSendMsgTask) SendClick(false);
  else if (sender == bSendPar) SendClick(true);
  else if (sender == bSubscribe) SubscribeClick();
  else if (sender == sbFiles) {
    if (FTask) OpenTaskFolder(TaskDisplayNumber(FTask->ServerId, FTask->Number));
  } else if (sender == bSetDeadline) DeadlineChosen(DateTimeToUnix(DeadlinePicker->Date() + DeadlineTime->Time()));
  else if (sender == bOpenHistory) {
    // The work window's task list, through its element action when the
    // program has one.
    TExActionList* actions = ExActionList();
    // The controller's own hook is used when there is no action list or the action couldn't be
    // carried out.
    if (!(actions && actions->ExecuteByName("actOpenTasks")) && FTasks.OnShowTasks) FTasks.OnShowTasks();
  } else if (sender == bActMenu) {
    const TPoint p = bActMenu->ClientToScreen({0, 0});
    pMenuParams->Popup(p.X, p.Y);
  }
}

void TFormTaskTyping::MenuClick(TObject* sender)
{
  // This is the send menu about to open, not a chosen item.
  if (sender == pMenuSend) PrepareSendMenu();
  else if (sender == miExSettings) ParameterClicked(TParamCommand::Settings);
  else if (sender == miCopyLink) CopyLinkClick();
  else if (sender == miCloseTask) ParameterClicked(TParamCommand::Close);
  else if (sender == miOpenTask) ParameterClicked(TParamCommand::Open);
  else if (sender == miActivateTask) {
    // Activation is a click on the current stage: a postponed task opens.
    if (FTask) StageClicked(FTask->Stage, false);
  }
  else if (sender == miPostPone) ParameterClicked(TParamCommand::Postpone);
  else if (sender == miUnsubscribe) UnsubscribeClick();
  else if (sender == miWatchSwich) WatchSwitchClick();
  else if (sender == miSetMeAsExcecutor) BecomeExecutorClick();
  else if (sender == miSendAsPar) SendClick(true);
  else if (sender == miSendParsedPars) {
    // The options hold just the address of this local list, so it has to stay alive until Send has
    // returned.
    TParsArr items;
    TTaskAction a = TypedItemsAction(GetEditorText(), FHistory->Entries(), items);
    if (a.Kind != TTaskAction::Send) return;
    TTaskSendOptions options;
    options.Items = &items;
    options.Label = kJobLabelTypedItems;
    Send(std::move(a.Msg), bSendMsgTask, options);
  }
}

// ---- The item menu ----------------------------------------------------------------

void TFormTaskTyping::PrepareItemMenu(const TTaskOneMsg* entry, bool theme)
{
  // Remembers the entry for the click that follows. It is a pointer into the loaded history, and
  // RenderHistory clears it when the entries are read again.
  FMenuEntry = entry;
  FMenuTheme = theme;
  const TTaskView v = View();
  const TItemMenuState m = ItemMenuState(v, entry, theme, entry && !entry->Text.empty());
  const bool any = entry != nullptr;
  // Without an entry everything is disabled, whatever the computed state says.
  auto set = [&](TMenuItem* mi, bool visible, bool enabled) {
    mi->SetVisible(visible);
    mi->SetEnabled(any && enabled);
  };
  set(miEditTaskMsg, m.EditVisible, m.EditEnabled);
  // An empty caption means the present one stays.
  if (!m.EditCaption.empty()) miEditTaskMsg->SetCaption(m.EditCaption);
  set(miMakePar, m.MakeVisible, m.MakeEnabled);
  if (!m.MakeCaption.empty()) miMakePar->SetCaption(m.MakeCaption);
  set(miCancelPar, m.CancelVisible, true);
  set(miSetParDone, m.DoneVisible, m.DoneEnabled);
  set(miSetParNotDone, m.NotDoneVisible, m.NotDoneEnabled);
  set(miSetParTested, m.TestedVisible, m.TestedEnabled);
  set(miSetParNotTested, m.NotTestedVisible, m.NotTestedEnabled);
  set(miSetParExctr, m.ExecutorVisible, true);
  set(miAutoPar, m.AutoVisible, m.AutoEnabled);
  set(miAutoParRun, m.AutoRunVisible, true);
  set(miCancelAutoPar, m.CancelAutoVisible, true);
  set(miShowChangeHistory, m.HistoryVisible, true);
  // The executors offered: the task's people, the item's own checked (it
  // carries 0: choosing it removes the executor).
  miSetParExctr->Clear();
  if (entry && m.ExecutorVisible && FTask)
    for (int id : ItemExecutorChoices(Participants(), FTask->ExecutorId, FTask->CustomerId,
                                      [this](int u) { return UserName(u); })) {
      auto* mi = new TMenuItem(pMenuPar);
      mi->SetCaption(UserName(id));
      mi->SetChecked(id == entry->ExecutorId);
      mi->SetTag(id == entry->ExecutorId ? 0 : id);
      mi->OnClick = TNotifyEvent(this, &TFormTaskTyping::ExecutorMenuClick);
      miSetParExctr->Add(mi);
    }
}

// If the history was redrawn while the menu was open, the entry is gone and the choice is dropped.
void TFormTaskTyping::ExecutorMenuClick(TObject* sender)
{
  auto* mi = dynamic_cast<TMenuItem*>(sender);
  if (!mi || !FMenuEntry) return;
  ItemCommandClick(*FMenuEntry, TItemCommand::Executor, static_cast<int>(mi->Tag()));
}

// Maps each menu item to its command for the remembered entry. Automatic items go through
// AutoItemCommand with their present rule, whereas "make automatic" first asks for a rule,
// starting from the one the entry has.
void TFormTaskTyping::ItemMenuClick(TObject* sender)
{
  if (!FMenuEntry) return;
  const TTaskOneMsg& e = *FMenuEntry;
  if (sender == miMakePar) ItemCommandClick(e, TItemCommand::MakeItem);
  else if (sender == miCancelPar) ItemCommandClick(e, TItemCommand::Cancel);
  else if (sender == miSetParDone) ItemCommandClick(e, TItemCommand::Done);
  else if (sender == miSetParNotDone) ItemCommandClick(e, TItemCommand::NotDone);
  else if (sender == miSetParTested) ItemCommandClick(e, TItemCommand::Tested);
  else if (sender == miSetParNotTested) ItemCommandClick(e, TItemCommand::NotTested);
  else if (sender == miShowChangeHistory) ShowChangeHistory(e);
  else if (sender == miEditTaskMsg) EditEntryText();
  else if (sender == miAutoParRun) Run(AutoItemCommand(e, TAutoItemCommand::Run, e.PeriodParams), History);
  else if (sender == miCancelAutoPar) Run(AutoItemCommand(e, TAutoItemCommand::Cancel, e.PeriodParams), History);
  else if (sender == miAutoPar) {
    std::string rule = e.PeriodParams, description;
    // The dialog returns 1 when the rule was accepted; with any other result nothing is sent.
    if (ShowPeriodRuleDialog(rule, description) == 1) Run(AutoItemCommand(e, TAutoItemCommand::Make, rule), History);
  }
}

// Edits an entry's text in the parameters form with mode 0. The right to do so is checked before
// the form opens, so the user doesn't type in vain.
void TFormTaskTyping::EditEntryText()
{
  if (!FMenuEntry || !FTask) return;
  const TTaskOneMsg& e = *FMenuEntry;
  const TTaskView v = View();
  TTaskAction allowed = EditEntryAllowed(v, e);
  if (allowed.Kind == TTaskAction::Refused) {
    ShowText(allowed.Error, false);
    return;
  }
  // For the theme entry the text to edit is the task's subject. The old text is kept to be passed
  // with the new one to EditEntryMessage.
  const std::string old = FMenuTheme ? FTask->Subject : e.Text;
  std::unique_ptr<TFormTaskEdit> form(NewForm<TFormTaskEdit>(this));
  form->Setup(this, *FTask, FCatalog, 0, FTasks.UserId(), v.Rights, Participants(), "", 0, 0);
  form->SetText(old);
  form->SetBorderStyle(bsSizeable);
  form->SetBorderIcons({biSystemMenu});
  // The form follows the window's size: a window 800 wide with an editor 100 high gives 700 by
  // 400. It is not narrower than 300.
  form->SetBounds(form->Left(), form->Top(), std::max(300, Width() - 100),
                  std::min(Width() - 50, 2 * Editor->Height() + 200));
  form->CenterOnForm(this);
  if (!TaskWindowDialogs().RunEditForm(*form)) return;
  Run(EditEntryMessage(v, e, FMenuTheme, old, form->GetText()), History);
}

// Shows the stored versions of one entry in a comment window. The last one in the list is the
// current text, so at least one version is needed; without any the user gets a notice.
void TFormTaskTyping::ShowChangeHistory(const TTaskOneMsg& entry)
{
  if (!FTasks.Bridge()) return;
  const std::vector<TEditedVersion> versions = ChangeHistory(*FTasks.Bridge(), entry.ServerId, entry.Number);
  if (versions.empty()) {
    ShowText(W("Нет информации"), false);
    return;
  }
  auto line = [this](const TEditedVersion& v) {
    return "[b]" + FormatShortDateTime(UnixToDateTime(v.Time)) + " " + UserName(v.UserId) + ":[/b] " + v.Text + "\r\n";
  };
  // The earlier versions, a rule, then the current one.
  std::string earlier;
  // Stops before the last version. With a single version nothing is added, and the window shows
  // just the current text under the rule.
  for (size_t i = 0; i + 1 < versions.size(); ++i) earlier += line(versions[i]);
  TFormComment* window = ShowCommentWindow(W("История изменений"), earlier, false);
  if (!window || !window->View) return;
  TKYVManager* m = GetKYVManager();
  window->View->Root->AddLine(0x808080, true);
  AddBBCodeText(window->View, line(versions.back()), m ? m->BaseStyle : 0, true, kBBFullOptions, true);
  // The lines added after the window was made need a new layout; the window is presented once it
  // is complete and scrolled to the top.
  window->View->Reformat(false);
  window->View->SetScrollTop(0);
  window->Present();
}

// Reads the typed text anew each time the menu opens, so the caption tells what would be sent now.
// The text before the items is not needed here.
void TFormTaskTyping::PrepareSendMenu()
{
  TParsArr items;
  std::string before;
  bool renumbered = false;
  ParseTypedItems(GetEditorText(), items, before, FHistory->Entries(), renumbered);
  bool enabled = false;
  miSendParsedPars->SetCaption(SendTypedItemsCaption(items, renumbered, enabled));
  miSendParsedPars->SetVisible(true);
  // Items found in the text are not enough: the user also needs the right to manage items, which
  // RefreshTask put into the other command.
  miSendParsedPars->SetEnabled(enabled && miSendAsPar->Enabled());
}

// ---- Module operations -------------------------------------------------------------

TForm* FindTaskWindow(const TTaskMsg& task)
{
  // Compares numbers and not pointers, so the window found may show another controller's copy of
  // the task. Callers for which that matters compare Task() as well.
  for (TFormTaskTyping* w : OpenWindows())
    if (w->Task() && w->Task()->SameId(task.ServerId, task.Number)) return w;
  return nullptr;
}

// Opens the conversation or brings up the one already open; there is one window per task number.
// It returns null when the task has no conversation and was handed to the draft form or refused.
TForm* ShowTaskWindow(TControlTasks& tasks, TBaseCatalogClient* catalog, TTaskMsg& task, bool minimised,
                      bool noActivate)
{
  // A state outside 0 to 9 has no conversation; the draft form is tried for it first.
  if (task.State < 0 || task.State > 9) {
    if (ShowTaskDraftForm(tasks, catalog, task)) return nullptr;
    // The task can't be opened from its notice, so the notice is removed from the tray.
    RemoveTrayNotification(task.SenderId, kTrayTaskKind, task.ServerId, task.Number);
    TaskWindowDialogs().Show(nullptr, W("Нет возможности открыть переписку по задаче"), false);
    return nullptr;
  }
  if (auto* w = dynamic_cast<TFormTaskTyping*>(FindTaskWindow(task))) {
    // Time has passed since the window was last drawn, so the deadline marks are worked out again.
    w->UpdateDeadlines();
    if (!minimised) {
      Present(w, noActivate);
    } else if (task.IsNew) {
      // An open window that is only asked for minimised is not moved: it flashes when it is in the
      // background and counts as read when it is in front, unless noActivate is set.
      if (!w->IsForeground())
        w->FlashTaskbar();
      else if (!noActivate)
        w->MarkRead();
    }
    w->LayoutHeader();
    return w;
  }
  LoadTaskWindowLayout();
  g_createMinimised = minimised;
  TFormTaskTyping* w = nullptr;
  try {
    w = NewForm<TFormTaskTyping>(Application->MainForm(), tasks, minimised);
  } catch (...) {
    g_createMinimised = false;
    throw;
  }
  g_createMinimised = false;
  // Binding comes before showing, so the window appears with its contents in place.
  w->BindTask(task, catalog);
  if (minimised) {
    // Shown minimised without taking the activation from the user's work.
    w->Widget()->setAttribute(Qt::WA_ShowWithoutActivating);
    ShowWindow(w->Handle(), SW_SHOWMINIMIZED);
    if (task.IsNew) w->FlashTaskbar();
  } else {
    // Maximised before it is presented, so it doesn't appear first in its normal size.
    if (g_layout.Maximized) w->SetWindowState(wsMaximized);
    Present(w, noActivate);
    // When the task was bound the window wasn't shown yet and couldn't count as being in front, so
    // the reading is checked again here.
    if (!noActivate && task.IsNew && w->IsForeground()) w->MarkRead();
  }
  // The widths are final only after showing and maximising.
  w->LayoutHeader();
  return w;
}

void CloseTaskWindows(const TTaskMsg& task)
{
  if (auto* w = dynamic_cast<TFormTaskTyping*>(FindTaskWindow(task))) {
    // Emptied first, so that closing asks nothing about unsent text; what was typed there is
    // dropped.
    w->SetEditorText("");
    w->Close();
  }
  if (TForm* f = FindTaskDraftForm(task.ServerId, task.Number)) f->Close();
}

// Announces an unread task. A window in front just marks it as read, with no tray notice; one in
// the background flashes; without a window one may be opened minimised. The last two also get the
// tray notice.
void TaskMessageArrived(TControlTasks& tasks, TBaseCatalogClient* catalog, TTaskMsg& task, bool ensureWindow)
{
  // TaskInSpectatorsOnly tells that the task is not to be announced to this user.
  if (tasks.TaskInSpectatorsOnly(task, -1)) return;
  if (auto* w = dynamic_cast<TFormTaskTyping*>(FindTaskWindow(task))) {
    if (w->IsForeground()) {
      w->MarkRead();
      return;
    }
    w->FlashTaskbar();
  } else {
    // States above 9 have no conversation window and are not announced here.
    if (task.State > 9) return;
    if (ensureWindow) ShowTaskWindow(tasks, catalog, task, true, true);
  }
  AddTrayNotification(task.SenderId, kTrayTaskKind, task.ServerId, task.Number, "");
}

// Follows a change of the unread flag in an open window: flashing starts or stops with it and the
// tray notice goes. Without a window nothing is done.
void TaskReadStateChanged(TTaskMsg& task)
{
  auto* w = dynamic_cast<TFormTaskTyping*>(FindTaskWindow(task));
  if (!w) return;
  w->Flasher->SetBlinking(task.IsNew);
  RemoveTrayNotification(task.SenderId, kTrayTaskKind, task.ServerId, task.Number);
}

// Brings the windows up to date after a batch was applied to the controller's tasks. The tasks are
// gathered first and handled afterwards, because handling them may open and close windows.
void TaskWindowsApplied(TControlTasks& tasks, TBaseCatalogClient* catalog, const TTaskBatch& batch, bool ensureWindow)
{
  std::vector<TTaskMsg*> touched;
  // The batch has its own records, so each is looked up among the controller's tasks. A task that
  // is both changed and added is taken once and is announced once.
  for (const TTaskMsgContainer* list : {&batch.Changed, &batch.Added})
    for (int i = 0; i < list->Count(); ++i)
      if (TTaskMsg* t = tasks.AllTasks().Find(list->Item(i)->ServerId, list->Item(i)->Number))
        if (std::find(touched.begin(), touched.end(), t) == touched.end()) touched.push_back(t);
  for (TTaskMsg* t : touched) {
    auto* w = dynamic_cast<TFormTaskTyping*>(FindTaskWindow(*t));
    // A deleted task loses its windows and gets neither a redraw nor an announcement.
    if (t->State == kTaskStateDeleted) {
      if (w) CloseTaskWindows(*t);
      continue;
    }
    // Only a window bound to this controller's own copy: another
    // installation in the process (tests run several) has its own batches.
    if (w && w->Task() == t) w->RefreshTask();
    // Comes after the redraw on purpose: a window in front has just marked the task as read there,
    // so IsNew is false by now and nothing is announced.
    if (t->IsNew && t->TakesPart()) TaskMessageArrived(tasks, catalog, *t, ensureWindow);
  }
  // These entries bring just numbers; one that the controller doesn't know is skipped.
  for (const TShortMsgPoint& p : batch.Deleted)
    if (TTaskMsg* t = tasks.AllTasks().Find(p.ServerID, p.Number)) CloseTaskWindows(*t);
}

// Walks through a copy of the window list, so closing doesn't disturb the loop. Unsent texts are
// dropped without a question.
void CloseAllTaskWindows()
{
  for (TFormTaskTyping* w : OpenWindows()) {
    w->SetEditorText("");
    w->Close();
  }
}

// The pointers must be equal: a window showing another controller's copy of the same task is left
// alone.
void RefreshTaskWindow(TTaskMsg& task)
{
  if (auto* w = dynamic_cast<TFormTaskTyping*>(FindTaskWindow(task)); w && w->Task() == &task) w->RefreshTask();
}
