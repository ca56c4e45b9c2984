#pragma once
// A new mail with an attachment handed to the user's mail program through
// `xdg-email` (an argument list, no shell), which opens the program's own
// compose window. Texts are windows-1251.
//
// Any thread; the call waits for xdg-email to hand the mail over.

#include <string>
#include <string_view>

// The text of a mail error code (the codes the client reports: 1 user
// cancelled ... 26 not supported); "Unknown Error Code: N" for others.
std::string MapiErrorText(int code);

// The error code of an xdg-email exit status: 0 success, 11 the attachment
// is missing, 12 it cannot be read, 26 no mail program or no xdg-email,
// 24 a refused command line, 2 any other failure.
int XdgEmailErrorCode(int exitStatus);

// A support address goes to xdg-email only with exactly one "@", text on
// both sides, no blank or control character and no leading "-".
bool IsValidMailAddress(std::string_view address);

// Opens a new mail to address with subject, body and the attachment (none
// when the path is empty). The recipient's display name is not passed: the
// compose window shows the bare address. True when the mail program took
// it; else error := MapiErrorText of the failure and false.
bool SendMailWithAttachment(const std::string& recipientName, const std::string& address,
                            const std::string& subject, std::string& error,
                            const std::string& attachment, const std::string& body);
