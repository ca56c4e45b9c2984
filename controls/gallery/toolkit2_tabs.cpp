// The left half of the gallery's second toolkit page: a tab strip over a
// page list (the pages hold a group box of spin edits, a second group box
// and a list), a tab bar of note desks, element panels over a small
// catalogue model, an image panel with its menu and the system buttons.
// Texts are the client's windows-1251 bytes.

#include "controls/gallery/toolkit2.h"

#include "catalogue/BaseCatalog.h"
#include "controls/ElementPanel.h"
#include "controls/FSSpinEdit.h"
#include "controls/WTGroupBox.h"
#include "controls/WTPages.h"
#include "controls/WTSystemButton.h"
#include "controls/WTTabControl.h"
#include "controls/WTTabs.h"
#include "controls/gallery/gallery_util.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

namespace {

// BuildToolkit2Tabs creates its controls in one pass down the host, with the form as their owner
// and the host, a page or a group box as their parent. One image list is shared by the tab strip,
// the tab bar, the menu and two of the panels, so an image index means the same picture in each of
// them. Once the builder has returned, only events do any work: the strip's change event calls a
// small linking component, which hands the strip's index to the page list. That relies on the loop
// adding one page for each tab, in the same order.
const char* const kTabsTitle = "\xc2\xea\xeb\xe0\xe4\xea\xe8\x20\xe8\x20\xf1\xf2\xf0\xe0\xed\xe8\xf6\xfb";
const char* const kStripTabs[] = {"\xc2\xf5\xee\xe4\xff\xf9\xe8\xe5", "\xc7\xe0\xe4\xe0\xf7\xe8", "\xca\xee\xed\xf2\xe0\xea\xf2\xfb", "\xce\xf2\xef\xf0\xe0\xe2\xeb\xe5\xed\xed\xfb\xe5", "\xc0\xf0\xf5\xe8\xe2"};
const char* const kConnection = "\xd1\xee\xe5\xe4\xe8\xed\xe5\xed\xe8\xe5";
const char* const kInterval = "\xc8\xed\xf2\xe5\xf0\xe2\xe0\xeb\x2c\x20\xec\xe8\xed\x3a";
const char* const kTimeout = "\xd2\xe0\xe9\xec\xe0\xf3\xf2\x2c\x20\xf1\x3a";
const char* const kScale = "\xcc\xe0\xf1\xf8\xf2\xe0\xe1\x3a";
const char* const kColour = "\xd6\xe2\xe5\xf2\x20\x28\x68\x65\x78\x29\x3a";
const char* const kTaskPage = "\xd1\xf2\xf0\xe0\xed\xe8\xf6\xe0\x20\xe7\xe0\xe4\xe0\xf7";
const char* const kDesks[] = {"\xd1\xf2\xee\xeb\x20\xe7\xe0\xec\xe5\xf2\xee\xea", "\xcf\xf0\xee\xe5\xea\xf2\xfb", "\xcb\xe8\xf7\xed\xee\xe5", "\xd7\xe5\xf0\xed\xee\xe2\xe8\xea\xe8", "\xca\xee\xf0\xe7\xe8\xed\xe0"};
const char* const kMembers = "\xd3\xf7\xe0\xf1\xf2\xed\xe8\xea\xe8\x3a";
const char* const kNoMembers = "\xcd\xe5\xf2\x20\xf3\xf7\xe0\xf1\xf2\xed\xe8\xea\xee\xe2";
const char* const kPartner = "\xd1\xee\xe1\xe5\xf1\xe5\xe4\xed\xe8\xea\x3a";
const char* const kPartnerName = "\xc8\xe2\xe0\xed\xee\xe2\x20\xc8\xe2\xe0\xed\x20\xc8\xe2\xe0\xed\xee\xe2\xe8\xf7";
const char* const kElements[] = {"\xce\xce\xce\x20\xd0\xee\xec\xe0\xf8\xea\xe0", "\xce\xf2\xe4\xe5\xeb\x20\xef\xf0\xee\xe4\xe0\xe6", "\xc1\xf3\xf5\xe3\xe0\xeb\xf2\xe5\xf0\xe8\xff\x20\xe3\xee\xeb\xee\xe2\xed\xee\xe3\xee\x20\xee\xf4\xe8\xf1\xe0",
                                 "\xcf\xe5\xf2\xf0\xee\xe2\xe0\x20\xc0\xed\xed\xe0\x20\xd1\xe5\xf0\xe3\xe5\xe5\xe2\xed\xe0"};
const char* const kButtonsLabel = "\xca\xed\xee\xef\xea\xe8\x3a";
const char* const kMenuItems[] = {"\xcd\xe0\xef\xe8\xf1\xe0\xf2\xfc", "\xcf\xee\xe7\xe2\xee\xed\xe8\xf2\xfc", "\xcf\xe0\xf0\xe0\xec\xe5\xf2\xf0\xfb"};

// Coloured squares with a light centre, as on the first toolkit page.
TImageList* MakeImages(TForm* form)
{
    // The form owns the list, so nothing here frees it. The five colours get indexes 0 to 4 in
    // array order, and the image indexes set below stay within that range.
    auto* list = new TImageList(form);
    const QColor colours[] = {QColor(0x2e, 0x7d, 0x32), QColor(0x15, 0x65, 0xc0), QColor(0xc6, 0x28, 0x28),
                              QColor(0xef, 0x8f, 0x00), QColor(0x6a, 0x1b, 0x9a)};
    for (const QColor& col : colours)
        list->AddImage(SquareIcon(col, false));
    return list;
}

// Places the edit at x 120, clear of a label at x 10. The type and both limits are set before the
// value, so the value meets its final range; callers pass one that lies within it. Numbers travel
// as double for all three types, which holds even 0xFFFFFF exactly.
TFSSpinEdit* AddSpin(TForm* form, TWinControl* parent, int top, TValueType kind, double min, double max,
                     double value)
{
    auto* e = new TFSSpinEdit(form);
    e->SetParent(parent);
    e->SetBounds(120, top, 90, 21);
    e->SetValueType(kind);
    e->SetMinValue(min);
    e->SetMaxValue(max);
    e->SetValue(value);
    return e;
}

// The tab strip switches the page list's pages.
struct TStripPages : TComponent {
    using TComponent::TComponent;
    // Both pointers are borrowed from the form's ownership and start as null. Changed uses them
    // without a check, so they are filled in before the event is attached.
    TWTCustomTabs* strip = nullptr;
    TWTPageList* pages = nullptr;
    // The index is passed on unchanged, so selecting tab 2 asks for page 2; tabs and pages have to
    // stay in step.
    void Changed(TObject*) { pages->SetActivePageIndex(strip->TabIndex()); }
};

}  // namespace

void BuildToolkit2Tabs(TForm* form, TWinControl* host)
{
    TImageList* images = MakeImages(form);
    auto* title = AddLabel(form, host, kTabsTitle, 8, 8);
    title->Font()->SetStyle({fsBold});
    // Leaves a margin of 8 on both sides of the host.
    const int width = host->ClientWidth() - 16;

    // Tab strip over a page list.
    auto* strip = new TWTCustomTabs(form);
    strip->SetParent(host);
    // Top 30 plus height 22 gives 52, the top of the page list, so strip and pages meet without a
    // gap. Move both together.
    strip->SetBounds(8, 30, width, 22);
    strip->SetImages(images);
    strip->SetShowCloseButtons(true);
    auto* pages = new TWTPageList(form);
    pages->SetParent(host);
    pages->SetBounds(8, 52, width, 180);
    // A component owned by the form rather than a local object, because the strip calls it long
    // after this function has returned.
    auto* link = new TStripPages(form);
    link->strip = strip;
    link->pages = pages;
    for (int i = 0; i < int(std::size(kStripTabs)); ++i) {
        auto* page = new TWTStandardPage(form);
        // Joining the list in loop order is what makes GetPage(0) below answer the page of the
        // first caption.
        page->SetPageList(pages);
        page->SetCaption(kStripTabs[i]);
        // The remainder keeps the index inside the five images: with five captions it equals i,
        // and a sixth tab would start again at image 0.
        strip->AddTab(kStripTabs[i], i % 5);
    }
    strip->Tabs(2)->SetHighlighted(true);
    strip->SetPageList(pages);
    // Attached last, when all the tabs and pages exist and both link pointers are set, so a change
    // raised while tabs are being added does not reach Changed.
    strip->OnChange = TNotifyEvent(link, &TStripPages::Changed);

    // First page: a group box of spin edits, the styled one beside it.
    TWTCustomPage* first = pages->GetPage(0);
    auto* box = new TWTGroupBox(form);
    box->SetParent(first);
    box->SetBounds(8, 8, 230, 160);
    box->SetCaption(kConnection);
    // Rows are 32 apart, and each edit's top is 4 above its label's, as with 28 and 24 here.
    AddLabel(form, box, kInterval, 10, 28);
    AddSpin(form, box, 24, vtInteger, 1, 15, 5);
    AddLabel(form, box, kTimeout, 10, 60);
    auto* timeout = AddSpin(form, box, 56, vtInteger, 10, 10000, 120);
    timeout->SetIncrement(5);
    AddLabel(form, box, kScale, 10, 92);
    auto* scale = AddSpin(form, box, 88, vtFloat, 0.5, 4, 1.25);
    // Quarters are exact in a double, so steps from 1.25 meet both limits without rounding: three
    // down give 0.5, eleven up give 4.
    scale->SetIncrement(0.25);
    AddLabel(form, box, kColour, 10, 124);
    AddSpin(form, box, 120, vtHex, 0, 0xFFFFFF, 0xFF);
    auto* disabledBox = new TWTGroupBox(form);
    disabledBox->SetParent(first);
    // Left 248 plus width - 256 ends at width - 8, the same margin as on the left. The host has to
    // be more than 272 wide for this box to have any width.
    disabledBox->SetBounds(248, 8, width - 256, 160);
    disabledBox->SetCaption(kTaskPage);
    auto* disabledSpin = AddSpin(form, disabledBox, 24, vtInteger, 0, 10, 10);
    // AddSpin leaves room for a label; this box has none, so the edit moves to the left.
    disabledSpin->SetLeft(10);
    // Only the box is switched off; the edit's own enabled flag is not touched.
    disabledBox->SetEnabled(false);
    // Loaded normally follows reading a component from a form stream. These pages are built in
    // code, so the call is made by hand, after the pages and the first page's contents exist.
    pages->Loaded();

    // A tab bar of note desks: too many for its width, so it scrolls.
    auto* bar = new TWTTabBar(form);
    bar->SetParent(host);
    // Alignment is turned off so that the bounds on the next line hold instead of a place along
    // the parent's edge.
    bar->SetAlign(alNone);
    bar->SetBounds(8, 244, 330, 23);
    bar->SetImages(images);
    for (const char* desk : kDesks)
        bar->AddTab(desk);
    // Tabs are reached by position, so these three lines need kDesks to keep at least five
    // entries.
    bar->Tabs(1)->SetModified(true);
    bar->Tabs(1)->SetImageIndex(3);
    bar->Tabs(4)->SetEnabled(false);

    // Element panels over a small catalogue model (kept by the form).
    auto* model = new TBaseCatalogClient(form);
    TBaseCatalog* orgs = model->GetOrCreateCatalog(1);
    orgs->ImageIndex = 1;
    std::vector<TBaseElement*> elements;
    // Ids run from 100 to 103 in the order of kElements, and the returned pointers are gathered in
    // that order for the members panel.
    for (int i = 0; i < int(std::size(kElements)); ++i)
        elements.push_back(orgs->AddElement(100 + i, kElements[i], 0, ""));
    // One menu serves two panels: the partner panel drops it down, the members panel has it as its
    // context menu.
    auto* menu = new TExPopupMenu(form);
    menu->SetImages(images);
    for (int i = 0; i < int(std::size(kMenuItems)); ++i) {
        // The menu owns its items, but ownership alone does not list them; the Add call below
        // does.
        auto* item = new TExMenuItem(menu);
        item->SetCaption(kMenuItems[i]);
        item->SetImageIndex(i);
        menu->Items()->Add(item);
    }
    AddLabel(form, host, kPartner, 8, 284);
    auto* partner = new TImageBrdPanel(form);
    partner->SetParent(host);
    partner->SetBounds(100, 280, 220, 20);
    partner->SetImages(images);
    partner->SetImageIndex(4);
    partner->SetCaption(kPartnerName);
    partner->SetDropDownMenu(menu);
    AddLabel(form, host, kMembers, 8, 312);
    auto* members = new TElementListPanel(form);
    members->SetParent(host);
    members->SetBounds(100, 308, 330, 20);
    members->SetImages(images);
    members->SetPopupMenu(menu);
    members->SetCaptionText(kNoMembers);
    members->SetElements(elements);
    // No elements, images or menu are given to this one, so the empty state stands below the
    // filled panel.
    auto* empty = new TElementListPanel(form);
    empty->SetParent(host);
    empty->SetBounds(100, 336, 160, 20);
    empty->SetCaptionText(kNoMembers);

    // System buttons: close, divider, scroll arrows.
    AddLabel(form, host, kButtonsLabel, 8, 372);
    const TSysButtonType kinds[] = {sbtTooltipClose, sbtDivider, sbtScrollLeft, sbtScrollRight};
    // The count has to match kinds. A pitch of 22 with buttons 18 wide leaves gaps of 4: the left
    // edges are 100, 122, 144 and 166.
    for (int i = 0; i < 4; ++i) {
        auto* b = new TWTSystemButton(form);
        b->SetParent(host);
        b->SetBounds(100 + i * 22, 368, 18, 18);
        b->SetSysBtnType(kinds[i]);
    }
}
