#pragma once
// The client's side of the login web service: the request URL, the job that
// fetches it through a message server's HTTP gate, the reading of the
// service's reply, the saved login of the current user and the synchronous
// password check of the settings dialog.
//
// The login URL carries the password and the reply carries the server
// password ("spwd"): neither ever reaches a log, and the decoded passwords
// are wiped when their holders end.
//
// Threads: the pure functions may run on any thread. TWebUrlJob is made on
// the GUI thread, runs its attempts on the delivery thread and comes back
// to the GUI thread. The saved-login functions and CheckPasswordSync belong
// to the GUI thread. Texts are windows-1251.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "session/Jobs.h"
#include "session/LoginReply.h"
#include "session/TcpSocket.h"

class TBaseCatalogClient;
class TClientContainer;
class TIdBaseClient;
class TIniFile;
class TRegContainer;

// ---- URLs ------------------------------------------------------------------

// Every occurrence of Placeholder in Text, compared ignoring letter case,
// replaced by Value.
std::string ReplacePlaceholder(std::string_view Text, std::string_view Placeholder, std::string_view Value);
// The login URL: "__LOGIN__" becomes the form-encoded login name, "__PWD__"
// the password as two upper-case hex digits per byte, "__PLATFORMS__" the
// empty text (letter case of the placeholders ignored). The answer carries
// the password: callers wipe it after use and never log it.
std::string BuildLoginUrl(std::string_view Template, std::string_view Login, std::string_view Password);
// The password-restore and registration URLs: "__PLATFORMS__" replaced.
std::string BuildServiceUrl(std::string_view Template);

// Setting keys of the three addresses: the catalogue's "REALTY_URLS" key
// and the key of section "Connecting" of the application ini.
struct TLoginUrlKey {
    const char* SettingKey;
    const char* IniKey;
};
inline constexpr TLoginUrlKey kAuthUrlKey{"auth_url", "AuthUrl"};
inline constexpr TLoginUrlKey kPwdRestoreUrlKey{"pwdrestore_url", "pwdrestore_url"};
inline constexpr TLoginUrlKey kRegUrlKey{"reg_url", "RegUrl"};

// The address: the catalogue setting when the client has it (Catalog may be
// nullptr), else the ini's value (Ini may be nullptr: empty then).
std::string ReadLoginUrl(TBaseCatalogClient* Catalog, TIniFile* Ini, const TLoginUrlKey& Key);

// ---- Gate job --------------------------------------------------------------

// One server address the gate is tried at.
struct TGateAddress {
    std::string Host;
    int Port = 0;
    TSocksInfo Socks;
};

// Fetches a URL through a message server's HTTP gate. DoBackground (the
// delivery thread) tries the addresses in order on stand-alone connections
// (protocol 1, user 0) until one succeeds or Cancel is called; the job ends
// with the error of its last attempt (client error 8 with no address).
class TWebUrlJob : public TJob {
public:
    TWebUrlJob(std::string AUrl, TJobEvent AOnDone = nullptr);
    // Wipes the URL (it carries the password).
    ~TWebUrlJob() override;

    // Sends the URL's length and the URL without a command byte, expects
    // C_HTTP and reads its counted body into Reply.
    void Execute(TIdBaseClient* Connection) override;
    // Runs the attempts (delivery thread).
    void DoBackground() override;
    // Any thread: stops the attempts; a connection being made or read is
    // closed.
    void Cancel();
    bool Cancelled() const { return FCancelled.load(); }

    std::vector<TGateAddress> Addresses;  // set on the GUI thread before hand-over
    uint32_t ClientBuild = 1;
    std::string Reply;
    const std::string& Url() const { return FUrl; }

private:
    std::string FUrl;  // never logged
    std::atomic<bool> FCancelled{false};
    std::mutex FConnLock;
    TIdBaseClient* FConn = nullptr;  // the attempt's connection, guarded by FConnLock
};

// The session's server addresses (GUI thread): each connection's host and
// port in order, with the process-wide SOCKS settings; empty for no client.
std::vector<TGateAddress> GateAddressesOf(TClientContainer* Client);

// ---- Saved login -----------------------------------------------------------

// The section of the current user: "S-1-22-1-" and the user's uid.
std::string LoginSectionName();

// Writes "ULast"; with Save also "ULastID" and "SLast" (the server password
// scrambled with the machine identifier, protected for the current user,
// as hex digits) and deletes both from "Main"; without Save deletes both
// from the user's section. False when a value could not be written or the
// password could not be protected (then no password is stored).
bool SaveLogin(TIniFile& Ini, std::string_view Login, std::string_view ServerPassword, uint32_t UserId,
               bool Save);
// Reads the saved login: "ULast" (else from "Main"), "ULastID" (0 when
// missing), "SLast" decoded to the plain server password (an old value of
// plain hex digits is read too). True when a server password was found.
bool ReadSavedLogin(TIniFile& Ini, std::string& Login, std::string& ServerPassword, uint32_t& UserId);
// "ULast" equals Login and "SLast" is not empty.
bool HasSavedPassword(TIniFile& Ini, std::string_view Login);

// The same on the application ini file (GetIniFilePath).
bool SaveLogin(std::string_view Login, std::string_view ServerPassword, uint32_t UserId, bool Save);
bool ReadSavedLogin(std::string& Login, std::string& ServerPassword, uint32_t& UserId);
bool HasSavedPassword(std::string_view Login);


// ---- Password check --------------------------------------------------------

// With an active account: fetches the login URL built from the account's
// login name and Password directly (TWinHTTP) and waits. "OK": saves the
// login with the returned user id and server password (Save) and answers
// true. Other replies: "Неверно задан пользователь или его пароль"; a
// failed fetch: "При попытке проверить пароль возникла ошибка. " and the
// HTTP error; no account: "Не задан пользователь". Ini is where the login
// is saved and the URL read (nullptr: the application ini).
bool CheckPasswordSync(TRegContainer* Container, std::string_view Password, bool Save, std::string& ErrorText,
                       TIniFile* Ini = nullptr);
