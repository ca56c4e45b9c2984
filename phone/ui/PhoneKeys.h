#pragma once
// The phone window's keypad and display controls: the key buttons with
// their shared face pictures, the one-line status display and the
// segmented level bar that can be dragged to set a value.
//
// GUI thread only.

#include <memory>
#include <string>

#include "controls/WTButton.h"
#include "platform/ui/controls.h"

class TBitmap;

// The faces of every key button: "PHONE_KEY_BTN" and "PHONE_KEY_BTN_S",
// each two faces side by side (left released, right pressed).
class TWTKYVPhoneKeyTheme : public TComponent {
public:
    TWTKYVPhoneKeyTheme();
    ~TWTKYVPhoneKeyTheme() override;
    int RefCount = 0;
    TBitmap* Face(bool Small) const { return Small ? FSmall.get() : FNormal.get(); }
    int FaceWidth(bool Small) const;
    int FaceHeight(bool Small) const;

private:
    std::unique_ptr<TBitmap> FNormal, FSmall;
};

// Made on first use, freed with the last reference.
TWTKYVPhoneKeyTheme* AcquireKeyTheme();
void ReleaseKeyTheme();
TWTKYVPhoneKeyTheme* KeyTheme();

class TWTKeyButton : public TWTButton {
public:
    explicit TWTKeyButton(TComponent* AOwner = nullptr);
    ~TWTKeyButton() override;
    bool SmallStyle() const { return FSmallStyle; }
    void SetSmallStyle(bool v);
    // Draws the face picture stretched with its corners kept; the content
    // rectangle shrinks by the face's margins.
    void DrawFace(TCanvas* canvas, HTHEME theme, bool pressed, bool hot, bool defaultLook, bool enabled,
                  TColor background, TRect& content, const TRect& item) override;

private:
    bool FSmallStyle = false;
};

// The content rectangle of a key face: 5 pixels off each side, 2 at the
// top (4 pressed), 8 (small style 6) at the bottom, 2 less pressed.
TRect KeyContentRect(const TRect& item, bool pressed, bool small);

// A painted control without behaviour of its own.
class TTransparentGraphicControl : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v);

protected:
    bool FTransparent = false;
};

// The status line: the call text (or the main text) on the left; the bit
// rate, codec and device on the right when there is room.
class TStatusLabel : public TTransparentGraphicControl {
public:
    explicit TStatusLabel(TComponent* AOwner = nullptr);
    void SetMainText(const std::string& s);
    void SetCallText(const std::string& s);
    void SetDeviceText(const std::string& s);
    void SetCodecText(const std::string& s);
    void SetRate(double kbits);
    void ResetCall();
    // The texts as painted: left and right.
    std::string LeftText() const;
    std::string RightText() const;
    int Repaints() const { return FRepaints; }

protected:
    void Paint() override;

private:
    void Changed();
    double FRate = -2;
    std::string FMain, FDevice, FCodec, FCall;
    int FRepaints = 0;
};

// The level bar: SampleCount segments, growing taller to the right, the
// part up to Position filled.
class TProgressCallBack : public TGraphicControl {
public:
    explicit TProgressCallBack(TComponent* AOwner = nullptr);
    int SampleCount() const { return FSampleCount; }
    void SetSampleCount(int v);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v);
    int Space() const { return FSpace; }
    void SetSpace(int v);
    TColor SampleBColor() const { return FSampleBColor; }
    void SetSampleBColor(TColor c);
    TColor SampleEColor() const { return FSampleEColor; }
    void SetSampleEColor(TColor c);
    TColor MarkColor() const { return FMarkColor; }
    void SetMarkColor(TColor c);
    bool ShowMark() const { return FShowMark; }
    void SetShowMark(bool v);
    int Maximum() const { return FMaximum; }
    void SetMaximum(int v);
    int Position() const { return FPosition; }
    void SetPosition(int v);
    TNotifyEvent OnChanged;
    // The boundary pixel of the filled part.
    int Boundary() const;

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

private:
    void SetFromMouse(int X);
    int FSampleCount = 8;
    bool FTransparent = false;
    int FSpace = 2;
    TColor FSampleBColor = TColor(8663824);
    TColor FSampleEColor = TColor(14802141);
    TColor FMarkColor = TColor(255);
    bool FShowMark = true;
    int FMaximum = 100;
    int FPosition = 0;
    bool FPressed = false;
};
