/*
 * Writes, checks and sends the text of one notice. ShowNoticeEditor creates the window, Prepare
 * fills it for its mode, and a press of BSave runs Validate, then BuildJobs, then hands the group
 * to the forum controller. The answer comes back later through SendDone, which closes the window
 * or shows the error and lets the user try again. Two flags steer closing: FSending holds the
 * window open while an answer is awaited, FSent lets it go without a question. Open windows are
 * kept in a list shared by the functions that find or close them.
 */
#include "IPM/forums/ui/FormNewNotice.h"

#include <algorithm>

#include "IPM/forums/ForumController.h"
#include "IPM/forums/ForumRecords.h"
#include "SDK/BBCode.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "client/KYVForm.h"
#include "IPM/messages/MsgManager.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/Catalogs.h"
#include "controls/FlatStyle.h"
#include "controls/WTRichEdit.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/ui/dialogs.h"
#include "richformat/RichEditDrop.h"
#include "richformat/Smiles.h"
#include "session/Jobs.h"

namespace {

// Raw pointers that own nothing: the constructor adds its window and the destructor takes it out.
// The list is built at the first call, so it exists whenever the first editor needs it.
std::vector<TFormNewNotice*>& Editors()
{
  static std::vector<TFormNewNotice*> list;
  return list;
}

// The casts matter: Cyrillic letters in windows-1251 lie above 127, and where char is signed they
// would be negative and be cut off as blanks. "  ab\r\n" gives a = 2, b = 4 and so "ab"; a text of
// blanks alone gives an empty string.
std::string TrimmedText(const std::string& s)
{
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

// Characters as the user counts them: CR LF is one line break.
int TextLength(const std::string& s)
{
  int n = 0;
  // A CR directly before an LF is skipped and the LF counted, so "a\r\nb" has 4 bytes but counts
  // 3. A CR standing alone still counts.
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) ++n;
  return n;
}

// Indexed by the mode, as is kIconFrames below: both must stay in the order new (0), edit (1),
// reply (2).
const char* const kCaptions[] = {"Новое объявление в форум: ", "Редактирование объявления в форуме: ",
                                 "Ответ на объявление в форуме: "};
const int kIconFrames[] = {5, 6, 8};

}  // namespace

// One "Re:" is taken off, not a whole chain: " re:Hello" becomes "Re: Hello", while "RE: RE: x"
// becomes "Re: RE: x". The blank is added only where the rest does not begin with one.
std::string MakeReplySubject(const std::string& Subject)
{
  size_t at = 0;
  while (at < Subject.size() && static_cast<unsigned char>(Subject[at]) <= ' ') ++at;
  std::string rest = Subject.substr(at);
  if (rest.size() >= 3 && (rest[0] == 'R' || rest[0] == 'r') && (rest[1] == 'E' || rest[1] == 'e') && rest[2] == ':')
    rest = rest.substr(3);
  if (rest.empty() || rest[0] != ' ') rest = " " + rest;
  return "Re:" + rest;
}

std::string ValidateNoticeTexts(int Mode, const std::string& Subject, const std::string& Body,
                                const std::string& InitialBody, bool& FocusBody)
{
  // The body gets the focus for all the rules but the subject's length, which switches this off.
  FocusBody = true;
  const bool bodyEmpty = IsBBCodeTextEmpty(Body);
  // An answer opens with the address line already in the body, so a body equal to that start
  // counts as unwritten, even though the subject is filled in.
  if (Mode == kNoticeReply && (TrimmedText(Body) == TrimmedText(InitialBody) || bodyEmpty))
    return W("Укажите текст объявления.");
  // Outside an answer one of the two texts is enough; this refuses only when both are missing.
  if (IsBlankText(Subject) && bodyEmpty) return W("Необходимо заполнить тему или тело сообщения.");
  if (TextLength(Subject) > kNoticeSubjectMax) {
    FocusBody = false;
    return Format(W("Тема объявления не может превышать\r\n%d символов.").c_str(), kNoticeSubjectMax);
  }
  // Counted by TextLength, so a line break costs one character here, though it takes two bytes in
  // the text.
  if (TextLength(Body) > kNoticeBodyMax)
    return Format(W("Текст объявления не может \r\nпревышать %d символов.").c_str(), kNoticeBodyMax);
  return {};
}

std::string ReplyAddressLine(const std::string& FirstName, const std::string& LastName, int64_t Date, int64_t Today)
{
  // Date is in UTC seconds and is shown in local time. Today must be the local midnight as UTC
  // seconds, because the comparison below decides whether the day is printed.
  const TDateTime local = UtcUnixToLocalDateTime(static_cast<uint32_t>(Date));
  const std::string time = Date >= Today ? FormatDateTime("hh:nn", local) : FormatDateTime("hh:nn dd.mm.yy", local);
  std::string name = FirstName;
  // The separating blank appears only between two names: "" and "Petrov" give "Petrov", without a
  // blank in front.
  if (!LastName.empty()) name += (name.empty() ? "" : " ") + LastName;
  return "<To: " + name + " " + time + ">";
}

// ---------------------------------------------------------------- the window

TFormNewNotice::TFormNewNotice(TComponent* AOwner, TForumController* Forums)
    : TForm(AOwner), FForums(Forums), FAlive(std::make_shared<TFormNewNotice*>(this))
{
  SetName("FormNewNotice");
  SetBounds(Left(), Top(), 520, 380);
  SetPosition(poScreenCenter);
  // Lets the form see keys before the focused control does; FormKeyDown depends on it to catch
  // Escape while the user types.
  SetKeyPreview(true);

  BPTop = new TPanel(this);
  BPTop->SetName("BPTop");
  BPTop->SetParent(this);
  BPTop->SetAlign(alTop);
  BPTop->SetHeight(48);
  BPTop->SetBevelOuter(bvNone);
  BPTop->SetCaption("");
  lSubject = new TLabel(this);
  lSubject->SetParent(BPTop);
  lSubject->SetBounds(10, 4, 300, 16);
  lSubject->SetCaption(W("Тема (необязательно):"));
  eSubject = new TFSEdit(this);
  eSubject->SetName("eSubject");
  eSubject->SetParent(BPTop);
  eSubject->SetBounds(10, 21, 480, 23);
  eSubject->SetMaxLength(kNoticeSubjectMax);

  pBottom = new TPanel(this);
  pBottom->SetName("pBottom");
  pBottom->SetParent(this);
  pBottom->SetAlign(alBottom);
  pBottom->SetHeight(38);
  pBottom->SetBevelOuter(bvNone);
  pBottom->SetCaption("");
  chPriority = new TCheckBox(this);
  chPriority->SetName("chPriority");
  chPriority->SetParent(pBottom);
  chPriority->SetBounds(10, 10, 290, 19);
  chPriority->SetCaption(W("Важное! Оповестить подписчиков"));
  chPriority->Font()->SetStyle({fsBold});
  // Hidden until Prepare finds that the forum allows important notices.
  chPriority->SetVisible(false);
  BSave = new TButton(this);
  BSave->SetName("BSave");
  BSave->SetParent(pBottom);
  BSave->SetBounds(400, 6, 100, 26);
  BSave->SetCaption(W("Записать"));
  BSave->SetDefault(true);
  BSave->Font()->SetStyle({fsBold});
  BSave->OnClick = TNotifyEvent(this, &TFormNewNotice::BSaveClick);

  bpMsg = new TPanel(this);
  bpMsg->SetName("bpMsg");
  bpMsg->SetParent(this);
  bpMsg->SetAlign(alClient);
  bpMsg->SetBevelOuter(bvNone);
  bpMsg->SetBorderWidth(4);
  bpMsg->SetCaption("");
  Body = new TWTRichEdit(this);
  Body->SetName("Body");
  Body->SetParent(bpMsg);
  Body->SetAlign(alClient);
  Body->SetPlainTextClipboard(true);
  // One above the limit, so that a text of 16001 characters can reach ValidateNoticeTexts and be
  // refused with a message instead of just stopping at the limit.
  Body->SetMaxLength(kNoticeBodyMax + 1);
  Body->Font()->SetHeight(-13);
  Body->Font()->SetColor(clWindowText);
  auto* drop = new TIPMRichEditCOMDrop(this);
  drop->SetRichEdit(Body);
  Body->OnKeyPress = TKeyPressEvent(this, &TFormNewNotice::BodyKeyPress);

  OnKeyDown = TKeyEvent(this, &TFormNewNotice::FormKeyDown);
  OnResize = TNotifyEvent(this, &TFormNewNotice::FormResize);
  OnClose = TCloseEvent(this, &TFormNewNotice::FormClose);
  OnCloseQuery = TCloseQueryEvent(this, &TFormNewNotice::FormCloseQuery);
  Editors().push_back(this);
  // Lays out the subject field and the button once by hand, without waiting for a first resize
  // event.
  FormResize(this);
}

// Clearing the shared pointer tells a late send completion that the window is gone. Leaving the
// list keeps ShowNoticeEditor and CloseAllNoticeForms from reaching a destroyed window.
TFormNewNotice::~TFormNewNotice()
{
  *FAlive = nullptr;
  auto& list = Editors();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::string TFormNewNotice::SubjectText() const { return eSubject->Text(); }

std::string TFormNewNotice::BodyText() const
{
  // Reads the text with smiles written as codes. The length check, the comparison with
  // FInitialBody and the record sent all use this form, so they agree with each other.
  std::string text;
  GetEditTextWithSmileCodes(Body, 0, -1, text);
  return text;
}

void TFormNewNotice::SetTexts(const std::string& Subject, const std::string& BodyText)
{
  eSubject->SetText(Subject);
  Body->SetText(BodyText);
  Body->SetSelStart(Body->TextLength());
}

void TFormNewNotice::Prepare(int Mode, TForumElement* Forum, const TStoredNotice* Notice)
{
  // An unknown mode falls back to a new notice, which also keeps FMode a valid index for the
  // captions and icons.
  FMode = Mode >= kNoticeNew && Mode <= kNoticeReply ? Mode : kNoticeNew;
  // An edit or an answer needs its notice; after this line Notice is not null in either of the two
  // branches below.
  if (FMode != kNoticeNew && !Notice) FMode = kNoticeNew;
  FForum = Forum;
  FForumId = Forum ? Forum->ID() : 0;
  chPriority->SetVisible(Forum && Forum->Important());
  SetCaption(W(kCaptions[FMode]) + "\"" + (Forum ? Forum->GetName() : std::string()) + "\"");
  if (TImageList* images = GetResImageList()) {
    const int index = GetResImageIndex("FORUM_IMAGES", kIconFrames[FMode]);
    if (index >= 0) images->GetIcon(index, Icon());
  }
  if (FMode == kNoticeEdit) {
    // The ids of the version being replaced: BuildJobs puts them into the reference of the new
    // version and into the delete record.
    FNoticeSer = Notice->ServerId;
    FNoticeNum = Notice->Number;
    chPriority->SetChecked(Notice->Important);
    FParentSer = Notice->ParentServerId;
    FParentNum = Notice->ParentNumber;
    // A notice with no root ids starts its own thread, so its own ids serve as the root. With
    // server id 70, number 3 and root 0/0, the root becomes 70/3 while the parent stays as stored.
    const bool ownRoot = Notice->RootServerId == 0 && Notice->RootNumber == 0;
    FRootSer = ownRoot ? Notice->ServerId : Notice->RootServerId;
    FRootNum = ownRoot ? Notice->Number : Notice->RootNumber;
    std::string subject, body;
    if (FForums && FForums->Store()) FForums->Store()->GetNoticeText(Notice->ServerId, Notice->Number, subject, body);
    SetTexts(subject, body);
  } else if (FMode == kNoticeReply) {
    const bool ownRoot = Notice->RootServerId == 0 && Notice->RootNumber == 0;
    FRootSer = ownRoot ? Notice->ServerId : Notice->RootServerId;
    FRootNum = ownRoot ? Notice->Number : Notice->RootNumber;
    // The notice answered becomes the parent. It is also kept in FNoticeSer and FNoticeNum, by
    // which ShowNoticeEditor finds this window again; BuildJobs does not send those two for an
    // answer.
    FParentSer = Notice->ServerId;
    FParentNum = Notice->Number;
    FNoticeSer = Notice->ServerId;
    FNoticeNum = Notice->Number;
    std::string first, last;
    // When the sender is not in the users catalogue both names stay empty and the address line
    // carries just the time.
    if (TBaseCatalog* users = UsersCatalog())
      if (auto* u = dynamic_cast<TUserElement*>(users->FindElement(Notice->SenderId))) {
        first = u->FirstName();
        last = u->LastName();
        if (first.empty() && last.empty()) first = u->GetName();
      }
    // Cutting Now() to a whole number drops the time of day: 45000.6 becomes 45000, the local
    // midnight, which is then turned into UTC seconds to match DateBeg.
    const int64_t today = LocalDateTimeToUtcUnix(TDateTime(static_cast<int64_t>(Now())));
    const std::string address = ReplyAddressLine(first, last, Notice->DateBeg, today) + "\r\n";
    std::string body;
    // A notice without a subject gets no invented one: the "Re: " goes in front of the address
    // line in the body instead.
    if (Notice->Subject.empty()) {
      eSubject->SetText("");
      body = "Re: " + address;
    } else {
      eSubject->SetText(MakeReplySubject(Notice->Subject));
      body = address;
    }
    Body->SetText(body);
    Body->SetSelStart(Body->TextLength());
    // The subject of an answer is fixed, so the user can change the body alone.
    eSubject->SetEnabled(false);
    eSubject->SetColor(clBtnFace);
  }
  // Must come after the texts are set. It is read back from the control, not taken from the
  // string, so that later comparisons see the same conversion on both sides.
  FInitialBody = BodyText();
}

// A set hook replaces the box and gets the text alone; Error affects only the icon of the message
// box.
void TFormNewNotice::Say(const std::string& Text, bool Error)
{
  if (OnMessage)
    OnMessage(Text);
  else
    MessageDlg(Text, Error ? mtError : mtWarning, {mbOK});
}

bool TFormNewNotice::Validate()
{
  bool focusBody = true;
  const std::string problem = ValidateNoticeTexts(FMode, SubjectText(), BodyText(), FInitialBody, focusBody);
  if (problem.empty()) return true;
  Say(problem, false);
  try {
    if (focusBody && Body->CanFocus())
      Body->SetFocus();
    else if (!focusBody && eSubject->CanFocus())
      eSubject->SetFocus();
  } catch (...) {
    // focusing fails while the window is hidden
  }
  return false;
}

bool TFormNewNotice::BuildJobs(TGroupOfJobs& Group, std::string& Error)
{
  TForumElement* forum = FForum;
  if (!forum) {
    Error = W("Внутренняя ошибка структуры форумов. Объявление не отправлено");
    return false;
  }
  // The type code of the jobs is made from the forum's message type, so a forum without one cannot
  // be sent to.
  if (forum->MsgType() == 0) {
    Error = W("Внутренняя ошибка структуры каталогов. Объявление не отправлено");
    return false;
  }
  TForumNotice n;
  n.Subject = SubjectText();
  n.Body = BodyText();
  // Works on the copies in the record; the texts in the window stay as typed in case the send
  // fails.
  StripSubjectFromBody(n.Subject, n.Body);
  n.ForumId = forum->ID();
  // Prepare ticks the box from the edited notice even where the box is hidden, so the tick counts
  // only if the box is visible and the forum still allows it.
  n.Important = chPriority->Visible() && chPriority->Checked() && forum->Important();
  n.RootServerId = FRootSer;
  n.RootNumber = FRootNum;
  n.ParentServerId = FParentSer;
  n.ParentNumber = FParentNum;
  // Only an edit refers to an older version. In an answer the same fields hold the notice
  // answered, which travels as the parent.
  if (FMode == kNoticeEdit) {
    n.RefKind = kForumRefEdit;
    n.RefServerId = FNoticeSer;
    n.RefNumber = FNoticeNum;
  }
  std::string record;
  if (!BuildNoticeRecord(n, record)) {
    Error = W("Внутренняя ошибка программы. Объявление не отправлено");
    return false;
  }
  const uint32_t user = FForums ? static_cast<uint32_t>(FForums->UserId()) : 0;
  const uint32_t type = ForumNoticeTypeCode(forum->MsgType());
  auto* job = new TSIPMJob(0, 0, user, type, record, -1);
  job->Name = "notice";
  Group.AddJob(job);
  // The delete goes second: SendDone judges by the first job whether the new version got through.
  // If its record cannot be built, the caller drops the whole group, so the notice is not sent
  // either.
  if (FMode == kNoticeEdit) {
    std::string del;
    if (!BuildDeleteRecord(FNoticeSer, FNoticeNum, del)) {
      Error = W("Внутренняя ошибка программы. Исходное объявление не удалено");
      return false;
    }
    auto* second = new TSIPMJob(0, 0, user, type, del, -1);
    second->Name = "delnotice";
    Group.AddJob(second);
  }
  return true;
}

void TFormNewNotice::BSaveClick(TObject*)
{
  // FSending also stops a second press that arrives while the first group is under way.
  if (FSending || !Validate()) return;
  auto group = std::make_unique<TGroupOfJobs>();
  std::string error;
  if (!BuildJobs(*group, error)) {
    Say(error, false);
    return;
  }
  // Both are set before the group goes out, because SendDone resets FSending; set afterwards, they
  // could overwrite the result of a completion that had already run.
  BSave->SetEnabled(false);
  FSending = true;
  // The completion holds this weak pointer and not the window itself, so it does nothing when the
  // window was destroyed first.
  std::weak_ptr<TFormNewNotice*> alive = FAlive;
  // The group leaves the unique_ptr for the send. If nothing was queued it is deleted below, and
  // the button comes back so the user can try again.
  TGroupOfJobs* raw = group.release();
  const bool queued = FForums && FForums->SendGroup(raw, [alive](TIdJob* job) {
                        if (auto p = alive.lock(); p && *p) (*p)->SendDone(job);
                      });
  if (!queued) {
    delete raw;
    FSending = false;
    BSave->SetEnabled(true);
    Say(W("Не удалось отправить объявление. \r\nОшибка \"") + W("нет связи с сервером") + "\"", true);
  }
}

void TFormNewNotice::SendDone(TIdJob* Job)
{
  // Cleared before any Close below, since FormCloseQuery refuses to close while it is set.
  FSending = false;
  auto* group = dynamic_cast<TGroupOfJobs*>(Job);
  const TIdJob* first = group ? group->FirstJob() : Job;
  const bool failed = Job && Job->HasError();
  if (!failed) {
    // Set before Close, or FormCloseQuery would ask about losing a text that is already delivered.
    FSent = true;
    Close();
    return;
  }
  // Tells whether the notice itself failed. For an edit with two jobs where the first has no
  // error, this is false and only the delete of the old version failed.
  const bool firstFailed = !group || group->JobCount() < 2 || (first && first->HasError());
  const std::string text = group ? group->GetErrorText() : Job->ErrorText();
  if (firstFailed) {
    BSave->SetEnabled(true);
    Say(W("Не удалось отправить объявление. \r\nОшибка \"") + text + "\"", true);
    return;
  }
  // The new version is already accepted, so the window closes despite the error; another send from
  // it would post the text again.
  Say(W("Не удалось удалить исходное объявление. \r\nОшибка \"") + text + "\"", true);
  FSent = true;
  Close();
}

void TFormNewNotice::BodyKeyPress(TObject*, char& Key)
{
  // The configured send key presses "Записать".
  if (TKYVForm* hub = KYVForm())
    if (TMsgManager* manager = hub->MessageManager()) manager->HandleSendKey(BSave, FLastEnter, Key);
}

void TFormNewNotice::FormKeyDown(TObject*, uint16_t& Key, TShiftState Shift)
{
  // Zeroing the key keeps it from being handled further. Close still passes through
  // FormCloseQuery, so Escape does not drop a written text without a question.
  if (Key == VK_ESCAPE && Shift.Empty()) {
    Key = 0;
    Close();
  }
}

void TFormNewNotice::FormResize(TObject*)
{
  // Leaves 10 pixels on both sides; the lower bounds keep the width and the position sensible in a
  // very narrow window. A bottom panel 520 wide puts the 100 wide button at 410.
  eSubject->SetWidth(std::max(50, BPTop->Width() - 20));
  BSave->SetLeft(std::max(0, pBottom->Width() - BSave->Width() - 10));
}

void TFormNewNotice::FormCloseQuery(TObject*, bool& CanClose)
{
  // A notice under way waits for the server's answer.
  if (FSending) {
    CanClose = false;
    return;
  }
  // This and the returns below leave CanClose as the caller set it, so they close without a
  // question: the notice was delivered, or nothing of the user's would be lost.
  if (FSent) return;
  const std::string body = BodyText();
  // An answer still holding just its prepared address line has nothing to lose.
  if (FMode == kNoticeReply && (TrimmedText(body) == TrimmedText(FInitialBody) || IsBBCodeTextEmpty(body))) return;
  if (IsBlankText(SubjectText()) && body.empty()) return;
  if (FMode != kNoticeReply && IsBlankText(SubjectText()) && IsBBCodeTextEmpty(body)) return;
  BringToFront();
  const std::string question = W("Текст сообщения будет утерян. Продолжить?");
  CanClose = OnAsk ? OnAsk(question) : MessageDlg(question, mtConfirmation, {mbYes, mbNo}) == mrYes;
}

void TFormNewNotice::FormClose(TObject*, TCloseAction& Action)
{
  // A box telling that the notice is being edited has nothing left to tell
  // once the editor goes.
  const std::string title = W(kNoticeBeingEditedTitle);
  // Runs from the end because closing a box can shorten the screen's list. A modal box is ended
  // through its result, so that its own loop returns; another one is simply closed.
  for (int i = Screen->FormCount() - 1; i >= 0; --i)
    if (TCustomForm* box = Screen->Forms(i); box && box != this && box->Visible() && box->Caption() == title) {
      if (box->FormState().Contains(fsModal))
        box->SetModalResult(mrCancel);
      else
        box->Close();
    }
  Hide();
  // The window is freed after closing, and its destructor then takes it off the list; a pointer to
  // it must not be used after that.
  Action = caFree;
}

// ---------------------------------------------------------------- opening and closing

TFormNewNotice* ShowNoticeEditor(int Mode, TForumElement* Forum, const TStoredNotice* Notice,
                                 TForumController* Forums)
{
  // A new notice gets a fresh window even if others are open. The mode is compared too, so an edit
  // and an answer of the same notice can stand side by side.
  if (Notice && (Mode == kNoticeEdit || Mode == kNoticeReply))
    for (TFormNewNotice* e : Editors())
      if (e->Mode() == Mode && Forum && e->ForumId() == Forum->ID() && e->NoticeServerId() == Notice->ServerId &&
          e->NoticeNumber() == Notice->Number) {
        if (e->WindowState() == wsMinimized) e->SetWindowState(wsNormal);
        e->Show();
        e->BringToFront();
        try {
          if (e->Body->CanFocus()) e->Body->SetFocus();
        } catch (...) {
          // focusing fails while the window is hidden
        }
        return e;
      }
  auto* editor = new TFormNewNotice(Application ? Application->MainForm() : nullptr, Forums);
  // Comes before Show, so the window appears with its caption and texts in place.
  editor->Prepare(Mode, Forum, Notice);
  editor->Show();
  editor->BringToFront();
  try {
    if (editor->Body->CanFocus()) editor->Body->SetFocus();
  } catch (...) {
    // focusing fails while the window is hidden
  }
  return editor;
}

void CloseAllNoticeForms()
{
  // A copy, since windows that close leave the shared list, which would upset a loop running over
  // it.
  const std::vector<TFormNewNotice*> open = Editors();
  for (TFormNewNotice* e : open) {
    // With both texts empty FormCloseQuery finds nothing to lose and asks no question.
    e->SetTexts("", "");
    e->Close();
  }
}

// The live list, not a copy: it changes as editors open and are destroyed.
const std::vector<TFormNewNotice*>& OpenNoticeEditors() { return Editors(); }
