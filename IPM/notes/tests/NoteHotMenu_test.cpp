// The hot bar's notes menu as the main window shows it: the notes of the
// default desktop at the top level, every other desktop in a submenu, each
// with its "Создать заметку" item, the notes with their pictures and the
// reminder overlay.
#include "platform/ui/tests/ui_harness.h"

#include <QMenu>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <string>

#include "IPM/notes/tests/notes_fixture.h"
#include "client/HotButtons.h"
#include "controls/ExPopupMenu.h"
#include "controls/WTPanels.h"
#include "controls/WTSpeedButton.h"
#include "platform/core/cp1251.h"

namespace {

// Puts a hot bar on a form, lets the controller fill its notes menu through the AddHotMenuItem
// callback, and checks order, captions and pictures of the items. Popup blocks while the menu is
// open, so a timer queued beforehand takes the picture from inside its event loop and closes the
// menu. The item checks run after Popup has returned and read the menu's item tree.
class NoteHotMenuTest : public NotesFixture {
protected:
    TOneNote* Note(uint8_t colour, int desktop, const std::string& name, int64_t dateMod)
    {
        // The date modified is given by the test, since the expected menu order depends on it.
        TOneNote* n = c_->CreateNote(colour, desktop, nullptr, nullptr);
        EXPECT_TRUE(c_->SaveNote(n, dateMod, true, "text", name, kNotePlain));
        return n;
    }
};

TEST_F(NoteHotMenuTest, NotesMenuOfTheHotBar)
{
    auto* form = new TForm(nullptr);
    form->SetBounds(0, 0, 320, 60);
    auto* panel = new TBrdPanel(form);
    panel->SetParent(form);
    panel->SetAlign(alBottom);
    panel->SetHeight(27);
    THotButtonHooks hooks;
    auto* bar = new THotBar(form);
    // The unary plus turns the lambda into a plain function pointer, with hooks passed as its
    // first argument. The bar keeps the address of hooks, so hooks must outlive it.
    bar->OnHotButton = THotButtonEvent(&hooks, +[](THotButtonHooks* h, THotButtonInfo* i, int a) {
        RunHotButton(i, a, *h);
    });
    bar->CreateButtons(panel);
    c_->AddHotMenuItem = [](const std::string& name, const std::string& caption, TMenuItem* parent,
                            TNotifyEvent click, int image) -> TMenuItem* {
        // The bar is looked up at each call instead of being captured. A caption of "-" asks for a
        // separator, which has its own method on the bar.
        THotBar* b = HotBar();
        if (!b) return nullptr;
        return caption == "-" ? b->AddMenuSeparator(parent) : b->AddMenuItem(name, caption, parent, click, image);
    };

    // Created first but dated later (200 against 100), so creation order and menu order differ and
    // the test can tell them apart.
    TOneNote* plan = Note(kNoteYellow, 0, W("План на неделю"), 200);
    TOneNote* calls = Note(kNoteGreen, 0, W("Звонки клиентам"), 100);
    calls->SetReminder(kLocalNow + 3600);
    TNoteDesktop* work = c_->Desktops().Add(5000, W("Работа"));
    TOneNote* report = Note(kNoteRed, work->Id, W("Отчёт для банка"), 300);
    report->SetMark(1);
    Note(kNoteWhite, work->Id, W("Пароли от стендов не хранить здесь"), 400);
    Note(kNoteBlue, work->Id, W("Идеи"), 500);

    form->Show();
    THotButtonInfo* info = bar->FindButton(kHotNotes);
    ASSERT_NE(info, nullptr);
    TExPopupMenu* menu = bar->Menu();
    menu->SetPopupComponent(info->Button());
    QImage shot;
    // Must be queued before Popup, which returns once the menu is closed. Capturing by reference
    // works because the locals are still alive while Popup waits.
    QTimer::singleShot(0, [&] {
        QMenu* qm = menu->OpenMenu();
        ASSERT_NE(qm, nullptr);
        QAction* sub = nullptr;
        // Keeps the last action with a submenu; with one extra desktop there is just one.
        for (QAction* a : qm->actions())
            if (a->menu()) sub = a;
        uitest::ProcessEvents(10);
        QImage top = qm->grab().toImage();
        QImage inner;
        if (sub) {
            qm->setActiveAction(sub);
            // The submenu is opened by hand at the right edge of the menu, level with its own row,
            // so that it can be grabbed too.
            sub->menu()->popup(qm->pos() + QPoint(qm->width(), qm->actionGeometry(sub).top()));
            uitest::ProcessEvents(10);
            inner = sub->menu()->grab().toImage();
            sub->menu()->close();
        }
        const int dy = sub ? qm->actionGeometry(sub).top() : 0;
        // Wide enough for both pictures and a gap of 2 pixels. The submenu starts dy lower, so its
        // bottom edge, dy plus its height, may be the lower one.
        shot = QImage(top.width() + inner.width() + 2, std::max(top.height(), dy + inner.height()),
                      QImage::Format_RGB32);
        shot.fill(Qt::white);
        QPainter p(&shot);
        p.drawImage(0, 0, top);
        if (!inner.isNull()) p.drawImage(top.width() + 2, dy, inner);
        p.end();
        // Lets the blocked Popup call return.
        menu->CloseMenu();
    });
    menu->Popup(100, 100);

    // The default desktop's notes by date modified, then the submenu.
    TMenuItem* root = menu->Items();
    // The create item, a separator, two notes and the submenu make five.
    ASSERT_EQ(root->Count(), 5);
    EXPECT_EQ(root->Items(0)->Caption(), W("Создать заметку"));
    EXPECT_TRUE(root->Items(1)->IsLine());
    EXPECT_EQ(root->Items(2)->Caption(), W("Звонки клиентам"));
    EXPECT_EQ(root->Items(3)->Caption(), W("План на неделю"));
    TMenuItem* desk = root->Items(4);
    EXPECT_EQ(desk->Caption(), W("Работа"));
    // Again five: the create item, a separator and the three notes of this desktop.
    ASSERT_EQ(desk->Count(), 5);
    // Place 2 is the first after the separator, and the report has the earliest date there: 300
    // before 400 and 500.
    EXPECT_EQ(desk->Items(2)->Name(), "miOpenNoteByID_" + std::to_string(report->Id));
    // Pictures: each note's colour (the marked one its marked picture),
    // the reminder overlay on the note with a reminder only.
    EXPECT_EQ(root->Items(3)->ImageIndex(), c_->NoteImageIndex(plan));
    EXPECT_GE(c_->NoteImageIndex(plan), 0);
    EXPECT_NE(c_->NoteImageIndex(report), c_->NoteImageIndex(plan));
    // Item 2 is the note with a reminder an hour ahead; item 3 has none, and -1 means no overlay.
    EXPECT_GE(dynamic_cast<TExMenuItem*>(root->Items(2))->OverImageIndex(), 0);
    EXPECT_EQ(dynamic_cast<TExMenuItem*>(root->Items(3))->OverImageIndex(), -1);
    EXPECT_GE(dynamic_cast<TExMenuItem*>(root->Items(0))->OverImageIndex(), 0) << "the new note's mark";

    // Still null if the timer's code did not get as far as building the picture.
    ASSERT_FALSE(shot.isNull());
    uitest::SaveScreenshot(shot, "notes_hot_menu");
    // The form was made without an owner, so the test has to delete it.
    delete form;
}

}  // namespace
