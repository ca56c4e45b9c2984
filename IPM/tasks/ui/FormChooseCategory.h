#pragma once
// TFormChooseCategory: the author of a new task picks the task's category
// from the task categories catalogue and, with it, the executor among the
// users responsible for that category (the category's default executors,
// or those of its nearest parent category that names any). A link to the
// page where categories are edited opens from "Редактировать" (web links
// only).
//
// GUI thread only.

#include <string>

#include "catalogue/BaseCatalog.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TBaseCatContainer;
class TBaseCatView;
class TCatTree;
class TLabelWithImage;
class TWTSplitter;
class TFormChooseCategory;

using TChooseCategoryEvent = TEvent<TFormChooseCategory*>;

class TFormChooseCategory : public TForm {
public:
    explicit TFormChooseCategory(TComponent* AOwner = nullptr);
    ~TFormChooseCategory() override;

    TCatTree* CatTreeCategory = nullptr;
    TWTSplitter* WTSplitter1 = nullptr;
    TPanel* Panel1 = nullptr;
    TLabelWithImage* LabelWithImage1 = nullptr;
    TCatTree* CatTreeUsr = nullptr;
    TPanel* pButtons = nullptr;
    TButton* bEdit = nullptr;
    TButton* bOK = nullptr;
    TButton* bCancel = nullptr;

    // Binds both trees to the container and selects the initial category
    // and executor.
    void Init(TBaseCatContainer* Container, TBaseElement* Category, TBaseElement* Executor,
              const std::string& EditLink, TChooseCategoryEvent OnOK);

    // The user selected in the users' tree, else the initial executor.
    TBaseElement* ChosenExecutor() const;
    TBaseElement* ChosenCategory() const;
    const std::string& EditLink() const { return FEditLink; }

    void CatTreeCategorySelected(TBaseCatView* Sender, TObject* OwnerControl, TBaseElement* Element);
    void CatTreeUsrCorrectElementList(TObject* Sender, TElements& List);
    void FormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void bEditClick(TObject* Sender);
    void bOKClick(TObject* Sender);
    void bCancelClick(TObject* Sender);
    // Keeps "OK" and "Отмена" at the right of the button panel.
    void pButtonsResize(TObject* Sender);

protected:
    // A chooser that is closed goes (a modal run is freed by its caller or
    // after its closing's messages).
    void DoClose(TCloseAction& Action) override;
    // The form's border width: its controls keep 3 pixels from the edges.
    void AdjustClientRect(TRect& Rect) override;

private:
    TBaseElement* FCategory = nullptr;  // initial
    TBaseElement* FExecutor = nullptr;  // initial
    std::string FEditLink;
    TChooseCategoryEvent FOnOK;
};

// The users responsible for a task category: its default executors, or
// those of the nearest parent category that names any (each parent visited
// once, so a loop in the chain ends), expanded to users.
void CategoryResponsibleUsers(TBaseElement* Category, TBaseCatalogClient* Model, TElements& List);

// Makes a chooser without owner over the container (nullptr: the
// application's), keeps the link and the handler and initialises the
// trees; the caller shows it.
TFormChooseCategory* ShowCategoryChooser(TBaseElement* Category, TBaseElement* Executor,
                                         const std::string& EditLink, TChooseCategoryEvent OnOK,
                                         TBaseCatContainer* Container = nullptr);
