#include "server/catalogueindex.h"

#include <QIODevice>

#include <algorithm>
#include <deque>

CatalogueIndex::CatalogueIndex(PackageList packages) : packages(std::move(packages)) {}

const QString &CatalogueIndex::nameAt(quint32 i) const { return body ? spans[i].name : packages[i]->name; }

void CatalogueIndex::sortNames() const
{
    // Made when first asked for: a window that shows every package never asks.
    if (sorted)
        return;
    sorted = true;
    byName.resize(body ? spans.size() : packages.size());
    for (size_t i = 0; i < byName.size(); ++i)
        byName[i] = quint32(i);
    std::stable_sort(byName.begin(), byName.end(), [this](quint32 a, quint32 b) { return nameAt(a) < nameAt(b); });
}

CatalogueIndex::CatalogueIndex(std::shared_ptr<QIODevice> body, qint64 start, std::vector<CatalogueReader::PackageSpan> spans)
    : body(std::move(body)), start(start), spans(std::move(spans))
{
}

std::pair<std::vector<quint32>::const_iterator, std::vector<quint32>::const_iterator>
CatalogueIndex::named(const QString &name) const
{
    sortNames();
    const auto first = std::lower_bound(byName.begin(), byName.end(), name,
                                        [this](quint32 entry, const QString &wanted) { return nameAt(entry) < wanted; });
    auto last = first;
    while (last != byName.end() && nameAt(*last) == name)
        ++last;
    return {first, last};
}

bool CatalogueIndex::lists(const QString &name) const
{
    const auto found = named(name);
    return found.first != found.second;
}

QSet<QString> CatalogueIndex::names() const
{
    QSet<QString> names;
    if (!body) {
        for (const auto &package : packages)
            names.insert(package->name);
        return names;
    }
    names.reserve(int(spans.size()));
    for (const CatalogueReader::PackageSpan &span : spans)
        names.insert(span.name);
    return names;
}

std::shared_ptr<AbsPkgInfo> CatalogueIndex::record(size_t span, bool &readable) const
{
    const CatalogueReader::PackageSpan &where = spans[span];
    const qint64 length = where.end - where.begin;
    if (!body->seek(start + where.begin)) {
        readable = false;
        return {};
    }
    const QByteArray text = body->read(length);
    auto package = text.size() == length ? CatalogueReader::readPackage(text) : nullptr;
    if (!package)
        readable = false;
    return package;
}

PackageList CatalogueIndex::packagesFor(const QSet<QString> &wanted, bool *readable) const
{
    if (readable)
        *readable = true;
    // Read whole already: every lookup finds what it finds in the whole list.
    if (!body)
        return packages;
    bool ok = true;
    std::map<size_t, std::shared_ptr<AbsPkgInfo>> read;
    QSet<QString> seen;
    std::deque<QString> queue;
    for (const QString &name : wanted) {
        if (!seen.contains(name)) {
            seen.insert(name);
            queue.push_back(name);
        }
    }
    while (!queue.empty() && ok) {
        const QString name = queue.front();
        queue.pop_front();
        const auto found = named(name);
        for (auto it = found.first; it != found.second; ++it) {
            const size_t span = *it;
            auto package = record(span, ok);
            if (!package)
                break;
            for (const auto &version : package->vers) {
                for (const auto &dependency : version->deps) {
                    if (!seen.contains(dependency->name)) {
                        seen.insert(dependency->name);
                        queue.push_back(dependency->name);
                    }
                }
            }
            read.emplace(span, std::move(package));
        }
    }
    if (readable)
        *readable = ok;
    PackageList out;
    if (!ok)
        return out;
    out.reserve(read.size());
    for (auto &entry : read)
        out.push_back(std::move(entry.second));
    return out;
}

PackageList CatalogueIndex::all(bool *readable) const
{
    if (readable)
        *readable = true;
    if (!body)
        return packages;
    bool ok = true;
    PackageList out;
    out.reserve(spans.size());
    for (size_t i = 0; i < spans.size() && ok; ++i) {
        if (auto package = record(i, ok))
            out.push_back(std::move(package));
    }
    if (readable)
        *readable = ok;
    return ok ? out : PackageList();
}
