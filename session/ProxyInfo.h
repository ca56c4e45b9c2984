#pragma once
// The process-wide proxy settings of the server session. The hub fills them
// from the settings file; the session's connections and the update download
// read them when they connect.
//
// Written by the GUI thread, read by worker threads: callers take a copy
// (GetProxyInfo) and replace the whole value (SetProxyInfo), both under one
// lock, so a reader never sees half of an update.

#include <string>

// Proxy kinds as the settings store them.
inline constexpr int kProxySocks4 = 0;
inline constexpr int kProxySocks5 = 1;
inline constexpr int kProxyHttp = 2;

struct TProxyInfo {
    bool Enabled = false;       // connect through the proxy
    bool Authenticate = false;  // send User and Password to it
    int Port = 0;
    std::string Host;
    std::string User;
    std::string Password;       // plain; never logged
    int Kind = kProxySocks4;    // kProxySocks4, kProxySocks5 or kProxyHttp
};

// A copy of the current settings. Any thread.
TProxyInfo GetProxyInfo();
// Replaces the settings. Any thread (the hub, on the GUI thread).
void SetProxyInfo(const TProxyInfo& info);
