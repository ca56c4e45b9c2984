/*
 * Keeps one process-wide value behind a mutex, both built on first use, so calls during static
 * initialisation find them ready.
 */
#include "session/ProxyInfo.h"

#include <mutex>

namespace {

std::mutex& ProxyLock()
{
    static std::mutex lock;
    return lock;
}

TProxyInfo& ProxyValue()
{
    static TProxyInfo value;
    return value;
}

}  // namespace

TProxyInfo GetProxyInfo()
{
    std::lock_guard<std::mutex> lock(ProxyLock());
    return ProxyValue();
}

void SetProxyInfo(const TProxyInfo& info)
{
    std::lock_guard<std::mutex> lock(ProxyLock());
    ProxyValue() = info;
}
