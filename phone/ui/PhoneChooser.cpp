/*
 * Links a phone number edit to the catalogue element the number belongs to, and offers suggestions
 * from the phone book, the PHONES table and recent calls. Text and selection drive each other:
 * typing looks up an owner, and selecting an element fills in a number. FSelectionGuard and
 * FSetNumberGuard are counters that stop one direction while the other is at work. Suggestions
 * travel as "catalogue:element;number" strings and are split again for choosing and drawing. A
 * separate search panel matches contacts from a list its owner supplies and reports the choice
 * through an event.
 */
#include "phone/ui/PhoneChooser.h"

#include <algorithm>
#include <set>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/StrFunctions.h"
#include "SDK/UnitLog.h"
#include "SDK/gui/ImageRegistry.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "catalogue/PhoneContacts.h"
#include "controls/DrawFunctions.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSystemButton.h"
#include "phone/ui/HistoryCalls.h"
#include "platform/core/cp1251.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "platform/ui/menus.h"

namespace {

// The literals in this file are UTF-8 while the texts handled here are cp1251, so each Cyrillic
// caption passes through this conversion first.
std::string W(const char* utf8) { return utf8_to_cp1251(utf8); }

// TColor keeps red in its lowest byte, so this is a dark red (192, 0, 0), not a blue.
constexpr TColor kMatchColor = TColor(0x0000C0);

// The chooser's own commands of the pick list (after the container's).
constexpr int kCmdAddContact = 101;
constexpr int kCmdPhoneBookGroup = 102;
constexpr int kCmdHistoryGroup = 103;

// One owner-drawn suggestion row: the text with every match of the search
// text in bold red (or in the selection's colour).
void DrawSuggestionRow(TPopupListbox* list, TRect rect, TOwnerDrawState state, const std::string& search,
                       const std::string& text)
{
    TCanvas* c = list->Canvas();
    const bool selected = state.Contains(odSelected);
    c->Brush->Color = (selected ? clHighlight : list->Color());
    c->FillRect(rect);
    c->Font->SetColor(selected ? clHighlightText : clWindowText);
    // Set after FillRect, which needs the solid brush; with a clear brush the text is drawn
    // without a box of its own over the row's background.
    c->Brush->Style = bsClear;
    rect.Left += 4;
    DrawTextHighlightMatches(search, text, c, {fsBold}, selected ? clHighlightText : kMatchColor, rect);
}

}  // namespace

// One character matches only at the start of a number, so "7" finds numbers beginning with 7.
// PhoneSuggestionRows makes the same split by length when it compares phone-book numbers in
// memory, so the two must be changed together.
std::string PhoneNumberLikePattern(std::string_view text)
{
    if (text.size() == 1) return MakeLikePattern(text, false) + "%";
    return MakeLikePattern(text, true);
}

// Cuts at the first semicolon: "3:15;101" gives reference "3:15" and number "101", and later
// semicolons stay in the number. A row without one is all number, and its empty reference makes
// RowElement answer null.
void SplitSuggestionRow(std::string_view row, std::string& reference, std::string& number)
{
    const size_t semi = row.find(';');
    if (semi == std::string_view::npos) {
        reference.clear();
        number = std::string(row);
        return;
    }
    reference = std::string(row.substr(0, semi));
    number = std::string(row.substr(semi + 1));
}

// Empty text gives recent calls only, and these need no contacts catalogue. Other text gives
// phone-book matches followed by rows of the PHONES table, and nothing at all without a catalogue
// that has a client.
std::vector<std::string> PhoneSuggestionRows(std::string_view text, TBaseCatalog* contacts,
                                             TADOSimpleBridge* historyDb, int recentCount)
{
    std::vector<std::string> rows;
    if (text.empty()) {
        for (const TRecentCall& r : RecentCallNumbers(historyDb, recentCount)) rows.push_back(r.Text());
        return rows;
    }
    if (!contacts || !contacts->Client()) return rows;
    std::set<std::string> seen;
    // Compares whole rows, reference included, so a number held by two elements is listed once for
    // each of them. The set takes its copy before the row is moved into the result.
    auto add = [&](std::string row) {
        if (seen.insert(row).second) rows.push_back(std::move(row));
    };
    // The phone book's own numbers first.
    std::vector<TBaseElement*> list;
    for (int i = 0; i < contacts->Count(); ++i) {
        auto* c = dynamic_cast<TPhoneCntElement*>(contacts->GetItem(i));
        if (!c || !c->IsVisible() || !c->Numbers()) continue;
        for (int n = 0; n < c->Numbers()->Count(); ++n) {
            const std::string& number = c->Numbers()->GetItem(n)->Number;
            const bool match = text.size() == 1 ? number.rfind(std::string(text), 0) == 0
                                                : number.find(text) != std::string::npos;
            if (match) add(Format("%d:%d;%s", kCatPhoneContacts, c->ID(), number));
        }
    }
    // Then the numbers of users and organisations.
    TADOSimpleBridge* db = contacts->Client()->Bridge();
    if (TADOSimpleBridge::IsConnected(db)) {
        try {
            TBridgeSelect q(db);
            q.Open("SELECT PH_ELID, PH_CATID, PH_TYPE, PH_NUMB FROM PHONES WHERE PH_NUMB LIKE ? AND PH_DELST=0",
                   {PhoneNumberLikePattern(text)});
            while (!q.Eof()) {
                // The catalogue (field 1) goes before the element (field 0) to give the same form
                // as the phone-book rows; otherwise duplicates would slip through and RowElement
                // would look up the wrong reference.
                add(Format("%d:%d;%s", q.FieldAsInteger(1), q.FieldAsInteger(0), q.FieldAsString(3)));
                q.Next();
            }
        } catch (const std::exception& e) {
            // A failed query is only logged; the rows gathered so far are still offered.
            WriteLog(std::string("phone chooser: numbers: ") + e.what());
        }
    }
    // A single suggestion equal to the typed text adds nothing, so no list is offered. If "101"
    // belongs to two elements, both rows stay, because the user can still choose the owner.
    if (rows.size() == 1) {
        std::string ref, number;
        SplitSuggestionRow(rows[0], ref, number);
        if (number == text) rows.clear();
    }
    return rows;
}

// ---------------------------------------------------------------------------

void TEditForChoosePhone::Change()
{
    // Runs before the base class reacts, so EditChanged has already matched the element to the new
    // text when TDDEdit::Change runs.
    OnChangeEx(this);
    TDDEdit::Change();
}

TCatChoosePhone::TCatChoosePhone(TComponent* owner) : TBaseCatView(owner)
{
    SetHeight(22);
    SetCatalogs({cidUsers, cidOrgs, cidPhoneContacts});
    SetActiveCatalogs({cidUsers, cidOrgs, cidPhoneContacts});
    FEdit = new TEditForChoosePhone(this);
    FEdit->SetParent(FClientPanel);
    FEdit->SetAlign(alClient);
    FEdit->Font()->SetStyle({fsBold});
    FEdit->OnListCreated = TListCreatedEvent(this, &TCatChoosePhone::ListCreated);
    FEdit->OnGetItems = TGetItemsEvent(this, &TCatChoosePhone::GetItems);
    FEdit->OnSelectItem = TSelectItemEvent(this, &TCatChoosePhone::ItemChosen);
    FEdit->OnChangeEx = TNotifyEvent(this, &TCatChoosePhone::EditChanged);
    // The three commands are owned here and only lent to the pick tree's nodes, so they must live
    // as long as a tree shows them.
    FAddContact = std::make_unique<TCommandElement>(kCmdAddContact, W("Создать контакт"), 0);
    FPhoneBookGroup = std::make_unique<TCommandElement>(kCmdPhoneBookGroup, W("Телефонная книга"), 0);
    FHistoryGroup = std::make_unique<TCommandElement>(kCmdHistoryGroup, W("История звонков"), 0);
    ContainerChanged();
}

// Builds the top level in order: other numbers of the selected element or the add-contact command,
// the phone-book group, recent calls, then the remaining elements. Child levels go straight to the
// base class, which is also called by its qualified name for the groups, so this override is not
// entered again.
void TCatChoosePhone::FillPickTreeNode(TPopupTreeView* tree, TTreeElementObject* parent, TNodeObjects& objects,
                                       const TElements& list)
{
    if (parent || !tree) {
        TBaseCatView::FillPickTreeNode(tree, parent, objects, list);
        return;
    }
    const std::string text = FEdit->Text();
    int key = -200;
    TTreeElementObjectEx* last = nullptr;
    if (FNumbers.Count() == 0) {
        // The command is offered only when no numbers are loaded, the text looks like a number,
        // the tree is the container's own popup and OnSelectedCommand has a handler to carry it
        // out.
        if (IsPhoneNumberText(text) && FContainer && tree == FContainer->PopupTree() && OnSelectedCommand) {
            last = AddTreeElementNode(tree, nullptr, FAddContact.get(), key++);
            last->ImageIndex = GetResImageIndex("BTN_ADD_PHONEUS", 0);
        }
    } else {
        for (int i = 0; i < FNumbers.Count(); ++i) {
            const TPhoneNumber* n = FNumbers.GetItem(i);
            if (n->Number == text) continue;
            // Each row carries the selected element again, with the number as its caption.
            // DoSelected recognises number rows by that caption, so it must not be left empty.
            last = AddTreeElementNode(tree, nullptr, FSelected, key++);
            last->Caption = PlainSipText(n->Number);
            last->ImageIndex = GetResImageIndex("PHONE_TYPES", ClampPhoneType(n->Type));
            last->StaticText = true;
        }
    }
    if (last) last->LineBelow = true;
    TElements contacts, rest;
    // Null entries fall into the rest and are left to the base class.
    for (TBaseElement* e : list) (e && e->GetCatalogID() == kCatPhoneContacts ? contacts : rest).push_back(e);
    if (!contacts.empty()) {
        TTreeElementObjectEx* group = AddTreeElementNode(tree, nullptr, FPhoneBookGroup.get(), key++);
        TBaseCatView::FillPickTreeNode(tree, group, objects, contacts);
    }
    // An explicitly set HistoryDb wins over the history database of the contacts' client; GetItems
    // follows the same order, so both lists show the same calls.
    TADOSimpleBridge* history = HistoryDb;
    if (!history && Contacts() && Contacts()->Client()) history = Contacts()->Client()->HistoryBridge;
    const std::vector<TRecentCall> recent = RecentCallNumbers(history, 20);
    if (!recent.empty()) {
        TTreeElementObjectEx* group = AddTreeElementNode(tree, nullptr, FHistoryGroup.get(), key++);
        int k = 0;
        for (const TRecentCall& r : recent) {
            TBaseElement* e = RowElement(Format("%d:%d", r.CatalogId, r.ElementId));
            // A call whose element cannot be resolved hangs on the group's command instead.
            // DoSelected sees a command there and takes the number without an element.
            TTreeElementObjectEx* row = AddTreeElementNode(tree, group, e ? e : FHistoryGroup.get(), k++);
            row->Caption = PlainSipText(r.Number);
            row->StaticText = e != nullptr;
            row->ImageIndex = GetResImageIndex("PHONE_TUBES", 4);
        }
    }
    if (!rest.empty()) TBaseCatView::FillPickTreeNode(tree, nullptr, objects, rest);
}

void TCatChoosePhone::ContainerChanged()
{
    const bool on = FContainer != nullptr;
    if (FPickButton) FPickButton->SetVisible(on);
    if (FSearchButton) FSearchButton->SetVisible(on);
}

TCatChoosePhone::~TCatChoosePhone() = default;

TBaseCatalog* TCatChoosePhone::Contacts() const { return PhoneContactsCatalog(); }

// Answers null for an empty reference, an element that is not found and a placeholder alike, so
// callers treat all three as a number without a known owner.
TBaseElement* TCatChoosePhone::RowElement(const std::string& reference) const
{
    TBaseCatalog* c = Contacts();
    if (!c || !c->Client() || reference.empty()) return nullptr;
    TBaseElement* e = c->Client()->ElementByRef(reference, false);
    return e && !e->IsPlaceholder() ? e : nullptr;
}

TObject* TCatChoosePhone::AddContactCommand() const { return FAddContact.get(); }

std::string TCatChoosePhone::GetNumber() const { return FEdit->Text(); }

// The caret goes to the end of the text the edit really holds, since PlainSipText may have changed
// its length. The edit's change handler looks up the owner unless the caller has raised
// FSelectionGuard.
void TCatChoosePhone::SetNumber(const std::string& text)
{
    FEdit->SetText(PlainSipText(text));
    if (!text.empty() && FEdit->Visible()) FEdit->SetSelStart(static_cast<int>(FEdit->Text().size()));
}

// Sets number and element so that neither overwrites the other: FSelectionGuard stops the lookup
// while the text changes, and FSetNumberGuard stops DoSelected from putting in the element's first
// number. For an element with 101 and 102 and the number 102, the edit keeps 102. The phone type
// comes last because it needs the numbers loaded during the selection.
void TCatChoosePhone::SetNumberAndElement(const std::string& number, TBaseElement* element)
{
    ++FSelectionGuard;
    ++FSetNumberGuard;
    try {
        SetNumber(number);
        --FSelectionGuard;
        SelectElement(element);
    } catch (...) {
        --FSetNumberGuard;
        throw;
    }
    --FSetNumberGuard;
    UpdatePhoneType();
}

// Takes the type of the first loaded number that equals the text exactly, or 0 when none does.
void TCatChoosePhone::UpdatePhoneType()
{
    FPhoneType = 0;
    const std::string text = FEdit->Text();
    for (int i = 0; i < FNumbers.Count(); ++i)
        if (FNumbers.GetItem(i)->Number == text) {
            FPhoneType = FNumbers.GetItem(i)->Type;
            break;
        }
}

// A captioned row of the pick list is passed on to SetNumberAndElement. That raises
// FSetNumberGuard, so the nested call skips the first branch and loads the element's numbers below
// instead of looping.
void TCatChoosePhone::DoSelected(TObject* ownerControl, TBaseElement* element)
{
    // A number row of the pick list: its caption is the number.
    if (FSetNumberGuard == 0 && FContainer && FContainer->PopupTree() &&
        FContainer->PopupTree()->OwnerView == this) {
        TPopupTreeView* tree = FContainer->PopupTree();
        auto* row = dynamic_cast<TTreeElementObjectEx*>(GetTreeElementObject(tree, tree->FocusedNode()));
        if (row && !row->Caption.empty()) {
            TBaseElement* e = dynamic_cast<TCommandElement*>(row->Element) ? nullptr : row->Element;
            SetNumberAndElement(row->Caption, e);
            return;
        }
    }
    // Held while the text is replaced; otherwise EditChanged would look up the new number and
    // start another selection inside this one.
    ++FSelectionGuard;
    FNumbers.Clear();
    if (element) LoadElementPhones(Contacts() ? Contacts() : element->Catalog(), element, FNumbers);
    // A plain selection shows the first number, or an empty edit if there is none. With the guard
    // raised, the number already typed or chosen stays.
    if (FSetNumberGuard == 0) {
        FEdit->SetText(FNumbers.Count() > 0 ? FNumbers.GetItem(0)->Number : std::string());
    }
    if (element && ShowNameSuffix) FEdit->SetSuffixText("<" + PlainSipText(element->GetName()) + ">");
    else FEdit->SetSuffixText("");
    if (element && ownerControl == FEdit && FContainer) FContainer->AddRecent(element);
    --FSelectionGuard;
    UpdatePhoneType();
    TBaseCatView::DoSelected(ownerControl, element);
}

void TCatChoosePhone::EditChanged(TObject*)
{
    // Whoever raised the guard settles the selection itself, so such changes need no lookup.
    if (FSelectionGuard > 0) return;
    RecogniseNumber();
}

// Matches the selection to the typed text. The guard around SelectElement keeps that text from
// being replaced by the found element's first number.
void TCatChoosePhone::RecogniseNumber()
{
    TBaseCatalog* contacts = Contacts();
    if (!contacts) return;
    const std::string text = FEdit->Text();
    if (!text.empty()) {
        TElements candidates;
        TBaseElement* best = FindElementByPhone(contacts, text, &candidates);
        // A number may have several owners. If A and B share 100 and B is selected, B stays, but
        // OnSelected still fires because the number has changed.
        if (FSelected && std::find(candidates.begin(), candidates.end(), FSelected) != candidates.end()) {
            UpdatePhoneType();
            OnSelected(this, FEdit, FSelected);
            return;
        }
        // Without a best match the first candidate serves; without candidates a null is selected,
        // which drops the old element.
        if (!best && !candidates.empty()) best = candidates.front();
        ++FSetNumberGuard;
        SelectElement(best);
        --FSetNumberGuard;
    } else if (FSetNumberGuard == 0 && FSelected) {
        std::string number;
        int type = 0;
        // Clearing the text drops the element only if it has a default phone. An element without
        // one shows an empty edit anyway, so there the empty text does not mean that the user
        // removed it.
        if (GetElementDefaultPhone(contacts, FSelected, number, type)) SelectElement(nullptr);
    }
}

void TCatChoosePhone::GetItems(TObject*, std::vector<std::string>& rows)
{
    TADOSimpleBridge* history = HistoryDb;
    if (!history && Contacts() && Contacts()->Client()) history = Contacts()->Client()->HistoryBridge;
    rows = PhoneSuggestionRows(FEdit->Text(), Contacts(), history);
    FRows = rows;
}

void TCatChoosePhone::ItemChosen(TObject*, int index, const std::vector<std::string>& rows)
{
    if (index < 0 || index >= static_cast<int>(rows.size())) {
        SelectElement(nullptr);
        return;
    }
    std::string ref, number;
    SplitSuggestionRow(rows[static_cast<size_t>(index)], ref, number);
    if (TBaseElement* e = RowElement(ref)) {
        SetNumberAndElement(number, e);
        if (FContainer) FContainer->AddRecent(e);
    } else {
        ++FSelectionGuard;
        SetNumber(number);
        --FSelectionGuard;
        FEdit->SetSelStart(0);
    }
}

void TCatChoosePhone::ListCreated(TObject*, TPopupListbox* list)
{
    list->SetWidth(Width());
    list->SetColor(PickListColor);
    list->SetStyle(lbOwnerDrawFixed);
    list->SetItemHeight(18);
    list->OnDrawItem = TDrawItemEvent(this, &TCatChoosePhone::DrawItem);
}

// Looks the element up again at each paint, so if it can no longer be found the row merely loses
// its name. A row "3:15;101" is drawn as "101" followed by the element's name.
void TCatChoosePhone::DrawItem(TObject* sender, int index, TRect rect, TOwnerDrawState state)
{
    auto* list = dynamic_cast<TPopupListbox*>(sender);
    if (!list || index < 0 || index >= list->Count()) return;
    std::string ref, number;
    SplitSuggestionRow(list->Items()->Strings(index), ref, number);
    std::string text = PlainSipText(number);
    if (TBaseElement* e = RowElement(ref)) text += " " + PlainSipText(e->GetName());
    DrawSuggestionRow(list, rect, state, FEdit->Text(), text);
}

// ---------------------------------------------------------------------------

std::vector<TBaseElement*> FindContactsByText(std::string_view text, const std::vector<TBaseElement*>& users)
{
    const std::string needle = Cp1251Lower(TrimText(text));
    std::vector<TBaseElement*> out;
    if (needle.empty()) return out;
    // Finds the text anywhere in a name. For users, the full name, short name, alias and e-mail
    // are joined with spaces into one string. Null entries are skipped, and an element already
    // found is not added twice.
    auto search = [&](const std::string& what) {
        for (TBaseElement* e : users) {
            std::string hay;
            if (auto* u = dynamic_cast<TUserElement*>(e))
                hay = u->GetFullName() + " " + u->GetShortName() + " " + u->GetMarkedAlias() + " " + u->Email();
            else if (e)
                hay = e->GetName();
            if (e && Cp1251Lower(hay).find(what) != std::string::npos &&
                std::find(out.begin(), out.end(), e) == out.end())
                out.push_back(e);
        }
    };
    search(needle);
    std::string swapped;
    // Only when nothing was found is the text tried as if typed in the other keyboard layout:
    // "bdfy" becomes "иван".
    if (out.empty() && SwapKeyboardLayoutAnsi(needle, swapped, false) && !swapped.empty())
        search(Cp1251Lower(swapped));
    return out;
}

TFindContacts::TFindContacts(TComponent* owner) : TBrdPanel(owner)
{
    SetBorderSides({sdBottom});
    SetBevelOuter(bvNone);
    SetBorderWidth(1);
    SetColor(clWindow);
    FClose = new TWTSystemButton(this);
    FClose->SetParent(this);
    FClose->SetSysBtnType(sbtTooltipClose);
    FClose->SetAlign(alRight);
    FClose->SetWidth(18);
    FClose->OnClick = TNotifyEvent(this, &TFindContacts::CloseClick);
    // Takes a reference on the shared images before the button asks for the list; the destructor
    // gives it back.
    AddRefRecourceImages();
    FSearch = new TWTSpeedButton(this);
    FSearch->SetParent(this);
    FSearch->SetAlign(alRight);
    FSearch->SetWidth(22);
    FSearch->SetShowBorder(false);
    FSearch->SetImages(GetResImageList());
    FSearch->SetImageIndex(GetResImageIndex("BTN_SEARCH", 0));
    FSearch->OnClick = TNotifyEvent(this, &TFindContacts::SearchClick);
    FEdit = new TDDEdit(this);
    FEdit->SetParent(this);
    FEdit->SetAlign(alClient);
    FEdit->SetEmptyCaption(W("Поиск контактов"));
    FEdit->OnGetItems = TGetItemsEvent(this, &TFindContacts::GetItems);
    FEdit->OnSelectItem = TSelectItemEvent(this, &TFindContacts::ItemChosen);
    FEdit->OnListCreated = TListCreatedEvent(this, &TFindContacts::ListCreated);
    FEdit->OnKeyDown = TKeyEvent(this, &TFindContacts::EditKeyDown);
    // The edit's height plus the border width of 1 above and below, plus 1 for the bottom line: an
    // edit of 21 gives 24.
    SetHeight(FEdit->Height() + 2 * 1 + 1);
}

// The child controls go first because the search button uses the shared image list, which must
// stay held until the button is gone.
TFindContacts::~TFindContacts()
{
    DestroyComponents();
    RemoveRefRecourceImages();
}

// A failure to show or focus the panel is swallowed and does not reach the caller.
void TFindContacts::ShowAndFocus()
{
    try {
        Show();
        if (FEdit->CanFocus()) FEdit->SetFocus();
    } catch (const std::exception&) {
    }
}

// Keeps FElements parallel to the rows, since ItemChosen finds the element by row index alone.
// Empty text returns before OnGetElements is asked, leaving both lists empty.
void TFindContacts::GetItems(TObject*, std::vector<std::string>& rows)
{
    rows.clear();
    FElements.clear();
    FSearchText = Cp1251Lower(TrimText(FEdit->Text()));
    if (FSearchText.empty()) return;
    std::vector<TBaseElement*> users;
    OnGetElements(this, users);
    FElements = FindContactsByText(FSearchText, users);
    for (TBaseElement* e : FElements) rows.push_back(PlainSipText(e->GetName()));
    if (FElements.empty()) {
        rows.push_back(W("контакты не найдены"));
        // Gives the "not found" row a partner, so choosing it reports null.
        FElements.push_back(nullptr);
    }
    FRows = rows;
}

void TFindContacts::ItemChosen(TObject*, int index, const std::vector<std::string>&)
{
    if (index < 0 || index >= static_cast<int>(FElements.size())) return;
    OnSelectElement(this, FElements[static_cast<size_t>(index)]);
}

// Tells the owner of a null element once the panel is hidden, the same signal as choosing the "not
// found" row.
void TFindContacts::CloseClick(TObject*)
{
    Hide();
    OnSelectElement(this, nullptr);
}

void TFindContacts::SearchClick(TObject*)
{
    if (FEdit->CanFocus()) FEdit->SetFocus();
    FEdit->DropDown();
}

void TFindContacts::EditKeyDown(TObject*, uint16_t& key, TShiftState)
{
    // With the list open, Escape is left to the edit; only with it closed does the key hide the
    // panel, and zeroing it marks it as used.
    if (key == VK_ESCAPE && !FEdit->IsDroppedDown()) {
        key = 0;
        CloseClick(this);
    }
}

void TFindContacts::ListCreated(TObject*, TPopupListbox* list)
{
    list->SetWidth(Width());
    list->SetStyle(lbOwnerDrawFixed);
    list->SetItemHeight(18);
    list->OnDrawItem = TDrawItemEvent(this, &TFindContacts::DrawItem);
}

// Highlights the text saved by GetItems rather than the edit's current text, so the marks belong
// to the search that produced these rows.
void TFindContacts::DrawItem(TObject* sender, int index, TRect rect, TOwnerDrawState state)
{
    auto* list = dynamic_cast<TPopupListbox*>(sender);
    if (!list || index < 0 || index >= list->Count()) return;
    DrawSuggestionRow(list, rect, state, FSearchText, list->Items()->Strings(index));
}
