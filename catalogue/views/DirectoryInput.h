#pragma once
// Readers of the outside input the directory window acts on: the tags of
// the phone book's server copy and the internal commands that links in
// cards, messages and notes carry ("about:" + an element reference,
// "?clipbrdcopy:" + a text, "?search:cat").
//
// Pure functions over windows-1251 text; any thread.

#include <string>
#include <string_view>

// The phone book's tag values: the contact XML in standard Base64.
std::string EncodePhoneBookValue(std::string_view xml);
// Reads one phone-book tag. True with the element id (a positive decimal
// tag name) and the contact XML (strict standard Base64 of a text with a
// name element whose every element closes). False otherwise, with the
// reason for the log; an empty value (a deleted contact) is false with an
// empty reason.
bool ReadPhoneBookTag(std::string_view name, std::string_view value, int& id, std::string& xml,
                      std::string& reason);

// The internal commands of the directory.
enum class TDirectoryCommandKind {
    None,           // not one of the directory's commands
    About,          // open the window on an element
    ClipboardCopy,  // copy a text to the clipboard
    SearchCatalog,  // open the window and its search
};

struct TDirectoryCommand {
    TDirectoryCommandKind Kind = TDirectoryCommandKind::None;
    // About: the reference text as given (for the "not found" message), and
    // when it reads, the catalogue (users when none was given) and the id;
    // Valid is false for a reference that does not read.
    std::string Reference;
    int Catalog = 0;
    int ID = 0;
    bool Valid = false;
    // ClipboardCopy: the text to copy.
    std::string Text;
};

// Reads a command text; the prefixes are compared without letter case.
// "about:" takes "<catalogue>:<id>" or "<id>" (decimal, the catalogue 1 to
// 58, the id above 0), blanks around it ignored; anything else is an About
// with Valid false.
TDirectoryCommand ParseDirectoryCommand(std::string_view text);
