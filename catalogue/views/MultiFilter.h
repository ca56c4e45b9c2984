#pragma once
// The element filters of the list views: TMultiFilter (one element picked
// in a compact picker, or a group of elements composed in a detail frame
// with a catalogue tree and a group list; its result is the elements of
// one catalogue that the pick or the group stands for), TSearchFilter (a
// typed text) and TOneElementFilter (one element picked in a TCatEdit).
//
// State items, after the base part (Allow): "IsGroup:", "Press:",
// "Focused:", "NoneGroupFocused:", "Group:" of the multi-filter, "Text:" of
// the search filter, "SelEl:" of the one-element filter. Elements are
// catalogue references ("nil" for none), lists joined by ",". A reference
// to an element the model does not hold is dropped; no placeholder is
// made.
//
// GUI thread only.

#include <string>

#include "catalogue/views/CatControls.h"
#include "catalogue/views/ListFilters.h"

class TFrameMultiFilter;
class TImageListBox;
class TMultiFilter;
class TWTCheckBox;
class TWTSystemButton;

using TFilterElementListEvent = TEvent<TObject*, TElements&>;

// ---------------------------------------------------------------- the detail frame

class TFrameMultiFilter : public TPanel {
public:
    TFrameMultiFilter(TComponent* owner, TMultiFilter* filter);
    ~TFrameMultiFilter() override;

    TCatTree* Tree() const { return FTree; }
    TImageListBox* GroupList() const { return FGroupList; }
    TCheckBox* ChooseBox() const { return FChoose; }
    TWTSpeedButton* AsGroupButton() const { return FAsGroup; }
    TWTSystemButton* CloseButton() const { return FClose; }
    TPanel* GroupPanel() const { return FGroupPanel; }
    TPanel* TitlePanel() const { return FTitle; }
    TPopupMenu* TreeMenu() const { return FTreeMenu; }
    TElements& Group() { return FGroup; }

    void AddToGroup(TBaseElement* element, int position);
    void RemoveFromGroup(TBaseElement* element);
    void ClearGroup();
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    // Rows from the group, then the group-changed event (once at the end of
    // an update when asked meanwhile).
    void Refresh();
    // The tree menu's opening: its items enabled as the state allows.
    void UpdateTreeMenu();
    TMenuItem* MenuItemByCaption(const std::string& caption) const;

    TNotifyEvent OnGroupChanged;
    TNotifyEvent OnCloseFrame;

private:
    void Clicked(TObject* sender);
    void GroupDblClick(TObject* sender);
    void TreeDblClick(TObject* sender);
    void TreeMenuPopup(TObject* sender);
    void ListDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept);
    void ListDragDrop(TObject* sender, TObject* source, int x, int y);
    void ListImage(TObject* sender, TObject* item, int& index);
    void TreeRepaint(TBaseCatView* view, TBaseCatContainer* container, TBaseElement* element);
    TMenuItem* AddMenuItem(TPopupMenu* menu, const std::string& caption, const std::string& shortcut);

    TMultiFilter* FFilter;
    TPanel* FTitle = nullptr;
    TWTSystemButton* FClose = nullptr;
    TPanel* FToolBar = nullptr;
    TCheckBox* FChoose = nullptr;
    TWTSpeedButton* FAsGroup = nullptr;
    TPanel* FGroupPanel = nullptr;
    TImageListBox* FGroupList = nullptr;
    TWTSpeedButton* FAddButton = nullptr;
    TWTSpeedButton* FRemoveButton = nullptr;
    TWTSpeedButton* FClearButton = nullptr;
    TCatTree* FTree = nullptr;
    TPopupMenu* FTreeMenu = nullptr;
    TPopupMenu* FListMenu = nullptr;
    TMenuItem* FCardItem = nullptr;
    TMenuItem* FChooseItem = nullptr;
    TMenuItem* FSearchItem = nullptr;
    TMenuItem* FShowItem = nullptr;
    TMenuItem* FAddItem = nullptr;
    TMenuItem* FRemoveItem = nullptr;
    TMenuItem* FClearItem = nullptr;
    TMenuItem* FCollapseItem = nullptr;
    TMenuItem* FListRemoveItem = nullptr;
    std::vector<std::pair<std::string, TMenuItem*>> FActionItems;
    TElements FGroup;
    int FUpdateCount = 0;
    int FRefreshes = 0;
    bool FHoldsImages = false;
};

// ---------------------------------------------------------------- TMultiFilter

class TMultiFilter : public TBaseFilter {
public:
    TMultiFilter(const std::string& name, TComponent* owner, TWinControl* pickerParent, TWinControl* framePanel,
                 int tag = 0);
    ~TMultiFilter() override;

    TCatPanel* Picker() const { return FPicker; }
    TFrameMultiFilter* Frame() const { return FFrame; }
    const TElements& Results() const { return FResults; }
    int ResultCatalog = kCatUsers;
    int Tag = 0;
    TNotifyEvent OnFrameShown;

    void SetCaption(const std::string& text);
    const std::string& Caption() const { return FCaption; }
    void SetCatalogContainer(TBaseCatContainer* container);
    TBaseCatContainer* CatalogContainer() const { return FContainer; }
    void SetOwnImageIndex(int index);
    void SetOnFilterElementList(TFilterElementListEvent handler);
    bool SelectsOnly(TBaseElement* element);
    bool InGroupMode() const;
    bool GroupActive() const;
    void UpdateResults(TObject* sender = nullptr);

    virtual void ElementSelected(TBaseCatView* view, TObject* ownerControl, TBaseElement* element);
    virtual bool GetAsGroup() { return InGroupMode(); }
    virtual void SetAsGroup(bool on);

    void DragOver(TObject* source, TObject* target, bool& accept, TDragState state, int x, int y) override;
    void DragDrop(TObject* source, int x, int y) override;
    void DoChange() override;
    void SetStateItem(const std::string& key, const std::string& value) override;
    bool IsActive() override;
    void Reset() override;
    std::string SaveState() override;
    std::string GetDescription() override;

    // The drop's elements for a target control: those the tree offers,
    // without the group's own for a drop on the group list.
    void CollectDropElements(TObject* source, TObject* target, TElements& out);
    // A drop of source onto one of the filter's controls at y.
    void DropOn(TObject* source, TObject* target, int y);

private:
    void PickerPressed(TObject* sender);
    void PickerBoxClick(TObject* sender);
    void FrameBoxClick(TObject* sender);
    void FrameClosed(TObject* sender);
    void FilterList(TObject* sender, TElements& list);
    void ControlDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept);
    void ControlDragDrop(TObject* sender, TObject* source, int x, int y);

    bool FLastGroupActive = false;
    int FLastGroupCount = 0;
    TBaseElement* FLastFocused = nullptr;
    TBaseElement* FLastOwner = nullptr;
    TElements FResults;
    bool FInChange = false;
    bool FEcho = false;
    TCatPanel* FPicker = nullptr;
    TFrameMultiFilter* FFrame = nullptr;
    TBaseCatContainer* FContainer = nullptr;
    std::string FCaption;
    TFilterElementListEvent FOnFilterElementList;
};

// ---------------------------------------------------------------- filters with an on/off box

// A filter whose on/off control is a check box it binds itself.
class TCheckBoxFilter : public TBaseFilter {
public:
    using TBaseFilter::TBaseFilter;
    ~TCheckBoxFilter() override;
    TCheckBox* CheckBox() const { return FCheck; }

protected:
    // Unbinds the old box; the new one becomes the on/off control: a click
    // runs `click`, no tab stop, the hint "Включить/Выключить фильтр".
    void BindCheckBox(TCheckBox* box, TNotifyEvent click);
    void Notification(TComponent* AComponent, TOperation Operation) override;
    TCheckBox* FCheck = nullptr;
};

// ---------------------------------------------------------------- TSearchFilter

class TSearchFilter : public TCheckBoxFilter {
public:
    explicit TSearchFilter(const std::string& name);
    ~TSearchFilter() override;

    void SetEdit(TFSEdit* edit);
    TFSEdit* Edit() const { return FEdit; }
    void SetCheckBox(TCheckBox* box);
    TWinControl* FocusTree = nullptr;
    void SetText(const std::string& text);
    const std::string& Text() const { return FText; }
    std::string GetSearchTextUpper();
    std::string GetSearchTextLower();
    void EditChange(TObject* sender);

    void DoChange() override;
    void SetStateItem(const std::string& key, const std::string& value) override;
    bool IsActive() override;
    std::string SaveState() override;
    std::string GetDescription() override;
    void DragOver(TObject* source, TObject* target, bool& accept, TDragState state, int x, int y) override;
    void DragDrop(TObject* source, int x, int y) override;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void EditKeyPress(TObject* sender, char& key);
    void ControlDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept);
    void ControlDragDrop(TObject* sender, TObject* source, int x, int y);
    void ControlMouseMove(TObject* sender, TShiftState shift, int x, int y);
    TFSEdit* FEdit = nullptr;
    std::string FText;
    std::string FLastText;
    bool FSetting = false;
};

// An edit, a check box 18 wide and (spacer > 0) an empty label of that
// width, owned by and placed in the container.
void AddSearchFilterControls(TSearchFilter* filter, TWinControl* container, int spacerWidth);

// ---------------------------------------------------------------- TOneElementFilter

class TOneElementFilter : public TCheckBoxFilter {
public:
    explicit TOneElementFilter(const std::string& name);
    ~TOneElementFilter() override;

    void SetCatEdit(TCatEdit* edit);
    TCatEdit* CatEdit() const { return FEdit; }
    void SetCheckBox(TCheckBox* box);
    void SetElement(TBaseElement* element);
    TBaseElement* Element() const { return FElement; }
    void SetOnFilterElementList(TFilterElementListEvent handler);

    void DoChange() override;
    void SetStateItem(const std::string& key, const std::string& value) override;
    bool IsActive() override;
    std::string SaveState() override;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ElementPicked(TBaseCatView* view, TObject* owner, TBaseElement* element);
    void CommandPicked(TObject* sender);
    void BoxClick(TObject* sender);
    void FilterList(TObject* sender, TElements& list);
    TCatEdit* FEdit = nullptr;
    TBaseElement* FElement = nullptr;
    bool FInSet = false;
    TFilterElementListEvent FOnFilterElementList;
    TBaseElement* FLastElement = nullptr;
};

// ---------------------------------------------------------------- layout and text functions

int GetChildControlsRight(TWinControl* control);
std::string TrimTrailingEllipsis(const std::string& text);
std::string GetControlText(TObject* control);
int MeasureTextWidth(TFont* font, const std::string& text);
