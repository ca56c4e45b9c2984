#pragma once
// RTF of the subset a formatting bar makes: bold, italic, underline,
// strike-out, text and background colour, font size and paragraphs, with
// the text in windows-1251 (\'xx, and \uN with its fallback on reading).
// The note texts are kept and exchanged in this form, and other editors
// read and write them, so the reader takes what those editors write
// (font and colour tables, \pard, \plain, \highlight or \cb, \fs, fields,
// ignorable destinations) and skips the rest.
//
// No Qt here: the rich edit's side is RtfEdit.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/color.h"

// A character format. Colours are TColor ($00BBGGRR); clNone means
// "automatic" (the edit's own colour). Size 0: the edit's own size.
struct TRtfFormat {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    TColor TextColor = clNone;
    TColor BackColor = clNone;
    int HalfPoints = 0;
    bool operator==(const TRtfFormat&) const = default;
};

// A run of text in one format (windows-1251; tabs kept, no line breaks).
struct TRtfRun {
    std::string Text;
    TRtfFormat Format;
};

// One paragraph: its runs and the format of its end (what an empty
// paragraph is typed in).
struct TRtfParagraph {
    std::vector<TRtfRun> Runs;
    TRtfFormat EndFormat;
};

struct TRtfDocument {
    std::vector<TRtfParagraph> Paragraphs;  // at least one after reading
    // The text of the paragraphs joined with CR LF (tests, search).
    std::string PlainText() const;
};

// Groups nested deeper than this are read as text-free: their content is
// skipped up to their closing brace.
inline constexpr int kRtfMaxDepth = 128;

// Reads RTF. Never throws: unknown control words are skipped, truncated
// input ends where it ends, text that is not RTF at all reads as plain
// text (one paragraph per line).
TRtfDocument ReadRtf(std::string_view rtf);

// Writes a complete RTF document: one font (fontName, charset 204),
// the colour table of the colours used, \fs on every run (defaultHalfPoints
// where a run has none), \par after every paragraph.
std::string WriteRtf(const TRtfDocument& doc, const std::string& fontName = "Tahoma", int defaultHalfPoints = 20);

// The plain text of an RTF text for searching: the characters of the
// outermost group only (text in nested groups and control words is left
// out), \'xx as the windows-1251 character, an escaped character as itself.
std::string RtfToPlainText(std::string_view rtf);
