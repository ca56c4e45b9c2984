#pragma once
// The reply of the login web service as the client reads it, and the
// helpers for the secrets it carries. Pure functions over platform/core and
// the machine identifier: any thread. Texts are windows-1251.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Longest reply of the login web service the client takes; a longer one is
// an error, never cut short.
constexpr size_t kMaxLoginReply = 64 * 1024;
// The client waits at most this long before it starts when the service
// asks it to ("wait"), seconds.
constexpr int kMaxLoginWaitSeconds = 60;
// Length of the server password the session's credential is made of.
constexpr size_t kServerPasswordSize = 16;
// "wait" that is not a number.
constexpr int kDefaultLoginWaitSeconds = 15;

// ---- Reply -----------------------------------------------------------------

enum class TLoginOutcome {
    Ok,            // an account can be made
    Wait,          // registration waits for confirmation
    WaitResponse,  // registration confirmed, the service is not ready yet
    NotMember,     // registration not finished
    WrongPassword, // "ERROR" or "WRONG_PWD"
    ServerError,   // anything else, an over-long reply or an unreadable "spwd"
};

// What the client takes from one reply.
struct TLoginReply {
    TLoginReply() = default;
    TLoginReply(const TLoginReply&) = delete;
    TLoginReply& operator=(const TLoginReply&) = delete;
    TLoginReply(TLoginReply&&) = default;
    TLoginReply& operator=(TLoginReply&&) = default;
    // Wipes the server password.
    ~TLoginReply();

    TLoginOutcome Outcome = TLoginOutcome::ServerError;
    std::string Status;          // "status" in upper case
    uint32_t UserId = 10000;     // "kyvid"; 10000 when missing or not a user id
    std::string ServerPassword;  // the plain server password (unscrambled "spwd"); never logged
    std::string Rights;          // "rights"
    bool HasWait = false;        // "wait" was there
    std::string WaitText;        // "wait" as sent (for the log)
    int WaitSeconds = 0;         // 15 when not a number; 0..60
    std::string Url;             // NOTMEMBER: where registration continues (as sent)
    // The text the user is shown for every outcome but Ok (windows-1251);
    // for NotMember with a URL it is the question whether to continue.
    std::string Message;
    // NotMember with a URL and no "errormsg": the user is asked (Message)
    // whether to open ContinueUrl.
    bool AskToContinue = false;
    std::string ContinueUrl;
    // A line for the log that says why a reply was refused (no secrets).
    std::string LogNote;
};

// Reads the reply: the fields by key, "status" compared in upper case. A
// reply longer than kMaxLoginReply is refused as a server error. Never
// throws.
TLoginReply ReadLoginReply(std::string_view Reply);

// The link a NOTMEMBER "url" opens: "http://" put in front unless it
// starts with "http://" or "https://" (letter case ignored), so what is
// opened is always a web address. Empty for an empty url.
std::string NotMemberLink(std::string_view Url);

// Overwrites a secret's bytes and empties it.
void WipeLoginSecret(std::string& Secret);

// Pairs of hex digits to bytes; false (Out empty) for an odd count or a
// character that is not a hex digit.
bool DecodeHexText(std::string_view Hex, std::string& Out);
// The plain server password from its form scrambled with the machine
// identifier: the first 16 bytes (the scramble pads to the identifier's
// length); empty for an empty text. Raises Exception when the machine
// identifier cannot be read.
std::string UnscrambleServerPassword(std::string_view Scrambled);
