// Finding text: the dialog, F3 with wrap-around in a rich-format view and a
// rich edit, the warning for a text found nowhere, and the plain memo that
// is no target.

#include "richformat/FindDialog.h"

#include <QTextEdit>
#include <QTimer>

#include "SDK/gui/HelpSystem.h"
#include "controls/FlatStyle.h"
#include "platform/core/tests/temp_dir.h"
#include "platform/os/opener.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/messages.h"
#include "platform/ui/stdctrls.h"
#include "richformat/RFControl.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

namespace {

constexpr uint16_t kF3 = VK_F1 + 2;

// The modal form showing now that is not `except`, or nullptr.
TForm* ModalForm()
{
    QWidget* w = QApplication::activeModalWidget();
    for (int i = 0; w && i < Screen->FormCount(); ++i)
        if (Screen->Forms(i)->Widget() == w)
            return dynamic_cast<TForm*>(Screen->Forms(i));
    return nullptr;
}

// Runs `act` on each modal form that shows while `run` runs; answers how
// many showed.
int WithModals(const std::function<void()>& run, const std::function<void(TForm*)>& act)
{
    int seen = 0;
    QTimer poll;
    TForm* last = nullptr;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TForm* f = ModalForm();
        if (f && f != last) {
            last = f;
            ++seen;
            act(f);
        }
    });
    poll.start(10);
    run();
    poll.stop();
    return seen;
}

// The text of a message dialog's labels.
std::string DialogText(TForm* f)
{
    std::string all;
    for (int i = 0; i < f->ComponentCount(); ++i)
        if (auto* l = dynamic_cast<TLabel*>(f->Components(i)))
            all += l->Caption();
    return all;
}

}  // namespace

class FindTest : public RFTest {
protected:
    void SetUp() override
    {
        RFTest::SetUp();
        FindState() = TFindState{};
        form_.reset(NewForm<TForm>(nullptr));
        form_->SetBounds(100, 80, 500, 300);
        form_->Show();
    }
    void TearDown() override
    {
        form_.reset();
        FindState() = TFindState{};
        RFTest::TearDown();
    }
    TRFControl* MakeView(const std::string& text)
    {
        auto* v = new TRFControl(form_.get());
        v->SetParent(form_.get());
        v->SetBounds(0, 0, 480, 280);
        v->Styles = &styles_;
        v->Root->AddText(text, 0, false, -1);
        v->Reformat(false);
        Focus(v);
        return v;
    }
    void Focus(TWinControl* c)
    {
        form_->BringToFront();
        c->SetFocus();
        uitest::ProcessEvents(10);
        ASSERT_EQ(Screen->ActiveControl(), c);
    }
    // F3 once; answers the warnings it showed (their texts).
    std::vector<std::string> F3()
    {
        std::vector<std::string> warnings;
        WithModals([] { EXPECT_TRUE(HandleFindShortcut(kF3, {})); },
                   [&](TForm* f) {
                       warnings.push_back(DialogText(f));
                       f->SetModalResult(mrOk);
                   });
        return warnings;
    }

    TRFStyles styles_;
    std::unique_ptr<TForm> form_;
};

// F3 in a view walks the matches and wraps to the first; options apply; a
// text found nowhere warns once per F3; F3 before any search does nothing.
TEST_F(FindTest, F3InAViewWrapsAround)
{
    TRFControl* v = MakeView(W("Альфа бета альфа гамма. АЛЬФА-бета альфач"));
    EXPECT_TRUE(F3().empty());
    EXPECT_EQ(v->SelLength, 0);

    struct {
        const char* name;
        const char* text;
        bool matchCase, wholeWord;
        std::vector<int> starts;  // selection starts after each F3
    } rows[] = {
        {"any case", "альфа", false, false, {0, 11, 24, 35, 0}},
        {"match case", "альфа", true, false, {11, 35, 11}},
        {"whole word", "альфа", false, true, {0, 11, 24, 0}},
        {"both", "Альфа", true, true, {0, 0}},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        FindState() = {r.text, r.matchCase, r.wholeWord};
        v->SetSelection(0, 0, false);
        for (int want : r.starts) {
            EXPECT_TRUE(F3().empty());
            EXPECT_EQ(v->SelStart, want);
            EXPECT_EQ(v->SelLength, 5);
        }
    }
    FindState() = {"дельта", false, false};
    std::vector<std::string> w = F3();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find(W("Строка \"дельта\" не найдена")), std::string::npos) << cp1251_to_utf8(w[0]);
}

// The rich edit's own search: from the end of the selection, wrapping once.
TEST_F(FindTest, F3InARichEdit)
{
    auto* edit = new TRichEdit(form_.get());
    edit->SetParent(form_.get());
    edit->SetBounds(0, 0, 480, 200);
    edit->SetText(W("один Два один\r\nдва один"));
    Focus(edit);
    FindState() = {"один", false, true};
    QTextEdit* te = edit->TextEdit();
    for (int want : {0, 9, 18, 0}) {
        EXPECT_TRUE(F3().empty());
        EXPECT_EQ(te->textCursor().selectionStart(), want);
        EXPECT_EQ(te->textCursor().selectedText(), QString::fromUtf8("один"));
    }
    FindState() = {"два", true, false};
    EXPECT_TRUE(F3().empty());
    EXPECT_EQ(te->textCursor().selectionStart(), 14);
    FindState() = {"три", false, false};
    EXPECT_EQ(F3().size(), 1u);
}

// A plain memo is no target: Ctrl+F opens nothing, F3 finds nothing.
TEST_F(FindTest, PlainMemoIsNoTarget)
{
    auto* memo = new TMemo(form_.get());
    memo->SetParent(form_.get());
    memo->SetBounds(0, 0, 200, 100);
    memo->SetText("abc abc");
    Focus(memo);
    EXPECT_EQ(FindTarget(), nullptr);
    FindState() = {"abc", false, false};
    int shown = WithModals([] { EXPECT_FALSE(ShowFindDialog()); EXPECT_FALSE(FindNext()); },
                           [](TForm* f) { f->SetModalResult(mrCancel); });
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(memo->SelLength(), 0);
}

// The dialog: its layout, the remembered text and options, Enter finds and
// remembers, Esc leaves everything as it was.
TEST_F(FindTest, DialogRemembersAndFinds)
{
    TRFControl* v = MakeView(W("Первая строка. Вторая строка."));
    FindState() = {"Первая", true, false};
    int shown = WithModals([] { EXPECT_TRUE(HandleFindShortcut('F', {ssCtrl})); }, [&](TForm* f) {
        auto* d = dynamic_cast<TKyvFindDialog*>(f);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Caption(), W("Искать"));
        EXPECT_EQ(d->ClientWidth(), 369);
        EXPECT_EQ(d->ClientHeight(), 77);
        EXPECT_EQ(d->PopupParent(), form_.get());
        EXPECT_EQ(d->Left(), form_->Left() + (form_->Width() - d->Width()) / 2);
        EXPECT_EQ(d->Top(), form_->Top() + (form_->Height() - d->Height()) / 2);
        EXPECT_EQ(d->eSearch->Text(), W("Первая"));
        EXPECT_TRUE(d->chMatchCase->Checked());
        EXPECT_FALSE(d->chWholeWord->Checked());
        EXPECT_EQ(d->bOk->BoundsRect(), Rect(289, 7, 289 + 75, 7 + 25));
        d->eSearch->SetText(W("строка"));
        d->chWholeWord->SetChecked(true);
        uitest::ProcessEvents();
        uitest::SaveScreenshot(uitest::Render(d), "find_dialog");
        uitest::Key(d->eSearch, Qt::Key_Return);
    });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(FindState().Text, "строка");
    EXPECT_TRUE(FindState().WholeWord);
    EXPECT_EQ(v->SelStart, 7);
    EXPECT_EQ(v->GetSelText(), W("строка"));

    Focus(v);
    shown = WithModals([] { EXPECT_TRUE(ShowFindDialog()); }, [](TForm* f) {
        auto* d = static_cast<TKyvFindDialog*>(f);
        EXPECT_EQ(d->eSearch->Text(), W("строка"));
        d->eSearch->SetText("xyz");
        uitest::Key(d->eSearch, Qt::Key_Escape);
    });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(FindState().Text, "строка");
    EXPECT_EQ(v->SelStart, 7);
}

// The program's keys: F3 pressed in the view reaches the search through
// the application's shortcut handler, F1 the help of the focused control.
TEST_F(FindTest, ProgramKeys)
{
    InstallFindAndHelpShortcuts();
    TRFControl* v = MakeView(W("раз два раз"));
    FindState() = {"раз", false, false};
    uitest::Key(v, Qt::Key_F3);
    EXPECT_EQ(v->SelStart, 0);
    uitest::Key(v, Qt::Key_F3);
    EXPECT_EQ(v->SelStart, 8);

    TTempDir tmp("findhelp");
    THelpSystem* help = AddRefHelpSystem();
    help->ProgramDir = tmp.dir.string() + "/";
    tmp.Write("Help/Vuro_daredideduze/2.Tivox_Interface/Link_search_tools.htm", "<html></html>");
    SetHelpContext(form_.get(), RegisterHelpTopic("::/2.Tivox_Interface/Link_search_tools.htm", 0, 0));
    {
        os_open_recorder rec;
        uitest::Key(v, Qt::Key_F1);
        ASSERT_EQ(rec.calls().size(), 1u);
        EXPECT_EQ(rec.calls()[0].back(), tmp.File("Help/Vuro_daredideduze/2.Tivox_Interface/Link_search_tools.htm"));
    }
    RemoveRefHelpSystem();
    Application->OnShortCut = nullptr;
}
