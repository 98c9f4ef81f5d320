#include "cataloguedifferential.h"

#include "server/cataloguereader.h"
#include "server/pkgrecords.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// Only the three numbers count here: 1, 2 and 0 give "1.2.0". The text the version was written as
// is compared separately.
QString versionText(const PkgVersion &v) { return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch); }

// The first difference between two records, as text; empty when they are the same.
template<typename T>
QString differ(const char *what, const T &a, const T &b)
{
    if (a == b)
        return QString();
    return QStringLiteral("%1 differs").arg(QLatin1String(what));
}

QString compareFile(const VerPkgFile &a, const VerPkgFile &b)
{
    // The whole list is built before the loop looks at it, so each field is compared every time;
    // the order of the entries decides which difference is reported.
    for (const QString &d : {differ("file id", a.id, b.id), differ("file name", a.name, b.name),
                             differ("file readme", a.readme, b.readme), differ("file path", a.path, b.path),
                             differ("file size", a.size, b.size), differ("file sha256", a.sha256, b.sha256)}) {
        if (!d.isEmpty())
            return d;
    }
    return QString();
}

QString compareVersion(const VerPkgInfo &a, const VerPkgInfo &b)
{
    // The two counts have to stay in this list: the loops below run to the sizes of a and index b
    // with the same i, which would pass the end of a shorter b.
    for (const QString &d : {differ("version id", a.id, b.id), differ("version text", a.ver, b.ver),
                             differ("version number", versionText(a.verNum), versionText(b.verNum)),
                             differ("run", a.run, b.run), differ("version readme", a.readme, b.readme),
                             differ("checked", a.checked, b.checked), differ("file count", a.files.size(), b.files.size()),
                             differ("dependency count", a.deps.size(), b.deps.size())}) {
        if (!d.isEmpty())
            return d;
    }
    for (size_t i = 0; i < a.files.size(); ++i) {
        // The records are held through pointers, so they are dereferenced to compare contents and
        // not addresses.
        const QString d = compareFile(*a.files[i], *b.files[i]);
        if (!d.isEmpty())
            return QStringLiteral("file %1: %2").arg(i).arg(d);
    }
    for (size_t i = 0; i < a.deps.size(); ++i) {
        const PkgDepInfo &x = *a.deps[i];
        const PkgDepInfo &y = *b.deps[i];
        if (x.name != y.name || x.op != y.op || !(x.verNum == y.verNum))
            return QStringLiteral("dependency %1 differs").arg(i);
    }
    return QString();
}

QString comparePackage(const AbsPkgInfo &a, const AbsPkgInfo &b)
{
    // As with files and dependencies, the version count is settled here before the loop indexes
    // both lists together.
    for (const QString &d : {differ("package id", a.id, b.id), differ("package name", a.name, b.name),
                             differ("package readme", a.readme, b.readme), differ("checked", a.checked, b.checked),
                             differ("version count", a.vers.size(), b.vers.size())}) {
        if (!d.isEmpty())
            return d;
    }
    for (size_t i = 0; i < a.vers.size(); ++i) {
        const QString d = compareVersion(*a.vers[i], *b.vers[i]);
        if (!d.isEmpty())
            return QStringLiteral("version %1: %2").arg(i).arg(d);
    }
    return QString();
}

} // namespace

QString runCatalogueDifferential(const QByteArray &input)
{
    CatalogueReader::Reply direct;
    const bool taken = CatalogueReader::read(input, direct);
    // Read from a file a few bytes at a time, the reader must come to the same answer.
    QByteArray bytes = input;
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    CatalogueReader::Reply pieces;
    const CatalogueReader::Outcome outcome = CatalogueReader::read(device, pieces, 5);
    if ((outcome == CatalogueReader::Outcome::Read) != taken)
        return QStringLiteral("read in pieces: taken %1, whole %2").arg(outcome == CatalogueReader::Outcome::Read).arg(taken);
    if (taken) {
        if (pieces.envelopeValid != direct.envelopeValid || pieces.listAccepted != direct.listAccepted
            || !(pieces.code == direct.code || (qIsNaN(pieces.code) && qIsNaN(direct.code)))
            || pieces.packages.size() != direct.packages.size())
            return QStringLiteral("read in pieces: the envelope or the list differs");
        for (size_t i = 0; i < direct.packages.size(); ++i) {
            const QString d = comparePackage(*pieces.packages[i], *direct.packages[i]);
            if (!d.isEmpty())
                return QStringLiteral("read in pieces: package %1: %2").arg(i).arg(d);
        }
    }
    // Read for where its packages lie, each span read alone must give the record the whole reading gave.
    QBuffer again(&bytes);
    again.open(QIODevice::ReadOnly);
    CatalogueReader::Reply checked;
    std::vector<CatalogueReader::PackageSpan> spans;
    const CatalogueReader::Outcome spanned = CatalogueReader::read(again, checked, 7, &spans, true);
    if ((spanned == CatalogueReader::Outcome::Read) != taken)
        return QStringLiteral("read for spans: taken %1, whole %2").arg(spanned == CatalogueReader::Outcome::Read).arg(taken);
    if (taken) {
        if (!checked.packages.empty() || spans.size() != direct.packages.size())
            return QStringLiteral("read for spans: %1 spans and %2 records for %3 packages")
                .arg(spans.size())
                .arg(checked.packages.size())
                .arg(direct.packages.size());
        for (size_t i = 0; i < spans.size(); ++i) {
            const CatalogueReader::PackageSpan &span = spans[i];
            if (span.begin < 0 || span.end > input.size() || span.begin > span.end || span.name != direct.packages[i]->name)
                return QStringLiteral("span %1 is not where its package lies").arg(i);
            const auto alone = CatalogueReader::readPackage(input.mid(int(span.begin), int(span.end - span.begin)));
            if (!alone)
                return QStringLiteral("span %1 does not read alone").arg(i);
            const QString d = comparePackage(*alone, *direct.packages[i]);
            if (!d.isEmpty())
                return QStringLiteral("span %1 read alone: %2").arg(i).arg(d);
        }
    }
    if (!taken)
        return QString(); // left to the general reader, whose verdict is the only one

    // The general path, as the program takes it for a body the direct reader leaves alone.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(input, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("the direct reader read a body the JSON reader refuses: %1").arg(error.errorString());
    const QJsonObject envelope = document.object();
    const QJsonValue code = envelope.value(QLatin1String("code"));
    const QJsonValue data = envelope.value(QLatin1String("data"));
    const bool envelopeValid = document.isObject() && code.isDouble() && data.isArray();
    if (envelopeValid != direct.envelopeValid)
        return QStringLiteral("envelope valid: direct %1, general %2").arg(direct.envelopeValid).arg(envelopeValid);
    if (!envelopeValid)
        return QString();
    if (!(code.toDouble() == direct.code) && !(qIsNaN(code.toDouble()) && qIsNaN(direct.code)))
        return QStringLiteral("code: direct %1, general %2").arg(direct.code).arg(code.toDouble());
    PackageList general;
    const bool accepted = parsePackageList(data.toArray(), general);
    if (accepted != direct.listAccepted)
        return QStringLiteral("list accepted: direct %1, general %2").arg(direct.listAccepted).arg(accepted);
    if (general.size() != direct.packages.size())
        return QStringLiteral("packages read: direct %1, general %2").arg(direct.packages.size()).arg(general.size());
    for (size_t i = 0; i < general.size(); ++i) {
        const QString d = comparePackage(*direct.packages[i], *general[i]);
        if (!d.isEmpty())
            return QStringLiteral("package %1: %2").arg(i).arg(d);
    }
    return QString();
}
