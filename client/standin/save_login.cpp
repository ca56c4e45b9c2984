// kyv_save_login: prepares a client's settings file for the demo network,
// as the login window would leave it after a login with "save password":
//
//   kyv_save_login --login NAME --uid N --server-password-file FILE
//                  [--server HOST:PORT] [--auth-url URL] [-INIPATH=FOLDER]
//
// The file holds the 16-byte server password as 32 hex digits. The settings
// file is the client's own (the data folder of $XDG_DATA_HOME, or -DBPATH
// as the client reads it); the saved password is protected with the key of
// $XDG_CONFIG_HOME, so run this with the client's environment. --server
// makes the file's server list that one server; --auth-url sets the login
// service's address. Nothing secret is printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "SDK/UnitPath.h"
#include "platform/core/inifile.h"
#include "session/LoginService.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: kyv_save_login --login NAME --uid N --server-password-file FILE "
                 "[--server HOST:PORT] [--auth-url URL]\n");
    return 2;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

int main(int argc, char** argv)
{
    std::string login, uid_text, password_file, server, auth_url;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The client's own folder switches, read where the client reads them.
        if (a.rfind("-INIPATH=", 0) == 0 || a.rfind("-DBPATH=", 0) == 0)
            continue;
        if (i + 1 >= argc)
            return Usage();
        const std::string v = argv[++i];
        if (a == "--login")
            login = v;
        else if (a == "--uid")
            uid_text = v;
        else if (a == "--server-password-file")
            password_file = v;
        else if (a == "--server")
            server = v;
        else if (a == "--auth-url")
            auth_url = v;
        else
            return Usage();
    }
    char* end = nullptr;
    const unsigned long uid = std::strtoul(uid_text.c_str(), &end, 10);
    if (login.empty() || uid_text.empty() || *end != '\0' || uid == 0 || uid > 0xFFFFFFFFul || password_file.empty())
        return Usage();

    std::ifstream in(password_file, std::ios::binary);
    std::string hex((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' '))
        hex.pop_back();
    bool hex_ok = hex.size() == 32;
    for (char c : hex)
        hex_ok = hex_ok && IsHexDigit(c);
    if (!hex_ok) {
        std::fprintf(stderr, "kyv_save_login: %s does not hold 32 hex digits\n", password_file.c_str());
        return 1;
    }
    std::string password = HexTextToStr(hex);

    TIniFile ini(GetIniFilePath());
    bool ok = true;
    if (!server.empty()) {
        const size_t colon = server.rfind(':');
        if (colon == std::string::npos || colon == 0) {
            std::fprintf(stderr, "kyv_save_login: --server wants HOST:PORT\n");
            return 2;
        }
        ok = ok && ini.WriteString("KYV_Servers", "ServersNumber", "1") &&
             ini.WriteString("KYV_Servers", "Server_1_Host", server.substr(0, colon)) &&
             ini.WriteString("KYV_Servers", "Server_1_Port", server.substr(colon + 1)) &&
             ini.WriteString("KYV_Servers", "Server_1_Actual", "1") &&
             ini.WriteString("KYV_Settings", "AutoSetKyvServers", "0");
    }
    if (!auth_url.empty())
        ok = ok && ini.WriteString("Connecting", "AuthUrl", auth_url);
    ok = ok && SaveLogin(ini, login, password, static_cast<uint32_t>(uid), true);
    WipeLoginSecret(password);
    WipeLoginSecret(hex);
    if (!ok) {
        std::fprintf(stderr, "kyv_save_login: could not write %s\n", GetIniFilePath().c_str());
        return 1;
    }
    return 0;
}
