// The smiley picker of the message window (see Smiles.h): kept apart from
// the table so that text rendering needs no toolkit buttons.

#include <algorithm>

#include "SDK/gui/ImageRegistry.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "richformat/BBRender.h"
#include "richformat/Smiles.h"

TSmilePanel::TSmilePanel(TComponent* AOwner, TSmileButton* owner) : TDropPanel(AOwner), Owner(owner)
{
    // InitContent fills, sizes and places both parts. Here they only get their owner and parent.
    LeftPart = new TPanel(this);
    LeftPart->SetBevelOuter(bvNone);
    LeftPart->SetParent(this);
    RightPart = new TPanel(this);
    RightPart->SetBevelOuter(bvNone);
    RightPart->SetParent(this);
}

TSmileButton::TSmileButton(TComponent* AOwner) : TBaseDropDownCnt(AOwner)
{
    // The table pointer stays valid for the lifetime of this object because the reference counted
    // here is given back only in the destructor. The image reference on the next line is paired
    // the same way.
    FTable = AcquireSmiles();
    AddRefRecourceImages();
}

TSmileButton::~TSmileButton()
{
    // Detaching clears the handlers on the speed button, so a button that outlives this object
    // cannot call into it.
    SetButton(nullptr);
    SetEdit(nullptr);
    RemoveRefRecourceImages();
    ReleaseSmiles();
}

void TSmileButton::Notification(TComponent* AComponent, TOperation Operation)
{
    TBaseDropDownCnt::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    // A component on its way out only has its pointer nulled. Its handlers are left alone, and
    // PickerClick then passes a null edit, which InsertSmile ignores.
    if (AComponent == FSpeedButton)
        FSpeedButton = nullptr;
    if (AComponent == FEdit)
        FEdit = nullptr;
}

void TSmileButton::ButtonClick(TObject*) { DropDown(); }

void TSmileButton::SetButton(TWTSpeedButton* button)
{
    if (button == FSpeedButton)
        return;
    // The previous button loses its handlers before the reference moves on, otherwise its clicks
    // would still open this picker.
    if (FSpeedButton) {
        FSpeedButton->OnClick = nullptr;
        FSpeedButton->OnMouseDown = nullptr;
    }
    ReplaceComponentRef(FSpeedButton, button);
    TBaseDropDownCnt::SetButton(button);
    if (!button)
        return;
    button->OnClick = TNotifyEvent(this, &TSmileButton::ButtonClick);
    button->SetAllowAllUp(true);
    button->SetCaption(std::string());
    // This extra reference covers only the block and is returned at its end. The constructor's own
    // reference remains until destruction.
    if (TResourceImages* images = AddRefRecourceImages()) {
        button->SetImages(images->ImageList());
        button->SetImageIndex(images->GetImageIndex("BTN_SMILE", 0));
        RemoveRefRecourceImages();
    }
    button->SetShowDropMark(true);
    button->SetAutoWidth(true);
    button->SetHint(W("Добавить смайл"));
    button->SetShowHint(true);
    button->SetFreeGroupIndex(43);
}

TControl* TSmileButton::CreateContent() { return new TSmilePanel(this, this); }

void TSmileButton::InitContent(TControl* content)
{
    auto* panel = dynamic_cast<TSmilePanel*>(content);
    if (!panel || !FTable)
        return;
    int size = 0;
    // Rows 0 to 3 select kinds 2 to 5. Further codes of a smiley have kind 1, match no row and so
    // get no button.
    for (int row = 0; row < 4; ++row) {
        int column = 0;
        for (int i = 0; i < FTable->Count(); ++i) {
            const TSmileInfo* info = FTable->Items(i);
            if (info->Kind != row + 2)
                continue;
            // Columns 0 to 4 go to the left part, later ones to the right, counted from 0 again.
            TPanel* part = column < 5 ? panel->LeftPart : panel->RightPart;
            auto* b = new TWTSpeedButton(panel);
            b->SetFlat(true);
            b->SetImages(FTable->Images.get());
            b->SetImageIndex(info->ImageIndex);
            b->SetShowCaption(false);
            b->SetHint(info->Code + " " + info->Caption);
            b->SetShowHint(true);
            // The tag is the table index, not the image index, since PickerClick passes it to
            // InsertSmile.
            b->SetTag(i);
            b->OnClick = TNotifyEvent(this, &TSmileButton::PickerClick);
            b->SetAutoWidth(true);
            b->SetParent(part);
            // The width is read once auto width and the parent are set, and is reused as the
            // height to make square cells. With a size of 24, column 3 of row 2 lands at x 72, y
            // 48.
            size = b->Width();
            b->SetHeight(size);
            int x = (column < 5 ? column : column - 5) * size;
            b->SetBounds(x, row * size, size, size);
            ++column;
        }
    }
    // Both parts must be fitted before they are placed, because the right part's position is
    // derived from the left part's final width.
    FitClientToChildren(panel->LeftPart);
    FitClientToChildren(panel->RightPart);
    panel->LeftPart->SetBounds(1, 1, panel->LeftPart->Width(), panel->LeftPart->Height());
    panel->RightPart->SetBounds(panel->LeftPart->Left() + panel->LeftPart->Width() + 1, 1,
                                panel->RightPart->Width(), panel->RightPart->Height());
    int h = std::max(panel->LeftPart->Height(), panel->RightPart->Height()) + 4;
    panel->SetClientWidth(panel->LeftPart->Width() + 2);
    panel->SetClientHeight(h);
}

void TSmileButton::PickerClick(TObject* Sender)
{
    try {
        auto* b = dynamic_cast<TControl*>(Sender);
        if (!b)
            return;
        // Insertion comes before closing. The form's result is the entry plus 1000, so entry 3
        // closes it with 1003.
        InsertSmile(FEdit, int(b->Tag()), FTable, !ShowSmileys);
        if (Form())
            Form()->CloseWithResult(TModalResult(b->Tag() + 1000));
    } catch (const std::exception&) {
        // A failed insertion leaves the edit as it was.
    }
}
