// Web users, their presence and their messages: the slot table of the
// web users' threads, the records the server pushes, and the sending of
// the web side's outgoing messages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dispatch/kyvclient.h"

constexpr int kWebSlotsStep = 100;        // slots at start and per growth
constexpr int kWebFirstSlot = 1001;
constexpr uint32_t kWebPresenceQuery = 0x38000101u;  // first word of a web user's presence query
constexpr uint32_t kWebPresenceAlive = 1800;
constexpr uint32_t kWebStatusNotModified = 40;
constexpr int kWebConfirmWaitS = 30;      // longest wait for a late confirmation
// Wait of a web user's exchange step: its requests come through the slot's
// state word, so a longer wait only delays them by at most this much, and
// hundreds of idle web users cost next to nothing.
constexpr int kWebPollMs = 200;

// One slot: its number, the web user it serves (0 free) and its state (-1
// no thread; else bit 1 status request, bit 2 messages request).
struct web_slot {
  int number = 0;
  std::atomic<int> uid{0};
  std::atomic<int> state{0};
};

// The slot of a web user: the one serving it, or the first free one (its
// state set to -1), growing the table when every slot is taken. nullptr
// when the table cannot grow.
web_slot* web_slot_for(int uid);
// The slot serving a user, or nullptr.
web_slot* web_slot_find(int uid);
// Slots in the table.
int web_slots_count();
// Threads of web users still running.
int web_threads_running();
// Waits up to `seconds` for every web user's thread to end; true when none
// runs any more.
bool web_threads_wait(int seconds);

// Sends the taken outgoing messages of the connection's user one by one,
// each marked sent only with its confirmation. 0 or the first failure.
int send_kyv_messages(server_conn* conn);

// The thread of one web user (argument: its slot).
void* user_process(void* slot);
