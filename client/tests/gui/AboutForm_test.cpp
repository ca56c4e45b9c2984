// The About box offscreen: texts, links, keys, sizing and a screenshot.

#include "client/AboutForm.h"

#include "SDK/UnitPath.h"
#include "SDK/gui/ProgramResources.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"

namespace {

// Drives the one About box through GetFormAbout, Setup and BringUp, then reads back its captions,
// layout, picture and visibility. The fixture swaps the three outside actions, opening a site,
// mailing support and checking for updates, for recorders, so a click ends in a member the test
// can read. The box is shared and stays after OpenBox returns, so opening it again refills it, and
// TearDown frees whatever a test leaves open.
const char* kSite = "http://www.example.com/";

class AboutFormTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // These handlers live outside the fixture and capture this, so TearDown has to clear them
        // before the fixture object is destroyed.
        SetAboutOpenWebSite([this](const std::string& url) { Opened.push_back(url); });
        SetAboutSendLogToSupport([this] { ++SupportMails; });
        SetAboutCheckUpdates([this] { ++UpdateChecks; });
    }
    void TearDown() override
    {
        // FormAboutInstance gives null once the box is closed, whereas GetFormAbout would create
        // one just to free it.
        if (TFormAbout* f = FormAboutInstance())
            f->Free();
        SetAboutOpenWebSite(nullptr);
        SetAboutSendLogToSupport(nullptr);
        SetAboutCheckUpdates(nullptr);
        UiTest::TearDown();
    }
    // The box as the main window brings it up.
    TFormAbout* OpenBox(const std::string& site = kSite)
    {
        // Returns the box already open, if there is one. Setup comes before BringUp, so texts and
        // sizes are in place when it appears.
        TFormAbout* f = GetFormAbout();
        f->Setup(site, W("Тивокс"), "JPG_LOGO", W("Тивокс  (%s b)"));
        f->BringUp();
        uitest::ProcessEvents();
        return f;
    }
    static int Right(TControl* c) { return c->Left() + c->Width(); }

    std::vector<std::string> Opened;
    int SupportMails = 0;
    int UpdateChecks = 0;
};

TEST_F(AboutFormTest, CreatedBoxShowsDefaultTexts)
{
    TFormAbout* f = GetFormAbout();
    EXPECT_EQ(f->Name(), "FormAbout");
    EXPECT_EQ(f->Caption(), W("О программе - Тивокс"));
    EXPECT_EQ(f->lAppNameWithVer->Caption(), W("Тивокс  (%s)"));
    EXPECT_EQ(f->PictureName(), "");
    EXPECT_EQ(f->lTech->Caption(), W("Техподдержка: "));
    EXPECT_EQ(f->lTechLink->Caption(), W("отправить отчет (Log-файл)"));
    EXPECT_EQ(f->bClose->Caption(), W("Закрыть"));
    EXPECT_TRUE(f->bClose->Default());
    EXPECT_EQ(f->ClientWidth(), 330);
    EXPECT_EQ(f->ClientHeight(), 307);
    EXPECT_EQ(GetFormAbout(), f) << "one box at most";
}

TEST_F(AboutFormTest, SetupFillsNameVersionAndLinks)
{
    TFormAbout* f = OpenBox();
    EXPECT_TRUE(f->Visible());
    EXPECT_EQ(f->Caption(), W("О программе - Тивокс"));
    EXPECT_EQ(f->lAppNameWithVer->Caption(),
              W("Тивокс  (") + FormatFileVersion(GetProgramFile()) + " b)");
    // The version starts with v. right after the bracket; measuring the converted prefix avoids
    // counting bytes by hand.
    EXPECT_EQ(f->lAppNameWithVer->Caption().find("v."), W("Тивокс  (").size());
    EXPECT_EQ(f->lWebSite->Caption(), "Web-site:");
    EXPECT_EQ(f->lWebSiteUrl->Caption(), kSite);
    EXPECT_EQ(f->lWebSiteUrl->Left(), Right(f->lWebSite) + 10);
    EXPECT_EQ(f->lTechLink->Left(), Right(f->lTech) + 10);
    EXPECT_EQ(f->lWebSiteUrl->Font()->Color(), clBlue);
    EXPECT_EQ(f->lTechLink->Font()->Color(), clBlue);
    EXPECT_EQ(f->PictureName(), "JPG_LOGO");
    EXPECT_GT(f->ImageAbout->Height(), 0);
    EXPECT_EQ(f->ImageAbout->Height(), f->ImageAbout->Picture()->Height());
    // The height is the picture, the panel and 16 more: a picture of 150 over a panel of 120 gives
    // 286.
    EXPECT_EQ(f->ClientHeight(), f->ImageAbout->Height() + f->pMain->Height() + 16);
    // The close button sits in the middle of its panel.
    EXPECT_LE(std::abs(f->bClose->Left() * 2 + f->bClose->Width() - f->pMain->Width()), 1);
}

TEST_F(AboutFormTest, UpdateLinkStartsTheCheck)
{
    TFormAbout* f = OpenBox();
    EXPECT_TRUE(f->LinkUpdate->Visible());
    EXPECT_EQ(f->LinkUpdate->Caption(), W("проверить обновления"));
    EXPECT_EQ(UpdateChecks, 0);
    uitest::Click(f->LinkUpdate, {3, 3});
    EXPECT_EQ(UpdateChecks, 1);
}

TEST_F(AboutFormTest, WebSiteRowShowsOnlyWithAnAddress)
{
    TFormAbout* f = OpenBox("");
    EXPECT_TRUE(f->lWebSite->Visible()) << "the update link keeps the row";
    EXPECT_FALSE(f->lWebSiteUrl->Visible());
    EXPECT_TRUE(f->LinkUpdate->Visible());
    EXPECT_TRUE(f->lTechLink->Visible());
    uitest::SaveScreenshot(uitest::Render(f), "about_box_no_web_site");
    f = OpenBox();
    EXPECT_TRUE(f->lWebSite->Visible());
    EXPECT_TRUE(f->lWebSiteUrl->Visible());
}

TEST_F(AboutFormTest, LinksCallTheirActions)
{
    TFormAbout* f = OpenBox();
    uitest::Click(f->lWebSiteUrl, {2, 2});
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0], kSite);
    EXPECT_EQ(SupportMails, 0);
    uitest::Click(f->lTechLink, {2, 2});
    EXPECT_EQ(SupportMails, 1);
    EXPECT_EQ(Opened.size(), 1u);
    EXPECT_TRUE(f->Visible()) << "links leave the box open";
}

TEST_F(AboutFormTest, SupportMailCommandLineNamesTheAddress)
{
    std::vector<std::string> argv = SupportMailCommandLine("/opt/kyv/kyvcenter", "help@example.com");
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[0], "/opt/kyv/kyvcenter");
    EXPECT_EQ(argv[1], "-SUPPORTMAIL");
    // The quotes are characters of the argument itself, not shell quoting, so they reach the
    // reader of the vector.
    EXPECT_EQ(argv[2], "-EMAIL=\"help@example.com\"");
    EXPECT_EQ(SupportMailCommandLine("p", "")[2], "-EMAIL=\"\"");
}

TEST_F(AboutFormTest, HoverUnderlinesLink)
{
    TFormAbout* f = OpenBox();
    // Calling the handlers directly covers the underline they set and clear, not how mouse
    // movement reaches them.
    f->lWebSiteUrlMouseEnter(f->lWebSiteUrl);
    EXPECT_TRUE(f->lWebSiteUrl->Font()->Style().Contains(fsUnderline));
    f->lWebSiteUrlMouseLeave(f->lWebSiteUrl);
    EXPECT_FALSE(f->lWebSiteUrl->Font()->Style().Contains(fsUnderline));
}

TEST_F(AboutFormTest, KeysCloseTheBox)
{
    struct Row {
        const char* Name;
        Qt::Key Key;
        Qt::KeyboardModifiers Mods;
        bool Closes;
    };
    // The Shift row leaves the box open, so the Escape row refills that same box; Escape closes
    // it, so the Enter row gets a new one.
    const Row rows[] = {
        {"Escape with Shift", Qt::Key_Escape, Qt::ShiftModifier, false},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, true},
        {"Enter", Qt::Key_Return, Qt::NoModifier, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TFormAbout* f = OpenBox();
        uitest::Key(f->bClose, row.Key, row.Mods);
        uitest::ProcessEvents();
        if (row.Closes) {
            // Polled, since the box may be freed later from the event loop. By then f may dangle,
            // so it is not touched.
            EXPECT_TRUE(uitest::WaitFor([] { return FormAboutInstance() == nullptr; }));
        } else {
            EXPECT_EQ(FormAboutInstance(), f);
            EXPECT_TRUE(f->Visible());
        }
    }
}

TEST_F(AboutFormTest, CloseButtonFreesTheBox)
{
    TFormAbout* f = OpenBox();
    uitest::Click(f->bClose, {10, 10});
    EXPECT_TRUE(uitest::WaitFor([] { return FormAboutInstance() == nullptr; }));
    // A new box may land at the old address, so it is not compared with f.
    TFormAbout* again = OpenBox();
    EXPECT_NE(again, nullptr);
    EXPECT_TRUE(again->Visible());
}

TEST_F(AboutFormTest, SecondOpeningRefillsWithoutReloadingPicture)
{
    TFormAbout* f = OpenBox();
    EXPECT_EQ(f->PictureLoads(), 1);
    TFormAbout* g = OpenBox("http://second.example.com/");
    EXPECT_EQ(g, f);
    // The picture name is the same as before, so Setup skips the load, yet the address is still
    // replaced.
    EXPECT_EQ(f->PictureLoads(), 1);
    EXPECT_EQ(f->lWebSiteUrl->Caption(), "http://second.example.com/");
}

TEST_F(AboutFormTest, MissingPictureKeepsTheOldOne)
{
    TFormAbout* f = OpenBox();
    int height = f->ImageAbout->Height();
    f->Setup(kSite, W("Тивокс"), "JPG_NO_SUCH", W("Тивокс  (%s b)"));
    // The requested name is kept although nothing was loaded; the picture's height and the load
    // counter stay as they were.
    EXPECT_EQ(f->PictureName(), "JPG_NO_SUCH");
    EXPECT_EQ(f->ImageAbout->Height(), height);
    EXPECT_EQ(f->PictureLoads(), 1);
}

TEST_F(AboutFormTest, LongAddressWidensTheBox)
{
    TFormAbout* f = OpenBox();
    int narrow = f->ClientWidth();
    std::string site = "http://a-very-long-address-of-the-product.example.com/downloads/desktop/";
    f->Setup(site, W("Тивокс"), "JPG_LOGO", W("Тивокс  (%s b)"));
    EXPECT_GT(f->ClientWidth(), narrow);
    EXPECT_GE(f->pMain->Width(), Right(f->lWebSiteUrl));
    EXPECT_EQ(f->lWebSiteUrl->Top(), f->lWebSite->Top()) << "one line";
    // Doubling avoids halves, and 1 allows for an odd remainder: a button of 80 in a panel of 331
    // sits at 125, and 250 + 80 - 331 is -1.
    EXPECT_LE(std::abs(f->bClose->Left() * 2 + f->bClose->Width() - f->pMain->Width()), 1);
}

TEST_F(AboutFormTest, Screenshot)
{
    TFormAbout* f = OpenBox();
    QImage img = uitest::Render(f);
    uitest::SaveScreenshot(img, "about_box");
    // The close button's face lies inside the picture, under the links.
    EXPECT_GT(img.height(), f->ImageAbout->Height() + 117);
    const int x = f->ImageAbout->Left() + 20;
    // Compares a point in the picture with one near the bottom edge in the same column; a render
    // all in one colour fails here.
    EXPECT_NE(uitest::PixelAt(img, x, f->ImageAbout->Top() + 20), uitest::PixelAt(img, x, f->ClientHeight() - 4));
}

}  // namespace
