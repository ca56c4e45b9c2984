#pragma once
// Finding catalogue elements by typed text: the quick search that fills a
// TCatEdit's suggestions from the elements the view has loaded, the
// catalogue search panel that a view's search button drops down (a search
// of the local catalogue database shown as a tree to choose from), and the
// small text search panel that hands a typed text to its caller.
//
// GUI thread only.

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/BaseCatalog.h"
#include "controls/DropDownForms.h"
#include "controls/FlatStyle.h"

class TBaseCatView;
class TCatTree;
class TExPopupMenu;

// One suggestion row: its text and the element it names.
struct TSearchRow {
    std::string Text;
    TBaseElement* Element = nullptr;
};

// At most this many suggestion rows.
inline constexpr int kQuickSearchMax = 100;

// The texts the quick search matches, kept lowered per element so that a
// keystroke scans them without building a string per element. A picker
// builds it when its element list is loaded.
class TQuickSearchIndex {
public:
    void Build(const TElements& elements);
    void Clear() { FEntries.clear(); }
    size_t Size() const { return FEntries.size(); }
    TBaseElement* Element(size_t i) const { return FEntries[i].Element; }
    // The quick search over the indexed elements in their order; `canPick`
    // (may be empty) leaves elements out before they count.
    void Search(const std::string& text, std::vector<TSearchRow>& rows,
                const std::function<bool(TBaseElement*)>& canPick = nullptr) const;
    // The first element whose display or stored name equals the text, any
    // case; -1 when none.
    int FindExact(const std::string& text) const;
    // The first element whose display name begins with the text, any case.
    int FindPrefix(const std::string& text) const;

private:
    struct Entry {
        TBaseElement* Element = nullptr;
        std::string Name;    // the display name as shown
        std::string Lower;   // lowered display name
        std::string Stored;  // lowered stored name
        std::string Alias, LowerAlias, Email, LowerEmail;
    };
    void Pass(const std::string& word, std::vector<TSearchRow>& rows, size_t start,
              const std::function<bool(TBaseElement*)>& canPick) const;
    std::vector<Entry> FEntries;
    std::unordered_map<std::string, int> FExact;  // lowered name -> first index
};

// The quick search: the elements, in list order, whose name (for a user
// also its alias and e-mail; for a positive number also its id) begins
// with a one-character word or contains a longer one, any case; a word
// that finds nothing is tried once more as typed in the other keyboard
// layout. At most kQuickSearchMax rows are appended.
void SearchElementsByText(const std::string& text, const TElements& elements, std::vector<TSearchRow>& rows);
// A name in its keyword form (lower case, letters and digits only), for
// comparing names as typed.
std::string NormalizeName(std::string_view name);
// The first element whose normalised name equals the normalised name.
TBaseElement* FindElementByNormalizedName(const TElements& list, const std::string& name);

// ---------------------------------------------------------------- the catalogue search panel

class TCatSearchPanel : public TDropPanel {
public:
    explicit TCatSearchPanel(TBaseCatView* view);
    ~TCatSearchPanel() override;

    void Build();
    TBaseCatView* View() const { return FView; }
    TFSEdit* SearchEdit() const { return FEdit; }
    TCatTree* ResultTree() const { return FTree; }
    TButton* SearchButton() const { return FSearch; }
    TButton* ChooseButton() const { return FChoose; }
    TButton* CancelButton() const { return FCancel; }
    const TElements& Results() const { return FResults; }
    // "Поиск": fills the results and the tree.
    void Search();
    // "Выбрать" and "Отмена".
    void Choose();
    void Cancel();

private:
    void Handler(TObject* sender);
    void CorrectList(TObject* sender, TElements& list);
    void EditKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
    void TreeKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
    void TreeDblClick(TObject* sender);
    void MenuPopup(TObject* sender);
    void CloseDropDown();

    TButton* FChoose = nullptr;
    TButton* FCancel = nullptr;
    TButton* FSearch = nullptr;
    TFSEdit* FEdit = nullptr;
    TCatTree* FTree = nullptr;
    TBaseCatView* FView;
    TElements FResults;
    TExPopupMenu* FMenu = nullptr;
    bool FMovedChecks = false;
};

// Opens the catalogue search panel under the view's search button (not
// when this same click has just closed it); answers the panel or nullptr.
TCatSearchPanel* ShowCatSearch(TBaseCatView* view);

// ---------------------------------------------------------------- the text search panel

class TSearchStrPanel : public TDropPanel {
public:
    TSearchStrPanel();
    void Build();
    TFSEdit* Edit() const { return FEdit; }
    TButton* SearchButton() const { return FButton; }
    TNotifyEvent OnSearch;

private:
    void ButtonClick(TObject* sender);
    void EditKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
    TFSEdit* FEdit = nullptr;
    TButton* FButton = nullptr;
};

TSearchStrPanel* ShowSearchStrPanel(TControl* button, TNotifyEvent onSearch);
