#include "publish.h"

#include "filelinks.h"
#include "server/cataloguesignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <map>

namespace {

// Only a regular file of the tree itself is read: a link may lead anywhere (and to a pipe that never
// ends), so it counts as not in place and is replaced.
bool sameContent(const QString &path, const std::string &body)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() != static_cast<qint64>(body.size()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == QByteArray::fromRawData(body.data(), static_cast<int>(body.size()));
}

// What already stands at `path` in the tree may be a link to somewhere outside it: a folder or file
// written through it would change that place (its mode included). Links are removed, so that a real
// folder or file takes their place; anything else that is not of the kind wanted is refused.
bool clearLink(const QString &path, bool folder, QString &error)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        if (!QFile::remove(path)) {
            error = QStringLiteral("%1: a link stands here and cannot be removed").arg(path);
            return false;
        }
        return true;
    }
    if (info.exists() && (folder ? !info.isDir() : !info.isFile())) {
        error = QStringLiteral("%1: not a %2").arg(path, folder ? QStringLiteral("folder") : QStringLiteral("regular file"));
        return false;
    }
    return true;
}

// Web servers usually run as another user; the tree is public content by design.
const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                          QFileDevice::ReadOther;
const QFileDevice::Permissions folder = readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

bool makeTree(const QDir &dir, QString &error)
{
    if (!dir.mkpath(QStringLiteral("."))) {
        error = QStringLiteral("%1: cannot create the folder").arg(dir.path());
        return false;
    }
    QFile::setPermissions(dir.absolutePath(), folder);
    return true;
}

// Writes `content` at `relative` in the tree, in its own folder, readable by everyone.
bool writeInTree(const QDir &dir, const QString &relative, const std::string &content, QString &error)
{
    const QString path = dir.filePath(relative);
    const QString parent = QFileInfo(path).absolutePath();
    if (!clearLink(parent, true, error))
        return false;
    if (!dir.mkpath(QFileInfo(relative).path()) || !QFile::setPermissions(parent, folder)) {
        error = QStringLiteral("%1: cannot create the folder").arg(parent);
        return false;
    }
    // The new file is renamed over whatever was there, never written through it.
    if (!clearLink(path, false, error))
        return false;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(content.data(), static_cast<qint64>(content.size())) != qint64(content.size()) ||
        !out.setPermissions(readable) || !out.commit()) {
        error = QStringLiteral("%1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}

} // namespace

bool publishRepository(const Repository &repository, const QString &outDir, PublishSummary &summary, QString &error)
{
    // One body per content: files shared by versions or packages are stored once.
    std::map<QString, std::shared_ptr<const std::string>> bodies;
    for (const RepoPackage &package : repository.packages)
        for (const RepoVersion &version : package.versions)
            for (const RepoFile &file : version.files)
                bodies.emplace(file.sha256, file.compressed);

    const QDir dir(outDir);
    if (!makeTree(dir, error))
        return false;
    for (const auto &entry : bodies) {
        const std::string &body = *entry.second;
        const QString relative = QString::fromStdString(FileLinks::publishedPath(entry.first.toStdString()));
        summary.bytes += static_cast<qint64>(body.size());
        if (sameContent(dir.filePath(relative), body)) {
            ++summary.unchanged;
            continue;
        }
        if (!writeInTree(dir, relative, body, error))
            return false;
        ++summary.written;
    }
    return true;
}

bool publishCatalogueSignature(const Repository &repository, const CatalogueSigner &signer, const QString &outDir,
                               QByteArray &bodyDigest, QString &error)
{
    const QDir dir(outDir);
    const QByteArray text = signer.sign(catalogueReply(repository), &bodyDigest) + '\n';
    return makeTree(dir, error)
           && writeInTree(dir, CatalogueSignature::publishedPath(bodyDigest), text.toStdString(), error);
}
