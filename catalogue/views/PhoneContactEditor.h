#pragma once
// The phone contact editor: makes and edits one contact of the private
// phone book (catalogue 24): a name, typed numbers (a row per type: mobile,
// work, home, other, fax; the ticked row is the contact's default type),
// an e-mail address, a link and the user's own comment. Saving writes the
// element, its tag in the phone book's server copy and the comment.
//
// One editor per contact (opening it again brings it to the front); any
// number of editors of new contacts. An editor frees itself when closed.
//
// GUI thread only.

#include <functional>
#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TBaseElement;
class TPhoneCntElement;
class TPhoneNumbers;
class TWTButton;

// The rows of the editor, top to bottom.
inline constexpr int kPhoneEditorTypes[] = {3, 4, 5, 0, 6};
inline constexpr int kPhoneEditorRows = 5;
// The longest comment kept.
inline constexpr int kPhoneCommentMaxLength = 2000;

class TFormPhoneContact : public TForm {
public:
    explicit TFormPhoneContact(TComponent* owner = nullptr);
    ~TFormPhoneContact() override;

    TEdit* eName = nullptr;
    TRadioButton* rbType[kPhoneEditorRows] = {};
    TEdit* eType[kPhoneEditorRows] = {};  // named "e" + the type's key name
    TEdit* eEmail = nullptr;
    TEdit* eLink = nullptr;
    TMemo* mComment = nullptr;
    TWTButton* bOk = nullptr;
    TWTButton* bCancel = nullptr;

    // The contact edited; nullptr for a new one.
    TPhoneCntElement* Contact() const { return FContact; }
    bool AddToFavourites = false;
    bool CloseConfirmed = false;

    // Fills the controls from the contact.
    void LoadContact(TPhoneCntElement* contact);
    // The edit of a phone type; nullptr for types without a row.
    TEdit* EditOfType(int type) const;
    // The numbers the edits hold, split at ",", trimmed.
    void ReadNumbers(TPhoneNumbers& numbers) const;
    // The ticked row's type; 0 when none.
    int CheckedType() const;
    // An existing contact, or a new one with a name or a number.
    bool HasSomethingToSave() const;
    // Writes element, server tag and comment; false without the
    // phone-contact catalogue or the directory's owner.
    bool Save();
    // OK: refuses a blank name, else saves and closes.
    void OkClick(TObject* sender);
    void CancelClick(TObject* sender);

private:
    void FormCloseQuery(TObject* sender, bool& canClose);
    void FormClose(TObject* sender, TCloseAction& action);
    void FormKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
    void NumberChange(TObject* sender);

    TPhoneCntElement* FContact = nullptr;  // not owned
};

// The editor of that contact, brought to the front when open, else made,
// loaded and shown; nullptr for an element that is not a phone contact.
TFormPhoneContact* EditPhoneContact(TBaseElement* element);
// A new editor ("Новый контакт"), shown.
TFormPhoneContact* NewPhoneContact(bool addToFavourites);
// The editor of the element (or a new one) with the number added to the
// edit of its type (after ", " when the edit holds text).
TFormPhoneContact* AddPhoneToContact(TBaseElement* element, const std::string& number, int type);
// Told after an editor saved a contact (the contact, whether the editor
// was opened to add it to the phone's favourites) and after a contact was
// deleted (false): the phone binds its call history to the contacts and
// places the favourite. One hook; empty clears it.
using TPhoneContactSavedHook = std::function<void(TPhoneCntElement* contact, bool addToFavourites)>;
void SetPhoneContactSavedHook(TPhoneContactSavedHook hook);
// Deletes the contact: its server tag, the user's comment on it and the
// element. False without an element or the phone-contact catalogue.
bool DeletePhoneContact(TBaseElement* element);
