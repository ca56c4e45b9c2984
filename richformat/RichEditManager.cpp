// The rich-edit manager (see RichEditManager.h).

#include "richformat/RichEditManager.h"

#include "controls/EditorHooks.h"

#include <algorithm>
#include <filesystem>

#include "SDK/KYVEvents.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ImageRegistry.h"
#include "controls/ClipboardFunctions.h"
#include "controls/ExPopupMenu.h"
#include "controls/WTBalloonHint.h"
#include "controls/WTButtons.h"
#include "controls/WTRichEdit.h"
#include "platform/core/cp1251.h"
#include "platform/core/inifile.h"
#include "platform/core/stringlist.h"
#include "platform/os/shell.h"
#include "platform/ui/stdctrls.h"
#include "richformat/BBRender.h"
#include "richformat/RFControl.h"

// Read once, in the manager's constructor, so it must be set before the first AcquireKYVManager.
// If empty, the file in the program's folder is used.
std::string KYVManagerIniFile;

namespace {

// Created by the first AcquireKYVManager and deleted by ReleaseKYVManager; in between, the free
// functions below share it.
TKYVManager* g_manager = nullptr;

// The pattern must not be empty: an empty one is found at every position and the loop would not
// end.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        // Continues behind the inserted text, so a replacement that contains the pattern is not
        // replaced again.
        at += with.size();
    }
    return text;
}

// A rich edit knows its undo state. For a single-line edit, changed or non-empty text stands in
// for it, and other edits answer true.
bool CanUndoIn(TCustomEdit* e)
{
    if (auto* r = dynamic_cast<TRichEdit*>(e))
        return r->CanUndo();
    if (auto* line = dynamic_cast<TEdit*>(e))
        return line->Modified() || !line->Text().empty();
    return true;
}

// Clipboard commands on an edit: a rich edit takes the messages (so its
// owner's handlers and its plain clipboard apply); other edits go through
// the selection with plain text.
void EditCommand(TCustomEdit* e, uint32_t msg)
{
    if (auto* r = dynamic_cast<TRichEdit*>(e)) {
        r->Perform(msg);
        return;
    }
    switch (msg) {
    case WM_COPY:
        if (e->SelLength() > 0)
            CopyTextToClipboard(e->SelText());
        break;
    case WM_CUT:
        // Copies before deleting, since the deletion takes the selected text away. With nothing
        // selected, the clipboard keeps its content.
        if (e->SelLength() > 0 && !e->ReadOnly()) {
            CopyTextToClipboard(e->SelText());
            e->SetSelText(std::string());
        }
        break;
    case WM_PASTE:
        if (!e->ReadOnly())
            e->SetSelText(GetClipboardText());
        break;
    case WM_CLEAR:
        if (!e->ReadOnly())
            e->SetSelText(std::string());
        break;
    default:
        break;
    }
}

// Text runs keep their measured pieces; a changed style needs them again.
void ForgetMeasures(TRFItems* box)
{
    // Walks the nested containers and clears the one flag on each child, leaving its other flags
    // alone. The caller must reformat afterwards, as SetStylesBold does.
    if (!box)
        return;
    for (auto& child : box->Children) {
        child->Flags &= uint8_t(~ifMeasured);
        if (auto* sub = dynamic_cast<TRFItems*>(child.get()))
            ForgetMeasures(sub);
    }
}

}  // namespace

// Strips the modifiers in whatever order they come, then looks up the key. "Shift+Ctrl+F5" leaves
// "F5" with two modifiers set; an unknown key gives scNone.
TShortCut TextToShortCut(const std::string& text)
{
    std::string rest = text;
    TShiftState shift;
    for (;;) {
        // The lower-case copy is only for comparing. The prefix is cut from rest, which keeps its
        // case for the key name comparison below.
        std::string lower = Cp1251Lower(rest);
        if (lower.rfind("ctrl+", 0) == 0) {
            shift << ssCtrl;
            rest.erase(0, 5);
        } else if (lower.rfind("shift+", 0) == 0) {
            shift << ssShift;
            rest.erase(0, 6);
        } else if (lower.rfind("alt+", 0) == 0) {
            shift << ssAlt;
            rest.erase(0, 4);
        } else {
            break;
        }
    }
    // Modifiers alone, such as "Ctrl+", make no shortcut.
    if (rest.empty())
        return scNone;
    uint16_t key = 0;
    std::string upper = Cp1251Upper(rest);
    if (upper.size() == 1 && ((upper[0] >= 'A' && upper[0] <= 'Z') || (upper[0] >= '0' && upper[0] <= '9'))) {
        // The key codes of the letters A to Z and of the digits equal their upper-case characters.
        key = uint16_t(upper[0]);
    } else if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == 'F' &&
               std::all_of(upper.begin() + 1, upper.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // "F12" gives VK_F1 + 11. "F25" leaves key at 0 and so ends as scNone.
        int n = std::atoi(upper.c_str() + 1);
        if (n >= 1 && n <= 24)
            key = uint16_t(VK_F1 + n - 1);
    } else if (upper == "INS") {
        key = VK_INSERT;
    } else if (upper == "DEL") {
        key = VK_DELETE;
    } else {
        // The named keys ShortCutToText writes.
        for (uint16_t k = 1; k < 0x100 && !key; ++k) {
            // Letters, digits and F1 to F24 were dealt with above, so their codes are skipped.
            if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z') || (k >= VK_F1 && k < VK_F1 + 24))
                continue;
            const std::string name = ShortCutToText(k);
            // Compared with rest as it was written, so case counts here, unlike for the modifiers,
            // INS and DEL.
            if (name != "?" && name == rest)
                key = k;
        }
    }
    // An unrecognised key drops the modifiers too, so no shortcut made of modifiers alone comes
    // out.
    return key ? ShortCut(key, shift) : scNone;
}

std::string ViewLinkUnderSelection(TRFControl* view)
{
    if (!view || !view->Root)
        return {};
    try {
        // Takes the middle of the selection: start 10 and length 6 look at position 13. With no
        // selection it is the caret position.
        TRFItem* item = view->Root->FindItemAt(view->SelStart + view->SelLength / 2);
        if (!item || item->LinkIndex < 0)
            return {};
        // Index 0 means that the link's visible text is its address, so the text itself is
        // returned.
        if (item->LinkIndex == 0) {
            int start = 0, length = 0;
            view->GetLinkRange(item, start, length);
            return view->GetTextRange(start, length);
        }
        // Larger indexes point into the view's Links. One beyond the list is returned as its
        // number, so 7 gives "7".
        if (item->LinkIndex < view->Links.Count())
            return view->Links[item->LinkIndex];
        return std::to_string(item->LinkIndex);
    } catch (const std::exception&) {
        // A failure while looking counts as no link, so the menu can still be built.
        return {};
    }
}

TKYVManager::TKYVManager() : TComponent(nullptr), Styles(std::make_unique<TKYVStyles>())
{
    // Must agree with MakeStyles, which creates the four coloured styles bold, because
    // SetStylesBold returns early when the value is unchanged.
    Bold = true;
    // The order matters: MakeStyles copies the base style and the monospace font read here,
    // MakeMenu builds its submenu from the paste lines, and the style numbers passed last come
    // from MakeStyles.
    ReadSettings();
    MakeStyles();
    MakeMenu();
    SetBBCodeManagerStyles(Styles.get(), CodeBlockStyle, MonoStyle, BaseStyle);
}

TKYVManager::~TKYVManager()
{
    // Unregister removes the control from the list, so the loop ends. It runs first because it
    // still compares with Menu and Styles.
    while (!Controls.empty())
        Unregister(Controls.back());
    // Takes back the raw Styles pointer before the unique_ptr frees the styles.
    SetBBCodeManagerStyles(nullptr, 0, 0, 0);
    // The balloon uses the shared image list, so it goes before the reference to the images is
    // given up.
    if (Balloon) {
        delete Balloon;
        Balloon = nullptr;
    }
    if (HoldsImages)
        RemoveRefRecourceImages();
}

void TKYVManager::ReadSettings()
{
    std::string path = KYVManagerIniFile.empty() ? GetProgramDir() + "kyv-center.ini" : KYVManagerIniFile;
    TRFTextStyle& base = Styles->TextStyles[0];
    // Gives the monospace style a size even when there is no settings file and the method returns
    // below.
    FMonoSize = base.Size;
    // With an error code the check does not throw; a failed check counts as a missing file.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return;
    TIniFile ini(path);
    if (ini.SectionExists("FONTS")) {
        FontsConfigured = true;
        std::string mainFont = ini.ReadString("FONTS", "mainfontname", Styles->Fonts[base.FontIndex]);
        // The monospace size falls back to the base size from before the change: with a base of
        // 10, mainfontsize 14 and no monofontsize, it stays 10.
        int before = base.Size;
        base.FontIndex = Styles->AddFont(mainFont);
        // Sizes outside 6 to 36 are pulled to the nearer end, so 72 becomes 36.
        base.Size = std::clamp(ini.ReadInteger("FONTS", "mainfontsize", base.Size), 6, 36);
        // Drops the metrics that belonged to the former font and size.
        base.Ascent = base.Height = 0;
        FMonoFont = ini.ReadString("FONTS", "monofontname", "Courier New");
        FMonoSize = std::clamp(ini.ReadInteger("FONTS", "monofontsize", before), 6, 36);
    } else {
        FMonoSize = base.Size;
    }
    if (ini.SectionExists("PASTE_EX")) {
        TStringList keys;
        ini.ReadSection("PASTE_EX", keys);
        // Puts key and value together again as one line, which MakeMenu splits at the first "=".
        for (int i = 0; i < keys.Count(); ++i)
            FPasteLines.push_back(keys[i] + "=" + ini.ReadString("PASTE_EX", keys[i], ""));
    }
}

void TKYVManager::MakeStyles()
{
    // A copy, so that adding styles to the same list cannot disturb the template. Each style below
    // starts from it and changes only what its lambda sets.
    const TRFTextStyle base = Styles->TextStyles[0];
    auto add = [&](auto change) {
        TRFTextStyle s = base;
        s.Ascent = s.Height = 0;
        change(s);
        return Styles->AddTextStyle(s, false);
    };
    // Style 0 is the base style that ReadSettings adjusted, so no new one is added for it.
    BaseStyle = 0;
    MonoStyle = add([&](TRFTextStyle& s) {
        s.FontIndex = Styles->AddFont(FMonoFont);
        s.Size = FMonoSize;
    });
    // The |= keeps the other font flags of the base style, whereas the grey and small styles
    // further down clear them all.
    BlueBoldStyle = add([](TRFTextStyle& s) { s.FontStyle |= rfBold; s.Color = RGB(0, 0, 0xFF); });
    LightBlueBoldStyle = add([](TRFTextStyle& s) { s.FontStyle |= rfBold; s.Color = RGB(0x40, 0x9F, 0xFF); });
    RedBoldStyle = add([](TRFTextStyle& s) { s.FontStyle |= rfBold; s.Color = RGB(0xFF, 0, 0); });
    BrownBoldStyle = add([](TRFTextStyle& s) { s.FontStyle |= rfBold; s.Color = RGB(0x80, 0x40, 0x40); });
    GreyStyle = add([](TRFTextStyle& s) { s.FontStyle = 0; s.Color = RGB(0x80, 0x80, 0x80); });
    SmallStyle = add([&](TRFTextStyle& s) {
        s.FontIndex = Styles->AddFont("MS Sans Serif");
        s.FontStyle = 0;
        s.Size = 8;
    });
    CaptionStyle = add([](TRFTextStyle& s) {
        s.Color = clActiveCaption;
        s.Size = 8;
        s.FontStyle = rfItalic;
    });
    // The code block builds on paragraph style 0 of this style set; the two centred styles start
    // from the default paragraph style.
    TRFParaStyle code = Styles->GetParaStyle(0);
    code.Background = 0xEEEEEE;
    code.Borders = {1, 1, 1, 1};
    code.Margins = {2, 2, 2, 2};
    code.Padding = {2, 2, 2, 2};
    CodeBlockStyle = Styles->AddParaStyle(code, false);
    TRFParaStyle centred = DefaultParaStyle();
    centred.HAlign = 2;
    CentredStyle = Styles->AddParaStyle(centred, true);
    TRFParaStyle box = DefaultParaStyle();
    box.HAlign = 2;
    box.Margins = {0, 1, 4, 1};
    box.Padding = {1, 1, 1, 1};
    CentredBoxStyle = Styles->AddParaStyle(box, true);
}

// The name is the key by which UpdateMenu finds the item and MenuClick picks the action, so a
// renamed item must be changed in all three places. Items start hidden and disabled until
// UpdateMenu has looked at a target.
TMenuItem* TKYVManager::AddItem(const std::string& name, const std::string& caption, TShortCut shortcut)
{
    auto* item = new TMenuItem(Menu);
    item->SetName(name);
    item->SetCaption(caption);
    item->SetShortCut(shortcut);
    item->SetVisible(false);
    item->SetEnabled(false);
    item->OnClick = TNotifyEvent(this, &TKYVManager::MenuClick);
    Menu->Items()->Add(item);
    return item;
}

void TKYVManager::MakeMenu()
{
    Menu = new TExPopupMenu(this);
    Menu->SetName("DefEditPopupMenu");
    Menu->OnPopup = TNotifyEvent(this, &TKYVManager::MenuPopup);
    auto separator = [&] {
        auto* s = new TMenuItem(Menu);
        s->SetCaption("-");
        Menu->Items()->Add(s);
    };
    AddItem("miOpenUrl", W("Открыть ссылку"), scNone);
    AddItem("miOpenFolder", W("Открыть папку"), scNone);
    AddItem("miCopyUrl", W("Копировать ссылку"), scNone);
    separator();
    AddItem("miUndo", W("Отменить"), ShortCut('Z', TShiftState() << ssCtrl));
    separator();
    AddItem("miCopy", W("Копировать"), ShortCut('C', TShiftState() << ssCtrl));
    AddItem("miPaste", W("Вставить"), ShortCut('V', TShiftState() << ssCtrl));
    // Without paste lines the submenu is not created, so MenuItem can return nullptr for it.
    if (!FPasteLines.empty()) {
        TMenuItem* ex = AddItem("miPasteEx", W("Вставить блок"), scNone);
        for (const std::string& raw : FPasteLines) {
            // A line such as "Quote=Ctrl+Q;[q]__SELECTION__[/q]" gives the caption "Quote", the
            // shortcut "Ctrl+Q" and the rest as the command. Leading blanks are dropped; a line
            // without a caption, a semicolon or a command is skipped.
            size_t at = raw.find_first_not_of(" \t\r\n");
            std::string line = at == std::string::npos ? std::string() : raw.substr(at);
            size_t eq = line.find('=');
            if (eq == std::string::npos || eq == 0)
                continue;
            std::string caption = line.substr(0, eq);
            std::string tail = line.substr(eq + 1);
            // Only the first semicolon separates, so the command may contain more of them. Nothing
            // before it means no shortcut.
            size_t semi = tail.find(';');
            if (semi == std::string::npos)
                continue;
            std::string shortcut = tail.substr(0, semi);
            // The settings keep a command on one line; the two characters backslash and n stand
            // for a line end in it.
            std::string command = ReplaceAll(tail.substr(semi + 1), "\\n", "\r\n");
            if (command.empty())
                continue;
            auto* sub = new TPasteCommandMenuItem(Menu);
            sub->SetCaption(caption);
            sub->Command = command;
            if (!shortcut.empty())
                sub->SetShortCut(TextToShortCut(shortcut));
            sub->OnClick = TNotifyEvent(this, &TKYVManager::PasteBlockClick);
            ex->Add(sub);
        }
    }
    AddItem("miCut", W("Вырезать"), ShortCut('X', TShiftState() << ssCtrl));
    AddItem("miClear", W("Удалить"), scNone);
    separator();
    AddItem("miSelAll", W("Выделить все"), ShortCut('A', TShiftState() << ssCtrl));
    Menu->Loaded();
}

// Searches the top level only; the paste commands inside the submenu have no name and are not
// found.
TMenuItem* TKYVManager::MenuItem(const std::string& name) const
{
    TMenuItem* root = Menu->Items();
    for (int i = 0; i < root->Count(); ++i)
        if (root->Items(i)->Name() == name)
            return root->Items(i);
    return nullptr;
}

TControl* TKYVManager::MenuTarget() const
{
    // The control the menu was opened on comes first; otherwise the focused control is used, and
    // nullptr if there is no Screen.
    if (auto* c = dynamic_cast<TWinControl*>(Menu->PopupComponent()))
        return c;
    return Screen ? Screen->ActiveControl() : nullptr;
}

void TKYVManager::MenuPopup(TObject*) { UpdateMenu(MenuTarget()); }

// Collects the target's state first and then sets the items from it. A missing or unsupported
// target returns early and leaves the menu and the remembered target unchanged.
void TKYVManager::UpdateMenu(TControl* target)
{
    if (!target)
        return;
    std::string link;
    bool selection = false, editable = false, canUndo = false, hasText = false, isEdit = false;
    if (auto* e = dynamic_cast<TCustomEdit*>(target)) {
        isEdit = true;
        if (auto* w = dynamic_cast<TWTRichEdit*>(e))
            link = w->LinkText();
        selection = e->SelLength() > 0;
        editable = !e->ReadOnly();
        canUndo = CanUndoIn(e);
        hasText = !e->Text().empty();
    } else if (auto* v = dynamic_cast<TRFControl*>(target)) {
        // A view offers a link, a selection and text but is not editable, so the editing items
        // stay hidden for it.
        link = ViewLinkUnderSelection(v);
        selection = v->SelLength > 0;
        hasText = v->Root && v->Root->GetEndPos() > 0;
    } else {
        return;
    }
    // Remembered so that a later click acts on the control and the link for which the menu was
    // prepared.
    FMenuLink = link;
    FMenuTarget = target;
    // An item that is not shown is disabled as well, whatever the third argument says.
    auto set = [&](const char* name, bool shown, bool enabled) {
        if (TMenuItem* it = MenuItem(name)) {
            it->SetVisible(shown);
            it->SetEnabled(shown && enabled);
        }
    };
    bool folder = false;
    if (!link.empty()) {
        // Stays empty for links that name no local folder, which hides the folder item.
        std::string dir = ExtractLocalFileFolder(link);
        folder = !dir.empty();
    }
    set("miOpenUrl", !link.empty(), true);
    set("miOpenFolder", folder, true);
    set("miCopyUrl", !link.empty() && link[0] != '#' && link[0] != '&' && link[0] != '?', true);
    set("miUndo", editable, canUndo);
    set("miCopy", true, selection);
    set("miPaste", editable, ClipboardHasText());
    // The submenu can be present but empty when every paste line was skipped; it is then shown
    // disabled.
    if (TMenuItem* ex = MenuItem("miPasteEx"))
        set("miPasteEx", editable && isEdit, ex->Count() > 0);
    set("miCut", editable, selection);
    set("miClear", editable, selection);
    set("miSelAll", true, hasText);
    // Has to follow the settings above, since which separators are redundant depends on the items
    // still visible.
    HideRedundantSeparators(Menu->Items());
}

void TKYVManager::MenuClick(TObject* sender)
{
    auto* item = dynamic_cast<TMenuItem*>(sender);
    // No target is remembered before the first UpdateMenu or after the control has gone; the
    // current one is used then.
    TControl* target = FMenuTarget ? FMenuTarget : MenuTarget();
    if (!item || !target)
        return;
    const std::string& name = item->Name();
    auto* edit = dynamic_cast<TCustomEdit*>(target);
    auto* view = dynamic_cast<TRFControl*>(target);
    if (name == "miOpenUrl") {
        OpenLink(target, FMenuLink);
    } else if (name == "miOpenFolder") {
        // Only a folder that exists opens; the path is never run.
        std::string dir = ExtractLocalFileFolder(FMenuLink);
        std::error_code ec;
        // The folder name is in windows-1251 and is converted for the file system. A failed check
        // counts as no folder.
        if (!dir.empty() && std::filesystem::is_directory(cp1251_to_utf8(dir), ec))
            ShowFileInExplorer(FMenuLink, true, true);
    } else if (name == "miCopyUrl") {
        if (!FMenuLink.empty())
            CopyTextToClipboard(FMenuLink);
    } else if (name == "miSelAll") {
        if (edit)
            edit->SelectAll();
        else if (view)
            view->SelectAll();
    } else if (name == "miCopy" && view) {
        // Handled before the edit branch, because a view takes no other command from there on.
        view->CopyToClipboard();
    } else if (edit) {
        if (name == "miUndo") {
            if (auto* r = dynamic_cast<TRichEdit*>(edit))
                r->Perform(WM_UNDO);
        } else if (name == "miCopy") {
            EditCommand(edit, WM_COPY);
        } else if (name == "miPaste") {
            EditCommand(edit, WM_PASTE);
        } else if (name == "miCut") {
            EditCommand(edit, WM_CUT);
        } else if (name == "miClear") {
            EditCommand(edit, WM_CLEAR);
        }
    }
}

// Expands the command's markers, replaces the selection with the result and then places the caret.
void TKYVManager::PasteBlockClick(TObject* sender)
{
    auto* item = dynamic_cast<TPasteCommandMenuItem*>(sender);
    auto* edit = dynamic_cast<TCustomEdit*>(FMenuTarget ? FMenuTarget : MenuTarget());
    if (!item || !edit || edit->ReadOnly())
        return;
    std::string text = ReplaceAll(item->Command, "__SELECTION__", edit->SelText());
    // The clipboard is read only if the command asks for it.
    if (text.find("__CLIPBOARD__") != std::string::npos)
        text = ReplaceAll(text, "__CLIPBOARD__", GetClipboardText());
    std::string front = text, back;
    // Text before the first marker goes to front and text after it to back; 10 is the length of
    // "__CURSOR__". Without a marker, everything is front and the caret ends up behind it.
    size_t cursor = text.find("__CURSOR__");
    if (cursor != std::string::npos) {
        front = text.substr(0, cursor);
        back = text.substr(cursor + 10);
    }
    // Read before the replacement, which moves the selection.
    int start = edit->SelStart();
    if (auto* r = dynamic_cast<TRichEdit*>(edit)) {
        r->ReplaceSel(front + back);
        // Paragraph ends count one position: CR LF of the command is one.
        int frontLength = int(front.size());
        // A front of "a\r\nb" has 4 characters but covers 3 positions, so the caret goes to start
        // + 3. Writing i + 1 < size avoids an unsigned underflow when front is empty.
        for (size_t i = 0; i + 1 < front.size(); ++i)
            if (front[i] == '\r' && front[i + 1] == '\n')
                --frontLength;
        r->SetSelStart(start + frontLength);
    } else {
        edit->SetSelText(front + back);
        // Here CR and LF count as two positions, so the full length is added.
        edit->SetSelStart(start + int(front.size()));
    }
}

void TKYVManager::Register(TControl* control)
{
    // A control is listed once, however often it is registered, so a single Unregister removes it.
    if (!control || std::find(Controls.begin(), Controls.end(), control) != Controls.end())
        return;
    Controls.push_back(control);
    // Makes a destroyed control report to Notification, which takes it off the list.
    control->FreeNotification(this);
    const TRFTextStyle& base = Styles->GetTextStyle(0);
    if (auto* view = dynamic_cast<TRFControl*>(control)) {
        view->SetShowHint(true);
        // A view that brings its own styles keeps them; Unregister likewise takes away only the
        // manager's.
        if (!view->Styles)
            view->Styles = Styles.get();
        view->OnLinkClick = TRFLinkClickEvent(this, &TKYVManager::LinkClick);
        view->SetPopupMenu(Menu);
    } else if (dynamic_cast<TCustomEdit*>(control)) {
        // Without a FONTS section, edits keep the font of their form.
        if (FontsConfigured) {
            control->Font()->SetName(Styles->Fonts[base.FontIndex]);
            control->Font()->SetSize(base.Size);
        }
        control->SetPopupMenu(Menu);
    }
}

void TKYVManager::Unregister(TControl* control)
{
    auto it = std::find(Controls.begin(), Controls.end(), control);
    // Unknown or already removed controls are ignored, so nothing is taken from a control that was
    // not registered.
    if (it == Controls.end())
        return;
    Controls.erase(it);
    control->RemoveFreeNotification(this);
    // Only the manager's own menu is removed; one that was set later stays.
    if (control->PopupMenu() == Menu)
        control->SetPopupMenu(nullptr);
    if (auto* view = dynamic_cast<TRFControl*>(control)) {
        if (view->Styles == Styles.get())
            view->Styles = nullptr;
        view->OnLinkClick = nullptr;
    }
    // Otherwise a later menu click would act on a control that is no longer served.
    if (FMenuTarget == control)
        FMenuTarget = nullptr;
}

// Drops every pointer to a component that is being destroyed without calling it. The manager
// itself is deleted only by ReleaseKYVManager.
void TKYVManager::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    auto it = std::find(Controls.begin(), Controls.end(), AComponent);
    if (it != Controls.end())
        Controls.erase(it);
    if (FMenuTarget == AComponent)
        FMenuTarget = nullptr;
    if (AComponent == Balloon)
        Balloon = nullptr;
}

void TKYVManager::SetStylesBold(bool value)
{
    if (value == Bold)
        return;
    Bold = value;
    // Changes these four styles in place, so their numbers stay valid in existing texts. The bit
    // operations leave other flags, such as italic, alone.
    for (int i : {BlueBoldStyle, LightBlueBoldStyle, RedBoldStyle, BrownBoldStyle}) {
        TRFTextStyle& s = Styles->TextStyles[size_t(i)];
        s.FontStyle = value ? uint8_t(s.FontStyle | rfBold) : uint8_t(s.FontStyle & ~rfBold);
        Styles->TextStyleChanged(i);
    }
    for (TControl* c : Controls)
        if (auto* view = dynamic_cast<TRFControl*>(c)) {
            // The measured widths belong to the old weight, so they must be dropped before
            // Reformat lays the text out; the repaint comes last.
            ForgetMeasures(view->Root.get());
            view->Reformat(false);
            view->Invalidate();
        }
}

void TKYVManager::LinkClick(TRFControl* view, TRFItem* item)
{
    if (!view || !item)
        return;
    std::string text;
    // As in ViewLinkUnderSelection, the visible text is the address here. An index beyond Links
    // leaves text empty, and nothing is opened.
    if (item->LinkIndex <= 0) {
        int start = 0, length = 0;
        view->GetLinkRange(item, start, length);
        text = view->GetTextRange(start, length);
    } else if (item->LinkIndex < view->Links.Count()) {
        text = view->Links[item->LinkIndex];
    }
    if (!text.empty())
        OpenLink(view, text);
}

void TKYVManager::OpenLink(TControl* view, const std::string& link)
{
    std::string text = link;
    if (!text.empty() && text.front() == '<')
        text.erase(0, 1);
    if (!text.empty() && text.back() == '>')
        text.pop_back();
    if (text.empty())
        return;
    if (text[0] == '#') {
        if (auto* v = dynamic_cast<TRFControl*>(view)) {
            // An anchor may be stored with or without its "#", so for "#top" both "top" and "#top"
            // are tried. For a target that is not a view, nothing happens.
            v->GotoAnchor(text.substr(1));
            v->GotoAnchor(text);
        }
        return;
    }
    int scheme = DetectLinkScheme(text);
    if (scheme == kLinkUrl || scheme == kLinkFile) {
        // Message texts come from other users: web and mail links open,
        // local files after the user's confirmation, nothing else.
        OpenDocument(WTRichEditLinkTarget(text), true, os_open_origin::outside);
        return;
    }
    // A leading "?" keeps the text from being taken as a mail address, so it goes on to the bus
    // message below.
    if (text[0] != '?' && IsEmailAddress(text)) {
        OpenDocument("mailto:" + text, true, os_open_origin::outside);
        return;
    }
    // Task references and internal commands: the listener that knows the
    // text acts on it (LParam points at the text for the call's length).
    SendBusMessage(RM_RUN_COMMAND, 0, reinterpret_cast<LPARAM>(&text));
}

void AcquireKYVManager(TControl* control)
{
    if (!g_manager) {
        // Must be assigned before Register is called through it further down. The hooks are set
        // once for each manager created.
        g_manager = new TKYVManager;
        // The toolkit's popups reach the manager through these.
        SetActiveSelTextSource(&GetActiveSelText);
        SetRichEditRegistration(&AcquireKYVManager, &ReleaseKYVManager);
    }
    // A control is entered in the list; nullptr stands for a user without a control and is counted
    // in References.
    if (control)
        g_manager->Register(control);
    else
        ++g_manager->References;
}

void ReleaseKYVManager(TControl* control)
{
    if (!g_manager)
        return;
    if (control)
        g_manager->Unregister(control);
    else
        --g_manager->References;
    // Both must be used up: after one acquire with nullptr and two with edits, the manager goes
    // only when all three have been released. Edits that were destroyed have already left the
    // list.
    if (g_manager->Controls.empty() && g_manager->References <= 0) {
        delete g_manager;
        g_manager = nullptr;
    }
}

TKYVManager* GetKYVManager() { return g_manager; }

TPopupMenu* GetDefEditPopupMenu() { return g_manager ? g_manager->Menu : nullptr; }

TColor GetKYVManagerTextColor(int textStyle)
{
    // Without a manager the colour is 0, which is black.
    return g_manager ? g_manager->Styles->GetTextStyle(textStyle).Color : TColor(0);
}

std::string GetActiveSelText()
{
    // Depends on the focus at the time of the call; a control of another kind gives an empty text.
    TWinControl* c = Screen ? Screen->ActiveControl() : nullptr;
    if (auto* e = dynamic_cast<TCustomEdit*>(c))
        return e->SelText();
    if (auto* v = dynamic_cast<TRFControl*>(c))
        return v->GetSelText();
    return {};
}

void ShowBalloonHint(TControl* control, const std::string& header, const std::string& text, bool error,
                     int imageIndex)
{
    // The balloon belongs to the manager, so without one nothing is shown.
    if (!g_manager)
        return;
    if (!g_manager->Balloon) {
        // Created on first use and kept for later hints; the icon settings below are renewed with
        // each call.
        g_manager->Balloon = new TWTBalloonHint(g_manager);
        // The registry reference is held until the manager goes.
        if (TResourceImages* images = AddRefRecourceImages()) {
            // Tells the destructor that a reference was really taken and has to be given back.
            g_manager->HoldsImages = true;
            g_manager->Balloon->SetImages(images->ImageList());
        }
        g_manager->Balloon->SetOptions({boUseDefaultIcon, boUseDefaultImageIndex, boShowCloseBtn});
    }
    g_manager->Balloon->DefaultImageIndex = imageIndex;
    g_manager->Balloon->DefaultIcon = error ? ikError : ikCustom;
    g_manager->Balloon->ShowBalloon(control, text, header, 5000);
}

void HideBalloonHint()
{
    // Hides an existing balloon but does not create one just for that.
    if (g_manager && g_manager->Balloon)
        g_manager->Balloon->HideBalloon();
}
