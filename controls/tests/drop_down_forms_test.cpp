// Drop-down forms: placement on monitors, opening and closing through the
// anchor, deactivation, Esc and content buttons, and the pressed anchor.

#include "platform/ui/tests/ui_harness.h"

#include <QScreen>

#include "controls/DropDownForms.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"

using uitest::PixelAt;

namespace {

// Checks where a drop-down goes, first as plain arithmetic on given monitor rectangles and then
// with real windows. In most window tests a click on an anchor button calls DropDown on a test
// opener, which creates the content, and closing the popup reports a result that the opener
// records. Closing finishes only once events are processed, so the tests call ProcessEvents before
// they check that the popup is gone. Each test frees its main form at the end, and the components
// owned by it go too.
class DropDownFormsTest : public uitest::UiTest {};

// The monitor is passed in, so the results do not depend on the screens of the machine running the
// test.
TEST_F(DropDownFormsTest, PlacementOnSetMonitors)
{
    // Right and Bottom are exclusive, so the monitor to the right starts at 1920, exactly where
    // the primary one ends.
    const TRect primary = Rect(0, 0, 1920, 1080);
    const TRect right = Rect(1920, 0, 3200, 1024);
    const TRect left = Rect(-1280, 0, 0, 1024);
    struct Row {
        const char* name;
        TRect anchor;
        int w, h, alignment;
        TRect monitor;
        // Expected top left corner of the popup. In the first row 1900 + 200 would pass 1920, so
        // the left edge becomes 1920 - 200 = 1720. Near the bottom 1070 + 100 would pass 1080, so
        // the popup ends at the anchor's top: 1050 - 100 = 950. A bottom edge of exactly 1080
        // still fits.
        TPoint want;
    };
    const Row rows[] = {
        {"200 under 20 at the right edge, left-aligned: moved left", Rect(1900, 100, 1920, 120),
         200, 150, kDropAlignLeft, primary, {1720, 120}},
        {"same on the monitor to the right", Rect(3180, 100, 3200, 120), 200, 150, kDropAlignLeft,
         right, {3000, 120}},
        {"near the bottom: opens above", Rect(100, 1050, 180, 1070), 200, 100, kDropAlignLeft,
         primary, {100, 950}},
        {"exactly fits below", Rect(100, 960, 180, 980), 200, 100, kDropAlignLeft, primary,
         {100, 980}},
        {"right edges flush", Rect(500, 100, 600, 120), 200, 50, kDropAlignRight, primary,
         {400, 120}},
        {"centred", Rect(500, 100, 600, 120), 200, 50, kDropAlignCenter, primary, {450, 120}},
        {"kept off the left edge of a monitor left of the primary", Rect(-1270, 10, -1250, 30), 200,
         50, kDropAlignRight, left, {-1280, 30}},
        {"wider than the monitor: right edge wins", Rect(10, 10, 30, 30), 2000, 50, kDropAlignLeft,
         primary, {-80, 30}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CalcDropDownPos(row.anchor, row.w, row.h, row.alignment, row.monitor), row.want);
    }
}

// An opener whose content is a drop panel with an OK button (modal result
// mrOk) that closes the popup through CloseParentForm.
class TTestDropDown : public TBaseDropDownCnt {
public:
    using TBaseDropDownCnt::TBaseDropDownCnt;
    // Gets one entry for each CloseUp call, so a test can tell a single close from none or from a
    // repeated one.
    std::vector<TModalResult> results;
    // Counts the contents created, which reveals a popup that was closed and at once opened again.
    int made = 0;
    // Points to the button of the latest content. The panel owns the button, so the pointer is
    // good only while that panel exists.
    TButton* ok = nullptr;

    TControl* CreateContent() override
    {
        ++made;
        auto* panel = new TDropPanel(this);
        panel->SetBounds(0, 0, 180, 70);
        panel->SetColor(clWindow);
        ok = new TButton(panel);
        ok->SetParent(panel);
        ok->SetCaption("OK");
        ok->SetModalResult(mrOk);
        ok->SetBounds(96, 36, 75, 25);
        // Closes with mrNone, yet the tests expect mrOk to be reported: the button's own modal
        // result has to survive this call.
        ok->OnClick = TNotifyEvent(ok, +[](TButton* b, TObject*) { CloseParentForm(b, mrNone); });
        auto* label = new TLabel(panel);
        label->SetParent(panel);
        label->SetCaption(W("Выберите цвет"));
        label->SetBounds(8, 8, 160, 16);
        return panel;
    }
    // Widens the 180 pixel panel to 200. The popup can only come out 200 wide if this runs before
    // it is sized.
    void InitContent(TControl* content) override { content->SetWidth(content->Width() + 20); }
    void CloseUp(TModalResult r) override { results.push_back(r); }
};

// Either button or split is set and the other stays null. The pointers own nothing; the caller
// ends with form->Free(), which also destroys the anchor and the opener.
struct Opener {
    TForm* form = nullptr;
    TWTSpeedButton* button = nullptr;
    TWTSplitButton* split = nullptr;
    TTestDropDown* drop = nullptr;
};

Opener MakeOpener(bool split = false)
{
    Opener s;
    // Moves the pointer off the form, which starts at (60, 60), so that the anchor's look does not
    // depend on where the pointer was left.
    Mouse->SetCursorPos({0, 0});
    s.form = NewForm<TForm>(nullptr);
    s.form->SetBounds(60, 60, 320, 160);
    s.drop = new TTestDropDown(s.form);
    TControl* anchor;
    if (split) {
        s.split = new TWTSplitButton(s.form);
        s.split->SetParent(s.form);
        s.split->SetCaption(W("Цвет"));
        anchor = s.split;
    } else {
        s.button = new TWTSpeedButton(s.form);
        s.button->SetParent(s.form);
        s.button->SetCaption(W("Цвет"));
        s.button->SetShowDropMark(true);
        anchor = s.button;
    }
    anchor->SetBounds(20, 20, 80, 24);
    // The handler is bound to the opener, not to the button, so the same line serves both kinds of
    // anchor.
    anchor->OnClick = TNotifyEvent(s.drop, +[](TTestDropDown* d, TObject*) { d->DropDown(); });
    s.drop->SetButton(anchor);
    // The form must be on screen before a test clicks the anchor or converts its position to
    // screen coordinates.
    s.form->Show();
    uitest::ProcessEvents();
    return s;
}

// Follows one popup from click to close: its window settings, size, position and frame, then what
// is left on the anchor afterwards.
TEST_F(DropDownFormsTest, OpensUnderTheAnchorPressedAndSizedToItsContent)
{
    Opener s = MakeOpener();
    uitest::Click(s.button, {10, 10});
    TFormDropDown* popup = s.drop->Form();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->Visible());
    EXPECT_EQ(popup->Anchor(), s.button);
    EXPECT_EQ(popup->BorderStyle(), bsNone);
    EXPECT_EQ(popup->FormStyle(), fsStayOnTop);
    EXPECT_EQ(popup->PopupParent(), s.form) << "the window belongs to the anchor's form";
    EXPECT_EQ(popup->ClientWidth(), 200) << "prepared (+20) before sizing";
    EXPECT_EQ(popup->ClientHeight(), 70);
    // The anchor's client point (0, height) is just below its lower left corner, where a
    // left-aligned popup starts when there is room.
    const TPoint under = s.button->ClientToScreen({0, s.button->Height()});
    EXPECT_EQ(popup->Left(), under.X);
    EXPECT_EQ(popup->Top(), under.Y);
    EXPECT_EQ(s.button->State(), bsDown) << "the anchor shows pressed";
    QImage img = uitest::Render(popup);
    EXPECT_EQ(PixelAt(img, 0, 30), clBlack) << "drop panel's frame";
    // (199, 69) is the last pixel of the 200 x 70 popup, so the frame must follow the widened
    // size.
    EXPECT_EQ(PixelAt(img, 199, 69), clBlack);
    uitest::SaveScreenshot(img, "drop_down_form_open");
    uitest::SaveScreenshot(uitest::Render(s.form), "drop_down_anchor_pressed");
    // The popup pointer must not be used after this point, because the popup frees itself while
    // events are processed.
    popup->CloseWithResult(mrCancel);
    uitest::ProcessEvents();
    EXPECT_EQ(s.drop->Form(), nullptr) << "the popup freed itself";
    EXPECT_EQ(s.button->State(), bsUp) << "the anchor came up";
    // No mouse-down handler may stay on the anchor once the popup is gone.
    EXPECT_EQ(s.button->OnMouseDown.Assigned(), false);
    s.form->Free();
}

TEST_F(DropDownFormsTest, ClickOnTheAnchorClosesWithoutReopening)
{
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split button" : "speed button");
        Opener s = MakeOpener(split);
        TControl* anchor = split ? static_cast<TControl*>(s.split) : s.button;
        uitest::Click(anchor, {10, 10});
        ASSERT_NE(s.drop->Form(), nullptr);
        if (split) {
            EXPECT_TRUE(s.split->DroppedDown());
        }
        // This click has two sides: it closes the open popup, and it also reaches the anchor's
        // OnClick, which calls DropDown. The second part must be ignored, so made stays at 1.
        uitest::Click(anchor, {10, 10});
        uitest::ProcessEvents();
        EXPECT_EQ(s.drop->made, 1) << "not opened again";
        EXPECT_EQ(s.drop->Form(), nullptr);
        EXPECT_EQ(s.drop->results, std::vector<TModalResult>{mrCancel});
        if (split) {
            EXPECT_FALSE(s.split->DroppedDown());
        } else {
            EXPECT_EQ(s.button->State(), bsUp);
        }
        // The remembered anchor has to be cleared by now; if it stayed set, the next click could
        // be taken for the closing one and open nothing.
        EXPECT_EQ(LastClosedAnchor(), nullptr);
        uitest::Click(anchor, {10, 10});
        EXPECT_EQ(s.drop->made, 2) << "the next click opens it";
        ASSERT_NE(s.drop->Form(), nullptr);
        s.drop->Form()->CloseWithResult(mrNone);
        uitest::ProcessEvents();
        s.form->Free();
    }
}

TEST_F(DropDownFormsTest, ClosingResults)
{
    struct Row {
        const char* name;
        // Runs on an open popup; want lists the results that must have been recorded after it, and
        // an empty list means the popup stays open.
        std::function<void(Opener&)> act;
        std::vector<TModalResult> want;
    };
    const Row rows[] = {
        {"another window activated: 0",
         [](Opener& s) { s.drop->Form()->Perform(WM_ACTIVATE, WA_INACTIVE); }, {mrNone}},
        {"Esc: cancel", [](Opener& s) { uitest::Key(s.drop->Form(), Qt::Key_Escape); }, {mrCancel}},
        {"content button: its own result", [](Opener& s) { uitest::Click(s.drop->ok, {10, 10}); },
         {mrOk}},
        {"kept open while something else is up",
         [](Opener& s) {
             s.drop->Form()->KeepOpenOnDeactivate();
             s.drop->Form()->Perform(WM_ACTIVATE, WA_INACTIVE);
         },
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Opener s = MakeOpener();
        uitest::Click(s.button, {10, 10});
        ASSERT_NE(s.drop->Form(), nullptr);
        // Makes the popup active first, so that the WA_INACTIVE sent by some rows is a real change
        // from active to inactive.
        s.drop->Form()->Perform(WM_ACTIVATE, WA_ACTIVE);
        row.act(s);
        uitest::ProcessEvents();
        EXPECT_EQ(s.drop->results, row.want);
        // The popup must be gone exactly when a result is expected, so a result without a close
        // fails, and so does a close without a result.
        EXPECT_EQ(s.drop->Form() == nullptr, !row.want.empty());
        if (s.drop->Form()) {
            EXPECT_TRUE(s.drop->Form()->Visible());
        }
        // In the last row the popup is still open here, so this also covers freeing the form under
        // an open popup.
        s.form->Free();
    }
}

TEST_F(DropDownFormsTest, ContentGoesWithThePopupAndTheAnchorFormKeepsItsCaptionActive)
{
    // The anchor's form hears WM_NCACTIVATE as "active" while the popup is up.
    struct TCaptionForm : TForm {
        using TForm::TForm;
        // Holds the WParam of each WM_NCACTIVATE as it arrives in WndProc, that is, after a hook
        // placed in front of it has had its chance to change the value.
        std::vector<WPARAM> seen;
        void WndProc(TMessage& m) override
        {
            if (m.Msg == WM_NCACTIVATE)
                seen.push_back(m.WParam);
            TForm::WndProc(m);
        }
    };
    auto* form = NewForm<TCaptionForm>(nullptr);
    form->SetBounds(60, 60, 300, 120);
    auto* anchor = new TWTSpeedButton(form);
    anchor->SetParent(form);
    anchor->SetBounds(10, 10, 60, 22);
    form->Show();
    // The content is owned by the form, not by the popup, yet it has to be destroyed together with
    // the popup.
    auto* content = new TDropPanel(form);
    content->SetBounds(0, 0, 100, 40);
    bool contentGone = false;
    struct TWatch : TComponent {
        bool* gone;
        explicit TWatch(bool* g) : gone(g) {}
        void Notification(TComponent* c, TOperation op) override
        {
            TComponent::Notification(c, op);
            // The component is not compared, because the watcher asks for notice about the content
            // only.
            if (op == opRemove)
                *gone = true;
        }
    } watch(&contentGone);
    // Without this request the watcher would not hear of the content's end, as neither component
    // owns the other.
    watch.FreeNotification(content);
    TFormDropDown* popup = ShowDropDownForm(form, anchor, content, kDropAlignLeft);
    // Only the message sent here counts (the layer also reports real
    // activation changes).
    form->seen.clear();
    form->Perform(WM_NCACTIVATE, 0);
    // 0 was sent but 1 arrives, so the caption goes on being drawn as active while the popup is
    // up.
    EXPECT_EQ(form->seen, std::vector<WPARAM>{1});
    popup->CloseWithResult(mrNone);
    uitest::ProcessEvents();
    EXPECT_TRUE(contentGone);
    // Closing may itself have caused activation messages, so the list is emptied again before the
    // second probe.
    form->seen.clear();
    form->Perform(WM_NCACTIVATE, 0);
    EXPECT_EQ(form->seen, (std::vector<WPARAM>{0})) << "hook gone with the popup";
    form->Free();
}

TEST_F(DropDownFormsTest, PopupAtTheScreensRightEdgeIsMovedLeft)
{
    const TRect mon = Screen->MonitorFromPoint({10, 10}).BoundsRect;
    TForm* f = NewForm<TForm>(nullptr);
    f->SetBorderStyle(bsNone);
    // The form fills the last 40 pixels of the monitor and has no border, so the anchor at x = 20
    // ends flush with the monitor's right edge.
    f->SetBounds(mon.Right - 40, mon.Top + 20, 40, 40);
    auto* anchor = new TWTSpeedButton(f);
    anchor->SetParent(f);
    anchor->SetBounds(20, 0, 20, 20);
    f->Show();
    auto* content = new TDropPanel(f);
    content->SetBounds(0, 0, 200, 60);
    TFormDropDown* popup = ShowDropDownForm(f, anchor, content, kDropAlignLeft);
    // Left-aligned, the 200 wide popup would run 180 pixels past the edge; it must be moved left
    // until it ends exactly there.
    EXPECT_EQ(popup->Left() + popup->Width(), mon.Right);
    // Only the horizontal position is corrected; the popup still opens right below the anchor.
    EXPECT_EQ(popup->Top(), anchor->ClientToScreen({0, 20}).Y);
    popup->CloseWithResult(mrNone);
    uitest::ProcessEvents();
    f->Free();
}

TEST_F(DropDownFormsTest, FitClientToChildrenTakesTheVisibleOnes)
{
    TForm* f = NewForm<TForm>(nullptr);
    auto* panel = new TPanel(f);
    panel->SetParent(f);
    panel->SetBevelOuter(bvNone);
    // With no children there is nothing to enclose, and the panel must shrink to zero in both
    // directions.
    FitClientToChildren(panel);
    EXPECT_EQ(panel->ClientWidth(), 0);
    EXPECT_EQ(panel->ClientHeight(), 0);
    auto add = [&](int l, int t, int w, int h, bool visible) {
        auto* c = new TPanel(f);
        c->SetParent(panel);
        c->SetBounds(l, t, w, h);
        c->SetVisible(visible);
    };
    add(5, 5, 50, 20, true);
    add(10, 30, 20, 25, true);
    add(100, 100, 50, 50, false);
    FitClientToChildren(panel);
    // The width comes from the first child, 5 + 50 = 55, and the height from the second, 30 + 25 =
    // 55. If the hidden child counted, both would be 150.
    EXPECT_EQ(panel->ClientWidth(), 55);
    EXPECT_EQ(panel->ClientHeight(), 55);
    f->Free();
}

}  // namespace
