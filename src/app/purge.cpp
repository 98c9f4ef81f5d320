#include "app/purge.h"

#include "ask/console.h"
#include "core/session.h"
#include "download/planning.h"
#include "local/localdatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// Removes `path` itself, a file or a link (never what a link points to); true when it is gone.
bool removeEntry(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isDir() && !info.isSymLink())
        return false;
    return QFile::remove(path);
}

} // namespace

int purgeBaseDirectory(Session &session)
{
    const BaseDir &base = session.baseDir();
    LocalPackageList installed;
    session.store().loadPackages(installed);

    bool complete = true;
    const auto notRemoved = [&complete](const QString &path) {
        Console::printLine(Session::tr("not removed: %1").arg(QDir::toNativeSeparators(path)));
        complete = false;
    };

    QSet<QString> folders;
    for (const auto &package : installed) {
        for (const auto &file : package->files) {
            // The entry itself may be a link; only the folder it sits in must lie inside.
            const QString path = base.joinBelow(file->path);
            if (path.isEmpty() || !base.holds(QFileInfo(path).absolutePath()))
                continue;
            if (!removeEntry(path)) {
                notRemoved(path);
                continue;
            }
            folders.insert(QFileInfo(path).absolutePath());
        }
    }
    // Deepest first, each one only when nothing is left in it, up to the base directory.
    QStringList ordered = folders.values();
    std::sort(ordered.begin(), ordered.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (QString folder : qAsConst(ordered)) {
        while (folder.size() > base.path().size() && folder.startsWith(base.path() + QLatin1Char('/'))
               && QDir().rmdir(folder))
            folder = QFileInfo(folder).absolutePath();
    }

    const Configuration &config = session.configuration();
    const QString database = config.databasePath;
    QStringList own = {session.catalogueCachePath(), session.catalogueSerialPath(), config.tokenPath,
                       QDir(base.path()).filePath(QStringLiteral("config.ini")),
                       QDir(base.path()).filePath(DownloadPlanning::writerLockName())};
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        own << database + QLatin1String(suffix);
    session.closeStore();
    for (const QString &path : qAsConst(own)) {
        // Only what lies in the base directory: a store or token kept elsewhere may be shared.
        if (path.isEmpty() || !path.startsWith(base.path() + QLatin1Char('/')) || !base.holds(QFileInfo(path).absolutePath()))
            continue;
        if (!removeEntry(path))
            notRemoved(path);
    }
    return complete ? 0 : 4;
}
