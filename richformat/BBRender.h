#pragma once
// Turning stored texts (plain or BB-code) into document items: BB-code
// tags become text styles, links, pictures and highlighted code blocks; in
// the plain text between the tags addresses (URLs, file paths, e-mail
// addresses, task references) become links, long ones optionally
// shortened with an ellipsis, and smiley codes become pictures.
//
// Texts come from other users: every size that grows with the input is
// bounded (style nesting, font sizes, the number of styles added to a set,
// nested blocks), and nothing of it runs.
//
// GUI thread only.

#include <string>

class TObject;
class TRFItems;
class TRFStyles;

// Process-wide switches, set from the settings of the main window.
extern bool ShowSmileys;       // smiley codes become pictures (true)
extern bool ShortenUrls;       // long URLs are shown shortened (false)
extern bool ShortenFilePaths;  // long file paths are shown shortened (false)

// Link kinds.
inline constexpr int kLinkNone = 0;
inline constexpr int kLinkMailOrTask = 1;
inline constexpr int kLinkUrl = 2;
inline constexpr int kLinkFile = 3;

// Option bits of AddBBCodeText (the client passes 0x3F; any bit turns
// BB-code on).
inline constexpr int kBBCodeBlocks = 0x20;
inline constexpr int kBBUrlLinks = 0x10;

// Bounds on what a text may make.
inline constexpr int kBBMaxNesting = 32;      // open style tags counted
inline constexpr int kBBMinFontSize = 6;      // points
inline constexpr int kBBMaxFontSize = 36;
inline constexpr int kBBMaxTextStyles = 512;  // past it the current style is kept

// 2 for a URL scheme (www., http:, https:, ftp:, mailto:, nntp:, telnet:,
// news:, wais:), 3 for a network path or "file:", else 0; by the first 7
// characters, lower-cased.
int DetectLinkScheme(const std::string& text);
// The scheme kind; else inside angle brackets 1 for a task reference
// ("задача " and a number); else 1 for an e-mail address; else 0.
int GetLinkKind(const std::string& word, bool inAngleBrackets);
// An "@" and after it a "." that is not the last character.
bool IsEmailAddress(const std::string& word);
// Takes the next word off the text; the delimiters in front of it go to
// before. A "<" followed by at least two characters before the next ">",
// CR or LF starts a word in angle brackets (blanks included; before ends
// with the "<", the text keeps the ">"). No word: before is the whole text.
void ExtractLinkWord(std::string& text, std::string& word, std::string& before);

// target: a view (its root is used) or a container item; anything else
// does nothing. Options 0: plain text with links, else BB-code.
void AddBBCodeText(TObject* target, const std::string& text, int textStyle, bool smileys, int options,
                   bool newLine);
void AddTextWithLinks(TObject* target, const std::string& text, int textStyle, bool smileys, bool newLine);
void AddTextWithSmiles(TObject* target, const std::string& text, int textStyle, bool smileys,
                       bool newLine);
// A shortened link when the kind's switch is on and the text is long
// enough; false when it did not take the link.
bool AddShortenedLink(int kind, const std::string& link, TRFItems* container, bool& newLine, int textStyle);

// The styles code blocks use when the target's style set is the rich-edit
// manager's: set by the manager (styles nullptr: none).
void SetBBCodeManagerStyles(TRFStyles* styles, int codeBlockStyle, int monoStyle, int baseStyle);
