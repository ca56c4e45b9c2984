#pragma once
// A document without a window for the tests: a style set, a view host and
// a root block, laid out for a width on demand.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/forms.h"
#include "richformat/RFBlocks.h"
#include "richformat/RFControl.h"
#include "richformat/RFItems.h"
#include "richformat/RFPictures.h"
#include "richformat/RFStyles.h"

namespace rftest {

struct TDoc {
    TDoc() : Styles(std::make_unique<TRFStyles>()), Host(Styles.get()), Root(nullptr, 0)
    {
        Root.View = &Host;
    }
    // Lays the root out for the width, as the view does.
    void Layout(int width)
    {
        TRFFormatObj ctx(Styles.get());
        ctx.Available = width;
        Root.Format(ctx);
    }
    int Width(const std::string& text, int style = 0)
    {
        Styles->MeasureTextStyle(style);
        return Styles->TextWidth(text);
    }
    // A paragraph style without insets (so content starts at 0, 0).
    int BareBlock()
    {
        TRFParaStyle p;
        return Styles->AddParaStyle(p, true);
    }
    std::unique_ptr<TRFStyles> Styles;
    TRFDocumentHost Host;
    TRFDIV Root;
};

inline TRFIText* TextAt(TRFItems* c, int i) { return dynamic_cast<TRFIText*>(c->GetItem(i)); }

class RFTest : public uitest::UiTest {};

// A view on a shown form, over the test's own styles.
class RFViewTest : public RFTest {
protected:
    void ShowView(int formWidth, int formHeight, int viewWidth, int viewHeight)
    {
        Form.reset(NewForm<TForm>(nullptr));
        Form->SetBounds(10, 10, formWidth, formHeight);
        View = new TRFControl(Form.get());
        View->SetParent(Form.get());
        View->SetBounds(0, 0, viewWidth, viewHeight);
        View->Styles = &Styles;
        Form->Show();
        uitest::ProcessEvents();
    }
    void TearDown() override
    {
        Form.reset();
        TRFAnimation::Shutdown();
        RFTest::TearDown();
    }

    TRFStyles Styles;
    std::unique_ptr<TForm> Form;
    TRFControl* View = nullptr;
};

}  // namespace rftest
