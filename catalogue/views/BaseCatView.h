#pragma once
// The base of every catalogue picker control.
//
// A view offers a set of catalogues, shows toggle buttons for some of
// them, opens the container's drop-down pick list and the search panel,
// keeps a selected element and reports picks through OnSelected. It holds
// no catalogue data: the element container of its window lends it the
// model, the pictures, the recent and favourite elements and the one
// drop-down tree.
//
// While the pick list shows, the view keeps the focus: Enter takes the
// focused row, Esc closes the list, every other key, character and wheel
// turn goes to the list.
//
// GUI thread only.

#include <set>
#include <string>
#include <vector>

#include "catalogue/CatalogIDs.h"
#include "catalogue/views/CatContainer.h"
#include "controls/WTSpeedButton.h"
#include "platform/ui/stdctrls.h"

class TBaseCatView;
class TCheckBox;

using TCatalogIDs = std::set<TCatalogID>;

// ---------------------------------------------------------------- small parts

// The view's client panel: an inner margin on all sides and an extra left
// margin.
class TPanelClBounds : public TPanel {
public:
    explicit TPanelClBounds(TComponent* owner = nullptr);
    int Margin() const { return FMargin; }
    void SetMargin(int n);
    int LeftMargin() const { return FLeftMargin; }
    void SetLeftMargin(int n);

protected:
    void AdjustClientRect(TRect& Rect) override;
    void Paint() override;

private:
    int FMargin = 0;
    int FLeftMargin = 0;
};

// The toggle button of one catalogue.
class TSpeedButtonCatalog : public TWTSpeedButton {
public:
    using TWTSpeedButton::TWTSpeedButton;
    int CatalogNumber = 0;
};

// A toggle button standing for one element ("Выбрать себя" and the like).
class TSpeedButtonElement : public TWTSpeedButton {
public:
    explicit TSpeedButtonElement(TComponent* owner = nullptr);
    bool AutoState = true;  // follows the view's selection
    TBaseElement* Element = nullptr;
    TBaseElement* PreviousSelection = nullptr;
    void SetDownQuiet(bool down);
    void UpdateDown();
    void Click() override;
};

// ---------------------------------------------------------------- events

using TCatSelectedEvent = TEvent<TBaseCatView*, TObject*, TBaseElement*>;
using TCorrectSelectedEvent = TEvent<TBaseCatView*, TBaseElement*&>;
using TCorrectPickListEvent = TEvent<TBaseCatView*, TPopupTreeView*, TElements&>;
using TElementListEvent = TEvent<TObject*, TElements&>;
using TElementImageEvent = TEvent<TBaseCatView*, TBaseElement*, int&>;
using TElementRepaintEvent = TEvent<TBaseCatView*, TBaseCatContainer*, TBaseElement*>;
using TCanPickEvent = TEvent<TBaseCatView*, TBaseElement*, bool&>;

// ---------------------------------------------------------------- the view

class TBaseCatView : public TPanel {
public:
    explicit TBaseCatView(TComponent* owner = nullptr);
    ~TBaseCatView() override;

    // ---- published
    TBaseCatContainer* CatalogContainer() const { return FContainer; }
    void SetCatalogContainer(TBaseCatContainer* container);
    TImageList* ImageList() const { return FImageList; }
    TCatSelectedEvent OnSelected;
    TCorrectSelectedEvent OnCorrectSelectedElement;
    TCorrectPickListEvent OnCorrectPickList;
    TElementListEvent OnCorrectElementList;
    TElementListEvent OnFilterElementList;
    TNotifyEvent OnSelectedCommand;
    TElementImageEvent OnGetImageForElement;
    int OwnImageIndex() const { return FOwnImageIndex; }
    void SetOwnImageIndex(int index);
    bool OwnShowEditCommand = true;
    TElementRepaintEvent OnElementRepaint;
    TNotifyEvent OnActiveCatalogsChanged;
    TCanPickEvent OnCanPick;

    // ---- catalogue sets
    const TCatalogIDs& Catalogs() const { return FCatalogs; }
    const TCatalogIDs& ActiveCatalogs() const { return FActive; }
    const TCatalogIDs& ToggleCatalogs() const { return FToggle; }
    void SetCatalogs(const TCatalogIDs& set);
    void SetActiveCatalogs(const TCatalogIDs& set);
    void SetToggleCatalogs(const TCatalogIDs& set);
    const TIntIDs& ActiveIds() const { return FActiveIds; }
    void UpdateActiveIds();
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();

    // ---- virtual operations
    virtual void SelectElement(TBaseElement* element);
    virtual void ContainerChanged() {}
    virtual void ViewDragOver(TObject* sender, TObject* source, bool& accept);
    virtual void ViewDragDrop(TObject* sender, TObject* source);
    virtual void ElementRepaint(TBaseCatContainer* container, TBaseElement* element, int catalog);
    virtual void SetImageList(TImageList* images);
    virtual void SetElementList(const TElements& list) { (void)list; }
    virtual void ClosePickList(bool takeFocused);
    virtual void FillPickTreeNode(TPopupTreeView* tree, TTreeElementObject* parent, TNodeObjects& objects,
                                  const TElements& list);
    virtual void CorrectElementList(TElements& list, bool forPickList);
    virtual void FillPickList(TPopupTreeView* tree, TElements& list);
    virtual void SelectCommand(TObject* owner, TCommandElement* command);
    virtual void Reload() { ReloadElements(); }
    virtual void ShowPickList(TControl* button);
    virtual void DoSelected(TObject* ownerControl, TBaseElement* element);
    virtual bool CanShowGroup(TBaseElement* group);
    // Whether the element may be picked (the on-can-pick event decides).
    virtual bool CanPick(TBaseElement* element);

    // ---- loading
    void ReloadElements();
    void LoadElements(TElements& list, bool forPickList);
    void LoadFavourites(TElements& list, bool forPickList);
    void LoadElementsByName(const std::string& text, TElements& list);

    TBaseElement* SelectedElement() const { return FSelected; }
    bool Busy() const { return FBusy; }
    TSpeedButtonCatalog* FindCatalogButton(int catalog) const;
    bool ActivateCatalog(int catalog);
    bool IsCatalogActive(int catalog) const;
    bool IsOfferedElement(const TBaseElement* element) const;
    int GetCatalogImageIndex(int catalog);
    int GetElementImageIndex(TBaseElement* element);
    std::string GetFavouritesHint() const;
    TSpeedButtonElement* AddElementButton(TBaseElement* element, const std::string& strip, const std::string& hint,
                                          int frame, int groupIndex);
    void UpdateElementButtons(TSpeedButtonElement* except = nullptr);
    void SetCheckBox(TCheckBox* box);
    TCheckBox* CheckBox() const { return FCheckBox; }
    TPopupTreeView* GetOwnPopupTree() const;
    bool PickListShown() const;
    void DoTreeDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept);
    void DoTreeDragDrop(TObject* sender, TObject* source, int x, int y);

    TPanelClBounds* ClientPanel() const { return FClientPanel; }
    TWTSpeedButton* SearchButton() const { return FSearchButton; }
    TWTSpeedButton* PickButton() const { return FPickButton; }
    TWTSpeedButton* OwnButton() const { return FOwnButton; }
    int PickRowCount = 20;
    bool RecentPath = false;
    int PickListFlags = 0;
    TColor PickListColor = clWindow;

    // The search panel's hook: set when a search panel is put into the view.
    TNotifyEvent OnSearchPanelInserted;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char& Key) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void DoExit() override;
    void WndProc(TMessage& Message) override;
    void ButtonClick(TObject* sender);
    void PickListClosed(TObject* sender, bool takeFocused);
    void RebuildToggleButtons();
    // The drag object the shared detectors build for a control (owned by
    // the caller); nullptr when none.
    TDragBaseObj* BuildDragObj(TObject* control);

    TBaseCatContainer* FContainer = nullptr;
    TImageList* FImageList = nullptr;
    TCatalogIDs FCatalogs, FActive, FToggle;
    TIntIDs FActiveIds;
    TBaseElement* FSelected = nullptr;
    bool FBusy = false;
    bool FPickClosing = false;
    int FOwnImageIndex = -1;
    TPanelClBounds* FClientPanel = nullptr;
    TWTSpeedButton* FSearchButton = nullptr;
    TWTSpeedButton* FPickButton = nullptr;
    TWTSpeedButton* FOwnButton = nullptr;
    std::vector<TSpeedButtonCatalog*> FCatalogButtons;
    std::vector<TSpeedButtonElement*> FElementButtons;
    TCheckBox* FCheckBox = nullptr;
    int FUpdateCount = 0;
};

// The view that owns a drop-down tree's rows, or nullptr.
TBaseCatView* PickListOwner(TPopupTreeView* tree);
