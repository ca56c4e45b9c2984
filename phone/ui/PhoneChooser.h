#pragma once
// The phone's number field and the contact search panel.
//
// TCatChoosePhone: a catalogue picker whose edit takes a number. While the
// user types it recognises the contact that owns the number and suggests
// numbers of the phone book and of the call history; a picked contact puts
// its first number in the edit, its name as a grey suffix.
//
// TFindContacts: a search line over the contact list with suggestions,
// placed above the main window's contact tree.
//
// GUI thread only. Texts are windows-1251.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/PhoneNumbers.h"
#include "catalogue/views/BaseCatView.h"
#include "controls/DDEdit.h"
#include "controls/WTPanels.h"

class TADOSimpleBridge;
class TBaseCatalog;
class TWTSystemButton;
class TWTSpeedButton;

// The LIKE pattern of typed digits: one character matches numbers that
// start with it, more match numbers that contain them anywhere; LIKE's own
// characters in the text are matched literally.
std::string PhoneNumberLikePattern(std::string_view text);
// The suggestion rows "catalogue:element;number" for the typed text: with
// an empty text the recent numbers of the call history (historyDb); else
// every number of the phone contacts that contains the text, then the
// live PHONES rows of the catalogue database that match the pattern; a
// single row equal to the text is no suggestion.
std::vector<std::string> PhoneSuggestionRows(std::string_view text, TBaseCatalog* contacts,
                                             TADOSimpleBridge* historyDb, int recentCount = 20);
// Splits a row at its first ";": the reference and the number.
void SplitSuggestionRow(std::string_view row, std::string& reference, std::string& number);

// The edit of the chooser: OnChangeEx fires before the suggestion list is
// updated.
class TEditForChoosePhone : public TDDEdit {
public:
    using TDDEdit::TDDEdit;
    TNotifyEvent OnChangeEx;

protected:
    void Change() override;
};

class TCatChoosePhone : public TBaseCatView {
public:
    explicit TCatChoosePhone(TComponent* owner = nullptr);
    ~TCatChoosePhone() override;

    TEditForChoosePhone* Edit() const { return FEdit; }
    // Sets the text, then selects the element; the text given stays.
    void SetNumberAndElement(const std::string& number, TBaseElement* element);
    std::string GetNumber() const;
    void SetNumber(const std::string& text);
    bool ShowNameSuffix = true;
    // The type of the typed number among the element's numbers; 0 when it
    // is not one of them.
    int PhoneType() const { return FPhoneType; }
    const TPhoneNumbers& Numbers() const { return FNumbers; }
    // The history database the recent numbers come from (the model's when
    // none is set).
    TADOSimpleBridge* HistoryDb = nullptr;
    // The pick list's "Создать контакт" command (what OnSelectedCommand
    // reports).
    TObject* AddContactCommand() const;

    void DoSelected(TObject* ownerControl, TBaseElement* element) override;
    // The pick and search buttons show only with a catalogue container
    // (which gives them their pictures and lists).
    void ContainerChanged() override;
    // The pick list: the selected contact's other numbers (or "Создать
    // контакт" for a typed number of nobody), the phone book as a group,
    // the recent numbers of the call history as a group, then users and
    // organisations.
    void FillPickTreeNode(TPopupTreeView* tree, TTreeElementObject* parent, TNodeObjects& objects,
                          const TElements& list) override;
    // The edit's change: recognise the contact of the typed number.
    void RecogniseNumber();
    // The rows the edit suggests now.
    void GetItems(TObject* sender, std::vector<std::string>& rows);
    void ItemChosen(TObject* sender, int index, const std::vector<std::string>& rows);

private:
    TBaseCatalog* Contacts() const;
    TBaseElement* RowElement(const std::string& reference) const;
    void UpdatePhoneType();
    void EditChanged(TObject* sender);
    void ListCreated(TObject* sender, TPopupListbox* list);
    void DrawItem(TObject* sender, int index, TRect rect, TOwnerDrawState state);

    TEditForChoosePhone* FEdit = nullptr;
    TPhoneNumbers FNumbers;
    int FPhoneType = 0;
    int FSelectionGuard = 0;
    int FSetNumberGuard = 0;
    std::vector<std::string> FRows;  // the rows the list shows
    std::unique_ptr<TCommandElement> FAddContact, FPhoneBookGroup, FHistoryGroup;
};

// The contacts whose full name, short name, marked alias and e-mail
// (joined by blanks, lower-cased) contain the trimmed, lower-cased text;
// when none do, the text in the other keyboard layout is tried.
std::vector<TBaseElement*> FindContactsByText(std::string_view text, const std::vector<TBaseElement*>& users);

using TSelectElementEvent = TEvent<TObject*, TBaseElement*>;
using TGetElementsEvent = TEvent<TObject*, std::vector<TBaseElement*>&>;

class TFindContacts : public TBrdPanel {
public:
    explicit TFindContacts(TComponent* owner = nullptr);
    ~TFindContacts() override;
    void ShowAndFocus();
    TDDEdit* Edit() const { return FEdit; }
    TWTSystemButton* CloseButton() const { return FClose; }
    TWTSpeedButton* SearchButton() const { return FSearch; }
    TSelectElementEvent OnSelectElement;
    TGetElementsEvent OnGetElements;
    // The rows the edit suggests now, and the elements behind them (nullptr
    // for the "not found" row).
    void GetItems(TObject* sender, std::vector<std::string>& rows);
    const std::vector<TBaseElement*>& RowElements() const { return FElements; }
    void ItemChosen(TObject* sender, int index, const std::vector<std::string>& rows);

private:
    void CloseClick(TObject* sender);
    void SearchClick(TObject* sender);
    void EditKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
    void ListCreated(TObject* sender, TPopupListbox* list);
    void DrawItem(TObject* sender, int index, TRect rect, TOwnerDrawState state);

    TWTSystemButton* FClose = nullptr;
    TWTSpeedButton* FSearch = nullptr;
    TDDEdit* FEdit = nullptr;
    std::vector<TBaseElement*> FElements;
    std::vector<std::string> FRows;
    std::string FSearchText;
};
