// Bad input to the owner-drawn buttons: image indexes out of range draw
// nothing, and a raising handler reaches Application->OnException while the
// button stays usable.

#include "platform/ui/tests/ui_harness.h"

#include "controls/DropDownForms.h"
#include "controls/ExPopupMenu.h"
#include "controls/WTButton.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"

using uitest::PixelAt;

namespace {

// Checks the buttons by counting rendered pixels, by counting the calls to
// Application->OnException and by reading the buttons' state afterwards. The first test runs a
// table of button factories against a table of index pairs, with a new form for each combination.
// The other two install a counting exception handler and then click or render, so that the
// exception starts inside event code and has to come out at that handler. The counters are locals
// whose addresses the handlers hold, so each form is freed before its test returns.
class ButtonsBadInputTest : public uitest::UiTest {};

// The name goes only into the failure trace. The factory returns a button owned by the form but
// without parent or bounds, which the test then sets alike for each kind.
struct Kind {
    const char* name;
    std::function<TControl*(TForm*, TImageList*, int image, int overlay)> make;
};

const Kind kKinds[] = {
    {"speed button",
     [](TForm* f, TImageList* l, int i, int o) {
         auto* b = new TWTSpeedButton(f);
         b->SetImages(l);
         b->SetImageIndex(i);
         b->SetOverlayImageIndex(o);
         // These two indexes are derived so that they miss the list as well: image 5 gives 6 and
         // -5, image -5 gives -4 and 5.
         b->SetDownImageIndex(i + 1);
         b->SetDisabledImageIndex(-i);
         return static_cast<TControl*>(b);
     }},
    {"split button",
     [](TForm* f, TImageList* l, int i, int o) {
         auto* b = new TWTSplitButton(f);
         b->SetImages(l);
         b->SetImageIndex(i);
         b->SetOverlayImageIndex(o);
         return static_cast<TControl*>(b);
     }},
    {"push button",
     [](TForm* f, TImageList* l, int i, int o) {
         auto* b = new TWTButton(f);
         b->SetImages(l);
         b->SetImageIndex(i);
         b->SetOverlayImageIndex(o);
         return static_cast<TControl*>(b);
     }},
};

TEST_F(ButtonsBadInputTest, ImageIndexesOutOfRangeDrawNothing)
{
    // Each pair is image and overlay. No value is 0, the one valid index, and {1, 1} lies just
    // past it.
    const std::pair<int, int> indexes[] = {{1, 1}, {5, -7}, {1000000, 99}, {-5, 3}};
    for (const Kind& kind : kKinds) {
        for (auto [image, overlay] : indexes) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(image) + "/" +
                         std::to_string(overlay));
            TForm* f = NewForm<TForm>(nullptr);
            auto* list = new TImageList(f);
            QImage pic(16, 16, QImage::Format_ARGB32);
            // A solid red picture makes one wrongly drawn pixel enough to be found by the count
            // below.
            pic.fill(Qt::red);
            list->AddImage(pic);  // one picture: index 0 only
            TControl* c = kind.make(f, list, image, overlay);
            c->SetParent(f);
            c->SetBounds(4, 4, 90, 26);
            // Covers enabled and disabled painting: 1000000 leaves the button enabled, while 1, 5
            // and -5 disable it, since -5 % 2 is -1 in C++.
            c->SetEnabled(image % 2 == 0);
            f->Show();
            QImage img = uitest::Render(c);
            int red = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    red += PixelAt(img, x, y) == clRed;
            EXPECT_EQ(red, 0);
            f->Free();
        }
    }
}

TEST_F(ButtonsBadInputTest, RaisingHandlersReachOnException)
{
    int caught = 0;
    // The plus sign turns the lambda into a plain function pointer, and the counter's address
    // comes back to it as the first argument.
    Application->OnException =
        TExceptionEvent(&caught, +[](int* n, TObject*, const std::exception&) { ++*n; });
    auto raise = TNotifyEvent(&caught, +[](int*, TObject*) { throw Exception("handler failed"); });
    // Parks the pointer in the corner, away from the form at 100, 100, so that no button starts
    // out under the mouse.
    Mouse->SetCursorPos({0, 0});
    TForm* f = NewForm<TForm>(nullptr);
    f->SetBounds(100, 100, 300, 100);
    auto* speed = new TWTSpeedButton(f);
    speed->SetParent(f);
    speed->SetBounds(4, 4, 60, 24);
    speed->OnClick = raise;
    auto* split = new TWTSplitButton(f);
    split->SetParent(f);
    split->SetBounds(70, 4, 60, 24);
    split->OnAfterPaint = raise;
    auto* menu = new TExPopupMenu(f);
    menu->OnPopup = raise;
    auto* menuButton = new TWTSpeedButton(f);
    menuButton->SetParent(f);
    menuButton->SetBounds(140, 4, 60, 24);
    menuButton->SetDropDownMenu(menu);
    f->Show();

    uitest::Click(speed, {10, 10});
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(speed->State(), bsUp);
    uitest::Render(split);
    // How often the split button paints is not fixed, so only a lower bound is checked; the count
    // is then read afresh for the exact check of the menu.
    EXPECT_GE(caught, 2) << "a raising paint handler";
    const int before = caught;
    uitest::Click(menuButton, {10, 10});
    EXPECT_EQ(caught, before + 1) << "the menu's OnPopup";
    EXPECT_FALSE(menuButton->MenuShowing()) << "cleared on failure";
    // Still usable: a plain click goes through.
    int clicks = 0;
    // Replaces the raising handler on the same button that failed earlier, so the click shows that
    // the failure left no lasting state.
    speed->OnClick = TNotifyEvent(&clicks, +[](int* n, TObject*) { ++*n; });
    uitest::Click(speed, {10, 10});
    EXPECT_EQ(clicks, 1);
    f->Free();
}

// A drop-down whose content cannot be made: the anchor stays raised and
// nothing opens.
class TFailingDropDown : public TBaseDropDownCnt {
public:
    using TBaseDropDownCnt::TBaseDropDownCnt;
    // Throws before there is any content to return, so the DropDown call made by the click breaks
    // off halfway.
    TControl* CreateContent() override { throw Exception("no content"); }
};

TEST_F(ButtonsBadInputTest, FailingContentLeavesNoPopup)
{
    int caught = 0;
    Application->OnException =
        TExceptionEvent(&caught, +[](int* n, TObject*, const std::exception&) { ++*n; });
    TForm* f = NewForm<TForm>(nullptr);
    auto* drop = new TFailingDropDown(f);
    auto* b = new TWTSpeedButton(f);
    b->SetParent(f);
    b->SetBounds(4, 4, 60, 24);
    b->OnClick = TNotifyEvent(drop, +[](TFailingDropDown* d, TObject*) { d->DropDown(); });
    drop->SetButton(b);
    f->Show();
    uitest::Click(b, {10, 10});
    EXPECT_EQ(caught, 1);
    // The failed attempt must leave no half-built form behind, and the button must not stay
    // pressed for a popup that never came.
    EXPECT_EQ(drop->Form(), nullptr);
    EXPECT_EQ(b->State(), bsUp);
    f->Free();
}

}  // namespace
