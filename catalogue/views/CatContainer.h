#pragma once
// The element container of a window and the catalogue trees.
//
// Catalogue views hold no catalogue data of their own: they draw it from a
// TBaseCatContainer that one window (or service object) owns and all its
// views share. The container holds the catalogue model, the image list,
// the recently opened and favourite elements, the command pseudo-elements
// of the pick lists, the one drop-down tree shared by its views and the
// callbacks that fill, name, sort and paint catalogue trees.
//
// The model is read, never changed: the container hears the model's bus
// events (catalogue updates applied, presence pictures changed) and tells
// its views.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "catalogue/BaseCatalog.h"
#include "controls/ExVSTree.h"

class TBaseCatContainer;
class TBaseCatView;
class TDragBaseObj;
class TFormGroupEdit;
class TKYVEvents;
class TPopupTreeView;

// ---------------------------------------------------------------- command elements

// A pseudo-element standing in pick lists for a command; its number is its
// element id, its caption its name. It belongs to no catalogue.
class TCommandElement : public TBaseElement {
public:
    TCommandElement(int number, const std::string& caption, int commandStyle);
    int Number() const { return ID(); }
};

// Command numbers.
inline constexpr int kCmdEditFavourites = 1;
inline constexpr int kCmdAll = 2;
inline constexpr int kCmdRecentGroup = 3;
inline constexpr int kCmdEmptyMarker = 4;

// ---------------------------------------------------------------- node objects

// What a catalogue tree node carries (node data is one pointer to it).
class TTreeElementObject : public TObject {
public:
    TTreeElementObject(TTreeElementObject* parent, TBaseElement* element) : ParentObject(parent), Element(element) {}
    TTreeElementObject* ParentObject = nullptr;
    TBaseElement* Element = nullptr;
    PVirtualNode Node = nullptr;
    // The element's name when the node was made, so that sorting a large
    // tree reads each name once (empty: read it when compared).
    std::string SortName;
    int SortKey() const { return FSortKey; }

protected:
    int FSortKey = 0;
};

// The special rows of pick lists.
class TTreeElementObjectEx : public TTreeElementObject {
public:
    using TTreeElementObject::TTreeElementObject;
    bool StaticText = false;  // the name is also painted as static text
    bool ShowPath = false;    // the row shows the element's path
    bool LineBelow = false;   // a black line along the row's bottom edge
    bool Enabled = true;      // false: initialised disabled (greyed)
    void SetSortKey(int key) { FSortKey = key; }  // rows sort by it first
    int ImageIndex = -1;      // -1: the element's own picture
    std::string Caption;      // shown instead of the name when not empty
};

using TNodeObjects = std::vector<std::unique_ptr<TTreeElementObject>>;

// The node's TTreeElementObject; nullptr when it holds something else.
TTreeElementObject* GetTreeElementObject(TBaseVirtualTree* tree, PVirtualNode node);
// The object kept in a one-pointer node (the focused node when none is
// given); nullptr on any failure.
TObject* GetTreeNodeObject(TBaseVirtualTree* tree, PVirtualNode node = nullptr);
// A new row under the parent object's node (the root when none) of the
// drop-down tree, kept in its node objects.
TTreeElementObjectEx* AddTreeElementNode(TPopupTreeView* tree, TTreeElementObject* parent, TBaseElement* element,
                                         int sortKey);
// Invalidates the visible rows that hold the element (nullptr: the whole
// tree).
void RepaintElementInTree(TBaseVirtualTree* tree, TBaseElement* element);

// ---------------------------------------------------------------- the drop-down tree

using TPickCloseEvent = TEvent<TObject*, bool>;

// The container's drop-down tree: a top-level tool window, always on top,
// that never takes the focus; its owner view keeps the focus and hands it
// the keys.
class TPopupTreeView : public TExVSTree {
public:
    explicit TPopupTreeView(TBaseCatContainer* container);
    ~TPopupTreeView() override;

    TBaseCatContainer* Container() const { return FContainer; }
    TBaseCatView* OwnerView = nullptr;
    TControl* Button = nullptr;  // the button it was opened from
    int RowCount = 20;
    bool Sorted = false;
    TNodeObjects NodeObjects;
    PVirtualNode RecentNode = nullptr;
    TPickCloseEvent OnClose;  // (sender, take focused row)

    // Clears the rows and their objects.
    void ClearRows();
    // Height := min(row height x row count, every shown row) + 2, kept on
    // the screen below the top.
    void FitHeight();
    // The width the widest shown row needs.
    int NeededWidth();
    // Hides the window without activating anything.
    void HidePopup();
    // A key handed over by the owner view.
    void HandKey(uint16_t key);

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    void DoInitNode(PVirtualNode Parent, PVirtualNode Node, TVirtualNodeInitStates& States) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void DoAfterPaint(TCanvas* Canvas) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ExpandedEvent(TBaseVirtualTree*, PVirtualNode);
    void FocusMoved(TBaseVirtualTree*, PVirtualNode node, TColumnIndex);
    void DoFreeNodeEvent(TBaseVirtualTree*, PVirtualNode);
    TBaseCatContainer* FContainer;
    bool FPressInside = false;
    PVirtualNode FLastFocused = nullptr;
};

// ---------------------------------------------------------------- the container

using TFillTreeEvent =
    TEvent<TBaseCatView*, TBaseVirtualTree*, bool&, TNodeObjects&, const TElements&>;
using TContainerElementImageEvent = TEvent<TBaseCatContainer*, TBaseElement*, int&>;
using TContainerHelpEvent = TEvent<TBaseCatContainer*, TObject*>;

class TBaseCatContainer : public TComponent {
public:
    explicit TBaseCatContainer(TComponent* owner = nullptr);
    ~TBaseCatContainer() override;

    TBaseCatalogClient* CatalogClient() const { return FClient; }
    void SetCatalogClient(TBaseCatalogClient* client);
    TImageList* ImageList() const { return FImages; }
    void SetImageList(TImageList* images);

    // Recent (newest first, at most 10 per catalogue) and favourites.
    void AddRecent(TBaseElement* element);
    const TElements& Recent() const { return FRecent; }
    TElements& Favourites() { return FFavourites; }
    std::string GetRecentText() const;
    std::string GetFavouritesText() const;
    // Only with a model: the list becomes the elements of the references,
    // in text order, each once; unknown references are dropped.
    void SetRecentText(const std::string& text);
    void SetFavouritesText(const std::string& text);
    // The edited favourites first, in the editor's order; those the editor
    // did not show follow in their previous order.
    void MergeFavourites(const TElements& oldList, const TElements& newList);
    // Opens the favourites editor of the view's catalogues.
    void EditFavourites(TBaseCatView* view);
    TFormGroupEdit* FavouritesEditor() const { return FEditor; }

    void ReloadAllViews();
    int ViewCount() const { return int(FViews.size()); }
    TBaseCatView* GetView(int index) const;
    void RegisterView(TBaseCatView* view);
    void UnregisterView(TBaseCatView* view);

    int GetElementImageIndex(TBaseElement* element);
    int GetCatalogImageIndex(int catalog) const;

    // Places the elements in the tree under the parent object's node.
    void FillTree(TBaseCatView* view, TBaseVirtualTree* tree, TNodeObjects& nodeObjects, const TElements& elements,
                  TTreeElementObject* parentObject);

    // Tree callbacks the views bind to their trees.
    void TreeGetText(TBaseVirtualTree* tree, PVirtualNode node, TColumnIndex column, TVTTextType type,
                     std::string& text);
    void TreeGetImageIndex(TBaseVirtualTree* tree, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                           bool& ghosted, int& index);
    void CompareNodes(TBaseVirtualTree* tree, PVirtualNode a, PVirtualNode b, TColumnIndex column, int& result);
    void ShortenNodeText(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                         const std::string& text, int width, std::string& result, bool& done);
    void PaintNodeBackground(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                             TRect rect);
    void PaintNodeText(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                       TVTTextType type);
    // Binds (or with unbind, clears) the callbacks of a tree.
    void BindTree(TVirtualStringTree* tree, bool unbind = false);
    // The sort order of two node objects.
    int CompareObjects(const TTreeElementObject* a, const TTreeElementObject* b) const;

    // The one drop-down tree, made hidden on first use.
    TPopupTreeView* PopupTree();
    TPopupTreeView* PopupTreeIfAny() const { return FPopup; }

    TCommandElement* EditCommand() const { return FEditCmd.get(); }
    TCommandElement* RecentGroupCommand() const { return FRecentCmd.get(); }
    TCommandElement* EmptyMarker() const { return FEmptyCmd.get(); }
    bool RecentGroupExpanded = false;
    int PickButtonImage = -1;
    int SearchButtonImage = -1;

    TContainerHelpEvent OnHelp;
    TFillTreeEvent OnFillTree;
    TContainerElementImageEvent OnGetElementImage;
    TVTShortenStringEvent OnShortenText;

    // The bus message handler (public for tests that hand messages in).
    void BusMessage(TObject* sender, TMessage& message);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend class TFormGroupEdit;
    void DetectDragObj(TObject* sender, TObject* control, TDragBaseObj*& obj, bool& handled);
    void ParseRefs(const std::string& text, TElements& list);
    void ImageChanged(int catalog, int id);

    TImageList* FImages = nullptr;
    TBaseCatalogClient* FClient = nullptr;
    std::vector<TBaseCatView*> FViews;
    TElements FFavourites;
    TElements FRecent;
    TPopupTreeView* FPopup = nullptr;  // owned as a component
    std::unique_ptr<TCommandElement> FEditCmd, FRecentCmd, FEmptyCmd;
    bool FActions = false;
    std::unique_ptr<TKYVEvents> FEvents;
    TFormGroupEdit* FEditor = nullptr;
};

// Clears the catalogue callbacks of a tree.
void UnbindCatTree(TVirtualStringTree* tree);

// Recent elements kept per catalogue.
inline constexpr int kRecentPerCatalog = 10;
