// The group box in the visual style.

#include "controls/WTGroupBox.h"

#include "platform/ui/forms.h"

namespace {
// Gap between the caption and the side edge it starts from.
constexpr int kCaptionIndent = 8;
}

TWTGroupBox::TWTGroupBox(TComponent* AOwner) : TGroupBox(AOwner) { AddThemeChangeListener(Handle()); }

TWTGroupBox::~TWTGroupBox()
{
    RemoveThemeChangeListener(Handle());
    if (FTheme)
        CloseThemeData(FTheme);
}

// Opens the handle on first need and caches it in FTheme. The conditions are tested on each call,
// so a cached handle is not given out while no style is active.
HTHEME TWTGroupBox::GetThemeHandle()
{
    if (!FUseStyles || !ThemeServicesActive() || !WidgetAllocated())
        return 0;
    if (!FTheme)
        FTheme = OpenThemeData(kThemeButton);
    return FTheme;
}

void TWTGroupBox::AdjustClientRect(TRect& Rect)
{
    HTHEME theme = GetThemeHandle();
    TRect content;
    if (!theme || !GetThemeBackgroundContentRect(theme, BP_GROUPBOX, GBS_NORMAL, Rect, content)) {
        TGroupBox::AdjustClientRect(Rect);
        return;
    }
    // The caption takes its height off the top, then Inflate gives one pixel back on each side: a
    // caption height of 13 moves the top down by 12.
    content.Top += CaptionHeight();
    content.Inflate(1, 1);
    Rect = content;
}

void TWTGroupBox::Paint()
{
    HTHEME theme = GetThemeHandle();
    if (!theme) {
        TGroupBox::Paint();
        return;
    }
    TCanvas* c = Canvas();
    c->Brush->Style = bsSolid;
    c->Brush->Color = Color();
    c->FillRect(c->ClipRect());
    c->Font->Assign(*Font());
    const int h = c->TextHeight("0");
    const int state = Enabled() ? GBS_NORMAL : GBS_DISABLED;
    // The frame starts about half a text line down, so that its top line runs at mid-caption: h =
    // 16 gives 7.
    const TRect frame{0, h / 2 - 1, Width(), Height()};
    if (!DrawThemeBackground(theme, c, BP_GROUPBOX, state, frame)) {
        TGroupBox::Paint();
        return;
    }
    if (Caption().empty())
        return;
    const unsigned rtl = FRightToLeft ? DT_RTLREADING : 0;
    TRect r{0, 0, 0, h};
    c->DrawText(Caption(), r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | rtl);
    const int w = r.Width();
    // With Width() 200 and a caption 50 wide this spans 8 to 58, or 142 to 192 from right to left.
    r = FRightToLeft ? TRect{frame.Right - w - kCaptionIndent, 0, frame.Right - kCaptionIndent, h}
                     : TRect{kCaptionIndent, 0, kCaptionIndent + w, h};
    // The frame line must not run through the caption.
    c->FillRect(r);
    DrawThemeText(theme, c, BP_GROUPBOX, state, Caption(), DT_SINGLELINE | DT_NOPREFIX | rtl, r);
}

void TWTGroupBox::WndProc(TMessage& Message)
{
    // The old handle must go before Realign and Invalidate, because AdjustClientRect and Paint
    // both draw on GetThemeHandle.
    if (Message.Msg == WM_THEMECHANGED) {
        if (FTheme)
            CloseThemeData(FTheme);
        FTheme = 0;
        GetThemeHandle();
        TGroupBox::WndProc(Message);
        Realign();
        Invalidate();
        return;
    }
    TGroupBox::WndProc(Message);
}
