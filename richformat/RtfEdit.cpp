// A rich edit's document to RTF and back (see RtfEdit.h).

#include "richformat/RtfEdit.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

#include "platform/ui/graphics.h"
#include "platform/ui/qtglue.h"
#include "platform/ui/stdctrls.h"

namespace {

// Converts between a Qt text document and the paragraph-and-run model shared with the RTF reader
// and writer. On the way out, DocumentToRtfModel walks blocks and fragments, FromCharFormat
// reduces their formats and AddText merges the pieces into runs, after which GetRichEditRtf passes
// the model to WriteRtf. On the way in, SetRichEditRtf parses with ReadRtf and RtfModelToDocument
// rebuilds the document through a cursor. Both directions use RichEditDefaultHalfPoints as the
// size of text that has none of its own.
TRtfFormat FromCharFormat(const QTextCharFormat& f)
{
    TRtfFormat r;
    r.Bold = f.fontWeight() >= QFont::Bold;
    r.Italic = f.fontItalic();
    r.Underline = f.fontUnderline();
    r.StrikeOut = f.fontStrikeOut();
    // An unset property leaves the field at its default, so an inherited colour or size does not
    // become an explicit one.
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        r.TextColor = FromQColor(f.foreground().color());
    if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
        r.BackColor = FromQColor(f.background().color());
    // Half points keep a size such as 10.5 pt whole: 10.5 * 2 = 21.
    if (f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() > 0)
        r.HalfPoints = static_cast<int>(std::lround(f.fontPointSize() * 2));
    return r;
}

QTextCharFormat ToCharFormat(const TRtfFormat& f, int defaultHalfPoints)
{
    QTextCharFormat r;
    if (f.Bold)
        r.setFontWeight(QFont::Bold);
    if (f.Italic)
        r.setFontItalic(true);
    if (f.Underline)
        r.setFontUnderline(true);
    if (f.StrikeOut)
        r.setFontStrikeOut(true);
    if (f.TextColor != clNone)
        r.setForeground(ToQColor(f.TextColor));
    if (f.BackColor != clNone)
        r.setBackground(ToQColor(f.BackColor));
    // The writer emits a size even for text that has none; dropping one equal to the default lets
    // that text follow the document's font again.
    if (f.HalfPoints > 0 && f.HalfPoints != defaultHalfPoints)
        r.setFontPointSize(f.HalfPoints / 2.0);
    return r;
}

// Adds text in one format to the last paragraph; line separators inside a
// block start a new paragraph, pictures are left out.
void AddText(TRtfDocument& model, const QString& text, const TRtfFormat& format)
{
    QString piece;
    auto flush = [&] {
        if (piece.isEmpty())
            return;
        auto& runs = model.Paragraphs.back().Runs;
        std::string bytes = FromQString(piece);
        // Fragments whose formats differ in Qt but not in the model end up in one run.
        if (!runs.empty() && runs.back().Format == format)
            runs.back().Text += bytes;
        else
            runs.push_back({bytes, format});
        piece.clear();
    };
    for (QChar c : text) {
        if (c == QChar::ObjectReplacementCharacter)
            continue;
        if (c == QChar::LineSeparator || c == u'\n' || c == QChar::ParagraphSeparator) {
            flush();
            model.Paragraphs.back().EndFormat = format;
            model.Paragraphs.emplace_back();
            model.Paragraphs.back().EndFormat = format;
            continue;
        }
        piece.append(c);
    }
    flush();
}

}  // namespace

TRtfDocument DocumentToRtfModel(QTextDocument* doc, int start, int end)
{
    TRtfDocument model;
    // characterCount includes the final block separator, so an empty document gives 1 - 1 = 0.
    const int total = doc->characterCount() - 1;
    start = std::clamp(start, 0, total);
    // start is clamped first because it is the lower bound here; an end before start becomes an
    // empty range.
    end = end < 0 ? total : std::clamp(end, start, total);
    // Every block starting inside the range is a paragraph (the one before
    // it ended inside the range).
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() <= end; b = b.next()) {
        // With blocks "ab" and "cd", the range 0 to 3 stops where the second block starts, so the
        // result is "ab" and an empty paragraph.
        model.Paragraphs.emplace_back();
        model.Paragraphs.back().EndFormat = FromCharFormat(b.charFormat());
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            QTextFragment f = it.fragment();
            int fs = f.position(), fe = f.position() + f.length();
            int s = std::max(fs, start), e = std::min(fe, end);
            if (e <= s)
                continue;
            TRtfFormat format = FromCharFormat(f.charFormat());
            // Cuts the fragment to the range: one at 10 with length 6 and a range of 12 to 14
            // gives mid(2, 2).
            AddText(model, f.text().mid(s - fs, e - s), format);
            model.Paragraphs.back().EndFormat = format;
        }
    }
    if (model.Paragraphs.empty())
        model.Paragraphs.emplace_back();
    return model;
}

void RtfModelToDocument(QTextDocument* doc, const TRtfDocument& model, int defaultHalfPoints)
{
    QTextCursor c(doc);
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    c.setBlockFormat(QTextBlockFormat());
    bool first = true;
    for (const TRtfParagraph& p : model.Paragraphs) {
        QTextCharFormat end = ToCharFormat(p.EndFormat, defaultHalfPoints);
        // An emptied QTextDocument still has one block, so the first paragraph reuses it;
        // inserting one would leave a blank paragraph on top.
        if (first) {
            c.setBlockCharFormat(end);
            first = false;
        } else {
            c.insertBlock(QTextBlockFormat(), end);
        }
        for (const TRtfRun& r : p.Runs)
            if (!r.Text.empty())
                c.insertText(ToQString(r.Text), ToCharFormat(r.Format, defaultHalfPoints));
    }
    c.endEditBlock();
}

int RichEditDefaultHalfPoints(TRichEdit* edit)
{
    double pt = edit->TextEdit()->document()->defaultFont().pointSizeF();
    // Qt reports -1 for a font sized in pixels, so the edit's own font supplies the size then.
    if (pt <= 0)
        pt = edit->Font()->Size();
    return std::max(2, static_cast<int>(std::lround(pt * 2)));
}

std::string GetRichEditRtf(TRichEdit* edit, int start, int end)
{
    TRtfDocument model = DocumentToRtfModel(edit->TextEdit()->document(), start, end);
    std::string font = edit->Font()->Name();
    return WriteRtf(model, font.empty() ? std::string("Tahoma") : font, RichEditDefaultHalfPoints(edit));
}

void SetRichEditRtf(TRichEdit* edit, const std::string& rtf)
{
    QTextEdit* te = edit->TextEdit();
    QTextDocument* doc = te->document();
    const bool undo = doc->isUndoRedoEnabled();
    // Switching undo off also clears Qt's undo stack, so earlier steps cannot be replayed on the
    // new text. The previous setting is restored afterwards.
    doc->setUndoRedoEnabled(false);
    RtfModelToDocument(doc, ReadRtf(rtf), RichEditDefaultHalfPoints(edit));
    doc->setUndoRedoEnabled(undo);
    QTextCursor c(doc);
    c.movePosition(QTextCursor::Start);
    te->setTextCursor(c);
}
