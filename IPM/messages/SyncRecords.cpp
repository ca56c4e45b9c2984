/*
 * Builds and reads the two binary records and the tag text inside the call-history one. Both
 * writers start from the same marker. Both readers check that marker first and then leave the text
 * to one bounded reader, so a length from the wire is compared with the bytes left before it is
 * used. Call history passes through two layers: the record yields decoded text, and the line
 * parser turns that text into operations in their written order.
 */
#include "IPM/messages/SyncRecords.h"

#include <cstdio>

#include "SDK/Xml.h"
#include "catalogue/PhoneNumbers.h"
#include "platform/core/format.h"
#include "protocol/wire.h"

namespace {

constexpr size_t kWord = 4;
// Seven words make 28 bytes: marker, five numbers and the text length; the text starts at byte 28.
constexpr size_t kCommentHeader = 7 * kWord;  // marker .. text length

// Built from single characters because the third byte is zero, where a C string literal would end.
std::string Marker()
{
    return std::string{'\x01', '\x01', '\x00', static_cast<char>(kSyncRecordKind)};
}

// A marker the readers accept: low byte below 2, top byte 123.
bool MarkerAccepted(std::string_view Content)
{
    if (Content.size() < kWord) return false;
    // Read as a little-endian word, 01 01 00 7B gives 0x7B000101: low byte 1, top byte 123. The
    // two middle bytes are not checked.
    const uint32_t first = kyv_get_u32(Content.data());
    return (first & 0xFF) < 2 && (first >> 24) == kSyncRecordKind;
}

// The counted text at Pos, bounded by the bytes left; decoded.
bool ReadCountedText(std::string_view Content, size_t Pos, std::string& Text)
{
    if (Content.size() < Pos + kWord) return false;
    const uint32_t n = kyv_get_u32(Content.data() + Pos);
    // The check above keeps this subtraction from wrapping. With 30 bytes and Pos 24, two bytes
    // are left, so a length of 3 is refused.
    if (n > Content.size() - Pos - kWord) return false;
    Text = kyv_text_from_wire(Content.substr(Pos + kWord, n));
    return true;
}

// "add" data: seven numbers and the number text, which keeps any further ":".
bool ParseAddData(const std::string& Data, TCallHistoryRow& Row)
{
    // Same order as in CallHistoryAddLine; the two must change together.
    int* fields[7] = {&Row.Id, &Row.ElId, &Row.CatId, &Row.Out, &Row.Status, &Row.Date, &Row.Duration};
    size_t pos = 0;
    for (int i = 0; i < 7; ++i) {
        const size_t colon = Data.find(':', pos);
        if (colon == std::string::npos) return false;
        if (!TryStrToInt(std::string_view(Data).substr(pos, colon - pos), *fields[i])) return false;
        pos = colon + 1;
    }
    // The eighth field is the rest of the data, so it may be empty.
    Row.Number = Data.substr(pos);
    return true;
}

}  // namespace

std::string BuildCommentRecord(const TCommentRecord& Record)
{
    std::string out = Marker();
    kyv_put_u32(out, Record.ElId);
    kyv_put_u32(out, Record.CatId);
    kyv_put_u32(out, Record.SerId);
    kyv_put_u32(out, Record.NumId);
    kyv_put_u32(out, Record.SysId);
    kyv_put_u32(out, static_cast<uint32_t>(Record.Text.size()));
    out += Record.Text;
    return out;
}

bool ReadCommentRecord(std::string_view Content, TCommentRecord& Record)
{
    if (!MarkerAccepted(Content) || Content.size() < kCommentHeader) return false;
    const char* p = Content.data();
    // Filled aside, so a refused record leaves the caller's one untouched.
    TCommentRecord r;
    r.ElId = kyv_get_u32(p + 4);
    r.CatId = kyv_get_u32(p + 8);
    r.SerId = kyv_get_u32(p + 12);
    r.NumId = kyv_get_u32(p + 16);
    r.SysId = kyv_get_u32(p + 20);
    if (!ReadCountedText(Content, 24, r.Text)) return false;
    Record = std::move(r);
    return true;
}

uint8_t RecordQtType(std::string_view Content)
{
    return Content.size() < kWord ? 0 : static_cast<uint8_t>(kyv_get_u32(Content.data()) >> 24);
}

std::string BuildCallHistoryRecord(std::string_view Text)
{
    std::string out = Marker();
    kyv_put_u32(out, static_cast<uint32_t>(Text.size()));
    out.append(Text);
    return out;
}

bool ReadCallHistoryRecord(std::string_view Content, std::string& Text)
{
    if (!MarkerAccepted(Content)) return false;
    return ReadCountedText(Content, 4, Text);
}

std::string CallHistoryAddLine(const TCallHistoryRow& Row)
{
    // Seven ints of at most 11 characters with their colons and the opening need 95 bytes. The
    // number is appended outside the buffer, so its length is not bound by it.
    char head[160];
    std::snprintf(head, sizeof head, "<add data=\"%d:%d:%d:%d:%d:%d:%d:", Row.Id, Row.ElId, Row.CatId, Row.Out,
                  Row.Status, Row.Date, Row.Duration);
    return head + Row.Number + "\" />\r\n";
}

std::string CallHistoryDelLine(int Id) { return "<del id=\"" + std::to_string(Id) + "\" />\r\n"; }

std::string CallHistoryClearAllLine(int Id) { return "<clearall id=\"" + std::to_string(Id) + "\" />\r\n"; }

std::vector<TCallHistoryOp> ParseCallHistoryText(std::string_view Text)
{
    std::vector<TCallHistoryOp> ops;
    TXmlParce xml{std::string(Text)};
    while (!xml.EndOfText()) {
        const std::string& name = xml.TagName();
        TCallHistoryOp op;
        // Stays false for other tag names and failed parses, so a half-filled op is never pushed.
        bool ok = false;
        if (name == "add") {
            op.Kind = TCallHistoryOp::okAdd;
            ok = ParseAddData(xml.AttrValue("data"), op.Row);
            op.Id = op.Row.Id;
        } else if (name == "del" || name == "clearall") {
            op.Kind = name == "del" ? TCallHistoryOp::okDel : TCallHistoryOp::okClearAll;
            ok = TryStrToInt(xml.AttrValue("id"), op.Id);
        }
        if (ok) ops.push_back(std::move(op));
        xml.NextTag();
    }
    return ops;
}

std::string CallNumberTail7(std::string_view Number)
{
    // The extension is split off first and dropped, so its digits don't enter the tail.
    std::string extension, number;
    SplitPhoneExtension(Number, extension, number);
    return PhoneTail7(number);
}
