#pragma once
// TWTRichEdit: the text-entry rich edit of the message, note, comment and
// mark windows. It shows web addresses as links and opens a clicked one,
// can keep the clipboard to plain text (formatting never travels between
// messages), lets its owner take over cut, copy and paste, filters pasted
// text, and re-types a text entered in the wrong keyboard layout (Ctrl+R).
//
// GUI thread only.

#include <string>

#include "platform/ui/stdctrls.h"

// Posted to the edit itself after a left click on a link: opens it.
inline constexpr uint32_t WM_WTRE_OPENLINK = 2143;

using TClipboardEvent = TEvent<TObject*, bool&>;
using TPasteEvent = TEvent<TObject*, TMessage&, bool&>;
using TPasteTextEvent = TEvent<TObject*, std::string&>;

class TWTRichEdit : public TRichEdit {
public:
    explicit TWTRichEdit(TComponent* AOwner = nullptr);

    bool PlainTextClipboard() const { return FPlainTextClipboard; }
    void SetPlainTextClipboard(bool Value) { FPlainTextClipboard = Value; }

    // The link last pressed (empty when none is remembered) and its range.
    const std::string& LinkText() const { return FLinkText; }
    int LinkStart() const { return FLinkStart; }
    int LinkEnd() const { return FLinkEnd; }

    TClipboardEvent OnCut;
    TClipboardEvent OnCopy;
    TPasteEvent OnPaste;
    TPasteTextEvent OnPasteText;
    TClipboardEvent OnLinkClick;

    QMimeData* SelectionMimeData() override;
    void InsertMimeData(const QMimeData* Data, TRichInsertRoute Route) override;

protected:
    void WndProc(TMessage& Message) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void LinkNotify(uint32_t MouseMsg, int Start, int End) override;

private:
    void OpenRememberedLink();
    // Puts text in place of the selection as one undo step, after the
    // owner's filter.
    void PasteText(std::string Text);
    void SwapLayout();

    bool FPlainTextClipboard = false;
    std::string FLinkText;
    int FLinkStart = 0;
    int FLinkEnd = 0;
};

// The form in which a link from the edit goes to the desktop opener: web
// and mail links only ("www." as "http://"); empty for anything else
// (files, network paths, other schemes), which then opens nothing.
std::string WTRichEditLinkTarget(const std::string& link);
