/*
 * Reads and writes the binary update records of catalogue messages. On the reading side
 * NextStoreRecord frames one record and advances the caller's offset, DecodeStoreRecord picks the
 * fields by table, and DecodeStoreMessage repeats both until framing stops. On the writing side
 * each encoder builds its body first, because StoreRecord needs the size for the header. Decoded
 * texts and bodies are views into the message, so the message must outlive them.
 */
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
    // The highest byte goes in first: bytes 01 02 00 00 give 0x0201, which is 513. The caller must
    // have checked that four bytes are there, as ReadStoreInt32 does.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
}

void PutInt32LE(std::string& out, int32_t v)
{
    // Unsigned shifts give the two's complement bytes of a negative value: -2 is written as FE FF
    // FF FF.
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// Header and body; empty when the body is too long for its length field.
std::string StoreRecord(int operation, int table, const std::string& body)
{
    // The length field has 16 bits, so a body of 65536 bytes would be announced as 0 and the
    // reader would take its text for the next header.
    if (body.size() > kStoreRecordBodyMax)
        return {};
    std::string out;
    out.reserve(4 + body.size());
    out.push_back(static_cast<char>(operation));
    out.push_back(static_cast<char>(table));
    out.push_back(static_cast<char>(body.size() & 0xFF));
    out.push_back(static_cast<char>((body.size() >> 8) & 0xFF));
    return out + body;
}

// Two ids and, unless deleted, the two texts with their lengths in front;
// a deletion carries `zeros` zero words instead.
std::string StoreTextBody(int operation, int32_t first, int32_t second, std::string_view a, std::string_view b,
                          int zeros)
{
    std::string body;
    PutInt32LE(body, first);
    // The second id is left out here. With the 4 zero words of a catalogue deletion the body is 4
    // + 16 = 20 bytes.
    if (operation == kStoreOpDel) {
        for (int i = 0; i < zeros; ++i)
            PutInt32LE(body, 0);
        return body;
    }
    PutInt32LE(body, second);
    // Both lengths go before either text, the order in which DecodeStoreRecord reads them back.
    PutInt32LE(body, static_cast<int32_t>(a.size()));
    PutInt32LE(body, static_cast<int32_t>(b.size()));
    body.append(a);
    body.append(b);
    return body;
}

}  // namespace

std::string EncodeStoreTitle()
{
    std::string out;
    PutInt32LE(out, static_cast<int32_t>(kStoreTitleWord));
    return out;
}

std::string EncodeStoreGroupHead(int32_t groupId)
{
    std::string out;
    PutInt32LE(out, static_cast<int32_t>(kStoreGroupTitleWord));
    PutInt32LE(out, groupId);
    // 4 + 4 + 11 + 1 bytes make 20, which is where StoreRecordsStart places the first record after
    // this head.
    out.append(11, '\0');
    out.push_back(groupId != 0 ? '\1' : '\0');
    return out;
}

std::string EncodeStoreCatalogRecord(int operation, int32_t id, int32_t msgType, std::string_view name,
                                     std::string_view description)
{
    return StoreRecord(operation, kStoreTableCatalog, StoreTextBody(operation, id, msgType, name, description, 4));
}

std::string EncodeStoreElementRecord(int operation, int32_t id, int32_t catalogId, std::string_view name,
                                     std::string_view content)
{
    std::string body;
    // An element is identified by its id and catalogue together, so its deletion carries both.
    // StoreTextBody would write just the first.
    if (operation == kStoreOpDel) {
        PutInt32LE(body, id);
        PutInt32LE(body, catalogId);
        for (int i = 0; i < 3; ++i)
            PutInt32LE(body, 0);
        return StoreRecord(operation, kStoreTableElement, body);
    }
    // The catalogue id takes the place of the second id, then the texts.
    body = StoreTextBody(operation, id, catalogId, name, content, 0);
    return StoreRecord(operation, kStoreTableElement, body);
}

std::string EncodeStoreLinkRecord(int operation, int32_t elementId1, int32_t catalogId1, int32_t elementId2,
                                  int32_t catalogId2, int32_t tag, int32_t msgType)
{
    std::string body;
    for (int32_t v : {elementId1, catalogId1, elementId2, catalogId2, tag})
        PutInt32LE(body, v);
    if (operation != kStoreOpDel) {
        PutInt32LE(body, msgType);
        PutInt32LE(body, 0);  // no text
    }
    return StoreRecord(operation, kStoreTableLink, body);
}

int64_t StoreRecordsStart(int msgType)
{
    return msgType == kStoreFullCatalogMsgType ? kStoreFullCatalogRecordsStart : kStoreRecordsStart;
}

TStoreFrame NextStoreRecord(std::string_view msg, int64_t& offset, TStoreRecordFrame& frame)
{
    const auto length = static_cast<int64_t>(msg.size());
    // Cleared first, so a failure does not show the operation or table of the record before.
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
    // Without the casts a byte of 0x80 or more could be sign-extended and give a negative length.
    // Bytes 2C 01 give 300.
    frame.BodyLength = static_cast<unsigned char>(msg[at + 2]) | (static_cast<unsigned char>(msg[at + 3]) << 8);
    // Tested before the length, so an unknown table is reported as such even when its body also
    // runs past the end.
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
    // The length is compared with what is left after `pos`, not added to it, so a huge length
    // cannot overflow the sum. This relies on `pos > size` being tested earlier in the condition.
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
        // Holds the msgType written by EncodeStoreCatalogRecord; it is read to move `pos` on to
        // the name length.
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
        // A link has the same five fields for each operation. Whatever follows them, such as the
        // two extra words of an added link, is left unread.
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
        // A failure leaves the offset where it was, so reading on would meet the same header
        // again.
        if (f != TStoreFrame::Record) {
            if (end)
                *end = f;
            return records;
        }
        try {
            // With the body's own length as the limit, a text is refused for not fitting the body,
            // not for its size.
            DecodeStoreRecord(rec.Frame.Table, rec.Frame.Operation, rec.Frame.Body, rec.Frame.BodyLength, rec.Fields);
            rec.Decoded = true;
        } catch (const std::runtime_error&) {
            // Some fields may have been set before the throw; they are cleared so that no
            // half-read record is passed on. The offset is already past this record.
            rec.Fields = TStoreRecordFields{};
        }
        records.push_back(rec);
    }
}
