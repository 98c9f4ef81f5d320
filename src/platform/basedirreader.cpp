#include "platform/basedirreader.h"

#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN

BaseDirReader::BaseDirReader(const BaseDir &baseDir)
    : root(baseDir.path()), canonicalRoot(QFileInfo(root).canonicalFilePath())
{
}

BaseDirReader::~BaseDirReader() = default;

BaseDirReader::Opened BaseDirReader::open(const QString &relative)
{
    close();
    QString portable = relative;
    portable.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + portable);
    const QFileInfo info(joined);
    if (!info.exists() && !info.isSymLink())
        return Opened::Missing;
    if (!resolvesInsideBaseDir(canonicalRoot, joined))
        return Opened::Refused;
    if (info.isDir())
        return Opened::Folder;
    if (!info.isFile())
        return Opened::Refused;
    file.setFileName(joined);
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? Opened::Yes : Opened::Failed;
}

qint64 BaseDirReader::read(char *data, qint64 size) { return file.read(data, size); }

void BaseDirReader::close() { file.close(); }

#else

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isMissingError(int error) { return error == ENOENT || error == ENOTDIR; }

} // namespace

BaseDirReader::BaseDirReader(const BaseDir &baseDir)
    : root(QFile::encodeName(baseDir.path()))
{
    if (root.endsWith('/'))
        root.chop(1);
    char resolved[PATH_MAX];
    if (::realpath(root.isEmpty() ? "/" : root.constData(), resolved))
        canonicalRoot = resolved;
}

BaseDirReader::~BaseDirReader() { close(); }

BaseDirReader::Opened BaseDirReader::open(const QString &relative)
{
    close();
    QString portable = relative;
    portable.replace(QLatin1Char('\\'), QLatin1Char('/'));
    path = root;
    path += '/';
    path += QFile::encodeName(QDir::cleanPath(portable));

    // Each folder below the base directory is looked at without following it; only when one is a
    // link is the whole path resolved and held against the base directory. Most files have no link
    // on their way, and then this costs one lstat per folder level.
    struct stat before;
    bool linked = false;
    for (int slash = root.size() + 1;; ++slash) {
        slash = path.indexOf('/', slash);
        const bool last = slash < 0;
        if (!last)
            path[slash] = '\0';
        const int result = ::lstat(path.constData(), &before);
        const int error = errno;
        if (!last)
            path[slash] = '/';
        if (result != 0)
            return isMissingError(error) ? Opened::Missing : Opened::Failed;
        if (S_ISLNK(before.st_mode)) {
            linked = true;
            break;
        }
        if (last)
            break;
    }
    if (linked) {
        char resolved[PATH_MAX];
        if (!::realpath(path.constData(), resolved))
            return isMissingError(errno) ? Opened::Missing : Opened::Failed;
        const QByteArray canonical(resolved);
        if (canonicalRoot.isEmpty() || !(canonical.startsWith(canonicalRoot + '/') || canonicalRoot == "/"))
            return Opened::Refused;
        path = canonical;
        if (::stat(path.constData(), &before) != 0)
            return isMissingError(errno) ? Opened::Missing : Opened::Failed;
    }
    if (S_ISDIR(before.st_mode))
        return Opened::Folder;
    if (!S_ISREG(before.st_mode))
        return Opened::Refused;

    // No link is left on the way, so none may appear there before the open; non-blocking, so a pipe
    // swapped in after the look cannot hold the open, and the descriptor is checked once more.
    descriptor = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return errno == ELOOP ? Opened::Refused : isMissingError(errno) ? Opened::Missing : Opened::Failed;
    struct stat opened;
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev
        || opened.st_ino != before.st_ino) {
        close();
        return Opened::Refused;
    }
    return Opened::Yes;
}

qint64 BaseDirReader::read(char *data, qint64 size)
{
    for (;;) {
        const ssize_t n = ::read(descriptor, data, static_cast<size_t>(size));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

void BaseDirReader::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

#endif
