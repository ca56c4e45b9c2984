// The phone's dialogs and keypad controls on Qt's offscreen platform: the
// feature codes of transfer and conference sent on a real call job of a
// real user agent, the incoming-call popups stacked above the work area,
// the key buttons, the status line and the level bar, with screenshots.
#include "phone/ui/PhoneDialogs.h"
#include "phone/ui/PhoneKeys.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QScreen>

#include "IPM/messages/tests/history_db.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/PhoneContacts.h"
#include "catalogue/Tags.h"
#include "controls/ExVSTree.h"
#include "controls/WTButton.h"
#include "phone/ui/FavElements.h"
#include "platform/core/tests/temp_dir.h"
#include "session/OnlineObjects.h"
#include "controls/WTSystemButton.h"
#include "phone/SipCall.h"
#include "phone/SipTimers.h"
#include "phone/SipVoip.h"
#include "phone/ui/PhoneChooser.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// Literals in this source are UTF-8, while the controls take and return cp1251 text. W converts on
// the way in and U on the way out, so compare control text through U unless it is plain ASCII or a
// single cp1251 byte such as '\x85'.
std::string W(const char* utf8) { return utf8_to_cp1251(utf8); }
std::string U(const std::string& cp) { return cp1251_to_utf8(cp); }

class PhoneDialogsTest : public uitest::UiTest {};

TEST(TransferCodes, TableOfEveryMoment)
{
    // The first argument is the dialog's mode, 1 for transfer and 2 for conference. The second
    // argument of TransferOpenCode is the call's feature mode: a negative one puts "*" in front,
    // while 0 sends nothing for a transfer but still "#7#5" for a conference. The flag of
    // TransferOkCode tells whether the number was already dialled: if so only the completion goes
    // out, "#3"; if not, the dial code comes first, "200#9" + "#3".
    struct Case {
        std::string got, want;
    } cases[] = {
        {TransferOpenCode(1, -1), "*##"},  {TransferOpenCode(1, 1), "##"},   {TransferOpenCode(1, 0), ""},
        {TransferOpenCode(2, -1), "*#7#5"}, {TransferOpenCode(2, 0), "#7#5"}, {TransferOpenCode(2, 1), "#7#5"},
        {TransferDialCode("200", false), "200#9"}, {TransferDialCode("200", true), "#5200#9"},
        {TransferOkCode(1, "200", true), "#3"},     {TransferOkCode(2, "200", true), "#7"},
        {TransferOkCode(1, "200", false), "200#9#3"}, {TransferOkCode(2, "200", false), "200#9#7"},
        {TransferCancelCode(1), "#4"},              {TransferCancelCode(2), "#8"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Gives the dialogs a user agent whose current call is a real call job, so the codes they send can
// be read back from the call as text.
class TransferDialogTest : public PhoneDialogsTest {
protected:
    // Declared before the user agent, which keeps working with its address, so that the clock is
    // destroyed after it.
    TManualSipTimerSource clock;
    std::unique_ptr<TSIPvoip> ua;
    std::unique_ptr<TSipJobCallBase> call;

    void SetUp() override
    {
        // The user agent has to exist before the call, which is built on a reference to it. Making
        // the call current is what lets a dialog reach it, since the dialog is handed just the
        // user agent.
        PhoneDialogsTest::SetUp();
        ua = std::make_unique<TSIPvoip>(&clock);
        call = std::make_unique<TSipJobCallBase>(*ua, false);
        ua->SetCurrentCall(call.get());
    }
    void TearDown() override
    {
        // The order matters: the dialog was opened with a pointer to the user agent, so it goes
        // first, and the events it left pending run while the call and the agent are still alive.
        // The agent then lets go of the call before the call is destroyed, and the agent itself
        // goes last.
        CloseTransferDialog();
        uitest::ProcessEvents(20);
        ua->SetCurrentCall(nullptr);
        call.reset();
        ua.reset();
        PhoneDialogsTest::TearDown();
    }
    // Every digit sent on the call so far (queued: the call is not
    // talking, so nothing leaves the socket).
    std::string Sent() const { return call->DtmfSent + call->DtmfQueue; }
};

TEST_F(TransferDialogTest, TransferDialsWithHashAndCompletesWithOk)
{
    // The user's favourites, shown read-only in the dialog.
    THistoryDb h;  // names the script folder
    // Declared before the catalogue client, so the folder object outlives the client that works in
    // it.
    TTempDir tmp{"transfer"};
    TBaseCatalogClient model(nullptr);
    model.SetDataFolder(tmp.dir.string());
    ASSERT_TRUE(model.Bridge()->Connect());
    TBaseCatalog* contacts = model.GetCatalog(kCatPhoneContacts);
    ASSERT_NE(contacts, nullptr);
    TOnlineObjContainer objects;
    TOnlineObjInfo* favs = objects.GetObject(kFavouritesTypeCode, true);
    const char* names[] = {"Бухгалтерия", "Петров Иван", "Сидорова Анна"};
    for (int i = 0; i < 3; ++i) {
        auto* c = dynamic_cast<TPhoneCntElement*>(contacts->AddElement(10 + i, W(names[i]), 0, ""));
        TPhoneNumbers list;
        list.Add("20" + std::to_string(i), 2);
        c->SetXml(PhoneContactToXml(W(names[i]), "", "", list, 2));
        // The tag places the favourite as column:row in a grid of two columns. For i = 0, 1, 2
        // this gives 0:0, 1:0 and 0:1.
        favs->Tags().PutTag(GetElementRef(c), "gxy=" + std::to_string(i % 2) + ":" + std::to_string(i / 2) + ";", 0);
    }
    OpenTransferDialog(1, ua.get(), favs, &model);
    ASSERT_NE(TransferDialog(), nullptr);
    EXPECT_EQ(TransferDialog()->Favs->CellCount(), 3);
    EXPECT_TRUE(TransferDialog()->Favs->ReadOnly());
    TFormRedirectDlg* dlg = TransferDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(U(dlg->Caption()), "Перевести...");
    EXPECT_EQ(Sent(), "##") << "feature mode above 0 (no pair sent yet): \"##\" on opening";
    EXPECT_EQ(dlg->ClientWidth(), TFormRedirectDlg::kClientWidth);
    EXPECT_FALSE(dlg->bCall->Enabled());
    // A true result means that the dialog took the key, so the phone must not act on it as well.
    for (int key : {19, 17, 17}) EXPECT_TRUE(TransferDialogKey(key));  // 2 0 0
    EXPECT_EQ(dlg->Chooser->GetNumber(), "200");
    EXPECT_TRUE(dlg->bCall->Enabled());
    // "#" on the keypad dials the new party instead of sending "#".
    EXPECT_TRUE(TransferDialogKey(28));
    // The "##" of the opening followed by the dial code "200#9"; the "#" key itself added no
    // digit.
    EXPECT_EQ(Sent(), "##200#9");
    EXPECT_TRUE(dlg->Dialled());
    EXPECT_FALSE(dlg->bCall->Enabled());
    EXPECT_TRUE(TransferDialogKey(5)) << "other keys are swallowed";
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(dlg), "phone_transfer_dialog");
    // The party is already dialled, so OK must add just the completion "#3". The exact text also
    // shows that the swallowed key 5 sent nothing.
    dlg->bOk->Click();
    EXPECT_EQ(Sent(), "##200#9#3");
    // The wait is needed for more than the check: the favourites and the model are locals of this
    // test and die before TearDown runs, so the dialog that was given them must be gone by then.
    ASSERT_TRUE(uitest::WaitFor([] { return TransferDialog() == nullptr; }));
    EXPECT_FALSE(TransferDialogKey(1)) << "no dialog: the key stays with the phone";
}

TEST_F(TransferDialogTest, OkWithoutCallingSendsNumberAndCompletion)
{
    // The dialog works out the feature mode from the digits already sent on the call, so the state
    // is set up by writing them directly: nothing sent gives a mode above 0, one "##" gives 0, and
    // a "*" gives a negative one.
    call->DtmfSent = "##";  // one pair sent: feature mode 0
    OpenTransferDialog(1, ua.get(), nullptr, nullptr);
    EXPECT_EQ(Sent(), "##") << "feature mode 0: nothing on opening";
    TFormRedirectDlg* dlg = TransferDialog();
    dlg->Chooser->SetNumber("305");
    dlg->bOk->Click();
    // Nothing was dialled from the dialog, so OK sends number and completion together: "305#9" +
    // "#3" after the "##" that was there before.
    EXPECT_EQ(Sent(), "##305#9#3");
}

TEST_F(TransferDialogTest, CloseBoxCancelsAndACallEndCloseSendsNothing)
{
    // A "*" already sent makes the feature mode negative, so the conference opens with "*#7#5".
    // Together with the first star the call then holds "**#7#5".
    call->DtmfSent = "*";
    OpenTransferDialog(2, ua.get(), nullptr, nullptr);
    TFormRedirectDlg* dlg = TransferDialog();
    EXPECT_EQ(U(dlg->Caption()), "Подключить...");
    EXPECT_EQ(Sent(), "**#7#5");
    EXPECT_NE(U(dlg->lHelpTop->Caption()).find("ОК - Подключить."), std::string::npos);
    dlg->Chooser->SetNumber("410");
    uitest::ProcessEvents(50);
    uitest::SaveScreenshot(uitest::Render(dlg), "phone_conference_dialog");
    dlg->Close();  // the close box: no modal result
    EXPECT_EQ(Sent(), "**#7#5#8");
    // A closed dialog goes away while events are processed. It has to be gone before the next one
    // is opened, because TransferDialog() gives access to a single dialog.
    ASSERT_TRUE(uitest::WaitFor([] { return TransferDialog() == nullptr; }));

    OpenTransferDialog(1, ua.get(), nullptr, nullptr);
    // Taken after opening, because the opening code depends on what the call has sent so far. The
    // comparison then covers the cancel code alone.
    const std::string before = Sent();
    TransferDialog()->Close();
    EXPECT_EQ(Sent(), before + "#4") << "transfer mode cancels with #4";
    ASSERT_TRUE(uitest::WaitFor([] { return TransferDialog() == nullptr; }));

    OpenTransferDialog(1, ua.get(), nullptr, nullptr);
    const std::string opened = Sent();
    CloseTransferDialog();  // the call's media stopped
    EXPECT_EQ(Sent(), opened);
    // Checked without waiting: unlike Close(), CloseTransferDialog() has removed the dialog by the
    // time it returns.
    EXPECT_EQ(TransferDialog(), nullptr);

    // Without a current call nothing is sent and dialling leaves the call
    // button as it was.
    ua->SetCurrentCall(nullptr);
    // The call object still exists though it is no longer current, so Sent() can prove that
    // nothing reached it. This dialog is left open for TearDown to close.
    OpenTransferDialog(1, ua.get(), nullptr, nullptr);
    TransferDialog()->Chooser->SetNumber("7");
    TransferDialogKey(1);
    EXPECT_TRUE(TransferDialog()->bCall->Enabled());
    EXPECT_FALSE(TransferDialog()->Dialled());
    EXPECT_EQ(Sent(), opened);
}

TEST_F(PhoneDialogsTest, TwoPopupsStackUpwardsWithoutTakingTheFocus)
{
    const TRect area = PopupWorkArea();
    auto* first = new TFormPhonePopup();
    // Line breaks must be dropped and the markup shown literally, so a caller's name cannot change
    // the popup's layout.
    first->SetCaller(W("Петров Иван\r\n<script>"));
    auto* second = new TFormPhonePopup();
    second->SetCaller(std::string(300, 'x'));
    // Slots are given out on construction, before anything is shown: 0 is the lowest place and 1
    // the one above it.
    EXPECT_EQ(first->Slot(), 0);
    EXPECT_EQ(second->Slot(), 1);
    EXPECT_EQ(first->ClientWidth(), TFormPhonePopup::kClientWidth);
    EXPECT_EQ(first->ClientHeight(), TFormPhonePopup::kClientHeight);
    EXPECT_EQ(U(first->lUserName->Caption()), "Петров Иван<script>") << "plain text, no line breaks";
    EXPECT_EQ(second->lUserName->Hint().size(), 255u) << "the whole name, cut to 255";
    // 0x85 is the ellipsis in cp1251.
    EXPECT_EQ(second->lUserName->Caption().back(), '\x85') << "shown cut to the box";
    first->ShowPopup();
    second->ShowPopup();
    EXPECT_TRUE(first->Widget()->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(first->Widget()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(first->Widget()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(first->Animating());
    // The popups slide into place, so their positions can be compared only after both animations
    // have ended.
    ASSERT_TRUE(uitest::WaitFor([&] { return !first->Animating() && !second->Animating(); }));
    // The resting place of slot 0 is 20 pixels from the right edge of the work area and flush with
    // its bottom.
    EXPECT_EQ(first->Widget()->x(), area.Right - first->Width() - 20);
    EXPECT_EQ(first->Widget()->y(), area.Bottom - first->Height());
    EXPECT_EQ(second->Widget()->y(), first->Widget()->y() - second->Height()) << "directly above the first";

    // Both as they stand on the screen.
    QImage shot(first->Width() + 40, first->Height() * 2 + 40, QImage::Format_RGB32);
    shot.fill(QColor(0x3A, 0x6E, 0xA5));
    {
        // The inner block ends the painter before the image is saved. The second popup is drawn on
        // top, as it stands above the first on the screen.
        QPainter p(&shot);
        p.drawImage(20, 20, uitest::Render(second));
        p.drawImage(20, 20 + second->Height(), uitest::Render(first));
    }
    uitest::SaveScreenshot(shot, "phone_two_popups");

    // A click on "Ответить" hides the popup without sliding and tells the
    // owner which control it was.
    struct Sink {
        std::vector<TObject*> seen;
        // Keeps the second argument, the control that caused the event; on closing that is the
        // popup itself.
        void Event(TObject*, TObject* c) { seen.push_back(c); }
    } sink;
    first->OnPopupEvent = TPopupEvent(&sink, &Sink::Event);
    uitest::Click(first->bAccept, {10, 10});
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0], first->bAccept);
    EXPECT_FALSE(first->Visible());
    // A third popup takes the freed slot of the first once it is gone.
    first->Close();
    // Hiding the popup did not destroy it. Close() completes while events are processed, and the
    // slot can be expected free only when the count has dropped.
    ASSERT_TRUE(uitest::WaitFor([] { return TFormPhonePopup::PopupCount() == 1; }));
    // The popup is gone by now, so the pointer serves as an address to compare and must not be
    // dereferenced.
    EXPECT_EQ(sink.seen.back(), first) << "closing tells the owner with the popup itself";
    auto* third = new TFormPhonePopup();
    EXPECT_EQ(third->Slot(), 0);
    delete third;
    delete second;
}

TEST_F(PhoneDialogsTest, KeyButtonsShareOneThemeAndDrawPressed)
{
    // The theme is shared by the whole process, so this holds only if no key button of an earlier
    // test is still alive.
    EXPECT_EQ(KeyTheme(), nullptr);
    TForm form;
    form.SetColor(TColor(0xF0EFED));
    form.SetBounds(0, 0, 3 * 52 + 12, 4 * 40 + 12);
    std::vector<TWTKeyButton*> keys;
    const char* caps[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
    for (int i = 0; i < 12; ++i) {
        auto* k = new TWTKeyButton(&form);
        k->SetParent(&form);
        // Cells are 52 by 40 pixels and faces 48 by 36, which leaves gaps of 4. Key "6" (i = 5) is
        // in column 2, row 1, so it stands at 110, 46.
        k->SetLeft(6 + (i % 3) * 52);
        k->SetTop(6 + (i / 3) * 40);
        k->SetCaption(caps[i]);
        k->Font()->SetStyle({fsBold});
        k->Font()->SetHeight(-16);
        keys.push_back(k);
    }
    ASSERT_NE(KeyTheme(), nullptr);
    EXPECT_EQ(KeyTheme()->RefCount, 12);
    // The test sets just the left and top, so this size comes from the button itself.
    EXPECT_EQ(keys[0]->Width(), 48) << "the face's size";
    EXPECT_EQ(keys[0]->Height(), 36);
    const TRect content = KeyContentRect(TRect(0, 0, 48, 36), false, false);
    // The content is inset by 5 at the sides, 2 at the top and 8 at the bottom. Pressing moves it
    // down by 2 without resizing it, and with the last flag set the bottom inset is 6, hence 26 -
    // 6 = 20.
    EXPECT_EQ(content, TRect(5, 2, 43, 28));
    EXPECT_EQ(KeyContentRect(TRect(0, 0, 48, 36), true, false), TRect(5, 4, 43, 30));
    EXPECT_EQ(KeyContentRect(TRect(0, 0, 40, 26), false, true), TRect(5, 2, 35, 20));
    form.Show();
    uitest::ProcessEvents(20);
    const QImage released = uitest::Render(keys[4]);
    QTest::mousePress(keys[4]->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 16));
    uitest::ProcessEvents(20);
    const QImage pressed = uitest::Render(keys[4]);
    EXPECT_NE(released, pressed) << "the pressed face differs";
    // Taken between press and release, so the picture shows key "5" held down.
    uitest::SaveScreenshot(uitest::Render(&form), "phone_key_buttons_pressed");
    QTest::mouseRelease(keys[4]->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 16));
    // Deleted by hand while the form still exists: left to their owner, the buttons would be freed
    // after the check below and the theme would still be there.
    for (TWTKeyButton* k : keys) delete k;
    EXPECT_EQ(KeyTheme(), nullptr) << "freed with the last button";
}

TEST_F(PhoneDialogsTest, StatusLineTexts)
{
    TForm form;
    form.SetBounds(0, 0, 420, 60);
    auto* s = new TStatusLabel(&form);
    s->SetParent(&form);
    s->SetBounds(6, 10, 400, 18);
    s->SetColor(clWhite);
    s->SetMainText(W("В сети"));
    EXPECT_EQ(U(s->LeftText()), "В сети");
    // Parts that have not been set leave no separators behind.
    EXPECT_EQ(s->RightText(), "");
    s->SetCallText(W("Разговор 00:12"));
    s->SetRate(64);
    s->SetCodecText("G.711 A");
    s->SetDeviceText("ALSA");
    // A call text takes the place of the main text on the left.
    EXPECT_EQ(U(s->LeftText()), "Разговор 00:12");
    EXPECT_EQ(U(s->RightText()), "64Кбит/с   G.711 A   ALSA");
    s->SetRate(12.345);
    // The rate is rounded to two decimals, while a whole one such as 64 is shown without any.
    EXPECT_EQ(U(s->RightText()), "12.35Кбит/с   G.711 A   ALSA");
    const int before = s->Repaints();
    s->SetCodecText("G.711 A");
    s->SetRate(12.345);
    EXPECT_EQ(s->Repaints(), before) << "an unchanged value paints nothing";
    form.Show();
    uitest::ProcessEvents(20);
    uitest::SaveScreenshot(uitest::Render(&form), "phone_status_line");
    s->ResetCall();
    // The rate and codec belong to the call and are cleared with it; the device stays.
    EXPECT_EQ(s->RightText(), "ALSA");
}

TEST_F(PhoneDialogsTest, LevelBarAtForty)
{
    TForm form;
    form.SetColor(clWhite);
    form.SetBounds(0, 0, 200, 70);
    auto* small = new TProgressCallBack(&form);
    small->SetParent(&form);
    small->SetBounds(10, 10, 42, 20);
    small->SetSampleCount(5);
    small->SetColor(clWhite);
    small->SetPosition(40);
    auto* big = new TProgressCallBack(&form);
    big->SetParent(&form);
    big->SetBounds(70, 10, 112, 40);
    big->SetColor(clWhite);
    big->SetPosition(40);
    // The control is 42 wide and its segments start at x 2, which leaves 40 pixels, and 40 % of
    // them is 16.
    EXPECT_EQ(small->Boundary(), 16);
    form.Show();
    uitest::ProcessEvents(20);
    const QImage img = uitest::Render(small);
    // TColor keeps red in the lowest byte, so the TColor(255) expected for the mark below is pure
    // red.
    const TColor filled(8663824), empty(14802141);
    // Segment width 8 from x 2: segments 0 and 1 filled, the rest empty.
    EXPECT_EQ(uitest::PixelAt(img, 5, 18), filled);
    EXPECT_EQ(uitest::PixelAt(img, 12, 18), filled);
    EXPECT_EQ(uitest::PixelAt(img, 20, 18), empty);
    EXPECT_EQ(uitest::PixelAt(img, 36, 18), empty);
    EXPECT_EQ(uitest::PixelAt(img, 15, 18), TColor(255)) << "the mark at the boundary";
    uitest::SaveScreenshot(uitest::Render(&form), "phone_level_bar_40");

    // Setters keep their ranges.
    small->SetSampleCount(0);
    // A count of zero and a negative maximum are refused and the old value stays, whereas a
    // position out of range is moved to the nearest end: 500 becomes 100 and -1 becomes 0.
    EXPECT_EQ(small->SampleCount(), 5);
    small->SetMaximum(-3);
    EXPECT_EQ(small->Maximum(), 100);
    small->SetPosition(500);
    EXPECT_EQ(small->Position(), 100);
    small->SetPosition(-1);
    EXPECT_EQ(small->Position(), 0);
    // Dragging sets the value with OnChanged assigned.
    struct Sink {
        int n = 0;
        void Changed(TObject*) { ++n; }
    } sink;
    big->OnChanged = TNotifyEvent(&sink, &Sink::Changed);
    QTest::mousePress(big->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(56, 20));
    // The press alone sets the value from the mouse's place in the width: 56 of 112 pixels is 50
    // %. The release at 84 sets it again, to 75 %.
    EXPECT_EQ(big->Position(), 50);
    QTest::mouseRelease(big->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(84, 20));
    EXPECT_EQ(big->Position(), 75);
    // One notification for the press and one for the release; the position set from code earlier
    // came before the handler was assigned.
    EXPECT_EQ(sink.n, 2);
}

}  // namespace
