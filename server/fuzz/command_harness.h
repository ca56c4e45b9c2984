// Command sequences from each kind of connection, against the message
// server's real network layer, state machine and handlers in this process,
// with a stand-in for the database's part of every job. After each sequence
// the harness checks that no connection gained rights or a secret it should
// not have: no job ran that the connection's kind may not ask for, no
// connection held rights beyond those its login gave, the replication login
// ran only on the connection the server opened to the peer it chose, and the
// server's replication password never reached the other end.
//
// Used by the fuzz target fuzz_commands and by the server's tests, which run
// fixed and seeded sequences through it. One harness per process; not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kyv_harness {

// The kinds of connection an input is sent from (its first byte, modulo
// kKinds).
enum Kind : uint8_t {
  kLogin = 0,    // greeted: the bytes are the login answer and what follows
  kGate = 1,     // the gate's login answer accepted: the bytes follow its C_OK
  kClient = 2,   // logged in as an ordinary user (rights 5)
  kPeerIn = 3,   // logged in with a peer server's account, its request answered
  kPeerOut = 4,  // the server's own connection to a peer (the harness plays the peer)
  kKinds = 5,
};

// Starts the log (to `log_path`, or nowhere when empty), the network on
// loopback, the stand-in jobs and the played peer. Empty, or why not.
std::string Start(const std::string& log_path = "", int debug = 0);
void Stop();

// Runs one input: makes a connection of the kind its first byte names,
// sends the remaining bytes on it, closes the sending side and reads until
// the server has ended the connection. Empty when every check held;
// otherwise what broke.
std::string Run(const uint8_t* data, size_t size);

// Everything the server sent on the connection after its setup, in the last
// run (decrypted).
const std::string& LastAnswer();

// How many jobs of the command `cmd` the last run had run.
int JobsRun(int cmd);

}  // namespace kyv_harness
