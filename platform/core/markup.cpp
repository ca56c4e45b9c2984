/*
 * Replaces substrings and takes markup text apart from the front. The two Extract functions cut
 * what they have parsed off the caller's string, so repeated calls walk through it. The attribute
 * text that ExtractXmlTag returns has the form ExtractHtmlAttribute accepts as its list.
 */
#include "platform/core/markup.h"

#include <algorithm>
#include <string_view>
#include <utility>

std::string ReplaceAllText(std::string_view text, std::string_view from,
                           std::string_view to) {
  // An empty pattern matches everywhere without moving at forward, so the loop would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t at = 0;
  for (size_t p = text.find(from); p != std::string_view::npos;
       p = text.find(from, at)) {
    out += text.substr(at, p - at);
    out += to;
    // The search goes on behind the match in the source, so inserted text is not replaced again:
    // "a" to "aa" turns "aa" into "aaaa".
    at = p + from.size();
  }
  out += text.substr(at);
  return out;
}

void ExtractHtmlAttribute(std::string& list, std::string& name,
                          std::string& value) {
  name.clear();
  value.clear();
  const std::string_view skip = " \t\r\n,;:=";
  const std::string_view nameEnd = " \t\r\n,;";
  size_t i = 0;
  while (i < list.size() && skip.find(list[i]) != std::string_view::npos) ++i;
  const size_t nameBegin = i;
  while (i < list.size() && nameEnd.find(list[i]) == std::string_view::npos &&
         list[i] != ':' && list[i] != '=')
    ++i;
  name = list.substr(nameBegin, i - nameBegin);
  if (i >= list.size()) {
    list.clear();
    return;
  }
  // A name without a value: "checked,a=1" gives "checked" and leaves "a=1".
  if (list[i] != ':' && list[i] != '=') {
    list.erase(0, i + 1);
    return;
  }
  ++i;  // past ':' or '='
  if (i < list.size() && (list[i] == '"' || list[i] == '\'')) {
    const char quote = list[i++];
    while (i < list.size()) {
      if (list[i] == quote) {
        // A doubled quote stands for one quote character and does not end the value.
        if (i + 1 < list.size() && list[i + 1] == quote) {
          value += quote;
          i += 2;
          continue;
        }
        break;
      }
      value += list[i++];
    }
  } else {
    const size_t blank = list.find(' ', i);
    const size_t stop = blank == std::string::npos ? list.size() : blank;
    value = list.substr(i, stop - i);
    i = stop;
  }
  // Also drops the closing quote or blank; min covers a value that ran to the end of the list.
  list.erase(0, std::min(i + 1, list.size()));
}

bool ExtractXmlTag(std::string& text, std::string& name,
                   std::string& attributes, std::string& content,
                   bool headerOnly, std::string& textBefore) {
  name.clear();
  attributes.clear();
  content.clear();
  // A missing "<", ">" or closing tag hands over the text up to and
  // including the "<" so a reader loop always moves on.
  auto giveUp = [&](size_t open) {
    // For "ab<c" textBefore becomes "ab<" and text keeps "c".
    const size_t cut = open == std::string::npos ? text.size() : open + 1;
    textBefore = text.substr(0, cut);
    text.erase(0, cut);
    name.clear();
    attributes.clear();
    content.clear();
    return false;
  };
  const size_t open = text.find('<');
  if (open == std::string::npos) return giveUp(open);
  const size_t close = text.find('>', open + 1);
  if (close == std::string::npos) return giveUp(open);
  textBefore = text.substr(0, open);
  attributes = text.substr(open + 1, close - open - 1);
  const size_t blank = attributes.find(' ');
  if (blank == std::string::npos) {
    name = std::move(attributes);
    attributes.clear();
  } else {
    name = attributes.substr(0, blank);
    attributes.erase(0, blank + 1);
  }
  if (!name.empty() && name.back() == '/') {
    name.pop_back();
    text.erase(0, close + 1);
    return true;
  }
  // The '/' of "<a x=1 />" stays at the end of attributes.
  if ((!attributes.empty() && attributes.back() == '/') ||
      (!name.empty() && name.front() == '?')) {
    text.erase(0, close + 1);
    return true;
  }
  // text is left uncut here, so a further call with headerOnly false can still fetch the same
  // tag's content.
  if (headerOnly) return true;
  const std::string closing = "</" + name + ">";
  const size_t end = text.find(closing, close + 1);
  if (end == std::string::npos) return giveUp(open);
  content = text.substr(close + 1, end - close - 1);
  text.erase(0, end + closing.size());
  return true;
}
