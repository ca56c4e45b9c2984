// libFuzzer target for the hand-over frames a running client reads from
// its socket. The input is a stream of frames as a peer might send them;
// each whole frame must be made of the input's bytes, built again to the
// same bytes, stay within the cap, and be reported as incomplete when any
// shorter prefix of it is given.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/instance.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    THandOverFrame frame;
    size_t used = 0;
    TFrameRead r = os_handover_parse(data + at, size - at, &frame, &used);
    if (r != TFrameRead::kWhole) {
      check(used == 0);
      break;
    }
    check(used >= kHandOverHeader && used <= size - at && used <= kHandOverMaxFrame);
    check(used == kHandOverHeader + frame.payload.size());
    std::string again = os_handover_build(frame.msg, frame.payload);
    check(again.size() == used && again.compare(0, used, reinterpret_cast<const char*>(data + at), used) == 0);
    // A prefix cut at a point the input picks is never a whole frame.
    size_t cut = (size_t(data[at]) * 257 + data[at + used - 1]) % used;
    THandOverFrame part;
    size_t part_used = 0;
    check(os_handover_parse(data + at, cut, &part, &part_used) == TFrameRead::kNeedMore);
    at += used;
  }
  return 0;
}
