#pragma once
// A rich edit's text as RTF and back: the document of a TRichEdit (or a
// range of it) written as RTF of the formatting bar's subset, and RTF read
// into it. Windows-1251 throughout; pictures are left out.
//
// GUI thread only.

#include <string>

#include "richformat/RtfText.h"

class QTextDocument;
class TRichEdit;

// The document's characters from start up to (not including) end (end < 0:
// to the end) as paragraphs of runs. defaultPoints: the size of text that
// has none of its own (reported as size 0).
TRtfDocument DocumentToRtfModel(QTextDocument* doc, int start = 0, int end = -1);
// Replaces the document's content by the paragraphs; runs of size 0, or of
// defaultHalfPoints, take the document's own size.
void RtfModelToDocument(QTextDocument* doc, const TRtfDocument& model, int defaultHalfPoints = 0);

// The edit's text (or a range) as RTF, in the edit's font and size.
std::string GetRichEditRtf(TRichEdit* edit, int start = 0, int end = -1);
// Replaces the edit's text by the RTF (text that is not RTF is taken as
// plain text), as one step the user cannot undo; the caret goes to the
// start.
void SetRichEditRtf(TRichEdit* edit, const std::string& rtf);
// The edit's own size in half points (what a run without a size shows).
int RichEditDefaultHalfPoints(TRichEdit* edit);
