#pragma once
// The popup menu of the client's windows: always owner-drawn, with a
// coloured side bar on the image side, a flat selection box, its own item
// heights, colours and font, and an optional second image drawn over an
// item's image (TExMenuItem carries its own over-image index).
//
// GUI thread only.

#include <string>

#include "platform/ui/menus.h"

// Asks the over-image index of a menu item (Sender = the item).
using TGetImgIndOwerEvent = TEvent<TObject*, int&>;

class TExMenuItem : public TMenuItem {
public:
    explicit TExMenuItem(TComponent* AOwner = nullptr) : TMenuItem(AOwner) {}
    int OverImageIndex() const { return FOverImageIndex; }
    void SetOverImageIndex(int v) { FOverImageIndex = v; }

private:
    int FOverImageIndex = -1;
};

class TExPopupMenu : public TPopupMenu {
public:
    explicit TExPopupMenu(TComponent* AOwner = nullptr);
    ~TExPopupMenu() override;

    // Always owner-drawn: writing any value switches owner drawing on.
    bool OwnerDraw() const { return true; }
    void SetOwnerDraw(bool) { TPopupMenu::SetOwnerDraw(true); }

    int MenuItemHeight = 26;
    int SeparatorHeight = 3;
    int BarWidth = 25;
    TColor BarColor = clBtnFace;
    TColor Color = 0xFFFFFF;
    TColor SeparatorColor = 0x808080;
    TColor SelectedBorderColor = clHighlight;
    TColor SelectedColor = 0xD2BDB6;
    TColor SelectedFontColor = 0x000000;
    TColor FontColor = 0x000000;
    TColor BorderColor = 0x808080;  // kept, not drawn
    std::string FontName = "MS Sans Serif";
    int FontSize = 8;
    int FontCharset = 1;
    bool UseSystemFont = true;
    TGetImgIndOwerEvent OnGetImgIndOwer;

    // The item's over-image index: its own for a TExMenuItem, else -1; then
    // OnGetImgIndOwer may change it.
    int GetItemImageIndex(TMenuItem* item);
    // Gives every item of the menu the menu's measure and draw handlers
    // (done for every insertion; forms built by hand call it once after).
    void Loaded();

    // The handlers every item gets (public so that measuring code such as a
    // button's drop-up estimate and tests can call them).
    void MeasureItem(TObject* Sender, TCanvas* ACanvas, int& Width, int& Height);
    void DrawItem(TObject* Sender, TCanvas* ACanvas, TRect ARect, TOwnerDrawState State);

    void ItemInserted(TMenuItem* item) override;
    void Popup(int X, int Y) override;

private:
    void AssignHandlers(TMenuItem* item);
};
