#pragma once
// TAttentionOnCmp: one attention mark (a kind and an optional note) that a
// conversation, a task or a note carries: "Не забыть!" (1), "Важно!" (2) or
// "Пометка" (3). It drives a speed button that shows the mark's picture and
// text and opens the mark popup (TAttentionOnPanel) when clicked, and keeps
// the mark in a server-kept object of the user under a key its window
// chooses (the stored form of MarkValues.h).
//
// GetAttentionFolderMenuItem gives the hot-button menu's folders of kinds 2
// and 3.
//
// GUI thread only.

#include <cstdint>
#include <string>

#include "controls/DropDownForms.h"
#include "controls/MarkButtonCmp.h"

class TMenuItem;
class TOnlineObjInfo;
class TPopupMenu;
class TRadioButton;
class TWTButton;
class TWTRichEdit;
class TWTSpeedButton;

class TAttentionOnCmp : public TMarkButtonCmp {
public:
    explicit TAttentionOnCmp(TComponent* AOwner = nullptr);
    ~TAttentionOnCmp() override;

    uint8_t MarkKind() const { return FKind; }
    const std::string& MarkText() const { return FText; }
    const std::string& PreviousText() const { return FPreviousText; }
    // Nothing when kind and text are both unchanged; Store writes the
    // stored value (with storage and key).
    void SetMark(uint8_t Kind, const std::string& Text, bool Store);
    void ClearMark(bool Store = true) { SetMark(0, std::string(), Store); }

    void SetButton(TWTSpeedButton* Button);

    void LoadFromStorage() override;
    void Changed(bool Store);
    void UpdateButton() override;
    void ButtonClick(TObject* Sender) override;

    TNotifyEvent OnChange;

private:
    std::string FPreviousText;
    std::string FText;
    uint8_t FKind = 0;
};

// The mark popup: three kinds, the note, and "Удалить пометку", "OK" and
// "Отмена". Owned by its mark.
class TAttentionOnPanel : public TDropPanel {
public:
    explicit TAttentionOnPanel(TComponent* AOwner);
    ~TAttentionOnPanel() override;

    void PrepareMarkPanel(TControl* Content);
    // 1 "Не забыть!", 2 "Важно!", else 3.
    uint8_t SelectedKind() const;
    void MarkPanelClick(TObject* Control);

    TRadioButton* RemindRadio = nullptr;     // "Не забыть!"
    TRadioButton* ImportantRadio = nullptr;  // "Важно!"
    TRadioButton* NoteRadio = nullptr;       // "Пометка"
    TWTButton* DeleteButton = nullptr;
    TWTButton* OkButton = nullptr;
    TWTButton* CancelButton = nullptr;
    TWTRichEdit* TextEdit = nullptr;

protected:
    void Paint() override;
};

// The hot-button menu the folders go into (the hot bar registers its menu;
// nullptr: none). Free notification keeps it current.
void SetAttentionFolderMenu(TPopupMenu* Menu);
TPopupMenu* AttentionFolderMenu();
// The folder of a mark kind in that menu: kind 2 "miAOFolder2" "Важные",
// kind 3 "miAOFolder3" "Пометки", made at the menu's top level when
// missing; nullptr for other kinds, without a menu or on any error.
TMenuItem* GetAttentionFolderMenuItem(int Kind);
