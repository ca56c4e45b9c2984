// The tasks page of the work window.
#include "IPM/tasks/ui/FrameViewTasks.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>

#include "IPM/tasks/ControlTasks.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/ImageRegistry.h"
#include "SDK/gui/TreeUtils.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/ElementLists.h"
#include "client/ExActions.h"
#include "client/FormHistory.h"
#include "controls/ProgressReport.h"
#include "catalogue/views/PublicFolders.h"
#include "IPM/tasks/ui/TaskActions.h"
#include "IPM/tasks/ui/TaskForms.h"
#include "client/HubSettings.h"
#include "client/KYVForm.h"
#include "client/PresenceNames.h"
#include "controls/ExControls.h"
#include "controls/ExPopupMenu.h"
#include "controls/ExVSTree.h"
#include "controls/WTPages.h"
#include "controls/WTSpeedButton.h"
#include "catalogue/Catalogs.h"
#include "platform/core/cp1251.h"
#include "platform/core/datetime.h"
#include "platform/core/stringlist.h"
#include "platform/msg/timer.h"
#include "platform/ui/clipbrd.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/menus.h"
#include "platform/vtree/VTQt.h"

namespace {

// Hands the mouse moves over the tree's column header to the frame (the
// header is a widget of its own: the tree's mouse events do not cover it).
class THeaderHintFilter : public QObject {
public:
    // The parent is the header, so the filter is destroyed with it. The frame is a plain pointer
    // that the filter does not own.
    THeaderHintFilter(TFrameViewTasks* Frame, QObject* Parent) : QObject(Parent), FFrame(Frame) {}
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::MouseMove)
            FFrame->HeaderMouseMove(static_cast<QMouseEvent*>(Event)->position().toPoint().x());
        // False passes the event on, so the header still handles resizing, dragging and clicks
        // itself.
        return false;
    }

private:
    TFrameViewTasks* FFrame;
};

}  // namespace

namespace {

constexpr int kDay = 86400;
// The timer swaps between these two lengths in BlinkStep. The yellow and hung markers are painted
// while the phase is clear, so they show for a second and vanish for a quarter of one.
constexpr uint32_t kPhaseSetMs = 250;     // the phase stays set this long
constexpr uint32_t kPhaseClearMs = 1000;  // and clear this long
constexpr TColor kPostponedText = 0x1E97AB;
constexpr TColor kPrivateNumber = 0x0080FF;

// Division rounds towards zero, so times before the epoch are shifted first to round down: -1
// gives (-1 - 86400 + 1) / 86400 = -1 and the day start -86400. For 90000 the result is 86400.
int64_t DayStart(int64_t t) { return (t >= 0 ? t / kDay : (t - kDay + 1) / kDay) * kDay; }

bool IsTemplate(const TTaskMsg& t) { return t.State == kTaskStateTemplate; }

// One row describes a state button from its making to its painting: CreateFilters builds the
// buttons from the table, and UpdateButtons and ButtonClick walk it again.
struct TStateButtonDef {
    TStateSetItem Item;
    const char* Name;
    int Frame;  // of TASK_STATE_FILTER; -1 for the captioned extra buttons
    const char* Caption;
    const char* Hint;
};
// The order is that of the buttons on the tool bar. Rows with frame -1 go to the extra panel
// instead and show their marker by colour, not by an overlay.
const TStateButtonDef kStateButtons[] = {
    {ssOpened, "sbOpened", 0, "", "Активные задачи"},
    {ssPostponed, "sbPostponed", 1, "", "Отложенные задачи"},
    {ssClosed, "sbClosed", 2, "", "Закрытые задачи"},
    {ssDraft, "sbDraft", 3, "", "Черновики"},
    {ssSkin, "sbSkin", 4, "", "Шаблоны"},
    {ssHung, "sbHung", -1, "Есть зависшие задачи!", "Показать зависшие задачи"},
    {ssDeadline, "sbDeadline", -1, "Есть просроченные задачи!", ""},
};

// The columns' names as the profile keeps their order.
const TEnumType kColumnNames{{"csID", "csAttentionOn", "csStatus", "csSubject", "csCategory", "csDateCreated",
                              "csDateModify", "csDateBegin", "csDateStart", "csDateEnd", "csDateRemind", "csSender",
                              "csCustomer", "csExecutor", "csSpectators"}};

}  // namespace

// ---- Colours ---------------------------------------------------------------------------

bool DeadlineColour(int64_t time, bool byDays, bool markOverdue, int64_t now, TColor& colour)
{
    // Zero means that no date is set. Where this function itself decides on false, `colour` keeps
    // what the caller put in, and BeforeCellPaint relies on that for the row's own colour.
    if (time == 0)
        return false;
    if (byDays) {
        // Both times are cut to their days, so the difference comes in steps of 24 hours. Three
        // days ahead is 72 and gets the first blend, two days 48 the second, tomorrow 24 the
        // third; four days is 96 and gets none. Today and the past fall through to plain yellow,
        // and only when `markOverdue` is set.
        const int64_t hours = std::llround(double(DayStart(time) - DayStart(now)) / 3600.0);
        if (hours > 72)
            return false;
        if (hours > 48)
            colour = BlendColors(clYellow, clWhite, 90);
        else if (hours > 24)
            colour = BlendColors(clYellow, clWhite, 75);
        else if (hours > 12)
            colour = BlendColors(clYellow, clWhite, 60);
        else if (markOverdue)
            colour = clYellow;
        else
            return false;
        return true;
    }
    // The other mode colours recent events by age. Hours are rounded, so 12 h 24 min ago counts as
    // -12 and is still coloured, while 12 h 30 min rounds to -13 and is not. A time less than half
    // an hour ahead rounds to 0 and passes.
    const int64_t hours = std::llround(double(time - now) / 3600.0);
    if (hours < -12 || hours > 0)
        return false;
    return GetMsgAgeColor(UnixToDateTime(time), UnixToDateTime(now), ListColors(), colour);
}

// Picks the background of one cell. `reasons` holds the attention bits that NeedsAttention filled
// in, and `phase` is the blink phase: the markers for attention need it clear, which makes them
// blink. False means that the row's own colour stays.
bool TaskCellColour(const TTaskMsg& task, int column, int reasons, bool phase, int64_t now, TColor& colour)
{
    bool has = false;
    switch (column) {
        case csStatus:
            if ((reasons & kAttentionDone) && !phase) {
                colour = clYellow;
                has = true;
            }
            break;
        case csDateCreated: has = DeadlineColour(task.Created, false, false, now, colour); break;
        case csDateModify: has = DeadlineColour(task.Modified, false, false, now, colour); break;
        // A template's begin, start and end are not coloured as deadlines, whatever values they
        // hold. The overdue yellow here needs both its attention bit and a clear phase, while the
        // shades for coming days stay steady.
        case csDateBegin:
            if (!IsTemplate(task))
                has = DeadlineColour(task.DateBegin, true, !phase && (reasons & kAttentionWorkOut), now, colour);
            break;
        case csDateStart:
            if (!IsTemplate(task))
                has = DeadlineColour(task.DateStart, true, !phase && (reasons & kAttentionPostponed), now, colour);
            break;
        case csDateEnd:
            if (IsTemplate(task))
                break;
            // An end date colours the cell by its distance. Without one, a pending request right
            // makes the empty cell blink yellow.
            if (task.DateEnd)
                has = DeadlineColour(task.DateEnd, true, !phase && (reasons & kAttentionFinish), now, colour);
            else if ((task.ExRight & kExRightRequest) && !phase) {
                colour = clYellow;
                has = true;
            }
            break;
        case csDateRemind:
            // A reminder that is due loses its colour during the set phase and so blinks; one
            // still ahead is coloured steadily.
            if (!(task.Remind && task.Remind <= now && phase))
                has = DeadlineColour(task.Remind, true, true, now, colour);
            break;
        default: break;
    }
    // The hung colour is a fallback: it fills the cells that got no colour of their own, so
    // deadline shades stay readable in a hung task's row.
    if (!has && task.IsHung() && !phase) {
        colour = kHungCellColour;
        has = true;
    }
    return has;
}

int TaskAcknowledgeFrame(const TTaskMsg& task)
{
    // The frame is picked from stage, state and the Reserved flag, which moves it on by one. Stage
    // 81 gives 2, or 3 with the flag. Stage 91 gives 0 or 1 in state 0, and 4 or 5 in states 1 to
    // 9. -1 means that no picture is drawn.
    if (task.State > 9)
        return -1;
    const int later = task.Reserved ? 1 : 0;
    if (task.Stage >= 80 && task.Stage <= 82)
        return later ? 3 : 2;
    if (task.Stage >= 90 && task.Stage <= 92)
        return (task.State != 0 ? 4 : 0) + later;
    return -1;
}

// ---- The state filter ------------------------------------------------------------------

TFilterByState::TFilterByState() : TBaseFilter("statefilter") {}

bool TFilterByState::IsActive() { return State.IsActive(); }

void TFilterByState::Reset()
{
    // The buttons are redrawn before the base class runs its own reset, so they already show the
    // cleared state by then.
    State.Reset();
    UpdateButtons();
    TBaseFilter::Reset();
}

void TFilterByState::SetState(TStateSet Selection)
{
    // An unchanged selection ends here, which spares the frame a pass over the whole list.
    // Otherwise the buttons are updated before Change tells the listeners.
    if (Selection == State.Selection)
        return;
    State.Selection = Selection;
    UpdateButtons();
    Change(this);
}

void TFilterByState::SetAttention(TStateSet Attention)
{
    // Attention alters the markers but not which tasks match, so there is no Change here. This
    // runs inside the frame's Evaluate, and a notification would start a second evaluation within
    // the first.
    if (Attention == State.Attention)
        return;
    State.Attention = Attention;
    UpdateButtons();
}

void TFilterByState::SetBlinkPhase(bool Phase)
{
    if (Phase == State.Phase)
        return;
    // Like the attention, the phase is mere display: the buttons are redrawn and the filter
    // reports no change.
    State.Phase = Phase;
    UpdateButtons();
}

void TFilterByState::UpdateButtons()
{
    for (const TStateButtonDef& d : kStateButtons) {
        TWTSpeedButton* b = Buttons[d.Item];
        // Items without a button are skipped, so the state can be set before CreateFilters has
        // made the buttons.
        if (!b)
            continue;
        b->SetDown((State.Selection & StateBit(d.Item)) != 0);
        const bool marker = State.MarkerShown(d.Item);
        // A picture button shows its marker as an overlay. A captioned one is coloured instead, in
        // the hung colour or yellow, and can be pressed only while its state is available.
        if (d.Frame >= 0)
            b->SetOverlayImageIndex(marker ? MarkUnderIndex : -1);
        else {
            b->SetColor(marker ? (d.Item == ssHung ? kHungCellColour : clYellow) : clBtnFace);
            b->SetEnabled((State.Available & StateBit(d.Item)) != 0);
        }
        b->Invalidate();
    }
    if (ExtraPanel)
        ExtraPanel->SetVisible(State.ExtraPanelShown());
}

void TFilterByState::ButtonClick(TObject* Sender)
{
    for (const TStateButtonDef& d : kStateButtons)
        if (Buttons[d.Item] == Sender) {
            // The click event carries no key state, so the keyboard is asked directly. Shift or
            // Ctrl is handed to Click as one flag beside the clicked item; which states end up
            // selected is decided there.
            const TShiftState shift = KeyboardShiftState();
            State.Click(d.Item, shift.Contains(ssShift) || shift.Contains(ssCtrl));
            UpdateButtons();
            Change(this);
            return;
        }
}

// ---- The users filter ------------------------------------------------------------------

void TMultiFilterByUserExForTask::UpdateRoleButtons()
{
    // Button i shows bit 1 << i of the mode, so mode 2 presses the second button alone and mode 3
    // both.
    for (int i = 0; i < 2; ++i)
        if (RoleButtons[i])
            RoleButtons[i]->SetDown((Roles.Mode & (1 << i)) != 0);
}

void TMultiFilterByUserExForTask::SetRoleMode(int Mode)
{
    // Set answers false when it has nothing to do; then neither the buttons nor the task list are
    // touched.
    if (!Roles.Set(Mode))
        return;
    UpdateRoleButtons();
    Change(this);
}

void TMultiFilterByUserExForTask::RoleClick(TObject* Sender)
{
    const TShiftState shift = KeyboardShiftState();
    // A sender other than the second button counts as the customers' one.
    const int bit = Sender == RoleButtons[1] ? kRoleExecutors : kRoleCustomers;
    Roles.Click(bit, shift.Contains(ssShift) || shift.Contains(ssCtrl));
    UpdateRoleButtons();
    Change(this);
}

void TMultiFilterByUserExForTask::Reset()
{
    TMultiFilter::Reset();
    Roles.Reset();
    UpdateRoleButtons();
}

void TMultiFilterByUserExForTask::DoChange()
{
    // A moved role mode is applied even when the picked users stayed.
    if (Roles.Mode != Roles.LastApplied) {
        // The new mode is recorded as applied, then the base class is called directly. That steps
        // over TMultiFilter's version, which handles a change of the picked users. With the mode
        // unmoved, the call goes to TMultiFilter below.
        Roles.ApplyChange(true);
        TBaseFilter::DoChange();
        return;
    }
    TMultiFilter::DoChange();
}

// ---- The text search -------------------------------------------------------------------

bool TADOSearchFilter::Contains(const TTaskMsg* Task) const
{
    // A binary search needs Matched sorted with this same comparison. std::less gives pointers
    // from separate allocations a defined order, which the plain operator does not promise.
    return std::binary_search(Matched.begin(), Matched.end(), Task, std::less<const TTaskMsg*>());
}

void TADOSearchFilter::DoChange()
{
    // The old matches go first, also when the search was emptied, so no stale task pointers are
    // kept. With no task list or no text the result stays empty.
    Matched.clear();
    if (Tasks && IsActive()) {
        Screen->SetCursor(crHourGlass);
        Matched = SearchTasksByText(*Tasks, Text());
        Screen->SetCursor(crDefault);
        // Sorting has to come before the base call: that call reports the change, and the frame's
        // filtering then looks tasks up with Contains.
        std::sort(Matched.begin(), Matched.end(), std::less<const TTaskMsg*>());
    }
    TSearchFilter::DoChange();
}

// ---- The frame -------------------------------------------------------------------------

TFrameViewTasks::TFrameViewTasks(TComponent* AOwner, TControlTasks* Tasks) : TPanel(AOwner), FTasks(Tasks)
{
    SetName("FrameViewTasks");
    SetCaption("");
    SetBevelOuter(bvNone);
    // Takes a reference on the shared image list before any control uses it. FImagesHeld makes the
    // destructor give it back.
    AddRefRecourceImages();
    FImagesHeld = true;
    TImageList* images = GetResImageList();

    pTool = new TPanel(this);
    pTool->SetName("pTool");
    pTool->SetParent(this);
    pTool->SetAlign(alTop);
    pTool->SetHeight(29);
    pTool->SetBevelOuter(bvNone);
    pTool->SetCaption("");

    // The detail frames of the users and category filters go in here. The panel starts with no
    // width and so takes nothing from the tree.
    pFrames = new TPanel(this);
    pFrames->SetName("pFrames");
    pFrames->SetParent(this);
    pFrames->SetAlign(alRight);
    pFrames->SetWidth(0);
    pFrames->SetBevelOuter(bvNone);
    pFrames->SetCaption("");

    tbNewTask = new TWTSpeedButton(this);
    tbNewTask->SetName("tbNewTask");
    tbNewTask->SetParent(pTool);
    tbNewTask->SetBounds(0, 2, 84, 25);
    tbNewTask->SetAlign(alLeft);
    tbNewTask->SetCaption(W("Создать"));
    tbNewTask->SetImages(images);
    tbNewTask->SetImageIndex(GetResIconIndex("MINITASK_NEW"));
    tbNewTask->OnClick = TNotifyEvent(this, &TFrameViewTasks::NewTaskClick);

    Tree = new TExVSTree(this);
    Tree->SetName("TasksTree");
    Tree->SetParent(this);
    Tree->SetAlign(alClient);
    Tree->SetDefaultNodeHeight(17);
    Tree->SetGridLineColor(clSilver);
    Tree->SetImages(images);
    Tree->SetShowHint(true);
    Tree->SetSelectionOptions({toFullRowSelect, toMultiSelect, toRightClickSelect});
    Tree->SetPaintOptions({toShowHorzGridLines, toShowVertGridLines});
    // Sorted after every re-evaluation (ShowTasks), once the update lock is
    // released, rather than by the tree's own automatic sort.
    Tree->SetAutoOptions({});
    Tree->OnGetText = TVTGetTextEvent(this, &TFrameViewTasks::GetText);
    Tree->OnPaintText = TVTPaintText(this, &TFrameViewTasks::PaintText);
    Tree->OnBeforeCellPaint = TVTCellPaintEvent(this, &TFrameViewTasks::BeforeCellPaint);
    Tree->OnAfterCellPaint = TVTCellPaintEvent(this, &TFrameViewTasks::AfterCellPaint);
    Tree->OnCompareNodes = TVTCompareEvent(this, &TFrameViewTasks::CompareNodes);
    Tree->OnShortenString = TVTShortenStringEvent(this, &TFrameViewTasks::ShortenString);
    Tree->OnGetImageIndex = TVTGetImageEvent(this, &TFrameViewTasks::GetImageIndex);
    Tree->OnHeaderClick = TVTHeaderClickEvent(this, &TFrameViewTasks::HeaderClick);
    Tree->OnDblClick = TNotifyEvent(this, &TFrameViewTasks::TreeDblClick);
    Tree->OnMouseDown = TMouseEvent(this, &TFrameViewTasks::TreeMouseDown);
    Tree->OnKeyDown = TKeyEvent(this, &TFrameViewTasks::TreeKeyDown);
    Tree->OnMouseMove = TMouseMoveEvent(this, &TFrameViewTasks::TreeMouseMove);
    // The header does not report plain mouse moves unless tracking is on; without it the status
    // text would change only while a button is held. The check covers a tree that has no view or
    // no header.
    if (QHeaderView* header = Tree->View() ? Tree->View()->header() : nullptr) {
        header->setMouseTracking(true);
        header->installEventFilter(new THeaderHintFilter(this, header));
    }
    // Rows are dragged to other views; the task actions' detector makes
    // their drag object.
    Tree->SetDragMode(dmAutomatic);
    RestoreColumns();

    pMenu = new TExPopupMenu(this);
    pMenu->SetName("pMenuTasks");
    pMenu->OnPopup = TNotifyEvent(this, &TFrameViewTasks::MenuPopup);
    // The name given here is what MenuClick compares, so renaming an item cuts it off from its
    // command. A caption starting with '-' becomes a separator, and a key of 0 means no shortcut.
    auto item = [&](const char* name, const char* caption, TShortCut key) {
        auto* mi = new TExMenuItem(pMenu);
        mi->SetName(name);
        mi->SetCaption(caption[0] == '-' ? std::string("-") : W(caption));
        if (key)
            mi->SetShortCut(key);
        mi->OnClick = TNotifyEvent(this, &TFrameViewTasks::MenuClick);
        pMenu->Items()->Add(mi);
        return mi;
    };
    miOpenTask = item("miOpenTask", "Открыть задачу", ShortCut(VK_RETURN, {}));
    miOpenTask->SetImageIndex(GetResIconIndex("MINITASK"));
    item("miCreateTask", "Задачу", 0);
    item("miCreateSkin", "Шаблон", 0);
    miBySkin = item("miBySkin", "Задачу по шаблону...", 0);
    // This item only opens a submenu, so the common click handler is taken off again.
    // FillTemplatesMenu fills it each time the menu pops up. The columns item below is treated
    // alike.
    miBySkin->OnClick = TNotifyEvent();
    miCreateBySkin = item("miCreateBySkin", "Создать задачу по шаблону", 0);
    miCopyLink = item("miCopyLink", "Копировать ссылку на задачу", 0);
    miTaskFiles = item("miTaskFiles", "Файлы задачи", 0);
    miTaskFiles->SetImageIndex(GetResIconIndex("BTN_SHARED_FOLDER"));
    item("N1", "-", 0);
    item("miSearch", "Поиск", ShortCut('F', {ssCtrl}));
    // The codes of the function keys follow one another, so VK_F1 + 8 is F9. The table further
    // down counts the same way: + 3 is F4 and + 4 is F5.
    item("miCancelFilters", "Отменить все фильтры", ShortCut(VK_F1 + 8, {}));
    miDelete = item("miDelete", "Удалить", ShortCut(VK_DELETE, {ssAlt}));
    miColumns = item("miColumns", "Настроить колонки...", 0);
    miColumns->OnClick = TNotifyEvent();
    // The column number travels in the tag, and ColumnItemClick reads it back. Captions and check
    // marks are missing here because UpdateColumnItems sets them at each popup.
    for (int c = 0; c < csColumnCount; ++c) {
        auto* mi = new TExMenuItem(pMenu);
        mi->SetName("miColumn" + std::to_string(c));
        mi->SetTag(c);
        mi->OnClick = TNotifyEvent(this, &TFrameViewTasks::ColumnItemClick);
        miColumns->Add(mi);
    }
    // The element actions on the row's people (their handlers show them).
    item("N2", "-", 0);
    const struct {
        const char* name;
        const char* action;
        TShortCut key;
    } actionItems[] = {
        {"miNewTask", "actAddNewTaskByElement", ShortCut(VK_F1 + 4, {})},
        {"miCommonTasksWith", "actShowCommontTasksByElement", 0},
        {"miSendMsg", "actSendMessage", ShortCut(VK_F1 + 3, {})},
        {"miMsgHistory", "actViewHistoryFrom", ShortCut(VK_F1 + 3, {ssShift})},
        {"miCall", "actCallToElement", 0},
        {"miSendEmail", "actSendEmail", 0},
        {"miCopyEmail", "actCopyEmail", 0},
        {"miShowInfo", "actRunInformationByElement", 0},
        {"miUserSharedFolder", "actRunPublicUserFolder", 0},
        {"miSharedFolderWithUser", "actRunPublicFolderWithUser", 0},
        {"miSectSharedFolder", "actRunPublicSectionFolder", 0},
    };
    // The items start hidden and disabled. MenuPopup binds each to its action by name and then
    // lets the action update it; the false in FActionItems records that this has not happened yet.
    for (const auto& a : actionItems) {
        auto* mi = new TExMenuItem(pMenu);
        mi->SetName(a.name);
        if (a.key)
            mi->SetShortCut(a.key);
        mi->SetVisible(false);
        mi->SetEnabled(false);
        pMenu->Items()->Add(mi);
        FActionItems.push_back({a.action, mi, false});
    }
    Tree->SetPopupMenu(pMenu);
    pHeaderMenu = new TExPopupMenu(this);
    pHeaderMenu->SetName("pHeaderMenu");
    pHeaderMenu->OnPopup = TNotifyEvent(this, &TFrameViewTasks::HeaderMenuPopup);
    for (int c = 0; c < csColumnCount; ++c) {
        auto* mi = new TExMenuItem(pHeaderMenu);
        mi->SetName("miHeaderColumn" + std::to_string(c));
        mi->SetTag(c);
        mi->OnClick = TNotifyEvent(this, &TFrameViewTasks::ColumnItemClick);
        pHeaderMenu->Items()->Add(mi);
    }
    Tree->OnHeaderContextMenu = TVTHeaderClickEvent(this, &TFrameViewTasks::HeaderContextMenu);

    // The timer starts switched off; Evaluate turns it on once a task needs attention.
    BlinkTimer = new TTimer(this);
    BlinkTimer->SetEnabled(false);
    BlinkTimer->SetInterval(kPhaseClearMs);
    BlinkTimer->SetOnTimer(TNotifyEvent(this, &TFrameViewTasks::TimerTick));

    FFilters = new TFilterList(this);
    FFilters->OnChange = TNotifyEvent(this, &TFrameViewTasks::FiltersChanged);
    // Comes at the end because a hook can run an evaluation, which uses the tree, the timer and
    // the filter list.
    HookController();
}

TFrameViewTasks::~TFrameViewTasks()
{
    // The menu's element target names this frame as its source.
    if (TExActionList* actions = ExActionList())
        if (TDragBaseObj* obj = actions->CurrentDragObj(); obj && obj->Source == this)
            actions->SetDragObj(nullptr);
    // The lambdas set in HookController hold this frame's pointer, so the earlier hooks are put
    // back before anything is torn down. A hook set by somebody else after this frame's would be
    // replaced as well, so frames have to go in the reverse order of their making.
    if (FTasks) {
        FTasks->OnShowTasks = FPrevShowTasks;
        FTasks->OnTaskUpdated = FPrevTaskUpdated;
        FTasks->OnTasksRefreshed = FPrevRefreshed;
        FTasks->OnTasksApplied = FPrevApplied;
        FTasks->OnHungTasks = FPrevHung;
        FTasks->OnTasksReplaced = FPrevReplaced;
    }
    BlinkTimer->SetEnabled(false);
    // The filters go before the controls they sit in: the pickers' detail
    // frames are components of this frame and a filter lets go of its own.
    delete FFilters;
    // The four typed pointers name filters in the list just deleted. They are cleared so that the
    // null checks elsewhere hold for the rest of the teardown.
    FFilters = nullptr;
    FState = nullptr;
    FUsers = nullptr;
    FCategory = nullptr;
    FSearch = nullptr;
    // The rows and the map from task to row go together, since each holds pointers to what the
    // other describes.
    Tree->Clear();
    FNodes.clear();
    if (FImagesHeld)
        RemoveRefRecourceImages();
}

void TFrameViewTasks::HookController()
{
    // Without a controller the frame stays empty, and nothing is hooked or restored later.
    if (!FTasks)
        return;
    // The frame takes the controller's list hooks and passes each on to
    // whoever held it before.
    FPrevShowTasks = FTasks->OnShowTasks;
    // In each of these hooks the frame acts first and the former holder follows. Leaving out the
    // second call would silence whoever was there before.
    FTasks->OnShowTasks = [this] {
        ShowTasks();
        if (FPrevShowTasks)
            FPrevShowTasks();
    };
    FPrevTaskUpdated = FTasks->OnTaskUpdated;
    // One changed task is evaluated alone. It can gain or lose its row by the filters without the
    // whole list being looked at.
    FTasks->OnTaskUpdated = [this](TTaskMsg& t) {
        ShowTasks(t);
        if (FPrevTaskUpdated)
            FPrevTaskUpdated(t);
    };
    FPrevRefreshed = FTasks->OnTasksRefreshed;
    FTasks->OnTasksRefreshed = [this](const std::vector<TTaskMsg*>& changed) {
        ShowTasks(changed);
        if (FPrevRefreshed)
            FPrevRefreshed(changed);
    };
    FPrevApplied = FTasks->OnTasksApplied;
    FTasks->OnTasksApplied = [this](const TTaskBatch& batch) {
        // Deleted tasks are marked, new ones joined the list: every row is
        // looked at again.
        ShowTasks();
        if (FPrevApplied)
            FPrevApplied(batch);
    };
    // The search result is cleared along with the rows, as it holds the same task pointers. No new
    // rows are made here; the next ShowTasks adds them.
    FPrevReplaced = FTasks->OnTasksReplaced;
    FTasks->OnTasksReplaced = [this] {
        // The rows point at the tasks about to go.
        ClearTree();
        if (FSearch)
            FSearch->Matched.clear();
        if (FPrevReplaced)
            FPrevReplaced();
    };
    FPrevHung = FTasks->OnHungTasks;
    FTasks->OnHungTasks = [this](const TTaskMsgContainer& hung, bool show) {
        UpdateExtraStates();
        ShowTasks();
        if (FPrevHung)
            FPrevHung(hung, show);
    };
}

void TFrameViewTasks::CreateFilters(TBaseCatContainer* Container)
{
    TImageList* images = GetResImageList();
    // Holds the list's notifications back while the filters are added; otherwise each Add could
    // start an evaluation over half-made filters.
    FFilters->BeginUpdate();
    // 1. The state buttons; the hung and overdue ones on their own panel.
    FState = new TFilterByState();
    FState->MarkUnderIndex = GetResImageIndex("MARK_UNDER", 6);
    // The buttons continue from the right edge of what already stands on the tool bar, 25 pixels
    // each. Alignment to the left goes by position, so the bounds are set before it.
    int left = GetChildControlsRight(pTool);
    for (const TStateButtonDef& d : kStateButtons) {
        auto* b = new TWTSpeedButton(this);
        b->SetName(d.Name);
        b->SetAllowAllUp(true);
        // A group of its own, together with AllowAllUp, makes each button a separate switch. With
        // a shared group, pressing one would release another, though several states can be
        // selected at once.
        b->SetGroupIndex(100 + d.Item);
        b->SetHint(W(d.Hint));
        b->SetShowHint(true);
        b->OnClick = TNotifyEvent(FState, &TFilterByState::ButtonClick);
        if (d.Frame >= 0) {
            b->SetParent(pTool);
            b->SetBounds(left, 2, 25, 25);
            b->SetAlign(alLeft);
            b->SetImages(images);
            b->SetImageIndex(GetResImageIndex("TASK_STATE_FILTER", d.Frame));
            left += 25;
        } else {
            // The panel is made when the first captioned button needs it and then shared by both.
            // The hung button spans 2 to 182 and the overdue one starts at 184.
            if (!FState->ExtraPanel) {
                FState->ExtraPanel = new TPanel(this);
                FState->ExtraPanel->SetName("pExtraStates");
                FState->ExtraPanel->SetParent(this);
                // Below the tool bar: placed there before it is aligned.
                FState->ExtraPanel->SetBounds(0, pTool->Top() + pTool->Height(), Width(), 27);
                FState->ExtraPanel->SetAlign(alTop);
                FState->ExtraPanel->SetBevelOuter(bvNone);
                FState->ExtraPanel->SetCaption("");
            }
            b->SetParent(FState->ExtraPanel);
            b->SetBounds(d.Item == ssHung ? 2 : 184, 1, 180, 25);
            b->SetCaption(W(d.Caption));
            // Flat, so the button's own colour shows its marker.
            b->SetFlat(true);
        }
        FState->Buttons[d.Item] = b;
    }
    FState->UpdateButtons();
    FFilters->Add(FState);

    // The participation switch, down at start.
    sbOnlyITakePartInTask = new TWTSpeedButton(this);
    sbOnlyITakePartInTask->SetName("sbOnlyITakePartInTask");
    sbOnlyITakePartInTask->SetParent(pTool);
    sbOnlyITakePartInTask->SetBounds(left + 6, 2, 25, 25);
    sbOnlyITakePartInTask->SetAlign(alLeft);
    sbOnlyITakePartInTask->SetAllowAllUp(true);
    sbOnlyITakePartInTask->SetGroupIndex(120);
    sbOnlyITakePartInTask->SetImages(images);
    sbOnlyITakePartInTask->SetImageIndex(GetResImageIndex("TASK_PERSONS", 2));
    sbOnlyITakePartInTask->SetHint(W("Только задачи с моим участием"));
    sbOnlyITakePartInTask->SetShowHint(true);
    // Only the user's own tasks are listed at first. ApplyFilters assumes the same while this
    // button does not exist yet.
    sbOnlyITakePartInTask->SetDown(true);
    sbOnlyITakePartInTask->OnClick = TNotifyEvent(this, &TFrameViewTasks::OnlyMineClick);
    // An empty label of fixed width serves as a gap between aligned controls. Automatic sizing is
    // off, as it would shrink an empty caption to nothing.
    auto divider = [this](int width) {
        auto* l = new TLabel(this);
        l->SetParent(pTool);
        l->SetCaption("");
        l->SetAutoSize(false);
        l->SetBounds(GetChildControlsRight(pTool), 0, width, 25);
        l->SetAlign(alLeft);
    };
    divider(6);

    // 2. Users, with the role buttons in the picker's panel.
    FUsers = new TMultiFilterByUserExForTask("users", this, pTool, pFrames, 0);
    FUsers->SetCatalogContainer(Container);
    FUsers->ResultCatalog = kCatUsers;
    FUsers->SetCaption(W("Сотрудник"));
    FUsers->Picker()->SetHint(W("Показать задачи сотрудников"));
    FUsers->Picker()->SetShowHint(true);
    // Makes room for the two role buttons, 24 pixels each, that are put into the picker just
    // below.
    FUsers->Picker()->SetWidth(FUsers->Picker()->Width() + 48);
    // The picker asks PickerList before showing its elements, so that it offers those found in the
    // tasks the other filters let through.
    FUsers->SetOnFilterElementList(TFilterElementListEvent(this, &TFrameViewTasks::PickerList));
    const char* roleHints[2] = {"Только среди заказчиков", "Только среди исполнителей"};
    for (int i = 0; i < 2; ++i) {
        auto* b = new TWTSpeedButton(this);
        b->SetParent(FUsers->Picker());
        b->SetAlign(alRight);
        b->SetWidth(24);
        b->SetAllowAllUp(true);
        b->SetGroupIndex(130 + i);
        b->SetImages(images);
        b->SetImageIndex(GetResImageIndex("TASK_PERSONS", i));
        b->SetHint(W(roleHints[i]));
        b->SetShowHint(true);
        b->OnClick = TNotifyEvent(FUsers, &TMultiFilterByUserExForTask::RoleClick);
        FUsers->RoleButtons[i] = b;
    }
    FFilters->Add(FUsers);
    divider(6);

    // 3. Categories and keywords.
    FCategory = new TMultiFilter("category", this, pTool, pFrames, 1);
    FCategory->SetCatalogContainer(Container);
    FCategory->ResultCatalog = kCatTasksCategory;
    FCategory->SetCaption(W("Категория"));
    FCategory->Picker()->SetHint(W("Показать задачи по категории"));
    FCategory->Picker()->SetShowHint(true);
    FCategory->SetOnFilterElementList(TFilterElementListEvent(this, &TFrameViewTasks::PickerList));
    FFilters->Add(FCategory);
    divider(6);

    // 4. The text search.
    FSearch = new TADOSearchFilter("search");
    // The search needs the tasks and the tree in hand: DoChange finds nothing while Tasks is null.
    FSearch->Tasks = FTasks;
    FSearch->FocusTree = Tree;
    AddSearchFilterControls(FSearch, pTool, 5);
    FFilters->Add(FSearch);
    FFilters->EndUpdate();
    // Shows or hides the hung and overdue buttons for what the controller already knows, without
    // waiting for its next report.
    UpdateExtraStates();
}

void TFrameViewTasks::RestoreColumns()
{
    Tree->BeginUpdate();
    TVTHeader* h = Tree->Header();
    h->Columns()->Clear();
    // A date column holds at least its shortest form ("dd.mm.yy") in the
    // tree's font, which may be wider than the font the widths were made for.
    const int dateWidth = MeasureTextWidth(Tree->Font(), "00.00.00") + 2 * Tree->TextMargin() + 6;
    // Columns are added in the order of TColumnSet, so a column's index is its number. GetText,
    // the painting and the comparison cast the index back and depend on this; dragging a column
    // must not change it.
    for (int c = 0; c < csColumnCount; ++c) {
        const TTaskColumnInfo& info = TaskColumnInfo(TColumnSet(c));
        TVirtualTreeColumn* col = h->Columns()->Add();
        col->SetText(info.Caption);
        // The range covers the neighbouring date columns from created to end; the reminder column
        // keeps its plain width. A column made for 50 pixels, where the measured date needs 58,
        // becomes 58.
        const bool dateColumn = c >= csDateCreated && c <= csDateEnd;
        col->SetWidth(dateColumn ? std::max(info.Width, dateWidth) : info.Width);
        col->SetHint(info.Hint[0] ? info.Hint : info.Caption);
        if (c == csDateCreated || c == csDateModify || c == csDateStart || c == csDateEnd)
            col->SetAlignment(taRightJustify);
        // The default options are taken and single ones removed, so the rest of the tree's
        // defaults stay in force.
        TVTColumnOptions o = col->Options();
        if (!info.Shown)
            o = o - TVTColumnOptions{coVisible};
        if (c == csAttentionOn || c == csDateRemind)
            o = o - TVTColumnOptions{coResizable};
        col->SetOptions(o);
    }
    h->SetOptions({hoColumnResize, hoDrag, hoShowSortGlyphs, hoVisible, hoShowHint, hoAutoResize});
    // These are the defaults. They are set before the profile is read so that what is stored there
    // can override them.
    h->SetMainColumn(csSubject);
    h->SetAutoSizeIndex(csSubject);
    h->SetSortColumn(csDateModify);
    h->SetSortDirection(sdDescending);
    // A profile that cannot be read is logged and must not stop the page from opening; the columns
    // made above then serve.
    try {
        TProfileIniRef ini;
        LoadTreeColumns(Tree, &kColumnNames, &*ini, "TasksTree");
    } catch (const std::exception& e) {
        WriteLog(std::string("TFrameViewTasks.RestoreColumns ") + e.what());
    }
    Tree->EndUpdate();
}

void TFrameViewTasks::SaveColumns()
{
    // Uses the same column names and the same section as RestoreColumns. A change in one has to be
    // made in the other, or saved layouts are no longer found.
    TProfileIniRef ini;
    SaveTreeColumns(Tree, &kColumnNames, &*ini, "TasksTree");
}

// A clock set from outside takes the place of the real one, which lets a caller fix the time that
// deadlines and blinking are judged by.
int64_t TFrameViewTasks::NowLocal() const { return Clock ? Clock() : TaskLocalNow(); }

void TFrameViewTasks::AllTasks(std::vector<TTaskMsg*>& Out) const
{
    // The result holds plain pointers to tasks the controller owns. They are good until it
    // replaces its list, which is why the frame drops its rows in OnTasksReplaced.
    Out.clear();
    if (!FTasks)
        return;
    TTaskMsgContainer& all = FTasks->AllTasks();
    Out.reserve(size_t(all.Count()));
    for (int i = 0; i < all.Count(); ++i)
        Out.push_back(all.Item(i));
}

void TFrameViewTasks::ShowTasks()
{
    // The full pass. The two overloads below hand Evaluate just the tasks named, and rows of other
    // tasks stay as they are.
    std::vector<TTaskMsg*> all;
    AllTasks(all);
    Evaluate(all);
}

void TFrameViewTasks::ShowTasks(TTaskMsg& Task) { Evaluate({&Task}); }

void TFrameViewTasks::ShowTasks(const std::vector<TTaskMsg*>& Tasks) { Evaluate(Tasks); }

// Splits the tasks into those that pass and, where the caller wants them, those that do not.
// `Excluded` names one filter to ignore, which PickerList uses to learn what the remaining ones
// allow. Nothing in the tree is changed here.
void TFrameViewTasks::ApplyFilters(const std::vector<TTaskMsg*>& Tasks, std::vector<TTaskMsg*>& Shown,
                                   TBaseFilter* Excluded, std::vector<TTaskMsg*>* Hidden, int64_t Now)
{
    Shown.clear();
    const bool onlyMine = !sbOnlyITakePartInTask || sbOnlyITakePartInTask->Down();
    const bool stateOn = FState && FState->IsActive() && FState != Excluded;
    const bool searchOn = FSearch && FSearch != Excluded && FSearch->IsActive();
    // The users and category filters' working lists, once for all tasks.
    TTaskUserFilter users;
    // The picked users are turned into ids once, ahead of the loop. Elements of other catalogues,
    // such as groups, are passed over.
    const bool usersOn = FUsers && FUsers != Excluded && FUsers->IsActive();
    if (usersOn) {
        for (TBaseElement* e : FUsers->Results()) {
            int id = 0, catalog = 0;
            GetElementIDs(e, id, catalog);
            if (catalog == kCatUsers)
                users.Users.push_back(id);
        }
        users.Mode = FUsers->Roles.Mode;
        users.Prepare(onlyMine, FTasks ? FTasks->UserId() : 0);
        // With no role button pressed, spectators count as well. The sets holding the picked users
        // are looked up beforehand, so the loop need not open each task's set. A user the
        // catalogue does not know is left out of that lookup.
        if (FTasks && users.Mode == 0) {
            TElements members;
            for (int id : users.Users)
                if (TBaseElement* e = FTasks->CatalogClient() ? FTasks->CatalogClient()->FindElement(id, kCatUsers)
                                                               : nullptr)
                    members.push_back(e);
            FTasks->Spectators().FindSetsWith(members, users.SpectatorSets);
            std::sort(users.SpectatorSets.begin(), users.SpectatorSets.end());
        }
    }
    TTaskCategoryFilter category;
    const bool categoryOn = FCategory && FCategory != Excluded && FCategory->IsActive();
    if (categoryOn) {
        TElements keywords;
        // One filter serves two catalogues: keywords are gathered as elements for the set lookup,
        // and what is not a keyword is taken as a category by its id.
        for (TBaseElement* e : FCategory->Results()) {
            int id = 0, catalog = 0;
            GetElementIDs(e, id, catalog);
            if (catalog == kCatKeywords)
                keywords.push_back(e);
            else
                category.Categories.push_back(id);
        }
        std::sort(category.Categories.begin(), category.Categories.end());
        category.HasKeywords = !keywords.empty();
        if (FTasks && category.HasKeywords) {
            FTasks->Keywords().FindSetsWith(keywords, category.KeywordSets);
            std::sort(category.KeywordSets.begin(), category.KeywordSets.end());
        }
    }
    for (TTaskMsg* t : Tasks) {
        // A deleted task is refused before any filter is asked. Each later test runs only while
        // the task is still kept, so the first refusal settles it.
        bool keep = t->State != kTaskStateDeleted;
        if (keep && stateOn)
            keep = FState->State.Matches(*t, Now);
        // A task the user has no part in needs both the switch to be up and the right to view it.
        // The user's own tasks skip this test.
        if (keep && !t->TakesPart())
            keep = !onlyMine && FTasks && FTasks->MayViewTask(*t);
        if (keep && searchOn)
            keep = FSearch->Contains(t);
        if (keep && usersOn)
            keep = users.Keeps(*t);
        if (keep && categoryOn)
            keep = category.Keeps(*t);
        if (keep)
            Shown.push_back(t);
        else if (Hidden)
            Hidden->push_back(t);
    }
}

bool TFrameViewTasks::UpdateStateAttention()
{
    if (!FState || !FTasks)
        return false;
    // Collects a bit for each state class that holds a task needing attention, hung and overdue
    // included. The whole list is examined, not just the visible rows, so a button can signal
    // tasks its filter hides.
    TStateSet set = 0;
    if (FTasks->HungTasks().Count() > 0)
        set |= StateBit(ssHung);
    if (FTasks->OverdueCount() > 0)
        set |= StateBit(ssDeadline);
    const int64_t now = NowLocal();
    TTaskMsgContainer& all = FTasks->AllTasks();
    for (int i = 0; i < all.Count(); ++i) {
        const TTaskMsg& t = *all.Item(i);
        const TStateSet bit = StateBit(TaskStateClass(t.State));
        // Once a class has its bit, its other tasks are skipped; one is enough for the marker, and
        // the attention check is spared.
        if (!t.TakesPart() || (set & bit))
            continue;
        if (FTasks->NeedsAttention(t, nullptr, now))
            set |= bit;
    }
    FState->SetAttention(set);
    return set != 0;
}

void TFrameViewTasks::UpdateExtraStates()
{
    if (!FState || !FTasks)
        return;
    // UpdateExtra may change the selection itself when the hung or overdue tasks appear or are
    // gone. Comparing it before and after makes the filter report a change only then, and the
    // update lock holds that report until the buttons are right.
    FState->BeginUpdate();
    const TStateSet before = FState->State.Selection;
    FState->State.UpdateExtra(FTasks->HungTasks().Count() > 0, FTasks->OverdueCount() > 0);
    FState->UpdateButtons();
    if (before != FState->State.Selection)
        FState->Change(FState);
    FState->EndUpdate();
}

// The one place where rows come and go. It filters the given tasks, decides whether anything has
// to blink, brings the rows in line and sorts. One time is read at the start so that each test in
// the pass judges by the same moment.
void TFrameViewTasks::Evaluate(const std::vector<TTaskMsg*>& Tasks)
{
    const int64_t now = NowLocal();
    std::vector<TTaskMsg*> shown, hidden;
    ApplyFilters(Tasks, shown, nullptr, &hidden, now);
    // Blinking is needed if a button has a marker or a row needs attention. The tasks just shown
    // are checked first.
    bool blink = UpdateStateAttention();
    if (!blink && FTasks)
        for (TTaskMsg* t : shown)
            if (FTasks->NeedsAttention(*t, nullptr, now)) {
                blink = true;
                break;
            }
    // A partial pass knows nothing about the other rows, so they are checked too before the timer
    // may stop. Tasks hidden in this pass are left out: their rows are still in the map but about
    // to go.
    if (!blink && FTasks)
        for (const auto& [task, node] : FNodes)
            if (std::find(hidden.begin(), hidden.end(), task) == hidden.end() &&
                FTasks->NeedsAttention(*task, nullptr, now)) {
                blink = true;
                break;
            }
    // The timer is touched only when the answer changed, since setting it again could restart the
    // interval in the middle of a phase.
    if (blink != BlinkTimer->Enabled()) {
        BlinkTimer->SetEnabled(blink);
        // A blink stopped during the set phase would leave the markers hidden for good, so the
        // phase is cleared here.
        if (!blink && FPhase) {
            FPhase = false;
            if (FState)
                FState->SetBlinkPhase(false);
        }
    }
    Tree->BeginUpdate();
    // The node is deleted while the map still holds it, then the entry is erased. A hidden task
    // that had no row is simply passed over.
    for (TTaskMsg* t : hidden)
        if (auto it = FNodes.find(t); it != FNodes.end()) {
            Tree->DeleteNode(it->second);
            FNodes.erase(it);
        }
    // A task with a row is repainted in place, which keeps its selection and focus. Only a task
    // without one gets a new node, so repeated reports do not create duplicates.
    for (TTaskMsg* t : shown)
        if (auto it = FNodes.find(t); it != FNodes.end())
            Tree->InvalidateNode(it->second);
        else
            FNodes.emplace(t, Tree->AddChild(nullptr, t));
    Tree->EndUpdate();
    if (Tree->Header()->SortColumn() != NoColumn)
        Tree->SortTree(Tree->Header()->SortColumn(), Tree->Header()->SortDirection());
}

void TFrameViewTasks::ClearTree()
{
    // Clearing the map with the tree is essential: an entry left behind would make Evaluate
    // repaint a node that no longer exists instead of adding a row.
    Tree->Clear();
    FNodes.clear();
}

void TFrameViewTasks::SelectStates(TStateSet States)
{
    // The lock turns the resets and the new selection into one change. Without it each filter
    // could cause its own pass over the tasks with a mixture of old and new settings.
    FFilters->BeginUpdate();
    for (int i = 0; i < FFilters->Count(); ++i)
        if (FFilters->GetFilter(i) != FState)
            FFilters->GetFilter(i)->Reset();
    if (FState)
        FState->SetState(States);
    FFilters->EndUpdate();
}

// The whole list is evaluated, because a loosened filter has to bring back tasks that have no row
// at present.
void TFrameViewTasks::FiltersChanged(TObject*) { ShowTasks(); }

void TFrameViewTasks::OnlyMineClick(TObject*) { ShowTasks(); }

void TFrameViewTasks::NewTaskClick(TObject*)
{
    if (OnNewTask)
        OnNewTask(false);
}

void TFrameViewTasks::RefillSoon()
{
    // The timer is made at the first call and then reused. Calls that come before it fires run
    // into the same tick, so the tree is rebuilt once for all of them.
    if (!FRefill) {
        FRefill = new TTimer(this);
        FRefill->SetInterval(1);
        FRefill->SetOnTimer(TNotifyEvent(this, &TFrameViewTasks::RefillTick));
    }
    FRefill->SetEnabled(true);
}

void TFrameViewTasks::RefillTick(TObject*)
{
    // Switched off first, which makes it fire once per request. The tree is emptied so that the
    // rows are made anew and not merely repainted.
    FRefill->SetEnabled(false);
    ClearTree();
    ShowTasks();
}

void TFrameViewTasks::BlinkStep()
{
    // The phase is flipped before the interval is chosen, so the interval is that of the phase
    // just begun: 250 ms when set, 1000 ms when clear, 1250 ms for a full cycle. The tree is
    // repainted as a whole because the painting reads FPhase.
    FPhase = !FPhase;
    if (FState)
        FState->SetBlinkPhase(FPhase);
    BlinkTimer->SetInterval(FPhase ? kPhaseSetMs : kPhaseClearMs);
    Tree->Invalidate();
}

void TFrameViewTasks::TimerTick(TObject*)
{
    try {
        BlinkStep();
    } catch (const std::exception& e) {
        // The timer is stopped so that the same error is not logged at each tick. The next
        // evaluation that finds a task needing attention starts it again.
        BlinkTimer->SetEnabled(false);
        WriteLog(std::string(e.what()) + " OnBlinkTask");
    }
}

PVirtualNode TFrameViewTasks::NodeOf(const TTaskMsg* Task) const
{
    auto it = FNodes.find(Task);
    return it == FNodes.end() ? nullptr : it->second;
}

TTaskMsg* TFrameViewTasks::TaskOf(PVirtualNode Node) const
{
    // A node's data is a slot holding the task pointer that AddChild was given. A null node, or a
    // node without data, gives null, and the callers test for that.
    void** slot = Node ? Tree->GetNodeData(Node) : nullptr;
    return slot ? static_cast<TTaskMsg*>(*slot) : nullptr;
}

TTaskMsg* TFrameViewTasks::FocusedTask() const { return TaskOf(Tree->FocusedNode()); }

void TFrameViewTasks::OpenFocused()
{
    // Does nothing without a focused row or without a handler, so the double click, the Enter key
    // and the menu can call it unchecked.
    if (TTaskMsg* t = FocusedTask(); t && FTasks && FTasks->OnOpenTaskWindow)
        FTasks->OnOpenTaskWindow(*t);
}

void TFrameViewTasks::GetText(TBaseVirtualTree*, PVirtualNode Node, TColumnIndex Column, TVTTextType,
                              std::string& Text)
{
    Text.clear();
    TTaskMsg* t = TaskOf(Node);
    // The attention column shows a picture only, so its text stays empty. The range check protects
    // the cast to TColumnSet below.
    if (!t || !FTasks || Column < 0 || Column >= csColumnCount || Column == csAttentionOn)
        return;
    try {
        Text = FTasks->GetColumnText(*t, TColumnSet(Column));
    } catch (const std::exception& e) {
        // An error in one cell is logged and leaves it blank; the remaining cells are still
        // painted.
        Text.clear();
        WriteLog(std::string("TFrameViewTasks.TreeGetText ") + e.what());
    }
}

void TFrameViewTasks::PaintText(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                TVTTextType)
{
    TTaskMsg* t = TaskOf(Node);
    if (!t)
        return;
    // The rules run from general to special and the last that fits wins: the task's state, then
    // the number of a participants-only task, then the user's own name in blue. Selection comes
    // last, because the text must be readable on the highlight, and it counts only while the tree
    // has the focus.
    TColor colour = clWindowText;
    if (t->State == kTaskStateClosed)
        colour = clGray;
    else if (t->State == kTaskStatePostponed)
        colour = kPostponedText;
    if (Column == csID && (t->ExRight & kExRightParticipantsOnly))
        colour = kPrivateNumber;
    if (FTasks && ((Column == csSender && t->SenderId == FTasks->UserId()) ||
                   (Column == csCustomer && t->CustomerId == FTasks->UserId()) ||
                   (Column == csExecutor && t->ExecutorId == FTasks->UserId())))
        colour = clBlue;
    if (Tree->Selected(Node) && Tree->Focused())
        colour = clHighlightText;
    Canvas->Font->SetColor(colour);
    if (Column == csSubject) {
        TFontStyles style;
        if (t->IsNew)
            style = style + TFontStyles{fsBold};
        // Tasks the user has no part in are set in italics and another font, on top of bold for
        // new ones. The style starts empty, so no earlier setting is carried over.
        if (!t->TakesPart()) {
            style = style + TFontStyles{fsItalic};
            Canvas->Font->SetName("Verdana");
        }
        Canvas->Font->SetStyle(style);
    }
}

void TFrameViewTasks::BeforeCellPaint(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                      TRect Rect)
{
    TTaskMsg* t = TaskOf(Node);
    // Selected rows are left to the tree, whose highlight would otherwise be painted over.
    if (!t || Tree->Selected(Node))
        return;
    const int64_t now = NowLocal();
    TTaskAttentionInfo info;
    if (FTasks)
        FTasks->NeedsAttention(*t, &info, now);
    // The stripe colour goes in first, and TaskCellColour replaces it when the cell has a colour
    // of its own. Its result can therefore be ignored. Index 0 is the first line and takes the odd
    // colour.
    TColor colour = Node->Index % 2 == 0 ? ListColors().OddLine : ListColors().EvenLine;
    TaskCellColour(*t, Column, info.Reasons, FPhase, now, colour);
    Canvas->Brush->Color = colour;
    Canvas->FillRect(Rect);
}

void TFrameViewTasks::ShortenString(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                    const std::string& Text, int Width, std::string& Result, bool& Done)
{
    TTaskMsg* t = TaskOf(Node);
    if (!t)
        return;
    if (Column == csStatus) {
        // The narrow stage column shows its picture; the text is the hint's.
        Result.clear();
        Done = true;
        return;
    }
    // In a template, begin and end do not hold plain dates, so their text is left to the tree's
    // own shortening. The same happens when the date is zero, as Done is then not set.
    const bool dateColumn = Column >= csDateCreated && Column <= csDateRemind &&
                            !(IsTemplate(*t) && (Column == csDateBegin || Column == csDateEnd));
    const int64_t time = dateColumn ? TaskColumnDate(*t, TColumnSet(Column)) : 0;
    if (!time)
        return;
    // The first of the shorter forms that fits, else the shortest.
    TStringList variants;
    TaskDateTextVariants(time, variants);
    if (variants.Count() == 0)
        return;
    // The last variant is taken beforehand, so a column too narrow for any of them still gets the
    // shortest form. A variant fits only if it is narrower than the width, not equal to it.
    Result = variants.Strings(variants.Count() - 1);
    for (int i = 0; i < variants.Count(); ++i)
        if (Canvas->TextWidth(variants.Strings(i)) < Width) {
            Result = variants.Strings(i);
            break;
        }
    (void)Text;
    Done = true;
}

void TFrameViewTasks::GetImageIndex(TBaseVirtualTree*, PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column,
                                    bool&, int& Index)
{
    TTaskMsg* t = TaskOf(Node);
    if (!t || (Kind != ikNormal && Kind != ikSelected))
        return;
    const int64_t now = NowLocal();
    std::string strip;
    int frame = 0;
    switch (Column) {
        case csAttentionOn:
            // Frames are taken in steps of two: mark kind 1 uses frame 2, kind 3 frame 6. Kind 0
            // sets no picture.
            if (t->MarkKind > 0)
                Index = GetResImageIndex("BTN_ATTENTION_ON", 2 * t->MarkKind);
            break;
        case csStatus:
            // In the set phase a task needing attention gives picture 0 in place of its status,
            // and the two alternate with the blinking. A due reminder below does the same with the
            // alarm picture.
            if (FPhase && FTasks && FTasks->NeedsAttention(*t, nullptr, now)) {
                Index = 0;
                break;
            }
            TaskStatusImage(*t, strip, frame);
            if (!strip.empty())
                Index = GetResImageIndex(strip, frame);
            break;
        case csSubject:
            // Priorities up to 1 get no picture. An empty strip name from TaskPriorityImage
            // likewise leaves Index as the tree passed it.
            if (t->Priority > 1) {
                TaskPriorityImage(*t, strip, frame);
                if (!strip.empty())
                    Index = GetResImageIndex(strip, frame);
            }
            break;
        case csDateRemind:
            if (t->Remind)
                Index = FPhase && t->Remind <= now ? 0 : AlarmImageIndex(1);
            break;
        default: break;
    }
}

void TFrameViewTasks::AfterCellPaint(TBaseVirtualTree*, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                     TRect Rect)
{
    // Drawn after the cell, so that it lies on top of the status picture. Other columns give no
    // task here, hence frame -1, and nothing is drawn.
    TTaskMsg* t = Column == csStatus ? TaskOf(Node) : nullptr;
    const int frame = t ? TaskAcknowledgeFrame(*t) : -1;
    TImageList* images = Tree->Images();
    if (frame < 0 || !images)
        return;
    const int index = GetResImageIndex("TASK_STATUS_ACQ", frame);
    // Centred in the row: half of what the cell is higher than the picture goes above it.
    if (index >= 0)
        images->Draw(Canvas, Rect.Left, Rect.Top + (Rect.Height() - images->Height()) / 2, index);
}

void TFrameViewTasks::CompareNodes(TBaseVirtualTree*, PVirtualNode A, PVirtualNode B, TColumnIndex Column,
                                   int& Result)
{
    TTaskMsg* a = TaskOf(A);
    TTaskMsg* b = TaskOf(B);
    // 0 means equal and is kept when a task or the controller is missing. The comparison ignores
    // the sort direction, which SortTree receives separately.
    Result = 0;
    if (a && b && FTasks && Column >= 0 && Column < csColumnCount)
        Result = FTasks->CompareTasks(*a, *b, TColumnSet(Column));
}

void TFrameViewTasks::HeaderClick(TVTHeader* Sender, TColumnIndex Column, TMouseButton Button, TShiftState, int,
                                  int)
{
    if (Button != mbLeft || Column < 0)
        return;
    // A click on the sorted column turns its direction round; a click on another moves the sorting
    // there and keeps the direction in use. Evaluate later reads both back from the header, so the
    // order survives new rows.
    if (Sender->SortColumn() == Column)
        Sender->SetSortDirection(Sender->SortDirection() == sdAscending ? sdDescending : sdAscending);
    else
        Sender->SetSortColumn(Column);
    Tree->SortTree(Sender->SortColumn(), Sender->SortDirection());
}

void TFrameViewTasks::TreeDblClick(TObject*) { OpenFocused(); }

void TFrameViewTasks::TreeMouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y)
{
    if (Button != mbRight)
        return;
    // A right click on empty space passes null as the node to select, so the menu that follows is
    // not built for the row chosen before.
    THitInfo hit;
    Tree->GetHitTestInfoAt(X, Y, hit);
    if (!hit.HitNode)
        SelectTreeNode(Tree, nullptr);
}

void TFrameViewTasks::TreeKeyDown(TObject*, uint16_t& Key, TShiftState)
{
    if (Key == VK_RETURN) {
        OpenFocused();
        // A key set to 0 counts as used, so Enter is not handled a second time.
        Key = 0;
    }
}

void TFrameViewTasks::PickerList(TObject* Sender, TElements& List)
{
    // The picker offers only what occurs in the tasks the other filters
    // pass, with the groups above them.
    if (!FTasks || !FTasks->CatalogClient())
        return;
    std::vector<TTaskMsg*> all, shown;
    AllTasks(all);
    // The filter that owns the picker is left out of the filtering. If it took part, picking one
    // user would shrink the offer to the people of that user's tasks, and no second one could be
    // added from elsewhere.
    TBaseFilter* self = Sender == FUsers ? static_cast<TBaseFilter*>(FUsers) : FCategory;
    ApplyFilters(all, shown, self, nullptr, NowLocal());
    TBaseCatalogClient* catalog = FTasks->CatalogClient();
    TElements occurring;
    for (TTaskMsg* t : shown) {
        // The guard is inside the loop: a task whose sets cannot be read is logged, and the others
        // still add their elements. An element may be added many times, as nothing here removes
        // duplicates.
        try {
            if (self == FUsers) {
                for (int id : {t->CustomerId, t->ExecutorId})
                    if (TBaseElement* e = catalog->FindElement(id, kCatUsers))
                        occurring.push_back(e);
                if (TElementList* set = FTasks->Spectators().GetSet(t->SpectatorSet))
                    for (TBaseElement* e : set->GetList())
                        occurring.push_back(e);
            } else {
                if (TBaseElement* e = catalog->FindElement(t->CategoryId, kCatTasksCategory))
                    occurring.push_back(e);
                if (TElementList* set = FTasks->Keywords().GetSet(t->KeywordSet))
                    for (TBaseElement* e : set->GetList())
                        occurring.push_back(e);
            }
        } catch (const std::exception& e) {
            WriteLog(std::string("TFrameViewTasks.FillFilterPicker ") + e.what());
        }
    }
    IntersectWithAncestors(List, occurring, true);
}

// ---- Commands ------------------------------------------------------------------------------

void TFrameViewTasks::ShowError(const std::string& Text)
{
    // With a handler set, the message goes there and no modal window opens.
    if (OnError)
        OnError(Text);
    else
        MessageDlg(Text, mtError, {mbOK});
}

void TFrameViewTasks::MenuPopup(TObject*)
{
    // Brings the whole menu in line with the focused task just before it is shown. Nothing here is
    // updated at other times, so the commands check their task again when they run.
    TTaskMsg* t = FocusedTask();
    miOpenTask->SetEnabled(t != nullptr);
    miOpenTask->SetCaption(W(!t || t->State < kTaskStateDraft        ? "Открыть задачу"
                             : t->State == kTaskStateDraft ? "Открыть черновик"
                                                           : "Открыть шаблон"));
    miCopyLink->SetEnabled(t != nullptr);
    miDelete->SetVisible(t && (t->State == kTaskStateDraft || IsTemplate(*t)));
    miCreateBySkin->SetVisible(t && IsTemplate(*t));
    // The element target of the menu: the selected tasks' people.
    if (TExActionList* actions = ExActionList()) {
        // -1 stands for no particular column, so BuildDragObject picks the main person itself. The
        // target must be set before the items are updated, since the actions show themselves
        // according to it.
        actions->SetDragObj(BuildDragObject(-1));
        for (TActionItem& a : FActionItems) {
            // Binding is tried again at each popup until it succeeds, so an action that was
            // registered late is still found. An unbound item stays hidden.
            if (!a.Bound)
                a.Bound = BindActionMenuItem(a.Action, a.Item);
            if (a.Bound)
                UpdateActionMenuItem(a.Action, a.Item);
        }
    }
    // The task's shared folder, where shared folders exist.
    miTaskFiles->SetVisible(PublicFiles() != nullptr);
    // Templates have no number to name a folder by in use here, so the item is off for them, as it
    // is without a focused task.
    miTaskFiles->SetEnabled(IsPublicFilesEnabled() && t && !IsTemplate(*t));
    miTaskFiles->SetCaption(t ? W("Файлы задачи") + " \"" + TaskDisplayNumber(t->ServerId, t->Number) + "\""
                              : W("Файлы задачи"));
    FillTemplatesMenu();
    UpdateColumnItems();
}

void TFrameViewTasks::UpdateColumnItems()
{
    TVTHeader* h = Tree->Header();
    // Both menus list the columns in index order, so item c belongs to column c. The shorter of
    // the two counts ends the loop.
    for (TMenuItem* list : {miColumns, pHeaderMenu->Items()})
        for (int c = 0; c < list->Count() && c < h->Columns()->Count(); ++c) {
            TVirtualTreeColumn* col = h->Columns()->Items(c);
            TMenuItem* mi = list->Items(c);
            mi->SetCaption(col->Hint().empty() ? col->Text() : col->Hint());
            mi->SetChecked(col->Options().Contains(coVisible));
        }
}

void TFrameViewTasks::HeaderMenuPopup(TObject*) { UpdateColumnItems(); }

void TFrameViewTasks::HeaderContextMenu(TVTHeader*, TColumnIndex, TMouseButton, TShiftState, int X, int Y)
{
    // The popup wants screen coordinates, while the event gives those of the tree.
    const TPoint at = Tree->ClientToScreen(TPoint{X, Y});
    pHeaderMenu->Popup(at.X, at.Y);
}

void TFrameViewTasks::MenuClick(TObject* Sender)
{
    auto* mi = dynamic_cast<TMenuItem*>(Sender);
    if (!mi)
        return;
    // Commands are told apart by the item's name, as given in the constructor. An unknown name
    // does nothing.
    const std::string& name = mi->Name();
    if (name == "miOpenTask")
        OpenFocused();
    else if (name == "miCreateTask" || name == "miCreateSkin") {
        if (OnNewTask)
            OnNewTask(name == "miCreateSkin");
    } else if (name == "miCopyLink")
        CopyLink();
    else if (name == "miSearch") {
        if (FSearch && FSearch->Edit() && FSearch->Edit()->CanFocus())
            FSearch->Edit()->SetFocus();
    } else if (name == "miCancelFilters")
        FFilters->ResetAll();
    else if (name == "miDelete")
        DeleteFocused();
    else if (name == "miTaskFiles") {
        // The task's kind is tested again here and in the template command below, instead of
        // relying on how the menu was last set up.
        if (TTaskMsg* t = FocusedTask(); t && !IsTemplate(*t))
            OpenTaskFolder(TaskDisplayNumber(t->ServerId, t->Number));
    } else if (name == "miCreateBySkin") {
        if (TTaskMsg* t = FocusedTask(); t && IsTemplate(*t) && OnNewTaskFromTemplate)
            OnNewTaskFromTemplate(*t);
    }
}

void TFrameViewTasks::FillTemplatesMenu()
{
    // Deleting an item takes it out of its parent, so the count falls and the next one moves to
    // index 0. The old items go first, as the templates may have changed since the last popup.
    while (miBySkin->Count() > 0)
        delete miBySkin->Items(0);
    if (FTasks) {
        std::vector<TTaskMsg*> all;
        AllTasks(all);
        for (TTaskMsg* t : all) {
            if (!IsTemplate(*t) || !t->TakesPart())
                continue;
            auto* mi = new TExMenuItem(pMenu);
            // The name carries the template's number. The controller's handler receives only the
            // item, so this is what links it to the task.
            mi->SetName("miCreateTaskBySkin_" + TaskDisplayNumber(t->ServerId, t->Number));
            mi->SetCaption(t->Subject);
            mi->OnClick = TNotifyEvent(this, &TFrameViewTasks::BySkinClick);
            miBySkin->Add(mi);
        }
    }
    miBySkin->SetEnabled(miBySkin->Count() > 0);
}

void TFrameViewTasks::BySkinClick(TObject* Sender)
{
    // The controller's hot-menu handler opens a new task from the template.
    if (FTasks)
        FTasks->OnHotMenuClick(Sender);
}

TDragBaseObj* TFrameViewTasks::BuildDragObject(TColumnIndex Column)
{
    // Describes the selected tasks for dragging and for the menu: a text line per task and the
    // catalogue elements tied to it. Null means there is nothing to offer. The object is new at
    // each call and passes to the caller.
    if (!FTasks)
        return nullptr;
    std::vector<TTaskMsg*> selected;
    for (PVirtualNode n = Tree->GetFirstSelected(); n; n = Tree->GetNextSelected(n))
        if (TTaskMsg* t = TaskOf(n))
            selected.push_back(t);
    if (selected.empty())
        return nullptr;
    auto* obj = new TDragBaseObj(this);
    const int own = FTasks->UserId();
    for (TTaskMsg* t : selected) {
        obj->Strings.Add(W("<Задача №") + TaskDisplayNumber(t->ServerId, t->Number) + ">");
        TBaseElement* main = Column >= 0 ? FTasks->GetColumnElement(*t, TColumnSet(Column)) : nullptr;
        if (!main) {
            // Without an element from the column, the other side of the task is the main person.
            // For user 7, a task by customer 4 with executor 7 gives the customer; if 7 is both,
            // or not the executor, the executor is taken.
            const bool meExecutorOnly = t->ExecutorId == own && t->CustomerId != own;
            main = FTasks->GetColumnElement(*t, meExecutorOnly ? csCustomer : csExecutor);
        }
        if (main)
            obj->AddElement(main, true);
        // Further elements come from visible columns only, so a hidden column adds nobody the user
        // cannot see in the row.
        TVTHeader* h = Tree->Header();
        for (TColumnSet c : {csCategory, csSender, csCustomer, csExecutor})
            if (c < h->Columns()->Count() && h->Columns()->Items(c)->Options().Contains(coVisible))
                if (TBaseElement* e = FTasks->GetColumnElement(*t, c))
                    obj->AddElement(e, true);
    }
    obj->Text = obj->Strings.Text();
    return obj;
}

std::string TFrameViewTasks::StatusHintAt(int X, int Y)
{
    THitInfo hit;
    Tree->GetHitTestInfoAt(X, Y, hit);
    TTaskMsg* t = hit.HitNode ? TaskOf(hit.HitNode) : nullptr;
    // A single space, not an empty string, is returned when there is nothing to say, and again at
    // the end for a cell with neither text nor title.
    if (!t || hit.HitColumn < 0 || hit.HitColumn >= csColumnCount || !FTasks)
        return " ";
    const TColumnSet c = TColumnSet(hit.HitColumn);
    // For a person's column the user's own hint replaces the cell text. If the element is missing
    // or is no user, the text is used after all.
    if (c == csSender || c == csCustomer || c == csExecutor)
        if (auto* user = dynamic_cast<TUserElement*>(FTasks->GetColumnElement(*t, c)))
            return user->GetHintText();
    std::string text = FTasks->GetColumnText(*t, c);
    if (text.empty())
        text = Tree->Header()->Columns()->Items(c)->Text();
    return text.empty() ? std::string(" ") : text;
}

std::string TFrameViewTasks::HeaderHintAt(int X)
{
    QHeaderView* header = Tree->View() ? Tree->View()->header() : nullptr;
    // The logical index is the column's number whatever place it was dragged to, so it fits the
    // tree's column list directly. Beyond the last column it is -1, and the hint is empty.
    const int column = header ? header->logicalIndexAt(X) : -1;
    TVirtualTreeColumn* c = column >= 0 ? Tree->Header()->Columns()->Items(column) : nullptr;
    if (!c)
        return {};
    return c->Hint().empty() ? c->Text() : c->Hint();
}

void TFrameViewTasks::HeaderMouseMove(int X)
{
    // Progress is set from outside once the page has a status bar; until then mouse moves cost
    // nothing. An error is logged rather than thrown into the event filter that calls this.
    if (!Progress)
        return;
    try {
        Progress->GetReport(kHistPageTasks)->SetStatusText(HeaderHintAt(X));
    } catch (const std::exception& e) {
        WriteLog(std::string("TFrameViewTasks.HeaderMouseMove ") + e.what());
    }
}

void TFrameViewTasks::TreeMouseMove(TObject*, TShiftState, int X, int Y)
{
    if (!Progress)
        return;
    try {
        Progress->GetReport(kHistPageTasks)->SetStatusText(StatusHintAt(X, Y));
    } catch (const std::exception& e) {
        WriteLog(std::string("TFrameViewTasks.TreeMouseMove ") + e.what());
    }
}

void TFrameViewTasks::ColumnItemClick(TObject* Sender)
{
    if (auto* mi = dynamic_cast<TMenuItem*>(Sender))
        ToggleColumn(int(mi->Tag()));
}

void TFrameViewTasks::ToggleColumn(int Column)
{
    TVTHeader* h = Tree->Header();
    if (Column < 0 || Column >= h->Columns()->Count())
        return;
    TVirtualTreeColumn* col = h->Columns()->Items(Column);
    const TVTColumnOptions o = col->Options();
    // Options are a set, so visibility is taken out or put in while the others stay. The width is
    // kept too, and the column returns as it was.
    col->SetOptions(o.Contains(coVisible) ? o - TVTColumnOptions{coVisible} : o + TVTColumnOptions{coVisible});
    Tree->Invalidate();
}

void TFrameViewTasks::CopyLink()
{
    // The link has the same form as the lines BuildDragObject writes for dragged tasks.
    if (TTaskMsg* t = FocusedTask())
        Clipboard()->SetAsText(W("<Задача №") + TaskDisplayNumber(t->ServerId, t->Number) + ">");
}

void TFrameViewTasks::DeleteFocused()
{
    TTaskMsg* t = FocusedTask();
    // The menu hides this command for other tasks, but the shortcut can reach it as well, so the
    // kind is checked again.
    if (!t || !FTasks || (t->State != kTaskStateDraft && !IsTemplate(*t)))
        return;
    // One of the two bits is enough. The rights are tested before the question, so nobody confirms
    // a deletion that is then refused.
    if (!(FTasks->TaskRightsFlags(t) & (0x80 | kTaskRightSender))) {
        ShowError(W("Нет прав"));
        return;
    }
    const std::string question = W(IsTemplate(*t) ? "Удалить шаблон?" : "Удалить задачу?");
    // OnConfirm, when set, answers in place of the message box.
    const bool yes = OnConfirm ? OnConfirm(question) : MessageDlg(question, mtConfirmation, {mbYes, mbNo}) == mrYes;
    if (!yes)
        return;
    // The row is not removed here. It goes once the controller reports the change through its
    // hooks, so a refused request leaves the list as it was.
    std::string error;
    if (!FTasks->RequestDeleteTask(*t, error))
        ShowError(error);
}

// ---- The work window's page --------------------------------------------------------------

void RegisterTasksPage()
{
    // The factory runs when the page is made, not now, so it asks for the main form and its tasks
    // at that time and leaves the page empty if there are none.
    SetHistoryPageFactory(kHistPageTasks, [](TFormHistory* Window, TWTCustomPage* Page) {
        TKYVForm* hub = KYVForm();
        if (!hub || !hub->Tasks())
            return;
        auto* frame = new TFrameViewTasks(Window, hub->Tasks());
        frame->SetParent(Page);
        frame->SetAlign(alClient);
        frame->CreateFilters(hub->CatViewContainer);
        if (Window->StatusBar)
            frame->Progress = Window->StatusBar->Container();
        TControlTasks* tasks = hub->Tasks();
        // The lambda looks the main form up again at each call and does nothing when it is gone.
        // The task controller is captured as a pointer and must outlive the frame.
        frame->OnNewTask = [tasks](bool AsTemplate) {
            if (TKYVForm* h = KYVForm())
                ShowNewTaskForm(*tasks, h->CatalogClient, tasks->UserId(), 0, "", AsTemplate, nullptr);
        };
        frame->OnNewTaskFromTemplate = [tasks](TTaskMsg& skin) {
            if (tasks->OnNewTaskFromTemplate)
                tasks->OnNewTaskFromTemplate(skin);
        };
        // The filters have to exist by now for this pass to honour them. The list is filled at
        // once, and the rows are made anew after the first timer tick.
        frame->ShowTasks();
        frame->RefillSoon();
    });
    // The controller's element actions and the new task from a template.
    if (TKYVForm* hub = KYVForm(); hub && hub->Tasks()) {
        // This part runs at registration and needs the main form to exist already. It sets the
        // handler that the page's own OnNewTaskFromTemplate passes its call on to.
        TControlTasks* tasks = hub->Tasks();
        // The pointer is not kept: the main form is given as the owner.
        new TTaskActions(hub, nullptr, nullptr);
        tasks->OnNewTaskFromTemplate = [tasks](TTaskMsg& skin) {
            if (TKYVForm* h = KYVForm())
                ShowNewTaskForm(*tasks, h->CatalogClient, tasks->UserId(), 0, "", false, &skin);
        };
    }
}
