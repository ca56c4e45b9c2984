// The daemons' configuration reader.
//
// File format: one "key = value" per line, lines of at most 255 characters
// (a longer line is read as several lines). Blanks and tabs may stand before
// the key, around the '=' and after the value. The key runs up to the first
// blank, tab or '='; keys are case-sensitive. The value is either the text up
// to the next blank, tab, CR or LF (a '#' inside it belongs to the value), or
// a text in double quotes, which may hold blanks. A '#' where a key would
// begin starts a comment. Every lookup reads the file from its beginning and
// the first line with the key wins.
//
// A line is malformed when a '=' or '"' stands where the key should begin,
// the key holds a '"' or '#', anything but '=' follows the key, a quoted
// value has no closing quote, or text follows a quoted value. Lookups skip
// malformed lines; conf_check() and conf_check_next() name them.
//
// One file is open at a time, process-wide; every call takes the reader's
// lock, so any thread may call, but conf_find()'s text is shared (below).
// Values are bytes as they stand in the file (windows-1251 text).
#pragma once

// Opens the configuration file, closing one that is open. Returns 0, or -1
// with errno when the file cannot be opened (then no file is open).
int conf_open(const char* path);

// Closes the open file; lookups then find nothing.
void conf_close();

// The number (from 1) of the first malformed line, 0 when there is none or
// no file is open.
int conf_check();

// The number of the first malformed line after line `after_line`, 0 when
// there is none: conf_check_next(conf_check()) gives the second one, and so
// on, so a daemon can log every malformed line.
int conf_check_next(int after_line);

// The value of the key, or nullptr when the key is absent or no file is
// open. The text stays valid until the next lookup by any thread.
const char* conf_find(const char* key);

// The key's value as a whole decimal number (an optional sign, then digits
// only, within int); def when the key is absent or the value is not such a
// number.
int conf_get_int(const char* key, int def);

// A malloc'd copy of the key's value (an empty text for `key = ""`); when
// the key is absent a malloc'd copy of def, or nullptr when def is nullptr.
// The caller frees the result with free().
char* conf_get_str(const char* key, const char* def);

// The key's value split at blanks, tabs, commas and semicolons, empty pieces
// dropped, as a nullptr-terminated array (a value with no pieces gives an
// array holding only the terminator). When the key is absent: a copy of def,
// or nullptr when def is nullptr. The array and its texts are one block:
// free it with conf_free_list() (not the texts one by one).
char** conf_get_list(const char* key, char** def);
void conf_free_list(char** list);

// The key's value read as integers in C notation ("0x" hexadecimal, a
// leading "0" octal), each followed by one separator character of any kind
// (blanks before a number are skipped). Reading stops at the first text that
// is not a number; numbers that are not positive (or beyond int) are skipped;
// at most 200 numbers are kept. The result is 0-terminated and malloc'd.
// When the key is absent: a copy of def (up to its 0, capped the same way),
// or nullptr when def is nullptr. Free it with conf_free_int_list().
int* conf_get_int_list(const char* key, int* def);
void conf_free_int_list(int* list);

// The splitting and number reading of conf_get_list() and
// conf_get_int_list() applied to a text of any length (for values the
// daemon has at hand already). nullptr text gives nullptr.
char** conf_parse_list(const char* text);
int* conf_parse_int_list(const char* text);

// Most numbers an integer list holds.
constexpr int kConfIntListMax = 200;
// Longest line of the file; longer lines are read as several.
constexpr int kConfLineMax = 255;
