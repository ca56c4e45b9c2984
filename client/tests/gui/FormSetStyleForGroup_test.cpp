// The group style dialog: one dialog per group, the group's style in the
// boxes and the preview, OK writing the style back, a reset colour, the
// centred buttons, and a screenshot.

#include "client/FormSetStyleForGroup.h"

#include "controls/WTButton.h"
#include "controls/WTPanels.h"
#include "richformat/ColorDropDown.h"
#include "client/tests/gui/ContactTreeFixture.h"

namespace {

// Drives the group style dialog against a contact list loaded from text, checking what it shows,
// what it writes back and how it is laid out. Show opens the dialog for a group id and remembers
// the pointer in Open, so that TearDown can close whatever a test left on screen. A test that
// closes a dialog through its own buttons must pump events and then clear Open, because the
// pointers kept there are no longer valid. Results are read from the list's group style and its
// saved text, not from the dialog.
class FormSetStyleForGroupTest : public contacttree::ContactTreeTest {
protected:
    void SetUp() override
    {
        ContactTreeTest::SetUp();
        // Group 5 carries a full style and group 6 an empty FSTL with no colours, so the tests
        // have both a styled group and one that falls back to defaults.
        Load(W("DATE=1;RCV=1;VER=2;\r\n[ID=5;FSTL=bi;FCLR=clRed;BGCLR=clYellow;]Друзья\r\n7=\r\n[ID=6;FSTL=;]Работа\r\n"
               "9=\r\n"));
    }
    void TearDown() override
    {
        for (TFormSetStyleForGroup* f : Open)
            f->Close();
        // Pumped before the base teardown, so that closing is finished while the fixture is still
        // intact.
        uitest::ProcessEvents();
        ContactTreeTest::TearDown();
    }
    TFormSetStyleForGroup* Show(int groupId)
    {
        TFormSetStyleForGroup* f = ShowGroupStyle(List->FindGroup(groupId), List.get());
        // Asking twice for one group returns the same dialog; storing it once keeps TearDown from
        // calling Close on it twice.
        if (std::find(Open.begin(), Open.end(), f) == Open.end())
            Open.push_back(f);
        return f;
    }
    std::vector<TFormSetStyleForGroup*> Open;
};

TEST_F(FormSetStyleForGroupTest, OneDialogPerGroupShowingItsStyle)
{
    TFormSetStyleForGroup* friends = Show(5);
    EXPECT_EQ(friends->Caption(), W("Стиль группы"));
    EXPECT_EQ(Show(5), friends) << "the open dialog comes forward";
    TFormSetStyleForGroup* work = Show(6);
    EXPECT_NE(work, friends);

    struct Row {
        const char* name;
        TFormSetStyleForGroup* f;
        bool bold, italic, underline, strike;
        TFontStyles preview;
        TColor font, back;
    };
    const Row rows[] = {
        {"bold italic, red on yellow", friends, true, true, false, false, TFontStyles{fsBold, fsItalic}, clRed,
         clYellow},
        {"no bits: the regular font, default colours", work, false, false, false, false, TFontStyles{}, 0, clWindow},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.f->chBold->Checked(), r.bold);
        EXPECT_EQ(r.f->chItalic->Checked(), r.italic);
        EXPECT_EQ(r.f->chUnderline->Checked(), r.underline);
        EXPECT_EQ(r.f->chStrikeOut->Checked(), r.strike);
        EXPECT_EQ(r.f->bpResult->Font()->Style(), r.preview);
        EXPECT_EQ(r.f->bpResult->Font()->Color(), r.font);
        EXPECT_EQ(r.f->bpResult->Color(), r.back);
    }
    EXPECT_EQ(friends->bpResult->Caption(), W("Друзья"));
}

TEST_F(FormSetStyleForGroupTest, OkWritesTheStyle)
{
    TFormSetStyleForGroup* f = Show(6);
    f->chUnderline->SetChecked(true);
    EXPECT_EQ(f->bpResult->Font()->Style(), TFontStyles{fsUnderline}) << "a box redraws the preview";
    f->FontColor->SetColor(clBlue);
    // The handler is called by hand with the control as sender, so no drop-down has to be opened.
    f->FontColor->OnColorChosen(f->FontColor);
    f->BgCntColor->SetColor(clAqua);
    f->BgCntColor->OnColorChosen(f->BgCntColor);
    EXPECT_EQ(f->bpResult->Font()->Color(), clBlue);
    f->BgColor->SetColor(clLime);
    f->BgColor->OnColorChosen(f->BgColor);
    EXPECT_EQ(f->bpResult->Color(), clLime);
    f->BgColor->OnColorAuto(f->BgColor);
    EXPECT_EQ(f->BgColor->Color(), clNone) << "reset: no background";
    // clNone is what gets stored, while the preview paints the window colour in its place, as it
    // does for a group loaded without BGCLR.
    EXPECT_EQ(f->bpResult->Color(), clWindow);
    uitest::Click(f->bOk, {10, 10});
    uitest::ProcessEvents();
    // Without this TearDown would call Close on a freed dialog.
    Open.clear();  // closed and freed
    const TContactGroupStyle& s = List->FindGroup(6)->Style;
    EXPECT_EQ(s.FontStyle, kContactStyleUnderline);
    EXPECT_EQ(s.FontColor, clBlue);
    EXPECT_EQ(s.Background, clNone);
    EXPECT_EQ(s.MemberBackground, clAqua);
    // A background of clNone leaves no BGCLR key in the text, and underline alone is saved as
    // FSTL=u.
    EXPECT_NE(List->GetListText(false).find(W("[ID=6;FCLR=clBlue;CBGCLR=clAqua;FSTL=u;]Работа")), std::string::npos);

    // Cancel changes nothing.
    TFormSetStyleForGroup* g = Show(5);
    g->chBold->SetChecked(false);
    uitest::Click(g->bCancel, {10, 10});
    uitest::ProcessEvents();
    Open.clear();
    EXPECT_EQ(List->FindGroup(5)->Style.FontStyle, kContactStyleBold | kContactStyleItalic);
}

TEST_F(FormSetStyleForGroupTest, LayoutAndScreenshot)
{
    TFormSetStyleForGroup* f = Show(5);
    uitest::ProcessEvents(20);
    EXPECT_EQ(f->bCancel->Left() - (f->bOk->Left() + f->bOk->Width()), 6);
    int leftGap = f->bOk->Left(), rightGap = f->pButtons->Width() - (f->bCancel->Left() + f->bCancel->Width());
    // One pixel of slack covers an odd amount of free space: 51 splits into 25 and 26.
    EXPECT_LE(std::abs(leftGap - rightGap), 1) << "centred";
    for (TControl* c : {static_cast<TControl*>(f->chBold), static_cast<TControl*>(f->chUnderline)})
        EXPECT_LE(c->Left() + c->Width(), f->ClientWidth()) << "the form is as wide as its boxes";
    // An odd step flips the parity of the form's width, so both the even and the odd split get
    // tested.
    f->SetClientWidth(f->ClientWidth() + 101);
    uitest::ProcessEvents();
    leftGap = f->bOk->Left();
    rightGap = f->pButtons->Width() - (f->bCancel->Left() + f->bCancel->Width());
    EXPECT_LE(std::abs(leftGap - rightGap), 1) << "centred again after a resize";
    // Back to the original width, so the screenshot shows the dialog at its own size.
    f->SetClientWidth(f->ClientWidth() - 101);
    uitest::ProcessEvents();
    QImage img = uitest::Render(f);
    uitest::SaveScreenshot(img, "group_style_dialog");
    TRect r = f->bpResult->BoundsRect();
    // Sampled four pixels in from the corner to stay off the preview's edge.
    EXPECT_EQ(uitest::PixelAt(img, r.Right - 4, r.Top + 4), clYellow) << "the preview's background";
}

}  // namespace
