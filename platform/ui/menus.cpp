// Menus over QMenu, with owner-drawn items painted through TCanvas.

#include "platform/ui/menus.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidgetAction>

#include <algorithm>
#include <map>

#include "platform/core/stringlist.h"
#include "platform/ui/forms.h"
#include "platform/ui/qtglue.h"

// Keeps just the low byte of the key, since the modifier bits occupy the top of the same 16-bit
// value. Ctrl+S is 0x53 | 0x4000 = 0x4053.
TShortCut ShortCut(uint16_t Key, TShiftState Shift)
{
    TShortCut s = Key & 0xFF;
    if (Shift.Contains(ssShift)) s |= scShift;
    if (Shift.Contains(ssCtrl)) s |= scCtrl;
    if (Shift.Contains(ssAlt)) s |= scAlt;
    return s;
}

std::string ShortCutToText(TShortCut s)
{
    if (!s)
        return std::string();
    std::string out;
    if (s & scCtrl) out += "Ctrl+";
    if (s & scShift) out += "Shift+";
    if (s & scAlt) out += "Alt+";
    // Digits and letters equal their ASCII codes and are appended directly; function keys are
    // numbered from VK_F1, so 0x74 gives 0x74 - 0x70 + 1 = "F5".
    int k = s & 0xFF;
    if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z'))
        out.push_back(char(k));
    else if (k >= VK_F1 && k < VK_F1 + 24)
        out.append("F").append(std::to_string(k - VK_F1 + 1));
    else
        switch (k) {
        case VK_DELETE: out += "Del"; break;
        case VK_INSERT: out += "Ins"; break;
        case VK_RETURN: out += "Enter"; break;
        case VK_ESCAPE: out += "Esc"; break;
        case VK_SPACE: out += "Space"; break;
        case VK_BACK: out += "BkSp"; break;
        case VK_TAB: out += "Tab"; break;
        case VK_HOME: out += "Home"; break;
        case VK_END: out += "End"; break;
        case VK_LEFT: out += "Left"; break;
        case VK_RIGHT: out += "Right"; break;
        case VK_UP: out += "Up"; break;
        case VK_DOWN: out += "Down"; break;
        case VK_PRIOR: out += "PgUp"; break;
        case VK_NEXT: out += "PgDn"; break;
        // A key without a name here still shows its modifiers, as in "Ctrl+?".
        default: out += "?"; break;
        }
    return out;
}

// ---------------------------------------------------------------- TMenuItem

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

// Frees the sub-items, then unlinks from the parent so its list keeps no dangling pointer. When
// the parent's Delete got here, Remove has already cleared FParentItem and the second step is
// skipped.
TMenuItem::~TMenuItem()
{
    Clear();
    if (FParentItem)
        FParentItem->Remove(this);
}

// An index out of range answers nullptr, which Delete relies on to ignore bad indexes.
TMenuItem* TMenuItem::Items(int i) const
{
    return i >= 0 && i < Count() ? FItems[size_t(i)] : nullptr;
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

// Takes ownership of the item, moving it out of any former parent first so that it is never freed
// twice. A null item is ignored.
void TMenuItem::Insert(int index, TMenuItem* item)
{
    if (!item)
        return;
    if (item->FParentItem)
        item->FParentItem->Remove(item);
    // Clamped after the removal, because moving an item within the same parent shortens the list:
    // with three items, moving one to index 3 now means index 2, the end.
    index = std::clamp(index, 0, Count());
    FItems.insert(FItems.begin() + index, item);
    item->FParentItem = this;
    // Reached only if the chain of parents ends at a menu's root. A subtree assembled on its own
    // reports nothing until it is attached, and then reports once, for its top item.
    if (TMenu* menu = GetParentMenu())
        menu->ItemInserted(item);
}

// Does nothing when the item is not a direct child. Afterwards the caller is responsible for
// freeing the item.
void TMenuItem::Remove(TMenuItem* item)
{
    auto it = std::find(FItems.begin(), FItems.end(), item);
    if (it != FItems.end()) {
        FItems.erase(it);
        item->FParentItem = nullptr;
    }
}

void TMenuItem::Delete(int index)
{
    TMenuItem* item = Items(index);
    if (!item)
        return;
    // Unlinked before it is freed, so the item's destructor finds no parent and leaves this list
    // alone.
    Remove(item);
    delete item;
}

void TMenuItem::Clear()
{
    // Works from the end so that no remaining items have to shift; each Delete shortens the list,
    // which ends the loop.
    while (!FItems.empty())
        Delete(Count() - 1);
}

int TMenuItem::IndexOf(const TMenuItem* item) const
{
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : int(it - FItems.begin());
}

// Only a root item has FMenu set, so the answer comes from walking up to the top. A tree not
// attached to a menu gives nullptr.
TMenu* TMenuItem::GetParentMenu() const
{
    const TMenuItem* m = this;
    while (m->FParentItem)
        m = m->FParentItem;
    return m->FMenu;
}

// A radio group is the set of radio items with the same group index under one parent; they need
// not be adjacent. Siblings are cleared through the field directly, and unchecking an item checks
// no other, so a group may end up with none checked.
void TMenuItem::SetChecked(bool v)
{
    FChecked = v;
    if (v && FRadioItem && FParentItem)
        for (TMenuItem* sib : FParentItem->FItems)
            if (sib != this && sib->FRadioItem && sib->FGroupIndex == FGroupIndex)
                sib->FChecked = false;
}

void TMenuItem::Click()
{
    // Toggled before the handler runs, so OnClick sees the new state.
    if (FAutoCheck)
        SetChecked(!FChecked);
    OnClick(this);
}

// ---------------------------------------------------------------- TMenu

namespace {

// An item painted by its menu's handlers: the widget asks OnMeasureItem
// for its size and OnAdvancedDrawItem for its picture.
class TOwnerDrawnItem : public QWidget {
public:
    TOwnerDrawnItem(TMenuItem* item, QWidgetAction* action, QWidget* parent)
        : QWidget(parent), FItem(item), FAction(action)
    {
        setMouseTracking(true);
        // Starting size that OnMeasureItem receives by reference and may change. The measuring
        // canvas gets the menu font first, so text measured there matches what paintEvent draws.
        // Results of zero or less are raised to 1 below.
        int w = 80, h = 20;
        TCanvas canvas;
        canvas.Font->Assign(*Screen->MenuFont());
        CallHandler(FItem, [&] { FItem->OnMeasureItem(FItem, &canvas, w, h); });
        // The measured width is the least the row needs; like every row
        // of an owner-drawn menu it is drawn over the menu's full width.
        setMinimumWidth(std::max(1, w));
        setFixedHeight(std::max(1, h));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The row the menu made active is the hot one: a row left while a
    // submenu held the mouse never hears it leave.
    void SetHot(bool v)
    {
        if (v == FHot)
            return;
        FHot = v;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        TCanvas canvas;
        canvas.Attach(&p);
        canvas.Font->Assign(*Screen->MenuFont());
        canvas.Brush->Color = clMenu;
        TOwnerDrawState st;
        auto* menu = qobject_cast<QMenu*>(parentWidget());
        // Either source is enough: the flag set by SetHot and the mouse events, or Qt's own active
        // action, which also follows the keyboard.
        bool hot = FHot || (menu && menu->activeAction() == FAction);
        if (hot)
            st << odSelected;
        if (!FItem->Enabled())
            st << odDisabled << odGrayed;
        if (FItem->Checked())
            st << odChecked;
        if (FItem->Default())
            st << odDefault;
        // Becomes true only when the drawing code runs to its end, so no arrow is put on a row
        // whose handler did not finish.
        bool drawn = false;
        CallHandler(FItem, [&] {
            if (FItem->OnAdvancedDrawItem.Assigned()) {
                FItem->OnAdvancedDrawItem(FItem, &canvas, Rect(0, 0, width(), height()), st);
            } else {
                canvas.Brush->Color = hot ? clHighlight : clMenu;
                canvas.FillRect(Rect(0, 0, width(), height()));
                canvas.Font->SetColor(hot ? clHighlightText : clMenuText);
                canvas.Brush->Style = bsClear;
                TRect r = Rect(4, 0, width(), height());
                canvas.DrawText(FItem->Caption(), r, DT_SINGLELINE | DT_VCENTER);
            }
            drawn = true;
        });
        // The arrow is drawn with the painter itself, so the canvas lets go of it first.
        canvas.Detach();
        // As in the Windows menu, the arrow of a submenu row is the
        // system's, drawn over what the handler drew.
        if (drawn && FItem->Count() > 0)
            DrawSubmenuArrow(p, hot && !FItem->OnAdvancedDrawItem.Assigned());
    }
    void enterEvent(QEnterEvent*) override
    {
        // A separator never becomes hot.
        FHot = !FItem->IsLine();
        update();
    }
    void leaveEvent(QEvent*) override { FHot = false; update(); }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // A submenu row opens its submenu (the menu does that); it runs
        // nothing and closes nothing.
        if (FItem->Count() > 0) {
            // Ignoring the event passes it on to the parent menu.
            e->ignore();
            return;
        }
        if (e->button() == Qt::LeftButton && FItem->Enabled() && !FItem->IsLine() &&
            rect().contains(e->position().toPoint())) {
            // The row is a widget inside the menu, so it triggers its action itself and then
            // closes the menus. Submenus are created as children of the menu above them, so
            // walking up the parents closes the whole chain, not just the innermost one.
            FAction->trigger();
            for (QWidget* w = parentWidget(); w; w = w->parentWidget())
                if (auto* m = qobject_cast<QMenu*>(w))
                    m->close();
        }
    }

private:
    // A small right-pointing triangle at the row's right end, vertically
    // centred, in the menu text colour (highlight text on a default-drawn
    // hot row).
    void DrawSubmenuArrow(QPainter& p, bool onHighlight)
    {
        const int h = 7, w = 4;
        // In a row 200 wide and 20 high the triangle starts at x = 188, y = 6, with its corners at
        // (188, 6), (192, 9.5) and (188, 13).
        const int x = width() - 8 - w, y = (height() - h) / 2;
        const QColor colour = ToQColor(ColorToRGB(onHighlight ? clHighlightText : clMenuText));
        const QPointF points[3] = {QPointF(x, y), QPointF(x + w, y + h / 2.0), QPointF(x, y + h)};
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(FItem->Enabled() ? colour : QColor(Qt::gray));
        p.drawPolygon(points, 3);
    }

public:
    bool IsLine() const { return FItem->IsLine(); }

private:
    TMenuItem* FItem;
    QWidgetAction* FAction;
    bool FHot = false;
};

// Clicks from popups, submenus and the menu bar all come through here, so each handler runs under
// CallHandler with its item as the sender.
void RunClick(TMenuItem* item)
{
    CallHandler(item, [item] { item->Click(); });
}

QString ItemText(const TMenuItem* item)
{
    QString t = ToQString(item->Caption());
    // QMenu shows the text after a tab in its shortcut column. This is display only: no key is
    // bound to the action.
    if (item->ShortCutValue())
        t += QChar('\t') + ToQString(ShortCutToText(item->ShortCutValue()));
    return t;
}

// Adds the visible items under root to qm and calls itself for each submenu. Rows and connections
// keep plain pointers to the items, so the items must outlive any use of the Qt menu; later
// changes to captions or to the list of items do not reach a menu already built.
void FillMenu(TMenu* menu, TMenuItem* root, QMenu* qm)
{
    // Owner-drawn items repaint as the keyboard or mouse moves the selection.
    QObject::connect(qm, &QMenu::hovered, qm, [qm](QAction* hovered) {
        for (QAction* a : qm->actions())
            if (auto* wa = qobject_cast<QWidgetAction*>(a))
                if (QWidget* w = wa->defaultWidget()) {
                    if (auto* row = dynamic_cast<TOwnerDrawnItem*>(w))
                        row->SetHot(wa == hovered && !row->IsLine());
                    w->update();
                }
    });
    // One map per level, so group 1 in a submenu is separate from group 1 in its parent, just as
    // SetChecked looks only at siblings.
    std::map<int, QActionGroup*> groups;
    for (int i = 0; i < root->Count(); ++i) {
        TMenuItem* item = root->Items(i);
        if (!item->Visible())
            continue;
        // One handler on the item is enough, even if the menu itself is not owner-drawn.
        bool ownerDrawn = menu->OwnerDraw() || item->OnAdvancedDrawItem.Assigned() ||
                          item->OnMeasureItem.Assigned();
        // An owner-drawn separator goes on instead and becomes a widget row, which is then
        // disabled and gets no click connection.
        if (item->IsLine() && !ownerDrawn) {
            qm->addSeparator();
            continue;
        }
        QAction* act = nullptr;
        if (item->Count() > 0 && ownerDrawn) {
            // Drawn by the handlers like its siblings; the menu opens the
            // submenu when the row is hovered or Right is pressed on it.
            auto* sub = new QMenu(ToQString(item->Caption()), qm);
            FillMenu(menu, item, sub);
            auto* wa = new QWidgetAction(qm);
            // The action takes ownership of the row widget, and qm owns the action, so all of it
            // goes when the menu is deleted.
            wa->setDefaultWidget(new TOwnerDrawnItem(item, wa, nullptr));
            wa->setMenu(sub);
            qm->addAction(wa);
            act = wa;
        } else if (item->Count() > 0) {
            QMenu* sub = qm->addMenu(ItemText(item));
            FillMenu(menu, item, sub);
            act = sub->menuAction();
        } else if (ownerDrawn) {
            auto* wa = new QWidgetAction(qm);
            wa->setDefaultWidget(new TOwnerDrawnItem(item, wa, nullptr));
            qm->addAction(wa);
            act = wa;
        } else {
            act = qm->addAction(ItemText(item));
        }
        act->setEnabled(item->Enabled() && !item->IsLine());
        // Radio and AutoCheck items are made checkable even while unchecked. Choosing one toggles
        // only the Qt action; the item's own flag changes in Click.
        if (item->Checked() || item->RadioItem() || item->AutoCheck()) {
            act->setCheckable(true);
            act->setChecked(item->Checked());
        }
        if (item->RadioItem()) {
            // A reference into the map: the first item of a group finds a null pointer here and
            // stores the new QActionGroup through it for the ones that follow.
            QActionGroup*& g = groups[item->GroupIndex()];
            if (!g)
                g = new QActionGroup(qm);
            g->addAction(act);
        }
        if (item->Default()) {
            QFont f = act->font();
            f.setBold(true);
            act->setFont(f);
        }
        if (menu->Images() && item->ImageIndex() >= 0 && item->ImageIndex() < menu->Images()->Count())
            act->setIcon(QIcon(QPixmap::fromImage(menu->Images()->Image(item->ImageIndex()))));
        // Items with a submenu are left unconnected, since choosing them only opens it. With qm as
        // the context, the connection ends with the menu.
        if (item->Count() == 0 && !item->IsLine())
            QObject::connect(act, &QAction::triggered, qm, [item]() { RunClick(item); });
    }
}

}  // namespace

TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(nullptr))
{
    // This link lets GetParentMenu find the menu from any depth. The root has no owner component,
    // so the destructor frees it and, through Clear, the whole tree.
    FItems->FMenu = this;
}

TMenu::~TMenu() { delete FItems; }

void TMenu::SetImages(TImageList* list) { ReplaceComponentRef(FImages, list); }

// Forgets the image list when it is being removed, so FillMenu does not read pictures from a freed
// list.
void TMenu::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FImages)
        FImages = nullptr;
}

// Searches depth first with its own stack; the root itself is never a match. Children pushed last
// are visited first, so of two siblings with the same name the later one is found.
TMenuItem* TMenu::FindItemByName(const std::string& name) const
{
    std::vector<TMenuItem*> stack{FItems};
    while (!stack.empty()) {
        TMenuItem* m = stack.back();
        stack.pop_back();
        if (m != FItems && Cp1251SameText(m->Name(), name))
            return m;
        for (int i = 0; i < m->Count(); ++i)
            stack.push_back(m->Items(i));
    }
    return nullptr;
}

QMenu* TMenu::BuildQMenu(TMenuItem* root, QWidget* parent)
{
    auto* qm = new QMenu(parent);
    QFont f = Screen->MenuFont()->ToQFont();
    qm->setFont(f);
    // A null root means the whole menu; passing an item builds just its sub-items.
    FillMenu(this, root ? root : FItems, qm);
    return qm;
}

// ---------------------------------------------------------------- TPopupMenu

TPopupMenu::TPopupMenu(TComponent* AOwner) : TMenu(AOwner) {}
// The flag is cleared before the popup is closed, because a Popup call may still be waiting in
// exec; it then sees the flag and returns without touching the destroyed object.
TPopupMenu::~TPopupMenu()
{
    *FAlive = false;
    CloseMenu();
}

void TPopupMenu::Popup(int X, int Y)
{
    // Runs before the Qt menu is built, so the handler can still add, hide or check items for this
    // opening.
    OnPopup(this);
    std::unique_ptr<QMenu> qm(BuildQMenu(nullptr, nullptr));
    QSize sz = qm->sizeHint();
    QPoint at(X, Y);
    // For a menu 120 wide opened at X = 500, paRight starts it at 380 and paCenter at 440.
    if (FAlignment == paRight)
        at.rx() -= sz.width();
    else if (FAlignment == paCenter)
        at.rx() -= sz.width() / 2;
    FOpen = qm.get();
    // A local copy, because the FAlive member disappears with the menu while exec is still running
    // handlers.
    const std::shared_ptr<bool> alive = FAlive;
    qm->exec(at);
    if (!*alive)
        return;
    // Cleared before OnClose, so a handler calling CloseMenu or OpenMenu there finds no open
    // popup. The Qt menu itself is deleted when qm leaves scope.
    FOpen = nullptr;
    OnClose(this);
}

// Only asks the Qt menu to close; exec then returns in Popup, which resets FOpen and deletes the
// menu.
void TPopupMenu::CloseMenu()
{
    if (FOpen)
        FOpen->close();
}

// ---------------------------------------------------------------- TMainMenu

TMainMenu::TMainMenu(TComponent* AOwner) : TMenu(AOwner) {}
TMainMenu::~TMainMenu() = default;

// A visible top item without sub-items becomes a button that runs its click; the others become
// pull-down menus filled by FillMenu. The bar reflects the items as they are at this call, so
// later changes need a new bar.
QMenuBar* TMainMenu::BuildMenuBar(QWidget* parent)
{
    auto* bar = new QMenuBar(parent);
    for (int i = 0; i < Items()->Count(); ++i) {
        TMenuItem* top = Items()->Items(i);
        if (!top->Visible())
            continue;
        if (top->Count() == 0) {
            QAction* act = bar->addAction(ToQString(top->Caption()));
            act->setEnabled(top->Enabled());
            QObject::connect(act, &QAction::triggered, bar, [top]() { RunClick(top); });
        } else {
            QMenu* sub = bar->addMenu(ToQString(top->Caption()));
            sub->setEnabled(top->Enabled());
            FillMenu(this, top, sub);
        }
    }
    return bar;
}
