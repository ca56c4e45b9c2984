// The message edit part of the gallery's markup page (markup_edit_area.h).

#include "controls/gallery/markup_edit_area.h"

#include "controls/FlatStyle.h"
#include "controls/WTRichEdit.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/extctrls.h"
#include "richformat/BBRender.h"
#include "richformat/RFBlocks.h"
#include "richformat/RFControl.h"
#include "richformat/RTFPanel.h"
#include "richformat/RichEditManager.h"
#include "richformat/RichEditDrop.h"
#include "richformat/Smiles.h"

namespace {

// The view of the rendered message uses the rich-edit manager's styles
// (code blocks, links) and holds the smiley table while it lives.
class TMessageView : public TRFControl {
public:
    explicit TMessageView(TComponent* owner) : TRFControl(owner)
    {
        // Each acquire here is matched by one release in the destructor, in reverse order. A
        // resource added to one side needs its counterpart on the other.
        AcquireSmiles();
        AcquireKYVManager(this);
    }
    ~TMessageView() override
    {
        ReleaseKYVManager(this);
        ReleaseSmiles();
    }
};

// The message edit shares the manager's edit menu while it lives.
class TMessageEdit : public TWTRichEdit {
public:
    explicit TMessageEdit(TComponent* owner) : TWTRichEdit(owner) { AcquireKYVManager(this); }
    ~TMessageEdit() override { ReleaseKYVManager(this); }
};

// Walks the table from the front and compares codes exactly, so with duplicate codes the lowest
// index wins. Answers -1 when no entry has the code.
int SmileIndex(TSmiles* table, const std::string& code)
{
    for (int i = 0; i < table->Count(); ++i)
        if (table->Items(i)->Code == code)
            return i;
    return -1;
}

}  // namespace

TRFControl* BuildMarkupEditArea(TWinControl* Host, const std::string& pictureUrl)
{
    // The view is made first but aligned to the client area, so it takes whatever height the bar
    // and the edit, both aligned to the top, leave over.
    auto* view = new TMessageView(Host);
    view->SetAlign(alClient);
    view->SetParent(Host);
    std::string message = W("[b]Иван Петров[/b]: котировки на www.example.com/quotes :-)\r\n"
                            "[color=red]Важно![/color] Сделка по [i]ОФЗ 26238[/i] закрыта, "
                            "подробности у <mailto:desk@example.com> :^+\r\n"
                            "[code]SELECT price FROM quotes;[/code]\r\n"
                            "[url=https://example.com/report]Отчёт за квартал[/url] @->");
    // Without an address the caption and the [img] tag are left out together, so the message never
    // holds an empty picture tag.
    if (!pictureUrl.empty()) {
        message += W("\r\nГрафик за неделю:\r\n[img]");
        message += pictureUrl;
        message += "[/img]";
    }
    AddBBCodeText(view, message, 0, true, 0x3F, true);

    // The formatting bar above the edit: four style toggles, text and
    // background colour, the size box and the smiley picker.
    auto* bar = new TPanel(Host);
    bar->SetBevelOuter(bvNone);
    bar->SetAlign(alTop);
    bar->SetHeight(30);
    bar->SetParent(Host);
    // Builds one style button on the bar, which must exist already. The callers step by 26: a 24
    // pixel button plus a gap of 2, hence 4, 30, 56 and 82.
    auto toggle = [&](const char* caption, int x) {
        auto* b = new TWTSpeedButton(bar);
        b->SetParent(bar);
        b->SetCaption(W(caption));
        b->SetShowCaption(true);
        b->SetFlat(true);
        b->SetBounds(x, 3, 24, 24);
        b->SetAllowAllUp(true);
        b->SetFreeGroupIndex(20);
        return b;
    };
    TWTSpeedButton* bold = toggle("Ж", 4);
    TWTSpeedButton* italic = toggle("К", 30);
    TWTSpeedButton* underline = toggle("Ч", 56);
    TWTSpeedButton* strike = toggle("З", 82);
    // These buttons are 42 wide, so the one at 112 ends at 154 and the next starts at 158. It ends
    // at 200, before the size box at 206.
    auto split = [&](const char* caption, int x) {
        auto* b = new TWTSplitButton(bar);
        b->SetParent(bar);
        b->SetCaption(W(caption));
        b->SetBounds(x, 3, 42, 24);
        return b;
    };
    TWTSplitButton* textColor = split("A", 112);
    TWTSplitButton* backColor = split("a ", 158);
    auto* size = new TFSAltComboBox(bar);
    size->SetParent(bar);
    size->SetBounds(206, 4, 52, 22);
    auto* smileButton = new TWTSpeedButton(bar);
    smileButton->SetParent(bar);
    smileButton->SetBounds(266, 3, 36, 24);

    auto* edit = new TMessageEdit(Host);
    edit->Font()->SetName("Arial");
    edit->Font()->SetSize(10);
    edit->SetAlign(alTop);
    edit->SetHeight(90);
    edit->SetParent(Host);
    // Everything is aligned to the top in creation order: the bar first.
    bar->SetTop(0);
    // Both controls are aligned to the top, so their Top values settle the order: the edit at 30
    // starts where the bar ends.
    edit->SetTop(bar->Height());
    edit->SetPlainTextClipboard(true);
    edit->SetAutoUrlDetect(true);
    edit->SetText(W("Добрый день! Отчёт лежит на www.example.com/report "));
    // The caret goes behind the text first, so that what is inserted next continues the sentence
    // instead of landing at its start.
    edit->SetSelStart(edit->TextLength());
    TSmiles* smiles = GetSmiles();
    InsertSmile(edit, SmileIndex(smiles, ":-)"), smiles, false);
    edit->ReplaceSel(W(" вопросы на <mailto:desk@example.com> "));
    InsertSmile(edit, SmileIndex(smiles, "@->"), smiles, false);
    edit->OnCopy = TClipboardEvent(static_cast<TRichEdit*>(edit), &SmileEditCopy);
    edit->OnCut = TClipboardEvent(static_cast<TRichEdit*>(edit), &SmileEditCut);
    auto* drop = new TIPMRichEditCOMDrop(Host);
    drop->SetRichEdit(edit);
    auto* panel = new TRTFPanel(Host);
    // The panel is handed the edit and the bar's controls in one call, so all of them must be
    // built before this point.
    panel->Setup(edit, bold, italic, underline, strike, textColor, backColor, size);
    auto* picker = new TSmileButton(Host);
    picker->SetButton(smileButton);
    picker->SetEdit(edit);
    // The word "Отчёт" in bold through the bar, as a user would.
    edit->SetSelStart(14);
    // Counted from 0, the word covers positions 13 to 17. The caret at 14 therefore stands inside
    // it, with nothing selected.
    edit->SetSelLength(0);
    // No real click happens here to press the button, so its state is set by hand before the panel
    // is told to apply it.
    bold->SetDown(true);
    panel->Apply(bold);
    edit->SetSelStart(edit->TextLength());
    // The message was only added to the view so far. This lays it out, after the host's other
    // controls have taken their space.
    view->Reformat(false);
    return view;
}
