#pragma once
// The group style dialog: a contact-list group's font colour, font style
// and the backgrounds of its own row and of its members' rows, with a
// preview of the group's name. One dialog per group: asking again for the
// same group brings the open one forward. Closing frees it.
//
// GUI thread only.

#include <cstdint>
#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TBaseContactList;
class TBaseGroup;
class TBrdPanel;
class TChooseColor;
class TWTButton;
class TWTGroupBox;
class TWTSplitButton;

class TFormSetStyleForGroup : public TForm {
public:
    // The dialog of the group with that id; choosers at font colour 0 and
    // no backgrounds.
    TFormSetStyleForGroup(TComponent* owner, int32_t groupId);
    ~TFormSetStyleForGroup() override;

    TLabel* lResult = nullptr;
    TBrdPanel* bpResult = nullptr;
    TWTGroupBox* gbStyle = nullptr;
    TWTSplitButton* sbFontColor = nullptr;
    TWTSplitButton* sbBgColor = nullptr;
    TWTSplitButton* sbBgCntColor = nullptr;
    TCheckBox* chBold = nullptr;
    TCheckBox* chItalic = nullptr;
    TCheckBox* chUnderline = nullptr;
    TCheckBox* chStrikeOut = nullptr;
    TPanel* pButtons = nullptr;
    TWTButton* bOk = nullptr;
    TWTButton* bCancel = nullptr;

    TChooseColor* FontColor = nullptr;
    TChooseColor* BgColor = nullptr;
    TChooseColor* BgCntColor = nullptr;

    int32_t GroupId() const { return FGroupId; }
    // Takes the group's name and style into the controls and the preview.
    void LoadGroup(TBaseGroup* group, TBaseContactList* list);
    // The style bits the check boxes give (bold 1, italic 2, underline 4,
    // strike-out 8).
    uint8_t StyleBits() const;
    // Draws the preview from the controls.
    void UpdatePreview();
    // OK: the group gets the chosen style (saved and sent when it changed).
    void Apply();

private:
    void PlaceControls();
    void PlaceButtons(TObject* sender);
    void CheckClick(TObject* sender);
    void ColorChosen(TObject* sender);
    void ColorReset(TObject* sender);
    void FormClose(TObject* sender, TCloseAction& action);
    void bOkClick(TObject* sender);
    void bCancelClick(TObject* sender);

    int32_t FGroupId;
    TBaseContactList* FList = nullptr;
    int FUpdating = 0;  // setting the boxes from a group draws once, at the end
};

// The style dialog of the group: the open one for its id, else a new one;
// filled from the group, shown (restored when minimised) and brought to the
// front. nullptr without a group.
TFormSetStyleForGroup* ShowGroupStyle(TBaseGroup* group, TBaseContactList* list);
