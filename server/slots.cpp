// The guard of the slot table: connections accepted and not logged in yet,
// counted per source address and kept in the order they were accepted.
//
// Network thread only: the records are admitted when their accept
// completes, noted before each of their steps and forgotten when they are
// freed, all on the network thread (kyv_slots_reset runs after it ended).
#include "server/slots.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <new>
#include <string>
#include <unordered_map>

#include "protocol/commands.h"
#include "server/client_data.h"
#include "server/log.h"
#include "server/net.h"
#include "server/server.h"
#include "server/work.h"

namespace {

// The waiting list: accepted connections not logged in yet, oldest first.
client_data* wait_head = nullptr;
client_data* wait_tail = nullptr;
// Connections on the list per source address (network byte order); an
// address leaves the map with its last connection.
std::unordered_map<uint32_t, int> waiting_per_address;

// A warning that a flood would repeat for every connection: the first line
// of each second is written, the others are counted and the count goes into
// the next line written, so the log stays readable and bounded.
struct warn_throttle {
  int64_t second = -1;  // when the last line was written
  int held = 0;         // lines not written since
};
warn_throttle refused_lines;
warn_throttle ended_lines;

// True when a line may be written now; *held gets the number of lines left
// out since the last one written.
bool throttle_pass(warn_throttle* t, int* held) {
  int64_t now = kyv_now();
  if (now == t->second) {
    ++t->held;
    return false;
  }
  t->second = now;
  *held = t->held;
  t->held = 0;
  return true;
}

std::string address_text(const client_data* c) {
  char ip[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &c->peer.sin_addr, ip, sizeof ip);
  return ip;
}

// The " (N more since the last such line)" tail of a throttled line.
std::string held_text(int held, const char* what) {
  if (held == 0) return std::string();
  return ", " + std::to_string(held) + " more " + what + " since the last such line";
}

void take_off(client_data* c) {
  if (!c->guarded) return;
  if (c->guard_prev) c->guard_prev->guard_next = c->guard_next;
  else wait_head = c->guard_next;
  if (c->guard_next) c->guard_next->guard_prev = c->guard_prev;
  else wait_tail = c->guard_prev;
  c->guard_prev = c->guard_next = nullptr;
  c->guarded = false;
  auto it = waiting_per_address.find(c->peer.sin_addr.s_addr);
  if (it != waiting_per_address.end() && --it->second <= 0) waiting_per_address.erase(it);
}

// A connection that no longer waits for its login: logged in, or already
// on its way out.
bool done_waiting(const client_data* c) {
  return c->logged_in || c->cmd == C_DISCONNECT || (c->state.load() & KYV_ST_DISCONNECT) != 0;
}

}  // namespace

bool kyv_slots_admit(client_data* c) {
  const uint32_t addr = c->peer.sin_addr.s_addr;
  const int cap = kyv_conf.max_unauth_per_address;
  auto it = waiting_per_address.find(addr);
  int waiting = it == waiting_per_address.end() ? 0 : it->second;
  if (cap > 0 && waiting >= cap) {
    int held = 0;
    if (throttle_pass(&refused_lines, &held))
      log_msg(nullptr,
              "WARNING: connection from %s refused: %d connections from this address are waiting for their login "
              "(max_unauth_per_address = %d)%s",
              address_text(c).c_str(), waiting, cap, held_text(held, "refused").c_str());
    return false;
  }
  try {
    ++waiting_per_address[addr];
  } catch (const std::bad_alloc&) {
    log_msg(nullptr, "WARNING: connection from %s refused: no memory to count it", address_text(c).c_str());
    return false;
  }
  c->accepted_at = kyv_now();
  c->guard_prev = wait_tail;
  c->guard_next = nullptr;
  if (wait_tail) wait_tail->guard_next = c;
  else wait_head = c;
  wait_tail = c;
  c->guarded = true;
  return true;
}

void kyv_slots_make_room(const client_data* newest) {
  const int in_use = kyv_net_count();
  if (in_use < KYV_MAX_CONNECTS - KYV_SLOT_RESERVE) return;
  // The oldest connection still waiting; one whose login job runs is left
  // to finish it (it is about to log in or be refused).
  client_data* h = wait_head;
  while (h != nullptr) {
    client_data* next = h->guard_next;
    if (done_waiting(h)) {
      take_off(h);
    } else if (h != newest && (h->state.load() & (KYV_ST_JOB | KYV_ST_JOB_POSTED)) == 0) {
      break;
    }
    h = next;
  }
  if (h == nullptr) return;
  int held = 0;
  if (throttle_pass(&ended_lines, &held))
    log_msg(h,
            "WARNING: connection table nearly full (%d of %d slots): the oldest connection not logged in, from %s "
            "for %d s, ended%s",
            in_use, KYV_MAX_CONNECTS, address_text(h).c_str(), static_cast<int>(kyv_now() - h->accepted_at),
            held_text(held, "ended").c_str());
  take_off(h);
  DISCONNECT(h);
  kyv_work(h);
}

void kyv_slots_note(client_data* c) {
  if (c->guarded && c->logged_in) take_off(c);
}

void kyv_slots_forget(client_data* c) { take_off(c); }

void kyv_slots_reset() {
  // The records themselves are freed by the caller, which does not look at
  // their links: only the list and the counts are let go.
  wait_head = wait_tail = nullptr;
  waiting_per_address.clear();
  refused_lines = warn_throttle{};
  ended_lines = warn_throttle{};
}
