// The note's desktop shortcut: the entry passes desktop-file-validate, and
// the desktop's own launcher (gio) starts the program with the switch
// -EDITNOTE="<number>" whatever characters the paths and the name hold.
#include "IPM/notes/ui/NoteShortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/cp1251.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder that lives as long as the object, so each test or table row works in its own.
// The destructor uses the error_code form of remove_all, because an exception thrown there would
// end the test program.
struct TTemp {
    fs::path Dir;
    TTemp()
    {
        // mkdtemp overwrites the six X with a unique suffix, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kyv-noteshortcut-XXXXXX";
        Dir = mkdtemp(tmpl);
    }
    ~TTemp()
    {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
};

// A missing file reads as an empty string, which is why callers check the size or look for a
// marker instead of testing for an error.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command; its exit code, output in `out`.
int Shell(const std::string& command, std::string& out)
{
    out.clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    // The output is drained to its end before pclose; a child blocked on a full pipe would
    // otherwise never exit.
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    const int rc = pclose(p);
    // pclose gives a wait status, not an exit code: a shell that exits with 3 answers 3, one
    // killed by a signal answers -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Wraps the path in single quotes for the shell. An inner quote closes the string, adds an escaped
// quote and reopens it: a'b becomes 'a'\''b'.
std::string Quoted(const fs::path& p)
{
    std::string out = "'";
    for (char c : p.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool WaitForFile(const fs::path& p)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        if (fs::exists(p, ec) && ReadAll(p).find("END\n") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

TEST(NoteShortcut, FileNameFromNoteName)
{
    // Each of the nine special characters becomes one blank. Only the empty name takes the fixed
    // text; a name of two blanks stays as it is.
    const std::pair<std::string, std::string> rows[] = {
            {"", W("Название не указано")},
            {W("Покупки"), W("Покупки")},
            {"a\\b/c?d:e*f\"g>h<i|j", "a b c d e f g h i j"},
            {"  ", "  "},
    };
    for (const auto& [name, want] : rows)
        EXPECT_EQ(NoteShortcutFileName(name), want) << name;
}

TEST(NoteShortcut, LaunchedEntryPassesTheNoteNumber)
{
    struct TRow {
        const char* Case;
        std::string Program;  // file name of the recording program
        std::string Name;     // windows-1251
        std::string NameValue;  // as the entry writes it (UTF-8, escaped)
        int Id;
        uint8_t Colour;
    };
    // A backslash in the name is expected doubled in the entry, while $, % and backticks stay
    // unchanged. The ids include 2147483647, the largest int.
    const TRow rows[] = {
            {"plain", "kyvcenter", W("Покупки"), "Покупки", 12, 0},
            {"blanks and quotes in the path", "my \"kyv\" center", "a \"b\" c", "a \"b\" c", 2147483647, 3},
            {"shell characters in the path", "k$HOME`x`;(f) #1 &<'>", "50% $x \\ `y`", "50% $x \\\\ `y`", 7, 4},
            {"colour above 4 takes colour 0", "prog", W("Заметка"), "Заметка", 1, 9},
    };
    if (std::system("command -v desktop-file-validate >/dev/null && command -v gio >/dev/null") != 0)
        GTEST_SKIP() << "desktop-file-validate or gio missing";
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Case);
        TTemp tmp;
        const fs::path program = tmp.Dir / row.Program;
        const fs::path record = tmp.Dir / "argv.txt";
        {
            // The inner block closes the stream before the launch: the script must be flushed, and
            // Linux refuses to execute a file that is still open for writing.
            std::ofstream s(program);
            // The script writes its own path and its arguments one per line to a .part file, then
            // renames it, so argv.txt appears only when complete.
            s << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > " << Quoted(record)
              << ".part\necho END >> " << Quoted(record) << ".part\nmv " << Quoted(record) << ".part "
              << Quoted(record) << "\n";
        }
        fs::permissions(program, fs::perms::owner_all);
        const fs::path entry = tmp.Dir / "note.desktop";
        const fs::path icons = tmp.Dir / "icons";
        std::string error;
        ASSERT_TRUE(WriteNoteShortcut(utf8_to_cp1251(entry.string()), program.string(), row.Id, row.Colour,
                                      row.Name, utf8_to_cp1251(icons.string()), error))
                << error;
        EXPECT_EQ(error, "");

        std::string out;
        EXPECT_EQ(Shell("desktop-file-validate " + Quoted(entry), out), 0) << out;
        // The validator can print warnings and still exit with 0, so empty output is the stricter
        // check.
        EXPECT_EQ(out, "") << ReadAll(entry);

        struct stat st {};
        ASSERT_EQ(stat(entry.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = ReadAll(entry);
        EXPECT_NE(text.find("\nName=" + row.NameValue + "\n"), std::string::npos) << text;

        // The icon: the 32-pixel picture of the note's colour.
        const std::string picture = "ZZZ_NOTE_C" + std::to_string(row.Colour > 4 ? 0 : row.Colour) + ".png";
        EXPECT_NE(text.find("\nIcon=" + (icons / picture).string() + "\n"), std::string::npos) << text;
        const std::string png = ReadAll(icons / picture);
        // Guards the substr calls below, which need bytes 16 to 23; a missing picture fails here
        // with size 0.
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(1, 3), "PNG");
        // In a PNG, width and height are big-endian 32-bit numbers at offsets 16 and 20, and 0x20
        // is 32. The explicit length 8 keeps the zero bytes, which would otherwise end the literal
        // at once.
        EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8)) << "32 x 32";

        EXPECT_EQ(Shell("gio launch " + Quoted(entry), out), 0) << out;
        // The launcher may return before the program has written anything, so the record is polled
        // for instead of read directly.
        ASSERT_TRUE(WaitForFile(record)) << text;
        EXPECT_EQ(ReadAll(record), program.string() + "\n-EDITNOTE=\"" + std::to_string(row.Id) + "\"\nEND\n");
    }
}

TEST(NoteShortcut, FailuresLeaveNoEntry)
{
    TTemp tmp;
    const std::string icons = (tmp.Dir / "icons").string();
    std::string error;
    // A folder that does not exist.
    const fs::path missing = tmp.Dir / "no" / "note.desktop";
    EXPECT_FALSE(WriteNoteShortcut(missing.string(), "/bin/true", 5, 1, "n", icons, error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(missing.string() + ".tmp"));
    // The icon folder's name is taken by a file.
    const fs::path blocker = tmp.Dir / "blocker";
    std::ofstream(blocker) << "x";
    const fs::path entry = tmp.Dir / "note.desktop";
    // The previous failure left its text here; without clearing it, the check below would pass
    // even if this call set no error.
    error.clear();
    EXPECT_FALSE(WriteNoteShortcut(entry.string(), "/bin/true", 5, 1, "n", blocker.string(), error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(fs::exists(entry));
    // No program.
    error.clear();
    // The entry's folder exists and the icon path is not blocked here, which leaves the empty
    // program as the reason to refuse.
    EXPECT_FALSE(WriteNoteShortcut(entry.string(), "", 5, 1, "n", icons, error));
    EXPECT_NE(error, "");
}
