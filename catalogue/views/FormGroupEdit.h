#pragma once
// The group edit dialog: composes an ordered list of catalogue elements,
// the catalogue tree on the left, the composed list on the right, arrow
// buttons between them. The client uses it to edit the favourite elements
// of a catalogue view. One instance per process, made on first use and
// freed when it closes or when its container goes.
//
// GUI thread only.

#include "catalogue/views/BaseCatView.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"

class TCatTree;
class TImageListBox;
class TWTSpeedButton;

class TFormGroupEdit : public TForm {
public:
    TFormGroupEdit(TComponent* owner, TBaseCatContainer* container);
    ~TFormGroupEdit() override;

    void Setup(TBaseCatContainer* container, const TCatalogIDs& catalogs, const TCatalogIDs& active,
               const TCatalogIDs& toggle, int imageIndex, const TElements* initial, TNotifyEvent onSave,
               bool show);
    // The container is going: the dialog goes with it.
    void ContainerGone();

    TCatTree* Tree() const { return FTree; }
    TImageListBox* ListBox() const { return FList; }
    TPanel* RightPanel() const { return FRight; }
    const TElements& Starting() const { return FStarting; }
    const TElements& Composed() const { return FComposed; }
    TButton* SaveButton() const { return FSave; }
    TButton* CancelButton() const { return FCancelBtn; }
    TButton* HelpButton() const { return FHelp; }
    TWTSpeedButton* UpButton() const { return FUp; }
    TWTSpeedButton* DownButton() const { return FDown; }
    TWTSpeedButton* AddButton() const { return FAdd; }
    TWTSpeedButton* RemoveButton() const { return FRemove; }
    TMenuItem* AddItem() const { return FMenuAdd; }
    TMenuItem* RemoveItem() const { return FMenuRemove; }

    void AddSelected();
    void RemoveSelected();
    void MoveSelected(int delta);
    void Save();
    // Updates the menu items as its opening does.
    void UpdateMenu();
    // The right panel's width at the last closing (0: never closed).
    static int LastRightWidth();

protected:
    void DoClose(TCloseAction& Action) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;

private:
    void Clicked(TObject* sender);
    void ListDblClick(TObject* sender);
    void ListImage(TObject* sender, TObject* item, int& index);
    void TreeDblClick(TObject* sender);
    void TreeKeyUp(TObject* sender, uint16_t& key, TShiftState shift);
    void ListKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
    void ListMouseDown(TObject* sender, TMouseButton button, TShiftState shift, int x, int y);
    void ListMoved(TObject* sender, int from, int to, bool& allow);
    void ListDragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept);
    void ListDragDrop(TObject* sender, TObject* source, int x, int y);
    void ListEnterExit(TObject* sender);
    void MenuPopup(TObject* sender);
    void StripMouseDown(TObject* sender, TMouseButton button, TShiftState shift, int x, int y);
    void StripMouseMove(TObject* sender, TShiftState shift, int x, int y);
    void StripMouseUp(TObject* sender, TMouseButton button, TShiftState shift, int x, int y);
    void FillList();
    void SelectRow(int row);
    TBaseElement* TreeSelection() const;

    TBaseCatContainer* FContainer;
    TCatTree* FTree = nullptr;
    TPanel* FBottom = nullptr;
    TPanel* FRight = nullptr;
    TPanel* FStrip = nullptr;
    TPanel* FListPanel = nullptr;
    TImageListBox* FList = nullptr;
    TButton* FSave = nullptr;
    TButton* FCancelBtn = nullptr;
    TButton* FHelp = nullptr;
    TWTSpeedButton* FUp = nullptr;
    TWTSpeedButton* FAdd = nullptr;
    TWTSpeedButton* FRemove = nullptr;
    TWTSpeedButton* FDown = nullptr;
    TPopupMenu* FMenu = nullptr;
    TMenuItem* FMenuAdd = nullptr;
    TMenuItem* FMenuRemove = nullptr;
    TElements FStarting;
    TElements FComposed;
    TNotifyEvent FOnSave;
    bool FDragging = false;
    int FDragStartX = 0;
    int FDragStartWidth = 0;
    bool FHoldsImages = false;
};
