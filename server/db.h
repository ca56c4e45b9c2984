// The server's MySQL database: connections, the statement helpers every data
// function uses, the start-up clean-up and the process-wide numbering, and
// the data functions on accounts, rights, online marks and server-kept
// objects.
//
// Every data function runs on the thread that owns the connection it is
// given (an executer thread, or the start-up thread) and logs through
// log_msg with the connection record it is given (may be null).
#pragma once

#include <mysql.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/results.h"

struct client_data;

// Results of the data functions (0 is success).
constexpr int KYV_DB_OK = 0;
constexpr int KYV_DB_NOPERM = -KYV_ERR_RIGHTS;           // -3: the user has no such right
constexpr int KYV_DB_BADTYPEGROUP = -KYV_ERR_TYPEGROUP;  // -9: unknown set of groups
constexpr int KYV_DB_NOUSER = -KYV_ERR_NOUSER;           // -12: no such account
constexpr int KYV_DB_ERROR = -KYV_ERR_DB;                // -21: a statement failed
constexpr int KYV_DB_INTERNAL = -KYV_ERR_INTERNAL;       // -60: memory, damaged data
constexpr int KYV_DB_OTHER_SERVER = -99;                 // the user is online through another server

// Type codes of the server-kept objects these functions write.
constexpr uint32_t KYV_OBJ_SESSION = 5;            // session object of a user
constexpr uint32_t KYV_OBJ_GUIDS = 11;             // guid list of a user
constexpr uint32_t KYV_OBJ_VERSION = 0x0205;       // client versions seen per machine
constexpr uint32_t KYV_OBJ_VERSION_TEXT = 0x0305;  // the same as text

constexpr int KYV_GUID_LEN = 32;
constexpr const char* KYV_GUID_ANY = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";   // stands for any guid
constexpr const char* KYV_GUID_NONE = "00000000000000000000000000000000";  // closes a guid list

constexpr int KYV_RIGHT_ALL_OBJECTS = 0x8;  // read and subscribe to every object
constexpr int KYV_RIGHT_PRIVILEGED = 0x80;  // sees expired messages, may use the any-guid
constexpr int KYV_INFORIGHT_READ = 0x2000;  // right mask: read the group
constexpr int KYV_INFORIGHT_POST = 0x1FFF;  // right mask: any of these bits posts

// Connection parameters: the configuration keys mysql_server, mysql_user,
// mysql_passwd and mysql_db. `server` is a host name or address, "host:port"
// for a port other than the default, or the absolute path of a Unix socket
// (it starts with "/").
struct kyv_db_params {
  std::string server, user, passwd, db;
};

// Process-wide numbering, set by DB_server_init and used by the network and
// executer threads: a number is taken with one atomic fetch-and-add.
extern std::atomic<uint32_t> kyv_ipm_msgno;   // next personal-message number
extern std::atomic<uint32_t> kyv_info_msgno;  // last information-message number given

// ---- Connections ---------------------------------------------------------

// Opens a connection with automatic reconnect and the cp1251 character set
// (chosen before connecting, so escaping and reconnects use it). Server, user
// and database must be given; an empty password is a password. 0 with *h
// set, or -21 with *h null. The password is never logged.
int DB_init(MYSQL** h, const kyv_db_params& p);
// Closes a connection (null is allowed).
void DB_end(MYSQL* h);
// Sends "set names cp1251". 0 or -21.
int db_set_names(MYSQL* h);

// ---- Statement helpers ---------------------------------------------------

struct db_result_free {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using db_result = std::unique_ptr<MYSQL_RES, db_result_free>;

// Runs one statement. At level 2 the statement is logged before it runs; a
// failure logs the library's error and the statement and gives -21.
int db_query(MYSQL* h, const client_data* c, const std::string& sql);
// The same for a statement that carries a secret (a password digest): the
// log shows `shown`, a copy of the statement with the secret left out.
int db_query_redacted(MYSQL* h, const client_data* c, const std::string& sql, const std::string& shown);
// Runs a statement that returns rows and stores its result. 0 with *res set,
// or 0 with *res null when the server gave no result set; -21 when the
// statement failed.
int db_select(MYSQL* h, const client_data* c, const std::string& sql, db_result* res);
// Runs a statement and reads the first column of its first row as an
// integer. *found is false when there is no row or the value is NULL (*out
// is then 0). 0, or -21 when the statement failed or gave no result set.
int db_query_int64(MYSQL* h, const client_data* c, const std::string& sql, int64_t* out, bool* found);
// Escapes bytes for a quoted literal of this connection (without the
// quotes). Throws std::bad_alloc when memory is short.
std::string db_escape(MYSQL* h, const void* bytes, size_t len);
std::string db_escape(MYSQL* h, std::string_view s);
// A column value of a fetched row as an integer; NULL or no digits give 0.
int64_t db_field_int64(const char* field);
// printf into a std::string, for statements.
std::string db_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Start-up ------------------------------------------------------------

// The clean-up the server runs once at start on a connection of its own:
// subscriptions dropped, statuses and session objects emptied (web users
// kept), peer-server marks reset, numbering resumed after the stored
// maxima, every user marked offline, the database mark read. 0 or -21.
int DB_server_init(MYSQL* h);
// Rebuilds the counter objects of counted information messages; called by
// DB_server_init when count_qt is set. Counting is not in this build: it
// does nothing and returns 0.
int db_qt_init(MYSQL* h);

// ---- Users, rights, online marks (db_users.cpp) -------------------------

// Reads an account: the 16-byte password digest and the rights word. `c`
// (may be null) only gives the log lines their context. 0; -12 without a
// row or with a stored digest that is not 32 hex digits; -21; -60 when an
// out parameter is missing.
int DB_get_user(MYSQL* h, const client_data* c, int uid, uint8_t* pass, int* rights);
// Loads the rights list of the connection's user once (the groups 50 to 99
// with every right, then the user's rows). 0; -21; -3 when the result
// cannot be stored; -60.
int DB_get_inforight(MYSQL* h, client_data* c);
// Builds the condition on `type` over the groups the user may use with
// `right` (a group below 32768, or a set number): "type=N" or
// "type IN (a,b,...)". The rights list must be loaded. 0; -3; -9; -21; -60.
int db_mark_types(int number, MYSQL* h, client_data* c, int right, std::string* cond);
// Builds the guid condition of the user for the groups of `types`:
// " guid = ''", "guid <> ''" or " guid IN ('..',...,'000..0')". 0; -21; -60.
int db_mark_typeguids(const std::string& types, MYSQL* h, client_data* c, std::string* cond);
// Marks the user online through `serverid` with the session number and
// writes the session object. 0 or -21 (the object store is not reported).
int DB_ipm_online(MYSQL* h, client_data* c, int uid, int serverid, uint32_t session);
// Marks the user offline. With a server id: -99 when the user is online
// through another server (nothing changed). 0 or -21.
int DB_ipm_offline(MYSQL* h, client_data* c, int uid, int serverid);
// Server-side handling of a stored object: the guid list (type 11) rewrites
// the user's guid filters. 0, -21 or -60.
int DB_servproduce_pm(MYSQL* h, client_data* c, int id, uint32_t type, const void* bytes, size_t len);
// Rewrites the user's guid filters from a guid-list text ("KEY=1,2,3"
// lines). The text ends at `len` or at its first zero byte. 0 or -21.
int db_servproduce_0011(MYSQL* h, client_data* c, int uid, uint32_t type, const char* text, size_t len);
// Records the client build of the connection's machine key in the user's
// version record and version text. 0, -21 or -60 (damaged record).
int DB_produce_user_version(MYSQL* h, client_data* c);

// ---- Server-kept objects (db_pm.cpp) -------------------------------------

// Header words of an object, as in a record: server id, message number, id,
// type code, change time, time-alive.
enum : int { KYV_H_SERVER = 0, KYV_H_MSGNO, KYV_H_ID, KYV_H_TYPE, KYV_H_TIME, KYV_H_ALIVE };

// Stores an object unless the stored one is newer (statuses, kind 1, are
// always stored). `by_server` non-zero stores flag 2, zero stores 0 (the web
// fetch distributes it). 0 (also when skipped), -21, -60.
int DB_save_pm(MYSQL* h, client_data* c, const uint32_t hdr[6], const void* bytes, size_t len, int by_server);
