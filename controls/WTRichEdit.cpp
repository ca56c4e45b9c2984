// TWTRichEdit (see WTRichEdit.h).

#include "controls/WTRichEdit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextDocumentFragment>

#include "SDK/StrFunctions.h"
#include "controls/ClipboardFunctions.h"
#include "platform/core/stringlist.h"
#include "platform/msg/msg.h"
#include "platform/os/shell.h"
#include "platform/ui/qtglue.h"

std::string WTRichEditLinkTarget(const std::string& link)
{
    std::string lower = Cp1251Lower(link.substr(0, 4));
    if (lower == "www.")
        return "http://" + link;
    return link;
}

TWTRichEdit::TWTRichEdit(TComponent* AOwner) : TRichEdit(AOwner) {}

void TWTRichEdit::LinkNotify(uint32_t MouseMsg, int Start, int End)
{
    FLinkStart = Start;
    FLinkEnd = End;
    FLinkText = GetTextRange(Start, End - Start);
    if (MouseMsg == WM_LBUTTONDOWN) {
        // The click itself goes on to the editor, which places the caret;
        // the link opens once the click is over.
        SetSelStart(Start);
        PostMessage(Handle(), WM_WTRE_OPENLINK, WPARAM(Start), LPARAM(End));
    } else {
        // A right click selects the link, so the context menu acts on it.
        SetSelStart(Start);
        SetSelLength(End - Start);
    }
}

void TWTRichEdit::OpenRememberedLink()
{
    if (FLinkText.empty())
        return;
    bool handled = false;
    if (OnLinkClick)
        OnLinkClick(this, handled);
    if (!handled) {
        // The edit's text may have been pasted from other users' messages:
        // it opens as outside text (web and mail links, local files after
        // the user's confirmation).
        OpenDocument(WTRichEditLinkTarget(FLinkText), true, os_open_origin::outside);
    }
    FLinkText.clear();
    FLinkStart = FLinkEnd = 0;
}

void TWTRichEdit::PasteText(std::string Text)
{
    if (OnPasteText)
        OnPasteText(this, Text);
    ReplaceSel(Text);
}

QMimeData* TWTRichEdit::SelectionMimeData()
{
    if (!FPlainTextClipboard)
        return nullptr;
    auto* data = new QMimeData;
    data->setText(ToQString(SelText()));
    return data;
}

void TWTRichEdit::InsertMimeData(const QMimeData* Data, TRichInsertRoute Route)
{
    if (ReadOnly() || !Data)
        return;
    // The middle button's selection and drops follow the paste rules: text
    // arrives plain and through the owner's filter.
    if (Route != irPaste && (Data->hasText() || (FPlainTextClipboard && Data->hasHtml()))) {
        QString t = Data->hasText() ? Data->text() : QString();
        PasteText(FromQString(t));
        return;
    }
    if (Route != irPaste && FPlainTextClipboard)
        return;  // no text to take
    TRichEdit::InsertMimeData(Data, Route);
}

void TWTRichEdit::SwapLayout()
{
    bool whole = SelLength() == 0;
    std::string text = whole ? Text() : SelText();
    int alphabet = DetectTextAlphabet(text);
    if (alphabet == 0)
        return;
    std::u16string swapped;
    SwapKeyboardLayout(Cp1251ToWide(text), swapped, alphabet);
    if (whole)
        SelectAll();
    ReplaceSel(WideToCp1251(swapped));
}

void TWTRichEdit::KeyDown(uint16_t& Key, TShiftState Shift)
{
    if (Key == 'R' && Shift.Contains(ssCtrl) && !Shift.Contains(ssAlt) && !Shift.Contains(ssShift)) {
        if (!ReadOnly())
            SwapLayout();
        Key = 0;
        return;
    }
    TRichEdit::KeyDown(Key, Shift);
}

void TWTRichEdit::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_WTRE_OPENLINK:
        OpenRememberedLink();
        return;
    case WM_RBUTTONDOWN:
        FLinkText.clear();
        break;
    case WM_CUT:
    case WM_COPY: {
        bool cut = Message.Msg == WM_CUT;
        bool handled = false;
        if (cut && OnCut)
            OnCut(this, handled);
        else if (!cut && OnCopy)
            OnCopy(this, handled);
        if (handled)
            return;
        if (FPlainTextClipboard) {
            std::string sel = SelText();
            if (!sel.empty()) {
                CopyTextToClipboard(sel);
                if (cut && !ReadOnly())
                    ReplaceSel(std::string());
            }
            return;
        }
        break;
    }
    case WM_PASTE: {
        if (ReadOnly())
            return;
        bool handled = false;
        if (OnPaste)
            OnPaste(this, Message, handled);
        if (handled)
            return;
        // Every clipboard text here is Unicode, so text always arrives
        // plain; only data without text (a picture) takes the rich paste.
        if (ClipboardHasText()) {
            PasteText(GetClipboardText());
            return;
        }
        if (FPlainTextClipboard) {
            // Some programs offer only rich text: its characters come in.
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            if (data && data->hasHtml())
                PasteText(FromQString(QTextDocumentFragment::fromHtml(data->html()).toPlainText()));
            return;
        }
        break;
    }
    default:
        break;
    }
    TRichEdit::WndProc(Message);
}
