#pragma once
// The choose-group dialog: adds catalogue users to the contact list,
// proposing a group (the folder they came from, the group holding most of
// its users, the selected group or the organisation) and letting the user
// take an existing group or type a new one. Shown without blocking; it
// closes when it loses activation and frees itself on closing.
//
// GUI thread only.

#include <string>
#include <vector>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TBaseContactList;
class TBaseElement;
class TUserElement;
class TWTButton;

// A list of items for AddToContacts: user elements, contact-list users or
// further lists. Holds no ownership.
class TContactItems : public TObject {
public:
    std::vector<TObject*> Items;
};

class TFormGetFolder : public TForm {
public:
    explicit TFormGetFolder(TComponent* owner = nullptr);
    ~TFormGetFolder() override;

    TComboBox* cbFolder = nullptr;
    TEdit* eFolder = nullptr;
    TRadioButton* rbExsisted = nullptr;
    TRadioButton* rbNew = nullptr;
    TWTButton* bOk = nullptr;
    TWTButton* bCancel = nullptr;

    // Collects the users of `items` (a TUserElement, a TBaseUser or a
    // TContactItems, nested lists walked), proposes a group and shows the
    // dialog while the list shows groups; otherwise adds the users to the
    // staff group at once and frees the dialog. True when the dialog shows
    // (it frees itself when closed).
    bool AddToContacts(TBaseContactList* list, TBaseElement* folder, TObject* items);
    // Selects the name in the list or puts it into the edit.
    void Propose(const std::string& name);
    // OK: moves or adds the users and closes.
    void Apply();
    const std::vector<TUserElement*>& Users() const { return FUsers; }

private:
    void CollectItems(TObject* item, int depth);
    void FormShow(TObject* sender);
    void FormClose(TObject* sender, TCloseAction& action);
    void FormDeactivate(TObject* sender);
    void eFolderEnter(TObject* sender);
    void cbFolderChange(TObject* sender);
    void bOkClick(TObject* sender);
    void bCancelClick(TObject* sender);

    std::vector<TUserElement*> FUsers;
    TBaseContactList* FList = nullptr;
};
