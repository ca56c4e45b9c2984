// Scheduled tasks: the schedule rows of periodic task templates, kept from
// the task records of the configured task groups, and the tasks the due
// rows call for (produce_infomsg and get_kyv_tasks in dispatch/jobs.h).
//
// The text functions are pure; the rest belongs to the main cycle's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/kyvclient.h"

// ref1 of the records a run sends; ref2 is the record's place in the run.
constexpr int32_t kTasksRef1 = -3;
constexpr int kTaskPartsMax = 100;

// The text between the first open tag and the close tag after it. Every
// later occurrence of the open tag must carry the same value and every open
// tag needs its close tag; otherwise (logged) there is no value.
std::optional<std::string> get_tag_value(std::string_view text, std::string_view open_tag,
                                         std::string_view close_tag);

// The text with every occurrence of pattern replaced (an empty pattern
// changes nothing).
std::string text_replace(std::string_view text, std::string_view pattern, std::string_view replacement);

// Splits a template's task XML into the text of the new task (parts[0]) and
// the texts of its numbered items. The number of parts, at most max_parts;
// 0 when the text has no message text or no numbered line.
int make_task_text(std::string_view text, std::vector<std::string>* parts, int max_parts = kTaskPartsMax);

// The next run of a rule after from (UTC Unix seconds); 0 when there is none.
int get_nexttime(int from, int type, int np, int n, int weekdays, int month, int first);

// The schedule id of a task: its number, plus (server id - 1) * 2^30 from
// server 2 on.
int64_t shedule_id_of(int server_id, int number);

// A confirmation of a record a run sent, read late by the exchange step.
void tasks_confirmation(const kyv_cipm& c);
// The session ended: a record sent and not yet confirmed is sent again by
// the next session's run.
void tasks_session_lost();
