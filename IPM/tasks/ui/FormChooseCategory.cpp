/*
 * Builds a dialog with two linked trees, categories on the left and the users responsible for the
 * selected one on the right. Selecting a category reloads the users' tree, and that reload calls
 * back into the form, which replaces the tree's list with the result of CategoryResponsibleUsers.
 * Init has to run after construction, since it binds both trees to a container and stores the
 * link, the starting choice and the handler. OK passes the form itself to the handler, which can
 * read the choice from it; a form that is not modal then closes and frees itself.
 */
#include "IPM/tasks/ui/FormChooseCategory.h"

#include <QAbstractScrollArea>

#include <algorithm>
#include <set>

#include "SDK/UnitLog.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/views/CatContainer.h"
#include "catalogue/views/CatControls.h"
#include "client/FormContact.h"
#include "client/KYVForm.h"
#include "controls/ExVSTree.h"
#include "controls/WTPanels.h"
#include "platform/core/cp1251.h"
#include "richformat/RichEditManager.h"

namespace {

constexpr int kTreeMinWidth = 150;
constexpr int kBorderWidth = 3;

// Tooltips for cut texts, a vertical scroll bar only, the column sized to
// the tree.
void SetupChooserTree(TCatTree* view)
{
    TExVSTree* tree = view->Tree();
    tree->SetHintMode(hmTooltip);
    tree->SetShowHint(true);
    tree->Header()->SetAutoSizeIndex(0);
    tree->Header()->SetOptions({hoAutoResize});
    // The cast gives null when the tree's widget is not a scroll area, and the policy is then left
    // as it is.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(tree->Widget()))
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

}  // namespace

// The lists of several levels are never merged: the first category going upwards that names
// executors decides alone. If a category has none and its parent names two users, those two are
// the result, and the grandparent is not looked at.
void CategoryResponsibleUsers(TBaseElement* Category, TBaseCatalogClient* Model, TElements& List)
{
    // Cleared before the model is checked, so a missing model or category leaves an empty list and
    // not the caller's old content.
    List.clear();
    if (!Model)
        return;
    std::set<const TBaseElement*> visited;
    // The insert fails on an element seen before, which ends the walk. For a chain A, B, A it
    // stops at the second A.
    for (TBaseElement* c = Category; c && visited.insert(c).second; c = c->GetParent()) {
        auto* cat = dynamic_cast<TTaskCategoryEl*>(c);
        // An element of another type is passed over, but the walk still goes on to its parent.
        if (!cat || cat->DefExecutors().empty())
            continue;
        Model->ParseElementRefs(cat->DefExecutors(), List);
        // A reference may stand for something other than a single user, so the parsed list is
        // expanded to entries of the users catalogue.
        Model->ExpandToCatalog(kCatUsers, List);
        return;
    }
}

TFormChooseCategory::TFormChooseCategory(TComponent* AOwner) : TForm(AOwner)
{
    SetName("FormChooseCategory");
    SetCaption(W("Выбор категории"));
    SetBorderStyle(bsDialog);
    SetBorderIcons({biSystemMenu});
    // Lets the form see keys before the focused control does; without it Escape pressed inside a
    // tree would not reach FormKeyDown.
    SetKeyPreview(true);
    SetClientWidth(540);
    SetClientHeight(380);
    OnKeyDown = TKeyEvent(this, &TFormChooseCategory::FormKeyDown);

    pButtons = new TPanel(this);
    pButtons->SetName("pButtons");
    pButtons->SetParent(this);
    pButtons->SetAlign(alBottom);
    pButtons->SetHeight(32);
    pButtons->SetBevelOuter(bvNone);
    pButtons->SetCaption("");
    // The buttons share one size and height. OK and Cancel are created at 0 because pButtonsResize
    // works out their real places.
    auto button = [&](const char* name, const char* caption, int left) {
        auto* b = new TButton(this);
        b->SetName(name);
        b->SetParent(pButtons);
        b->SetCaption(W(caption));
        b->SetBounds(left, 6, 90, 24);
        return b;
    };
    bEdit = button("bEdit", "Редактировать", 0);
    bEdit->SetWidth(110);
    bEdit->OnClick = TNotifyEvent(this, &TFormChooseCategory::bEditClick);
    bOK = button("bOK", "OK", 0);
    bOK->SetDefault(true);
    // The modal result ends a modal run by itself; the click handler closes the form only when it
    // is shown without one.
    bOK->SetModalResult(mrOk);
    bOK->OnClick = TNotifyEvent(this, &TFormChooseCategory::bOKClick);
    bCancel = button("bCancel", "Отмена", 0);
    bCancel->SetCancel(true);
    bCancel->SetModalResult(mrCancel);
    bCancel->OnClick = TNotifyEvent(this, &TFormChooseCategory::bCancelClick);
    pButtons->OnResize = TNotifyEvent(this, &TFormChooseCategory::pButtonsResize);

    CatTreeCategory = new TCatTree(this);
    CatTreeCategory->SetName("CatTreeCategory");
    CatTreeCategory->SetParent(this);
    CatTreeCategory->SetAlign(alLeft);
    CatTreeCategory->SetWidth(230);
    CatTreeCategory->OwnShowEditCommand = false;
    CatTreeCategory->OnSelected = TCatSelectedEvent(this, &TFormChooseCategory::CatTreeCategorySelected);

    WTSplitter1 = new TWTSplitter(this);
    WTSplitter1->SetName("WTSplitter1");
    WTSplitter1->SetParent(this);
    WTSplitter1->SetAlign(alLeft);
    // Controls aligned left are stacked by their Left value, so the splitter is put at the tree's
    // right edge to dock behind it and not in front.
    WTSplitter1->SetLeft(CatTreeCategory->Width());
    WTSplitter1->SetWidth(5);
    WTSplitter1->SetMinSize(kTreeMinWidth);

    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->SetAlign(alClient);
    Panel1->SetBevelOuter(bvNone);
    Panel1->SetCaption("");
    LabelWithImage1 = new TLabelWithImage(this);
    LabelWithImage1->SetName("LabelWithImage1");
    LabelWithImage1->SetParent(Panel1);
    LabelWithImage1->SetAlign(alTop);
    LabelWithImage1->SetAutoSize(true);
    LabelWithImage1->SetWordWrap(true);
    LabelWithImage1->SetMargin(4);
    LabelWithImage1->SetCaption(W("Вы можете выбрать исполнителя задачи из списка ответственных за категорию"));
    CatTreeUsr = new TCatTree(this);
    CatTreeUsr->SetName("CatTreeUsr");
    CatTreeUsr->SetParent(Panel1);
    CatTreeUsr->SetAlign(alClient);
    CatTreeUsr->OwnShowEditCommand = false;
    CatTreeUsr->OnCorrectElementList = TElementListEvent(this, &TFormChooseCategory::CatTreeUsrCorrectElementList);
    // Places the buttons once now that they exist, without waiting for the first resize of the
    // panel.
    pButtonsResize(this);
}

TFormChooseCategory::~TFormChooseCategory()
{
    // The trees would call back into the form while they go.
    CatTreeCategory->OnSelected = nullptr;
    CatTreeUsr->OnCorrectElementList = nullptr;
    // Frees the controls while the form's own members still exist, after the two callbacks above
    // are detached.
    DestroyComponents();
}

// The order at the end matters. The category is selected before the users' tree is reloaded,
// because that reload asks which category is selected; the executor comes last, since it can only
// be found once the users are listed.
void TFormChooseCategory::Init(TBaseCatContainer* Container, TBaseElement* Category, TBaseElement* Executor,
                               const std::string& EditLink, TChooseCategoryEvent OnOK)
{
    FCategory = Category;
    FExecutor = Executor;
    FEditLink = EditLink;
    FOnOK = OnOK;
    bEdit->SetEnabled(!FEditLink.empty());

    SetupChooserTree(CatTreeCategory);
    CatTreeCategory->SetCatalogContainer(Container);
    CatTreeCategory->SetCatalogs({cidTasksCategory});
    CatTreeCategory->SetActiveCatalogs({cidTasksCategory});
    CatTreeCategory->SetToggleCatalogs({});

    SetupChooserTree(CatTreeUsr);
    // Without automatic sorting the tree does not rearrange the list it is handed.
    CatTreeUsr->Tree()->SetAutoOptions(CatTreeUsr->Tree()->AutoOptions() - TVTAutoOptions{toAutoSort});
    CatTreeUsr->ClientPanel()->SetVisible(false);
    CatTreeUsr->SetCatalogContainer(Container);
    // No catalogue is assigned to this tree; its users come from CatTreeUsrCorrectElementList.
    CatTreeUsr->SetCatalogs({});
    CatTreeUsr->SetActiveCatalogs({});
    CatTreeUsr->SetToggleCatalogs({});

    CatTreeCategory->Reload();
    CatTreeCategory->SelectElement(Category);
    CatTreeUsr->Reload();
    CatTreeUsr->SelectElement(Executor);
}

// Works from the right edge inwards, so Cancel must be placed before OK. With a panel 534 wide and
// buttons of 90, Cancel starts at 444 and OK at 348, leaving a gap of 6.
void TFormChooseCategory::pButtonsResize(TObject*)
{
    const int right = pButtons->ClientWidth();
    bCancel->SetLeft(right - bCancel->Width());
    bOK->SetLeft(bCancel->Left() - 6 - bOK->Width());
}

void TFormChooseCategory::DoClose(TCloseAction& Action)
{
    TForm::DoClose(Action);
    // Only a plain hide becomes a free, so a close that was refused or given another action in the
    // base call keeps it. After closing, pointers to the form must not be used.
    if (Action == caHide)
        Action = caFree;
}

void TFormChooseCategory::AdjustClientRect(TRect& Rect)
{
    TForm::AdjustClientRect(Rect);
    // A negative inflate shrinks the area on every side: a client area of 540 by 380 leaves 534 by
    // 374 for the controls.
    Rect.Inflate(-kBorderWidth, -kBorderWidth);
}

// The fallback does not look at the category, so the initial executor is returned even when the
// users now listed do not include that person.
TBaseElement* TFormChooseCategory::ChosenExecutor() const
{
    TBaseElement* e = CatTreeUsr ? CatTreeUsr->SelectedElement() : nullptr;
    return e ? e : FExecutor;
}

// Unlike the executor, this has no fallback to the initial value; callers must expect null when
// nothing is selected.
TBaseElement* TFormChooseCategory::ChosenCategory() const
{
    return CatTreeCategory ? CatTreeCategory->SelectedElement() : nullptr;
}

void TFormChooseCategory::CatTreeCategorySelected(TBaseCatView*, TObject*, TBaseElement*)
{
    // Init sets up the category tree first, so a selection event may come before the users' tree
    // has its container; the reload is then skipped.
    if (CatTreeUsr && CatTreeUsr->CatalogContainer())
        CatTreeUsr->Reload();
}

void TFormChooseCategory::CatTreeUsrCorrectElementList(TObject*, TElements& List)
{
    // Whatever the tree collected is dropped first, so without a container or category the user
    // list is empty.
    List.clear();
    TBaseCatContainer* container = CatTreeUsr ? CatTreeUsr->CatalogContainer() : nullptr;
    if (!container || !CatTreeCategory)
        return;
    CategoryResponsibleUsers(CatTreeCategory->SelectedElement(), container->CatalogClient(), List);
}

void TFormChooseCategory::FormKeyDown(TObject*, uint16_t& Key, TShiftState)
{
    if (Key == VK_ESCAPE) {
        // Zeroing the key marks it as handled. Going through the button's Click gives Escape the
        // same path as pressing Cancel.
        Key = 0;
        bCancel->Click();
    }
}

void TFormChooseCategory::bEditClick(TObject*)
{
    if (FEditLink.empty())
        return;
    // The link comes from the server's settings: only a web page opens,
    // never a command or a local file.
    if (!IsWebLink(FEditLink)) {
        WriteLog("FormChooseCategory: the category edit link is not a web link, not opened");
        return;
    }
    // Acquire and release are paired on the same button. The release is outside the null check, so
    // it also runs when no manager is available.
    AcquireKYVManager(bEdit);
    if (TKYVManager* m = GetKYVManager())
        m->OpenLink(this, FEditLink);
    ReleaseKYVManager(bEdit);
}

void TFormChooseCategory::bOKClick(TObject*)
{
    // The handler runs before Close because it receives the form and may still need the selections
    // in its trees.
    if (FOnOK)
        FOnOK(this);
    if (!FormState().Contains(fsModal))
        Close();
}

void TFormChooseCategory::bCancelClick(TObject*)
{
    if (!FormState().Contains(fsModal))
        Close();
}

TFormChooseCategory* ShowCategoryChooser(TBaseElement* Category, TBaseElement* Executor,
                                         const std::string& EditLink, TChooseCategoryEvent OnOK,
                                         TBaseCatContainer* Container)
{
    // Without a main form the container stays null and is passed on to both trees in that state.
    if (!Container && KYVForm())
        Container = KYVForm()->CatViewContainer;
    // The form has no owner that would free it, so its lifetime rests on DoClose or on the caller
    // of a modal run.
    auto* form = NewForm<TFormChooseCategory>(nullptr);
    form->Init(Container, Category, Executor, EditLink, OnOK);
    return form;
}
