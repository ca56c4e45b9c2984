// Mode words, the type list and the protocol numbers of the configuration.
#include <gtest/gtest.h>

#include "dispatch/dispatch.h"

namespace {

// Words are found anywhere in the text, so separators do not matter and "fullness" counts as
// "full". A missing key means every mode, an empty value none.
TEST(DispatchConfig, ModeWords) {
  struct Row {
    const char* text;
    int mode;
  };
  const Row rows[] = {
      {nullptr, MODE_ALL},
      {"", 0},
      {"none", 0},
      {"webstatus tasks", MODE_WEBSTATUS | MODE_TASKS},
      {"full register", MODE_ALL},
      {"register,sid;guid", MODE_REGISTER | MODE_SID | MODE_GUID},
      {"webclients rightlevel", MODE_WEBCLIENTS | MODE_RIGHTLEVEL},
      {"fullness", MODE_ALL},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text != nullptr ? r.text : "(no key)");
    EXPECT_EQ(dispatch_parse_mode(r.text), r.mode);
  }
}

TEST(DispatchConfig, TypeList) {
  struct Row {
    const char* text;
    std::vector<int> types;
  };
  // Duplicates and numbers outside 1 to 9999 are dropped without ending the list, while a word
  // ends it. Prefixes select the base: 0x10 is 16, 010 is 8.
  const Row rows[] = {
      {nullptr, {}},
      {"", {}},
      {"5, 7, 5, 0, 12000", {5, 7}},
      {"0x10;010,9999 10000", {16, 8, 9999}},
      {"3,4,abc,6", {3, 4}},
      {"  1  2", {1, 2}},  // blanks before a number are skipped
      {"1,,2", {1}},       // one separator only: the second comma ends the list
      {"-4,2", {2}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text != nullptr ? r.text : "(no key)");
    std::vector<int> got;
    for (const infotype_entry& e : dispatch_parse_types(r.text)) got.push_back(e.type);
    EXPECT_EQ(got, r.types);
  }
  std::string many;
  // 250 different types are offered, and the list stops at 200.
  for (int i = 1; i <= 250; ++i) many += std::to_string(i) + ",";
  EXPECT_EQ(dispatch_parse_types(many.c_str()).size(), 200u);
}

TEST(DispatchConfig, GuidListAndProtocols) {
  // The line break follows only a non-empty list. The protocol word is 0x300 plus the configured
  // number.
  EXPECT_EQ(dispatch_guid_list(dispatch_parse_types("5, 7")), "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF=5,7\n");
  EXPECT_EQ(dispatch_guid_list({}), "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF=");
  EXPECT_EQ(dispatch_proto_word(0), 0x300u);
  EXPECT_EQ(dispatch_proto_word(1), 0x301u);
  EXPECT_EQ(dispatch_proto_word(2), 0x302u);
}

}  // namespace
