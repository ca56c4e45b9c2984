// Files and links to the desktop: paths, opening, the file manager,
// shortcuts and the autostart entry.

#include "platform/os/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/core/cp1251.h"

// posix_spawnp takes the child's environment as an argument; passing this one lets started
// programs inherit the variables of this process.
extern char** environ;

namespace {

// Guards the three hooks below. Each is copied out under the lock and called after its release, so
// a hook that blocks, or that sets a hook itself, does not deadlock on this non-recursive mutex.
std::mutex g_hooks_lock;
os_confirm_open g_confirm;
os_shell_reporter g_reporter;
os_shell_runner g_runner;

// How long the file manager may take to answer the ShowItems call.
constexpr int kFileManagerTimeoutMs = 3000;

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// The suffix must be lower case too, since the tail of the text goes through StartsWithNoCase.
bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           StartsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view DropFilePrefix(std::string_view text)
{
    if (text.size() >= 2 && StartsWithNoCase(text, "file:"))
        text.remove_prefix(5);
    return text;
}

// Starts argv[0] from PATH with stdout and stderr on /dev/null and waits.
int RunAndWait(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return -1;
    // The pointers borrow from argv, which outlives the spawn. The list must end with a null
    // pointer, and the const_cast only satisfies the signature of posix_spawnp.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The error comes back as the return value, not in errno, so rc alone tells whether a child
    // exists to wait for.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // A signal may interrupt the wait. Retrying on EINTR keeps the exit status from being lost and
    // the child from staying a zombie.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A child killed by a signal has no exit code and answers -1, the same as a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every program this file starts itself goes through here, so a bound runner sees the call in
// place of a real process.
int Run(const std::vector<std::string>& argv)
{
    os_shell_runner runner;
    {
        std::lock_guard<std::mutex> g(g_hooks_lock);
        runner = g_runner;
    }
    return runner ? runner(argv) : RunAndWait(argv);
}

void Report(bool report, const std::string& caption, const std::string& text)
{
    if (!report)
        return;
    os_shell_reporter reporter;
    {
        std::lock_guard<std::mutex> g(g_hooks_lock);
        reporter = g_reporter;
    }
    if (reporter)
        reporter(caption, text);
}

// A file URI of a local path: UTF-8, everything but unreserved characters
// and "/" percent-encoded (a comma too, which would split dbus-send's list).
std::string PathToFileUri(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : cp1251_to_utf8(path)) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += char(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// The local path a target names, or empty when it names none.
std::string LocalTargetPath(const std::string& target)
{
    if (StartsWithNoCase(target, "file:"))
        return StripTrailingBackslash(FileUrlToPath(target));
    return IsLocalFilePath(target) ? target : std::string();
}

}  // namespace

// ---- paths and names ----------------------------------------------------

bool IsLocalFilePath(std::string_view text)
{
    if (text.size() < 2)
        return false;
    text = DropFilePrefix(text);
    // The size test guards text[1]: after "file:" is dropped, a lone "/" may be left, and that
    // counts as local.
    return !text.empty() && text[0] == '/' && (text.size() < 2 || text[1] != '/');
}

void SplitLocalFileName(std::string_view text, std::string& name, std::string& folder)
{
    name.clear();
    folder.clear();
    text = DropFilePrefix(text);
    // Exactly two leading slashes followed by something else make a network path; "//" alone and
    // "///x" fit neither case and leave both results empty.
    const bool network = text.size() > 2 && text[0] == '/' && text[1] == '/' && text[2] != '/';
    const bool local = !text.empty() && text[0] == '/' && (text.size() < 2 || text[1] != '/');
    if (!network && !local)
        return;
    // Both accepted forms start with "/", so a slash is always found. "/home/u/a.txt" gives
    // "/home/u/" and "a.txt"; a path ending in "/" gives an empty name.
    const size_t slash = text.rfind('/');
    folder = std::string(text.substr(0, slash + 1));
    name = std::string(text.substr(slash + 1));
}

std::string ExtractLocalFileFolder(std::string_view text)
{
    std::string name, folder;
    SplitLocalFileName(text, name, folder);
    return folder;
}

std::string StripTrailingBackslash(std::string_view text)
{
    if (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return std::string(text);
}

std::string FileUrlToPath(std::string_view text)
{
    std::string path;
    if (StartsWithNoCase(text, "file:///"))
        path = std::string(text.substr(7));  // keeps the root "/"
    else if (StartsWithNoCase(text, "file://"))
        path = std::string(text.substr(5));  // "//host/..."
    else
        return std::string(text);
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        // "%20" is the only escape decoded; others stay as written. Near the end compare sees
        // fewer than three characters and does not match, so a cut-off "%2" is copied through.
        if (path.compare(i, 3, "%20") == 0) {
            out += ' ';
            i += 2;
        } else {
            out += path[i];
        }
    }
    if (out.empty() || out.back() != '/')
        out += '/';
    return out;
}

std::string MakeValidFileName(std::string_view text)
{
    if (text.empty())
        return W("Название не указано");
    std::string out(text);
    // strchr also finds the terminating zero of its list, so a zero byte in the text would count
    // as a match without the second test. "a/b:c" becomes "a b c".
    for (char& c : out)
        if (std::strchr("\\/?:*\"><|", c) && c != '\0')
            c = ' ';
    return out;
}

std::string GetFileNameFromHandle(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0)
        return {};
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink does not terminate the buffer, so the text is built from the returned length.
    const ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    return utf8_to_cp1251(std::string_view(buf, size_t(n)));
}

// ---- opening ------------------------------------------------------------

void SetOpenConfirmation(os_confirm_open confirm)
{
    std::lock_guard<std::mutex> g(g_hooks_lock);
    g_confirm = std::move(confirm);
}

void SetShellErrorReporter(os_shell_reporter reporter)
{
    std::lock_guard<std::mutex> g(g_hooks_lock);
    g_reporter = std::move(reporter);
}

os_shell_runner SetShellRunner(os_shell_runner runner)
{
    std::lock_guard<std::mutex> g(g_hooks_lock);
    // The old runner is handed back so that a caller can bind it again when done.
    os_shell_runner old = std::move(g_runner);
    g_runner = std::move(runner);
    return old;
}

int RunShellProgram(const std::vector<std::string>& argv) { return Run(argv); }

bool IsSafeDocument(const std::string& path)
{
    // The ending is checked before the disk, so a .desktop name is refused whether or not the file
    // exists.
    if (EndsWithNoCase(path, ".desktop"))
        return false;
    struct stat st;
    if (stat(cp1251_to_utf8(path).c_str(), &st) != 0)
        return true;  // nothing there: the opener reports it
    // stat follows symbolic links, so a link is judged by the file it leads to. Only regular files
    // are tested, because on a folder the execute bits mean the right to enter it.
    return !(S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)));
}

bool OpenDocument(const std::string& target, bool report, os_open_origin origin)
{
    const std::string local = LocalTargetPath(target);
    // The desktop's opener may find no program for the target only after
    // it started; that failure is told as a failed start would be.
    const auto failed = [report, target](const std::string& /*opened*/) {
        Report(report, W("Открыть ") + target,
               W("Открыть ") + target + "\r\n\r\n" + W("Не удалось открыть документ."));
    };
    bool ok = false;
    if (!target.empty() && target[0] == '-') {
        ok = false;  // would read as an option
    } else if (!local.empty()) {
        os_confirm_open confirm;
        {
            std::lock_guard<std::mutex> g(g_hooks_lock);
            confirm = g_confirm;
        }
        // The order matters: a refused file never reaches the user as a question, own targets skip
        // the question, and without a hook an outside file is refused.
        const bool allowed = IsSafeDocument(local) &&
                             (origin == os_open_origin::own || (confirm && confirm(local)));
        // The origin question is settled above, so the opener gets the path as the program's own.
        // In the other branch the real origin is passed on, as nothing has been decided there yet.
        ok = allowed && os_open_document(local, os_open_origin::own, failed);
    } else {
        ok = os_open_document(target, origin, failed);
    }
    if (!ok)
        failed(target);
    return ok;
}

bool SelectFileInExplorer(const std::string& path)
{
    // With --print-reply dbus-send waits for the answer, so its exit code shows whether a file
    // manager took the call. The URI list is split at commas, which is why the path must be
    // encoded first.
    const std::vector<std::string> argv = {
        "dbus-send",
        "--session",
        "--print-reply",
        "--reply-timeout=" + std::to_string(kFileManagerTimeoutMs),
        "--dest=org.freedesktop.FileManager1",
        "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1.ShowItems",
        "array:string:" + PathToFileUri(path),
        "string:",
    };
    return Run(argv) == 0;
}

bool ShowFileInExplorer(const std::string& path, bool select, bool report)
{
    std::string name, folder;
    SplitLocalFileName(path, name, folder);
    if (folder.empty())
        return OpenDocument(path, report);
    // A failed selection is not reported; control falls through to opening the folder. An empty
    // name, from a path ending in "/", goes there directly.
    if (select && !name.empty() && SelectFileInExplorer(folder + name))
        return true;
    const bool ok = os_open_document(folder, os_open_origin::own);
    if (!ok)
        Report(report, W("Открыть ") + folder,
               W("Открыть ") + folder + "\r\n\r\n" + W("Не удалось открыть папку."));
    return ok;
}

// ---- shortcuts and autostart ----------------------------------------------

void CreateShortcut(const std::string& target, const std::string& folder,
                    const std::string& linkName, std::string& linkFile)
{
    // Cleared first, so every early return below answers failure.
    linkFile.clear();
    if (folder.empty() || linkName.empty() || target.empty())
        return;
    std::string name = linkName;
    // "Chat.LNK" becomes "Chat"; a name of only ".lnk" becomes empty and is refused. A name with
    // "/" is refused as well, since the link could land outside the folder.
    if (EndsWithNoCase(name, ".lnk"))
        name.resize(name.size() - 4);
    if (name.empty() || name.find('/') != std::string::npos)
        return;
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += name;
    const std::string utf8 = cp1251_to_utf8(path);
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone is still found and replaced;
    // stat would report nothing there and symlink would then fail.
    if (lstat(utf8.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return;  // never replaces a real file
        if (unlink(utf8.c_str()) != 0)
            return;
    }
    // The disk gets UTF-8 names, while the caller gets the windows-1251 path.
    if (symlink(cp1251_to_utf8(target).c_str(), utf8.c_str()) == 0)
        linkFile = path;
}

// Desktop entries quote an argument with reserved characters in double
// quotes, with \ " ` $ escaped inside; the value then escapes each
// backslash once more, and a literal "%" is written "%%".
std::string DesktopExecLine(const std::vector<std::string>& argv)
{
    static const char kReserved[] = " \t\"'\\><~|&;$*?#()`";
    std::string line;
    for (const std::string& arg : argv) {
        const std::string utf8 = cp1251_to_utf8(arg);
        std::string quoted;
        // An empty argument must be quoted, or it would vanish from the command line.
        const bool quote = utf8.empty() || utf8.find_first_of(kReserved) != std::string::npos;
        for (char c : utf8) {
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
                quoted += '\\';
            quoted += c;
        }
        if (quote)
            quoted = '"' + quoted + '"';
        std::string escaped;
        for (char c : quoted) {
            if (c == '\\')
                escaped += "\\\\";
            else if (c == '%')
                escaped += "%%";
            else
                escaped += c;
        }
        if (!line.empty())
            line += ' ';
        line += escaped;
    }
    return line;
}

namespace {

// $XDG_CONFIG_HOME, else ~/.config; empty without either.
std::string ConfigFolder()
{
    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules ask, and HOME is tried
    // instead.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config";
    return {};
}

}  // namespace

bool AutostartEntryEnabled(const std::string& name)
{
    const std::string dir = ConfigFolder();
    if (dir.empty() || name.empty() || name.find('/') != std::string::npos)
        return false;
    std::ifstream in(dir + "/autostart/" + cp1251_to_utf8(name) + ".desktop");
    if (!in)
        return false;
    std::string line;
    bool entry = false;
    // Lines are compared whole and case-sensitively. A switch-off line ends the search at once;
    // otherwise the file counts only if it has the group header.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "[Desktop Entry]")
            entry = true;
        else if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return entry;
}

bool WriteAutostartEntry(const std::string& name, bool on, const std::vector<std::string>& argv,
                         std::string& error)
{
    error.clear();
    std::string dir = ConfigFolder();
    if (dir.empty()) {
        error = "no configuration folder";
        return false;
    }
    if (name.empty() || name.find('/') != std::string::npos) {
        error = "bad entry name";
        return false;
    }
    dir += "/autostart";
    const std::string file = dir + "/" + cp1251_to_utf8(name) + ".desktop";
    // Switching off needs no command, so this comes before the argv checks. An entry that is
    // already gone counts as removed.
    if (!on) {
        if (unlink(file.c_str()) != 0 && errno != ENOENT) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }
    if (argv.empty()) {
        error = "no command";
        return false;
    }
    // A line break in an argument would end the Exec line and let the rest be read as another key;
    // DesktopExecLine does not escape it.
    for (const std::string& a : argv)
        for (unsigned char c : a)
            if (c < 0x20 || c == 0x7F) {
                error = "control character in the command";
                return false;
            }
    // The result is ignored because the folder usually exists; if it is really missing, the next
    // mkdir fails and gives the reason.
    std::string parent = dir.substr(0, dir.rfind('/'));
    mkdir(parent.c_str(), 0700);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::strerror(errno);
        return false;
    }
    // Written beside the target and renamed over it, so a reader finds the old entry or the
    // complete new one. rename needs both on the same file system.
    const std::string tmp = file + ".tmp";
    {
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        const std::string text = "[Desktop Entry]\nType=Application\nName=" + cp1251_to_utf8(name) +
                                 "\nExec=" + DesktopExecLine(argv) +
                                 "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
        // A short write counts as failure. errno is taken before close and unlink can change it,
        // and EIO stands in when it is zero.
        const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        const int saved = errno;
        close(fd);
        if (!written) {
            unlink(tmp.c_str());
            error = std::strerror(saved ? saved : EIO);
            return false;
        }
    }
    if (rename(tmp.c_str(), file.c_str()) != 0) {
        // The reason is read before unlink, which may set errno again.
        error = std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
