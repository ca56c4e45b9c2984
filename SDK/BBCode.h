#pragma once
// Text functions for BB-code (text with tags in square brackets such as [b],
// [color=red] or [url=...]): finding the next tag, keeping the style state
// while tags open and close, plain-text conversion, the emptiness test,
// bracket escaping, and the highlighters that turn the body of a
// [code=language] block into BB-code styled by a small style list.
// Texts are windows-1251 bytes; tag names compare case-sensitively.
// Nothing here throws.

#include <string>
#include <vector>

// Colours are the platform's 32-bit $00BBGGRR values.
constexpr int kBBColorNone = 0x1FFFFFFF;    // draws nothing
constexpr int kBBColorWindow = static_cast<int>(0xFF000005u);  // system window colour

// Style state while a BB-code text is read.
struct TBBCodeStyleRec {
  int BaseSize = 10;  // points
  int BaseColor = 0;
  int BaseBgColor = kBBColorNone;
  int Bold = 0;  // counts, never below 0
  int Italic = 0;
  int Underline = 0;
  int StrikeOut = 0;
  std::vector<int> ColorStack;
  std::vector<int> BgColorStack;
  std::vector<int> SizeStack;
};

// Kinds of tags ApplyBBCodeTag takes (bits).
constexpr int kBBFontStyles = 1;
constexpr int kBBTextColor = 2;
constexpr int kBBBackground = 4;
constexpr int kBBSize = 8;
constexpr int kBBAllKinds = 15;

// Every "[" becomes "[ ", so that no text of the user forms a tag.
std::string EscapeBBCode(const std::string& text);
// Every "[ " becomes "[".
std::string UnescapeBBCode(const std::string& text);

// Finds the next tag: the text between "[" and the next "]" on the same line,
// at least one character long. On success `before` is the text up to that
// "[", `tag` the characters between the brackets and `text` the rest after
// "]". With no tag, `before` is the whole text and `tag` and `text` are
// empty. A limit above 0 stops the search once it passed that many
// characters while no "[" is pending.
void SplitNextBBTag(std::string& text, std::string& tag, int limit,
                    std::string& before);

// The part of the tag after the first "="; empty when there is none.
std::string GetTagArgument(const std::string& tag);

// Sets the initial state: base size 10, colour 0, background none, no
// styles, empty stacks.
void InitBBCodeStyle(TBBCodeStyleRec& state);

// Applies one tag to the state for the kinds asked for (kBB... bits); true
// when the tag was taken.
bool ApplyBBCodeTag(const std::string& tag, TBBCodeStyleRec& state, int kinds);

// "#RRGGBB" or a colour name ("red", "Red", "clRed"); the default for empty
// or unknown text.
int ParseBBColor(const std::string& text, int def);

// The tags the renderer understands.
bool IsKnownBBTag(const std::string& tag);

// Drops the known tags and keeps the unknown ones. With flatten, CR becomes a
// blank, TAB two blanks and LF is removed. A limit above 3 cuts a longer
// result to limit - 3 characters followed by "...".
std::string BBCodeToPlainText(const std::string& text, int limit, bool flatten);

// True when the text holds nothing but blanks, tabs, CR, LF and known tags.
bool IsBBCodeTextEmpty(const std::string& text);

// Highlights the body of a [code=language] block. For a known language
// ("bbcode", "ini", "pas"/"delphi"/"pascal", "php"/"php3",
// "xml"/"html"/"xhtml", compared lower-cased) the code becomes the escaped
// body with "[sN]" style markers, styleList gets the styles 1, 2, ... as
// lines separated by CR, and the answer is true ("bbcode" also renames the
// language "BBCode"). The style list is emptied first; an unknown language
// then answers false and changes nothing else.
bool HighlightCodeBlock(std::string& language, std::string& styleList,
                        std::string& code);
