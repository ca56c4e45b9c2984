// The rich-edit manager: menu items per target, paste blocks from the
// settings file, configured fonts, bold styles in every view, link opening
// (opener, anchors, event bus) and the code-block styles of BB-code.

#include "rf_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "SDK/KYVEvents.h"
#include "controls/ExPopupMenu.h"
#include "controls/WTBalloonHint.h"
#include "controls/WTRichEdit.h"
#include "platform/core/cp1251.h"
#include "platform/os/opener.h"
#include "platform/os/shell.h"
#include "richformat/BBRender.h"
#include "richformat/RFControl.h"
#include "richformat/RichEditManager.h"

namespace {

// Exercises the shared manager that edits and views attach to with AcquireKYVManager and leave
// with ReleaseKYVManager. The fixture points the global settings path into a temporary directory,
// and tests that need settings write them before the first acquire. From then on the manager
// supplies the menu, the styles and the link handling, reached through GetKYVManager. Menu checks
// call UpdateMenu for a target and then read or click the shared items. Acquires and releases are
// paired, and the last release makes GetKYVManager return null, so no state passes to the next
// test.
class RichEditManagerTest : public rftest::RFTest {
protected:
    void SetUp() override
    {
        rftest::RFTest::SetUp();
        // The process id in the name keeps test processes running at the same time out of each
        // other's settings.
        Dir = std::filesystem::temp_directory_path() / ("kyvmgr_" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
        KYVManagerIniFile = (Dir / "kyv-center.ini").string();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 400, 300);
    }
    void TearDown() override
    {
        Form.reset();
        // A test stopped by a failed ASSERT skips its own releases. Each pass drops one reference
        // until the manager is gone, so the next test starts without one.
        while (GetKYVManager())
            ReleaseKYVManager(nullptr);
        KYVManagerIniFile.clear();
        std::filesystem::remove_all(Dir);
        rftest::RFTest::TearDown();
    }
    void WriteIni(const std::string& text)
    {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when the method returns. Binary mode keeps the bytes and line ends exactly as given;
        // earlier content is replaced.
        std::ofstream(KYVManagerIniFile, std::ios::binary) << text;
    }
    // Visible items of the shared menu as "name" or "name-" when disabled.
    std::string Shown(TControl* target)
    {
        // Needs an acquired manager, as the pointer is used without a check. UpdateMenu has to run
        // first because the visible and enabled states read below depend on the target and its
        // selection.
        TKYVManager* m = GetKYVManager();
        m->UpdateMenu(target);
        std::string out;
        TMenuItem* root = m->Menu->Items();
        for (int i = 0; i < root->Count(); ++i) {
            TMenuItem* it = root->Items(i);
            if (!it->Visible() || it->Name().empty())
                continue;
            out += (out.empty() ? "" : " ") + it->Name() + (it->Enabled() ? "" : "-");
        }
        return out;
    }
    std::filesystem::path Dir;
    std::unique_ptr<TForm> Form;
};

TEST_F(RichEditManagerTest, MenuItemsPerTarget)
{
    // An entry has the form name=shortcut;template. It has to be in the file before the first
    // acquire for miPasteEx to show up below.
    WriteIni("[PASTE_EX]\nQuote=Ctrl+Q;[quote]__SELECTION____CURSOR__[/quote]\n");
    auto* readOnly = new TEdit(Form.get());
    readOnly->SetParent(Form.get());
    readOnly->SetText("text");
    readOnly->SetReadOnly(true);
    auto* rich = new TWTRichEdit(Form.get());
    rich->SetParent(Form.get());
    rich->SetTop(40);
    rich->SetText("abc www.example.com");
    auto* view = new TRFControl(Form.get());
    view->SetParent(Form.get());
    view->SetBounds(0, 150, 300, 100);
    AcquireKYVManager(readOnly);
    AcquireKYVManager(rich);
    AcquireKYVManager(view);
    EXPECT_EQ(readOnly->PopupMenu(), GetDefEditPopupMenu());
    EXPECT_EQ(view->Styles, GetKYVManager()->Styles.get());

    QGuiApplication::clipboard()->setText("clip");
    // Nothing is selected, so copy is there but disabled. Paste and cut stay hidden for a
    // read-only edit even though the clipboard holds text.
    EXPECT_EQ(Shown(readOnly), "miCopy- miSelAll");
    readOnly->SelectAll();
    EXPECT_EQ(Shown(readOnly), "miCopy miSelAll");

    // The selection is the "b" of "abc", outside the web address, so no link items appear.
    rich->SetSelStart(1);
    rich->SetSelLength(1);
    EXPECT_EQ(Shown(rich), "miUndo- miCopy miPaste miPasteEx miCut miClear miSelAll");

    // Inside a local-file link: open, open folder and copy; an anchor hides
    // the copy.
    AddTextWithLinks(view, "see file:/tmp/a.txt and <#top>", 0, false, true);
    view->Reformat(false);
    // "see " takes positions 0 to 3 and the link starts at 4, so a selection at 6 lies inside it.
    view->SetSelection(6, 2, false);
    EXPECT_EQ(Shown(view), "miOpenUrl miOpenFolder miCopyUrl miCopy miSelAll");
    EXPECT_EQ(GetKYVManager()->MenuLink(), "file:/tmp/a.txt");
    view->SetSelection(view->Root->GetEndPos() - 3, 1, false);
    std::string links = Shown(view);
    EXPECT_EQ(links.find("miCopyUrl"), std::string::npos);

    ReleaseKYVManager(view);
    ReleaseKYVManager(rich);
    ReleaseKYVManager(readOnly);
    // Three acquires need three releases; only after the last one is the manager gone.
    EXPECT_EQ(GetKYVManager(), nullptr);
}

TEST_F(RichEditManagerTest, PasteBlockWrapsTheSelectionInOneUndoStep)
{
    // The doubled backslash puts a literal \n into the file, which the paste turns into a line
    // break; the plain \n after it ends the settings line. "Empty" has a separator but no command,
    // so "Clip" becomes the second menu item.
    WriteIni("[PASTE_EX]\nQuote=Ctrl+Q;<<__SELECTION____CURSOR__>>\\n\n"
             "Empty=;\nClip=;[__CLIPBOARD__]\n");
    auto* rich = new TWTRichEdit(Form.get());
    rich->SetParent(Form.get());
    Form->Show();
    AcquireKYVManager(rich);
    TMenuItem* ex = GetKYVManager()->MenuItem("miPasteEx");
    ASSERT_NE(ex, nullptr);
    ASSERT_EQ(ex->Count(), 2);  // the line without a command is skipped
    EXPECT_EQ(ex->Items(0)->Caption(), "Quote");
    EXPECT_EQ(ex->Items(0)->ShortCutValue(), ShortCut('Q', TShiftState() << ssCtrl));

    rich->SetText("x abc y");
    rich->SetSelStart(2);
    rich->SetSelLength(3);
    // The click acts on the edit, so the menu is updated for that edit before each click.
    GetKYVManager()->UpdateMenu(rich);
    ex->Items(0)->Click();
    EXPECT_EQ(rich->Text(), "x <<abc>>\r\n y");
    // The caret lands where __CURSOR__ stood: 2 for the start of the selection, 2 for "<<" and 3
    // for "abc" give 7.
    EXPECT_EQ(rich->SelStart(), 7);  // between abc and the after part
    // A single undo must bring back the whole text, so the parts before and after the selection
    // may not become separate undo steps.
    rich->Perform(WM_UNDO);
    EXPECT_EQ(rich->Text(), "x abc y");

    QGuiApplication::clipboard()->setText("CB");
    rich->SetSelStart(0);
    GetKYVManager()->UpdateMenu(rich);
    ex->Items(1)->Click();
    EXPECT_EQ(rich->Text(), "[CB]x abc y");
    ReleaseKYVManager(rich);
}

TEST_F(RichEditManagerTest, ConfiguredFontsAndCodeStyles)
{
    WriteIni("[FONTS]\nmainfontname=Tahoma\nmainfontsize=12\nmonofontname=DejaVu Sans Mono\n");
    auto* edit = new TEdit(Form.get());
    AcquireKYVManager(edit);
    TKYVManager* m = GetKYVManager();
    EXPECT_TRUE(m->FontsConfigured);
    EXPECT_EQ(edit->Font()->Name(), "Tahoma");
    EXPECT_EQ(edit->Font()->Size(), 12);
    const TRFTextStyle& mono = m->Styles->GetTextStyle(m->MonoStyle);
    EXPECT_EQ(m->Styles->Fonts[mono.FontIndex], "DejaVu Sans Mono");
    EXPECT_EQ(mono.Size, 10);  // the main size before the change
    EXPECT_EQ(m->Styles->GetParaStyle(m->CodeBlockStyle).Background, TColor(0xEEEEEE));

    // A code block rendered into a view using the manager's styles takes
    // the code-block paragraph and the monospace style.
    auto* view = new TRFControl(Form.get());
    // Acquiring hands the view the manager's style set. Without that, the style numbers compared
    // below would refer to different sets.
    AcquireKYVManager(view);
    AddBBCodeText(view, "[code]x = 1[/code]", 0, false, 0x3F, true);
    auto* block = dynamic_cast<TRFItems*>(view->Root->GetItem(0));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->ParaStyle, m->CodeBlockStyle);
    EXPECT_EQ(rftest::TextAt(block, 0)->TextStyle, m->MonoStyle);
    ReleaseKYVManager(view);
    ReleaseKYVManager(edit);
}

TEST_F(RichEditManagerTest, StylesBoldInEveryView)
{
    // A null control still takes a reference, which keeps the manager alive without any edit; it
    // needs its own ReleaseKYVManager(nullptr).
    AcquireKYVManager(nullptr);
    TKYVManager* m = GetKYVManager();
    for (int s : {m->BlueBoldStyle, m->LightBlueBoldStyle, m->RedBoldStyle, m->BrownBoldStyle})
        EXPECT_TRUE(m->Styles->GetTextStyle(s).FontStyle & rfBold);
    auto* view = new TRFControl(Form.get());
    view->SetParent(Form.get());
    view->SetBounds(0, 0, 200, 100);
    AcquireKYVManager(view);
    view->Root->AddText("Red bold words", m->RedBoldStyle, true, -1);
    view->Reformat(false);
    int wide = view->Root->GetItem(0)->GetWidth();
    m->SetStylesBold(false);
    for (int s : {m->BlueBoldStyle, m->LightBlueBoldStyle, m->RedBoldStyle, m->BrownBoldStyle})
        EXPECT_FALSE(m->Styles->GetTextStyle(s).FontStyle & rfBold);
    // The test does not reformat after SetStylesBold, so the smaller width shows that the call
    // itself lays out the attached view again.
    EXPECT_LT(view->Root->GetItem(0)->GetWidth(), wide);
    ReleaseKYVManager(view);
    ReleaseKYVManager(nullptr);
}

// Counts RM_RUN_COMMAND and keeps its text.
struct BusListener {
    int runs = 0;
    std::string text;
    void OnBus(TObject*, TMessage& m)
    {
        if (m.Msg == RM_RUN_COMMAND) {
            ++runs;
            // LParam is read as a string pointer only after the message number has matched. The
            // text is copied, so it can be compared after the handler has returned.
            text = *reinterpret_cast<const std::string*>(m.LParam);
        }
    }
};

TEST_F(RichEditManagerTest, LinksOpenOnlyInTheirSafeForm)
{
    AcquireKYVManager(nullptr);
    TKYVEvents listener;
    BusListener bus;
    listener.SetOnBusMessage(TBusMessageEvent(&bus, &BusListener::OnBus));
    // With no confirmation callback set, the local file in the table below must not reach the
    // opener.
    SetOpenConfirmation(nullptr);
    struct Case {
        std::string link;
        std::string opened;  // empty: nothing reaches the opener
        std::string command; // to the event bus
    };
    const Case cases[] = {
        {"<http://x.ru/a>", "http://x.ru/a", ""},
        {"www.x.ru", "http://www.x.ru", ""},
        {"a@b.ru", "mailto:a@b.ru", ""},
        {"?task=5&to=a@b.ru", "", "?task=5&to=a@b.ru"},
        {W("задача 17"), "", W("задача 17")},
        {"telnet://host", "", ""},
        {"file:/etc/passwd", "", ""},  // a local file from outside: no confirmation given
        {"#top", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // A new recorder for each case starts with an empty call list, so the counts below belong
        // to this link alone.
        os_open_recorder rec;
        // Assigned in place and not recreated, because the listener's callback holds the address
        // of this object.
        bus = BusListener{};
        GetKYVManager()->OpenLink(nullptr, c.link);
        if (c.opened.empty()) {
            EXPECT_TRUE(rec.calls().empty());
        } else {
            // Has to be an ASSERT: with no recorded call, the index on the next line would be out
            // of range.
            ASSERT_EQ(rec.calls().size(), 1u);
            EXPECT_EQ(rec.calls()[0].back(), c.opened);
        }
        EXPECT_EQ(bus.runs, c.command.empty() ? 0 : 1);
        EXPECT_EQ(bus.text, c.command);
    }
    ReleaseKYVManager(nullptr);
}

TEST_F(RichEditManagerTest, OpenMenuOnALinkInTheEdit)
{
    WriteIni("[PASTE_EX]\n" + W("Цитата") + "=Ctrl+Q;[quote]__SELECTION____CURSOR__[/quote]\n");
    auto* rich = new TWTRichEdit(Form.get());
    rich->SetParent(Form.get());
    rich->SetBounds(0, 0, 300, 100);
    rich->SetAutoUrlDetect(true);
    rich->SetText(W("отчёт на www.example.com"));
    Form->Show();
    uitest::ProcessEvents();
    AcquireKYVManager(rich);
    // A right click on the link remembers it for the menu.
    QTextCursor c(rich->TextEdit()->document());
    c.setPosition(12);
    QRect r = rich->TextEdit()->cursorRect(c);
    QImage shot;
    std::vector<std::string> shown;
    TPopupMenu* menu = GetDefEditPopupMenu();
    // Queued before the click, because the menu must be inspected and closed while it is open. A
    // failed ASSERT in here leaves only the lambda; shot then stays null and the check after the
    // event processing fails the test. The locals are captured by reference, so the timer has to
    // fire before the test returns.
    QTimer::singleShot(0, [&] {
        QMenu* qm = menu->OpenMenu();
        ASSERT_NE(qm, nullptr);
        uitest::ProcessEvents();
        shot = qm->grab().toImage();
        for (int i = 0; i < menu->Items()->Count(); ++i)
            if (menu->Items()->Items(i)->Visible() && !menu->Items()->Items(i)->Name().empty())
                shown.push_back(menu->Items()->Items(i)->Name());
        menu->CloseMenu();
    });
    // Three pixels right of the caret edge puts the point on the character itself, within the
    // link.
    QPoint at(r.left() + 3, r.center().y());
    uitest::Click(rich, TPoint{at.x(), at.y()}, Qt::RightButton);
    // The window system follows a right click with the menu request.
    QWidget* viewport = rich->TextEdit()->viewport();
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &request);
    uitest::ProcessEvents();
    ASSERT_FALSE(shot.isNull()) << "the menu opened";
    EXPECT_EQ(rich->LinkText(), "www.example.com");
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], "miOpenUrl");
    EXPECT_EQ(shown[1], "miCopyUrl");
    uitest::SaveScreenshot(shot, "edit_menu_on_link");
    ReleaseKYVManager(rich);
}

TEST_F(RichEditManagerTest, BalloonAndActiveSelection)
{
    auto* edit = new TEdit(Form.get());
    edit->SetParent(Form.get());
    edit->SetText("abc");
    Form->Show();
    ShowBalloonHint(edit, "h", "t", true, 0);  // no manager: nothing
    // Asking for a hint must not create a manager as a side effect.
    EXPECT_EQ(GetKYVManager(), nullptr);
    AcquireKYVManager(edit);
    ShowBalloonHint(edit, W("Ошибка"), W("Неверный адрес"), true, 0);
    TKYVManager* m = GetKYVManager();
    ASSERT_NE(m->Balloon, nullptr);
    EXPECT_TRUE(m->Balloon->Shown());
    EXPECT_EQ(m->Balloon->DefaultIcon, ikError);
    HideBalloonHint();
    EXPECT_FALSE(m->Balloon->Shown());
    edit->SetFocus();
    edit->SelectAll();
    uitest::ProcessEvents();
    ASSERT_EQ(Screen->ActiveControl(), edit);
    EXPECT_EQ(GetActiveSelText(), "abc");
    ReleaseKYVManager(edit);
    EXPECT_EQ(GetKYVManager(), nullptr);
}

TEST_F(RichEditManagerTest, OpenFolderOnlyForAnExistingFolder)
{
    auto* view = new TRFControl(Form.get());
    view->SetParent(Form.get());
    view->SetBounds(0, 0, 300, 100);
    AcquireKYVManager(view);
    // Only the folder "docs" is made. Neither link's file exists, so the outcome depends on the
    // folder alone.
    std::filesystem::create_directories(Dir / "docs");
    const std::string there = "file:" + (Dir / "docs" / "a.txt").string();
    const std::string missing = "file:" + (Dir / "gone" / "a.txt").string();
    for (const std::string& link : {there, missing}) {
        SCOPED_TRACE(link);
        view->Root->Clear();
        AddTextWithLinks(view, link, 0, false, true);
        view->Reformat(false);
        view->SetSelection(2, 1, false);
        GetKYVManager()->UpdateMenu(view);
        TMenuItem* item = GetKYVManager()->MenuItem("miOpenFolder");
        // The item is visible for both links; whether the folder exists makes a difference only at
        // the click.
        ASSERT_TRUE(item->Visible());
        os_open_recorder rec;
        item->Click();
        if (link == there) {
            ASSERT_EQ(rec.calls().size(), 1u);
            // The opener receives the containing folder with a trailing slash, not the path of the
            // file.
            EXPECT_EQ(rec.calls()[0].back(), (Dir / "docs").string() + "/");
        } else {
            EXPECT_TRUE(rec.calls().empty());
        }
    }
    ReleaseKYVManager(view);
}

TEST_F(RichEditManagerTest, ShortcutTexts)
{
    EXPECT_EQ(TextToShortCut("Ctrl+Q"), ShortCut('Q', TShiftState() << ssCtrl));
    EXPECT_EQ(TextToShortCut("ctrl+shift+1"), ShortCut('1', TShiftState() << ssCtrl << ssShift));
    // Function key codes are consecutive, so F5 is VK_F1 + 4.
    EXPECT_EQ(TextToShortCut("Alt+F5"), ShortCut(VK_F1 + 4, TShiftState() << ssAlt));
    EXPECT_EQ(TextToShortCut(""), scNone);
    // An unknown key name voids the whole text: the valid "Ctrl" is not kept on its own.
    EXPECT_EQ(TextToShortCut("Ctrl+Banana"), scNone);
}

}  // namespace
