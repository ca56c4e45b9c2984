/*
 * Typed text reaches catalogue elements here by two routes. The index lowers each element's texts
 * once in Build and then scans them in memory, so Build has to run before Search or the Find
 * methods can find anything. The drop-down panel instead asks its view to load matches by name,
 * keeps them in FResults, and gives the tree that list through CorrectList. Both routes repeat an
 * empty search with the text converted to the other keyboard layout. The Show functions build a
 * panel's layout first and then drop it under a button.
 */
#include "catalogue/views/CatSearch.h"

#include <algorithm>
#include <memory>

#include "SDK/StrFunctions.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/Catalogs.h"
#include "catalogue/ElementLists.h"
#include "catalogue/views/CatControls.h"
#include "client/ExActions.h"
#include "controls/ExPopupMenu.h"
#include "platform/core/format.h"

namespace {

// The captions are spelled as Windows-1251 bytes, so they do not depend on the encoding the source
// file is saved in.
const char* const kChoose = "\xC2\xFB\xE1\xF0\xE0\xF2\xFC";  // Выбрать
const char* const kCancel = "\xCE\xF2\xEC\xE5\xED\xE0";      // Отмена
const char* const kFind = "\xCF\xEE\xE8\xF1\xEA";            // Поиск
const char* const kSeek = "\xC8\xF1\xEA\xE0\xF2\xFC";        // Искать

// Whether the lowered candidate begins with the word's one character or
// contains the longer lowered word.
bool Matches(std::string_view lowerCandidate, std::string_view lowerWord)
{
    // The length test also keeps the [0] below inside the candidate: an empty candidate is shorter
    // than a one-letter word and is turned away here.
    if (lowerWord.empty() || lowerCandidate.size() < lowerWord.size())
        return false;
    // With one letter only the start counts: "a" finds "anna" but not "ivan", while "an" finds
    // both.
    if (lowerWord.size() == 1)
        return lowerCandidate[0] == lowerWord[0];
    return lowerCandidate.find(lowerWord) != std::string_view::npos;
}

bool IsPositiveNumber(const std::string& word)
{
    // Nine digits at most keep the sum below inside a 32-bit int: the largest is 999999999, under
    // 2147483647. A longer number is simply not treated as an id, and "0" or "000" fails the final
    // test.
    if (word.empty() || word.size() > 9)
        return false;
    int value = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value > 0;
}

TButton* MakeButton(TWinControl* parent, const char* caption, TNotifyEvent onClick)
{
    auto* b = new TButton(parent);
    b->SetParent(parent);
    b->SetCaption(caption);
    b->SetHeight(22);
    b->OnClick = onClick;
    return b;
}

int TextWidthIn(TControl* control, const std::string& text)
{
    // A throwaway bitmap supplies a canvas to measure on, so the width is known while the panel is
    // still being laid out. The control's own font is copied because the width depends on it.
    TBitmap bmp;
    bmp.Canvas()->Font->Assign(*control->Font());
    return bmp.Canvas()->TextWidth(text);
}

}  // namespace

// Replaces the whole index. Null elements leave no gap, so the positions that FindExact and
// FindPrefix answer count entries, not places in the given list: for {null, A} the position of A
// is 0. The entries hold plain pointers, so the index must be rebuilt or dropped before its
// elements are freed.
void TQuickSearchIndex::Build(const TElements& elements)
{
    FEntries.clear();
    FExact.clear();
    FEntries.reserve(elements.size());
    FExact.reserve(elements.size() * 2);
    for (TBaseElement* e : elements) {
        if (!e)
            continue;
        Entry en;
        en.Element = e;
        en.Name = e->GetName();
        en.Lower = Cp1251Lower(en.Name);
        // The stored name serves only the exact lookup; Pass and FindPrefix compare the display
        // name.
        en.Stored = Cp1251Lower(e->Name());
        if (auto* user = dynamic_cast<TUserElement*>(e)) {
            en.Alias = user->GetMarkedAlias();
            en.LowerAlias = Cp1251Lower(en.Alias);
            en.Email = user->Email();
            en.LowerEmail = Cp1251Lower(en.Email);
        }
        // The position is taken before the entry is appended, and both keys are added before the
        // entry is moved from, since the move may leave its strings empty.
        const int index = int(FEntries.size());
        FExact.emplace(en.Lower, index);
        FExact.emplace(en.Stored, index);
        FEntries.push_back(std::move(en));
    }
    // emplace keeps the first element of equal names.
}

int TQuickSearchIndex::FindExact(const std::string& text) const
{
    auto it = FExact.find(Cp1251Lower(text));
    return it == FExact.end() ? -1 : it->second;
}

int TQuickSearchIndex::FindPrefix(const std::string& text) const
{
    // In the loop substr stops at the end of a shorter name, so such a name compares unequal
    // instead of throwing.
    const std::string lower = Cp1251Lower(text);
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (std::string_view(FEntries[i].Lower).substr(0, lower.size()) == lower)
            return int(i);
    return -1;
}

// Expects a word already lowered. An element gives at most one row, because the tests form one
// chain: name, alias, e-mail, then id. The row text starts with whatever matched, so the user sees
// why it is there: "12" finds the element with id 3125 as "3125, " and its name.
void TQuickSearchIndex::Pass(const std::string& word, std::vector<TSearchRow>& rows, size_t start,
                             const std::function<bool(TBaseElement*)>& canPick) const
{
    const bool isNumber = IsPositiveNumber(word);
    for (const Entry& en : FEntries) {
        // Only rows added since start count towards the limit: with 5 rows present beforehand, the
        // loop stops at 105.
        if (rows.size() - start >= size_t(kQuickSearchMax))
            break;
        const auto take = [&](std::string text) {
            if (!canPick || canPick(en.Element))
                rows.push_back({std::move(text), en.Element});
        };
        if (Matches(en.Lower, word)) {
            take(en.Name);
        } else if (!en.LowerAlias.empty() && Matches(en.LowerAlias, word)) {
            take(en.Alias + ", " + en.Name);
        } else if (!en.LowerEmail.empty() && Matches(en.LowerEmail, word)) {
            take(en.Email + ", " + en.Name);
        } else if (isNumber) {
            const std::string id = std::to_string(en.Element->ID());
            if (Matches(id, word))
                take(id + ", " + en.Name);
        }
    }
}

void TQuickSearchIndex::Search(const std::string& text, std::vector<TSearchRow>& rows,
                               const std::function<bool(TBaseElement*)>& canPick) const
{
    const std::string word = Cp1251Lower(text);
    if (word.empty())
        return;
    const size_t start = rows.size();
    Pass(word, rows, start, canPick);
    if (rows.size() > start)
        return;
    std::string swapped;
    // The second pass runs only when the first added nothing. The swapped text is lowered again
    // because Pass compares it with lowered texts.
    if (SwapKeyboardLayoutAnsi(word, swapped, false) && !swapped.empty() && swapped != word)
        Pass(Cp1251Lower(swapped), rows, start, canPick);
}

void SearchElementsByText(const std::string& text, const TElements& elements, std::vector<TSearchRow>& rows)
{
    TQuickSearchIndex index;
    index.Build(elements);
    index.Search(text, rows);
}

std::string NormalizeName(std::string_view name)
{
    // Lowered first: the keyword form keeps small letters only, and a name
    // typed in another case is the same name.
    return NormalizeKeyword(Cp1251Lower(name));
}

TBaseElement* FindElementByNormalizedName(const TElements& list, const std::string& name)
{
    const std::string norm = NormalizeName(name);
    // A name without letters or digits normalises to nothing and would otherwise equal every other
    // such name.
    if (norm.empty())
        return nullptr;
    for (TBaseElement* e : list)
        if (e && NormalizeName(e->GetName()) == norm)
            return e;
    return nullptr;
}

// ---------------------------------------------------------------- TCatSearchPanel

TCatSearchPanel::TCatSearchPanel(TBaseCatView* view) : TDropPanel(view), FView(view)
{
    SetColor(TColor(15593713));
    const TNotifyEvent handler(this, &TCatSearchPanel::Handler);
    FChoose = MakeButton(this, kChoose, handler);
    FCancel = MakeButton(this, kCancel, handler);
    FSearch = MakeButton(this, kFind, handler);
    FEdit = new TFSEdit(this);
    FEdit->SetParent(this);
    FEdit->OnChange = handler;
    FEdit->OnKeyDown = TKeyEvent(this, &TCatSearchPanel::EditKeyDown);
    FTree = new TCatTree(this);
    FTree->SetParent(this);
    FTree->OnCorrectElementList = TElementListEvent(this, &TCatSearchPanel::CorrectList);
    FTree->Tree()->OnKeyDown = TKeyEvent(this, &TCatSearchPanel::TreeKeyDown);
    FTree->Tree()->OnDblClick = TNotifyEvent(this, &TCatSearchPanel::TreeDblClick);
    FMenu = new TExPopupMenu(this);
    FMenu->SetImages(GetResImageList());
    FMenu->OnPopup = TNotifyEvent(this, &TCatSearchPanel::MenuPopup);
    FTree->Tree()->SetPopupMenu(FMenu);
}

// The view must still exist here, as it is examined to find its check set. The set is detached
// only if it still points to this panel's tree; otherwise it would keep a pointer to a tree that
// is going away, or lose one it was given since.
TCatSearchPanel::~TCatSearchPanel()
{
    // A group's check set goes back to nobody's tree.
    if (auto* group = dynamic_cast<TCatGroup*>(FView); group && FMovedChecks &&
                                                       group->CheckSet()->Tree() == FTree->Tree())
        group->CheckSet()->SetTree(nullptr);
}

// Lays the controls out from the right edge and downwards, so the order of the steps matters. With
// a search button 57 wide, its left is 230 - 10 - 57 = 163 and the edit gets 163 - 6 - 10 = 147.
// With both lower buttons at 65 the row is 136 wide and starts at (230 - 136) / 2 = 47.
void TCatSearchPanel::Build()
{
    SetClientWidth(230);
    FEdit->SetLeft(10);
    FEdit->SetSelectAllOnClick(true);
    FSearch->SetEnabled(false);
    FSearch->SetTop(6);
    FSearch->SetWidth(std::max(57, TextWidthIn(FSearch, kFind) + 2));
    FSearch->SetLeft(ClientWidth() - 10 - FSearch->Width());
    FEdit->SetTop(FSearch->Top() + (FSearch->Height() - FEdit->Height()) / 2);
    FEdit->SetWidth(FSearch->Left() - 6 - FEdit->Left());
    const int below = std::max(FSearch->Top() + FSearch->Height(), FEdit->Top() + FEdit->Height()) + 6;
    FTree->SetBounds(10, below, ClientWidth() - 20, FTree->Tree()->DefaultNodeHeight() * 9 + 4);
    FTree->ClientPanel()->SetVisible(false);
    FTree->SetTreeCaption("");
    if (FView) {
        FTree->SetCatalogContainer(FView->CatalogContainer());
        if (auto* group = dynamic_cast<TCatGroup*>(FView)) {
            group->CheckSet()->SetTree(FTree->Tree());
            FMovedChecks = true;
        }
    }
    const int top = FTree->Top() + FTree->Height() + 6;
    FCancel->SetWidth(std::max(65, TextWidthIn(FCancel, kCancel) + 2));
    FChoose->SetWidth(std::max(65, TextWidthIn(FChoose, kChoose) + 2));
    const int row = FCancel->Width() + 6 + FChoose->Width();
    FCancel->SetBounds((ClientWidth() - row) / 2, top, FCancel->Width(), 22);
    FChoose->SetBounds(FCancel->Left() + FCancel->Width() + 6, top, FChoose->Width(), 22);
    SetClientHeight(top + 22 + 6);
}

void TCatSearchPanel::CorrectList(TObject*, TElements& list) { list = FResults; }

// An empty text still reloads the tree, which clears the earlier results from view. FResults is
// complete before Reload, since CorrectList hands the tree exactly that list.
void TCatSearchPanel::Search()
{
    FTree->Tree()->ClearSelection();
    FResults.clear();
    const std::string text = FEdit->Text();
    if (FView && !text.empty()) {
        FView->LoadElementsByName(text, FResults);
        std::string swapped;
        if (FResults.empty() && SwapKeyboardLayoutAnsi(text, swapped, false) && !swapped.empty() && swapped != text)
            FView->LoadElementsByName(swapped, FResults);
    }
    FTree->Reload();
    FTree->ExpandAll();
    FTree->Tree()->SetOffsetY(0);
}

void TCatSearchPanel::CloseDropDown() { CloseParentForm(this, mrOk); }

// Closes the panel with mrOk even when nothing is selected; in that case the view is not told of a
// choice.
void TCatSearchPanel::Choose()
{
    TBaseElement* e = FTree->SelectedElement();
    if (e && FView) {
        if (FView->CatalogContainer())
            FView->CatalogContainer()->AddRecent(e);
        FView->DoSelected(this, e);
    }
    CloseDropDown();
}

void TCatSearchPanel::Cancel() { CloseParentForm(this, mrCancel); }

void TCatSearchPanel::Handler(TObject* sender)
{
    // Each change of the text searches at once, so the search button only repeats the search for
    // the same text.
    if (sender == FEdit) {
        FSearch->SetEnabled(!FEdit->Text().empty());
        Search();
    } else if (sender == FSearch) {
        Search();
    } else if (sender == FChoose) {
        Choose();
    } else if (sender == FCancel) {
        Cancel();
    }
}

void TCatSearchPanel::EditKeyDown(TObject*, uint16_t& key, TShiftState)
{
    if (key != VK_DOWN)
        return;
    TExVSTree* tree = FTree->Tree();
    if (tree->CanFocus())
        tree->SetFocus();
    // A node that already has the focus is kept. Otherwise the first one is focused and selected,
    // so that Return can choose it straight away.
    if (!tree->FocusedNode())
        if (PVirtualNode first = tree->GetFirst()) {
            tree->SetFocusedNode(first);
            tree->SetSelected(first, true);
        }
    key = 0;
}

void TCatSearchPanel::TreeKeyDown(TObject*, uint16_t& key, TShiftState)
{
    TExVSTree* tree = FTree->Tree();
    if (key == VK_UP && tree->FocusedNode() && tree->FocusedNode() == tree->GetFirst()) {
        if (FEdit->CanFocus())
            FEdit->SetFocus();
        key = 0;
    } else if (key == VK_RETURN && tree->FocusedNode()) {
        key = 0;
        Choose();
    }
}

void TCatSearchPanel::TreeDblClick(TObject*)
{
    TExVSTree* tree = FTree->Tree();
    // The event carries no coordinates, so the mouse position is read and converted. A double
    // click on blank space or an expand button hits none of the accepted parts and chooses
    // nothing. The node is selected before Choose, which reads the tree's selection.
    const TPoint p = tree->ScreenToClient(Mouse->CursorPos());
    THitInfo hit;
    tree->GetHitTestInfoAt(p.X, p.Y, hit);
    if (!hit.HitNode ||
        !(hit.HitPositions.Contains(hiOnItemLabel) || hit.HitPositions.Contains(hiOnItemRight) ||
          hit.HitPositions.Contains(hiOnNormalIcon) || hit.HitPositions.Contains(hiOnItem)))
        return;
    tree->SetFocusedNode(hit.HitNode);
    tree->SetSelected(hit.HitNode, true);
    Choose();
}

void TCatSearchPanel::MenuPopup(TObject*)
{
    // Runs at each popup, so the menu is filled for the element selected at that moment.
    SetCurrentDragElement(FTree->SelectedElement());
    FillElementActionMenu(FMenu->Items(), false, 0);
}

TCatSearchPanel* ShowCatSearch(TBaseCatView* view)
{
    if (!view || !CanOpenDropDown(view->SearchButton()))
        return nullptr;
    if (auto* edit = dynamic_cast<TCatEdit*>(view))
        edit->ParseText();
    auto* panel = new TCatSearchPanel(view);
    panel->Build();
    ShowDropDownForm(view, view->SearchButton(), panel, kDropAlignRight);
    // The focus can move only once the form is on screen, hence after ShowDropDownForm.
    if (panel->SearchEdit()->CanFocus())
        panel->SearchEdit()->SetFocus();
    return panel;
}

// ---------------------------------------------------------------- TSearchStrPanel

TSearchStrPanel::TSearchStrPanel() : TDropPanel(nullptr)
{
    FEdit = new TFSEdit(this);
    FEdit->SetParent(this);
    FEdit->OnKeyDown = TKeyEvent(this, &TSearchStrPanel::EditKeyDown);
    FButton = MakeButton(this, kSeek, TNotifyEvent(this, &TSearchStrPanel::ButtonClick));
}

void TSearchStrPanel::Build()
{
    FButton->SetTop(4);
    FButton->SetWidth(TextWidthIn(FButton, kSeek) + 4 + 16);
    FEdit->SetBounds(3, 4 + (FButton->Height() - FEdit->Height()) / 2, 100, FEdit->Height());
    FButton->SetLeft(FEdit->Left() + FEdit->Width() + 3);
    SetClientWidth(FButton->Left() + FButton->Width() + 3);
    SetClientHeight(FButton->Top() + FButton->Height() + 4);
}

// The listener is called before the form closes, so it can still read the text from the panel.
void TSearchStrPanel::ButtonClick(TObject*)
{
    if (!FEdit->Text().empty())
        OnSearch(this);
    CloseParentForm(this, mrOk);
}

void TSearchStrPanel::EditKeyDown(TObject*, uint16_t& key, TShiftState)
{
    if (key != VK_RETURN)
        return;
    key = 0;
    // Return on an empty edit is swallowed and leaves the panel open, whereas a click on the
    // button closes it.
    if (!FEdit->Text().empty())
        FButton->Click();
}

TSearchStrPanel* ShowSearchStrPanel(TControl* button, TNotifyEvent onSearch)
{
    if (!CanOpenDropDown(button))
        return nullptr;
    auto* panel = new TSearchStrPanel();
    panel->OnSearch = onSearch;
    panel->Build();
    ShowDropDownForm(button, button, panel, kDropAlignLeft);
    return panel;
}
