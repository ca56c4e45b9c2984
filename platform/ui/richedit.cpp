// TRichEdit: the rich edit over QTextEdit (see stdctrls.h).

#include "platform/ui/stdctrls.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>

#include <algorithm>

#include "platform/core/cp1251.h"
#include "platform/ui/qtbridge.h"
#include "platform/ui/qtglue.h"

namespace {

// Text format properties of our own: the user value of an embedded picture.
constexpr int kObjectValueProperty = QTextFormat::UserProperty + 1;
// Qt stores an embedded picture in the text as this one character, so a picture takes up exactly
// one document position.
constexpr QChar kObjectChar = QChar::ObjectReplacementCharacter;

// Scheme prefixes a rich edit shows as links, compared lower-cased.
const char* const kLinkPrefixes[] = {"http://", "https://", "ftp://", "file:", "mailto:", "news:",
                                     "nntp:", "telnet:", "wais:", "gopher:", "prospero:", "www."};

bool StartsWithLinkPrefix(const QString& text, int at)
{
    for (const char* p : kLinkPrefixes) {
        QString prefix = QString::fromLatin1(p);
        if (text.size() - at > prefix.size() &&
            QStringView(text).mid(at, prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Characters that end an address. A picture counts as one, so a link never runs across an embedded
// object.
bool IsLinkBreak(QChar c)
{
    return c.isSpace() || c == u'<' || c == u'>' || c == u'"' || c == kObjectChar;
}

// The web addresses of one paragraph, as [start, end) pairs: a word that
// begins with a scheme prefix (trailing punctuation left out), or the
// text between "<" and ">" on the line when it begins with one (blanks
// included, so dropped file names with blanks stay one link).
std::vector<std::pair<int, int>> FindLinks(const QString& text)
{
    std::vector<std::pair<int, int>> links;
    int n = int(text.size());
    int i = 0;
    while (i < n) {
        if (text[i] == u'<' && StartsWithLinkPrefix(text, i + 1)) {
            int close = int(text.indexOf(u'>', i + 1));
            if (close > i + 1) {
                links.emplace_back(i + 1, close);
                i = close + 1;
                continue;
            }
        }
        bool wordStart = i == 0 || IsLinkBreak(text[i - 1]) || text[i - 1] == u'(';
        if (wordStart && StartsWithLinkPrefix(text, i)) {
            int end = i;
            while (end < n && !IsLinkBreak(text[end]))
                ++end;
            while (end > i && QStringLiteral(".,;:!?)'").contains(text[end - 1]))
                --end;
            if (end > i) {
                links.emplace_back(i, end);
                i = end;
                continue;
            }
        }
        ++i;
    }
    return links;
}

// Characters without a windows-1251 form become '?' (pictures stay).
QString KeepToCp1251(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (auto it = text.cbegin(); it != text.cend(); ++it) {
        char32_t c = it->unicode();
        // A surrogate pair is judged as one code point and gives one output character, so an emoji
        // of two units becomes a single "?". The result is therefore never longer than the input,
        // but it can be shorter.
        if (it->isHighSurrogate() && it + 1 != text.cend() && (it + 1)->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        // The picture character, paragraph separator, newline and tab pass without asking the code
        // page: they carry the structure of the text, and replacing them would lose pictures or
        // join paragraphs.
        if (c == kObjectChar.unicode() || c == QChar::ParagraphSeparator || c == '\n' || c == '\t' ||
            unicode_to_cp1251(c) >= 0)
            out.append(QChar(char16_t(c)));
        else
            out.append(u'?');
    }
    return out;
}

// Replaces the characters of a document that windows-1251 cannot hold by
// '?', keeping their formats.
void KeepDocumentToCp1251(QTextDocument* doc)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            QTextFragment f = it.fragment();
            QString t = f.text();
            // Working fragment by fragment gives each replacement the format of the text it
            // replaces. Picture fragments compare equal here, as their character is kept.
            QString kept = KeepToCp1251(t);
            if (kept == t)
                continue;
            QTextCursor c(doc);
            // Selecting the whole fragment first makes insertText replace it instead of adding to
            // it.
            c.setPosition(f.position());
            c.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
            c.insertText(kept, f.charFormat());
            it = b.begin();  // fragments changed; walk the block again
        }
    }
}

// The Qt editor of TRichEdit: hands the data routes to the control.
class TRichTextWidget : public QTextEdit {
public:
    explicit TRichTextWidget(TRichEdit* control) : FControl(control) {}

protected:
    // Copy, cut and dragging out of the edit get their data here. The control may supply its own
    // through SelectionMimeData; null means Qt's default. The returned object belongs to the
    // caller, so an override of SelectionMimeData must hand out a new one each time.
    QMimeData* createMimeDataFromSelection() const override
    {
        if (QMimeData* own = FControl->SelectionMimeData())
            return own;
        return QTextEdit::createMimeDataFromSelection();
    }
    bool canInsertFromMimeData(const QMimeData* source) const override
    {
        return source->hasText() || source->hasHtml() || source->hasImage() || source->hasUrls();
    }
    void insertFromMimeData(const QMimeData* source) override
    {
        // Paste runs only through WM_PASTE (FPasting); anything else that
        // reaches here is the middle button's selection or a drop.
        TRichInsertRoute route = FPasting ? irPaste : FDropping ? irDrop : irSelection;
        FControl->InsertMimeData(source, route);
    }
    // The drop target's answer to a drag entering or a drop.
    static void Answer(QDropEvent* e, bool accepted)
    {
        if (accepted)
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        if (auto* target = FControl->DropTarget()) {
            // The control's drop target replaces Qt's handling completely: the base class is not
            // called, so Qt neither inserts the data nor tracks the drag itself.
            Answer(e, target->DragEnter(e->mimeData(), ScreenPoint(e->position().toPoint())));
            return;
        }
        QTextEdit::dragEnterEvent(e);
    }
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        if (FControl->DropTarget()) {
            // Moves are accepted without asking the target again; its answer is taken when the
            // drag enters and when it drops.
            e->acceptProposedAction();
            return;
        }
        QTextEdit::dragMoveEvent(e);
    }
    void dragLeaveEvent(QDragLeaveEvent* e) override
    {
        if (auto* target = FControl->DropTarget()) {
            target->DragLeave();
            return;
        }
        QTextEdit::dragLeaveEvent(e);
    }
    void dropEvent(QDropEvent* e) override
    {
        if (auto* target = FControl->DropTarget()) {
            Answer(e, target->Drop(e->mimeData(), ScreenPoint(e->position().toPoint())));
            return;
        }
        // The flag is up only while the base class handles the drop, so that insertFromMimeData,
        // called from within it, reports irDrop rather than irSelection.
        FDropping = true;
        QTextEdit::dropEvent(e);
        FDropping = false;
    }

    // Typed characters without a windows-1251 form enter as '?', as
    // pasted ones do, so the text never holds what the system cannot keep.
    void keyPressEvent(QKeyEvent* e) override
    {
        QString kept = KeepToCp1251(e->text());
        if (kept == e->text()) {
            QTextEdit::keyPressEvent(e);
            return;
        }
        // The text of a key event is fixed, so a copy with the filtered text goes to Qt in its
        // place. The accepted state is then carried back, since the sender looks at the original
        // event.
        QKeyEvent changed(e->type(), e->key(), e->modifiers(), kept, e->isAutoRepeat(), ushort(e->count()));
        QTextEdit::keyPressEvent(&changed);
        e->setAccepted(changed.isAccepted());
    }
    void inputMethodEvent(QInputMethodEvent* e) override
    {
        QString kept = KeepToCp1251(e->commitString());
        // The replacement range is passed on unchanged; leaving it out would reset it to zero and
        // lose the input method's request to replace existing text. Only committed text is
        // filtered, not the preview of a composition.
        if (kept != e->commitString())
            e->setCommitString(kept, e->replacementStart(), e->replacementLength());
        QTextEdit::inputMethodEvent(e);
    }

public:
    bool FPasting = false;

private:
    // Drag positions are relative to the viewport, not to the frame around it, so the viewport
    // does the mapping to screen coordinates.
    TPoint ScreenPoint(QPoint viewportPos) const
    {
        QPoint g = viewport()->mapToGlobal(viewportPos);
        return TPoint{g.x(), g.y()};
    }
    TRichEdit* FControl;
    bool FDropping = false;
};

}  // namespace

// Shows detected addresses and marked links underlined in blue. The marks
// are layout overlays: the document, its formats and its undo steps never
// see them.
class TRichEdit::THighlighter : public QSyntaxHighlighter {
public:
    THighlighter(QTextDocument* doc, TRichEdit* edit) : QSyntaxHighlighter(doc), FEdit(edit) {}

protected:
    // Qt calls this for one block at a time, with format positions counted from the block's start.
    // That is why the document position of a fragment has b.position() taken off below.
    void highlightBlock(const QString& text) override
    {
        QTextCharFormat link;
        link.setForeground(QColor(0, 0, 255));
        link.setFontUnderline(true);
        if (FEdit->AutoUrlDetect())
            for (auto [s, e] : FindLinks(text))
                setFormat(s, e - s, link);
        QTextBlock b = currentBlock();
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            QTextFragment f = it.fragment();
            if (f.charFormat().isAnchor())
                setFormat(f.position() - b.position(), f.length(), link);
        }
    }

private:
    TRichEdit* FEdit;
};

TRichEdit::TRichEdit(TComponent* AOwner) : TCustomMemo(AOwner) {}

TRichEdit::~TRichEdit() = default;

QWidget* TRichEdit::CreateWidget()
{
    // The first argument is the bridge's link to the control; the second is forwarded to the
    // TRichTextWidget constructor, which keeps its own typed pointer.
    FEdit = new TQtBridge<TRichTextWidget>(this, this);
    RouteViewportMouse(this, FEdit);
    FEdit->setAcceptRichText(true);
    return FEdit;
}

void TRichEdit::InitWidget()
{
    TCustomMemo::InitWidget();
    // The document becomes the highlighter's parent and deletes it, so the control must not. The
    // highlighter needs FEdit, hence its creation here and not in the constructor.
    FHighlighter = new THighlighter(FEdit->document(), this);
    // Moving the caret and changing the selection are separate Qt signals, and extending a
    // selection raises both. OnSelectionChange can thus run twice for one user action, and
    // handlers must bear that. FEdit as context object ends the connections with the editor.
    QObject::connect(FEdit, &QTextEdit::cursorPositionChanged, FEdit, [this]() {
        CallHandler(this, [this] {
            if (OnSelectionChange)
                OnSelectionChange(this);
        });
    });
    QObject::connect(FEdit, &QTextEdit::selectionChanged, FEdit, [this]() {
        CallHandler(this, [this] {
            if (OnSelectionChange)
                OnSelectionChange(this);
        });
    });
}

void TRichEdit::SetAutoUrlDetect(bool Value)
{
    Widget();
    if (FAutoUrlDetect == Value)
        return;
    FAutoUrlDetect = Value;
    // Unchanged text is not highlighted again by itself, so existing addresses would keep their
    // old look after the switch.
    FHighlighter->rehighlight();
}

// Start and End are document positions, with End just past the last character; they are written
// only when the result is true. Detected addresses are tried before marked links, using the same
// FindLinks as the highlighter, so what looks like a detected link also answers as one.
bool TRichEdit::LinkAt(int Pos, int& Start, int& End)
{
    Widget();
    QTextDocument* doc = FEdit->document();
    QTextBlock b = doc->findBlock(Pos);
    if (!b.isValid())
        return false;
    int rel = Pos - b.position();
    if (FAutoUrlDetect)
        for (auto [s, e] : FindLinks(b.text()))
            if (rel >= s && rel < e) {
                Start = b.position() + s;
                End = b.position() + e;
                return true;
            }
    // A marked link: the run of anchor characters around the position.
    QTextCursor c(doc);
    auto anchorAt = [&](int p) {
        // A block's length includes its paragraph separator, hence the - 1. These bounds also stop
        // the two walks below at the ends of the paragraph, so a marked link never spans
        // paragraphs here.
        if (p < b.position() || p >= b.position() + b.length() - 1)
            return false;
        // A cursor reports the format of the character before it, so the character at p is read
        // from p + 1.
        c.setPosition(p + 1);
        return c.charFormat().isAnchor();
    };
    if (!anchorAt(Pos))
        return false;
    Start = Pos;
    while (anchorAt(Start - 1))
        --Start;
    End = Pos + 1;
    while (anchorAt(End))
        ++End;
    return true;
}

// Does nothing here; WndProc calls it with the mouse message and the link's range when a button
// goes down on a link.
void TRichEdit::LinkNotify(uint32_t, int, int) {}

int TRichEdit::TextLength()
{
    Widget();
    // Qt counts a final paragraph separator that the user never typed: an empty document has a
    // character count of 1 and a length of 0 here.
    return FEdit->document()->characterCount() - 1;
}

std::string TRichEdit::GetTextRange(int Start, int Length)
{
    Widget();
    int total = TextLength();
    // Start is brought into the text first, and a negative Length means up to the end. With 10
    // characters, Start 8 and Length 5 give positions 8 to 10; a Start of 12 becomes 10 and gives
    // an empty string.
    Start = std::clamp(Start, 0, total);
    int end = Length < 0 ? total : std::min(total, Start + Length);
    if (end <= Start)
        return {};
    QTextCursor c(FEdit->document());
    c.setPosition(Start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    QString t = c.selectedText();
    // Qt returns paragraph breaks as U+2029. A break becomes a single "\r" and a picture a blank,
    // one character for one, so these replacements do not shift offsets within the result.
    t.replace(QChar::ParagraphSeparator, u'\r');
    t.replace(kObjectChar, u' ');
    return FromQString(t);
}

int TRichEdit::CharFromPos(TPoint Client)
{
    Widget();
    return FEdit->cursorForPosition(QPoint(Client.X, Client.Y)).position();
}

void TRichEdit::ReplaceSel(const std::string& Text)
{
    Widget();
    std::string plain;
    plain.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        // Line ends of all three kinds become one "\n", so each starts just one paragraph:
        // "a\r\nb\rc" turns into "a\nb\nc".
        if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
            continue;
        plain.push_back(Text[i] == '\r' ? '\n' : Text[i]);
    }
    QTextCursor c = FEdit->textCursor();
    c.beginEditBlock();
    c.insertText(ToQString(plain));
    c.endEditBlock();
    // textCursor() returns a copy, so the editor's own caret follows the insertion only when the
    // copy is set back.
    FEdit->setTextCursor(c);
}

void TRichEdit::InsertPicture(const TGraphic* Picture, int UserValue)
{
    Widget();
    if (!Picture || Picture->Empty())
        return;
    QImage image = Picture->ToImage();
    // The picture is found by its name, so each insertion needs a new one: reusing a name would
    // make earlier pictures show the new image. InsertMimeDefault draws on the same counter.
    QString name = QStringLiteral("kyvobj:%1").arg(++FObjectCount);
    FEdit->document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextImageFormat f;
    f.setName(name);
    f.setWidth(image.width());
    f.setHeight(image.height());
    f.setVerticalAlignment(QTextCharFormat::AlignBaseline);
    // The user value travels in the character format, so it moves with the picture as the text is
    // edited, and Objects() reads it back from there.
    f.setProperty(kObjectValueProperty, UserValue);
    QTextCursor c = FEdit->textCursor();
    c.beginEditBlock();
    c.insertImage(f);
    c.endEditBlock();
    FEdit->setTextCursor(c);
}

std::vector<TRichEditObject> TRichEdit::Objects()
{
    Widget();
    std::vector<TRichEditObject> out;
    QTextDocument* doc = FEdit->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            QTextFragment f = it.fragment();
            if (!f.charFormat().isImageFormat())
                continue;
            // A picture without the property, such as one inserted by InsertMimeDefault, gives 0.
            int value = f.charFormat().intProperty(kObjectValueProperty);
            // Neighbouring pictures of the same format share one fragment, so each character is
            // its own entry: a fragment at 10 of length 2 yields positions 10 and 11.
            for (int i = 0; i < f.length(); ++i)
                out.push_back({f.position() + i, value});
        }
    return out;
}

bool TRichEdit::CanUndo()
{
    Widget();
    return FEdit->document()->isUndoAvailable();
}

// Describes the selection by its first run of text; Mask then keeps only the attributes on which
// all its runs agree. Without a selection, the format at the caret is the only one and the full
// Mask stays.
TCharFormat2 TRichEdit::GetSelCharFormat()
{
    Widget();
    QTextCursor cur = FEdit->textCursor();
    std::vector<QTextCharFormat> formats;
    if (!cur.hasSelection()) {
        formats.push_back(cur.charFormat());
    } else {
        int s = cur.selectionStart(), e = cur.selectionEnd();
        QTextDocument* doc = FEdit->document();
        for (QTextBlock b = doc->findBlock(s); b.isValid() && b.position() < e; b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                QTextFragment f = it.fragment();
                // Keeps fragments that overlap the selection [s, e). For a selection from 5 to 7,
                // a fragment covering [0, 5) is left out and one covering [5, 9) is taken.
                if (f.position() + f.length() > s && f.position() < e)
                    formats.push_back(f.charFormat());
            }
        // A selection of nothing but paragraph breaks has no fragments, and front() below needs at
        // least one format.
        if (formats.empty())
            formats.push_back(cur.charFormat());
    }
    // The edit's font gives the size of text without its own (Qt may hold
    // the default font in pixels).
    double baseSize = FEdit->document()->defaultFont().pointSizeF();
    if (baseSize <= 0)
        baseSize = FFont->Size();
    auto bits = [&](const QTextCharFormat& f) {
        uint32_t v = 0;
        // Weights between normal and bold, such as DemiBold, count as not bold.
        if (f.fontWeight() >= QFont::Bold)
            v |= CFE_BOLD;
        if (f.fontItalic())
            v |= CFE_ITALIC;
        if (f.fontUnderline())
            v |= CFE_UNDERLINE;
        if (f.fontStrikeOut())
            v |= CFE_STRIKEOUT;
        if (f.isAnchor())
            v |= CFE_LINK;
        if (!f.hasProperty(QTextFormat::ForegroundBrush))
            v |= CFE_AUTOCOLOR;
        if (!f.hasProperty(QTextFormat::BackgroundBrush))
            v |= CFE_AUTOBACKCOLOR;
        return v;
    };
    auto height = [&](const QTextCharFormat& f) {
        double pt = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : baseSize;
        // Heights are in twentieths of a point, rounded to the nearest: 10.5 points give 210.
        return int(pt * 20 + 0.5);
    };
    TCharFormat2 r;
    const QTextCharFormat& first = formats.front();
    r.Effects = bits(first);
    r.Height = height(first);
    r.TextColor = first.hasProperty(QTextFormat::ForegroundBrush) ? FromQColor(first.foreground().color())
                                                                 : FFont->Color();
    r.BackColor = first.hasProperty(QTextFormat::BackgroundBrush) ? FromQColor(first.background().color())
                                                                 : FColor;
    r.Mask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_LINK | CFM_COLOR | CFM_BACKCOLOR |
             CFM_SIZE;
    for (size_t i = 1; i < formats.size(); ++i) {
        const QTextCharFormat& f = formats[i];
        uint32_t b = bits(f);
        // This works because the CFE_ and CFM_ bits of these five effects have equal values. If
        // the first run is bold and another is bold and italic, the XOR leaves the italic bit, so
        // CFM_ITALIC goes and CFM_BOLD stays.
        r.Mask &= ~((b ^ r.Effects) & (CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_LINK));
        TColor tc = f.hasProperty(QTextFormat::ForegroundBrush) ? FromQColor(f.foreground().color()) : FFont->Color();
        // Automatic and explicit colour count as different even when they look alike, since only
        // the automatic one follows a later change of the font colour.
        if ((b ^ r.Effects) & CFE_AUTOCOLOR || tc != r.TextColor)
            r.Mask &= ~CFM_COLOR;
        TColor bc = f.hasProperty(QTextFormat::BackgroundBrush) ? FromQColor(f.background().color()) : FColor;
        if ((b ^ r.Effects) & CFE_AUTOBACKCOLOR || bc != r.BackColor)
            r.Mask &= ~CFM_BACKCOLOR;
        if (height(f) != r.Height)
            r.Mask &= ~CFM_SIZE;
    }
    return r;
}

void TRichEdit::SetSelCharFormat(const TCharFormat2& Format, int Scope)
{
    Widget();
    QTextCursor cur = FEdit->textCursor();
    // The word is selected on a copy of the cursor, so the user sees no selection appear. If there
    // is no word at the caret, the format goes to what is typed next.
    if (!cur.hasSelection() && (Scope & SCF_WORD)) {
        QTextCursor w = cur;
        w.select(QTextCursor::WordUnderCursor);
        if (w.hasSelection() && !w.selectedText().trimmed().isEmpty())
            cur = w;
    }
    // Holds only the properties the mask asks for, so merging it leaves the other attributes of
    // the text alone.
    QTextCharFormat f;
    uint32_t m = Format.Mask, e = Format.Effects;
    if (m & CFM_BOLD)
        f.setFontWeight(e & CFE_BOLD ? QFont::Bold : QFont::Normal);
    if (m & CFM_ITALIC)
        f.setFontItalic(e & CFE_ITALIC);
    if (m & CFM_UNDERLINE)
        f.setFontUnderline(e & CFE_UNDERLINE);
    if (m & CFM_STRIKEOUT)
        f.setFontStrikeOut(e & CFE_STRIKEOUT);
    if (m & CFM_LINK)
        f.setAnchor(e & CFE_LINK);
    // Dividing by 20.0 keeps half points: 210 gives 10.5. A height of zero or less leaves the size
    // as it is.
    if (m & CFM_SIZE && Format.Height > 0)
        f.setFontPointSize(Format.Height / 20.0);
    if (m & CFM_COLOR && !(e & CFE_AUTOCOLOR))
        f.setForeground(ToQColor(Format.TextColor));
    if (m & CFM_BACKCOLOR && !(e & CFE_AUTOBACKCOLOR))
        f.setBackground(ToQColor(Format.BackColor));
    // Automatic colours: the property goes, so the text follows the edit's
    // font (or background) colour again.
    const bool autoText = m & CFM_COLOR && e & CFE_AUTOCOLOR;
    const bool autoBack = m & CFM_BACKCOLOR && e & CFE_AUTOBACKCOLOR;
    const auto dropAutoColours = [&](QTextCharFormat& cf) {
        if (autoText)
            cf.clearForeground();
        if (autoBack)
            cf.clearBackground();
    };
    // The merge and the per-character changes below use different cursors on one document; the
    // edit block makes them a single undo step.
    cur.beginEditBlock();
    if (cur.hasSelection()) {
        cur.mergeCharFormat(f);
        if (autoText || autoBack) {
            // Character by character: merging cannot take a property away.
            for (int p = cur.selectionStart(), end = cur.selectionEnd(); p < end; ++p) {
                QTextCursor one(FEdit->document());
                one.setPosition(p);
                one.setPosition(p + 1, QTextCursor::KeepAnchor);
                QTextCharFormat cf = one.charFormat();
                dropAutoColours(cf);
                one.setCharFormat(cf);
            }
        }
    } else {
        // With nothing selected, the change applies to the typing format. It is built as a full
        // copy and set whole, because merging could not remove the colour properties.
        QTextCharFormat cf = FEdit->currentCharFormat();
        cf.merge(f);
        dropAutoColours(cf);
        FEdit->setCurrentCharFormat(cf);
    }
    cur.endEditBlock();
    if (m & CFM_LINK)
        FHighlighter->rehighlight();
}

QMimeData* TRichEdit::SelectionMimeData() { return nullptr; }

void TRichEdit::InsertMimeDefault(const QMimeData* Data)
{
    QTextCursor c = FEdit->textCursor();
    // A picture is taken only when it comes without text or HTML; otherwise the richer text wins,
    // with HTML before plain text.
    if (Data->hasImage() && !Data->hasText() && !Data->hasHtml()) {
        QImage image = qvariant_cast<QImage>(Data->imageData());
        if (image.isNull())
            return;
        QString name = QStringLiteral("kyvobj:%1").arg(++FObjectCount);
        FEdit->document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
        QTextImageFormat f;
        f.setName(name);
        f.setWidth(image.width());
        f.setHeight(image.height());
        c.insertImage(f);
        FEdit->setTextCursor(c);
        return;
    }
    if (Data->hasHtml() && FEdit->acceptRichText()) {
        // The HTML is parsed and filtered in a separate document, so the replacements by "?" do
        // not become undo steps of the edit.
        QTextDocument scratch;
        scratch.setHtml(Data->html());
        KeepDocumentToCp1251(&scratch);
        c.insertFragment(QTextDocumentFragment(&scratch));
        FEdit->setTextCursor(c);
        return;
    }
    if (Data->hasText()) {
        c.insertText(KeepToCp1251(Data->text()));
        FEdit->setTextCursor(c);
    }
}

// The gate for all data coming in by paste, drop or middle button: read-only text and null data
// stop here. The route is unused at this level and is there for overrides.
void TRichEdit::InsertMimeData(const QMimeData* Data, TRichInsertRoute)
{
    if (FReadOnly || !Data)
        return;
    InsertMimeDefault(Data);
}

void TRichEdit::KeyDown(uint16_t& Key, TShiftState Shift)
{
    // The inherited handling comes first and takes Key by reference, so the shortcuts below see
    // whatever it leaves there.
    TCustomMemo::KeyDown(Key, Shift);
    bool ctrl = Shift.Contains(ssCtrl), shift = Shift.Contains(ssShift);
    uint32_t msg = 0;
    if ((ctrl && Key == 'C') || (ctrl && !shift && Key == VK_INSERT))
        msg = WM_COPY;
    else if ((ctrl && Key == 'X') || (shift && !ctrl && Key == VK_DELETE))
        msg = WM_CUT;
    else if ((ctrl && Key == 'V') || (shift && !ctrl && Key == VK_INSERT))
        msg = WM_PASTE;
    if (!msg)
        return;
    // The key is used up even when read-only text then blocks the cut or paste.
    Key = 0;
    if (msg == WM_COPY || !FReadOnly)
        Perform(msg);
}

void TRichEdit::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_COPY:
        Widget();
        FEdit->copy();
        return;
    case WM_CUT:
        Widget();
        if (!FReadOnly)
            FEdit->cut();
        return;
    case WM_PASTE: {
        Widget();
        if (FReadOnly)
            return;
        // The cast relies on CreateWidget always making a TRichTextWidget. The flag must be up
        // during paste(), which calls insertFromMimeData before it returns, and down again
        // afterwards, or later middle-button insertions would be reported as pastes.
        auto* w = static_cast<TRichTextWidget*>(static_cast<QTextEdit*>(FEdit));
        w->FPasting = true;
        FEdit->paste();
        w->FPasting = false;
        return;
    }
    case WM_CLEAR:
        Widget();
        if (!FReadOnly)
            FEdit->textCursor().removeSelectedText();
        return;
    case WM_UNDO:
        Widget();
        if (!FReadOnly)
            FEdit->undo();
        return;
    case WM_CONTEXTMENU:
        // Qt's own menu would copy and paste past the control: without a
        // menu of ours there is none.
        if (PopupMenu())
            break;
        Message.Result = 1;
        return;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        Widget();
        // Each coordinate is a signed 16-bit half of LParam; without the cast, a point left of or
        // above the edit would turn into a large positive number.
        int x = int16_t(Message.LParam & 0xFFFF), y = int16_t((Message.LParam >> 16) & 0xFFFF);
        int pos = FEdit->cursorForPosition(QPoint(x, y)).position();
        int s = 0, e = 0;
        // A point past the end of a line maps to the line end: only a
        // point over the link's own characters counts.
        QRect r = FEdit->cursorRect(FEdit->cursorForPosition(QPoint(x, y)));
        // The cursor goes to the nearest gap between characters. A click on the right half of
        // character 11 gives 12, with the caret to the right of x, so stepping back finds the
        // character really under the mouse.
        if (x < r.left() && pos > 0)
            --pos;
        if (LinkAt(pos, s, e))
            LinkNotify(Message.Msg, s, e);
        // The press still goes to the inherited handling after the notification, whether or not it
        // hit a link.
        break;
    }
    default:
        break;
    }
    TCustomMemo::WndProc(Message);
}
