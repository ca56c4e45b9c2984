// The flat-style panel, edit, date picker and combo box.

#include "controls/FlatStyle.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>

#include "controls/ClipboardFunctions.h"
#include "controls/DrawFunctions.h"
#include "platform/ui/qtbridge.h"
#include "platform/ui/qtglue.h"

namespace {

// Gives Qt-backed edits, date pickers and combo boxes a flat look, and paints a panel entirely by
// itself. InitWidget of each Qt-backed control installs a TOverlayFilter, which lets the widget
// paint and then calls the control's PaintOverlay for captions, suffixes, pictures and the frame.
// Setters therefore just store a value and ask for a repaint. The edit also gets a TPasteFilter,
// which brings the ways of pasting to one question, AllowPaste. A combo box with pictures draws
// its list rows and its closed field through the same DrawImageItem.
TPopupMenu* g_defEditPopupMenu = nullptr;

// Where a frameless line edit starts its text: its text margin plus the
// line edit's own margin of 2 pixels.
constexpr int kEditTextMargin = 1;
// 1 + 2 = 3 pixels; the caption and the suffix start from here so that they line up with the typed
// text.
constexpr int kEditTextLeft = kEditTextMargin + 2;

// Lets the Qt widget paint, then draws the control's overlay on top of it.
// Installed on the widget of a flat control; other events go on.
class TOverlayFilter : public QObject {
public:
    using TPaint = std::function<void(TCanvas*)>;
    // The widget is the filter's parent, so the filter is deleted with it and needs no owner in
    // the control.
    TOverlayFilter(TControl* control, QWidget* w, TPaint paint)
        : QObject(w), FControl(control), FPaint(std::move(paint))
    {
    }
    // Takes over paint events of its own widget and returns true, so that Qt does not deliver the
    // paint a second time over the overlay.
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (e->type() != QEvent::Paint || obj != parent())
            return false;
        auto* w = static_cast<QWidget*>(obj);
        // The widget's own painting has to finish before the painter below opens: it would
        // otherwise cover the overlay, and Qt allows one active painter per widget.
        if (auto* link = dynamic_cast<TControlLink*>(w))
            link->BaseEvent(e);
        QPainter painter(w);
        TCanvas canvas;
        canvas.Attach(&painter);
        canvas.Font->Assign(*FControl->Font());
        CallHandler(FControl, [&] { FPaint(&canvas); });
        // The canvas lets go of the painter before the painter ends with this scope.
        canvas.Detach();
        return true;
    }

private:
    TControl* FControl;
    TPaint FPaint;
};

// Every way text can be pasted into a flat edit's line edit goes past
// the edit's paste check: the paste keys, the middle button (the X
// selection), the context menu's paste and a drop of text.
class TPasteFilter : public QObject {
public:
    TPasteFilter(TFSEdit* edit, QLineEdit* w) : QObject(w), FEdit(edit), FLine(w) {}
    // A true result swallows the event, so the line edit does not see a refused paste.
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (obj != FLine)
            return false;
        bool drop = false;
        CallHandler(FEdit, [&] { drop = Check(e); });
        return drop;
    }

private:
    // Returns true when the event is to be dropped. A read-only line edit needs no question for
    // keys and the middle button, so those events simply go on.
    bool Check(QEvent* e)
    {
        switch (e->type()) {
        case QEvent::KeyPress:
            // Matching the standard sequence covers each key combination the platform uses for
            // paste, not just Ctrl+V.
            if (static_cast<QKeyEvent*>(e)->matches(QKeySequence::Paste) && !FLine->isReadOnly())
                return !FEdit->CanPaste();
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(e);
            if (me->button() != Qt::MiddleButton || FLine->isReadOnly())
                return false;
            // Qt pastes the selection on the release; the press is kept
            // from it as well when the paste is refused.
            const QClipboard::Mode mode = QApplication::clipboard()->supportsSelection()
                                              ? QClipboard::Selection
                                              : QClipboard::Clipboard;
            // Press and release both come through here, so an OnNotifyCanPaste handler can be
            // asked twice for one click and should not count its calls.
            const std::string text = FromQString(QApplication::clipboard()->text(mode));
            return !FEdit->AllowPaste(text);
        }
        case QEvent::Drop: {
            auto* de = static_cast<QDropEvent*>(e);
            // A drop without text goes on to the widget unasked.
            if (!de->mimeData() || !de->mimeData()->hasText())
                return false;
            if (FEdit->AllowPaste(FromQString(de->mimeData()->text())))
                return false;
            // Tells the drag source that the drop was not taken; returning true alone would only
            // keep it from the line edit.
            de->ignore();
            return true;
        }
        case QEvent::ContextMenu: {
            if (FEdit->PopupMenu())
                return false;  // the control's own menu
            auto* ce = static_cast<QContextMenuEvent*>(e);
            // The standard menu is built here so that its paste entry can be changed before it
            // shows. Returning true below keeps Qt from opening a second one.
            std::unique_ptr<QMenu> menu(FLine->createStandardContextMenu());
            for (QAction* a : menu->actions())
                if (a->objectName() == QLatin1String("edit-paste")) {
                    // The entry's built-in connection would paste straight away; it is cut and
                    // replaced by PasteFromClipboard, which asks first. The entry is found by
                    // object name, as its caption is translated.
                    QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
                    QObject::connect(a, &QAction::triggered, FLine,
                                     [edit = FEdit] { CallHandler(edit, [edit] { edit->PasteFromClipboard(); }); });
                }
            menu->exec(ce->globalPos());
            return true;
        }
        default:
            return false;
        }
    }

    TFSEdit* FEdit;
    QLineEdit* FLine;
};

// The border colour counts in the custom state alone; an error is red whatever the control's
// colour.
TColor OuterFrameColor(TFrameState state, TColor border)
{
    return state == fsErrorBorder ? clRed : state == fsCustomBorder ? border : kFlatFrameColor;
}

// Leaves the brush changed, which is why DrawFlatFrame saves and restores it around its calls.
void FrameIn(TCanvas* c, const TRect& r, TColor color)
{
    c->Brush->Style = bsSolid;
    c->Brush->Color = color;
    c->FrameRect(r);
}

}  // namespace

void ShowKeyboardCues(TControl*, uint16_t) {}

TPopupMenu* DefEditPopupMenu() { return g_defEditPopupMenu; }
// Only the pointer is kept, so the caller must keep the menu alive. TFSEdit::Loaded reads it, so a
// menu set later does not reach edits already loaded.
void SetDefEditPopupMenu(TPopupMenu* Menu) { g_defEditPopupMenu = Menu; }

void DrawFlatFrame(TCanvas* Canvas, const TRect& R, TColor InnerColor, TColor BorderColor,
                   TFrameState State, bool PlainBorder)
{
    // With visual styles on, a normal border draws nothing here; error and custom borders still
    // get their outer ring.
    if (PlainBorder || (ThemeServicesEnabled() && State == fsNormalBorder))
        return;
    const TBrushStyle savedStyle = Canvas->Brush->Style;
    const TColor savedColor = Canvas->Brush->Color;
    FrameIn(Canvas, R, OuterFrameColor(State, BorderColor));
    if (!ThemeServicesEnabled()) {
        // For 0,0,100,20 the inner rings are 1,1,99,19 and then 2,1,98,18. The second one's top
        // falls on a row the first has painted, so the inner border is one pixel thick at the top
        // and two on the other sides.
        TRect r = R;
        r.Inflate(-1, -1);
        FrameIn(Canvas, r, InnerColor);
        r.Inflate(-1, -1);
        r.Top -= 1;
        FrameIn(Canvas, r, InnerColor);
    }
    Canvas->Brush->Style = savedStyle;
    Canvas->Brush->Color = savedColor;
}

// Rect is a copy, shrunk by one pixel per ring, so the caller's rectangle stays as it was.
void DrawFrame3D(TCanvas* Canvas, TRect Rect, TColor TopColor, TColor BottomColor, int Width)
{
    // Right and Bottom lie just outside the rectangle: 185 by 41 has its last pixels at 184 and
    // 40.
    Rect.Bottom -= 1;
    Rect.Right -= 1;
    Canvas->Pen->Width = 1;
    Canvas->Pen->Style = psSolid;
    for (int i = 0; i < Width; ++i) {
        Canvas->Pen->Color = TopColor;
        Canvas->Polyline({{Rect.Left, Rect.Bottom}, {Rect.Left, Rect.Top}, {Rect.Right, Rect.Top}});
        Canvas->Pen->Color = BottomColor;
        // Drawn second, so the shared corners take BottomColor. It runs on to Left - 1 because a
        // GDI polyline leaves out its last point.
        Canvas->Polyline({{Rect.Right, Rect.Top}, {Rect.Right, Rect.Bottom}, {Rect.Left - 1, Rect.Bottom}});
        Rect.Inflate(-1, -1);
    }
}

// ---------------------------------------------------------------- TFSPanel

TFSPanel::TFSPanel(TComponent* AOwner) : TCustomControl(AOwner)
{
    FWidth = 185;
    FHeight = 41;
    FParentFont = true;
    FParentColor = true;
    FColor = clBtnFace;
    FControlStyle << csAcceptsControls << csOpaque;
}

void TFSPanel::SetTransparent(bool v)
{
    FTransparent = v;
    Invalidate();
}

// Index 0 is the light edge and 1 the dark one; other values change nothing but still repaint.
void TFSPanel::SetColorByIndex(int Index, TColor Value)
{
    if (Index == 0)
        FColorHighLight = Value;
    else if (Index == 1)
        FColorShadow = Value;
    Invalidate();
}

void TFSPanel::SetAlignment(TAlignment a)
{
    FAlignment = a;
    Invalidate();
}

void TFSPanel::SetBorderWidth(int w)
{
    // A negative width would make the client area larger than the panel. Realign follows because
    // AdjustClientRect takes the width off the area for aligned children.
    FBorderWidth = std::max(0, w);
    Realign();
    Invalidate();
}

void TFSPanel::AdjustClientRect(TRect& Rect) { Rect.Inflate(-FBorderWidth, -FBorderWidth); }

void TFSPanel::Paint()
{
    TCanvas* c = FCanvas.get();
    const TRect r = Rect(0, 0, FWidth, FHeight);
    if (FTransparent && FParent) {
        c->SaveState();
        c->IntersectClipRect(r);
        // The parent paints its own surface shifted back by the panel's position: for a panel at
        // 30,10 the shift is -30,-10, so what lies beneath lands at 0,0. The clip keeps the rest
        // of the parent out, and the saved state removes clip and shift effects afterwards.
        FParent->PaintTo(c, -FLeft, -FTop);
        c->RestoreState();
    } else {
        c->Brush->Color = FColor;
        c->Brush->Style = bsSolid;
        c->FillRect(r);
    }
    DrawFrame3D(c, r, FColorHighLight, FColorShadow, 1);
    if (FText.empty())
        return;
    c->Brush->Style = bsClear;
    c->Font->Assign(*FFont);
    // Left alignment needs no flag, being what remains when neither of the two below is set.
    unsigned flags = DT_SINGLELINE | DT_VCENTER;
    if (FAlignment == taCenter) flags |= DT_CENTER;
    else if (FAlignment == taRightJustify) flags |= DT_RIGHT;
    TRect tr = r;
    DrawStateText(c, FText, tr, FEnabled, flags);
}

// ---------------------------------------------------------------- TFSEdit

TFSEdit::TFSEdit(TComponent* AOwner) : TEdit(AOwner)
{
    FParentFont = true;
}

TFSEdit::~TFSEdit() = default;

// Runs for each new widget. Both filters belong to the line edit, so they go with it and are
// installed afresh on the next one.
void TFSEdit::InitWidget()
{
    TEdit::InitWidget();
    QLineEdit* e = LineEdit();
    e->setFrame(false);
    e->setTextMargins(kEditTextMargin, 0, kEditTextMargin, 0);
    e->installEventFilter(new TOverlayFilter(this, e, [this](TCanvas* c) { PaintOverlay(c); }));
    e->installEventFilter(new TPasteFilter(this, e));
    // The caption and the suffix follow the text.
    QObject::connect(e, &QLineEdit::textChanged, e, [e] { e->update(); });
}

void TFSEdit::Loaded()
{
    TEdit::Loaded();
    AdjustHeight();
    // A menu assigned to this edit wins over the shared default.
    if (!FPopupMenu && DefEditPopupMenu())
        SetPopupMenu(DefEditPopupMenu());
}

void TFSEdit::AdjustHeight()
{
    // A canvas of its own gives the font's measure without a widget. A font 13 pixels high gives
    // an edit of 19.
    TCanvas c;
    c.Font->Assign(*FFont);
    SetHeight(c.TextMetrics().tmHeight + 6);
}

void TFSEdit::RedrawFrame()
{
    // Without a widget there is nothing to refresh; the stored state is used at the first paint.
    if (FWidget)
        FWidget->update();
}

void TFSEdit::SetErrorBorder(TFrameState State)
{
    if (State == FErrorBorder)
        return;
    FErrorBorder = State;
    RedrawFrame();
}

void TFSEdit::SetBorderColor(TColor c)
{
    FBorderColor = c;
    RedrawFrame();
}

void TFSEdit::SetEmptyCaption(const std::string& s)
{
    if (s == FEmptyCaption)
        return;
    // Asked before and after the change, so that clearing a visible caption repaints too.
    const bool wasShown = EmptyCaptionShown();
    FEmptyCaption = s;
    if (wasShown || EmptyCaptionShown())
        Invalidate();
}

void TFSEdit::SetEmptyCaptionColor(TColor c)
{
    FEmptyCaptionColor = c;
    Invalidate();
}

void TFSEdit::SetSuffixText(const std::string& s)
{
    if (s == FSuffixText)
        return;
    FSuffixText = s;
    Invalidate();
}

void TFSEdit::SetSuffixColor(TColor c)
{
    FSuffixColor = c;
    Invalidate();
}

void TFSEdit::SetSuffixGap(int v)
{
    FSuffixGap = v;
    Invalidate();
}

bool TFSEdit::EmptyCaptionShown() const
{
    // Focus is part of the condition, which is why WndProc repaints when the focus comes or goes.
    return FWidget && !FEmptyCaption.empty() && GetTextValue().empty() && !Focused();
}

// Returns -1 when no suffix is to be drawn. A text 40 wide with a gap of 4 puts it at 3 + 40 + 4 =
// 47; in a client width of 48 that is already the frame's column, so the result is -1.
int TFSEdit::SuffixLeft()
{
    if (FSuffixText.empty() || !FParent || EmptyCaptionShown())
        return -1;
    const std::string text = GetTextValue();
    int x = kEditTextLeft;
    if (!text.empty()) {
        TCanvas c;
        c.Font->Assign(*FFont);
        x += MeasureTextWidth(text, &c);
    }
    x += FSuffixGap;
    return x >= ClientWidth() - 1 ? -1 : x;
}

void TFSEdit::PaintOverlay(TCanvas* c)
{
    const TRect client = ClientRect();
    if (EmptyCaptionShown()) {
        TRect r = client;
        r.Left = kEditTextLeft;
        c->Brush->Style = bsClear;
        c->Font->SetColor(FEnabled ? FEmptyCaptionColor : clGrayText);
        c->DrawText(FEmptyCaption, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    } else if (const int x = SuffixLeft(); x >= 0) {
        TRect r = client;
        // One pixel in on each side keeps the suffix's solid background off the frame.
        r.Inflate(-1, -1);
        r.Left = x;
        c->Brush->Style = bsSolid;
        c->Brush->Color = FColor;
        c->Font->SetColor(FSuffixColor);
        c->DrawText(FSuffixText, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    // The line edit has no frame of its own: the frame is always ours, the
    // themed edit border in the normal state while visual styles are on.
    ++FFramePaints;
    // The frame comes last, over caption and suffix.
    if (ThemeServicesEnabled() && FErrorBorder == fsNormalBorder)
        FrameIn(c, client, kThemedEditBorder);
    else
        DrawFlatFrame(c, client, FColor, FBorderColor, FErrorBorder, false);
}

// Without a handler everything may be pasted. With one, an empty text is refused unasked, and any
// other is allowed unless the handler clears the flag.
bool TFSEdit::AllowPaste(const std::string& text)
{
    if (!OnNotifyCanPaste.Assigned())
        return true;
    if (text.empty())
        return false;
    bool allow = true;
    OnNotifyCanPaste(this, text, allow);
    return allow;
}

bool TFSEdit::CanPaste()
{
    // Returning early spares reading the clipboard when nobody will judge its text.
    if (!OnNotifyCanPaste.Assigned())
        return true;
    return AllowPaste(GetClipboardText());
}

void TFSEdit::PasteFromClipboard()
{
    if (!FReadOnly && CanPaste())
        LineEdit()->paste();
}

void TFSEdit::EnabledChanged()
{
    // With FColorByEnabled on, a colour set by hand is replaced at each change of the enabled
    // state.
    if (FColorByEnabled)
        SetColor(FEnabled ? clWindow : clBtnFace);
    TEdit::EnabledChanged();
}

// FSelectAllPending carries a click from focus to release: WM_SETFOCUS sets it if the left button
// is down, a key press cancels it, and WM_LBUTTONUP uses it up. Entering by Tab leaves it false,
// as no button is held.
void TFSEdit::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        ShowKeyboardCues(this, uint16_t(Message.WParam));
        FSelectAllPending = false;
        break;
    case WM_SETFOCUS:
        // A click into the edit selects everything on the button's release
        // (a drag keeps its own selection).
        FSelectAllPending = FSelectAllOnClick && GetKeyState(VK_LBUTTON) < 0;
        Invalidate();
        break;
    case WM_KILLFOCUS:
        Invalidate();
        break;
    case WM_LBUTTONUP:
        if (FSelectAllPending) {
            FSelectAllPending = false;
            if (FSelectAllOnClick && SelLength() == 0) {
                // The base class handles the release first, so that its own caret and selection
                // work cannot undo SelectAll; the return avoids passing the message on twice.
                TEdit::WndProc(Message);
                SelectAll();
                return;
            }
        }
        break;
    default:
        break;
    }
    TEdit::WndProc(Message);
}

// ---------------------------------------------------------------- TFSDTPicker

void TFSDTPicker::InitWidget()
{
    TDateTimePicker::InitWidget();
    FWidget->installEventFilter(new TOverlayFilter(this, FWidget, [this](TCanvas* c) { PaintOverlay(c); }));
}

void TFSDTPicker::PaintOverlay(TCanvas* c)
{
    // Unlike the edit, the picker adds no themed border of its own: with visual styles on and a
    // normal state nothing is drawn over Qt's look.
    DrawFlatFrame(c, Rect(0, 0, FWidth, FHeight), FColor, FFrameColor, FFrameState, false);
}

// ---------------------------------------------------------------- TFSAltComboBox

namespace {

// Draws the rows of the drop-down list through the box, so that they match the closed field.
class TFSComboDelegate : public QStyledItemDelegate {
public:
    TFSComboDelegate(TFSAltComboBox* box, QObject* parent) : QStyledItemDelegate(parent), FBox(box) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override
    {
        TCanvas c;
        c.Attach(p);
        c.Font->Assign(*FBox->Font());
        const bool selected = opt.state & QStyle::State_Selected;
        CallHandler(FBox, [&] { FBox->DrawImageItem(&c, idx.row(), FromQRect(opt.rect), selected); });
        c.Detach();
    }
    QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& idx) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(opt, idx);
        // Leaves a pixel above and below the picture: pictures 16 high need a row of at least 18,
        // while a taller text row stays as it is.
        if (FBox->Images())
            s.setHeight(std::max(s.height(), FBox->Images()->Height() + 2));
        return s;
    }

private:
    TFSAltComboBox* FBox;
};

}  // namespace

TFSAltComboBox::TFSAltComboBox(TComponent* AOwner) : TComboBox(AOwner) {}

// Drops the reference to the picture list, which the box does not own or delete.
TFSAltComboBox::~TFSAltComboBox() { SetImages(nullptr); }

void TFSAltComboBox::InitWidget()
{
    TComboBox::InitWidget();
    FWidget->installEventFilter(new TOverlayFilter(this, FWidget, [this](TCanvas* c) { PaintOverlay(c); }));
    // Pictures set before the widget existed could not get their delegate then, so it is installed
    // now.
    if (FImages)
        InstallDelegate();
    // Choosing an item hides the empty caption.
    auto* combo = static_cast<QComboBox*>(FWidget);
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo] { combo->update(); });
}

void TFSAltComboBox::InstallDelegate()
{
    // The view is made the delegate's parent because setItemDelegate does not take ownership.
    if (auto* combo = static_cast<QComboBox*>(FWidget))
        combo->view()->setItemDelegate(new TFSComboDelegate(this, combo->view()));
}

void TFSAltComboBox::SetImages(TImageList* List)
{
    // A list that is already set ends here, without touching style or delegate.
    if (!ReplaceComponentRef(FImages, List))
        return;
    if (FImages) {
        // Pictures need the owner-drawn style. Taking the list away again does not bring the
        // former style back.
        if (Style() != csOwnerDrawFixed)
            SetStyle(csOwnerDrawFixed);
        if (FWidget)
            InstallDelegate();
    }
    Invalidate();
}

void TFSAltComboBox::Notification(TComponent* AComponent, TOperation Operation)
{
    TComboBox::Notification(AComponent, Operation);
    // The list is being destroyed elsewhere; clearing the pointer keeps later painting from using
    // it. A box that is itself going down is not repainted.
    if (Operation == opRemove && AComponent == FImages) {
        FImages = nullptr;
        if (!Destroying())
            Invalidate();
    }
}

void TFSAltComboBox::SetErrorBorder(TFrameState State)
{
    FErrorBorder = State;
    Invalidate();
}

bool TFSAltComboBox::EmptyCaptionShown() const
{
    // The style must be csDropDownList, so the caption does not show in the csOwnerDrawFixed style
    // that SetImages switches to.
    return Style() == csDropDownList && ItemIndex() < 0 && !FEmptyCaption.empty();
}

// Gives -1, no picture, for an index outside the items, and also when the handler leaves the value
// alone.
int TFSAltComboBox::ItemImageIndex(int Index)
{
    int image = -1;
    if (Index >= 0 && Index < Items()->Count())
        OnGetImageIndex(this, Items()->Objects(Index), image, Index);
    return image;
}

// Shared by the list's delegate and the closed field. An assigned OnDrawItem replaces all of the
// drawing below, background included.
void TFSAltComboBox::DrawImageItem(TCanvas* c, int Index, TRect R, bool Selected)
{
    if (OnDrawItem.Assigned()) {
        TOwnerDrawState st;
        if (Selected) st << odSelected;
        OnDrawItem(this, Index, R, st);
        return;
    }
    c->Brush->Style = bsSolid;
    c->Brush->Color = Selected ? clHighlight : FColor;
    c->Font->SetColor(Selected ? clHighlightText : FFont->Color());
    c->FillRect(R);
    // The background is already filled, so an index without an item gives a blank row.
    if (Index < 0 || Index >= Items()->Count())
        return;
    int textLeft = R.Left + 4;
    if (FImages) {
        const int image = ItemImageIndex(Index);
        // Picture 0 is "no picture"; its column stays.
        if (image > 0 && image < FImages->Count())
            FImages->Draw(c, R.Left + 2, (R.Top + R.Bottom - FImages->Height()) / 2, image, FEnabled);
        // With pictures 16 wide and R.Left at 0, the picture starts at 2 and the text at 20, also
        // for items without a picture, so the texts stay in one column.
        textLeft = R.Left + FImages->Width() + 4;
    }
    TRect tr = Rect(textLeft, R.Top, R.Right, R.Bottom);
    c->Brush->Style = bsClear;
    DrawStateText(c, Items()->Strings(Index), tr, FEnabled, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

void TFSAltComboBox::PaintOverlay(TCanvas* c)
{
    auto* combo = static_cast<QComboBox*>(FWidget);
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    const TRect field = FromQRect(
        combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo));
    // Qt's closed field knows nothing of the pictures, so the chosen item is painted over it, in
    // normal colours. An editable box keeps its line edit visible instead.
    if (FImages && !opt.editable && ItemIndex() >= 0)
        DrawImageItem(c, ItemIndex(), field, false);
    if (EmptyCaptionShown()) {
        // Qt marks the empty field of a focused box with the highlight, on
        // which the caption would not read.
        c->Brush->Style = bsSolid;
        c->Brush->Color = FColor;
        c->FillRect(field);
        TRect r = Rect(2, 2, FWidth - 2, FHeight - 2);
        // Keeps the caption clear of the drop-down button: for a width of 120 and a scroll bar
        // width of 17 the text ends at 118 - 18 = 100.
        r.Right -= GetSystemMetrics(SM_CXVSCROLL) + 1;
        c->Brush->Style = bsClear;
        c->Font->SetColor(FEnabled ? FEmptyCaptionColor : clGrayText);
        c->DrawText(FEmptyCaption, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    // Comes last, so that the fills above cannot cover the frame.
    DrawFlatFrame(c, Rect(0, 0, FWidth, FHeight), FColor, FBorderColor, FErrorBorder, false);
}
