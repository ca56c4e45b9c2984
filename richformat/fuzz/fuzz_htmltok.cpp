// The HTML subset tokenizer over a document from outside: every token is
// read to the end (conditions expanded, attributes parsed), and the same
// bytes go through entities, colours, template conditions and the tagged
// value list.

#include <cstdint>
#include <string>

#include "richformat/HtmlTokenizer.h"
#include "richformat/TemplateCond.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    THtmlParser parser(text);
    size_t tokens = 0;
    while (!parser.AtEnd()) {
        if (parser.Kind == kHtmlClosedTag || parser.Kind == kHtmlTag)
            (void)parser.Attributes.GetInt("width", 0);
        parser.Next();
        // Each token takes at least one byte off the input.
        if (++tokens > size + 1)
            __builtin_trap();
    }
    (void)DecodeHtmlEntities(text);
    (void)ParseHtmlColor(text, clNone);
    (void)EvaluateCondition(text, false);
    TTagAttribs values;
    values.LoadTaggedText(text);
    TTagAttribs again;
    again.LoadTaggedText(values.ToTaggedText());
    return 0;
}
