// The gallery's message edit area, rendered offscreen for a look: the edit
// with smileys and a detected link above a rendered BB-code message.

#include "rf_fixture.h"

#include "controls/gallery/markup_edit_area.cpp"  // the area's one source file

namespace {

class MarkupEditAreaTest : public rftest::RFTest {};

TEST_F(MarkupEditAreaTest, AreaShowsEditAndMessage)
{
    TForm form(nullptr);
    form.SetBounds(0, 0, 520, 300);
    auto* host = new TPanel(&form);
    host->SetAlign(alClient);
    host->SetParent(&form);
    BuildMarkupEditArea(host);
    form.Show();
    uitest::ProcessEvents();
    TWTRichEdit* edit = nullptr;
    TRFControl* view = nullptr;
    for (int i = 0; i < host->ComponentCount(); ++i) {
        if (!edit)
            edit = dynamic_cast<TWTRichEdit*>(host->Components(i));
        if (!view)
            view = dynamic_cast<TRFControl*>(host->Components(i));
    }
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(edit->Objects().size(), 2u);
    std::string text;
    GetEditTextWithSmileCodes(edit, 0, -1, text);
    EXPECT_NE(text.find(":-)"), std::string::npos);
    EXPECT_NE(view->Root->GetText().find("SELECT price"), std::string::npos);
    uitest::SaveScreenshot(uitest::Render(&form), "markup_edit_area");
}

}  // namespace
