/*
 * Shows one forum's notices as a virtual list with a preview under it and a forum tree beside it.
 * The filters, sort and chosen forum become one SQL statement; its lazy result set only gives the
 * row count, and a row's record is read when something first asks for it. Loader batches are
 * merged into that list without reopening the set, so inserted and removed rows are counted to
 * keep list indexes and set positions in step. Focus drives the preview, the read marks and the
 * thread tint, while timers delay the marking and the button updates. The page must be set up and
 * its layout restored before it is activated.
 */
#include "IPM/forums/ui/FrameViewBoard.h"

#include <QElapsedTimer>
#include <algorithm>

#include "IPM/forums/ForumController.h"
#include "IPM/forums/ForumLoader.h"
#include "IPM/forums/ForumRecords.h"
#include "IPM/forums/ui/FormNewNotice.h"
#include "IPM/forums/ui/ForumSubscriberFrame.h"
#include "IPM/messages/FrameViewMsg.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/BBCode.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ColorFunctions.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/Catalogs.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/ListFilters.h"
#include "catalogue/views/MultiFilter.h"
#include "client/HubSettings.h"
#include "client/PresenceNames.h"
#include "controls/ExControls.h"
#include "platform/os/shell.h"
#include "client/ExActions.h"
#include "client/FormHistory.h"
#include "client/KYVForm.h"
#include "client/settings/SettingsDialog.h"
#include "controls/ClipboardFunctions.h"
#include "controls/ExPopupMenu.h"
#include "controls/ExVSTree.h"
#include "controls/FlatStyle.h"
#include "controls/ProgressReport.h"
#include "controls/WTPages.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/msg/timer.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/menus.h"
#include "richformat/BBRender.h"
#include "richformat/MsgView.h"
#include "richformat/RichEditManager.h"
#include "session/Jobs.h"
#include "session/OnlineObjects.h"

namespace {

constexpr int kBBAllOptions = 63;
// Bounds the plain text kept in a list row. The preview, the export and the editors take the whole
// body from the store instead.
constexpr int kPreviewLimit = 200;
// A notice turns read after staying in the preview this long. Moving on to another notice marks it
// at once, without waiting for the timer.
constexpr uint32_t kReadDelayMs = 2000;
// The timer is restarted by each focus change, scroll and batch, so a burst of them ends in one
// update after 100 ms of quiet.
constexpr uint32_t kUpdateDelayMs = 100;
// Colours are stored as blue, green, red from the high byte down: 0xFCCFC2 is blue FC = 252, green
// CF = 207, red C2 = 194.
constexpr TColor kSubjectGrey = 0x4F4F4F;      // RGB (79, 79, 79)
constexpr TColor kThreadTint = 0xFCCFC2;       // RGB (194, 207, 252)
constexpr TColor kUnreadCountColour = 0xFF0000; // blue
constexpr TColor kHoverColour = 0xFDE2D9;      // RGB (217, 226, 253)

// One entry per list column. The texts pass through W before they reach the header.
struct TColumnDef {
  const char* Caption;
  int Width;
  const char* Hint;
};
// The order is a contract: handlers, sort codes and queries use the positions as plain numbers (0
// importance, 1 status, 2 time, 3 date, 4 author, 5 organization, 6 text). Inserting an entry in
// the middle shifts those meanings and the saved layout's columns.
const TColumnDef kColumns[] = {
    {"", 22, "Важность объявления"},
    {"*", 24, "Сокращенный статус объявления"},
    {"Время", 50, "Время внесения объявления"},
    {"Дата", 70, "Дата внесения объявления"},
    {"Сотрудник", 100, "Сотрудник"},
    {"Организация", 90, "Организация участника, написавшего объявление"},
    {"Объявление", 480, "Текст объявления"},
};

// Stored dates are UTC seconds. The value is narrowed to 32 bits, so dates from 0 to 4294967295
// pass unchanged.
TDateTime LocalOf(int64_t date) { return UtcUnixToLocalDateTime(static_cast<uint32_t>(date)); }

// A TDateTime counts days, with the time of day as its fraction. Cutting the fraction leaves local
// midnight (45000.75 becomes 45000), which is then turned into UTC seconds to compare with stored
// dates.
int64_t StartOfToday() { return LocalDateTimeToUtcUnix(TDateTime(static_cast<int64_t>(Now()))); }

std::string ElementName(TBaseElement* e) { return e ? e->GetName() : std::string(); }

// Empty for a null element, for an element that is no user and for a user without an organization,
// so callers need no checks of their own.
std::string OrgName(TBaseElement* e)
{
  auto* user = dynamic_cast<TUserElement*>(e);
  TBaseElement* org = user && user->HasOrganization() ? user->GetOrganization() : nullptr;
  return org ? org->GetName() : std::string();
}

// The address line a reply begins with ("<To: ...>" and its line break).
std::string StripAddressPrefix(const std::string& body)
{
  // Searching backwards from position 0 tests the prefix alone. "<To: Ann>\r\nHi" gives "Hi"; a
  // body without the closing bracket comes back whole. All line breaks right after the bracket go,
  // not just the first.
  if (body.rfind("<To: ", 0) != 0) return body;
  const size_t end = body.find('>');
  if (end == std::string::npos) return body;
  size_t at = end + 1;
  while (at < body.size() && (body[at] == '\r' || body[at] == '\n')) ++at;
  return body.substr(at);
}

// Declared ahead of its body because SetActive, which stands before the definition, walks the
// forum tree with it.
TForumElement* ForumOfNode(TBaseVirtualTree* tree, PVirtualNode node);

}  // namespace

// ---------------------------------------------------------------- statements and texts

std::string BuildBoardQuery(int Mode, const TBoardQueryInput& In)
{
  // One direction serves every sort key, so turning the sort round reverses the whole list, ties
  // included.
  const char* dir = In.Descending ? "DESC" : "ASC";
  std::string order;
  // The text column sorts by subject and then body. The other columns end in date and number,
  // which settles ties: column 4 descending gives "SENDER_ID DESC, MSG_DATE_BEG DESC, MSG_NUMID
  // DESC". Authors are thus grouped by id, not ordered by name.
  if (In.SortColumn == 6) {
    order = Format("MSG_SEBJECT %s, MSG_CONTENT %s", dir, dir);
  } else {
    order = Format("MSG_DATE_BEG %s, MSG_NUMID %s", dir, dir);
    if (In.SortColumn == 0) order = Format("MSG_PRIORITY %s", dir) + ", " + order;
    if (In.SortColumn == 4) order = Format("SENDER_ID %s", dir) + ", " + order;
  }
  std::vector<std::string> conds;
  // This condition is added without a test, so the WHERE text is never empty and can be placed in
  // a statement as it is.
  conds.push_back("FORUM_ID=" + std::to_string(In.ForumId));
  // A thread is known by both parts of its root's number; one part alone does not identify a
  // notice.
  if (In.Topic)
    conds.push_back("ROOT_SERID=" + std::to_string(In.RootServerId) + " AND ROOT_NUMID=" +
                    std::to_string(In.RootNumber));
  if (!In.ShowDeleted) conds.push_back("MSG_STATUS=" + std::to_string(kNoticePresent));
  // ApplyBatch passes the highest chain number it has seen, to get the rows that came later. A
  // value of 0 sets no lower bound.
  if (In.MinIncrement > 0) conds.push_back("INCREMENT_ID>" + std::to_string(In.MinIncrement));
  if (In.Search) {
    // The text comes from the search box, so it is made a LIKE pattern first and then a quoted SQL
    // literal. The reverse order would put the pattern's signs outside the quotes.
    const std::string like = SqlQuotedStr(MakeLikePattern(In.SearchText, true));
    conds.push_back("(MSG_SEBJECT LIKE " + like + " OR MSG_CONTENT LIKE " + like + ")");
  }
  if (In.Sender) {
    // An element that yields no sender ids would give an empty IN list, which standard SQL does
    // not accept. Comparing with 0 keeps the statement valid and the filter in force, rather than
    // dropping it and showing everybody.
    if (In.SenderIds.empty()) {
      conds.push_back("SENDER_ID=0");
    } else if (In.SenderIds.size() == 1) {
      conds.push_back("SENDER_ID=" + std::to_string(In.SenderIds[0]));
    } else {
      std::string ids;
      // Ids 3, 5 and 8 become "3,5,8"; the comma goes before each id but the first.
      for (int id : In.SenderIds) ids += (ids.empty() ? "" : ",") + std::to_string(id);
      conds.push_back("SENDER_ID IN (" + ids + ")");
    }
  }
  std::string where;
  for (const std::string& c : conds) where += (where.empty() ? "" : " AND ") + c;
  // The parts are also wanted alone: 1 gives the order list, 2 the conditions (SenderList puts
  // them into its own SELECT), and other values the complete statement. The record reader takes
  // columns by position, so the star must keep the table's column order.
  switch (Mode) {
    case 1: return order;
    case 2: return where;
    default: return "SELECT * FROM FORUM_MESGLIST WHERE " + where + " ORDER BY " + order;
  }
}

std::string NoticeCountText(int Count)
{
  // One notice is named without its number, so the question reads as "delete the notice?" rather
  // than "delete 1 notice?".
  if (Count == 1) return W("объявление");
  // Russian endings follow the last digit, except that 11 to 14 take the ending of large numbers.
  // 21 gets the singular ending, 22 the one for two to four, while 11, 12 and 112 (last two digits
  // 12) get the same as 5. The count is expected not to be negative.
  const int last = Count % 10, lastTwo = Count % 100;
  const char* ending = "ий";
  if (last == 1 && lastTwo != 11)
    ending = "ие";
  else if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
    ending = "ия";
  return std::to_string(Count) + W(" объявлен") + W(ending);
}

std::string NoticeExportLine(int64_t Date, int64_t Today, const std::string& Author, const std::string& Subject,
                             const std::string& Body)
{
  // Notices from Today on carry the time alone, older ones the date too. Today is passed in by the
  // caller, so one export uses the same midnight for its whole text. In these formats "nn" stands
  // for minutes.
  const TDateTime local = LocalOf(Date);
  const std::string stamp =
      Date >= Today ? FormatDateTime("hh:nn", local) : FormatDateTime("dd.mm.yy hh:nn", local);
  return stamp + " " + Author + ": " + Subject + "\r\n" + Body;
}

std::string BoardExportFileName(const std::string& ForumName)
{
  // An unnamed or unknown forum gets a general word as its name. Spaces are replaced after the
  // name has been made valid, and the extension is added last so that neither step touches it.
  std::string name = MakeValidFileName(ForumName.empty() ? W("форум") : ForumName);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name + ".txt";
}

// ---------------------------------------------------------------- the page

TFrameViewBoard::TFrameViewBoard(TComponent* AOwner, TForumController* Forums)
    : TPanel(AOwner), FForums(Forums), FAlive(std::make_shared<TFrameViewBoard*>(this))
{
  // FAlive is a shared cell that holds this page's address. Completions that may come late keep a
  // weak reference to it and check the address inside; the destructor empties the cell.
  SetName("FrameViewBoard");
  SetCaption("");
  SetBevelOuter(bvNone);
  // The manager must be held before the preview is built, since the preview takes its styles from
  // it. FKyvHeld makes the destructor give it back once.
  AcquireKYVManager(this);
  FKyvHeld = true;
  TImageList* images = GetResImageList();

  // The forum tree on the left.
  PnlForumList = new TPanel(this);
  PnlForumList->SetName("PnlForumList");
  PnlForumList->SetParent(this);
  PnlForumList->SetAlign(alLeft);
  PnlForumList->SetWidth(130);
  PnlForumList->SetBevelOuter(bvNone);
  PnlForumList->SetCaption("");
  ForumsTree = new TExVSTree(this);
  ForumsTree->SetName("ForumsTree");
  ForumsTree->SetParent(PnlForumList);
  ForumsTree->SetAlign(alClient);
  ForumsTree->SetDefaultNodeHeight(18);
  ForumsTree->SetImages(images);
  // The unread count behind a forum's name is static text; without this option ForumGetText would
  // not be asked for it.
  ForumsTree->SetPaintOptions({toShowStaticText});
  {
    TVTHeader* h = ForumsTree->Header();
    TVirtualTreeColumn* col = h->Columns()->Add();
    col->SetText(W("Форумы"));
    col->SetWidth(126);
    // The single column follows the tree's width, so dragging the splitter widens the names
    // without a horizontal scroll bar.
    h->SetOptions({hoVisible, hoAutoResize});
    h->SetAutoSizeIndex(0);
  }
  ForumsTree->OnGetText = TVTGetTextEvent(this, &TFrameViewBoard::ForumGetText);
  ForumsTree->OnPaintText = TVTPaintText(this, &TFrameViewBoard::ForumPaintText);
  ForumsTree->OnGetImageIndex = TVTGetImageEvent(this, &TFrameViewBoard::ForumGetImage);
  ForumsTree->OnFocusChanged = TVTFocusChangeEvent(this, &TFrameViewBoard::ForumFocusChanged);
  // It shares the forum panel's alignment because a splitter resizes the neighbour on the side it
  // is aligned to.
  SplitterForums = new TSplitter(this);
  SplitterForums->SetName("SplitterForums");
  SplitterForums->SetParent(this);
  SplitterForums->SetAlign(alLeft);
  SplitterForums->SetMinSize(30);

  // The tool bar over the list.
  pBarNotices = new TPanel(this);
  pBarNotices->SetName("pBarNotices");
  pBarNotices->SetParent(this);
  pBarNotices->SetAlign(alTop);
  pBarNotices->SetHeight(29);
  pBarNotices->SetBevelOuter(bvNone);
  pBarNotices->SetCaption("");
  int left = 3;
  // Places a button at the running left edge and moves the edge past it by the width and a gap of
  // 2. The calls below therefore have to stay in the order in which the buttons stand on the bar.
  auto button = [&](const char* name, const char* caption, const char* hint, int image, int width, bool toggle) {
    auto* b = new TWTSpeedButton(this);
    b->SetName(name);
    b->SetParent(pBarNotices);
    b->SetBounds(left, 2, width, 25);
    b->SetCaption(W(caption));
    b->SetShowCaption(caption[0] != 0);
    b->SetHint(W(hint));
    b->SetShowHint(true);
    b->SetImages(images);
    // A negative index means a button without a picture, as for the thread button, which shows its
    // caption alone.
    if (image >= 0) b->SetImageIndex(image);
    if (toggle) {
      b->SetAllowAllUp(true);
      // A speed button stays down only within a group, and buttons of one group release each
      // other. The left edge makes the number unique: the deleted-notices button at 384 gets 584,
      // the thread button at 747 gets 947, so they toggle independently.
      b->SetGroupIndex(200 + left);
    }
    // Buttons and menu items share one handler that tells them apart by component name. A renamed
    // control stops working unless OnEvent gets the new name too.
    b->OnClick = TNotifyEvent(this, &TFrameViewBoard::OnEvent);
    left += width + 2;
    return b;
  };
  sbNewNotice = button("sbNewNotice", "Добавить", "Добавить объявление", GetResImageIndex("FORUM_IMAGES", 5), 88,
                       false);
  sbReplyNotice = button("sbReplyNotice", "Ответить", "Ответить на объявление", GetResImageIndex("FORUM_IMAGES", 8),
                         88, false);
  sbDelNotice = button("sbDelNotice", "Удалить", "Удалить объявление", GetResImageIndex("FORUM_IMAGES", 7), 82,
                       false);
  sbDoSubscribe = button("sbDoSubscribe", "Подписка", "Подписка на форумы", GetResImageIndex("FORUM_IMAGES", 4), 88,
                         false);
  sbForumSettings = button("sbForumSettings", "", "Настройки", GetResImageIndex("FORUM_IMAGES", 3), 25, false);
  sbTogleDelViewInNotices = button("sbTogleDelViewInNotices", "", "Показывать/скрывать удаленные объявления",
                                   GetResImageIndex("FORUM_IMG_EX", 0), 25, true);
  left += 4;
  chCatBrdUser = new TCheckBox(this);
  chCatBrdUser->SetName("chCatBrdUser");
  chCatBrdUser->SetParent(pBarNotices);
  chCatBrdUser->SetBounds(left, 6, 18, 17);
  chCatBrdUser->SetCaption("");
  CatBrdUser = new TCatEdit(this);
  CatBrdUser->SetName("CatBrdUser");
  CatBrdUser->SetParent(pBarNotices);
  CatBrdUser->SetBounds(left + 18, 3, 160, 23);
  CatBrdUser->SetHint(W("Показать объявления от Сотрудника/Организации"));
  CatBrdUser->SetShowHint(true);
  CatBrdUser->SetEmptyCaption(W("Сотрудник"));
  left += 18 + 160 + 8;
  chBrdSearch = new TCheckBox(this);
  chBrdSearch->SetName("chBrdSearch");
  chBrdSearch->SetParent(pBarNotices);
  chBrdSearch->SetBounds(left, 6, 18, 17);
  chBrdSearch->SetCaption("");
  eBrdSearch = new TFSEdit(this);
  eBrdSearch->SetName("eBrdSearch");
  eBrdSearch->SetParent(pBarNotices);
  eBrdSearch->SetBounds(left + 18, 3, 120, 23);
  eBrdSearch->SetHint(W("Найти объявление"));
  eBrdSearch->SetShowHint(true);
  left += 18 + 120 + 8;
  sbTopicFilter = button("sbTopicFilter", "Показать ветку", "Показать ветку", -1, 110, true);
  // Aligned to the right, it leaves the left-to-right flow. FitToolBar subtracts its width from
  // the room for the others, and it is missing from the list below.
  sbTopicFilter->SetAlign(alRight);
  // The widths are remembered before any squeezing, so the bar can grow back to them. The order
  // here is the order in which FitToolBar lays the controls out.
  for (TControl* c : std::initializer_list<TControl*>{sbNewNotice, sbReplyNotice, sbDelNotice, sbDoSubscribe,
                                                     sbForumSettings, sbTogleDelViewInNotices, chCatBrdUser,
                                                     CatBrdUser, chBrdSearch, eBrdSearch})
    FNatural.push_back({c, c->Width()});
  pBarNotices->OnResize = TNotifyEvent(this, &TFrameViewBoard::BarResize);

  // The preview below the list.
  PanelNoticeMsg = new TPanel(this);
  PanelNoticeMsg->SetName("PanelNoticeMsg");
  PanelNoticeMsg->SetParent(this);
  PanelNoticeMsg->SetAlign(alBottom);
  PanelNoticeMsg->SetHeight(130);
  PanelNoticeMsg->SetColor(clWindow);
  PanelNoticeMsg->SetBevelOuter(bvNone);
  PanelNoticeMsg->SetBorderWidth(3);
  PanelNoticeMsg->SetCaption("");
  Preview = new TRFControlIPM(this);
  Preview->SetName("Preview");
  Preview->SetParent(PanelNoticeMsg);
  Preview->SetAlign(alClient);
  Preview->SetColor(clWindow);
  // Without a manager the preview keeps no styles, and ShowNotice then uses style 0.
  if (TKYVManager* m = GetKYVManager()) Preview->Styles = m->Styles.get();
  SplitterNotices = new TSplitter(this);
  SplitterNotices->SetName("SplitterNotices");
  SplitterNotices->SetParent(this);
  SplitterNotices->SetAlign(alBottom);
  SplitterNotices->SetMinSize(60);

  // The notice list.
  VTree = new TExVSTree(this);
  VTree->SetName("VTree");
  VTree->SetParent(this);
  VTree->SetAlign(alClient);
  VTree->SetDefaultNodeHeight(17);
  VTree->SetGridLineColor(clSilver);
  VTree->SetShowHint(true);
  VTree->SetHintMode(hmHint);
  VTree->SetImages(images);
  // The focused column matters as well as the row: a double click, the hover preview and the drag
  // target all read it, hence the extended focus. Multiple selection serves deleting, prolonging,
  // copying and export.
  VTree->SetSelectionOptions({toFullRowSelect, toMultiSelect, toExtendedFocus});
  // In the text column a subject is the normal text and the body follows as static text, so static
  // text has to be on.
  VTree->SetPaintOptions({toShowHorzGridLines, toShowVertGridLines, toShowStaticText});
  {
    TVTHeader* h = VTree->Header();
    for (const TColumnDef& c : kColumns) {
      TVirtualTreeColumn* col = h->Columns()->Add();
      col->SetText(W(c.Caption));
      col->SetWidth(c.Width);
      col->SetHint(W(c.Hint));
    }
    h->Columns()->Items(1)->SetAlignment(taCenter);
    h->SetOptions({hoColumnResize, hoDblClickResize, hoDrag, hoShowSortGlyphs, hoVisible, hoShowHint, hoAutoResize});
  }
  VTree->OnColumnDividerDblClick = TVTColumnEvent(this, &TFrameViewBoard::ColumnDividerDblClick);
  VTree->OnScroll = TVTScrollEvent(this, &TFrameViewBoard::TreeScrolled);
  VTree->OnGetText = TVTGetTextEvent(this, &TFrameViewBoard::GetText);
  VTree->OnPaintText = TVTPaintText(this, &TFrameViewBoard::PaintText);
  VTree->OnBeforeCellPaint = TVTCellPaintEvent(this, &TFrameViewBoard::BeforeCellPaint);
  VTree->OnGetImageIndex = TVTGetImageEvent(this, &TFrameViewBoard::GetImage);
  VTree->OnGetHint = TVTGetHintEvent(this, &TFrameViewBoard::GetHint);
  // A node owns the record that Row or ApplyBatch put into its data slot. This event is where it
  // is freed, so it must stay connected for as long as the list holds nodes.
  VTree->OnFreeNode = TVTFreeNodeEvent(this, &TFrameViewBoard::FreeNode);
  VTree->OnFocusChanged = TVTFocusChangeEvent(this, &TFrameViewBoard::FocusChanged);
  VTree->OnHeaderClick = TVTHeaderClickEvent(this, &TFrameViewBoard::HeaderClick);
  VTree->OnDblClick = TNotifyEvent(this, &TFrameViewBoard::TreeDblClick);
  VTree->OnKeyDown = TKeyEvent(this, &TFrameViewBoard::TreeKeyDown);
  VTree->OnMouseMove = TMouseMoveEvent(this, &TFrameViewBoard::TreeMouseMove);
  VTree->OnShortenString = TVTShortenStringEvent(this, &TFrameViewBoard::ShortenString);
  // Rows are dragged to other views; an element dropped here filters the
  // list by that author.
  VTree->SetDragMode(dmAutomatic);
  VTree->OnDragOver = TDragOverEvent(this, &TFrameViewBoard::TreeDragOver);
  VTree->OnDragDrop = TDragDropEvent(this, &TFrameViewBoard::TreeDragDrop);

  PMenuAll = new TExPopupMenu(this);
  PMenuAll->SetName("PMenuAll");
  PMenuAll->OnPopup = TNotifyEvent(this, &TFrameViewBoard::MenuPopup);
  // Builds an item under the given parent and connects it to OnEvent. A caption that begins with
  // "-" becomes a separator, and a key of 0 leaves the item without a shortcut.
  auto item = [&](TMenuItem* parent, const char* name, const char* caption, TShortCut key) {
    auto* mi = new TExMenuItem(PMenuAll);
    mi->SetName(name);
    mi->SetCaption(caption[0] == '-' ? std::string("-") : W(caption));
    if (key) mi->SetShortCut(key);
    mi->OnClick = TNotifyEvent(this, &TFrameViewBoard::OnEvent);
    parent->Add(mi);
    return mi;
  };
  TMenuItem* root = PMenuAll->Items();
  item(root, "miNewNotice", "Новое объявление", 0);
  item(root, "miReplyNotice", "Ответить на объявление", 0);
  item(root, "miEditNotice", "Изменить объявление", 0);
  item(root, "miProlongNotice", "Продлить объявление", ShortCut('R', {ssCtrl}));
  item(root, "miDelNotice", "Удалить объявление", ShortCut(VK_DELETE, {ssAlt}));
  TMenuItem* older = item(root, "miDelOlder", "Удалить объявления", 0);
  // The parent item just opens its submenu, so it loses the common handler. Its name begins like
  // those of its children, which OnEvent recognizes by that beginning and a positive tag.
  older->OnClick = TNotifyEvent();
  // The tag is the age in seconds, with a month taken as 30 days: 60 * 86400 = 5184000, 30 * 86400
  // = 2592000, 14 * 86400 = 1209600 and 7 * 86400 = 604800. OnEvent hands it to DeleteOlder as it
  // is.
  item(older, "miDelOlder2M", "более 2 месяцев", 0)->SetTag(5184000);
  item(older, "miDelOlder1M", "более 1 месяца", 0)->SetTag(2592000);
  item(older, "miDelOlder2W", "более 2 недель", 0)->SetTag(1209600);
  item(older, "miDelOlder1W", "более 1 недели", 0)->SetTag(604800);
  item(root, "miMarkAllRead", "Пометить все как прочтенные", 0);
  item(root, "N2", "-", 0);
  // Element actions on the focused notice's author.
  item(root, "miSendMsg", "Послать сообщение", 0);
  item(root, "miViewHisMes", "История сообщений", 0);
  item(root, "miBoardBySender", "Объявления от", 0);
  item(root, "miCallTo", "Позвонить", 0);
  item(root, "miEmailTo", "Послать E-mail", 0);
  item(root, "miCopyEmail", "Копировать E-mail", 0);
  item(root, "miShowInfo", "Информация", 0);
  item(root, "N1", "-", 0);
  item(root, "miExportNotices", "Экспорт выделенных объявлений", 0);
  item(root, "miCopyNotices", "Копировать выделенные объявления", ShortCut('C', {ssCtrl}));
  // The function keys have consecutive codes, so VK_F1 + 8 is F9; TreeKeyDown tests the same sum.
  item(root, "miCancelFilters", "Отменить все фильтры", ShortCut(VK_F1 + 8, {}));
  VTree->SetPopupMenu(PMenuAll);

  PMenuForumList = new TExPopupMenu(this);
  PMenuForumList->SetName("PMenuForumList");
  item(PMenuForumList->Items(), "miForumMarkAllRead", "Пометить все как прочтенные", 0);
  item(PMenuForumList->Items(), "miForumSubscribe", "Подписка на форумы", 0);
  ForumsTree->SetPopupMenu(PMenuForumList);

  ReadTimer = new TTimer(this);
  ReadTimer->SetEnabled(false);
  ReadTimer->SetInterval(kReadDelayMs);
  ReadTimer->SetOnTimer(TNotifyEvent(this, &TFrameViewBoard::ReadTimerTick));
  UpdateTimer = new TTimer(this);
  UpdateTimer->SetEnabled(false);
  UpdateTimer->SetInterval(kUpdateDelayMs);
  UpdateTimer->SetOnTimer(TNotifyEvent(this, &TFrameViewBoard::UpdateTimerTick));

  // Made after the edits, the check boxes and the list, because it is given them all. Through it
  // the page gets its filter changes, the authors to offer, requests for a drag target and the
  // messages of the bus.
  FLists = std::make_unique<TListPageFilters>(
    this, TListPageFilters::TControls{CatBrdUser, chCatBrdUser, eBrdSearch, chBrdSearch, VTree},
    TListPageFilters::THandlers{TFilterElementListEvent(this, &TFrameViewBoard::SenderList),
                                TNotifyEvent(this, &TFrameViewBoard::FiltersChanged),
                                TDetectDragObjEvent(this, &TFrameViewBoard::DetectDragObj),
                                TBusMessageEvent(this, &TFrameViewBoard::BusMessage)});

  if (FForums) {
    // The page hears of the worker's batches and of its own sends' results;
    // whoever listened before keeps hearing.
    FPreviousBatch = FForums->OnBatch;
    // The earlier listener runs first, and the forum tree is filled anew before the list is
    // touched, so that it shows what the batch did to the catalogue and the counts.
    FForums->OnBatch = [this](TForumLoader& loader) {
      if (FPreviousBatch) FPreviousBatch(loader);
      RefillForums();
      // Read marks and edits change rows already read into the list, so they need a full reload. A
      // batch without them is merged in place, which keeps the scroll position and the open set.
      if (loader.ReadMarkCount() > 0 || !loader.Edited().empty()) {
        // An edit gives the notice a new number, so the remembered one would no longer be found.
        // The chain number is kept instead, and ReloadNotices looks for it first.
        for (const TEditedNotice& e : loader.Edited())
          if (FHasFocus && e.ServerId == FFocusSer && e.Number == FFocusNum) FFocusChain = e.Chain;
        ReloadNotices();
      } else {
        ApplyBatch(loader.Deleted());
      }
    };
  }
}

TFrameViewBoard::~TFrameViewBoard()
{
  *FAlive = nullptr;
  // The filter helper is detached while the controls it was given still exist; its memory is freed
  // after the list has been cleared.
  FLists->Detach();
  // The installed listener holds this page's address, so the former one goes back before the
  // page's members are destroyed.
  if (FForums) FForums->OnBatch = FPreviousBatch;
  ReadTimer->SetEnabled(false);
  UpdateTimer->SetEnabled(false);
  FActive = false;
  FCurrent = nullptr;
  // Clearing here calls FreeNode for each node while the page's members and the preview are still
  // usable. Left to the base destructor, the event would reach a page already half destroyed.
  VTree->Clear();
  FSet.reset();
  FLists.reset();
  if (FKyvHeld) ReleaseKYVManager(this);
}

// Run once after construction and before the first activation. Either argument may be null:
// without a container the author edit has no catalogues, without a progress container the hints
// are not repeated in the status bar.
void TFrameViewBoard::Setup(TBaseCatContainer* Container, TProgressContainer* Progress)
{
  FProgress = Progress;
  TVTHeader* h = VTree->Header();
  h->SetMainColumn(6);
  // The text column takes the width that the others leave, so resizing another column does not
  // open a gap at the right.
  h->SetAutoSizeIndex(6);
  VTree->SetOwnAutoResize(true);
  h->SetSortColumn(3);
  FSortColumn = 3;
  FDescending = FDefaultDescending;
  h->SetSortDirection(FDescending ? sdDescending : sdAscending);
  VTree->SetEmptyText(W("Нет объектов для отображения"));
  TVirtualTreeColumn* org = h->Columns()->Items(5);
  // The organization column starts hidden. RestoreLayout hides it again on its first run, since
  // the stored column settings are loaded in between.
  org->SetOptions(org->Options() - TVTColumnOptions{coVisible});
  if (Container) {
    CatBrdUser->SetCatalogContainer(Container);
    CatBrdUser->SetCatalogs({cidUsers, cidSections});
    CatBrdUser->SetActiveCatalogs({cidUsers, cidSections});
    CatBrdUser->SetToggleCatalogs({});
  }
  SetActive(false);
}

int TFrameViewBoard::UserId() const { return FForums ? FForums->UserId() : 0; }

namespace {

// The forums catalogue: the controller's, else the hub's catalogue 9.
TBaseCatalog* ForumsCatalogOf(TForumController* forums)
{
  if (forums && forums->Catalog()) return forums->Catalog();
  TKYVForm* hub = KYVForm();
  return hub && hub->CatalogClient ? hub->CatalogClient->GetCatalog(9) : nullptr;
}

}  // namespace

// The page keeps the forum's id and looks the element up at each call. No element pointer can go
// stale when the catalogue changes; the result is null while the id is unknown there.
TForumElement* TFrameViewBoard::Forum() const
{
  TBaseCatalog* forums = ForumsCatalogOf(FForums);
  return forums ? dynamic_cast<TForumElement*>(forums->FindElement(FForumId)) : nullptr;
}

// Activating builds the set, the forum tree and the list, and needs a connected database. If there
// is none, the call goes on to the lower half and empties the page, just as deactivating does.
void TFrameViewBoard::SetActive(bool Active)
{
  TADOSimpleBridge* db = FForums && FForums->Store() ? FForums->Store()->Bridge() : nullptr;
  // A repeated activation is ignored while the store still uses the same bridge. A different
  // bridge goes through, because the open set belongs to the old one.
  if (Active == FActive && (!Active || db == FSetDatabase)) return;
  if (Active && TADOSimpleBridge::IsConnected(db)) {
    FSet = std::make_unique<TBridgeSelect>(db);
    FSetDatabase = db;
    FActive = true;
    RefillForums();
    // A forum restored from the profile is kept; with none, the choice falls on the first
    // subscribed forum, else the first in the tree. The tree must be filled before this.
    if (!FForumId) SelectForum(0);
    ReloadNotices();
    // Nothing subscribed yet: the user is offered the forums to choose.
    bool subscribed = false;
    for (PVirtualNode n = ForumsTree->GetFirstChild(nullptr); n && !subscribed; n = ForumsTree->GetNextSibling(n))
      if (TForumElement* f = ForumOfNode(ForumsTree, n)) subscribed = f->Subscribed;
    // The offer is made when there are forums, none of them is subscribed, and the page can be
    // seen, as the panel drops down from a button on it.
    if (!subscribed && ForumsTree->RootNodeCount() > 0 && Visible()) ShowSubscriptions();
    return;
  }
  ReadTimer->SetEnabled(false);
  // Cleared before the filters are reset: their change notice runs ReloadNotices, which returns at
  // once on an inactive page instead of opening the set again.
  FActive = false;
  FHasFocus = false;
  FCurrent = nullptr;
  FRootSer = FRootNum = FParentSer = FParentNum = 0;
  VTree->Clear();
  FLists->ResetAll();
  // The set goes after the rows, so no event raised while clearing can ask a freed set for a
  // record.
  FSet.reset();
  FSetDatabase = nullptr;
  FRecordCount = FTopInserted = 0;
  FRemoved.clear();
  Preview->Clear();
  UpdateButtons();
}

void TFrameViewBoard::RestoreLayout()
{
  TProfileIniRef ini;
  ini->ReStoreObjectSettings(VTree, "TLVNotices");
  // The lower limits keep a stored size of 0 from hiding a panel; 60 and 30 are also the minimum
  // sizes of the two splitters.
  PanelNoticeMsg->SetHeight(std::max(60, ini->RestoreIntSetting("cntNoticeMemoMsgHeight", PanelNoticeMsg->Height())));
  PnlForumList->SetWidth(std::max(30, ini->RestoreIntSetting("Width", 130, "PnlForumList")));
  FHoverPreview = ini->RestoreBoolSetting("ChLetUnderMouseFocus", false);
  // This runs again when the terminal's parameters change. The latch keeps those later runs from
  // hiding a column the user has switched on or from moving him to the forum stored last time.
  if (!FLayoutRestored) {
    FLayoutRestored = true;
    TVirtualTreeColumn* org = VTree->Header()->Columns()->Items(5);
    org->SetOptions(org->Options() - TVTColumnOptions{coVisible});
    const int last = ini->RestoreIntSetting("lastboardid", 0);
    // A stored 0 means that no forum was remembered; the choice is then left to SetActive.
    if (last) FForumId = last;
  }
}

// Keys and sections must match those in RestoreLayout. The hover option is read there but not
// written here.
void TFrameViewBoard::SaveLayout()
{
  TProfileIniRef ini;
  ini->StoreObjectSettings(VTree, "TLVNotices");
  ini->StoreIntSetting("cntNoticeMemoMsgHeight", PanelNoticeMsg->Height());
  ini->StoreIntSetting("Width", PnlForumList->Width(), "PnlForumList");
  ini->StoreIntSetting("lastboardid", FForumId);
}

// Sets the default as well as the current direction, so ShowFromElement later returns to it.
// Before activation the reload at the end does nothing, and the order is used by the first real
// load.
void TFrameViewBoard::SetSortDescending(bool Descending)
{
  FDefaultDescending = Descending;
  FDescending = Descending;
  FSortColumn = 3;
  VTree->Header()->SetSortColumn(3);
  VTree->Header()->SetSortDirection(Descending ? sdDescending : sdAscending);
  ReloadNotices();
}

void TFrameViewBoard::SetShowEllipsis(bool On)
{
  if (FShowEllipsis == On) return;
  FShowEllipsis = On;
  VTree->Invalidate();
}

// Asked when a text does not fit its cell. Answering with the whole text and Done set makes the
// tree clip it at the cell's edge; leaving Done alone lets the tree put its own ellipsis.
void TFrameViewBoard::ShortenString(TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, const std::string& Text,
                                    int, std::string& Result, bool& Done)
{
  if (!FShowEllipsis) {
    Result = Text;
    Done = true;
  }
}

// Shows one author's notices, or everybody's when Element is null, with other filters off. Sort
// and filters change inside one update bracket, so the reload that follows builds its statement
// from both together.
void TFrameViewBoard::ShowFromElement(TBaseElement* Element)
{
  FLists->Filters()->BeginUpdate();
  FLists->Filters()->ResetAll();
  FLists->Sender()->SetElement(Element);
  FLists->Sender()->SetAllow(Element != nullptr);
  FSortColumn = 3;
  FDescending = FDefaultDescending;
  VTree->Header()->SetSortColumn(3);
  VTree->Header()->SetSortDirection(FDescending ? sdDescending : sdAscending);
  FLists->Filters()->FilterChanged(nullptr);
  FLists->Filters()->EndUpdate();
}

// ---------------------------------------------------------------- the forum tree

void TFrameViewBoard::RefillForums()
{
  // Clearing and refocusing below raise focus events. While this flag is set ForumFocusChanged
  // ignores them; otherwise each refill would choose a forum and reload the list.
  FRefilling = true;
  ForumsTree->BeginUpdate();
  ForumsTree->Clear();
  std::vector<TForumElement*> forums;
  // Deleted forums and elements of other kinds are left out, and with no catalogue at all the tree
  // is simply empty.
  if (TBaseCatalog* cat = ForumsCatalogOf(FForums))
    for (int i = 0; i < cat->Count(); ++i)
      if (auto* f = dynamic_cast<TForumElement*>(cat->GetItem(i)); f && !f->IsDeleted()) forums.push_back(f);
  std::sort(forums.begin(), forums.end(),
            [](TForumElement* a, TForumElement* b) { return CompareElementNames(a, b) < 0; });
  PVirtualNode selected = nullptr;
  for (TForumElement* f : forums) {
    // The slot holds the forum's id itself, cast to a pointer, not an address. There is nothing to
    // free, and ForumOfNode turns it back into an element at each use.
    PVirtualNode n = ForumsTree->AddChild(nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(f->ID())));
    if (f->ID() == FForumId) selected = n;
  }
  ForumsTree->EndUpdate();
  // If the current forum is no longer in the catalogue, no row is selected, and FForumId keeps its
  // value.
  if (selected) {
    ForumsTree->SetFocusedNode(selected);
    ForumsTree->SetSelected(selected, true);
  }
  FRefilling = false;
}

namespace {

// Answers null for an empty node, for an id the catalogue no longer has, and for a tree whose
// owner is not this page, since the controller is reached through the owner.
TForumElement* ForumOfNode(TBaseVirtualTree* tree, PVirtualNode node)
{
  void** slot = node ? tree->GetNodeData(node) : nullptr;
  auto* page = dynamic_cast<TFrameViewBoard*>(tree->Owner());
  if (!slot || !page) return nullptr;
  const int id = static_cast<int>(reinterpret_cast<intptr_t>(*slot));
  TBaseCatalog* cat = ForumsCatalogOf(page->Controller());
  return cat ? dynamic_cast<TForumElement*>(cat->FindElement(id)) : nullptr;
}

}  // namespace

// Asked twice for a cell: first for the name, then for the static text behind it, "(3)" for three
// unread notices and nothing for none.
void TFrameViewBoard::ForumGetText(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex, TVTTextType Type,
                                   std::string& Text)
{
  TForumElement* f = ForumOfNode(Sender, Node);
  if (!f) return;
  if (Type == ttNormal)
    Text = f->GetName();
  else
    Text = f->UnreadCount() > 0 ? "(" + std::to_string(f->UnreadCount()) + ")" : std::string();
}

void TFrameViewBoard::ForumPaintText(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex,
                                     TVTTextType Type)
{
  TForumElement* f = ForumOfNode(Sender, Node);
  if (!f) return;
  if (Type == ttStatic) {
    Canvas->Font->SetColor(kUnreadCountColour);
  } else if (f->UnreadCount() > 0) {
    Canvas->Font->SetStyle(Canvas->Font->Style() + TFontStyles{fsBold});
  }
}

void TFrameViewBoard::ForumGetImage(TBaseVirtualTree* Sender, PVirtualNode Node, TVTImageKind Kind, TColumnIndex,
                                    bool&, int& Index)
{
  TForumElement* f = ForumOfNode(Sender, Node);
  if (!f || (Kind != ikNormal && Kind != ikSelected)) return;
  // 2 is a forum not subscribed. A subscribed one shows 1 while the controller is busy, 4 when the
  // controller already counts it among its subscribed forums, and 3 when it does not yet.
  int frame = 2;
  if (f->Subscribed) {
    if (FForums && FForums->IsBusy())
      frame = 1;
    else if (FForums && FForums->SubscribedForums().count(f->ID()))
      frame = 4;
    else
      frame = 3;
  }
  Index = GetResImageIndex("FORUM_IMAGES", frame);
}

void TFrameViewBoard::ForumFocusChanged(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex)
{
  if (FRefilling) return;
  if (TForumElement* f = ForumOfNode(Sender, Node)) SetForum(f->ID());
}

// Picks the forum asked for, else the first subscribed in the tree's order, else the first one.
// ForumId 0 asks for none in particular.
void TFrameViewBoard::SelectForum(int ForumId)
{
  PVirtualNode pick = nullptr, firstSubscribed = nullptr;
  for (PVirtualNode n = ForumsTree->GetFirstChild(nullptr); n; n = ForumsTree->GetNextSibling(n)) {
    TForumElement* f = ForumOfNode(ForumsTree, n);
    if (!f) continue;
    if (ForumId && f->ID() == ForumId) pick = n;
    if (!firstSubscribed && f->Subscribed) firstSubscribed = n;
  }
  if (!pick) pick = firstSubscribed ? firstSubscribed : ForumsTree->GetFirstChild(nullptr);
  if (!pick) return;
  ForumsTree->ClearSelection();
  ForumsTree->SetFocusedNode(pick);
  ForumsTree->SetSelected(pick, true);
  // Focusing the node may already have chosen the forum through the focus event, but no event
  // comes if it was focused before. The direct call covers that case, and SetForum returns early
  // if its work is done.
  if (TForumElement* f = ForumOfNode(ForumsTree, pick)) SetForum(f->ID());
}

void TFrameViewBoard::SetForum(int ForumId)
{
  // The forum counts as shown only if a statement has been built for it on an active page. An id
  // restored from the profile equals FForumId too, but still has to be loaded.
  if (ForumId == FForumId && FActive && !FLastQuery.empty()) return;
  FForumId = ForumId;
  // The importance column only for a forum that takes important notices.
  TForumElement* f = Forum();
  TVirtualTreeColumn* col = VTree->Header()->Columns()->Items(0);
  col->SetOptions(f && f->Important() ? col->Options() + TVTColumnOptions{coVisible}
                                      : col->Options() - TVTColumnOptions{coVisible});
  // The thread and the focused notice belong to the forum being left, so both are forgotten. The
  // reload then looks for an unread important notice instead of the old focus.
  FTopic = false;
  sbTopicFilter->SetDown(false);
  FRootSer = FRootNum = FParentSer = FParentNum = 0;
  FHasFocus = false;
  ReloadNotices();
}

// ---------------------------------------------------------------- the list

TBoardQueryInput TFrameViewBoard::QueryInput(bool WithSender)
{
  // Gathers the page's state for BuildBoardQuery. SenderList passes false for WithSender: the
  // authors on offer must not be narrowed by the author already chosen, or no other could be
  // picked.
  TBoardQueryInput in;
  in.ForumId = FForumId;
  in.Descending = FDescending;
  in.SortColumn = FSortColumn;
  // Without a known root the thread filter is left out, as it would ask for notices whose root is
  // 0, 0.
  in.Topic = FTopic && (FRootSer || FRootNum);
  in.RootServerId = FRootSer;
  in.RootNumber = FRootNum;
  in.ShowDeleted = FShowDeleted;
  if (FLists->Search()->IsActive()) {
    in.Search = true;
    in.SearchText = FLists->Search()->Text();
  }
  if (WithSender && FLists->Sender()->IsActive()) {
    in.Sender = true;
    in.SenderIds = SenderIdsOf(FLists->Sender()->Element());
  }
  return in;
}

void TFrameViewBoard::FiltersChanged(TObject*) { ReloadNotices(); }

// Drops the rows, opens a new set and gives the tree as many empty nodes as the set has records;
// Row reads them later. Then it finds the focused notice again. On an inactive page it returns at
// once, so setters may call it freely.
void TFrameViewBoard::ReloadNotices()
{
  if (!FActive || !FSet || !FForums || !FForums->Store()) return;
  // The store has moved to another database while the open set and the rows belong to the old one,
  // so the page is emptied rather than reloaded.
  if (FForums->Store()->Bridge() != FSetDatabase) {
    SetActive(false);
    return;
  }
  QElapsedTimer timer;
  timer.start();
  ReadTimer->SetEnabled(false);
  // -1 means the thread has not been counted yet; UpdateTopicButton counts it when next needed.
  FThreadCount = -1;
  // The highest chain number at load time. ApplyBatch asks for notices above it, so that those
  // loaded here are not added a second time.
  FMaxIncrement = FForums->Store()->GetMaxIncrementId();
  // Clearing the list reports the focus gone; the focused notice is still
  // the one to find again.
  const bool hadFocus = FHasFocus;
  const uint32_t ser = FFocusSer, num = FFocusNum;
  const int chain = FFocusChain;
  // Clear raises a focus change to no node, and ShowNotice marks the current notice read when it
  // leaves it. With no current notice a reload marks nothing.
  FCurrent = nullptr;
  VTree->BeginUpdate();
  VTree->Clear();
  VTree->EndUpdate();
  FHasFocus = hadFocus;
  FFocusSer = ser;
  FFocusNum = num;
  // The chain number serves one reload, through the local copy. Later ones go by server id and
  // number, which the focus event takes from the edited notice once it is found.
  FFocusChain = 0;
  const int previous = FRecordCount;
  FTopInserted = 0;
  FRecordCount = 0;
  // Inserted and removed rows are counted against the positions of one set, so both start afresh
  // with the new set.
  FRemoved.clear();
  FLastQuery = BuildBoardQuery(0, QueryInput(true));
  try {
    FSet->OpenLazy(FLastQuery);
    FRecordCount = FSet->RecordCount();
    WriteLog("board " + std::to_string(previous) + " ReloadAll " + std::to_string(timer.elapsed()) + " ms.");
  } catch (const std::exception& e) {
    // A failed statement leaves an empty list and a log line. The record count is then still 0,
    // and the searches below are skipped.
    WriteLog(std::string("board ReloadAll ERROR ") + e.what());
    FHasFocus = false;
    FSet->Close();
  }
  // The nodes are created without records, so even a large forum appears at once; the records
  // follow as rows are painted or asked for.
  VTree->SetRootNodeCount(static_cast<uint32_t>(std::max(FRecordCount, 0)));
  VTree->DoOwnAutoResize();
  int row = -1;
  if (FRecordCount > 0) {
    QElapsedTimer locate;
    locate.start();
    // An edited notice is sought first by its new chain number, and then, or if it was not edited,
    // by its server id and number.
    if (FHasFocus && chain > 0) row = FSet->FindByTwoFields("INCREMENT_ID", chain, "FORUM_ID", FForumId, true, -1);
    if (FHasFocus && row < 0)
      row = FSet->FindByTwoFields("MSG_SERID", static_cast<int>(FFocusSer), "MSG_NUMID", static_cast<int>(FFocusNum),
                                  true, -1);
    if (!FHasFocus)
      if (TForumElement* f = Forum(); f && f->ImportantUnread() > 0)
        // The oldest unread important notice, searched from the oldest end.
        row = FSet->FindByTwoFields("MSG_PRIORITY", 1, "MSG_FLAG_NEW", 1, !FDescending, -1);
    WriteLog("Locate " + std::to_string(locate.elapsed()) + " ms.");
  }
  PVirtualNode focus = nullptr;
  // The row becomes the matching node by its index. Index and set position agree here because no
  // row has been inserted or removed since the set was opened.
  if (row >= 0)
    for (PVirtualNode n = VTree->GetFirstChild(nullptr); n; n = VTree->GetNextSibling(n))
      if (static_cast<int>(n->Index) == row) {
        focus = n;
        break;
      }
  if (focus) {
    VTree->SetFocusedNode(focus);
    VTree->SetSelected(focus, true);
    VTree->ScrollIntoView(focus, true);
  } else {
    // With nothing to focus, an ascending list is scrolled to its end, where the newest notices
    // are; a descending one already begins with them.
    FHasFocus = false;
    Preview->Clear();
    if (!FDescending)
      if (PVirtualNode last = VTree->GetLastChild(nullptr)) VTree->ScrollIntoView(last, false);
  }
  RestartUpdateTimer(true);
}

// Serves both the lazy set and the batch query, so both must select the table's columns in the
// same order.
void TFrameViewBoard::FillRecord(TFVBRec& Rec, TBridgeSelect& Set)
{
  // Columns by position, in the creation script's order.
  Rec.ServerId = static_cast<uint32_t>(Set.FieldAsInt64(0));
  Rec.Number = static_cast<uint32_t>(Set.FieldAsInt64(1));
  Rec.Date = Set.FieldAsInt64(2);
  // A notice with any other status counts as deleted: it gets the flag, and its subject and text
  // stay empty.
  const bool present = Set.FieldAsInt(5) == kNoticePresent;
  Rec.Flags = static_cast<uint16_t>((Set.FieldAsInt(8) ? kBoardRowUnread : 0) |
                                    (present ? 0 : kBoardRowDeleted) |
                                    (Set.FieldAsInt(7) == 1 ? kBoardRowImportant : 0));
  // MSG_PRIORITY is column 7, MSG_FLAG_NEW column 8 (after MSG_ERROR_STR).
  Rec.SenderId = Set.FieldAsInt(9);
  Rec.ParentServerId = static_cast<uint32_t>(Set.FieldAsInt64(10));
  Rec.ParentNumber = static_cast<uint32_t>(Set.FieldAsInt64(11));
  Rec.RootServerId = static_cast<uint32_t>(Set.FieldAsInt64(15));
  Rec.RootNumber = static_cast<uint32_t>(Set.FieldAsInt64(16));
  Rec.IncrementId = Set.FieldAsInt(17);
  if (present) {
    // The subject is kept for a notice without a parent, which begins a thread. Replies leave it
    // empty, and GetText then shows their body in its place.
    if (Rec.ParentServerId == 0 && Rec.ParentNumber == 0) Rec.Subject = Set.FieldAsString(12);
    Rec.Text = BBCodeToPlainText(StripAddressPrefix(Set.FieldAsString(13)), kPreviewLimit, true);
  }
  if (TBaseCatalog* users = UsersCatalog()) Rec.Author = users->FindOrAddByID(Rec.SenderId);
  Rec.Loaded = true;
}

// Fills the record of a node that came from the set. Rows added by a batch bring their own record
// and do not come through here.
void TFrameViewBoard::ReadRow(PVirtualNode Node, TFVBRec& Rec)
{
  Rec = TFVBRec();
  Rec.Loaded = true;
  if (!FSet || !FSet->IsOpen()) return;
  // Turns the list index into a set position: rows inserted on top are taken off, then each
  // removed position at or below the result pushes it on by one. With 2 inserted, 1 and 3 removed
  // and index 5: 5 - 2 = 3, past 1 it is 4, past 3 it is 5. This needs FRemoved in ascending
  // order.
  int row = static_cast<int>(Node->Index) - FTopInserted;
  for (int removed : FRemoved)
    if (removed <= row) ++row;
  if (row < 0 || row >= FRecordCount) return;
  Rec.RecNo = row;
  try {
    // Record numbers in the set start at 1, the positions kept here at 0.
    FSet->SetRecNo(row + 1);
    FillRecord(Rec, *FSet);
  } catch (const std::exception& e) {
    // A row that cannot be read stays empty.
    WriteLog(std::string("board row ") + e.what());
    // The position outlives the failed read, so that RemoveRowNode can still enter it in FRemoved.
    // Without it the rows below would be read one place off.
    const int keep = Rec.RecNo;
    Rec = TFVBRec();
    Rec.Loaded = true;
    Rec.RecNo = keep;
  }
}

// The way to a node's record. The first call for a node reads the database and leaves the record
// in the node, which owns it until FreeNode; later calls just return it. Loops over the whole list
// should look at the slot instead, or they read the entire forum.
TFVBRec* TFrameViewBoard::Row(PVirtualNode Node)
{
  void** slot = Node ? VTree->GetNodeData(Node) : nullptr;
  if (!slot) return nullptr;
  if (!*slot) {
    auto* rec = new TFVBRec();
    ReadRow(Node, *rec);
    *slot = rec;
  }
  return static_cast<TFVBRec*>(*slot);
}

// Null when the notice is not in the list, for instance because a filter hides it or its row has
// been removed.
PVirtualNode TFrameViewBoard::FindNode(uint32_t ServerId, uint32_t Number)
{
  // Rows added since the load and rows already read first, then the set.
  for (PVirtualNode n = VTree->GetFirstChild(nullptr); n; n = VTree->GetNextSibling(n)) {
    void** slot = VTree->GetNodeData(n);
    auto* r = slot ? static_cast<TFVBRec*>(*slot) : nullptr;
    if (r && r->ServerId == ServerId && r->Number == Number) return n;
  }
  if (!FSet || !FSet->IsOpen() || FRecordCount == 0) return nullptr;
  const int row =
      FSet->FindByTwoFields("MSG_SERID", static_cast<int>(ServerId), "MSG_NUMID", static_cast<int>(Number), true, -1);
  // A removed row is still in the open set, so a hit there may have no node any more. The binary
  // search relies on FRemoved being sorted.
  if (row < 0 || std::binary_search(FRemoved.begin(), FRemoved.end(), row)) return nullptr;
  // The reverse of the sum in ReadRow. Position 5 with 2 rows inserted and 1 and 3 removed: 5 + 2
  // = 7, less one for each removed position before it, gives index 5.
  int index = row + FTopInserted;
  for (int removed : FRemoved)
    if (removed < row) --index;
  for (PVirtualNode n = VTree->GetFirstChild(nullptr); n; n = VTree->GetNextSibling(n))
    if (static_cast<int>(n->Index) == index) return n;
  return nullptr;
}

void TFrameViewBoard::RemoveRowNode(PVirtualNode Node)
{
  // The record is fetched while the node's index is still right: an unread row learns its set
  // position here, before the deletion shifts the rows below.
  TFVBRec* r = Row(Node);
  // A row from the set is entered in FRemoved at its sorted place. A row a batch put on top lowers
  // the insert count instead; one appended at the end of an ascending list changes neither, as no
  // set row stands after it.
  if (r && r->RecNo >= 0)
    FRemoved.insert(std::upper_bound(FRemoved.begin(), FRemoved.end(), r->RecNo), r->RecNo);
  else if (r && (r->Flags & kBoardRowAdded) && FDescending)
    --FTopInserted;
  // Forgotten before the node goes, so the focus change that deleting may raise does not try to
  // mark a dying row as read.
  if (Node == FCurrent) {
    FCurrent = nullptr;
    Preview->Clear();
  }
  VTree->DeleteNode(Node);
}

// Merges a loader batch into the open list: first the deletions, then the new notices, while the
// set stays as it was opened. The focus and the rows already read are kept.
void TFrameViewBoard::ApplyBatch(const std::set<std::pair<uint32_t, uint32_t>>& Deleted)
{
  if (!FActive || !FForums || !FForums->Store() || !FForums->Store()->IsOpen()) return;
  QElapsedTimer timer;
  timer.start();
  // Asked before rows are added, since afterwards the last row is a new one and no longer tells
  // whether the user was at the end.
  const bool follow = FollowsNewRows();
  bool added = false;
  VTree->BeginUpdate();
  for (const auto& [ser, num] : Deleted) {
    PVirtualNode n = FindNode(ser, num);
    TFVBRec* r = n ? Row(n) : nullptr;
    if (!r) continue;
    // A deleted notice is no longer unread, so showing it starts no read timer and leaves no read
    // mark.
    r->Flags = static_cast<uint16_t>((r->Flags | kBoardRowDeleted) & ~kBoardRowUnread);
    r->Subject.clear();
    r->Text.clear();
    // The notice being read stays, with its deletion shown.
    const bool reading = n == FCurrent && r->SenderId != UserId();
    if (!FShowDeleted && !reading)
      RemoveRowNode(n);
    else
      VTree->InvalidateNode(n);
  }
  // New notices: above the highest chain number shown.
  TBoardQueryInput in = QueryInput(true);
  in.MinIncrement = FMaxIncrement;
  try {
    TBridgeSelect q(FForums->Store()->Bridge());
    q.Open(BuildBoardQuery(0, in));
    std::vector<TFVBRec*> fresh;
    for (; !q.Eof(); q.Next()) {
      auto* rec = new TFVBRec();
      FillRecord(*rec, q);
      // The flag tells RemoveRowNode that the row has no place in the set.
      rec->Flags |= kBoardRowAdded;
      FMaxIncrement = std::max(FMaxIncrement, rec->IncrementId);
      fresh.push_back(rec);
    }
    if (FDescending) {
      // Each row goes before the first, so the batch is walked from its end to keep its order:
      // from 9, 8 first 8 is inserted, then 9 above it. They are placed above the older rows
      // whatever column the list is sorted by.
      for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
        PVirtualNode first = VTree->GetFirstChild(nullptr);
        if (first)
          VTree->InsertNode(first, amInsertBefore, *it);
        else
          VTree->AddChild(nullptr, *it);
        // Keeps the positions of the set's rows right: those below have just moved down by one.
        ++FTopInserted;
      }
    } else {
      // Rows appended at the end move no others, so nothing has to be counted. From here on the
      // nodes own the records.
      for (TFVBRec* rec : fresh) VTree->AddChild(nullptr, rec);
    }
    added = !fresh.empty();
  } catch (const std::exception& e) {
    WriteLog(std::string("board batch ERROR ") + e.what());
  }
  VTree->EndUpdate();
  if (added && follow) KeepNewRowsInView();
  WriteLog("board batch " + std::to_string(timer.elapsed()) + " ms.");
  RestartUpdateTimer(true);
}

bool TFrameViewBoard::FollowsNewRows()
{
  // New rows go to the bottom only when the oldest come first by date; the
  // hover preview, unless the text column is focused, keeps the list still.
  if (FSortColumn != 3 || FDescending || VTree->RootNodeCount() == 0) return false;
  if (FHoverPreview && VTree->FocusedColumn() != 6) return false;
  PVirtualNode last = VTree->GetLastChild(nullptr);
  const TRect r = last ? VTree->GetDisplayRect(last, NoColumn, false) : TRect();
  // The row's last pixel line (Bottom - 1) on screen: the view shows it
  // whole, its grid line at the edge.
  return !r.IsEmpty() && r.Bottom - 1 <= VTree->ClientHeight();
}

void TFrameViewBoard::KeepNewRowsInView()
{
  // The view moves up by the new rows, as far as the focused row may stay
  // on screen: the newest row at the bottom, or the focused one at the top.
  PVirtualNode last = VTree->GetLastChild(nullptr);
  if (!last) return;
  VTree->ScrollIntoView(last, false);
  PVirtualNode focus = VTree->FocusedNode();
  if (!focus) return;
  const TRect r = VTree->GetDisplayRect(focus, NoColumn, false);
  // An empty rectangle means the focused row has been scrolled out, a negative top that it is
  // partly cut off. In both cases it becomes the top row again.
  if (r.IsEmpty() || r.Top < 0) VTree->SetTopNode(focus);
}

// ---------------------------------------------------------------- focus, preview, read marks

bool TFrameViewBoard::IsThreadRow(const TFVBRec& Rec) const
{
  // Without the first test, rows whose root is 0, 0 would count as one thread while no thread is
  // known.
  return (FRootSer || FRootNum) && Rec.RootServerId == FRootSer && Rec.RootNumber == FRootNum;
}

void TFrameViewBoard::FocusNotice(PVirtualNode Node)
{
  // The list allows several selected rows, so the old selection is dropped first; otherwise the
  // commands would act on it as well. Null leaves nothing focused or selected.
  VTree->ClearSelection();
  VTree->SetFocusedNode(Node);
  if (Node) VTree->SetSelected(Node, true);
}

// Follows the focus, by the user or by ReloadNotices: it shows the notice, remembers its number
// for the next reload and its root and parent for the tint, and asks for a button update.
void TFrameViewBoard::FocusChanged(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex)
{
  // A click while hovering moves to the text column, so the focused notice
  // stays in the preview.
  if (FHoverPreview && Node && VTree->FocusedColumn() != 6) VTree->SetFocusedColumn(6);
  FHover = nullptr;
  ShowNotice(Node);
  TFVBRec* r = Row(Node);
  // A row that could not be read has number 0. It changes neither the remembered focus nor the
  // thread.
  if (r && r->Number) {
    FHasFocus = true;
    FFocusSer = r->ServerId;
    FFocusNum = r->Number;
    // Moving within a thread keeps its count; another root makes it unknown, to be counted at the
    // next button update.
    if (r->RootServerId != FRootSer || r->RootNumber != FRootNum) FThreadCount = -1;
    FRootSer = r->RootServerId;
    FRootNum = r->RootNumber;
    FParentSer = r->ParentServerId;
    FParentNum = r->ParentNumber;
    // The parent may have been edited since: its current version.
    if ((FParentSer || FParentNum) && FForums && FForums->Store() && FForums->Store()->IsOpen()) {
      try {
        // Holds the bridge for the query and the reading of its result.
        TBridgeLock lock(*FForums->Store()->Bridge());
        TBridgeSelect q(FForums->Store()->Bridge());
        // If parent 50 was replaced by 72, the list shows 72 and the reply still names 50. The
        // tint compares rows with these fields, so they take the number now in the list.
        q.Open("SELECT MSG_CURRSERID, MSG_CURRNUMID FROM FORUM_EDITEDMESG WHERE MSG_SERID=" +
               std::to_string(FParentSer) + " AND MSG_NUMID=" + std::to_string(FParentNum));
        if (!q.Eof()) {
          FParentSer = static_cast<uint32_t>(q.FieldAsInt64(0));
          FParentNum = static_cast<uint32_t>(q.FieldAsInt64(1));
        }
      } catch (const std::exception& e) {
        WriteLog(std::string("board parent ") + e.what());
      }
    }
  } else if (!Node) {
    FHasFocus = false;
    // While the list shows one thread its root is kept even without a focus, because the next
    // statement is built from it.
    if (!FTopic) FRootSer = FRootNum = FParentSer = FParentNum = 0;
  }
  // The tint depends on the focused notice, so rows other than the two that changed focus have to
  // be painted again.
  VTree->Invalidate();
  RestartUpdateTimer(true);
}

// Puts the notice in the preview and makes it the current one. Both focus and hover come here, and
// null empties the preview.
void TFrameViewBoard::ShowNotice(PVirtualNode Node)
{
  // Showing the same notice again would restart its read delay and lose the preview's scroll
  // position.
  if (Node && Node == FCurrent) return;
  ReadTimer->SetEnabled(false);
  // The notice being left is marked read here, even if the read delay has not run out.
  if (FCurrent) MarkRowRead(Row(FCurrent), FCurrent);
  if (Node != FHover) FHover = nullptr;
  FCurrent = Node;
  Preview->Clear();
  TFVBRec* r = Row(Node);
  if (r && r->Number) {
    std::string text;
    if (r->Deleted()) {
      text = W("Объявление удалено автором");
    } else if (FForums && FForums->Store()) {
      TStoredNotice n;
      // Read anew from the store, since the row holds shortened plain text without its markup. If
      // the store does not have it, the preview stays empty.
      if (FForums->Store()->GetNotice(r->ServerId, r->Number, n)) {
        text = n.Subject.empty() ? n.Body : "[b]" + n.Subject + "[/b]\r\n" + n.Body;
        // A later change date adds a grey line with a link that carries the notice's number and
        // shows the time of the change.
        if (n.DateMod > n.DateBeg)
          text += Format(W("\r\n[i][color=gray]Последний раз редактировалось [url=about.boardmsg:%s]%s[/url]").c_str(),
                         FormatMsgNumber(r->ServerId, r->Number).c_str(),
                         FormatShortDateTime(LocalOf(n.DateMod)).c_str()) +
                  "[/color][/i]";
      }
      // The delay starts for unread notices alone; it was stopped above, so it counts from this
      // notice.
      if (r->Unread()) ReadTimer->SetEnabled(true);
    }
    TKYVManager* m = GetKYVManager();
    AddBBCodeText(Preview, text, m ? m->BaseStyle : 0, true, kBBAllOptions, false);
  }
  // The text was added without being laid out, so one layout and one repaint follow, for an
  // emptied preview as well.
  Preview->Reformat(false);
  Preview->Invalidate();
}

void TFrameViewBoard::MarkRowRead(TFVBRec* Rec, PVirtualNode Node)
{
  // Both the timer and leaving a notice come here, so one already read returns without touching
  // the store or the counts.
  if (!Rec || !Rec->Unread() || !FForums || !FForums->Store() || !FForums->Store()->IsOpen()) return;
  TForumStore* store = FForums->Store();
  // The counts go down only if the store changed a row. A notice marked read by other means is
  // then not subtracted twice.
  if (store->SetNoticeUnread(Rec->ServerId, Rec->Number, false) > 0) {
    TStoredNotice n;
    if (TForumElement* f = Forum()) {
      // The counts are kept on the forum element and stop at 0, as they may already have been
      // lowered elsewhere.
      if (Rec->Important()) f->SetImportantUnread(std::max(0, f->ImportantUnread() - 1));
      f->SetUnreadCount(std::max(0, f->UnreadCount() - 1));
    }
    store->AddReadMark(Rec->ServerId, Rec->Number, kForumReadHere, Rec->Date);
    ForumsTree->Invalidate();
  }
  // The row turns read even when the statement failed (its mark is then
  // missing); the report waits for the next quiet period.
  FForums->ReadingSynch().Arm();
  Rec->Flags = static_cast<uint16_t>(Rec->Flags & ~kBoardRowUnread);
  if (Node) VTree->InvalidateNode(Node);
}

void TFrameViewBoard::MarkCurrentRead()
{
  ReadTimer->SetEnabled(false);
  if (FCurrent) MarkRowRead(Row(FCurrent), FCurrent);
}

void TFrameViewBoard::ReadTimerTick(TObject*) { MarkCurrentRead(); }

// ---------------------------------------------------------------- cells

void TFrameViewBoard::GetText(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex Column, TVTTextType Type,
                              std::string& Text)
{
  // This is where most records are read: the tree asks for the text of the rows it paints, and Row
  // loads those seen for the first time.
  TFVBRec* r = Row(Node);
  Text.clear();
  if (!r || !r->Number) return;
  // A reply has no subject, so its body is already the normal text and must not be repeated behind
  // it.
  if (Type == ttStatic) {
    // Behind a thread's subject: the body, or the deletion.
    if (Column == 6 && !r->Subject.empty()) Text = r->Text;
    return;
  }
  switch (Column) {
    // The equals sign marks the user's own notices; GetHint explains it in words.
    case 1: Text = r->SenderId == UserId() ? "=" : ""; break;
    case 2: Text = FormatDateTime("hh:nn", LocalOf(r->Date)); break;
    case 3: Text = FormatDateTime("dd.mm.yy", LocalOf(r->Date)); break;
    case 4: Text = ElementName(r->Author); break;
    case 5: Text = OrgName(r->Author); break;
    case 6:
      if (r->Deleted())
        Text = W("Объявление удалено автором");
      else
        Text = r->Subject.empty() ? r->Text : r->Subject;
      break;
    default: break;
  }
}

void TFrameViewBoard::PaintText(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                TVTTextType Type)
{
  TFVBRec* r = Row(Node);
  if (!r) return;
  // A selected row takes the highlight colours when the list itself has the focus; in an unfocused
  // list it keeps its ordinary text colours.
  const bool selected = VTree->Selected(Node) && VTree->Focused();
  if ((Column == 2 || Column == 3) && r->Unread()) Canvas->Font->SetStyle(Canvas->Font->Style() + TFontStyles{fsBold});
  if (Column == 6 && Type == ttNormal && !r->Subject.empty()) {
    Canvas->Font->SetStyle(Canvas->Font->Style() + TFontStyles{fsBold});
    if (!selected) Canvas->Font->SetColor(kSubjectGrey);
  }
  if (Column == 6 && Type == ttStatic) Canvas->Font->SetColor(selected ? clHighlightText : clWindowText);
  // Set last, so that grey wins over the colours chosen above for a deleted notice.
  if (Column == 6 && r->Deleted()) Canvas->Font->SetColor(selected ? clHighlightText : clGrayText);
}

// Paints in layers, each over the one before: the row's stripe or hover colour, the thread tint,
// then the age colour of the time cell. Selected rows are left to the tree.
void TFrameViewBoard::BeforeCellPaint(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                      TRect Rect)
{
  TFVBRec* r = Row(Node);
  if (!r || VTree->Selected(Node)) return;
  TColor row = Node == FHover ? kHoverColour : Node->Index % 2 ? ListColors().OddLine : ListColors().EvenLine;
  Canvas->Brush->Color = row;
  Canvas->FillRect(Rect);
  // The thread of the focused notice: its parent and the other notices
  // tinted in the author columns, fading out over the text.
  const bool parent = (FParentSer || FParentNum) && r->ServerId == FParentSer && r->Number == FParentNum;
  if (parent || IsThreadRow(*r)) {
    if (Column == 4 || Column == 5) {
      Canvas->Brush->Color = kThreadTint;
      Canvas->FillRect(Rect);
    } else if (Column == 6) {
      // The parent fades over 200 pixels and the other notices of the thread over 33, so the one
      // being answered stands out. A narrower cell limits both.
      const int width = std::min(Rect.Width(), parent ? 200 : 33);
      DrawGradientRect(Canvas, TRect{Rect.Left, Rect.Top, Rect.Left + width, Rect.Bottom}, kThreadTint, row, 1);
    }
  }
  TColor age;
  if (Column == 2 && GetMsgAgeColor(LocalOf(r->Date), age)) {
    Canvas->Brush->Color = age;
    Canvas->FillRect(Rect);
  }
}

void TFrameViewBoard::GetImage(TBaseVirtualTree*, PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column, bool&,
                               int& Index)
{
  TFVBRec* r = Row(Node);
  if (!r || (Kind != ikNormal && Kind != ikSelected)) return;
  if (Column == 0 && r->Important()) Index = GetResImageIndex("FLAG_IMPORTANT", 1);
  if (Column == 1 && r->Unread()) Index = GetResImageIndex("FORUM_IMG_EX", 2);
}

// Also called by TreeMouseMove for the status bar. Own notices and dates get their own wording, a
// user his hint text; elsewhere the full text is given if the cell cuts it off.
void TFrameViewBoard::GetHint(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex Column, std::string& Hint)
{
  TFVBRec* r = Row(Node);
  Hint.clear();
  if (!r || !r->Number) return;
  if (Column == 1 && r->SenderId == UserId())
    Hint = W("объявление от Вас");
  else if (Column == 2 || Column == 3)
    Hint = FormatDateTime("hh:nn:ss dd.mm.yy", LocalOf(r->Date));
  else if (Column == 4) {
    if (auto* u = dynamic_cast<TUserElement*>(r->Author)) Hint = u->GetHintText();
  } else if (VTree->IsTextCut(Node, Column))
    GetText(VTree, Node, Column, ttNormal, Hint);
}

void TFrameViewBoard::FreeNode(TBaseVirtualTree*, PVirtualNode Node)
{
  // The hovered and the current node are kept as bare pointers, so they are dropped before the
  // node's memory goes.
  if (Node == FHover) FHover = nullptr;
  if (Node == FCurrent) {
    FCurrent = nullptr;
    Preview->Clear();
  }
  if (void** slot = VTree->GetNodeData(Node); slot && *slot) {
    delete static_cast<TFVBRec*>(*slot);
    *slot = nullptr;
  }
}

void TFrameViewBoard::SortBy(int Column)
{
  // The status and organization columns have no sort key in BuildBoardQuery, so clicks on them are
  // ignored.
  if (Column != 0 && Column != 3 && Column != 4 && Column != 6 && Column != 2) return;
  // Time and date are one value. A click on the time sorts by date, and turns the order round if
  // the list was already sorted so.
  if (Column == 2) Column = 3;
  // The same column again reverses the order; a new one keeps the present direction.
  if (FSortColumn == Column) FDescending = !FDescending;
  FSortColumn = Column;
  VTree->Header()->SetSortColumn(Column);
  VTree->Header()->SetSortDirection(FDescending ? sdDescending : sdAscending);
  ReloadNotices();
}

void TFrameViewBoard::HeaderClick(TVTHeader*, TColumnIndex Column, TMouseButton Button, TShiftState Shift, int, int)
{
  if (Button == mbLeft && Shift.Empty()) SortBy(Column);
}

void TFrameViewBoard::TreeDblClick(TObject*)
{
  TFVBRec* r = Row(VTree->FocusedNode());
  if (!r || !r->Number) return;
  // The focused column decides: the text opens a reply, the author or organization cell its
  // information. Cells without an author or organization do nothing.
  const TColumnIndex c = VTree->FocusedColumn();
  if (c == 6)
    ReplyNotice();
  else if (c == 4 && r->Author)
    ExecuteElementAction("actRunInformationByElement", r->Author, 0, 0);
  else if (c == 5)
    if (auto* u = dynamic_cast<TUserElement*>(r->Author); u && u->HasOrganization())
      ExecuteElementAction("actRunInformationByElement", u->GetOrganization(), 0, 0);
}

void TFrameViewBoard::HoverNotice(PVirtualNode Node)
{
  // While the text column is focused the focused notice stays in view.
  if (!FHoverPreview || VTree->FocusedColumn() == 6) return;
  if (!Node) {
    // Leaving the rows: the focused notice again.
    FHover = nullptr;
    ShowNotice(VTree->FocusedNode());
    return;
  }
  if (Node == FHover) return;
  // The order matters: ShowNotice drops a hovered node that differs from the one it shows, so the
  // new one is recorded after the call. Hovering counts as reading, since it starts the read delay
  // and marks the notice it leaves.
  ShowNotice(Node);
  FHover = Node;
  VTree->Invalidate();
}

void TFrameViewBoard::TreeMouseMove(TObject*, TShiftState, int X, int Y)
{
  THitInfo hit;
  VTree->GetHitTestInfoAt(X, Y, hit);
  HoverNotice(hit.HitNode);
  if (!FProgress) return;
  std::string hint;
  if (hit.HitNode) GetHint(VTree, hit.HitNode, hit.HitColumn, hint);
  // Off the rows the hint is empty, which clears the status text.
  FProgress->GetReport(0)->SetStatusText(hint);
}

void TFrameViewBoard::BarResize(TObject*) { FitToolBar(); }

// Lays the bar out from left to right. If the controls do not fit beside the thread button, the
// wide ones shrink by one factor; the rest keep their width.
void TFrameViewBoard::FitToolBar()
{
  // needed: every control at its own width; fixed: what does not shrink.
  int needed = 6, fixed = 6;
  // Check boxes and the buttons that show only a picture keep their width.
  auto shrinks = [](const TNatural& n) { return !dynamic_cast<TCheckBox*>(n.Control) && n.Width > 30; };
  for (const TNatural& n : FNatural) {
    needed += n.Width + 2;
    if (!shrinks(n)) fixed += n.Width + 2;
  }
  const int room = pBarNotices->ClientWidth() - sbTopicFilter->Width() - 6;
  // The lacking pixels are shared among those that may shrink. With the constructor's widths
  // needed is 738 and fixed 100; a bar of 700 leaves 700 - 110 - 6 = 584, so the factor is 1 - 154
  // / 638, about 0.76, and an 88 pixel button becomes 66. It does not fall below 0.3, and the test
  // of needed against fixed prevents a division by zero.
  const double scale = room >= needed || needed <= fixed ? 1.0
                                                         : std::max(0.3, 1.0 - double(needed - room) / (needed - fixed));
  int left = 3;
  for (const TNatural& n : FNatural) {
    const int width = shrinks(n) ? std::max(16, int(n.Width * scale)) : n.Width;
    n.Control->SetBounds(left, n.Control->Top(), width, n.Control->Height());
    left += width + 2;
  }
  // The search edit ends 6 pixels before the thread button when squeezed.
  if (scale < 1.0) eBrdSearch->SetWidth(std::max(30, sbTopicFilter->Left() - 6 - eBrdSearch->Left()));
}

// A key set to 0 counts as handled, so the tree does nothing more with it. The keys are the
// shortcuts shown in the menu.
void TFrameViewBoard::TreeKeyDown(TObject*, uint16_t& Key, TShiftState Shift)
{
  if (Key == VK_DELETE && Shift.Contains(ssAlt)) {
    Key = 0;
    DeleteSelected(false);
  } else if (Key == 'R' && Shift.Contains(ssCtrl)) {
    Key = 0;
    DeleteSelected(true);
  } else if (Key == 'C' && Shift.Contains(ssCtrl)) {
    Key = 0;
    CopySelected();
  } else if (Key == VK_F1 + 8 && Shift.Empty()) {
    Key = 0;
    FLists->Filters()->ResetAll();
  }
}

void TFrameViewBoard::SenderList(TObject*, TElements& List)
{
  // Only those who wrote under the other filters, with their parents.
  TElements present;
  TADOSimpleBridge* db = FForums && FForums->Store() ? FForums->Store()->Bridge() : nullptr;
  TBaseCatalog* users = UsersCatalog();
  if (TADOSimpleBridge::IsConnected(db) && users) {
    try {
      TBridgeSelect q(db);
      // The distinct senders under the present forum, thread, search and deletion settings,
      // without the author filter itself.
      q.Open("SELECT DISTINCT SENDER_ID FROM FORUM_MESGLIST WHERE " + BuildBoardQuery(2, QueryInput(false)));
      for (; !q.Eof(); q.Next())
        if (TBaseElement* e = users->FindOrAddByID(q.FieldAsInt(0))) present.push_back(e);
    } catch (const std::exception& e) {
      WriteLog(std::string("board SenderList ") + e.what());
    }
  }
  // Cuts the offered list down to those authors and the branches that lead to them. The entry for
  // everybody is put in afterwards, because it is no author and would not survive the cut.
  IntersectWithAncestors(List, present, true);
  List.insert(List.begin(), FLists->All());
}

// ---------------------------------------------------------------- buttons and commands

std::vector<PVirtualNode> TFrameViewBoard::OwnSelected()
{
  // All or nothing: one row that is foreign, deleted or unreadable empties the answer, so three
  // own rows and one foreign give no rows at all. The delete and prolong commands then do nothing
  // rather than act on a part of the selection.
  std::vector<PVirtualNode> out;
  for (PVirtualNode n : VTree->GetSortedSelection()) {
    TFVBRec* r = Row(n);
    if (!r || !r->Number || r->Deleted() || r->SenderId != UserId()) return {};
    out.push_back(n);
  }
  return out;
}

// The update without delay; it also cancels one that is waiting.
void TFrameViewBoard::UpdateButtons()
{
  FUpdatesPending = 0;
  UpdateTimer->SetEnabled(false);
  UpdateCommandButtons();
  UpdateTopicButton();
}

bool TFrameViewBoard::UpdatePending() const { return UpdateTimer->Enabled(); }

void TFrameViewBoard::RestartUpdateTimer(bool Pending)
{
  // Pending tells a real change from mere scrolling. A scroll that comes after a change restarts
  // the delay but keeps the count, so the command buttons are still updated.
  if (Pending) ++FUpdatesPending;
  // Switching off and on starts the interval again from zero.
  UpdateTimer->SetEnabled(false);
  UpdateTimer->SetEnabled(true);
}

void TFrameViewBoard::UpdateTimerTick(TObject*)
{
  UpdateTimer->SetEnabled(false);
  // Scrolling alone leaves the command buttons as they are.
  if (FUpdatesPending > 0) {
    FUpdatesPending = 0;
    UpdateCommandButtons();
  }
  UpdateTopicButton();
}

void TFrameViewBoard::TreeScrolled(TBaseVirtualTree*, int, int) { RestartUpdateTimer(false); }

void TFrameViewBoard::UpdateCommandButtons()
{
  // An inactive page has no forum here, which disables all three buttons.
  TForumElement* f = FActive ? Forum() : nullptr;
  TFVBRec* focused = Row(VTree->FocusedNode());
  const bool own = !OwnSelected().empty();
  sbNewNotice->SetEnabled(f != nullptr);
  sbReplyNotice->SetEnabled(f && focused && focused->Number && !focused->Deleted());
  sbDelNotice->SetEnabled(f && own);
}

// Walks from the top row to the first one below the window's edge. Those rows are on screen, so
// reading them loads little or nothing new.
int TFrameViewBoard::ThreadRowsOnScreen()
{
  int shown = 0;
  const int height = VTree->ClientHeight();
  for (PVirtualNode n = VTree->TopNode(); n; n = VTree->GetNextSibling(n)) {
    const TRect r = VTree->GetDisplayRect(n, NoColumn, false);
    if (r.IsEmpty() || r.Top >= height) break;
    if (TFVBRec* rec = Row(n); rec && IsThreadRow(*rec) && !rec->Deleted()) ++shown;
  }
  return shown;
}

void TFrameViewBoard::UpdateTopicButton()
{
  // The thread button: enabled when the thread holds more than this
  // notice; bold while the rows on screen show fewer of its notices than
  // it holds.
  if (FTopic) {
    sbTopicFilter->SetEnabled(true);
    sbTopicFilter->Font()->SetStyle(sbTopicFilter->Font()->Style() - TFontStyles{fsBold});
    return;
  }
  TFVBRec* focused = Row(VTree->FocusedNode());
  // Counting asks the store, so the number is kept until another thread is focused or the list is
  // reloaded.
  if (FThreadCount < 0 && (FRootSer || FRootNum) && FForums && FForums->Store())
    FThreadCount = FForums->Store()->CountThreadNotices(FRootSer, FRootNum);
  // A live focused notice is itself one of the thread, so a second is needed for the filter to
  // show more. With no focused row, or a deleted one, a single notice is enough.
  const int need = !focused || focused->Deleted() ? 1 : 2;
  sbTopicFilter->SetEnabled(FThreadCount >= need);
  // A thread still uncounted has -1: the shown number is then 0, which is not below -1, so the
  // button is neither enabled nor bold.
  const int shown = FThreadCount > 0 ? ThreadRowsOnScreen() : 0;
  TFontStyles style = sbTopicFilter->Font()->Style();
  sbTopicFilter->Font()->SetStyle(shown < FThreadCount ? style + TFontStyles{fsBold} : style - TFontStyles{fsBold});
}

void TFrameViewBoard::ColumnDividerDblClick(TVTHeader*, TColumnIndex Column)
{
  // The text column takes the width of its widest cell.
  if (Column != 6) return;
  VTree->Header()->Columns()->Items(6)->SetWidth(TextColumnWidestCell());
}

int TFrameViewBoard::TextColumnWidestCell()
{
  // As the cell is drawn: 2 pixels in, the text between its margins, a
  // thread's body 3 margins behind its subject, the grid line after. Only
  // the rows read so far (every row that was on screen) count: the list
  // never reads the whole forum.
  const int margin = VTree->TextMargin();
  int widest = 0;
  for (PVirtualNode n = VTree->GetFirst(); n; n = VTree->GetNext(n)) {
    if (void** slot = VTree->GetNodeData(n); !slot || !*slot) continue;
    const int text = VTree->GetNodeTextWidth(n, 6, ttNormal);
    const int behind = VTree->GetNodeTextWidth(n, 6, ttStatic);
    // With a margin of 4, a subject of 100 pixels and a body of 50 need 2 + 100 + 16 + 50 + 1 =
    // 169; the subject alone needs 2 + 100 + 8 + 1 = 111.
    widest = std::max(widest, 2 + text + (behind > 0 ? 4 * margin + behind : 2 * margin) + 1);
  }
  return widest;
}

bool TFrameViewBoard::Confirm(const std::string& Text)
{
  // A handler set from outside replaces the dialog and its answer; ShowError works the same way
  // for messages.
  return OnConfirm ? OnConfirm(Text) : MessageDlg(Text, mtConfirmation, {mbYes, mbCancel}) == mrYes;
}

void TFrameViewBoard::ShowError(const std::string& Text)
{
  if (OnError)
    OnError(Text);
  else
    MessageDlg(Text, mtWarning, {mbOK});
}

// Run before an editor opens. For a forum not yet subscribed it writes "1" under the forum's id in
// the subscription object. True means that the editor may open, even if there was no object to
// write to; false means there is no usable forum.
bool TFrameViewBoard::EnsureSubscribed(TForumElement* Forum)
{
  if (!Forum || Forum->IsDeleted()) return false;
  if (!Forum->Subscribed)
    if (TOnlineObjInfo* object = SubscriptionObject ? SubscriptionObject() : nullptr) {
      object->Tags().DropEmpty = false;
      object->Tags().SetValue(std::to_string(Forum->ID()), "1");
    }
  return true;
}

void TFrameViewBoard::NewNotice()
{
  TForumElement* f = Forum();
  if (EnsureSubscribed(f)) ShowNoticeEditor(kNoticeNew, f, nullptr, FForums);
}

void TFrameViewBoard::ReplyNotice()
{
  TForumElement* f = Forum();
  TFVBRec* r = Row(VTree->FocusedNode());
  TStoredNotice n;
  // The editor needs the full notice with its markup, so it is read from the store; the row holds
  // just shortened text. If it is gone, no editor opens.
  if (!r || !r->Number || !FForums || !FForums->Store() || !FForums->Store()->GetNotice(r->ServerId, r->Number, n))
    return;
  if (EnsureSubscribed(f)) ShowNoticeEditor(kNoticeReply, f, &n, FForums);
}

void TFrameViewBoard::EditNotice()
{
  TForumElement* f = Forum();
  TFVBRec* r = Row(VTree->FocusedNode());
  TStoredNotice n;
  // The menu disables this item by similar rules, but the focused row is checked again because it
  // need not be the selected one.
  if (!r || !r->Number || r->Deleted() || r->SenderId != UserId() || !FForums || !FForums->Store() ||
      !FForums->Store()->GetNotice(r->ServerId, r->Number, n))
    return;
  if (EnsureSubscribed(f)) ShowNoticeEditor(kNoticeEdit, f, &n, FForums);
}

// Deleting and prolonging differ in the question asked and in a flag to the controller; both need
// a selection made up of the user's own live notices.
void TFrameViewBoard::DeleteSelected(bool Prolong)
{
  std::vector<PVirtualNode> nodes = OwnSelected();
  if (nodes.empty() || !FForums || !FForums->Store()) return;
  std::vector<TStoredNotice> notices;
  for (PVirtualNode n : nodes) {
    TFVBRec* r = Row(n);
    TStoredNotice s;
    // A notice that the store no longer has is left out, so the number in the question is that of
    // the notices really sent.
    if (FForums->Store()->GetNotice(r->ServerId, r->Number, s)) notices.push_back(s);
  }
  // Newest first.
  std::sort(notices.begin(), notices.end(), [](const TStoredNotice& a, const TStoredNotice& b) {
    return a.DateBeg != b.DateBeg ? a.DateBeg > b.DateBeg : a.Number > b.Number;
  });
  TProfileIniRef ini;
  // Prolonging is confirmed in any case; the question before a deletion can be switched off in the
  // settings.
  if (Prolong || ini->RestoreBoolSetting("ChShowWarningDelNotice", true)) {
    const std::string text = W(Prolong ? "Продлить" : "Удалить") + " " + NoticeCountText(int(notices.size())) + "?";
    if (!Confirm(text)) return;
  }
  std::string error;
  // The completion may come after the page is gone.
  std::weak_ptr<TFrameViewBoard*> alive = FAlive;
  auto done = [alive](TIdJob* job) {
    // The lock fails once the cell is freed, and the pointer in it is null once the destructor has
    // begun, so both are checked before the page is used.
    if (auto p = alive.lock(); p && *p) (*p)->SendDone(job);
  };
  // False means that nothing was sent, and the reason is shown now. Errors that come up after
  // sending arrive through SendDone.
  if (!FForums->DeleteNotices(notices, Forum(), error, Prolong, done))
    ShowError(error.empty() ? W("Внутренняя ошибка программы. Объявление не отправлено") : error);
}

void TFrameViewBoard::BusMessage(TObject*, TMessage& Message)
{
  switch (Message.Msg) {
    case RM_USER_CHANGING:
      // The rows read from the leaving user's database go with it.
      SetActive(false);
      break;
    case RM_CATALOG_CHANGED:
      // 9 is the number of the forums catalogue, the same that ForumsCatalogOf asks for; changes
      // to other catalogues do not concern the tree.
      if (Message.WParam == 9) RefillForums();
      break;
    case RM_ONLINEOBJ_LOADED:
    case RM_ONLINEOBJ_CHANGED:
      // A subscription changes the pictures and not the list of forums, so a repaint is enough.
      if (Message.WParam == static_cast<intptr_t>(kForumSubscriptionTypeCode)) ForumsTree->Invalidate();
      break;
    case RM_TERMINAL_PARAMS_CHANGED:
      if (Message.WParam == 1) RestoreLayout();
      break;
    default:
      break;
  }
}

void TFrameViewBoard::SendDone(TIdJob* Job)
{
  // Success is silent; a message appears only for a job that ended with an error.
  if (!Job || !Job->HasError()) return;
  auto* group = dynamic_cast<TGroupOfJobs*>(Job);
  ShowError(group ? group->GetErrorText() : Job->ErrorText());
}

// Removes old notices straight from the store, whoever wrote them. Unlike the deletion of selected
// notices, its question cannot be switched off.
void TFrameViewBoard::DeleteOlder(int64_t Seconds)
{
  if (!FForums || !FForums->Store() || !FForumId) return;
  // One week at a present time of 1700000000 gives 1700000000 - 604800 = 1699395200. The question
  // shows this moment in local time.
  const int64_t cutoff = SyncTagsUtcNow() - Seconds;
  const std::string text = Format(W("Внимание! Будут удалены все объявления от всех участников форума,\r\n"
                                    "выставленные раньше %s. Продолжить?")
                                      .c_str(),
                                  FormatDateTime("dd.mm.yyyy hh:nn", LocalOf(cutoff)).c_str());
  if (!Confirm(text)) return;
  // With nothing deleted the counts and the list are still right and are left alone. Otherwise the
  // counts are made anew, as the deleted notices may have been unread.
  if (FForums->Store()->DeleteOlderNotices(FForumId, cutoff) > 0) {
    FForums->RecountUnread();
    ForumsTree->Invalidate();
    ReloadNotices();
  }
}

void TFrameViewBoard::MarkAllRead()
{
  if (!FForums || !FForumId) return;
  // Acts on the whole forum, not just on the rows that the filters let through, so both counts can
  // be set to 0 without counting again.
  if (FForums->ReadingSynch().MarkForumRead(FForumId) > 0) {
    if (TForumElement* f = Forum()) {
      f->SetUnreadCount(0);
      f->SetImportantUnread(0);
    }
    ForumsTree->Invalidate();
    ReloadNotices();
  }
}

std::string TFrameViewBoard::LineOf(PVirtualNode Node, int64_t Today)
{
  TFVBRec* r = Row(Node);
  TStoredNotice n;
  // An empty answer stands for a row that cannot be exported; SelectedLines leaves such rows out.
  if (!r || !r->Number || !FForums || !FForums->Store() || !FForums->Store()->GetNotice(r->ServerId, r->Number, n))
    return {};
  return NoticeExportLine(n.DateBeg, Today, ElementName(r->Author), n.Subject, n.Body);
}

std::vector<std::string> TFrameViewBoard::SelectedLines()
{
  std::vector<std::string> lines;
  // Taken once, so that a copy made around midnight dates its lines by one rule. The lines follow
  // the order of the list, not that in which they were selected.
  const int64_t today = StartOfToday();
  for (PVirtualNode node : VTree->GetSortedSelection())
    if (std::string line = LineOf(node, today); !line.empty()) lines.push_back(line);
  return lines;
}

bool TFrameViewBoard::ExportSelected()
{
  const std::vector<std::string> lines = SelectedLines();
  // False without opening the dialog when there is nothing to export.
  if (lines.empty()) return false;
  TSaveDialogRequest request;
  request.Title = W("Экспорт выделенных объявлений");
  request.DefaultExt = "txt";
  request.Filter = "TXT|*.txt";
  TForumElement* f = Forum();
  request.FileName = BoardExportFileName(f ? f->GetName() : std::string());
  // Each notice is followed by an empty line.
  std::vector<std::string> blocks;
  for (const std::string& line : lines) {
    blocks.push_back(line);
    blocks.push_back("");
  }
  return ExportLinesToChosenFile(request, blocks, [this](const std::string& text) { ShowError(text); });
}

void TFrameViewBoard::CopySelected() { CopyLinesToClipboard(SelectedLines()); }

void TFrameViewBoard::SetShowDeleted(bool On)
{
  FShowDeleted = On;
  // Sets the button as well, so it stays right when the setting is changed from code and not by a
  // click.
  sbTogleDelViewInNotices->SetDown(On);
  ReloadNotices();
}

void TFrameViewBoard::SetTopic(bool On)
{
  // The filter needs a known root. Without one the request is dropped, and the button is released
  // again on the next line.
  FTopic = On && (FRootSer || FRootNum);
  sbTopicFilter->SetDown(FTopic);
  ReloadNotices();
}

void TFrameViewBoard::ShowSubscriptions()
{
  ShowSubscriptionPanel(sbDoSubscribe, ForumsCatalogOf(FForums), SubscriptionObject ? SubscriptionObject() : nullptr);
}

void TFrameViewBoard::MenuPopup(TObject*)
{
  const bool own = !OwnSelected().empty();
  const bool selected = VTree->SelectedCount() > 0;
  TFVBRec* focused = Row(VTree->FocusedNode());
  TForumElement* f = Forum();
  auto enable = [&](const char* name, bool on) {
    if (TMenuItem* mi = PMenuAll->FindItemByName(name)) mi->SetEnabled(on);
  };
  enable("miNewNotice", f != nullptr);
  enable("miReplyNotice", f && focused && focused->Number && !focused->Deleted());
  // Editing takes one notice, so a larger selection disables it even if all the rows are the
  // user's own.
  enable("miEditNotice", own && VTree->SelectedCount() == 1);
  enable("miProlongNotice", own);
  enable("miDelNotice", own);
  enable("miDelOlder", f != nullptr);
  enable("miMarkAllRead", f && f->UnreadCount() > 0);
  enable("miExportNotices", selected);
  enable("miCopyNotices", selected);
  // The target is the focused row's author (or the sender filter's
  // element); each action item shows and runs what its action says.
  static const std::pair<const char*, const char*> kActions[] = {
      {"miSendMsg", "actSendMessage"}, {"miViewHisMes", "actViewHistoryFrom"},
      {"miBoardBySender", "actRunBoardBySender"}, {"miCallTo", "actCallToElement"},
      {"miEmailTo", "actSendEmail"}, {"miCopyEmail", "actCopyEmail"},
      {"miShowInfo", "actRunInformationByElement"}};
  // This must come before the loop: it asks DetectDragObj for the target, and the loop reads the
  // result as the current drag object.
  if (TExActionList* actions = ExActionList()) actions->DetectDragObjFor(VTree);
  for (const auto& [name, action] : kActions)
    if (TMenuItem* mi = PMenuAll->FindItemByName(name)) {
      // Without a target, or if the action cannot be bound, the item is hidden rather than greyed.
      if (GetCurrentDragObj() && BindActionMenuItem(action, mi))
        UpdateActionMenuItem(action, mi);
      else
        mi->SetVisible(false);
    }
}

// Builds the target for element actions and dragging: the focused row's author, or with no focused
// row the element of an active author filter. The caller owns the result; null means there is no
// target.
TDragBaseObj* TFrameViewBoard::MakeDragObj()
{
  TBaseElement* main = nullptr;
  std::vector<TBaseElement*> shown;
  if (TFVBRec* r = Row(VTree->FocusedNode()); r && r->Author) {
    auto* user = dynamic_cast<TUserElement*>(r->Author);
    TBaseElement* org = user && user->HasOrganization() ? user->GetOrganization() : nullptr;
    // The focused column chooses the organization over the author when the user has one.
    main = VTree->FocusedColumn() == 5 && org ? org : r->Author;
    TVirtualTreeColumns* columns = VTree->Header()->Columns();
    // The elements added beside the main one are those of the columns now visible, so the object
    // offers what the user can see in the row.
    if (columns->Items(4)->Options().Contains(coVisible)) shown.push_back(r->Author);
    if (org && columns->Items(5)->Options().Contains(coVisible)) shown.push_back(org);
  } else if (!VTree->FocusedNode() && FLists->Sender()->IsActive()) {
    main = FLists->Sender()->Element();
  }
  if (!main) return nullptr;
  auto* obj = new TDragBaseObj(this);
  obj->SetMainElement(main);
  for (TBaseElement* e : shown) obj->AddElement(e, true);
  obj->Caption = main->GetName();
  return obj;
}

void TFrameViewBoard::DetectDragObj(TObject*, TObject* Control, TDragBaseObj*& Obj, bool& Handled)
{
  if (Handled) return;
  // The list itself, or (no control named) the list focused in the active
  // window.
  if (Control != VTree && Control != this) {
    if (Control || !VTree->Focused()) return;
    TCustomForm* form = VTree->GetParentForm();
    if (!form || form != Screen->ActiveForm()) return;
  }
  // The object passed in is replaced only once a new one exists. With no target here it stays as
  // it was, and Handled stays false for others to answer.
  TDragBaseObj* made = MakeDragObj();
  if (!made) return;
  delete Obj;
  Obj = made;
  Handled = true;
}

void TFrameViewBoard::TreeDragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept)
{
  // A row dragged inside the list is no request to filter.
  Accept = false;
  if (Source != VTree) CatBrdUser->DoTreeDragOver(Sender, Source, X, Y, State, Accept);
}

void TFrameViewBoard::TreeDragDrop(TObject* Sender, TObject* Source, int X, int Y)
{
  // The same exclusion as while dragging; other sources go to the author edit, which turns the
  // dropped element into its filter.
  if (Source != VTree) CatBrdUser->DoTreeDragDrop(Sender, Source, X, Y);
}

// Carries out the commands of both menus and the tool bar by the sender's name; unknown names are
// ignored. For the two toggle buttons the handler passes on the state the click has left them in.
void TFrameViewBoard::OnEvent(TObject* Sender)
{
  auto* c = dynamic_cast<TComponent*>(Sender);
  if (!c) return;
  const std::string& name = c->Name();
  if (name == "sbNewNotice" || name == "miNewNotice")
    NewNotice();
  else if (name == "sbReplyNotice" || name == "miReplyNotice")
    ReplyNotice();
  else if (name == "miEditNotice")
    EditNotice();
  else if (name == "sbDelNotice" || name == "miDelNotice")
    DeleteSelected(false);
  else if (name == "miProlongNotice")
    DeleteSelected(true);
  else if (auto* mi = dynamic_cast<TMenuItem*>(c); mi && name.rfind("miDelOlder", 0) == 0 && mi->Tag() > 0)
    DeleteOlder(mi->Tag());
  else if (name == "miMarkAllRead" || name == "miForumMarkAllRead")
    MarkAllRead();
  else if (name == "miExportNotices")
    ExportSelected();
  else if (name == "miCopyNotices")
    CopySelected();
  else if (name == "miCancelFilters")
    FLists->Filters()->ResetAll();
  else if (name == "sbTogleDelViewInNotices")
    SetShowDeleted(sbTogleDelViewInNotices->Down());
  else if (name == "sbTopicFilter")
    SetTopic(sbTopicFilter->Down());
  else if (name == "sbDoSubscribe" || name == "miForumSubscribe")
    ShowSubscriptions();
  else if (name == "sbForumSettings")
    ShowSettingsDialog(3);
}

// ---------------------------------------------------------------- the work window's page

void RegisterForumsPage()
{
  // The factory runs when the work window needs this page. Without a hub or its forums controller
  // it leaves the page empty.
  SetHistoryPageFactory(kHistPageForums, [](TFormHistory* Window, TWTCustomPage* Page) {
    TKYVForm* hub = KYVForm();
    if (!hub || !hub->Forums()) return;
    auto* frame = new TFrameViewBoard(Window, hub->Forums());
    frame->SetParent(Page);
    frame->SetAlign(alClient);
    // Asked at each use rather than kept, so the page holds no pointer to an object that may have
    // been replaced, and a missing hub gives null.
    frame->SubscriptionObject = [] {
      TKYVForm* h = KYVForm();
      return h && h->OnlineObjects() ? h->OnlineObjects()->GetObject(kForumSubscriptionTypeCode, true) : nullptr;
    };
    // Setup sets the default columns and sort, and the stored layout then goes over them. The
    // other order would lose the stored settings.
    frame->Setup(hub->CatViewContainer, Window->StatusBar ? Window->StatusBar->Container() : nullptr);
    frame->RestoreLayout();
    {
      TProfileIniRef ini;
      frame->SetShowEllipsis(ini->RestoreBoolSetting("ShowElipsisInView", false, "Options"));
      // The work window's direction, as its messages page has it.
      frame->SetSortDescending(ini->RestoreBoolSetting("DefaultSortDirectionIsDescended", false, "Options"));
    }
    // Comes last: the steps before it that would reload the list do nothing on an inactive page,
    // so the first load already has the forum, sort and layout in place.
    frame->SetActive(true);
  });
}
