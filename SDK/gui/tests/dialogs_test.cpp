// Message and input dialogs with Russian captions, owner-centred placement,
// monitor fitting and the task-modal form.

#include "platform/ui/tests/ui_harness.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QPushButton>

#include "SDK/gui/Dialogs.h"
#include "SDK/gui/MessageHooks.h"
#include "platform/core/cp1251.h"
#include "platform/ui/stdctrls.h"

namespace {

// Drives the message, warning and input dialogs as a user would and checks their captions, results
// and placement, then the monitor fitting and the task-modal form. A modal call blocks its test,
// so OnDialog is called first: its timer fires inside the dialog's own event loop, records the
// form into a Seen and then runs an action that must close it. Only after the modal call has
// returned does the test compare what was recorded. The fixture installs the Russian captions for
// each test and puts the previous texts back afterwards, because the caption table is shared.
class ExDialogsTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        uitest::UiTest::SetUp();
        // The texts are copied before the Russian ones go in; the other order would save the
        // Russian table and restore nothing.
        FSaved = MsgDlgTexts();
        InstallRussianCaptions();
    }
    void TearDown() override
    {
        MsgDlgTexts() = FSaved;
        uitest::UiTest::TearDown();
    }
    TMsgDlgTexts FSaved;
};

// Relies on the newest form standing last in the Screen's list, so a form created after the dialog
// would be taken for it. The cast is unchecked.
TForm* LastForm() { return static_cast<TForm*>(Screen->Forms(Screen->FormCount() - 1)); }

template <class T>
T* Child(TComponent* form, const char* name)
{
    // A missing component and one of another type both give nullptr, which OnDialog uses to skip
    // buttons the dialog does not have.
    return dynamic_cast<T*>(form->FindComponent(name));
}

// Runs `act` on the dialog once it is showing, after noting what it shows.
struct Seen {
    std::string caption;
    // Keyed by component name, not caption. A button the dialog lacks gets no entry, so comparing
    // whole maps also catches an unexpected button among the four names looked for.
    std::map<std::string, std::string> buttons;
    TRect bounds;
    TCustomForm* popupParent = nullptr;
    bool sizeable = false;
    TBorderIcons icons;
    bool onTop = false;
};

void OnDialog(Seen* seen, const std::string& shot, std::function<void(TForm*)> act)
{
    // Must be armed before the modal call, whose event loop lets the timer fire. The capture
    // copies the shot name and the action, which may be gone by then, but seen is copied as a
    // pointer: its target has to live until the dialog has closed.
    QTimer::singleShot(20, [=] {
        TForm* f = LastForm();
        seen->caption = f->Caption();
        for (const char* b : {"Yes", "No", "OK", "Cancel"})
            if (auto* button = Child<TButton>(f, b))
                seen->buttons[b] = button->Caption();
        seen->bounds = f->BoundsRect();
        seen->popupParent = f->PopupParent();
        seen->sizeable = f->BorderStyle() == bsSizeable;
        seen->icons = f->BorderIcons();
        // Both the form's style and the flag on the Qt window must be set, so a style that never
        // reached the window does not count.
        seen->onTop = f->FormStyle() == fsStayOnTop &&
                      (f->Widget()->windowFlags() & Qt::WindowStaysOnTopHint);
        uitest::SaveScreenshot(uitest::Render(f), shot);
        // Comes last because the action closes the dialog, after which the form may no longer be
        // read. An action that leaves it open would keep the modal call from returning.
        act(f);
    });
}

TEST_F(ExDialogsTest, CaptionTableByteForByte)
{
    struct Row {
        const char* name;
        std::string have;
        std::string want;
    };
    // The dialog OK and the stock OK look alike on screen but differ in their bytes, hence the
    // comparison of raw strings. The last two rows show that installing the captions leaves Help
    // and Retry in English.
    const Row rows[] = {
        {"dialog OK is Cyrillic", MsgDlgTexts().Buttons[mbOK], "\xCE\xCA"},
        {"stock OK is Latin", StockButtonCaption(mbOK), "OK"},
        {"dialog cancel", MsgDlgTexts().Buttons[mbCancel], W("Отмена")},
        {"stock cancel", StockButtonCaption(mbCancel), W("Отмена")},
        {"dialog yes", MsgDlgTexts().Buttons[mbYes], W("&Да")},
        {"stock no", StockButtonCaption(mbNo), W("&Нет")},
        {"warning", MsgDlgTexts().Captions[mtWarning], W("Предупреждение")},
        {"error", MsgDlgTexts().Captions[mtError], W("Ошибка")},
        {"information", MsgDlgTexts().Captions[mtInformation], W("Информация")},
        {"confirm", MsgDlgTexts().Captions[mtConfirmation], W("Подтверждение")},
        {"help stays", MsgDlgTexts().Buttons[mbHelp], "&Help"},
        {"retry stays", MsgDlgTexts().Buttons[mbRetry], "&Retry"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.have, r.want);
    }
}

TEST_F(ExDialogsTest, QtsOwnDialogsSpeakRussianToo)
{
    // The colour and file dialogs are Qt's own; their buttons come from
    // Qt's translations, which the caption table loads.
    struct Row {
        const char* name;
        QDialog* dialog;
    };
    QColorDialog colours;
    // A native dialog would have no QPushButton children to search, so Qt's own widgets are forced
    // here and for the file dialog.
    colours.setOption(QColorDialog::DontUseNativeDialog, true);
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog, true);
    const Row rows[] = {{"colour dialog", &colours}, {"file dialog", &files}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // show() does not block, unlike the modal calls of the other tests, so the buttons can be
        // read right here without OnDialog.
        r.dialog->show();
        uitest::ProcessEvents(20);
        std::vector<std::string> texts;
        // Hidden buttons are passed over, since a user would not see their texts. toStdString
        // gives UTF-8, which is why the captions are compared with plain literals below.
        for (QPushButton* b : r.dialog->findChildren<QPushButton*>())
            if (b->isVisible())
                texts.push_back(b->text().toStdString());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Отмена"), texts.end())
                << "buttons: " << ::testing::PrintToString(texts);
        EXPECT_EQ(std::find(texts.begin(), texts.end(), "Cancel"), texts.end());
        uitest::SaveScreenshot(r.dialog->grab().toImage(),
                               std::string("qt_dialog_russian_") + (r.dialog == &files ? "file" : "colour"));
        // Hidden again so that it does not stay on screen while the next dialog is examined.
        r.dialog->hide();
    }
}

TEST_F(ExDialogsTest, MessageDialogCaptionsAndResults)
{
    TForm* owner = NewForm<TForm>();
    owner->SetBounds(100, 80, 500, 400);
    owner->Show();

    struct Row {
        const char* name;
        TMsgDlgType type;
        TMsgDlgButtons buttons;
        std::function<void(TForm*)> act;
        TModalResult expected;
        std::string caption;
        std::map<std::string, std::string> buttonTexts;
    };
    // In the first row Enter is sent to the No button and still yields mrYes, and in the third Esc
    // sent to Yes yields mrNo. The keys thus act for the dialog as a whole, not for the button
    // that receives them; Esc takes Cancel where there is one and No in a yes/no question.
    const Row rows[] = {
        {"confirmation: Enter takes yes", mtConfirmation, {mbYes, mbNo}, uitest::KeyOn("No", Qt::Key_Return),
         mrYes, W("Подтверждение"), {{"Yes", W("&Да")}, {"No", W("&Нет")}}},
        {"confirmation: click no", mtConfirmation, {mbYes, mbNo}, uitest::ClickOn("No"), mrNo,
         W("Подтверждение"), {{"Yes", W("&Да")}, {"No", W("&Нет")}}},
        {"confirmation: Esc takes no", mtConfirmation, {mbYes, mbNo}, uitest::KeyOn("Yes", Qt::Key_Escape),
         mrNo, W("Подтверждение"), {{"Yes", W("&Да")}, {"No", W("&Нет")}}},
        {"information OK in Cyrillic", mtInformation, {mbOK}, uitest::ClickOn("OK"), mrOk,
         W("Информация"), {{"OK", "\xCE\xCA"}}},
        {"warning with cancel", mtWarning, {mbOK, mbCancel}, uitest::KeyOn("OK", Qt::Key_Escape), mrCancel,
         W("Предупреждение"), {{"OK", "\xCE\xCA"}, {"Cancel", W("Отмена")}}},
        {"error", mtError, {mbOK}, uitest::KeyOn("OK", Qt::Key_Return), mrOk, W("Ошибка"),
         {{"OK", "\xCE\xCA"}}},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Seen seen;
        // The counter gives each row a screenshot name of its own, so a later row does not
        // overwrite an earlier picture.
        OnDialog(&seen, "ex_message_dialog_" + std::to_string(n++), r.act);
        EXPECT_EQ(ExMessageDlg(owner, W("Удалить выбранные записи?"), r.type, r.buttons),
                  r.expected);
        EXPECT_EQ(seen.caption, r.caption);
        EXPECT_EQ(seen.buttons, r.buttonTexts);
        EXPECT_EQ(seen.popupParent, owner);
        EXPECT_TRUE(seen.sizeable);
        EXPECT_FALSE(seen.icons.Contains(biMinimize));
        EXPECT_FALSE(seen.icons.Contains(biMaximize));
        // Centred on the owner.
        EXPECT_EQ(seen.bounds.Left, 100 + (500 - seen.bounds.Width()) / 2);
        // The dialog's size depends on its text and fonts, so the position is worked out from the
        // size seen: a dialog 200 high would have its top at 80 + (400 - 200) / 2 = 180.
        EXPECT_EQ(seen.bounds.Top, 80 + (400 - seen.bounds.Height()) / 2);
    }
    owner->Free();
}

TEST_F(ExDialogsTest, WithoutOwnerCentredOnScreen)
{
    Seen seen;
    OnDialog(&seen, "ex_message_dialog_no_owner", [](TForm* f) {
        uitest::Key(Child<TControl>(f, "OK"), Qt::Key_Return);
    });
    EXPECT_EQ(ExMessageDlg(nullptr, W("Без владельца"), mtInformation, {mbOK}), mrOk);
    EXPECT_EQ(seen.popupParent, nullptr);
    const TRect work = Screen->WorkAreaRect();
    // One pixel of tolerance allows for halves being rounded differently when the space left over
    // is odd.
    EXPECT_NEAR(seen.bounds.Left, work.Left + (work.Width() - seen.bounds.Width()) / 2, 1);
    EXPECT_NEAR(seen.bounds.Top, work.Top + (work.Height() - seen.bounds.Height()) / 2, 1);
    EXPECT_FALSE(seen.onTop);

    // The question of a program without windows stays above all others.
    Seen top;
    OnDialog(&top, "ex_message_dialog_on_top", [](TForm* f) { uitest::Click(Child<TControl>(f, "No"), {3, 3}); });
    // This variant takes no owner. The same question without an owner through ExMessageDlg was not
    // on top above, so the flag comes from this call and not from the missing owner.
    EXPECT_EQ(ExMessageDlgOnTop(W("Поверх всех окон?"), mtWarning, {mbYes, mbNo}), mrNo);
    EXPECT_TRUE(top.onTop);
    EXPECT_EQ(top.popupParent, nullptr);
    EXPECT_EQ(top.buttons["Yes"], W("&Да"));
}

TEST_F(ExDialogsTest, WarningForAControlUsesItsForm)
{
    TForm* owner = NewForm<TForm>();
    owner->SetBounds(40, 30, 600, 300);
    auto* edit = new TEdit(owner);
    edit->SetParent(owner);
    owner->Show();
    Seen seen;
    OnDialog(&seen, "ex_warning_for", [](TForm* f) { uitest::Click(Child<TControl>(f, "OK"), {3, 3}); });
    // Gets the edit, not the form. The checks below show that the form holding the control becomes
    // the popup parent and the base for centring.
    ExWarningFor(edit, W("Поле не заполнено"));
    EXPECT_EQ(seen.caption, W("Предупреждение"));
    EXPECT_EQ(seen.popupParent, owner);
    EXPECT_EQ(seen.bounds.Left, 40 + (600 - seen.bounds.Width()) / 2);

    Seen seen2;
    OnDialog(&seen2, "ex_message_dialog_for", [](TForm* f) {
        uitest::Key(Child<TControl>(f, "Yes"), Qt::Key_Return);
    });
    EXPECT_EQ(ExMessageDlgFor(edit, "?", mtConfirmation, {mbYes, mbNo}), mrYes);
    EXPECT_EQ(seen2.popupParent, owner);
    owner->Free();
}

TEST_F(ExDialogsTest, InputQuery)
{
    TForm* owner = NewForm<TForm>();
    owner->SetBounds(200, 150, 640, 480);
    owner->Show();
    const std::string longValue(300, 'x');
    struct Row {
        const char* name;
        std::string start;
        std::function<void(TForm*)> act;
        bool answer;
        std::string value;
        // Length in bytes of the text in the edit as the dialog opens. The Russian start value
        // counts 4, one byte a letter; in UTF-8 it would be 8.
        size_t shownLength;
    };
    // The value is replaced only on confirmation: Esc after typing leaves the start text. The 300
    // character value is already cut to 255 when shown, so confirming it untouched returns the
    // shortened text.
    const Row rows[] = {
        {"typed and confirmed with Enter", W("было"),
         [](TForm* f) {
             auto* e = Child<TEdit>(f, "Edit");
             uitest::Type(e, QString::fromUtf8("Новое"));  // replaces the selected text
             uitest::Key(e, Qt::Key_Return);
         },
         true, W("Новое"), 4},
        {"cancelled with Esc keeps the value", W("было"),
         [](TForm* f) {
             auto* e = Child<TEdit>(f, "Edit");
             uitest::Type(e, "zzz");
             uitest::Key(e, Qt::Key_Escape);
         },
         false, W("было"), 4},
        {"OK clicked with a long value: cut to 255", longValue,
         [](TForm* f) { uitest::Click(Child<TControl>(f, "OK"), {3, 3}); }, true,
         std::string(255, 'x'), 255},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Seen seen;
        size_t shown = 0;
        std::string okCaption, cancelCaption;
        // The locals are captured by reference, which holds because ExInputQuery blocks until the
        // dialog is closed and they outlive that call. The edit and the captions are read before
        // act runs, as act changes the text or closes the form.
        OnDialog(&seen, "ex_input_query_" + std::to_string(n++), [&, act = r.act](TForm* f) {
            shown = Child<TEdit>(f, "Edit")->Text().size();
            okCaption = Child<TButton>(f, "OK")->Caption();
            cancelCaption = Child<TButton>(f, "Cancel")->Caption();
            act(f);
        });
        // A fresh copy for the call to change in place, since the rows are const and the parameter
        // serves as both input and output.
        std::string value = r.start;
        EXPECT_EQ(ExInputQuery(owner, W("Имя группы"), W("Введите новое имя:"), value), r.answer);
        EXPECT_EQ(value, r.value);
        EXPECT_EQ(shown, r.shownLength);
        EXPECT_EQ(seen.caption, W("Имя группы"));
        EXPECT_EQ(okCaption, "\xCE\xCA");
        EXPECT_EQ(cancelCaption, W("Отмена"));
        EXPECT_EQ(seen.popupParent, owner);
        EXPECT_EQ(seen.bounds.Left, 200 + (640 - seen.bounds.Width()) / 2);
        EXPECT_EQ(seen.bounds.Top, 150 + (480 - seen.bounds.Height()) / 2);
    }
    owner->Free();
}

TEST_F(ExDialogsTest, FitBoundsToWorkAreas)
{
    const std::vector<TRect> one = {Rect(0, 0, 1000, 700)};
    const std::vector<TRect> two = {Rect(0, 0, 1000, 700), Rect(1000, 0, 2000, 700)};
    struct Row {
        const char* name;
        std::vector<TRect> areas;
        TRect in;
        TRect out;
        // 1 when the rectangle had to be moved, 0 when it already fitted; the empty rectangle
        // leaves the caller's flag alone.
        int moved;  // -1: not written
    };
    // The size is never changed, just the position. Left 950 with width 100 ends at 1050, so it
    // moves back by 50 to 900. At left 980 over two monitors, 20 pixels lie on the first and 80 on
    // the second, so it goes to 1000. Off every monitor it is centred: (1000 - 100) / 2 = 450 and
    // (700 - 50) / 2 = 325.
    const Row rows[] = {
        {"empty rectangle untouched", one, Rect(5, 5, 5, 50), Rect(5, 5, 5, 50), -1},
        {"inside: not moved", one, Bounds(10, 10, 100, 100), Bounds(10, 10, 100, 100), 0},
        {"exactly the work area", one, Bounds(0, 0, 1000, 700), Bounds(0, 0, 1000, 700), 0},
        {"half off the right edge", one, Bounds(950, 10, 100, 100), Bounds(900, 10, 100, 100), 1},
        {"wider than the area: left-aligned", one, Bounds(-50, 10, 1200, 100),
         Bounds(0, 10, 1200, 100), 1},
        {"above the top", one, Bounds(10, -30, 100, 100), Bounds(10, 0, 100, 100), 1},
        {"below the bottom", one, Bounds(10, 650, 100, 100), Bounds(10, 600, 100, 100), 1},
        {"taller than the area: top-aligned", one, Bounds(10, 100, 100, 900),
         Bounds(10, 0, 100, 900), 1},
        {"on no monitor: centred on monitor 0", one, Bounds(5000, 5000, 100, 50),
         Bounds(450, 325, 100, 50), 1},
        {"inside the second monitor", two, Bounds(1500, 10, 100, 100), Bounds(1500, 10, 100, 100),
         0},
        {"across two: the larger part wins", two, Bounds(980, 10, 100, 100),
         Bounds(1000, 10, 100, 100), 1},
        {"across two, equal parts: the first wins", two, Bounds(950, 10, 100, 100),
         Bounds(900, 10, 100, 100), 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int l = r.in.Left, t = r.in.Top, w = r.in.Width(), h = r.in.Height();
        // A flag that is not written keeps its marker value.
        bool flags[2] = {false, true};
        // Runs each row with the flag starting false and then true; with one start value, an
        // unwritten flag could not be told from one written with that same value.
        for (bool& flag : flags) {
            // Set again for the second run, because the call changes the four values in place and
            // would otherwise be given a rectangle that already fits.
            l = r.in.Left, t = r.in.Top, w = r.in.Width(), h = r.in.Height();
            const bool before = flag;
            FitBoundsToWorkAreas(r.areas, l, t, w, h, &flag);
            EXPECT_EQ(int(flag), r.moved < 0 ? int(before) : r.moved);
        }
        EXPECT_EQ(Bounds(l, t, w, h), r.out);
    }
    TRect area = GetCursorMonitorWorkArea();
    EXPECT_FALSE(area.IsEmpty());
    int left = 0, top = 0;
    CenterOnCursorMonitor(200, 100, left, top);
    // The expected position comes from the area read just before, so the cursor has to stay on the
    // same monitor between the two calls.
    EXPECT_EQ(left, area.Left + (area.Width() - 200) / 2);
    EXPECT_EQ(top, area.Top + (area.Height() - 100) / 2);
}

TEST_F(ExDialogsTest, FormPlacement)
{
    TForm* f = NewForm<TForm>();
    f->SetBounds(30, 40, 300, 200);
    f->Show();
    TRect r;
    // Starts as true so that the false expected below proves the call wrote it.
    bool maximized = true;
    GetFormPlacement(f, r, maximized);
    EXPECT_EQ(r, Bounds(30, 40, 300, 200));
    EXPECT_FALSE(maximized);
    f->Free();
}

// Counts what the controller does to its form when the owner moves or is
// activated (raising a window has no visible effect on the offscreen
// platform).
class TCountingTaskModal : public TTaskModalFormControl {
public:
    using TTaskModalFormControl::TTaskModalFormControl;
    int Raised = 0;
    int Flashed = 0;

protected:
    void BringFormForward(bool flash) override
    {
        ++Raised;
        // Adds 1 only when flash is set, so Flashed counts those raises that also flashed.
        Flashed += flash;
        // The inherited method still runs, so counting leaves the behaviour of the controller as
        // it was.
        TTaskModalFormControl::BringFormForward(flash);
    }
};

TEST_F(ExDialogsTest, TaskModalFormFollowsItsOwner)
{
    TForm* owner = NewForm<TForm>();
    owner->SetBounds(100, 100, 500, 400);
    owner->Show();
    // Owned by the owner form and freed together with it, so the test never frees it itself.
    auto* control = new TCountingTaskModal(owner);
    // Returns with the form still showing, so the test can examine it directly and needs no
    // OnDialog.
    control->ShowWarning(W("Задача изменена другим пользователем"));
    TCustomForm* form = control->Form();
    // Stops the test here, since the form is used through this pointer from now on.
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(control->Hooked());
    EXPECT_TRUE(form->Visible());
    EXPECT_EQ(form->Caption(), W("Предупреждение"));
    EXPECT_EQ(form->Left(), 100 + (500 - form->Width()) / 2);
    EXPECT_EQ(form->Top(), 100 + (400 - form->Height()) / 2);
    uitest::SaveScreenshot(uitest::Render(form), "task_modal_warning");

    // Activating and moving the owner bring the form to the front.
    struct Row {
        const char* name;
        uint32_t msg;
        WPARAM wparam;
        int raised;
        int flashed;
    };
    const Row rows[] = {
        {"owner activated", WM_ACTIVATE, WA_ACTIVE, 1, 1},
        {"owner click-activated", WM_ACTIVATE, WA_CLICKACTIVE, 1, 1},
        {"owner deactivated: nothing", WM_ACTIVATE, WA_INACTIVE, 0, 0},
        {"owner moved: raised, not flashed", WM_MOVE, 0, 1, 0},
        {"other message: nothing", WM_USER + 5, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Cleared for each row, so the numbers tell what this one message caused and not what
        // earlier rows or the showing added.
        control->Raised = control->Flashed = 0;
        // The message is handled before Perform returns, so the counters can be read at once
        // without processing events.
        owner->Perform(r.msg, r.wparam, 0);
        EXPECT_EQ(control->Raised, r.raised);
        EXPECT_EQ(control->Flashed, r.flashed);
    }
    // Moving the owner for real reaches the hook too.
    control->Raised = 0;
    owner->SetBounds(120, 100, 500, 400);
    // At least one, not exactly one, as a real move may reach the hook through more than one
    // message.
    EXPECT_GE(control->Raised, 1);

    // OK closes and frees the form; the hook goes.
    uitest::Click(Child<TControl>(form, "OK"), {3, 3});
    EXPECT_EQ(control->Form(), nullptr);
    EXPECT_FALSE(control->Hooked());
    // Taken after the click but before events are processed, so it still counts the closed form.
    // The controller lets go of the form at once, while the form itself is released later by the
    // event loop.
    const int forms = Screen->FormCount();
    uitest::ProcessEvents(50);
    EXPECT_EQ(Screen->FormCount(), forms - 1) << "released";

    // Showing another form frees the one shown.
    auto* a = NewForm<TForm>();
    auto* b = NewForm<TForm>();
    control->ShowForm(a);
    EXPECT_EQ(control->Form(), a);
    control->ShowForm(b);
    EXPECT_EQ(control->Form(), b);
    // Without processing events: if the owner and the closed warning made 2, the release left 1, a
    // and b made it 3, and freeing a gives 2 again. From here on a must not be used.
    EXPECT_EQ(Screen->FormCount(), forms) << "a freed, b shown";
    control->Raised = 0;
    owner->Perform(WM_MOVE);
    EXPECT_EQ(control->Raised, 1) << "hooked again for the new form";
    owner->Free();  // frees the controller, which leaves b (not its own) alone
    // Has to be freed by the test, as the controller does not free a shown form when it goes away
    // itself.
    b->Free();
    // The owner's hook component stays, empty, until the next removal.
    RemoveWindowHook(nullptr, nullptr, THookMethod());
    // An empty list shows that the removal also cleared the emptied hook component, so no hook is
    // left for a later test.
    EXPECT_EQ(WindowHookList(), nullptr);
}

}  // namespace
