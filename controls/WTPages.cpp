// Page list and pages.

#include "controls/WTPages.h"

#include <algorithm>

#include "platform/ui/forms.h"

// ---------------------------------------------------------------- page

TWTCustomPage::TWTCustomPage(TComponent* AOwner) : TCustomControl(AOwner)
{
    // A page fills its list but starts invisible; SetActivePage shows it when its turn comes.
    FAlign = alClient;
    FVisible = false;
    FControlStyle = {csAcceptsControls, csCaptureMouse, csClickEvents, csDoubleClicks, csOpaque};
}

TWTCustomPage::~TWTCustomPage()
{
    // A page freed while it is shown hands the list over to the next page.
    SetPageList(nullptr);
}

int TWTCustomPage::GetPageIndex() const
{
    return FPageList ? FPageList->IndexOf(this) : FPageIndex;
}

// In a list, the page is erased first and then inserted, so i is its final position: moving A to 2
// in A B C D gives B C A D. An index out of range leaves the order alone. A detached page only
// stores i, which ShowPage uses later as the kept index.
void TWTCustomPage::SetPageIndex(int i)
{
    if (i == GetPageIndex())
        return;
    if (FPageList) {
        auto& pages = FPageList->FPages;
        const int count = int(pages.size());
        if (i >= 0 && i < count) {
            pages.erase(pages.begin() + FPageList->IndexOf(this));
            pages.insert(pages.begin() + i, this);
        }
    }
    FPageIndex = i;
}

void TWTCustomPage::SetPageList(TWTCustomPageList* list)
{
    if (list == FPageList)
        return;
    // The old list lets go first: RemovePage clears FPageList and records the old index, so the
    // new list may be assigned only afterwards.
    if (FPageList)
        FPageList->RemovePage(this);
    FPageList = list;
    // A page that is being destroyed keeps its parent untouched here.
    if (!Destroying())
        SetParent(list);
    if (list)
        list->InsertPage(this);
}

void TWTCustomPage::Paint()
{
    const TRect r = ClientRect();
    bool defaultDraw = true;
    DoBeforePaint(r, defaultDraw);
    // Clearing defaultDraw in OnBeforePaint also suppresses OnPaint, which is raised inside
    // PaintBackground; OnAfterPaint still follows.
    if (defaultDraw)
        PaintBackground(Canvas(), r);
    DoAfterPaint(r);
}

void TWTCustomPage::PaintBackground(TCanvas* canvas, const TRect& r)
{
    canvas->Font->Assign(*Font());
    canvas->Brush->Style = bsSolid;
    canvas->Brush->Color = Color();
    canvas->FillRect(r);
    if (OnPaint)
        OnPaint(this, canvas, r);
}

void TWTCustomPage::DoBeforePaint(const TRect& r, bool& defaultDraw)
{
    if (OnBeforePaint)
        OnBeforePaint(this, Canvas(), r, defaultDraw);
}

void TWTCustomPage::DoAfterPaint(const TRect& r)
{
    if (OnAfterPaint)
        OnAfterPaint(this, Canvas(), r);
}

TWTStandardPage::TWTStandardPage(TComponent* AOwner) : TWTCustomPage(AOwner) { FColor = clWindow; }

// ---------------------------------------------------------------- list

TWTCustomPageList::TWTCustomPageList(TComponent* AOwner) : TCustomControl(AOwner)
{
    FControlStyle << csAcceptsControls;
    FWidth = 300;
    FHeight = 200;
}

TWTCustomPageList::~TWTCustomPageList()
{
    // The pages are not ours: they only lose their list.
    for (TWTCustomPage* p : FPages)
        p->FPageList = nullptr;
    // With FPageList cleared, a page freed later returns early from SetPageList(nullptr) and does
    // not reach back into this list.
    FPages.clear();
    // Hidden pages have no FPageList to clear; their tie to the list is the free notification made
    // in HidePage.
    for (TWTCustomPage* p : FHiddenPages)
        RemoveFreeNotification(p);
    FHiddenPages.clear();
    FActivePage = nullptr;
}

int TWTCustomPageList::IndexOf(const TWTCustomPage* page) const
{
    auto it = std::find(FPages.begin(), FPages.end(), page);
    return it == FPages.end() ? -1 : int(it - FPages.begin());
}

TWTCustomPage* TWTCustomPageList::GetPage(int i) const
{
    return i >= 0 && i < GetPageCount() ? FPages[size_t(i)] : nullptr;
}

void TWTCustomPageList::GetPageCaption(int i, std::string& text) const
{
    const TWTCustomPage* p = GetPage(i);
    text = p ? p->Caption() : std::string();
}

int TWTCustomPageList::GetActivePageIndex() const { return FActivePage ? IndexOf(FActivePage) : -1; }

void TWTCustomPageList::SetActivePageIndex(int i) { SetActivePage(GetPage(i)); }

bool TWTCustomPageList::CanChange(int i)
{
    // A bad index is refused without asking the handler. With no OnChanging handler, each valid
    // index is allowed.
    if (i < 0 || i >= GetPageCount())
        return false;
    bool allow = true;
    if (OnChanging)
        OnChanging(this, i, allow);
    return allow;
}

void TWTCustomPageList::Change()
{
    if (OnChange)
        OnChange(this);
}

// Shows the new page in front first, then asks OnChanging, and only on consent hides the old page
// and records the new one. A refusal hides the new page again.
void TWTCustomPageList::SetActivePage(TWTCustomPage* page)
{
    if (FPages.empty()) {
        FActivePage = nullptr;
        return;
    }
    // While the list has pages, nullptr or a page of another list leaves the selection as it is.
    if (!page || page->FPageList != this)
        return;
    TCustomForm* form = GetParentForm();
    TWinControl* focused = form ? form->ActiveControl() : nullptr;
    // Focus inside the page that goes away moves to the page first; a
    // control that will not let go keeps its page.
    if (form && FActivePage && focused && focused != FActivePage && FActivePage->ContainsControl(focused)) {
        form->SetActiveControl(FActivePage);
        if (form->ActiveControl() != FActivePage) {
            FActivePage->BringToFront();
            FActivePage->SetVisible(true);
            return;
        }
    }
    page->BringToFront();
    page->SetVisible(true);
    if (form && FActivePage && form->ActiveControl() == FActivePage)
        form->SetActiveControl(page->CanFocus() ? static_cast<TWinControl*>(page) : this);
    // OnChanging is raised even when the page is already active; OnChange follows only a real
    // change.
    if (CanChange(IndexOf(page))) {
        if (FActivePage && FActivePage != page)
            FActivePage->SetVisible(false);
        if (page != FActivePage) {
            // Set before Change(), so that an OnChange handler already reads the new page from
            // ActivePage().
            FActivePage = page;
            Change();
        }
        if (form && form->ActiveControl() == FActivePage) {
            // The page's first control that can take the focus gets it.
            for (int i = 0; i < FActivePage->ControlCount(); ++i) {
                auto* w = dynamic_cast<TWinControl*>(FActivePage->Controls(i));
                if (w && w->TabStop() && w->CanFocus()) {
                    form->SetActiveControl(w);
                    break;
                }
            }
        }
    } else if (page != FActivePage) {
        page->SetVisible(false);
    }
    if (FActivePage)
        FActivePage->Invalidate();
}

// Only appends to FPages, ignoring nullptr and duplicates. SetPageList sets the page's FPageList
// and parent, so adding a page goes through there.
void TWTCustomPageList::InsertPage(TWTCustomPage* page)
{
    if (!page || IndexOf(page) >= 0)
        return;
    FPages.push_back(page);
}

TWTCustomPage* TWTCustomPageList::FindNextPage(TWTCustomPage* start, bool forward) const
{
    const int count = GetPageCount();
    if (count == 0)
        return nullptr;
    int i = IndexOf(start);
    // For a start that is not in the list, the first step lands on page 0 going forward, or on the
    // last page going backward.
    if (i < 0)
        i = forward ? count - 1 : 0;
    const int from = i;
    do {
        // Adding count - 1 steps back without going negative. With three pages, forward from 2
        // gives 0 and backward from 0 gives 2. A lone page comes round to itself, which ends the
        // loop with nullptr.
        i = forward ? (i + 1) % count : (i + count - 1) % count;
        TWTCustomPage* p = FPages[size_t(i)];
        if (p != start)
            return p;
    } while (i != from);
    return nullptr;
}

void TWTCustomPageList::RemovePage(TWTCustomPage* page)
{
    const int index = IndexOf(page);
    if (index < 0)
        return;
    // Looked up before the erase, while the page still has a position to count from.
    TWTCustomPage* next = FindNextPage(page, true);
    if (!page->Destroying())
        page->SetVisible(false);
    page->FPageList = nullptr;
    // Remembers the position, so that ShowPage can bring the page back to it.
    page->FPageIndex = index;
    FPages.erase(FPages.begin() + index);
    if (FActivePage == page) {
        FActivePage = nullptr;
        // With the page gone SetActivePage no longer knows it: the next
        // page becomes active as from an empty selection.
        SetActivePage(next);
    }
    if (!FActivePage || FActivePage == page)
        FActivePage = FPages.empty() ? nullptr : FPages.front();
}

TWTCustomPage* TWTCustomPageList::HidePage(TWTCustomPage* page)
{
    const int index = IndexOf(page);
    if (!page || index < 0)
        return nullptr;
    if (page == FActivePage) {
        // The handover happens while the page is still in the list. Hiding the last of three pages
        // wraps to page 0; hiding a lone page selects that page itself.
        SetActivePage(GetPage(index + 1 < GetPageCount() ? index + 1 : 0));
        // Still active means that it was the lone page or that the change was refused. Clearing it
        // here keeps RemovePage from trying the handover a second time.
        if (page == FActivePage)
            FActivePage = nullptr;
    }
    page->SetPageList(nullptr);
    page->FPageIndex = index;
    FHiddenPages.push_back(page);
    // A hidden page can be freed by its owner at any time; the notification lets Notification drop
    // the pointer.
    FreeNotification(page);
    return page;
}

TWTCustomPage* TWTCustomPageList::ShowPage(TWTCustomPage* page, int index)
{
    if (!page || page->FPageList)
        return nullptr;
    const int kept = page->FPageIndex;
    // This appends the page at the end; SetPageIndex then moves it. A kept index of 1 in a list of
    // two others goes from 2 to 1, while a kept index past the end leaves the page last.
    page->SetPageList(this);
    if (index >= 0)
        page->SetPageIndex(index);
    else if (kept >= 0)
        page->SetPageIndex(kept);
    auto it = std::find(FHiddenPages.begin(), FHiddenPages.end(), page);
    if (it != FHiddenPages.end()) {
        FHiddenPages.erase(it);
        RemoveFreeNotification(page);
    }
    return page;
}

void TWTCustomPageList::ShowControl(TControl* control)
{
    // Climbs from the control through its parents. Pages of a nested list are passed over because
    // their FPageList differs, so the page of this list is the one activated.
    for (TControl* c = control; c && c != this; c = c->Parent())
        if (auto* page = dynamic_cast<TWTCustomPage*>(c); page && page->FPageList == this) {
            SetActivePage(page);
            break;
        }
    if (control)
        control->SetVisible(true);
}

void TWTCustomPageList::Loaded()
{
    TCustomControl::Loaded();
    if (!FPages.empty() && !FActivePage)
        SetActivePage(FPages.front());
}

void TWTCustomPageList::Notification(TComponent* AComponent, TOperation Operation)
{
    TCustomControl::Notification(AComponent, Operation);
    if (Operation != opRemove)
        return;
    // Only hidden pages need this; a page in the list takes itself out through its destructor.
    auto it = std::find(FHiddenPages.begin(), FHiddenPages.end(), AComponent);
    if (it != FHiddenPages.end())
        FHiddenPages.erase(it);
}
