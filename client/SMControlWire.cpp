// Group records, message headers and automatic-away texts.

#include "client/SMControlWire.h"

namespace {

// Takes apart the byte layouts the dispatcher receives and builds the automatic-away presence
// texts, without keeping any state. Numbers are read least significant byte first; ReadLe32 does
// no bounds check, so its callers make sure four bytes are there.
uint32_t ReadLe32(std::string_view bytes, size_t pos)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + 3])) << 24;
}

constexpr size_t kRecordHead = 8;  // id and length

}  // namespace

// Appends to Records without clearing it; on false the records read so far stay in it.
bool ParseGroupRecords(std::string_view Text, std::vector<TGroupRecord>& Records)
{
    size_t pos = 0;
    while (pos < Text.size()) {
        const size_t left = Text.size() - pos;
        if (left < kRecordHead)
            return false;
        const uint32_t id = ReadLe32(Text, pos);
        // With 10 bytes left, a length of 2 just fits and 3 is refused. Length 0 is valid and
        // gives an empty text.
        const uint32_t length = ReadLe32(Text, pos + 4);
        // The length is compared with what is left, never added to the
        // position first, so a huge length cannot wrap around.
        if (length > left - kRecordHead)
            return false;
        Records.push_back({id, Text.substr(pos + kRecordHead, length)});
        pos += kRecordHead + length;
    }
    return true;
}

uint32_t HeaderWord(std::string_view Text)
{
    return Text.size() < 4 ? 0 : ReadLe32(Text, 0);
}

THeaderKind ClassifyHeader(std::string_view Text)
{
    // Tested here because HeaderWord answers 0 for a short text, which a full header could also
    // hold.
    if (Text.size() < 4)
        return THeaderKind::TooShort;
    // The kind is the fourth byte: 01 02 03 07 gives 7.
    switch (static_cast<uint8_t>(HeaderWord(Text) >> 24)) {
        case kHeaderCatalogRecord: return THeaderKind::CatalogRecord;
        case kHeaderTypingEnded: return THeaderKind::TypingEnded;
        case kHeaderTypingStarted: return THeaderKind::TypingStarted;
        default: return THeaderKind::Unknown;
    }
}

std::string AutoAwayStatusText(int Expected, int State, uint32_t StatusTime)
{
    if (Expected == 1) {
        switch (State) {
            case 0: return "OnLine";
            case 1: return "AWAY";
            case 2: return "NA";
            default: return std::string();
        }
    }
    if (Expected == 5) {
        std::string text;
        switch (State) {
            case 0: return "DND";
            case 1: text = "DND;away;"; break;
            case 2: text = "DND;na;"; break;
            default: return std::string();
        }
        // State 1 with time 100 gives "DND;away;d=100;".
        text += "d=";
        text += std::to_string(StatusTime);
        text += ";";
        return text;
    }
    return std::string();
}
