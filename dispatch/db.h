// The web database layer: one MySQL connection for the whole daemon, opened
// by the first thread that needs it and closed by the last, guarded by one
// mutex that every operation holds for its statements and their results.
// The tables belong to the web application; this layer only reads and
// writes the columns the daemon uses.
//
// Results: 0 done, -21 a statement failed or no connection, -205 nothing
// to do. Text values go into statements escaped by the connection (cp1251),
// numbers as decimal integers, database names as quoted identifiers.
//
// The directory readers (get_ad_record ... Fetch_AD_USERS_AREARIGHTS) fill
// process-wide records and are for the main cycle's thread only; every
// other operation may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kDbOk = 0;
constexpr int kDbFailed = -21;
constexpr int kDbNothing = -205;

constexpr size_t kDbNameMax = 255;         // element, catalogue and area names
constexpr size_t kDbContentMax = 65248;    // contents, descriptions, message data
constexpr size_t kDbAddKeyMax = 256;       // His_AdditionKeyOrID
constexpr size_t kDbPasswordMax = 256;     // kyv_pwd
constexpr int kDbAreaTypesMax = 200;       // types from Fetch_AD_AREATYPES
constexpr int kDbListMax = 10000;          // areas and rights
constexpr size_t kDbIdListMax = 768;       // longest id list put into NOT IN

// ---- Connection ------------------------------------------------------------

// Keeps the settings (a null argument keeps the earlier value) and tries one
// connection, logging "db_logon() failed" when it cannot be made. host is a
// host name, "host:port", or the absolute path of a Unix socket.
void DB_set(const char* user, const char* password, const char* database, const char* host, const char* sid_database);
// Opens the connection. 0 or -21.
int db_logon();
// One more user of the connection (opened by the first). 0 or -21.
int DB_init();
// One user fewer (the last closes it).
void DB_end();
// The number of threads between DB_init and DB_end.
int DB_users();

// ---- Directory changes -------------------------------------------------------

struct ad_record {
  int id = 0;
  int64_t time = 0;
  int table = 0;
  int action = 0;
  int inid = 0;          // His_InId, 0 when null
  std::string addkey;    // His_AdditionKeyOrID, up to 256 bytes
  int gr_id = 0;
};
int get_ad_record(ad_record* out);
int complete_ad_record(int id);
int fail_ad_record(int id);

struct ad_user {
  int id = 0;
  std::string password;  // kyv_pwd text
  std::string name;
  std::string content;
};
// nullptr when the user has no password row.
const ad_user* Fetch_AD_USERS(int uid);

struct ad_catalogue {
  int id = 0;
  int type = 0;          // first number of CAT_MSGTYPE
  std::string types;     // CAT_MSGTYPE when it starts with a number
  std::string name;
  std::string desc;
};
const ad_catalogue* Fetch_AD_CATALOGUE(int cat_id, int action);

struct ad_element {
  int id = 0;
  int cat_id = 0;
  int type = 0;
  std::string types;
  std::string name;
  std::string content;
};
const ad_element* Fetch_AD_ELEMENTS(int el_id, int cat_id, int action);

struct ad_index {
  int el_id1 = 0, cat_id1 = 0, el_id2 = 0, cat_id2 = 0, tag = 0;
  int msgtype = 0;       // first number of INDEX_MSGTYPE or of the catalogue's CAT_MSGTYPE
  std::string types;
};
const ad_index* Fetch_AD_INDEXES(int index_id, int action);

int Fetch_AD_USERSGROUP(int uid);

struct ad_message {
  int id = 0;
  int uid = 0;
  int type = 0;          // 0 in the table reads as 4
  std::string data;
};
const ad_message* Fetch_MESSAGE(int id);

// The results below stay valid until the same function runs again.
const int* Fetch_AD_AREATYPES(int eid, int cid, int* count, bool fallback);
const int* Make_AD_USERSAREA(int uid, int* count);
const int* Make_AD_ORGSAREA(int org_id, int* count);

struct kyv_permission {
  int uid = 0, type = 0, right = 0, restriction = 0;
};
// rights: the lu_rights list (numbers separated by anything).
const kyv_permission* Fetch_PERMISSION_KYV_USER(int uid, const char* rights, int* count, bool by_level);

struct area_right {
  std::string name;
  int level = 0;
};
const area_right* Fetch_AD_USERS_AREARIGHTS(int uid, int* count);

// ---- Web presence --------------------------------------------------------------

int DB_offline_cleanup();
int DB_user_to_subscribe(std::vector<int32_t>* ids);
int DB_user_offline_expire();
int DB_user_online(int uid);
int DB_user_offline(int uid);
// 1 when the sid database already shows the user online, 0 otherwise, -21.
int DB_user_is_online(int uid);
int DB_user_get_online(int uid, int* value);

// ---- Web users -------------------------------------------------------------------

int DB_kyv_ownuser(int* uid);
int DB_kyv_ownuser_status(int uid, std::string* text);
int DB_kyv_ownuser_status_failed(int uid);
int DB_kyv_offline_cleanup(int own_id);
int DB_kyv_deadusers(int own_id);

// ---- Statuses ----------------------------------------------------------------------

struct kyv_status_entry {
  uint32_t type = 0;
  int32_t uid = 0;
  int32_t date_change = 0;
};
int DB_kyv_user_to_subscribe(std::vector<kyv_status_entry>* out);
// data null: only the flag is set.
int DB_kyv_set_status(int uid, uint32_t type, const void* data, size_t size, int date_change);

// ---- Messages ----------------------------------------------------------------------

int DB_kyv_messages_users(std::vector<int32_t>* ids);
int DB_kyv_messages_user_fault(int uid);
// The oldest taken (flag 1) outgoing message of the sender after row
// `after` (0: any). The row keeps flag 1 until the server confirms it.
int DB_fetch_messages(int sender, int* to, std::string* data, int* type, int* id, int after = 0);
// The server confirmed an outgoing message: its numbers, flag 2.
int DB_set_messages_no(int uid, int id, int serverid, int msgno);
// The server refused an outgoing message: flag 3.
int DB_kyv_message_failed(int id);
// Taken messages of an ended run (flag 1) become new again. The rows
// affected in *count.
int DB_kyv_messages_reset(int* count = nullptr);
// Stores an incoming message; one already stored (same recipient, server
// and number) is not stored again.
int DB_save_messages(int to, int from, const void* data, size_t size, int serverid, int msgno);

// ---- Tasks -----------------------------------------------------------------------------

// One entry of the configured info-message type list.
struct infotype_entry {
  int type = 0;
  int lasttime = 0;
  int changed = 0;
};
int DB_get_last_infotimes(infotype_entry* list, int count);
int DB_set_last_infotimes(infotype_entry* list, int count);

struct shedule_row {
  int64_t id = 0;        // 64-bit: the web side numbers past 2^31; negative ids are never due
  int nexttime = 0, type = 0, np = 0, n = 0, weekdays = 0, month = 0, action = 0;
  std::string data;
  int gr_id = 0, autopar = 0;
};
// The next run of a periodic rule, supplied by the scheduled-tasks unit.
using db_nexttime_fn = int (*)(int from, int type, int np, int n, int weekdays, int month, int first);
extern db_nexttime_fn db_nexttime;

// 0 with a due row in *out, -205 when none is due, -21. The row's next run
// is moved on (from its nexttime, first = 0) as it is taken.
int DB_kyv_get_shedule(shedule_row* out);
// The next due row, left as it is. 0, -205, -21.
int DB_kyv_due_shedule(shedule_row* out);
// The row of an id. 0, -205 when there is none, -21.
int DB_kyv_shedule_by_id(int64_t id, shedule_row* out);
// Moves a row's next run on from row.nexttime; a rule without one disables
// the row (-205). 0, -205, -21.
int DB_kyv_advance_shedule(const shedule_row& row);
int DB_kyv_delete_shedule(int64_t id);
int DB_kyv_save_shedule(int64_t id, int type, int np, int n, int weekdays, int month, int action, int starttime,
                        int endtime, const void* data, size_t size, int gr_id, int autopar);

// The run of a due row in hand (table kyvrn_shedule_run, the daemon's own,
// made on first use): the row's next run when the run began, the task the
// server confirmed for it (0 0 until then) and how many of its records the
// server confirmed. A run is finished only when every record was, so a
// restart goes on with the run rather than sending its task again.
struct shedule_run {
  int64_t shedule_id = 0;
  int nexttime = 0;
  int task_serverid = 0, task_msgno = 0;
  int parts_done = 0;
};
// The run in hand. 0, -205 when there is none, -21.
int DB_kyv_run_get(shedule_run* out);
// Creates or updates the run. 0 or -21.
int DB_kyv_run_save(const shedule_run& run);
// Ends the run; with advance, the row's next run moves on in the same step.
int DB_kyv_run_finish(const shedule_run& run, const shedule_row* advance);
