#pragma once
// Free text functions used all over the client. Text is windows-1251 bytes in
// std::string; UTF-16 text is std::u16string. Positions are 1-based, as the
// rest of the client counts them; comparisons are case-sensitive byte
// comparisons unless a function says otherwise. No function keeps state:
// all may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/markup.h"

// ---- Tests and single characters -------------------------------------------

// True for empty text and text of blanks, tabs, CR and LF only.
bool IsBlankText(std::string_view text);
// False for empty text, "0", and (lower-cased) "false" and "нет".
bool IsTrueText(std::string_view text);
// First / last character; NUL for empty text.
char FirstChar(std::string_view text);
char LastChar(std::string_view text);
// 1 when the text is mostly Cyrillic (or undecided), -1 when mostly Latin,
// 0 for blank text.
int DetectTextAlphabet(std::string_view text);
// True when the text starts with the UTF-8 byte-order mark EF BB BF.
bool HasUtf8Bom(std::string_view text);

// ---- Searching --------------------------------------------------------------

// NUL-terminated search of sub in text from the 0-based offset. Returns a
// pointer into text, or nullptr when absent or the offset is past the end.
const char* StrPosFrom(const char* text, const char* sub, int offset);
// Position of sub in text searching from position start; 0 when absent.
int PosFrom(std::string_view sub, std::string_view text, int start);
// Position of the last non-overlapping occurrence; 0 when absent.
int LastPos(std::string_view sub, std::string_view text);
// Position of ch from start; 0 when absent or start outside 1..length.
int CharPosFrom(std::string_view text, char ch, int start);
// First position from start holding one of chars (never NUL); 0 when none.
int PosOfAnyChar(std::string_view chars, std::string_view text, int start);
// sub occurs in text exactly at position index.
bool StrMatchesAt(std::string_view sub, std::string_view text, int index);
bool StrStartsWith(std::string_view prefix, std::string_view text);
// StrStartsWith with both sides lower-cased (windows-1251 letters included).
bool TextStartsWith(std::string_view prefix, std::string_view text);
// Index (0..highIndex) of the first prefix the text begins with; -1 if none.
int IndexOfPrefix(const std::vector<std::string>& prefixes, int highIndex,
                  std::string_view text);

// ---- Cutting and joining ----------------------------------------------------

// Takes the next token off text up to the delimiter. position gets the
// delimiter's position (0 when absent: the whole text becomes the token and
// text becomes empty).
void ExtractTokenPos(std::string_view delimiter, std::string& text,
                     int& position, std::string& token);
// The client's common tokenizer: ExtractTokenPos without the position.
void ExtractToken(std::string_view delimiter, std::string& text,
                  std::string& token);
// The part before position index.
std::string CopyBefore(std::string_view text, int index);
// The part behind the length characters that start at index.
std::string CopyAfter(std::string_view text, int index, int length);
// Text between the first startMark and the next endMark behind it.
std::string ExtractBetween(std::string_view startMark, std::string_view endMark,
                           std::string_view text);
// The same, searched case-insensitively; the slice is cut from text as given.
std::string ExtractBetweenText(std::string_view startMark,
                               std::string_view endMark, std::string_view text);
// Leading ASCII digits: returns their count and sets number (0 on overflow)
// and rest; -1 with number -1 and rest = text when there are none.
int SplitLeadingNumber(std::string_view text, int& number, std::string& rest);
// Cuts text at its first NUL; true when something was cut.
bool CutAtNullChar(std::string& text);
std::string AppendItem(std::string_view list, std::string_view item,
                       std::string_view separator);
std::string AppendWithSeparator(std::string_view list,
                                std::string_view separator,
                                std::string_view item);
// Splits a long text into head, middle and tail for display with an
// ellipsis; in path mode the cuts move to path separators. False when the
// text is short enough to show whole.
bool SplitForEllipsis(std::string_view text, std::string& head,
                      std::string& middle, std::string& tail, int headLength,
                      int tailLength, bool pathMode);

// ---- Parameter texts: name=value;name=value ---------------------------------

std::string GetParamValue(std::string_view text, std::string_view name,
                          std::string_view defaultValue);
std::string SetParamValue(std::string_view text, std::string_view name,
                          std::string_view value);
std::string DeleteParamValue(std::string_view text, std::string_view name);
// Takes the first pair off text. Returns true (name and value untouched)
// when text was already empty, false after taking a pair.
bool ExtractParamPair(std::string& text, std::string& name, std::string& value);

// ---- Markup -----------------------------------------------------------------

std::string EscapeHtml(std::string_view text);
std::string UnescapeHtml(std::string_view text);
// ExtractHtmlAttribute and ExtractXmlTag: platform/core/markup.h.

// ---- Code pages and wire text -----------------------------------------------

std::u16string Cp1251ToWide(std::string_view text);
std::string WideToCp1251(std::u16string_view text);
// UTF-8 decoding. Lenient: each invalid sequence becomes one '?'. Strict:
// the first invalid sequence makes the answer "_error_" followed by the
// input (its bytes read as windows-1251).
std::u16string Utf8ToWide(std::string_view utf8, bool strict);
std::string Utf8ToAnsi(std::string_view utf8, bool strict);
// Text with a UTF-8 byte-order mark loses it and is decoded leniently to
// windows-1251; any other text comes back unchanged.
std::string DecodeWireText(std::string_view text);
std::string EncodeWireText(std::string_view text);
// Reads a length-counted string out of a buffer. Throws std::runtime_error
// "Длина строки превышает максимальное значение" (windows-1251) when length
// exceeds limit, is negative, or would run past the end of the buffer.
void ReadBufferString(std::string_view buffer, int64_t& position,
                      std::string& text, int64_t length, int64_t limit);
std::string UrlEncodeUtf8(std::string_view text);
std::string UrlDecodeUtf8(std::string_view text);

// ---- Keyboard layout and Russian texts ---------------------------------------

// Swaps windows-1251 text typed in the wrong layout (US <-> Russian), both
// directions in one pass. Without keepGoing it stops at the first character
// it cannot map and answers false.
bool SwapKeyboardLayoutAnsi(std::string_view text, std::string& result,
                            bool keepGoing);
// The same for UTF-16 text in one direction: > 0 Cyrillic to Latin, < 0
// Latin to Cyrillic, 0 answers false.
bool SwapKeyboardLayout(std::u16string_view text, std::u16string& result,
                        int direction);
// "1024 б.", "1,00 Кб.", "1,50 Мб." (Russian decimal separator).
std::string FormatByteSize(int64_t count);
// count, a blank, stem and the Russian ending ("ка", "ки" or "ок").
std::string FormatCountNoun(int count, std::string_view stem);
// Grammatical case (1..6) of a form of the Russian word for "day".
bool ParseDayWordCase(std::string_view word, int& wordCase);
// Month or weekday name of the date year-month-day, in the grammatical case
// of the template word ("месяца" -> "мая", "дню" -> "среде").
bool InflectDatePartName(std::string& result, std::string_view word, int year,
                         int month, int day);
