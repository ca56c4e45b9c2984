// Request handlers of logged-in clients (network thread).
#pragma once

struct client_data;

int GETINFOT_handle(client_data* c);
int GETINFON_handle(client_data* c);
int POSTINFO_handle(client_data* c);
int GETPM_handle(client_data* c);
int SUBSCRIBEPM_handle(client_data* c);
int SUBSCRIBEPM2_handle(client_data* c);
int DELHISTORY_handle(client_data* c);
int CHUID_handle(client_data* c);
int GETCATALOGUE_handle(client_data* c);
int ADMINMSG_handle(client_data* c);
// The network step after an internal job of the pseudo connection: what
// the job collected is delivered.
int PERIODIC_handle(client_data* c);
// Moves the reply buffer into the connection's outgoing queue: record by
// record, or chunk by chunk behind a header for the packed answers.
int fill_own_queue(client_data* c);
