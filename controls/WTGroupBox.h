#pragma once
// TWTGroupBox: the group box drawn with the visual style's group-box frame
// and caption while a visual style is active; the classic group box
// otherwise. A switch of the look repaints it and realigns its children to
// the client rectangle of the new look.
//
// GUI thread only.

#include "platform/ui/groupbox.h"
#include "platform/ui/themes.h"

class TWTGroupBox : public TGroupBox {
public:
    explicit TWTGroupBox(TComponent* AOwner = nullptr);
    ~TWTGroupBox() override;
    // The button class's theme handle, or 0: without the use-styles flag,
    // without an active style, or before the window exists.
    HTHEME GetThemeHandle();
    bool UseStyles() const { return FUseStyles; }

protected:
    void Paint() override;
    void AdjustClientRect(TRect& Rect) override;
    void WndProc(TMessage& Message) override;

private:
    HTHEME FTheme = 0;
    bool FUseStyles = true;
};
