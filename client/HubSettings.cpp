/*
 * Opens a local database with its failure handling and loads the servers, proxy and list colours
 * from the settings file. Opening runs in stages, each needing the one before: the folder exists,
 * the folder is accessible, the bridge connects, and only a file of unrecognised format goes on to
 * the repair dialogue. Reading the servers empties the session's list, then fills it either from
 * the catalogue content or from the ini file, both passing through one validity check. The proxy
 * and the colours are process-wide state, and a setting absent from the file falls back to a
 * default or to its current value.
 */
#include "client/HubSettings.h"

#include <exception>
#include <filesystem>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "catalogue/Tags.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/inifile.h"
#include "platform/core/stringlist.h"
#include "platform/os/protect.h"
#include "session/ProxyInfo.h"

namespace fs = std::filesystem;

namespace {

const std::string kCrLf = "\r\n";

// Name of a database kind in the messages.
std::string KindName(int kind)
{
    // kDbCatalog has no case of its own: 0 and any number not listed get the catalogue wording.
    switch (kind) {
        case kDbRegistration: return W("регистрации");
        case kDbHistory: return W("истории");
        case kDbTask: return W("задач");
        default: return W("каталогов");
    }
}

// What the user is told when a repair failed but the database opens again.
std::string KindTextAfterFailedRepair(int kind)
{
    switch (kind) {
        case kDbRegistration:
            return W("Отремонтировать базу не удалось. Для восстановления проведите повторную регистрацию.");
        case kDbHistory: return W("История будет восстановлена автоматически");
        case kDbTask: return W("Отремонтировать не удалось. Все выставленные задачи будут восстановлены автоматически.");
        default: return W("База данных каталогов будет восстановлена автоматически");
    }
}

std::string AppCloses() { return W("Приложение закрывается."); }

// Connect that answers false for an exception too.
bool ConnectQuietly(TADOSimpleBridge& bridge)
{
    // Turns a throwing Connect into a plain false, so the repair branch can test the result
    // without its own handlers.
    try {
        return bridge.Connect();
    } catch (const std::exception&) {
        return false;
    }
}

// The damaged-file branch: ask, repair, connect again.
bool OfferRepair(TADOSimpleBridge& bridge, int kind, IHubPrompt& prompt)
{
    const std::string name = KindName(kind);
    // The bridge's error text is taken before Repair runs, so the question shows the failure that
    // led here.
    const std::string question = bridge.LastError() + "." + kCrLf + W("База данных ") + name +
                                 W(" повреждена. Пробовать отремонтировать?");
    if (!prompt.AskYesNo(question)) {
        WriteLog(W("Пользователь отказался ремонтировать базу данных ") + name + ". " + AppCloses());
        return false;
    }
    // After a successful repair the outcome of the reconnect is the answer.
    if (bridge.Repair()) return ConnectQuietly(bridge);
    WriteLog(bridge.LastError() + ".");
    // A failed repair does not settle the matter: the connection is tried once more, and if it
    // opens the user learns how the lost data comes back and start-up goes on.
    if (ConnectQuietly(bridge)) {
        ShowErrorAndLog(prompt, KindTextAfterFailedRepair(kind));
        return true;
    }
    ShowErrorAndLog(prompt, W("Нет возможности восстановить базу данных ") + name + ". " + AppCloses());
    return false;
}

// A whole decimal number (optional sign, 32 bits); raises EConvertError
// like the settings readers of the catalogue content expect.
int StrToIntStrict(const std::string& text)
{
    int n = 0;
    if (!TryStrToInt(text, n))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return n;
}

void AddServerIfValid(IServerList& servers, bool actual, const std::string& host, int port, const std::string& name)
{
    // Port 0 doubles as "not set", since it is the default of the ini reader, so an entry without
    // a port is dropped here.
    if (actual && !host.empty() && port != 0) servers.AddServer(host, port, name);
}

// The servers of the catalogue's "KYV_SERVERS" element. A server whose
// entry cannot be read is skipped; a count that is not a number ends the
// list silently.
void AddAutomaticServers(std::string_view content, IServerList& servers)
{
    try {
        // A bad count raises before the loop starts, so no server is added from this content.
        const int count = StrToIntStrict(GetTagValue("Count", content));
        WriteLogFmt(W("Применяем автоматические настройки серверов. Количество %d"), count);
        // Entries are numbered from 1: a count of 2 reads ip_1, port_1, name_1 and then ip_2,
        // port_2, name_2. A zero or negative count adds nothing.
        for (int n = 1; n <= count; ++n) {
            // The inner handler keeps a failure local: with three entries and "abc" as port_2,
            // servers 1 and 3 are still added.
            try {
                const std::string num = std::to_string(n);
                const std::string host = GetTagValue("ip_" + num, content);
                const int port = StrToIntStrict(GetTagValue("port_" + num, content));
                const std::string name = GetTagValue("name_" + num, content);
                AddServerIfValid(servers, true, host, port, name);
            } catch (const EConvertError&) {
                // this server's entry is unreadable: skipped
            }
        }
    } catch (const EConvertError&) {
    }
}

void AddFileServers(TIniFile& ini, IServerList& servers)
{
    const int count = ini.ReadInteger("KYV_Servers", "ServersNumber", 0);
    WriteLogFmt(W("Применяем пользовательские настройки серверов. Количество %d"), count);
    for (int n = 1; n <= count; ++n) {
        const std::string host = ini.ReadString("KYV_Servers", Format("Server_%d_Host", n), "");
        const int port = ini.ReadInteger("KYV_Servers", Format("Server_%d_Port", n), 0);
        // An entry without the flag counts as active; only an explicit false value switches it
        // off.
        const bool actual = ini.ReadBool("KYV_Servers", Format("Server_%d_Actual", n), true);
        // The ini file gives no display name, so the host serves as the name too.
        AddServerIfValid(servers, actual, host, port, host);
    }
}

void ReadProxySettings(TIniFile& ini)
{
    // Starts from the current proxy, because fields not read below keep their values: a disabled
    // proxy changes only Enabled, and one without authentication leaves User and Password as they
    // were.
    TProxyInfo proxy = GetProxyInfo();
    proxy.Enabled = ini.ReadBool("Connecting", "ConnectingUseProxy", false);
    if (proxy.Enabled) {
        const std::string type = ini.ReadString("Connecting", "ConnectionType", "Socks4");
        // The match on "Socks4" is exact, while HTTP is searched for anywhere in the upper-cased
        // text, so "Https" selects the HTTP kind. Any other text means SOCKS5.
        if (type == "Socks4")
            proxy.Kind = kProxySocks4;
        else if (Cp1251Upper(type).find("HTTP") != std::string::npos)
            proxy.Kind = kProxyHttp;
        else
            proxy.Kind = kProxySocks5;
        proxy.Host = ini.ReadString("Connecting", "ProxyAdres", "");
        proxy.Port = ini.ReadInteger("Connecting", "ProxyPort", 0);
        proxy.Authenticate = ini.ReadBool("Connecting", "ProxyAuth", false);
        if (proxy.Authenticate) {
            proxy.User = ini.ReadString("Connecting", "ProxyLogin", "");
            // Older versions kept the password in the clear; it is still read.
            proxy.Password = UnprotectText(ini.ReadString("Connecting", "ProxyPasswd", ""));
        }
    }
    SetProxyInfo(proxy);
}

}  // namespace

void ShowErrorAndLog(IHubPrompt& prompt, const std::string& text)
{
    // Logged first, so the text is already recorded while the box waits for the user.
    WriteLog(text, 0);
    prompt.ShowError(text);
}

bool OpenLocalDatabase(TADOSimpleBridge& bridge, int kind, IHubPrompt& prompt)
{
    const std::string& file = bridge.FileName();
    const size_t slash = file.rfind('/');
    // The folder keeps its trailing slash: "data/5/x.db" gives "data/5/". A bare file name gives
    // an empty folder, which the checks below treat as "./".
    const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    const fs::path folder_fs(cp1251_to_utf8(folder.empty() ? std::string("./") : folder));
    // With an error code the filesystem calls report failure here instead of throwing past the
    // message to the user.
    std::error_code ec;
    if (!fs::is_directory(folder_fs, ec)) {
        fs::create_directories(folder_fs, ec);
        // The folder is tested again rather than trusting the return value of create_directories,
        // which is false also when nothing had to be created.
        if (ec || !fs::is_directory(folder_fs, ec)) {
            ShowErrorAndLog(prompt, W("Нет возможности создать папку \"") + folder + W("\". Обратитесь к администратору. ") +
                                        kCrLf + AppCloses());
            return false;
        }
    }
    std::string access_error;
    if (!CheckFolderAccess(folder.empty() ? std::string("./") : folder, &access_error)) {
        ShowErrorAndLog(prompt, W("Отсутствуют права на папку \"") + folder + W("\". Обратитесь к администратору. ") +
                                    kCrLf + AppCloses());
        return false;
    }
    // Connect has three outcomes: true ends the work, false is reported and ends it without a
    // repair offer, and an exception is logged and falls through to the format test below.
    try {
        if (bridge.Connect()) return true;
        ShowErrorAndLog(prompt, bridge.LastError() + "." + kCrLf + AppCloses());
        return false;
    } catch (const std::exception&) {
        WriteLog(bridge.GetErrorsText(), 0);
    }
    if (bridge.IsUnrecognizedFormat()) return OfferRepair(bridge, kind, prompt);
    // The task database tells the user why the program closes.
    if (kind == kDbTask)
        ShowErrorAndLog(prompt, bridge.LastError() + "." + kCrLf + AppCloses());
    else
        WriteLog(bridge.LastError() + "." + kCrLf + AppCloses());
    return false;
}

bool ReadServerSettings(TIniFile& ini, std::string_view kyvServersContent, IServerList& servers)
{
    // Clearing first makes a repeated call replace the list instead of adding duplicates.
    servers.ClearServers();
    const bool automatic = ini.ReadBool("KYV_Settings", "AutoSetKyvServers", true);
    // With the automatic setting on but empty content, the ini servers are used and the function
    // still returns true: the result is the setting, not the source used.
    if (automatic && !kyvServersContent.empty())
        AddAutomaticServers(kyvServersContent, servers);
    else
        AddFileServers(ini, servers);
    ReadProxySettings(ini);
    servers.SetClientBuild(GetProgramBuildNumber());
    return automatic;
}

TListColors& ListColors()
{
    // Built on the first call with the defaults of TListColors; callers share this one object
    // through the reference.
    static TListColors colors;
    return colors;
}

void ReadColorSettings(TIniFile& ini, TListColors& colors)
{
    // Pairs an ini key with a pointer to member, so one loop serves all the fields; a further
    // colour needs only its field and a row here.
    struct TKey {
        const char* key;
        TColor TListColors::*field;
    };
    static constexpr TKey kKeys[] = {
        {"COLOR_EVEN_LINE", &TListColors::EvenLine},
        {"COLOR_ODD_LINE", &TListColors::OddLine},
        {"COLOR_MSG_RCV_1_HOUR", &TListColors::MsgRcv1Hour},
        {"COLOR_MSG_RCV_2_HOUR", &TListColors::MsgRcv2Hour},
        {"COLOR_MSG_RCV_4_HOUR", &TListColors::MsgRcv4Hour},
        {"COLOR_MSG_RCV_8_HOUR", &TListColors::MsgRcv8Hour},
    };
    for (const TKey& k : kKeys) {
        TColor& value = colors.*k.field;
        // The current colour is turned into text as the default, so a missing key converts back to
        // the same value. Since the assignment comes last, a text that raises leaves its own
        // colour untouched.
        value = StringToColor(ini.ReadString("Colors", k.key, ColorToString(value)));
    }
}
