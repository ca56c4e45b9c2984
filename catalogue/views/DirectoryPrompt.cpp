/*
 * Sends a message to an installed function or, when there is none, to a modal dialog that is freed
 * once answered; either way the caller gets the button pressed.
 */
#include "catalogue/views/DirectoryPrompt.h"

#include <memory>

#include "SDK/gui/Dialogs.h"

namespace {

TDirectoryPrompt& Prompt()
{
    // Built on first use and empty until SetDirectoryPrompt fills it.
    static TDirectoryPrompt prompt;
    return prompt;
}

}  // namespace

void SetDirectoryPrompt(TDirectoryPrompt prompt)
{
    Prompt() = std::move(prompt);
}

TModalResult DirectoryMessage(TCustomForm* owner, const std::string& caption, const std::string& text,
                              TMsgDlgType type, TMsgDlgButtons buttons)
{
    if (Prompt())
        return Prompt()(caption, text, type, buttons);
    std::unique_ptr<TForm> box(CreateOwnedMessageDialog(owner, text, type, buttons));
    if (!caption.empty())
        box->SetCaption(caption);
    return box->ShowModal();
}
