#pragma once
// TWTSpeedButton, the client's tool-bar button: a speed button (it can
// stay down and belong to a group) painted by the program, flat or in the
// visual style's tool-bar look, with pictures from an image list for its
// normal, down and disabled states and an overlay picture, an optional
// drop-down mark and menu, and a width that can follow its content.
//
// GUI thread only.

#include "controls/ExPopupMenu.h"
#include "controls/WTButtons.h"

class TWTSpeedButton : public TSpeedButton {
public:
    explicit TWTSpeedButton(TComponent* AOwner = nullptr);
    ~TWTSpeedButton() override;

    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* list);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int v);
    int DownImageIndex() const { return FDownImageIndex; }
    void SetDownImageIndex(int v);
    int DisabledImageIndex() const { return FDisabledImageIndex; }
    void SetDisabledImageIndex(int v);
    int OverlayImageIndex() const { return FOverlayImageIndex; }
    void SetOverlayImageIndex(int v);
    bool Themed() const { return FThemed; }
    void SetThemed(bool v);
    bool ShowCaption() const { return FShowCaption; }
    void SetShowCaption(bool v);
    bool EndEllipsis() const { return FEndEllipsis; }
    void SetEndEllipsis(bool v);
    bool ShowBorder() const { return FShowBorder; }
    // On also makes the button flat.
    void SetShowBorder(bool v);
    bool ShowDropMark() const { return FShowDropMark; }
    void SetShowDropMark(bool v);
    TExPopupMenu* DropDownMenu() const { return FDropDownMenu; }
    void SetDropDownMenu(TExPopupMenu* menu);
    bool AutoWidth() const { return FAutoWidth; }
    void SetAutoWidth(bool v);
    int AdjustAddSpace() const { return FAdjustAddSpace; }
    void SetAdjustAddSpace(int v);
    bool MenuShowing() const { return FMenuShowing; }
    bool MouseIn() const { return FMouseIn; }

    // The content's extent: caption, picture, margins, spacing, drop mark.
    virtual void CalcContentRect(TRect& r);
    int GetButtonAutoWidth();
    TSize GetImageSize() const;
    // Takes the first group index from `start` up that no other speed
    // button on the same parent uses (0 always counts as used).
    void SetFreeGroupIndex(int start);

    void Click() override;
    void Loaded() override;

    TNotifyEvent OnBeforePaint;
    TNotifyEvent OnAfterPaint;

protected:
    void Paint() override;
    void WndProc(TMessage& Message) override;
    void FontChanged() override;
    void TextChanged() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    virtual void AdjustBounds();

private:
    void DrawPicture(TCanvas* c, TPoint at, int index, bool enabled);

    TImageList* FImages = nullptr;
    int FImageIndex = -1;
    int FDownImageIndex = -1;
    int FDisabledImageIndex = -1;
    int FOverlayImageIndex = -1;
    bool FThemed = true;
    bool FShowCaption = true;
    bool FEndEllipsis = true;
    bool FShowBorder = false;
    bool FShowDropMark = false;
    TExPopupMenu* FDropDownMenu = nullptr;
    bool FAutoWidth = false;
    int FAdjustAddSpace = 0;
    bool FMouseIn = false;       // the mouse is over the button
    bool FMenuShowing = false;   // the drop-down menu is open
};
