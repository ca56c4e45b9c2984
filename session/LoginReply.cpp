/*
 * Turns the text of a login reply into a TLoginReply: an outcome, a message to show, a note for
 * the log and, on success, the user id, rights, wait time and server password. ReadLoginReply
 * drives it: it checks the size, reads the status and then only the fields that status needs. The
 * password goes from hex text to scrambled bytes to plain bytes, and each intermediate string is
 * wiped once the next step has used it. Texts to be shown are windows-1251.
 */
#include "session/LoginReply.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <exception>

#include "SDK/UnitPath.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// An odd length or a non-hex character gives false and leaves Out empty. Empty input passes both
// tests and gives true with an empty Out, so a caller that needs data must check for that itself.
bool DecodeHexText(std::string_view Hex, std::string& Out)
{
    Out.clear();
    if (Hex.size() % 2 != 0 || !std::all_of(Hex.begin(), Hex.end(), IsHexDigit)) return false;
    Out = HexTextToStr(Hex);
    return true;
}

std::string UnscrambleServerPassword(std::string_view Scrambled)
{
    if (Scrambled.empty()) return {};
    std::string plain = ScrambleWithMachineId(Scrambled);
    if (plain.size() > kServerPasswordSize) {
        // Cleansing must come before resize, which only shortens the string and would leave the
        // surplus password bytes in its buffer.
        OPENSSL_cleanse(plain.data() + kServerPasswordSize, plain.size() - kServerPasswordSize);
        plain.resize(kServerPasswordSize);
    }
    return plain;
}

namespace {

// The reply's fields are "<key>value</key>", read by key as ExtractTagText
// reads them (the text between the first opening tag and the next closing
// tag), without copying the reply, which holds the server password.
// The opening or closing tag of a key, built by appending (one expression of
// concatenations makes g++ 12 warn falsely about overlapping copies).
std::string Tag(const char* Key, bool Closing)
{
    std::string tag(Closing ? "</" : "<");
    tag.append(Key);
    tag.push_back('>');
    return tag;
}

// A missing opening or closing tag gives an empty string, the same as an empty field; HasField
// tells them apart. With "<status>OK</status>" the opening tag is found at 0, the value starts at
// 8 and the closing tag is at 10, so the result is "OK".
std::string Field(const char* Key, std::string_view Reply)
{
    const std::string open = Tag(Key, false);
    const std::string close = Tag(Key, true);
    const size_t start = Reply.find(open);
    if (start == std::string_view::npos) return {};
    const size_t from = start + open.size();
    const size_t end = Reply.find(close, from);
    if (end == std::string_view::npos) return {};
    return std::string(Reply.substr(from, end - from));
}

bool HasField(const char* Key, std::string_view Reply)
{
    return Reply.find(Tag(Key, false)) != std::string_view::npos;
}

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix)
{
    return Text.size() >= Prefix.size() && Cp1251Upper(Text.substr(0, Prefix.size())) == Cp1251Upper(Prefix);
}

// A text shown as it is: control characters but line breaks and tabs
// become blanks, so nothing in it can steer the window that shows it.
std::string PlainText(std::string_view Text)
{
    std::string out(Text);
    for (char& c : out) {
        // Where char is signed, windows-1251 Cyrillic letters are negative; without the cast they
        // would compare below 0x20 and turn into blanks.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\r' && c != '\n' && c != '\t') c = ' ';
    }
    return out;
}

}  // namespace

void WipeLoginSecret(std::string& Secret)
{
    // clear only sets the length to zero, so the bytes are overwritten first, while size still
    // covers them.
    if (!Secret.empty()) OPENSSL_cleanse(Secret.data(), Secret.size());
    Secret.clear();
}

// ---- Reply -----------------------------------------------------------------

TLoginReply::~TLoginReply()
{
    WipeLoginSecret(ServerPassword);
}

std::string NotMemberLink(std::string_view Url)
{
    if (Url.empty()) return {};
    if (StartsWithNoCase(Url, "http://") || StartsWithNoCase(Url, "https://")) return std::string(Url);
    return "http://" + std::string(Url);
}

TLoginReply ReadLoginReply(std::string_view Reply)
{
    TLoginReply r;
    // Tested before any field is searched; a reply of exactly kMaxLoginReply bytes is still read.
    if (Reply.size() > kMaxLoginReply) {
        r.Outcome = TLoginOutcome::ServerError;
        r.Message = W("Внутренняя ошибка сервера");
        r.LogNote = Format("login reply of %d bytes refused (at most %d)", static_cast<int>(Reply.size()),
                           static_cast<int>(kMaxLoginReply));
        return r;
    }
    // Upper-casing lets "ok" match "OK". A missing status becomes an empty string and ends in the
    // last branch as a server error.
    r.Status = Cp1251Upper(Field("status", Reply));
    if (r.Status == "OK") {
        int id = 0;
        // When the id is not a number, zero or negative, UserId keeps its initial value and the
        // outcome does not change.
        if (TryStrToInt(Field("kyvid", Reply), id) && id > 0)
            r.UserId = static_cast<uint32_t>(id);
        std::string spwd = Field("spwd", Reply);
        std::string scrambled;
        const bool readable = DecodeHexText(spwd, scrambled);
        // Wiped before the result is tested, so the success and failure paths both drop the hex
        // text.
        WipeLoginSecret(spwd);
        // The empty test catches a missing or empty spwd, which DecodeHexText accepts.
        if (!readable || scrambled.empty()) {
            WipeLoginSecret(scrambled);
            r.Outcome = TLoginOutcome::ServerError;
            r.Message = W("Внутренняя ошибка сервера");
            r.LogNote = "login reply with an unreadable server password";
            return r;
        }
        try {
            r.ServerPassword = UnscrambleServerPassword(scrambled);
        } catch (const std::exception& e) {
            WipeLoginSecret(scrambled);
            r.Outcome = TLoginOutcome::ServerError;
            r.Message = W("Внутренняя ошибка сервера");
            r.LogNote = std::string("the machine identifier is not readable: ") + e.what();
            return r;
        }
        WipeLoginSecret(scrambled);
        r.Rights = Field("rights", Reply);
        r.HasWait = HasField("wait", Reply);
        // Tests for the tag, not the value, so an empty wait field still sets HasWait and gets a
        // wait time.
        if (r.HasWait) {
            r.WaitText = PlainText(Field("wait", Reply));
            int seconds = kDefaultLoginWaitSeconds;
            // The default is assigned again so that nothing depends on what a failed conversion
            // left in seconds. After the clamp, "-5" gives 0 and a number above the limit gives
            // kMaxLoginWaitSeconds.
            if (!TryStrToInt(r.WaitText, seconds)) seconds = kDefaultLoginWaitSeconds;
            r.WaitSeconds = std::clamp(seconds, 0, kMaxLoginWaitSeconds);
        }
        r.Outcome = TLoginOutcome::Ok;
        return r;
    }
    if (r.Status == "WAIT") {
        r.Outcome = TLoginOutcome::Wait;
        r.Message = W("Ваша регистрация ожидает подтверждения.") + "\r\n" + W("Повторите попытку позже");
    } else if (r.Status == "WAITRESPONSE") {
        r.Outcome = TLoginOutcome::WaitResponse;
        r.Message = W("Ваша регистрация подтверждена. Серверу требуется некоторое время для актуализации "
                      "информации.") +
                    "\r\n" + W("Повторите попытку через несколько минут");
    } else if (r.Status == "NOTMEMBER") {
        r.Outcome = TLoginOutcome::NotMember;
        const std::string error = Field("errormsg", Reply);
        r.Url = Field("url", Reply);
        // The server's own error text wins over the link; the question to continue is asked only
        // when there is a url and no errormsg.
        if (!error.empty()) {
            // Converted from UTF-8 first, so PlainText checks the windows-1251 bytes that will be
            // shown.
            r.Message = PlainText(utf8_to_cp1251(error));
        } else if (!r.Url.empty()) {
            r.AskToContinue = true;
            // Url keeps the field as received; ContinueUrl is the cleaned form with a scheme.
            r.ContinueUrl = NotMemberLink(PlainText(r.Url));
            r.Message = W("Ваша регистрация не завершена.") + "\r\n" + W("Продолжить регистрацию?");
        } else {
            r.Message = W("Ваша регистрация не завершена");
        }
    } else if (r.Status == "ERROR" || r.Status == "WRONG_PWD") {
        r.Outcome = TLoginOutcome::WrongPassword;
        r.Message = W("Неверно указан пользователь или его пароль");
    } else {
        r.Outcome = TLoginOutcome::ServerError;
        r.Message = W("Внутренняя ошибка сервера");
        r.LogNote = "login reply with an unknown status";
    }
    return r;
}

