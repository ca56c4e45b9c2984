// A connection host for the tests: it gives the login, takes every
// greeting, and records log lines, errors and disconnect notices.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "session/IdBaseClient.h"

namespace kyvsession {

// Callbacks store what they receive under one mutex, so they may arrive on a different thread from
// the test's. The login fields and Activate are read without that lock, so set them before a
// connection starts using the host.
class TTestHost : public TConnectionHost {
public:
    uint32_t HostUserId() override { return UserId; }
    std::string HostCredential() override { return Credential; }
    uint32_t HostClientBuild() override { return ClientBuild; }
    bool ActivateClient(TIdBaseClient*) override { return Activate; }
    void RcvHello(TIdBaseClient*, TIdJob*, uint32_t W3, uint32_t, uint32_t W5) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A later greeting overwrites these two words; the fourth argument is dropped.
        HelloW3 = W3;
        HelloW5 = W5;
    }
    void ClientError(TIdBaseClient*, TErrorKind Kind, int Code) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Errors.push_back({Kind, Code});
    }
    void ClientDisconnected(TIdBaseClient*) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++Disconnects;
    }
    void WriteLog(const std::string& Text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Lines.push_back(Text);
    }
    // Every log line joined by newlines.
    std::string AllLog()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string s;
        // The last line gets a newline too: "a" and "b" give "a\nb\n", and an empty log gives "".
        for (const std::string& l : Lines) s += l + "\n";
        return s;
    }

    uint32_t UserId = 10000;
    std::string Credential;
    uint32_t ClientBuild = 1;
    bool Activate = true;

    // Zero before any greeting, so a greeting carrying zeros looks the same as none.
    uint32_t HelloW3 = 0, HelloW5 = 0;
    // Public and unlocked for direct reads: look at the records only once callbacks can no longer
    // run. AllLog takes the lock itself.
    std::vector<std::pair<TErrorKind, int>> Errors;
    int Disconnects = 0;
    std::vector<std::string> Lines;

private:
    std::mutex mutex_;
};

}  // namespace kyvsession
