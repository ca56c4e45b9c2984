#pragma once
// A document without a window for the tests: a style set, a view host and
// a root block, laid out for a width on demand.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ui/tests/ui_harness.h"
#include "richformat/RFBlocks.h"
#include "richformat/RFItems.h"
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

}  // namespace rftest
