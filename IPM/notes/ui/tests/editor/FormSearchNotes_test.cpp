// The note search over the real controller and history database: what a
// note is found by (name, RTF text of the outermost group, plain text),
// which notes are skipped, a stopped search keeping its results, opening a
// result, and a screenshot with results.

#include "editor_fixture.h"

#include "IPM/notes/ui/FormSearchNotes.h"
#include "platform/ui/stdctrls.h"

namespace {

class NoteSearch : public NoteEditorFixture {
protected:
    TOneNote* PlainNote(const std::string& text, const std::string& name)
    {
        TOneNote* n = SavedNote("", 0, name);
        EXPECT_TRUE(c_->SaveNote(n, kNoteNow, true, text, name, kNotePlain));
        return n;
    }
};

TEST_F(NoteSearch, FindsByNameAndTextOfTheOutermostGroupOnly)
{
    TOneNote* byName = SavedNote("{\\rtf1 nothing}", 0, W("Список ПОКУПКИ"));
    TOneNote* byText = SavedNote("{\\rtf1\\ansi \\b \\'cf\\'ee\\'ea\\'f3\\'EF\\'EA\\'E8\\b0  done\\par}", 1, "a");
    TOneNote* nested = SavedNote(W("{\\rtf1{\\fonttbl{\\f0 покупки;}}{\\*\\generator покупки}{\\b покупки} seen}"), 2, "b");
    TOneNote* plain = PlainNote(W("купить: покупки"), "c");
    TOneNote* fresh = c_->CreateNote(3, 0, nullptr, nullptr);  // state 0: never saved
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(c_->SaveNote(fresh, kNoteNow, true, W("{\\rtf1 покупки}"), W("покупки"), kNoteRtf));
    fresh->State = kNoteNew;
    TOneNote* gone = SavedNote("{\\rtf1 x}", 4, W("покупки"));
    c_->DeleteNote(gone, false);

    const std::string what = Cp1251Lower(W("Покупки"));
    struct TCase {
        TOneNote* Note;
        bool Found;
        const char* Why;
    } const cases[] = {
        {byName, true, "name, any case"},
        {byText, true, "RTF text, \\'xx in either case"},
        {nested, false, "words only in nested groups"},
        {plain, true, "plain text"},
        {fresh, false, "state 0"},
        {gone, false, "deleted"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(NoteContainsText(*c_, *c.Note, what), c.Found) << c.Why;
}

TEST_F(NoteSearch, AStoppedSearchKeepsWhatItFoundAndAResultOpens)
{
    std::vector<int> ids;
    for (int i = 0; i < 6; ++i) {
        TOneNote* n = SavedNote("{\\rtf1 " + std::string(i % 2 ? "other" : "match") + " text}", uint8_t(i % 5),
                                W("Заметка ") + std::to_string(i));
        ids.push_back(n->Id);
    }
    ShowNoteSearch(c_->Notes(), c_->Desktops());
    TFormSearchNotes* f = NoteSearchWindow();
    ASSERT_TRUE(f);
    f->eSearch->SetText("MATCH");
    // The user presses "Стоп" while the fourth note is looked at.
    std::string captionWhileRunning;
    f->OnNoteSearched = [&](int index) {
        if (index == 3) {
            captionWhileRunning = f->btnSearch->Caption();
            f->btnSearch->Click();
        }
    };
    f->btnSearch->Click();
    EXPECT_EQ(captionWhileRunning, W("Стоп"));
    EXPECT_FALSE(f->Searching());
    EXPECT_EQ(f->btnSearch->Caption(), W("Поиск"));
    EXPECT_EQ(f->Results(), (std::vector<int>{ids[0], ids[2]}));
    EXPECT_EQ(f->vtreeResults->RootNodeCount(), 2u);
    EXPECT_TRUE(f->bOk->Enabled());

    // The whole search finds all three.
    f->OnNoteSearched = nullptr;
    f->btnSearch->Click();
    EXPECT_EQ(f->Results(), (std::vector<int>{ids[0], ids[2], ids[4]}));
    uitest::ProcessEvents();
    uitest::SaveScreenshot(uitest::Render(f), "note_search_results");

    // "Выбрать" opens the first result and closes the window.
    f->bOk->Click();
    uitest::ProcessEvents();
    EXPECT_TRUE(FindNoteEditor(ids[0]));
    EXPECT_FALSE(NoteSearchWindow());
}

}  // namespace
