#pragma once
// Two duties of the hub that deal with files beside the client: opening a
// local database so the application can run on it (or telling the user why
// it cannot), and reading the application settings file kyv-center.ini:
// the server list and proxy into the server session, and the six list
// colours of the main window.
//
// The hub's dialogs and the session's server list are reached through the
// small interfaces below, which the GUI layer and the client container
// implement. GUI thread only: OpenLocalDatabase shows modal dialogs.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/color.h"

class TADOSimpleBridge;
class TIniFile;

// The hub's dialogs.
class IHubPrompt {
public:
    virtual ~IHubPrompt() = default;
    // The error message box (text windows-1251).
    virtual void ShowError(const std::string& text) = 0;
    // An error-type question with the buttons yes and no; true for yes.
    virtual bool AskYesNo(const std::string& text) = 0;
};

// The server session's list of server connections.
class IServerList {
public:
    virtual ~IServerList() = default;
    // Disconnects and removes every server connection.
    virtual void ClearServers() = 0;
    // Adds one connection with its host, port and display name.
    virtual void AddServer(const std::string& host, int port, const std::string& name) = 0;
    // The client build number the session reports to the server.
    virtual void SetClientBuild(uint16_t build) = 0;
};

// Local database kinds; the number selects the texts of OpenLocalDatabase.
inline constexpr int kDbCatalog = 0;
inline constexpr int kDbRegistration = 1;
inline constexpr int kDbHistory = 2;
inline constexpr int kDbTask = 3;

// Logs the text at level 0 and shows it in the error box.
void ShowErrorAndLog(IHubPrompt& prompt, const std::string& text);

// Opens the bridge's database: makes its folder when missing, proves the
// folder can be written and read, connects (creating the file from its
// script when missing) and offers to repair a damaged file. False, after
// telling the user (or logging the refusal to repair), means the caller
// ends the application.
bool OpenLocalDatabase(TADOSimpleBridge& bridge, int kind, IHubPrompt& prompt);

// Reads the server list and the proxy from the settings file: the servers
// from `kyvServersContent` (the content of the catalogue's settings element
// "KYV_SERVERS") when "AutoSetKyvServers" is on and the content is not
// empty, else from the section "KYV_Servers"; the proxy into the
// process-wide TProxyInfo; the client build into the session. Answers the
// "AutoSetKyvServers" value, which the hub keeps.
bool ReadServerSettings(TIniFile& ini, std::string_view kyvServersContent, IServerList& servers);

// The six list colours of the main window: process-wide values, set at
// program start to the defaults below and overwritten from the settings
// file by ReadColorSettings. GUI thread.
struct TListColors {
    TColor EvenLine = 0xF2F2F2;
    TColor OddLine = 0xE4E4E4;
    TColor MsgRcv1Hour = 0x0000FF;
    TColor MsgRcv2Hour = 0xAD5AFF;
    TColor MsgRcv4Hour = 0xEF00EF;
    TColor MsgRcv8Hour = 0xCEA5DE;
};
TListColors& ListColors();

// Reads the six colours from the section "Colors", each defaulting to its
// current value. A text that is not a colour raises EConvertError (the
// colours read before it keep their new values).
void ReadColorSettings(TIniFile& ini, TListColors& colors);
