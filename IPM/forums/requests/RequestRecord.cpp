/*
 * Turns the bytes of a service's messages into TUcbRecord fields and back, and cuts skin documents
 * into their two parts. ReadUcbRecord checks the length before it copies a group of fields, and
 * WriteUcbRecord lays the same fields down in the same order, so a layout change has to be made in
 * both. No state is kept between calls.
 */
#include "IPM/forums/requests/RequestRecord.h"

#include <cstring>

#include "platform/core/format.h"
#include "richformat/HtmlTokenizer.h"

namespace {

// The caller checks that four bytes are there. The uint8_t casts keep bytes above 0x7F from being
// sign-extended; 2C 01 00 00 gives 300.
uint32_t GetU32(std::string_view b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

constexpr size_t kIdsEnd = 36;     // header and both ids
constexpr size_t kStatusEnd = 40;  // and the status

}  // namespace

bool ReadUcbRecord(std::string_view bytes, TUcbRecord& out)
{
    out = TUcbRecord{};
    if (bytes.size() < 4)
        return false;
    // Set before the ids are checked, because ApplyRecord looks at the kind even when the read
    // fails.
    out.Kind = uint8_t(bytes[3]);
    if (bytes.size() < kIdsEnd)
        return false;
    std::memcpy(out.Uid.data(), bytes.data() + 4, 16);
    std::memcpy(out.Sid.data(), bytes.data() + 20, 16);
    if (out.Kind != kUcbNewRequest && out.Kind != kUcbStatus)
        return true;
    // The status and the string's count are fixed fields of these kinds.
    if (bytes.size() < kStatusEnd + 4)
        return false;
    out.Status = int32_t(GetU32(bytes, kIdsEnd));
    const uint64_t length = GetU32(bytes, kStatusEnd);
    // The size is at least 44 here, so the subtraction cannot wrap. A 50-byte record has room for
    // 6 bytes of text, and a count of 7 is refused.
    if (length > bytes.size() - (kStatusEnd + 4))
        return false;
    out.Text.assign(bytes.substr(kStatusEnd + 4, size_t(length)));
    return true;
}

std::string WriteUcbRecord(const TUcbRecord& r)
{
    // A list of characters, since a string literal would end at its first NUL.
    std::string out{'\0', '\0', '\0', char(r.Kind)};
    out.append(reinterpret_cast<const char*>(r.Uid.data()), 16);
    out.append(reinterpret_cast<const char*>(r.Sid.data()), 16);
    if (r.Kind == kUcbNewRequest || r.Kind == kUcbStatus) {
        PutU32(out, uint32_t(r.Status));
        PutU32(out, uint32_t(r.Text.size()));
        out += r.Text;
    }
    return out;
}

std::string WriteUcbAnswerRecord(const TGuidBytes& uid, const TGuidBytes& sid, int32_t status,
                                 std::string_view answer)
{
    TUcbRecord r;
    r.Kind = kUcbStatus;
    r.Uid = uid;
    r.Sid = sid;
    r.Status = status;
    r.Text.assign(answer);
    return WriteUcbRecord(r);
}

bool UcbUidLooksEmpty(const TGuidBytes& uid)
{
    return uid[0] == 0 && uid[1] == 0 && uid[2] == 0 && uid[3] == 0 && uid[15] == 0;
}

void ReadUcbContent(std::string_view content, TTagAttribs& values)
{
    values.LoadTaggedText(content);
}

int64_t UcbContentTime(const TTagAttribs& values, std::string_view key)
{
    int64_t t = 0;
    if (!TryStrToInt(values.GetValue(key), t))
        return 0;
    return t;
}

bool SplitUcbSkin(std::string_view document, std::string& view, std::string& edit)
{
    view.clear();
    edit.clear();
    const size_t at = document.find("<edit ");
    if (at == std::string_view::npos)
        return false;
    view.assign(document.substr(0, at));
    // The skin's own document-type item names it in the catalogue; it is
    // not part of the page.
    static constexpr std::string_view kOpen = "<KYV_DE_DOCUMENT_TYPE>", kClose = "</KYV_DE_DOCUMENT_TYPE>";
    if (const size_t open = view.find(kOpen); open != std::string::npos) {
        const size_t close = view.find(kClose, open);
        // An item that is never closed stays in the view.
        if (close != std::string::npos)
            view.erase(open, close + kClose.size() - open);
    }
    const size_t gt = document.find('>', at);
    if (gt != std::string_view::npos) {
        // Without a closing tag the edit section runs to the end of the document.
        const size_t end = document.find("</edit>", gt + 1);
        edit.assign(document.substr(gt + 1, end == std::string_view::npos ? std::string_view::npos : end - gt - 1));
    }
    return !view.empty();
}
