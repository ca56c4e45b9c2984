// The guard of the slot table: accepted connections that have not logged in
// yet. A peer that opens connections and never speaks would otherwise hold
// every slot until the login deadline frees them, and no one could log in
// meanwhile. Two rules keep room for real logins:
//  - per source address, at most `max_unauth_per_address` connections wait
//    for their login; a new connection beyond that is refused at once;
//  - when the table is nearly full, every new connection ends the oldest
//    connection still waiting for its login (one without a job in
//    progress), so the newest attempts, a real client's among them, get
//    their turn.
// Logged-in connections are never ended here.
//
// Network thread only (kyv_slots_reset: after the network thread ended).
#pragma once

struct client_data;

// Slots kept free for new connections: from KYV_MAX_CONNECTS -
// KYV_SLOT_RESERVE records in use on, each new connection ends the oldest
// one not logged in. The reserve also holds the records of the accepts
// always outstanding.
constexpr int KYV_SLOT_RESERVE = 100;
// The cap per address is `max_unauth_per_address` (server.h): its default
// is far above the logins one address has in flight at once (an office
// behind one gateway; the benchmark logs in from 32 threads at once, all
// from 127.0.0.1); 0 switches the cap off.

// A connection just accepted (its peer address set): counts it for its
// address and puts it at the tail of the waiting list. False, after a log
// line, when its address already has the most connections waiting for a
// login: the caller closes it.
bool kyv_slots_admit(client_data* c);
// When the table is nearly full, ends the oldest waiting connection other
// than `newest` (the connection just admitted).
void kyv_slots_make_room(const client_data* newest);
// Takes a connection off the waiting list once it has logged in; run before
// each of its steps.
void kyv_slots_note(client_data* c);
// Takes a connection off the waiting list (its record is being freed).
void kyv_slots_forget(client_data* c);
// Forgets every connection (the network is being torn down).
void kyv_slots_reset();
