/*
 * Holds an attention mark, a kind from 1 to 3 (0 for none) with an optional note, and shows it on
 * a speed button. A click opens a popup panel, which finds its component through Owner() and hands
 * the choice back with SetMark or ClearMark. SetMark updates the button, fires OnChange and, if
 * asked, writes the storage tag; loading takes the same path without writing back. Separately, one
 * menu registered for the whole process gets folder items for kinds 2 and 3, created on first
 * request.
 */
#include "controls/AttentionMarks.h"

#include <algorithm>

#include <QTextEdit>

#include "SDK/gui/ImageRegistry.h"
#include "controls/EditorHooks.h"
#include "controls/ExPopupMenu.h"
#include "controls/MarkValues.h"
#include "controls/WTButton.h"
#include "controls/WTRichEdit.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"
#include "session/OnlineObjects.h"

namespace {

constexpr int kMarkGroupStart = 34;
constexpr int kMarkButtonMaxWidth = 100;
const char kStrip[] = "BTN_ATTENTION_ON";

// Keeps the registered folder menu current when it is freed.
class TFolderMenuWatch : public TComponent {
public:
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TComponent::Notification(AComponent, Operation);
        // Without this the pointer would dangle after the menu is freed, and
        // GetAttentionFolderMenuItem would search a dead object.
        if (Operation == opRemove && AComponent == Menu) Menu = nullptr;
    }
    TPopupMenu* Menu = nullptr;
};

TFolderMenuWatch& Watch()
{
    static TFolderMenuWatch* watch = new TFolderMenuWatch;  // lives with the process
    return *watch;
}

}  // namespace

// ---------------------------------------------------------------- TAttentionOnCmp

TAttentionOnCmp::TAttentionOnCmp(TComponent* AOwner) : TMarkButtonCmp(AOwner) {}

TAttentionOnCmp::~TAttentionOnCmp()
{
    // An exception leaving a destructor would end the program, so a failure while detaching the
    // button is swallowed.
    try {
        SetButton(nullptr);
    } catch (...) {
    }
}

void TAttentionOnCmp::SetButton(TWTSpeedButton* Button)
{
    // Has to run before TakeButton, while FButton still names the old button. Setting the same
    // button again leaves its menu alone.
    if (Button != FButton && FButton) FButton->SetPopupMenu(nullptr);
    if (!TakeButton(Button, kStrip, kMarkGroupStart)) return;
    FButton->SetShowHint(true);
    UpdateButton();
}

void TAttentionOnCmp::SetMark(uint8_t Kind, const std::string& Text, bool Store)
{
    // An unchanged mark causes no redraw, no OnChange and no write. FPreviousText moves only with
    // the text: going from "a" to "b" stores "a", and a later change of kind alone keeps it.
    if (Kind == FKind && Text == FText) return;
    FKind = Kind;
    if (Text != FText) {
        FPreviousText = FText;
        FText = Text;
    }
    UpdateButton();
    Changed(Store);
}

void TAttentionOnCmp::LoadFromStorage()
{
    if (!FStorage || FStorageKey.empty()) return;
    uint8_t kind = 0;
    std::string text;
    ParseAttentionValue(FStorage->Tags().ReadValue(FStorageKey), kind, text);
    // Store is false because the value has just come from the storage. OnChange still fires if the
    // mark differs from the current one.
    SetMark(kind, text, false);
}

void TAttentionOnCmp::Changed(bool Store)
{
    // The handler runs before the write, and the stored value is formatted afterwards, so a mark
    // changed inside the handler is what gets stored.
    if (OnChange) OnChange(this);
    if (Store && FStorage && !FStorageKey.empty())
        FStorage->Tags().SetValue(FStorageKey, FormatAttentionValue(FKind, FText));
}

void TAttentionOnCmp::UpdateButton()
{
    if (!FButton) return;
    // Each kind has two frames, the odd one for a mark with a note: kind 2 gives 4 without text
    // and 5 with it. No mark is frame 0, even if text is left.
    const int frame = FKind ? FKind * 2 + (FText.empty() ? 0 : 1) : 0;
    FButton->SetImageIndex(GetResImageIndex(kStrip, frame));
    FButton->SetDown(FKind != 0);
    FButton->SetCaption(AttentionCaption(FText));
    FButton->SetHint(FKind != 0 && !FText.empty() ? FText : W("Установить/Снять пометку"));
    // A long note is cut on the button; the hint keeps it whole.
    if (FButton->Width() > kMarkButtonMaxWidth) FButton->SetWidth(kMarkButtonMaxWidth);
}

void TAttentionOnCmp::ButtonClick(TObject*)
{
    if (!FButton || !CanOpenDropDown(FButton)) {
        // The popup cannot open now, so the button is set back to show the current mark.
        UpdateButton();
        return;
    }
    // The panel must be owned by this component, because its handlers look for the mark through
    // Owner(). Its controls are created later, in PrepareMarkPanel.
    auto* panel = new TAttentionOnPanel(this);
    TFormDropDown* form = ShowDropDownForm(this, FButton, panel, kDropAlignLeft,
                                           TPrepareContentEvent(panel, &TAttentionOnPanel::PrepareMarkPanel));
    KeepDropDownForm(form);
}

// ---------------------------------------------------------------- the popup

TAttentionOnPanel::TAttentionOnPanel(TComponent* AOwner) : TDropPanel(AOwner) {}

TAttentionOnPanel::~TAttentionOnPanel()
{
    // Undoes the registration made in PrepareMarkPanel, while the edit still exists: child
    // components are released only after this body. The edit is null if the panel was never
    // prepared.
    if (TextEdit) UnregisterRichEdit(TextEdit);
}

uint8_t TAttentionOnPanel::SelectedKind() const
{
    if (RemindRadio && RemindRadio->Checked()) return 1;
    if (ImportantRadio && ImportantRadio->Checked()) return 2;
    // Also the answer when no radio button exists. The result is never 0, so OK cannot remove a
    // mark; only the delete button does.
    return 3;
}

void TAttentionOnPanel::PrepareMarkPanel(TControl*)
{
    SetColor(static_cast<TColor>(0xEDF0F1));
    if (auto* form = dynamic_cast<TFormDropDown*>(Parent()))
        form->OnReleaseAnchor = TNotifyEvent(this, &TAttentionOnPanel::MarkPanelClick);

    uint8_t kind = 3;
    // A new mark starts as kind 3 with the text selected in the active editor; an existing mark
    // replaces both.
    std::string text = ActiveSelText();
    if (auto* owner = dynamic_cast<TAttentionOnCmp*>(Owner()); owner && owner->MarkKind() > 0) {
        kind = owner->MarkKind();
        text = owner->MarkText();
    }
    TImageList* images = GetResImageList();
    // Leaves a column for the icons Paint draws: with 16-pixel images x is 28 and an icon starts
    // at 28 - 16 - 6 = 6.
    const int x = (images ? images->Width() : 0) + 12;
    Canvas()->Font->Assign(*Font());
    const int radioWidth = 8 * Canvas()->TextWidth("W");

    auto radio = [&](const char* Caption, int Top, bool Checked, int Frame) {
        auto* r = new TRadioButton(this);
        r->SetParent(this);
        r->SetCaption(W(Caption));
        r->SetBounds(x, Top, radioWidth, r->Height());
        r->SetChecked(Checked);
        // Paint reads the image index from the tag. A double click on a radio button goes to the
        // same handler as OK, so it selects and confirms at once.
        r->SetTag(GetResImageIndex(kStrip, Frame));
        r->OnDblClick = TNotifyEvent(this, &TAttentionOnPanel::MarkPanelClick);
        return r;
    };
    NoteRadio = radio("Пометка", 6, kind == 3, 6);
    ImportantRadio = radio("Важно!", NoteRadio->Top() + NoteRadio->Height() + 3, kind == 2, 4);
    RemindRadio = radio("Не забыть!", ImportantRadio->Top() + ImportantRadio->Height() + 3, kind == 1, 2);

    TextEdit = new TWTRichEdit(this);
    TextEdit->SetParent(this);
    TextEdit->SetPlainTextClipboard(true);
    RegisterRichEdit(TextEdit);
    // A vertical scroll bar when needed and no frame of its own: the panel
    // frames the popup.
    TextEdit->TextEdit()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    TextEdit->TextEdit()->setFrameShape(QFrame::NoFrame);
    const int editLeft = x + radioWidth + 3;
    // The edit ends level with the last radio button. With buttons 17 high the tops are 6, 26 and
    // 46, the bottom is 63 and the edit is 57 high.
    TextEdit->SetBounds(editLeft, 6, 250, RemindRadio->Top() + RemindRadio->Height() - 6);
    TextEdit->SetAutoUrlDetect(true);
    TextEdit->SetText(text);
    SetClientWidth(TextEdit->Left() + TextEdit->Width() + 6);

    const int top = TextEdit->Top() + TextEdit->Height() + 12;
    auto button = [&](const std::string& Caption) {
        auto* b = new TWTButton(this);
        b->SetParent(this);
        b->SetCaption(Caption);
        b->SetTop(top);
        b->OnClick = TNotifyEvent(this, &TAttentionOnPanel::MarkPanelClick);
        return b;
    };
    DeleteButton = button(W("Удалить пометку"));
    DeleteButton->SetImages(images);
    DeleteButton->SetImageIndex(GetResImageIndex("BTN_DELETE", 0));
    DeleteButton->SetBounds(6, top, DeleteButton->GetAutoWidth() + 4, DeleteButton->Height());
    OkButton = button("OK");
    CancelButton = button(W("Отмена"));
    // Both buttons take the wider of the two widths and are placed from the right edge, so the
    // client width must already be set.
    const int width = std::max(OkButton->GetAutoWidth(), CancelButton->GetAutoWidth()) + 4;
    CancelButton->SetBounds(ClientWidth() - 6 - width, top, width, CancelButton->Height());
    OkButton->SetBounds(CancelButton->Left() - 6 - width, top, width, OkButton->Height());
    SetClientHeight(OkButton->Top() + OkButton->Height() + 6);
}

void TAttentionOnPanel::MarkPanelClick(TObject* Control)
{
    auto* owner = dynamic_cast<TAttentionOnCmp*>(Owner());
    if (!owner || !Control) return;
    // The drop-down form itself arrives here through OnReleaseAnchor. That only refreshes the
    // anchor button and leaves the mark as it is.
    if (dynamic_cast<TFormDropDown*>(Control)) {
        owner->UpdateButton();
        return;
    }
    auto* control = dynamic_cast<TControl*>(Control);
    if (Control == DeleteButton) {
        owner->ClearMark(true);
        CloseParentForm(control, 1);
    } else if (Control == OkButton || Control == RemindRadio || Control == ImportantRadio || Control == NoteRadio) {
        // Kind and text are read before the form is closed, since the panel's controls may not
        // outlive it.
        owner->SetMark(SelectedKind(), TextEdit ? TextEdit->Text() : std::string(), true);
        CloseParentForm(control, 1);
    } else if (Control == CancelButton) {
        CloseParentForm(control, 2);
    }
}

void TAttentionOnPanel::Paint()
{
    TDropPanel::Paint();
    TImageList* images = GetResImageList();
    if (!images) return;
    for (TRadioButton* r : {NoteRadio, ImportantRadio, RemindRadio}) {
        // The radio buttons are null until PrepareMarkPanel has run, and a negative tag means no
        // image was found.
        if (!r || r->Tag() < 0) continue;
        images->Draw(Canvas(), r->Left() - images->Width() - 6, r->Top() + (r->Height() - images->Height()) / 2,
                     static_cast<int>(r->Tag()));
    }
}

// ---------------------------------------------------------------- folders

void SetAttentionFolderMenu(TPopupMenu* Menu) { Watch().ReplaceComponentRef(Watch().Menu, Menu); }

TPopupMenu* AttentionFolderMenu() { return Watch().Menu; }

// Returns null for other kinds, without a registered menu or after an exception, so callers must
// check. The lookup by name makes repeated calls return the same item instead of adding another.
TMenuItem* GetAttentionFolderMenuItem(int Kind)
{
    try {
        if (Kind != 2 && Kind != 3) return nullptr;
        TPopupMenu* menu = Watch().Menu;
        if (!menu) return nullptr;
        const std::string name = Kind == 2 ? "miAOFolder2" : "miAOFolder3";
        if (auto* found = dynamic_cast<TMenuItem*>(menu->FindComponent(name))) return found;
        // Owned by the menu, so it is freed with it and FindComponent can find it next time.
        auto* item = new TExMenuItem(menu);
        item->SetName(name);
        if (auto* ex = dynamic_cast<TExPopupMenu*>(menu)) {
            item->OnMeasureItem = TMenuMeasureItemEvent(ex, &TExPopupMenu::MeasureItem);
            item->OnAdvancedDrawItem = TAdvancedMenuDrawItemEvent(ex, &TExPopupMenu::DrawItem);
        }
        item->SetCaption(Kind == 2 ? W("Важные") : W("Пометки"));
        item->SetImageIndex(GetResImageIndex(kStrip, Kind == 2 ? 4 : 6));
        menu->Items()->Add(item);
        return item;
    } catch (...) {
        return nullptr;
    }
}
