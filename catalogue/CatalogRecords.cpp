#include "catalogue/CatalogRecords.h"

#include <stdexcept>

#include "platform/core/cp1251.h"

namespace {

[[noreturn]] void ThrowTooLong()
{
    throw std::runtime_error(W("Длина строки превышает максимальное значение"));
}

int32_t Int32LE(std::string_view bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
}

}  // namespace

int64_t StoreRecordsStart(int msgType)
{
    return msgType == kStoreFullCatalogMsgType ? kStoreFullCatalogRecordsStart : kStoreRecordsStart;
}

TStoreFrame NextStoreRecord(std::string_view msg, int64_t& offset, TStoreRecordFrame& frame)
{
    const auto length = static_cast<int64_t>(msg.size());
    frame = TStoreRecordFrame{};
    frame.Offset = offset;
    if (offset < 0 || offset >= length)
        return TStoreFrame::End;
    // The header and the body it announces must lie inside the message.
    if (offset + 4 > length)
        return TStoreFrame::HeaderPastEnd;
    const auto at = static_cast<size_t>(offset);
    frame.Operation = static_cast<unsigned char>(msg[at]);
    frame.Table = static_cast<unsigned char>(msg[at + 1]);
    frame.BodyLength = static_cast<unsigned char>(msg[at + 2]) | (static_cast<unsigned char>(msg[at + 3]) << 8);
    if (frame.Table != kStoreTableCatalog && frame.Table != kStoreTableElement && frame.Table != kStoreTableLink)
        return TStoreFrame::UnknownTable;
    if (offset + 4 + frame.BodyLength > length)
        return TStoreFrame::BodyPastEnd;
    frame.Body = msg.substr(at + 4, static_cast<size_t>(frame.BodyLength));
    offset += 4 + frame.BodyLength;
    return TStoreFrame::Record;
}

int32_t ReadStoreInt32(std::string_view body, int64_t& pos)
{
    if (pos < 0 || pos + 4 > static_cast<int64_t>(body.size()))
        ThrowTooLong();
    const int32_t v = Int32LE(body, static_cast<size_t>(pos));
    pos += 4;
    return v;
}

std::string_view ReadStoreText(std::string_view body, int64_t& pos, int64_t length, int64_t limit)
{
    const auto size = static_cast<int64_t>(body.size());
    if (length > limit || length < 0 || pos < 0 || pos > size || length > size - pos)
        ThrowTooLong();
    const std::string_view text = body.substr(static_cast<size_t>(pos), static_cast<size_t>(length));
    pos += length;
    return text;
}

void DecodeStoreRecord(int table, int operation, std::string_view body, int64_t textLimit, TStoreRecordFields& out)
{
    int64_t pos = 0;
    const auto readTexts = [&] {
        const int32_t nameLength = ReadStoreInt32(body, pos);
        const int32_t contentLength = ReadStoreInt32(body, pos);
        out.Name = ReadStoreText(body, pos, nameLength, textLimit);
        out.Content = ReadStoreText(body, pos, contentLength, textLimit);
    };
    switch (table) {
    case kStoreTableCatalog:
        out.CatalogID = ReadStoreInt32(body, pos);
        if (operation == kStoreOpDel)
            return;
        ReadStoreInt32(body, pos);  // not used by the client
        readTexts();
        break;
    case kStoreTableElement:
        out.ElementID = ReadStoreInt32(body, pos);
        out.CatalogID = ReadStoreInt32(body, pos);
        if (operation == kStoreOpDel)
            return;
        readTexts();
        break;
    case kStoreTableLink:
        out.ElementID1 = ReadStoreInt32(body, pos);
        out.CatalogID1 = ReadStoreInt32(body, pos);
        out.ElementID2 = ReadStoreInt32(body, pos);
        out.CatalogID2 = ReadStoreInt32(body, pos);
        out.Tag = ReadStoreInt32(body, pos);
        break;
    default:
        break;
    }
}

std::vector<TStoreDecodedRecord> DecodeStoreMessage(int msgType, std::string_view msg, TStoreFrame* end)
{
    std::vector<TStoreDecodedRecord> records;
    int64_t offset = StoreRecordsStart(msgType);
    for (;;) {
        TStoreDecodedRecord rec;
        const TStoreFrame f = NextStoreRecord(msg, offset, rec.Frame);
        if (f != TStoreFrame::Record) {
            if (end)
                *end = f;
            return records;
        }
        try {
            DecodeStoreRecord(rec.Frame.Table, rec.Frame.Operation, rec.Frame.Body, rec.Frame.BodyLength, rec.Fields);
            rec.Decoded = true;
        } catch (const std::runtime_error&) {
            rec.Fields = TStoreRecordFields{};
        }
        records.push_back(rec);
    }
}
