// The message dialog and regions.

#include "platform/ui/tests/ui_harness.h"

#include "platform/core/cp1251.h"
#include "platform/ui/dialogs.h"

using uitest::PixelAt;

namespace {

// Answers message dialogs by key and click while MessageDlg blocks, measures the layout of a
// dialog that is built but not shown, and checks regions by hit test, by painted pixels and as a
// window's shape. The dialog texts changed by the first test are shared state, so it copies them
// at the start and assigns them back at the end.
class DialogsTest : public uitest::UiTest {};

// The dialog made last (the one now showing).
TForm* LastDialog() { return static_cast<TForm*>(Screen->Forms(Screen->FormCount() - 1)); }

TEST_F(DialogsTest, MessageDlgAnswersTheButtonChosen)
{
    TMsgDlgTexts saved = MsgDlgTexts();
    MsgDlgTexts().Captions[mtConfirmation] = W("Подтверждение");
    MsgDlgTexts().Buttons[mbYes] = W("&Да");
    MsgDlgTexts().Buttons[mbNo] = W("&Нет");

    struct Row {
        const char* name;
        TMsgDlgType type;
        TMsgDlgButtons buttons;
        std::function<void(TForm*)> act;
        TModalResult expected;
    };
    // In the first two rows the key goes to the button that is not expected to answer, so the
    // result has to come from the default or cancel role. With OK alone, Esc falls back to it;
    // with a Cancel button present, Cancel wins.
    const Row rows[] = {
        {"enter takes the default yes", mtConfirmation, {mbYes, mbNo}, uitest::KeyOn("No", Qt::Key_Return), mrYes},
        {"esc takes the cancel no", mtConfirmation, {mbYes, mbNo}, uitest::KeyOn("Yes", Qt::Key_Escape), mrNo},
        {"esc on OK alone", mtWarning, {mbOK}, uitest::KeyOn("OK", Qt::Key_Escape), mrOk},
        {"esc prefers cancel", mtError, {mbOK, mbCancel}, uitest::KeyOn("OK", Qt::Key_Escape), mrCancel},
        {"click", mtInformation, {mbAbort, mbRetry, mbIgnore}, uitest::ClickOn("Retry"), mrRetry},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TForm* seen = nullptr;
        std::string caption, yesCaption;
        // MessageDlg does not return until the dialog is answered, so the timer is set beforehand
        // and fires inside its modal loop. The locals captured by reference are still alive then.
        QTimer::singleShot(20, [&] {
            seen = LastDialog();
            // The texts are copied while the dialog is up; after MessageDlg returns, seen is
            // compared with null and not followed.
            caption = seen->Caption();
            // Rows without a Yes button leave yesCaption empty; it is compared for the
            // confirmation rows alone.
            if (auto* yes = dynamic_cast<TButton*>(seen->FindComponent("Yes")))
                yesCaption = yes->Caption();
            uitest::SaveScreenshot(uitest::Render(seen), std::string("message_dialog_") +
                                                             std::to_string(int(r.type)));
            r.act(seen);
        });
        EXPECT_EQ(MessageDlg(W("Удалить выбранные записи?"), r.type, r.buttons), r.expected);
        ASSERT_NE(seen, nullptr);
        if (r.type == mtConfirmation) {
            EXPECT_EQ(caption, W("Подтверждение"));
            EXPECT_EQ(yesCaption, W("&Да"));
        }
    }
    MsgDlgTexts() = saved;
}

TEST_F(DialogsTest, DialogLayoutKeepsTheMessageAboveTheButtons)
{
    TForm* f = CreateMessageDialog(W("Строка сообщения, довольно длинная для проверки"),
                                   mtWarning, {mbOK, mbCancel});
    auto* msg = dynamic_cast<TLabel*>(f->FindComponent("Message"));
    auto* ok = dynamic_cast<TButton*>(f->FindComponent("OK"));
    auto* cancel = dynamic_cast<TButton*>(f->FindComponent("Cancel"));
    ASSERT_TRUE(msg && ok && cancel);
    EXPECT_TRUE(ok->Default());
    EXPECT_TRUE(cancel->Cancel());
    EXPECT_EQ(ok->ModalResult(), mrOk);
    // The layout is checked by relations between edges, so it holds whatever size the font gives
    // the text.
    EXPECT_LE(msg->Top() + msg->Height(), ok->Top());
    EXPECT_EQ(ok->Top(), cancel->Top());
    EXPECT_LT(ok->Left() + ok->Width(), cancel->Left());
    // The buttons are centred.
    EXPECT_NEAR(ok->Left(), f->ClientWidth() - (cancel->Left() + cancel->Width()), 1);
    EXPECT_EQ(f->BorderStyle(), bsDialog);
    f->Free();
}

TEST_F(DialogsTest, RegionsShapeFillsAndWindows)
{
    // The last two arguments are the width and height of the corner ellipse, so each arc takes
    // about 5.5 pixels: (0, 0) is cut off while (0, 15), halfway down the left edge, stays inside.
    TRegion round = TRegion::RoundRect(0, 0, 40, 30, 11, 11);
    // Right and bottom are exclusive: x runs from 0 to 39, so (40, 15) is outside.
    TRegion box = TRegion::FromRect(Rect(0, 0, 40, 30));
    struct Row {
        const char* name;
        const TRegion* rgn;
        TPoint p;
        bool inside;
    };
    const Row rows[] = {
        {"round: corner is out", &round, {0, 0}, false},
        {"round: middle is in", &round, {20, 15}, true},
        {"round: edge middle is in", &round, {0, 15}, true},
        {"box: corner is in", &box, {0, 0}, true},
        {"box: right edge is out", &box, {40, 15}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.rgn->Contains(r.p), r.inside);
    }
    EXPECT_TRUE(box.IsRect());
    EXPECT_FALSE(round.IsRect());
    // The triangle lies within 30..40 by 0..10, inside the box of round, so the union's bounding
    // box does not grow.
    TRegion tri = TRegion::Polygon({{40, 0}, {40, 10}, {30, 10}});
    // Combine changes the region it is called on, so a copy is combined; round is still needed
    // unchanged for the painting below.
    TRegion both = round;
    both.Combine(tri, rgnOr);
    EXPECT_EQ(both.BoundingBox(), Rect(0, 0, 40, 30));
    TRegion none = box;
    none.Combine(box, rgnDiff);
    EXPECT_TRUE(none.Empty());

    TBitmap bmp(50, 40);
    TCanvas* c = bmp.Canvas();
    c->Brush->Color = clWhite;
    c->FillRect(Rect(0, 0, 50, 40));
    c->Brush->Color = clInfoBk;
    c->FillRegion(round);
    c->Brush->Color = clBlack;
    c->FrameRegion(round, 1, 1);
    EXPECT_EQ(PixelAt(bmp, 0, 0), clWhite);
    EXPECT_EQ(PixelAt(bmp, 20, 0), clBlack);
    // The frame is one pixel thick and drawn over the fill: row 0 is black and row 1 already shows
    // the fill. clInfoBk is a system colour and has to be resolved before it can equal a pixel.
    EXPECT_EQ(PixelAt(bmp, 20, 1), ColorToRGB(clInfoBk));
    EXPECT_EQ(PixelAt(bmp, 20, 15), ColorToRGB(clInfoBk));

    auto* form = NewForm<TForm>(nullptr);
    form->SetBounds(0, 0, 40, 30);
    form->SetWindowRegion(&round);
    EXPECT_FALSE(form->Widget()->mask().isEmpty());
    // A null region takes the shape away; Qt reports an empty mask for a widget that has none.
    form->SetWindowRegion(nullptr);
    EXPECT_TRUE(form->Widget()->mask().isEmpty());
    form->Free();
}

}  // namespace
