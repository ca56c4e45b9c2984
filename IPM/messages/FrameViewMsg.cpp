/*
 * Shows the messages stored in table MSGS as a sortable, filterable list with a preview pane
 * below, and deletes, exports and copies the selected ones. The toolbar filters and the sort state
 * become a query in BuildMsgQuery; ReloadAll opens it lazily in FSet and makes one empty node per
 * row, and Row fills a node's record when it is first asked for. Between reloads AddNew inserts
 * later messages and DeleteSelected removes nodes, so FTopInserted and FRemoved carry the
 * difference between node positions and rows of FSet. Setup has to run before SetActive(true),
 * which binds the list to the store's current database; once that database changes the list is
 * emptied and waits for another SetActive(true).
 */
#include "IPM/messages/FrameViewMsg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "IPM/messages/MsgController.h"
#include "session/OnlineClient.h"
#include "SDK/ADOSimpleBridge.h"
#include "SDK/BBCode.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ColorFunctions.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/ListFilters.h"
#include "catalogue/views/MultiFilter.h"
#include "client/ExActions.h"
#include "client/HubSettings.h"
#include "client/KYVForm.h"
#include "client/PresenceNames.h"
#include "controls/ClipboardFunctions.h"
#include "controls/ExPopupMenu.h"
#include "controls/ExVSTree.h"
#include "controls/FlatStyle.h"
#include "controls/ProgressReport.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/os/shell.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/menus.h"
#include "platform/ui/qtglue.h"
#include "richformat/BBRender.h"
#include "richformat/MsgView.h"
#include "richformat/RFStyles.h"
#include "richformat/RichEditManager.h"

namespace {

constexpr int kBBAllOptions = 63;
// Limit handed to BBCodeToPlainText for the text in the list's last column; the preview pane, the
// export and the clipboard read the stored text from the store instead.
constexpr int kPreviewLimit = 200;
constexpr TColor kOutgoingText = 0x872013;
constexpr TColor kIncomingName = 0x0000FF;
constexpr TColor kOutgoingName = 0xFF0000;
// How wide a cut text fades out at the column's edge, in pixels.
constexpr int kCutFadeWidth = 18;



struct TColumnDef {
    const char* Caption;
    int Width;
    const char* Hint;
};
// The position in this table is the column's number everywhere else: GetText, SortBy, GetHint,
// TreeDblClick and MakeDragObj test these numbers, and Setup and RestoreLayout hide column 4.
// Moving or inserting an entry means changing them all together.
const TColumnDef kColumns[] = {
        {"=", 20, "Принадлежность сообщения"},
        {"Время", 45, "Время написания сообщения"},
        {"Дата", 63, "Дата написания сообщения"},
        {"Сотрудник", 87, "Сотрудник"},
        {"Организация", 90, "Организация сотрудника, пославшего сообщение"},
        {"Сообщение", 538, "Текст сообщения"},
};

bool IsOutgoing(uint8_t direction) { return direction == kMsgOutgoing; }

TBaseCatalog* Users() { return UsersCatalog(); }

std::string ElementName(TBaseElement* e) { return e ? e->GetName() : std::string(); }

// Gives an empty name when the element is null, is no user or has no organisation, so the column
// stays blank instead of failing.
std::string OrgName(TBaseElement* e)
{
    auto* user = dynamic_cast<TUserElement*>(e);
    TBaseElement* org = user ? user->GetOrganization() : nullptr;
    return org ? org->GetName() : std::string();
}

TDateTime LocalOf(uint32_t date) { return UtcUnixToLocalDateTime(date); }

// Local midnight of today as UTC Unix seconds.
uint32_t StartOfToday()
{
    // The whole part of a TDateTime is the day and the fraction the time, so the cast to an
    // integer drops the time and leaves local midnight.
    return static_cast<uint32_t>(LocalDateTimeToUtcUnix(TDateTime(static_cast<int64_t>(Now()))));
}

}  // namespace

// ---------------------------------------------------------------- statements and texts

std::string BuildMsgQuery(int Mode, const TMsgQueryInput& In)
{
    // Sort state 0 is descending, any other value ascending. ReloadAll and AddNew depend on the
    // same meaning when they look for the focused row and choose the end for new rows.
    const char* dir = In.SortState == 0 ? "DESC" : "ASC";
    std::string order;
    if (In.SortColumn == 5) {
        order = Format("MSG_CONTENT %s", dir);
    } else {
        // The message number decides between messages of the same second, and it follows the
        // direction of the date, so the order within one second turns round with the list.
        order = Format("MSG_DATE %s, MSG_NUM_ID %s", dir, dir);
        // Sorting by the contact column groups by user id, not by name: descending gives "USER_ID
        // DESC, MSG_DATE DESC, MSG_NUM_ID DESC", which keeps each contact's messages in date
        // order.
        if (In.SortColumn == 3)
            order = Format("USER_ID %s", dir) + ", " + order;
    }
    std::vector<std::string> conds;
    // Since is exclusive, and 0 means no lower bound. AddNew passes the newest date it knows and
    // so gets only later messages.
    if (In.Since > 0)
        conds.push_back("MSG_DATE>" + std::to_string(In.Since));
    // This condition is added in every case, so the condition text is never empty. SenderChoices
    // relies on that when it puts mode 2 directly after "WHERE ".
    conds.push_back("MSG_DIRECTION<" + std::to_string(kMsgFirstHidden));
    if (In.Search)
        conds.push_back("MSG_CONTENT LIKE " + SqlQuotedStr(MakeLikePattern(In.SearchText, true)));
    if (In.Sender) {
        if (In.SenderIds.empty()) {
            // A sender filter that stands for no users must not fall away, or the list would show
            // everybody's messages, and an empty "IN ()" is not portable SQL. The condition asks
            // for user id 0 instead.
            conds.push_back("USER_ID=0");
        } else if (In.SenderIds.size() == 1) {
            conds.push_back("USER_ID=" + std::to_string(In.SenderIds[0]));
        } else {
            // Several ids become one list: 7, 9 and 12 give "USER_ID IN (7,9,12)", with the comma
            // put before each id but the first.
            std::string ids;
            for (int id : In.SenderIds)
                ids += (ids.empty() ? "" : ",") + std::to_string(id);
            conds.push_back("USER_ID IN (" + ids + ")");
        }
    }
    std::string where;
    for (const std::string& c : conds)
        where += (where.empty() ? "" : " AND ") + c;
    // Mode 1 returns only the sort keys and mode 2 only the conditions, both without their SQL
    // keywords; any other mode returns the complete statement.
    switch (Mode) {
        case 1: return order;
        case 2: return where;
        default: return "SELECT * FROM MSGS" + (where.empty() ? std::string() : " WHERE " + where) + " ORDER BY " + order;
    }
}

std::string MsgExportLine(uint32_t Date, uint32_t Today, const std::string& From, const std::string& To,
                          const std::string& Text)
{
    // Today is the UTC second of local midnight, from StartOfToday. A message at or after it is
    // stamped with the time alone, an older one with day and time, so a line reads "hh:nn From >
    // To: Text" or "dd.mm.yy hh:nn From > To: Text".
    const TDateTime local = LocalOf(Date);
    const std::string stamp = Date >= Today ? FormatDateTime("hh:nn", local) : FormatDateTime("dd.mm.yy hh:nn", local);
    return stamp + " " + From + " > " + To + ": " + Text;
}

std::string MsgExportFileName(const std::string& SenderName)
{
    // With the sender "Отдел 5" the name becomes "переписка с Отдел 5" and then
    // "переписка_с_Отдел_5.txt"; without a sender it is "переписка.txt".
    std::string name = W("переписка");
    if (!SenderName.empty())
        name += W(" с ") + SenderName;
    // Characters a file name cannot hold become blanks, and blanks "_".
    name = MakeValidFileName(name);
    std::replace(name.begin(), name.end(), ' ', '_');
    return name + ".txt";
}

bool WriteExportFile(const std::string& Path, const std::vector<std::string>& Lines)
{
    // The whole output is built in memory first and then written to a temporary file that is
    // renamed over the target. A failure on the way therefore leaves an existing file as it was,
    // and true is returned only after the rename.
    std::string body;
    for (const std::string& line : Lines) {
        std::string text = line;
        // Lines end with CR LF; a stored text's own breaks become CR LF too.
        std::string fixed;
        for (size_t i = 0; i < text.size(); ++i) {
            // The CR of a CR LF pair is skipped because the LF after it writes both characters; a
            // lone CR or LF becomes a pair too. "a\r\nb\rc" thus comes out as three lines, with no
            // doubled break.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            if (text[i] == '\n' || text[i] == '\r')
                fixed += "\r\n";
            else
                fixed += text[i];
        }
        body += cp1251_to_utf8(fixed) + "\r\n";
    }
    // The path arrives in windows-1251 like the other texts, while the file is opened and renamed
    // under its UTF-8 name.
    const std::string native = cp1251_to_utf8(Path);
    const size_t slash = native.rfind('/');
    // The temporary file is made in the target's own folder because rename works only within one
    // file system. A name without a slash uses the current folder, and "/x.txt" gives an empty
    // folder, so the temporary path still starts at the root.
    const std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash);
    std::string temp = folder + "/.export-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    // The mode goes along with the rename, so the exported conversation is readable and writable
    // by its owner only, also where it replaces a file with wider rights.
    fchmod(fd, 0600);
    size_t done = 0;
    bool ok = true;
    while (ok && done < body.size()) {
        // write may take only part of the data, so the loop goes on from what was taken. An
        // interrupted call is repeated; any other error, or a result of 0, ends the loop as a
        // failure.
        const ssize_t n = write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The data are forced to the disk before the rename, so the target's name is not given to
    // contents that are still unwritten. A late write error can show up only here or in close,
    // which is why both results count.
    ok = ok && fsync(fd) == 0;
    // close stands on the left so that it is called even when an earlier step failed; the other
    // way round the descriptor would stay open.
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), native.c_str()) == 0)
        return true;
    // Reached when writing, closing or renaming failed; without it a hidden ".export-" file would
    // be left in the user's folder.
    unlink(temp.c_str());
    return false;
}

// ---------------------------------------------------------------- the frame

TFrameViewMsg::TFrameViewMsg(TComponent* AOwner) : TPanel(AOwner)
{
    SetName("FrameViewMsg");
    SetCaption("");
    SetBevelOuter(bvNone);
    // The store can be missing, so the methods that use FStore test it first. What is acquired
    // here is given back in the destructor.
    FStore = AcquireMsgController();
    AcquireKYVManager(this);
    FKyvHeld = true;

    pToolMsg = new TPanel(this);
    pToolMsg->SetName("pToolMsg");
    pToolMsg->SetParent(this);
    pToolMsg->SetAlign(alTop);
    pToolMsg->SetHeight(29);
    pToolMsg->SetBevelOuter(bvNone);
    pToolMsg->SetCaption("");

    auto button = [&](const char* name, const char* caption, const char* hint, int left, TNotifyEvent click) {
        auto* b = new TWTButton(this);
        b->SetName(name);
        b->SetParent(pToolMsg);
        b->SetBounds(left, 2, 96, 25);
        b->SetCaption(W(caption));
        b->SetHint(W(hint));
        b->SetShowHint(true);
        // Buttons start disabled and get their state from UpdateButtons, which runs on each focus
        // change, reload and deactivation.
        b->SetEnabled(false);
        b->OnClick = click;
        return b;
    };
    tbtnSendMsg = button("tbtnSendMsg", "Сообщение", "Послать сообщение", 2, TNotifyEvent(this, &TFrameViewMsg::SendClick));
    tbtnDelMsg = button("tbtnDelMsg", "Удалить", "Удалить сообщение", 100, TNotifyEvent(this, &TFrameViewMsg::DeleteClick));

    chCatMsgUser = new TCheckBox(this);
    chCatMsgUser->SetName("chCatMsgUser");
    chCatMsgUser->SetParent(pToolMsg);
    chCatMsgUser->SetBounds(206, 6, 18, 17);
    chCatMsgUser->SetCaption("");
    CatMsgUser = new TCatEdit(this);
    CatMsgUser->SetName("CatMsgUser");
    CatMsgUser->SetParent(pToolMsg);
    CatMsgUser->SetBounds(224, 3, 200, 23);
    CatMsgUser->SetHint(W("Показать сообщения от Сотрудника/Организации"));
    CatMsgUser->SetShowHint(true);
    CatMsgUser->SetEmptyCaption(W("Сотрудник"));

    chSearch = new TCheckBox(this);
    chSearch->SetName("chSearch");
    chSearch->SetParent(pToolMsg);
    chSearch->SetBounds(436, 6, 18, 17);
    chSearch->SetCaption("");
    eSearch = new TFSEdit(this);
    eSearch->SetName("eSearch");
    eSearch->SetParent(pToolMsg);
    eSearch->SetBounds(454, 3, 180, 23);
    eSearch->SetHint(W("Найти сообщение"));
    eSearch->SetShowHint(true);

    pCurrMsg = new TPanel(this);
    pCurrMsg->SetName("pCurrMsg");
    pCurrMsg->SetParent(this);
    pCurrMsg->SetAlign(alBottom);
    pCurrMsg->SetHeight(130);
    pCurrMsg->SetColor(clWindow);
    pCurrMsg->SetBevelOuter(bvNone);
    pCurrMsg->SetCaption("");
    pCurrMsg->SetBorderWidth(3);
    Preview = new TRFControlIPM(this);
    Preview->SetName("Preview");
    Preview->SetParent(pCurrMsg);
    Preview->SetAlign(alClient);
    Preview->SetColor(clWindow);
    // The preview borrows the style set by a plain pointer, so the manager has to be held before
    // this line; the frame keeps its hold until the destructor.
    if (TKYVManager* m = GetKYVManager())
        Preview->Styles = m->Styles.get();

    Splitter = new TSplitter(this);
    Splitter->SetName("Splitter");
    Splitter->SetParent(this);
    Splitter->SetAlign(alBottom);
    Splitter->SetMinSize(60);

    VTree = new TExVSTree(this);
    VTree->SetName("VTree");
    VTree->SetParent(this);
    VTree->SetAlign(alClient);
    VTree->SetDefaultNodeHeight(17);
    VTree->SetGridLineColor(clSilver);
    VTree->SetShowHint(true);
    VTree->SetHintMode(hmHint);
    // Several rows can be selected at once, so focus and selection are separate: the preview and
    // the element actions follow the focused row, while delete, export and copy work on the
    // selection.
    VTree->SetSelectionOptions({toFullRowSelect, toMultiSelect, toExtendedFocus});
    VTree->SetPaintOptions({toShowHorzGridLines, toShowVertGridLines});
    {
        TVTHeader* h = VTree->Header();
        for (const TColumnDef& c : kColumns) {
            TVirtualTreeColumn* col = h->Columns()->Add();
            col->SetText(W(c.Caption));
            col->SetWidth(c.Width);
            col->SetHint(W(c.Hint));
        }
        h->Columns()->Items(0)->SetAlignment(taCenter);
        h->SetOptions({hoColumnResize, hoDrag, hoShowSortGlyphs, hoVisible, hoShowHint, hoAutoResize});
    }
    VTree->OnGetText = TVTGetTextEvent(this, &TFrameViewMsg::GetText);
    VTree->OnPaintText = TVTPaintText(this, &TFrameViewMsg::PaintText);
    VTree->OnShortenString = TVTShortenStringEvent(this, &TFrameViewMsg::ShortenString);
    VTree->OnBeforeCellPaint = TVTCellPaintEvent(this, &TFrameViewMsg::BeforeCellPaint);
    VTree->OnAfterCellPaint = TVTCellPaintEvent(this, &TFrameViewMsg::AfterCellPaint);
    VTree->OnFreeNode = TVTFreeNodeEvent(this, &TFrameViewMsg::FreeNode);
    VTree->OnGetHint = TVTGetHintEvent(this, &TFrameViewMsg::GetHint);
    VTree->OnFocusChanged = TVTFocusChangeEvent(this, &TFrameViewMsg::FocusChanged);
    VTree->OnHeaderClick = TVTHeaderClickEvent(this, &TFrameViewMsg::HeaderClick);
    VTree->OnDblClick = TNotifyEvent(this, &TFrameViewMsg::TreeDblClick);
    VTree->OnKeyDown = TKeyEvent(this, &TFrameViewMsg::TreeKeyDown);
    VTree->OnMouseMove = TMouseMoveEvent(this, &TFrameViewMsg::TreeMouseMove);
    VTree->OnMouseDown = TMouseEvent(this, &TFrameViewMsg::TreeMouseDown);
    // Rows are dragged to other views (the contact list, a message window);
    // an element dropped here filters the list by that sender.
    VTree->SetDragMode(dmAutomatic);
    VTree->OnDragOver = TDragOverEvent(this, &TFrameViewMsg::TreeDragOver);
    VTree->OnDragDrop = TDragDropEvent(this, &TFrameViewMsg::TreeDragDrop);

    pMenuAll = new TExPopupMenu(this);
    pMenuAll->SetName("pMenuAll");
    pMenuAll->OnPopup = TNotifyEvent(this, &TFrameViewMsg::MenuPopup);
    auto item = [&](const char* name, const char* caption, TShortCut key) {
        auto* mi = new TExMenuItem(pMenuAll);
        mi->SetName(name);
        // A caption that starts with "-" makes a separator line. The item names are matched as
        // text in MenuPopup, MenuClick and kMenuActions, so a renamed item has to be changed there
        // as well.
        mi->SetCaption(caption[0] == '-' ? std::string("-") : W(caption));
        if (key)
            mi->SetShortCut(key);
        mi->OnClick = TNotifyEvent(this, &TFrameViewMsg::MenuClick);
        pMenuAll->Items()->Add(mi);
        return mi;
    };
    item("miSendMsg", "Послать сообщение", 0);
    item("miViewHisMes", "История сообщений", 0);
    item("miCallTo", "Позвонить", 0);
    item("miEmailTo", "Послать E-mail", 0);
    item("miCopyEmail", "Копировать E-mail", 0);
    item("miShowInfo", "Информация", 0);
    item("N1", "-", 0);
    // VK_F1 + 8 is F9. The shortcuts of these items are handled in TreeKeyDown as well, for keys
    // that arrive at the list itself.
    item("miCancelFilters", "Отменить все фильтры", ShortCut(VK_F1 + 8, {}));
    item("miDelMsg", "Удалить сообщение", ShortCut(VK_DELETE, {ssAlt}));
    item("miExportMsgs", "Экспорт выделенных сообщений", 0);
    item("miCopyMsgsToClipboard", "Копировать выделенные сообщения", ShortCut('C', {ssCtrl}));
    VTree->SetPopupMenu(pMenuAll);

    // The filters get pointers to the edit, check box and list controls, so they can be made only
    // after these. Their change handler is FiltersChanged, which is how a changed filter leads to
    // ReloadAll.
    FLists = std::make_unique<TListPageFilters>(
        this, TListPageFilters::TControls{CatMsgUser, chCatMsgUser, eSearch, chSearch, VTree},
        TListPageFilters::THandlers{TFilterElementListEvent(this, &TFrameViewMsg::SenderList),
                                    TNotifyEvent(this, &TFrameViewMsg::FiltersChanged),
                                    TDetectDragObjEvent(this, &TFrameViewMsg::DetectDragObj),
                                    TBusMessageEvent()});  // no bus listener

    // Both callbacks capture this frame, so the destructor takes them off the store before
    // anything else goes. After a sync the rows are rebuilt only when Reload is set; otherwise the
    // new messages are added to those present.
    if (FStore) {
        FStore->OnViewAddNew = [this] { AddNew(); };
        FStore->OnViewSyncDone = [this](bool Reload) {
            // Another database (a user change): the rows of the old one go.
            if (FActive && FStore->Database() != FSetDatabase)
                SetActive(false);
            else if (Reload)
                ReloadAll();
            else
                AddNew();
        };
    }
}

TFrameViewMsg::~TFrameViewMsg()
{
    // The store may go on living for other users after this frame, so it must not keep callbacks
    // into it.
    if (FStore) {
        FStore->OnViewAddNew = nullptr;
        FStore->OnViewSyncDone = nullptr;
    }
    FLists->Detach();
    FActive = false;
    // Clearing the list calls back into the frame: FreeNode deletes the records, and a lost focus
    // leads through FocusChanged to UpdateButtons, which uses FLists. Therefore FLists is
    // destroyed only after this line, and the store is released after the set that reads its
    // database.
    VTree->Clear();
    FSet.reset();
    FLists.reset();
    if (FKyvHeld)
        ReleaseKYVManager(this);
    if (FStore)
        ReleaseMsgController();
    FStore = nullptr;
}

void TFrameViewMsg::Setup(TBaseCatContainer* Container, TProgressContainer* Progress)
{
    // Called once the container and the progress display exist. It sets the starting sort (date
    // column, default direction) without loading anything and ends in the inactive state; the rows
    // come with SetActive(true).
    FContainer = Container;
    FProgress = Progress;
    TVTHeader* h = VTree->Header();
    h->SetMainColumn(5);
    h->SetAutoSizeIndex(5);
    VTree->SetOwnAutoResize(true);
    h->SetSortColumn(2);
    FSortColumn = 2;
    FSortState = FDefaultDescending ? 0 : 1;
    h->SetSortDirection(FSortState == 0 ? sdDescending : sdAscending);
    VTree->SetEmptyText(W("Нет объектов для отображения"));
    // The organisation column starts hidden. MakeDragObj tests the visibility of columns 3 and 4,
    // so a hidden column adds no element of its own to what is dragged.
    TVirtualTreeColumn* org = h->Columns()->Items(4);
    org->SetOptions(org->Options() - TVTColumnOptions{coVisible});
    if (Container) {
        CatMsgUser->SetCatalogContainer(Container);
        CatMsgUser->SetCatalogs({cidUsers, cidSections});
        CatMsgUser->SetActiveCatalogs({cidUsers, cidSections});
        CatMsgUser->SetToggleCatalogs({});
    }
    SetActive(false);
}

void TFrameViewMsg::SetActive(bool Active)
{
    // Activation needs a connected database; without one a call with true does the same as a call
    // with false and leaves an empty list.
    TADOSimpleBridge* db = FStore ? FStore->Database() : nullptr;
    if (Active && TADOSimpleBridge::IsConnected(db)) {
        FActive = true;
        FSet = std::make_unique<TBridgeSelect>(db);
        // Remembered to notice that the store has moved to another database. ReloadAll and AddNew
        // compare it with the store's present one before they touch the set.
        FSetDatabase = db;
        ReloadAll();
        return;
    }
    // Cleared first, because resetting the filters below can report a change, and ReloadAll must
    // then return at once instead of filling the list again.
    FActive = false;
    FHasFocus = false;
    VTree->Clear();
    FLists->ResetAll();
    FSet.reset();
    FSetDatabase = nullptr;
    FRecordCount = 0;
    FTopInserted = 0;
    FRemoved.clear();
    UpdateButtons();
    Preview->Clear();
}

void TFrameViewMsg::SetSortDescending(bool Descending)
{
    // Changes the present direction and also the default that Setup and ShowFromElement go back
    // to; the sort column stays. The reload is requested through the filters, not by a direct
    // call.
    FDefaultDescending = Descending;
    FSortState = Descending ? 0 : 1;
    VTree->Header()->SetSortDirection(Descending ? sdDescending : sdAscending);
    FLists->Filters()->DoChange();
}

void TFrameViewMsg::SetShowEllipsis(bool On)
{
    if (FShowEllipsis == On)
        return;
    FShowEllipsis = On;
    VTree->Invalidate();
}

void TFrameViewMsg::ShowFromElement(TBaseElement* Element)
{
    // Drops the other filters, shows the messages of this one sender and returns to date order in
    // the default direction. A null element switches the sender filter off, so the complete list
    // is shown.
    FLists->Filters()->BeginUpdate();
    FLists->Filters()->ResetAll();
    FLists->Sender()->SetElement(Element);
    FLists->Sender()->SetAllow(Element != nullptr);
    FSortColumn = 2;
    FSortState = FDefaultDescending ? 0 : 1;
    VTree->Header()->SetSortColumn(2);
    VTree->Header()->SetSortDirection(FSortState == 0 ? sdDescending : sdAscending);
    // One load when the update ends, whatever changed.
    FLists->Filters()->FilterChanged(nullptr);
    FLists->Filters()->EndUpdate();
}

void TFrameViewMsg::StartSearch(const std::string& Text)
{
    // Sets only the text filter and leaves a sender filter as it is, so the search runs within the
    // messages of the chosen contact. The update bracket joins the two changes into one load.
    FLists->Filters()->BeginUpdate();
    FLists->Search()->SetText(Text);
    FLists->Search()->SetAllow(true);
    FLists->Filters()->FilterChanged(nullptr);
    FLists->Filters()->EndUpdate();
    try {
        if (eSearch->CanFocus())
            eSearch->SetFocus();
        eSearch->SelectAll();
    } catch (...) {
        // focusing may fail while the window is hidden
    }
}

void TFrameViewMsg::RestoreLayout()
{
    if (FLayoutRestored)
        return;
    TProfileIniRef ini;
    ini->ReStoreObjectSettings(VTree, "TLVMsgs");
    pCurrMsg->SetHeight(ini->RestoreIntSetting("cntMsgMemoMsgHeight", pCurrMsg->Height()));
    // Hidden again after the restore, so the stored settings cannot bring the organisation column
    // back on start.
    TVirtualTreeColumn* org = VTree->Header()->Columns()->Items(4);
    org->SetOptions(org->Options() - TVTColumnOptions{coVisible});
}

void TFrameViewMsg::SaveLayout()
{
    TProfileIniRef ini;
    ini->StoreObjectSettings(VTree, "TLVMsgs");
    ini->StoreIntSetting("cntMsgMemoMsgHeight", pCurrMsg->Height());
}

TMsgQueryInput TFrameViewMsg::QueryInput(bool WithSearch, bool WithSender)
{
    // Joins the sort state with the filters that are switched on. The two flags let a caller leave
    // a filter out: SenderChoices omits the sender, because the choice would otherwise shrink to
    // the contact already chosen.
    TMsgQueryInput in;
    in.SortState = FSortState;
    in.SortColumn = FSortColumn;
    if (WithSearch && FLists->Search()->IsActive()) {
        in.Search = true;
        in.SearchText = FLists->Search()->Text();
    }
    if (WithSender && FLists->Sender()->IsActive()) {
        TBaseElement* e = FLists->Sender()->Element();
        in.Sender = true;
        int id = 0, catalog = 0;
        GetElementIDs(e, id, catalog);
        in.SenderIsUser = catalog == kCatUsers;
        // For a section this holds the ids of its users and may be empty; BuildMsgQuery turns an
        // empty list into a condition of its own instead of dropping the filter.
        in.SenderIds = SenderIdsOf(e);
    }
    return in;
}

std::vector<int> SenderIdsOf(TBaseElement* Element)
{
    // A user gives his own id, any other element the ids of the users collected below it through
    // the hub's catalogue client. Without a hub or client the result for such an element is empty.
    std::vector<int> ids;
    int id = 0, catalog = 0;
    GetElementIDs(Element, id, catalog);
    if (catalog == kCatUsers) {
        ids.push_back(id);
    } else if (TKYVForm* hub = KYVForm(); hub && hub->CatalogClient && Element) {
        TElements users;
        hub->CatalogClient->CollectLeaves(kCatUsers, {Element}, true, users);
        for (TBaseElement* u : users) {
            int uid = 0, ucat = 0;
            GetElementIDs(u, uid, ucat);
            if (ucat == kCatUsers)
                ids.push_back(uid);
        }
    }
    return ids;
}

void TFrameViewMsg::FiltersChanged(TObject*) { ReloadAll(); }

void TFrameViewMsg::EndBatch()
{
    // Batches nest: reloads asked for while FBatch is above 0 only set FReloadWanted, and the last
    // EndBatch does a single load for them all. The counter is put back to 0 so that an extra call
    // cannot make it negative.
    if (--FBatch > 0)
        return;
    FBatch = 0;
    if (FReloadWanted) {
        // Reset before the load, so the same request is not served again at the end of the next
        // batch.
        FReloadWanted = false;
        ReloadAll();
    }
}

void TFrameViewMsg::ReloadAll()
{
    // Rebuilds the list from the query of the present filters and sort state, and finds the
    // focused message again by its server id and number, since its row can have moved.
    if (!FActive || !FSet || !FStore)
        return;
    if (FStore->Database() != FSetDatabase) {
        SetActive(false);
        return;
    }
    if (FBatch > 0) {
        FReloadWanted = true;
        return;
    }
    ++FLoads;
    QElapsedTimer timer;
    timer.start();
    // The starting point for AddNew. It comes from the store and not from the rows, as a filter
    // can keep the newest message out of the list.
    FNewestDate = FStore->GetLastMessageDate();
    // Clearing the list reports the focus gone; the focused message is
    // still the one to find again in the new rows.
    const bool hadFocus = FHasFocus;
    const uint16_t focusServer = FFocusServerId;
    const uint32_t focusNumber = FFocusNumber;
    VTree->BeginUpdate();
    // The old nodes have to go before the set is opened again: Row reads by position, so an old
    // node that is still empty would take a row of the new result.
    VTree->Clear();
    VTree->EndUpdate();
    FHasFocus = hadFocus;
    FFocusServerId = focusServer;
    FFocusNumber = focusNumber;
    // After a load nodes and rows of the set match one to one, so all corrections start from
    // nothing.
    FTopInserted = 0;
    FRecordCount = 0;
    FRemoved.clear();
    FLastQuery = BuildMsgQuery(0, QueryInput(true, true));
    try {
        // Opening lazily keeps a long history quick to show: only the row count is needed now, and
        // the records are read by ReadRow as cells are asked for.
        FSet->OpenLazy(FLastQuery);
        FRecordCount = FSet->RecordCount();
        WriteLog("ReloadAll " + std::to_string(timer.elapsed()) + " ms.");
    } catch (const std::exception& e) {
        WriteLog(std::string("ReloadAll ERROR ") + e.what());
        FHasFocus = false;
        // With the set closed and the count still 0 the list is simply empty after a failed query,
        // and ReadRow does not try to read from it.
        FSet->Close();
    }
    // Makes nodes without records; each gets its record from Row on first use.
    VTree->SetRootNodeCount(static_cast<uint32_t>(std::max(FRecordCount, 0)));
    VTree->DoOwnAutoResize();
    PVirtualNode focus = nullptr;
    if (FHasFocus && FRecordCount > 0) {
        QElapsedTimer locate;
        locate.start();
        const int row = FSet->FindByTwoFields("MSG_SER_ID", FFocusServerId, "MSG_NUM_ID",
                                              static_cast<int>(FFocusNumber), FSortState == 0, -1);
        WriteLog("Locate " + std::to_string(locate.elapsed()) + " ms.");
        // The node index equals the row number here only because FTopInserted and FRemoved have
        // just been reset. The walk compares indexes and does not load the records of the rows it
        // passes.
        if (row >= 0)
            for (PVirtualNode n = VTree->GetFirstChild(nullptr); n; n = VTree->GetNextSibling(n))
                if (static_cast<int>(n->Index) == row) {
                    focus = n;
                    break;
                }
    }
    if (focus) {
        // Setting the focus runs FocusChanged, which fills the preview that clearing the list had
        // emptied.
        VTree->SetFocusedNode(focus);
        VTree->SetSelected(focus, true);
        VTree->ScrollIntoView(focus, false);
    } else {
        // The message is gone or filtered out, so it is not looked for in later loads. In
        // ascending order the list is scrolled to its end, where the newest messages stand when it
        // is sorted by date.
        FHasFocus = false;
        if (FSortState == 1)
            if (PVirtualNode last = VTree->GetLastChild(nullptr))
                VTree->ScrollIntoView(last, false);
    }
    UpdateButtons();
}

void TFrameViewMsg::FillRecord(TFVMRec& Rec, TBridgeSelect& Set)
{
    // Columns in the creation script's order.
    Rec.ServerId = static_cast<uint16_t>(Set.FieldAsInt(0));
    // The number and the date are unsigned 32-bit values. They are read as 64-bit because one
    // above 2147483647, such as 3000000000, does not fit a signed 32-bit field.
    Rec.Number = static_cast<uint32_t>(Set.FieldAsInt64(1));
    const int user = Set.FieldAsInt(2);
    Rec.Direction = static_cast<uint8_t>(Set.FieldAsInt(3));
    Rec.Date = static_cast<uint32_t>(Set.FieldAsInt64(4));
    Rec.Preview = BBCodeToPlainText(Set.FieldAsString(5), kPreviewLimit, true);
    // An id the catalogue does not know yet gets an element through FindOrAddByID, so messages of
    // unknown contacts still have a user to show and to act on.
    if (TBaseCatalog* users = Users())
        Rec.User = users->FindOrAddByID(user);
    Rec.Loaded = true;
}

void TFrameViewMsg::ReadRow(PVirtualNode Node, TFVMRec& Rec)
{
    // Turns the node's position into a row of FSet and reads it. The record is marked loaded on
    // each path, so a row that cannot be read is not tried again at every repaint.
    Rec = TFVMRec();
    Rec.Loaded = true;
    if (!FSet || !FSet->IsOpen())
        return;
    // Nodes below the ones inserted at the top stand for the set's rows in
    // order, except the rows deleted since the load.
    int row = static_cast<int>(Node->Index) - FTopInserted;
    for (int removed : FRemoved)
        if (removed <= row)
            ++row;
    Rec.RecNo = row;
    try {
        // The set counts its records from 1, the list from 0.
        FSet->SetRecNo(row + 1);
        FillRecord(Rec, *FSet);
    } catch (const std::exception& e) {
        // A failed read may have filled part of the record, so it starts afresh with the position
        // kept and the error text in the message column. Without a message number the row is
        // passed over by preview, delete and export.
        const int keep = Rec.RecNo;
        Rec = TFVMRec();
        Rec.Loaded = true;
        Rec.RecNo = keep;
        Rec.Preview = e.what();
    }
}

TFVMRec* TFrameViewMsg::Row(PVirtualNode Node)
{
    // The node's data slot holds a pointer to its record: null until the first request, then owned
    // by the node and deleted in FreeNode. The result is null for a null node, so callers can pass
    // the focused node untested.
    void** slot = Node ? VTree->GetNodeData(Node) : nullptr;
    if (!slot)
        return nullptr;
    if (!*slot) {
        auto* rec = new TFVMRec();
        ReadRow(Node, *rec);
        *slot = rec;
    }
    return static_cast<TFVMRec*>(*slot);
}

void TFrameViewMsg::AddNew()
{
    // Adds the messages later than FNewestDate that pass the present filters, without rebuilding
    // the list, so focus, selection and scroll position are not thrown away.
    if (!FActive || !FStore || FStore->Database() != FSetDatabase ||
        !TADOSimpleBridge::IsConnected(FStore->Database()))
        return;
    TMsgQueryInput in = QueryInput(true, true);
    in.Since = FNewestDate;
    TBridgeSelect q(FStore->Database());
    try {
        q.Open(BuildMsgQuery(0, in));
        VTree->BeginUpdate();
        // Rows arrive in the list's order: newest first goes to the top in
        // reverse, so the newest ends up first.
        std::vector<TFVMRec*> fresh;
        for (; !q.Eof(); q.Next()) {
            auto* rec = new TFVMRec();
            FillRecord(*rec, q);
            fresh.push_back(rec);
            // Moves the starting point on, so the next call does not fetch these messages a second
            // time.
            FNewestDate = std::max(FNewestDate, rec->Date);
        }
        if (FSortState == 0) {
            // Example: the query gives c, b, a with c the newest. Inserting a, then b, then c
            // before the first node leaves c, b, a on top. The place depends on the direction
            // alone, so in a list sorted by contact or text new rows stay at this end until the
            // next load.
            for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
                (*it)->TopInserted = true;
                PVirtualNode first = VTree->GetFirstChild(nullptr);
                if (first)
                    VTree->InsertNode(first, amInsertBefore, *it);
                else
                    VTree->AddChild(nullptr, *it);
                // Each node put on top moves the nodes of the set down by one, which ReadRow
                // subtracts again. Nodes added at the end bring their records with them and move
                // nothing, so they are not counted.
                ++FTopInserted;
            }
        } else {
            for (TFVMRec* rec : fresh)
                VTree->AddChild(nullptr, rec);
        }
        VTree->EndUpdate();
    } catch (const std::exception& e) {
        WriteLog(std::string("AddNew ERROR ") + e.what());
    }
}

// ---------------------------------------------------------------- tree callbacks

void TFrameViewMsg::GetText(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex Column, TVTTextType,
                            std::string& Text)
{
    // Serves GetHint as well as the cells. A date of 0 shows as empty, not as the first day of
    // Unix time, and "> " before the name marks an outgoing message beside the "=" of the first
    // column.
    TFVMRec* r = Row(Node);
    if (!r)
        return;
    const bool out = IsOutgoing(r->Direction);
    switch (Column) {
        case 0: Text = out ? "=" : ""; break;
        case 1: Text = r->Date ? FormatDateTime("hh:nn", LocalOf(r->Date)) : ""; break;
        case 2: Text = r->Date ? FormatDateTime("dd.mm.yy", LocalOf(r->Date)) : ""; break;
        case 3: Text = (out ? "> " : "") + ElementName(r->User); break;
        case 4: Text = OrgName(r->User); break;
        case 5: Text = r->Preview; break;
        default: Text.clear(); break;
    }
}

void TFrameViewMsg::PaintText(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                              TVTTextType)
{
    TFVMRec* r = Row(Node);
    if (!r)
        return;
    // The direction and the column choose a base colour, which is then adapted to the ground it
    // stands on. The two adaptations exclude each other, since the age one applies to unselected
    // rows only.
    const bool out = IsOutgoing(r->Direction);
    const bool nameColumn = Column == 3 || Column == 4;
    TColor colour = clWindowText;
    if (nameColumn)
        colour = out ? kOutgoingName : kIncomingName;
    else if (out)
        colour = kOutgoingText;
    // On the focused list's selection the text takes the selection's own
    // text colour; an unfocused selection is light and keeps the colours.
    if (VTree->Selected(Node) && VTree->Focused())
        colour = GetReadableColor(clHighlight, colour);
    // The time stays readable on its age colour (on a selected row it is
    // drawn again after the selection, see AfterCellPaint).
    TColor age;
    if (Column == 1 && !VTree->Selected(Node) && r->Date && GetMsgAgeColor(LocalOf(r->Date), age))
        colour = GetReadableColor(age, colour);
    Canvas->Font->SetColor(colour);
}

void TFrameViewMsg::BeforeCellPaint(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                    TRect Rect)
{
    TFVMRec* r = Row(Node);
    if (!r)
        return;
    // The stripes follow the node's position and not the message, so a row can change its shade
    // when others are inserted or deleted above it. A selected row gets no stripe.
    if (!VTree->Selected(Node)) {
        Canvas->Brush->Color = Node->Index % 2 ? ListColors().OddLine : ListColors().EvenLine;
        Canvas->FillRect(Rect);
    }
    TColor age;
    if (Column == 1 && r->Date && GetMsgAgeColor(LocalOf(r->Date), age)) {
        Canvas->Brush->Color = age;
        Canvas->FillRect(Rect);
    }
}

TColor TFrameViewMsg::RowBackground(PVirtualNode Node)
{
    // Must give the same colours as the cell painting, because the fade in AfterCellPaint ends in
    // this colour and would otherwise show as a block at the column's edge.
    if (VTree->Selected(Node))
        return VTree->Focused() ? clHighlight : VTree->UnfocusedSelectionColor();
    return Node->Index % 2 ? ListColors().OddLine : ListColors().EvenLine;
}

void TFrameViewMsg::AfterCellPaint(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                   TRect Rect)
{
    // Without the ellipsis a text cut at the column's edge fades out into
    // the row over its last pixels, so a cut name does not read as a
    // whole shorter one.
    if (!FShowEllipsis && Column != 1 && VTree->IsTextCut(Node, Column))
        if (QPainter* p = Canvas->Painter()) {
            const int right = Rect.Right - 1;  // the grid line stays
            // For a cell from 100 to 200 the fade runs from 181 to 199 and is solid from about 194
            // on. In a column narrower than the fade it starts at the cell's left edge and does
            // not reach into the neighbour.
            const int left = std::max(Rect.Left, right - kCutFadeWidth);
            QColor solid = ToQColor(RowBackground(Node));
            QColor clear = solid;
            // The same colour with no opacity: only the cover grows along the fade, the hue stays.
            clear.setAlpha(0);
            QLinearGradient fade(left, 0, right, 0);
            fade.setColorAt(0, clear);
            fade.setColorAt(0.75, solid);
            fade.setColorAt(1, solid);
            p->fillRect(QRect(left, Rect.Top, right - left, Rect.Height() - 1), fade);
        }
    // A selected row keeps its time's age colour over the selection.
    TFVMRec* r = Column == 1 && VTree->Selected(Node) ? Row(Node) : nullptr;
    TColor age;
    if (!r || !r->Date || !GetMsgAgeColor(LocalOf(r->Date), age))
        return;
    Canvas->Brush->Color = age;
    Canvas->Brush->Style = bsSolid;
    Canvas->FillRect(Rect);
    Canvas->Font->SetColor(GetReadableColor(age, IsOutgoing(r->Direction) ? kOutgoingText : clWindowText));
    TRect text = Rect;
    // The text is drawn by hand here, so it has to start at the tree's own margins; otherwise the
    // time would jump sideways when a row is selected.
    text.Left += VTree->TextMargin() + VTree->Margin();
    // An empty brush keeps the text from painting a ground of its own over the age colour; it is
    // set back to solid below for the cells drawn next.
    Canvas->Brush->Style = bsClear;
    Canvas->DrawText(FormatDateTime("hh:nn", LocalOf(r->Date)), text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    Canvas->Brush->Style = bsSolid;
}

void TFrameViewMsg::ShortenString(TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, const std::string& Text,
                                  int, std::string& Result, bool& Done)
{
    // Cells are cut at the column's edge without "..." unless asked for.
    if (!FShowEllipsis) {
        // Handing the text back complete and marked as done keeps the tree from shortening it.
        // With the ellipsis on, nothing is changed and the tree shortens the text itself.
        Result = Text;
        Done = true;
    }
}

void TFrameViewMsg::FreeNode(TBaseVirtualTree*, PVirtualNode Node)
{
    // Runs for every node that goes, by a cleared list or a single deletion. A node whose record
    // was never asked for has an empty slot and nothing to delete.
    if (void** slot = VTree->GetNodeData(Node); slot && *slot) {
        delete static_cast<TFVMRec*>(*slot);
        *slot = nullptr;
    }
}

void TFrameViewMsg::GetHint(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex Column, std::string& Hint)
{
    TFVMRec* r = Row(Node);
    Hint.clear();
    if (!r)
        return;
    if (Column == 0) {
        if (IsOutgoing(r->Direction))
            Hint = W("сообщение от Вас");
        return;
    }
    // Only a cell whose text does not fit gets a hint, and it shows the same text as the cell. A
    // cut message therefore shows its shortened plain text, not the whole message.
    if (VTree->IsTextCut(Node, Column))
        GetText(VTree, Node, Column, ttNormal, Hint);
}

// Replays the focus event for the present node, which reads the message text from the store again.
void TFrameViewMsg::RefreshPreview() { FocusChanged(VTree, VTree->FocusedNode(), VTree->FocusedColumn()); }

void TFrameViewMsg::FocusChanged(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex)
{
    Preview->Clear();
    TFVMRec* r = Row(Node);
    // A record without a message number, such as one whose row could not be read, counts as no
    // focus and leaves the preview empty.
    if (r && r->Loaded && r->Number) {
        // Server id and number together identify the message and survive a reload, while the node
        // does not; ReloadAll searches for this pair.
        FHasFocus = true;
        FFocusServerId = r->ServerId;
        FFocusNumber = r->Number;
        // The whole text with its markup is read here, since the record holds only the shortened
        // plain text.
        const std::string text = FStore ? FStore->GetMessageText(r->ServerId, r->Number) : std::string();
        TKYVManager* m = GetKYVManager();
        AddBBCodeText(Preview, text, m ? m->BaseStyle : 0, true, kBBAllOptions, false);
    } else {
        FHasFocus = false;
    }
    Preview->Reformat(false);
    Preview->Invalidate();
    UpdateButtons();
}

void TFrameViewMsg::UpdateButtons()
{
    const bool focused = VTree->FocusedNode() != nullptr;
    int id = 0, catalog = 0;
    if (FLists->Sender()->IsActive())
        GetElementIDs(FLists->Sender()->Element(), id, catalog);
    // Sending needs a contact, either the focused row's or a single user chosen in the sender
    // filter; a section there is not enough. Deleting needs a focused row.
    tbtnSendMsg->SetEnabled(focused || catalog == kCatUsers);
    tbtnDelMsg->SetEnabled(focused);
}

void TFrameViewMsg::SortBy(int Column)
{
    // Only the date, contact and message columns sort, as these are the ones BuildMsgQuery has an
    // order for.
    if (Column != 2 && Column != 3 && Column != 5)
        return;
    // A second click on the same column turns the direction round, while a new column takes over
    // the present one. From date descending, a click on the contact column sorts by contact
    // descending, and one more click ascending.
    if (FSortColumn == Column)
        FSortState = FSortState == 0 ? 1 : 0;
    FSortColumn = Column;
    VTree->Header()->SetSortColumn(Column);
    VTree->Header()->SetSortDirection(FSortState == 0 ? sdDescending : sdAscending);
    ReloadAll();
}

void TFrameViewMsg::HeaderClick(TVTHeader*, TColumnIndex Column, TMouseButton Button, TShiftState Shift, int, int)
{
    if (Button == mbLeft && Shift.Empty())
        SortBy(Column);
}

TBaseElement* TFrameViewMsg::FocusedUser()
{
    // A focused row decides even when it has no user: the result is then null and the sender
    // filter is not asked. The filter counts only when no row is focused and it names a single
    // user.
    if (TFVMRec* r = Row(VTree->FocusedNode()))
        return r->User;
    int id = 0, catalog = 0;
    if (FLists->Sender()->IsActive())
        GetElementIDs(FLists->Sender()->Element(), id, catalog);
    return catalog == kCatUsers ? FLists->Sender()->Element() : nullptr;
}

void TFrameViewMsg::TreeMouseMove(TObject*, TShiftState, int X, int Y)
{
    if (!FProgress)
        return;
    try {
        THitInfo hit;
        VTree->GetHitTestInfoAt(X, Y, hit);
        std::string text;
        // Over the time or date it tells the full moment of sending, over the contact or
        // organisation the user's hint. Anywhere else the text stays empty, which also clears what
        // the last position had shown.
        if (TFVMRec* r = hit.HitNode ? Row(hit.HitNode) : nullptr) {
            if ((hit.HitColumn == 1 || hit.HitColumn == 2) && r->Date)
                text = W("Отправлено в ") + FormatDateTime("hh:nn:ss dd.mm.yy", LocalOf(r->Date));
            else if (hit.HitColumn == 3 || hit.HitColumn == 4)
                if (auto* user = dynamic_cast<TUserElement*>(r->User))
                    text = user->GetHintText();
        }
        FProgress->GetReport(0)->SetStatusText(text);
    } catch (const std::exception& e) {
        WriteLog(std::string("VTreeMouseMove() ") + e.what());
    }
}

void TFrameViewMsg::TreeMouseDown(TObject*, TMouseButton, TShiftState, int X, int Y)
{
    // A press below the rows leaves no message focused.
    if (Y >= VTree->RowsTop() && !VTree->GetNodeAt(X, Y)) {
        VTree->ClearSelection();
        VTree->SetFocusedNode(nullptr);
    }
}

void TFrameViewMsg::TreeDblClick(TObject*)
{
    TFVMRec* r = Row(VTree->FocusedNode());
    if (!r || !r->User)
        return;
    // The column decides: contact and organisation open their information, the message column
    // starts a message to the contact, and the others do nothing.
    const TColumnIndex c = VTree->FocusedColumn();
    if (c == 3)
        ExecuteElementAction("actRunInformationByElement", r->User, 0, 0);
    else if (c == 4) {
        auto* user = dynamic_cast<TUserElement*>(r->User);
        if (TBaseElement* org = user ? user->GetOrganization() : nullptr)
            ExecuteElementAction("actRunInformationByElement", org, 0, 0);
    } else if (c == 5)
        ExecuteElementAction("actSendMessage", r->User, 0, 0);
}

void TFrameViewMsg::TreeKeyDown(TObject*, uint16_t& Key, TShiftState Shift)
{
    if (Key == VK_DELETE && Shift.Contains(ssAlt)) {
        // A zero key marks the press as handled, so it is not acted on again after this method.
        Key = 0;
        DeleteSelected();
    } else if (Key == 'C' && Shift.Contains(ssCtrl)) {
        Key = 0;
        CopySelected();
    } else if (Key == VK_F1 + 8 && Shift.Empty()) {
        Key = 0;
        FLists->Filters()->ResetAll();
    }
}

void TFrameViewMsg::TreeDragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept)
{
    // A row dragged inside the list is no request to filter.
    Accept = false;
    // Accept has been set to false above, so a source the sender field does not take stays
    // refused.
    if (Source != VTree)
        CatMsgUser->DoTreeDragOver(Sender, Source, X, Y, State, Accept);
}

void TFrameViewMsg::TreeDragDrop(TObject* Sender, TObject* Source, int X, int Y)
{
    if (Source != VTree)
        CatMsgUser->DoTreeDragDrop(Sender, Source, X, Y);
}

TDragBaseObj* TFrameViewMsg::MakeDragObj()
{
    // Describes what the list offers to element actions and drags. The main element is the focused
    // row's contact, or his organisation when that column has the focus; with no row focused it is
    // the sender filter's element. The caller owns the object and gets null when there is no
    // element.
    TBaseElement* main = nullptr;
    std::vector<TBaseElement*> shown;
    if (TFVMRec* r = Row(VTree->FocusedNode()); r && r->User) {
        // A user without an organisation stands under a placeholder, which
        // is nothing to act on.
        auto* user = dynamic_cast<TUserElement*>(r->User);
        TBaseElement* org = user && user->HasOrganization() ? user->GetOrganization() : nullptr;
        main = VTree->FocusedColumn() == 4 && org ? org : r->User;
        TVirtualTreeColumns* columns = VTree->Header()->Columns();
        if (columns->Items(3)->Options().Contains(coVisible))
            shown.push_back(r->User);
        if (org && columns->Items(4)->Options().Contains(coVisible))
            shown.push_back(org);
    } else if (!VTree->FocusedNode() && FLists->Sender()->IsActive()) {
        main = FLists->Sender()->Element();
    }
    if (!main)
        return nullptr;
    auto* obj = new TDragBaseObj(this);
    obj->SetMainElement(main);
    for (TBaseElement* e : shown)
        obj->AddElement(e, true);
    obj->Caption = main->GetName();
    return obj;
}

void TFrameViewMsg::DetectDragObj(TObject*, TObject* Control, TDragBaseObj*& Obj, bool& Handled)
{
    if (Handled)
        return;
    // The list itself, or (no control named) the list focused in the
    // active window.
    if (Control != VTree && Control != this) {
        if (Control || !VTree->Focused())
            return;
        TCustomForm* form = VTree->GetParentForm();
        if (!form || form != Screen->ActiveForm())
            return;
    }
    TDragBaseObj* made = MakeDragObj();
    if (!made)
        return;
    // The earlier object is deleted only when a new one exists, so a call that finds nothing
    // leaves Obj and Handled untouched.
    delete Obj;
    Obj = made;
    Handled = true;
}

void TFrameViewMsg::SenderList(TObject*, TElements& List) { SenderChoices(List); }

void TFrameViewMsg::SenderChoices(TElements& List)
{
    // Only those who occur as senders under the other filters, with their
    // parents, and "Все" on top.
    TElements present;
    TADOSimpleBridge* db = FStore ? FStore->Database() : nullptr;
    TBaseCatalog* users = Users();
    if (TADOSimpleBridge::IsConnected(db) && users) {
        try {
            TBridgeSelect q(db);
            // The conditions leave the sender filter out and keep the text search. Users not in
            // the catalogue are skipped, and after a failed query only those already collected are
            // offered.
            q.Open("SELECT DISTINCT USER_ID FROM MSGS WHERE " + BuildMsgQuery(2, QueryInput(true, false)));
            for (; !q.Eof(); q.Next())
                if (TBaseElement* e = users->FindElement(q.FieldAsInt(0)))
                    present.push_back(e);
        } catch (const std::exception& e) {
            WriteLog(std::string("SenderList ") + e.what());
        }
    }
    IntersectWithAncestors(List, present, true);
    List.insert(List.begin(), FLists->All());
}

void TFrameViewMsg::SendClick(TObject*)
{
    if (TBaseElement* user = FocusedUser())
        ExecuteElementAction("actSendMessage", user, 0, 0);
}

void TFrameViewMsg::DeleteClick(TObject*) { DeleteSelected(); }

namespace {

// The popup's items that run element actions on the list's target.
const std::pair<const char*, const char*> kMenuActions[] = {
        {"miSendMsg", "actSendMessage"},   {"miViewHisMes", "actViewHistoryFrom"},
        {"miCallTo", "actCallToElement"},  {"miEmailTo", "actSendEmail"},
        {"miCopyEmail", "actCopyEmail"},   {"miShowInfo", "actRunInformationByElement"}};

}  // namespace

void TFrameViewMsg::MenuPopup(TObject*)
{
    const bool focused = VTree->FocusedNode() != nullptr;
    // Delete, export and copy work on the selection, but their items are enabled by the focused
    // row.
    for (const char* name : {"miDelMsg", "miExportMsgs", "miCopyMsgsToClipboard"})
        if (TMenuItem* mi = pMenuAll->FindItemByName(name))
            mi->SetEnabled(focused);
    // The target is the list's focused row (or the sender filter); each
    // action item shows and runs what its action says for it.
    if (TExActionList* actions = ExActionList())
        actions->DetectDragObjFor(VTree);
    for (const auto& [name, action] : kMenuActions)
        if (TMenuItem* mi = pMenuAll->FindItemByName(name)) {
            // An action item is shown only when there is a target and the action can be bound to
            // the item; otherwise it is hidden, not greyed.
            if (GetCurrentDragObj() && BindActionMenuItem(action, mi))
                UpdateActionMenuItem(action, mi);
            else
                mi->SetVisible(false);
        }
}

void TFrameViewMsg::MenuClick(TObject* Sender)
{
    auto* item = dynamic_cast<TComponent*>(Sender);
    if (!item)
        return;
    const std::string& name = item->Name();
    // Only the list's own commands are run here by name; the items named in kMenuActions are bound
    // to their actions in MenuPopup.
    if (name == "miCancelFilters")
        FLists->Filters()->ResetAll();
    else if (name == "miDelMsg")
        DeleteSelected();
    else if (name == "miExportMsgs")
        ExportSelected();
    else if (name == "miCopyMsgsToClipboard")
        CopySelected();
}

// ---------------------------------------------------------------- commands

void TFrameViewMsg::DeleteSelected()
{
    // Marks the selected messages as deleted in the store and removes their nodes one by one,
    // without a reload. A message the store refuses to mark keeps its row.
    if (!FStore || VTree->SelectedCount() == 0)
        return;
    const std::vector<PVirtualNode> nodes = VTree->GetSortedSelection();
    TProfileIniRef ini;
    if (ini->RestoreBoolSetting("ChShowWarningDelMsg", true)) {
        const std::string text =
                nodes.size() == 1 ? W("Удалить выделенное сообщение?") : W("Удалить выделенные сообщения?");
        // OnConfirm, when set, answers in place of the dialog. The question is left out altogether
        // when the user's setting turns the warning off.
        const bool yes = OnConfirm ? OnConfirm(text) : MessageDlg(text, mtConfirmation, {mbYes, mbNo}) == mrYes;
        if (!yes)
            return;
    }
    // The store's deletion timer stands still while the messages are being marked and is switched
    // on again after the loop.
    if (TTimer* t = FStore->DeletionTimer())
        t->SetEnabled(false);
    auto* progress = new TProgressDialogWindow(nullptr);
    progress->SetText(W("Выполняется удаление сообщений"));
    progress->SetMax(static_cast<int64_t>(nodes.size()));
    // The neighbours of the selection are taken while its nodes still exist. With rows 0 to 4 and
    // 3 and 4 selected there is no next row, so row 2 gets the focus afterwards.
    PVirtualNode next = VTree->GetNextSibling(nodes.back());
    PVirtualNode previous = VTree->GetPreviousSibling(nodes.front());
    int done = 0;
    VTree->BeginUpdate();
    for (PVirtualNode node : nodes) {
        progress->SetPosition(++done);
        // This loads the record of a row that was never on screen. Its position is computed from
        // the present FRemoved and FTopInserted, so these have to be right after every single
        // deletion, not only at the end.
        TFVMRec* r = Row(node);
        if (!r || !r->Number || !FStore->MarkMessageDeleted(r->ServerId, r->Number))
            continue;
        // A row put on top by AddNew is not part of FSet, so its going only lowers the count. A
        // row of the set is noted in its sorted place: after row 2 is deleted, the node that moves
        // up to index 2 reads row 3.
        if (r->TopInserted)
            --FTopInserted;
        else if (r->RecNo >= 0)
            FRemoved.insert(std::upper_bound(FRemoved.begin(), FRemoved.end(), r->RecNo), r->RecNo);
        if (next == node)
            next = nullptr;
        VTree->DeleteNode(node);
    }
    VTree->EndUpdate();
    delete progress;
    if (TTimer* t = FStore->DeletionTimer())
        t->SetEnabled(true);
    PVirtualNode focus = next ? next : previous;
    // Neither neighbour exists when the selection held both the first and the last row; rows
    // between them can still be left.
    if (!focus)
        focus = VTree->GetFirstChild(nullptr);
    VTree->ClearSelection();
    if (focus) {
        VTree->SetFocusedNode(focus);
        VTree->SetSelected(focus, true);
    } else {
        // Called directly for an emptied list, to clear the preview, forget the focused message
        // and disable the buttons.
        FocusChanged(VTree, nullptr, 0);
    }
}

std::string TFrameViewMsg::OwnName()
{
    TKYVForm* hub = KYVForm();
    // Without a hub or online client the id is 0. An id the catalogue does not hold is written as
    // a number, so an exported line always names both sides with something.
    const int own = hub && hub->OnlineClient() ? static_cast<int>(hub->OnlineClient()->UserId()) : 0;
    TBaseCatalog* users = Users();
    TBaseElement* e = users ? users->FindElement(own) : nullptr;
    return e ? e->GetName() : std::to_string(own);
}

std::string TFrameViewMsg::LineOf(PVirtualNode Node, uint32_t Today)
{
    TFVMRec* r = Row(Node);
    // An empty line tells SelectedLines to leave the row out, as it stands for no readable
    // message.
    if (!r || !r->Number)
        return {};
    const std::string own = OwnName();
    const std::string other = ElementName(r->User);
    const bool out = IsOutgoing(r->Direction);
    const std::string text = FStore ? FStore->GetMessageText(r->ServerId, r->Number) : std::string();
    // The row holds only the other party, so the direction decides on which side of ">" the own
    // name stands.
    return MsgExportLine(r->Date, Today, out ? own : other, out ? other : own, text);
}

std::vector<std::string> TFrameViewMsg::SelectedLines()
{
    std::vector<std::string> lines;
    // Taken once for all lines, so an export that runs past midnight does not change its time
    // format halfway.
    const uint32_t today = StartOfToday();
    for (PVirtualNode node : VTree->GetSortedSelection())
        if (std::string line = LineOf(node, today); !line.empty())
            lines.push_back(line);
    return lines;
}

bool TFrameViewMsg::ExportSelected()
{
    const std::vector<std::string> lines = SelectedLines();
    if (lines.empty())
        return false;
    TSaveDialogRequest request;
    request.Title = W("Экспорт выделенных сообщений");
    request.DefaultExt = "txt";
    request.Filter = "TXT|*.txt";
    // The sender's name goes into the suggested file name only while the filter's box is checked;
    // an element merely left in the field does not count.
    request.FileName = MsgExportFileName(chCatMsgUser->Checked() && FLists->Sender()->Element()
                                                 ? ElementName(FLists->Sender()->Element())
                                                 : std::string());
    return ExportLinesToChosenFile(request, lines, OnError);
}

bool ExportLinesToChosenFile(TSaveDialogRequest Request, const std::vector<std::string>& Lines,
                             const std::function<void(const std::string&)>& OnError)
{
    // The path comes from the user's choice in the dialog only.
    if (!ExecuteSaveDialog(Request) || Request.FileName.empty())
        return false;
    if (!WriteExportFile(Request.FileName, Lines)) {
        WriteLog("ExportSelected: the file could not be written");
        const std::string text = W("Не удалось записать файл ") + Request.FileName;
        if (OnError)
            OnError(text);
        else
            MessageDlg(text, mtError, {mbOK});
        return false;
    }
    return true;
}

void TFrameViewMsg::CopySelected() { CopyLinesToClipboard(SelectedLines()); }

void CopyLinesToClipboard(const std::vector<std::string>& Lines)
{
    // Nothing selected leaves the clipboard's present contents alone.
    if (Lines.empty())
        return;
    std::string text;
    for (const std::string& line : Lines)
        text += (text.empty() ? "" : "\r\n") + line;
    CopyTextToClipboard(text);
}
