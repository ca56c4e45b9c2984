// The colour drop-down: palette sizes and entries, the pressed current
// colour, choosing a colour, "Авто", the dialog entry (confirmed and
// cancelled) and the colour bar on the button.

#include "rf_fixture.h"

#include <map>

#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"
#include "richformat/ColorDropDown.h"

namespace {

// Drives a TChooseColor attached to a split button on a shown form and checks the palette it drops
// down. SetUp builds the form, the button and the chooser, and hooks two handlers that count
// choices and uses of the automatic entry. Each test opens the palette, reaches its buttons by Tag
// through Entries(), and ends it by a choice or by CloseWithResult. Events are processed after a
// cancelled palette so that the next OpenPalette starts with a closed one.
class ColorDropDownTest : public rftest::RFTest {
protected:
    void SetUp() override
    {
        rftest::RFTest::SetUp();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(100, 100, 200, 80);
        Button = new TWTSplitButton(Form.get());
        Button->SetParent(Form.get());
        Button->SetCaption("A");
        Button->SetBounds(10, 10, 60, 26);
        Chooser = new TChooseColor(Form.get());
        Chooser->SetButton(Button);
        Chooser->OnColorChosen = TNotifyEvent(this, &ColorDropDownTest::Chosen);
        Chooser->OnColorAuto = TNotifyEvent(this, &ColorDropDownTest::Auto);
        Form->Show();
        uitest::ProcessEvents();
    }
    void TearDown() override
    {
        // Button and Chooser were created with the form as owner, so they are not deleted here and
        // must not be used after this line.
        Form.reset();
        rftest::RFTest::TearDown();
    }
    void Chosen(TObject*) { ++chosen; }
    void Auto(TObject*) { ++autos; }
    // The palette's entry buttons by palette index.
    std::map<int, TWTSpeedButton*> Entries()
    {
        // Built anew from the open palette on each call. The pointers belong to that drop-down, so
        // a map kept from an earlier opening must not be reused.
        std::map<int, TWTSpeedButton*> out;
        auto* content = dynamic_cast<TWinControl*>(Chooser->DropDownForm()->Controls(0));
        for (int i = 0; i < content->ControlCount(); ++i)
            if (auto* b = dynamic_cast<TWTSpeedButton*>(content->Controls(i)))
                out[int(b->Tag())] = b;
        return out;
    }
    TWinControl* Content() { return dynamic_cast<TWinControl*>(Chooser->DropDownForm()->Controls(0)); }

    std::unique_ptr<TForm> Form;
    TWTSplitButton* Button = nullptr;
    TChooseColor* Chooser = nullptr;
    int chosen = 0;
    int autos = 0;
};

TEST_F(ColorDropDownTest, PaletteSizesAndEntries)
{
    struct Case {
        bool background;
        int width, height;
        size_t entries;
        const char* shot;
    };
    // The background palette is the smaller one: 17 entries against 42, and without entries 3, 40
    // and 41.
    const Case cases[] = {
        {false, 172, 151, 42, "color_palette_text"},
        {true, 109, 109, 17, "color_palette_background"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        Chooser->BackgroundPalette = c.background;
        Chooser->SetColor(0x0000FF);
        Chooser->OpenPalette();
        ASSERT_NE(Chooser->DropDownForm(), nullptr);
        EXPECT_EQ(Content()->ClientWidth(), c.width);
        EXPECT_EQ(Content()->ClientHeight(), c.height);
        auto entries = Entries();
        // The size is checked before the lookups below, because operator[] on the map inserts a
        // null pointer for an index that is absent.
        EXPECT_EQ(entries.size(), c.entries);
        EXPECT_EQ(entries[2]->Hint(), W("Черный"));
        EXPECT_EQ(entries.count(40), c.background ? 0u : 1u);
        EXPECT_EQ(entries.count(41), c.background ? 0u : 1u);
        EXPECT_EQ(entries.count(3), c.background ? 0u : 1u);
        // Entries 1 and 0 span the palette with 4 pixels to spare: 172 - 4 = 168 for text, 109 - 4
        // = 105 for background.
        EXPECT_EQ(entries[1]->Width(), c.width - 4);
        EXPECT_EQ(entries[0]->Width(), c.width - 4);
        uitest::SaveScreenshot(uitest::Render(Chooser->DropDownForm()), c.shot);
        Chooser->DropDownForm()->CloseWithResult(mrCancel);
        uitest::ProcessEvents();
    }
}

TEST_F(ColorDropDownTest, CurrentColourOpensPressed)
{
    for (TColor current : {TColor(0x0000FF), kColorAuto}) {
        Chooser->MarkCurrent = true;
        Chooser->CurrentColor = current;
        Chooser->OpenPalette();
        // Stays -1 when no button is down, which is the expected result for the automatic colour;
        // red (0x0000FF, red in the low byte) must press entry 18.
        int pressed = -1;
        for (auto [index, b] : Entries())
            if (b->Down())
                pressed = index;
        EXPECT_EQ(pressed, current == kColorAuto ? -1 : 18);
        Chooser->DropDownForm()->CloseWithResult(mrCancel);
        uitest::ProcessEvents();
    }
}

TEST_F(ColorDropDownTest, ChoosingAutoAndTheDialog)
{
    Chooser->OpenPalette();
    // A real mouse click inside entry 13, whereas the later steps call PaletteClick directly.
    uitest::Click(Entries()[13], {10, 10});
    uitest::ProcessEvents();
    EXPECT_EQ(Chooser->Color(), TColor(0x008000));
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(Chooser->DropDownForm(), nullptr) << "closed after the choice";

    Chooser->OpenPalette();
    Chooser->PaletteClick(Entries()[0]);
    EXPECT_EQ(autos, 1);
    // The automatic entry raises its own event and leaves the stored colour as the previous choice
    // set it.
    EXPECT_EQ(Chooser->Color(), TColor(0x008000));

    struct Case {
        bool confirm;
        TColor expect;
        int chosenAfter;
    };
    for (const Case& c : {Case{false, 0x008000, 1}, Case{true, 0x123456, 2}}) {
        // Stands in for the modal colour dialog: it gets the current colour by reference, may
        // change it, and its result tells whether the change counts. Cancelling must leave both
        // the colour and the count of 1.
        Chooser->RunColorDialog = [&](TColor& colour) {
            EXPECT_EQ(colour, TColor(0x008000)) << "starts at the chosen colour";
            if (c.confirm)
                colour = 0x123456;
            return c.confirm;
        };
        Chooser->OpenPalette();
        Chooser->PaletteClick(Entries()[1]);
        uitest::ProcessEvents();
        EXPECT_EQ(Chooser->Color(), c.expect);
        EXPECT_EQ(chosen, c.chosenAfter);
        EXPECT_EQ(Chooser->DropDownForm(), nullptr);
        // Puts the start colour back for the next case. The expected count of 2 after the
        // confirmed case also shows that SetColor raises no OnColorChosen.
        Chooser->SetColor(0x008000);
    }
}

TEST_F(ColorDropDownTest, ColourBarOnTheButton)
{
    Chooser->SetColor(kColorAuto);
    QImage none = uitest::Render(Button);
    Chooser->SetColor(clRed);
    QImage red = uitest::Render(Button);
    // For the 26 pixel high button this is row 21.
    int bottom = Button->Height() - 4 - 1;  // inside the bar
    int x = 10;
    // The same pixel is read with the automatic colour first, so the red found below must come
    // from SetColor and not from the button's own face.
    EXPECT_NE(uitest::PixelAt(none, x, bottom), clRed);
    EXPECT_EQ(uitest::PixelAt(red, x, bottom), clRed);
    uitest::SaveScreenshot(red, "color_button_bar");
    // Clicking the main part applies the colour again.
    Chooser->SetButton(nullptr);
    // The button lives on with the form after the chooser lets go of it, so no paint handler may
    // stay behind.
    EXPECT_FALSE(Button->OnBeforePaint.Assigned());
}

}  // namespace
