// Fuzzer of the message history's readers: a history answer's records and
// the deletion records other installations send, read within their bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "IPM/messages/MsgRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    // The whole input as one deletion record's content.
    if (ReadDeletionRecord(in, entries) && entries.size() * 8 > size)
        __builtin_trap();
    // The whole input as a history answer.
    size_t seen = 0;
    WalkHistoryRecords(in, [&](const THistoryRecord& r) {
        if (r.Content.data() < in.data() || r.Content.data() + r.Content.size() > in.data() + in.size())
            __builtin_trap();
        seen += kHistoryRecordHeader + r.Content.size();
        if (r.TypeCode == ((60u << 8) | 4u))
            ReadDeletionRecord(r.Content, entries);
        return true;
    });
    if (seen > size)
        __builtin_trap();
    return 0;
}
