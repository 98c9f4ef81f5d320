#pragma once

#include "server/pkgrecords.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <variant>
#include <vector>

// One row of the catalogue tree (or its invisible root). The records belong to the model's list.
class PkgTreeItem
{
public:
    enum Kind { Root, Package, Version };

    PkgTreeItem();
    PkgTreeItem(AbsPkgInfo *package, PkgTreeItem *parent);
    PkgTreeItem(VerPkgInfo *version, PkgTreeItem *parent);
    ~PkgTreeItem();
    PkgTreeItem(const PkgTreeItem &) = delete;
    PkgTreeItem &operator=(const PkgTreeItem &) = delete;

    Kind kind() const;
    PkgTreeItem *parentItem() const { return parent; }
    AbsPkgInfo *package() const;
    VerPkgInfo *version() const;

    void reserveChildren(int count) { children.reserve(count); }
    void appendChild(PkgTreeItem *item);
    PkgTreeItem *child(int row) const;
    int childCount() const;
    int row() const;
    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);
    QString detailText() const;

private:
    PkgTreeItem *parent = nullptr;
    std::variant<std::monostate, AbsPkgInfo *, VerPkgInfo *> record;
    QList<PkgTreeItem *> children;
    // Rows never move once the tree is built, so the position is kept rather than searched for.
    int position = 0;
    friend class PkgTreeModel;
    // The dependency walk that last queued this version row.
    unsigned walk = 0;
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

    PkgTreeItem *root;
    PackageList packageList;
    // Package rows by name, in row order: a dependency looks its candidates up instead of scanning
    // the whole catalogue.
    QHash<QString, QVector<PkgTreeItem *>> packagesByName;
    struct PendingRow {
        int parentRow; // -1 for a package row
        int row;
        bool checkStateRoleOnly;
        PkgTreeItem *item;
    };
    std::vector<PendingRow> pending;
    unsigned walks = 0;
};
