// The owner-drawn popup menu.

#include "controls/ExPopupMenu.h"

#include "platform/ui/forms.h"

namespace {

// Text offsets of a row: captions and shortcuts start 4 pixels below the
// row's top; the image sits 4 pixels in from the left and 3 below the top.
constexpr int kTextIndent = 4;
constexpr int kImageLeft = 4;
constexpr int kImageTop = 3;
constexpr int kShortCutRight = 16;
// Added to every row's width. It covers the 4-pixel text indent and the 16 pixels right of the
// shortcut, and leaves 20 pixels between caption and shortcut.
constexpr int kExtraWidth = 40;

}  // namespace

TExPopupMenu::TExPopupMenu(TComponent* AOwner) : TPopupMenu(AOwner)
{
    TPopupMenu::SetOwnerDraw(true);
    AssignHandlers(Items());
}

TExPopupMenu::~TExPopupMenu() = default;

void TExPopupMenu::AssignHandlers(TMenuItem* item)
{
    // Replaces whatever handlers the item had, then does the same for its whole submenu.
    item->OnMeasureItem = TMenuMeasureItemEvent(this, &TExPopupMenu::MeasureItem);
    item->OnAdvancedDrawItem = TAdvancedMenuDrawItemEvent(this, &TExPopupMenu::DrawItem);
    for (int i = 0; i < item->Count(); ++i)
        AssignHandlers(item->Items(i));
}

void TExPopupMenu::ItemInserted(TMenuItem* item)
{
    // A submenu may arrive with its items already inside; the recursion reaches those too.
    if (item)
        AssignHandlers(item);
}

void TExPopupMenu::Loaded() { AssignHandlers(Items()); }

void TExPopupMenu::Popup(int X, int Y)
{
    // Items may have been given handlers of their own since; every row of
    // this menu is ours.
    AssignHandlers(Items());
    TPopupMenu::Popup(X, Y);
}

int TExPopupMenu::GetItemImageIndex(TMenuItem* item)
{
    int index = -1;
    if (auto* ex = dynamic_cast<TExMenuItem*>(item))
        index = ex->OverImageIndex();
    OnGetImgIndOwer(item, index);
    return index;
}

void TExPopupMenu::MeasureItem(TObject* Sender, TCanvas* ACanvas, int& Width, int& Height)
{
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item || !ACanvas)
        return;
    Height = item->IsLine() ? SeparatorHeight : MenuItemHeight;
    // With a caption of 60, a shortcut of 40 and the default bar of 25, the width is 60 + 40 + 25
    // + 40 = 165. A missing item or canvas leaves both sizes as they were passed in.
    Width = ACanvas->TextWidth(item->Caption()) +
            ACanvas->TextWidth(ShortCutToText(item->ShortCutValue())) + BarWidth + kExtraWidth;
}

void TExPopupMenu::DrawItem(TObject* Sender, TCanvas* ACanvas, TRect ARect,
                            TOwnerDrawState State)
{
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item || !ACanvas)
        return;
    TCanvas* c = ACanvas;
    const TRect r = ARect;
    const TRect bar = Rect(r.Left, r.Top, r.Left + BarWidth, r.Bottom);
    // The max keeps a negative BarWidth from pushing this area out beyond the row's left edge.
    const TRect rest = Rect(r.Left + std::max(0, BarWidth), r.Top, r.Right, r.Bottom);
    c->Brush->Style = bsSolid;
    c->Pen->Style = psSolid;
    c->Pen->Width = 1;

    auto fillPlain = [&] {
        if (BarWidth > 0) {
            c->Brush->Color = BarColor;
            c->FillRect(bar);
        }
        c->Brush->Color = Color;
        c->FillRect(rest);
    };

    if (item->IsLine()) {
        fillPlain();
        const int y = (r.Top + r.Bottom) / 2;
        c->Pen->Color = SeparatorColor;
        // The line starts where captions start and leaves the bar free: in a row from 0 to 200
        // with a bar of 25 it runs from 29 to 198.
        c->MoveTo(r.Left + BarWidth + 4, y);
        c->LineTo(r.Right - 2, y);
        return;
    }

    const bool selected = State.Contains(odSelected);
    const bool enabled = item->Enabled();
    // The highlight covers the bar as well. A disabled item under the cursor is drawn plain, so it
    // does not look clickable.
    if (selected && enabled) {
        c->Brush->Color = SelectedColor;
        c->FillRect(r);
        // FrameRect draws with the brush and not the pen, so the border colour goes into the
        // brush.
        c->Brush->Color = SelectedBorderColor;
        c->FrameRect(r);
    } else {
        fillPlain();
    }

    if (UseSystemFont) {
        c->Font->Assign(*Screen->MenuFont());
        c->Font->SetColor(clMenuText);
    } else {
        c->Font->SetName(FontName);
        c->Font->SetSize(FontSize);
        c->Font->SetCharset(FontCharset);
    }
    c->Brush->Style = bsClear;
    // Disabled wins over selected. This applies to both font choices, so FontColor is used with
    // the system font too.
    c->Font->SetColor(!enabled ? clGray : selected ? SelectedFontColor : FontColor);
    // Set for every row and not just the default one, so bold does not carry over to the next row
    // drawn on the same canvas.
    c->Font->SetStyle(item->Default() ? TFontStyles{fsBold} : TFontStyles{});

    TRect textRect = Rect(r.Left + BarWidth + kTextIndent, r.Top + kTextIndent, r.Right, r.Bottom);
    // Without DT_NOPREFIX an ampersand in the caption underlines the accelerator letter.
    c->DrawText(item->Caption(), textRect, DT_SINGLELINE);
    const std::string shortcut = ShortCutToText(item->ShortCutValue());
    // Aligned by its right end: with the row ending at 200 and a text of 40 it starts at 144 and
    // ends at 184.
    if (!shortcut.empty())
        c->TextOut(r.Right - c->TextWidth(shortcut) - kShortCutRight, r.Top + kTextIndent, shortcut);

    const int x = r.Left + kImageLeft, y = r.Top + kImageTop;
    TImageList* list = Images();
    const bool validImage = item->ImageIndex() != -1 && list && item->ImageIndex() < list->Count();
    if (item->Checked()) {
        // The box goes down before the image, which is then drawn on top of it. The frame is 19
        // pixels square and the fill inside it 17, leaving one pixel left of and above the image.
        if (validImage) {
            c->Brush->Style = bsSolid;
            c->Brush->Color = clBlack;
            c->FrameRect(Rect(x - 2, r.Top + 1, x + 17, r.Top + 20));
            c->Brush->Color = SelectedColor;
            c->FillRect(Rect(x - 1, r.Top + 2, x + 16, r.Top + 19));
        } else {
            c->Pen->Color = clBlack;
            // The same tick is drawn three times, one pixel lower each time, which makes the
            // stroke three pixels high.
            for (int cy = r.Top + 9; cy <= r.Top + 11; ++cy)
                c->Polyline({{x + 2, cy}, {x + 4, cy + 2}, {x + 8, cy - 2}});
        }
    }
    if (item->ImageIndex() >= 0 && list) {
        if (item->ImageIndex() < list->Count())
            list->Draw(c, x, y, item->ImageIndex(), enabled);
        // The over-image is asked for when the item has an image index of its own and a list
        // exists. It comes last, at the same position, so it covers the item's image.
        const int over = GetItemImageIndex(item);
        if (over >= 0 && over < list->Count())
            list->Draw(c, x, y, over, enabled);
    }
}
