/*
 * Takes a user's login from URL template to stored credential. The template comes from the
 * catalogue or the ini, is filled with the login name and password, and is then fetched either by
 * a job that tries the message servers' gates one after another or by the password check, directly
 * over HTTP. The job leaves the raw reply for its maker to read, while the password check parses
 * it at once and passes the server password on to be saved. Saving scrambles, seals and
 * hex-encodes that password in a section named after the OS user; reading runs the same steps
 * backwards. Since URLs, replies and decoded values all hold secrets, the functions overwrite
 * their working copies once used.
 */
#include "session/LoginService.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/WinHTTP.h"
#include "catalogue/Catalogs.h"
#include "catalogue/Tags.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/inifile.h"
#include "platform/core/stringlist.h"
#include "platform/os/protect.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "session/Account.h"
#include "session/ClientContainer.h"
#include "session/IdBaseClient.h"
#include "session/ProxyInfo.h"

namespace {

constexpr const char* kMainSection = "Main";
constexpr const char* kConnectingSection = "Connecting";

}  // namespace

// ---- URLs ------------------------------------------------------------------

std::string ReplacePlaceholder(std::string_view Text, std::string_view Placeholder, std::string_view Value)
{
    // An empty key would be found at every position without moving the search forward, and the
    // loop below would never end.
    if (Placeholder.empty()) return std::string(Text);
    // The search runs on upper-case copies but the pieces are cut from Text, so the result keeps
    // its letter case. This relies on the upper-case copy having the same length and positions as
    // the original.
    const std::string upper = Cp1251Upper(Text);
    const std::string key = Cp1251Upper(Placeholder);
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t at = upper.find(key, from);
        if (at == std::string::npos) break;
        out.append(Text.substr(from, at - from));
        out.append(Value);
        // The search goes on behind the placeholder in the source text, so an inserted Value is
        // not searched. With "a__X__b" and key "__X__": found at 1, "a" copied, from becomes 6,
        // and "b" is appended after the loop.
        from = at + key.size();
    }
    out.append(Text.substr(from));
    return out;
}

std::string BuildLoginUrl(std::string_view Template, std::string_view Login, std::string_view Password)
{
    // One pass over the template: a value put in is never searched again,
    // so a login name holding "__PWD__" cannot pull the password into it.
    std::string login = UrlEncodeForm(Login);
    // Two hex digits per byte, "Ab" giving "4162", so the password needs no form encoding whatever
    // characters it holds.
    std::string pwd = StrToHexText(Password);
    const std::string platforms = GetPlatformsUrlValue();
    // The entries refer to the local strings instead of copying them, so no further copy of the
    // password arises, and the strings must outlive this array.
    const struct {
        std::string_view key;
        const std::string& value;
    } keys[] = {{"__LOGIN__", login}, {"__PWD__", pwd}, {"__PLATFORMS__", platforms}};
    const std::string upper = Cp1251Upper(Template);
    std::string url;
    size_t i = 0;
    while (i < Template.size()) {
        bool replaced = false;
        for (const auto& k : keys) {
            // compare clips the range at the end of the text, so a placeholder cut off there is
            // merely unequal and its characters are copied as they stand.
            if (upper.compare(i, k.key.size(), k.key) == 0) {
                url.append(k.value);
                i += k.key.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) url.push_back(Template[i++]);
    }
    WipeLoginSecret(pwd);
    return url;
}

std::string BuildServiceUrl(std::string_view Template)
{
    return ReplacePlaceholder(Template, "__PLATFORMS__", GetPlatformsUrlValue());
}

std::string ReadLoginUrl(TBaseCatalogClient* Catalog, TIniFile* Ini, const TLoginUrlKey& Key)
{
    std::string url;
    if (Catalog) {
        try {
            url = ReadSettingValue(Catalog, "REALTY_URLS", Key.SettingKey, "");
        } catch (const std::exception&) {
            // A failing catalogue counts as one without the setting, so the ini still gets its
            // turn. An empty catalogue value falls through in the same way.
            url.clear();
        }
    }
    if (url.empty() && Ini) url = Ini->ReadString(kConnectingSection, Key.IniKey, "");
    return url;
}

// ---- Gate job --------------------------------------------------------------

TWebUrlJob::TWebUrlJob(std::string AUrl, TJobEvent AOnDone) : TJob(std::move(AOnDone)), FUrl(std::move(AUrl))
{
    Name = "WebUrl";
}

TWebUrlJob::~TWebUrlJob()
{
    WipeLoginSecret(FUrl);
}

void TWebUrlJob::Execute(TIdBaseClient* C)
{
    StartTime = GetTickCount64();
    // The gate connection is not encrypted; the frame goes to the socket
    // directly so that no copy of the URL outlives it.
    std::string frame;
    // The length goes first, then the URL's bytes with no terminator: a URL of 300 bytes makes a
    // frame of 304.
    kyv_put_u32(frame, static_cast<uint32_t>(FUrl.size()));
    frame.append(FUrl);
    try {
        C->Socket().WriteAll(frame);
    } catch (...) {
        // The string's destructor would free the bytes without overwriting them, so the failure
        // path needs its own wipe before the exception goes on.
        WipeLoginSecret(frame);
        throw;
    }
    WipeLoginSecret(frame);
    C->Log(Format("<-- URL of %d bytes", static_cast<int>(FUrl.size())));
    try {
        // A true answer ends the job here with no body read and Reply untouched.
        if (ExpectCommand(C, C->ReadCommand(), C_HTTP)) return;
    } catch (...) {
        // The gate closes a refused connection at once, so our answer to its
        // C_ERROR may find the socket gone: the server's error stands.
        if (HasError()) return;
        throw;
    }
    // Read into a local and moved over only when complete, so Reply never holds part of a body.
    std::string body;
    if (!C->ReadCountedBody(body, "HTTP")) {
        SetError(esUser, kJobErrBadFormat);
        return;
    }
    Reply = std::move(body);
}

void TWebUrlJob::Cancel()
{
    FCancelled = true;
    // The connection belongs to DoBackground, which takes FConn back under this lock before
    // freeing it. Holding the lock keeps the object alive during Close.
    std::lock_guard<std::mutex> lock(FConnLock);
    if (FConn) FConn->Socket().Close();
}

void TWebUrlJob::DoBackground()
{
    // Without this the loop would not run at all and the job would end with no error, looking like
    // a success with an empty reply.
    if (Addresses.empty()) {
        SetError(esUser, kJobErrNoServer);
        return;
    }
    for (const TGateAddress& address : Addresses) {
        if (FCancelled) {
            SetError(esUser, kJobErrCancelled);
            return;
        }
        auto conn = std::make_unique<TIdBaseClient>(nullptr);
        conn->Host = address.Host;
        conn->Port = address.Port;
        conn->Socks = address.Socks;
        conn->Protocol = KYV_PROTO_HTTP;
        conn->UserId = 0;
        conn->ClientBuild = ClientBuild;
        {
            // Published before connecting starts, so that Cancel can also reach a connection that
            // is still being made.
            std::lock_guard<std::mutex> lock(FConnLock);
            FConn = conn.get();
        }
        // The previous address may have left its error, which would make the HasError test below
        // reject this attempt even if it succeeds.
        ClearError();
        try {
            if (!conn->ConnectAndLogin()) {
                SetError(conn->LoginErrorKind, conn->LoginErrorCode);
            } else {
                conn->SetCurrentJob(this);
                // From here on only what Execute reports decides whether the attempt counts.
                ClearError();
                Execute(conn.get());
                conn->SetCurrentJob(nullptr);
            }
        } catch (const std::exception& e) {
            conn->SetCurrentJob(nullptr);
            // The exception becomes the job's error instead of leaving the loop, so the next
            // address is still tried.
            SetErrorFromException(e);
        }
        {
            // Must come before the reset below; otherwise Cancel could close a socket of a freed
            // connection.
            std::lock_guard<std::mutex> lock(FConnLock);
            FConn = nullptr;
        }
        conn.reset();
        if (!HasError()) return;
        WriteLog(Format("login gate %s:%d failed: %s", address.Host, address.Port, ErrorText()));
    }
}

std::vector<TGateAddress> GateAddressesOf(TClientContainer* Client)
{
    std::vector<TGateAddress> out;
    if (!Client) return out;
    for (int i = 0; i < Client->ServerCount(); ++i) {
        TIdBaseClient* c = Client->GetServer(i);
        // Entries without a host or a positive port cannot be dialled and are left out, so the
        // result may be shorter than the server list.
        if (!c || c->Host.empty() || c->Port <= 0) continue;
        TGateAddress a{c->Host, c->Port, {}};
        // The session's connections take the proxy settings when they
        // connect; the gate attempt takes them now.
        ApplySocksSettings(a.Socks);
        out.push_back(std::move(a));
    }
    return out;
}

// ---- Saved login -----------------------------------------------------------

std::string LoginSectionName()
{
    // Uid 1000 gives "S-1-22-1-1000"; users who share one ini file thus keep separate logins.
    return "S-1-22-1-" + std::to_string(static_cast<unsigned long>(getuid()));
}

bool SaveLogin(TIniFile& Ini, std::string_view Login, std::string_view ServerPassword, uint32_t UserId, bool Save)
{
    const std::string section = LoginSectionName();
    bool ok = Ini.WriteString(section, "ULast", Login);
    if (!Save) {
        Ini.DeleteKey(section, "ULastID");
        Ini.DeleteKey(section, "SLast");
        return ok;
    }
    // Stays empty when scrambling or sealing throws, and being empty is what tells the code below
    // to store no password.
    std::string sealed;
    try {
        std::string scrambled = ScrambleWithMachineId(ServerPassword);
        sealed = EncodeStoredPassword(scrambled);
        WipeLoginSecret(scrambled);
    } catch (const std::exception& e) {
        WriteLog(std::string("saved login: ") + e.what());
    }
    // The write stands left of && so that it is carried out even after an earlier one failed; ok
    // only gathers the results.
    ok = Ini.WriteString(section, "ULastID", std::to_string(UserId)) && ok;
    if (sealed.empty()) {
        // No per-user key: the password is not kept at all.
        WriteLog("the server password could not be protected and is not saved");
        // A value from an earlier save would otherwise stay beside the new login name and id.
        Ini.DeleteKey(section, "SLast");
        ok = false;
    } else {
        ok = Ini.WriteString(section, "SLast", StrToHexText(sealed)) && ok;
    }
    WipeLoginSecret(sealed);
    // Done whether or not sealing worked, so neither value stays in the section all users share.
    // "ULast" is kept there because ReadSavedLogin falls back to it.
    Ini.DeleteKey(kMainSection, "ULastID");
    Ini.DeleteKey(kMainSection, "SLast");
    return ok;
}

bool ReadSavedLogin(TIniFile& Ini, std::string& Login, std::string& ServerPassword, uint32_t& UserId)
{
    const std::string section = LoginSectionName();
    Login = Ini.ReadString(section, "ULast", "");
    if (Login.empty()) Login = Ini.ReadString(kMainSection, "ULast", "");
    int id = 0;
    // Text that is no number, zero and negative values all give 0: "-5" parses but fails the id >
    // 0 test.
    UserId = TryStrToInt(Ini.ReadString(section, "ULastID", ""), id) && id > 0 ? static_cast<uint32_t>(id) : 0;
    // Emptied before anything can fail, so a false answer never leaves the caller's earlier
    // password in place. Login and UserId are filled in even then.
    WipeLoginSecret(ServerPassword);
    std::string hex = Ini.ReadString(section, "SLast", "");
    std::string stored;
    if (!hex.empty() && DecodeHexText(hex, stored) && !stored.empty()) {
        // An old value is the scrambled password itself; a protected one
        // that cannot be opened (another user's key) gives nothing.
        std::string scrambled = UnprotectText(stored);
        try {
            ServerPassword = UnscrambleServerPassword(scrambled);
        } catch (const std::exception& e) {
            // An unreadable machine identifier is treated like a missing password: it is logged
            // and the function answers false.
            WriteLog(std::string("saved login: ") + e.what());
        }
        WipeLoginSecret(scrambled);
    }
    WipeLoginSecret(stored);
    WipeLoginSecret(hex);
    return !ServerPassword.empty();
}

bool HasSavedPassword(TIniFile& Ini, std::string_view Login)
{
    std::string login, password;
    uint32_t id = 0;
    const bool found = ReadSavedLogin(Ini, login, password, id);
    WipeLoginSecret(password);
    // The password has really been decoded here, so a stored value this user cannot open counts as
    // none. The login name must match exactly, letter case included.
    return found && login == Login;
}

namespace {

TIniFile AppIni()
{
    return TIniFile(cp1251_to_utf8(GetIniFilePath()));
}

}  // namespace

bool SaveLogin(std::string_view Login, std::string_view ServerPassword, uint32_t UserId, bool Save)
{
    TIniFile ini = AppIni();
    return SaveLogin(ini, Login, ServerPassword, UserId, Save);
}

bool ReadSavedLogin(std::string& Login, std::string& ServerPassword, uint32_t& UserId)
{
    TIniFile ini = AppIni();
    return ReadSavedLogin(ini, Login, ServerPassword, UserId);
}

bool HasSavedPassword(std::string_view Login)
{
    TIniFile ini = AppIni();
    return HasSavedPassword(ini, Login);
}

// ---- Password check --------------------------------------------------------

bool CheckPasswordSync(TRegContainer* Container, std::string_view Password, bool Save, std::string& ErrorText,
                       TIniFile* Ini)
{
    ErrorText.clear();
    TTrader* trader = Container ? Container->ActiveTrader() : nullptr;
    if (!trader) {
        ErrorText = W("Не задан пользователь");
        return false;
    }
    // Owns the ini only when the caller gave none; it is declared at this level because Ini is
    // used until the save at the end.
    std::unique_ptr<TIniFile> own;
    if (!Ini) {
        own = std::make_unique<TIniFile>(cp1251_to_utf8(GetIniFilePath()));
        Ini = own.get();
    }
    std::string url = BuildLoginUrl(ReadLoginUrl(Container->CatalogClient(), Ini, kAuthUrlKey), trader->LoginName,
                                    Password);
    TWinHTTP http;
    const TProxyInfo proxy = GetProxyInfo();
    if (proxy.Enabled) {
        http.ProxyHost = proxy.Host;
        http.ProxyPort = static_cast<uint16_t>(proxy.Port);
        http.ProxyKind = static_cast<uint8_t>(proxy.Kind);
        if (proxy.Authenticate) {
            http.ProxyUser = proxy.User;
            http.ProxyPassword = proxy.Password;
        }
    }
    // The download gets the same limit ReadLoginReply applies to the text.
    http.MaxBodyBytes = kMaxLoginReply;
    std::string body;
    const bool fetched = http.Get(url, body);
    // Wiped before the result is looked at, so the failed and the successful fetch are both
    // covered.
    WipeLoginSecret(url);
    if (!fetched) {
        ErrorText = W("При попытке проверить пароль возникла ошибка. ") + http.LastError();
        return false;
    }
    TLoginReply reply = ReadLoginReply(body);
    WipeLoginSecret(body);
    // Waiting, unfinished registration and server errors get the same text as a wrong password;
    // reply.Message is not used.
    if (reply.Outcome != TLoginOutcome::Ok) {
        ErrorText = W("Неверно задан пользователь или его пароль");
        return false;
    }
    // The answer says whether the password was right, so a failed save does not change it.
    SaveLogin(*Ini, trader->LoginName, reply.ServerPassword, reply.UserId, Save);
    return true;
}
