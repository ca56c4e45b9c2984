// The note editor and the search over the real notes controller and a
// history database made from the client's script (the controller's own
// fixture), with the windows' hooks bound and the editors' questions and
// error boxes answered by the test.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "IPM/notes/tests/notes_fixture.h"
#include "IPM/notes/ui/FormNewMyNote.h"
#include "IPM/notes/ui/NoteForms.h"
#include "controls/WTRichEdit.h"
#include "platform/core/cp1251.h"
#include "richformat/RtfText.h"

class NoteEditorFixture : public NotesFixture {
protected:
    void SetUp() override
    {
        NotesFixture::SetUp();
        InstallNoteFormHooks(c_.get());
        NoteEditorDialogs().Ask = [this](TCustomForm*, const std::string& text, bool) {
            asked_.push_back(text);
            if (answers_.empty())
                return TNoteAnswer::Cancel;
            TNoteAnswer a = answers_.front();
            answers_.pop_front();
            return a;
        };
        NoteEditorDialogs().Error = [this](TCustomForm*, const std::string& text) { errors_.push_back(text); };
    }
    void TearDown() override
    {
        // Every editor goes without a question before the controller does.
        for (TForm* f : NoteEditors())
            f->Free();
        uitest::ProcessEvents();
        ResetNoteEditorDialogs();
        NotesFixture::TearDown();
    }
    // A note saved with that RTF content (state 1), its editor not open.
    TOneNote* SavedNote(const std::string& rtf, uint8_t colour = 0, const std::string& name = "n")
    {
        auto keep = c_->OpenEditor;
        c_->OpenEditor = nullptr;
        TOneNote* n = c_->CreateNote(colour, 0, nullptr, nullptr);
        c_->OpenEditor = keep;
        EXPECT_TRUE(n);
        if (n) {
            EXPECT_TRUE(c_->SaveNote(n, kNoteNow, true, rtf, name, kNoteRtf));
        }
        return n;
    }
    TFormNewMyNote* Open(TOneNote* n)
    {
        auto* f = dynamic_cast<TFormNewMyNote*>(OpenNoteEditor(n, nullptr, false));
        EXPECT_TRUE(f);
        uitest::ProcessEvents();
        return f;
    }
    std::string StoredContent(int id)
    {
        uint8_t kind = 0;
        std::string content;
        c_->LoadNoteContent(id, kind, content);
        return content;
    }
    bool EditorOpen(int id) { return FindNoteEditor(id) != nullptr; }

    std::deque<TNoteAnswer> answers_;
    std::vector<std::string> asked_;
    std::vector<std::string> errors_;
};
