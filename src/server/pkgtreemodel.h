#pragma once

#include "server/pkgrecords.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// One row of the catalogue tree (or its invisible root). The records belong to the model's list.
// The model keeps every item in one array, a package's version rows together, so an item names its
// children by the first of them and their count.
class PkgTreeItem
{
public:
    enum Kind : quint8 { Root, Package, Version };

    PkgTreeItem() = default;
    PkgTreeItem(const PkgTreeItem &) = delete;
    PkgTreeItem &operator=(const PkgTreeItem &) = delete;

    Kind kind() const { return itemKind; }
    PkgTreeItem *parentItem() const { return parent; }
    AbsPkgInfo *package() const { return itemKind == Package ? static_cast<AbsPkgInfo *>(record) : nullptr; }
    VerPkgInfo *version() const { return itemKind == Version ? static_cast<VerPkgInfo *>(record) : nullptr; }

    PkgTreeItem *child(int row) const;
    int childCount() const { return children; }
    int row() const;
    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);
    QString detailText() const;

private:
    friend class PkgTreeModel;

    PkgTreeItem *parent = nullptr;
    void *record = nullptr;
    PkgTreeItem *firstChild = nullptr;
    int children = 0;
    // Rows never move once the tree is built, so the position is kept rather than searched for.
    int position = 0;
    // The dependency walk that last queued this version row.
    unsigned walk = 0;
    Kind itemKind = Root;
};

// The catalogue as a checkable two-level tree. Checks go straight into the records' flags.
class PkgTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    PkgTreeModel(const PackageList &packages, QObject *parent = nullptr);
    ~PkgTreeModel() override;

    const PackageList &packages() const;
    void checkAll();
    void uncheckAll();
    // Makes the tree show what the store holds: each package named in `installedVersionIds` is checked
    // at exactly the version with that id, or left unchecked when the catalogue no longer offers it.
    // Packages not named keep the user's checks. Dependencies are not followed.
    void checkInstalled(const QHash<QString, int> &installedVersionIds);
    QString detailText(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    PkgTreeItem *itemFor(const QModelIndex &index) const;
    // Sets the item's state and notes the row for announcement when the model changed it.
    void setAndAnnounce(PkgTreeItem *item, Qt::CheckState state, bool checkStateRoleOnly = false);
    void announce(PkgTreeItem *item, bool checkStateRoleOnly = false);
    // Announces the rows noted since the last call, once each, as runs of adjacent rows.
    void announcePending();
    void checkVersion(PkgTreeItem *versionItem);
    void checkDependencies(PkgTreeItem *start);
    // The package rows of that name, in row order.
    std::pair<std::vector<quint32>::const_iterator, std::vector<quint32>::const_iterator>
    packageRowsNamed(const QString &name);

    PkgTreeItem rootItem;
    PkgTreeItem *root = &rootItem;
    // The package rows, then every version row, each package's together.
    std::unique_ptr<PkgTreeItem[]> items;
    PackageList packageList;
    // Package rows ordered by name (and by row for equal names), made at the first dependency
    // followed: a dependency finds its candidates by a binary search, not by a walk through the
    // catalogue, and a start that checks nothing never sorts.
    std::vector<quint32> rowsByName;
    struct PendingRow {
        int parentRow; // -1 for a package row
        int row;
        bool checkStateRoleOnly;
        PkgTreeItem *item;
    };
    std::vector<PendingRow> pending;
    unsigned walks = 0;
};
