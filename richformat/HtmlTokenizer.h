#pragma once
// The HTML subset of the client's documents: a forward tokenizer that hands
// out one token at a time and expands template conditions written in
// comments, the name/value list of tag attributes (also the value list of
// templates and forms, with its tagged-text form), character entities,
// colours and alignment keywords. Text is windows-1251; GUI thread only.

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/color.h"

struct TAttrRec {
    std::string Name;
    std::string Value;
};

using TAttrArrray = std::vector<TAttrRec>;

// An ordered list of pairs; names compared byte for byte, the first pair
// with a name wins, a pair whose name was emptied is never found.
class TTagAttribs {
public:
    void Add(std::string_view name, std::string_view value);
    void SetValue(std::string_view name, std::string_view value);
    int IndexOf(std::string_view name) const;
    bool Has(std::string_view name) const { return IndexOf(name) >= 0; }
    std::string GetValue(std::string_view name) const;
    std::string GetDef(std::string_view name, std::string_view defaultValue) const;
    int GetInt(std::string_view name, int defaultValue) const;
    bool IsChecked() const { return Has("checked"); }
    void SetChecked(bool checked);
    // A copy of pair N; an empty pair outside 0..Count-1.
    TAttrRec GetItem(int index) const;
    void Assign(const TTagAttribs& other);
    void Clear() { FCount = 0; }
    int Count() const { return FCount; }
    std::string ToTaggedText() const;
    void LoadTaggedText(std::string_view text);

private:
    TAttrArrray FItems;
    int FCount = 0;
};

// Token kinds.
enum : unsigned char {
    kHtmlEnd = 0,
    kHtmlComment = 1,
    kHtmlText = 2,
    kHtmlClosedTag = 3,
    kHtmlTag = 4,
};

class THtmlParser {
public:
    explicit THtmlParser(std::string_view text);
    void Next();
    bool AtEnd() const { return Kind == kHtmlEnd; }
    bool IsTag(std::string_view name) const;
    int IndexOfTag(const std::vector<std::string>& names) const;
    void ParseAttributes();
    // The raw text up to the end tag (found without regard to case), taken
    // off the text not read yet together with the tag; all of it when the
    // tag does not occur. Builders take preformatted text, option captions
    // and conditional blocks this way.
    std::string TakeRawUntil(std::string_view endTag);
    // Puts text in front of what is not read yet, read by the next Next.
    void PutBackRaw(const std::string& text);

    std::string Token;
    std::string TagName;
    TTagAttribs Attributes;
    unsigned char Kind = kHtmlEnd;

    // Template conditions expanded in one parser; later condition comments
    // are handed out as plain comments.
    static constexpr int kMaxConditions = 1000;

private:
    // The text not read yet.
    std::string_view Rest() const { return std::string_view(FInput).substr(FPos); }
    // Moves past count bytes of the text not read yet.
    void Skip(size_t count);
    // Puts text in front of what is not read yet.
    void PutBack(const std::string& text);
    // Token := the text up to the delimiter (all of it when there is none),
    // and reading goes on after the delimiter.
    void TakeUntil(std::string_view delimiter);
    void Consumed(size_t count);

    // The input and how far it is read: tokens are taken by moving FPos,
    // not by erasing the front, so a long document is read in linear time.
    std::string FInput;
    size_t FPos = 0;

    int FConditions = 0;
    // Offsets in Input where an expanded branch ended: a text token stops
    // there, so a branch's text is not joined to the text after the block.
    std::vector<size_t> FBreaks;
};

std::string CollapseHtmlWhitespace(std::string_view text);
std::string DecodeHtmlEntity(std::string_view text);
std::string DecodeHtmlEntities(std::string_view text);
TColor ParseHtmlColor(std::string_view text, TColor defaultValue);
TColor MakeColorRGB(std::string_view red, std::string_view green, std::string_view blue);
int ParseHtmlAlign(std::string_view text, int defaultValue);
int ParseHtmlVAlign(std::string_view text, int defaultValue);
