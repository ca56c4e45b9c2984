#pragma once
// Reading and writing of the small XML-like texts the client keeps: the
// content of server-kept objects, call-history synchronisation commands and
// phone contacts. This is no general XML parser: no entities, namespaces,
// comments or CDATA, and attribute values must be quoted. Texts are
// windows-1251 bytes.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Thrown by TXmlParce::TagContent for an open tag without its closing tag.
// what() is the system's (windows-1251) message.
class EXmlFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Forward reader that steps from tag to tag. Use it in a loop: while
// !EndOfText(), look at TagName()/TagKind() (and AttrValue or TagContent),
// then NextTag(). TagContent does not consume, so the tags inside an element
// are visited too. Never throws except TagContent as documented.
class TXmlParce {
public:
  // Tag kinds.
  static constexpr int kDeclaration = 0;
  static constexpr int kOpen = 1;
  static constexpr int kEmpty = 2;
  static constexpr int kClose = 3;

  // Keeps the text and reads its first tag.
  explicit TXmlParce(std::string text);

  // Cuts the next tag off the unread rest and sets tag text, name, kind and
  // the end-of-text flag.
  void NextTag();

  // Inner text of the current tag up to its closing tag, read from the rest
  // without consuming it. Empty for no tag, an empty element ("/>") or a
  // declaration ("?>"). Throws EXmlFormatError when the closing tag is
  // missing.
  std::string TagContent() const;

  // Value of an attribute of the current tag; empty when missing.
  std::string AttrValue(const std::string& name) const;
  // The value as a decimal 32-bit integer; the default when missing or not a
  // number.
  int AttrAsInteger(const std::string& name, int def) const;
  // The value read as a 32-bit decimal integer and widened with its sign.
  int64_t AttrAsInt64(const std::string& name, int64_t def) const;

  const std::string& Text() const { return FText; }
  const std::string& Rest() const { return FRest; }
  const std::string& TagText() const { return FTagText; }
  const std::string& TagName() const { return FTagName; }
  int TagKind() const { return FTagKind; }
  bool EndOfText() const { return FEndOfText; }

private:
  std::string FText;     // the whole input
  std::string FRest;     // not yet read; begins just behind the current tag
  std::string FTagText;  // current tag from "<" to its closing ">"
  std::string FTagName;  // tag text without "<" ">" up to the first blank
  int FTagKind = kDeclaration;
  bool FEndOfText = true;  // no further tag was found
};

// Line-based writer. Lines end with CRLF in GetText.
class TXMLGen {
public:
  // Unless omitDeclaration, the first line is the windows-1251 declaration.
  explicit TXMLGen(bool omitDeclaration = false);

  // Drops one trailing CRLF of the text, puts the indent behind every inner
  // CRLF and adds the indent followed by the text as one line.
  void AddLine(const std::string& text);
  // AddLine of "<name>value</name>"; the value is written unchanged.
  void AddElement(const std::string& name, const std::string& value);
  // All lines, each followed by CRLF.
  std::string GetText() const;

  const std::vector<std::string>& Lines() const { return FLines; }

  std::string Indent;  // put in front of every line added; empty at start

private:
  std::vector<std::string> FLines;
};

// Text between the first "<name>" and the next "</name>" behind it; empty
// when either is missing.
std::string ExtractTagText(const std::string& name, const std::string& text);
// "<name" + " attr" for every non-empty attribute text + ">value</name>".
std::string MakeXmlElement(const std::string& name, const std::string& value,
                           const std::vector<std::string>& attrs);
// name="value" with inner double quotes doubled; empty for an empty value.
std::string MakeXmlAttr(const std::string& name, const std::string& value);
// MakeXmlAttr of the number in decimal; empty when the number is 0.
std::string MakeXmlIntAttr(const std::string& name, int64_t number);
