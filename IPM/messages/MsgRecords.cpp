// Readers and writers of the message history's records.

#include "IPM/messages/MsgRecords.h"

#include <cstring>

namespace {

// Builds the word from single bytes, lowest first, so the result does not depend on the machine's
// byte order or on alignment. Nothing is checked here: the caller makes sure that pos + 4 bytes
// exist.
uint32_t GetU32(std::string_view s, size_t pos)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The counterpart of GetU32: 24 is appended as the bytes 18 00 00 00.
void PutU32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

bool ReadDeletionRecord(std::string_view Content, std::vector<std::pair<uint32_t, uint32_t>>& Entries)
{
    Entries.clear();
    if (Content.size() < 4 || static_cast<uint8_t>(Content[3]) != kDeletionRecordKind)
        return false;
    if (Content.size() < 8)
        return true;  // a marker alone: no entries
    uint64_t length = GetU32(Content, 4);
    const size_t left = Content.size() - 8;
    if (length > left)
        length = left;
    // A length of 20 gives entries at 8 and 16; the next would end at 32, past 28, so the last 4
    // bytes are left out.
    for (size_t pos = 8; pos + 8 <= 8 + length; pos += 8)
        Entries.emplace_back(GetU32(Content, pos), GetU32(Content, pos + 4));
    return true;
}

std::string BuildDeletionRecord(const std::vector<std::pair<uint32_t, uint32_t>>& Entries)
{
    std::string s;
    s.reserve(8 + Entries.size() * 8);
    s.push_back(1);
    s.push_back(1);
    s.push_back(0);
    s.push_back(static_cast<char>(kDeletionRecordKind));
    PutU32(s, static_cast<uint32_t>(Entries.size() * 8));
    for (const auto& [server, number] : Entries) {
        PutU32(s, server);
        PutU32(s, number);
    }
    return s;
}

bool WalkHistoryRecords(std::string_view Data, const std::function<bool(const THistoryRecord&)>& Each)
{
    size_t pos = 0;
    // pos stays at or below Data.size(), so the subtraction cannot wrap.
    while (Data.size() - pos >= kHistoryRecordHeader) {
        const uint32_t size = GetU32(Data, pos);
        // The size counts the six header words and the content.
        if (size < 24 || size - 24 > Data.size() - pos - kHistoryRecordHeader)
            break;
        THistoryRecord r;
        r.ServerId = GetU32(Data, pos + 4);
        r.Number = GetU32(Data, pos + 8);
        r.Sender = GetU32(Data, pos + 12);
        r.TypeCode = GetU32(Data, pos + 16);
        r.Time = GetU32(Data, pos + 20);
        r.Peer = GetU32(Data, pos + 24);
        // A view into Data, not a copy: it lasts only as long as the caller's buffer.
        r.Content = Data.substr(pos + kHistoryRecordHeader, size - 24);
        // The size word does not count itself: a size of 30 means 6 content bytes and a step of
        // 34.
        pos += kHistoryRecordHeader + (size - 24);
        if (!Each(r))
            return false;
    }
    // A broken or cut record also ends here, so true does not mean that the data was read to its
    // end.
    return true;
}

std::string BuildHistoryRecord(const THistoryRecord& R)
{
    std::string s;
    s.reserve(kHistoryRecordHeader + R.Content.size());
    PutU32(s, static_cast<uint32_t>(R.Content.size() + 24));
    for (uint32_t w : {R.ServerId, R.Number, R.Sender, R.TypeCode, R.Time, R.Peer})
        PutU32(s, w);
    s.append(R.Content);
    return s;
}
