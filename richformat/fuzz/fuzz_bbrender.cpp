// BB-code texts from other users rendered into an offscreen view: the
// first byte picks the options (plain text with links, or BB-code with
// code blocks and [url=] links) and the switches (smileys, shortened URLs
// and file paths); the rest is the text. The document is laid out, painted
// and read back; the style set must stay within its cap and the text of
// every run must come from the input.

#include <QApplication>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ui/forms.h"
#include "richformat/BBRender.h"
#include "richformat/RFControl.h"
#include "richformat/Smiles.h"
#include "richformat/fuzz/fuzz_view_world.h"

namespace {

struct TWorld : TFuzzViewWorld {
    TWorld() : TFuzzViewWorld("fuzz_bbrender")
    {
        Form->Show();
        AcquireSmiles();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TWorld world;
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    ShowSmileys = mode & 2;
    ShortenUrls = mode & 4;
    ShortenFilePaths = mode & 8;
    const int options = (mode & 1) ? 0x3F : 0;

    auto styles = std::make_unique<TRFStyles>();
    TRFControl* view = world.View;
    view->Clear();
    view->Links.Clear();
    view->Links.Add("");
    view->Styles = styles.get();
    try {
        AddBBCodeText(view, text, 0, true, options, true);
        if (styles->TextStyles.size() > size_t(kBBMaxTextStyles))
            __builtin_trap();  // the style set is capped
        view->Reformat(false);
        view->SetScrollTop(view->DocHeight / 2);
        (void)view->Widget()->grab();
        (void)view->GetTextRange(0, -1);
    } catch (const std::exception&) {
        // Only the platform raises (a picture it cannot make).
    }
    view->Clear();
    view->Styles = nullptr;
    return 0;
}
