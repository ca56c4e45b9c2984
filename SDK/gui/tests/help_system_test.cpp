// F1 help: the topic registry, the page a topic maps to (and never outside
// the help folder), opening through the desktop opener and the warning for
// a missing page.

#include "SDK/gui/HelpSystem.h"

#include <QTimer>

#include "platform/core/cp1251.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/os/opener.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// Closes each modal form that shows while `run` runs; answers the texts of
// their labels.
std::vector<std::string> Warnings(const std::function<void()>& run)
{
    std::vector<std::string> seen;
    // `run` blocks inside a form's modal loop, but timer events are still delivered there, so the
    // form can be closed from this lambda.
    QTimer poll;
    // Holds the form answered last, so a further tick while it is still closing does not record
    // its text twice.
    QWidget* last = nullptr;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last)
            return;
        last = w;
        for (int i = 0; i < Screen->FormCount(); ++i) {
            // The active Qt widget is matched to its TForm through Screen, because the labels and
            // the modal result are reached through the form.
            auto* f = dynamic_cast<TForm*>(Screen->Forms(i));
            if (!f || f->Widget() != w)
                continue;
            std::string text;
            for (int k = 0; k < f->ComponentCount(); ++k)
                if (auto* l = dynamic_cast<TLabel*>(f->Components(k)))
                    text += l->Caption();
            seen.push_back(text);
            // Ends the modal loop so that `run` can return; without it the test would hang.
            f->SetModalResult(mrOk);
        }
    });
    poll.start(10);
    run();
    poll.stop();
    return seen;
}

}  // namespace

class HelpTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        help_ = AddRefHelpSystem();
        help_->ProgramDir = tmp_.dir.string() + "/";
    }
    void TearDown() override
    {
        // A test may hold several references, so they are released until the system is gone and
        // the next test starts with a fresh registry.
        while (HelpSystem())
            RemoveRefHelpSystem();
        UiTest::TearDown();
    }
    // The pages lie under ProgramDir in a folder named like the .chm file without its extension.
    std::string Page(const std::string& rel) { return tmp_.File("Help/Vuro_daredideduze/" + rel); }

    TTempDir tmp_{"help"};
    THelpSystem* help_ = nullptr;
};

TEST_F(HelpTest, RegistryAndLifetime)
{
    EXPECT_EQ(help_->Topics.size(), 1u);
    EXPECT_EQ(help_->Topics[0].Path, "::/1.About_Tivox/1.htm");
    EXPECT_EQ(help_->HelpFiles[0], "Help\\Vuro_daredideduze.chm");
    const int a = RegisterHelpTopic("::/4.Task_system/4.New_task.htm", 0, 0);
    EXPECT_EQ(a, 1);
    // The same path and numbers give back the index already handed out. A different last number
    // makes a new topic, here 2, and the path of the built-in topic gives 0.
    EXPECT_EQ(RegisterHelpTopic("::/4.Task_system/4.New_task.htm", 0, 0), a);
    EXPECT_EQ(RegisterHelpTopic("::/4.Task_system/4.New_task.htm", 0, 1), 2);
    EXPECT_EQ(RegisterHelpTopic("::/1.About_Tivox/1.htm", 0, 0), 0);
    // Two references are held from here, so the first removal keeps the object and the second one
    // drops it.
    EXPECT_EQ(AddRefHelpSystem(), help_);
    RemoveRefHelpSystem();
    EXPECT_EQ(HelpSystem(), help_);
    RemoveRefHelpSystem();
    EXPECT_EQ(HelpSystem(), nullptr);
    EXPECT_EQ(RegisterHelpTopic("::/x.htm", 0, 0), 0);
    EXPECT_FALSE(ShowFormHelp(nullptr));
    // The count fell to zero above, so help_ is set to a new system instead of keeping the old
    // pointer.
    help_ = AddRefHelpSystem();
}

// Topic paths map to pages inside the help file's folder, never outside.
TEST_F(HelpTest, TopicPages)
{
    // No files are written for these rows: the path is worked out from the topic alone.
    // Vuro_daredideduze2 is a sibling folder whose name begins like the pages folder, so a bare
    // prefix comparison would let it through. `a/../b.htm` stays inside and is reduced to b.htm.
    struct {
        std::string topic;
        std::string page;  // relative to the pages folder; empty: refused
    } rows[] = {
        {"::/1.About_Tivox/1.htm", "1.About_Tivox/1.htm"},
        {"::/4.Task_system/4.New_task.htm", "4.Task_system/4.New_task.htm"},
        {"::\\3.Application_Notes\\3.Note_window.htm", "3.Application_Notes/3.Note_window.htm"},
        {"::/", ""},
        {"::/../../etc/passwd", ""},
        {"::/a/../../Vuro_daredideduze2/x.htm", ""},
        {"::/a/../b.htm", "b.htm"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.topic);
        const int t = RegisterHelpTopic(r.topic, 0, 0);
        EXPECT_EQ(help_->TopicPage(t), r.page.empty() ? "" : Page(r.page));
    }
    // An index that was not handed out gives an empty page instead of reading past the topics.
    EXPECT_EQ(help_->TopicPage(99), "");
    EXPECT_EQ(help_->TopicPage(RegisterHelpTopic("::/x.htm", 5, 0)), "");
}

// F1 opens the first positive context up the parent chain, topic 0 without
// one; a missing page warns with its path and opens nothing.
TEST_F(HelpTest, OpensThePageOrWarns)
{
    std::unique_ptr<TForm> form(NewForm<TForm>(nullptr));
    form->SetBounds(50, 50, 300, 200);
    auto* edit = new TEdit(form.get());
    edit->SetParent(form.get());
    form->Show();
    uitest::ProcessEvents();
    const int task = RegisterHelpTopic("::/4.Task_system/4.New_task.htm", 0, 0);
    tmp_.Write("Help/Vuro_daredideduze/4.Task_system/4.New_task.htm", "<html>task</html>");
    tmp_.Write("Help/Vuro_daredideduze/1.About_Tivox/1.htm", "<html>about</html>");

    struct {
        const char* name;
        int formContext, editContext;
        std::string page;
    } rows[] = {
        {"no context", 0, 0, "1.About_Tivox/1.htm"},
        {"form's context", task, 0, "4.Task_system/4.New_task.htm"},
        {"own context", 0, task, "4.Task_system/4.New_task.htm"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Both contexts are set in each row, zeros included, so a value left from the row before
        // cannot decide the page.
        SetHelpContext(form.get(), r.formContext);
        SetHelpContext(edit, r.editContext);
        // A new recorder for each row starts with no calls, so exactly one is expected; the last
        // item of that call is the page's path.
        os_open_recorder rec;
        std::vector<std::string> w = Warnings([&] { EXPECT_TRUE(ShowFormHelp(edit)); });
        EXPECT_TRUE(w.empty());
        ASSERT_EQ(rec.calls().size(), 1u);
        EXPECT_EQ(rec.calls()[0].back(), Page(r.page));
    }

    // No page is written for this topic, so the lookup gives a path but the file is not there.
    const int missing = RegisterHelpTopic("::/9.Missing/none.htm", 0, 0);
    SetHelpContext(edit, missing);
    os_open_recorder rec;
    std::vector<std::string> w = Warnings([&] { EXPECT_FALSE(ShowFormHelp(edit)); });
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find(W("Файл справки \"") + Page("9.Missing/none.htm") + W("\" не найден")), std::string::npos)
        << cp1251_to_utf8(w[0]);
    EXPECT_TRUE(rec.calls().empty());

    // The desktop could not open it.
    SetHelpContext(edit, task);
    // This page exists, so the failure comes from the opener alone and the other warning text is
    // expected.
    os_open_recorder failing(false);
    w = Warnings([&] { EXPECT_FALSE(ShowFormHelp(edit)); });
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find(W("Ошибка при открытии файла справки")), std::string::npos);
}
