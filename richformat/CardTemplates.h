#pragma once
// Card templates (skins): an HTML-subset text with placeholder tags of its
// own, shipped with a value document ("<edit Version="1.0">" and one
// element per field) in one text. TDESkin splits the two, keeps the values
// by field name and renders the template into plain HTML of the subset:
// placeholders become the field's value as text, links, e-mail and phone
// links, pictures, check marks, dates or list values; MULTIPLY blocks are
// repeated once per row and HIDEIFEMPTY blocks dropped when their field is
// empty. The directory window renders user, organisation and instrument
// cards this way.
//
// Values come from outside: captions are escaped, link targets and picture
// sources have their quote and angle brackets percent-encoded (attributes
// are not entity-decoded by the builder), a MULTIPLY block gives at most
// kSkinMaxRows rows and one rendering at most kSkinMaxOutput bytes (then it
// stops: Truncated). TEXT placeholders write the raw value by design.
//
// GUI thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"

inline constexpr int kSkinMaxRows = 1000;
inline constexpr size_t kSkinMaxOutput = 4u << 20;
// Bytes of expanded blocks put back into the template, at most.
inline constexpr size_t kSkinMaxExpansion = 4u << 20;

class TDESkin;
using TSkinGetValueEvent = TEvent<TDESkin*, const std::string&, bool&, std::string&>;
using TSkinListValueEvent = TEvent<TDESkin*, const std::string&, std::string&>;

struct TDEOneTag {
    std::string Name;  // lower-cased
    std::string Value;
};

// The text behind each e-mail link ("__TAG_VALUE__" stands for the
// address); empty at start.
const std::string& SkinEmailLinkSuffix();
void SetSkinEmailLinkSuffix(std::string suffix);
// The copy-to-clipboard suffix the directory window sets.
std::string SkinCopyEmailSuffix();

// "d Month yyyy г." from "d.m.yyyy"; the no-data text on any failure.
std::string SkinDateText(std::string_view value);
// The text shown for absent data.
std::string SkinNoData();

class TDESkin : public TObject {
public:
    explicit TDESkin(std::string_view input);
    ~TDESkin() override;

    std::vector<std::unique_ptr<TDEOneTag>> Tags;
    std::string ValueDocument;
    std::string Template;
    bool HasValues = false;
    TSkinGetValueEvent OnGetValue;
    TSkinListValueEvent OnListValue;
    // The last rendering stopped at a bound.
    bool Truncated = false;

    void SetValue(std::string_view name, std::string_view value);
    std::string GetValue(std::string_view name) const;
    int GetInt(std::string_view name, int defaultValue) const;
    std::string GetValueHtml(std::string_view name, bool lineBreaks);
    void Delete(std::string_view name);
    int IndexOf(std::string_view name, bool exact) const;
    std::string ValuesText() const;
    std::string Render();

private:
    std::string ReplaceTag(const std::string& tag);
    std::string ExpandMultiply(const std::string& tag, const std::string& body);
    bool FieldEmpty(const std::string& tag) const;
    std::string LinkList(std::string_view name, std::string_view prefix, std::string_view suffix);
    // The value a link list or picture source starts from: OnGetValue's
    // when it answers, else the raw value.
    std::string SourceValue(std::string_view name);
};
