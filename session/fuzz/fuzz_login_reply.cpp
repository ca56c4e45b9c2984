// libFuzzer target for the reader of the login web service's reply: the
// fields, the status table, the server password's hex and the NOTMEMBER
// link. Whatever the service (or a gate in between) sends, the reader
// answers an outcome with its text and never more than it may take.
//
// Input: the reply's bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/LoginReply.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool StartsWith(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != p[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  TLoginReply r = ReadLoginReply(reply);
  if (size > kMaxLoginReply) check(r.Outcome == TLoginOutcome::ServerError);
  if (r.Outcome == TLoginOutcome::Ok) {
    check(r.ServerPassword.size() <= kServerPasswordSize);
    check(r.UserId > 0);
    check(r.WaitSeconds >= 0 && r.WaitSeconds <= kMaxLoginWaitSeconds);
    check(r.Message.empty());
  } else {
    check(!r.Message.empty());
    check(r.ServerPassword.empty());
  }
  if (r.AskToContinue) {
    check(r.Outcome == TLoginOutcome::NotMember);
    check(StartsWith(r.ContinueUrl, "http://") || StartsWith(r.ContinueUrl, "https://"));
  }
  for (char c : r.Message) {
    const unsigned char u = static_cast<unsigned char>(c);
    check(u >= 0x20 || c == '\r' || c == '\n' || c == '\t');
  }
  return 0;
}
