#pragma once

#include "local/localpackage.h"
#include "server/pkgrecords.h"

#include <QAbstractTableModel>
#include <QHash>

#include <memory>

// The local package table: one row per installed package (name, version, the "Run" and "Show"
// buttons of a package with a program, the "Update %1" button of a row the catalogue offers a newer
// version for, its readme). The buttons are texts in LocalTableDelegate::ButtonTextRole, which the
// delegate draws; a screen reader reads the same text.
class LocalTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Name, Version, Run, Show, Update, Readme, ColumnCount };

    // A newer catalogue version a row offers.
    struct UpdateOffer {
        std::shared_ptr<AbsPkgInfo> package;
        std::shared_ptr<VerPkgInfo> version;
    };

    explicit LocalTableModel(QObject *parent = nullptr);

    // The rows afresh, in one reset; the update offers go with the old rows.
    void setPackages(LocalPackageList packages);
    const LocalPackageList &packages() const { return rows; }
    // The offers by row, replacing the earlier ones.
    void setUpdateOffers(QHash<int, UpdateOffer> offers);
    UpdateOffer updateOffer(int row) const { return offers.value(row); }
    // The headers and button texts in the language now installed.
    void retranslate();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString buttonText(int row, int column) const;

    LocalPackageList rows;
    QHash<int, UpdateOffer> offers;
};
