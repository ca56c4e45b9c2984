// The spin edit and its arrows.

#include "controls/FSSpinEdit.h"

#include <QLineEdit>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/datetime.h"
#include "platform/ui/forms.h"
#include "platform/ui/mask.h"

namespace {

// Keeps a number as the text of a line edit and steps it with a pair of arrows. The text is the
// only store of the value: Value parses it on each read, and SetValue limits a number, formats it
// for the current kind and writes it back. An arrow press travels from TWTUpDown::Changed through
// ArrowClick to UpClick or DownClick, where the arrow keys arrive too. Typed characters pass
// KeyPress and IsValidChar, while the limits are applied to typed text when the focus leaves.
// FSuppressChange mutes Change while the control itself is writing.
constexpr uint16_t kVkUp = 38, kVkDown = 40;
constexpr uint16_t kVkInsert = 45, kVkDelete = 46;

// Raises ASCII letters only, so the result does not depend on the locale; other bytes pass
// unchanged.
std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// The whole text as a number of the kind; false when it is not one.
bool ParseNumber(const std::string& text, TValueType kind, char separator, double& out)
{
    if (text.empty())
        return false;
    std::string s = text;
    char* end = nullptr;
    if (kind == vtFloat) {
        // With ',' as the separator "1,5" becomes "1.5" and parses as 1.5, while a typed "1.5" is
        // refused.
        for (char& c : s)
            if (c == separator)
                c = '.';
            else if (c == '.')
                return false;  // only the separator marks the decimals
        out = std::strtod(s.c_str(), &end);
        return end && *end == '\0' && std::isfinite(out);
    }
    if (kind == vtHex) {
        // Checking each digit first keeps out what strtoull would accept by itself: a sign,
        // leading blanks or a "0x" prefix. "FF" gives 255.
        for (char c : s)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
        out = double(std::strtoull(s.c_str(), &end, 16));
        return end && *end == '\0';
    }
    // strtoll skips leading blanks, hence the search for them below. A lone "+" fails because
    // parsing stops at the sign and not at the end of the text.
    const long long v = std::strtoll(s.c_str(), &end, 10);
    out = double(v);
    return end && *end == '\0' && s.find_first_of(" \t") == std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------- arrows

TWTUpDown::TWTUpDown(TComponent* AOwner) : TUpDown(AOwner)
{
    SetRange(-1, 1);
    SetPosition(0);
    SetWidth(GetSystemMetrics(SM_CXVSCROLL));
}

// Within the range -1..1 a step from 0 leaves 1 or -1, whose sign is the direction. The position
// must return to 0, or a second step the same way would already be at the limit. FHandling ignores
// a nested call that this reset may cause.
void TWTUpDown::Changed(TUDBtnType)
{
    if (FHandling)
        return;
    const int pos = Position();
    if (pos == 0)
        return;
    FHandling = true;
    SetPosition(0);
    // Clears the flag on every way out, also when the click handler throws.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FHandling};
    if (OnArrowClick)
        OnArrowClick(this, pos > 0 ? btNext : btPrev);
}

// ---------------------------------------------------------------- spin edit

TFSSpinEdit::TFSSpinEdit(TComponent* AOwner) : TFSEdit(AOwner), DecimalSeparator(RussianFormatSettings().DecimalSeparator)
{
    FControlStyle >> csSetCaption;
    WriteText("0");
    FButton = new TWTUpDown(this);
    FButton->OnArrowClick = TUDClickEvent(this, &TFSSpinEdit::ArrowClick);
}

TFSSpinEdit::~TFSSpinEdit() { FSuppressChange = true; }

void TFSSpinEdit::InitWidget()
{
    TFSEdit::InitWidget();
    // The arrows can be placed only once the widget exists. The alignment is applied here as well,
    // since SetAlignment merely stores it before that.
    FButton->SetParent(this);
    PlaceArrows();
    if (QLineEdit* e = LineEdit())
        e->setAlignment(FAlignment == taRightJustify ? Qt::AlignRight | Qt::AlignVCenter
                        : FAlignment == taCenter      ? Qt::AlignHCenter | Qt::AlignVCenter
                                                      : Qt::AlignLeft | Qt::AlignVCenter);
}

void TFSSpinEdit::PlaceArrows()
{
    if (!FButton || !WidgetAllocated())
        return;
    // With a client width of 100 and arrows 17 wide, the arrows take 82 to 99, leaving one pixel
    // for the frame, and the text keeps 19 pixels free on the right.
    const int w = GetSystemMetrics(SM_CXVSCROLL);
    const TRect c = ClientRect();
    // The arrows sit inside the flat frame; the text stops short of them.
    FButton->SetBounds(c.Right - w - 1, 1, w, std::max(0, c.Height() - 2));
    if (QLineEdit* e = LineEdit())
        e->setTextMargins(0, 0, w + 2, 0);
}

void TFSSpinEdit::SetAlignment(TAlignment a)
{
    if (a == FAlignment)
        return;
    FAlignment = a;
    if (QLineEdit* e = WidgetAllocated() ? LineEdit() : nullptr)
        e->setAlignment(a == taRightJustify ? Qt::AlignRight | Qt::AlignVCenter
                        : a == taCenter      ? Qt::AlignHCenter | Qt::AlignVCenter
                                             : Qt::AlignLeft | Qt::AlignVCenter);
}

void TFSSpinEdit::SetArrowKeys(bool on)
{
    FArrowKeys = on;
    PlaceArrows();
}

int TFSSpinEdit::MinHeight()
{
    // Measures on a bitmap's canvas, so no widget is needed. A text height of 13 gives 13 + 4 + 1
    // = 18.
    TBitmap measure;
    measure.Canvas()->Font->Assign(*Font());
    return measure.Canvas()->TextHeight("0") + 4 * 1 + 1;
}

void TFSSpinEdit::Resize()
{
    TFSEdit::Resize();
    const int min = MinHeight();
    // Too low a control is raised first; placing the arrows is left to the resize that the new
    // height brings.
    if (Height() < min) {
        SetHeight(min);
        return;
    }
    PlaceArrows();
}

void TFSSpinEdit::FontChanged()
{
    TFSEdit::FontChanged();
    PlaceArrows();
}

void TFSSpinEdit::EnabledChanged()
{
    TFSEdit::EnabledChanged();
    if (FButton) {
        FButton->SetEnabled(Enabled());
        PlaceArrows();
    }
}

// Writes without raising Change. The flag ends up false whatever it was before, so this must not
// be called inside another muted stretch.
void TFSSpinEdit::WriteText(const std::string& s)
{
    FSuppressChange = true;
    SetText(s);
    FSuppressChange = false;
}

double TFSSpinEdit::CheckValue(double v) const
{
    if (FMaxValue == FMinValue)
        return v;
    return v < FMinValue ? FMinValue : v > FMaxValue ? FMaxValue : v;
}

double TFSSpinEdit::Value()
{
    double v = 0;
    if (ParseNumber(Text(), FValueType, DecimalSeparator, v))
        return v;
    // Text that does not parse, the empty text included, reads as the lower limit; the integer
    // kinds round it, so 2.6 reads as 3.
    return FValueType == vtFloat ? FMinValue : std::nearbyint(FMinValue);
}

void TFSSpinEdit::SetValue(double v)
{
    // Every write is limited here, so callers such as UpClick may pass a value beyond the limits.
    v = CheckValue(v);
    char buf[128];
    if (FValueType == vtFloat) {
        std::snprintf(buf, sizeof buf, "%.*f", FDecimal, v);
        for (char* p = buf; *p; ++p)
            if (*p == '.')
                *p = DecimalSeparator;
    } else if (FValueType == vtHex) {
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(std::llround(std::nearbyint(v))));
    } else {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::nearbyint(v)));
    }
    SetText(buf);
}

void TFSSpinEdit::SetValueType(TValueType t)
{
    if (t == FValueType)
        return;
    // The old text must be read under the old kind: hexadecimal "1F" reads as 31 and is rewritten
    // as "31", whereas read as a decimal integer it would fail.
    const double v = Value();
    FValueType = t;
    if (t != vtFloat) {
        // An increment of 0.25 rounds to 0, which would make the arrows do nothing, so it becomes
        // 1.
        FIncrement = std::nearbyint(FIncrement);
        if (FIncrement == 0)
            FIncrement = 1;
    }
    SetValue(v);
}

void TFSSpinEdit::SetDecimal(int count)
{
    if (count == FDecimal)
        return;
    const double v = Value();
    FDecimal = count;
    SetValue(v);
}

void TFSSpinEdit::Change()
{
    if (!FSuppressChange)
        TFSEdit::Change();
}

void TFSSpinEdit::ArrowClick(TObject* Sender, TUDBtnType button)
{
    if (TabStop() && CanFocus() && !Focused())
        SetFocus();
    if (button == btNext)
        UpClick(Sender);
    else
        DownClick(Sender);
}

// SetValue runs muted, so a step raises at most one Change, sent below after the flag is cleared.
// At a maximum of 10 another step leaves "10": no Change and no modified mark, but OnTopClick
// still fires. Comparing without case keeps "ff" rewritten as "FF" from counting as a change.
void TFSSpinEdit::UpClick(TObject*)
{
    if (ReadOnly()) {
        MessageBeep(0);
        return;
    }
    const std::string before = Text();
    FSuppressChange = true;
    SetValue(Value() + FIncrement);
    FSuppressChange = false;
    if (Upper(before) != Upper(Text())) {
        SetModified(true);
        Change();
    }
    if (OnTopClick)
        OnTopClick(this);
}

void TFSSpinEdit::DownClick(TObject*)
{
    if (ReadOnly()) {
        MessageBeep(0);
        return;
    }
    const std::string before = Text();
    FSuppressChange = true;
    SetValue(Value() - FIncrement);
    FSuppressChange = false;
    if (Upper(before) != Upper(Text())) {
        SetModified(true);
        Change();
    }
    if (OnBottomClick)
        OnBottomClick(this);
}

bool TFSSpinEdit::IsValidChar(char key)
{
    // Unsigned, so that bytes from 128 up do not turn negative and pass as control characters
    // below.
    const unsigned char k = static_cast<unsigned char>(key);
    if (!FEditorEnabled)
        return !(k == 8 || k >= 32);
    if (k < 32)
        return true;
    if (key == '+' || key == '-' || (key >= '0' && key <= '9'))
        return true;
    if (FValueType == vtFloat) {
        // One separator and one exponent letter at most; both checks look at the text before the
        // key is added.
        if (key == DecimalSeparator)
            return Text().find(DecimalSeparator) == std::string::npos;
        if (key == 'E' || key == 'e')
            return Upper(Text()).find('E') == std::string::npos;
    }
    if (FValueType == vtHex)
        return (key >= 'A' && key <= 'F') || (key >= 'a' && key <= 'f');
    return false;
}

void TFSSpinEdit::KeyDown(uint16_t& Key, TShiftState Shift)
{
    // The base class goes first and may change Key; the tests below see what it left.
    TFSEdit::KeyDown(Key, Shift);
    // Cut and paste only into an editable text.
    const bool ctrl = Shift.Contains(ssCtrl), shift = Shift.Contains(ssShift);
    const bool paste = (ctrl && Key == 'V') || (shift && Key == kVkInsert);
    const bool cut = (ctrl && Key == 'X') || (shift && Key == kVkDelete);
    if ((paste || cut) && (!FEditorEnabled || ReadOnly())) {
        Key = 0;
        return;
    }
    if (FArrowKeys && (Key == kVkUp || Key == kVkDown)) {
        if (Key == kVkUp)
            UpClick(this);
        else
            DownClick(this);
        // Zero marks the key as used, so it gets no further handling as a cursor key.
        Key = 0;
    }
}

void TFSSpinEdit::KeyPress(char& Key)
{
    // Either key of the pair gives the separator, so the numeric keypad works under any layout.
    // This must come before the check, which knows only DecimalSeparator.
    if (Key == ',' || Key == '.')
        Key = DecimalSeparator;
    if (!IsValidChar(Key)) {
        Key = 0;
        MessageBeep(0);
        return;
    }
    TFSEdit::KeyPress(Key);
    // Enter already went to the form's default button on key down.
    if (Key == 13)
        Key = 0;
}

void TFSSpinEdit::DoExit()
{
    TFSEdit::DoExit();
    if (!Text().empty()) {
        const double v = Value();
        // Limits wait until here because a number may pass through values out of range while it is
        // typed. With a maximum of 100, "250" becomes "100" now.
        if (CheckValue(v) != v)
            SetValue(v);
    } else if (!EmptyCaption().empty()) {
        // An empty text stays empty; the repaint lets the caption appear now that the focus is
        // gone.
        Invalidate();
    }
}
