/*
 * Turns one note into a launcher: a small desktop entry that starts the program on that note, plus
 * the PNG icon the entry names. The steps run in a fixed order: choose the embedded picture for
 * the colour, make the icon folder, write the icon, and last write the entry. An entry is
 * therefore not written when its icon could not be. Both files go through the same
 * write-and-rename helper, and each failing step fills the error text and ends the call.
 */
#include "IPM/notes/ui/NoteShortcut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "SDK/gui/ProgramResources.h"
#include "platform/core/cp1251.h"
#include "platform/os/shell.h"

namespace {

// Writes the bytes to path through a temporary file renamed over it, so a
// failure leaves no half-written file behind.
bool WriteWhole(const std::string& path, std::string_view bytes, std::string& error)
{
    const std::string tmp = path + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // A short write counts as a failure and is not resumed. errno is kept at once, because the
    // close that follows may change it.
    const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    const int saved = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        error = std::strerror(written ? EIO : (saved ? saved : EIO));
        unlink(tmp.c_str());
        return false;
    }
    // The temporary file sits beside the target, so the rename stays on one file system and
    // replaces an older file in one step.
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// A desktop entry's string value: line breaks and backslashes escaped.
std::string EntryValue(std::string_view utf8)
{
    std::string out;
    for (char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string NoteShortcutFileName(const std::string& noteName) { return MakeValidFileName(noteName); }

bool WriteNoteShortcut(const std::string& file, const std::string& program, int id, uint8_t colour,
                       const std::string& noteName, const std::string& iconFolder, std::string& error)
{
    error.clear();
    if (file.empty() || program.empty()) {
        error = "no file or program";
        return false;
    }
    // Colours above 4 take picture 0: colour 7 gives ZZZ_NOTE_C0.
    const std::string picture = "ZZZ_NOTE_C" + std::to_string(colour > 4 ? 0 : colour);
    const std::string_view png = FindProgramResource(TResourceKind::Icon, picture + "_32");
    if (png.empty()) {
        error = "no picture " + picture;
        return false;
    }
    std::string folder = cp1251_to_utf8(iconFolder);
    // Trailing slashes go, but a lone "/" stays: "/data/notes//" becomes "/data/notes".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Only the last folder level is made, so its parent must exist; a folder already there is
    // fine.
    if (folder.empty() || (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)) {
        error = folder.empty() ? "no icon folder" : std::strerror(errno);
        return false;
    }
    const std::string icon = folder + "/" + picture + ".png";
    if (!WriteWhole(icon, png, error))
        return false;
    // The value is quoted as one argument: -EDITNOTE="12" reaches the
    // program with its quotes, as the command line parser expects.
    const std::string exec = DesktopExecLine({utf8_to_cp1251(program), "-EDITNOTE=\"" + std::to_string(id) + "\""});
    std::string name = cp1251_to_utf8(noteName);
    if (name.empty())
        name = cp1251_to_utf8(NoteShortcutFileName(noteName));
    const std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + EntryValue(name) +
                             "\nExec=" + exec + "\nIcon=" + EntryValue(icon) + "\nTerminal=false\n";
    return WriteWhole(cp1251_to_utf8(file), text, error);
}
