// The check box with linked controls.

#include "platform/ui/tests/ui_harness.h"

#include <QPainter>

#include "controls/WTCheckBox.h"
#include "platform/core/format.h"

using uitest::PixelAt;

namespace {

// Puts the visual styles back after each test, since StatesScreenshots ends with them on and other
// tests expect the unstyled colours.
class WTCheckBoxTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        SetVisualStyles(false);
        uitest::UiTest::TearDown();
    }
};

TEST_F(WTCheckBoxTest, LinkRuleTable)
{
    using O = TWTLinkedControlsOptions;
    // c is the box's check and e its enabled state. Each link option makes one of them a
    // condition, its invert option turns that condition round, and all linked conditions must
    // hold. With both linked and inverted, an unchecked, disabled box enables its control; with
    // nothing linked the answer is false, and inverting alone does not change it.
    struct Row { const char* name; O options; bool c, e, want; };
    const Row rows[] = {
        {"default: checked and enabled", kDefaultLinkOptions, true, true, true},
        {"default: unchecked", kDefaultLinkOptions, false, true, false},
        {"default: disabled box", kDefaultLinkOptions, true, false, false},
        {"checked only: disabled box still enables", {wtloLinkChecked}, true, false, true},
        {"checked only: unchecked", {wtloLinkChecked}, false, true, false},
        {"enabled only: unchecked", {wtloLinkEnabled}, false, true, true},
        {"enabled only: disabled", {wtloLinkEnabled}, true, false, false},
        {"inverted check: unchecked enables", {wtloLinkChecked, wtloInvertChecked}, false, false, true},
        {"inverted check: checked disables", {wtloLinkChecked, wtloInvertChecked}, true, true, false},
        {"both inverted", {wtloLinkChecked, wtloLinkEnabled, wtloInvertChecked, wtloInvertEnabled}, false, false, true},
        {"inverted enabled, both links", {wtloLinkChecked, wtloLinkEnabled, wtloInvertEnabled}, true, true, false},
        {"no options: always off", {}, true, true, false},
        {"no options, inverted: still off", {wtloInvertChecked, wtloInvertEnabled}, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(LinkedControlEnabled(r.options, r.c, r.e), r.want);
    }
}

// A box with two edits on a form.
struct BoxFixture {
    // Declared first because the box and the edits take it as their owner when they are
    // initialised. They are freed with the form, so a test may delete one early but has no need
    // to.
    TForm form;
    TWTCheckBox* box = new TWTCheckBox(&form);
    TEdit* edit = new TEdit(&form);
    TEdit* edit2 = new TEdit(&form);
    BoxFixture()
    {
        form.SetBounds(0, 0, 300, 120);
        box->SetParent(&form);
        box->SetBounds(8, 8, 100, 17);
        box->SetCaption("\xd1\xee\xf5\xf0\xe0\xed\xff\xf2\xfc \xef\xe0\xf0\xee\xeb\xfc");  // "Сохранять пароль"
        edit->SetParent(&form);
        edit->SetTop(40);
        edit2->SetParent(&form);
        edit2->SetTop(70);
        form.Show();
        uitest::ProcessEvents();
    }
};

TEST_F(WTCheckBoxTest, DefaultLinkFollowsCheckAndEnabledAndRestores)
{
    BoxFixture f;
    f.edit->SetEnabled(true);
    // Add applies the rule at once, and the link remembers that the edit was enabled; that is the
    // state given back when it is unlinked below.
    TWTLinkedControl* link = f.box->LinkedControls()->Add(f.edit);
    EXPECT_FALSE(f.edit->Enabled()) << "unchecked box";
    f.box->SetChecked(true);
    EXPECT_TRUE(f.edit->Enabled());
    f.box->SetEnabled(false);
    // Needed because SetEnabled on the box does not run the links by itself, while SetChecked
    // does.
    f.box->UpdateLinkedControls();
    EXPECT_FALSE(f.edit->Enabled()) << "disabled box";
    f.box->SetEnabled(true);
    f.box->UpdateLinkedControls();
    // A user's click unchecks it.
    uitest::Click(f.box, {5, 8});
    EXPECT_FALSE(f.box->Checked());
    EXPECT_FALSE(f.edit->Enabled());
    // The box is unchecked here, so the edit can only be enabled by the restored state, not by the
    // rule.
    link->SetControl(nullptr);
    EXPECT_TRUE(f.edit->Enabled()) << "given back the state it had when linked";
    // Without RestoreEnabled it stays as the link left it.
    f.box->LinkedControls()->SetRestoreEnabled(false);
    link->SetControl(f.edit2);
    link->SetControl(nullptr);
    EXPECT_FALSE(f.edit2->Enabled());
}

TEST_F(WTCheckBoxTest, OptionTableOnRealControls)
{
    struct Row { const char* name; TWTLinkedControlsOptions options; bool checked; bool want; };
    const Row rows[] = {
        {"inverted check, unchecked", {wtloLinkChecked, wtloInvertChecked}, false, true},
        {"inverted check, checked", {wtloLinkChecked, wtloInvertChecked}, true, false},
        {"no options, checked", {}, true, false},
        {"no options, unchecked", {}, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BoxFixture f;
        f.box->SetChecked(r.checked);
        f.box->LinkedControls()->Add(f.edit, r.options);
        EXPECT_EQ(f.edit->Enabled(), r.want);
        // Changing the options applies them at once.
        f.box->LinkedControls()->Items(0)->SetOptions({wtloLinkEnabled});
        // With only wtloLinkEnabled the check no longer counts and the box is enabled, so each row
        // ends with an enabled edit whatever it began with.
        EXPECT_TRUE(f.edit->Enabled());
    }
}

TEST_F(WTCheckBoxTest, LinkingTheBoxToItselfRaises)
{
    BoxFixture f;
    try {
        f.box->LinkedControls()->Add(f.box);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot link to owner control");
    }
    // The refused link must not stay behind as an empty item.
    EXPECT_EQ(f.box->LinkedControls()->Count(), 0);
}

TEST_F(WTCheckBoxTest, FreedLinkedControlLosesItsLink)
{
    BoxFixture f;
    f.box->LinkedControls()->Add(f.edit);
    f.box->LinkedControls()->Add(f.edit2);
    delete f.edit;
    // The item stays in the collection with no control, so edit2 keeps its index 1.
    EXPECT_EQ(f.box->LinkedControls()->Items(0)->Control(), nullptr);
    EXPECT_EQ(f.box->LinkedControls()->Items(1)->Control(), f.edit2);
    f.box->SetChecked(true);  // no freed control touched
    EXPECT_TRUE(f.edit2->Enabled());
    // The box freed before its linked control gives it back its state.
    f.edit2->SetEnabled(true);
    // Unlinking, unchecking and linking again makes the link take down edit2's state afresh,
    // enabled, before the unchecked box disables it. Deleting the box then has something to give
    // back.
    f.box->LinkedControls()->Items(1)->SetControl(nullptr);
    f.box->SetChecked(false);
    f.box->LinkedControls()->Items(1)->SetControl(f.edit2);
    EXPECT_FALSE(f.edit2->Enabled());
    delete f.box;
    EXPECT_TRUE(f.edit2->Enabled());
}

TEST_F(WTCheckBoxTest, AutoWidthHoldsTheWholeCaption)
{
    struct Row { const char* name; std::string caption; int add; };
    const Row rows[] = {
        {"empty", "", 0},
        {"Udalit", "\xd3\xe4\xe0\xeb\xe8\xf2\xfc", 0},  // "Удалить"
        {"long Cyrillic", "\xd1\xee\xf5\xf0\xe0\xed\xff\xf2\xfc \xef\xe0\xf0\xee\xeb\xfc", 0},
        {"with AddWidth", "\xd3\xe4\xe0\xeb\xe8\xf2\xfc", 10},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BoxFixture f;
        f.box->SetAddWidth(r.add);
        f.box->SetCaption(r.caption);
        TCanvas c;
        c.Font->Assign(*f.box->Font());
        // An empty caption also drops the 8 pixels added to the text. A caption 40 wide with
        // AddWidth 10 gives kCheckMarkWidth + 48 + 10 + 1.
        const int text = r.caption.empty() ? 0 : c.TextWidth(r.caption) + 8;
        EXPECT_EQ(f.box->Width(), TWTCheckBox::kCheckMarkWidth + text + r.add + 1);
        EXPECT_EQ(f.box->Width(), f.box->GetAutoWidth());
        QImage img = uitest::Render(f.box);
        // size() counts bytes, and the short caption has one for each of its 7 letters, so this
        // picks the "Udalit" row without AddWidth for the picture.
        if (r.caption.size() == 7 && r.add == 0)
            uitest::SaveScreenshot(img, "wt_check_box_udalit");
        // The caption's last ink lies inside the box, right edge excluded.
        int lastInk = -1;
        // Starts at the caption, so the check mark is not taken for ink. The break leaves a column
        // at its first pixel that is not background, so lastInk ends as the rightmost inked
        // column, or stays -1 for a blank caption.
        for (int x = TWTCheckBox::kCaptionLeft; x < img.width(); ++x)
            for (int y = 0; y < img.height(); ++y)
                if (PixelAt(img, x, y) != ColorToRGB(clBtnFace)) {
                    lastInk = x;
                    break;
                }
        if (r.caption.empty())
            EXPECT_EQ(lastInk, -1);
        else
            EXPECT_LT(lastInk, img.width() - 1 - r.add) << "not cut";
    }
    // A font change re-sizes; AutoWidth off keeps the width.
    BoxFixture f;
    const int w = f.box->Width();
    f.box->Font()->SetSize(12);
    EXPECT_GT(f.box->Width(), w);
    // From here SetWidth counts: with AutoWidth still on, the caption "x" would set the width
    // anew.
    f.box->SetAutoWidth(false);
    f.box->SetWidth(50);
    f.box->SetCaption("x");
    EXPECT_EQ(f.box->Width(), 50);
}

TEST_F(WTCheckBoxTest, StatesScreenshots)
{
    for (bool styles : {false, true}) {
        SetVisualStyles(styles);
        TForm form;
        form.SetBounds(0, 0, 200, 120);
        const std::pair<TCheckBoxState, bool> states[] = {
            {cbUnchecked, true}, {cbChecked, true}, {cbGrayed, true}, {cbChecked, false}};
        std::vector<TWTCheckBox*> boxes;
        int y = 4;
        for (auto [st, en] : states) {
            auto* b = new TWTCheckBox(&form);
            b->SetParent(&form);
            b->SetTop(y);
            b->SetLeft(4);
            b->SetAllowGrayed(true);
            b->SetCaption("\xd3\xe4\xe0\xeb\xe8\xf2\xfc");
            b->SetState(st);
            b->SetEnabled(en);
            boxes.push_back(b);
            y += 22;
        }
        form.Show();
        uitest::ProcessEvents();
        QImage img = uitest::Render(&form);
        uitest::SaveScreenshot(img, styles ? "wt_check_box_states_styled" : "wt_check_box_states");
        // The checked box has its tick, the unchecked one none.
        const TColor tick = styles ? 0x21A121 : ColorToRGB(clWindowText);
        // Looks in the picture of the whole form, so the box's position is added. The 13 rows
        // searched are centred in the box, for a height of 17 starting at (17 - 13) / 2 = 2. One
        // pixel in exactly the tick's colour is enough, which is why the disabled box, checked but
        // drawn in another colour, gives false.
        auto hasTick = [&](TWTCheckBox* b) {
            for (int yy = 0; yy < 13; ++yy)
                for (int xx = 3; xx < 11; ++xx)
                    if (PixelAt(img, b->Left() + xx, b->Top() + (b->Height() - 13) / 2 + yy) == tick)
                        return true;
            return false;
        };
        EXPECT_FALSE(hasTick(boxes[0]));
        EXPECT_TRUE(hasTick(boxes[1]));
        EXPECT_FALSE(hasTick(boxes[3])) << "disabled: grey tick";
    }
}

TEST_F(WTCheckBoxTest, TheCheckMarkStaysSolidOnAScaledScreen)
{
    // The tick, painted into a scaled window's picture, covers scale x
    // scale device pixels per pixel of its own: as many as at scale 1
    // times the square of the scale, in runs without gaps (the dotted tick
    // was the fault).
    auto markPixels = [](int scale, QImage* shot) {
        const int n = TWTCheckBox::kCheckMarkWidth;
        QImage img(n * scale, n * scale, QImage::Format_RGB32);
        // With the ratio set before the painter is opened, the mark is drawn in units of its own
        // pixels, and each covers scale by scale pixels of the image.
        img.setDevicePixelRatio(scale);
        img.fill(Qt::white);
        {
            // The inner block ends the painter before the image is read and copied.
            QPainter p(&img);
            TCanvas c;
            c.Attach(&p);
            DrawCheckBoxMark(&c, 0, 0, cbChecked, true);
            c.Detach();
        }
        // The mark's colour (clWindowText, black) only: not the frame.
        int count = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                count += img.pixel(x, y) == qRgb(0, 0, 0);
        *shot = img;
        return count;
    };
    QImage one, two;
    const int atOne = markPixels(1, &one);
    const int atTwo = markPixels(2, &two);
    // Without this a mark that drew nothing would pass the next check as 0 == 4 * 0.
    EXPECT_GT(atOne, 0);
    EXPECT_EQ(atTwo, 4 * atOne);
    // All four device pixels of each mark pixel are drawn.
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            if (one.pixel(x, y) == qRgb(0, 0, 0)) {
                // d runs through the four places of a 2 by 2 block: (0,0), (1,0), (0,1), (1,1). As
                // the count is exactly four times as large, no black pixel can lie outside these
                // blocks.
                for (int d = 0; d < 4; ++d)
                    EXPECT_EQ(two.pixel(2 * x + d % 2, 2 * y + d / 2), qRgb(0, 0, 0)) << x << "," << y;
            }
    uitest::SaveScreenshot(two.scaled(two.width() * 4, two.height() * 4), "check_mark_scale2");
}

TEST_F(WTCheckBoxTest, TransparentBoxShowsItsParent)
{
    TForm form;
    form.SetBounds(0, 0, 200, 60);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    panel->SetBounds(0, 0, 200, 60);
    panel->SetBevelOuter(bvNone);
    panel->SetColor(RGB(0, 120, 0));
    auto* plain = new TWTCheckBox(&form);
    plain->SetParent(panel);
    plain->SetBounds(4, 4, 100, 17);
    plain->SetCaption("A");
    auto* transp = new TWTCheckBoxTransp(&form);
    transp->SetParent(panel);
    transp->SetBounds(4, 30, 100, 17);
    transp->SetCaption("B");
    for (TWTCheckBox* b : {plain, static_cast<TWTCheckBox*>(transp)}) {
        // Both boxes get a colour of their own, unlike the panel's, so the one that does not fill
        // itself shows green at the sampled point.
        b->SetParentColor(false);
        b->SetColor(clBtnFace);
    }
    form.Show();
    uitest::ProcessEvents();
    QImage img = uitest::Render(panel);
    uitest::SaveScreenshot(img, "wt_check_box_transparent");
    const int rightX = 4 + plain->Width() - 2;
    EXPECT_EQ(PixelAt(img, rightX, 4 + 2), ColorToRGB(clBtnFace)) << "the plain box fills itself";
    EXPECT_EQ(PixelAt(img, rightX, 30 + 2), RGB(0, 120, 0)) << "the parent shows through";
}

TEST_F(WTCheckBoxTest, RaisingClickReachesOnException)
{
    BoxFixture f;
    std::string seen;
    struct Catcher : TObject {
        std::string* seen;
        void Handle(TObject*, const std::exception& e) { *seen = e.what(); }
    } catcher;
    catcher.seen = &seen;
    Application->OnException = TExceptionEvent(&catcher, &Catcher::Handle);
    f.box->OnClick = TNotifyEvent(&f, +[](BoxFixture*, TObject*) { throw Exception("boom"); });
    f.box->LinkedControls()->Add(f.edit);
    // The exception does not come out of the click: it ends in Application->OnException, and the
    // test goes on. The check and the links, done before the handler ran, stay in place.
    uitest::Click(f.box, {5, 8});
    EXPECT_EQ(seen, "boom");
    EXPECT_TRUE(f.box->Checked());
    EXPECT_TRUE(f.edit->Enabled()) << "links were updated before the handler";
}

class TBoxForm : public TForm {
public:
    TWTCheckBox* Box = nullptr;
    TEdit* Edit = nullptr;
    bool editEnabledAfterBuilder = false;
    // OnCreate is set here so that the controls are built while NewForm makes the form, before
    // loading ends.
    explicit TBoxForm(TComponent* o) : TForm(o) { OnCreate = TNotifyEvent(this, &TBoxForm::FormCreate); }
    void FormCreate(TObject*)
    {
        Edit = new TEdit(this);
        Edit->SetParent(this);
        Box = new TWTCheckBox(this);
        Box->SetParent(this);
        Box->SetCaption("\xd3\xe4\xe0\xeb\xe8\xf2\xfc");
        Box->SetChecked(true);
        Box->LinkedControls()->Add(Edit);
        Box->SetEnabled(false);  // does not run the links by itself
        // Kept now because the links are run before NewForm returns: the edit is still enabled
        // here and disabled by the time the test sees it.
        editEnabledAfterBuilder = Edit->Enabled();
    }
};

TEST_F(WTCheckBoxTest, LoadingRunsTheLinks)
{
    auto* form = NewForm<TBoxForm>(nullptr);
    EXPECT_TRUE(form->editEnabledAfterBuilder) << "stale until loading ends";
    EXPECT_FALSE(form->Edit->Enabled()) << "Loaded ran the links";
    form->Free();
}

}  // namespace
