#pragma once
// Handing files and links to the desktop: opening documents and links,
// showing a file in the file manager, checking and splitting local paths
// and file: URLs, making a text usable as a file name, shortcuts (symbolic
// links) and the session autostart entry.
//
// Programs are started with argument lists, never through a shell. Text
// that came from other users or servers opens only as an http, https or
// mailto link, or, when it names a local file, after the user confirmed
// it; executables and .desktop files never open from here.
//
// Texts are windows-1251; file names on disk are UTF-8. Paths use "/".
// Any thread, unless a hook says otherwise.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/opener.h"

// ---- paths and names ----------------------------------------------------

// True for an absolute local path ("/..."), also behind "file:"; false for
// texts shorter than 2 characters and for network paths ("//host/...").
bool IsLocalFilePath(std::string_view text);
// Both cleared; after dropping a leading "file:", a path starting with one
// "/" (or a "//host/share" network path) splits into its folder (up to and
// including the last "/") and the name after it. Other texts leave both
// empty.
void SplitLocalFileName(std::string_view text, std::string& name, std::string& folder);
std::string ExtractLocalFileFolder(std::string_view text);
// The text without one trailing path separator.
std::string StripTrailingBackslash(std::string_view text);
// "file:///p" -> "/p/", "file://host/p" -> "//host/p/": "%20" becomes a
// blank and a trailing "/" is added. Other texts come back unchanged.
std::string FileUrlToPath(std::string_view text);
// Every \ / ? : * " > < | becomes a blank; an empty text becomes
// "Название не указано".
std::string MakeValidFileName(std::string_view text);
// The path of an open file descriptor; empty for an empty file or when it
// cannot be read.
std::string GetFileNameFromHandle(int fd);

// ---- opening ------------------------------------------------------------

// Asks the user whether a local file named by outside text may open (GUI
// thread). Without one such files are refused.
using os_confirm_open = std::function<bool(const std::string& path)>;
void SetOpenConfirmation(os_confirm_open confirm);
// Shows a failure to the user (caption, text), for report = true. A
// failure the desktop's opener finds after it started is reported from the
// thread that waited for it, so the reporter hands it to its GUI thread.
using os_shell_reporter = std::function<void(const std::string& caption, const std::string& text)>;
void SetShellErrorReporter(os_shell_reporter reporter);

// Whether the local file may ever be opened from the program: not an
// executable (any execute bit on a regular file) and not a .desktop entry.
bool IsSafeDocument(const std::string& path);

// Opens a file or a link with the desktop's default program. A local file
// (path or file: URL) opens only when IsSafeDocument allows it and, from
// outside, after the confirmation; other outside text only as http, https
// or mailto. With report a failure is shown through the reporter.
bool OpenDocument(const std::string& target, bool report,
                  os_open_origin origin = os_open_origin::own);

// Runs a program with its argument list and waits for it: its exit code,
// -1 when it could not start. Tests replace it (nullptr: the real one);
// answers the runner it replaces.
using os_shell_runner = std::function<int(const std::vector<std::string>& argv)>;
os_shell_runner SetShellRunner(os_shell_runner runner);
// Runs argv through the bound runner (arguments are UTF-8 already).
int RunShellProgram(const std::vector<std::string>& argv);

// Asks the file manager to show the file selected (the FileManager1
// ShowItems call on the session bus). False when no file manager answered.
bool SelectFileInExplorer(const std::string& path);
// Shows a local file in the file manager: selected when select is set and
// the file manager can, else its folder opens. A text that is no local
// path goes to OpenDocument.
bool ShowFileInExplorer(const std::string& path, bool select, bool report);

// ---- shortcuts and autostart ----------------------------------------------

// Makes folder/linkName a symbolic link to target (a trailing ".lnk" of
// linkName, any case, is dropped; an existing link of that name is
// replaced, any other file is not). linkFile := its path, or empty on
// failure. Symbolic links carry no arguments and no icon.
void CreateShortcut(const std::string& target, const std::string& folder,
                    const std::string& linkName, std::string& linkFile);

// The session autostart entry ($XDG_CONFIG_HOME/autostart/<name>.desktop,
// else ~/.config/autostart): written with the command line argv when on,
// removed when off. Answers success; error gets the reason.
// Whether that entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false).
bool AutostartEntryEnabled(const std::string& name);
bool WriteAutostartEntry(const std::string& name, bool on, const std::vector<std::string>& argv,
                         std::string& error);
// The Exec= value of argv, quoted as desktop entries want.
std::string DesktopExecLine(const std::vector<std::string>& argv);
