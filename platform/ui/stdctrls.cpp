// Standard controls over single Qt widgets, and the painted label and panel.

#include "platform/ui/stdctrls.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTextEdit>

#include <cmath>

#include "platform/ui/qtbridge.h"
#include "platform/ui/qtglue.h"

namespace {

// Mouse input of a scroll area's viewport reaches the control as its own.
class TViewportFilter : public QObject {
public:
    TViewportFilter(TControl* c, QObject* parent) : QObject(parent), FControl(c) {}
    // The result of HandleQtEvent is handed back to Qt: true ends the event here, false lets the
    // viewport go on to its own handling, such as placing the caret or scrolling. The event types
    // not listed pass through untouched.
    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            return FControl->HandleQtEvent(e, true);
        default:
            return false;
        }
    }

private:
    TControl* FControl;
};

void SetWidgetColors(QWidget* w, TColor back, TColor text)
{
    // Starts from the widget's present palette, so the roles not set here keep their colours. The
    // background goes in as Base, the role Qt uses behind the text of entry and list widgets.
    QPalette p = w->palette();
    p.setColor(QPalette::Base, ToQColor(back));
    p.setColor(QPalette::Text, ToQColor(text));
    p.setColor(QPalette::WindowText, ToQColor(text));
    p.setColor(QPalette::ButtonText, ToQColor(text));
    w->setPalette(p);
}

Qt::CheckState ToQtCheckState(TCheckBoxState s)
{
    return s == cbChecked ? Qt::Checked : s == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked;
}

QDateTime ToQDateTime(TDateTime v)
{
    int y, m, d, hh, mm, ss, ms;
    DecodeDate(v, y, m, d);
    DecodeTime(v, hh, mm, ss, ms);
    return QDateTime(QDate(y, m, d), QTime(hh, mm, ss, ms));
}

TDateTime FromQDateTime(const QDateTime& dt)
{
    QDate d = dt.date();
    QTime t = dt.time();
    return ComposeDateTime(EncodeDate(d.year(), d.month(), d.day()),
                           EncodeTime(t.hour(), t.minute(), t.second(), t.msec()));
}

// The selection of the two multi-line editors (QPlainTextEdit and
// QTextEdit), which share the text-cursor interface; a null editor (no
// widget yet) has an empty selection at 0.
template <class E>
int CursorSelStart(const E* e)
{
    // Positions are those of the Qt document, where a line break counts as one, while EditorText
    // writes it as two characters. With lines "ab" and "cd" the c is at position 3 here but at
    // offset 4 in the text.
    return e ? e->textCursor().selectionStart() : 0;
}

template <class E>
void CursorSetSelStart(E* e, int v)
{
    // textCursor() gives a copy, so the move takes effect only through setTextCursor. Moving
    // without KeepAnchor also drops the selection, so a caller sets the start first and the length
    // after it.
    QTextCursor c = e->textCursor();
    c.setPosition(v);
    e->setTextCursor(c);
}

template <class E>
int CursorSelLength(const E* e)
{
    if (!e) return 0;
    QTextCursor c = e->textCursor();
    return c.selectionEnd() - c.selectionStart();
}

template <class E>
void CursorSetSelLength(E* e, int v)
{
    QTextCursor c = e->textCursor();
    // The start is read before the cursor moves, because the first setPosition collapses the
    // selection. That call puts the anchor at the start and the second one stretches away from it:
    // start 5 and v 3 give anchor 5 and caret 8.
    int start = c.selectionStart();
    c.setPosition(start);
    c.setPosition(start + v, QTextCursor::KeepAnchor);
    e->setTextCursor(c);
}

template <class E>
std::string CursorSelText(const E* e)
{
    return e ? FromQString(e->textCursor().selectedText()) : std::string();
}

// The text of a multi-line editor with lines ending in CR LF, as the
// client expects; and the reverse (CR LF or a lone CR become line breaks).
template <class E>
std::string EditorText(const E* e)
{
    std::string out;
    for (char c : FromQString(e->toPlainText())) {
        if (c == '\n')
            out += "\r\n";
        else
            out.push_back(c);
    }
    return out;
}

template <class E>
void SetEditorText(E* e, const std::string& s)
{
    std::string plain;
    // A CR directly before an LF is skipped and the LF stands for both; a CR elsewhere, also as
    // the last character, becomes an LF itself. So "a CR LF b CR c" ends up as three lines, with
    // no empty one between them.
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            plain.push_back(s[i] == '\r' ? '\n' : s[i]);
    e->setPlainText(ToQString(plain));
}

}  // namespace

void RouteViewportMouse(TControl* control, QAbstractScrollArea* area)
{
    // Qt delivers the mouse events of a scroll area to its viewport, so a filter on the area
    // itself would miss them. The filter is a child of the area and is deleted with it.
    area->viewport()->installEventFilter(new TViewportFilter(control, area));
}

void Frame3D(TCanvas* Canvas, TRect& Rect, TColor TopColor, TColor BottomColor, int Width)
{
    // Right and Bottom lie one past the last pixel, so they step back while lines are drawn and
    // forward again at the end. A Rect of 0, 0, 10, 10 with Width 1 is drawn on pixels 0 to 9 and
    // comes back as 1, 1, 9, 9.
    Rect.Bottom -= 1;
    Rect.Right -= 1;
    for (int i = 0; i < Width; ++i) {
        Canvas->Pen->Color = TopColor;
        Canvas->Pen->Width = 1;
        Canvas->Pen->Style = psSolid;
        Canvas->Polyline({{Rect.Left, Rect.Bottom}, {Rect.Left, Rect.Top}, {Rect.Right, Rect.Top}});
        Canvas->Pen->Color = BottomColor;
        // Drawn after the TopColor line on purpose: the two lines share the top right and bottom
        // left corners, and the later one decides that both corners get BottomColor.
        Canvas->Polyline({{Rect.Right, Rect.Top}, {Rect.Right, Rect.Bottom}, {Rect.Left - 1, Rect.Bottom}});
        Rect.Inflate(-1, -1);
    }
    Rect.Bottom += 1;
    Rect.Right += 1;
}

// ---------------------------------------------------------------- TCustomEdit

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner)
{
    FColor = clWindow;
    FParentColor = false;
    FTabStop = true;
    FWidth = 121;
    FHeight = 21;
}

void TCustomEdit::SetMaxLength(int v)
{
    // Zero means no limit, and negative values are folded into it. Before the widget exists the
    // value just waits in the field; InitWidget calls ApplyEditState later.
    FMaxLength = std::max(0, v);
    if (FWidget)
        ApplyEditState();
}

void TCustomEdit::SetReadOnly(bool v)
{
    FReadOnly = v;
    if (FWidget)
        ApplyEditState();
}

void TCustomEdit::Change()
{
    // The flag is set before the event, so a handler sees Modified() as true and may reset it.
    // Both SetTextValue implementations come through here as well, so text set by the program also
    // counts as modified.
    FModified = true;
    OnChange(this);
}

void TCustomEdit::ColorChanged()
{
    if (FWidget)
        SetWidgetColors(FWidget, FColor, FFont->Color());
}

void TCustomEdit::FontChanged()
{
    TWinControl::FontChanged();
    // The text colour belongs to the font but reaches the widget through its palette, so a new
    // font has to set the palette again.
    ColorChanged();
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(TComponent* AOwner) : TCustomEdit(AOwner) {}

QWidget* TEdit::CreateWidget()
{
    FEdit = new TQtBridge<QLineEdit>(this);
    return FEdit;
}

void TEdit::InitWidget()
{
    // The state kept in the fields goes into the widget before textChanged is connected. With the
    // connection made first, loading the initial text would call Change() and mark the edit as
    // modified.
    TCustomEdit::InitWidget();
    FEdit->setText(ToQString(FText));
    ApplyEditState();
    FEdit->setEchoMode(FPasswordChar ? QLineEdit::Password : QLineEdit::Normal);
    SetWidgetColors(FEdit, FColor, FFont->Color());
    QObject::connect(FEdit, &QLineEdit::textChanged, FEdit, [this](const QString&) {
        // SetTextValue raises FSettingText and calls Change() itself, so without this test a text
        // set by the program would be announced twice. Typing and SetSelText leave the flag down
        // and are announced from here.
        if (!FSettingText)
            CallHandler(this, [this] { Change(); });
    });
}

void TEdit::ApplyEditState()
{
    // Without a limit of ours the line edit keeps its own.
    constexpr int kLineEditLimit = 32767;
    // Passing on our 0 would leave the line edit no room for text at all. A limit below the
    // present length makes QLineEdit cut the text it holds.
    FEdit->setMaxLength(FMaxLength > 0 ? FMaxLength : kLineEditLimit);
    FEdit->setReadOnly(FReadOnly);
}

// Once the widget exists it holds the current text. Typing does not update FText, so code here
// should ask GetTextValue() rather than read the field.
std::string TEdit::GetTextValue() const { return FEdit ? FromQString(FEdit->text()) : FText; }

void TEdit::SetTextValue(const std::string& s)
{
    // The text is cut before the comparison, so setting the same overlong text twice causes one
    // change. With MaxLength 5, "abcdefg" becomes "abcde", and a second call finds it already
    // there and returns without events.
    std::string cut = FMaxLength > 0 && int(s.size()) > FMaxLength ? s.substr(0, size_t(FMaxLength)) : s;
    if (cut == GetTextValue())
        return;
    FText = cut;
    if (FEdit) {
        FSettingText = true;
        FEdit->setText(ToQString(cut));
        FSettingText = false;
    }
    // By now FText and the widget both hold the new text, so whatever reacts to the message or to
    // OnChange reads the new value.
    Perform(CM_TEXTCHANGED);
    Change();
}

void TEdit::SetPasswordChar(char c)
{
    // It matters only whether the character is zero. The character itself is not passed to Qt,
    // which shows the mask of its own style.
    FPasswordChar = c;
    if (FEdit)
        FEdit->setEchoMode(c ? QLineEdit::Password : QLineEdit::Normal);
}

int TEdit::SelStart() const
{
    if (!FEdit) return 0;
    // QLineEdit reports -1 as the selection start when nothing is selected, so the caret position
    // stands in for an empty selection.
    return FEdit->hasSelectedText() ? FEdit->selectionStart() : FEdit->cursorPosition();
}

// FEdit is null until CreateWidget has run, hence the call of Widget() before its use, here and in
// the other methods that act on the selection. Setting the caret also clears the selection.
void TEdit::SetSelStart(int v) { Widget(); FEdit->setCursorPosition(v); }
int TEdit::SelLength() const { return FEdit ? int(FEdit->selectedText().size()) : 0; }

void TEdit::SetSelLength(int v)
{
    Widget();
    // The selection is laid anew from its present start, or from the caret if there is none: start
    // 2 and v 3 select the characters 2, 3 and 4.
    FEdit->setSelection(SelStart(), v);
}

std::string TEdit::SelText() const { return FEdit ? FromQString(FEdit->selectedText()) : std::string(); }
// insert() replaces the selection, or adds at the caret. FSettingText stays down, so Change()
// follows by way of textChanged.
void TEdit::SetSelText(const std::string& s) { Widget(); FEdit->insert(ToQString(s)); }
void TEdit::SelectAll() { Widget(); FEdit->selectAll(); }

// ---------------------------------------------------------------- TCustomMemo

template <class TEditor>
TCustomMemo<TEditor>::TCustomMemo(TComponent* AOwner) : TCustomEdit(AOwner)
{
    FWidth = 185;
    FHeight = 89;
}

template <class TEditor>
QWidget* TCustomMemo<TEditor>::CreateWidget()
{
    FEdit = new TQtBridge<TEditor>(this);
    RouteViewportMouse(this, FEdit);
    return FEdit;
}

template <class TEditor>
void TCustomMemo<TEditor>::InitWidget()
{
    TCustomEdit::InitWidget();
    FEdit->setPlainText(ToQString(FText));
    ApplyEditState();
    SetWidgetColors(FEdit, FColor, FFont->Color());
    QObject::connect(FEdit, &TEditor::textChanged, FEdit, [this]() {
        // The flag is up during SetTextValue, which calls Change() itself, and during
        // CutPastMaxLength, whose removals emit textChanged again. The cut comes before Change(),
        // so an OnChange handler sees the text already within the limit.
        if (FSettingText) return;
        CutPastMaxLength();
        CallHandler(this, [this] { Change(); });
    });
}

// MaxLength limits what the user types or pastes (text set by the program
// is kept whole): what went past it is taken out again, first the text just
// entered before the caret, then the end.
template <class TEditor>
void TCustomMemo<TEditor>::CutPastMaxLength()
{
    if (FMaxLength <= 0) return;
    // characterCount() includes the final paragraph end, hence the - 1; a line break counts as
    // one. With limit 10, pasting 5 characters into 8 gives 13 and an excess of 3, and the last
    // three pasted characters before the caret go.
    const int excess = FEdit->document()->characterCount() - 1 - FMaxLength;
    if (excess <= 0) return;
    FSettingText = true;
    QTextCursor cursor = FEdit->textCursor();
    cursor.clearSelection();
    const int back = std::min(excess, cursor.position());
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, back);
    cursor.removeSelectedText();
    // Reached when fewer characters stand before the caret than must go. With an excess of 3 and
    // the caret at 1, one character is taken before the caret and the other two from the end of
    // the document.
    if (back < excess) {
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, excess - back);
        cursor.removeSelectedText();
    }
    FSettingText = false;
}

template <class TEditor>
void TCustomMemo<TEditor>::ApplyEditState()
{
    // The Qt text editors have no length limit to set, so MaxLength is enforced after the fact by
    // CutPastMaxLength. Lowering it does not shorten the present text; that waits for the next
    // edit.
    FEdit->setReadOnly(FReadOnly);
}

template <class TEditor>
void TCustomMemo<TEditor>::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_GETDLGCODE) {
        Message.Result = DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS;
        return;
    }
    TCustomEdit::WndProc(Message);
}

template <class TEditor>
std::string TCustomMemo<TEditor>::GetTextValue() const
{
    // With a widget the line ends always come back as CR LF. Before there is one, the text comes
    // back exactly as it was set, whatever line ends it has.
    return FEdit ? EditorText(FEdit) : FText;
}

template <class TEditor>
void TCustomMemo<TEditor>::SetTextValue(const std::string& s)
{
    // Unlike TEdit, there is no comparison with the present text: setting an equal text still
    // sends CM_TEXTCHANGED and calls Change(). The flag keeps the textChanged handler out, and
    // with it the cut to MaxLength.
    FText = s;
    if (FEdit) {
        FSettingText = true;
        SetEditorText(FEdit, s);
        FSettingText = false;
    }
    Perform(CM_TEXTCHANGED);
    Change();
}

template <class TEditor>
int TCustomMemo<TEditor>::SelStart() const { return CursorSelStart(FEdit); }
template <class TEditor>
void TCustomMemo<TEditor>::SetSelStart(int v) { Widget(); CursorSetSelStart(FEdit, v); }
template <class TEditor>
int TCustomMemo<TEditor>::SelLength() const { return CursorSelLength(FEdit); }
template <class TEditor>
void TCustomMemo<TEditor>::SetSelLength(int v) { Widget(); CursorSetSelLength(FEdit, v); }
template <class TEditor>
std::string TCustomMemo<TEditor>::SelText() const { return CursorSelText(FEdit); }
// The inserted text takes the place of the selection. Since FSettingText stays down, the
// textChanged handler treats it like typing: it is cut to MaxLength and then Change() runs.
template <class TEditor>
void TCustomMemo<TEditor>::SetSelText(const std::string& s) { Widget(); FEdit->insertPlainText(ToQString(s)); }
template <class TEditor>
void TCustomMemo<TEditor>::SelectAll() { Widget(); FEdit->selectAll(); }

// The member bodies are in a source file, so other units can link only against the instances made
// here. A memo over another editor class needs its own line.
template class TCustomMemo<QPlainTextEdit>;
template class TCustomMemo<QTextEdit>;

// ---------------------------------------------------------------- TMemo

TMemo::TMemo(TComponent* AOwner) : TCustomMemo(AOwner), FLines(std::make_unique<TStringList>())
{
    FLines->OnChange = TNotifyEvent(this, &TMemo::LinesChanged);
}

void TMemo::InitWidget()
{
    TCustomMemo::InitWidget();
    FEdit->setLineWrapMode(FWordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

TStringList* TMemo::Lines()
{
    // The handler is off while the list is refilled; otherwise reading the lines would run
    // LinesChanged and write the text back as a change. The list shows the text as of this call
    // and does not follow later typing, so fetch it anew instead of keeping the pointer.
    FLines->OnChange = nullptr;
    FLines->SetText(GetTextValue());
    FLines->OnChange = TNotifyEvent(this, &TMemo::LinesChanged);
    return FLines.get();
}

void TMemo::LinesChanged(TObject*)
{
    std::string t = FLines->Text();
    // The list's text may end with a line end that is not part of the memo's text. The whole run
    // at the end is taken off: "a CR LF b CR LF" is set as "a CR LF b".
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    SetTextValue(t);
}

void TMemo::SetWordWrap(bool v)
{
    FWordWrap = v;
    if (FEdit)
        FEdit->setLineWrapMode(v ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

// TRichEdit is in richedit.cpp.

// ---------------------------------------------------------------- TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner)
{
    FTabStop = true;
    FWidth = 75;
    FHeight = 25;
    // csClickEvents is taken out of the style because Click() is called from the widget's clicked
    // signal, which covers the mouse and the keyboard alike.
    FControlStyle >> csClickEvents;
}

QWidget* TButton::CreateWidget() { return new TQtBridge<QPushButton>(this); }

void TButton::InitWidget()
{
    TWinControl::InitWidget();
    auto* b = static_cast<QPushButton*>(FWidget);
    b->setText(ToQString(FText));
    b->setDefault(FDefault);
    // In a Qt dialog an auto-default button becomes the default one when it gets the focus.
    // Turning that off leaves the choice to FDefault alone.
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, b, [this]() { CallHandler(this, [this] { Click(); }); });
}

void TButton::TextChanged()
{
    if (FWidget)
        static_cast<QPushButton*>(FWidget)->setText(ToQString(FText));
}

void TButton::SetDefault(bool v)
{
    FDefault = v;
    if (FWidget)
        static_cast<QPushButton*>(FWidget)->setDefault(v);
}

void TButton::Click()
{
    // The form's result is set before the inherited Click() fires OnClick, so a handler can still
    // change it, for instance back to mrNone.
    if (FModalResult != mrNone)
        if (TCustomForm* f = GetParentForm())
            f->SetModalResult(FModalResult);
    TWinControl::Click();
}

void TButton::WndProc(TMessage& Message)
{
    if (Message.Msg == CM_DIALOGKEY) {
        uint16_t key = uint16_t(Message.WParam);
        // CanFocus() keeps a button that cannot take the focus from being pressed by key. Result 1
        // reports the key as used; for other keys it is left as it was, and in neither case does
        // the message go on to the base class.
        if (((key == VK_RETURN && FDefault) || (key == VK_ESCAPE && FCancel)) && CanFocus()) {
            Click();
            Message.Result = 1;
        }
        return;
    }
    TWinControl::WndProc(Message);
}

// ---------------------------------------------------------------- TCheckBox

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner)
{
    FTabStop = true;
    FWidth = 97;
    FHeight = 17;
    FControlStyle >> csClickEvents;
}

QWidget* TCheckBox::CreateWidget() { return new TQtBridge<QCheckBox>(this); }

void TCheckBox::InitWidget()
{
    TWinControl::InitWidget();
    auto* b = static_cast<QCheckBox*>(FWidget);
    b->setText(ToQString(FText));
    b->setTristate(FAllowGrayed);
    b->setCheckState(ToQtCheckState(FState));
    QObject::connect(b, &QCheckBox::stateChanged, b, [this](int st) {
        // FSync is up while SetState moves the widget, because SetState calls Click() itself. For
        // a click by the user, FState is updated first, so OnClick already reads the new State().
        if (FSync)
            return;
        FState = st == Qt::Checked ? cbChecked : st == Qt::PartiallyChecked ? cbGrayed : cbUnchecked;
        CallHandler(this, [this] { Click(); });
    });
}

void TCheckBox::TextChanged()
{
    if (FWidget)
        static_cast<QCheckBox*>(FWidget)->setText(ToQString(FText));
}

void TCheckBox::SetState(TCheckBoxState s)
{
    // An equal state returns before Click(), so a handler that sets the state it was just told
    // about does not start another round. Without a widget a change still fires OnClick.
    if (s == FState)
        return;
    FState = s;
    if (FWidget) {
        FSync = true;
        static_cast<QCheckBox*>(FWidget)->setCheckState(ToQtCheckState(s));
        FSync = false;
    }
    Click();
}

void TCheckBox::SetAllowGrayed(bool v)
{
    FAllowGrayed = v;
    if (FWidget)
        static_cast<QCheckBox*>(FWidget)->setTristate(v);
}

// ---------------------------------------------------------------- TRadioButton

TRadioButton::TRadioButton(TComponent* AOwner) : TWinControl(AOwner)
{
    FWidth = 113;
    FHeight = 17;
    FControlStyle >> csClickEvents;
}

QWidget* TRadioButton::CreateWidget() { return new TQtBridge<QRadioButton>(this); }

void TRadioButton::InitWidget()
{
    TWinControl::InitWidget();
    auto* b = static_cast<QRadioButton*>(FWidget);
    b->setText(ToQString(FText));
    b->setChecked(FChecked);
    QObject::connect(b, &QRadioButton::toggled, b, [this](bool on) {
        if (FSync)
            return;
        // When one button is checked, Qt unchecks the other one of the group and both emit
        // toggled. Both update FChecked here, but the one going off makes no click.
        FChecked = on;
        if (on)
            CallHandler(this, [this] { Click(); });
    });
}

void TRadioButton::TextChanged()
{
    if (FWidget)
        static_cast<QRadioButton*>(FWidget)->setText(ToQString(FText));
}

void TRadioButton::SetChecked(bool v)
{
    if (v == FChecked)
        return;
    FChecked = v;
    // The siblings' fields are cleared by hand, since buttons without widgets have no Qt group to
    // do it. Where widgets exist, setChecked below makes Qt uncheck the sibling, whose own toggled
    // handler then just stores false again.
    if (v && FParent)
        for (int i = 0; i < FParent->ControlCount(); ++i)
            if (auto* r = dynamic_cast<TRadioButton*>(FParent->Controls(i)); r && r != this)
                r->FChecked = false;
    if (FWidget) {
        auto* b = static_cast<QRadioButton*>(FWidget);
        FSync = true;
        // Qt keeps the checked button of an exclusive group checked; the
        // control may uncheck it, so the group lets go for that moment.
        if (!v)
            b->setAutoExclusive(false);
        b->setChecked(v);
        b->setAutoExclusive(true);
        FSync = false;
    }
    if (v)
        Click();
}

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner), FItems(std::make_unique<TStringList>())
{
    FTabStop = true;
    FColor = clWindow;
    FParentColor = false;
    FWidth = 145;
    FHeight = 21;
    FControlStyle >> csClickEvents;
    FItems->OnChange = TNotifyEvent(this, &TComboBox::ItemsChanged);
}

QWidget* TComboBox::CreateWidget()
{
    FCombo = new TQtBridge<QComboBox>(this);
    return FCombo;
}

void TComboBox::Reload()
{
    if (!FCombo)
        return;
    // Clearing and filling change the line edit's text. With FSync down, the editTextChanged
    // handler would take those passing values into FText and fire OnChange for each of them.
    FSync = true;
    std::string text = FText;
    FCombo->clear();
    for (int i = 0; i < FItems->Count(); ++i)
        FCombo->addItem(ToQString(FItems->Strings(i)));
    // An index past the end of a shortened list is dropped, not moved: index 4 with 3 items left
    // becomes -1. It is applied even then, because Qt selects the first item by itself when an
    // empty combo box gets one.
    if (FItemIndex >= FItems->Count())
        FItemIndex = -1;
    FCombo->setCurrentIndex(FItemIndex);
    // clear() has emptied the line edit as well. If no item is selected, the text held before is
    // free text and has to be put back.
    if (FCombo->isEditable() && FItemIndex < 0)
        FCombo->setEditText(ToQString(text));
    FSync = false;
}

void TComboBox::InitWidget()
{
    TWinControl::InitWidget();
    // This must come before Reload(), which asks isEditable() to decide whether to restore free
    // text. The other styles accept nothing but their items.
    FCombo->setEditable(FStyle == csDropDown || FStyle == csSimple);
    FCombo->setMaxVisibleItems(FDropDownCount);
    Reload();
    // activated comes from a choice by the user and not from setCurrentIndex, so this handler
    // needs no FSync test.
    QObject::connect(FCombo, qOverload<int>(&QComboBox::activated), FCombo, [this](int i) {
        FItemIndex = i;
        CallHandler(this, [this] {
            OnSelect(this);
            OnChange(this);
        });
    });
    QObject::connect(FCombo, &QComboBox::editTextChanged, FCombo, [this](const QString& t) {
        if (FSync)
            return;
        FText = FromQString(t);
        CallHandler(this, [this] { OnChange(this); });
    });
}

void TComboBox::ItemsChanged(TObject*) { Reload(); }

int TComboBox::ItemIndex() const { return FCombo ? FCombo->currentIndex() : FItemIndex; }

void TComboBox::SetItemIndex(int i)
{
    // Indexes out of range mean no selection. FText follows a valid index and stays as it is for
    // -1. Neither OnSelect nor OnChange is fired for a selection made by the program.
    FItemIndex = (i >= 0 && i < FItems->Count()) ? i : -1;
    if (FItemIndex >= 0)
        FText = FItems->Strings(FItemIndex);
    if (FCombo) {
        FSync = true;
        FCombo->setCurrentIndex(FItemIndex);
        FSync = false;
    }
}

void TComboBox::SetStyle(TComboBoxStyle s)
{
    FStyle = s;
    if (FCombo) {
        FCombo->setEditable(s == csDropDown || s == csSimple);
        Reload();
    }
}

void TComboBox::SetDropDownCount(int n)
{
    FDropDownCount = std::max(1, n);
    if (FCombo)
        FCombo->setMaxVisibleItems(FDropDownCount);
}

bool TComboBox::DroppedDown() const { return FCombo && FCombo->view()->isVisible(); }

void TComboBox::SetDroppedDown(bool v)
{
    Widget();
    if (v) FCombo->showPopup(); else FCombo->hidePopup();
}

std::string TComboBox::GetTextValue() const
{
    if (!FCombo)
        return FText;
    return FromQString(FCombo->currentText());
}

void TComboBox::SetTextValue(const std::string& s)
{
    FText = s;
    int idx = FItems->IndexOf(s);
    // A pure drop-down list can show only its items, so a text not among them leaves nothing
    // selected.
    if (FStyle == csDropDownList) {
        SetItemIndex(idx);
        return;
    }
    if (FCombo) {
        FSync = true;
        // The order matters: selecting an item writes that item's text into the line edit, so the
        // wanted text is set after it. For a text not in the list, idx is -1 and the text stands
        // alone.
        FCombo->setCurrentIndex(idx);
        FCombo->setEditText(ToQString(s));
        FSync = false;
    }
    FItemIndex = idx;
}

// ---------------------------------------------------------------- TListBox

class TListBoxDelegate : public QStyledItemDelegate {
public:
    TListBoxDelegate(TListBox* box, QObject* parent) : QStyledItemDelegate(parent), FBox(box) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override
    {
        // The box has one canvas, lent to the painter for the time of one item. Colours and font
        // are set again for each item, since DrawItem may have changed them for the one before.
        TCanvas* c = FBox->FCanvas.get();
        c->Attach(p);
        c->Font->Assign(*FBox->Font());
        TOwnerDrawState st;
        if (opt.state & QStyle::State_Selected) {
            st << odSelected;
            c->Brush->Color = clHighlight;
            c->Font->SetColor(clHighlightText);
        } else {
            c->Brush->Color = FBox->Color();
        }
        c->Brush->Style = bsSolid;
        if (opt.state & QStyle::State_HasFocus)
            st << odFocused;
        if (!(opt.state & QStyle::State_Enabled))
            st << odDisabled;
        // Saving and restoring the painter keeps pen, clipping or other settings made while
        // drawing from leaking into the next item.
        p->save();
        CallHandler(FBox, [&] { FBox->DrawItem(idx.row(), FromQRect(opt.rect), st); });
        p->restore();
        c->Detach();
    }
    QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& idx) const override
    {
        int h = FBox->ItemHeight();
        // The handler gets the height by reference, starting from ItemHeight, and may change it
        // for this row. The result is held at 1 or more, so a row cannot vanish.
        if (FBox->Style() == lbOwnerDrawVariable)
            CallHandler(FBox, [&] { FBox->OnMeasureItem(FBox, idx.row(), h); });
        return QSize(opt.rect.width(), std::max(1, h));
    }

private:
    TListBox* FBox;
};

TListBox::TListBox(TComponent* AOwner) : TWinControl(AOwner), FItems(std::make_unique<TStringList>())
{
    FTabStop = true;
    FColor = clWindow;
    FParentColor = false;
    FWidth = 121;
    FHeight = 97;
    FControlStyle >> csClickEvents;
    FItems->OnChange = TNotifyEvent(this, &TListBox::ItemsChanged);
}

TListBox::~TListBox() = default;

QWidget* TListBox::CreateWidget()
{
    FList = new TQtBridge<QListWidget>(this);
    RouteViewportMouse(this, FList);
    return FList;
}

QWidget* TListBox::InputWidget() const { return FList ? FList->viewport() : nullptr; }

void TListBox::Reload()
{
    if (!FList)
        return;
    // clear() makes the current row -1. Without FSync the currentRowChanged handler would store
    // that in FItemIndex before it is used below, and fire a click. The current row alone is
    // restored; other selected rows of a multiple selection are not.
    FSync = true;
    FList->clear();
    for (int i = 0; i < FItems->Count(); ++i)
        FList->addItem(ToQString(FItems->Strings(i)));
    if (FItemIndex >= FItems->Count())
        FItemIndex = -1;
    FList->setCurrentRow(FItemIndex);
    FSync = false;
}

void TListBox::InitWidget()
{
    TWinControl::InitWidget();
    FList->setSelectionMode(FMultiSelect ? QAbstractItemView::ExtendedSelection
                                         : QAbstractItemView::SingleSelection);
    if (FStyle != lbStandard) {
        // setItemDelegate does not take ownership, so the delegate is made a child of the list.
        // Uniform sizes let Qt measure one row for all, which holds only for the fixed style.
        FList->setItemDelegate(new TListBoxDelegate(this, FList));
        FList->setUniformItemSizes(FStyle == lbOwnerDrawFixed);
    }
    SetWidgetColors(FList, FColor, FFont->Color());
    Reload();
    QObject::connect(FList, &QListWidget::currentRowChanged, FList, [this](int row) {
        if (FSync)
            return;
        FItemIndex = row;
        CallHandler(this, [this] { Click(); });
    });
    QObject::connect(FList, &QListWidget::itemDoubleClicked, FList, [this](QListWidgetItem*) {
        CallHandler(this, [this] { DblClick(); });
    });
}

void TListBox::ItemsChanged(TObject*) { Reload(); }

int TListBox::ItemIndex() const { return FList ? FList->currentRow() : FItemIndex; }

void TListBox::SetItemIndex(int i)
{
    FItemIndex = (i >= 0 && i < FItems->Count()) ? i : -1;
    if (FList) {
        FSync = true;
        FList->setCurrentRow(FItemIndex);
        FSync = false;
    }
}

void TListBox::SetMultiSelect(bool v)
{
    FMultiSelect = v;
    if (FList)
        FList->setSelectionMode(v ? QAbstractItemView::ExtendedSelection
                                  : QAbstractItemView::SingleSelection);
}

bool TListBox::Selected(int i) const
{
    // Before the widget exists the one known selection is FItemIndex. The test i >= 0 keeps
    // Selected(-1) false while nothing is selected.
    if (!FList)
        return i == FItemIndex && i >= 0;
    QListWidgetItem* it = FList->item(i);
    return it && it->isSelected();
}

void TListBox::SetSelected(int i, bool v)
{
    // Selection marks of single items are kept nowhere but in the widget, so it has to be made
    // first. An index out of range gives no item and is ignored.
    Widget();
    if (QListWidgetItem* it = FList->item(i))
        it->setSelected(v);
}

int TListBox::SelCount() const { return FList ? int(FList->selectedItems().size()) : 0; }

void TListBox::SetStyle(TListBoxStyle s)
{
    FStyle = s;
    if (FList && s != lbStandard) {
        FList->setItemDelegate(new TListBoxDelegate(this, FList));
        FList->setUniformItemSizes(s == lbOwnerDrawFixed);
        // Row heights come from the delegate's sizeHint, so the rows must be laid out again under
        // the new style.
        FList->doItemsLayout();
    }
}

void TListBox::SetItemHeight(int h)
{
    FItemHeight = std::max(1, h);
    if (FList)
        FList->doItemsLayout();
}

int TListBox::TopIndex() const
{
    if (!FList) return 0;
    // The item at the viewport's top left corner is the first one in view. An empty list has none
    // and gives 0.
    QListWidgetItem* it = FList->itemAt(0, 0);
    return it ? FList->row(it) : 0;
}

void TListBox::SetTopIndex(int i)
{
    Widget();
    if (QListWidgetItem* it = FList->item(i))
        FList->scrollToItem(it, QAbstractItemView::PositionAtTop);
}

int TListBox::ItemAtPos(TPoint p, bool Existing) const
{
    if (!FList)
        return -1;
    QListWidgetItem* it = FList->itemAt(p.X, p.Y);
    if (it)
        return FList->row(it);
    return Existing ? -1 : FItems->Count();
}

TRect TListBox::ItemRect(int i) const
{
    if (!FList)
        return TRect{};
    QListWidgetItem* it = FList->item(i);
    return it ? FromQRect(FList->visualItemRect(it)) : TRect{};
}

void TListBox::DrawItem(int Index, TRect Rect, TOwnerDrawState State)
{
    // A handler takes over the whole item, background included, but finds brush and font already
    // set for the item's state by the delegate.
    if (OnDrawItem.Assigned()) {
        OnDrawItem(this, Index, Rect, State);
        return;
    }
    FCanvas->FillRect(Rect);
    if (Index >= 0 && Index < FItems->Count()) {
        // The text is written over the filled row with a clear brush. The delegate sets the brush
        // solid again before the next item.
        FCanvas->Brush->Style = bsClear;
        FCanvas->TextOut(Rect.Left + 2, Rect.Top, FItems->Strings(Index));
    }
}

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner)
{
    FWidth = 65;
    FHeight = 13;
    FControlStyle << csOpaque;
}

void TLabel::SetTransparent(bool v)
{
    FTransparent = v;
    Invalidate();
}

unsigned TLabel::DrawFlags() const
{
    // Measuring in AdjustBounds and drawing in Paint both take their flags from here, so the
    // measured size matches what is painted.
    unsigned f = DT_EXPANDTABS;
    if (FWordWrap) f |= DT_WORDBREAK;
    if (!FShowAccelChar) f |= DT_NOPREFIX;
    if (FAlignment == taCenter) f |= DT_CENTER;
    else if (FAlignment == taRightJustify) f |= DT_RIGHT;
    return f;
}

void TLabel::AdjustBounds()
{
    if (!FAutoSize) {
        Invalidate();
        return;
    }
    // A wrapping label keeps its width and grows in height; otherwise the measurement starts from
    // width 0 and finds both. An empty text is measured as one blank, so the label does not
    // collapse to no height.
    TRect r = Rect(0, 0, FWordWrap ? FWidth : 0, 0);
    TCanvas c;
    c.Font->Assign(*FFont);
    std::string text = FText.empty() ? std::string(" ") : FText;
    c.DrawText(text, r, DrawFlags() | DT_CALCRECT);
    int l = FLeft;
    // Keeps the right edge in place: with left 10, width 65 and a new width of 40, the left side
    // moves to 35 and the edge stays at 75.
    if (FAlignment == taRightJustify && !FWordWrap)
        l = FLeft + FWidth - r.Right;
    SetBounds(l, FTop, r.Right, r.Bottom);
    // A new text may need the same size as the old one, so the repaint is asked for whether or not
    // the bounds changed.
    Invalidate();
}

void TLabel::TextChanged() { AdjustBounds(); }
void TLabel::FontChanged()
{
    TGraphicControl::FontChanged();
    AdjustBounds();
}

void TLabel::Paint()
{
    TRect r = ClientRect();
    if (!FTransparent) {
        FCanvas->Brush->Color = FColor;
        FCanvas->Brush->Style = bsSolid;
        FCanvas->FillRect(r);
    }
    FCanvas->Brush->Style = bsClear;
    FCanvas->Font->Assign(*FFont);
    unsigned flags = DrawFlags();
    if (FLayout != tlTop) {
        // Measuring overwrites the rectangle it is given, hence the copy. With a height of 40 and
        // text 13 high, the top moves down by 13 for tlCenter and by 27 for tlBottom.
        TRect calc = r;
        int h = FCanvas->DrawText(FText, calc, flags | DT_CALCRECT);
        r.Top += FLayout == tlCenter ? (r.Height() - h) / 2 : r.Height() - h;
    }
    // Disabled text looks engraved: a light copy one pixel down and to the right, then the text in
    // the shadow colour over it. The light copy must be drawn first or it would cover the text.
    if (!FEnabled) {
        TRect sh = r;
        sh.Offset(1, 1);
        FCanvas->Font->SetColor(clBtnHighlight);
        FCanvas->DrawText(FText, sh, flags);
        FCanvas->Font->SetColor(clBtnShadow);
    }
    FCanvas->DrawText(FText, r, flags);
}

// ---------------------------------------------------------------- TPanel

TPanel::TPanel(TComponent* AOwner) : TCustomControl(AOwner)
{
    FWidth = 185;
    FHeight = 41;
    FColor = clBtnFace;
    FParentColor = false;
    FControlStyle << csAcceptsControls << csOpaque;
}

void TPanel::AdjustClientRect(TRect& Rect)
{
    // Must take away as much as the frames and border in Paint do, or child controls would lie
    // over the bevels. Two bevels of width 2 and a border of 3 cost 7 pixels on each side.
    int bevel = (FBevelOuter != bvNone ? FBevelWidth : 0) + (FBevelInner != bvNone ? FBevelWidth : 0);
    Rect.Inflate(-(FBorderWidth + bevel), -(FBorderWidth + bevel));
}

void TPanel::Paint()
{
    TRect r = ClientRect();
    FCanvas->Brush->Color = FColor;
    FCanvas->Brush->Style = bsSolid;
    FCanvas->FillRect(r);
    // Frame3D shrinks r itself, so the border, the inner bevel and the text that follow each start
    // inside the previous step. A lowered bevel is the raised one with its two colours exchanged.
    if (FBevelOuter != bvNone)
        Frame3D(FCanvas.get(), r, FBevelOuter == bvLowered ? clBtnShadow : clBtnHighlight,
                FBevelOuter == bvLowered ? clBtnHighlight : clBtnShadow, FBevelWidth);
    r.Inflate(-FBorderWidth, -FBorderWidth);
    if (FBevelInner != bvNone)
        Frame3D(FCanvas.get(), r, FBevelInner == bvLowered ? clBtnShadow : clBtnHighlight,
                FBevelInner == bvLowered ? clBtnHighlight : clBtnShadow, FBevelWidth);
    if (FText.empty())
        return;
    FCanvas->Brush->Style = bsClear;
    FCanvas->Font->Assign(*FFont);
    // DT_VCENTER has effect only together with DT_SINGLELINE, so a panel's caption is always one
    // line.
    unsigned flags = DT_SINGLELINE | DT_VCENTER | DT_EXPANDTABS;
    if (FAlignment == taCenter) flags |= DT_CENTER;
    else if (FAlignment == taRightJustify) flags |= DT_RIGHT;
    FCanvas->DrawText(FText, r, flags);
}

// ---------------------------------------------------------------- dates

TDateTimePicker::TDateTimePicker(TComponent* AOwner) : TWinControl(AOwner)
{
    FTabStop = true;
    FColor = clWindow;
    FParentColor = false;
    FWidth = 186;
    FHeight = 21;
    FValue = Now();
}

QWidget* TDateTimePicker::CreateWidget()
{
    FEdit = new TQtBridge<QDateTimeEdit>(this);
    return FEdit;
}

void TDateTimePicker::InitWidget()
{
    TWinControl::InitWidget();
    // The kind changes what is shown, not what is held: the widget keeps the full date and time,
    // so editing one part leaves the other as it was.
    FEdit->setCalendarPopup(FKind == dtkDate);
    FEdit->setDisplayFormat(FKind == dtkDate ? "dd.MM.yyyy" : "HH:mm:ss");
    FSync = true;
    FEdit->setDateTime(ToQDateTime(FValue));
    FSync = false;
    QObject::connect(FEdit, &QDateTimeEdit::dateTimeChanged, FEdit, [this](const QDateTime& dt) {
        if (FSync)
            return;
        FValue = FromQDateTime(dt);
        CallHandler(this, [this] { OnChange(this); });
    });
}

TDateTime TDateTimePicker::DateTime() const { return FValue; }

void TDateTimePicker::SetDateTime(TDateTime v)
{
    // The field keeps the value as given, while the widget holds it in whole milliseconds. With
    // FSync up the widget's signal does not write back its rounded value, and OnChange is not
    // fired.
    FValue = v;
    if (FEdit) {
        FSync = true;
        FEdit->setDateTime(ToQDateTime(v));
        FSync = false;
    }
}

TDateTime TDateTimePicker::Date() const { return std::floor(FValue); }
// Whole days are the date and the fraction is the time of day. SetDate takes the days from v and
// keeps the time: 45000.75 set to 45010.2 becomes 45010.75. SetTime does the opposite and drops
// the days of v.
void TDateTimePicker::SetDate(TDateTime v) { SetDateTime(std::floor(v) + (FValue - std::floor(FValue))); }
TDateTime TDateTimePicker::Time() const { return FValue - std::floor(FValue); }
void TDateTimePicker::SetTime(TDateTime v) { SetDateTime(std::floor(FValue) + (v - std::floor(v))); }

void TDateTimePicker::SetKind(TDateTimeKind k)
{
    FKind = k;
    if (FEdit) {
        FEdit->setCalendarPopup(k == dtkDate);
        FEdit->setDisplayFormat(k == dtkDate ? "dd.MM.yyyy" : "HH:mm:ss");
    }
}

TMonthCalendar::TMonthCalendar(TComponent* AOwner) : TWinControl(AOwner)
{
    FTabStop = true;
    FWidth = 191;
    FHeight = 154;
    FDate = std::floor(Now());
    FControlStyle >> csClickEvents;
}

QWidget* TMonthCalendar::CreateWidget()
{
    FCal = new TQtBridge<QCalendarWidget>(this);
    return FCal;
}

void TMonthCalendar::InitWidget()
{
    TWinControl::InitWidget();
    FSync = true;
    FCal->setSelectedDate(ToQDateTime(FDate).date());
    FSync = false;
    QObject::connect(FCal, &QCalendarWidget::selectionChanged, FCal, [this]() {
        if (FSync)
            return;
        QDate d = FCal->selectedDate();
        // EncodeDate gives whole days, so FDate stays without a time part here, as it does in the
        // constructor and in SetDate.
        FDate = EncodeDate(d.year(), d.month(), d.day());
        CallHandler(this, [this] { Click(); });
    });
}

void TMonthCalendar::SetDate(TDateTime v)
{
    FDate = std::floor(v);
    if (FCal) {
        FSync = true;
        FCal->setSelectedDate(ToQDateTime(FDate).date());
        FSync = false;
    }
    // Runs on every call, also for an unchanged date or without a widget. FSync has kept the
    // selectionChanged handler quiet, so there is one click and not two.
    Click();
}
