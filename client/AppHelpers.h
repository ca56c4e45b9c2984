#pragma once
// Process-wide helpers of the client application: the text of a failed job,
// the error balloon of the tray icon, and sending the log file to the
// technical support.
//
// GUI thread only (the balloon and the process start belong to it).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TObject;
class TBaseCatalogClient;

// The user-facing text of a job's failure, in one of three forms:
//   a TJob:            "<prefix>. Ошибка[<code>] \"<error text>\"."
//   another object:    "<prefix>. Ошибку определить не удалось. Неверный
//                       класс работы = \"<class name>\""
//   no job (nullptr):  "<prefix>. Ошибку определить не удалось. Не указана
//                       работа."
// Texts are windows-1251.
std::string FormatJobError(const std::string& Prefix, TObject* Job);

// A tray balloon with the error icon, shown for 10 s. The window argument
// is kept for the callers' sake and not used.
void ShowErrorBalloon(TObject* Window, const std::string& Text, const std::string& Title);

// The address the log goes to: the tag "supp_email" of the catalogue's
// settings element "KYV_SERVERS" when it is set, else the configured
// fallback (SetSupportFallbackAddress). May be empty.
std::string GetSupportAddress(TBaseCatalogClient* Client);
// The configured fallback support address (windows-1251).
void SetSupportFallbackAddress(const std::string& Address);
const std::string& SupportFallbackAddress();

// Whether the text may go on the command line as the support address: one
// "@" with text on both sides, no blanks or control characters, no leading
// "-" (it must never read as a switch of the program it is handed to).
bool IsSafeSupportAddress(std::string_view Address);

// Starts a program with its argument list (argv[0] the program); answers
// whether it started. The default starts it detached, with no shell.
using TProgramStarter = std::function<bool(const std::vector<std::string>& Argv)>;
// Tests replace the starter; nullptr restores the default.
void SetProgramStarter(TProgramStarter Starter);

// Starts this program once more with -SUPPORTMAIL and -EMAIL="<address>";
// that copy hands the log file to the mail program and ends. An address
// that is missing or not safe, or a start that failed, is logged and shown
// in an error balloon; false then.
bool SendLogToSupport(TBaseCatalogClient* Client);
