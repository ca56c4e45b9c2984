#pragma once
// TFormHistory: the client's tabbed work window. Its pages: "Сообщения"
// (the personal message history, TFrameViewMsg), and the forum and task
// pages, which their features add through page factories; a page without
// a factory has no tab. The tabs sit on any side of the window (top,
// bottom, left, right, chosen from the tab strip's menu); at the sides
// they are drawn by the window with the caption turned by 90 degrees. A
// status bar at the bottom shows the progress report of the active page.
//
// Made once by the main window, it lives as long as the main window;
// closing it only hides it. The history database itself is opened by the
// hub (THistoryDatabase) at every user change; this window follows with
// UserChanged.
//
// GUI thread only. Texts are windows-1251.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TBaseElement;
class TFrameViewMsg;
class TFormIconChanger;
class TKYVEvents;
class TMenuItem;
class TPopupMenu;
class TTerStatusBar;
class TWTCustomPage;
class TWTPageList;
class TFormHistory;

// Pages by index: their progress report numbers too.
inline constexpr int kHistPageMessages = 0;
inline constexpr int kHistPageForums = 1;
inline constexpr int kHistPageTasks = 2;

// Tab positions as the profile keeps them ("HistTabPosition").
enum THistTabPosition { htpTop = 0, htpBottom = 1, htpLeft = 2, htpRight = 3 };

// Builds a page's content inside the page (the forum and task features
// register one). The page is the control's parent; the content is owned by
// the window.
using THistPageFactory = std::function<void(TFormHistory* Window, TWTCustomPage* Page)>;
void SetHistoryPageFactory(int Page, THistPageFactory Factory);

// The strip of page tabs: one tab per shown page, laid out along the
// side it sits on; a click chooses the page, a right click opens the
// position menu. At the left and the right the captions read turned by 90
// degrees.
class THistTabStrip : public TCustomControl {
public:
    explicit THistTabStrip(TComponent* AOwner = nullptr);
    THistTabPosition Position() const { return FPosition; }
    void SetPosition(THistTabPosition Position);
    // Tab captions and picture indexes of the window's image list, in order.
    struct TTab {
        std::string Caption;
        int ImageIndex = -1;
        int Page = 0;
    };
    void SetTabs(std::vector<TTab> Tabs);
    const std::vector<TTab>& Tabs() const { return FTabs; }
    int ActiveTab() const { return FActive; }
    void SetActiveTab(int Index);
    // The tab's rectangle in client coordinates (empty out of range).
    TRect TabRect(int Index);
    int TabAt(int X, int Y);
    // The strip's thickness across its side.
    int Thickness();
    std::function<void(int Tab)> OnTabClick;

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;

private:
    int TabLength(const TTab& Tab);
    THistTabPosition FPosition = htpTop;
    std::vector<TTab> FTabs;
    int FActive = 0;
};

class TFormHistory : public TForm {
public:
    explicit TFormHistory(TComponent* AOwner = nullptr);
    ~TFormHistory() override;

    TTerStatusBar* StatusBar = nullptr;
    THistTabStrip* Tabs = nullptr;
    TWTPageList* Pages = nullptr;
    TPopupMenu* TabMenu = nullptr;

    // ---- pages
    TWTCustomPage* Page(int Index) const;
    // The messages view, made when missing.
    TFrameViewMsg* MessagesView();
    TFrameViewMsg* MessagesViewIfMade() const { return FMessages; }
    int ActivePage() const { return FActivePage; }
    // Switches to the page (a page without content is not chosen).
    void SetActivePage(int Index);
    bool HasPage(int Index) const;

    // ---- the operations the rest of the client calls
    void OpenMessageHistory(TBaseElement* Element, bool WithSearch, const std::string& SearchText);
    // False when the forums page is not there.
    bool OpenForumPage(int ForumId, TBaseElement* Element);
    // The user changed (the hub opened his history database): the views let
    // the old rows go, the window closes, the tray shows the main menu.
    void UserChanged();
    void SaveLayout();
    void RestoreLayout();
    // Settings: newest first, ellipsis in the lists, status bar shown.
    void SetSortDescending(bool Descending);
    void SetShowEllipsis(bool On);
    void SetStatusBarVisible(bool On);

    THistTabPosition TabPosition() const { return FTabPosition; }
    void SetTabPosition(THistTabPosition Position);
    // Shows the window as the Part says: back on the screen when it lies off
    // it, restored, in front.
    void ShowWindow();

    void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);

protected:
    void Resize() override;

private:
    void FormShow(TObject* Sender);
    void FormActivate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void PageChange();
    void TabClicked(int Tab);
    void TabMenuPopup(TObject* Sender);
    void TabMenuClick(TObject* Sender);
    void RebuildTabs();
    void LayoutTabs();
    void BusMessage(TObject* Sender, TMessage& Message);

    TFrameViewMsg* FMessages = nullptr;
    TWTCustomPage* FPages[3] = {nullptr, nullptr, nullptr};
    bool FPageBuilt[3] = {false, false, false};
    int FActivePage = kHistPageMessages;
    THistTabPosition FTabPosition = htpTop;
    bool FShowEllipsis = false;
    bool FDescending = false;
    TKYVEvents* FEvents = nullptr;
    TFormIconChanger* FIcon = nullptr;
    bool FSmileysHeld = false;
    bool FHelpHeld = false;
};

// The work window while it exists, else nullptr.
TFormHistory* FormHistory();
// The work window's messages page on the element (or all), shown; with
// the flag its search holds the text. False without the work window.
bool OpenMessageHistory(TBaseElement* Element, bool WithSearch, const std::string& SearchText);
// The forums page; false without the work window or its forums page.
bool OpenForumPage(int ForumId, TBaseElement* Element);
