// Paths and names, what may open, the file manager call, shortcuts and
// the autostart entry.

#include "platform/os/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/cp1251.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under the test's temporary directory.
struct TTempDir {
    fs::path Path;
    TTempDir()
    {
        char tmpl[] = "/tmp/kyv_shell_XXXXXX";
        // Each TTempDir owns its own folder and removes it in the destructor, so paths taken from
        // it are good only during its lifetime.
        Path = mkdtemp(tmpl);
    }
    ~TTempDir() { fs::remove_all(Path); }
    std::string File(const std::string& name, const std::string& body, fs::perms perms) const
    {
        fs::path p = Path / name;
        // The temporary stream closes here, before the mode is set, so a file can be written first
        // and then made read-only.
        std::ofstream(p) << body;
        fs::permissions(p, perms);
        return p.string();
    }
};

TEST(ShellPaths, LocalPathsAndSplitting)
{
    struct Row {
        const char* text;
        bool local;
        const char* folder;
        const char* name;
    };
    // Being local and having a folder part are separate answers: "//server/share/f" is not local
    // yet still splits. The "file:" prefix is matched without regard to case and dropped, so
    // "FILE:/home/u/x" gives "/home/u/" and "x".
    const Row rows[] = {
        {"", false, "", ""},
        {"/", false, "/", ""},  // shorter than 2, yet a folder
        {"/a", true, "/", "a"},
        {"/home/u/log.txt", true, "/home/u/", "log.txt"},
        {"FILE:/home/u/x", true, "/home/u/", "x"},
        {"file:///home/u/x", false, "", ""},  // only "file:" is dropped
        {"//server/share/f", false, "//server/share/", "f"},
        {"relative/x", false, "", ""},
        {"http://h/x", false, "", ""},
        {"/home/u/dir/", true, "/home/u/dir/", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(IsLocalFilePath(r.text), r.local);
        // Junk in both outputs shows that they are overwritten even when the result is empty.
        std::string name = "junk", folder = "junk";
        SplitLocalFileName(r.text, name, folder);
        EXPECT_EQ(folder, r.folder);
        EXPECT_EQ(name, r.name);
        EXPECT_EQ(ExtractLocalFileFolder(r.text), r.folder);
    }
    // Only one slash goes at each call, so "/a/b//" keeps its other one.
    EXPECT_EQ(StripTrailingBackslash("/a/b//"), "/a/b/");
    EXPECT_EQ(StripTrailingBackslash(""), "");
}

TEST(ShellPaths, FileUrlsAndFileNames)
{
    struct Url {
        const char* url;
        const char* path;
    };
    const Url urls[] = {
        {"file:///home/u/My%20Files/a.txt", "/home/u/My Files/a.txt/"},
        {"FILE:///tmp/", "/tmp/"},
        {"file://server/share", "//server/share/"},
        {"http://x/y", "http://x/y"},
        {"file:/x", "file:/x"},
    };
    for (const Url& u : urls) {
        SCOPED_TRACE(u.url);
        EXPECT_EQ(FileUrlToPath(u.url), u.path);
    }
    struct Name {
        std::string text, valid;
    };
    // Each forbidden character becomes one blank, so nine of them give nine blanks, and a colon
    // followed by a blank leaves two. The default name is used only for empty input.
    const Name names[] = {
        {"", W("Название не указано")},
        {"\\/?:*\"><|", "         "},  // blanks, not the default name
        {W("Отчёт: май/июнь"), W("Отчёт  май июнь")},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.text);
        EXPECT_EQ(MakeValidFileName(n.text), n.valid);
    }
}

TEST(ShellPaths, NameOfAnOpenFile)
{
    TTempDir dir;
    const std::string full = dir.File("data.log", "x", fs::perms::owner_read);
    const std::string empty = dir.File("empty.log", "", fs::perms::owner_read);
    int fd = open(full.c_str(), O_RDONLY);
    EXPECT_EQ(GetFileNameFromHandle(fd), full);
    close(fd);
    fd = open(empty.c_str(), O_RDONLY);
    // The descriptor is valid, but a file without content yields no name, the same result as for
    // -1 below.
    EXPECT_EQ(GetFileNameFromHandle(fd), "");
    close(fd);
    EXPECT_EQ(GetFileNameFromHandle(-1), "");
}

class ShellOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reporter holds a pointer to this fixture, and the hooks are shared by the whole
        // program. TearDown therefore clears them before the object goes, so later tests cannot
        // call into it.
        SetShellErrorReporter([this](const std::string& caption, const std::string&) {
            Reports.push_back(caption);
        });
    }
    void TearDown() override
    {
        SetOpenConfirmation(nullptr);
        SetShellErrorReporter(nullptr);
        SetShellRunner(nullptr);
    }
    std::vector<std::string> Reports;
    std::vector<std::string> Asked;
    // Destroyed with the fixture and so after TearDown; the files stay in place for the whole test
    // body.
    TTempDir Dir;
};

TEST_F(ShellOpen, WhatMayOpen)
{
    const std::string doc = Dir.File("note.txt", "hi", fs::perms::owner_read | fs::perms::owner_write);
    const std::string exe = Dir.File("run.sh", "#!/bin/sh\n", fs::perms::owner_all);
    // The capitals in the suffix check that desktop entries are recognised without regard to case.
    const std::string entry = Dir.File("app.DESKTOP", "[Desktop Entry]\n", fs::perms::owner_read);
    struct Row {
        const char* name;
        std::string target;
        os_open_origin origin;
        bool confirm;     // the user's answer
        bool opened;
        std::string argument;  // what the opener got
        bool asked;
    };
    // Origin decides who is asked: own files open without a question, outside files need a yes,
    // and outside web links pass without one. Executables and desktop entries stay shut for both
    // origins, and the question is not even put, so a yes cannot open them.
    const Row rows[] = {
        {"own document", doc, os_open_origin::own, false, true, doc, false},
        {"own document as URL", "file://" + doc, os_open_origin::own, false, true, doc, false},
        {"outside file, confirmed", doc, os_open_origin::outside, true, true, doc, true},
        {"outside file, declined", doc, os_open_origin::outside, false, false, "", true},
        {"executable never", exe, os_open_origin::own, true, false, "", false},
        {"desktop entry never", entry, os_open_origin::own, true, false, "", false},
        {"outside executable not even asked", exe, os_open_origin::outside, true, false, "", false},
        {"outside web link", "https://example.org/a", os_open_origin::outside, false, true,
         "https://example.org/a", false},
        {"outside other scheme", "smb://h/x", os_open_origin::outside, true, false, "", false},
        {"leading dash", "--help", os_open_origin::own, true, false, "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Asked.clear();
        Reports.clear();
        // Set anew for each row, because the hook refers to that row's answer.
        SetOpenConfirmation([&](const std::string& path) {
            Asked.push_back(path);
            return r.confirm;
        });
        // Takes the place of the real launcher while in scope; one for each row keeps the call
        // lists apart.
        os_open_recorder rec;
        EXPECT_EQ(OpenDocument(r.target, true, r.origin), r.opened);
        if (r.opened) {
            ASSERT_EQ(rec.calls().size(), 1u);
            // The target is the last argument, after the name of the opener, and the URL form has
            // already become a plain path.
            EXPECT_EQ(rec.calls()[0].back(), r.argument);
            EXPECT_TRUE(Reports.empty());
        } else {
            EXPECT_TRUE(rec.calls().empty());
            // Each refusal gives exactly one report, a declined question included.
            EXPECT_EQ(Reports.size(), 1u);
        }
        EXPECT_EQ(!Asked.empty(), r.asked);
    }
    // Without a confirmation hook outside files stay shut; no report asked.
    SetOpenConfirmation(nullptr);
    os_open_recorder rec;
    Reports.clear();
    // With false as the second argument the refusal is silent, so the report list has to stay
    // empty.
    EXPECT_FALSE(OpenDocument(doc, false, os_open_origin::outside));
    EXPECT_TRUE(rec.calls().empty());
    EXPECT_TRUE(Reports.empty());
}

TEST_F(ShellOpen, ShowFileSelectsThroughTheFileManagerElseOpensTheFolder)
{
    // The blank and the comma in the name are there for the encoding check below.
    const std::string file = Dir.File("a b,c.txt", "x", fs::perms::owner_read);
    const std::string folder = Dir.Path.string() + "/";
    struct Row {
        const char* name;
        bool select;
        int managerExit;  // -1: dbus-send could not start
        bool asksManager;
        bool opensFolder;
    };
    // The opener is the fallback: exit 0 from dbus-send ends the matter, while 1 or -1 leads on to
    // opening the folder. Without a selection the file manager is not asked at all.
    const Row rows[] = {
        {"selected by the file manager", true, 0, true, false},
        {"no file manager: the folder", true, 1, true, true},
        {"no dbus-send: the folder", true, -1, true, true},
        {"no selection wanted", false, 0, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::vector<std::string>> runs;
        SetShellRunner([&](const std::vector<std::string>& argv) {
            runs.push_back(argv);
            return r.managerExit;
        });
        os_open_recorder rec;
        // Every row succeeds as a whole, since a failed selection still ends with the folder
        // shown.
        EXPECT_TRUE(ShowFileInExplorer(file, r.select, true));
        ASSERT_EQ(runs.size(), r.asksManager ? 1u : 0u);
        if (r.asksManager) {
            EXPECT_EQ(runs[0][0], "dbus-send");
            // Positions 6 and 7 are the method and its argument, so adding or dropping a dbus-send
            // option before them shifts these checks.
            EXPECT_EQ(runs[0][6], "org.freedesktop.FileManager1.ShowItems");
            // One list item: the comma and the blank are encoded.
            EXPECT_EQ(runs[0][7], "array:string:file://" + Dir.Path.string() + "/a%20b%2Cc.txt");
        }
        ASSERT_EQ(rec.calls().size(), r.opensFolder ? 1u : 0u);
        if (r.opensFolder) {
            // The folder alone is opened, with its closing slash and without the file name.
            EXPECT_EQ(rec.calls()[0].back(), folder);
        }
    }
    // Not a local path: an ordinary document open.
    os_open_recorder rec;
    EXPECT_TRUE(ShowFileInExplorer("https://example.org/", true, false));
    ASSERT_EQ(rec.calls().size(), 1u);
    EXPECT_EQ(rec.calls()[0].back(), "https://example.org/");
}

TEST(ShellShortcut, SymbolicLinks)
{
    TTempDir dir;
    const std::string target = dir.File("prog", "x", fs::perms::owner_all);
    const std::string folder = dir.Path.string();
    struct Row {
        const char* name;
        std::string folder, link;
        std::string file;  // expected link file, empty: failure
    };
    // The rows share one folder and their order counts: the third needs the link made by the first
    // in order to replace it. "prog" is the target itself, a real file, and must not be
    // overwritten.
    const Row rows[] = {
        {"plain", folder, "KYV", folder + "/KYV"},
        {"extension dropped once", folder + "/", "Center.LNK", folder + "/Center"},
        {"replaces its own link", folder, "KYV", folder + "/KYV"},
        {"no folder", "", "KYV", ""},
        {"never a real file", folder, "prog", ""},
        {"no slash in the name", folder, "a/b", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string linkFile = "junk";
        CreateShortcut(target, r.folder, r.link, linkFile);
        // An empty linkFile is how failure is told, so the junk has to be cleared in that case
        // too.
        EXPECT_EQ(linkFile, r.file);
        if (!r.file.empty()) {
            EXPECT_TRUE(fs::is_symlink(r.file));
            EXPECT_EQ(fs::read_symlink(r.file).string(), target);
        }
    }
    // Shows that the "prog" row left the program file in place and did not turn it into a link to
    // itself.
    EXPECT_FALSE(fs::is_symlink(target));
}

TEST(ShellAutostart, EntryWrittenAndRemoved)
{
    TTempDir dir;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer; saved itself is later tested only
    // for null.
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", dir.Path.c_str(), 1);
    std::string error;
    // The arguments cover the quoting cases: plain words, a blank, a percent sign, and a double
    // quote with a dollar sign.
    const std::vector<std::string> argv = {"/opt/kyv/kyvcenter", "-INIPATH", "/home/u/My Files/",
                                           "50%", "a\"b$c"};
    ASSERT_TRUE(WriteAutostartEntry("kyvcenter", true, argv, error)) << error;
    const fs::path file = dir.Path / "autostart" / "kyvcenter.desktop";
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // A blank forces quotes, and a percent sign is doubled because it starts a field code in Exec.
    // Inside quotes, " and $ take a backslash, which is doubled again by the escaping of string
    // values, so a"b$c is stored with two backslashes before each of them.
    EXPECT_NE(text.str().find("\nExec=/opt/kyv/kyvcenter -INIPATH \"/home/u/My Files/\" 50%% "
                              "\"a\\\\\"b\\\\$c\"\n"),
              std::string::npos)
        << text.str();
    // The entry is readable and writable by its owner only, with no execute bit.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A line break inside an argument would end the Exec line early and let the rest count as a
    // new key, so the call fails and gives a reason.
    EXPECT_FALSE(WriteAutostartEntry("kyvcenter", true, {"/x", "a\nb"}, error));
    EXPECT_FALSE(error.empty());
    // The arguments are the valid ones from above, so only the name can be the cause: with its
    // slash it would lead out of the autostart folder.
    EXPECT_FALSE(WriteAutostartEntry("../x", true, argv, error));
    // Removal needs only the name; the argument list may be empty.
    ASSERT_TRUE(WriteAutostartEntry("kyvcenter", false, {}, error)) << error;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(WriteAutostartEntry("kyvcenter", false, {}, error));  // already gone
    if (saved)
        setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
