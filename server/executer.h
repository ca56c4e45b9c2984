// The executer pool: threads that run the database (and HTTP) work of the
// connections, each with its own MySQL connection, so the network thread
// never waits. A job's result returns to the network thread through the
// network port.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct client_data;
struct kyv_login_read;
struct kyv_db_params;
typedef struct st_mysql MYSQL;

// One job: the connection, the job code and a copy of the request bytes.
struct executer_job {
  client_data* conn = nullptr;
  int cmd = 0;
  std::string data;
};

constexpr int KYV_EXECUTERS_DEFAULT = 1;   // executer threads as the server starts them
constexpr int KYV_EXECUTER_RETRY_MS = 100; // pause before a job whose reply buffer is busy runs again
constexpr size_t KYV_GROUP_JOBS = 1000;          // jobs stored together in one transaction at most
constexpr size_t KYV_GROUP_BYTES = 4u << 20;     // and their records' bytes at most (one may be larger)
constexpr int KYV_HTTP_THREADS = 2;        // threads that run the HTTP gate's fetches
constexpr int KYV_RSA_THREADS = 4;         // threads that decrypt the blocks of secure logins (job C_SECUREAUTH)
constexpr size_t KYV_RSA_GROUP = 64;     // secure logins a decryption thread takes together (one account read)

// Keeps the thread count and database parameters, runs the database start-up
// on a connection of its own and prepares the job queue. 0 or the negative
// result of the failing database step.
int executer_init(int count, const kyv_db_params& params);
// Starts the threads; 0.
int executer_start();
// The work of every job in place of the database and the fetches, for tests
// and fuzzers that drive the connection state machine alone: with it set,
// executer_start needs no executer_init, and the threads open no database
// connection and no HTTP handle. Null restores the real work. Set it while
// the pool is stopped.
using executer_work_fn = int (*)(executer_job* job);
void executer_set_work(executer_work_fn work);
// Stops and joins the threads (orderly stop, tests).
void executer_stop();
// Posts a job for a connection: the connection counts as busy until the
// result is back. 0, or -60 when memory is short.
int executer(client_data* c, int cmd, const void* data, size_t len);
// The password check of a login (the job C_PLAINAUTH) with the first 32
// bytes of its authentication data: the account is read, the password
// checked. 0 or a negative result code. Any thread with its own connection.
int executer_login(MYSQL* db, client_data* c, const std::string& authdata);
// The accounts of several logins read with one statement, reads[i] for
// conns[i] (DB_get_logins): KYV_DB_OK, or why not for all.
int executer_read_logins(MYSQL* db, client_data* const* conns, size_t count, std::vector<kyv_login_read>* reads);
// A login's password checked against its account as executer_read_logins
// read it: 0 or a negative result code.
int executer_login_checked(client_data* c, const std::string& authdata, const kyv_login_read& read);
// The guid of a kind-9 message: the 16 bytes at offset 4 of its data as 32
// upper-case hexadecimal digits; empty when the data is 20 bytes or shorter.
// Always 0.
int extractmsgguid(const void* data, size_t size, std::string* out);
// The job switch, run on an executer thread: 0, a negative result code,
// or -206 to run the job again later.
int executer_work(MYSQL* db, executer_job* job);
// The jobs an executer does together with others of the same group.
constexpr int KYV_GROUP_NONE = 0;
constexpr int KYV_GROUP_MESSAGES = 1;  // personal messages clients sent (C_SIPM)
constexpr int KYV_GROUP_DELIVERY = 2;  // confirmations and the next page (C_SETSENT)
constexpr int KYV_GROUP_ONLINE = 3;    // logins coming online with their own status (C_SIPM, kind 1)
constexpr int KYV_GROUP_LOGIN = 4;     // password checks of logins (C_PLAINAUTH)
int executer_group_of(const executer_job* job);
// Whether a job of group `other` is done together with a group begun by a
// job of group `first` (messages and delivery jobs go together).
bool executer_groups_join(int first, int other);
// Does jobs of one group together. Messages and the delivery jobs'
// confirmations are written in one transaction sent in one round trip;
// when that fails, each job is done alone. results[i] becomes the result
// of jobs[i], as executer_work gives it.
void executer_work_group(MYSQL* db, executer_job* const* jobs, size_t count, int* results);
// A group of messages and delivery jobs whose transaction can be sent
// before the last group's jobs are finished, so that the database works
// while the executer does (executer_work_group does the same at once).
struct executer_flight;
executer_flight* executer_flight_new();  // null when memory is short
void executer_flight_free(executer_flight* f);
// Prepares the group's transaction and sends it: 1. 0 when the group holds
// no message (nothing was sent; its jobs are done one by one), -1 when it
// could not be prepared (the same). Until the read the connection does
// nothing else and confirmations are not applied elsewhere.
int executer_flight_send(MYSQL* db, executer_job* const* jobs, size_t count, executer_flight* f);
// Reads the sent transaction's results. Committed: the delivery jobs with
// a page due read it (the connection is free now); failed: every job is
// done alone and has its result.
void executer_flight_read(MYSQL* db, executer_flight* f);
// The jobs' remaining work, which needs the connection only when db is
// given: the messages' records for the peers and the delivery jobs'
// results. With db null, the next group is on its way and writes the
// confirmations kept meanwhile.
void executer_flight_end(MYSQL* db, executer_flight* f);
// The group's jobs and their results (after the end).
const std::vector<executer_job*>& executer_flight_jobs(const executer_flight* f);
const std::vector<int>& executer_flight_results(const executer_flight* f);
