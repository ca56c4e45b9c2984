// The daemons' configuration reader: the file handle, line splitting, the
// syntax check and the typed lookups.

#include "daemon-common/conf.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The process-wide reader: one file at a time, every call under the lock.
struct ConfReader {
  std::mutex lock;
  FILE* file = nullptr;              // the open configuration file, or nullptr
  char found[kConfLineMax + 1] = {}; // conf_find()'s answer, until the next lookup
};

ConfReader& conf_reader() {
  static ConfReader reader;
  return reader;
}

enum class ConfLineKind { kEmpty, kEntry, kMalformed };

// One parsed line; key and value point into the line buffer.
struct ConfLine {
  ConfLineKind kind = ConfLineKind::kEmpty;
  const char* key = nullptr;
  size_t key_len = 0;
  const char* value = nullptr;
  size_t value_len = 0;
};

bool conf_is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Reads the next line into buf (at least kConfLineMax + 1 bytes) without its
// line feed. A line longer than kConfLineMax characters is cut there and its
// rest comes back as the next line; a line of exactly kConfLineMax
// characters keeps its line feed to itself. Returns false at the end of the
// file.
bool conf_read_line(FILE* file, char* buf, size_t* len) {
  size_t n = 0;
  int c;
  while ((c = getc(file)) != EOF) {
    if (c == '\n') break;
    buf[n++] = static_cast<char>(c);
    if (n == static_cast<size_t>(kConfLineMax)) {
      int next = getc(file);
      if (next != '\n' && next != EOF) ungetc(next, file);
      break;
    }
  }
  if (c == EOF && n == 0) return false;
  buf[n] = '\0';
  *len = n;
  return true;
}

// Splits one line into key and value, or tells that it is empty (blank or a
// comment) or malformed. A CR ends the line's text.
ConfLine conf_parse_line(const char* s, size_t n) {
  ConfLine line;
  const void* cr = memchr(s, '\r', n);
  if (cr != nullptr) n = static_cast<size_t>(static_cast<const char*>(cr) - s);

  size_t i = 0;
  while (i < n && conf_is_blank(s[i])) ++i;
  if (i == n || s[i] == '#') return line;
  line.kind = ConfLineKind::kMalformed;
  if (s[i] == '=' || s[i] == '"') return line;

  line.key = s + i;
  while (i < n && !conf_is_blank(s[i]) && s[i] != '=') {
    if (s[i] == '"' || s[i] == '#') return line;
    ++i;
  }
  line.key_len = static_cast<size_t>(s + i - line.key);
  while (i < n && conf_is_blank(s[i])) ++i;
  if (i == n || s[i] != '=') return line;
  ++i;
  while (i < n && conf_is_blank(s[i])) ++i;

  if (i < n && s[i] == '"') {
    ++i;
    const void* quote = memchr(s + i, '"', n - i);
    if (quote == nullptr) return line;
    line.value = s + i;
    line.value_len = static_cast<size_t>(static_cast<const char*>(quote) - line.value);
    i += line.value_len + 1;
    while (i < n && conf_is_blank(s[i])) ++i;
    if (i < n) return line;
  } else {
    line.value = s + i;
    while (i < n && !conf_is_blank(s[i])) ++i;
    line.value_len = static_cast<size_t>(s + i - line.value);
  }
  line.kind = ConfLineKind::kEntry;
  return line;
}

// Looks the key up from the beginning of the file; the caller holds the
// lock. Returns true and the value in *out when found.
bool conf_lookup_locked(ConfReader& reader, const char* key, std::string* out) {
  if (reader.file == nullptr || key == nullptr) return false;
  rewind(reader.file);
  const size_t key_len = strlen(key);
  char buf[kConfLineMax + 1];
  size_t len = 0;
  while (conf_read_line(reader.file, buf, &len)) {
    ConfLine line = conf_parse_line(buf, len);
    if (line.kind != ConfLineKind::kEntry) continue;
    if (line.key_len != key_len || memcmp(line.key, key, key_len) != 0) continue;
    out->assign(line.value, line.value_len);
    return true;
  }
  return false;
}

bool conf_lookup(const char* key, std::string* out) {
  ConfReader& reader = conf_reader();
  std::lock_guard<std::mutex> guard(reader.lock);
  return conf_lookup_locked(reader, key, out);
}

bool conf_is_list_separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';';
}

// Builds a nullptr-terminated list in one malloc'd block: the pointer array
// first, then the texts, each ended by a NUL.
char** conf_make_list(const std::vector<std::string>& items) {
  size_t text_size = 0;
  for (const std::string& item : items) text_size += item.size() + 1;
  const size_t array_size = (items.size() + 1) * sizeof(char*);
  char** list = static_cast<char**>(malloc(array_size + text_size));
  if (list == nullptr) return nullptr;
  char* text = reinterpret_cast<char*>(list) + array_size;
  for (size_t k = 0; k < items.size(); ++k) {
    list[k] = text;
    memcpy(text, items[k].c_str(), items[k].size() + 1);
    text += items[k].size() + 1;
  }
  list[items.size()] = nullptr;
  return list;
}

// A malloc'd 0-terminated copy of the numbers.
int* conf_make_int_list(const std::vector<int>& numbers) {
  int* list = static_cast<int*>(malloc((numbers.size() + 1) * sizeof(int)));
  if (list == nullptr) return nullptr;
  for (size_t k = 0; k < numbers.size(); ++k) list[k] = numbers[k];
  list[numbers.size()] = 0;
  return list;
}

}  // namespace

int conf_open(const char* path) {
  ConfReader& reader = conf_reader();
  std::lock_guard<std::mutex> guard(reader.lock);
  if (reader.file != nullptr) {
    fclose(reader.file);
    reader.file = nullptr;
  }
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  reader.file = fopen(path, "re");
  return reader.file != nullptr ? 0 : -1;
}

void conf_close() {
  ConfReader& reader = conf_reader();
  std::lock_guard<std::mutex> guard(reader.lock);
  if (reader.file != nullptr) fclose(reader.file);
  reader.file = nullptr;
}

int conf_check() {
  return conf_check_next(0);
}

int conf_check_next(int after_line) {
  ConfReader& reader = conf_reader();
  std::lock_guard<std::mutex> guard(reader.lock);
  if (reader.file == nullptr) return 0;
  rewind(reader.file);
  char buf[kConfLineMax + 1];
  size_t len = 0;
  int number = 0;
  while (conf_read_line(reader.file, buf, &len)) {
    ++number;
    if (number <= after_line) continue;
    if (conf_parse_line(buf, len).kind == ConfLineKind::kMalformed) return number;
  }
  return 0;
}

const char* conf_find(const char* key) {
  ConfReader& reader = conf_reader();
  std::lock_guard<std::mutex> guard(reader.lock);
  std::string value;
  if (!conf_lookup_locked(reader, key, &value)) return nullptr;
  // A value comes from one line, so it always fits.
  memcpy(reader.found, value.c_str(), value.size() + 1);
  return reader.found;
}

int conf_get_int(const char* key, int def) {
  std::string value;
  if (!conf_lookup(key, &value)) return def;
  const char* s = value.c_str();
  const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
  if (*digits < '0' || *digits > '9') return def;
  errno = 0;
  char* end = nullptr;
  long number = strtol(s, &end, 10);
  if (*end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX) return def;
  return static_cast<int>(number);
}

char* conf_get_str(const char* key, const char* def) {
  std::string value;
  if (conf_lookup(key, &value)) return strdup(value.c_str());
  return def != nullptr ? strdup(def) : nullptr;
}

char** conf_parse_list(const char* text) {
  if (text == nullptr) return nullptr;
  std::vector<std::string> items;
  const char* p = text;
  while (*p != '\0') {
    while (*p != '\0' && conf_is_list_separator(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !conf_is_list_separator(*p)) ++p;
    if (p > start) items.emplace_back(start, static_cast<size_t>(p - start));
  }
  return conf_make_list(items);
}

char** conf_get_list(const char* key, char** def) {
  std::string value;
  if (conf_lookup(key, &value)) return conf_parse_list(value.c_str());
  if (def == nullptr) return nullptr;
  std::vector<std::string> items;
  for (char** p = def; *p != nullptr; ++p) items.emplace_back(*p);
  return conf_make_list(items);
}

void conf_free_list(char** list) {
  free(list);
}

int* conf_parse_int_list(const char* text) {
  if (text == nullptr) return nullptr;
  std::vector<int> numbers;
  const char* p = text;
  while (numbers.size() < static_cast<size_t>(kConfIntListMax)) {
    char* end = nullptr;
    errno = 0;
    long number = strtol(p, &end, 0);
    if (end == p) break;
    if (number > 0 && number <= INT_MAX && errno != ERANGE) numbers.push_back(static_cast<int>(number));
    if (*end == '\0') break;
    p = end + 1;  // the one separator character after the number
  }
  return conf_make_int_list(numbers);
}

int* conf_get_int_list(const char* key, int* def) {
  std::string value;
  if (conf_lookup(key, &value)) return conf_parse_int_list(value.c_str());
  if (def == nullptr) return nullptr;
  std::vector<int> numbers;
  for (int* p = def; *p != 0 && numbers.size() < static_cast<size_t>(kConfIntListMax); ++p) {
    numbers.push_back(*p);
  }
  return conf_make_int_list(numbers);
}

void conf_free_int_list(int* list) {
  free(list);
}
