/*
 * Runs the one window that holds the messages, forums and tasks pages behind a hand-drawn tab
 * strip. Page numbers 0 to 2 index the page definitions, the factories, FPages and the status bar
 * reports alike, while the strip counts just the tabs it shows, so RebuildTabs and TabClicked
 * translate between the two. Pages are filled on first use: messages by MessagesView, the others
 * by a registered factory called from SetActivePage. Settings are kept in the window and passed to
 * the views that exist. Closing hides the window, so its pages survive until it is destroyed.
 */
#include "client/FormHistory.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>

#include "IPM/messages/FrameViewMsg.h"
#include "IPM/tasks/ui/FrameViewTasks.h"
#include "IPM/forums/ui/FormNewNotice.h"
#include "IPM/forums/ui/FrameViewBoard.h"
#include "SDK/KYVEvents.h"
#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/HelpSystem.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/FormGroupEdit.h"
#include "catalogue/views/ListFilters.h"
#include "client/FormContact.h"
#include "client/KYVForm.h"
#include "controls/ProgressReport.h"
#include "controls/WTPages.h"
#include "platform/core/cp1251.h"
#include "platform/ui/menus.h"
#include "richformat/Smiles.h"

namespace {

// Set by the constructor and cleared by the destructor, so FormHistory() gives null while no
// window exists and callers have to check for that.
TFormHistory* g_formHistory = nullptr;



// The array is a local static, made on the first call, so a factory can be registered even while
// other globals are still being initialised. The index is clamped, not rejected: page 7 gives slot
// 2 and page -1 gives slot 0.
THistPageFactory& PageFactory(int page)
{
    static THistPageFactory factories[3];
    return factories[std::clamp(page, 0, 2)];
}

// An image name starting with '*' is a resource icon and its Frame is ignored; other names are
// looked up in the image list together with Frame.
struct TPageDef {
    const char* Caption;
    const char* Image;
    int Frame;
    const char* HelpTopic;
};
const TPageDef kPageDefs[3] = {
        {"Сообщения", "BTN_ACT_SEND_VIEW_MSG", 1, "::/2.Tivox_Interface/Link_unified_interface_messages.htm"},
        {"Форумы", "FORUM_IMAGES", 0, "::/2.Tivox_Interface/Link_unified_interface_forums.htm"},
        {"Задачи", "*MINITASK", 0, "::/4.Task_system/2.Interface.htm"},
};

// The catalogue container of the hub: its recent and favourite elements
// are kept with this window's layout.
TBaseCatContainer* HubCatContainer()
{
    TKYVForm* hub = KYVForm();
    return hub ? hub->CatViewContainer : nullptr;
}

// The order has to follow the values of THistTabPosition: the index becomes the menu item's Tag,
// which TabMenuClick casts to that type.
const char* const kTabMenuItems[4] = {"Вверху", "Внизу", "Слева", "Справа"};

constexpr int kTabPadding = 8;     // text to tab edge
constexpr int kTabImageSize = 16;
constexpr int kTabGap = 2;         // between tabs
constexpr int kTabThickness = 24;  // across the strip

int ImageIndexOf(const TPageDef& def)
{
    std::string name = def.Image;
    if (!name.empty() && name[0] == '*')
        return GetResIconIndex(name.substr(1));
    return GetResImageIndex(name, def.Frame);
}

}  // namespace

// Stores the factory and does no more: a window that is already open shows the new tab after its
// next RebuildTabs.
void SetHistoryPageFactory(int Page, THistPageFactory Factory) { PageFactory(Page) = std::move(Factory); }

TFormHistory* FormHistory() { return g_formHistory; }

bool OpenMessageHistory(TBaseElement* Element, bool WithSearch, const std::string& SearchText)
{
    TFormHistory* w = FormHistory();
    if (!w)
        return false;
    w->OpenMessageHistory(Element, WithSearch, SearchText);
    return true;
}

bool OpenForumPage(int ForumId, TBaseElement* Element)
{
    TFormHistory* w = FormHistory();
    return w && w->OpenForumPage(ForumId, Element);
}

// ---------------------------------------------------------------- the tab strip

THistTabStrip::THistTabStrip(TComponent* AOwner) : TCustomControl(AOwner) { SetColor(clBtnFace); }

void THistTabStrip::SetPosition(THistTabPosition Position)
{
    FPosition = Position;
    Invalidate();
}

void THistTabStrip::SetTabs(std::vector<TTab> Tabs)
{
    FTabs = std::move(Tabs);
    // Keeps the active index inside the new list: index 2 with two tabs becomes 1, and an empty
    // list gives 0 because the upper bound is held at zero.
    FActive = std::clamp(FActive, 0, std::max(0, int(FTabs.size()) - 1));
    Invalidate();
}

void THistTabStrip::SetActiveTab(int Index)
{
    // This is a position in the strip, not a page number, and it is not range-checked. An index
    // that matches no tab simply leaves every tab drawn as inactive.
    FActive = Index;
    Invalidate();
}

int THistTabStrip::TabLength(const TTab& Tab)
{
    // Measured in bold, as the active tab draws it.
    Canvas()->Font->Assign(*Font());
    Canvas()->Font->SetStyle({fsBold});
    const int text = Canvas()->TextWidth(Tab.Caption);
    // A caption 60 pixels wide takes 8 + 20 + 60 + 8 = 96 with a picture and 76 without. Paint has
    // to use the same offsets, or the caption would not fit its tab.
    return kTabPadding + (Tab.ImageIndex >= 0 ? kTabImageSize + 4 : 0) + text + kTabPadding;
}

int THistTabStrip::Thickness() { return kTabThickness; }

// Adds up the lengths of the tabs before this one, each followed by a gap. With lengths 96 and 76
// the second tab runs from 2 + 96 + 2 = 100 to 176, across for a horizontal strip and downwards
// for a vertical one. A bad index gives an empty rectangle.
TRect THistTabStrip::TabRect(int Index)
{
    if (Index < 0 || Index >= int(FTabs.size()))
        return TRect();
    int at = kTabGap;
    for (int i = 0; i < Index; ++i)
        at += TabLength(FTabs[i]) + kTabGap;
    const int len = TabLength(FTabs[Index]);
    const bool vertical = FPosition == htpLeft || FPosition == htpRight;
    if (vertical)
        return TRect(0, at, Width(), at + len);
    return TRect(at, 0, at + len, Height());
}

int THistTabStrip::TabAt(int X, int Y)
{
    for (int i = 0; i < int(FTabs.size()); ++i) {
        const TRect r = TabRect(i);
        // Right and bottom edges are excluded, so a click in the 2-pixel gap between tabs hits
        // neither and ends in -1.
        if (X >= r.Left && X < r.Right && Y >= r.Top && Y < r.Bottom)
            return i;
    }
    return -1;
}

void THistTabStrip::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TCustomControl::MouseDown(Button, Shift, X, Y);
    const int tab = TabAt(X, Y);
    if (Button == mbLeft && tab >= 0 && OnTabClick)
        OnTabClick(tab);
    else if (Button == mbRight && tab >= 0 && PopupMenu()) {
        // The menu is placed in screen coordinates, while the mouse position is relative to the
        // strip.
        const TPoint p = ClientToScreen(TPoint{X, Y});
        PopupMenu()->Popup(p.X, p.Y);
    }
}

void THistTabStrip::Paint()
{
    TCanvas* c = Canvas();
    c->Brush->Color = clBtnFace;
    c->FillRect(ClientRect());
    c->Font->Assign(*Font());
    const bool vertical = FPosition == htpLeft || FPosition == htpRight;
    TImageList* images = GetResImageList();
    // The line that joins the strip to the pages.
    c->Pen->Color = clBtnShadow;
    // Drawn before the tabs so that the active one can paint over it.
    switch (FPosition) {
        case htpTop: c->MoveTo(0, Height() - 1); c->LineTo(Width(), Height() - 1); break;
        case htpBottom: c->MoveTo(0, 0); c->LineTo(Width(), 0); break;
        case htpLeft: c->MoveTo(Width() - 1, 0); c->LineTo(Width() - 1, Height()); break;
        case htpRight: c->MoveTo(0, 0); c->LineTo(0, Height()); break;
    }
    for (int i = 0; i < int(FTabs.size()); ++i) {
        const TTab& tab = FTabs[i];
        TRect r = TabRect(i);
        const bool active = i == FActive;
        // The active tab stands out and touches the pages; the others step back.
        if (!active) {
            // Two pixels go from the outer edge and one from the side facing the pages, which
            // leaves the joining line visible under an inactive tab.
            switch (FPosition) {
                case htpTop: r.Top += 2; r.Bottom -= 1; break;
                case htpBottom: r.Bottom -= 2; r.Top += 1; break;
                case htpLeft: r.Left += 2; r.Right -= 1; break;
                case htpRight: r.Right -= 2; r.Left += 1; break;
            }
        }
        c->Brush->Color = active ? clWindow : clBtnFace;
        c->FillRect(r);
        c->Pen->Color = clBtnShadow;
        // A filled rectangle leaves out its right and bottom edges, so the outline runs one pixel
        // inside them.
        c->MoveTo(r.Left, r.Top);
        c->LineTo(r.Right - 1, r.Top);
        c->LineTo(r.Right - 1, r.Bottom - 1);
        c->LineTo(r.Left, r.Bottom - 1);
        c->LineTo(r.Left, r.Top);
        if (active) {
            // Open towards the pages.
            c->Pen->Color = clWindow;
            // Paints the edge facing the pages in the tab's own colour, starting one pixel in so
            // that the side borders stay whole.
            switch (FPosition) {
                case htpTop: c->MoveTo(r.Left + 1, r.Bottom - 1); c->LineTo(r.Right - 1, r.Bottom - 1); break;
                case htpBottom: c->MoveTo(r.Left + 1, r.Top); c->LineTo(r.Right - 1, r.Top); break;
                case htpLeft: c->MoveTo(r.Right - 1, r.Top + 1); c->LineTo(r.Right - 1, r.Bottom - 1); break;
                case htpRight: c->MoveTo(r.Left, r.Top + 1); c->LineTo(r.Left, r.Bottom - 1); break;
            }
        }
        // The text is drawn without a background of its own. The brush is made solid again at the
        // end of the loop because the next tab is filled with it.
        c->Brush->Style = bsClear;
        c->Font->SetStyle(active ? TFontStyles{fsBold} : TFontStyles{});
        const int textH = c->TextHeight("Ag");
        if (!vertical) {
            int x = r.Left + kTabPadding;
            if (tab.ImageIndex >= 0 && images) {
                images->Draw(c, x, r.Top + (r.Height() - kTabImageSize) / 2, tab.ImageIndex, true);
                x += kTabImageSize + 4;
            }
            c->TextOut(x, r.Top + (r.Height() - textH) / 2, tab.Caption);
        } else {
            // Picture first along the reading direction, then the caption
            // turned: bottom to top on the left, top to bottom on the right.
            const bool left = FPosition == htpLeft;
            int along = kTabPadding;
            const int across = (r.Width() - kTabImageSize) / 2;
            if (tab.ImageIndex >= 0 && images) {
                // On the left the reading direction is upwards, so distances count from the
                // bottom: the picture takes 8 to 24 pixels above it and the caption starts at 28.
                // On the right the same distances count from the top.
                const int y = left ? r.Bottom - along - kTabImageSize : r.Top + along;
                images->Draw(c, r.Left + across, y, tab.ImageIndex, true);
                along += kTabImageSize + 4;
            }
            QPainter* p = c->Painter();
            if (p) {
                // The rotation has to be undone after each caption, or everything drawn later
                // would be turned as well.
                p->save();
                if (left) {
                    // Turned by -90 degrees, the text's height extends to the right of the origin;
                    // turned by 90, it extends to the left. For a tab 24 wide and text 14 high the
                    // origin is therefore at 5 on the left strip and at 19 on the right one, and
                    // both captions fill 5 to 19.
                    p->translate(r.Left + (r.Width() - textH) / 2, r.Bottom - along);
                    p->rotate(-90);
                } else {
                    p->translate(r.Left + (r.Width() + textH) / 2, r.Top + along);
                    p->rotate(90);
                }
                c->TextOut(0, 0, tab.Caption);
                p->restore();
            }
        }
        c->Brush->Style = bsSolid;
    }
}

// ---------------------------------------------------------------- the window

TFormHistory::TFormHistory(TComponent* AOwner) : TForm(AOwner)
{
    g_formHistory = this;
    SetName("FormHistory");
    SetCaption(W("Тивокс"));
    SetKeyPreview(true);
    SetBounds(0, 0, 860, 560);
    if (QWidget* w = Widget())
        w->setMinimumSize(420, 300);
    {
        // In the middle of the desktop's work area, no closer than 10
        // pixels to its top left.
        const TRect work = Screen->WorkAreaRect();
        SetLeft(std::max(work.Left + 10, work.Left + (work.Width() - Width()) / 2));
        SetTop(std::max(work.Top + 10, work.Top + (work.Height() - Height()) / 2));
    }

    StatusBar = new TTerStatusBar(this);
    StatusBar->SetName("StatusBar");
    StatusBar->SetParent(this);
    StatusBar->SetAlign(alBottom);
    // Asks for one report per page number up front; PageChange later picks the one to show by the
    // same number.
    for (int i = 0; i < 3; ++i)
        StatusBar->Container()->GetReport(i);

    Tabs = new THistTabStrip(this);
    Tabs->SetName("Tabs");
    Tabs->SetParent(this);
    Tabs->OnTabClick = [this](int Tab) { TabClicked(Tab); };

    TabMenu = new TPopupMenu(this);
    TabMenu->SetName("TabMenu");
    TabMenu->OnPopup = TNotifyEvent(this, &TFormHistory::TabMenuPopup);
    for (int i = 0; i < 4; ++i) {
        auto* item = new TMenuItem(TabMenu);
        item->SetName("miTab" + std::to_string(i));
        item->SetCaption(W(kTabMenuItems[i]));
        item->SetTag(i);
        item->SetRadioItem(true);
        item->OnClick = TNotifyEvent(this, &TFormHistory::TabMenuClick);
        TabMenu->Items()->Add(item);
    }
    Tabs->SetPopupMenu(TabMenu);

    Pages = new TWTPageList(this);
    Pages->SetName("Pages");
    Pages->SetParent(this);
    // All three pages are made, even those without a factory, so FPages has no null entries
    // afterwards. HasPage decides which of them get a tab.
    for (int i = 0; i < 3; ++i) {
        auto* page = new TWTStandardPage(this);
        page->SetName("Page" + std::to_string(i));
        page->SetCaption(W(kPageDefs[i].Caption));
        page->SetPageList(Pages);
        FPages[i] = page;
    }
    Pages->Loaded();
    // F1 opens the active page's topic (the pages carry their contexts).
    AddRefHelpSystem();
    FHelpHeld = true;
    for (int i = 0; i < 3; ++i)
        SetHelpContext(FPages[i], RegisterHelpTopic(kPageDefs[i].HelpTopic, 0, 0));

    FIcon = new TFormIconChanger(this);
    FIcon->SetIcon("HISTORYICON", -1, true);

    // Created without an owner, so the destructor deletes it.
    FEvents = new TKYVEvents(nullptr);
    FEvents->SetOnBusMessage(TBusMessageEvent(this, &TFormHistory::BusMessage));

    OnShow = TNotifyEvent(this, &TFormHistory::FormShow);
    OnActivate = TNotifyEvent(this, &TFormHistory::FormActivate);
    OnClose = TCloseEvent(this, &TFormHistory::FormClose);
    OnKeyDown = TKeyEvent(this, &TFormHistory::FormKeyDown);
    RebuildTabs();
    LayoutTabs();
}

// The bus handler is detached before anything else goes, so no message can reach a window that is
// half destroyed. The flags pair each release with its acquire: the smileys are still held here if
// the window is destroyed without having been closed.
TFormHistory::~TFormHistory()
{
    if (FEvents) {
        FEvents->SetOnBusMessage(nullptr);
        delete FEvents;
        FEvents = nullptr;
    }
    if (FSmileysHeld) {
        FSmileysHeld = false;
        ReleaseSmiles();
    }
    delete FIcon;
    FIcon = nullptr;
    if (FHelpHeld) {
        FHelpHeld = false;
        RemoveRefHelpSystem();
    }
    if (g_formHistory == this)
        g_formHistory = nullptr;
}

TWTCustomPage* TFormHistory::Page(int Index) const { return Index >= 0 && Index < 3 ? FPages[Index] : nullptr; }

bool TFormHistory::HasPage(int Index) const
{
    if (Index == kHistPageMessages)
        return true;
    // The range is tested before the array is read. A page counts as present once it is built or
    // while a factory for it is registered.
    return Index > 0 && Index < 3 && (FPageBuilt[Index] || PageFactory(Index));
}

// Creates the view on first use and returns the same one afterwards. Sort order and ellipsis may
// have been set while there was no view, so the stored values are handed over here, after Setup
// and before the saved layout is restored.
TFrameViewMsg* TFormHistory::MessagesView()
{
    if (!FMessages) {
        FMessages = new TFrameViewMsg(this);
        FMessages->SetParent(FPages[kHistPageMessages]);
        FMessages->SetAlign(alClient);
        TKYVForm* hub = KYVForm();
        StatusBar->Container()->GetReport(kHistPageMessages);
        FMessages->Setup(hub ? hub->CatViewContainer : nullptr, StatusBar->Container());
        FMessages->SetSortDescending(FDescending);
        FMessages->SetShowEllipsis(FShowEllipsis);
        FMessages->RestoreLayout();
    }
    return FMessages;
}

void TFormHistory::RebuildTabs()
{
    std::vector<THistTabStrip::TTab> tabs;
    int active = 0;
    for (int i = 0; i < 3; ++i) {
        if (!HasPage(i))
            continue;
        // Without a forums factory the strip holds pages 0 and 2, so active page 2 becomes strip
        // position 1. Each tab carries its page number for the way back in TabClicked.
        if (i == FActivePage)
            active = int(tabs.size());
        tabs.push_back({W(kPageDefs[i].Caption), ImageIndexOf(kPageDefs[i]), i});
    }
    Tabs->SetTabs(std::move(tabs));
    Tabs->SetActiveTab(active);
}

void TFormHistory::LayoutTabs()
{
    Tabs->SetPosition(FTabPosition);
    const int t = Tabs->Thickness();
    // The same thickness is a height for a horizontal strip and a width for a vertical one; the
    // pages then fill what is left.
    switch (FTabPosition) {
        case htpTop: Tabs->SetAlign(alTop); Tabs->SetHeight(t); break;
        case htpBottom: Tabs->SetAlign(alBottom); Tabs->SetHeight(t); break;
        case htpLeft: Tabs->SetAlign(alLeft); Tabs->SetWidth(t); break;
        case htpRight: Tabs->SetAlign(alRight); Tabs->SetWidth(t); break;
    }
    // The bottom strip stays above the status bar.
    if (FTabPosition == htpBottom)
        Tabs->SetTop(StatusBar->Top() - t);
    Pages->SetAlign(alClient);
    Realign();
}

void TFormHistory::Resize()
{
    TForm::Resize();
}

void TFormHistory::SetTabPosition(THistTabPosition Position)
{
    FTabPosition = Position;
    LayoutTabs();
    Tabs->Invalidate();
}

void TFormHistory::TabMenuPopup(TObject*)
{
    for (int i = 0; i < TabMenu->Items()->Count(); ++i)
        TabMenu->Items()->Items(i)->SetChecked(i == int(FTabPosition));
}

void TFormHistory::TabMenuClick(TObject* Sender)
{
    if (auto* item = dynamic_cast<TMenuItem*>(Sender))
        SetTabPosition(static_cast<THistTabPosition>(std::clamp(int(item->Tag()), 0, 3)));
}

void TFormHistory::TabClicked(int Tab)
{
    const auto& tabs = Tabs->Tabs();
    if (Tab >= 0 && Tab < int(tabs.size()))
        SetActivePage(tabs[Tab].Page);
}

void TFormHistory::SetActivePage(int Index)
{
    if (!HasPage(Index))
        return;
    if (Index > 0 && !FPageBuilt[Index] && PageFactory(Index)) {
        // Marked before the factory runs, so a factory that comes back to SetActivePage does not
        // build the page a second time.
        FPageBuilt[Index] = true;
        PageFactory(Index)(this, FPages[Index]);
    }
    FActivePage = Index;
    Pages->SetActivePage(FPages[Index]);
    RebuildTabs();
    PageChange();
}

namespace {

// The forums page when it has been built, else nullptr.
TFrameViewBoard* BoardOf(TWTCustomPage* page)
{
    // A factory hands back no pointer, so the board is looked for by type among the page's direct
    // children. A null page skips the loop.
    for (int i = 0; page && i < page->ControlCount(); ++i)
        if (auto* board = dynamic_cast<TFrameViewBoard*>(page->Controls(i)))
            return board;
    return nullptr;
}

}  // namespace

// Brings the visible page, the status bar report and the caption in line with FActivePage.
// Standard exceptions are logged and go no further, so a failing view does not stop the page
// switch.
void TFormHistory::PageChange()
{
    try {
        if (FActivePage == kHistPageMessages) {
            TFrameViewMsg* view = MessagesView();
            // A hidden window does not activate the messages view; FormShow does that once the
            // window appears.
            if (!view->Active() && Visible())
                view->SetActive(true);
        }
        // The forums page follows the history database bound now.
        if (FActivePage == kHistPageForums)
            if (TFrameViewBoard* board = BoardOf(FPages[kHistPageForums]))
                board->SetActive(true);
        StatusBar->Container()->SetShownId(FActivePage);
        SetCaption(W(kPageDefs[FActivePage].Caption));
    } catch (const std::exception& e) {
        WriteLog(std::string("FormHistroy.PageControlChange() ") + e.what());
    }
}

void TFormHistory::ShowWindow()
{
    if (WindowState() != wsMaximized) {
        const TRect desk = Screen->DesktopRect();
        // Brings back a window whose saved position is off the desktop. On a 1920 by 1080 desktop,
        // a Left above 1870, a Top above 980 or a negative value of either moves it to 10, 20. A
        // maximised window is left alone.
        if (Left() < 0 || Top() < 0 || Left() > desk.Width() - 50 || Top() > desk.Height() - 100) {
            SetLeft(10);
            SetTop(20);
        }
    }
    WriteLog(W("Отобразилась форма истории."));
    Show();
    if (WindowState() == wsMinimized)
        SetWindowState(wsNormal);
    BringToFront();
}

void TFormHistory::FormShow(TObject*)
{
    // Smileys are held while the window is open: taken once here and given back in FormClose. The
    // flag keeps a repeated show from taking them twice.
    if (!FSmileysHeld) {
        AcquireSmiles();
        FSmileysHeld = true;
    }
    MessagesView();
    if (FActivePage == kHistPageMessages && !FMessages->Active())
        FMessages->SetActive(true);
    PageChange();
}

void TFormHistory::FormActivate(TObject*)
{
    // A favourites list being composed in the group dialog is kept when the
    // user comes back to this window.
    TBaseCatContainer* container = HubCatContainer();
    TFormGroupEdit* editor = container ? container->FavouritesEditor() : nullptr;
    if (editor && editor->Visible())
        editor->SaveButton()->Click();
}

namespace {

// The tasks page keeps its column layout in the profile when the window
// closes (a page not built yet has nothing to keep).
void SaveTasksColumns(TWTCustomPage* page)
{
    for (int i = 0; page && i < page->ControlCount(); ++i)
        if (auto* frame = dynamic_cast<TFrameViewTasks*>(page->Controls(i)))
            frame->SaveColumns();
}

}  // namespace

void TFormHistory::FormClose(TObject*, TCloseAction& Action)
{
    // Hiding instead of freeing keeps the built pages, and FormHistory() still finds the window.
    Action = caHide;
    TProfileIniRef ini;
    if (FMessages) {
        // The layout is saved while the view is still active, before it is switched off.
        FMessages->SaveLayout();
        FMessages->SetActive(false);
    }
    SaveTasksColumns(FPages[kHistPageTasks]);
    if (TFrameViewBoard* board = BoardOf(FPages[kHistPageForums]))
        board->SaveLayout();
    if (FSmileysHeld) {
        FSmileysHeld = false;
        ReleaseSmiles();
    }
}

void TFormHistory::FormKeyDown(TObject*, uint16_t& Key, TShiftState Shift)
{
    if (Key == VK_ESCAPE && Shift.Empty()) {
        Key = 0;
        // Clearing Key first keeps the key from being handled again by the focused control, which
        // the form's key preview comes ahead of. The other branch is F9, which resets the message
        // filters.
        Close();
    } else if (Key == VK_F1 + 8 && Shift.Empty()) {
        Key = 0;
        if (FActivePage == kHistPageMessages && FMessages)
            FMessages->Filters()->ResetAll();
    }
}

void TFormHistory::OpenMessageHistory(TBaseElement* Element, bool WithSearch, const std::string& SearchText)
{
    TProfileIniRef ini;
    TFrameViewMsg* view = MessagesView();
    // The page is set directly and not through SetActivePage, because that would run PageChange
    // before the batch has begun.
    FActivePage = kHistPageMessages;
    Pages->SetActivePage(FPages[kHistPageMessages]);
    RebuildTabs();
    // Shown, filtered and searched with one load of the list.
    view->BeginBatch();
    try {
        ShowWindow();
        if (!view->Active())
            view->SetActive(true);
        view->ShowFromElement(Element);
        PageChange();
        if (WithSearch)
            view->StartSearch(SearchText);
    } catch (...) {
        // The batch has to be closed on failure too, or the view would stay in batch mode; the
        // error still reaches the caller.
        view->EndBatch();
        throw;
    }
    view->EndBatch();
}

bool TFormHistory::OpenForumPage(int ForumId, TBaseElement* Element)
{
    if (!HasPage(kHistPageForums)) {
        WriteLog("OpenForumPage " + std::to_string(ForumId) + ": no forums page");
        return false;
    }
    TProfileIniRef ini;
    SetActivePage(kHistPageForums);
    ShowWindow();
    if (TFrameViewBoard* board = BoardOf(FPages[kHistPageForums])) {
        board->SetActive(true);
        // A positive id selects that forum and zero leaves the board's choice as it is. The
        // element is applied afterwards, on top of the selected forum.
        if (ForumId > 0)
            board->SelectForum(ForumId);
        if (Element)
            board->ShowFromElement(Element);
        // A negative id ("Подписка" of the forums menu) opens the
        // subscription panel.
        if (ForumId < 0)
            board->ShowSubscriptions();
    }
    return true;
}

void TFormHistory::UserChanged()
{
    // The views let the previous user's rows go.
    if (FMessages)
        FMessages->SetActive(false);
    if (TFrameViewBoard* board = BoardOf(FPages[kHistPageForums]))
        board->SetActive(false);
    // Notices being written belong to the user who leaves.
    CloseAllNoticeForms();
    // Closing goes through FormClose, so the window is hidden and stays available for the next
    // user. The views above are switched off even when the window is already hidden.
    if (Visible())
        Close();
    if (TFormContact* main = FormContact())
        main->AttachTrayMenu();
}

void TFormHistory::SaveLayout()
{
    TProfileIniRef ini;
    ini->StoreObjectSettings(this, "FormHistory");
    ini->StoreIntSetting("HistTabPosition", int(FTabPosition), "Options");
    if (TBaseCatContainer* container = HubCatContainer()) {
        ini->StoreStrSetting("hotelements", container->GetRecentText(), "CMGUIDE");
        ini->StoreStrSetting("ownelements", container->GetFavouritesText(), "CMGUIDE");
    }
    if (FMessages)
        FMessages->SaveLayout();
    SaveTasksColumns(FPages[kHistPageTasks]);
    if (TFrameViewBoard* board = BoardOf(FPages[kHistPageForums]))
        board->SaveLayout();
}

void TFormHistory::RestoreLayout()
{
    TProfileIniRef ini;
    ini->ReStoreObjectSettings(this, "FormHistory");
    const int pos = ini->RestoreIntSetting("HistTabPosition", 0, "Options");
    // A stored number outside 0 to 3 is ignored and the strip stays where it is.
    if (pos >= 0 && pos <= 3)
        SetTabPosition(static_cast<THistTabPosition>(pos));
    SetStatusBarVisible(ini->RestoreBoolSetting("ShowStstusBar", true, "Options"));
    // With no messages view yet, this value and the ellipsis setting are just remembered, and
    // MessagesView applies them when it creates the view.
    SetSortDescending(ini->RestoreBoolSetting("DefaultSortDirectionIsDescended", false, "Options"));
    SetShowEllipsis(ini->RestoreBoolSetting("ShowElipsisInView", false, "Options"));
    // Every user has his own recent and favourite elements: absent keys
    // leave both empty.
    if (TBaseCatContainer* container = HubCatContainer()) {
        std::string text;
        ini->RestoreStrSetting("hotelements", "", text, "CMGUIDE");
        container->SetRecentText(text);
        ini->RestoreStrSetting("ownelements", "", text, "CMGUIDE");
        container->SetFavouritesText(text);
    }
    if (FMessages)
        FMessages->RestoreLayout();
}

void TFormHistory::SetSortDescending(bool Descending)
{
    FDescending = Descending;
    if (FMessages)
        FMessages->SetSortDescending(Descending);
    if (TFrameViewBoard* board = BoardOf(FPages[kHistPageForums]))
        board->SetSortDescending(Descending);
}

void TFormHistory::SetShowEllipsis(bool On)
{
    if (FShowEllipsis == On)
        return;
    FShowEllipsis = On;
    if (FMessages)
        FMessages->SetShowEllipsis(On);
    if (TFrameViewBoard* board = BoardOf(FPages[kHistPageForums]))
        board->SetShowEllipsis(On);
}

void TFormHistory::SetStatusBarVisible(bool On) { StatusBar->SetVisible(On); }

void TFormHistory::BusMessage(TObject*, TMessage& Message)
{
    if (Message.Msg == RM_OPTIONS_CHANGED) {
        // The display options (smileys as pictures) show in the preview.
        if (FMessages && FMessages->Active())
            FMessages->RefreshPreview();
        return;
    }
    if (Message.Msg == RM_INFORMER_RUNNED && Message.WParam == 4) {
        try {
            // The id goes on unchanged, so a negative one opens the subscription panel. Result is
            // set to 1 just when the page opened; with no window, no forums page or an exception
            // it keeps its earlier value.
            if (OpenForumPage(static_cast<int>(Message.LParam), nullptr))
                Message.Result = 1;
        } catch (...) {
            // errors ignored
        }
    }
}
