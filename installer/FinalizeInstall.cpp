// The walk over the client's database files that finishes an installation.
#include "installer/FinalizeInstall.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include "SDK/ADOSimpleBridge.h"
#include "platform/core/cp1251.h"
#include "platform/localdb/localdb.h"

namespace kyvinst {
namespace fs = std::filesystem;

namespace {

constexpr char kHistoryFile[] = "history.mdb";
constexpr char kTaskFile[] = "task.dat";

std::mutex gFilesLock;
std::vector<std::string> gFurtherFiles;

// The file system's form of a windows-1251 path, and back; false when a
// file system name has no windows-1251 form.
std::string ToNative(const std::string& path) { return cp1251_to_utf8(path); }
bool FromNative(const std::string& native, std::string* path) {
    *path = utf8_to_cp1251(native);
    return cp1251_to_utf8(*path) == native;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The names of the sub-folders of a folder (not following symbolic links),
// in byte order. A folder that cannot be listed has none.
std::vector<std::string> SubFolders(const std::string& native) {
    std::vector<std::string> names;
    DIR* dir = opendir(native.c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (lstat((native + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

using TVisited = std::set<std::pair<dev_t, ino_t>>;

int Walk(const std::string& native, const struct stat& self, const std::vector<std::string>& files,
         TVisited& visited, TFinalizeReport* report) {
    // A folder reached twice (a bind mount of a parent) is walked once.
    if (!visited.insert({self.st_dev, self.st_ino}).second) return 0;
    for (const std::string& name : files) {
        const std::string file = native + "/" + ToNative(name);
        struct stat st {};
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string path, reason;
        FromNative(file, &path);
        if (!IndexAndCompactFile(path, &reason)) {
            if (report) {
                report->FailedFile = path;
                report->Reason = reason;
            }
            return -1;
        }
        if (report) ++report->FilesDone;
    }
    for (const std::string& name : SubFolders(native)) {
        const std::string sub = native + "/" + name;
        std::string cp;
        struct stat st {};
        if (!FromNative(sub, &cp) || lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (Walk(sub, st, files, visited, report) < 0) return -1;
    }
    return 0;
}

}  // namespace

void SetFurtherDataFiles(std::vector<std::string> names) {
    std::lock_guard<std::mutex> lock(gFilesLock);
    gFurtherFiles = std::move(names);
}

std::vector<std::string> FurtherDataFiles() {
    std::lock_guard<std::mutex> lock(gFilesLock);
    return gFurtherFiles;
}

std::vector<std::string> FinalizeFileList() {
    std::vector<std::string> list{kHistoryFile};
    for (std::string& name : FurtherDataFiles()) list.push_back(std::move(name));
    list.push_back(kTaskFile);
    return list;
}

int FinalizeInstall(std::string_view folder, TFinalizeReport* report) {
    return FinalizeFolder(std::string(folder), FinalizeFileList(), report);
}

int FinalizeFolder(const std::string& folder, const std::vector<std::string>& files, TFinalizeReport* report) {
    if (report) *report = TFinalizeReport{};
    std::string native = ToNative(folder);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    struct stat st {};
    // The folder given may be a symbolic link; nothing below it is followed.
    if (files.empty() || native.empty() || stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    TVisited visited;
    const int result = Walk(native == "/" ? std::string() : native, st, files, visited, report);
    if (report) report->Result = result;
    return result;
}

bool IndexAndCompactFile(const std::string& path, std::string* reason) {
    const std::string native = ToNative(path);
    struct stat st {};
    if (lstat(native.c_str(), &st) != 0) {
        *reason = Errno("cannot read the file");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = "not a regular file";
        return false;
    }
    if (geteuid() == 0 && st.st_uid != 0) {
        *reason = "owned by user " + std::to_string(st.st_uid) + ", not touched as root";
        return false;
    }
    if (fs::path(native).filename() == kHistoryFile) {
        TADOSimpleBridge bridge(path);
        // A history locked by another process must not hold the walk for
        // the bridge's usual five minutes: the compaction fails after the
        // same short wait.
        bridge.Db().SetBusyTimeout(kLockedDatabaseWaitMs);
        try {
            // When the first statement met another process's lock, the
            // second would only wait as long again.
            if (bridge.Connect() &&
                (bridge.TryExecSQL("CREATE INDEX MSGS_USER_INDEX ON MSGS (USER_ID ASC)", "FinalizeInstall") ||
                 (bridge.GetLastSqlState() & 0xFF) != SQLITE_BUSY))
                bridge.TryExecSQL("CREATE INDEX MSGS_DATE_INDEX ON MSGS (MSG_DATE ASC)", "FinalizeInstall");
        } catch (const std::exception&) {
            // A file the bridge cannot open fails its compaction below.
        }
        bridge.Disconnect();
    }
    try {
        return CompactJetDatabase(path, reason);
    } catch (const std::exception& e) {
        *reason = e.what();
        return false;
    }
}

bool CompactJetDatabase(const std::string& path, std::string* reason) {
    const std::string temp = ToNative(path) + "~";
    std::error_code ec;
    if (fs::symlink_status(temp, ec).type() != fs::file_type::not_found) {
        fs::remove(temp, ec);
        if (ec) {
            *reason = "cannot delete the left-over " + utf8_to_cp1251(temp) + ": " + ec.message();
            return false;
        }
    }
    try {
        localdb::LocalDb::Compact(path, kLockedDatabaseWaitMs);
    } catch (const localdb::TDbError& e) {
        *reason = (e.Code() & 0xFF) == SQLITE_BUSY ? "locked by another process: " + std::string(e.what())
                                                            : std::string(e.what());
        return false;
    }
    return true;
}

}  // namespace kyvinst
