#include "download/keptparts.h"

#include "platform/ownfile.h"
#include "platform/platform.h"
#include "platform/sha256.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

// A description holds a window of 32 KiB in base64 and a few short texts.
constexpr qint64 maxDescriptionBytes = 128 * 1024;
constexpr int maxTextBytes = 4096;

const QRegularExpression &partNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\.vendrel-kept-([0-9a-f]{32})\\.part$"));
    return pattern;
}

bool acceptableText(const QByteArray &text)
{
    // A validator goes back to the server in a header: nothing that could end one.
    return text.size() <= maxTextBytes && !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

} // namespace

struct KeptParts::Description {
    Identity identity;
    Validator validator;
    qint64 bodySize = -1;
    ResumePoint point;
    qint64 keptAt = 0;
};

KeptParts::KeptParts(const BaseDir &baseDir) : baseDir(baseDir) {}

bool KeptParts::isPartFileName(const QString &fileName) { return partNamePattern().match(fileName).hasMatch(); }

QString KeptParts::keyOf(const QString &path)
{
    // One part a destination, whatever the spelling of its path.
    return QString::fromLatin1(Sha256::hash(installPathKey(path).toUtf8()).toHex().left(32));
}

QString KeptParts::descriptionPath(const QString &key) const
{
    return baseDir.path() + QLatin1Char('/') + descriptionFolder() + QLatin1Char('/') + key + QStringLiteral(".json");
}

QString KeptParts::partPath(const QString &destination, const QString &key)
{
    return QFileInfo(destination).absolutePath() + QStringLiteral("/.vendrel-kept-") + key + QStringLiteral(".part");
}

bool KeptParts::descriptionFolderUsable(bool create) const
{
    if (baseDir.path().isEmpty())
        return false;
    const QString folder = baseDir.path() + QLatin1Char('/') + descriptionFolder();
    const QFileInfo info(folder);
    if (info.isSymLink())
        return false;
    if (info.isDir())
        return true;
    return create && !info.exists() && QDir().mkdir(folder);
}

bool KeptParts::readDescription(const QString &path, Description *description) const
{
    QFile file;
    if (!OwnFile::openForReading(file, path) || file.size() > maxDescriptionBytes)
        return false;
    const QJsonObject json = QJsonDocument::fromJson(file.read(maxDescriptionBytes)).object();
    if (json.value(QStringLiteral("format")).toInt() != 1)
        return false;
    Description &d = *description;
    d.identity.path = json.value(QStringLiteral("path")).toString();
    d.identity.checksum = json.value(QStringLiteral("checksum")).toString();
    d.identity.source = json.value(QStringLiteral("source")).toString();
    d.validator.etag = json.value(QStringLiteral("etag")).toString().toLatin1();
    d.validator.lastModified = json.value(QStringLiteral("lastModified")).toString().toLatin1();
    d.bodySize = static_cast<qint64>(json.value(QStringLiteral("bodySize")).toDouble(-1));
    d.keptAt = static_cast<qint64>(json.value(QStringLiteral("kept")).toDouble());
    ResumePoint &p = d.point;
    p.declared = static_cast<qint64>(json.value(QStringLiteral("declared")).toDouble(-1));
    p.bodyOffset = static_cast<qint64>(json.value(QStringLiteral("bodyOffset")).toDouble());
    p.contentOffset = static_cast<qint64>(json.value(QStringLiteral("contentOffset")).toDouble(-1));
    p.bits = json.value(QStringLiteral("bits")).toInt(-1);
    p.lastByte = static_cast<quint8>(json.value(QStringLiteral("lastByte")).toInt());
    p.adler = static_cast<quint32>(json.value(QStringLiteral("adler")).toDouble());
    p.window = QByteArray::fromBase64(json.value(QStringLiteral("window")).toString().toLatin1());
    return p.isValid() && !d.validator.isEmpty() && acceptableText(d.validator.etag)
           && acceptableText(d.validator.lastModified) && isAcceptableServerPath(d.identity.path)
           && keyOf(d.identity.path) + QStringLiteral(".json") == QFileInfo(path).fileName()
           && (d.bodySize < 0 || p.bodyOffset <= d.bodySize);
}

void KeptParts::remove(const QString &key, const QString &destination) const
{
    if (!destination.isEmpty())
        QFile::remove(partPath(destination, key));
    QFile::remove(descriptionPath(key));
}

KeptParts::Part KeptParts::take(const Identity &identity, const QString &destination, const QString &tempFilePath)
{
    Part part;
    if (!anyKept)
        return part;
    const QString key = keyOf(identity.path);
    const QString kept = partPath(destination, key);
    const bool contentThere = QFileInfo(kept).isSymLink() || QFileInfo::exists(kept);
    Description description;
    const bool described = descriptionFolderUsable(false) && readDescription(descriptionPath(key), &description);
    if (!contentThere && !described)
        return part;
    const qint64 age = QDateTime::currentSecsSinceEpoch() - description.keptAt;
    const bool same = described && description.identity.checksum == identity.checksum
                      && description.identity.source == identity.source
                      && installPathKey(description.identity.path) == installPathKey(identity.path);
    // Renamed first: from then on the content is this run's alone, whatever it turns out to be.
    if (!same || age > qint64(maxAgeDays) * 86400 || age < -86400 || !QFile::rename(kept, tempFilePath)) {
        remove(key, destination);
        return part;
    }
    QFile::remove(descriptionPath(key));
    auto file = std::make_unique<QFile>();
    if (!OwnFile::openForUpdating(*file, tempFilePath) || file->size() < description.point.contentOffset
        || !file->resize(description.point.contentOffset) || !file->seek(description.point.contentOffset)) {
        file->close();
        QFile::remove(tempFilePath);
        return part;
    }
    part.file = std::move(file);
    part.point = description.point;
    part.validator = description.validator;
    part.bodySize = description.bodySize;
    return part;
}

bool KeptParts::keep(const Identity &identity, const QString &destination, QFile &file, const QString &tempFilePath,
                     const ResumePoint &point, const Validator &validator, qint64 bodySize)
{
    if (!point.isValid() || point.contentOffset < minBytes || validator.isEmpty() || !acceptableText(validator.etag)
        || !acceptableText(validator.lastModified) || destination.isEmpty() || !descriptionFolderUsable(true))
        return false;
    // What lies beyond the point is inflated again from the rest of the body.
    if (!file.flush() || !file.resize(point.contentOffset))
        return false;
    QJsonObject json;
    json.insert(QStringLiteral("format"), 1);
    json.insert(QStringLiteral("path"), identity.path);
    json.insert(QStringLiteral("checksum"), identity.checksum);
    json.insert(QStringLiteral("source"), identity.source);
    json.insert(QStringLiteral("etag"), QString::fromLatin1(validator.etag));
    json.insert(QStringLiteral("lastModified"), QString::fromLatin1(validator.lastModified));
    json.insert(QStringLiteral("bodySize"), static_cast<double>(bodySize));
    json.insert(QStringLiteral("kept"), static_cast<double>(QDateTime::currentSecsSinceEpoch()));
    json.insert(QStringLiteral("declared"), static_cast<double>(point.declared));
    json.insert(QStringLiteral("bodyOffset"), static_cast<double>(point.bodyOffset));
    json.insert(QStringLiteral("contentOffset"), static_cast<double>(point.contentOffset));
    json.insert(QStringLiteral("bits"), point.bits);
    json.insert(QStringLiteral("lastByte"), point.lastByte);
    json.insert(QStringLiteral("adler"), static_cast<double>(point.adler));
    json.insert(QStringLiteral("window"), QString::fromLatin1(point.window.toBase64()));

    const QString key = keyOf(identity.path);
    const QString target = descriptionPath(key);
    const QString written = target + QStringLiteral(".new-") + QString::number(QCoreApplication::applicationPid());
    QFile::remove(written);
    QFile out(written);
    // A name that does not exist yet: a link planted there is not followed.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    const bool whole = out.write(text) == text.size() && out.flush();
    out.close();
    file.close();
    const QString kept = partPath(destination, key);
    QFile::remove(kept);
    QFile::remove(target);
    if (!whole || !QFile::rename(written, target) || !QFile::rename(tempFilePath, kept)) {
        QFile::remove(written);
        QFile::remove(target);
        // The caller discards the temporary file, which is no longer open.
        return false;
    }
    sweep();
    anyKept = true;
    return true;
}

void KeptParts::sweep()
{
    anyKept = false;
    if (!descriptionFolderUsable(false))
        return;
    const QDir folder(baseDir.path() + QLatin1Char('/') + descriptionFolder());
    struct Entry {
        QString key;
        QString destination;
        qint64 keptAt;
        qint64 bytes;
    };
    std::vector<Entry> entries;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        Description description;
        if (!name.endsWith(QLatin1String(".json")) || !readDescription(path, &description)) {
            // Half written, damaged, or not ours: of no use to any run. A description being
            // written by a run of this moment carries its process id and stays.
            const int dash = name.lastIndexOf(QLatin1String(".new-"));
            if (dash < 0 || !PlatformFiles::processExists(name.mid(dash + 5).toLongLong()))
                QFile::remove(path);
            continue;
        }
        const QString key = name.left(name.size() - 5);
        const QString destination = baseDir.join(description.identity.path);
        const qint64 age = now - description.keptAt;
        const QString kept = destination.isEmpty() ? QString() : partPath(destination, key);
        const QFileInfo content(kept);
        if (destination.isEmpty() || age > qint64(maxAgeDays) * 86400 || age < -86400 || content.isSymLink()
            || !content.isFile() || content.size() != description.point.contentOffset) {
            remove(key, destination);
            continue;
        }
        entries.push_back({key, destination, description.keptAt, description.point.contentOffset});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.keptAt > b.keptAt; });
    qint64 total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        total += entries[i].bytes;
        if (int(i) >= maxParts || total > maxBytes)
            remove(entries[i].key, entries[i].destination);
        else
            anyKept = true;
    }
}

void KeptParts::removeOrphans(const QString &folder) const
{
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral(".vendrel-kept-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = partNamePattern().match(name);
        if (match.hasMatch() && !QFileInfo::exists(descriptionPath(match.captured(1))))
            QFile::remove(dir.filePath(name));
    }
}
