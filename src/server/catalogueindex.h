#pragma once

#include "server/cataloguereader.h"
#include "server/pkgrecords.h"

#include <QSet>
#include <QString>

#include <map>
#include <utility>
#include <memory>
#include <vector>

class QIODevice;

// An accepted catalogue for a run that needs only some of its packages (a check of named ones):
// every package's name and where its object lies in the body, which stays in a file; the records
// of the packages asked for are read from there when they are asked for. A catalogue the general
// JSON reader had to read is held as its records instead, and is handed out whole.
class CatalogueIndex
{
public:
    CatalogueIndex() = default;
    // Every record already read.
    explicit CatalogueIndex(PackageList packages);
    // The body in `body` from offset `start` on, its accepted packages at `spans`.
    CatalogueIndex(std::shared_ptr<QIODevice> body, qint64 start, std::vector<CatalogueReader::PackageSpan> spans);

    // Whether the catalogue lists a package of this name.
    bool lists(const QString &name) const;
    // The name of every package, as the catalogue lists them.
    QSet<QString> names() const;
    // The packages named in `wanted` and, transitively, every package any version of theirs
    // depends on, by name, in catalogue order: for every name involved, every package of that name.
    // Whatever a run looks up by one of these names finds what it would find in the whole
    // catalogue. Empty when the body can no longer be read (`readable` cleared).
    PackageList packagesFor(const QSet<QString> &wanted, bool *readable = nullptr) const;
    // Every package.
    PackageList all(bool *readable = nullptr) const;

private:
    std::shared_ptr<AbsPkgInfo> record(size_t span, bool &readable) const;
    const QString &nameAt(quint32 entry) const;
    void sortNames() const;
    // The entries (spans, or packages when read whole) named `name`, in catalogue order.
    std::pair<std::vector<quint32>::const_iterator, std::vector<quint32>::const_iterator> named(const QString &name) const;

    PackageList packages;
    std::shared_ptr<QIODevice> body;
    qint64 start = 0;
    std::vector<CatalogueReader::PackageSpan> spans;
    // Every entry, ordered by name (and by place for equal names): found by a binary search,
    // without a node for each name.
    mutable std::vector<quint32> byName;
    mutable bool sorted = false;
};
