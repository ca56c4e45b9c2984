#pragma once
// Fields of an element's content. The content is a flat text of fields,
// each "<key>value</key>", in any order, without attributes or nesting;
// keys are case-sensitive and values are windows-1251 text. A field is read
// by its first occurrence: the text between the first "<key>" and the first
// "</key>" after it; a field without its closing tag reads as empty (also
// when a later field of the same key is closed: fields do not nest).
//
// Pure functions, callable from any thread.

#include <string>
#include <string_view>

// The value of the field `key`; empty when it is missing.
std::string GetTagValue(std::string_view key, std::string_view content);
// True when the opening tag "<key>" occurs.
bool HasTag(std::string_view key, std::string_view content);
// The value as a decimal integer (optional sign, 32 bits); `def` when the
// field is missing, empty or not such a number.
int GetTagInt(std::string_view key, std::string_view content, int def);
// GetTagInt with the default 0.
int GetTagIntOrZero(std::string_view key, std::string_view content);
