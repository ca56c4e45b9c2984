#include "controls/WTDateEdit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/clipbrd.h"
#include "platform/ui/qtglue.h"

namespace {

constexpr int kMinutesPerDay = 24 * 60;
constexpr TColor kFrameColor = 0x008396A0;
// The classic thin window border, in pixels.
constexpr int kBorderHeight = 1;
// QLineEdit keeps this many pixels between its text margins and the text.
constexpr int kLineEditTextMargin = 2;

// Where QLineEdit lays out its text before its text margins: inside the
// frame and padding its style (sheet) gives it.
QRect LineEditContents(QLineEdit* le)
{
    QStyleOptionFrame opt;
    opt.initFrom(le);
    opt.rect = le->rect();
    opt.lineWidth = le->hasFrame() ? le->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, le) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    opt.features = QStyleOptionFrame::None;
    return le->style()->subElementRect(QStyle::SE_LineEditContents, &opt, le);
}

// The Qt key of a key-down the popup list acts on; 0 for the others (a
// list box does nothing with them on key-down).
int ListQtKey(uint16_t vk)
{
    switch (vk) {
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    // A one-column list box takes Left and Right as Up and Down.
    case VK_LEFT: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Down;
    case VK_UP: return Qt::Key_Up;
    case VK_DOWN: return Qt::Key_Down;
    default: return 0;
    }
}

int RowMinutes(const std::string& row)
{
    TDateTime t;
    if (!ReadTimeText(row, t))
        return kMinutesPerDay;
    return int(std::lround(t * kMinutesPerDay));
}

}  // namespace

// ---------------------------------------------------------------- free functions

bool ReadTimeText(const std::string& text, TDateTime& value)
{
    std::string s = text;
    for (char& c : s)
        if (c == ' ' || c == '_')
            c = '0';
    int h = 0, m = 0;
    char sep = 0;
    int used = 0;
    if (std::sscanf(s.c_str(), "%2d%c%2d%n", &h, &sep, &m, &used) != 3 || used != int(s.size()) ||
        sep != RussianFormatSettings().TimeSeparator)
        return false;
    return TryEncodeTime(h, m, 0, 0, value);
}

bool TimeKeyAllowed(const std::string& text, int pos, char key)
{
    if (key < '0' || key > '9')
        return true;  // the mask refuses what is not a digit
    std::string t = text;
    t.resize(5, '0');
    const bool is24 = t.compare(0, 2, "24") == 0;
    switch (pos) {
    case 0:
        if (t[1] >= '5')
            return key <= '1';
        return key <= '1' || (key == '2' && t[1] != '4');
    case 1:
        return t[0] != '2' || key <= '3';
    case 2:
    case 3:
        return !is24 && key <= '5';
    case 4:
        return !is24;
    default:
        return true;
    }
}

int NearestTimeRow(const std::vector<std::string>& rows, TDateTime t, bool& exact)
{
    exact = false;
    if (rows.empty())
        return -1;
    const int tm = int(std::lround((t - std::floor(t)) * kMinutesPerDay));
    const int n = int(rows.size());
    for (int i = 0; i < n; ++i) {
        int m = RowMinutes(rows[size_t(i)]);
        if (m < tm)
            continue;
        if (m == tm) {
            exact = true;
            return i;
        }
        if (i == 0)
            return 0;
        int prev = RowMinutes(rows[size_t(i - 1)]);
        return tm - prev <= m - tm ? i - 1 : i;
    }
    const int last = RowMinutes(rows.back());
    return tm - last < kMinutesPerDay - tm ? n - 1 : 0;
}

// ---------------------------------------------------------------- TPopupListbox

TPopupListbox::TPopupListbox(TComponent* AOwner) : TListBox(AOwner)
{
    FVisible = false;
    // Rows of a fixed height, so the owner can place the list by rows.
    SetStyle(lbOwnerDrawFixed);
    SetItemHeight(17);
}

QWidget* TPopupListbox::CreateWidget()
{
    QWidget* w = TListBox::CreateWidget();
    // A window of its own that never takes the activation or the focus: the
    // edit below keeps typing.
    w->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    w->setFocusPolicy(Qt::NoFocus);
    for (QWidget* child : w->findChildren<QWidget*>())
        child->setFocusPolicy(Qt::NoFocus);
    // Rows are short texts: no horizontal scroll bar takes a row's place.
    // The row under the mouse follows it without a button held.
    w->setMouseTracking(true);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->viewport()->setMouseTracking(true);
        // A one-pixel border: the list is its rows' height + 2.
        area->setFrameStyle(QFrame::Box | QFrame::Plain);
        area->setLineWidth(1);
    }
    return w;
}

bool TPopupListbox::TookActivation(TWinControl* owner)
{
    if (!WidgetAllocated() || !Widget()->isActiveWindow())
        return false;
    // A desktop that activates the list on a click: the activation and the
    // focus go straight back to the owner, which keeps the list open.
    if (TCustomForm* form = owner->GetParentForm())
        form->Widget()->activateWindow();
    owner->SetFocus();
    return true;
}

int TPopupListbox::RowAt(TPoint p) const
{
    if (!ClientRect().Contains(p) || p.Y < 0)
        return -1;
    const int row = TopIndex() + p.Y / std::max(1, ItemHeight());
    return row < Count() ? row : -1;
}

void TPopupListbox::HandKeyDown(uint16_t key, TShiftState shift)
{
    const int qtKey = ListQtKey(key);
    if (!qtKey || !WidgetAllocated())
        return;
    Qt::KeyboardModifiers mods;
    if (shift.Contains(ssShift))
        mods |= Qt::ShiftModifier;
    if (shift.Contains(ssCtrl))
        mods |= Qt::ControlModifier;
    if (shift.Contains(ssAlt))
        mods |= Qt::AltModifier;
    // Through the list's own key handling, as if it had the focus.
    QKeyEvent press(QEvent::KeyPress, qtKey, mods);
    QCoreApplication::sendEvent(Widget(), &press);
}

void TPopupListbox::MoveSelection(bool down)
{
    const int n = Count();
    int i = ItemIndex();
    if (down)
        i = i < 0 ? 0 : (i >= n - 1 ? -1 : i + 1);
    else
        i = i < 0 ? n - 1 : i - 1;
    SetItemIndex(i);
}

void TPopupListbox::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_LBUTTONDOWN) {
        // The press only picks the row; the owner takes it on the release.
        const int i = RowAt({LParamX(Message.LParam), LParamY(Message.LParam)});
        if (i >= 0)
            SetItemIndex(i);
        return;
    }
    if (Message.Msg == WM_LBUTTONUP)
        OnReleaseOver(this, mbLeft, KeyboardShiftState(), LParamX(Message.LParam),
                      LParamY(Message.LParam));
    TListBox::WndProc(Message);
}

// ---------------------------------------------------------------- TWTSpinButton

TWTSpinButton::TWTSpinButton(TComponent* AOwner) : TGraphicControl(AOwner)
{
    FWidth = 20;
    FHeight = 20;
}

void TWTSpinButton::SetFocusControl(TWinControl* c)
{
    if (FFocusControl)
        FFocusControl->RemoveFreeNotification(this);
    FFocusControl = c;
    if (c)
        c->FreeNotification(this);
}

void TWTSpinButton::Notification(TComponent* AComponent, TOperation Operation)
{
    TGraphicControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FFocusControl)
        FFocusControl = nullptr;
}

// A combo box's drop-down button: raised normally, flat and sunken while
// pressed, a lighter face while hot, a grey arrow when disabled.
void TWTSpinButton::Paint()
{
    TCanvas* cv = Canvas();
    TRect r = ClientRect();
    cv->Brush->Style = bsSolid;
    cv->Brush->Color = FHot && !FPressed ? clBtnHighlight : clBtnFace;
    cv->FillRect(r);
    cv->Brush->Color = FPressed ? clBtnShadow : clBtnShadow;
    cv->FrameRect(r);
    if (!FPressed) {
        cv->Pen->Color = clBtnHighlight;
        cv->MoveTo(r.Left + 1, r.Bottom - 2);
        cv->LineTo(r.Left + 1, r.Top + 1);
        cv->LineTo(r.Right - 1, r.Top + 1);
    }
    const int d = FPressed ? 1 : 0;
    const int cx = r.Width() / 2 + d, cy = r.Height() / 2 - 1 + d;
    cv->Brush->Color = Enabled() ? clBlack : clGrayText;
    cv->Pen->Color = cv->Brush->Color;
    cv->Polygon({{cx - 3, cy - 1}, {cx + 3, cy - 1}, {cx, cy + 2}});
}

void TWTSpinButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    FPressed = true;
    Invalidate();
    if (Button == mbLeft && Enabled() && FFocusControl && FFocusControl->TabStop() &&
        FFocusControl->CanFocus() && !FFocusControl->Focused())
        FFocusControl->SetFocus();
    TGraphicControl::MouseDown(Button, Shift, X, Y);
}

void TWTSpinButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    FPressed = false;
    Invalidate();
    TGraphicControl::MouseUp(Button, Shift, X, Y);
    TPoint p;
    if (GetCursorPos(p)) {
        TPoint c = ScreenToClient(p);
        FHot = ClientRect().Contains(c);
    }
}

void TWTSpinButton::MouseMove(TShiftState Shift, int X, int Y)
{
    bool hot = X >= 0 && X < Width() && Y >= 0 && Y < Height();
    if (hot != FHot) {
        FHot = hot;
        Invalidate();
    }
    TGraphicControl::MouseMove(Shift, X, Y);
}

void TWTSpinButton::MouseEnter()
{
    FHot = true;
    Invalidate();
    TGraphicControl::MouseEnter();
}

void TWTSpinButton::MouseLeave()
{
    FHot = false;
    Invalidate();
    TGraphicControl::MouseLeave();
}

// ---------------------------------------------------------------- TWTDateMaskEdit

TWTDateMaskEdit::TWTDateMaskEdit(TComponent* AOwner) : TMaskEdit(AOwner)
{
    FParentFont = true;
    FParentColor = true;
    FWidth = 121;
    FHeight = 19;
    FTabStop = true;
    SetEditMask("!99:99;0;0");
}

void TWTDateMaskEdit::InitWidget()
{
    TMaskEdit::InitWidget();
    // Every paste goes through Paste: no context menu and no dropping.
    LineEdit()->setContextMenuPolicy(Qt::NoContextMenu);
    LineEdit()->setAcceptDrops(false);
    ApplyFrame();
}

void TWTDateMaskEdit::SetAutoSize(bool on)
{
    if (on == FAutoSize)
        return;
    FAutoSize = on;
    AutoSizeChanged();
}

int TWTDateMaskEdit::FontHeight() const
{
    return QFontMetrics(Font()->ToQFont()).height();
}

void TWTDateMaskEdit::KeepMinHeight()
{
    const int least = FontHeight() + 6;
    if (Height() < least)
        SetHeight(least);
}

void TWTDateMaskEdit::Loaded()
{
    TMaskEdit::Loaded();
    KeepMinHeight();
}

void TWTDateMaskEdit::FontChanged()
{
    TMaskEdit::FontChanged();
    KeepMinHeight();
}

void TWTDateMaskEdit::SetErrorBorder(bool on)
{
    if (on == FErrorBorder)
        return;
    FErrorBorder = on;
    ApplyFrame();
}

void TWTDateMaskEdit::ApplyFrame()
{
    if (!WidgetAllocated())
        return;
    // The error frame shows also under visual styles; otherwise the theme
    // draws the border while styles are active.
    TColor c = FErrorBorder ? clRed : kFrameColor;
    QString css;
    if (FErrorBorder || !ThemeServicesActive())
        css = QString("QLineEdit { border: 1px solid rgb(%1,%2,%3); padding: 1px; }")
                  .arg(GetRValue(c)).arg(GetGValue(c)).arg(GetBValue(c));
    LineEdit()->setStyleSheet(css);
}

void TWTDateMaskEdit::EnabledChanged()
{
    TMaskEdit::EnabledChanged();
    SetColor(Enabled() ? clWindow : clBtnFace);
    ApplyFrame();
}

bool TWTDateMaskEdit::Paste()
{
    if (!FAllowPaste || ReadOnly())
        return false;
    std::string text;
    if (OnNotifyCanPaste.Assigned()) {
        if (!Clipboard()->HasText())
            return false;
        text = Clipboard()->AsText();
        text = text.substr(0, text.find('\0'));
        bool allow = true;
        OnNotifyCanPaste(this, text, allow);
        if (!allow)
            return false;
    }
    LineEdit()->paste();
    return true;
}

void TWTDateMaskEdit::WndProc(TMessage& Message)
{
    // The middle button pastes the X selection past any check: not here.
    if (Message.Msg == WM_MBUTTONDOWN || Message.Msg == WM_MBUTTONUP)
        return;
    TMaskEdit::WndProc(Message);
}

void TWTDateMaskEdit::KeyDown(uint16_t& Key, TShiftState Shift)
{
    // Ctrl+V and Shift+Insert paste through the check.
    if ((Key == 'V' && Shift.Contains(ssCtrl)) || (Key == VK_INSERT && Shift.Contains(ssShift))) {
        Key = 0;
        Paste();
        return;
    }
    TMaskEdit::KeyDown(Key, Shift);
}

// ---------------------------------------------------------------- TWTDateEditWithBtn

TWTDateEditWithBtn::TWTDateEditWithBtn(TComponent* AOwner) : TWTDateMaskEdit(AOwner)
{
    const char sep = RussianFormatSettings().TimeSeparator;
    char buf[8];
    for (int h = 0; h < 24; ++h) {
        std::snprintf(buf, sizeof buf, "%.2d%c00", h, sep);
        FRows.emplace_back(buf);
        std::snprintf(buf, sizeof buf, "%.2d%c30", h, sep);
        FRows.emplace_back(buf);
    }
    FText.assign(1, '0');
    FHolder = new TWinControl(this);
    FHolder->SetParent(this);
    FButton = new TWTSpinButton(this);
    FButton->SetParent(FHolder);
    FButton->SetFocusControl(this);
    FButton->OnClick = TNotifyEvent(this, &TWTDateEditWithBtn::ButtonClick);
    PlaceButton();
}

TWTDateEditWithBtn::~TWTDateEditWithBtn()
{
    OnChange = nullptr;  // no change events while going
    delete FList;
    FList = nullptr;
}

void TWTDateEditWithBtn::InitWidget()
{
    TWTDateMaskEdit::InitWidget();
    ApplyAlignment();
    AdjustToSize();
}

void TWTDateEditWithBtn::PlaceButton()
{
    if (!FHolder || !FButton)
        return;
    const int side = std::max(1, FHeight - 2);
    FHolder->SetBounds(FWidth - FHeight, 1, side, side);
    FButton->SetBounds(0, 0, side - 1, side - 1);
}

TRect TWTDateEditWithBtn::TextRect()
{
    // Client coordinates are those inside the style sheet's frame and
    // padding; the text keeps QLineEdit's own margin from the left.
    const QRect contents = LineEditContents(LineEdit());
    const int buttonLeft = FButton ? FHolder->Left() : Width() - GetSystemMetrics(SM_CXVSCROLL);
    TRect r;
    r.Left = kLineEditTextMargin;
    r.Top = 0;
    r.Right = std::max(r.Left, buttonLeft - 2 - contents.left());
    r.Bottom = contents.height();
    return r;
}

int TWTDateEditWithBtn::AutoWidth()
{
    const TRect text = TextRect();
    const int outside = Width() - LineEditContents(LineEdit()).width();
    // QLineEdit scrolls a text that leaves no pixel for the caret.
    const int textWidth =
        QFontMetrics(LineEdit()->font()).horizontalAdvance(LineEdit()->displayText()) + 1;
    const int button = FButton ? FHolder->Width() : GetSystemMetrics(SM_CXVSCROLL);
    return outside + text.Left + textWidth + button + 2;
}

void TWTDateEditWithBtn::AdjustToSize()
{
    if (FAdjusting)
        return;
    FAdjusting = true;
    const int least = FontHeight() + 4 * kBorderHeight + 1;
    if (Height() < least)
        SetHeight(least);
    PlaceButton();
    if (FAutoSize && WidgetAllocated()) {
        const int w = AutoWidth();
        if (w != Width()) {
            SetWidth(w);
            PlaceButton();
        }
    }
    if (WidgetAllocated()) {
        // The right text margin ends the text where the rectangle ends.
        const TRect text = TextRect();
        const int right = LineEditContents(LineEdit()).width() - kLineEditTextMargin - text.Right;
        LineEdit()->setTextMargins(0, 0, std::max(0, right), 0);
    }
    FAdjusting = false;
}

void TWTDateEditWithBtn::Resize()
{
    TWTDateMaskEdit::Resize();
    AdjustToSize();
}

void TWTDateEditWithBtn::AutoSizeChanged()
{
    AdjustToSize();
}

void TWTDateEditWithBtn::SetAlignment(TAlignment a)
{
    if (a == FAlignment)
        return;
    FAlignment = a;
    ApplyAlignment();
}

void TWTDateEditWithBtn::ApplyAlignment()
{
    if (!WidgetAllocated())
        return;
    Qt::Alignment h = FAlignment == taRightJustify ? Qt::AlignRight
                      : FAlignment == taCenter     ? Qt::AlignHCenter
                                                   : Qt::AlignLeft;
    LineEdit()->setAlignment(h | Qt::AlignVCenter);
    Invalidate();
}

void TWTDateEditWithBtn::EnabledChanged()
{
    TWTDateMaskEdit::EnabledChanged();
    if (FButton)
        FButton->SetEnabled(Enabled());
}

TDateTime TWTDateEditWithBtn::TimeValue() const
{
    TDateTime t = 0;
    std::string text = WidgetAllocated() ? FromQString(const_cast<TWTDateEditWithBtn*>(this)->LineEdit()->displayText())
                                         : FText;
    return ReadTimeText(text, t) ? t : 0;
}

void TWTDateEditWithBtn::SetTimeValue(TDateTime t)
{
    if (t == TimeValue())
        return;
    int h, m, s, ms;
    DecodeTime(t, h, m, s, ms);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%.2d%c%.2d", h, RussianFormatSettings().TimeSeparator, m);
    SetText(buf);
}

void TWTDateEditWithBtn::SelectItem(int index, const std::vector<std::string>& rows)
{
    try {
        if (OnSelectItem.Assigned()) {
            OnSelectItem(this, index, rows);
            return;
        }
        TDateTime t = 0;
        SetTimeValue(ReadTimeText(rows[size_t(index)], t) ? t : 0);
        SetSelStart(0);
        SetSelLength(0);
    } catch (...) {
        // A bad row leaves the value as it was.
    }
}

bool TWTDateEditWithBtn::IsTimeListShown() const
{
    return FList && FList->Visible();
}

bool TWTDateEditWithBtn::DropTimeList(int direction)
{
    std::vector<std::string> rows = FRows;
    if (rows.empty()) {
        CloseTimeList(false);
        return false;
    }
    if (IsTimeListShown()) {
        FList->Items()->Clear();
        for (const std::string& r : rows)
            FList->Items()->Add(r);
        return false;
    }
    if (!FList) {
        FList = new TPopupListbox(nullptr);
        FList->Widget();
        OnListCreated(this, FList);
        FList->OnReleaseOver = TMouseEvent(this, &TWTDateEditWithBtn::ListReleaseOver);
        FList->OnMouseMove = TMouseMoveEvent(this, &TWTDateEditWithBtn::ListMouseMove);
    }
    FList->Items()->Clear();
    for (const std::string& r : rows)
        FList->Items()->Add(r);
    const int n = int(rows.size());
    bool exact = false;
    int sel = NearestTimeRow(rows, TimeValue(), exact);
    if (exact && direction == 1)
        sel = std::max(0, sel - 1);
    else if (exact && direction == 2)
        sel = std::min(n - 1, sel + 1);
    FList->SetItemIndex(sel);

    const int rh = FList->ItemHeight();
    int v = std::min(kVisibleRows, n);
    TPoint bottom = ClientToScreen({0, Height()});
    int y = bottom.Y - v * rh - 5;
    while (v > 1 && y + (n - 1 - sel) * rh <= 0) {
        --v;
        y += rh;
    }
    const int top = std::clamp(sel - v / 2, 0, n - v);
    const int selBottom = (sel - top + 1) * rh;
    y += std::abs(v * rh - selBottom);
    // Cut to the work area's bottom (its height alone is wrong when the
    // work area does not start at the top of the screen).
    TRect wa = Screen->WorkAreaRect();
    while (v > 1 && y + v * rh + 2 >= wa.Bottom) {
        --v;
    }
    FList->SetBounds(bottom.X, y, Width() - 1, v * rh + 2);
    FList->SetTopIndex(top);
    if (CanFocus() && !Focused())
        SetFocus();
    FList->SetVisible(true);
    FList->Widget()->show();
    FList->Widget()->raise();
    return true;
}

void TWTDateEditWithBtn::CloseTimeList(bool accept)
{
    if (!IsTimeListShown())
        return;
    if (FList->MouseCapture())
        FList->SetMouseCapture(false);
    int sel = FList->ItemIndex();
    if (accept && sel >= 0) {
        std::vector<std::string> rows;
        for (int i = 0; i < FList->Count(); ++i)
            rows.push_back(FList->Items()->Strings(i));
        SelectItem(sel, rows);
    }
    FList->SetVisible(false);
    OnCloseUp(this, accept);
    TPopupListbox* list = FList;
    FList = nullptr;
    list->Items()->Clear();
    Invalidate();
    // Freed once the message that closed it (perhaps its own mouse
    // release) has been handled.
    QTimer::singleShot(0, qApp, [list] { delete list; });
}

void TWTDateEditWithBtn::ButtonClick(TObject*)
{
    if (!IsTimeListShown())
        DropTimeList(0);
}

void TWTDateEditWithBtn::ListReleaseOver(TObject*, TMouseButton, TShiftState, int X, int Y)
{
    if (FList && FList->ClientRect().Contains({X, Y}))
        CloseTimeList(true);
}

void TWTDateEditWithBtn::ListMouseMove(TObject*, TShiftState, int X, int Y)
{
    if (!FList)
        return;
    int i = FList->RowAt({X, Y});
    if (i >= 0)
        FList->SetItemIndex(i);
}

bool TWTDateEditWithBtn::Paste()
{
    if (!FEditorEnabled || ReadOnly())
        return false;
    return TWTDateMaskEdit::Paste();
}

void TWTDateEditWithBtn::WndProc(TMessage& Message)
{
    if (Message.Msg == CM_CANCELMODE) {
        // Another control (LParam) cancels modes, e.g. it was clicked
        // without taking the focus: the list closes.
        auto* sender = reinterpret_cast<TControl*>(Message.LParam);
        if (sender != this && (!FList || sender != FList))
            CloseTimeList(false);
    }
    if (Message.Msg == WM_GETDLGCODE && IsTimeListShown()) {
        // Enter and Esc close the list and never reach the form's buttons.
        TWTDateMaskEdit::WndProc(Message);
        Message.Result |= DLGC_WANTALLKEYS;
        return;
    }
    TWTDateMaskEdit::WndProc(Message);
}

void TWTDateEditWithBtn::KeyDown(uint16_t& Key, TShiftState Shift)
{
    if ((Key == VK_RETURN || Key == VK_ESCAPE) && IsTimeListShown()) {
        CloseTimeList(Key == VK_RETURN);
        Key = 0;
        return;
    }
    if (Key == VK_UP || Key == VK_DOWN) {
        if (IsTimeListShown())
            FList->MoveSelection(Key == VK_DOWN);
        else
            DropTimeList(Key == VK_UP ? 1 : 2);
        Key = 0;
        return;
    }
    // The list's own keys (Home, End, paging) work on it while it is shown;
    // the edit gets the key as well.
    if (IsTimeListShown())
        FList->HandKeyDown(Key, Shift);
    if (!FEditorEnabled && (Key == VK_DELETE || Key == VK_BACK)) {
        Key = 0;
        return;
    }
    TWTDateMaskEdit::KeyDown(Key, Shift);
}

void TWTDateEditWithBtn::KeyPress(char& Key)
{
    if (!FEditorEnabled) {
        Key = 0;
        return;
    }
    std::string text = FromQString(LineEdit()->displayText());
    int pos = SelStart();
    if (!TimeKeyAllowed(text, pos, Key)) {
        Key = 0;
        MessageBeep(0);
        return;
    }
    TWTDateMaskEdit::KeyPress(Key);
}

void TWTDateEditWithBtn::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TWTDateMaskEdit::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft)
        return;
    // The hour or the minute part, by the character clicked.
    int pos = LineEdit()->cursorPositionAt(QPoint(X, Y));
    SetSelStart(pos > 2 ? 3 : 0);
    SetSelLength(2);
}

bool TWTDateEditWithBtn::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos)
{
    // The wheel scrolls the list while it is there.
    if (IsTimeListShown()) {
        FList->SetTopIndex(std::max(0, FList->TopIndex() - WheelDelta / 120));
        return true;
    }
    return TWTDateMaskEdit::DoMouseWheel(Shift, WheelDelta, MousePos);
}

void TWTDateEditWithBtn::DoExit()
{
    if (FList && FList->TookActivation(this))
        return;
    CloseTimeList(false);
    TWTDateMaskEdit::DoExit();
}
