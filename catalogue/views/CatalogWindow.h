#pragma once
// The directory window ("Справочник"): on the left the directory tree
// (users, departments, organisations, regions) and below it the private
// phone book; on the right the shown element's title with its element
// menu, a row of buttons (presence check, add to contacts, shared folder,
// edit and delete for phone contacts), the user's live message, the
// element's card and the private comment.
//
// At most one exists; TCatalogViewer makes it and it frees itself when
// closed. GUI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/forms.h"

class TBaseCatalogClient;
class TBaseElement;
class TBaseCatView;
class TCatTree;
class TCatalogViewer;
class TCustomShortMsgJob;
class TExPopupMenu;
class TLabel;
class TMemo;
class TPanel;
class TRFBrowser;
class TRFControlAutoH;
class TRFStyles;
class TSplitter;
class TUserElement;
class TWTBalloonHint;
class TWTButton;
class TWTSplitButton;

class TFormCatalogue : public TForm {
public:
    TFormCatalogue(TComponent* owner, TCatalogViewer* viewer);
    ~TFormCatalogue() override;

    // ---- controls (owned by the form)
    TPanel* pnLeft = nullptr;       // the trees
    TCatTree* DirTree = nullptr;    // users, departments, organisations, regions
    TSplitter* spPhoneBook = nullptr;
    TCatTree* PhoneTree = nullptr;  // the private phone book
    TPanel* pnPhoneBook = nullptr;  // the phone book below the directory tree
    TSplitter* spLeft = nullptr;
    TPanel* pnRight = nullptr;
    TPanel* pnTitle = nullptr;
    TWTSplitButton* bTitle = nullptr;  // the shown element's name, its menu
    TWTButton* bNewContact = nullptr;  // "Добавить контакт"
    TPanel* pnButtons = nullptr;
    TWTButton* bStatus = nullptr;      // "Узнать статус"
    TWTButton* bAddToList = nullptr;   // "Добавить в контакты"
    TWTButton* bFolder = nullptr;      // "Папка общего доступа"
    TWTButton* bEdit = nullptr;        // "Редактировать"
    TWTButton* bDelete = nullptr;      // "Удалить"
    TWTButton* bSendMsg = nullptr;     // "Написать сообщение", never shown
    TPanel* pnLive = nullptr;          // the live message
    TRFControlAutoH* LiveView = nullptr;
    TRFBrowser* CardView = nullptr;
    TSplitter* spComment = nullptr;
    TPanel* pnComment = nullptr;
    TLabel* lComment = nullptr;
    TMemo* mComment = nullptr;
    TWTBalloonHint* Balloon = nullptr;
    TExPopupMenu* ElementMenu = nullptr;  // the shown element's actions
    TExPopupMenu* PhoneMenu = nullptr;    // a phone contact's actions

    // ---- state
    TBaseElement* Shown() const { return FShown; }
    bool PickMode() const { return FPickMode; }
    void SetPickMode(bool on) { FPickMode = on; }
    // The card's HTML as last loaded.
    const std::string& CardHtml() const { return FCardHtml; }
    // The live message shown (its date; 0: the panel is hidden).
    uint32_t LiveDate() const { return FLiveDate; }

    // Shows an element: its catalogue switched on in the directory tree, a
    // phone contact selected in the phone book, a hidden or deleted element
    // replaced by its main parent.
    void ShowElement(TBaseElement* element);
    // Presses the directory tree's search button.
    void PressSearch();
    // The directory tree's toggle buttons and rows again (the catalogue
    // changed).
    void ReloadTrees();

    // Makes the element the shown one: title, buttons, comment, card, live
    // message (errors in all but the card are ignored).
    void SelectElement(TBaseElement* element);
    // Shows the window: normal state, in front, focus to the tree.
    void ShowWindow();
    // Places the visible buttons in a row, 4 pixels apart.
    void LayoutButtons();

    // "Добавить в контакты": the messages of the four refusals, else the
    // group chooser with the new users.
    void AddToContacts();
    // "Узнать статус": asks the server for the shown user's live message
    // and presence; false when the request could not be queued.
    bool CheckStatus();
    // The answer of a presence check; ignored unless the user it was asked
    // for (the job's CallerValue) is still shown.
    void StatusAnswer(TCustomShortMsgJob* job, bool& freeAfterDelivery);
    // What the balloon showed last.
    const std::string& BalloonTitle() const { return FBalloonTitle; }
    const std::string& BalloonText() const { return FBalloonText; }
    // Shows the status balloon of a presence text and its UTC time.
    void ShowStatusBalloon(TUserElement* user, const std::string& presence, uint32_t utcTime);
    // Rebuilds the live-message panel when the date changed.
    void UpdateLiveMessage();
    // The phone book's "Удалить" on the selected contact.
    void DeleteSelectedContact();
    // The phone book's "Редактировать".
    void EditSelectedContact();

    // Placement and splitters.
    void SaveLayout();

private:
    void FormClose(TObject* sender, TCloseAction& action);
    void FormKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
    void ButtonClick(TObject* sender);
    void CommentExit(TObject* sender);
    // The memo's text, when changed, becomes the shown element's comment.
    void SaveComment();
    void ElementMenuPopup(TObject* sender);
    void PhoneMenuPopup(TObject* sender);
    void TreeSelected(TBaseCatView* view, TObject* owner, TBaseElement* element);
    void TreeDblClick(TObject* sender);
    TBaseCatalogClient* Client() const;

    TCatalogViewer* FViewer;
    std::unique_ptr<TRFStyles> FLiveStyles;  // the live message's text styles
    TBaseElement* FShown = nullptr;
    std::string FCommentLoaded;  // the comment as the memo got it
    bool FPickMode = false;
    std::string FCardHtml;
    uint32_t FLiveDate = 0;
    std::string FBalloonTitle;
    std::string FBalloonText;
};
