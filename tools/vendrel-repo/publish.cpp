/*
 * Writes a repository's compressed bodies as a file tree. The bodies are first gathered in a map
 * keyed by SHA-256, then each is compared with the file at its path and written only when it
 * differs. A run that failed half way can therefore be repeated: bodies already in place are
 * counted as unchanged.
 */
#include "publish.h"

#include "filelinks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <map>

namespace {

// The size test spares reading most changed files. A missing file reports size 0, so for an empty
// body it is the failing open that gives false.
bool sameContent(const QString &path, const std::string &body)
{
    QFile file(path);
    if (file.size() != static_cast<qint64>(body.size()) || !file.open(QIODevice::ReadOnly))
        return false;
    // fromRawData wraps the body without copying it, so `body` must outlive the comparison.
    return file.readAll() == QByteArray::fromRawData(body.data(), static_cast<int>(body.size()));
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
    if (!dir.mkpath(QStringLiteral("."))) {
        error = QStringLiteral("%1: cannot create the folder").arg(outDir);
        return false;
    }
    // Web servers usually run as another user; the tree is public content by design.
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther;
    const QFileDevice::Permissions folder = readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QFile::setPermissions(dir.absolutePath(), folder);
    for (const auto &entry : bodies) {
        const std::string &body = *entry.second;
        const QString relative = QString::fromStdString(FileLinks::publishedPath(entry.first.toStdString()));
        const QString path = dir.filePath(relative);
        // Counted before the comparison, so the total includes bodies that are left alone.
        summary.bytes += static_cast<qint64>(body.size());
        if (sameContent(path, body)) {
            ++summary.unchanged;
            continue;
        }
        const QString parent = QFileInfo(path).absolutePath();
        if (!dir.mkpath(QFileInfo(relative).path()) || !QFile::setPermissions(parent, folder)) {
            error = QStringLiteral("%1: cannot create the folder").arg(parent);
            return false;
        }
        QSaveFile out(path);
        // Until commit() renames it, the data sits in a temporary file; leaving on an error drops
        // that file and keeps the old one.
        if (!out.open(QIODevice::WriteOnly) || out.write(body.data(), static_cast<qint64>(body.size())) != qint64(body.size()) ||
            !out.setPermissions(readable) || !out.commit()) {
            error = QStringLiteral("%1: %2").arg(path, out.errorString());
            return false;
        }
        ++summary.written;
    }
    return true;
}
