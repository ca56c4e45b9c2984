#pragma once
// The client's twenty smileys: short text codes such as ":-)" that stay
// text in stored messages and show as small pictures. The process-wide
// table (codes, captions, pictures of the "SMILES" strip), the insertion
// of a smiley into an edit (a picture in a rich edit, else its code), and
// the reading of a rich edit's text with its smiley pictures written as
// their codes again.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "controls/DropDownForms.h"
#include "platform/ui/graphics.h"

class TCustomEdit;
class TRichEdit;
class TWTSpeedButton;
class TSmileButton;

class TSmileInfo : public TObject {
public:
    int ImageIndex = -1;  // frame in the table's image list
    std::string Code;
    std::string Caption;
    // 2 to 5: the picker row + 2, for the first code of a smiley; 1 for
    // each further code, recognised in text but not offered in the picker.
    uint8_t Kind = 1;
};

class TSmiles : public TComponent {
public:
    TSmiles();
    ~TSmiles() override;

    std::string FirstChars;  // every character that begins some code, once
    std::unique_ptr<TImageList> Images;
    std::vector<std::unique_ptr<TSmileInfo>> Smiles;
    int References = 0;

    int Count() const { return int(Smiles.size()); }
    TSmileInfo* Items(int index) const;
    // The next code at or after the 1-based start: its position, index the
    // entry; index -1 and the position after the end when there is none.
    // Codes compare case-sensitively; earlier entries win at one position.
    int FindNext(const std::string& text, int start, int& index) const;
    // Takes the text up to and including the next code off the text: before
    // is the text in front of it, index the entry (-1 and the whole text as
    // before when there is none).
    void NextPiece(std::string& text, int& index, std::string& before) const;
};

// Makes the table on first use and counts a reference.
TSmiles* AcquireSmiles();
// Drops a reference; frees the table at 0.
void ReleaseSmiles();
// The table, or nullptr, without a reference.
TSmiles* GetSmiles();

// Inserts smiley `index` at the edit's caret: as a picture carrying the
// index into a rich edit (unless plain, or the frame is missing), else as
// its code in place of the selection. An index outside the table does
// nothing.
void InsertSmile(TCustomEdit* edit, int index, TSmiles* table, bool plain);

// A range of an edit's text (length < 0: to the end, 0: empty) with the
// smiley pictures of a rich edit written as their codes.
void GetEditTextWithSmileCodes(TCustomEdit* edit, int start, int length, std::string& text);

// Copy and cut handlers for a message edit holding smileys (its OnCopy and
// OnCut): the selection goes to the clipboard with the codes in place of
// the pictures; cut also clears the selection.
void SmileEditCopy(TRichEdit* edit, TObject* sender, bool& handled);
void SmileEditCut(TRichEdit* edit, TObject* sender, bool& handled);

// The picker's drop-down content: two parts holding a button per smiley.
class TSmilePanel : public TDropPanel {
public:
    TSmilePanel(TComponent* AOwner, TSmileButton* owner);
    TSmileButton* Owner = nullptr;
    TPanel* LeftPart = nullptr;
    TPanel* RightPart = nullptr;
};

// The smiley picker of the message window: a speed button that drops down
// four rows of smileys and inserts the chosen one into the edit (a
// picture, or its code when ShowSmileys is off).
class TSmileButton : public TBaseDropDownCnt {
public:
    explicit TSmileButton(TComponent* AOwner = nullptr);
    ~TSmileButton() override;

    TWTSpeedButton* Button() const { return FSpeedButton; }
    void SetButton(TWTSpeedButton* button);
    TCustomEdit* Edit() const { return FEdit; }
    void SetEdit(TCustomEdit* edit) { ReplaceComponentRef(FEdit, edit); }

    TControl* CreateContent() override;
    void InitContent(TControl* content) override;
    // A picker button's click (Sender: the button, Tag: the entry).
    void PickerClick(TObject* Sender);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ButtonClick(TObject* Sender);
    TWTSpeedButton* FSpeedButton = nullptr;
    TCustomEdit* FEdit = nullptr;
    TSmiles* FTable = nullptr;
};
