#include "gui/localtablemodel.h"

#include "gui/localtabledelegate.h"

#include <QCoreApplication>

LocalTableModel::LocalTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void LocalTableModel::setPackages(LocalPackageList packages)
{
    beginResetModel();
    rows = std::move(packages);
    // Offers are found by row number, so one kept for row 4 would land on whatever package the new
    // list has there. Clearing inside the reset keeps the view from seeing that mix.
    offers.clear();
    endResetModel();
}

void LocalTableModel::setUpdateOffers(QHash<int, UpdateOffer> newOffers)
{
    offers = std::move(newOffers);
    // The whole column is announced, since an offer may vanish as well as appear. An empty table
    // is left out because its last row would be -1, which gives no valid index.
    if (!rows.empty())
        emit dataChanged(index(0, Update), index(rowCount() - 1, Update));
}

void LocalTableModel::retranslate()
{
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    if (!rows.empty())
        emit dataChanged(index(0, Run), index(rowCount() - 1, Update));
}

int LocalTableModel::rowCount(const QModelIndex &parent) const
{
    // The cells of a table have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int LocalTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

// The texts are the main window's, in its translation catalogue.
QString LocalTableModel::buttonText(int row, int column) const
{
    // `row` must be within the table; data() checks that before calling.
    const LocalPackage &package = *rows[static_cast<size_t>(row)];
    // Run, Show and Update are columns 2, 3 and 4. MainWindow uses these numbers literally for
    // clicks and column widths, so a change in the column order has to be made there too.
    switch (column) {
    case Run:
        return package.run.isEmpty() ? QString() : QCoreApplication::translate("MainWindow", "Run");
    case Show:
        return package.run.isEmpty() ? QString() : QCoreApplication::translate("MainWindow", "Show");
    case Update: {
        const auto offer = offers.constFind(row);
        if (offer == offers.constEnd())
            return QString();
        return QCoreApplication::translate("MainWindow", "Update %1").arg(offer->version->ver);
    }
    default:
        return QString();
    }
}

QVariant LocalTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const LocalPackage &package = *rows[static_cast<size_t>(index.row())];
    const int column = index.column();
    if (column == Run || column == Show || column == Update) {
        // A drawn button is no widget: a screen reader reads the cell, so the cell carries its name.
        if (role != LocalTableDelegate::ButtonTextRole && role != Qt::AccessibleTextRole)
            return {};
        const QString text = buttonText(index.row(), column);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (column) {
        case Name: return package.name;
        case Version: return package.version;
        case Readme: return package.readme;
        default: return {};
        }
    }
    // A name or readme cut to its column is whole in its tool tip.
    if (role == Qt::ToolTipRole && column == Name)
        return package.name;
    if (role == Qt::ToolTipRole && column == Readme)
        return package.readme;
    return {};
}

QVariant LocalTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers go to the base class, which numbers them from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Name: return QCoreApplication::translate("MainWindow", "Package Name");
    case Version: return QCoreApplication::translate("MainWindow", "Version");
    case Run: return QCoreApplication::translate("MainWindow", "Run");
    case Show: return QCoreApplication::translate("MainWindow", "Show");
    case Update: return QCoreApplication::translate("MainWindow", "Update");
    default: return QCoreApplication::translate("MainWindow", "Readme");
    }
}
