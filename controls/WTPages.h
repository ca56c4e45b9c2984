#pragma once
// TWTCustomPageList and TWTCustomPage: a page container without tabs of its
// own. The list holds pages, shows exactly one of them (the active page)
// over its whole client area, and can take pages out of the list (hidden)
// and bring them back. Something else chooses the page: a tree of sections,
// a schedule kind, a tab strip.
//
// Pages are children of their list and owned by whoever made them; freeing
// a page (shown or hidden) or the list is safe in either order. GUI thread
// only.

#include <vector>

#include "platform/ui/controls.h"

class TWTCustomPageList;

using TWTPagePaintEvent = TEvent<TObject*, TCanvas*, const TRect&>;
using TWTPageCanPaintEvent = TEvent<TObject*, TCanvas*, const TRect&, bool&>;
using TWTPageChangingEvent = TEvent<TObject*, int, bool&>;

class TWTCustomPage : public TCustomControl {
public:
    explicit TWTCustomPage(TComponent* AOwner = nullptr);
    ~TWTCustomPage() override;

    TWTCustomPageList* PageList() const { return FPageList; }
    // Moves the page into `list` (out of its old one); nullptr detaches it.
    virtual void SetPageList(TWTCustomPageList* list);
    // Position in the list's pages, or the kept index while detached.
    virtual int GetPageIndex() const;
    // Moves the page to i in its list (0 <= i < count) and keeps i.
    virtual void SetPageIndex(int i);

    TWTPageCanPaintEvent OnBeforePaint;  // may clear default draw
    TWTPagePaintEvent OnPaint;           // after the background is filled
    TWTPagePaintEvent OnAfterPaint;      // always, last

protected:
    friend class TWTCustomPageList;
    void Paint() override;
    // Fills r in Color with the page's font on the canvas, then OnPaint.
    virtual void PaintBackground(TCanvas* canvas, const TRect& r);
    virtual void DoBeforePaint(const TRect& r, bool& defaultDraw);
    virtual void DoAfterPaint(const TRect& r);

    TWTCustomPageList* FPageList = nullptr;
    int FPageIndex = -1;  // kept while detached (hidden pages come back here)
};

// The published page: white by default.
class TWTStandardPage : public TWTCustomPage {
public:
    explicit TWTStandardPage(TComponent* AOwner = nullptr);
};

class TWTCustomPageList : public TCustomControl {
public:
    explicit TWTCustomPageList(TComponent* AOwner = nullptr);
    ~TWTCustomPageList() override;

    virtual int GetPageCount() const { return int(FPages.size()); }
    // The page at i, nullptr out of range.
    virtual TWTCustomPage* GetPage(int i) const;
    // The page's caption, empty out of range.
    virtual void GetPageCaption(int i, std::string& text) const;
    TWTCustomPage* ActivePage() const { return FActivePage; }
    virtual void SetActivePage(TWTCustomPage* page);
    virtual int GetActivePageIndex() const;
    // Out of range: SetActivePage(nullptr), which clears the active page
    // only when the list has no pages.
    virtual void SetActivePageIndex(int i);
    // Whether the page at i may become active (OnChanging).
    virtual bool CanChange(int i);

    // Appends the page when it is not in the list yet (SetPageList calls it).
    virtual void InsertPage(TWTCustomPage* page);
    // Takes the page out of the list; an active page hands over to the
    // next one in cyclic order.
    virtual void RemovePage(TWTCustomPage* page);
    // Takes one of this list's pages out and keeps it aside; answers it,
    // nullptr for a page of another list.
    virtual TWTCustomPage* HidePage(TWTCustomPage* page);
    // Brings a detached page back at index (or at its kept index when
    // index < 0); it is not activated. nullptr for a page still in a list.
    virtual TWTCustomPage* ShowPage(TWTCustomPage* page, int index);
    int HiddenPageCount() const { return int(FHiddenPages.size()); }

    // Activates the page holding the control, then shows it.
    void ShowControl(TControl* control);
    // A list made in code calls it when its pages are in: with pages and
    // none active, page 0 becomes active.
    void Loaded() override;

    TNotifyEvent OnChange;
    TWTPageChangingEvent OnChanging;

protected:
    friend class TWTCustomPage;
    virtual void Change();
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // The next page from `start` forward or backward in cyclic order,
    // nullptr when none but the start qualifies.
    TWTCustomPage* FindNextPage(TWTCustomPage* start, bool forward) const;
    int IndexOf(const TWTCustomPage* page) const;

    std::vector<TWTCustomPage*> FPages;        // in order; not owned
    std::vector<TWTCustomPage*> FHiddenPages;  // taken out; not owned
    TWTCustomPage* FActivePage = nullptr;
};

// The published list: its pages are TWTStandardPage.
class TWTPageList : public TWTCustomPageList {
public:
    using TWTCustomPageList::TWTCustomPageList;
};
