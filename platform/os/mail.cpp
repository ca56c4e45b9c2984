// Mail through xdg-email.

#include "platform/os/mail.h"

#include <vector>

#include "platform/core/cp1251.h"
#include "platform/os/shell.h"

namespace {

// Each value here must have a matching case in MapiErrorText, since SendMailWithAttachment turns
// the mapped code into text there.
constexpr int kMailGeneralFailure = 2;
constexpr int kMailAttachmentNotFound = 11;
constexpr int kMailAttachmentUnreadable = 12;
constexpr int kMailInvalidEditFields = 24;
constexpr int kMailNotSupported = 26;

}  // namespace

// Code 7 has no case of its own and gives "Unknown Error Code: 7". So does 0, as "Unknown Error
// Code: 0", which is why success must be tested before asking for a text.
std::string MapiErrorText(int code)
{
    switch (code) {
    case 1: return "User cancelled request";
    case 2: return "General MAPI failure";
    case 3: return "Logon failure";
    case 4: return "Disk full";
    case 5: return "Insufficient memory";
    case 6: return "Access denied";
    case 8: return "Too many sessions";
    case 9: return "Too many files open";
    case 10: return "Too many recipients";
    case 11: return "Attachment not found";
    case 12: return "Failed to open attachment";
    case 13: return "Failed to write attachment";
    case 14: return "Unknown recipient";
    case 15: return "Invalid recipient type";
    case 16: return "No messages";
    case 17: return "Invalid message";
    case 18: return "Text too large.";
    case 19: return "Invalid session";
    case 20: return "Type not supported";
    case 21: return "Ambiguous recipient";
    case 22: return "Message in use";
    case 23: return "Network failure";
    case 24: return "Invalid edit fields";
    case 25: return "Invalid recipients";
    case 26: return "Not supported";
    default: return "Unknown Error Code: " + std::to_string(code);
    }
}

// xdg-email: 1 syntax error, 2 a file does not exist, 3 a required tool is
// missing, 4 the action failed, 5 no permission to read a file; -1 here
// means it could not be started at all.
int XdgEmailErrorCode(int exitStatus)
{
    // Exit status 4, like a status not listed here, ends in the default branch as the general
    // failure 2. Only status 0 maps to 0, so callers can take 0 as success.
    switch (exitStatus) {
    case 0: return 0;
    case 1: return kMailInvalidEditFields;
    case 2: return kMailAttachmentNotFound;
    case 5: return kMailAttachmentUnreadable;
    case 3:
    case -1: return kMailNotSupported;
    default: return kMailGeneralFailure;
    }
}

bool IsValidMailAddress(std::string_view address)
{
    // The empty test comes before address[0] is read, and npos is ruled out before at + 1 is used.
    // For "a@b", at is 1 and the address passes; "a@" fails because at + 1 equals the size 2, and
    // "a@b@c" fails on the second find.
    const size_t at = address.find('@');
    if (address.empty() || address[0] == '-' || at == std::string_view::npos || at == 0 ||
        at + 1 == address.size() || address.find('@', at + 1) != std::string_view::npos)
        return false;
    // The loop variable is unsigned because windows-1251 letters are bytes from 0x80 up; as signed
    // chars they would be negative and be refused as control characters.
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

bool SendMailWithAttachment(const std::string& /*recipientName*/, const std::string& address,
                            const std::string& subject, std::string& error,
                            const std::string& attachment, const std::string& body)
{
    error.clear();
    if (!IsValidMailAddress(address)) {
        error = MapiErrorText(14);  // unknown recipient
        return false;
    }
    // Each text is an argument of its own, so spaces and quotes in the subject or body need no
    // escaping. The --utf8 option has to go with the conversions: it tells xdg-email how the bytes
    // are encoded.
    std::vector<std::string> argv = {"xdg-email", "--utf8", "--subject", cp1251_to_utf8(subject),
                                     "--body", cp1251_to_utf8(body)};
    if (!attachment.empty()) {
        argv.push_back("--attach");
        argv.push_back(cp1251_to_utf8(attachment));
    }
    argv.push_back(cp1251_to_utf8(address));  // its own argument, last
    // If the attachment was deleted meanwhile, xdg-email exits with 2, the code becomes 11 and
    // error reads "Attachment not found".
    const int code = XdgEmailErrorCode(RunShellProgram(argv));
    if (code == 0)
        return true;
    error = MapiErrorText(code);
    return false;
}
