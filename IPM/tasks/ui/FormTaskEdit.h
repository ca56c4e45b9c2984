#pragma once
// TFormTaskEdit: the modal dialog with which a participant changes one
// task in one of seven modes (a message's text, the parameters, the stage
// when closing, postponing, the stage of an open task, reopening). The
// widgets read from and write into TTaskEditState, which decides the
// panels, the stage choices and the message of the changes; the dialog
// sends nothing.
//
// GUI thread only. Texts are windows-1251.

#include <memory>
#include <string>
#include <vector>

#include "IPM/tasks/TaskEditState.h"
#include "platform/ui/forms.h"

class TBaseCatalogClient;
class TBaseCatContainer;
class TBaseCatView;
class TBaseElement;
class TButton;
class TCatEdit;
class TCatGroup;
class TCheckBox;
class TComboBox;
class TDateTimePicker;
class TEdit;
class TLabel;
class TMemo;
class TPanel;
class TRadioButton;

class TFormTaskEdit : public TForm {
 public:
  explicit TFormTaskEdit(TComponent* owner);
  ~TFormTaskEdit() override;

  // Prepares the dialog for the task in the mode; centred over the owner
  // window when one is given.
  void Setup(TCustomForm* ownerWindow, const TTaskMsg& task, TBaseCatalogClient* catalog, int mode, int userId,
             int rights, const std::vector<int>& participants, const std::string& keywords, int itemTotal,
             int itemDone);
  void SetText(const std::string& text);
  std::string GetText() const;
  // The widgets' values into the state, then the state's message.
  const TXMLTaskMsg& BuildMessage();
  TTaskEditState& State() { return FState; }
  // OK: the watching question (through TaskWindowDialogs) and the modal
  // result; false when the dialog stays open.
  bool OkClick();

  TPanel *PanelMainParam = nullptr, *PanelStatusOfDone = nullptr, *panelDateStart = nullptr,
         *panelDateBegin = nullptr, *panelDateEnd = nullptr, *PanelComment = nullptr, *pAction = nullptr;
  // Customer and executor: users of the catalogue; the category: a pick
  // list of the task categories; the tags: keywords; the co-participants:
  // users checked in the catalogue's tree.
  TCatEdit *catCustomer = nullptr, *catExecutor = nullptr, *catCategory = nullptr, *catTag = nullptr;
  TCatGroup* CatGroupSpec = nullptr;
  class TTaskPriorityBox* cbePriority = nullptr;
  TCheckBox *chExtendedRight = nullptr, *chExParEdit = nullptr, *chPrivate = nullptr, *chAskDeadline = nullptr;
  std::vector<TRadioButton*> StageButtons;
  TCheckBox *chDateStart = nullptr, *chDateBegin = nullptr, *chDateEnd = nullptr;
  TDateTimePicker *sbDateStart = nullptr, *sbDateBegin = nullptr, *sbDateEnd = nullptr;  // the days
  TDateTimePicker *tmDateStart = nullptr, *tmDateBegin = nullptr, *tmDateEnd = nullptr;  // the times of day
  TLabel* plComment = nullptr;
  class TWTRichEdit* Editor = nullptr;
  // Drops into the comment: elements and text from inside the program,
  // text and files from outside.
  class TEditorDropHandler* EditorDrop = nullptr;
  class TIPMRichEditCOMDrop* EditorComDrop = nullptr;
  TButton *bOk = nullptr, *bCancel = nullptr;

 private:
  void ReadWidgets();
  void AskDeadlineClick(TObject*);
  void OkButtonClick(TObject*);
  void Resized(TObject*);
  void FormKeyDown(TObject*, uint16_t& key, TShiftState shift);
  void EditorKeyDown(TObject*, uint16_t& key, TShiftState shift);
  // The customer and executor pickers take users only.
  void UsersOnly(TBaseCatView*, TBaseElement* element, bool& allowed);
  // The user ids checked in CatGroupSpec.
  std::vector<int> CheckedSpectators() const;

  TTaskEditState FState;
  TBaseCatalogClient* FCatalog = nullptr;
  uint64_t FLastEnterTick = 0;  // the send-key logic's last Enter
};
