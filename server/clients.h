// The connected-clients table: the users connected here and the users that
// peer servers report online there, kept sorted by user id.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct client_data;

// One entry per user id.
struct client_entry {
  int uid = 0;                 // key; 0 marks an entry to be dropped
  int64_t connect_time = 0;    // set by every login and every report from a peer
  int64_t change_time = 0;     // set by every login and when the user goes offline
  uint8_t key[16] = {};        // machine key of the last login
  int server = 0;              // selfid: online here; other id: at that peer; -1 logged in, not online; 0 no connection
  int online_no = 0;           // per-connection random of the connection the user is online through here
  int login_count = 0;         // logins counted here and not yet ended
  client_data* conn = nullptr; // the connection the user is online through here (network thread only)
};

constexpr int64_t KYV_SECOND_MACHINE_WINDOW = 20;  // seconds in which a second machine is refused
constexpr int64_t KYV_CLIENT_PURGE_AGE = 20;       // seconds an unconnected entry is kept

// The table's lock: held for every use of the table, including lookups.
std::mutex& clients_lock();
// The entry of a user, or null. The caller holds clients_lock().
client_entry* find_client(int uid);
// Enters a login: 0, -17 (another machine within 20 s), -44 (online
// elsewhere: the login goes on provisionally) or -60.
int one_client(client_data* c, const uint8_t key[16]);
// Enters a user reported online at a peer server; the connection through
// which that user was online here (the caller ends it with 44), or null.
client_data* one_client2(int server, int uid, const uint8_t key[16]);
// A peer reports that a user of its own went offline: the entry leaves
// that peer (as client_offline does for a connection whose server id mark
// is the negated peer id).
void client_offline_peer(int server, int uid);
// Copies of the entries of users online here (server selfid, online number
// set), for a peer's replication request.
std::vector<client_entry> clients_online_here();
// The user of the connection goes offline, or the connection ends.
void client_offline(client_data* c);
// A user without a connection here (a web user) goes offline.
void client_offline_uid(int uid);
// Drops the entries of the peer whose id is the connection's user id.
void clients_sort(client_data* c);
// Drops entries without connection unchanged for 20 s.
void clients_purge();
// Writes the table to the log at debug level 4 and above. The caller holds the lock.
void clients_dump();
// Number of entries (tests and the log).
int clients_count();
// Empties the table (orderly stop, tests).
void clients_clear();
