// HTML subset documents from outside built into an offscreen view: the
// input is split at its first NUL into a tagged value list (template values
// for forms and conditional blocks) and the document. The document is built
// into a view with live controls, laid out, painted and its form values
// read back; the same bytes go through the card template renderer and the
// auto-height view. The views are the settling kind the HTML and message
// views are made of. Pictures are not requested (no downloads).

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ui/forms.h"
#include "richformat/CardTemplates.h"
#include "richformat/HtmlBuilder.h"
#include "richformat/HtmlView.h"
#include "richformat/RFControl.h"
#include "richformat/fuzz/fuzz_view_world.h"

namespace {

struct TWorld : TFuzzViewWorld {
    TWorld() : TFuzzViewWorld("fuzz_htmlbuild")
    {
        Auto = new TRFControlAutoH(Form);
        Auto->SetParent(Form);
        Auto->SetBounds(0, 0, 200, 40);
        Auto->MaxLines = 3;
        Auto->MaxHeight = 100;
        Form->Show();
    }
    TRFControlAutoH* Auto = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TWorld world;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    TTagAttribs values;
    std::string html = input;
    if (nul != std::string::npos) {
        values.LoadTaggedText(std::string_view(input).substr(0, nul));
        html = input.substr(nul + 1);
    }
    // A fresh style set each time, so nothing grows across inputs.
    auto styles = std::make_unique<TRFStyles>();
    TRFControl* view = world.View;
    view->Clear();
    view->Links.Clear();
    view->Links.Add("");
    view->Styles = styles.get();
    try {
        TRFHtmlParser parser;
        parser.View = view;
        parser.Values = &values;
        parser.RequestPictures = false;
        parser.Parse(html, true);
        if (!styles->Groups.empty())
            __builtin_trap();  // every style group is closed
        view->SetScrollTop(view->DocHeight / 2);
        (void)view->Widget()->grab();
        TTagAttribs read;
        CollectFormValues(view->Root.get(), read);
        (void)view->GetTextRange(0, -1);
    } catch (const std::exception&) {
        // Only the platform raises (a control that cannot be made).
    }
    view->Clear();
    view->Styles = nullptr;

    try {
        TDESkin skin(input);
        (void)skin.Render();
    } catch (const std::exception&) {
        // A row body's stray placeholder is the format's error.
    }

    auto autoStyles = std::make_unique<TRFStyles>();
    world.Auto->Clear();
    world.Auto->Styles = autoStyles.get();
    try {
        AddHtmlText(world.Auto, html.substr(0, 4096), nullptr);
        world.Auto->Reformat(false);
        if (world.Auto->MaxHeight > 0 && world.Auto->ClientHeight() > world.Auto->MaxHeight)
            __builtin_trap();
    } catch (const std::exception&) {
    }
    world.Auto->Clear();
    world.Auto->Styles = nullptr;
    return 0;
}
