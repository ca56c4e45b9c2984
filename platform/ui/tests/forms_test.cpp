// Controls and forms: alignment, messages, exceptions, modal forms, keys.

#include "platform/ui/tests/ui_harness.h"

#include <atomic>
#include <thread>

#include "platform/core/cp1251.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"

#include <QMenuBar>

using uitest::PixelAt;

namespace {

// Runs forms and controls through layout, message dispatch, modal loops, keyboard and mouse input,
// focus, ownership and painting, and checks the control's own values, often together with the Qt
// widget beneath it. Many tests loop over a table of rows, with SCOPED_TRACE naming the row that
// failed. Events are bound to small local objects that log what they receive. Where work is posted
// or timed, the test has to pump events before reading the log. Forms have no owner and are freed
// by hand; the controls are created with the form as owner and go with it.
class FormsTest : public uitest::UiTest {};

TEST_F(FormsTest, AlignLaysControlsOutInVclOrderAfterAResize)
{
    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(0, 0, 400, 300);
    // The bounds come first, because Top decides the order among controls aligned to the same
    // side, and the alignment last, when the parent to align within is known.
    auto make = [&](TAlign a, int l, int t, int w, int h) {
        auto* p = new TPanel(form);
        p->SetBounds(l, t, w, h);
        p->SetParent(form);
        p->SetAlign(a);
        return p;
    };
    // Two top panels: the one placed higher goes first whatever the order
    // of creation; on a tie the control being aligned goes first.
    TPanel* top2 = make(alTop, 0, 50, 10, 20);
    // top2, alone until now, has already been moved up from 50 to 0, so top1 arriving at 0 makes a
    // tie. top1 is the one being aligned and wins it: it takes 0..30 and top2 moves to 30..50.
    TPanel* top1 = make(alTop, 0, 0, 10, 30);
    TPanel* bottom = make(alBottom, 0, 0, 10, 25);
    TPanel* left = make(alLeft, 0, 0, 60, 10);
    TPanel* right = make(alRight, 0, 0, 40, 10);
    TPanel* client = make(alClient, 0, 0, 10, 10);
    // Anchored to the right and bottom: keeps its distances.
    auto* anchored = new TButton(form);
    anchored->SetParent(client);
    anchored->SetBounds(200, 150, 50, 20);
    // The distances to keep are those at this moment: client is 300 x 225, so the button's right
    // edge is 50 from the right and its bottom edge 55 from the bottom. When client becomes 400 x
    // 325, Left is 400 - 50 - 50 = 300 and Top is 325 - 55 - 20 = 250, each 100 more than before.
    anchored->SetAnchors({akRight, akBottom});
    // Hidden aligned controls take no room.
    TPanel* hidden = make(alTop, 0, 100, 10, 15);
    hidden->SetVisible(false);

    struct Row {
        const char* name;
        TControl* c;
        TRect before, after;  // at 400 x 300 and at 500 x 400
    };
    // Top and bottom panels take the full width first, left and right share the height between
    // them, and client gets the rest. At 400 x 300 that is 400 - 60 - 40 = 300 wide and 300 - 30 -
    // 20 - 25 = 225 high. No events are pumped before the comparison, so alignment has to be done
    // within the calls themselves.
    const Row rows[] = {
        {"top1", top1, Rect(0, 0, 400, 30), Rect(0, 0, 500, 30)},
        {"top2", top2, Rect(0, 30, 400, 50), Rect(0, 30, 500, 50)},
        {"bottom", bottom, Rect(0, 275, 400, 300), Rect(0, 375, 500, 400)},
        {"left", left, Rect(0, 50, 60, 275), Rect(0, 50, 60, 375)},
        {"right", right, Rect(360, 50, 400, 275), Rect(460, 50, 500, 375)},
        {"client", client, Rect(60, 50, 360, 275), Rect(60, 50, 460, 375)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " before");
        EXPECT_EQ(r.c->BoundsRect(), r.before);
    }
    TRect anchoredBefore = anchored->BoundsRect();
    form->SetBounds(0, 0, 500, 400);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " after");
        EXPECT_EQ(r.c->BoundsRect(), r.after);
    }
    EXPECT_EQ(anchored->Left(), anchoredBefore.Left + 100);
    EXPECT_EQ(anchored->Top(), anchoredBefore.Top + 100);
    EXPECT_EQ(anchored->Width(), 50);

    // Showing the hidden one pushes the others down; a border narrows the
    // client area of a panel's children.
    hidden->SetVisible(true);
    EXPECT_EQ(top1->Top(), 0);
    EXPECT_EQ(top2->Top(), 30);
    // The panel had been placed third, below top1 and top2, before it was hidden, and it comes
    // back there: 50..65. The top of client moves down by its height of 15, from 50 to 65.
    EXPECT_EQ(hidden->BoundsRect(), Rect(0, 50, 500, 65));
    EXPECT_EQ(client->BoundsRect(), Rect(60, 65, 460, 375));
    auto* inner = new TPanel(form);
    inner->SetParent(client);
    inner->SetAlign(alClient);
    client->SetBorderWidth(3);
    // client: raised bevel 1 + border 3 on each side.
    EXPECT_EQ(inner->BoundsRect(), Rect(4, 4, client->Width() - 4, client->Height() - 4));
    form->Free();
}

TEST_F(FormsTest, ExceptionsOfHandlersReachOnException)
{
    // Keeps a copy of the text, since the exception itself does not outlive the handling. The
    // senders are compared by address.
    struct Catcher {
        std::vector<std::string> messages;
        std::vector<TObject*> senders;
        void Handle(TObject* sender, const std::exception& e)
        {
            senders.push_back(sender);
            messages.push_back(e.what());
        }
    } catcher;
    Application->OnException = TExceptionEvent(&catcher, &Catcher::Handle);

    struct Thrower : TObject {
        void Click(TObject*) { throw Exception("click failed"); }
        void Mouse(TObject*, TMouseButton, TShiftState, int, int) { throw Exception("mouse failed"); }
    } thrower;

    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(100, 100, 200, 100);
    auto* button = new TButton(form);
    button->SetParent(form);
    button->SetBounds(10, 10, 80, 25);
    button->OnClick = TNotifyEvent(&thrower, &Thrower::Click);
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    panel->SetBounds(100, 10, 80, 40);
    panel->OnMouseDown = TMouseEvent(&thrower, &Thrower::Mouse);
    form->Show();

    struct Row {
        const char* name;
        std::function<void()> act;
        std::string message;
        TObject* sender;
    };
    // The sender tells where the exception came from: the control whose handler threw, null for a
    // window that has no control, or whatever object was handed to HandleException. Each route
    // must lead to exactly one report.
    const Row rows[] = {
        {"button click", [&] { uitest::Click(button, {5, 5}); }, "click failed", button},
        {"mouse down on a painted control", [&] { uitest::Click(panel, {5, 5}); }, "mouse failed",
         panel},
        {"posted message", [&] {
             struct Posted : TObject {
                 static void Proc(TMessage&) { throw Exception("posted failed"); }
             };
             // This window has a bare procedure behind it and no control, hence the null sender in
             // the expectation.
             HWND h = AllocateHWnd(&Posted::Proc);
             PostMessage(h, WM_USER + 7, 0, 0);
             // A posted message runs when events are pumped, so the window has to stay allocated
             // until the exception has been reported. The limit keeps a lost message from hanging
             // the test.
             uitest::WaitFor([&] { return !catcher.messages.empty(); }, 2000);
             DeallocateHWnd(h);
         }, "posted failed", nullptr},
        {"a thrown value that is no std::exception", [&] {
             try {
                 throw 42;
             } catch (...) {
                 // HandleException gets no exception as an argument, so it has to be called inside
                 // the catch block, where the current one can still be found. An int has no
                 // what(), so a fixed text is reported.
                 Application->HandleException(form);
             }
         }, "Unknown exception", form},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        catcher.messages.clear();
        catcher.senders.clear();
        r.act();
        // Lets anything still queued arrive first, so that a second report of the same exception
        // would be counted too.
        uitest::ProcessEvents();
        ASSERT_EQ(catcher.messages.size(), 1u);
        EXPECT_EQ(catcher.messages[0], r.message);
        EXPECT_EQ(catcher.senders[0], r.sender);
    }
    form->Free();
}

// A form that counts the numbered message 1123 posted to it.
class TCountingForm : public TForm {
public:
    using TForm::TForm;
    std::vector<uintptr_t> seen;
    // Filled in step with seen: entry i tells whether message i was handled on the thread the
    // application object lives in.
    std::vector<bool> onGuiThread;

protected:
    // Both numbered messages end here and do not reach TForm; everything else must be passed on,
    // or the form would stop working as a window.
    void WndProc(TMessage& m) override
    {
        if (m.Msg == 1123) {
            seen.push_back(m.WParam);
            onGuiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            return;
        }
        // Sets the modal result from the message queue. Posted before ShowModal starts, it waits
        // in the queue and ends the modal loop once that loop pumps it.
        if (m.Msg == WM_USER + 2) {
            SetModalResult(TModalResult(m.WParam));
            return;
        }
        TForm::WndProc(m);
    }
};

TEST_F(FormsTest, MessagesPostedFromAWorkerReachTheFormInOrder)
{
    auto* form = NewForm<TCountingForm>(nullptr);
    // The handle is obtained here, before the worker starts; the worker is given just the number
    // and does not touch the form.
    HWND h = form->Handle();
    ASSERT_NE(h, HWND(0));
    EXPECT_EQ(TWinControl::FindControl(h), form);
    constexpr int kCount = 200;
    std::atomic<int> posted{0};
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i)
            if (PostMessage(h, 1123, WPARAM(i), 0))
                ++posted;
    });
    // Joined before any events are pumped. PostMessage merely queues, so all 200 calls can succeed
    // while the form has handled nothing yet; the wait below then delivers them.
    worker.join();
    EXPECT_EQ(posted.load(), kCount);
    ASSERT_TRUE(uitest::WaitFor([&] { return int(form->seen.size()) == kCount; }));
    // WParam carries the loop counter, so entry i has to hold i: a lost, doubled or reordered
    // message would break the match.
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(form->seen[size_t(i)], uintptr_t(i));
        EXPECT_TRUE(form->onGuiThread[size_t(i)]);
    }
    // A freed form's handle takes no more messages.
    form->Free();
    EXPECT_FALSE(PostMessage(h, 1123, 0, 0));
}

TEST_F(FormsTest, ShowModalAnswersTheModalResult)
{
    // Answers the form's close query and counts how often it was asked: the first answer is false,
    // later ones are true.
    struct Refuser : TObject {
        int asked = 0;
        void Query(TObject*, bool& can)
        {
            ++asked;
            can = asked > 1;  // refuses the first close
        }
    };
    struct Row {
        const char* name;
        // Called before ShowModal, which blocks, so it can do no more than post a message or start
        // a timer for the modal loop to carry out.
        std::function<void(TCountingForm*, TButton*)> drive;
        bool refuseOnce;
        TModalResult expected;
    };
    const Row rows[] = {
        {"posted message sets mrOk",
         [](TCountingForm* f, TButton*) { PostMessage(f->Handle(), WM_USER + 2, mrOk, 0); }, false,
         mrOk},
        {"Close gives mrCancel", [](TCountingForm* f, TButton*) {
             QTimer::singleShot(10, [f] { f->Close(); });
         }, false, mrCancel},
        {"button with a modal result",
         [](TCountingForm*, TButton* b) {
             QTimer::singleShot(10, [b] { uitest::Click(b, {3, 3}); });
         },
         false, mrYes},
        {"close query refuses once",
         [](TCountingForm* f, TButton*) {
             // mrOk is waiting when the loop starts; the query refuses it (asked is 1) and the
             // form stays open. The timer then posts mrAbort, which the second query allows (asked
             // is 2). The answer has to be mrAbort, which shows that the refused mrOk was not
             // kept.
             PostMessage(f->Handle(), WM_USER + 2, mrOk, 0);
             QTimer::singleShot(30, [f] { PostMessage(f->Handle(), WM_USER + 2, mrAbort, 0); });
         },
         true, mrAbort},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto* form = NewForm<TCountingForm>(nullptr);
        // Takes effect when the form is shown, so the 0, 0 given below is replaced by the centred
        // place while the size of 200 x 120 stays.
        form->SetPosition(poScreenCenter);
        form->SetBounds(0, 0, 200, 120);
        auto* b = new TButton(form);
        b->SetParent(form);
        // Set in every row, but it takes part in the one where the button is clicked: the click
        // gives the form this result without an OnClick handler.
        b->SetModalResult(mrYes);
        // Declared in the loop body, so each row starts with asked at 0; the form is freed before
        // the refuser goes out of scope.
        Refuser refuser;
        if (r.refuseOnce)
            form->OnCloseQuery = TCloseQueryEvent(&refuser, &Refuser::Query);
        r.drive(form, b);
        EXPECT_EQ(form->ShowModal(), r.expected);
        EXPECT_FALSE(form->Visible());
        EXPECT_FALSE(form->FormState().Contains(fsModal));
        if (r.refuseOnce) {
            EXPECT_EQ(refuser.asked, 2);
        }
        // Centred on the screen's work area.
        TRect wa = Screen->WorkAreaRect();
        EXPECT_EQ(form->Left(), wa.Left + (wa.Width() - 200) / 2);
        form->Free();
    }
}

// The application ended where no loop ran (a start that failed before Run)
// and that end forgotten again: a popup menu opened later stays open until
// it is closed, as it did before.
TEST_F(FormsTest, APopupMenuStaysOpenAfterAnEndedApplicationWasForgotten)
{
    // Tells whether a popup menu was still open when the event loop first came round.
    auto popupStaysOpen = [] {
        TPopupMenu menu(nullptr);
        auto* item = new TMenuItem(&menu);
        item->SetCaption("x");
        menu.Items()->Add(item);
        QObject whileHere;  // the check cannot outlive the menu
        bool sawItOpen = false;
        // Popup returns after the menu has closed, so the look has to be taken from inside its
        // loop, and CloseMenu is what lets Popup return. If Popup came back at once, whileHere
        // would be destroyed before the timer could fire, the timer would go with it, and
        // sawItOpen would stay false.
        QTimer::singleShot(0, &whileHere, [&] {
            sawItOpen = menu.OpenMenu() != nullptr;
            menu.CloseMenu();
        });
        menu.Popup(10, 10);
        return sawItOpen;
    };
    // The state to compare with: without a menu that stays open here, the second call would prove
    // nothing, hence the ASSERT.
    ASSERT_TRUE(popupStaysOpen());
    Application->Terminate();
    EXPECT_TRUE(Application->Terminated());
    Application->ResetTerminated();
    EXPECT_TRUE(popupStaysOpen());
}

TEST_F(FormsTest, CloseActionsAndCreateOrder)
{
    // Writes down the form's events in the order they come. Close also passes the row's action
    // back through its reference parameter, and that decides what the form does next.
    struct Log : TObject {
        std::vector<std::string> events;
        TCloseAction action = caHide;
        void Create(TObject*) { events.push_back("create"); }
        void Show(TObject*) { events.push_back("show"); }
        void Hide(TObject*) { events.push_back("hide"); }
        void Close(TObject*, TCloseAction& a)
        {
            events.push_back("close");
            a = action;
        }
        void Destroy(TObject*) { events.push_back("destroy"); }
    };
    struct Row {
        const char* name;
        TCloseAction action;
        std::vector<std::string> events;
        bool visibleAfter;
        bool freed;
    };
    const Row rows[] = {
        {"caNone keeps it", caNone, {"create", "show", "close"}, true, false},
        {"caHide hides", caHide, {"create", "show", "close", "hide"}, false, false},
        {"caFree frees later", caFree, {"create", "show", "close", "hide", "destroy"}, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Log log;
        log.action = r.action;
        // Plain new, where other tests use NewForm, leaves OnCreate still to run, so the handler
        // can be attached in time to hear it.
        auto* form = new TForm(nullptr);
        form->OnCreate = TNotifyEvent(&log, &Log::Create);
        form->OnShow = TNotifyEvent(&log, &Log::Show);
        form->OnHide = TNotifyEvent(&log, &Log::Hide);
        form->OnClose = TCloseEvent(&log, &Log::Close);
        form->OnDestroy = TNotifyEvent(&log, &Log::Destroy);
        // Counted with the new form already in the list, so a freed form leaves before - 1 and a
        // hidden one leaves the number unchanged.
        int before = Screen->FormCount();
        form->Show();  // runs OnCreate first, as nobody did
        form->Close();
        // With caFree the form is not destroyed inside Close, while its own code may still be
        // running, but later from the event loop. The "destroy" entry needs these rounds of events
        // to appear.
        uitest::ProcessEvents();
        uitest::ProcessEvents();
        EXPECT_EQ(log.events, r.events);
        EXPECT_EQ(Screen->FormCount(), r.freed ? before - 1 : before);
        // After caFree the pointer is dead and must not be used. In the other rows the form is
        // freed here, after the log was compared, so their expected events have no "destroy".
        if (!r.freed) {
            EXPECT_EQ(form->Visible(), r.visibleAfter);
            form->Free();
        }
    }
}

TEST_F(FormsTest, KeysArriveAsVirtualKeysAndCharacters)
{
    // Records every key that goes down and, by its two settings, changes or drops the character
    // that follows.
    struct Keys : TObject {
        std::vector<uint16_t> downs;
        std::vector<TShiftState> shifts;
        char replaceWith = 0;
        bool swallow = false;
        void Down(TObject*, uint16_t& key, TShiftState s)
        {
            downs.push_back(key);
            shifts.push_back(s);
        }
        // The key is a reference and what is left in it is what the edit takes in: 0 drops the
        // character, another value replaces it. Swallowing goes before replacing, and a
        // replaceWith of 0 leaves the character as typed.
        void Press(TObject*, char& key)
        {
            if (swallow)
                key = 0;
            else if (replaceWith)
                key = replaceWith;
        }
    };
    auto* form = NewForm<TForm>(nullptr);
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    Keys keys;
    edit->OnKeyDown = TKeyEvent(&keys, &Keys::Down);
    edit->OnKeyPress = TKeyPressEvent(&keys, &Keys::Press);
    form->Show();

    struct Row {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        char replace;
        bool swallow;
        uint16_t vk;
        TShiftState shift;
        std::string text;  // edit text afterwards
    };
    // OnKeyDown reports the key and not the character, so "a" and "B" arrive as 'A' and 'B' and
    // the case shows in the text alone. Replacing or swallowing the character does not change the
    // key code. VK_F1 + 4 is F5, as the function keys are numbered in a row; it and the arrow
    // leave the text empty.
    const Row rows[] = {
        {"letter", Qt::Key_A, Qt::NoModifier, 0, false, 'A', {}, "a"},
        {"shifted letter", Qt::Key_B, Qt::ShiftModifier, 0, false, 'B', {ssShift}, "B"},
        {"replaced character", Qt::Key_C, Qt::NoModifier, 'x', false, 'C', {}, "x"},
        {"swallowed character", Qt::Key_D, Qt::NoModifier, 0, true, 'D', {}, ""},
        {"function key", Qt::Key_F5, Qt::NoModifier, 0, false, uint16_t(VK_F1 + 4), {}, ""},
        {"ctrl+arrow", Qt::Key_Left, Qt::ControlModifier, 0, false, VK_LEFT, {ssCtrl}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        edit->SetText("");
        keys.downs.clear();
        keys.shifts.clear();
        keys.replaceWith = r.replace;
        keys.swallow = r.swallow;
        uitest::Key(edit, r.key, r.mods);
        // A modifier key comes down first, as its own key.
        ASSERT_EQ(keys.downs.size(), r.mods == Qt::NoModifier ? 1u : 2u);
        // The last entry is the key itself. For the shifted letter the first entry is the Shift
        // key going down, and the second is 'B' with ssShift set.
        EXPECT_EQ(keys.downs.back(), r.vk);
        EXPECT_EQ(keys.shifts.back(), r.shift);
        EXPECT_EQ(edit->Text(), r.text);
    }
    // Cyrillic typed text arrives in windows-1251.
    edit->SetText("");
    // The last row left replaceWith at 0 and swallow false, so the characters pass unchanged. Each
    // letter passes OnKeyPress as one char: three bytes here, where UTF-8 would need six.
    uitest::Type(edit, QString::fromUtf8("Жук"));
    EXPECT_EQ(edit->Text(), W("Жук"));
    form->Free();
}

TEST_F(FormsTest, FocusMovesWithEnterAndExit)
{
    struct Log : TObject {
        std::vector<std::string> events;
        void Enter(TObject* s) { events.push_back("enter " + static_cast<TControl*>(s)->Name()); }
        void Exit(TObject* s) { events.push_back("exit " + static_cast<TControl*>(s)->Name()); }
    } log;
    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(10, 10, 200, 100);
    TEdit* edits[2];
    for (int i = 0; i < 2; ++i) {
        edits[i] = new TEdit(form);
        edits[i]->SetName("Edit" + std::to_string(i + 1));
        edits[i]->SetParent(form);
        edits[i]->SetBounds(10, 10 + 30 * i, 100, 21);
        edits[i]->OnEnter = TNotifyEvent(&log, &Log::Enter);
        edits[i]->OnExit = TNotifyEvent(&log, &Log::Exit);
    }
    // Chosen before the form is shown, so the focus starts on the second edit and not on the first
    // one created.
    form->SetActiveControl(edits[1]);
    form->Show();
    // Keyboard focus belongs to the active window, so Focused() can be relied on after the
    // activation has arrived.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    uitest::ProcessEvents();
    EXPECT_TRUE(edits[1]->Focused());
    EXPECT_EQ(form->ActiveControl(), edits[1]);
    edits[0]->SetFocus();
    uitest::ProcessEvents();
    EXPECT_TRUE(edits[0]->Focused());
    EXPECT_FALSE(edits[1]->Focused());
    EXPECT_EQ(Screen->ActiveControl(), edits[0]);
    // Edit1 has no entry from the showing, as it did not get the focus in passing. In the move,
    // the exit of the old control comes before the enter of the new one.
    EXPECT_EQ(log.events, (std::vector<std::string>{"enter Edit2", "exit Edit2", "enter Edit1"}));
    form->Free();
}

TEST_F(FormsTest, OwnedWindowsOutliveTheirOwner)
{
    struct Row {
        const char* name;
        bool freeOwnerFirst;
    };
    for (const Row& r : {Row{"owner freed first", true}, Row{"owned freed first", false}}) {
        SCOPED_TRACE(r.name);
        auto* owner = NewForm<TForm>(nullptr);
        owner->SetBounds(100, 100, 300, 200);
        auto* owned = NewForm<TForm>(nullptr);
        owned->SetBounds(150, 150, 100, 60);
        // Makes the owner's widget the Qt parent while the form remains a window of its own. Its
        // position therefore still counts from the screen: Left stays 150 and is not taken
        // relative to the owner at 100.
        owned->SetPopupParent(owner);
        owner->Show();
        owned->Show();
        EXPECT_EQ(owned->PopupParent(), owner);
        EXPECT_TRUE(owned->Widget()->isWindow());
        EXPECT_EQ(owned->Widget()->parentWidget(), owner->Widget());
        EXPECT_EQ(owned->Left(), 150);
        if (r.freeOwnerFirst) {
            // Qt deletes child widgets together with their parent, so freeing the owner has to
            // detach the owned window first. Both the form's link and the Qt parent must be null
            // afterwards, and the caption change then uses the form once more.
            owner->Free();
            EXPECT_EQ(owned->PopupParent(), nullptr);
            EXPECT_EQ(owned->Widget()->parentWidget(), nullptr);
            owned->SetCaption("still alive");
            owned->Free();
        } else {
            owned->Free();
            owner->Free();
        }
    }
}

TEST_F(FormsTest, ListAndMemoTakeTheirMouseOnce)
{
    struct Log : TObject {
        // Qt hands a mouse event that a widget does not accept on to its parent, so one press
        // could be counted twice or reach the form as well. Exactly one down on the control and
        // none on the form rules out both.
        int downs = 0, clicks = 0, parentDowns = 0;
        void Down(TObject*, TMouseButton, TShiftState, int, int) { ++downs; }
        void ParentDown(TObject*, TMouseButton, TShiftState, int, int) { ++parentDowns; }
        void Click(TObject*) { ++clicks; }
    };
    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(0, 0, 300, 200);
    auto* list = new TListBox(form);
    list->SetParent(form);
    list->SetBounds(10, 10, 120, 100);
    for (const char* s : {"one", "two", "three"})
        list->Items()->Add(s);
    auto* memo = new TMemo(form);
    memo->SetParent(form);
    memo->SetBounds(150, 10, 120, 100);
    memo->SetText("text");
    form->Show();

    struct Row {
        const char* name;
        TControl* c;
    };
    for (const Row& r : {Row{"list", list}, Row{"memo", memo}}) {
        SCOPED_TRACE(r.name);
        Log log;
        r.c->OnMouseDown = TMouseEvent(&log, &Log::Down);
        form->OnMouseDown = TMouseEvent(&log, &Log::ParentDown);
        r.c->OnClick = TNotifyEvent(&log, &Log::Click);
        // Item 1 is "two", the second line of the list. The memo has no items and simply uses the
        // same point, which lies inside it too.
        TRect item = list->ItemRect(1);
        uitest::Click(r.c, {item.Left + 5, item.Top + 3});
        EXPECT_EQ(log.downs, 1);
        EXPECT_EQ(log.parentDowns, 0);
        // The selected item and the click count are checked for the list; for the memo the test
        // looks at the presses alone.
        if (r.c == list) {
            EXPECT_EQ(list->ItemIndex(), 1);
            EXPECT_EQ(log.clicks, 1);
        }
    }
    form->Free();
}

TEST_F(FormsTest, StandardControlsKeepTheirValues)
{
    struct Counter : TObject {
        int n = 0;
        void Bump(TObject*) { ++n; }
    };
    auto* form = NewForm<TForm>(nullptr);
    // Values set before and after the widget exists read back the same.
    struct Row {
        const char* name;
        // False sets all values while the controls have no parent and parents them afterwards, so
        // the values must be kept and handed over; true sets them on controls already placed. The
        // expectations below are the same for both.
        bool parentFirst;
    };
    for (const Row& r : {Row{"before the widget", false}, Row{"after the widget", true}}) {
        SCOPED_TRACE(r.name);
        auto* picker = new TDateTimePicker(form);
        auto* cal = new TMonthCalendar(form);
        auto* combo = new TComboBox(form);
        auto* check = new TCheckBox(form);
        auto* edit = new TEdit(form);
        auto* memo = new TMemo(form);
        Counter calClicks, checkClicks, editChanges;
        cal->OnClick = TNotifyEvent(&calClicks, &Counter::Bump);
        check->OnClick = TNotifyEvent(&checkClicks, &Counter::Bump);
        edit->OnChange = TNotifyEvent(&editChanges, &Counter::Bump);
        TControl* all[] = {picker, cal, combo, check, edit, memo};
        if (r.parentFirst)
            for (TControl* c : all)
                c->SetParent(form);
        TDateTime day = EncodeDate(2026, 3, 8);
        // A TDateTime holds the day in its whole part and the time in its fraction; 14:30 is 14.5
        // / 24, about 0.604. Date() and Time() take the sum apart again, and the fraction is
        // compared with a tolerance because adding it to a large day number costs precision.
        picker->SetDateTime(day + EncodeTime(14, 30, 0, 0));
        cal->SetDate(day);
        combo->Items()->Add(W("Первый"));
        combo->Items()->Add(W("Второй"));
        combo->SetItemIndex(1);
        check->SetChecked(true);
        // The limit is set before the text, so the text is cut to its first five letters. The
        // limit counts letters, one byte each in the edit's encoding.
        edit->SetMaxLength(5);
        edit->SetText(W("Длинный текст"));
        memo->Lines()->Add("third");
        if (!r.parentFirst)
            for (TControl* c : all)
                c->SetParent(form);
        EXPECT_DOUBLE_EQ(picker->Date(), day);
        EXPECT_NEAR(picker->Time(), EncodeTime(14, 30, 0, 0), 1e-6);
        EXPECT_DOUBLE_EQ(cal->Date(), day);
        // Setting the date from code counts as one click. Giving the control its parent later must
        // not add another, so the count is 1 in both rows; the check box and the edit follow the
        // same rule.
        EXPECT_EQ(calClicks.n, 1);
        EXPECT_EQ(combo->ItemIndex(), 1);
        EXPECT_EQ(combo->Text(), W("Второй"));
        EXPECT_TRUE(check->Checked());
        EXPECT_EQ(checkClicks.n, 1);
        EXPECT_EQ(edit->Text(), W("Длинн"));
        EXPECT_EQ(editChanges.n, 1);
        // One added line reads back without a line break at its end.
        EXPECT_EQ(memo->Text(), "third");
        memo->SetText("a\r\nb");
        // A carriage return and line feed together make one break, so there are two lines and the
        // second holds no stray character.
        EXPECT_EQ(memo->Lines()->Count(), 2);
        EXPECT_EQ(memo->Lines()->Strings(1), "b");
    }
    form->Free();
}

TEST_F(FormsTest, MainMenuSitsAboveTheClientArea)
{
    struct Counter : TObject {
        int n = 0;
        void Bump(TObject*) { ++n; }
    } clicks;
    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(0, 0, 300, 200);
    form->SetColor(clWhite);
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    panel->SetAlign(alClient);
    panel->SetColor(clAqua);
    auto* menu = new TMainMenu(form);
    auto* file = new TMenuItem(menu);
    file->SetCaption(W("&Файл"));
    menu->Items()->Add(file);
    auto* exit = new TMenuItem(menu);
    exit->SetCaption(W("В&ыход"));
    exit->OnClick = TNotifyEvent(&clicks, &Counter::Bump);
    file->Add(exit);
    form->SetMenu(menu);
    form->Show();

    // The form's height of 200 includes the menu bar, so what the client area lacks is the bar's
    // height. It depends on the style and font, so it is measured here and used in the positions
    // below.
    int bar = 200 - form->ClientHeight();
    EXPECT_GT(bar, 10);
    // The panel's own bounds count from the top of the client area and start at 0, while its Qt
    // widget sits in the whole window and starts at bar. ClientOrigin has to hide that difference:
    // form and panel give the same Y.
    EXPECT_EQ(panel->BoundsRect(), Rect(0, 0, 300, 200 - bar));
    EXPECT_EQ(panel->Widget()->geometry().top(), bar);
    EXPECT_EQ(panel->ClientOrigin().Y, form->ClientOrigin().Y);
    QImage img = uitest::Render(form);
    uitest::SaveScreenshot(img, "form_with_main_menu");
    // One point 50 pixels into the panel and one halfway up the bar, where the panel's colour must
    // not show.
    EXPECT_EQ(PixelAt(img, 150, bar + 50), clAqua);
    EXPECT_NE(PixelAt(img, 150, bar / 2), clAqua);

    // Goes through Qt's own menu objects, so triggering the action proves that it is wired to the
    // menu item's OnClick.
    auto* qbar = form->Widget()->findChild<QMenuBar*>();
    ASSERT_NE(qbar, nullptr);
    ASSERT_EQ(qbar->actions().size(), 1);
    QMenu* sub = qbar->actions()[0]->menu();
    ASSERT_NE(sub, nullptr);
    sub->actions()[0]->trigger();
    EXPECT_EQ(clicks.n, 1);

    // Taking the menu away gives the room back.
    form->SetMenu(nullptr);
    EXPECT_EQ(panel->BoundsRect(), Rect(0, 0, 300, 200));
    EXPECT_EQ(panel->Widget()->geometry().top(), 0);
    form->Free();
}

TEST_F(FormsTest, WindowOperationsByHandle)
{
    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(20, 20, 200, 100);
    HWND h = form->Handle();
    struct Row {
        const char* name;
        int cmd;
        bool visible;
    };
    // The rows build on one another: each command starts from the state the one before left, and
    // the last leaves the window shown, as SetForegroundWindow below needs it.
    const Row rows[] = {
        {"show", SW_SHOW, true},
        {"hide", SW_HIDE, false},
        {"show normal", SW_SHOWNORMAL, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ShowWindow(h, r.cmd);
        EXPECT_EQ(IsWindowVisible(h), r.visible);
        EXPECT_EQ(form->Visible(), r.visible);
    }
    EXPECT_TRUE(SetForegroundWindow(h));
    // Activation arrives through events, so it has to be waited for before the foreground window
    // is asked.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    EXPECT_EQ(GetForegroundWindow(), h);
    EXPECT_FALSE(IsIconic(h));
    // For a number that belongs to no window the calls answer false.
    EXPECT_FALSE(ShowWindow(HWND(999999), SW_SHOW));
    EXPECT_FALSE(IsWindowVisible(HWND(999999)));
    // No key is held down, so neither the pressed nor the toggled bit is set.
    EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
    form->Free();
}

// A painted control that records its mouse input.
class TProbeControl : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    std::vector<std::string> log;
    int paints = 0;

protected:
    // Fills just the left half, so the right half shows whether the background was erased with
    // Color before Paint ran.
    void Paint() override
    {
        ++paints;
        Canvas()->Brush->Color = clNavy;
        Canvas()->FillRect(Rect(0, 0, Width() / 2, Height()));
    }
    // Writes the button number, the word "double" for the second press of a double click, and the
    // position within the control.
    void MouseDown(TMouseButton b, TShiftState s, int x, int y) override
    {
        log.push_back("down " + std::to_string(int(b)) + (s.Contains(ssDouble) ? " double" : "") +
                      " " + std::to_string(x) + "," + std::to_string(y));
    }
    void MouseUp(TMouseButton b, TShiftState, int, int) override
    {
        log.push_back("up " + std::to_string(int(b)));
    }
    void Click() override { log.push_back("click"); }
    void DblClick() override { log.push_back("dblclick"); }
};

TEST_F(FormsTest, MouseMessagesAndPaintOfAPaintedControl)
{
    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(0, 0, 200, 100);
    form->SetColor(clWhite);
    auto* probe = new TProbeControl(form);
    probe->SetParent(form);
    probe->SetBounds(10, 10, 100, 50);
    probe->SetColor(clYellow);
    form->Show();

    QImage img = uitest::Render(form);
    // The control starts at 10, 10 and is 100 wide, so Paint covers x from 10 up to 60 in the
    // form's image. 12 falls in that half, 100 in the unpainted one, and 150, 80 outside the
    // control.
    EXPECT_EQ(PixelAt(img, 12, 12), clNavy);      // Paint
    EXPECT_EQ(PixelAt(img, 100, 12), clYellow);   // erased with Color
    EXPECT_EQ(PixelAt(img, 150, 80), clWhite);    // the form
    EXPECT_GT(probe->paints, 0);

    struct Row {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> log;
    };
    // The click comes before the release is reported, and the right button gives none. In a double
    // click the second press brings "dblclick" ahead of its own "down" and no second "click".
    const Row rows[] = {
        {"left click", [&] { uitest::Click(probe, {5, 6}); }, {"down 0 5,6", "click", "up 0"}},
        {"right click", [&] { uitest::Click(probe, {7, 8}, Qt::RightButton); },
         {"down 1 7,8", "up 1"}},
        {"double click", [&] { uitest::DblClick(probe, {1, 2}); },
         {"down 0 1,2", "click", "up 0", "dblclick", "down 0 double 1,2", "up 0"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        probe->log.clear();
        r.act();
        EXPECT_EQ(probe->log, r.log);
    }
    // Perform reaches WndProc through WindowProc; a hook chained over it
    // sees the message first and may keep it.
    TWndMethod old = probe->WindowProc;
    int hooked = 0;
    // Messages it does not keep must go on to old, or the control would no longer be painted or
    // get its input. old is captured by reference and so has to live as long as the hook is in
    // place.
    probe->WindowProc = [&](TMessage& m) {
        if (m.Msg == WM_USER + 9) {
            ++hooked;
            m.Result = 42;
            return;
        }
        old(m);
    };
    EXPECT_EQ(probe->Perform(WM_USER + 9), 42);
    EXPECT_EQ(hooked, 1);
    // Put back before the form is freed, so that messages sent during the destruction go straight
    // to the control.
    probe->WindowProc = old;
    form->Free();
}

// Size constraints: the form keeps its size within them whatever sizes it
// (code, alignment, the window manager through Qt's minimum and maximum
// size); a fixed dialog keeps its fixed size.
TEST_F(FormsTest, ConstraintsKeepTheSizeWithinTheirLimits)
{
    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(10, 10, 300, 200);
    form->Constraints()->SetMinWidth(450);
    form->Constraints()->SetMinHeight(350);
    // Setting a minimum above the size grows the form at once.
    EXPECT_EQ(form->Width(), 450);
    EXPECT_EQ(form->Height(), 350);
    // The limits are handed to Qt as well, since a window manager resizes the widget without going
    // through SetBounds. With no maximum set, Qt keeps its own largest size.
    EXPECT_EQ(form->Widget()->minimumSize(), QSize(450, 350));
    EXPECT_EQ(form->Widget()->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // Width and height are limited separately: 449 x 351 becomes 450 x 351, with one raised and
    // the other left as asked. A size of zero is raised like any other.
    struct Case {
        int w, h;        // asked
        int wantW, wantH;
    } cases[] = {
            {100, 100, 450, 350},
            {449, 351, 450, 351},
            {800, 600, 800, 600},
            {0, 0, 450, 350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        form->SetBounds(10, 10, c.w, c.h);
        EXPECT_EQ(form->Width(), c.wantW);
        EXPECT_EQ(form->Height(), c.wantH);
    }
    // A maximum below the size shrinks the form; the shown window cannot
    // grow past it either.
    form->SetBounds(10, 10, 800, 600);
    form->Constraints()->SetMaxWidth(600);
    EXPECT_EQ(form->Width(), 600);
    form->Show();
    // Resizes the Qt widget directly, past SetBounds. The width of 1000 is cut to the maximum of
    // 600 and the height of 200 raised to the minimum of 350; the form's own Width and Height must
    // then follow the widget.
    form->Widget()->resize(1000, 200);
    uitest::ProcessEvents(50);
    EXPECT_EQ(form->Widget()->width(), 600);
    EXPECT_EQ(form->Widget()->height(), 350);
    EXPECT_EQ(form->Width(), 600);
    EXPECT_EQ(form->Height(), 350);
    // Changing the border style keeps the limits.
    form->SetBorderStyle(bsSizeToolWin);
    EXPECT_EQ(form->Widget()->minimumSize(), QSize(450, 350));
    // No limits any more: any size.
    form->Constraints()->SetMinWidth(0);
    form->Constraints()->SetMinHeight(0);
    // Zero means no limit and not a size of nothing: with a maximum width of 0 the form still
    // takes the 200 asked for next.
    form->Constraints()->SetMaxWidth(0);
    form->SetBounds(10, 10, 200, 100);
    EXPECT_EQ(form->Width(), 200);
    EXPECT_EQ(form->Height(), 100);
    form->Free();

    // A control: aligned or not, its limits hold.
    auto* host = NewForm<TForm>(nullptr);
    host->SetBounds(0, 0, 400, 300);
    auto* panel = new TPanel(host);
    panel->SetParent(host);
    panel->Constraints()->SetMaxHeight(40);
    panel->SetAlign(alTop);
    // Alignment to the top sets the width to the parent's 400 and leaves the height to the panel,
    // where the maximum cuts 100 to 40. The width has no limit and is not touched.
    panel->SetHeight(100);
    EXPECT_EQ(panel->Height(), 40);
    EXPECT_EQ(panel->Width(), 400);
    host->Free();
}

// The form's icon is its window's icon, set before or after the window
// exists.
TEST_F(FormsTest, TheFormIconIsTheWindowIcon)
{
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    QImage blue(16, 16, QImage::Format_ARGB32);
    blue.fill(QColor(0, 0, 255));
    auto* form = NewForm<TForm>(nullptr);
    form->Icon()->AssignImage(red);
    form->Show();
    // Asks the window for its icon anew on each call and reads a pixel near the middle, away from
    // the edges, where scaling could blend colours.
    auto shown = [&] { return form->Widget()->windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8); };
    EXPECT_EQ(shown(), QColor(255, 0, 0));
    // The icon is changed in place and not handed to the form again, so the form has to notice the
    // change and update a window that is already showing.
    form->Icon()->AssignImage(blue);
    EXPECT_EQ(shown(), QColor(0, 0, 255));
    form->Free();
}

}  // namespace
