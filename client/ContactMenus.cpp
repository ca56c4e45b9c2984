// The main window's menus: their items, when each is shown, and what each
// does.

#include "client/ContactMenus.h"

#include <exception>
#include <filesystem>

#include "SDK/UnitIniFile.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/Dialogs.h"
#include "SDK/gui/HelpSystem.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/BaseCatalog.h"
#include "catalogue/Catalogs.h"
#include "client/AboutForm.h"
#include "client/AppContactList.h"
#include "client/AutoAway.h"
#include "client/ExActions.h"
#include "client/FormContact.h"
#include "client/FormHistory.h"
#include "client/settings/SettingsDialog.h"
#include "session/OnlineObjects.h"
#include "client/FormGetFolder.h"
#include "client/FormLogin.h"
#include "client/FormSetStyleForGroup.h"
#include "client/KYVForm.h"
#include "client/PresenceNames.h"
#include "IPM/notes/ui/NoteForms.h"
#include "controls/ExPopupMenu.h"
#include "controls/ExVSTree.h"
#include "controls/TrayInformers.h"
#include "controls/WTButton.h"
#include "controls/WTPanels.h"
#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"
#include "platform/os/shell.h"
#include "catalogue/views/CatalogViewer.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/messages.h"
#include "session/OnlineClient.h"

namespace {

// Replaces every occurrence of `what` in `text`.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // Searching resumes past the inserted text, so a replacement that itself holds `what` is not
    // expanded again. `what` must not be empty: find() matches an empty string at every position
    // and the loop would not end. The callers pass fixed markers such as "__ID__".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The help file beside the program.
std::filesystem::path HelpFilePath()
{
    // The folder text is converted from windows-1251 to UTF-8 before it becomes a path. BuildMenus
    // uses the result just to test whether the file exists.
    return std::filesystem::path(cp1251_to_utf8(GetProgramFolder())) / "Help" / "Vuro_daredideduze.chm";
}

// A plain, case-sensitive substring test. Menu dispatch relies on it because a copied item keeps
// its source's name as a prefix: "NOpenMsgsTray_5" still contains "OpenMsgs".
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// With source "NOpenMsgs", a button and counter 7 the result is "NOpenMsgsMain_7". The source's
// name must stay whole at the front, since StatusOfItemName and parts of OnMenuItemClick look for
// pieces of it. The counter keeps the names of one opening apart from those of the next.
std::string CopiedMenuItemName(const std::string& Source, bool FromButton, int Counter)
{
    std::string name = Source;
    name += FromButton ? "Main" : "Tray";
    name += "_";
    name += std::to_string(Counter);
    return name;
}

// The shortcut and hint are copied too; the name, the enabled flag and the submenu are not. Since
// OnClick is shared, a click on the copy reaches the same method with the copy as Sender. The tag
// matters for the forums item, whose click passes it to OpenForumPage.
void CopyMenuItemState(const TMenuItem* Source, TMenuItem* Target)
{
    Target->SetChecked(Source->Checked());
    Target->SetCaption(Source->Caption());
    Target->SetImageIndex(Source->ImageIndex());
    Target->SetTag(Source->Tag());
    Target->OnClick = Source->OnClick;
    Target->SetVisible(Source->Visible());
    Target->SetDefault(Source->Default());
    Target->SetShortCut(Source->ShortCutValue());
    Target->SetHint(Source->Hint());
}

// Looks at direct children only and trusts their visible flags as they stand, so the menu's popup
// handler should have refreshed them first. An empty parent gives false.
bool HasVisibleItems(const TMenuItem* Parent)
{
    for (int i = 0; i < Parent->Count(); ++i)
        if (Parent->Items(i)->Visible() && !Parent->Items(i)->IsLine())
            return true;
    return false;
}

// One pass over the direct children. For line, A, line, line, hidden B: the first line is hidden
// because nothing precedes it, the second is shown, the third is hidden because itemBefore was
// cleared, B is passed over, and the end of the loop hides the second line as trailing. Call it
// after all visibility changes, because it reads the flags the items have at that moment.
void FixSeparators(TMenuItem* Parent)
{
    bool itemBefore = false;
    TMenuItem* lastLine = nullptr;
    for (int i = 0; i < Parent->Count(); ++i) {
        TMenuItem* item = Parent->Items(i);
        if (item->IsLine()) {
            // Set both ways, not just hidden: a separator hidden at one opening comes back at the
            // next if items before it have become visible again.
            item->SetVisible(itemBefore);
            if (itemBefore)
                lastLine = item;
            itemBefore = false;
        } else if (item->Visible()) {
            // A visible item after the separator proves that it divides something, so it is no
            // longer a candidate for the trailing one.
            itemBefore = true;
            lastLine = nullptr;
        }
    }
    if (lastLine)
        lastLine->SetVisible(false);
}

// ---------------------------------------------------------------- building

TMenuItem* TFormContact::AddItem(TExPopupMenu* Menu, TMenuItem* Parent, const char* Name,
                                 const std::string& Caption, TNotifyEvent Click)
{
    // A null Parent puts the item at the menu's top level. The name is what FindItemByName and the
    // click handlers go by later, so it belongs to the program's logic and cannot be changed here
    // alone.
    auto* item = new TExMenuItem(Menu);
    if (Name && *Name)
        item->SetName(Name);
    item->SetCaption(Caption);
    item->OnClick = Click;
    (Parent ? Parent : Menu->Items())->Add(item);
    return item;
}

// Creates the items once; the popup handlers afterwards change just their state and refill the
// forums, open and status submenus. It has to run before any of those handlers, which use the four
// menu pointers and the results of FindItemByName without checking them. Items bound to an action
// get no click handler of their own.
void TFormContact::BuildMenus()
{
    const TNotifyEvent click(this, &TFormContact::OnMenuItemClick);
    const TNotifyEvent none;
    auto makeMenu = [this](const char* name, TNotifyEvent popup) {
        auto* menu = new TExPopupMenu(this);
        menu->SetName(name);
        menu->SetImages(FImages);
        menu->OnPopup = popup;
        return menu;
    };
    auto picture = [](TMenuItem* item, const char* strip, int frame) {
        item->SetImageIndex(GetResImageIndex(strip, frame));
    };

    // Status.
    PopupMenuStatus = makeMenu("PopupMenuStatus", TNotifyEvent(this, &TFormContact::PopupMenuStatusPopup));
    // These items share one handler, which reads the wanted status out of the item's name. The
    // strip frames 1 to 4 equal the numbers StatusOfItemName returns for the same items: online 1,
    // offline 2, away 3, "NotA" 4.
    const TNotifyEvent status(this, &TFormContact::StatusMenuClick);
    picture(AddItem(PopupMenuStatus, nullptr, "NGoOnline", W("В Сети"), status), "LINE_STATUSES", 1);
    picture(AddItem(PopupMenuStatus, nullptr, "NGoOffline", W("Не в сети"), status), "LINE_STATUSES", 2);
    picture(AddItem(PopupMenuStatus, nullptr, "NGoAway", W("Отошел"), status), "LINE_STATUSES", 3);
    picture(AddItem(PopupMenuStatus, nullptr, "NGoNotA", W("Отошел надолго"), status), "LINE_STATUSES", 4);
    // The fifth status takes its picture from an overlay index, asked for with "DND" frame 0 and
    // "LINE_STATUSES" frame 1. When there is no image registry the item is still added, just
    // without this picture.
    TMenuItem* dnd = AddItem(PopupMenuStatus, nullptr, "NGoDnd", W("Не беспокоить"), status);
    if (TResourceImages* images = GetResourceImages())
        dnd->SetImageIndex(images->GetOverlayIndex("DND", 0, "LINE_STATUSES", 1));
    AddItem(PopupMenuStatus, nullptr, "N1", "-", none);
    BindActionMenuItem("actSetLiveMessage",
                       AddItem(PopupMenuStatus, nullptr, "miMyLiveMsgSt", W("Мое сообщение"), none));

    // Contact menu.
    PopupMenuInfoUser = makeMenu("PopupMenuInfoUser", TNotifyEvent(this, &TFormContact::PopupMenuInfoUserPopup));
    TExPopupMenu* cm = PopupMenuInfoUser;
    picture(AddItem(cm, nullptr, "NAddContact", W("Добавить в Контакты"), click), "BTN_NEWCONTACT", 0);
    struct TActionRow {
        const char* Name;
        const char* Action;
        TShortCut Key;
    };
    // Adds the rows to whichever menu cm points at when it is called, because cm is captured by
    // reference. The row's name doubles as the first caption, and a zero Key leaves the shortcut
    // unset.
    auto actionItems = [&](std::initializer_list<TActionRow> rows) {
        for (const TActionRow& row : rows) {
            TMenuItem* item = AddItem(cm, nullptr, row.Name, row.Name, none);
            BindActionMenuItem(row.Action, item);
            if (row.Key)
                item->SetShortCut(row.Key);
        }
    };
    // Function key codes are consecutive, so VK_F1 + 4 is F5 for a new task and VK_F1 + 3 is F4:
    // alone it sends a message, with Shift it opens the history.
    actionItems({{"miNewTask", "actAddNewTaskByElement", ShortCut(VK_F1 + 4, {})},
                 {"NCommonTasksWith", "actShowCommontTasksByElement", 0},
                 {"NSendMsg", "actSendMessage", ShortCut(VK_F1 + 3, {})},
                 {"NViewHisMes", "actViewHistoryFrom", ShortCut(VK_F1 + 3, {ssShift})},
                 {"NCallToUser", "actCallToElement", 0},
                 {"NSendEmail", "actSendEmail", 0},
                 {"NCopyEmail", "actCopyEmail", 0}});
    AddItem(cm, nullptr, "NSendFile", W("Отправить файл"), none)->SetVisible(false);
    actionItems({{"miOpenUserPublicFolder", "actRunPublicUserFolder", 0},
                 {"miOpenPublicFolderWithUser", "actRunPublicFolderWithUser", 0},
                 {"miOpenSectionPublicFolder", "actRunPublicSectionFolder", 0}});
    AddItem(cm, nullptr, "N2", "-", none);
    // The directory window, opened on the users to pick a new contact.
    picture(AddItem(cm, nullptr, "NNewContact", W("Новый контакт"), click), "BTN_NEWCONTACT", 0);
    AddItem(cm, nullptr, "NNewGroup", W("Новая группа"), click);
    AddItem(cm, nullptr, "NRenameContact", W("Переименовать"), click)->SetShortCut(ShortCut(VK_F1 + 1, {}));
    actionItems({{"NCancelUserRename", "actCancelUserRename", 0}});
    AddItem(cm, nullptr, "miInformWhenGoOnline", W("Извещать о выходе в сеть"), click)->SetVisible(false);
    picture(AddItem(cm, nullptr, "NDelContact", W("Удалить из контактов"), click), "BTN_DELETE", 0);
    // picture() returns nothing, so the delete item is fetched back as the last child to get
    // Alt+Delete. This line must stay directly after the one that adds it, or the shortcut lands
    // on another item.
    cm->Items()->Items(cm->Items()->Count() - 1)->SetShortCut(ShortCut(VK_DELETE, {ssAlt}));
    AddItem(cm, nullptr, "N3", "-", none);
    AddItem(cm, nullptr, "NShowGroups", W("Показывать группы"), click);
    AddItem(cm, nullptr, "NHideOffline", W("Скрывать Оффлайн контакты"), click);
    AddItem(cm, nullptr, "miSetFolderStyle", W("Настроить стиль..."), click);
    AddItem(cm, nullptr, "N4", "-", none);
    actionItems({{"miMyLiveMessage", "actSetLiveMessageElement", 0},
                 {"miOrdalisElement", "actRunOrdalisElement", 0},
                 {"NShowInfo", "actRunInformationByElement", ShortCut(VK_F1, {ssCtrl})}});

    // Open menu.
    PopupMenuOpen = makeMenu("PopupMenuOpen", TNotifyEvent(this, &TFormContact::PopupMenuOpenPopup));
    TExPopupMenu* om = PopupMenuOpen;
    AddItem(om, nullptr, "MIContacts", W("Контакты"), click);
    // Messages and forums open pages of the work window; the directory
    // window and the notes come with their parts.
    picture(AddItem(om, nullptr, "NOpenMsgs", W("Сообщения"), click), "BTN_ACT_SEND_VIEW_MSG", 1);
    // Shown while the work window has its forums page.
    TMenuItem* board = AddItem(om, nullptr, "MIOpenBoard", W("Форумы"), click);
    picture(board, "FORUM_IMAGES", 0);
    // Hidden until an opening decides: FillForumsItem sets the visibility again each time the open
    // menu or the main menu pops up.
    board->SetVisible(false);
    // Points the actionItems helper at the open menu. Without this the rows below would be added
    // to the contact menu, and PopupMenuOpenPopup would not find them by name.
    cm = om;
    actionItems({{"NOpenTasks", "actOpenTasks", 0},
                 {"miShowSipPhone", "actShowSIPPhone", 0},
                 {"miOpenMyPublicFolder", "actRunMyPublicFolder", 0},
                 {"miOpenMySectionPublicFolder", "actRunMySectionPublicFolder", 0},
                 {"miOpenAllPublicFolder", "actRunAllPublicFolder", 0},
                 {"miOrdalisMain", "actRunOrdalisMain", 0},
                 {"miKvironUrl", "actRunKvironUrl", 0}});
    picture(AddItem(om, nullptr, "NOpenCat", W("Справочник"), click), "BTN_CATVIEW", 0);
    TMenuItem* notes = AddItem(om, nullptr, "miMyNotepad", W("Мои заметки"), click);
    notes->SetImageIndex(GetResIconIndex("ZZZ_NOTE_C0"));
    AddItem(om, nullptr, "NOpenWeb", W("Мой Вэб"), click)->SetVisible(false);

    // Main menu.
    PopupMenuMain = makeMenu("PopupMenuMain", TNotifyEvent(this, &TFormContact::PopupMenuMainPopup));
    TExPopupMenu* mm = PopupMenuMain;
    // The name differs from the open menu's "MIContacts" yet contains it, so both items end in the
    // same branch of OnMenuItemClick.
    AddItem(mm, nullptr, "MIContacts2", W("Контакты"), click);
    picture(AddItem(mm, nullptr, "MINewContact", W("Новый Контакт"), click), "BTN_NEWCONTACT", 0);
    picture(AddItem(mm, nullptr, "MISearchContacts", W("Поиск контактов"), click), "BTN_SEARCH", 0);
    picture(AddItem(mm, nullptr, "MIRegistration", W("Личный портфель"), click), "REG_ACT", 0);
    picture(AddItem(mm, nullptr, "MiChangeUser", W("Сменить пользователя"), click), "REG_ACT", 1);
    AddItem(mm, nullptr, "N5", "-", none);
    // Starts as an empty container, as does "MIStatus" below. PopupMenuMainPopup fills them at
    // each opening with copies of the open and status menus.
    AddItem(mm, nullptr, "MIMainOpen", W("Открыть"), none);
    picture(AddItem(mm, nullptr, "MIParams", W("Настройки"), click), "BTN_SETTINGS", 0);
    AddItem(mm, nullptr, "MIStatus", W("Статус в Сети"), none);
    AddItem(mm, nullptr, "N6", "-", none);
    TMenuItem* help = AddItem(mm, nullptr, "MIHelp", W("Справка"), click);
    picture(help, "BTN_HELP", 0);
    AddItem(mm, nullptr, "N7", "-", none);
    {
        // Without the help file the item goes, and its separator with it.
        const bool present = std::filesystem::exists(HelpFilePath());
        // The file is looked for once, while the menus are built; a help file that appears later
        // is not noticed by the menu already made.
        help->SetVisible(present);
        // The separator was added last, hence Count() - 1. FixSeparators keeps to the same result
        // at later openings: "N6" clears itemBefore, the hidden help item leaves it clear, and so
        // "N7" is hidden again.
        mm->Items()->Items(mm->Items()->Count() - 1)->SetVisible(present);
    }
    AddItem(mm, nullptr, "MIAbout", W("О программе"), click);
    AddItem(mm, nullptr, "MIExit", W("Выход"), click);

    for (TExPopupMenu* menu : {PopupMenuStatus, PopupMenuInfoUser, PopupMenuOpen, PopupMenuMain})
        menu->Loaded();
}

// ---------------------------------------------------------------- opening

void TFormContact::PopupMenuStatusPopup(TObject* /*Sender*/)
{
    // PopupMenuMainPopup also calls this directly, before it copies the status items. The action
    // item is updated first because FixSeparators must see its final visibility.
    UpdateActionMenuItem("actSetLiveMessage", PopupMenuStatus->FindItemByName("miMyLiveMsgSt"));
    FixSeparators(PopupMenuStatus->Items());
}

// Settles which contact the menu is about and keeps it in FMenuContact, which the rename, delete,
// style and notify clicks use afterwards. Opened on the name label, the menu concerns the current
// user and FMenuContact stays null; opened elsewhere, it concerns the list's selection.
void TFormContact::PopupMenuInfoUserPopup(TObject* /*Sender*/)
{
    TMenuItem* root = PopupMenuInfoUser->Items();
    auto item = [&](const char* name) { return PopupMenuInfoUser->FindItemByName(name); };
    DetectActiveDragObj();
    FMenuContact = nullptr;
    if (PopupMenuInfoUser->PopupComponent() == lUsName) {
        // For the name label the current drag object is emptied and given the current user's
        // element as its main one, or null without a users catalogue. This happens before the
        // actions are updated below.
        if (TDragBaseObj* obj = GetCurrentDragObj()) {
            obj->Clear();
            obj->SetMainElement(UsersCatalog() ? GetCurrentUserElement(UsersCatalog()) : nullptr);
        }
    } else if (FList) {
        FMenuContact = FList->GetSelected();
    }
    // Both casts give null when nothing is selected, so the conditions below that need a user or a
    // group turn false without a separate check.
    auto* user = dynamic_cast<TBaseUser*>(FMenuContact);
    auto* group = dynamic_cast<TBaseGroup*>(FMenuContact);
    // A user is judged by the group it sits in, a group by itself. A user under the outside group
    // therefore gets "NAddContact", while one already in an ordinary group does not.
    const bool inOutside = (user && user->Parent && user->Parent->IsOutside()) || (group && group->IsOutside());
    item("NAddContact")->SetVisible(FList && inOutside);
    // These pairs repeat the bindings made in BuildMenus. An action item added there must be
    // listed here too, or its state is not refreshed when the menu opens.
    for (const auto& [name, action] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"miNewTask", "actAddNewTaskByElement"},
                 {"NCommonTasksWith", "actShowCommontTasksByElement"},
                 {"NSendMsg", "actSendMessage"},
                 {"NViewHisMes", "actViewHistoryFrom"},
                 {"NCallToUser", "actCallToElement"},
                 {"NSendEmail", "actSendEmail"},
                 {"NCopyEmail", "actCopyEmail"},
                 {"miOpenUserPublicFolder", "actRunPublicUserFolder"},
                 {"miOpenPublicFolderWithUser", "actRunPublicFolderWithUser"},
                 {"miOpenSectionPublicFolder", "actRunPublicSectionFolder"},
                 {"NCancelUserRename", "actCancelUserRename"},
                 {"miMyLiveMessage", "actSetLiveMessageElement"},
                 {"miOrdalisElement", "actRunOrdalisElement"},
                 {"NShowInfo", "actRunInformationByElement"}})
        UpdateActionMenuItem(action, item(name));
    item("NNewGroup")->SetVisible(FList && FList->ShowGroups());
    // The outside group cannot be renamed, though users inside it can. The delete item makes no
    // such distinction and is offered for any selected user or group.
    item("NRenameContact")->SetVisible(FList && (user || (group && !group->IsOutside())));
    item("NDelContact")->SetVisible(FList && (user || group));
    item("NShowGroups")->SetVisible(FList != nullptr);
    item("NShowGroups")->SetChecked(FList && FList->ShowGroups());
    item("NHideOffline")->SetVisible(FList != nullptr);
    item("NHideOffline")->SetChecked(FList && FList->HideOffline());
    item("miSetFolderStyle")->SetVisible(FList && group);
    // Checked when the notify-online object holds the user as a true tag;
    // an object that cannot be read hides the item.
    TMenuItem* inform = item("miInformWhenGoOnline");
    try {
        inform->SetVisible(FList && user && FNotifyOnline);
        // The flag was just set from user and FNotifyOnline, so it also guards the two
        // dereferences on the next line. The tag is the user's ID in decimal: user 42 is looked up
        // as "42".
        if (inform->Visible())
            inform->SetChecked(FNotifyOnline->Tags().ReadBool(std::to_string(user->ID)));
    } catch (const std::exception& e) {
        WriteLog(std::string("miInformWhenGoOnline ") + e.what());
        inform->SetVisible(false);
    }
    FixSeparators(root);
}

// Rebuilds Target from the top-level items of Source, dropping the copies of the previous opening.
// Source must already be refreshed, because visibility, captions and checks are taken as they
// stand. Hidden items are copied as well and stay hidden. Exceptions pass to PopupMenuMainPopup,
// which disables the submenu concerned.
void TFormContact::CopyMenuItems(TExPopupMenu* Source, TMenuItem* Target, const std::string& /*Suffix*/)
{
    Target->Clear();
    // The origin is read from the main menu, not from Source, since that is the menu actually
    // opened. Either button class gives the "Main" suffix; anything else, a missing component
    // included, gives "Tray".
    const bool fromButton = dynamic_cast<TWTButton*>(PopupMenuMain->PopupComponent()) != nullptr ||
                            dynamic_cast<TWTSplitButton*>(PopupMenuMain->PopupComponent()) != nullptr;
    TMenuItem* root = Source->Items();
    for (int i = 0; i < root->Count(); ++i) {
        TMenuItem* from = root->Items(i);
        auto* copy = new TExMenuItem(PopupMenuMain);
        copy->SetName(CopiedMenuItemName(from->Name(), fromButton, FMenuCounter));
        CopyMenuItemState(from, copy);
        Target->Add(copy);
        // The forums item's submenu is not copied: the copy is filled anew.
        if (Contains(copy->Name(), "OpenBoard"))
            FillForumsItem(copy);
    }
}

// Serves both the open menu's own item and its copy in the main menu. It must run after
// CopyMenuItemState on a copy, because it sets the caption and visibility itself.
void TFormContact::FillForumsItem(TMenuItem* Item)
{
    if (!Item)
        return;
    // Shown while the work window has its forums page. Its submenu (the
    // subscribed forums and "Подписка") comes from the forum controller's
    // action; without the action the item opens the page as it is.
    const bool page = FHistory && FHistory->HasPage(kHistPageForums);
    // Removes the forums of the previous opening, which would otherwise be listed twice. The
    // second Clear drops whatever a failed action may have left behind.
    Item->Clear();
    if (page && !UpdateActionMenuItem("actFillMenuForums", Item))
        Item->Clear();
    // Caption and visibility are set after the action has run, so they hold whatever it did to the
    // item.
    Item->SetCaption(W("Форумы"));
    Item->SetVisible(page);
}

void TFormContact::PopupMenuOpenPopup(TObject* /*Sender*/)
{
    // Counted before any copying, so the copies made for this opening get names not used by the
    // last one: after 4 comes "NOpenMsgsTray_5". The main menu reaches this line through its
    // direct call and must not count again.
    ++FMenuCounter;
    DetectActiveDragObj();
    const TComponent* by = PopupMenuOpen->PopupComponent();
    // A null or non-button component makes the cast null, which counts as not opened from a
    // button, and "MIContacts" is then shown.
    const bool fromButton = dynamic_cast<const TWTButton*>(by) != nullptr;
    PopupMenuOpen->FindItemByName("MIContacts")->SetVisible(!fromButton);
    FillForumsItem(PopupMenuOpen->FindItemByName("MIOpenBoard"));
    for (const auto& [name, action] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"NOpenTasks", "actOpenTasks"},
                 {"miShowSipPhone", "actShowSIPPhone"},
                 {"miOpenMyPublicFolder", "actRunMyPublicFolder"},
                 {"miOpenMySectionPublicFolder", "actRunMySectionPublicFolder"},
                 {"miOpenAllPublicFolder", "actRunAllPublicFolder"},
                 {"miOrdalisMain", "actRunOrdalisMain"},
                 {"miKvironUrl", "actRunKvironUrl"}})
        UpdateActionMenuItem(action, PopupMenuOpen->FindItemByName(name));
    FixSeparators(PopupMenuOpen->Items());
}

// Works in a fixed order: refresh the two source menus, copy their items into "MIMainOpen" and
// "MIStatus", then tidy the separators. Copying first would show the visibility and checks of an
// earlier opening.
void TFormContact::PopupMenuMainPopup(TObject* /*Sender*/)
{
    const TComponent* by = PopupMenuMain->PopupComponent();
    const bool fromButton = dynamic_cast<const TWTButton*>(by) != nullptr;
    // The open menu's own opening runs first (it counts the opening too).
    PopupMenuOpen->SetPopupComponent(PopupMenuMain->PopupComponent());
    // The popup component was handed over just before, so the open menu's own button test answers
    // for the place where the main menu was opened.
    PopupMenuOpenPopup(PopupMenuOpen);
    PopupMenuStatusPopup(PopupMenuStatus);
    auto item = [&](const char* name) { return PopupMenuMain->FindItemByName(name); };
    item("MIContacts2")->SetVisible(!fromButton);
    TMenuItem* open = item("MIMainOpen");
    // Each submenu has its own try block, so a failure in one disables that item and the rest of
    // the menu still opens. SetEnabled(true) at the start lifts the disabling left by an earlier
    // failure.
    try {
        open->SetEnabled(true);
        CopyMenuItems(PopupMenuOpen, open, "");
        open->SetVisible(HasVisibleItems(open));
    } catch (const std::exception& e) {
        WriteLog(std::string("PopupMenuMain/MIMainOpen ") + e.what());
        open->SetEnabled(false);
    }
    TMenuItem* status = item("MIStatus");
    try {
        status->SetEnabled(true);
        // Opened from a TWTButton, the menu offers no status submenu, and copies left from an
        // opening elsewhere are cleared. Otherwise it is shown as long as there is a contact list
        // to receive the status.
        if (fromButton) {
            status->Clear();
            status->SetVisible(false);
        } else {
            CopyMenuItems(PopupMenuStatus, status, "");
            status->SetVisible(FList != nullptr);
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("PopupMenuMain/MIStatus ") + e.what());
        status->SetEnabled(false);
    }
    FixSeparators(PopupMenuMain->Items());
}

// ---------------------------------------------------------------- clicks

int TFormContact::StatusOfItemName(const std::string& Name)
{
    // Works on source names and copies alike, as the suffixes contain none of the words tested:
    // "NGoNotAMain_12" gives 4 and "NGoAwayTray_3" gives 3.
    if (Contains(Name, "Online"))
        return 1;
    if (Contains(Name, "Away"))
        return 3;
    if (Contains(Name, "Dnd"))
        return 5;
    if (Contains(Name, "NotA"))
        return 4;
    // "NGoOffline" matches none of the tests and ends here. So does any unknown name, which means
    // that a new status item needs a test of its own above or its click goes offline.
    return 2;
}

void TFormContact::StatusMenuClick(TObject* Sender)
{
    auto* item = dynamic_cast<TComponent*>(Sender);
    if (!item || !FList)
        return;
    try {
        const int status = StatusOfItemName(item->Name());
        // Offline has its own call instead of going through SetMyStatus. The status line is
        // refreshed only if the chosen call did not throw; a failure is logged and goes no
        // further.
        if (status == 2)
            FList->GoOffline();
        else
            FList->SetMyStatus(status);
        UpdateStatusLine();
    } catch (const std::exception& e) {
        WriteLog(std::string("StatusMenuClick ") + e.what());
    }
}

// Dispatches on the item's name. Branches using Contains also accept names with a suffix, such as
// "NOpenMsgsTray_5" or "MIContacts2"; branches using == need the exact name. Contact items act on
// FMenuContact as the last opening of the contact menu left it. An exception from any branch is
// logged with the item's name and does not leave this method.
void TFormContact::OnMenuItemClick(TObject* Sender)
{
    auto* item = dynamic_cast<TComponent*>(Sender);
    if (!item)
        return;
    const std::string& name = item->Name();
    WriteLog("OnMenuItemClick " + name);
    try {
        if (Contains(name, "MIContacts")) {
            ShowContacts();
        } else if (name == "NAddContact") {
            if (!FList)
                return;
            auto* dialog = new TFormGetFolder(nullptr);
            dialog->AfterConstruction();
            // A user is passed on alone and a group as all its members; with no contact the list
            // stays empty. It holds plain pointers to users the contact list already has.
            TContactItems items;
            if (auto* user = dynamic_cast<TBaseUser*>(FMenuContact)) {
                items.Items.push_back(user);
            } else if (auto* group = dynamic_cast<TBaseGroup*>(FMenuContact)) {
                for (TBaseUser* member : group->Members)
                    items.Items.push_back(member);
            }
            dialog->AddToContacts(FList, nullptr, &items);
        } else if (name == "NNewGroup") {
            // Editing starts only if the new group got a node in the tree, since the editor needs
            // a row to open on.
            if (FList)
                if (TBaseGroup* group = FList->AddNewGroup(); group && group->Node)
                    ContactsTree->EditNode(group->Node, 0);
        } else if (name == "NRenameContact") {
            if (FMenuContact && FMenuContact->Node)
                ContactsTree->EditNode(FMenuContact->Node, 0);
        } else if (name == "NDelContact") {
            DeleteSelectedContact();
        } else if (name == "NShowGroups") {
            // Flips the list's own setting, not the item's check mark. The mark is worked out
            // again from the list at the next opening, so the two cannot drift apart.
            if (FList)
                FList->SetShowGroups(!FList->ShowGroups());
        } else if (name == "NHideOffline") {
            if (FList)
                FList->SetHideOffline(!FList->HideOffline());
        } else if (name == "miSetFolderStyle") {
            if (auto* group = dynamic_cast<TBaseGroup*>(FMenuContact))
                ShowGroupStyle(group, FList);
        } else if (Contains(name, "OpenMsgs")) {
            ::OpenMessageHistory(nullptr, false, "");
        } else if (Contains(name, "OpenBoard")) {
            ::OpenForumPage(static_cast<int>(dynamic_cast<TMenuItem*>(item) ? dynamic_cast<TMenuItem*>(item)->Tag() : 0),
                            nullptr);
        } else if (name == "miMyNotepad") {
            ShowNotepad();
        } else if (Contains(name, "MIParams")) {
            ShowSettingsDialog(kSettingsPageContacts);
        } else if (name == "miInformWhenGoOnline") {
            ToggleInformWhenGoOnline();
        } else if (name == "MIRegistration") {
            OpenPortfolio();
        } else if (name == "MiChangeUser") {
            // The dialog appears only when the hub exists, CloseAllForms returned true and there
            // is a registration container. A false from CloseAllForms cancels the change of user.
            if (TKYVForm* hub = KYVForm(); hub && hub->CloseAllForms(this, true) && hub->FRegContainer)
                ShowChangeUserDialog(hub->FRegContainer);
        } else if (name == "MIHelp") {
            ShowFormHelp(this);
        } else if (name == "MIAbout") {
            ShowAbout();
        } else if (name == "MISearchContacts") {
            ShowFindPanel();
        } else if (name == "NNewContact" || name == "MINewContact") {
            if (FCatalogViewer)
                FCatalogViewer->ShowUser(0);
        } else if (name == "NOpenCat") {
            if (FCatalogViewer)
                FCatalogViewer->ShowCatalogue();
        } else if (name == "MIExit") {
            // Without a hub the exit goes straight on; with one, a false from CloseAllForms
            // cancels it. A handler in OnExitApplication replaces the plain Terminate.
            if (TKYVForm* hub = KYVForm(); !hub || hub->CloseAllForms(nullptr, false)) {
                if (OnExitApplication)
                    OnExitApplication();
                else
                    Application->Terminate();
            }
        }
        // "NOpenWeb" and "MyNotepad" act with the notes; their items stay
        // hidden until then.
    } catch (const std::exception& e) {
        WriteLog("OnMenuItemClick " + name + " " + e.what());
    }
}

// Writes the opposite of the stored value, so for user 42 a false tag "42" becomes true. The check
// mark follows at the next opening of the contact menu. Exceptions are left to OnMenuItemClick.
void TFormContact::ToggleInformWhenGoOnline()
{
    auto* user = dynamic_cast<TBaseUser*>(FMenuContact);
    if (!user || !FNotifyOnline)
        return;
    const std::string tag = std::to_string(user->ID);
    FNotifyOnline->Tags().WriteBool(tag, !FNotifyOnline->Tags().ReadBool(tag));
}

void TFormContact::DeleteSelectedContact()
{
    if (!FList)
        return;
    // The contact the menu was opened for comes first; the tree's selection is used when no
    // opening has set one. Anything that is neither a user nor a group is ignored.
    TBaseContact* contact = FMenuContact ? FMenuContact : FList->GetSelected();
    auto* user = dynamic_cast<TBaseUser*>(contact);
    auto* group = dynamic_cast<TBaseGroup*>(contact);
    if (!user && !group)
        return;
    bool yes = true;
    TProfileIniRef ini;
    // The question is asked unless the profile setting is false, in which case yes keeps its
    // initial true and the contact goes without asking. OnConfirm, when set, answers in place of
    // the message box.
    if (ini->RestoreBoolSetting("ChShowWarningDelContact", true)) {
        const std::string text = user ? W("Удалить пользователя из Контактов?")
                                 : !group->Members.empty() ? W("Удалить группу пользователей из Контактов?")
                                                           : W("Удалить группу из Контактов?");
        yes = OnConfirm ? OnConfirm(text)
                        : MessageDlg(text, mtConfirmation, {mbYes, mbNo}) == mrYes;
    }
    if (!yes)
        return;
    // Cleared before the removal, because the contact may be destroyed by it and a later click
    // would then use a dangling pointer. The local user and group still serve the calls below.
    FMenuContact = nullptr;
    if (user)
        FList->RemoveUser(user->ID);
    else
        FList->DeleteGroup(group);
}

void TFormContact::OpenPortfolio()
{
    TKYVForm* hub = KYVForm();
    TBaseCatalogClient* client = hub ? hub->CatalogClient : nullptr;
    std::string link;
    if (client) {
        link = ReadSettingValue(client, "REALTY_URLS", "user_info", "");
        if (link.empty())
            link = ReadSettingValue(client, "REALTY_URLS", "ordalis", "");
    }
    // Also covers a missing client: link stays empty then, so client->WebSessionID below is
    // reached only with a client. With one, "user_info" is preferred and "ordalis" is the
    // fallback.
    if (link.empty()) {
        WriteLog(W("Не удалось найти ссылку user_info"));
        return;
    }
    // Both ID markers get the current user's ID, or 0 without a users catalogue. The order of the
    // replacements does not matter: "__ELEMENT_ID__" has a single underscore before "ID", so
    // "__ID__" is not found inside it. For user 17, "id=__ID__" becomes "id=17".
    const std::string id = std::to_string(UsersCatalog() ? GetCurrentUserID(UsersCatalog()) : 0);
    ReplaceAll(link, "__ID__", id);
    ReplaceAll(link, "__ELEMENT_ID__", id);
    ReplaceAll(link, "__SESSION_ID__", std::to_string(client->WebSessionID));
    ReplaceAll(link, "__PLATFORMS__", GetPlatformsUrlValue());
    // Tested after the markers are filled in, so the check applies to the very text that will be
    // opened.
    if (!IsWebLink(link)) {
        // The address is never logged: it may carry the session id.
        WriteLog("MIRegistration: not a web link");
        return;
    }
    if (OnOpenLink)
        OnOpenLink(link);
    else
        OpenDocument(link, true, os_open_origin::outside);  // a failure is told to the user
}

void TFormContact::ShowAbout()
{
    // The box belongs to this window, which may stay on top of the others.
    TFormAbout* about = GetFormAbout(this);
    about->Setup(GetMarketSiteUrl(""), W("Тивокс"), kAboutLogo, W("Тивокс  (%s b)"));
    about->BringUp();
}

void TFormContact::AttachTrayMenu()
{
    if (!Informers())
        return;
    SetTrayPopupMenu(PopupMenuMain);
    // The drop-down is given only if the one-click option is on and the open menu has something to
    // show; otherwise null is passed. Visibility is taken as BuildMenus or the last opening left
    // it.
    SetTrayDropDownMenu(FMenuByOneClick && HasVisibleItems(PopupMenuOpen->Items()) ? PopupMenuOpen : nullptr);
}
