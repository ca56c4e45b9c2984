// The older version's notes file beside the history database: what is
// imported as a note, what is refused with the file kept, and a store that
// fails keeping the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "IPM/notes/ControlNotepad.h"
#include "IPM/notes/tests/notes_fixture.h"
#include "platform/core/cp1251.h"

namespace {

namespace fs = std::filesystem;

// Writes a MyNotes.rtf into the history folder, calls Rebind so that the controller looks for it,
// and checks the note list, the NOTES table and whether the file is still there. An import that
// succeeds leaves one note numbered 0 and removes the file. A refused or failed one leaves no note
// and keeps the file. Import happens only while the user has no notes, so tests that import
// repeatedly must clear the table first.
class NoteImportTest : public NotesFixture {
protected:
    fs::path File() const { return fs::path(h_.Dir) / "MyNotes.rtf"; }
    void Write(const std::string& bytes)
    {
        // Binary mode keeps NULs and line ends as given. The stream closes when the function
        // returns, so the bytes are on disk before Rebind looks.
        std::ofstream out(File(), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Content(int id)
    {
        uint8_t kind = 0;
        std::string content;
        c_->LoadNoteContent(id, kind, content);
        return content;
    }
};

TEST_F(NoteImportTest, FilesTakenAsNotes)
{
    const std::string rtf = W("{\\rtf1\\ansi\\ansicpg1251 {\\b Важное} \\'e0\\par}");
    // Content is what must be stored. The length 12 is explicit because a C string would end at
    // the first NUL; both NULs are dropped, leaving "plain text". A file of exactly the maximum
    // size is still taken, and "{\rt" is too short for an RTF opening, so it counts as plain text.
    struct Case {
        std::string Bytes;
        uint8_t Kind;
        std::string Content;
    } cases[] = {
        {rtf, kNoteRtf, rtf},
        {std::string("plain\0 text\0", 12) + W(" и ещё"), kNotePlain, "plain text" + W(" и ещё")},
        {std::string(kOldNotesMaxSize, 'a'), kNotePlain, std::string(kOldNotesMaxSize, 'a')},
        {"{\\rt", kNotePlain, "{\\rt"},
    };
    for (const Case& c : cases) {
        // The row of the previous case would otherwise stop the next import.
        db_->ExecSQL("DELETE FROM NOTES");
        Write(c.Bytes);
        Rebind();
        ASSERT_EQ(c_->Notes().Count(), 1) << c.Bytes.size();
        TOneNote* n = c_->Notes()[0];
        EXPECT_EQ(n->Id, 0);
        EXPECT_EQ(n->Name, W("Мои заметки (из старой версии)"));
        EXPECT_EQ(n->State, kNoteToCreate);
        // The size of the stored content, without the dropped NULs, not that of the file.
        EXPECT_EQ(n->Size, static_cast<int>(c.Content.size()));
        EXPECT_EQ(h_.Value("SELECT NT_CNTTYPE FROM NOTES WHERE NT_ID=0"), std::to_string(c.Kind));
        EXPECT_EQ(h_.Value("SELECT NT_STATE FROM NOTES WHERE NT_ID=0"), "1");
        EXPECT_EQ(Content(0), c.Content);
        EXPECT_FALSE(fs::exists(File())) << "the file goes once its row is stored";
    }
}

TEST_F(NoteImportTest, FilesRefusedAreKept)
{
    // Each case builds its own path, since a folder or a link cannot be made by writing bytes.
    struct Case {
        const char* What;
        std::function<void(const fs::path&)> Make;
    } cases[] = {
        {"empty", [](const fs::path& f) { std::ofstream(f, std::ios::binary).flush(); }},
        {"only NULs", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << std::string(5, '\0'); }},
        {"too large",
         [](const fs::path& f) { std::ofstream(f, std::ios::binary) << std::string(kOldNotesMaxSize + 1, 'a'); }},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }},
        {"a link",
         [](const fs::path& f) {
             // The target holds RTF of a kind that is imported elsewhere, so the refusal can come
             // only from the link.
             std::ofstream(f.parent_path() / "real.rtf", std::ios::binary) << "{\\rtf1 x}";
             fs::create_symlink(f.parent_path() / "real.rtf", f);
         }},
    };
    for (const Case& c : cases) {
        // Removes a file, a folder or a link alike; for a link the target stays.
        fs::remove_all(File());
        c.Make(File());
        Rebind();
        EXPECT_EQ(c_->Notes().Count(), 0) << c.What;
        EXPECT_EQ(h_.Count("NOTES"), 0) << c.What;
        // symlink_status looks at the link itself, so the check does not pass merely because the
        // target exists.
        EXPECT_TRUE(fs::exists(fs::symlink_status(File()))) << c.What;
    }
}

TEST_F(NoteImportTest, AFailingStoreKeepsTheFile)
{
    Write("{\\rtf1 kept}");
    // Aborts each insert into NOTES, so the file is read but its row cannot be stored.
    db_->ExecSQL("CREATE TRIGGER NO_NEW_NOTES BEFORE INSERT ON NOTES BEGIN SELECT RAISE(ABORT, 'full'); END");
    Rebind();
    EXPECT_EQ(c_->Notes().Count(), 0);
    EXPECT_TRUE(fs::exists(File()));
    // With inserts possible again, the kept file is imported by the next bind.
    db_->ExecSQL("DROP TRIGGER NO_NEW_NOTES");
    Rebind();
    EXPECT_EQ(c_->Notes().Count(), 1) << "taken at the next start";
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(NoteImportTest, AUserWithNotesImportsNothing)
{
    // One note of the user's own, even an empty one, is enough to prevent the import.
    ASSERT_TRUE(c_->CreateNote(0, 0, nullptr, nullptr));
    Write("{\\rtf1 old}");
    Rebind();
    EXPECT_EQ(c_->Notes().Count(), 1);
    // An imported note would have the number 0.
    EXPECT_FALSE(c_->Notes().FindById(0));
    EXPECT_TRUE(fs::exists(File()));
}

}  // namespace
