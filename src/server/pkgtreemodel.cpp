#include "server/pkgtreemodel.h"

#include <QCoreApplication>

#include <algorithm>
#include <deque>

namespace {

// Above this many packages whose version rows changed at once, views lay the tree out again.
const int relayoutThreshold = 256;

} // namespace

PkgTreeItem *PkgTreeItem::child(int row) const
{
    if (row < 0 || row >= children)
        return nullptr;
    return firstChild + row;
}

int PkgTreeItem::row() const { return parent ? position : 0; }

// Reads the flag of whichever record the item wraps. The root wraps none and reads as unchecked.
Qt::CheckState PkgTreeItem::checkState() const
{
    bool checked = false;
    if (AbsPkgInfo *p = package())
        checked = p->checked;
    else if (VerPkgInfo *v = version())
        checked = v->checked;
    return checked ? Qt::Checked : Qt::Unchecked;
}

// Writes the record only and tells no view, so callers pair it with announce(). Anything other
// than Qt::Checked, partially checked included, is stored as unchecked. On the root it does
// nothing.
void PkgTreeItem::setCheckState(Qt::CheckState state)
{
    if (AbsPkgInfo *p = package())
        p->checked = state == Qt::Checked;
    else if (VerPkgInfo *v = version())
        v->checked = state == Qt::Checked;
}

QString PkgTreeItem::detailText() const
{
    // Both values go in with one arg() call, so a %2 inside a name stays plain text. Chained calls
    // would replace it with the readme.
    if (AbsPkgInfo *p = package())
        return QCoreApplication::translate("QObject", "Name: %1\nReadme: %2\n").arg(p->name, p->readme);
    if (VerPkgInfo *v = version())
        return QCoreApplication::translate("QObject", "Version: %1\nReadme: %2\n").arg(v->ver, v->readme);
    return QString();
}

PkgTreeModel::PkgTreeModel(const PackageList &packages, QObject *parent)
    : QAbstractItemModel(parent), packageList(packages)
{
    const int packageRows = int(packageList.size());
    size_t rows = packageList.size();
    for (const auto &package : packageList)
        rows += package->vers.size();
    items.reset(new PkgTreeItem[rows]);
    root->firstChild = items.get();
    root->children = packageRows;
    PkgTreeItem *versionItem = items.get() + packageRows;
    for (int p = 0; p < packageRows; ++p) {
        AbsPkgInfo *package = packageList[size_t(p)].get();
        PkgTreeItem &packageItem = items[size_t(p)];
        packageItem.parent = root;
        packageItem.record = package;
        packageItem.itemKind = PkgTreeItem::Package;
        packageItem.position = p;
        packageItem.firstChild = versionItem;
        packageItem.children = int(package->vers.size());
        for (int v = 0; v < packageItem.children; ++v, ++versionItem) {
            versionItem->parent = &packageItem;
            versionItem->record = package->vers[size_t(v)].get();
            versionItem->itemKind = PkgTreeItem::Version;
            versionItem->position = v;
        }
    }
}

PkgTreeModel::~PkgTreeModel() = default;

const PackageList &PkgTreeModel::packages() const { return packageList; }

// The pointer was put into the index by createIndex(), so only indexes of this model may come in.
// Mapping an invalid index to the root lets rowCount() and index() treat the top level like any
// other.
PkgTreeItem *PkgTreeModel::itemFor(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<PkgTreeItem *>(index.internalPointer()) : root;
}

QString PkgTreeModel::detailText(const QModelIndex &index) const
{
    return index.isValid() ? itemFor(index)->detailText() : QString();
}

QModelIndex PkgTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    PkgTreeItem *child = itemFor(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex PkgTreeModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    PkgTreeItem *parentItem = itemFor(index)->parentItem();
    // The root has no index of its own, so package rows report an invalid parent. A version gets
    // its package's index in column 0, the one column for which rowCount() reports children.
    if (!parentItem || parentItem == root)
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

int PkgTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    return itemFor(parent)->childCount();
}

int PkgTreeModel::columnCount(const QModelIndex &) const { return 3; }

QVariant PkgTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const PkgTreeItem *item = itemFor(index);
    // A name or readme cut to its column is whole in its tool tip.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const AbsPkgInfo *package = item->package();
        const VerPkgInfo *version = item->version();
        switch (index.column()) {
        case 0: return package ? package->name : version ? version->ver.toString() : QString();
        case 1: return package ? package->readme.toString() : version ? version->readme.toString() : QString();
        default: return QString();
        }
    }
    if (role == Qt::CheckStateRole && index.column() == 0 && item->kind() != PkgTreeItem::Root)
        return static_cast<int>(item->checkState());
    return QVariant();
}

// Only notes the row. The root is the one item without a parent, so a grandparent exists just for
// version rows: a version of the third package gets parentRow 2, a package gets -1. The same row
// may be noted several times during one change, as announcePending() removes duplicates.
void PkgTreeModel::announce(PkgTreeItem *item, bool checkStateRoleOnly)
{
    PkgTreeItem *parent = item->parentItem();
    pending.push_back({parent && parent->parentItem() ? parent->row() : -1, item->row(), checkStateRoleOnly, item});
}

void PkgTreeModel::setAndAnnounce(PkgTreeItem *item, Qt::CheckState state, bool checkStateRoleOnly)
{
    item->setCheckState(state);
    announce(item, checkStateRoleOnly);
}

// One check can change thousands of rows (a long dependency chain, "Select All"). Announcing row by
// row makes every view search for each row; instead each changed row is announced once, package
// rows first and then the version rows of each package, adjacent rows of one parent in one range.
// When the version rows of many packages changed, the views are told to lay the tree out again
// once: a tree view would otherwise look up each of those rows among the shown ones, most of them
// under collapsed packages where the search finds nothing.
void PkgTreeModel::announcePending()
{
    if (pending.empty())
        return;
    // The order serves three steps below: duplicates become neighbours for std::unique, rows of
    // one parent stand together for the count, and consecutive rows line up for merging. The two
    // kinds of role are kept apart because one dataChanged carries a single role list.
    std::sort(pending.begin(), pending.end(), [](const PendingRow &a, const PendingRow &b) {
        if (a.parentRow != b.parentRow)
            return a.parentRow < b.parentRow;
        if (a.checkStateRoleOnly != b.checkStateRoleOnly)
            return a.checkStateRoleOnly < b.checkStateRoleOnly;
        return a.row < b.row;
    });
    pending.erase(std::unique(pending.begin(), pending.end(),
                              [](const PendingRow &a, const PendingRow &b) {
                                  // The flag takes part in the comparison, so a row noted both
                                  // ways is announced twice, once for all roles and once for the
                                  // check state alone.
                                  return a.item == b.item && a.checkStateRoleOnly == b.checkStateRoleOnly;
                              }),
                  pending.end());
    int versionParents = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
        // Counts a package when its first version row turns up in the sorted list; package rows,
        // with parentRow -1, do not count. The parentRows -1, -1, 0, 0, 4 give 2.
        if (pending[i].parentRow >= 0 && (i == 0 || pending[i - 1].parentRow != pending[i].parentRow))
            ++versionParents;
    }
    // The test is strict: 256 packages still go without a layout change, 257 bring one.
    const bool relayout = versionParents > relayoutThreshold;
    if (relayout)
        emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    // pending is emptied before the signals below, so a slot that changes the model again fills a
    // fresh list instead of the one being walked.
    std::vector<PendingRow> rows;
    rows.swap(pending);
    if (relayout)
        emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    const QVector<int> checkStateRole{Qt::CheckStateRole};
    // Grows each run while the rows stay adjacent, then starts the next one after it. Version rows
    // 0, 1, 2 and 5 of one package give two signals, 0 to 2 and 5 to 5. An empty role list tells
    // views that any role may have changed. The ranges go out after a layout change as well.
    for (size_t first = 0; first < rows.size();) {
        size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1].parentRow == rows[first].parentRow
               && rows[last + 1].checkStateRoleOnly == rows[first].checkStateRoleOnly
               && rows[last + 1].row == rows[last].row + 1)
            ++last;
        emit dataChanged(createIndex(rows[first].row, 0, rows[first].item), createIndex(rows[last].row, 0, rows[last].item),
                         rows[first].checkStateRoleOnly ? checkStateRole : QVector<int>());
        first = last + 1;
    }
}

// Makes `versionItem` the one checked version of its package and checks the package.
void PkgTreeModel::checkVersion(PkgTreeItem *versionItem)
{
    // versionItem itself is not touched, so the caller must have checked it already. Rows that are
    // already in the wanted state are not noted again.
    PkgTreeItem *packageItem = versionItem->parentItem();
    for (int row = 0; row < packageItem->childCount(); ++row) {
        PkgTreeItem *other = packageItem->child(row);
        if (other != versionItem && other->checkState() == Qt::Checked)
            setAndAnnounce(other, Qt::Unchecked);
    }
    if (packageItem->checkState() != Qt::Checked)
        setAndAnnounce(packageItem, Qt::Checked);
}

std::pair<std::vector<quint32>::const_iterator, std::vector<quint32>::const_iterator>
PkgTreeModel::packageRowsNamed(const QString &name)
{
    if (rowsByName.size() != packageList.size()) {
        rowsByName.resize(packageList.size());
        for (size_t i = 0; i < rowsByName.size(); ++i)
            rowsByName[i] = quint32(i);
        std::stable_sort(rowsByName.begin(), rowsByName.end(),
                         [this](quint32 a, quint32 b) { return packageList[a]->name < packageList[b]->name; });
    }
    const auto before = [this](quint32 row, const QString &wanted) { return packageList[row]->name < wanted; };
    const auto first = std::lower_bound(rowsByName.cbegin(), rowsByName.cend(), name, before);
    auto last = first;
    while (last != rowsByName.cend() && packageList[*last]->name == name)
        ++last;
    return {first, last};
}

void PkgTreeModel::checkDependencies(PkgTreeItem *start)
{
    std::deque<PkgTreeItem *> queue{start};
    // Each walk marks the versions it queued with its own number: no set to fill and search.
    const unsigned walk = ++walks;
    start->walk = walk;
    while (!queue.empty()) {
        const PkgTreeItem *current = queue.front();
        queue.pop_front();
        for (const auto &dep : current->version()->deps) {
            const auto candidates = packageRowsNamed(dep->name);
            for (auto row = candidates.first; row != candidates.second; ++row) {
                PkgTreeItem *packageItem = root->child(int(*row));
                // Whatever version of it is checked, a checked package already satisfies the dependency.
                if (packageItem->checkState() == Qt::Checked)
                    continue;
                PkgTreeItem *match = nullptr;
                for (int v = 0; v < packageItem->childCount() && !match; ++v) {
                    if (dep->matches(packageItem->child(v)->version()->verNum))
                        match = packageItem->child(v);
                }
                if (!match)
                    continue;
                setAndAnnounce(match, Qt::Checked);
                setAndAnnounce(packageItem, Qt::Checked);
                if (!match->version()->deps.empty() && match->walk != walk) {
                    match->walk = walk;
                    queue.push_back(match);
                }
                break;
            }
        }
    }
}

bool PkgTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only the checkbox in column 0 can be changed; other roles and columns are refused without a
    // signal.
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0 || !value.isValid())
        return false;
    PkgTreeItem *item = itemFor(index);
    if (item->kind() == PkgTreeItem::Root)
        return false;

    if (value == QVariant(static_cast<int>(Qt::Checked))) {
        // Set before the helpers run, because checkVersion() relies on the chosen version being
        // checked already and checkDependencies() on its package being so.
        item->setCheckState(Qt::Checked);
        PkgTreeItem *start = nullptr;
        if (item->kind() == PkgTreeItem::Package) {
            if (item->childCount() > 0) {
                // Checking a package picks its row 0, as checkAll() does. A package without
                // versions is just checked, with no dependencies to follow.
                start = item->child(0);
                start->setCheckState(Qt::Checked);
                announce(start);
                // Checking a package that was already checked at an older version must not leave two
                // versions of it selected.
                checkVersion(start);
            }
        } else {
            checkVersion(item);
            start = item;
        }
        if (start)
            checkDependencies(start);
    } else if (value == QVariant(static_cast<int>(Qt::Unchecked))) {
        // Unchecking does not walk the dependencies: packages that an earlier check pulled in stay
        // checked.
        item->setCheckState(Qt::Unchecked);
        if (item->kind() == PkgTreeItem::Package) {
            for (int row = 0; row < item->childCount(); ++row) {
                if (item->child(row)->checkState() == Qt::Checked)
                    setAndAnnounce(item->child(row), Qt::Unchecked, true);
            }
        } else {
            setAndAnnounce(item->parentItem(), Qt::Unchecked);
        }
    }
    // The changed item itself is noted here for both branches, which is why they set its state
    // without announcing it.
    announce(item);
    announcePending();
    return true;
}

QVariant PkgTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0: return QCoreApplication::translate("QObject", "name/version");
    case 1: return QCoreApplication::translate("QObject", "readme");
    case 2: return QCoreApplication::translate("QObject", "path");
    default: return QVariant();
    }
}

// Every valid index is checkable by its flags, but views draw a box only where data() returns a
// check state, in column 0.
Qt::ItemFlags PkgTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractItemModel::flags(index) | Qt::ItemIsUserCheckable;
}

// Packages already checked are skipped, so a version the user chose earlier survives; the others
// get their row 0. No dependency walk is needed, as every package ends up checked.
void PkgTreeModel::checkAll()
{
    for (int p = 0; p < root->childCount(); ++p) {
        PkgTreeItem *packageItem = root->child(p);
        if (packageItem->checkState() == Qt::Checked)
            continue;
        setAndAnnounce(packageItem, Qt::Checked);
        if (packageItem->childCount() > 0)
            setAndAnnounce(packageItem->child(0), Qt::Checked);
    }
    announcePending();
}

// Notes only rows whose state flips. When no package is checked, pending stays empty and no signal
// goes out.
void PkgTreeModel::uncheckAll()
{
    for (int p = 0; p < root->childCount(); ++p) {
        PkgTreeItem *packageItem = root->child(p);
        if (packageItem->checkState() != Qt::Checked)
            continue;
        setAndAnnounce(packageItem, Qt::Unchecked);
        for (int v = 0; v < packageItem->childCount(); ++v) {
            if (packageItem->child(v)->checkState() == Qt::Checked)
                setAndAnnounce(packageItem->child(v), Qt::Unchecked);
        }
    }
    announcePending();
}

void PkgTreeModel::checkInstalled(const QHash<QString, int> &installedVersionIds)
{
    for (int p = 0; p < root->childCount(); ++p) {
        PkgTreeItem *packageItem = root->child(p);
        const auto installed = installedVersionIds.constFind(packageItem->package()->name);
        if (installed == installedVersionIds.constEnd())
            continue;
        bool found = false;
        for (int v = 0; v < packageItem->childCount(); ++v) {
            PkgTreeItem *versionItem = packageItem->child(v);
            const bool wanted = versionItem->version()->id == *installed;
            found = found || wanted;
            if ((versionItem->checkState() == Qt::Checked) != wanted)
                setAndAnnounce(versionItem, wanted ? Qt::Checked : Qt::Unchecked);
        }
        if ((packageItem->checkState() == Qt::Checked) != found)
            setAndAnnounce(packageItem, found ? Qt::Checked : Qt::Unchecked);
    }
    announcePending();
}
