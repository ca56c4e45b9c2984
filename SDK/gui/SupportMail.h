#pragma once
// The support mail: a copy of the client started with -SUPPORTMAIL (and the
// support address in -EMAIL) hands a new mail with the log file attached to
// the user's mail program and ends. When no mail program takes it, the user
// is offered the folder of the log file instead.
//
// Main thread of that short-lived copy.

#include <functional>
#include <string>

// Asks the user a yes/no question (the text is windows-1251); yes answers
// true. Tests replace it; nullptr restores the warning dialog.
using TSupportMailQuestion = std::function<bool(const std::string& text)>;
void SetSupportMailQuestion(TSupportMailQuestion question);

// The support address used when the command line names none; empty until
// the configuration sets it (there is no built-in address).
void SetSupportMailDefaultAddress(const std::string& address);

// real := path; for an existing file, the path behind an open descriptor
// (symbolic links resolved) when it can be read.
void ResolveLogFilePath(const std::string& path, std::string& real);

// False when the command line has no -SUPPORTMAIL; true otherwise, after the
// mail went to the mail program or the user was told why not.
bool SendSupportMail();
