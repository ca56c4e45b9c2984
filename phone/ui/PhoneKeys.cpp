/*
 * Draws the phone's key buttons, its status line and a stepped level bar. The key buttons share
 * one theme with the face bitmaps, counted by reference: a button acquires it when built, draws
 * from it in DrawFace and releases it when destroyed. The status line's setters store a text and
 * repaint only on a change, and Paint then puts the pieces together. The level bar keeps its
 * position between 0 and the maximum, turns it into a pixel boundary for painting, and turns mouse
 * positions back into values that it reports through OnChanged.
 */
#include "phone/ui/PhoneKeys.h"

#include <cmath>

#include "SDK/gui/ProgramResources.h"
#include "controls/DrawFunctions.h"
#include "platform/core/format.h"
#include "platform/ui/graphics.h"

namespace {

// Null while nobody holds a reference. The first acquire creates the theme and the last release
// deletes it.
TWTKYVPhoneKeyTheme* GTheme = nullptr;

std::unique_ptr<TBitmap> LoadFace(const char* name)
{
    // The result is not null even if the resource is missing or unreadable. It is then a bitmap
    // without a picture, which is why DrawFace tests Empty().
    auto b = std::make_unique<TBitmap>();
    try {
        std::string_view bytes = FindProgramResource(TResourceKind::Bitmap, name);
        if (!bytes.empty()) b->LoadFromData(std::string(bytes));
    } catch (const std::exception&) {
    }
    return b;
}

}  // namespace

// ---------------------------------------------------------------- theme

TWTKYVPhoneKeyTheme::TWTKYVPhoneKeyTheme()
    : TComponent(nullptr), FNormal(LoadFace("PHONE_KEY_BTN")), FSmall(LoadFace("PHONE_KEY_BTN_S"))
{
}

TWTKYVPhoneKeyTheme::~TWTKYVPhoneKeyTheme() = default;

// A face bitmap holds two pictures side by side, the normal one on the left and the pressed one on
// the right, so one face is half its width.
int TWTKYVPhoneKeyTheme::FaceWidth(bool Small) const { return Face(Small)->Width() / 2; }
int TWTKYVPhoneKeyTheme::FaceHeight(bool Small) const { return Face(Small)->Height(); }

TWTKYVPhoneKeyTheme* AcquireKeyTheme()
{
    if (!GTheme) GTheme = new TWTKYVPhoneKeyTheme();
    // Counts calls, so each acquire needs exactly one ReleaseKeyTheme.
    ++GTheme->RefCount;
    return GTheme;
}

void ReleaseKeyTheme()
{
    if (!GTheme) return;
    if (--GTheme->RefCount <= 0) {
        delete GTheme;
        GTheme = nullptr;
    }
}

TWTKYVPhoneKeyTheme* KeyTheme() { return GTheme; }

// ---------------------------------------------------------------- key button

TRect KeyContentRect(const TRect& item, bool pressed, bool small)
{
    TRect r = item;
    r.Left += 5;
    r.Right -= 5;
    // Pressing moves the content down 2 pixels without changing its height. For a large key 40
    // high it spans 2 to 32 normally and 4 to 34 when pressed.
    r.Top += pressed ? 4 : 2;
    r.Bottom -= (small ? 6 : 8) - (pressed ? 2 : 0);
    return r;
}

TWTKeyButton::TWTKeyButton(TComponent* AOwner) : TWTButton(AOwner)
{
    TWTKYVPhoneKeyTheme* theme = AcquireKeyTheme();
    SetFillBackground(false);
    // The face draws its own focus mark.
    SetShowFocusRect(false);
    // The size comes from the large face. If that did not load, the button keeps its inherited
    // size instead of shrinking to zero.
    if (theme->FaceWidth(false) > 0) SetBounds(Left(), Top(), theme->FaceWidth(false), theme->FaceHeight(false));
}

TWTKeyButton::~TWTKeyButton() { ReleaseKeyTheme(); }

void TWTKeyButton::SetSmallStyle(bool v)
{
    if (v == FSmallStyle) return;
    FSmallStyle = v;
    Invalidate();
}

void TWTKeyButton::DrawFace(TCanvas* canvas, HTHEME, bool pressed, bool, bool defaultLook, bool, TColor,
                            TRect& content, const TRect& item)
{
    TWTKYVPhoneKeyTheme* theme = KeyTheme();
    TBitmap* face = theme ? theme->Face(FSmallStyle) : nullptr;
    // Without a face no background is drawn, but the content rectangle below is still set, so the
    // caller gets a place for the caption.
    if (face && !face->Empty()) {
        const int w = theme->FaceWidth(FSmallStyle), h = theme->FaceHeight(FSmallStyle);
        const TRect source = pressed ? TRect(w, 0, 2 * w, h) : TRect(0, 0, w, h);
        StretchBltKeepCorners(canvas, face->Canvas(), item, source);
    }
    content = KeyContentRect(item, pressed, FSmallStyle);
    // The default button and the focused one get the same short line at the bottom centre of the
    // content.
    if (defaultLook || Focused()) {
        const int cx = (content.Left + content.Right) / 2;
        canvas->Pen->Color = TColor(12500670);
        canvas->MoveTo(cx - 2, content.Bottom - 1);
        canvas->LineTo(cx + 4, content.Bottom - 1);
    }
}

// ---------------------------------------------------------------- status line

void TTransparentGraphicControl::SetTransparent(bool v)
{
    if (v == FTransparent) return;
    FTransparent = v;
    Invalidate();
}

TStatusLabel::TStatusLabel(TComponent* AOwner) : TTransparentGraphicControl(AOwner) {}

void TStatusLabel::Changed()
{
    // Reached only when a value really differs, so the counter shows actual changes and repeated
    // updates cost no repaint.
    ++FRepaints;
    Invalidate();
}

void TStatusLabel::SetMainText(const std::string& s)
{
    if (s != FMain) FMain = s, Changed();
}
void TStatusLabel::SetCallText(const std::string& s)
{
    if (s != FCall) FCall = s, Changed();
}
void TStatusLabel::SetDeviceText(const std::string& s)
{
    if (s != FDevice) FDevice = s, Changed();
}
void TStatusLabel::SetCodecText(const std::string& s)
{
    if (s != FCodec) FCodec = s, Changed();
}
void TStatusLabel::SetRate(double kbits)
{
    if (kbits != FRate) FRate = kbits, Changed();
}
void TStatusLabel::ResetCall()
{
    // Clears only the rate and the codec; the call and device texts stay. A rate of -2 is not
    // above zero, so RightText leaves it out.
    if (FRate == -2 && FCodec.empty()) return;
    FRate = -2;
    FCodec.clear();
    Changed();
}

// The call text replaces the main text for as long as it is not empty.
std::string TStatusLabel::LeftText() const { return FCall.empty() ? FMain : FCall; }

std::string TStatusLabel::RightText() const
{
    std::string out;
    auto add = [&](const std::string& s) {
        if (s.empty()) return;
        if (!out.empty()) out += "   ";
        out += s;
    };
    // Two decimals are printed, then trailing zeros and a bare point are removed: 13.20 becomes
    // "13.2" and 64.00 becomes "64". Stripping stops at the point, so 100.00 keeps its zeros.
    if (FRate > 0) {
        // "#.##": at most two decimals, no trailing zeros.
        std::string r = Format("%.2f", FRate);
        while (!r.empty() && r.back() == '0') r.pop_back();
        if (!r.empty() && r.back() == '.') r.pop_back();
        add(r + "\xCA\xE1\xE8\xF2/\xF1");  // Кбит/с
    }
    add(FCodec);
    add(FDevice);
    return out;
}

void TStatusLabel::Paint()
{
    TCanvas* c = Canvas();
    c->Font->Assign(*Font());
    const TRect r(0, 0, Width(), Height());
    if (!FTransparent) {
        c->Brush->Color = Color();
        c->FillRect(r);
    }
    c->Brush->Style = bsClear;
    const std::string left = LeftText();
    TRect lr = r;
    c->DrawText(left, lr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    const int used = left.empty() ? 0 : c->TextWidth(left);
    TRect rr(used + 4, 0, Width(), Height());
    // The left text has priority and the right one gets what remains after a gap of 4. In a label
    // 110 wide, a left text of 100 leaves 6 pixels, so the right text is dropped.
    if (rr.Width() > 10) c->DrawText(RightText(), rr, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
}

// ---------------------------------------------------------------- level bar

TProgressCallBack::TProgressCallBack(TComponent* AOwner) : TGraphicControl(AOwner)
{
    TControlStyle s = ControlStyle();
    // Capturing the mouse keeps a drag going when the pointer leaves the bar.
    s << csCaptureMouse << csClickEvents << csOpaque;
    SetControlStyle(s);
}

void TProgressCallBack::SetSampleCount(int v)
{
    // Zero and negative counts are ignored, since Boundary and Paint divide by this value.
    if (v > 0 && v != FSampleCount) FSampleCount = v, Invalidate();
}
void TProgressCallBack::SetTransparent(bool v)
{
    if (v == FTransparent) return;
    FTransparent = v;
    TControlStyle s = ControlStyle();
    // An opaque control promises to cover its whole area. A transparent one does not, so the style
    // has to follow the flag for the background to show through.
    if (v) s >> csOpaque;
    else s << csOpaque;
    SetControlStyle(s);
    Invalidate();
}
void TProgressCallBack::SetSpace(int v)
{
    if (v != FSpace) FSpace = v, Invalidate();
}
void TProgressCallBack::SetSampleBColor(TColor c)
{
    if (c != FSampleBColor) FSampleBColor = c, Invalidate();
}
void TProgressCallBack::SetSampleEColor(TColor c)
{
    if (c != FSampleEColor) FSampleEColor = c, Invalidate();
}
void TProgressCallBack::SetMarkColor(TColor c)
{
    if (c == FMarkColor) return;
    FMarkColor = c;
    if (FShowMark) Invalidate();
}
void TProgressCallBack::SetShowMark(bool v)
{
    if (v != FShowMark) FShowMark = v, Invalidate();
}
void TProgressCallBack::SetMaximum(int v)
{
    // The maximum is a divisor as well, so only positive values are accepted.
    if (v <= 0 || v == FMaximum) return;
    FMaximum = v;
    // Keeps the position within the new range when the maximum shrinks; OnChanged is not raised
    // for this.
    FPosition = std::min(FPosition, FMaximum);
    Invalidate();
}
void TProgressCallBack::SetPosition(int v)
{
    v = std::max(0, std::min(FMaximum, v));
    if (v != FPosition) FPosition = v, Invalidate();
}

int TProgressCallBack::Boundary() const
{
    // Uses whole segment widths, as Paint does, so the boundary lines up with the segments. At
    // width 103 with 10 segments w is 10, and position 50 of 100 gives 50.
    const int w = Width() / FSampleCount;
    return static_cast<int>(std::lround(double(FSampleCount) * w * FPosition / FMaximum));
}

void TProgressCallBack::Paint()
{
    TCanvas* c = Canvas();
    if (!FTransparent) {
        c->Brush->Color = Color();
        c->FillRect(TRect(0, 0, Width(), Height()));
    }
    const int w = Width() / FSampleCount;
    const int h = Height() / FSampleCount;
    const int b = Boundary();
    // A disabled bar paints both parts in the same colour, so the level is not visible.
    const TColor filled = Enabled() ? FSampleBColor : FSampleEColor;
    const TColor empty = FSampleEColor;
    for (int d = 0; d < FSampleCount; ++d) {
        // Segments grow like stairs from left to right. With 5 samples and a height of 20, h is 4,
        // so the first starts at 16 and the last at 0, all ending at 19.
        const TRect seg(w * d + FSpace, h * (FSampleCount - d - 1), w * (d + 1), Height() - 1);
        // A gap as wide as the segment leaves nothing to paint.
        if (seg.Right <= seg.Left) continue;
        if (b >= seg.Right) {
            c->Brush->Color = filled;
            c->FillRect(seg);
        } else if (b > seg.Left) {
            // The boundary falls inside this segment, so it is split there into a filled and an
            // empty part.
            c->Brush->Color = filled;
            c->FillRect(TRect(seg.Left, seg.Top, b, seg.Bottom));
            c->Brush->Color = empty;
            c->FillRect(TRect(b, seg.Top, seg.Right, seg.Bottom));
        } else {
            c->Brush->Color = empty;
            c->FillRect(seg);
        }
    }
    if (FShowMark) {
        c->Brush->Color = Enabled() ? FMarkColor : clBtnFace;
        // The mark is 2 pixels wide and ends at the boundary, but is kept from starting left of
        // the bar.
        const int x = std::max(b - 2, 0);
        c->FillRect(TRect(x, Height() - FSampleCount * h - 2, x + 2, Height() - 1));
    }
}

void TProgressCallBack::SetFromMouse(int X)
{
    // Without a handler the bar only displays, and the mouse does not move it.
    if (!OnChanged || Width() == 0) return;
    // At width 200 and maximum 100, X = 50 gives 25. A drag to X = 260 would give 130 and is held
    // at 100.
    const int v = std::max(0, std::min(FMaximum, static_cast<int>(std::trunc(double(X) * FMaximum / Width()))));
    if (v == FPosition) return;
    // The position is stored first, so the handler already reads the new value.
    SetPosition(v);
    OnChanged(this);
}

void TProgressCallBack::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft) return;
    FPressed = true;
    SetFromMouse(X);
}

void TProgressCallBack::MouseMove(TShiftState Shift, int X, int Y)
{
    TGraphicControl::MouseMove(Shift, X, Y);
    // Both tests are needed: the drag must have begun on this bar and the left button must still
    // be down.
    if (FPressed && Shift.Contains(ssLeft)) SetFromMouse(X);
}

void TProgressCallBack::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TGraphicControl::MouseUp(Button, Shift, X, Y);
    if (Button != mbLeft || !FPressed) return;
    FPressed = false;
    // The release point counts too, in case the last move was not reported.
    SetFromMouse(X);
}
