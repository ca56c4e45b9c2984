#pragma once
// Standard controls, each wrapping one Qt widget: edit, memo, rich edit,
// check box, radio button, combo box, list box (with owner drawing), push
// button, date-time picker and month calendar; and the painted label and
// panel. Texts are windows-1251; the widgets get Unicode.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/stringlist.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"

class QLineEdit;
class QPlainTextEdit;
class QTextEdit;
class QCheckBox;
class QRadioButton;
class QComboBox;
class QListWidget;
class QPushButton;
class QDateTimeEdit;
class QCalendarWidget;

// The classic three-dimensional frame: Width times a line of TopColor on the
// left and top and of BottomColor on the right and bottom, each time
// shrinking Rect by one pixel on every side.
void Frame3D(TCanvas* Canvas, TRect& Rect, TColor TopColor, TColor BottomColor, int Width);

// ---------------------------------------------------------------- edits

class TCustomEdit : public TWinControl {
public:
    explicit TCustomEdit(TComponent* AOwner = nullptr);
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int v);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v);
    virtual int SelStart() const = 0;
    virtual void SetSelStart(int v) = 0;
    virtual int SelLength() const = 0;
    virtual void SetSelLength(int v) = 0;
    virtual std::string SelText() const = 0;
    virtual void SetSelText(const std::string& s) = 0;
    virtual void SelectAll() = 0;
    void Clear() { SetText(std::string()); }
    bool Modified() const { return FModified; }
    void SetModified(bool v) { FModified = v; }

    TNotifyEvent OnChange;

protected:
    virtual void Change();
    // Pushes ReadOnly and MaxLength into the made widget.
    virtual void ApplyEditState() = 0;
    bool OwnsPaint() const override { return false; }
    void ColorChanged() override;
    void FontChanged() override;
    int FMaxLength = 0;
    bool FReadOnly = false;
    bool FModified = false;
    bool FSettingText = false;
};

class TEdit : public TCustomEdit {
public:
    explicit TEdit(TComponent* AOwner = nullptr);
    // '\0' shows the text; any other character hides it.
    char PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(char c);
    int SelStart() const override;
    void SetSelStart(int v) override;
    int SelLength() const override;
    void SetSelLength(int v) override;
    std::string SelText() const override;
    void SetSelText(const std::string& s) override;
    void SelectAll() override;
    QLineEdit* LineEdit() { Widget(); return FEdit; }

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    void ApplyEditState() override;
    std::string GetTextValue() const override;
    void SetTextValue(const std::string& s) override;

private:
    char FPasswordChar = 0;
    QLineEdit* FEdit = nullptr;
};

// The multi-line editors over a Qt text editor (QPlainTextEdit or
// QTextEdit): plain text in and out, the selection, and every key wanted in
// a dialog (Enter and Tab go into the text).
template <class TEditor>
class TCustomMemo : public TCustomEdit {
public:
    int SelStart() const override;
    void SetSelStart(int v) override;
    int SelLength() const override;
    void SetSelLength(int v) override;
    std::string SelText() const override;
    void SetSelText(const std::string& s) override;
    void SelectAll() override;

protected:
    explicit TCustomMemo(TComponent* AOwner);
    QWidget* CreateWidget() override;
    void InitWidget() override;
    void ApplyEditState() override;
    void WndProc(TMessage& Message) override;
    std::string GetTextValue() const override;
    void SetTextValue(const std::string& s) override;
    void CutPastMaxLength();

    TEditor* FEdit = nullptr;
};

class TMemo : public TCustomMemo<QPlainTextEdit> {
public:
    explicit TMemo(TComponent* AOwner = nullptr);
    // The lines of the text; changing the list changes the text.
    TStringList* Lines();
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool v);

protected:
    void InitWidget() override;

private:
    void LinesChanged(TObject*);
    std::unique_ptr<TStringList> FLines;
    bool FWordWrap = true;
};

// ---------------------------------------------------------------- rich edit

class QMimeData;

// Character format bits of a rich edit. In a read format the mask says
// which parts the whole range agrees on, the effects carry the on/off parts.
inline constexpr uint32_t CFM_BOLD = 0x00000001;
inline constexpr uint32_t CFM_ITALIC = 0x00000002;
inline constexpr uint32_t CFM_UNDERLINE = 0x00000004;
inline constexpr uint32_t CFM_STRIKEOUT = 0x00000008;
inline constexpr uint32_t CFM_LINK = 0x00000020;
inline constexpr uint32_t CFM_BACKCOLOR = 0x04000000;
inline constexpr uint32_t CFM_COLOR = 0x40000000;
inline constexpr uint32_t CFM_SIZE = 0x80000000;
inline constexpr uint32_t CFE_BOLD = CFM_BOLD;
inline constexpr uint32_t CFE_ITALIC = CFM_ITALIC;
inline constexpr uint32_t CFE_UNDERLINE = CFM_UNDERLINE;
inline constexpr uint32_t CFE_STRIKEOUT = CFM_STRIKEOUT;
inline constexpr uint32_t CFE_LINK = CFM_LINK;
inline constexpr uint32_t CFE_AUTOBACKCOLOR = CFM_BACKCOLOR;
inline constexpr uint32_t CFE_AUTOCOLOR = CFM_COLOR;
// Scope of SetSelCharFormat: the selection, or with SCF_WORD and nothing
// selected the word at the caret.
inline constexpr int SCF_SELECTION = 1;
inline constexpr int SCF_WORD = 2;

struct TCharFormat2 {
    uint32_t Mask = 0;
    uint32_t Effects = 0;
    int Height = 0;  // twentieths of a point
    TColor TextColor = clBlack;
    TColor BackColor = clWindow;
};

// An embedded picture of a rich edit: its character position and the
// value its inserter gave it.
struct TRichEditObject {
    int Pos = 0;
    int UserValue = 0;
};

// Where data entering a rich edit comes from.
enum TRichInsertRoute { irPaste, irSelection, irDrop };

// A drop target registered for a rich edit takes over every drag and drop
// onto it (points are screen positions).
class TRichEditDropTarget {
public:
    virtual ~TRichEditDropTarget() = default;
    // Whether the data is taken; a refused drag shows no drop cursor.
    virtual bool DragEnter(const QMimeData* data, TPoint screen) = 0;
    virtual void DragLeave() {}
    virtual bool Drop(const QMimeData* data, TPoint screen) = 0;
};

// A rich edit over QTextEdit. Positions count one per character, one per
// paragraph end and one per embedded picture; text entering the edit is
// kept to what windows-1251 can hold ('?' for the rest), so positions and
// text always agree. Every cut, copy, paste and drop goes through the
// control: the keys and menu commands send WM_CUT, WM_COPY, WM_PASTE,
// WM_CLEAR and WM_UNDO, and what Qt moves by itself (dragging out, the
// middle button's paste, drops) passes SelectionMimeData and
// InsertMimeData.
class TRichEdit : public TCustomMemo<QTextEdit> {
public:
    explicit TRichEdit(TComponent* AOwner = nullptr);
    ~TRichEdit() override;
    QTextEdit* TextEdit() { Widget(); return FEdit; }

    // Format of the selection (an empty selection: of the caret).
    TCharFormat2 GetSelCharFormat();
    // Applies the parts named by Format.Mask.
    void SetSelCharFormat(const TCharFormat2& Format, int Scope = SCF_SELECTION);
    // Replaces the selection by the text (CR LF or CR end a paragraph) as
    // one undo step.
    void ReplaceSel(const std::string& Text);
    // Plain text of a range (Length < 0: to the end); paragraph ends read as
    // CR, pictures as a blank.
    std::string GetTextRange(int Start, int Length);
    int TextLength();
    // The character position nearest to a client point.
    int CharFromPos(TPoint Client);
    // Inserts a copy of the picture at the caret as one position.
    void InsertPicture(const TGraphic* Picture, int UserValue);
    std::vector<TRichEditObject> Objects();
    bool CanUndo();

    // Detected web addresses and marked links show as links; pressing one
    // calls LinkNotify. The marks stay out of the text and the undo steps.
    bool AutoUrlDetect() const { return FAutoUrlDetect; }
    void SetAutoUrlDetect(bool Value);
    // The link at a position: its range [Start, End). False without one.
    bool LinkAt(int Pos, int& Start, int& End);

    // nullptr gives the edit its own drop handling back. Not owned.
    void SetDropTarget(TRichEditDropTarget* Target) { FDropTarget = Target; }
    TRichEditDropTarget* DropTarget() const { return FDropTarget; }

    TNotifyEvent OnSelectionChange;

    // Used by the widget: the data for dragging out and for the selection
    // clipboard, and data entering by paste, middle button or drop.
    virtual QMimeData* SelectionMimeData();
    virtual void InsertMimeData(const QMimeData* Data, TRichInsertRoute Route);

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    void WndProc(TMessage& Message) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    // A mouse button (WM_LBUTTONDOWN, WM_RBUTTONDOWN) went down on a link.
    virtual void LinkNotify(uint32_t MouseMsg, int Start, int End);
    // The standard insertion: rich text with its formats, images as
    // pictures, else the text.
    void InsertMimeDefault(const QMimeData* Data);

private:
    class THighlighter;
    THighlighter* FHighlighter = nullptr;
    bool FAutoUrlDetect = false;
    TRichEditDropTarget* FDropTarget = nullptr;
    int FObjectCount = 0;
};

// ---------------------------------------------------------------- buttons

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner = nullptr);
    bool Default() const { return FDefault; }
    void SetDefault(bool v);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool v) { FCancel = v; }
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult r) { FModalResult = r; }
    // Sets the form's ModalResult (when not mrNone), then OnClick.
    void Click() override;

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    bool OwnsPaint() const override { return false; }
    void WndProc(TMessage& Message) override;
    void TextChanged() override;

private:
    bool FDefault = false;
    bool FCancel = false;
    TModalResult FModalResult = mrNone;
};

enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* AOwner = nullptr);
    bool Checked() const { return FState == cbChecked; }
    void SetChecked(bool v) { SetState(v ? cbChecked : cbUnchecked); }
    TCheckBoxState State() const { return FState; }
    // A change fires OnClick, as a click does.
    void SetState(TCheckBoxState s);
    bool AllowGrayed() const { return FAllowGrayed; }
    void SetAllowGrayed(bool v);

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    bool OwnsPaint() const override { return false; }
    void TextChanged() override;

private:
    TCheckBoxState FState = cbUnchecked;
    bool FAllowGrayed = false;
    bool FSync = false;
};

// Radio buttons with the same parent form one group.
class TRadioButton : public TWinControl {
public:
    explicit TRadioButton(TComponent* AOwner = nullptr);
    bool Checked() const { return FChecked; }
    // Checking fires OnClick and unchecks the siblings.
    void SetChecked(bool v);

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    bool OwnsPaint() const override { return false; }
    void TextChanged() override;

private:
    bool FChecked = false;
    bool FSync = false;
};

// ---------------------------------------------------------------- lists

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* AOwner = nullptr);
    TStringList* Items() { return FItems.get(); }
    int ItemIndex() const;
    void SetItemIndex(int i);
    TComboBoxStyle Style() const { return FStyle; }
    void SetStyle(TComboBoxStyle s);
    int DropDownCount() const { return FDropDownCount; }
    void SetDropDownCount(int n);
    bool DroppedDown() const;
    void SetDroppedDown(bool v);

    TNotifyEvent OnChange;
    TNotifyEvent OnSelect;

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    bool OwnsPaint() const override { return false; }
    std::string GetTextValue() const override;
    void SetTextValue(const std::string& s) override;

private:
    void ItemsChanged(TObject*);
    void Reload();
    std::unique_ptr<TStringList> FItems;
    TComboBoxStyle FStyle = csDropDown;
    int FDropDownCount = 8;
    int FItemIndex = -1;
    bool FSync = false;
    QComboBox* FCombo = nullptr;
};

enum TListBoxStyle { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable, lbVirtual };
using TDrawItemEvent = TEvent<TObject*, int, TRect, TOwnerDrawState>;
using TMeasureItemEvent = TEvent<TObject*, int, int&>;

class TListBox : public TWinControl {
public:
    explicit TListBox(TComponent* AOwner = nullptr);
    ~TListBox() override;
    TStringList* Items() { return FItems.get(); }
    int Count() const { return FItems->Count(); }
    int ItemIndex() const;
    void SetItemIndex(int i);
    bool MultiSelect() const { return FMultiSelect; }
    void SetMultiSelect(bool v);
    bool Selected(int i) const;
    void SetSelected(int i, bool v);
    int SelCount() const;
    TListBoxStyle Style() const { return FStyle; }
    void SetStyle(TListBoxStyle s);
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int h);
    int TopIndex() const;
    void SetTopIndex(int i);
    // The item at a client point (-1, or the count when not Existing and
    // below the last item).
    int ItemAtPos(TPoint p, bool Existing) const;
    TRect ItemRect(int i) const;
    // The canvas of owner drawing (valid inside DrawItem).
    TCanvas* Canvas() { return FCanvas.get(); }
    void Clear() { FItems->Clear(); }

    TDrawItemEvent OnDrawItem;
    TMeasureItemEvent OnMeasureItem;

    // Owner drawing of one item: the base fills with the brush and draws the
    // text, or calls OnDrawItem when it is set.
    virtual void DrawItem(int Index, TRect Rect, TOwnerDrawState State);

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    bool OwnsPaint() const override { return false; }
    QWidget* InputWidget() const;

private:
    friend class TListBoxDelegate;
    void ItemsChanged(TObject*);
    void Reload();
    std::unique_ptr<TStringList> FItems;
    bool FMultiSelect = false;
    TListBoxStyle FStyle = lbStandard;
    int FItemHeight = 16;
    int FItemIndex = -1;
    bool FSync = false;
    QListWidget* FList = nullptr;
};

// ---------------------------------------------------------------- painted

enum TTextLayout { tlTop, tlCenter, tlBottom };

class TLabel : public TGraphicControl {
public:
    explicit TLabel(TComponent* AOwner = nullptr);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a) { FAlignment = a; Invalidate(); }
    TTextLayout Layout() const { return FLayout; }
    void SetLayout(TTextLayout l) { FLayout = l; Invalidate(); }
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool v) { FWordWrap = v; AdjustBounds(); }
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v) { FAutoSize = v; AdjustBounds(); }
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v);
    bool ShowAccelChar() const { return FShowAccelChar; }
    void SetShowAccelChar(bool v) { FShowAccelChar = v; AdjustBounds(); }

protected:
    void Paint() override;
    void TextChanged() override;
    void FontChanged() override;
    unsigned DrawFlags() const;
    void AdjustBounds();

private:
    TAlignment FAlignment = taLeftJustify;
    TTextLayout FLayout = tlTop;
    bool FWordWrap = false;
    bool FAutoSize = true;
    bool FTransparent = false;
    bool FShowAccelChar = true;
};

class TPanel : public TCustomControl {
public:
    explicit TPanel(TComponent* AOwner = nullptr);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut b) { FBevelOuter = b; Realign(); Invalidate(); }
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut b) { FBevelInner = b; Realign(); Invalidate(); }
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int w) { FBevelWidth = std::max(1, w); Realign(); Invalidate(); }
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int w) { FBorderWidth = std::max(0, w); Realign(); Invalidate(); }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a) { FAlignment = a; Invalidate(); }

protected:
    void AdjustClientRect(TRect& Rect) override;
    void Paint() override;

private:
    TBevelCut FBevelOuter = bvRaised;
    TBevelCut FBevelInner = bvNone;
    int FBevelWidth = 1;
    int FBorderWidth = 0;
    TAlignment FAlignment = taCenter;
};

// ---------------------------------------------------------------- dates

enum TDateTimeKind { dtkDate, dtkTime };

class TDateTimePicker : public TWinControl {
public:
    explicit TDateTimePicker(TComponent* AOwner = nullptr);
    TDateTime DateTime() const;
    void SetDateTime(TDateTime v);
    TDateTime Date() const;
    void SetDate(TDateTime v);
    TDateTime Time() const;
    void SetTime(TDateTime v);
    TDateTimeKind Kind() const { return FKind; }
    void SetKind(TDateTimeKind k);

    TNotifyEvent OnChange;

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    bool OwnsPaint() const override { return false; }

private:
    TDateTime FValue = 0;
    TDateTimeKind FKind = dtkDate;
    bool FSync = false;
    QDateTimeEdit* FEdit = nullptr;
};

class TMonthCalendar : public TWinControl {
public:
    explicit TMonthCalendar(TComponent* AOwner = nullptr);
    TDateTime Date() const { return FDate; }
    // A change of the date fires OnClick, as a click on a day does.
    void SetDate(TDateTime v);

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;
    bool OwnsPaint() const override { return false; }

private:
    TDateTime FDate = 0;
    bool FSync = false;
    QCalendarWidget* FCal = nullptr;
};
