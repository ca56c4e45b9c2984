// The virtual tree on screen: the Qt model, view and delegate, painting of
// cells and indentation, hit testing, mouse, keys, hints, drag over the
// tree and the header's columns; and the string tree.

#include "platform/vtree/VTQt.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

#include "platform/core/clock.h"
#include "platform/ui/qtbridge.h"
#include "platform/ui/qtglue.h"
#include "platform/ui/stdctrls.h"

// ---------------------------------------------------------------- model

QModelIndex TVTQtModel::index(int row, int column, const QModelIndex& parent) const
{
    // The row is compared as unsigned with ChildCount, which is why negative rows are turned away
    // first. An index outside the model comes back invalid, as Qt expects.
    if (row < 0 || column < 0 || column >= columnCount(parent))
        return {};
    PVirtualNode p = NodeOf(parent);
    if (!p || uint32_t(row) >= p->ChildCount())
        return {};
    // The index carries the raw node pointer, which the view and delegate read back through
    // internalPointer. It is good only as long as the node lives, hence the ViewStale checks
    // before such a pointer is used.
    return createIndex(row, column, p->Children[size_t(row)]);
}

// The tree's hidden root node stands for Qt's invalid index, so a top-level node answers an
// invalid parent. Deeper nodes answer their parent in column 0, the one column that has children
// here; rowCount and hasChildren answer none for the others.
QModelIndex TVTQtModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    PVirtualNode n = NodeOf(child);
    PVirtualNode p = n->Parent;
    if (!p || p == FTree->RootNode())
        return {};
    return createIndex(int(p->Index), 0, p);
}

int TVTQtModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    PVirtualNode p = NodeOf(parent);
    return p ? int(p->ChildCount()) : 0;
}

int TVTQtModel::columnCount(const QModelIndex&) const
{
    return std::max(1, FTree->Header()->Columns()->Count());
}

bool TVTQtModel::hasChildren(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return false;
    PVirtualNode p = NodeOf(parent);
    if (!p)
        return false;
    if (!parent.isValid())
        return p->ChildCount() > 0;
    // Asked for every row the view lays out: answered from what is known
    // without initialising the node (the buttons are ours to paint).
    return p->Has(vsHasChildren) || p->ChildCount() > 0;
}

QVariant TVTQtModel::data(const QModelIndex&, int) const
{
    // Cells are painted by the delegate through the tree's callbacks.
    return {};
}

// Qt asks once per role. The caption and its alignment both go through HeaderCaption, so the
// switch to left alignment happens exactly when the text is shortened. A missing column or an
// image index outside the list answers an empty value.
QVariant TVTQtModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal)
        return {};
    TVirtualTreeColumn* c = FTree->Header()->Columns()->Items(section);
    if (!c)
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        bool cut = false;
        return HeaderCaption(section, cut);
    }
    case Qt::TextAlignmentRole: {
        // A cut caption starts at the left, so its first letters show.
        bool cut = false;
        HeaderCaption(section, cut);
        if (cut)
            return int(Qt::AlignVCenter | Qt::AlignLeft);
        return int(Qt::AlignVCenter | (c->Alignment() == taRightJustify ? Qt::AlignRight
                                       : c->Alignment() == taCenter     ? Qt::AlignHCenter
                                                                        : Qt::AlignLeft));
    }
    case Qt::DecorationRole: {
        TImageList* il = FTree->Header()->Images();
        if (il && c->ImageIndex() >= 0 && c->ImageIndex() < il->Count())
            return QPixmap::fromImage(il->Image(c->ImageIndex()));
        return {};
    }
    case Qt::FontRole:
        return FTree->Header()->Font()->ToQFont();
    case Qt::ToolTipRole:
        if (FTree->Header()->Options().Contains(hoShowHint) && !c->Hint().empty())
            return ToQString(c->Hint());
        return {};
    default:
        return {};
    }
}

namespace {

// What a header section takes from its width besides the caption: the
// style's margins on both sides, the sort mark's room and a picture's.
int HeaderOverhead(TBaseVirtualTree* tree, QHeaderView* h, TVirtualTreeColumn* c)
{
    // With a margin of 4, a 16 pixel sort mark and a 16 pixel picture this gives 2 * 4 + (16 + 4)
    // + (16 + 4) = 48. A column with neither takes 8.
    const QStyle* st = h->style();
    const int margin = st->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    int overhead = 2 * margin;
    if (h->isSortIndicatorShown() && h->sortIndicatorSection() == c->Index())
        overhead += st->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, h) + margin;
    TImageList* il = tree->Header()->Images();
    if (il && c->ImageIndex() >= 0 && c->ImageIndex() < il->Count())
        overhead += il->Width() + margin;
    return overhead;
}

}  // namespace

// Answers the section width at which the whole caption fits. It uses the same font and
// HeaderOverhead as HeaderCaption, so a column set to this width is not shortened there. A missing
// column gives 0.
int TBaseVirtualTree::HeaderCaptionWidth(TColumnIndex Column)
{
    TVirtualTreeColumn* c = FHeader->Columns()->Items(Column);
    if (!c)
        return 0;
    QHeaderView* h = View()->header();
    const QFontMetrics fm(FHeader->Font()->ToQFont());
    return fm.horizontalAdvance(ToQString(c->Text())) + HeaderOverhead(this, h, c);
}

QString TVTQtModel::HeaderCaption(int section, bool& Cut) const
{
    Cut = false;
    TVirtualTreeColumn* c = FTree->Header()->Columns()->Items(section);
    if (!c)
        return {};
    const QString text = ToQString(c->Text());
    // Before the view exists there is no style to measure with, so the caption is returned whole
    // and counts as not cut.
    QHeaderView* h = FTree->FView ? FTree->FView->header() : nullptr;
    if (!h || text.isEmpty())
        return text;
    // The room the section leaves its caption.
    const int room = c->Width() - HeaderOverhead(FTree, h, c);
    const QFontMetrics fm(FTree->Header()->Font()->ToQFont());
    if (fm.horizontalAdvance(text) <= room)
        return text;
    Cut = true;
    // The room turns negative when the margins and marks alone are wider than the column, so it is
    // limited to 0 before it is used as a width.
    return fm.elidedText(text, Qt::ElideRight, std::max(room, 0));
}

// Cells are enabled but neither selectable nor editable for Qt. Selection and editing are kept in
// the tree's own node states and options, and a second selection in the view would compete with
// them.
Qt::ItemFlags TVTQtModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled;
}

// ---------------------------------------------------------------- view

TVTQtView::TVTQtView(TBaseVirtualTree* tree) : FTree(tree)
{
    setHeader(new TVTQtHeader(tree, this));
    // One height serves for the whole tree, taken from the delegate's sizeHint, which answers
    // DefaultNodeHeight. The view need not ask for the height row by row.
    setUniformRowHeights(true);
    // From here on Qt's own expanding, selecting, editing and drag scrolling are turned off,
    // because the tree's mouse and key methods do that work. ResetView can still expand rows, as
    // setExpanded does not depend on this setting.
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAnimated(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking Qt sends moves only while a button is held, and the hot node in MouseMove
    // would not follow the bare pointer.
    setMouseTracking(true);
    setAutoScroll(false);
}

void TVTQtView::drawBranches(QPainter* p, const QRect& rect, const QModelIndex& index) const
{
    // The index holds a raw node pointer, so nothing is read from it while the view is stale. The
    // row's indentation is then simply left unpainted.
    if (FTree->ViewStale())
        return;
    PVirtualNode n = static_cast<PVirtualNode>(index.internalPointer());
    TCanvas* c = FTree->Canvas();
    // The tree's canvas is lent to Qt's painter for this one call. Attach and Detach must stay
    // paired, and save and restore keep the pen, brush and font changes made by PaintIndent out of
    // Qt's further painting.
    c->Attach(p);
    p->save();
    CallHandler(FTree, [&] { FTree->PaintIndent(c, FromQRect(rect), n); });
    p->restore();
    c->Detach();
}

void TVTQtView::keyPressEvent(QKeyEvent* e)
{
    // Navigation, checks and type-ahead are the tree's own.
    e->ignore();
}

void TVTQtView::paintEvent(QPaintEvent* e)
{
    // The rows are painted first, then DoAfterPaint draws on top of them. The second painter is
    // opened only after the base call has returned, since Qt allows one active painter on a widget
    // at a time.
    QTreeView::paintEvent(e);
    QPainter p(viewport());
    TCanvas* c = FTree->Canvas();
    c->Attach(&p);
    CallHandler(FTree, [&] { FTree->DoAfterPaint(c); });
    c->Detach();
}

void TVTQtView::scrollContentsBy(int dx, int dy)
{
    // The contents move first and a running edit is ended afterwards, so an editor does not stay
    // open across a scroll.
    QTreeView::scrollContentsBy(dx, dy);
    if (FTree->IsEditing())
        FTree->EndEditNode();
}

void TVTQtDelegate::paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const
{
    if (FTree->ViewStale())
        return;
    PVirtualNode n = static_cast<PVirtualNode>(idx.internalPointer());
    // Without columns the model still reports column 0. It is passed on as NoColumn, so handlers
    // can tell this case from a real first column.
    TColumnIndex col = FTree->Header()->Columns()->Count() == 0 ? NoColumn : idx.column();
    TCanvas* c = FTree->Canvas();
    c->Attach(p);
    p->save();
    CallHandler(FTree, [&] { FTree->PaintCell(c, FromQRect(opt.rect), n, col, false); });
    p->restore();
    c->Detach();
}

QSize TVTQtDelegate::sizeHint(const QStyleOptionViewItem& opt, const QModelIndex&) const
{
    return QSize(opt.rect.width(), FTree->DefaultNodeHeight());
}

namespace {

bool IsCheckedState(TCheckState s) { return s == csCheckedNormal || s == csCheckedPressed; }
bool IsMixedState(TCheckState s) { return s == csMixedNormal || s == csMixedPressed; }

bool StyledLook(const TBaseVirtualTree* t)
{
    return ThemeServicesEnabled() && t->PaintOptions().Contains(toThemeAware);
}

// Every other pixel, as the classic dotted tree lines.
void DottedV(TCanvas* c, int x, int y1, int y2, TColor color)
{
    // Only pixels whose x + y is even are set. For x = 5 and y1 = 10 the sum is odd, so the line
    // starts at y = 11. As the pattern hangs on the position and not on the segment's start, lines
    // of neighbouring rows join without a break.
    for (int y = y1 + ((x + y1) & 1); y < y2; y += 2)
        c->SetPixel(x, y, color);
}
void DottedH(TCanvas* c, int x1, int x2, int y, TColor color)
{
    // Same even x + y rule as DottedV, so the horizontal branch meets the vertical line in step.
    for (int x = x1 + ((x1 + y) & 1); x < x2; x += 2)
        c->SetPixel(x, y, color);
}

// The classic 13 x 13 check box: a sunken double frame, a white face and
// a 7 x 7 tick (grey on a grey face for the mixed state).
void PaintClassicCheck(TCanvas* c, TRect r, TCheckState s, bool enabled)
{
    Frame3D(c, r, clBtnShadow, clBtnHighlight, 1);
    Frame3D(c, r, cl3DDkShadow, clBtnFace, 1);
    bool mixed = IsMixedState(s);
    c->Brush->Style = bsSolid;
    c->Brush->Color = mixed || !enabled ? clBtnFace : clWindow;
    c->FillRect(r);
    if (!IsCheckedState(s) && !mixed)
        return;
    TColor mark = mixed ? clBtnShadow : (enabled ? clWindowText : clGrayText);
    // Each of the 7 columns of the tick is 3 pixels high and starts at its entry here: column 2
    // covers rows 4 to 6, the lowest point, and column 6 covers rows 0 to 2. Together they fill
    // the 7 x 7 area.
    static const int tops[7] = {2, 3, 4, 3, 2, 1, 0};
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 3; ++j)
            c->SetPixel(r.Left + 1 + i, r.Top + 1 + tops[i] + j, mark);
}

}  // namespace

// ---------------------------------------------------------------- widget

QWidget* TBaseVirtualTree::CreateWidget()
{
    // Builds the view with its model and delegate and routes the Qt signals back into the tree.
    // The connections name FView as their context, so they end together with the view, and the
    // handlers run inside CallHandler. Font, colours, columns and expanded rows follow in
    // InitWidget.
    FView = new TQtBridge<TVTQtView>(this, this);
    FModel = new TVTQtModel(this, FView);
    FView->setModel(FModel);
    FView->setItemDelegate(new TVTQtDelegate(this, FView));
    RouteViewportMouse(this, FView);  // the viewport's mouse belongs to the tree
    QHeaderView* h = FView->header();
    QObject::connect(h, &QHeaderView::sectionClicked, FView,
                     [this](int logical) { CallHandler(this, [&] { HeaderSectionClicked(logical); }); });
    // This signal also comes when SyncHeader sets widths itself, not just from the user's drag.
    // HeaderSectionResized tells the two apart by FInHeaderSync; the same goes for the moves
    // below.
    QObject::connect(h, &QHeaderView::sectionResized, FView, [this](int logical, int, int size) {
        CallHandler(this, [&] { HeaderSectionResized(logical, size); });
    });
    QObject::connect(h, &QHeaderView::sectionMoved, FView, [this](int logical, int from, int to) {
        CallHandler(this, [&] { HeaderSectionMoved(logical, from, to); });
    });
    // The tree view's own fit to the model's size hints is not ours: a
    // divider's double click only tells the owner, and only when asked.
    QObject::disconnect(h, &QHeaderView::sectionHandleDoubleClicked, FView, nullptr);
    QObject::connect(h, &QHeaderView::sectionHandleDoubleClicked, FView,
                     [this](int logical) { CallHandler(this, [&] { HeaderHandleDoubleClicked(logical); }); });
    QObject::connect(FView->verticalScrollBar(), &QScrollBar::valueChanged, FView,
                     [this](int value) { CallHandler(this, [&] { ScrollBarMoved(true, value); }); });
    QObject::connect(FView->horizontalScrollBar(), &QScrollBar::valueChanged, FView,
                     [this](int value) { CallHandler(this, [&] { ScrollBarMoved(false, value); }); });
    h->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(h, &QHeaderView::customContextMenuRequested, FView, [this, h](const QPoint& p) {
        if (!OnHeaderContextMenu.Assigned())
            return;
        // The handler gets the point relative to the whole view, but the column is looked up with
        // the header's own point p. The two must not be swapped.
        const QPoint t = h->mapTo(FView, p);
        CallHandler(this, [&] {
            OnHeaderContextMenu(FHeader.get(), h->logicalIndexAt(p), mbRight, KeyboardShiftState(), t.x(), t.y());
        });
    });
    // The timer is made once with the view and stays idle until DoAutoScroll starts it.
    FAutoScrollTimer = new QTimer(FView);
    QObject::connect(FAutoScrollTimer, &QTimer::timeout, FView,
                     [this] { CallHandler(this, [&] { AutoScrollStep(); }); });
    return FView;
}

void TBaseVirtualTree::InitWidget()
{
    TWinControl::InitWidget();
    FView->setIndentation(FIndent);
    FView->setRootIsDecorated(FPaintOptions.Contains(toShowRoot));
    QPalette pal = FView->palette();
    pal.setColor(QPalette::Base, ToQColor(FColor));
    pal.setColor(QPalette::Text, ToQColor(FFont->Color()));
    FView->setPalette(pal);
    FView->setFont(FFont->ToQFont());
    // The style's minimum section width would hold back narrow columns. With 0 here the column's
    // own MinWidth, applied in HeaderSectionResized, is the limit for dragging.
    FView->header()->setMinimumSectionSize(0);
    SyncHeader();
    // Nodes may have been added and expanded before the widget existed, so the new view has to be
    // told about them now.
    ResetView();
}

void TBaseVirtualTree::FontChanged()
{
    TWinControl::FontChanged();
    // A font set before the view exists is kept in FFont and applied by InitWidget.
    if (FView)
        FView->setFont(FFont->ToQFont());
    InvalidateView();
}

void TBaseVirtualTree::ColorChanged()
{
    TWinControl::ColorChanged();
    if (FView) {
        QPalette pal = FView->palette();
        pal.setColor(QPalette::Base, ToQColor(FColor));
        FView->setPalette(pal);
    }
    InvalidateView();
}

TRect TBaseVirtualTree::ClientRect() const
{
    // Worked out from the control's size rather than read from the
    // viewport, whose geometry Qt updates only once the widget is shown.
    int fw = FView ? FView->frameWidth() : 2;
    // Without a view the header's height comes from the hoVisible option, so sizes can be asked
    // for before the widget is created.
    int headerH = FView ? (FView->header()->isHidden() ? 0 : FHeader->Height())
                        : (FHeader->Options().Contains(hoVisible) ? FHeader->Height() : 0);
    // A 200 x 100 control with a frame of 2 and a header of 20 gives 196 x 76. A vertical scroll
    // bar 17 wide then leaves 179.
    int w = FWidth - 2 * fw, h = FHeight - 2 * fw - headerH;
    // isVisibleTo answers whether the bar would show if the view itself were shown, so the result
    // also holds for a view that is still hidden.
    if (FView && FView->verticalScrollBar()->isVisibleTo(FView))
        w -= FView->verticalScrollBar()->sizeHint().width();
    if (FView && FView->horizontalScrollBar()->isVisibleTo(FView))
        h -= FView->horizontalScrollBar()->sizeHint().height();
    return Rect(0, 0, std::max(0, w), std::max(0, h));
}

// The distance from the control's corner to the first row's corner, that is the frame plus the
// header. DragOver and DoHintShow subtract it, because hit testing and cell rectangles count from
// the viewport's corner.
TPoint TBaseVirtualTree::ViewportOffset() const
{
    if (!FView)
        return {0, 0};
    QPoint p = FView->viewport()->mapTo(FView, QPoint(0, 0));
    return {p.x(), p.y()};
}

// The one place where hit testing turns an index into a node. A stale view gives nullptr, so
// callers see "no node" and do not follow a pointer that may be out of date.
PVirtualNode TBaseVirtualTree::NodeOfRow(const QModelIndex& idx) const
{
    if (ViewStale())
        return nullptr;
    return idx.isValid() ? static_cast<PVirtualNode>(idx.internalPointer()) : nullptr;
}

QModelIndex TBaseVirtualTree::IndexOf(PVirtualNode Node, int Column) const
{
    if (!FModel || !Node || Node == FRoot)
        return {};
    return FModel->Of(Node, std::max(0, Column));
}

void TBaseVirtualTree::ResetView()
{
    if (!FModel)
        return;
    // The reset below makes the view forget its scroll position, so both bar values are kept and
    // put back at the end.
    int v = FView->verticalScrollBar()->value();
    int hv = FView->horizontalScrollBar()->value();
    FModel->beginResetModel();
    FModel->endResetModel();
    // The view forgot what was expanded: tell it again (only expanded
    // branches are visited).
    std::vector<PVirtualNode> stack(FRoot->Children.rbegin(), FRoot->Children.rend());
    while (!stack.empty()) {
        PVirtualNode n = stack.back();
        stack.pop_back();
        if (!n->Has(vsExpanded) || n->Children.empty())
            continue;
        // Children are pushed only after their parent was expanded, in reverse, so the stack
        // yields them in display order. A branch below a collapsed node is not visited; its rows
        // are not on screen either.
        FView->setExpanded(IndexOf(n), true);
        for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it)
            if (!(*it)->Children.empty())
                stack.push_back(*it);
    }
    // The layout must run before the values are set. Until then the bars still have the range of
    // the collapsed tree and would cut the old position down.
    FView->doItemsLayout();
    FView->verticalScrollBar()->setValue(v);
    FView->horizontalScrollBar()->setValue(hv);
    // SyncHeader calls ResetView when the column counts differ. After the reset the header has the
    // model's count, so this call takes the other path and the two do not call each other without
    // end.
    SyncHeader();
}

// Any node repaints the whole viewport; nullptr does nothing.
void TBaseVirtualTree::InvalidateNode(PVirtualNode Node)
{
    if (Node)
        InvalidateView();
}

void TBaseVirtualTree::InvalidateView()
{
    // While an update is running (FUpdateCount above 0) no repaint is asked for here.
    if (FView && FUpdateCount == 0)
        FView->viewport()->update();
}

// ---------------------------------------------------------------- header

void TBaseVirtualTree::HeaderChanged()
{
    SyncHeader();
    InvalidateView();
}

void TBaseVirtualTree::SyncHeader()
{
    if (!FView)
        return;
    TVirtualTreeColumns* cols = FHeader->Columns();
    QHeaderView* h = FView->header();
    const int n = cols->Count();
    if (h->count() != std::max(1, n)) {
        ResetView();  // the model's column count changed
        return;
    }
    // The calls below make the header emit sectionResized and sectionMoved just as a user's drag
    // does. The flag keeps the handlers from writing those values back to the columns or reporting
    // them to the owner. It must be cleared before leaving.
    FInHeaderSync = true;
    TVTHeaderOptions o = FHeader->Options();
    h->setVisible(n > 0 && o.Contains(hoVisible));
    h->setStretchLastSection(n == 0);
    h->setSectionsMovable(o.Contains(hoDrag));
    h->setSectionsClickable(true);
    h->setFont(FHeader->Font()->ToQFont());
    for (int i = 0; i < n; ++i) {
        TVirtualTreeColumn* c = cols->Items(i);
        h->setSectionResizeMode(i, c->Options().Contains(coResizable) && o.Contains(hoColumnResize)
                                       ? QHeaderView::Interactive
                                       : QHeaderView::Fixed);
        h->setSectionHidden(i, !c->Visible());
        if (h->sectionSize(i) != c->Width())
            h->resizeSection(i, c->Width());
    }
    // Positions are filled from left to right, so those before p are already final. For the wanted
    // order 2, 0, 1 starting from 0, 1, 2, section 2 moves to place 0; the header then stands at
    // 2, 0, 1 and the next two rounds move nothing.
    for (int p = 0; p < n; ++p) {
        TColumnIndex c = cols->ColumnFromPosition(unsigned(p));
        if (c >= 0 && h->visualIndex(c) != p)
            h->moveSection(h->visualIndex(c), p);
    }
    if (n > 0)
        FView->setTreePosition(FHeader->MainColumn());
    TColumnIndex sc = FHeader->SortColumn();
    if (o.Contains(hoShowSortGlyphs) && sc >= 0 && sc < n) {
        h->setSortIndicatorShown(true);
        h->setSortIndicator(sc, FHeader->SortDirection() == sdAscending ? Qt::AscendingOrder
                                                                        : Qt::DescendingOrder);
    } else {
        h->setSortIndicatorShown(false);
    }
    if (n > 0)
        FModel->HeaderChanged(0, n - 1);
    FView->updateGeometry();
    FInHeaderSync = false;
}

void TBaseVirtualTree::HeaderSectionClicked(int logical)
{
    TVirtualTreeColumn* c = FHeader->Columns()->Items(logical);
    if (!c || !c->Options().Contains(coAllowClick))
        return;
    // The signal carries no mouse position, so it is read from the cursor and turned into the
    // header's coordinates.
    QPoint p = FView->header()->mapFromGlobal(QCursor::pos());
    OnHeaderClick(FHeader.get(), logical, mbLeft, KeyboardShiftState(), p.x(), p.y());
}

void TBaseVirtualTree::HeaderSectionResized(int logical, int size)
{
    if (FInHeaderSync)
        return;
    TVirtualTreeColumn* c = FHeader->Columns()->Items(logical);
    // A hidden section's reported size says nothing about the width the column should have when
    // shown again, so the stored width stays.
    if (!c || FView->header()->isSectionHidden(logical))
        return;
    // With MinWidth 50 and MaxWidth 200 a drag to 30 stores 50. The header is then set to 50 as
    // well, under FInHeaderSync, so the correction does not come back here and OnColumnResize is
    // told once.
    int w = std::max(c->MinWidth(), std::min(c->MaxWidth(), size));
    c->FWidth = w;
    if (w != size) {
        FInHeaderSync = true;
        FView->header()->resizeSection(logical, w);
        FInHeaderSync = false;
    }
    OnColumnResize(FHeader.get(), logical);
}

void TBaseVirtualTree::HeaderHandleDoubleClicked(int logical)
{
    TVirtualTreeColumn* c = FHeader->Columns()->Items(logical);
    if (!c || !FHeader->Options().Contains(hoDblClickResize) || !c->Options().Contains(coResizable))
        return;
    OnColumnDividerDblClick(FHeader.get(), logical);
}

void TBaseVirtualTree::ScrollBarMoved(bool vertical, int value)
{
    int& last = vertical ? FLastScrollY : FLastScrollX;
    // The delta says how the contents moved, not the bar: going from 40 to 100 reports -60, as the
    // rows went up. The last value is stored before the event, so a handler that scrolls again
    // starts from the right place.
    const int delta = last - value;
    last = value;
    if (delta != 0)
        OnScroll(this, vertical ? 0 : delta, vertical ? delta : 0);
}

void TBaseVirtualTree::HeaderSectionMoved(int logical, int, int)
{
    if (FInHeaderSync)
        return;
    TVirtualTreeColumns* cols = FHeader->Columns();
    QHeaderView* h = FView->header();
    TVirtualTreeColumn* moved = cols->Items(logical);
    if (moved && !moved->Options().Contains(coDraggable)) {
        // Qt has already moved the section by now, so a column that may not be dragged is put back
        // from the stored positions.
        SyncHeader();  // back where it was
        return;
    }
    // One move shifts the columns between the old and the new place too, so the positions are all
    // read again from the header.
    for (int i = 0; i < cols->Count(); ++i)
        cols->Items(i)->FPosition = unsigned(h->visualIndex(i));
    InvalidateView();
}

// ---------------------------------------------------------------- geometry

int TBaseVirtualTree::RowsTop() const { return ViewportOffset().Y; }

// The offset is the negated bar value: a view scrolled down by 120 pixels has OffsetY -120.
// SetOffsetY reverses the sign.
int TBaseVirtualTree::OffsetY() const { return FView ? -FView->verticalScrollBar()->value() : 0; }

void TBaseVirtualTree::SetOffsetY(int y)
{
    if (FView)
        FView->verticalScrollBar()->setValue(-y);
}

PVirtualNode TBaseVirtualTree::TopNode() const
{
    return FView ? NodeOfRow(FView->indexAt(QPoint(1, 1))) : nullptr;
}

void TBaseVirtualTree::SetTopNode(PVirtualNode Node)
{
    if (FView && Node && Node != FRoot)
        FView->scrollTo(IndexOf(Node), QAbstractItemView::PositionAtTop);
}

PVirtualNode TBaseVirtualTree::GetNodeAt(int X, int Y) const
{
    return FView ? NodeOfRow(FView->indexAt(QPoint(X, Y))) : nullptr;
}

// Lays out one cell from left to right with x as the running edge: check box, picture, then what
// is left as Content. Painting and hit testing both use it, so a click lands on what was drawn.
// The node must have been validated before.
TVTCellLayout TBaseVirtualTree::LayoutIn(const TRect& Cell, PVirtualNode Node, TColumnIndex Column)
{
    TVTCellLayout l;
    l.Cell = Cell;
    const int h = Cell.Height();
    const bool main = IsMainColumn(Column);
    TVirtualTreeColumn* col = FHeader->Columns()->Items(Column);
    // For a main column cell from 20 to 200, 18 high, the check box takes 22 to 35 and starts 2
    // below the top. A 16 wide picture then takes 38 to 54, and Content runs from 56 to 200.
    int x = Cell.Left + (main ? 2 : (col ? col->Margin() : FMargin));
    if (main && FPaintOptions.Contains(toShowButtons) &&
        (FPaintOptions.Contains(toShowRoot) || Node->Parent != FRoot) &&
        (Node->Has(vsHasChildren) || !Node->Children.empty())) {
        // The button lies left of the cell, in the last slot of the indentation. With Cell.Left 40
        // and FIndent 20 the centre is 30 and the button covers 26 to 35, right edge excluded.
        // PaintIndent draws a button of the same size, so changes belong in both.
        int cx = Cell.Left - FIndent + FIndent / 2, cy = Cell.Top + h / 2;
        l.Button = Rect(cx - 4, cy - 4, cx + 5, cy + 5);
    }
    if (main && FMiscOptions.Contains(toCheckSupport) && Node->CheckType != ctNone) {
        l.Check = Bounds(x, Cell.Top + (h - 13) / 2, 13, 13);
        x += 13 + 3;
    }
    if (FImages) {
        bool ghosted = false;
        // The index starts at -1, so when the callback supplies no picture Image stays empty and
        // the text moves up to its place.
        int idx = -1;
        Guard([&] { idx = DoGetImageIndex(Node, ikNormal, Column, ghosted); });
        if (idx >= 0 && idx < FImages->Count()) {
            l.Image = Bounds(x, Cell.Top + (h - FImages->Height()) / 2, FImages->Width(), FImages->Height());
            x += FImages->Width() + 2;
        }
    }
    // In a column narrower than its check box and picture, the left edge stops at the cell's right
    // edge, giving an empty rectangle and not an inverted one.
    l.Content = Rect(std::min(x, Cell.Right), Cell.Top, Cell.Right, Cell.Bottom);
    return l;
}

TVTCellLayout TBaseVirtualTree::CellLayout(PVirtualNode Node, TColumnIndex Column)
{
    if (!FView || !Node || Node == FRoot || !IsVisibleNode(Node) || ViewStale())
        return {};
    QRect r = FView->visualRect(IndexOf(Node, Column));
    if (r.isEmpty())
        return {};
    // LayoutIn reads the check type and the children flag, which the node's initialisation sets.
    ValidateNode(Node);
    return LayoutIn(FromQRect(r), Node, Column);
}

void TBaseVirtualTree::GetHitTestInfoAt(int X, int Y, THitInfo& HitInfo)
{
    HitInfo = THitInfo{};
    if (!FView) {
        HitInfo.HitPositions << hiNowhere;
        return;
    }
    QModelIndex idx = FView->indexAt(QPoint(X, Y));
    PVirtualNode n = NodeOfRow(idx);
    // The header's lookup answers -1 to the right of the last section. With columns present that
    // becomes InvalidColumn; a tree without columns reports NoColumn at any X.
    TColumnIndex col = FHeader->Columns()->Count() == 0 ? NoColumn : FView->header()->logicalIndexAt(X);
    HitInfo.HitColumn = col == -1 && FHeader->Columns()->Count() > 0 ? InvalidColumn : col;
    if (!n) {
        HitInfo.HitPositions << hiNowhere;
        if (Y < 0) HitInfo.HitPositions << hiAbove;
        return;
    }
    HitInfo.HitNode = n;
    HitInfo.HitPositions << hiOnItem;
    TVTCellLayout l = CellLayout(n, col < 0 ? NoColumn : col);
    // The row was hit beyond the last column. There is no cell to take apart, so it counts as
    // right of the item.
    if (FHeader->Columns()->Count() > 0 && col < 0) {
        HitInfo.HitPositions << hiOnItemRight;
        return;
    }
    TPoint p{X, Y};
    // The order matters: the button lies inside the indentation, so it is tested before the
    // general check for X left of the cell.
    if (l.Button.Contains(p))
        HitInfo.HitPositions << hiOnItemButton;
    else if (X < l.Cell.Left)
        HitInfo.HitPositions << hiOnItemIndent;
    else if (l.Check.Contains(p))
        HitInfo.HitPositions << hiOnItemCheckbox;
    else if (l.Image.Contains(p))
        HitInfo.HitPositions << hiOnNormalIcon;
    else if (X >= l.Content.Left) {
        // The label is as wide as the text plus a margin on both sides, not as wide as the cell.
        // With Content from 56, a text of 60 and a margin of 4 it ends at 124; from there on the
        // hit is hiOnItemRight.
        int w = 0;
        Guard([&] { w = DoGetContentWidth(n, col); });
        if (X < l.Content.Left + w + 2 * FTextMargin)
            HitInfo.HitPositions << hiOnItemLabel;
        else
            HitInfo.HitPositions << hiOnItemRight;
    } else {
        HitInfo.HitPositions << hiOnItemLeft;
    }
}

TRect TBaseVirtualTree::GetDisplayRect(PVirtualNode Node, TColumnIndex Column, bool TextOnly)
{
    TVTCellLayout l = CellLayout(Node, Column);
    if (l.Cell.IsEmpty())
        return {};
    if (!TextOnly) {
        TRect r = l.Cell;
        // Without a particular column the rectangle covers the full row, from 0 over the
        // indentation to at least the client's right edge.
        if (FHeader->Columns()->Count() == 0 || Column < 0) {
            r.Left = 0;
            r.Right = std::max(r.Right, ClientWidth());
        }
        return r;
    }
    int w = 0;
    Guard([&] { w = DoGetContentWidth(Node, Column); });
    TRect r = l.Content;
    r.Right = std::min(l.Cell.Right, r.Left + w + 2 * FTextMargin);
    return r;
}

// ---------------------------------------------------------------- painting

void TBaseVirtualTree::PaintIndent(TCanvas* C, const TRect& R, PVirtualNode Node)
{
    C->Brush->Style = bsSolid;
    C->Brush->Color = FColor;
    C->FillRect(R);
    if (!Node || FIndent <= 0)
        return;
    ValidateNode(Node);  // the row's button depends on what its init says
    // The node's ancestors from the top, one slot of the indentation each.
    std::vector<PVirtualNode> chain;
    // The chain runs from the node up to its top-level ancestor and is then reversed, so entry k
    // belongs to level k.
    for (PVirtualNode n = Node; n && n != FRoot; n = n->Parent)
        chain.push_back(n);
    std::reverse(chain.begin(), chain.end());
    const bool showRoot = FPaintOptions.Contains(toShowRoot);
    // Without toShowRoot the top level has no slot, so its ancestor is skipped. A third-level node
    // then has two slots, and three with the option.
    size_t first = showRoot ? 0 : 1;
    const int midY = R.Top + R.Height() / 2;
    const bool styled = StyledLook(this);
    for (size_t k = first; k < chain.size(); ++k) {
        PVirtualNode a = chain[k];
        int slotLeft = R.Left + int(k - first) * FIndent;
        int midX = slotLeft + FIndent / 2;
        bool last = a == Node;
        // Whether siblings follow below decides if the vertical line goes on past this row.
        bool more = a->Index + 1 < a->Parent->ChildCount();
        if (FPaintOptions.Contains(toShowTreeLines) && !styled) {
            // An ancestor's slot gets a full line while that ancestor has siblings still to come,
            // and stays empty otherwise.
            if (!last) {
                if (more)
                    DottedV(C, midX, R.Top, R.Bottom, clBtnShadow);
            } else {
                // The first top-level node has nothing above it, so its line starts in the middle.
                // A last child's line stops there; the + 1 includes the middle pixel, as the lower
                // bound is exclusive.
                bool fromTop = a->Parent != FRoot || a->Index > 0;
                DottedV(C, midX, fromTop ? R.Top : midY, more ? R.Bottom : midY + 1, clBtnShadow);
                DottedH(C, midX, slotLeft + FIndent, midY, clBtnShadow);
            }
        }
        if (last && FPaintOptions.Contains(toShowButtons) &&
            (Node->Has(vsHasChildren) || !Node->Children.empty())) {
            TRect b = Rect(midX - 4, midY - 4, midX + 5, midY + 5);
            if (styled) {
                QStyleOption so;
                so.rect = ToQRect(Rect(slotLeft, R.Top, slotLeft + FIndent, R.Bottom));
                so.state = QStyle::State_Children | QStyle::State_Enabled |
                           (Node->Has(vsExpanded) ? QStyle::State_Open : QStyle::State_None);
                so.palette = FView ? FView->palette() : QApplication::palette();
                QApplication::style()->drawPrimitive(QStyle::PE_IndicatorBranch, &so, C->Painter(), FView);
            } else {
                C->Brush->Color = clWindow;
                C->FillRect(b);
                C->Brush->Color = clBtnShadow;
                C->FrameRect(b);
                C->Pen->Color = clWindowText;
                C->Pen->Style = psSolid;
                C->Pen->Width = 1;
                C->MoveTo(b.Left + 2, midY);
                C->LineTo(b.Right - 2, midY);
                // The horizontal stroke is there in both states. The vertical one makes a minus
                // into a plus for a collapsed node.
                if (!Node->Has(vsExpanded)) {
                    C->MoveTo(midX, b.Top + 2);
                    C->LineTo(midX, b.Bottom - 2);
                }
            }
        }
    }
}

void TBaseVirtualTree::PaintCell(TCanvas* C, const TRect& CellRect, PVirtualNode Node, TColumnIndex Column, bool)
{
    if (!Node)
        return;
    ValidateNode(Node);
    // An open editor takes the focus away from the view, but the tree still counts as focused, so
    // the selection keeps its colour while editing.
    const bool treeFocused = FView && (FView->hasFocus() || (FEditor && FEditor->hasFocus()));
    const bool selected = Node->Has(vsSelected) && !FPaintOptions.Contains(toAlwaysHideSelection) &&
                          !(FPaintOptions.Contains(toHideSelection) && !treeFocused);
    // The canvas is shared by the cells, so font, pen and brush are set afresh and do not carry
    // over from the cell before or its handlers.
    C->Font->Assign(*FFont);
    C->Pen->Style = psSolid;
    C->Pen->Width = 1;
    C->Brush->Style = bsSolid;
    C->Brush->Color = FColor;
    C->FillRect(CellRect);
    // The handler draws on the plain background, below the rest of the cell. A full-row selection
    // is filled afterwards and covers what it drew.
    Guard([&] { OnBeforeCellPaint(this, C, Node, Column, CellRect); });
    TVTCellLayout l = LayoutIn(CellRect, Node, Column);
    if (selected && FSelectionOptions.Contains(toFullRowSelect)) {
        C->Brush->Style = bsSolid;
        C->Brush->Color = treeFocused ? clHighlight : FUnfocusedSelectionColor;
        C->FillRect(CellRect);
    }
    if (!l.Check.IsEmpty()) {
        if (StyledLook(this)) {
            QStyleOptionButton so;
            so.rect = ToQRect(l.Check);
            so.state = QStyle::State_Enabled |
                       (IsCheckedState(Node->CheckState) ? QStyle::State_On
                        : IsMixedState(Node->CheckState) ? QStyle::State_NoChange
                                                         : QStyle::State_Off);
            QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &so, C->Painter(), FView);
        } else {
            PaintClassicCheck(C, l.Check, Node->CheckState, !Node->Has(vsDisabled));
        }
    }
    if (!l.Image.IsEmpty() && FImages) {
        bool ghosted = false;
        int idx = -1;
        // The layout kept only the picture's place, so the index and the ghosted flag are asked
        // for again here.
        Guard([&] { idx = DoGetImageIndex(Node, ikNormal, Column, ghosted); });
        FImages->Draw(C, l.Image.Left, l.Image.Top, idx, !ghosted && !Node->Has(vsDisabled));
    }
    TVTPaintInfo pi{C, Node, Column, CellRect, l.Content};
    // This step may change the content rectangle in pi, so DoPaintContent works from pi and not
    // from l. The font is set back afterwards in case the step changed it.
    DoBeforeCellContentPaint(pi);
    C->Font->Assign(*FFont);
    DoPaintContent(pi, selected, treeFocused);
    if (FPaintOptions.Contains(toShowHorzGridLines) || FPaintOptions.Contains(toShowVertGridLines)) {
        C->Pen->Color = FGridLineColor;
        C->Pen->Style = psSolid;
        if (FPaintOptions.Contains(toShowHorzGridLines)) {
            // Right and bottom are exclusive, so the grid lines lie on the last pixel inside the
            // cell. They come after the content and stay visible over a selection.
            C->MoveTo(CellRect.Left, CellRect.Bottom - 1);
            C->LineTo(CellRect.Right, CellRect.Bottom - 1);
        }
        if (FPaintOptions.Contains(toShowVertGridLines) && FHeader->Columns()->Count() > 0) {
            C->MoveTo(CellRect.Right - 1, CellRect.Top);
            C->LineTo(CellRect.Right - 1, CellRect.Bottom);
        }
    }
    Guard([&] { OnAfterCellPaint(this, C, Node, Column, CellRect); });
}

// The base draws no content; TVirtualStringTree overrides this to draw its texts.
void TBaseVirtualTree::DoPaintContent(TVTPaintInfo&, bool, bool) {}

// ---------------------------------------------------------------- messages

void TBaseVirtualTree::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CM_HINTSHOW: {
        // The hint data comes as a pointer in LParam and is filled in place. The message ends here
        // and is not passed to the base class.
        auto* info = reinterpret_cast<THintInfo*>(Message.LParam);
        if (info)
            DoHintShow(*info);
        Message.Result = 0;
        return;
    }
    case WM_SIZE:
        DoResize();
        break;
    // The selection's colour, and with toHideSelection whether it shows at all, depends on the
    // focus, so the cells are painted again.
    case WM_KILLFOCUS:
    case WM_SETFOCUS:
        InvalidateView();
        break;
    default:
        break;
    }
    TWinControl::WndProc(Message);
}

// Mouse and keys are the tree's own: the Qt view only scrolls (the wheel)
// and moves the focus on (Tab).
void TBaseVirtualTree::DefaultHandler(TMessage& Message)
{
    const uint32_t m = Message.Msg;
    if (m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK)
        return;
    // Keys pass on (a key that passes makes its character), and the view
    // itself ignores them.
    TWinControl::DefaultHandler(Message);
}

void TBaseVirtualTree::HandleClickOnNode(PVirtualNode Node, TShiftState Shift, TMouseButton Button)
{
    const bool multi = FSelectionOptions.Contains(toMultiSelect);
    // Relies on FMouseDownHit, which MouseDown fills before it calls this method. Without
    // toExtendedFocus the focus goes to the main column whichever cell was clicked.
    TColumnIndex col = FSelectionOptions.Contains(toExtendedFocus) && FMouseDownHit.HitColumn > InvalidColumn
                           ? FMouseDownHit.HitColumn
                           : FHeader->MainColumn();
    if (Button != mbLeft) {
        // A right click on a node that is already selected leaves a multiple selection alone, so a
        // menu can act on the whole of it.
        if (Button == mbRight && FSelectionOptions.Contains(toRightClickSelect) && !Selected(Node)) {
            ClearSelection();
            SetSelected(Node, true);
            FRangeAnchor = Node;
        }
        ChangeFocus(Node, col);
        return;
    }
    if (multi && Shift.Contains(ssCtrl)) {
        SetSelected(Node, !Selected(Node));
        FRangeAnchor = Node;
    } else if (multi && Shift.Contains(ssShift) && FRangeAnchor) {
        // The anchor stays where it is, so with the anchor on row 3, Shift clicks on row 7 and
        // then on row 5 both start their range at row 3.
        SelectRange(FRangeAnchor, Node);
    } else {
        // A click on the one selected node changes nothing, which avoids clearing and setting the
        // same selection again.
        if (!Selected(Node) || FSelectedCount > 1) {
            ClearSelection();
            SetSelected(Node, true);
        }
        FRangeAnchor = Node;
    }
    ChangeFocus(Node, col);
}

void TBaseVirtualTree::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    FSearchBuffer.clear();
    // The edit is ended and the focus taken before the hit test, so the test sees the tree as
    // these steps leave it.
    if (IsEditing())
        EndEditNode();
    if (CanFocus() && !Focused())
        SetFocus();
    // The second press of a double click keeps the hit of the first one. DblClick and MouseUp
    // decide by that stored hit.
    if (!Shift.Contains(ssDouble)) {
        GetHitTestInfoAt(X, Y, FMouseDownHit);
        FMouseDownNode = FMouseDownHit.HitNode;
        PVirtualNode n = FMouseDownNode;
        THitPositions hp = FMouseDownHit.HitPositions;
        if (n && Button == mbLeft && hp.Contains(hiOnItemButton)) {
            ToggleNode(n);
        } else if (n && Button == mbLeft && hp.Contains(hiOnItemCheckbox)) {
            if (FMiscOptions.Contains(toCheckSupport))
                ToggleCheck(n);
            // The member is read again rather than the local n, so a change made to it while
            // ToggleCheck ran its handlers counts here.
            if (FMouseDownNode)
                ChangeFocus(FMouseDownNode, FHeader->MainColumn());
        } else if (n && !hp.Contains(hiOnItemIndent)) {
            HandleClickOnNode(n, Shift, Button);
        } else if (!n && Button == mbLeft && !Shift.Contains(ssCtrl) &&
                   !FSelectionOptions.Contains(toAlwaysSelectNode)) {
            ClearSelection();
        }
    }
    TWinControl::MouseDown(Button, Shift, X, Y);
}

void TBaseVirtualTree::MouseMove(TShiftState Shift, int X, int Y)
{
    if (FPaintOptions.Contains(toHotTrack)) {
        PVirtualNode n = GetNodeAt(X, Y);
        if (n != FHotNode) {
            FHotNode = n;
            InvalidateView();
        }
    }
    TWinControl::MouseMove(Shift, X, Y);
}

void TBaseVirtualTree::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // Editing starts on release, and only if the press hit the label and the pointer is still over
    // the same, focused node. A press that slides to another row does not open the editor.
    if (Button == mbLeft && FMouseDownNode && FMiscOptions.Contains(toEditable) &&
        FMiscOptions.Contains(toEditOnClick) && FMouseDownHit.HitPositions.Contains(hiOnItemLabel) &&
        GetNodeAt(X, Y) == FMouseDownNode && FMouseDownNode == FFocusedNode)
        EditNode(FMouseDownNode, FFocusedColumn);
    TWinControl::MouseUp(Button, Shift, X, Y);
}

void TBaseVirtualTree::DblClick()
{
    PVirtualNode n = FMouseDownNode;
    THitPositions hp = FMouseDownHit.HitPositions;
    // The button and the check box already acted on the press, so a double click there does no
    // more. Elsewhere editing goes before expanding when both options are set.
    if (n && !hp.Contains(hiOnItemButton) && !hp.Contains(hiOnItemCheckbox)) {
        if (FMiscOptions.Contains(toEditable) && FMiscOptions.Contains(toEditOnDblClick))
            EditNode(n, FFocusedColumn);
        else if (FMiscOptions.Contains(toToggleOnDblClick) && HasChildren(n))
            ToggleNode(n);
    }
    TWinControl::DblClick();
}

void TBaseVirtualTree::KeyDown(uint16_t& Key, TShiftState Shift)
{
    // The owner's handler runs first and can take the key by setting it to 0.
    TWinControl::KeyDown(Key, Shift);
    if (Key == 0)
        return;
    PVirtualNode f = FFocusedNode;
    PVirtualNode to = nullptr;
    bool handled = true;
    const int rowH = std::max(1, FDefaultNodeHeight);
    // One row less than fits, so a row of the old page stays in sight: a client height of 200 with
    // rows of 18 gives 11 - 1 = 10. It is at least 1, so the keys still move in a very low tree.
    const int page = std::max(1, ClientHeight() / rowH - 1);
    switch (Key) {
    case VK_DOWN: to = f ? GetNextVisible(f) : GetFirst(); break;
    case VK_UP: to = f ? GetPreviousVisible(f) : GetFirst(); break;
    case VK_HOME: to = GetFirst(); break;
    case VK_END: to = GetLastVisible(); break;
    case VK_NEXT:
    case VK_PRIOR:
        to = f ? f : GetFirst();
        for (int i = 0; i < page && to; ++i) {
            PVirtualNode nx = Key == VK_NEXT ? GetNextVisible(to) : GetPreviousVisible(to);
            // Near either end the walk stops at the last row it reached instead of failing.
            if (!nx)
                break;
            to = nx;
        }
        break;
    case VK_LEFT:
        // Left first collapses an expanded node and moves to the parent on the next press; a
        // top-level node stays. Right mirrors this with expanding and the first child.
        if (f && Expanded(f))
            SetExpanded(f, false);
        else if (f && f->Parent != FRoot)
            to = f->Parent;
        break;
    case VK_RIGHT:
        if (f && !Expanded(f) && HasChildren(f))
            SetExpanded(f, true);
        else if (f && Expanded(f))
            to = GetFirstChild(f);
        break;
    case VK_ADD:
        if (f) SetExpanded(f, true);
        break;
    case VK_SUBTRACT:
        if (f) SetExpanded(f, false);
        break;
    case VK_MULTIPLY:
        if (f) FullExpand(f);
        break;
    case VK_SPACE:
        // A space inside a type-ahead text belongs to the text.
        if (FIncrementalSearch != isNone && !FSearchBuffer.empty() &&
            int64_t(GetTickCount64()) - FLastSearchTick <= FSearchTimeout)
            handled = false;
        else if (f && FMiscOptions.Contains(toCheckSupport) && f->CheckType != ctNone)
            ToggleCheck(f);
        else
            handled = false;
        break;
    case VK_F1 + 1:  // F2
        if (f)
            EditNode(f, FFocusedColumn);
        break;
    default:
        handled = false;
        break;
    }
    if (to) {
        FSearchBuffer.clear();
        const bool multi = FSelectionOptions.Contains(toMultiSelect);
        // Shift selects from the anchor, which is set to the old focused node if there was none.
        // Ctrl in a multiple selection moves the focus alone; otherwise the target becomes the
        // sole selected node and the new anchor.
        if (multi && Shift.Contains(ssShift)) {
            if (!FRangeAnchor)
                FRangeAnchor = f ? f : to;
            SelectRange(FRangeAnchor, to);
        } else if (!(multi && Shift.Contains(ssCtrl))) {
            ClearSelection();
            SetSelected(to, true);
            FRangeAnchor = to;
        }
        ChangeFocus(to, FFocusedColumn);
    }
    // A key set to 0 counts as used. Keys left as they are can go on to make their character,
    // which type-ahead needs in KeyPress.
    if (handled)
        Key = 0;
}

void TBaseVirtualTree::KeyPress(char& Key)
{
    TWinControl::KeyPress(Key);
    if (Key == 0 || FIncrementalSearch == isNone)
        return;
    // Windows-1251 letters lie above 127 and are negative in a signed char: code 192 would read as
    // -64 and fail the test for 32 and above.
    unsigned char c = static_cast<unsigned char>(Key);
    if (c >= 32 || Key == '\b') {
        if (c == ' ' && FSearchBuffer.empty())
            return;  // a space alone toggles a check box, it starts no search
        TypeAhead(Key);
        Key = 0;
    }
}

// ---------------------------------------------------------------- drag over the tree

void TBaseVirtualTree::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept)
{
    TPoint off = ViewportOffset();
    // Drag positions count from the control's corner, hit testing from the viewport's, so the
    // frame and header are taken off first. The inherited call still gets the original X and Y.
    int vx = X - off.X, vy = Y - off.Y;
    if (State == dsDragLeave) {
        FDropTargetNode = nullptr;
        FAutoScrollY = 0;
        if (FAutoScrollTimer)
            FAutoScrollTimer->stop();
    } else {
        PVirtualNode n = GetNodeAt(vx, vy);
        if (n != FDropTargetNode) {
            FDropTargetNode = n;
            InvalidateView();
        }
        DoAutoScroll(vx, vy);
    }
    TWinControl::DragOver(Source, X, Y, State, Accept);
}

void TBaseVirtualTree::DoAutoScroll(int, int Y)
{
    if (!FAutoOptions.Contains(toAutoScroll) || !FAutoScrollTimer)
        return;
    // With rows of 18 the edge zone is 9 pixels. In a client height of 200, Y below 9 scrolls up
    // and Y from 191 on scrolls down; in between the timer stops.
    const int edge = std::max(8, FDefaultNodeHeight / 2);
    int h = ClientHeight();
    FAutoScrollY = Y < edge ? -1 : Y >= h - edge ? 1 : 0;
    if (FAutoScrollY == 0)
        FAutoScrollTimer->stop();
    else if (!FAutoScrollTimer->isActive())
        FAutoScrollTimer->start(std::max(1, FAutoScrollInterval) * 50);
}

void TBaseVirtualTree::AutoScrollStep()
{
    if (!FView || FAutoScrollY == 0) {
        if (FAutoScrollTimer)
            FAutoScrollTimer->stop();
        return;
    }
    QScrollBar* sb = FView->verticalScrollBar();
    // One row per tick; the scroll bar itself keeps the value within its range.
    sb->setValue(sb->value() + FAutoScrollY * FDefaultNodeHeight);
}

void TBaseVirtualTree::DragDrop(TObject* Source, int X, int Y)
{
    // Scrolling stops before the drop handler runs, so the rows do not move under it. The drop
    // target is cleared only afterwards, so the handler can still read it.
    if (FAutoScrollTimer)
        FAutoScrollTimer->stop();
    FAutoScrollY = 0;
    TWinControl::DragDrop(Source, X, Y);
    FDropTargetNode = nullptr;
    InvalidateView();
}

void TBaseVirtualTree::DoEndDrag(TObject* Target, int X, int Y)
{
    if (FAutoScrollTimer)
        FAutoScrollTimer->stop();
    FAutoScrollY = 0;
    FDropTargetNode = nullptr;
    TWinControl::DoEndDrag(Target, X, Y);
}

// ---------------------------------------------------------------- string tree

TVirtualStringTree::TVirtualStringTree(TComponent* AOwner)
    : TBaseVirtualTree(AOwner), FMeasureCanvas(std::make_unique<TCanvas>())
{
}

std::string TVirtualStringTree::Text(PVirtualNode Node, TColumnIndex Column)
{
    std::string s;
    if (!Node || Node == FRoot)
        return s;
    // The node is initialised before the owner is asked for its text. The tree stores no text
    // itself: the string comes from OnGetText at each call and stays empty if nothing fills it.
    ValidateNode(Node);
    Guard([&] { OnGetText(this, Node, Column, ttNormal, s); });
    return s;
}

std::string TVirtualStringTree::StaticText(PVirtualNode Node, TColumnIndex Column)
{
    std::string s;
    if (!Node || Node == FRoot)
        return s;
    ValidateNode(Node);
    Guard([&] { OnGetText(this, Node, Column, ttStatic, s); });
    return s;
}

// Sets the default font first, then the colour for selected or disabled nodes, and calls
// OnPaintText last, so the handler's choice wins. Measuring and painting both go through here, so
// a bold text is also measured in bold.
void TVirtualStringTree::PrepareTextFont(TCanvas* C, PVirtualNode Node, TColumnIndex Column,
                                         TVTTextType Type, bool SelectedFocused)
{
    C->Font->Assign(*FFont);
    if (SelectedFocused)
        C->Font->SetColor(clHighlightText);
    else if (Node->Has(vsDisabled))
        C->Font->SetColor(clGrayText);
    Guard([&] { OnPaintText(this, C, Node, Column, Type); });
}

int TVirtualStringTree::GetNodeTextWidth(PVirtualNode Node, TColumnIndex Column, TVTTextType Type)
{
    if (!Node || Node == FRoot)
        return 0;
    std::string s = Type == ttNormal ? Text(Node, Column) : StaticText(Node, Column);
    if (s.empty())
        return 0;
    // Measuring has its own canvas, so the width can be asked for in the middle of painting
    // without changing the font on the canvas being painted. The margins are not included; callers
    // add them.
    PrepareTextFont(FMeasureCanvas.get(), Node, Column, Type, false);
    return FMeasureCanvas->TextWidth(s);
}

int TVirtualStringTree::DoGetContentWidth(PVirtualNode Node, TColumnIndex Column)
{
    return GetNodeTextWidth(Node, Column, ttNormal);
}

void TVirtualStringTree::DoPaintContent(TVTPaintInfo& PI, bool Selected, bool Focused)
{
    TCanvas* C = PI.Canvas;
    PVirtualNode n = PI.Node;
    const bool main = IsMainColumn(PI.Column);
    const bool fullRow = FSelectionOptions.Contains(toFullRowSelect);
    std::string text = Text(n, PI.Column);
    // The highlight colour for text is used only where a highlighted background lies behind it: in
    // the main column, or in the whole row with toFullRowSelect.
    PrepareTextFont(C, n, PI.Column, ttNormal, Selected && Focused && (main || fullRow));
    TRect r = PI.ContentRect;
    if (r.IsEmpty())
        return;
    TRect tr = Rect(r.Left + FTextMargin, r.Top, r.Right - FTextMargin, r.Bottom);
    unsigned align = DT_LEFT;
    if (TVirtualTreeColumn* col = FHeader->Columns()->Items(PI.Column)) {
        if (col->Alignment() == taRightJustify) align = DT_RIGHT;
        else if (col->Alignment() == taCenter) align = DT_CENTER;
    }
    // Of the normal and the static text the shorter stays whole: a count
    // behind a long name keeps its digits and the name is shortened; a long
    // text behind a short name (a notice's body behind its subject) is
    // shortened behind the whole name.
    const std::string st = ShowsStaticText(PI.Column) ? StaticText(n, PI.Column) : std::string();
    const int sw = st.empty() ? 0 : GetNodeTextWidth(n, PI.Column, ttStatic);
    const int fullW = text.empty() ? 0 : C->TextWidth(text);
    // With 120 pixels of room, a name of 100, a static text of 30 and a margin of 4, the static
    // text stays whole and the name gets 120 - 30 - 8 = 82. With the widths swapped the name keeps
    // its 30 and the static text is shortened into the 82 behind it.
    const bool keepStatic = sw > 0 && sw <= fullW;
    TRect nr = tr;
    if (keepStatic)
        nr.Right = std::max(tr.Left, tr.Right - sw - 2 * FTextMargin);
    const int tw = std::min(fullW, std::max(0, nr.Width()));
    // The selection box closes around the text as drawn, after shortening, and not around the
    // whole cell. The drop frame and the focus rectangle use it too.
    TRect sel = Rect(r.Left, r.Top, std::min(r.Right, r.Left + tw + 2 * FTextMargin), r.Bottom);
    if (Selected && main && !fullRow) {
        C->Brush->Style = bsSolid;
        C->Brush->Color = Focused ? clHighlight : FUnfocusedSelectionColor;
        C->FillRect(sel);
    }
    if (n == FDropTargetNode && main) {
        C->Brush->Style = bsSolid;
        C->Brush->Color = clHighlight;
        C->FrameRect(sel);
    }
    C->Brush->Style = bsClear;
    if (!text.empty() && nr.Right > nr.Left) {
        unsigned flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align;
        if (OnShortenString.Assigned() && fullW > nr.Width()) {
            std::string shortened = text;
            bool done = false;
            Guard([&] { OnShortenString(this, C, n, PI.Column, text, nr.Width(), shortened, done); });
            // When the handler reports done its text is drawn as it is, so the ellipsis flag comes
            // off and no second shortening follows.
            if (done) {
                text = shortened;
                flags &= ~DT_END_ELLIPSIS;
            }
        }
        C->DrawText(text, nr, flags);
    }
    if (!st.empty()) {
        // This changes the canvas's font, so it must come after the name is drawn. False is passed
        // for the selection, so static text keeps its normal colour on a selected row.
        PrepareTextFont(C, n, PI.Column, ttStatic, false);
        // Behind the name; a static text kept whole where the name was
        // shortened, at the cell's end.
        int left = tr.Left + tw + 2 * FTextMargin;
        // In the example of 120 pixels, the name's end gives 82 + 8 = 90 and the cell's end gives
        // 120 - 30 = 90, so the static text starts at 90.
        if (keepStatic)
            left = std::min(left, std::max(tr.Left, tr.Right - sw));
        TRect sr = Rect(left, r.Top, tr.Right, r.Bottom);
        C->Brush->Style = bsClear;
        if (sr.Right > sr.Left)
            C->DrawText(st, sr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    bool focusCell = n == FFocusedNode && Focused &&
                     (PI.Column == FFocusedColumn || (main && FFocusedColumn < 0)) && !IsEditing();
    // Brush and font colours are fixed here, as the texts before may have left other ones on the
    // canvas.
    if (focusCell) {
        C->Brush->Style = bsSolid;
        C->Brush->Color = clWhite;
        C->Font->SetColor(clBlack);
        C->DrawFocusRect(fullRow ? PI.CellRect : sel);
    }
}

int TVirtualStringTree::DoIncrementalSearch(PVirtualNode Node, const std::string& Text)
{
    if (OnIncrementalSearch.Assigned())
        return TBaseVirtualTree::DoIncrementalSearch(Node, Text);
    TColumnIndex col = FFocusedColumn >= 0 && FFocusedColumn < FHeader->Columns()->Count()
                           ? FFocusedColumn
                           : FHeader->MainColumn();
    std::string s;
    OnGetText(this, Node, col, ttNormal, s);
    // 0 means the node's text starts with the typed one, anything else means no match. An assigned
    // OnIncrementalSearch takes over the comparison in the base method.
    return StartsTextCp1251(s, Text) ? 0 : 1;
}

std::string TVirtualStringTree::DoGetEditText(PVirtualNode Node, TColumnIndex Column)
{
    return Text(Node, Column);
}

void TVirtualStringTree::DoSetEditText(PVirtualNode Node, TColumnIndex Column, const std::string& Text)
{
    // The new text is just handed to the owner, who has to store it; the next OnGetText call
    // decides what the tree shows.
    OnNewText(this, Node, Column, Text);
}

void TVirtualStringTree::DoHintShow(THintInfo& Info)
{
    TPoint off = ViewportOffset();
    int x = Info.CursorPos.X - off.X, y = Info.CursorPos.Y - off.Y;
    THitInfo hit;
    GetHitTestInfoAt(x, y, hit);
    PVirtualNode n = hit.HitNode;
    if (!n)
        return;
    TColumnIndex col = hit.HitColumn == InvalidColumn ? NoColumn : hit.HitColumn;
    TRect row = GetDisplayRect(n, col, false);
    // The rectangle comes in viewport coordinates and goes back to the control's, the system
    // CursorPos was given in.
    row.Offset(off.X, off.Y);
    Info.CursorRect = row;
    switch (FHintMode) {
    case hmHint:
    case hmHintAndDefault: {
        std::string h;
        Guard([&] { OnGetHint(this, n, col, h); });
        // In hmHintAndDefault an empty answer leaves the hint text that was already there. In
        // hmHint the empty answer replaces it.
        if (!h.empty() || FHintMode == hmHint)
            Info.HintStr = h;
        break;
    }
    case hmTooltip: {
        if (IsTextCut(n, col))
            Info.HintStr = Text(n, col);
        else
            Info.HintStr.clear();
        break;
    }
    default:
        break;
    }
}

bool TVirtualStringTree::IsTextCut(PVirtualNode Node, TColumnIndex Column)
{
    TVTCellLayout l = CellLayout(Node, Column);
    TVTPaintInfo pi{nullptr, Node, Column, l.Cell, l.Content};
    // The step before painting is run here too, since it may narrow the content rectangle. Its
    // paint info has no canvas, so code reached from it must cope with nullptr.
    DoBeforeCellContentPaint(pi);
    int need = GetNodeTextWidth(Node, Column) + 2 * FTextMargin;
    if (ShowsStaticText(Column)) {
        if (const int sw = GetNodeTextWidth(Node, Column, ttStatic); sw > 0)
            need += sw + 2 * FTextMargin;
    }
    // A name of 60 and a static text of 30 with a margin of 4 need 68 + 38 = 106, so they count as
    // cut in a content width of 100 and the tooltip shows.
    return need > pi.ContentRect.Width();
}

bool TVirtualStringTree::ShowsStaticText(TColumnIndex Column) const
{
    if (!FPaintOptions.Contains(toShowStaticText))
        return false;
    TVirtualTreeColumn* col = FHeader->Columns()->Items(Column);
    // Static text is placed behind a name that starts at the left, so centred and right-justified
    // columns go without it. A tree without columns counts as left-justified.
    return !col || col->Alignment() == taLeftJustify;
}
