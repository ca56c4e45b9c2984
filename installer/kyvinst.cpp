// The functions an installer calls by name in libkyvinst.so. They take and
// answer 32-bit integers and zero-terminated 8-bit (windows-1251) texts, and
// no exception ever leaves them. Nothing runs when the library is loaded or
// unloaded. The version script kyvinst.map keeps every other symbol local.
#include <cstdint>
#include <cstdio>
#include <exception>

#include "installer/FinalizeInstall.h"
#include "installer/IconGroups.h"
#include "platform/core/cp1251.h"

#define KYVINST_EXPORT extern "C" __attribute__((visibility("default")))

// The 0-based position of the icon group `name` in the module's table; 0
// when absent, for a missing module and for anything but such a module.
KYVINST_EXPORT int32_t GetResICO(const char* module, const char* name) {
    if (!module || !name) return 0;
    try {
        return kyvinst::GetResIcoIndex(module, name);
    } catch (...) {
        return 0;
    }
}

// Indexes and compacts the client's databases under the folder. 0 when the
// walk went to its end (also for a folder that does not exist), -1 when a
// database could not be compacted: the walk stopped there, and the reason
// goes to standard error, where the installer keeps what its steps print.
// The second argument is accepted and not used.
KYVINST_EXPORT int32_t FinalizeInstall(const char* folder, int32_t /*reserved*/) {
    try {
        kyvinst::TFinalizeReport report;
        const int result = kyvinst::FinalizeInstall(folder ? folder : "", &report);
        if (result < 0)
            std::fprintf(stderr, "kyvinst: %s: %s\n", cp1251_to_utf8(report.FailedFile).c_str(),
                         cp1251_to_utf8(report.Reason).c_str());
        return result;
    } catch (...) {
        return -1;
    }
}

// Nothing to do on Linux: the forum subscriptions live on the server.
KYVINST_EXPORT int32_t RemoveForumSubscribeForAllUsers(int32_t /*reserved*/) { return 0; }
