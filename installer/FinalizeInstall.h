#pragma once
// Finishing an installation: under a folder, every listed database file of
// the client (the message history first, the task database last) is given
// the indexes the message history needs and is compacted, folder by
// folder, depth first.
//
// Paths are windows-1251 text, as the system's file names are. A walk may
// run from any thread; the list of further data files is shared by the
// process and guarded.

#include <string>
#include <string_view>
#include <vector>

namespace kyvinst {

// How long a compaction waits for another connection's write lock.
inline constexpr int kLockedDatabaseWaitMs = 5000;

// What a walk did.
struct TFinalizeReport {
    int Result = 0;          // 0: walked to the end; -1: stopped at a file
    int FilesDone = 0;       // files indexed (where it applies) and compacted
    std::string FailedFile;  // the file the walk stopped at
    std::string Reason;      // why it could not be compacted (English)
};

// The further data files the installer names (bare file names), handled
// between "history.mdb" and "task.dat". Empty until set.
void SetFurtherDataFiles(std::vector<std::string> names);
std::vector<std::string> FurtherDataFiles();
// "history.mdb", the further data files, "task.dat".
std::vector<std::string> FinalizeFileList();

// Walks `folder` with FinalizeFileList. A folder that does not exist (or
// an empty text) is nothing to do: 0.
int FinalizeInstall(std::string_view folder, TFinalizeReport* report = nullptr);

// In `folder`, each listed name that is a regular file there is indexed and
// compacted in list order; then each sub-folder, in name order, is walked
// the same way. The first file that cannot be compacted ends the whole walk
// with -1 (nothing after it is touched); else 0. Symbolic links are neither
// followed nor compacted, and no folder is walked twice. Entries whose
// names have no windows-1251 form are left alone (the client cannot have
// made them). The folder itself may be given through a symbolic link.
int FinalizeFolder(const std::string& folder, const std::vector<std::string>& files,
                   TFinalizeReport* report = nullptr);

// For a file named exactly "history.mdb": the two indexes of MSGS through
// the local database bridge, errors ignored (also that of an index that is
// there already). Then the compaction. True when it was compacted; false
// with *reason set otherwise (also for anything but a regular file, a
// symbolic link included). Run as root, a file owned by another user is
// not touched at all (false): SQLite would leave files of root's beside it
// that the client could not open.
bool IndexAndCompactFile(const std::string& path, std::string* reason);

// A left-over "<path>~" of an earlier run is deleted first (a symbolic link
// so named is removed, not its target); when it cannot be, false and
// nothing is compacted. Then the file is compacted in place. False with
// *reason on any failure, the file then holding its original content.
bool CompactJetDatabase(const std::string& path, std::string* reason);

}  // namespace kyvinst
