#pragma once
// The concrete catalogue views that windows place on their forms:
// TCatEdit (type a name and get suggestions, or open the pick list),
// TCatGroup (several elements, check boxes in its pick list), TCatTree (an
// edit over a whole catalogue tree), TCatPanel (a compact picker that can
// be pressed) and TCheckElements (checked elements shown as check boxes on
// a catalogue tree).
//
// GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/views/BaseCatView.h"
#include "catalogue/views/CatSearch.h"
#include "controls/DDEdit.h"
#include "controls/FlatStyle.h"

class TCheckElements;

// ---------------------------------------------------------------- TCatEdit

class TCatEdit : public TBaseCatView {
public:
    explicit TCatEdit(TComponent* owner = nullptr);
    ~TCatEdit() override;

    const std::string& EmptyCaption() const { return FEmptyCaption; }
    void SetEmptyCaption(const std::string& text);
    TDDEdit* Edit() const { return FEdit; }
    // Bit 0: several elements separated by ", "; bit 1: on leaving the
    // edit its text is rewritten from the selection.
    int TextMode = 2;
    const TElements& LoadedElements() const { return FLoaded; }
    const TElements& PickedElements() const { return FPicked; }

    // Index among the loaded elements of the first whose display or stored
    // name equals the text (any case); without exactOnly, else the first
    // whose display name begins with it; -1 when none.
    int FindByText(const std::string& text, bool exactOnly) const;
    virtual void ParseText();
    virtual void DropDownClosed(bool accepted) { (void)accepted; }

    // The suggestion rows of the current word (text and element).
    void FillSuggestions(std::vector<std::string>& rows);
    const TElements& SuggestionElements() const { return FSuggested; }
    void PickSuggestion(int row);

    void SetElementList(const TElements& list) override;
    void CorrectElementList(TElements& list, bool forPickList) override;
    void DoSelected(TObject* ownerControl, TBaseElement* element) override;

protected:
    void TextChanged(TObject* sender);
    void EditExit(TObject* sender);
    void EditKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
    void GetItems(TObject* sender, std::vector<std::string>& rows);
    void SelectItem(TObject* sender, int index, const std::vector<std::string>& rows);
    void CloseUp(TObject* sender, bool accepted);
    void ListCreated(TObject* sender, TPopupListbox* list);
    void EditDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept);
    void EditDragDrop(TObject* sender, TObject* source, int x, int y);
    // Rewrites the edit without reacting to it.
    void SetEditText(const std::string& text);
    std::string CurrentWord() const;

    TDDEdit* FEdit = nullptr;
    std::string FEmptyCaption;
    TElements FLoaded;    // sorted by name
    TElements FPicked;
    TElements FSuggested;  // the rows of the last suggestion list
    // The loaded elements' search texts, built on first use after a load.
    const TQuickSearchIndex& Index() const;
    mutable TQuickSearchIndex FIndex;
    mutable bool FIndexStale = false;
    bool FInChange = false;
    bool FTyped = false;
};

// ---------------------------------------------------------------- TCheckElements

class TCheckElements : public TComponent {
public:
    explicit TCheckElements(TComponent* owner = nullptr);
    ~TCheckElements() override;

    bool IsChecked(const TBaseElement* element) const;
    void SetElementChecked(TBaseElement* element, bool checked);
    void SetCheckedList(const TElements& list);
    // Mode 1 drops visible elements of other catalogues than
    // CatalogNumber; mode 2 drops visible elements whose parent is checked.
    void GetCheckedElements(TElements& list, int mode) const;
    const TElements& Checked() const { return FChecked; }
    TBaseVirtualTree* Tree() const { return FTree; }
    void SetTree(TBaseVirtualTree* tree);
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    bool IsInTree(TBaseElement* element) const;
    int CatalogNumber = 0;
    TElements Disabled;
    TNotifyEvent OnChange;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void InitNode(TBaseVirtualTree* tree, PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& states);
    void NodeChecked(TBaseVirtualTree* tree, PVirtualNode node);
    void Changed();
    void ApplyToNodes(TBaseElement* element, bool checked);
    TCheckState StateOf(TBaseElement* element, std::vector<const TBaseElement*>& path) const;
    void RefreshStates();
    // Each node with a check box and an element.
    void ForEachCheckNode(const std::function<void(PVirtualNode, TBaseElement*)>& fn);

    TElements FChecked;
    TBaseVirtualTree* FTree = nullptr;
    int FUpdateCount = 0;
    int FChanges = 0;
    bool FApplying = false;
};

// ---------------------------------------------------------------- TCatGroup

class TCatGroup : public TCatEdit {
public:
    explicit TCatGroup(TComponent* owner = nullptr);
    ~TCatGroup() override;

    bool IsOffered(const TBaseElement* element) const { return IsOfferedElement(element); }
    TCheckElements* CheckSet() const { return FChecks.get(); }

    void ParseText() override;
    void ShowPickList(TControl* button) override;
    void ClosePickList(bool takeFocused) override;
    void DoSelected(TObject* ownerControl, TBaseElement* element) override;
    void CorrectElementList(TElements& list, bool forPickList) override;
    void ViewDragOver(TObject* sender, TObject* source, bool& accept) override;
    void ViewDragDrop(TObject* sender, TObject* source) override;

private:
    void ChecksChanged(TObject* sender);
    void CheckWithDescendants(TBaseElement* element);
    std::unique_ptr<TCheckElements> FChecks;
};

// ---------------------------------------------------------------- TCatTree

class TCatTree : public TCatEdit {
public:
    explicit TCatTree(TComponent* owner = nullptr);
    ~TCatTree() override;

    const std::string& TreeCaption() const { return FTreeCaption; }
    void SetTreeCaption(const std::string& text);
    TExVSTree* Tree() const { return FTree; }
    TPanel* CaptionPanel() const { return FCaptionPanel; }
    bool KeepFocus = false;

    void ExpandAll();
    TBaseElement* GetGroupOwner(PVirtualNode node);
    void CollectCatalogUnder(PVirtualNode node, int catalog, TElements& list);
    bool FocusGroupInContext(TBaseElement* owner, TBaseElement* group);
    const TNodeObjects& NodeObjects() const { return FNodeObjects; }

    void SetImageList(TImageList* images) override;
    void ContainerChanged() override;
    void SetElementList(const TElements& list) override;
    void DoSelected(TObject* ownerControl, TBaseElement* element) override;
    void Reload() override;
    void ElementRepaint(TBaseCatContainer* container, TBaseElement* element, int catalog) override;
    void DropDownClosed(bool accepted) override;
    virtual void GetImageIndex(TBaseVirtualTree* tree, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                               bool& ghosted, int& index);
    virtual void SetupTree();
    void SetName(const std::string& name);

private:
    void FocusChanged(TBaseVirtualTree* tree, PVirtualNode node, TColumnIndex column);
    void ShortenText(TBaseVirtualTree* tree, TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                     const std::string& text, int width, std::string& result, bool& done);
    void Collapsed(TBaseVirtualTree* tree, PVirtualNode node);
    void TreeDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept);
    void TreeDragDrop(TObject* sender, TObject* source, int x, int y);
    PVirtualNode FindNode(TBaseElement* element) const;

    std::string FTreeCaption;
    TPanel* FCaptionPanel = nullptr;
    TPanel* FTreePanel = nullptr;
    TExVSTree* FTree = nullptr;
    TNodeObjects FNodeObjects;
    TBaseElement* FLastSelected = nullptr;
    TBaseElement* FLastOwner = nullptr;
    bool FTreeSelecting = false;
};

// Collapses every node that has children.
void CollapseAllNodes(TBaseVirtualTree* tree);

// ---------------------------------------------------------------- TCatPanel

class TCatPanel : public TBaseCatView {
public:
    explicit TCatPanel(TComponent* owner = nullptr);
    ~TCatPanel() override;

    const std::string& EmptyCaption() const { return FEmptyCaption; }
    void SetEmptyCaption(const std::string& text);
    bool Pressed() const { return FPressed; }
    void SetPressed(bool pressed);
    TCheckBox* PanelCheckBox() const { return FCheck; }
    TFSPanel* TextPanel() const { return FText; }
    TCommandElement* AllElement() const { return FAll.get(); }
    TBaseElement* ListElement() const { return FList.get(); }
    TNotifyEvent OnPressed;

    void FillPickList(TPopupTreeView* tree, TElements& list) override;
    void SelectCommand(TObject* owner, TCommandElement* command) override;
    void DoSelected(TObject* ownerControl, TBaseElement* element) override;
    void SetElementList(const TElements&) override {}

private:
    void TextClick(TObject* sender);
    std::string FEmptyCaption;
    bool FPressed = false;
    TCheckBox* FCheck = nullptr;
    TFSPanel* FText = nullptr;
    std::unique_ptr<TCommandElement> FAll;
    std::unique_ptr<TBaseElement> FList;
};
