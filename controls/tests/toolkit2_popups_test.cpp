// The gallery's right half of the second toolkit page, built offscreen:
// every popup opens and the page's picture is kept for review.

#include "platform/ui/tests/ui_harness.h"

// The page builder and the helpers of the gallery's pages are part of the
// gallery program; they are compiled in here as well so that the page is
// checked with the unit tests.
#include "controls/gallery/gallery_util.cpp"
#include "controls/gallery/toolkit2_popups.cpp"

namespace {

class Toolkit2PopupsTest : public uitest::UiTest {};

TEST_F(Toolkit2PopupsTest, OpensEveryPopupOnThePage)
{
    TForm* form = NewForm<TForm>(nullptr);
    form->SetBounds(40, 40, 480, 560);
    auto* host = new TPanel(form);
    host->SetParent(form);
    host->SetBevelOuter(bvNone);
    host->SetAlign(alClient);
    BuildToolkit2Popups(form, host);
    form->Show();
    ASSERT_TRUE(uitest::WaitFor([&] {
        for (int i = 0; i < form->ComponentCount(); ++i)
            if (dynamic_cast<TPopupPicture*>(form->Components(i)))
                return true;
        return false;
    }));
    // A picture of each open popup: the time list (24 rows), the suggestion
    // list (the four names starting with the typed text) and the balloon.
    std::vector<TPopupPicture*> pictures;
    int balloons = 0;
    for (int i = 0; i < form->ComponentCount(); ++i) {
        TComponent* c = form->Components(i);
        if (auto* p = dynamic_cast<TPopupPicture*>(c))
            pictures.push_back(p);
        if (auto* b = dynamic_cast<TWTBalloonHint*>(c))
            balloons += b->Shown();
    }
    // The button row reads ОК, Отмена, Справка in that order.
    std::vector<std::string> captions;
    for (int i = 0; i < form->ComponentCount(); ++i)
        if (auto* b = dynamic_cast<TButton*>(form->Components(i)))
            captions.push_back(b->Caption());
    EXPECT_EQ(captions, (std::vector<std::string>{"\xce\xca", "\xce\xf2\xec\xe5\xed\xe0",
                                                  "\xd1\xef\xf0\xe0\xe2\xea\xe0"}));
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[0]->Height(), 24 * 17 + 2);
    EXPECT_EQ(pictures[1]->Height(), 4 * 17 + 2);
    EXPECT_EQ(balloons, 1);
    uitest::SaveScreenshot(uitest::Render(form), "toolkit2_popups");
    form->Free();
    uitest::ProcessEvents(20);
}

}  // namespace
