/*
 * Builds the contact form in code, fills it from a contact and writes the controls back. Each form
 * enters itself in a shared list on construction and leaves it on destruction, which is how a
 * second request for the same contact finds the open form. Save changes the element, its phone
 * book tag and the comment inside one catalogue update, then calls the saved hook. Closing passes
 * through FormCloseQuery, where CloseConfirmed tells whether the user still has to be asked.
 */
#include "catalogue/views/PhoneContactEditor.h"

#include <algorithm>
#include <vector>

#include "catalogue/BaseCatalog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/PhoneNumbers.h"
#include "catalogue/views/CatalogViewer.h"
#include "catalogue/views/DirectoryPrompt.h"
#include "catalogue/views/PhoneBook.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/messages.h"

namespace {

// The hook is built on the first call, so setting it does not depend on the order in which globals
// are initialised. It may be empty: test it before calling.
TPhoneContactSavedHook& SavedHook()
{
    static TPhoneContactSavedHook hook;
    return hook;
}

// Every open editor, so that a contact's editor is found again.
std::vector<TFormPhoneContact*>& Editors()
{
    static std::vector<TFormPhoneContact*> editors;
    return editors;
}

// A null contact finds nothing. Without that test it would match an editor of a new contact, whose
// Contact() is null as well.
TFormPhoneContact* FindEditor(const TBaseElement* contact)
{
    for (TFormPhoneContact* f : Editors())
        if (contact && f->Contact() == contact)
            return f;
    return nullptr;
}

void BringUp(TFormPhoneContact* f)
{
    if (f->WindowState() == wsMinimized)
        f->SetWindowState(wsNormal);
    f->Show();
    f->BringToFront();
}

// Layout: captions in a column on the left, the edits behind the widest
// caption, stretching with the window.
constexpr int kMargin = 8;
// A row of 27 pixels with an edit of 21 leaves a gap of 6 between edits.
constexpr int kRowHeight = 27;
constexpr int kEditHeight = 21;

}  // namespace

// Controls are placed from top to bottom, with top as the running position, so a new row has to
// advance it. Left edges and widths of the edits are set at the end, because they depend on the
// widest caption.
TFormPhoneContact::TFormPhoneContact(TComponent* owner) : TForm(owner)
{
    SetName("FormPhoneContact");
    SetCaption(W("Новый контакт"));
    SetBorderStyle(bsSizeable);
    SetBorderIcons({biSystemMenu, biMinimize});
    SetPosition(poScreenCenter);
    SetClientWidth(380);
    // Lets FormKeyDown see Escape before the focused edit does.
    SetKeyPreview(true);
    OnCloseQuery = TCloseQueryEvent(this, &TFormPhoneContact::FormCloseQuery);
    OnClose = TCloseEvent(this, &TFormPhoneContact::FormClose);
    OnKeyDown = TKeyEvent(this, &TFormPhoneContact::FormKeyDown);

    std::vector<TControl*> captions;
    std::vector<TControl*> edits;
    auto label = [&](const std::string& text, int top) {
        auto* l = new TLabel(this);
        l->SetParent(this);
        l->SetCaption(text);
        l->SetLeft(kMargin);
        l->SetTop(top + 3);
        captions.push_back(l);
        return l;
    };
    auto edit = [&](const std::string& name, int top) {
        auto* e = new TEdit(this);
        e->SetName(name);
        e->SetParent(this);
        e->SetTop(top);
        e->SetHeight(kEditHeight);
        edits.push_back(e);
        return e;
    };

    int top = kMargin;
    label(W("Название"), top);
    eName = edit("eName", top);
    eName->Font()->SetStyle({fsBold});
    top += kRowHeight + 4;
    for (int i = 0; i < kPhoneEditorRows; ++i) {
        const int type = kPhoneEditorTypes[i];
        rbType[i] = new TRadioButton(this);
        rbType[i]->SetName("rb" + PhoneTypeName(type));
        rbType[i]->SetParent(this);
        rbType[i]->SetCaption(PhoneTypeCaption(type));
        rbType[i]->SetLeft(kMargin);
        rbType[i]->SetTop(top + 2);
        rbType[i]->SetHeight(17);
        captions.push_back(rbType[i]);
        eType[i] = edit("e" + PhoneTypeName(type), top);
        eType[i]->OnChange = TNotifyEvent(this, &TFormPhoneContact::NumberChange);
        top += kRowHeight;
    }
    top += 4;
    label("E-mail", top);
    eEmail = edit("eEmail", top);
    top += kRowHeight;
    label(W("Ссылка"), top);
    eLink = edit("eLink", top);
    top += kRowHeight;
    label(W("Комментарий"), top);
    mComment = new TMemo(this);
    mComment->SetName("mComment");
    mComment->SetParent(this);
    mComment->SetTop(top);
    mComment->SetHeight(60);
    mComment->SetMaxLength(kPhoneCommentMaxLength);
    // The user's own comment on the contact, kept with the element comments.
    mComment->SetEnabled(OwnCommentsAvailable());
    edits.push_back(mComment);
    top += 60 + kMargin;

    // The captions' column is as wide as its widest text.
    int column = 0;
    for (TControl* c : captions) {
        if (auto* l = dynamic_cast<TLabel*>(c)) {
            l->SetAutoSize(true);
            column = std::max(column, l->Width());
        } else {
            // A radio button is measured by its text; the extra 24 pixels leave room for its mark.
            const int w = Canvas()->TextWidth(c->Caption()) + 24;
            c->SetWidth(w);
            column = std::max(column, w);
        }
    }
    // With a column of 100 the edits start at 8 + 100 + 8 = 116 and are 380 - 116 - 8 = 256 wide.
    const int editLeft = kMargin + column + 8;
    for (TControl* e : edits) {
        e->SetLeft(editLeft);
        e->SetWidth(ClientWidth() - editLeft - kMargin);
        e->SetAnchors({akLeft, akTop, akRight});
    }

    bOk = new TWTButton(this);
    bOk->SetName("bOk");
    bOk->SetParent(this);
    bOk->SetCaption("OK");
    // At a client width of 380, OK starts at 380 - 2 * 83 = 214 and ends at 289; Cancel starts at
    // 297, one margin further.
    bOk->SetBounds(ClientWidth() - 2 * (75 + kMargin), top, 75, 25);
    bOk->SetAnchors({akRight, akTop});
    bOk->OnClick = TNotifyEvent(this, &TFormPhoneContact::OkClick);
    bCancel = new TWTButton(this);
    bCancel->SetName("bCancel");
    bCancel->SetParent(this);
    bCancel->SetCaption(W("Отмена"));
    bCancel->SetBounds(ClientWidth() - 75 - kMargin, top, 75, 25);
    bCancel->SetAnchors({akRight, akTop});
    bCancel->OnClick = TNotifyEvent(this, &TFormPhoneContact::CancelClick);
    // The height follows from the rows: the buttons stand at 300, so the client area becomes 300 +
    // 25 + 8 = 333. A row added above needs no change here.
    SetClientHeight(top + 25 + kMargin);
    Editors().push_back(this);
}

TFormPhoneContact::~TFormPhoneContact()
{
    // Leaving the list here keeps FindEditor from returning a destroyed form.
    auto& all = Editors();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

TEdit* TFormPhoneContact::EditOfType(int type) const
{
    for (int i = 0; i < kPhoneEditorRows; ++i)
        if (kPhoneEditorTypes[i] == type)
            return eType[i];
    return nullptr;
}

void TFormPhoneContact::LoadContact(TPhoneCntElement* contact)
{
    // With a null contact the controls stay as they are and the form acts as one for a new
    // contact.
    FContact = contact;
    if (!contact)
        return;
    eName->SetText(contact->Name());
    eEmail->SetText(contact->Email());
    eLink->SetText(contact->Link());
    mComment->SetText(ElementOwnComment(contact));
    const TPhoneNumbers* numbers = contact->Numbers();
    // Numbers of one type share an edit, joined with a comma, the same separator at which
    // ReadNumbers splits them again on saving.
    for (int i = 0; i < kPhoneEditorRows; ++i)
        eType[i]->SetText(numbers ? numbers->JoinByType(kPhoneEditorTypes[i], ", ") : std::string());
    if (numbers && numbers->Count() > 0) {
        // Ticked after the edits are filled, so the stored default wins over a row that
        // NumberChange may have ticked meanwhile. A contact without numbers gets no tick from
        // here.
        const int def = contact->GetDefaultPhoneType();
        for (int i = 0; i < kPhoneEditorRows; ++i)
            if (kPhoneEditorTypes[i] == def)
                rbType[i]->SetChecked(true);
    }
}

// Moves the default to the row being typed in, but only while the ticked row is empty or no row is
// ticked. With work ticked and filled, typing a mobile number changes nothing; with work ticked
// and blank, the tick goes to mobile. Emptying an edit leaves the tick where it is.
void TFormPhoneContact::NumberChange(TObject* sender)
{
    auto* edit = dynamic_cast<TEdit*>(sender);
    if (!edit || TrimText(edit->Text()).empty())
        return;
    // A ticked row that holds a number keeps the default.
    for (int i = 0; i < kPhoneEditorRows; ++i)
        if (rbType[i]->Checked() && !TrimText(eType[i]->Text()).empty())
            return;
    for (int i = 0; i < kPhoneEditorRows; ++i)
        if (eType[i] == edit)
            rbType[i]->SetChecked(true);
}

void TFormPhoneContact::ReadNumbers(TPhoneNumbers& numbers) const
{
    for (int i = 0; i < kPhoneEditorRows; ++i)
        AddPhoneList(eType[i]->Text(), kPhoneEditorTypes[i], numbers);
}

// Type 0 also belongs to the fourth row, so a tick there and no tick at all give the same answer.
int TFormPhoneContact::CheckedType() const
{
    for (int i = 0; i < kPhoneEditorRows; ++i)
        if (rbType[i]->Checked())
            return kPhoneEditorTypes[i];
    return 0;
}

// An existing contact counts even when nothing was changed. For a new one an e-mail, link or
// comment alone does not count.
bool TFormPhoneContact::HasSomethingToSave() const
{
    if (FContact)
        return true;
    if (!TrimText(eName->Text()).empty())
        return true;
    TPhoneNumbers numbers;
    ReadNumbers(numbers);
    return numbers.Count() > 0;
}

bool TFormPhoneContact::Save()
{
    TBaseCatalog* contacts = PhoneContactsCatalog();
    TCatalogViewer* viewer = CatalogViewer();
    if (!contacts || !viewer)
        return false;
    std::string name = TrimText(eName->Text());
    // OkClick refuses a blank name, so this default serves a save from the close question, for
    // instance when only a number was typed.
    if (name.empty())
        name = W("Новый контакт");
    contacts->BeginUpdate();
    try {
        auto* contact = FContact;
        // A new contact gets its element only now, so a cancelled editor leaves nothing in the
        // catalogue.
        if (!contact)
            contact = dynamic_cast<TPhoneCntElement*>(contacts->AddElement(contacts->GenerateElementID(), name, 0, {}));
        if (contact) {
            TPhoneNumbers numbers;
            ReadNumbers(numbers);
            contact->SetXml(PhoneContactToXml(name, TrimText(eEmail->Text()), TrimText(eLink->Text()), numbers,
                                              CheckedType()));
            // This has its own try because the outer handler would rethrow and skip both the
            // assignment of FContact and the comment.
            try {
                StorePhoneBookContact(viewer->PhoneBookObject(), contact);
            } catch (...) {
                // The element is saved all the same; the next change sends it.
            }
            // From here on the form edits this element; a second Save updates it instead of adding
            // another.
            FContact = contact;
            StoreElementOwnComment(contact, mComment->Text());
        }
    } catch (...) {
        // Closes the update opened above before the exception travels on, so the catalogue is not
        // left inside it.
        contacts->EndUpdate();
        throw;
    }
    contacts->EndUpdate();
    // Called after EndUpdate, so the hook runs with this update already closed.
    if (FContact && SavedHook()) {
        try {
            SavedHook()(FContact, AddToFavourites);
        } catch (...) {
            // The contact is saved; the phone catches up at its next pass.
        }
    }
    return FContact != nullptr;
}

void TFormPhoneContact::OkClick(TObject*)
{
    if (TrimText(eName->Text()).empty()) {
        DirectoryMessage(this, {}, W("Укажите Имя контакта"), mtWarning, TMsgDlgButtons{mbOK});
        eName->SetFocus();
        return;
    }
    Save();
    Hide();
    // Set before Close, or FormCloseQuery would ask about a contact just handled. An exception
    // from Save skips these lines and leaves the form open.
    CloseConfirmed = true;
    Close();
}

void TFormPhoneContact::CancelClick(TObject*)
{
    // Cancel discards the input without a question.
    CloseConfirmed = true;
    Close();
}

void TFormPhoneContact::FormKeyDown(TObject*, uint16_t& key, TShiftState)
{
    // Unlike Cancel, Escape leaves CloseConfirmed as it is, so unsaved input still brings up the
    // question. Zeroing the key marks it as used.
    if (key == VK_ESCAPE) {
        key = 0;
        Close();
    }
}

void TFormPhoneContact::FormCloseQuery(TObject*, bool& canClose)
{
    if (CloseConfirmed || !HasSomethingToSave())
        return;
    // A minimized editor is restored first, so the user sees which contact the question is about.
    BringUp(this);
    const TModalResult answer = DirectoryMessage(
            this, {}, W("Сохранть контакт \"") + TrimText(eName->Text()) + "\"?", mtConfirmation,
            TMsgDlgButtons{mbYes, mbNo, mbCancel});
    CloseConfirmed = true;
    // Yes saves and No discards, and both let the form close; any other answer keeps it open.
    if (answer == mrYes)
        Save();
    else if (answer != mrNo)
        canClose = false;
}

void TFormPhoneContact::FormClose(TObject*, TCloseAction& action)
{
    // The form is destroyed after closing, so a pointer returned by the functions below must not
    // be kept beyond that.
    action = caFree;
}

// ---------------------------------------------------------------- entry points

void SetPhoneContactSavedHook(TPhoneContactSavedHook hook) { SavedHook() = std::move(hook); }

TFormPhoneContact* EditPhoneContact(TBaseElement* element)
{
    auto* contact = dynamic_cast<TPhoneCntElement*>(element);
    if (!contact)
        return nullptr;
    if (TFormPhoneContact* open = FindEditor(contact)) {
        BringUp(open);
        return open;
    }
    auto* f = new TFormPhoneContact(nullptr);
    f->LoadContact(contact);
    f->SetCaption(W("Редактирование контакта ") + GetQuotedElementName(contact));
    f->Show();
    return f;
}

TFormPhoneContact* NewPhoneContact(bool addToFavourites)
{
    auto* f = new TFormPhoneContact(nullptr);
    // The flag waits on the form until Save hands it to the hook.
    f->AddToFavourites = addToFavourites;
    f->Show();
    return f;
}

TFormPhoneContact* AddPhoneToContact(TBaseElement* element, const std::string& number, int type)
{
    TFormPhoneContact* f = element ? EditPhoneContact(element) : NewPhoneContact(false);
    if (!f)
        return nullptr;
    // For a type without a row the number is dropped and the editor is returned all the same.
    // Nothing is stored until the user saves.
    if (TEdit* e = f->EditOfType(type)) {
        const std::string old = e->Text();
        e->SetText(TrimText(old).empty() ? number : old + ", " + number);
    }
    return f;
}

bool DeletePhoneContact(TBaseElement* element)
{
    TBaseCatalog* contacts = PhoneContactsCatalog();
    // An element of another catalogue is refused, because its id could equal that of some phone
    // contact, whose tag would then be removed.
    if (!element || !contacts || element->Catalog() != contacts)
        return false;
    if (TCatalogViewer* viewer = CatalogViewer())
        RemovePhoneBookContact(viewer->PhoneBookObject(), element->ID());
    // The tag and the comment are cleared while the element still exists, since both calls need
    // it.
    StoreElementOwnComment(element, std::string());
    contacts->BeginUpdate();
    element->Delete();
    contacts->EndUpdate();
    if (SavedHook()) {
        try {
            // The element is already deleted, so the hook gets null instead of a contact.
            SavedHook()(nullptr, false);
        } catch (...) {
            // The contact is gone; the phone catches up at its next pass.
        }
    }
    return true;
}
