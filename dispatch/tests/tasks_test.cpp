// The scheduled tasks' text functions and schedule ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/log.h"
#include "dispatch/tasks.h"

namespace {

struct TagCase {
  const char* text;
  const char* value;  // nullptr: no value
};

TEST(ScheduledTaskTexts, TagValues) {
  const TagCase cases[] = {
      {"<a><state>15</state></a>", "15"},
      {"<state></state>", ""},
      {"<state>15</state> x <state>15</state>", "15"},  // repeated with the same value
      {"<state>15</state> x <state>0</state>", nullptr},  // different values
      {"<state>15</state> x <state>15", nullptr},         // an open tag without close tag
      {"<state>15", nullptr},
      {"no tag here </state>", nullptr},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::string> v = get_tag_value(c.text, "<state>", "</state>");
    ASSERT_EQ(v.has_value(), c.value != nullptr);
    if (v) {
      EXPECT_EQ(*v, c.value);
    }
  }
  EXPECT_FALSE(get_tag_value("<a>1</a>", "", "</a>").has_value());
  EXPECT_FALSE(get_tag_value("<a>1</a>", "<a>", "").has_value());
}

TEST(ScheduledTaskTexts, Replace) {
  EXPECT_EQ(text_replace("<state>15</state><x/><state>15</state>", "<state>15</state>", "<state>0</state>"),
            "<state>0</state><x/><state>0</state>");
  EXPECT_EQ(text_replace("aaa", "a", "bb"), "bbbbbb");
  EXPECT_EQ(text_replace("abc", "", "x"), "abc");
  std::string big(1000, 'a');
  EXPECT_EQ(text_replace(big, "a", "0123456789").size(), 10000u);  // past the first room
}

TEST(ScheduledTaskTexts, SplitsNumberedLines) {
  std::vector<std::string> parts;
  const std::string text =
      "<priority>2</priority>\r\n<message_text>Intro\r\n1. one\r\nmore of one\r\n2.\ttwo\r\n3. three</message_text>"
      "\r\n<create_pars>1</create_pars>";
  ASSERT_EQ(make_task_text(text, &parts), 4);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0],
            "<priority>2</priority>\r\n<message_text>Intro\r\n</message_text>\r\n<create_pars>1</create_pars>");
  EXPECT_EQ(parts[1], "<pars>\n<parname>1.</parname>\n</pars>\n<message_text>1. one\r\nmore of one\r\n</message_text>\n");
  EXPECT_EQ(parts[2], "<pars>\n<parname>2.</parname>\n</pars>\n<message_text>2.\ttwo\r\n</message_text>\n");
  EXPECT_EQ(parts[3],
            "<pars>\n<parname>3.</parname>\n<parlog>0/3</parlog>\n</pars>\n<message_text>3. three</message_text>\n");
}

TEST(ScheduledTaskTexts, NothingToSplit) {
  const char* cases[] = {
      "<message_text>no numbered line\r\n1 no dot\r\n a1. not at the start</message_text>",
      "no message text 1. at all",
      "<message_text>1. no close tag",
      "</message_text>1. close before open<message_text>",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    std::vector<std::string> parts = {"stale"};
    EXPECT_EQ(make_task_text(c, &parts), 0);
    EXPECT_TRUE(parts.empty());
  }
}

TEST(ScheduledTaskTexts, AtMostAHundredParts) {
  std::string body;
  for (int i = 1; i <= 150; ++i) body += std::to_string(i) + ". item\n";
  std::vector<std::string> parts;
  ASSERT_EQ(make_task_text("<message_text>" + body + "</message_text>", &parts), kTaskPartsMax);
  // The lines past the last item stay with it.
  EXPECT_NE(parts.back().find("<parname>99.</parname>\n<parlog>0/99</parlog>"), std::string::npos);
  EXPECT_NE(parts.back().find("150. item"), std::string::npos);
}

TEST(ScheduledTaskTexts, ScheduleIds) {
  EXPECT_EQ(shedule_id_of(3, 17), 17 + 2LL * (1LL << 30));
  EXPECT_EQ(shedule_id_of(1, 17), 17);
  EXPECT_EQ(shedule_id_of(0, 17), 17);
  EXPECT_EQ(shedule_id_of(2, -1), 0xFFFFFFFFLL + (1LL << 30));  // message numbers are unsigned
}

TEST(ScheduledTaskTexts, NextRun) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Daily from a start in the future: the start itself is the first run.
  const int start = static_cast<int>(time(nullptr)) + 10 * 86400;
  EXPECT_EQ(get_nexttime(start, 1, 1, 0, 0, 0, 1), start);
  // A run after a past one lies ahead, at the same time of day.
  const int past = static_cast<int>(time(nullptr)) - 3 * 86400 + 100;
  const int next = get_nexttime(past, 1, 1, 0, 0, 0, 0);
  EXPECT_GT(next, time(nullptr));
  EXPECT_EQ((next - past) % 86400, 0);
  // A daily rule years behind: 1000 steps do not reach today, and the
  // answer is the last candidate at from's time of day (2020-01-01 10:00 UTC
  // plus 999 days), not the current time.
  EXPECT_EQ(get_nexttime(1577872800, 1, 1, 1, -1, -1, 0), 1577872800 + 999 * 86400);
}

}  // namespace
