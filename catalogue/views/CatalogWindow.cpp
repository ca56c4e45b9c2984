/*
 * Builds and runs the directory window: a directory tree above a private phone-book tree on the
 * left, and the title, buttons, live message, card and own comment of one element on the right.
 * Choosing in either tree ends in SelectElement, which records the element in FShown and refreshes
 * the right side; the buttons, menus and keys then work on FShown. A comment is written back when
 * its memo loses focus, when the selection changes or when the window is destroyed. Presence
 * requests are answered later through a static relay, and StatusAnswer drops an answer for a user
 * no longer shown. Splitter positions are read from the viewer on construction and handed back on
 * close.
 */
#include "catalogue/views/CatalogWindow.h"

#include <algorithm>
#include <set>
#include <vector>

#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/Tags.h"
#include "catalogue/views/CatControls.h"
#include "catalogue/views/CatalogViewer.h"
#include "catalogue/views/DirectoryPrompt.h"
#include "catalogue/views/ElementCard.h"
#include "catalogue/views/PhoneContactEditor.h"
#include "catalogue/views/PublicFolders.h"
#include "client/ContactList.h"
#include "client/ExActions.h"
#include "client/FormGetFolder.h"
#include "client/LayoutSettings.h"
#include "client/SMControl.h"
#include "controls/ExPopupMenu.h"
#include "controls/WTBalloonHint.h"
#include "controls/WTButton.h"
#include "controls/WTSplitButton.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/messages.h"
#include "platform/ui/stdctrls.h"
#include "richformat/BBRender.h"
#include "richformat/HtmlView.h"
#include "richformat/RFStyles.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"

namespace {

// Pixels left free between two neighbouring buttons in LayoutButtons.
constexpr int kButtonGap = 4;
constexpr int kLiveMaxLines = 3;
// Caps both the text view and, in UpdateLiveMessage, the panel around it.
constexpr int kLiveMaxHeight = 100;
// The comment memo keeps at most this many characters.
constexpr int kCommentMaxLength = 2000;

// The phone-book menu's actions, in order.
const char* const kPhoneMenuActions[] = {"actEditPhoneContact", "actCallToElement", "actSendEmail", "actCopyEmail"};

// The element menu's actions, in order.
const char* const kElementMenuActions[] = {
        "actSendMessage",         "actViewHistoryFrom",         "actRunBoardBySender",
        "actSendEmail",           "actCopyEmail",               "actCallToElement",
        "actRunPublicUserFolder", "actRunPublicFolderWithUser", "actRunPublicSectionFolder",
        "actAddNewTaskByElement", "actShowCommontTasksByElement", "actRunOrdalisElement"};

// The live-message panel: the live-message picture on the left, the text
// view beside it, on the info colour.
class TLivePanel : public TPanel {
public:
    using TPanel::TPanel;
    // A negative index means no picture, and then only the panel itself is painted.
    int Picture = -1;

protected:
    void Paint() override
    {
        // The inherited painting comes first, since it would otherwise cover the picture.
        TPanel::Paint();
        if (TImageList* images = GetResImageList(); images && Picture >= 0)
            images->Draw(Canvas(), 4, 4, Picture);
    }
};

// Users among the element and everything below it, each once, depth first;
// a loop in the links ends at an element seen before.
void CollectUsers(TBaseElement* element, std::set<TBaseElement*>& seen, std::vector<TUserElement*>& users)
{
    // The insert doubles as the visited check: its second value is false for an element already in
    // the set, so a user linked from two departments is collected once and a cycle ends.
    if (!element || !seen.insert(element).second)
        return;
    if (auto* user = dynamic_cast<TUserElement*>(element)) {
        // Deleted users and user elements of other catalogues are left out, yet the return below
        // still applies to them, so nothing beneath a user element is searched.
        if (!user->IsDeleted() && user->GetCatalogID() == kCatUsers)
            users.push_back(user);
        return;
    }
    for (TBaseElement* child : element->Children())
        CollectUsers(child, seen, users);
}

}  // namespace

// Creates the controls in code, with this form as their owner. The viewer may be null: the trees
// then get no container and the default sizes are used.
TFormCatalogue::TFormCatalogue(TComponent* owner, TCatalogViewer* viewer) : TForm(owner), FViewer(viewer)
{
    // The tick count keeps the component names of windows made at different times apart. Settings
    // are stored under kCatalogueSection instead, so they don't depend on this changing name.
    SetName("FormCatalogue" + std::to_string(GetTickCount()));
    SetCaption(W("Справочник"));
    SetBounds(120, 80, 820, 560);
    // Lets FormKeyDown see Escape and Insert before the focused control does.
    SetKeyPreview(true);
    OnClose = TCloseEvent(this, &TFormCatalogue::FormClose);
    OnKeyDown = TKeyEvent(this, &TFormCatalogue::FormKeyDown);

    pnLeft = new TPanel(this);
    pnLeft->SetName("pnLeft");
    pnLeft->SetParent(this);
    pnLeft->SetAlign(alLeft);
    // A SplitterLeft of 0 means no width was kept, so the panel gets 280; a kept 310 is used as it
    // is.
    pnLeft->SetWidth(FViewer && FViewer->SplitterLeft > 0 ? FViewer->SplitterLeft : 280);
    pnLeft->SetBevelOuter(bvNone);
    pnPhoneBook = new TPanel(this);
    pnPhoneBook->SetName("pnPhoneBook");
    pnPhoneBook->SetParent(pnLeft);
    pnPhoneBook->SetAlign(alBottom);
    pnPhoneBook->SetHeight(FViewer ? FViewer->SplitPhoneBook : 100);
    pnPhoneBook->SetBevelOuter(bvNone);
    spPhoneBook = new TSplitter(this);
    spPhoneBook->SetParent(pnLeft);
    spPhoneBook->SetAlign(alBottom);
    spPhoneBook->SetHeight(4);
    TBaseCatContainer* container = FViewer ? FViewer->CatalogContainer() : nullptr;
    DirTree = new TCatTree(this);
    DirTree->SetName("DirTree");
    DirTree->SetParent(pnLeft);
    DirTree->SetAlign(alClient);
    DirTree->SetCatalogContainer(container);
    DirTree->SetCatalogs({cidUsers, cidSections, cidOrgs, cidRegions});
    // Regions belong to the tree but are not active at the start; ReloadTrees decides whether they
    // get a toggle button.
    DirTree->SetActiveCatalogs({cidUsers, cidSections, cidOrgs});
    DirTree->OnSelected = TCatSelectedEvent(this, &TFormCatalogue::TreeSelected);
    DirTree->Tree()->OnDblClick = TNotifyEvent(this, &TFormCatalogue::TreeDblClick);
    DirTree->Tree()->SetPopupMenu(ElementMenu);
    PhoneTree = new TCatTree(this);
    PhoneTree->SetName("PhoneTree");
    PhoneTree->SetParent(pnPhoneBook);
    PhoneTree->SetAlign(alClient);
    PhoneTree->SetEmptyCaption(W("Мой справочник"));
    PhoneTree->SetCatalogContainer(container);
    PhoneTree->SetCatalogs({cidPhoneContacts});
    PhoneTree->SetActiveCatalogs({cidPhoneContacts});
    PhoneTree->OnSelected = TCatSelectedEvent(this, &TFormCatalogue::TreeSelected);
    PhoneTree->Tree()->OnDblClick = TNotifyEvent(this, &TFormCatalogue::TreeDblClick);
    PhoneTree->Tree()->SetPopupMenu(PhoneMenu);

    spLeft = new TSplitter(this);
    spLeft->SetParent(this);
    spLeft->SetAlign(alLeft);
    // Controls aligned to the same side are ordered by position, so starting just past the panel's
    // right edge puts the splitter to the right of pnLeft.
    spLeft->SetLeft(pnLeft->Width() + 1);
    spLeft->SetWidth(4);

    pnRight = new TPanel(this);
    pnRight->SetName("pnRight");
    pnRight->SetParent(this);
    pnRight->SetAlign(alClient);
    pnRight->SetBevelOuter(bvNone);

    pnTitle = new TPanel(this);
    pnTitle->SetName("pnTitle");
    pnTitle->SetParent(pnRight);
    pnTitle->SetAlign(alTop);
    pnTitle->SetHeight(30);
    pnTitle->SetBevelOuter(bvNone);
    ElementMenu = new TExPopupMenu(this);
    ElementMenu->SetName("ElementMenu");
    ElementMenu->OnPopup = TNotifyEvent(this, &TFormCatalogue::ElementMenuPopup);
    bTitle = new TWTSplitButton(this);
    bTitle->SetName("bTitle");
    bTitle->SetParent(pnTitle);
    // Leaves room for the button on the right. With a title panel 500 wide, this one spans 4 to
    // 368 and bNewContact 376 to 496; the anchors keep the gap of 8 when the window is resized.
    bTitle->SetBounds(4, 3, pnTitle->Width() - 136, 24);
    bTitle->SetAnchors({akLeft, akTop, akRight});
    bTitle->Font()->SetStyle({fsBold});
    PhoneMenu = new TExPopupMenu(this);
    PhoneMenu->SetName("PhoneMenu");
    PhoneMenu->OnPopup = TNotifyEvent(this, &TFormCatalogue::PhoneMenuPopup);
    bTitle->SetDropDownMenu(ElementMenu);
    bTitle->SetMainPartIsDropDown(true);
    bTitle->SetEndEllipsis(true);
    bNewContact = new TWTButton(this);
    bNewContact->SetName("bNewContact");
    bNewContact->SetParent(pnTitle);
    bNewContact->SetCaption(W("Добавить контакт"));
    bNewContact->SetBounds(pnTitle->Width() - 124, 3, 120, 24);
    bNewContact->SetAnchors({akTop, akRight});
    bNewContact->OnClick = TNotifyEvent(this, &TFormCatalogue::ButtonClick);

    pnButtons = new TPanel(this);
    pnButtons->SetName("pnButtons");
    pnButtons->SetParent(pnRight);
    pnButtons->SetAlign(alTop);
    pnButtons->SetTop(31);
    pnButtons->SetHeight(30);
    pnButtons->SetBevelOuter(bvNone);
    // Makes one command button with the shared click handler. Left and width are not set here,
    // because LayoutButtons works them out from the caption and from which buttons are visible.
    auto button = [&](const char* name, const std::string& caption) {
        auto* b = new TWTButton(this);
        b->SetName(name);
        b->SetParent(pnButtons);
        b->SetCaption(caption);
        b->SetHeight(24);
        b->SetTop(3);
        b->OnClick = TNotifyEvent(this, &TFormCatalogue::ButtonClick);
        return b;
    };
    bStatus = button("bStatus", W("Узнать статус"));
    bAddToList = button("bAddToList", W("Добавить в контакты"));
    bFolder = button("bFolder", W("Папка общего доступа"));
    bEdit = button("bEdit", W("Редактировать"));
    bDelete = button("bDelete", W("Удалить"));
    bSendMsg = button("bSendMsg", W("Написать сообщение"));
    bSendMsg->SetVisible(false);

    pnLive = new TLivePanel(this);
    pnLive->SetName("pnLive");
    pnLive->SetParent(pnRight);
    pnLive->SetAlign(alTop);
    pnLive->SetTop(62);
    pnLive->SetHeight(28);
    pnLive->SetBevelOuter(bvNone);
    pnLive->SetColor(clInfoBk);
    static_cast<TLivePanel*>(pnLive)->Picture = GetResImageIndex("LIVE_MESSAGE_MAIN", 0);
    LiveView = new TRFControlAutoH(this);
    LiveView->SetName("LiveView");
    LiveView->SetParent(pnLive);
    LiveView->SetBounds(24, 2, pnLive->Width() - 26, 24);
    LiveView->SetAnchors({akLeft, akTop, akRight});
    FLiveStyles = std::make_unique<TRFStyles>();
    // The view holds a plain pointer to styles owned by this form, so it must be destroyed before
    // FLiveStyles is.
    LiveView->Styles = FLiveStyles.get();
    LiveView->MaxLines = kLiveMaxLines;
    LiveView->MaxHeight = kLiveMaxHeight;
    LiveView->SetColor(clInfoBk);
    pnLive->SetVisible(false);

    pnComment = new TPanel(this);
    pnComment->SetName("pnComment");
    pnComment->SetParent(pnRight);
    pnComment->SetAlign(alBottom);
    pnComment->SetHeight(FViewer ? FViewer->SplitComment : 90);
    pnComment->SetBevelOuter(bvNone);
    lComment = new TLabel(this);
    lComment->SetParent(pnComment);
    lComment->SetAlign(alTop);
    lComment->SetCaption(W("Мой комментарий"));
    mComment = new TMemo(this);
    mComment->SetName("mComment");
    mComment->SetParent(pnComment);
    mComment->SetAlign(alClient);
    mComment->SetMaxLength(kCommentMaxLength);
    mComment->OnExit = TNotifyEvent(this, &TFormCatalogue::CommentExit);
    // Enabled for the element shown (SelectElement).
    mComment->SetEnabled(false);

    spComment = new TSplitter(this);
    spComment->SetParent(pnRight);
    spComment->SetAlign(alBottom);
    spComment->SetHeight(4);

    CardView = new TRFBrowser(this);
    CardView->SetName("CardView");
    CardView->SetParent(pnRight);
    CardView->SetAlign(alClient);

    // The right side top to bottom: title, buttons, live message.
    pnTitle->SetTop(0);
    pnButtons->SetTop(pnTitle->Height());
    pnLive->SetTop(pnTitle->Height() + pnButtons->Height());

    Balloon = new TWTBalloonHint(this);
    Balloon->SetImages(GetResImageList());

    // The trees are filled first, then an empty selection brings the right side to its "nothing
    // shown" state. The memo is still disabled at this point, so the SaveComment inside
    // SelectElement writes nothing.
    ReloadTrees();
    SelectElement(nullptr);
}

// The order matters: handlers are detached, the pending comment is saved while the memo still
// exists, and then the controls are destroyed. Destroying them in the body means LiveView goes
// before the FLiveStyles member it points to. The viewer is told last.
TFormCatalogue::~TFormCatalogue()
{
    // The controls go after this destructor: none may call back into it.
    DirTree->OnSelected = nullptr;
    PhoneTree->OnSelected = nullptr;
    DirTree->Tree()->OnDblClick = nullptr;
    PhoneTree->Tree()->OnDblClick = nullptr;
    ElementMenu->OnPopup = nullptr;
    PhoneMenu->OnPopup = nullptr;
    mComment->OnExit = nullptr;
    // A comment still being typed when the window closes is kept.
    SaveComment();
    DestroyComponents();
    if (FViewer)
        FViewer->FormGone(this);
}

TBaseCatalogClient* TFormCatalogue::Client() const
{
    // Null without a viewer, so callers must check the result.
    return FViewer ? FViewer->CatalogClient() : nullptr;
}

// ---------------------------------------------------------------- showing

void TFormCatalogue::ShowWindow()
{
    WriteLog(W("Отобразился справочник."));
    // A minimized window is restored first, so that showing it and bringing it to the front has a
    // visible effect.
    if (WindowState() == wsMinimized)
        SetWindowState(wsNormal);
    Show();
    BringToFront();
    // With an empty tree there is no node to move to, so the keyboard focus goes to the search
    // edit.
    if (DirTree->Tree()->RootNodeCount() > 0)
        DirTree->Tree()->SetFocus();
    else
        DirTree->Edit()->SetFocus();
}

// Works out which catalogues get a toggle button and then reloads both trees. The toggles are set
// before the reload so that it already runs with the new set.
void TFormCatalogue::ReloadTrees()
{
    // Departments always have their button; regions and organisations only
    // when their catalogue has something to show.
    TCatalogIDs toggles{cidSections};
    TBaseCatalogClient* client = Client();
    // Stops at the first visible item. A missing client or catalogue counts as having nothing to
    // show.
    auto anyVisible = [&](int number) {
        TBaseCatalog* c = client ? client->GetCatalog(number) : nullptr;
        for (int i = 0; c && i < c->Count(); ++i)
            if (c->GetItem(i)->IsVisible())
                return true;
        return false;
    };
    if (anyVisible(kCatRegions))
        toggles.insert(cidRegions);
    if (anyVisible(kCatOrgs))
        toggles.insert(cidOrgs);
    DirTree->SetToggleCatalogs(toggles);
    DirTree->Reload();
    PhoneTree->Reload();
}

void TFormCatalogue::TreeSelected(TBaseCatView* view, TObject* /*owner*/, TBaseElement* element)
{
    // One selection at a time across the two trees.
    TCatTree* other = view == DirTree ? PhoneTree : DirTree;
    // The other tree is cleared only for a real selection. Should clearing it call this handler
    // again, that call carries null and goes no further across the trees; the SelectElement below
    // runs afterwards, so the newly chosen element is the one that stays shown.
    if (element && other->SelectedElement())
        other->SelectElement(nullptr);
    SelectElement(element);
}

void TFormCatalogue::TreeDblClick(TObject*)
{
    // Works on the element shown at the right, so a double click with nothing shown does nothing.
    if (FShown)
        ExecuteElementAction("actSendMessage", FShown, 0, 0);
}

void TFormCatalogue::ShowElement(TBaseElement* element)
{
    // Null clears both trees and the right side. The explicit SelectElement covers the case where
    // neither tree reports a change.
    if (!element) {
        DirTree->SelectElement(nullptr);
        PhoneTree->SelectElement(nullptr);
        SelectElement(nullptr);
        return;
    }
    if (dynamic_cast<TPhoneCntElement*>(element)) {
        // The reload comes before the selection so that a contact just added to the phone book can
        // be found in the tree. The right side is then updated through the tree's OnSelected.
        PhoneTree->Reload();
        PhoneTree->SelectElement(element);
        return;
    }
    TBaseElement* shown = element;
    // Climbs from a hidden or deleted element to its nearest parent that can be shown: a hidden
    // user in a visible department leads to the department. The limit of 16 steps also ends a loop
    // in the parent links.
    for (int depth = 0; shown && (!shown->IsVisible() || shown->IsDeleted()) && depth < 16; ++depth)
        shown = shown->GetParent();
    // The climb ran out of parents, so the element itself is shown after all.
    if (!shown)
        shown = element;
    // The reload is needed only when ActivateCatalog returns true, and it must precede the
    // selection, which looks in the reloaded tree.
    if (DirTree->ActivateCatalog(shown->GetCatalogID()))
        DirTree->Reload();
    DirTree->SelectElement(shown);
    // When the tree has already reported the selection, FShown is up to date and the card isn't
    // built twice. Otherwise the right side is updated here, even for an element the tree could
    // not select.
    if (FShown != shown)
        SelectElement(shown);
}

void TFormCatalogue::PressSearch()
{
    if (TWTSpeedButton* search = DirTree->SearchButton())
        search->Click();
}

void TFormCatalogue::SelectElement(TBaseElement* element)
{
    // A comment typed for the element shown before is kept first (the memo
    // may still have the focus when the selection moves).
    SaveComment();
    // Must change only after SaveComment, which stores the memo's text under the element in
    // FShown.
    FShown = element;
    auto* user = dynamic_cast<TUserElement*>(element);
    const bool contact = dynamic_cast<TPhoneCntElement*>(element) != nullptr;
    // An exception while the controls are being set up is logged and not passed on; the card, the
    // live message and the button layout below are still refreshed.
    try {
        const bool folders = IsPublicFilesEnabled();
        bFolder->SetVisible(folders && (user || (element && element->GetCatalogID() == kCatSections)));
        bFolder->SetEnabled(UpdatePublicFilesEnabled());
        // Grouped elements take no own comment; their memo is emptied and disabled.
        const bool commented = element && !dynamic_cast<TBaseGroupedElement*>(element);
        lComment->SetEnabled(commented);
        // The enabled state is also a condition in SaveComment: text in a disabled memo is never
        // stored.
        mComment->SetEnabled(commented && OwnCommentsAvailable());
        // Remembers the text as loaded, so SaveComment can tell an edited comment from an
        // untouched one and skip the write.
        FCommentLoaded = commented ? ElementOwnComment(element) : std::string();
        mComment->SetText(FCommentLoaded);
        bStatus->SetVisible(!contact);
        bStatus->SetEnabled(user != nullptr);
        bEdit->SetVisible(contact);
        bDelete->SetVisible(contact);
        bDelete->SetEnabled(contact);
        bAddToList->SetVisible(!contact);
        bool addable = false;
        if (TBaseContactList* list = FViewer ? FViewer->ContactList() : nullptr) {
            std::set<TBaseElement*> seen;
            std::vector<TUserElement*> users;
            CollectUsers(element, seen, users);
            // The button is enabled as soon as one user in or below the element can still be
            // added. In a department of three where two are already contacts, it stays enabled for
            // the third.
            for (TUserElement* u : users)
                addable = addable || list->CanAddToOutsideGroup(u);
        }
        bAddToList->SetEnabled(addable);
        const std::string title = element ? ElementCardTitle(element) : std::string();
        bTitle->SetCaption(title);
        // A phone contact gets the shorter phone-book menu; everything else gets the element menu.
        bTitle->SetDropDownMenu(contact ? PhoneMenu : ElementMenu);
        bTitle->SetVisible(element != nullptr);
    } catch (const std::exception& e) {
        WriteLog(std::string("TFormCatalogue.SelectElement: ") + e.what());
    }
    FCardHtml = MakeElementCardHtml(Client(), element, FPickMode);
    CardView->LoadHtml(FCardHtml, nullptr);
    FLiveDate = ~0u;  // rebuilt for the new element
    UpdateLiveMessage();
    LayoutButtons();
}

// Places the visible buttons from left to right without gaps for hidden ones, so it must run again
// after any change of visibility or caption.
void TFormCatalogue::LayoutButtons()
{
    int left = 4;
    for (TWTButton* b : {bStatus, bAddToList, bFolder, bEdit, bDelete, bSendMsg}) {
        if (!b->Visible())
            continue;
        // The text width plus 20, but at least 75. Captions of 40 and 100 pixels give widths of 75
        // and 120, so the second button starts at 4 + 75 + 4 = 83 and a third would start at 207.
        const int width = Canvas()->TextWidth(b->Caption()) + 20;
        b->SetBounds(left, 3, std::max(width, 75), 24);
        left += b->Width() + kButtonGap;
    }
}

// Shows the live message of the user in FShown, or hides the panel when there is no user, no date
// or no text.
void TFormCatalogue::UpdateLiveMessage()
{
    auto* user = dynamic_cast<TUserElement*>(FShown);
    const bool show = user && user->LiveMessageDate() != 0 && !user->LiveMessage().empty();
    if (!show) {
        FLiveDate = 0;
        pnLive->SetVisible(false);
        return;
    }
    // The same date on a visible panel means the text is already there. SelectElement sets
    // FLiveDate to ~0u to get past this check, otherwise two users with messages of the same
    // second would share the first one's text.
    if (user->LiveMessageDate() == FLiveDate && pnLive->Visible())
        return;
    FLiveDate = user->LiveMessageDate();
    LiveView->Clear();
    LiveView->SetColor(clInfoBk);
    const std::string stamp = FormatShortDateTime(UtcUnixToLocalDateTime(FLiveDate));
    AddBBCodeText(LiveView, stamp + " ", 0, false, 0, false);
    AddBBCodeText(LiveView, user->LiveMessage(), 0, true, 1, false);
    LiveView->Reformat(false);
    // Follows the text height within 24 to 100: a view of 15 gives 24, one of 60 gives 64 and one
    // of 120 gives 100.
    pnLive->SetHeight(std::min(kLiveMaxHeight, std::max(24, LiveView->Height() + 4)));
    pnLive->SetVisible(true);
}

// ---------------------------------------------------------------- commands

void TFormCatalogue::ButtonClick(TObject* sender)
{
    if (sender == bStatus)
        CheckStatus();
    else if (sender == bAddToList)
        AddToContacts();
    else if (sender == bFolder)
        ExecuteElementAction(dynamic_cast<TUserElement*>(FShown) ? "actRunPublicUserFolder"
                                                                  : "actRunPublicSectionFolder",
                             FShown, 0, 0);
    else if (sender == bEdit)
        EditSelectedContact();
    else if (sender == bDelete)
        DeleteSelectedContact();
    else if (sender == bNewContact)
        NewPhoneContact(false);
}

// Offers the shown user, or all users below the shown element, to the folder chooser. Each way of
// ending up with nobody to add has its own message; only a missing element or contact list ends
// silently.
void TFormCatalogue::AddToContacts()
{
    const std::string caption = W("Новый контакт");
    auto say = [&](const std::string& text) { DirectoryMessage(this, caption, text, mtInformation, {mbOK}); };
    TBaseContactList* list = FViewer ? FViewer->ContactList() : nullptr;
    TBaseElement* element = FShown;
    if (!element || !list)
        return;
    TBaseCatalogClient* client = Client();
    // A single user is checked first, so that the message can name him instead of speaking of a
    // folder.
    if (auto* user = dynamic_cast<TUserElement*>(element)) {
        if (client && user->ID() == client->CurrentUserID()) {
            say(W("Нельзя добавлять в контакт лист самого себя"));
            return;
        }
        if (!list->CanAddToOutsideGroup(user)) {
            say(W("Участник \"") + GetElementName(user) + W("\" уже есть в контактах"));
            return;
        }
    }
    std::set<TBaseElement*> seen;
    std::vector<TUserElement*> users;
    CollectUsers(element, seen, users);
    if (users.empty()) {
        say(W("Нет участников в указанной папке"));
        return;
    }
    // Only users who can still be added are passed on: of five users with two already in the list,
    // the chooser gets three.
    TContactItems items;
    for (TUserElement* u : users)
        if (list->CanAddToOutsideGroup(u))
            items.Items.push_back(u);
    if (items.Items.empty()) {
        say(W("Все участники уже есть в контактах"));
        return;
    }
    auto* chooser = new TFormGetFolder(nullptr);
    // For a folder the element itself is passed along with its users; for a single user that
    // argument is null.
    const bool folder = dynamic_cast<TUserElement*>(element) == nullptr;
    chooser->AddToContacts(list, folder ? element : nullptr, &items);
}

void TFormCatalogue::EditSelectedContact()
{
    // Contacts are the only elements edited here; anything else gets a hint to select one.
    if (!dynamic_cast<TPhoneCntElement*>(FShown)) {
        DirectoryMessage(this, {}, W("Необходимо выделить контакт"), mtInformation, {mbOK});
        return;
    }
    EditPhoneContact(FShown);
}

void TFormCatalogue::DeleteSelectedContact()
{
    TBaseElement* contact = dynamic_cast<TPhoneCntElement*>(FShown);
    if (!contact)
        return;
    const TModalResult answer =
            DirectoryMessage(this, {}, W("Вы уверены, что хотите удалить контакт ") + GetQuotedElementName(contact) + "?",
                             mtConfirmation, {mbYes, mbNo, mbCancel});
    // No, Cancel and a dialog closed without an answer all leave the contact in place.
    if (answer != mrYes)
        return;
    // Must come before the deletion: it saves a comment still in the memo while the contact exists
    // and clears FShown, so the window no longer refers to the element about to go.
    SelectElement(nullptr);
    DeletePhoneContact(contact);
}

void TFormCatalogue::CommentExit(TObject*)
{
    SaveComment();
}

void TFormCatalogue::SaveComment()
{
    // Writes only when an element is shown, its memo is enabled and the text differs from what was
    // loaded. That makes repeated calls cheap, for instance on focus loss followed by a new
    // selection.
    if (!FShown || !mComment->Enabled() || mComment->Text() == FCommentLoaded)
        return;
    // The destructor calls this method, and an exception leaving a destructor would end the
    // program, so a failure to store is only logged.
    try {
        FCommentLoaded = mComment->Text();
        StoreElementOwnComment(FShown, FCommentLoaded);
    } catch (const std::exception& e) {
        WriteLog(std::string("directory comment: ") + e.what());
    }
}

void TFormCatalogue::ElementMenuPopup(TObject*)
{
    // Set before the items are updated below, so that the actions are judged against the element
    // shown in this window.
    if (FShown)
        SetCurrentDragElement(FShown);
    // The items are made on the first popup and kept; later popups only refresh their state.
    if (ElementMenu->Items()->Count() == 0) {
        for (const char* name : kElementMenuActions) {
            auto* item = new TMenuItemStaticAction(ElementMenu, name);
            ElementMenu->Items()->Add(item);
            BindActionMenuItem(name, item);
        }
        auto* add = new TMenuItem(ElementMenu);
        add->SetName("miAddToList");
        add->SetCaption(W("Добавить в контакты"));
        add->SetShortCut(ShortCut(VK_INSERT, {}));
        // The unary plus turns the captureless lambda into a plain function pointer, and the form
        // is passed to it as self.
        add->OnClick = TNotifyEvent(this, +[](TFormCatalogue* self, TObject*) { self->AddToContacts(); });
        ElementMenu->Items()->Add(add);
        auto* search = new TMenuItem(ElementMenu);
        search->SetName("miSearch");
        search->SetCaption(W("Поиск"));
        search->SetShortCut(ShortCut('F', {ssCtrl}));
        search->OnClick = TNotifyEvent(this, +[](TFormCatalogue* self, TObject*) { self->PressSearch(); });
        ElementMenu->Items()->Add(search);
    }
    // "Поиск" belongs to the trees' menu, not to the title's.
    TComponent* by = ElementMenu->PopupComponent();
    // PopupComponent is the control the menu was opened from. With none known, the menu is treated
    // as the title's and the search item is hidden.
    const bool onTree = by && (by == DirTree->Tree() || by == PhoneTree->Tree());
    for (int i = 0; i < ElementMenu->Items()->Count(); ++i) {
        TMenuItem* item = ElementMenu->Items()->Items(i);
        // Action items are refreshed by their action name and the search item by its component
        // name. The last branch takes every other item, which today is only miAddToList; another
        // plain item added to this menu would need its own branch.
        if (auto* bound = dynamic_cast<TMenuItemStaticAction*>(item))
            UpdateActionMenuItem(bound->ActionName, bound);
        else if (item->Name() == "miSearch")
            item->SetVisible(onTree);
        else
            item->SetEnabled(bAddToList->Enabled() && bAddToList->Visible());
    }
}

void TFormCatalogue::PhoneMenuPopup(TObject*)
{
    // As in the element menu, the current element is set before the action items are refreshed.
    if (FShown)
        SetCurrentDragElement(FShown);
    if (PhoneMenu->Items()->Count() == 0) {
        for (const char* name : kPhoneMenuActions) {
            auto* item = new TMenuItemStaticAction(PhoneMenu, name);
            PhoneMenu->Items()->Add(item);
            BindActionMenuItem(name, item);
        }
        auto* del = new TMenuItem(PhoneMenu);
        del->SetName("miDeleteContact");
        del->SetCaption(W("Удалить"));
        del->OnClick = TNotifyEvent(this, +[](TFormCatalogue* self, TObject*) { self->DeleteSelectedContact(); });
        PhoneMenu->Items()->Add(del);
    }
    const bool contact = dynamic_cast<TPhoneCntElement*>(FShown) != nullptr;
    for (int i = 0; i < PhoneMenu->Items()->Count(); ++i) {
        TMenuItem* item = PhoneMenu->Items()->Items(i);
        // Action items look after their own state; the remaining item is the delete command, which
        // needs a phone contact to be shown.
        if (auto* bound = dynamic_cast<TMenuItemStaticAction*>(item))
            UpdateActionMenuItem(bound->ActionName, bound);
        else
            item->SetEnabled(contact);
    }
}

// ---------------------------------------------------------------- presence check

namespace {

// Presence answers come back on the GUI thread after the window may have
// gone: they go through this relay to the window open then.
struct TStatusRelay : TObject {
    void Answer(TCustomShortMsgJob* job, bool& freeAfterDelivery)
    {
        TCatalogViewer* viewer = CatalogViewer();
        if (viewer && viewer->Form())
            viewer->Form()->StatusAnswer(job, freeAfterDelivery);
    }
};

TStatusRelay& StatusRelay()
{
    // Made on first use and kept until the program ends, so a job's callback stays valid however
    // many windows come and go in the meantime.
    static TStatusRelay relay;
    return relay;
}

}  // namespace

// Queues a request for the shown user's public note and presence. The result says only whether the
// job was queued; the answer arrives later in StatusAnswer.
bool TFormCatalogue::CheckStatus()
{
    Balloon->HideBalloon();
    auto* user = dynamic_cast<TUserElement*>(FShown);
    TOnlineClient* client = FViewer ? FViewer->OnlineClient() : nullptr;
    if (!user || !client)
        return false;
    auto job = std::make_unique<TShortMsgJobRcvStoredObjOffline>(
            TShortMsgAnswerEvent(&StatusRelay(), &TStatusRelay::Answer));
    job->Name = W("статус");
    // Two records are asked for under the same user id and told apart by type code, so one answer
    // can update the live message and the balloon together.
    job->AddEntry(kPublicNoteTypeCode, static_cast<uint32_t>(user->ID()));
    job->AddEntry(kPresenceTypeCode, static_cast<uint32_t>(user->ID()));
    // StatusAnswer compares this id with the user shown by then: an answer for user 15 is ignored
    // once user 20 is selected.
    job->CallerValue = user->ID();
    // A request that cannot be queued is dropped.
    return client->AddJob(job.release());
}

void TFormCatalogue::StatusAnswer(TCustomShortMsgJob* job, bool& /*freeAfterDelivery*/)
{
    // Both casts give null for a null or unsuitable object, so a selection that was cleared or
    // moved to a folder also ends here.
    auto* fetch = dynamic_cast<TShortMsgJobRcvStoredObjOffline*>(job);
    auto* user = dynamic_cast<TUserElement*>(FShown);
    if (!fetch || !user || fetch->CallerValue != user->ID())
        return;  // another element is shown now
    if (fetch->HasError()) {
        FBalloonTitle = W("Не удалось узнать статус сотрудника");
        FBalloonText = W("Ошибка \"") + fetch->ErrorText() + "\"";
        Balloon->DefaultIcon = ikError;
        Balloon->ShowBalloon(bStatus, FBalloonText, FBalloonTitle, 0);
        return;
    }
    // Records whether the answer held a presence record, because one may be missing even when the
    // request itself succeeded.
    bool presence = false;
    fetch->Rewind();
    while (!fetch->NextRecord()) {
        // size, server id, number, id, type code, time, status
        if (fetch->Header[3] != static_cast<uint32_t>(user->ID()))
            continue;
        if (fetch->Header[4] == kPublicNoteTypeCode) {
            // The text is stored in the user first, since UpdateLiveMessage reads it from there.
            user->SetLiveMessage(&fetch->RecordText);
            UpdateLiveMessage();
        } else if (fetch->Header[4] == kPresenceTypeCode) {
            presence = true;
            ShowStatusBalloon(user, fetch->RecordText, fetch->Header[5]);
        }
    }
    // Without a presence record the balloon still appears, built from an empty presence and time
    // 0, so the click gets a visible result.
    if (!presence)
        ShowStatusBalloon(user, {}, 0);
}

void TFormCatalogue::ShowStatusBalloon(TUserElement* user, const std::string& presence, uint32_t utcTime)
{
    // Fills the title and text members, which are then handed to the balloon.
    MakeStatusBalloon(user, presence, utcTime, FBalloonTitle, FBalloonText);
    Balloon->DefaultIcon = ikInformation;
    Balloon->ShowBalloon(bStatus, FBalloonText, FBalloonTitle, 0);
}

// ---------------------------------------------------------------- closing

void TFormCatalogue::SaveLayout()
{
    StoreOrRestoreObjectSettings(this, kCatalogueSection, true);
    if (FViewer) {
        // The viewer outlives this window, so the sizes kept here are what the next window's
        // constructor starts from: a left panel dragged to 310 opens at 310 again.
        FViewer->SplitterLeft = pnLeft->Width();
        FViewer->SplitComment = pnComment->Height();
        FViewer->SplitPhoneBook = pnPhoneBook->Height();
        FViewer->SaveSplitters();
    }
}

// The layout is saved while the panels still have their sizes. With caFree the form is destroyed
// after closing, and the destructor then saves a pending comment.
void TFormCatalogue::FormClose(TObject*, TCloseAction& action)
{
    SaveLayout();
    Balloon->HideBalloon();
    action = caFree;
}

void TFormCatalogue::FormKeyDown(TObject*, uint16_t& key, TShiftState)
{
    if (key == VK_ESCAPE) {
        // Zeroing the key marks it as handled, so the focused control does not act on it as well.
        // The same holds for Insert below.
        key = 0;
        Close();
    } else if (key == VK_INSERT) {
        key = 0;
        AddToContacts();
    }
}
