/*
 * Gathers the users behind the item it is given, works out a starting group name, and on OK files
 * those users into one group. AddToContacts has to run first: it sets FList and FUsers, which
 * Apply reads later from the OK button, or at once when the list shows no groups. The two radio
 * buttons decide whether the list or the edit supplies the name, and using a field switches to its
 * button. Cancel and loss of activation close the form without calling Apply.
 */
#include "client/FormGetFolder.h"

#include <algorithm>

#include "catalogue/Catalogs.h"
#include "client/ContactList.h"
#include "client/ContactTree.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"

namespace {

// Nested item lists deeper than this are not walked (a list that holds
// itself would never end).
constexpr int kMaxItemDepth = 16;

}  // namespace

TFormGetFolder::TFormGetFolder(TComponent* owner) : TForm(owner)
{
    SetName("FormGetFolder");
    SetCaption(W("Выберите группу"));
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetClientWidth(330);
    SetClientHeight(104);
    OnShow = TNotifyEvent(this, &TFormGetFolder::FormShow);
    OnClose = TCloseEvent(this, &TFormGetFolder::FormClose);
    OnDeactivate = TNotifyEvent(this, &TFormGetFolder::FormDeactivate);

    rbExsisted = new TRadioButton(this);
    rbExsisted->SetName("rbExsisted");
    rbExsisted->SetParent(this);
    rbExsisted->SetBounds(10, 13, 120, 17);
    rbExsisted->SetCaption(W("из списка"));
    rbExsisted->SetChecked(true);

    cbFolder = new TComboBox(this);
    cbFolder->SetName("cbFolder");
    cbFolder->SetParent(this);
    cbFolder->SetStyle(csDropDownList);
    cbFolder->SetBounds(136, 10, 186, 21);
    cbFolder->OnChange = TNotifyEvent(this, &TFormGetFolder::cbFolderChange);

    rbNew = new TRadioButton(this);
    rbNew->SetName("rbNew");
    rbNew->SetParent(this);
    rbNew->SetBounds(10, 42, 120, 17);
    rbNew->SetCaption(W("альтернативная"));

    eFolder = new TEdit(this);
    eFolder->SetName("eFolder");
    eFolder->SetParent(this);
    eFolder->SetBounds(136, 40, 186, 21);
    eFolder->SetMaxLength(int(kMaxContactNameLength));
    eFolder->OnEnter = TNotifyEvent(this, &TFormGetFolder::eFolderEnter);

    bOk = new TWTButton(this);
    bOk->SetName("bOk");
    bOk->SetParent(this);
    bOk->SetBounds(84, 72, 75, 25);
    bOk->SetCaption("OK");
    bOk->SetDefault(true);
    bOk->OnClick = TNotifyEvent(this, &TFormGetFolder::bOkClick);

    bCancel = new TWTButton(this);
    bCancel->SetName("bCancel");
    bCancel->SetParent(this);
    bCancel->SetBounds(171, 72, 75, 25);
    bCancel->SetCaption(W("Отмена"));
    bCancel->SetCancel(true);
    bCancel->OnClick = TNotifyEvent(this, &TFormGetFolder::bCancelClick);
}

TFormGetFolder::~TFormGetFolder() = default;

void TFormGetFolder::CollectItems(TObject* item, int depth)
{
    // The starting item has depth 0, so items at depth 16 are still taken and those at depth 17
    // are dropped.
    if (!item || depth > kMaxItemDepth)
        return;
    TUserElement* e = dynamic_cast<TUserElement*>(item);
    if (!e) {
        if (auto* u = dynamic_cast<TBaseUser*>(item))
            e = u->Element;
    }
    if (e) {
        // A user can arrive both as an element and through a contact-list user, so element
        // pointers are compared. First-seen order is kept, and AddToContacts uses front() for the
        // parent and the organisation.
        if (std::find(FUsers.begin(), FUsers.end(), e) == FUsers.end())
            FUsers.push_back(e);
        return;
    }
    if (auto* list = dynamic_cast<TContactItems*>(item))
        for (TObject* i : list->Items)
            CollectItems(i, depth + 1);
}

// May be called several times in a row, a later call overriding the field it touches. A name found
// in the list moves the selection but leaves the radio buttons alone; an unknown one fills the
// edit and switches to it. An empty name just makes sure that something is selected.
void TFormGetFolder::Propose(const std::string& name)
{
    TStringList* items = cbFolder->Items();
    if (items->Count() == 0)
        rbNew->SetChecked(true);
    else if (cbFolder->ItemIndex() < 0)
        cbFolder->SetItemIndex(0);
    if (name.empty())
        return;
    int at = items->IndexOf(name);
    if (at >= 0) {
        cbFolder->SetItemIndex(at);
    } else {
        eFolder->SetText(name);
        rbNew->SetChecked(true);
    }
}

bool TFormGetFolder::AddToContacts(TBaseContactList* list, TBaseElement* folder, TObject* items)
{
    FList = list;
    FUsers.clear();
    CollectItems(items, 0);
    cbFolder->Items()->Clear();
    if (list)
        list->GetGroupNames(cbFolder->Items(), false);

    if (folder) {
        Propose(folder->GetName());
    } else {
        // The main parent all the users share, if they share one.
        TBaseElement* parent = FUsers.empty() ? nullptr : FUsers.front()->GetParent();
        // One differing parent sets this to null, and it stays null for the rest of the loop, so
        // users from mixed folders take the branch without a shared parent.
        for (TUserElement* u : FUsers)
            if (u->GetParent() != parent)
                parent = nullptr;
        if (parent && list) {
            std::string parentName = parent->GetName();
            TBaseGroup* best = list->FindGroupByName(parentName) ? nullptr : list->FindBestGroupForFolder(parent);
            // Group 1 is not offered in the list: the best of the other
            // groups by the counts just made (the first on a tie).
            if (best && best->IsOutside()) {
                best = nullptr;
                for (const auto& g : list->Groups())
                    if (!g->IsOutside() && g->MatchCount > 0 && (!best || g->MatchCount > best->MatchCount))
                        best = g.get();
            }
            Propose(parentName);
            // The call above may have switched to the edit with the folder's name in it. The
            // button is set back by hand because Propose does not do that for a name it finds.
            if (best) {
                Propose(best->Name);
                rbExsisted->SetChecked(true);
            }
        } else {
            std::string selected = list ? list->GetSelectedGroupName() : std::string();
            std::string name = selected.empty() ? W("Сотрудники") : selected;
            if (!FUsers.empty() && FUsers.front()->HasOrganization())
                name = FUsers.front()->GetOrganizationName();
            // With "Work" selected and an organisation "Depot" that is not in the list, the first
            // call types "Depot" and switches to the edit. The second moves the list to "Work" but
            // leaves the edit as the choice.
            Propose(name);
            Propose(selected);
        }
    }

    if (list && list->ShowGroups()) {
        Show();
        return true;
    }
    Apply();
    Release();
    return false;
}

void TFormGetFolder::Apply()
{
    if (!FList)
        return;
    std::string name;
    if (FList->ShowGroups())
        name = ContactGroupNameFrom(rbExsisted->Checked() ? cbFolder->Text() : eFolder->Text());
    TBaseGroup* group = nullptr;
    if (!name.empty()) {
        group = FList->FindGroupByName(name);
        if (!group)
            group = FList->FindOrCreateGroup(name, 0);
    }
    // Group 1 is not a group users are added to by hand.
    if (!group || group->IsOutside())
        group = FList->GetStaffGroup();
    FList->BeginUpdate();
    for (TUserElement* e : FUsers) {
        if (!FList->CanAddToOutsideGroup(e))
            continue;  // already in an ordinary group, hidden, or ourselves
        // A listed user is moved, an unlisted one is added, and our own user stays where he is.
        TBaseUser* u = FList->FindUser(e->ID());
        if (u && u != FList->OwnUser())
            FList->MoveToGroup(u, group);
        else if (!u)
            FList->AddUser(e->ID(), {}, group, {});
    }
    FList->EndUpdate();
}

void TFormGetFolder::FormShow(TObject*)
{
    bool any = cbFolder->Items()->Count() > 0;
    rbExsisted->SetEnabled(any);
    cbFolder->SetEnabled(any);
}

void TFormGetFolder::FormClose(TObject*, TCloseAction& action)
{
    Hide();
    action = caFree;
}

void TFormGetFolder::FormDeactivate(TObject*)
{
    Close();
}

void TFormGetFolder::eFolderEnter(TObject*)
{
    rbNew->SetChecked(true);
}

void TFormGetFolder::cbFolderChange(TObject*)
{
    rbExsisted->SetChecked(true);
}

void TFormGetFolder::bOkClick(TObject*)
{
    // Apply reads the controls and FUsers, so it has to run before Close starts freeing the form.
    Apply();
    Close();
}

void TFormGetFolder::bCancelClick(TObject*)
{
    Close();
}
