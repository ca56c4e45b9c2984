#pragma once
// The forgiving scanners of the small markup texts the system exchanges:
// attribute lists and flat element sequences. No entities, no nesting count.
// Text is windows-1251 bytes. No state: any thread may call them.

#include <string>
#include <string_view>

// Every occurrence of from (not empty) replaced by to, left to right.
std::string ReplaceAllText(std::string_view text, std::string_view from, std::string_view to);

// Reads the next attribute (name and optional value) off an attribute list.
void ExtractHtmlAttribute(std::string& list, std::string& name,
                          std::string& value);
// Reads the next element off text. Returns true when an element was read;
// on a missing "<", ">" or closing tag the text before (up to and including
// the "<") is handed over and name, attributes and content are empty.
bool ExtractXmlTag(std::string& text, std::string& name,
                   std::string& attributes, std::string& content,
                   bool headerOnly, std::string& textBefore);
