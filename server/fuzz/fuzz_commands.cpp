// libFuzzer target for the commands a connection may send: the server's
// network layer, state machine and handlers run in this process, the
// database's part of every job is played by stand-ins, and after each input
// no connection may have gained rights or a secret (command_harness.h says
// which checks).
//
// Input: byte 0 chooses the kind of connection (modulo 5: greeted, gate,
// ordinary user, a peer's account after its replication request, the
// server's own connection to a peer); the rest is sent on it as it stands.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/fuzz/command_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // KYV_FUZZ_LOG names a file for the server's log (KYV_FUZZ_DEBUG its
  // level), to see why a run broke; by default nothing is written.
  const char* log = getenv("KYV_FUZZ_LOG");
  const char* debug = getenv("KYV_FUZZ_DEBUG");
  const std::string why = kyv_harness::Start(log ? log : "", debug ? atoi(debug) : 0);
  if (!why.empty()) {
    fprintf(stderr, "fuzz_commands: the harness did not start: %s\n", why.c_str());
    abort();
  }
  atexit(kyv_harness::Stop);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = kyv_harness::Run(data, size);
  if (!broken.empty()) {
    fprintf(stderr, "fuzz_commands: %s\n", broken.c_str());
    __builtin_trap();
  }
  return 0;
}
