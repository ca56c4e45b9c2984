// The connection state machine: the work routine that the network thread
// runs after every completed read, send, connect or job, the common answers
// and the idle watchdog. Network thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct client_data;
struct executer_job;
typedef struct st_mysql MYSQL;

using kyv_handler_fn = int (*)(client_data*);

// Registers the handler of a command code (null removes it). Call before the
// network starts; the table is read by the network thread only.
void kyv_register_handler(int cmd, kyv_handler_fn fn);

// The work routine; always 0.
int kyv_work(client_data* c);
// Sets the current command and step 0.
void set_work(client_data* c, int cmd);
// The idle step: takes up an awaited command byte, pushes queued messages,
// or waits for the client's next command.
int READY(client_data* c);
// Ends the connection with C_END carrying -code.
int FINISH(client_data* c, int code);
// Answers C_ERROR with -code; the client's acknowledgement is awaited.
int SENDERROR(client_data* c, int code);
// Answers C_OK and goes idle.
int SENDOK(client_data* c);
// Sends the reply buffer as a multi-part answer.
int SENDBUF(client_data* c);
// After a job: SENDERROR with the job result when it is not 0, else SENDBUF.
int send_result(client_data* c);
// Ends a connection (network thread): takes it off the activity list and
// runs its end on the state machine.
int DISCONNECT(client_data* c);

// Ends a connection's messages and marks it to be released (route.cpp).
int DISCONNECT_handle(client_data* c);
// Takes the connection off the activity list.
void kyv_activity_remove(client_data* c);
// Adds the connection to the tail of the activity list (or moves it there).
void kyv_activity_touch(client_data* c);
// The idle watchdog: refreshes c (when given) and ends connections silent
// for longer than idle_time_limit. Also run on the network thread's time-out
// with c == null, so a lone silent connection is ended too.
void kyv_produce_timedout(client_data* c);
// Forgets the activity list (the network is being torn down).
void kyv_work_reset();

// Reads the u32 length word just read and starts reading the counted body
// it announces. 0 with the read started (or an empty body: *empty set),
// or the connection is being finished with result 7 when the length is
// beyond what the protocol carries.
int kyv_recv_counted_body(client_data* c, bool* empty);
// The steps of a request with a counted body: its length word, the body,
// then `act` (the checks, then the job), then `answer` once the job has
// run. A handler returns this for each of its steps.
int kyv_counted_request(client_data* c, kyv_handler_fn act, kyv_handler_fn answer);

// Handlers of the login commands (greeting and login).
int HELLO_handle(client_data* c);
int PLAINAUTH_handle(client_data* c);
int SECUREAUTH_handle(client_data* c);
int HTTPAUTH_handle(client_data* c);

// Random numbers of the greeting: a positive number, never 0.
uint32_t random_int(uint32_t seed);

// The server's RSA key pair, made once at start. With a key file it is read
// from there (a file readable by others is refused), or made and saved there
// (mode 0600) when the file does not exist yet, so peers recognise the
// server across restarts. 0, or -1 with the reason.
int keypair_init(const std::string& keyfile, std::string* error);
void keypair_free();
int keypair_modulus_len();
const uint8_t* keypair_modulus();
// Private-key decryption (PKCS #1 v1.5): bytes decrypted, or -1 after a log line.
int rsa_decrypt(const uint8_t* block, int len, std::string* out);
// The decryption job of a secure login (its own threads): the 48-byte block
// (credential, machine key, session key) goes to c->auth_block; a block
// that does not decrypt to 48 bytes gives random bytes, which fail the
// password check. Always 0.
int secure_login_decrypt(client_data* c, const std::string& block);
// The decryption job of a secure login with a database connection of the
// decrypting thread (null: decryption only): the block is decrypted, both
// RC4 states are keyed, the machine key kept, and the account read and the
// password checked at once (c->login_checked), so the login needs no
// executer for its check. 0 or the check's negative result code.
int secure_login_job(MYSQL* db, client_data* c, const std::string& block);
// The decryption jobs of several secure logins taken together, as
// secure_login_job does each, with one read of their accounts made before
// the first decryption: each login is answered as soon as its own block is
// decrypted and checked, not after the whole group's. done(i, result) is
// called once for each jobs[i], in order; after it the job and its
// connection are the caller's no more.
void secure_login_group(MYSQL* db, executer_job* const* jobs, size_t count,
                        const std::function<void(size_t, int)>& done);
// Keys both RC4 states of a connection with the same 16-byte key.
void rc4_init(client_data* c, const uint8_t key[16]);
// 0 when the 16-byte credential fits the stored digest, -11 otherwise.
int check_passwd(const client_data* c, const uint8_t credential[16], const uint8_t stored[16]);

// What a connection is, as far as the commands it may send go. A command
// byte is taken up only where the connection's exchanges use it; any other
// is an unknown command there (C_END 2).
enum class kyv_conn_kind {
  login,     // accepted, greeted, not logged in: its steps read no command byte
  gate,      // the HTTP gate (no login): one URL, then the answer or refusal ends it
  client,    // logged in: a user's client, the dispatch daemon, a peer's account before its request
  peer_in,   // a peer server's connection to us once its replication request is answered
  peer_out,  // our connection to a peer chosen from serverinfo: batches and keep-alives
};
kyv_conn_kind kyv_conn_kind_of(const client_data* c);
const char* kyv_conn_kind_name(kyv_conn_kind kind);
// Whether a command byte read from a connection of that kind has a handler
// there.
bool kyv_command_allowed(kyv_conn_kind kind, int cmd);
// Answers C_ERROR with -code and ends the connection once the answer has
// gone: the refusal of a connection that may not go on (the gate's).
int kyv_refuse_and_end(client_data* c, int code);

// Connections not logged in yet: ended when their login deadline passes.
constexpr int64_t KYV_LOGIN_DEADLINE = 60;  // seconds from the greeting
extern int64_t kyv_login_deadline;          // the deadline in force (tests shorten it)
void kyv_login_list_add(client_data* c);
void kyv_login_list_remove(client_data* c);
