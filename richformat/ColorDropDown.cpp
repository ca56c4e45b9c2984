// The colour drop-down (see ColorDropDown.h).

#include "richformat/ColorDropDown.h"

#include "SDK/UnitIniFile.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/colordlg.h"

namespace {

// Lets the user pick a colour from a split button: a table of named colours is laid out as a grid
// of small flat buttons in a drop-down form. A grid button carries its table index in Tag, and
// painting and clicking both find their entry through it. A click on a colour stores it, fires
// OnColorChosen and closes the form; the main part of the split button only fires the event again
// for the stored colour. The pointers to the split button and the form are cleared through
// Notification when either is destroyed.
constexpr int kEntrySize = 21;
constexpr int kPaletteGroup = 8;

// Colours are 0xBBGGRR with red in the low byte: 0x003399 is red 0x99, green 0x33, blue 0. Entries
// 0 and 1 are handled by index elsewhere, so new colours go after them, with kPaletteCount raised
// to match.
const TPaletteEntry kPalette[kPaletteCount] = {
    {kColorAuto, "Нет", true},
    {kColorAuto, "Другой...", true},
    {0x000000, "Черный", true},
    {0x003399, "Коричневый", false},
    {0x003333, "Оливковый", false},
    {0x003300, "Темно-коричневый", false},
    {0x663300, "Темно-сизый", false},
    {0x800000, "Темно-синий", true},
    {0x993333, "Индиго", false},
    {0x333333, "Серый 80%", false},
    {0x000080, "Темно-красный", true},
    {0x0066FF, "Оранжевый", false},
    {0x008080, "Коричнево-зеленый", true},
    {0x008000, "Зеленый", true},
    {0x808000, "Сине-зеленый", true},
    {0xFF0000, "Синий", true},
    {0x996666, "Сизый", false},
    {0x808080, "Серый 50%", true},
    {0x0000FF, "Красный", true},
    {0x0099FF, "Светло-оранжевый", false},
    {0x00CC99, "Травяной", false},
    {0x669933, "Изумрудный", false},
    {0xCCCC33, "Темно-бирюзовый", false},
    {0xFF6633, "Темно-голубой", false},
    {0x800080, "Фиолетовый", true},
    {0x999999, "Серый 40%", false},
    {0xFF00FF, "Лиловый", true},
    {0x00CCFF, "Золотистый", false},
    {0x00FFFF, "Желтый", true},
    {0x00FF00, "Ярко-зеленый", true},
    {0xFFFF00, "Бирюзовый", true},
    {0xFFCC00, "Голубой", false},
    {0x663399, "Вишневый", false},
    {0xC0C0C0, "Серый 25%", true},
    {0xCC99FF, "Розовый", false},
    {0x99CCFF, "Светло-коричневый", false},
    {0x99FFFF, "Светло-желтый", false},
    {0xCCFFCC, "Бледно-зеленый", false},
    {0xFFFFCC, "Светло-бирюзовый", false},
    {0xFFCC99, "Бледно-голубой", false},
    {0xFF99CC, "Сиреневый", false},
    {0xFFFFFF, "Белый", false},
};

// The system colour dialog with its custom colours kept in the profile.
bool SystemColorDialog(TColor& color)
{
    TColorDialog dlg;
    dlg.FullOpen = true;
    dlg.Color = color;
    // The saved custom colours have to be in the dialog before it opens. They are written back
    // only after OK, so a cancelled dialog leaves the caller's colour alone as well.
    RestoreColorDialogColors(&dlg, "ColorDialog");
    if (!dlg.Execute())
        return false;
    color = dlg.Color;
    StoreColorDialogColors(&dlg, "ColorDialog");
    return true;
}

}  // namespace

const TPaletteEntry& PaletteEntry(int index)
{
    // An index out of range, such as -1 or 42, gives entry 0.
    return kPalette[index < 0 || index >= kPaletteCount ? 0 : index];
}

TChooseColor::TChooseColor(TComponent* AOwner) : TComponent(AOwner), RunColorDialog(SystemColorDialog) {}

TChooseColor::~TChooseColor()
{
    // Takes the handlers off the button, which may outlive the chooser and would otherwise call
    // into a destroyed object.
    SetButton(nullptr);
    if (FForm)
        FForm->RemoveFreeNotification(this);
}

void TChooseColor::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    if (AComponent == FButton)
        FButton = nullptr;
    if (AComponent == FForm)
        FForm = nullptr;
}

void TChooseColor::SetButton(TWTSplitButton* button)
{
    if (button == FButton)
        return;
    if (FButton) {
        FButton->OnClick = nullptr;
        FButton->OnBeforePaint = nullptr;
    }
    ReplaceComponentRef(FButton, button);
    if (!FButton)
        return;
    FButton->OnClick = TNotifyEvent(this, &TChooseColor::ButtonClick);
    FButton->OnBeforePaint = TNotifyEvent(this, &TChooseColor::PaintBar);
}

void TChooseColor::SetColor(TColor value)
{
    if (value == FColor)
        return;
    FColor = value;
    if (ShowColorOnButton && FButton)
        FButton->Invalidate();
}

void TChooseColor::ButtonClick(TObject*)
{
    if (!FButton)
        return;
    if (FButton->PressedPart() == kSplitPartMain) {
        // The colour chosen before applies again.
        if (OnColorChosen)
            OnColorChosen(this);
        if (LastClosedAnchor() == FButton)
            CanOpenDropDown(FButton);  // forgets it
    } else if (FButton->PressedPart() == kSplitPartDropDown) {
        OpenPalette();
    }
}

void TChooseColor::OpenPalette()
{
    if (!FButton || !CanOpenDropDown(FButton))
        return;
    auto* panel = new TDropPanel(this);
    TFormDropDown* form =
        ShowDropDownForm(this, FButton, panel, kDropAlignCenter, TPrepareContentEvent(this, &TChooseColor::BuildPalette));
    ReplaceComponentRef(FForm, form);
}

void TChooseColor::BuildPalette(TControl* content)
{
    auto* parent = dynamic_cast<TWinControl*>(content);
    if (!parent)
        return;
    const int perRow = BackgroundPalette ? 5 : 8;
    auto make = [&](int index, int x, int y) {
        auto* b = new TWTSpeedButton(this);
        b->SetFlat(true);
        b->SetAllowAllUp(true);
        b->SetGroupIndex(kPaletteGroup);
        b->SetBounds(x, y, kEntrySize, kEntrySize);
        b->SetHint(W(PaletteEntry(index).Hint));
        b->SetShowHint(true);
        b->SetTag(index);
        b->OnClick = TNotifyEvent(this, &TChooseColor::PaletteClick);
        if (index != 1)
            b->OnAfterPaint = TNotifyEvent(this, &TChooseColor::PaintEntry);
        b->SetParent(parent);
        // Entries 0 and 1 hold kColorAuto, which is also CurrentColor's default, so without the
        // index test they could be shown pressed.
        if (index > 1 && MarkCurrent && PaletteEntry(index).Color == CurrentColor)
            b->SetDown(true);
        return b;
    };
    TWTSpeedButton* first = make(0, 2, 2);
    int n = 0, maxLeft = 2, y = 23;
    for (int i = 2; i < kPaletteCount; ++i) {
        if (BackgroundPalette && !PaletteEntry(i).Background)
            continue;
        // The position follows n, the count of entries placed, not i, so skipped colours leave no
        // gaps: in the background palette index 7 comes second and lands at x 23, y 23.
        int x = 2 + (n % perRow) * kEntrySize;
        y = 23 + (n / perRow) * kEntrySize;
        make(i, x, y);
        maxLeft = std::max(maxLeft, x);
        ++n;
    }
    // Rounds up so that a part-filled last row still counts: 15 entries in rows of 5 give (15 + 4)
    // / 5 = 3 rows, y = 86 and a client height of 109.
    y = 23 + ((n + perRow - 1) / perRow) * kEntrySize;
    TWTSpeedButton* other = make(1, 2, y);
    other->SetCaption(W("Другой..."));
    other->SetShowCaption(true);
    parent->SetClientWidth(maxLeft + 23);
    parent->SetClientHeight(y + 23);
    // The two wide entries are sized last because the grid decides the client width: 109 for the
    // background palette makes them 105.
    first->SetWidth(parent->ClientWidth() - 4);
    other->SetWidth(parent->ClientWidth() - 4);
}

void TChooseColor::PaintEntry(TObject* Sender)
{
    try {
        auto* b = dynamic_cast<TWTSpeedButton*>(Sender);
        if (!b)
            return;
        TCanvas* c = b->Canvas();
        TRect r = b->ClientRect();
        int index = int(b->Tag());
        if (index == 0) {
            c->Brush->Style = bsClear;
            c->Font->SetColor(clBlack);
            std::string text = W(BackgroundPalette ? "Нет" : "Авто");
            c->TextRect(r, r.Left + (r.Width() - c->TextWidth(text)) / 2, r.Top + (r.Height() - c->TextHeight(text)) / 2,
                        text);
            return;
        }
        if (index < 2)
            return;
        TColor colour = PaletteEntry(index).Color;
        TRect sq = Bounds(r.Left + (r.Width() - 13) / 2, r.Top + (r.Height() - 13) / 2, 13, 13);
        c->Brush->Style = bsSolid;
        c->Brush->Color = colour;
        c->Pen->Color = 0x99A8AB;
        c->Rectangle(sq);
        // This frame follows FColor, while the pressed state set in BuildPalette follows
        // CurrentColor, so the two can mark different entries.
        if (colour == FColor) {
            TRect outer = sq;
            outer.Inflate(1, 1);
            c->Brush->Style = bsClear;
            c->Pen->Color = clWindow;
            c->Rectangle(outer);
        }
    } catch (const std::exception&) {
        // A failed entry drawing leaves the plain button.
    }
}

void TChooseColor::PaintBar(TObject* Sender)
{
    if (!ShowColorOnButton || !FButton || Sender != FButton || FColor == kColorAuto)
        return;
    TRect r = FButton->ClientRect();
    r.Right -= FButton->GetDropDownWidth();
    r.Left += 6;
    r.Right -= 6;
    r.Top += 4;
    r.Bottom -= 4;
    // The drop-down width is already taken off, so the bar stays within the main part. With a
    // client height of 22, r runs from 4 to 18 and the bar covers 4 to 7 for a background colour,
    // 16 to 19 otherwise.
    TRect bar = BackgroundPalette ? Rect(r.Left, r.Top, r.Right, r.Top + 3)
                                  : Rect(r.Left, r.Bottom - 2, r.Right, r.Bottom + 1);
    TCanvas* c = FButton->Canvas();
    c->Brush->Style = bsSolid;
    c->Brush->Color = FColor;
    c->FillRect(bar);
}

void TChooseColor::PaletteClick(TObject* Sender)
{
    auto* b = dynamic_cast<TControl*>(Sender);
    if (!b)
        return;
    int index = int(b->Tag());
    if (index == 0) {
        // The stored colour stays as it is; reacting to the automatic choice is left to the
        // handler.
        if (OnColorAuto)
            OnColorAuto(this);
    } else if (index == 1) {
        if (FForm)
            FForm->KeepOpenOnDeactivate();
        // kColorAuto is a marker and not an RGB value, so the dialog starts from black instead.
        TColor colour = FColor == kColorAuto ? clBlack : FColor;
        bool confirmed = RunColorDialog && RunColorDialog(colour);
        if (confirmed) {
            SetColor(colour);
            if (OnColorChosen)
                OnColorChosen(this);
        }
    } else if (index < kPaletteCount) {
        SetColor(PaletteEntry(index).Color);
        // Fires even when SetColor found the colour unchanged, so picking the same entry again
        // applies it again.
        if (OnColorChosen)
            OnColorChosen(this);
    }
    // A handler may have destroyed the form by now, so the pointer is tested afresh. It is cleared
    // before closing so that code run during the close no longer finds the form through FForm. A
    // cancelled colour dialog closes the palette here too.
    if (FForm) {
        TFormDropDown* form = FForm;
        ReplaceComponentRef(FForm, static_cast<TFormDropDown*>(nullptr));
        form->CloseWithResult(mrOk);
    }
}
