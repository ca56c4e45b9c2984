// The find dialog and the search in rich edits and rich-format views.

#include "richformat/FindDialog.h"

#include <QTextDocument>
#include <QTextEdit>

#include "SDK/gui/Dialogs.h"
#include "SDK/gui/HelpSystem.h"
#include "controls/FlatStyle.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/ui/messages.h"
#include "platform/ui/stdctrls.h"
#include "richformat/RFControl.h"

namespace {

// Finds text in the rich edit or rich-format view that has the focus, driven by program-wide
// shortcuts. A key press passes from ProgramShortCut to HandleFindShortcut, which repeats the last
// search or opens the modal dialog first; a search from either ends in FindNextIn, which picks the
// method by control type and reports a miss. The text and options live in one static TFindState,
// so they carry over between dialogs and controls. That text is UTF-8, while the dialog's edit
// field and the view's search use cp1251.
constexpr uint16_t kKeyF = 'F';
constexpr uint16_t kKeyF3 = VK_F1 + 2;

TCustomForm* FormOf(TControl* c)
{
    while (c && !dynamic_cast<TCustomForm*>(c))
        c = c->Parent();
    // The loop ends at a form or at null, so the static cast is valid and a control outside a form
    // gives null.
    return static_cast<TCustomForm*>(c);
}

void NotFound(TWinControl* target, const std::string& text)
{
    ExMessageDlgFor(target, W("Строка") + " \"" + text + "\" " + W("не найдена"), mtWarning, {mbOK});
}

// The rich edit's document search from the end of its selection, then from
// the start when the selection ended after it.
bool FindInRichEdit(TRichEdit* edit)
{
    const TFindState& s = FindState();
    QTextEdit* te = edit->TextEdit();
    QTextDocument::FindFlags flags;
    if (s.MatchCase)
        flags |= QTextDocument::FindCaseSensitively;
    if (s.WholeWord)
        flags |= QTextDocument::FindWholeWords;
    const QString what = QString::fromUtf8(s.Text.c_str());
    // Starting at the selection's end steps past the previous hit. In "ab ab" with the first "ab"
    // selected, the search starts at 2 and selects 3 to 5; the next one starts at 5, finds nothing
    // and wraps to 0.
    const int from = te->textCursor().selectionEnd();
    QTextCursor found = te->document()->find(what, from, flags);
    if (found.isNull() && from > 0)
        found = te->document()->find(what, 0, flags);
    if (found.isNull())
        return false;
    te->setTextCursor(found);
    te->ensureCursorVisible();
    return true;
}

bool FindInView(TRFControl* view)
{
    const TFindState& s = FindState();
    // cp1251 has one byte per character, so what.size() below is also the selection length: a
    // five-letter Russian word is 5 bytes here but 10 in UTF-8.
    const std::string what = utf8_to_cp1251(s.Text);
    const int options = frDown | (s.WholeWord ? frWholeWord : 0) | (s.MatchCase ? frMatchCase : 0);
    int pos = view->FindText(view->SelStart + view->SelLength, -1, options, what);
    if (pos < 0)
        pos = view->FindText(0, -1, options, what);
    if (pos < 0)
        return false;
    view->SetSelection(pos, int(what.size()), true);
    return true;
}

}  // namespace

TFindState& FindState()
{
    static TFindState s;
    return s;
}

// ---------------------------------------------------------------- dialog

TKyvFindDialog::TKyvFindDialog(TComponent* owner) : TForm(owner)
{
    SetBorderStyle(bsDialog);
    SetCaption(W("Искать"));
    SetClientWidth(369);
    SetClientHeight(77);
    // FormKeyDown relies on this: the form sees keys before the focused control does.
    SetKeyPreview(true);
    OnKeyDown = TKeyEvent(this, &TKyvFindDialog::FormKeyDown);

    eSearch = new TFSEdit(this);
    eSearch->SetName("eSearch");
    eSearch->SetParent(this);
    eSearch->SetBounds(8, 9, 273, 21);
    eSearch->SetMaxLength(255);

    chWholeWord = new TCheckBox(this);
    chWholeWord->SetName("chWholeWord");
    chWholeWord->SetParent(this);
    chWholeWord->SetBounds(8, 37, 130, 17);
    chWholeWord->SetCaption(W("Слово целиком"));

    chMatchCase = new TCheckBox(this);
    chMatchCase->SetName("chMatchCase");
    chMatchCase->SetParent(this);
    chMatchCase->SetBounds(8, 56, 130, 17);
    chMatchCase->SetCaption(W("Учесть регистр"));

    Label1 = new TLabel(this);
    Label1->SetName("Label1");
    Label1->SetParent(this);
    Label1->SetBounds(152, 38, 120, 13);
    Label1->SetCaption(W("F3 - Найти далее"));

    bOk = new TWTButton(this);
    bOk->SetName("bOk");
    bOk->SetParent(this);
    bOk->SetBounds(289, 7, 75, 25);
    bOk->SetCaption(W("Найти"));
    bOk->SetDefault(true);
    bOk->SetModalResult(mrOk);

    bCancel = new TWTButton(this);
    bCancel->SetName("bCancel");
    bCancel->SetParent(this);
    bCancel->SetBounds(289, 36, 75, 25);
    bCancel->SetCaption(W("Отмена"));
    bCancel->SetCancel(true);
    bCancel->SetModalResult(mrCancel);

    SetActiveControl(eSearch);
}

void TKyvFindDialog::FormKeyDown(TObject*, uint16_t& key, TShiftState)
{
    // Enter starts the search even while the Cancel button has the focus. The key is zeroed so
    // that the focused or default button does not act on it a second time.
    if (key == VK_RETURN) {
        key = 0;
        bOk->Click();
    } else if (key == VK_ESCAPE) {
        key = 0;
        bCancel->Click();
    }
}

// ---------------------------------------------------------------- search

TWinControl* FindTarget()
{
    TWinControl* c = Screen->ActiveControl();
    if (dynamic_cast<TRichEdit*>(c) || dynamic_cast<TRFControl*>(c))
        return c;
    return nullptr;
}

namespace {

void FindNextIn(TWinControl* target)
{
    const TFindState& s = FindState();
    // After an empty field was confirmed, the search and a later F3 end here without a message.
    if (s.Text.empty())
        return;
    bool found = false;
    if (auto* edit = dynamic_cast<TRichEdit*>(target))
        found = FindInRichEdit(edit);
    else if (auto* view = dynamic_cast<TRFControl*>(target))
        found = FindInView(view);
    if (!found)
        NotFound(target, utf8_to_cp1251(s.Text));
}

}  // namespace

// The result tells whether a searchable control had the focus, not whether the text was found.
bool FindNext()
{
    TWinControl* target = FindTarget();
    if (!target)
        return false;
    FindNextIn(target);
    return true;
}

bool ShowFindDialog()
{
    // Taken before the dialog opens, because the dialog then moves the focus to its own edit
    // field.
    TWinControl* target = FindTarget();
    TCustomForm* form = target ? FormOf(target) : nullptr;
    if (!form)
        return false;
    std::unique_ptr<TKyvFindDialog> dlg(NewForm<TKyvFindDialog>(Application));
    TFindState& s = FindState();
    dlg->eSearch->SetText(utf8_to_cp1251(s.Text));
    dlg->chWholeWord->SetChecked(s.WholeWord);
    dlg->chMatchCase->SetChecked(s.MatchCase);
    dlg->SetLeft(form->Left() + (form->Width() - dlg->Width()) / 2);
    dlg->SetTop(form->Top() + (form->Height() - dlg->Height()) / 2);
    dlg->SetPopupParent(form);
    const bool ok = dlg->ShowModal() == mrOk;
    // Only OK writes to the shared state, so after a cancelled dialog F3 still searches for the
    // earlier text.
    if (ok) {
        s.Text = cp1251_to_utf8(dlg->eSearch->Text());
        s.WholeWord = dlg->chWholeWord->Checked();
        s.MatchCase = dlg->chMatchCase->Checked();
    }
    // The dialog is destroyed before the focus moves back and before a not-found message can
    // appear.
    dlg.reset();
    // The search goes to the control the dialog was opened for, which gets
    // the focus back.
    if (target->CanFocus())
        target->SetFocus();
    if (ok)
        FindNextIn(target);
    return true;
}

bool HandleFindShortcut(uint16_t key, TShiftState shift)
{
    // The comma drops FindNext's result, so F3 counts as handled even with no searchable control
    // focused. Shift is not tested: Shift+F3 also searches forward.
    if (key == kKeyF3 && !shift.Contains(ssCtrl) && !shift.Contains(ssAlt))
        return FindNext(), true;
    if (key == kKeyF && shift.Contains(ssCtrl) && !shift.Contains(ssAlt))
        return ShowFindDialog(), true;
    return false;
}

namespace {

void ProgramShortCut(TApplication*, TMessage& m, bool& handled)
{
    // Other messages leave handled as the caller set it.
    if (m.Msg != WM_KEYDOWN)
        return;
    const auto key = uint16_t(m.WParam);
    const TShiftState shift = KeyboardShiftState();
    if (key == VK_F1 && !shift.Contains(ssCtrl) && !shift.Contains(ssAlt)) {
        ShowActiveHelp();
        handled = true;
        return;
    }
    handled = HandleFindShortcut(key, shift);
}

}  // namespace

void InstallFindAndHelpShortcuts() { Application->OnShortCut = TShortCutEvent(Application, &ProgramShortCut); }
