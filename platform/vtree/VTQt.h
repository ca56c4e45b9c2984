#pragma once
// The Qt side of the virtual tree: a model over our nodes, the tree view
// that lays out uniform rows and paints the indentation, and the delegate
// that paints each cell through the tree's paint path. Private to
// platform/vtree.

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "platform/vtree/VirtualTrees.h"

class TVTQtModel : public QAbstractItemModel {
public:
    TVTQtModel(TBaseVirtualTree* tree, QObject* parent) : QAbstractItemModel(parent), FTree(tree) {}

    QModelIndex index(int row, int column, const QModelIndex& parent) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    bool hasChildren(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A column's caption as its header section shows it: cut with an
    // ellipsis at its end when it does not fit the section (Cut set).
    QString HeaderCaption(int section, bool& Cut) const;

    QModelIndex Of(PVirtualNode n, int column) const { return createIndex(int(n->Index), column, n); }
    PVirtualNode NodeOf(const QModelIndex& i) const
    {
        return i.isValid() ? static_cast<PVirtualNode>(i.internalPointer()) : FTree->RootNode();
    }
    // Signals of the base class, open to the tree.
    using QAbstractItemModel::beginInsertRows;
    using QAbstractItemModel::endInsertRows;
    using QAbstractItemModel::beginRemoveRows;
    using QAbstractItemModel::endRemoveRows;
    using QAbstractItemModel::beginMoveRows;
    using QAbstractItemModel::endMoveRows;
    using QAbstractItemModel::beginResetModel;
    using QAbstractItemModel::endResetModel;
    using QAbstractItemModel::persistentIndexList;
    using QAbstractItemModel::changePersistentIndexList;
    void HeaderChanged(int first, int last) { emit headerDataChanged(Qt::Horizontal, first, last); }

private:
    TBaseVirtualTree* FTree;
};

class TVTQtHeader : public QHeaderView {
public:
    TVTQtHeader(TBaseVirtualTree* tree, QWidget* parent)
        : QHeaderView(Qt::Horizontal, parent), FTree(tree) {}
    QSize sizeHint() const override
    {
        QSize s = QHeaderView::sizeHint();
        s.setHeight(FTree->Header()->Height());
        return s;
    }

private:
    TBaseVirtualTree* FTree;
};

class TVTQtView : public QTreeView {
public:
    explicit TVTQtView(TBaseVirtualTree* tree);
    using QTreeView::rowHeight;

protected:
    void drawBranches(QPainter* p, const QRect& rect, const QModelIndex& index) const override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    TBaseVirtualTree* FTree;
};

class TVTQtDelegate : public QStyledItemDelegate {
public:
    TVTQtDelegate(TBaseVirtualTree* tree, QObject* parent) : QStyledItemDelegate(parent), FTree(tree) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override;
    QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& idx) const override;

private:
    TBaseVirtualTree* FTree;
};
