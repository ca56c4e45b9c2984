// Scheduled tasks: schedule rows from the task records of the configured
// task groups, and the tasks of the due rows.
//
// A due row's run sends its records one at a time: the new task first,
// then its items with the task id the server confirmed. The run is kept in
// the daemon's own table with every confirmation, and the row's next run
// moves on only when the last record was confirmed, so a stop or a lost
// session at any point finishes the same run later instead of sending a
// second task. Only a record sent and not yet confirmed may come twice.
#include "dispatch/tasks.h"

#include <cstdlib>
#include <ctime>
#include <new>

#include "IPM/tasks/core/PeriodicRule.h"
#include "IPM/tasks/core/TaskRecord.h"
#include "dispatch/dispatch.h"
#include "dispatch/jobs.h"
#include "dispatch/log.h"
#include "dispatch/queue.h"
#include "protocol/wire.h"

namespace {

constexpr uint32_t kAliveForever = 0x7FFFFFFF;
constexpr uint8_t kPlainForm = 11;
constexpr uint8_t kGroupForm = 111;
// The subject length is at offset 36, the subject of n bytes at 40 and the text length at 40 + n,
// so a record with two empty strings takes 44 bytes.
constexpr size_t kFixedSize = 44;  // up to the subject, with both lengths

bool has(int bit) { return (dispatch_conf.mode & bit) != 0; }

// An absent value and text that is not a number both give 0; "true" gives 1 and "15" gives 15.
int number_of(const std::optional<std::string>& v) {
  if (!v) return 0;
  if (*v == "true") return 1;
  return atoi(v->c_str());
}

// The rule of a rule text as the client reads it (its defaults for absent
// items), with the rule type as written: a missing or cleared type is 0.
struct rule_items {
  int active_type = 0;
  TPeriodicRule rule;
};

// ReadRuleText() fills the rule, then the same text is walked again item by item just to pick up
// the type as written. Items are separated by ';' and trimmed of blanks and line ends; if the type
// occurs twice, the last one counts.
rule_items read_rule(std::string_view text) {
  rule_items r;
  ReadRuleText(text, r.rule);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(at, end - at);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\r' || item.front() == '\n' || item.front() == '\t'))
      item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\r' || item.back() == '\n' || item.back() == '\t'))
      item.remove_suffix(1);
    int number = 0;
    int64_t time = 0;
    if (ParseRuleItem(item, number, time) == kRuleItemActiveType) r.active_type = number;
    at = end + 1;
  }
  return r;
}

// Marks a built record with the group form of mode guid.
void set_form(std::string* rec, int gr_id) {
  // The last byte changed below is at offset 19, so a shorter record is left as it is.
  if (!has(MODE_GUID) || rec->size() < 20) return;
  (*rec)[2] = static_cast<char>(kGroupForm);
  std::string word;
  kyv_put_u32(word, static_cast<uint32_t>(gr_id));
  rec->replace(4, 4, word);
  if (gr_id != 0) (*rec)[19] = 1;
}

// ---- The run in hand ---------------------------------------------------------

struct run_state {
  // False when no run is loaded; get_kyv_tasks() then looks in the run table first and for a due
  // row after that.
  bool valid = false;
  bool awaiting = false;  // a record was sent, its confirmation not yet read
  shedule_run run;
  shedule_row row;
  // Number of records in the run, set by get_kyv_tasks() before it sends. run_confirmed() compares
  // parts_done with it to see the end of the run.
  size_t total = 0;
};
run_state current;

// The records of a run: the task (or the stored item record) and the items.
std::vector<std::string> run_records(const shedule_row& row, const shedule_run& run, bool log_split) {
  // Built anew for each record sent, not kept, so that the items pick up the task id stored by the
  // first confirmation. Until then they carry zeros, which does no harm because place 0 goes
  // first. The split must give the same parts each time, since parts_done is an index into this
  // list.
  std::vector<std::string> out;
  if (row.autopar != 0) {
    out.push_back(row.data);
    return out;
  }
  std::string xml = row.data;
  // A terminating zero byte stored with the text must not end up inside the record.
  if (!xml.empty() && xml.back() == '\0') xml.pop_back();
  const int create_pars = number_of(get_tag_value(xml, "<create_pars>", "</create_pars>"));
  const std::string subject = get_tag_value(xml, "<skin_subject>", "</skin_subject>").value_or("");
  std::vector<std::string> parts;
  int count = create_pars != 0 ? make_task_text(xml, &parts) : 0;
  if (count > 0) {
    if (log_split) log_msg("TASK create pars %d", count);
  } else {
    if (log_split) log_msg("TASK no pars");
    // Without numbered items the whole text becomes one task, so the run has a single record.
    parts.assign(1, xml);
  }
  out.push_back(BuildTaskRecord(0, 0, subject, 0, 0, kTaskRecNewTask, parts[0]));
  set_form(&out.back(), row.gr_id);
  for (size_t i = 1; i < parts.size(); ++i) {
    out.push_back(BuildTaskRecord(run.task_serverid, run.task_msgno, "", 0, 0, kTaskRecMessage, parts[i]));
    set_form(&out.back(), row.gr_id);
  }
  return out;
}

// Records one confirmation of the run. 0 or -21.
int run_confirmed(int32_t place, int32_t result, int32_t serverid, int32_t msgno) {
  // parts_done is the place of the record in flight, so a repeated confirmation of place 1 is
  // dropped once parts_done is 2. Nothing is counted twice.
  if (!current.valid || place != current.run.parts_done) return 0;  // not the record awaited
  current.awaiting = false;
  shedule_run& run = current.run;
  // A refused item is logged and passed over, and the run goes on with the next one. A refused
  // task sets parts_done to the total, which ends the run at once.
  if (result != 0) {
    log_msg("scheduled task %lld: record %d refused: %s", static_cast<long long>(run.shedule_id), place,
            err_text(result).c_str());
    // Without its task the items have nowhere to go: the run ends.
    if (place == 0) run.parts_done = static_cast<int>(current.total);
  } else if (place == 0 && current.row.autopar == 0) {
    // Kept in the run, and so saved with it, because every item record needs these two numbers,
    // also after a restart. A stored item record creates no task and skips this.
    run.task_serverid = serverid;
    run.task_msgno = msgno;
    log_msg("cipm: %d:%d", serverid, msgno);
  }
  // The test keeps a run ended by a refused task from counting past its total. With four records,
  // a refused task leaves parts_done at 4, while a refused item at place 2 moves it to 3.
  if (run.parts_done < static_cast<int>(current.total)) ++run.parts_done;
  int r;
  // Finishing is given the row so that its next run moves on; before the last record only the
  // progress is saved.
  if (run.parts_done >= static_cast<int>(current.total)) {
    r = DB_kyv_run_finish(run, &current.row);
    current.valid = false;
  } else {
    r = DB_kyv_run_save(run);
  }
  return r == kDbFailed ? kDbFailed : 0;
}

// Consumes a due row without sending: its next run moves on.
int consume(const shedule_row& row, const char* why) {
  // The row must be advanced even though nothing is sent, or it would stay due and come up again
  // on every call.
  log_msg("scheduled task %lld: %s, not sent", static_cast<long long>(row.id), why);
  return DB_kyv_advance_shedule(row) == kDbFailed ? kDbFailed : 0;
}

}  // namespace

// ---- Texts ---------------------------------------------------------------------

std::optional<std::string> get_tag_value(std::string_view text, std::string_view open_tag,
                                         std::string_view close_tag) {
  // No value and an empty value differ: "<s></s>" gives an empty string, a text without the tag
  // gives nothing. "<s>1</s><s>1</s>" gives "1", while "<s>1</s><s>2</s>" is logged and gives
  // nothing. An empty open tag gives nothing without a log line.
  try {
    std::optional<std::string> value;
    size_t at = 0;
    while (!open_tag.empty()) {
      size_t open = text.find(open_tag, at);
      if (open == std::string_view::npos) break;
      size_t start = open + open_tag.size();
      size_t close = text.find(close_tag, start);
      if (close_tag.empty() || close == std::string_view::npos) {
        log_msg("TAG_ERROR: no closetag for tag '%.*s'", static_cast<int>(open_tag.size()), open_tag.data());
        return std::nullopt;
      }
      std::string_view v = text.substr(start, close - start);
      if (!value) {
        value.emplace();
        value->reserve(v.size() < 256 ? 256 : v.size());
        value->assign(v);
      } else if (*value != v) {
        log_msg("TAG_ERROR: different values in the same tag '%.*s'", static_cast<int>(open_tag.size()),
                open_tag.data());
        return std::nullopt;
      }
      at = close + close_tag.size();
    }
    return value;
  } catch (const std::bad_alloc& e) {
    log_msg("ERROR in malloc(): %s", e.what());
    return std::nullopt;
  }
}

std::string text_replace(std::string_view text, std::string_view pattern, std::string_view replacement) {
  std::string out;
  // An empty pattern would be found at the same place again and again, and the loop would not end.
  if (pattern.empty()) return std::string(text);
  // A first guess with room for 20 replacements; the string still grows by itself beyond that,
  // which is only noted in the debug log.
  size_t room = text.size() + 20 * replacement.size();
  out.reserve(room < 256 ? 256 : room);
  size_t at = 0;
  for (;;) {
    size_t hit = text.find(pattern, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(replacement);
    // The search goes on behind the hit in the source text, so replacements are not searched
    // again: "aaa" with "aa" replaced by "b" gives "ba".
    at = hit + pattern.size();
  }
  out.append(text.substr(at));
  if (out.size() > room) log_msg_debug("/* increase text len*/");
  return out;
}

int make_task_text(std::string_view text, std::vector<std::string>* parts, int max_parts) {
  // Cleared before any check, so parts is empty whenever 0 is returned. For the message text
  // "Do\n1. A\n2. B" the result is 3: the template with only "Do\n" as its message text, then one
  // text for "1. A\n" and one for "2. B".
  parts->clear();
  constexpr std::string_view kOpen = "<message_text>", kClose = "</message_text>";
  size_t open = text.find(kOpen);
  if (open == std::string_view::npos) return 0;
  size_t body_at = open + kOpen.size();
  size_t close = text.find(kClose, body_at);
  if (close == std::string_view::npos) return 0;
  std::string_view head = text.substr(0, open), body = text.substr(body_at, close - body_at),
                   tail = text.substr(close + kClose.size());
  // With room for one part there is no place for an item beside the task.
  if (max_parts < 2) return 0;

  // Where each numbered line begins.
  std::vector<size_t> starts;
  for (size_t line = 0; line < body.size();) {
    size_t d = line;
    while (d < body.size() && body[d] >= '0' && body[d] <= '9') ++d;
    // A numbered line starts with digits directly followed by a dot. "12. x" counts, "12 x" and a
    // line with a blank before the number do not.
    if (d > line && d < body.size() && body[d] == '.') {
      // The added 1 is the part for the task itself. With max_parts 3, two starts are taken and
      // the third numbered line ends the scan.
      if (static_cast<int>(starts.size()) + 1 >= max_parts) break;  // the rest stays with the last item
      starts.push_back(line);
    }
    size_t lf = body.find('\n', line);
    if (lf == std::string_view::npos) break;
    line = lf + 1;
  }
  if (starts.empty()) return 0;

  std::string first;
  first.append(head).append(kOpen).append(body.substr(0, starts[0])).append(kClose).append(tail);
  parts->push_back(std::move(first));
  for (size_t i = 0; i < starts.size(); ++i) {
    // An item runs up to the next numbered line, so unnumbered lines below it stay with it.
    size_t end = i + 1 < starts.size() ? starts[i + 1] : body.size();
    std::string_view item = body.substr(starts[i], end - starts[i]);
    // The name is the first word of the item, "1." for "1. A". If there is no blank or line feed,
    // find_first_of() gives npos and substr() takes the whole item.
    size_t name_end = item.find_first_of(" \t\n");
    std::string_view name = item.substr(0, name_end);
    std::string p = "<pars>\n<parname>";
    p.append(name).append("</parname>\n");
    // Only the last item carries this tag. parts holds the task and the earlier items at this
    // point, so its size equals the number of items: 2 for two items, written as "0/2".
    if (i + 1 == starts.size()) p.append("<parlog>0/").append(std::to_string(parts->size())).append("</parlog>\n");
    p.append("</pars>\n<message_text>").append(item).append("</message_text>\n");
    parts->push_back(std::move(p));
  }
  return static_cast<int>(parts->size());
}

int get_nexttime(int from, int type, int np, int n, int weekdays, int month, int first) {
  bool found = false;
  int64_t next = NextRunTime(from, type, np, n, weekdays, month, first != 0, time(nullptr),
                             TNoRunResult::LastCandidate, &found);
  // The result is a 32-bit time, so one that does not fit becomes 0, the value for no next run.
  if (next < 0 || next > INT32_MAX) next = 0;
  if (!found)
    log_msg("WARNING: DB get_nexttime can't find nextdate after %d cicles,return %d", 1000, static_cast<int>(next));
  log_msg_debug("DB get_nexttime: nt=%d,type=%d,np=%d,n=%d,weekdays=%d,month=%d,first=%d,nexttime=%d", from, type, np,
                n, weekdays, month, first, static_cast<int>(next));
  return static_cast<int>(next);
}

int64_t shedule_id_of(int server_id, int number) {
  // Going through uint32_t keeps a number with its top bit set from turning negative. Server 0 or
  // 1 with number 5 gives 5; server 2 with number 5 gives 1073741824 + 5 = 1073741829.
  int64_t id = static_cast<uint32_t>(number);
  if (server_id >= 2) id += (static_cast<int64_t>(server_id) - 1) << 30;
  return id;
}

// ---- Received task records --------------------------------------------------------

int produce_infomsg(const uint8_t* rec, size_t size) {
  if (size < KYV_RECORD_HEADER) return 0;
  const int32_t sid = static_cast<int32_t>(kyv_get_u32(rec));
  const int32_t msgno = static_cast<int32_t>(kyv_get_u32(rec + 4));
  const int type = static_cast<int>(kyv_get_u32(rec + 12));
  const int32_t trecv = static_cast<int32_t>(kyv_get_u32(rec + 16));
  infotype_entry* entry = nullptr;
  for (auto& e : dispatch_conf.types)
    if (e.type == type) entry = &e;
  if (entry == nullptr) return 0;
  // Only strictly older records are skipped. One with the same time as the last is still handled,
  // since several records can carry the same time.
  if (trecv < entry->lasttime) return 0;
  // Moved forward before the record's kind is looked at, so records of other kinds in this group
  // advance the time as well.
  if (trecv > entry->lasttime) {
    entry->lasttime = trecv;
    entry->changed = 1;
  }
  db_nexttime = get_nexttime;

  const uint8_t* data = rec + KYV_RECORD_HEADER;
  const size_t len = size - KYV_RECORD_HEADER;
  const uint32_t title = len >= 4 ? kyv_get_u32(data) : 0;
  log_msg_debug("produce_infomsg: qt_title=%d", static_cast<int>(title));
  const int kind = static_cast<int>(title >> 24);
  if (kind != kTaskRecNewTaskToo && kind != kTaskRecRootReplaced && kind != kTaskRecItemRule &&
      kind != kTaskRecDelete)
    return 0;
  int gr_id = 0;
  size_t shift = 0;
  // In this mode the group id sits at offset 4 and a record without one is ignored. A delete
  // record also has 12 more bytes ahead of its ids, which puts them at 20 and 24 instead of 8 and
  // 12.
  if (has(MODE_GUID)) {
    if (len < 8) return 0;
    gr_id = static_cast<int>(kyv_get_u32(data + 4));
    if (gr_id == 0) return 0;
    if (kind == kTaskRecDelete) shift = 12;
  }
  const int autopar = kind == kTaskRecItemRule ? 1 : 0;
  log_msg_debug("_______ action=%d autopar=%d", type, autopar);

  if (kind == kTaskRecDelete) {
    if (len < 16 + shift) return 0;
    int64_t id = shedule_id_of(static_cast<int>(kyv_get_u32(data + 8 + shift)),
                               static_cast<int>(kyv_get_u32(data + 12 + shift)));
    return DB_kyv_delete_shedule(id) == kDbFailed ? kDbFailed : 0;
  }

  if (len < kFixedSize) {
    log_msg("WARNING: TASK format error: QT_TITLE=0x%08X, data_size=%d", title, static_cast<int>(len));
    return 0;
  }
  const uint32_t n = kyv_get_u32(data + 36);
  // Compared with the bytes left instead of adding to n, because a huge n could wrap around in a
  // sum. With len 100, n may be at most 56; with n 50 the text length is read at offset 90 and m
  // may be at most 6.
  if (n > len - kFixedSize) {
    log_msg("WARNING: TASK format error: QT_TITLE=0x%08X, data_size=%d, header_size=%d", title, static_cast<int>(len),
            static_cast<int>(40 + n));
    return 0;
  }
  const uint32_t m = kyv_get_u32(data + 40 + n);
  if (m > len - kFixedSize - n) {
    log_msg("WARNING: TASK format error: QT_TITLE=0x%08X, data_size=%d, header_size=%d, body_size=%d", title,
            static_cast<int>(len), static_cast<int>(kFixedSize + n), static_cast<int>(m));
    return 0;
  }
  TPostMsgRecord task;
  if (ReadTaskRecord(std::string_view(reinterpret_cast<const char*>(data), len), task) != TTaskRecordRead::Ok)
    return 0;
  int task_sid = autopar ? task.ItemServerId : task.TaskServerId;
  int task_no = autopar ? task.ItemNumber : task.TaskNumber;
  // Keeps the number as the record has it, before the fallback below. Further down, a value other
  // than 0 shows that the record refers to an existing task or item.
  const int record_no = task_no;
  // No number in the record means that the record itself is the task, so its own server id and
  // message number from the header identify it.
  if (task_no == 0) {
    task_sid = sid;
    task_no = msgno;
  }
  const std::string& xml = task.Xml;
  std::optional<std::string> state = get_tag_value(xml, "<state>", "</state>");
  if (!autopar && number_of(state) != 15) return 0;
  const int allow = number_of(get_tag_value(xml, "<period_task_allow>", "</period_task_allow>"));
  const rule_items rule = read_rule(get_tag_value(xml, "<period_task_params>", "</period_task_params>").value_or(""));
  log_msg_debug("_______________%d,%d,%d,%d", 0, allow, rule.active_type, record_no);
  // With the period switched off, a record that has number 7 passes this test and its schedule row
  // is deleted below; a record with number 0 is ignored.
  if (!((allow != 0 && rule.active_type != 0) || record_no != 0)) return 0;
  const int64_t id = shedule_id_of(task_sid, task_no);
  if (allow <= 0 || rule.active_type <= 0) return DB_kyv_delete_shedule(id) == kDbFailed ? kDbFailed : 0;

  std::string stored;
  if (autopar) {
    // An item record is kept whole and later sent as it stands by run_records(), so its kind and
    // form bytes are set now. The size check above guarantees that both offsets exist.
    stored.assign(reinterpret_cast<const char*>(data), len);
    stored[3] = static_cast<char>(kTaskRecAutoItem);
    stored[2] = static_cast<char>(has(MODE_GUID) ? kGroupForm : kPlainForm);
  } else {
    // One replacement is enough for repeated state tags, because get_tag_value() gives a value
    // only when all of them agree.
    stored = text_replace(xml, "<state>" + state.value_or("") + "</state>", "<state>0</state>");
  }
  const TPeriodicRule& p = rule.rule;
  int r = DB_kyv_save_shedule(id, rule.active_type, p.NP, p.N, p.Weekdays, p.Month, type,
                              static_cast<int>(p.StartTime), static_cast<int>(p.EndTime), stored.data(), stored.size(),
                              gr_id, autopar);
  return r == kDbFailed ? kDbFailed : 0;
}

// ---- Due rows ------------------------------------------------------------------------

int get_kyv_tasks() {
  log_msg_debug("get_kyv_tasks()");
  db_nexttime = get_nexttime;
  // One record at a time: nothing is sent while a confirmation is outstanding or while the
  // outgoing queue still holds records.
  if (current.awaiting || outgoing_queue_size() > 0) return KYV_RN_NOTHING;
  bool fresh = false;
  if (!current.valid) {
    shedule_run run;
    shedule_row row;
    // 0 means a stored run was found. It takes precedence over due rows, so a begun run is
    // completed before another one starts.
    int r = DB_kyv_run_get(&run);
    if (r == kDbFailed) return r;
    if (r == 0) {
      // A run an earlier session or process began: it goes on.
      int s = DB_kyv_shedule_by_id(run.shedule_id, &row);
      if (s == kDbFailed) return s;
      if (s != 0 || row.nexttime != run.nexttime) {
        // The row was removed or saved with a new rule since: the run ends.
        log_msg("scheduled task %lld: its row changed, the run in hand ends", static_cast<long long>(run.shedule_id));
        // Passing no row ends the run without moving the next run, because the changed row already
        // has its own time.
        return DB_kyv_run_finish(run, nullptr) == kDbFailed ? kDbFailed : 0;
      }
      log_msg("scheduled task %lld: the run begun earlier goes on at record %d", static_cast<long long>(run.shedule_id),
              run.parts_done);
    } else {
      r = DB_kyv_due_shedule(&row);
      if (r != 0) return r;
      if (row.action == 0 || row.data.empty()) return consume(row, "no group or no data");
      if (has(MODE_GUID) && row.gr_id == 0) return consume(row, "no group id");
      run.shedule_id = row.id;
      run.nexttime = row.nexttime;
      // Saved before the first record goes out, so that a stop right after sending finds this run
      // again instead of beginning a new one.
      if (DB_kyv_run_save(run) == kDbFailed) return kDbFailed;
      // Only a run begun here logs how the text was split; later calls and resumed runs rebuild
      // the records silently.
      fresh = true;
    }
    current.run = run;
    current.row = std::move(row);
    current.valid = true;
  }
  std::vector<std::string> records = run_records(current.row, current.run, fresh);
  current.total = records.size();
  const int place = current.run.parts_done;
  // Nothing is left to send, for instance when a stored run had already counted its last record;
  // it only has to be closed.
  if (place >= static_cast<int>(records.size())) {
    current.valid = false;
    return DB_kyv_run_finish(current.run, &current.row) == kDbFailed ? kDbFailed : 0;
  }
  const uint32_t type = MakeTypeCode(static_cast<uint32_t>(current.row.action), has(MODE_GUID) ? 9 : 8);
  const std::string& rec = records[static_cast<size_t>(place)];
  kyv_cipm c;
  c.w[0] = kTasksRef1;
  c.w[1] = place;
  // Set before the send, because the confirmation may be handled before this function returns and
  // run_confirmed() clears the flag.
  current.awaiting = true;
  int r = kyv_sipmac(&dispatch_conn, 0, type, kAliveForever, rec.data(), rec.size(), &c);
  if (r != 0) {
    current.awaiting = false;
    return KYV_RN_NOTHING;  // the session's next read tells what happened; the record goes again
  }
  if (c.w[0] != 0) dispatch_confirmation(&dispatch_conn, c);
  // The flag tells whether this record's confirmation was already handled: 0 then reports
  // progress, otherwise the run waits for a late one through tasks_confirmation().
  return current.awaiting ? KYV_RN_NOTHING : 0;
}

// The words are the place in the run, the result, and the server id and number given to the new
// task.
void tasks_confirmation(const kyv_cipm& c) { run_confirmed(c.w[1], c.w[3], c.w[4], c.w[5]); }

void tasks_session_lost() {
  // The run stays in its table; its unconfirmed record is sent again.
  current.awaiting = false;
  // Makes the next get_kyv_tasks() read the run from its table again and check that its row is
  // unchanged before it goes on.
  current.valid = false;
}
