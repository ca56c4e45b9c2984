#include "catalogue/views/DirectoryInput.h"

#include <climits>

#include "SDK/StrFunctions.h"
#include "SDK/Xml.h"
#include "SDK/base64.h"

namespace {

// Standard Base64 exactly: groups of four from the alphabet, "=" only as
// the padding of the last group. The lenient decoder of the SDK would take
// anything; a value that is not Base64 must not become a contact.
bool IsStrictBase64(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    size_t pad = 0;
    while (pad < 2 && text[text.size() - 1 - pad] == '=')
        ++pad;
    for (size_t i = 0; i < text.size() - pad; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && c != '+' && c != '/')
            return false;
    }
    return true;
}

// A contact XML reads when it has its name element and every element that
// opens also closes.
bool IsContactXml(const std::string& xml)
{
    const std::string text = DecodeWireText(xml);
    if (text.find("<name>") == std::string::npos || text.find("</name>") == std::string::npos)
        return false;
    try {
        for (TXmlParce p(text); !p.EndOfText(); p.NextTag())
            if (p.TagKind() == TXmlParce::kOpen)
                (void)p.TagContent();
    } catch (const EXmlFormatError&) {
        return false;
    }
    return true;
}

// A decimal number of at most ten digits; false for anything else or
// above the 32-bit range.
bool ReadDecimal(std::string_view text, long long& n)
{
    n = 0;
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    return n <= INT_MAX;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool ReadPhoneBookTag(std::string_view name, std::string_view value, int& id, std::string& xml,
                      std::string& reason)
{
    id = 0;
    xml.clear();
    reason.clear();
    if (value.empty())
        return false;
    long long n = 0;
    if (!ReadDecimal(name, n) || n <= 0) {
        reason = "the tag name is not a positive number";
        return false;
    }
    if (!IsStrictBase64(value)) {
        reason = "the value is not Base64";
        return false;
    }
    std::string decoded = DecodeBase64(value);
    // Only the one canonical text of the bytes: a last group whose unused
    // bits are set is not standard Base64.
    if (EncodeBase64(decoded) != value) {
        reason = "the value is not Base64";
        return false;
    }
    if (!IsContactXml(decoded)) {
        reason = "the value is not a contact XML";
        return false;
    }
    id = static_cast<int>(n);
    xml = std::move(decoded);
    return true;
}

std::string EncodePhoneBookValue(std::string_view xml)
{
    return EncodeBase64(xml);
}

TDirectoryCommand ParseDirectoryCommand(std::string_view text)
{
    TDirectoryCommand cmd;
    if (TextStartsWith("about:", text)) {
        cmd.Kind = TDirectoryCommandKind::About;
        cmd.Reference = std::string(text.substr(6));
        const std::string_view ref = Trimmed(cmd.Reference);
        const size_t colon = ref.find(':');
        long long cat = 2, id = 0;  // without a catalogue: a user
        bool ok = colon == std::string_view::npos
                          ? ReadDecimal(ref, id)
                          : ReadDecimal(ref.substr(0, colon), cat) && ReadDecimal(ref.substr(colon + 1), id);
        ok = ok && cat >= 1 && cat <= 58 && id > 0;
        if (ok) {
            cmd.Catalog = static_cast<int>(cat);
            cmd.ID = static_cast<int>(id);
            cmd.Valid = true;
        }
    } else if (TextStartsWith("?clipbrdcopy:", text)) {
        cmd.Kind = TDirectoryCommandKind::ClipboardCopy;
        cmd.Text = std::string(text.substr(13));
    } else if (TextStartsWith("?search:cat", text)) {
        cmd.Kind = TDirectoryCommandKind::SearchCatalog;
    }
    return cmd;
}
