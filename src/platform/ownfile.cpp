#include "platform/ownfile.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace OwnFile {

Kind kindOf(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return Kind::Link;
    if (!info.exists())
        return Kind::Missing;
    return info.isFile() ? Kind::Regular : Kind::Other;
}

namespace {

// Opens a regular file at `path` that is not a link (and, with `singleName`, has no second name: a
// hard link), for `mode`. Never waits for a pipe's other end.
bool openRegular(QFile &file, const QString &path, QIODevice::OpenMode mode, bool singleName)
{
#ifdef Q_OS_WIN
    // Windows keeps no pipes or devices among the files of a folder; a link is still not followed.
    Q_UNUSED(singleName)
    if (kindOf(path) != Kind::Regular)
        return false;
    file.setFileName(path);
    return file.open(mode);
#else
    // Non-blocking, so that opening a pipe cannot wait for a writer; not through a link; and what
    // was opened is looked at before anything is read from it or written to it.
    const int access = (mode & QIODevice::WriteOnly) ? O_RDWR : O_RDONLY;
    int descriptor = -1;
    do
        descriptor = ::open(QFile::encodeName(path).constData(), access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return false;
    struct stat opened;
    const int flags = ::fcntl(descriptor, F_GETFL);
    // Named, so that the file can be told apart and renamed later.
    file.setFileName(path);
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode) || (singleName && opened.st_nlink != 1) || flags < 0
        || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0
        || !file.open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
#endif
}

} // namespace

bool openForReading(QFile &file, const QString &path) { return openRegular(file, path, QIODevice::ReadOnly, false); }

bool openForUpdating(QFile &file, const QString &path) { return openRegular(file, path, QIODevice::ReadWrite, true); }

bool openForAppending(QFile &file, const QString &path, QString *why)
{
    why->clear();
#ifdef Q_OS_WIN
    const Kind kind = kindOf(path);
    if (kind != Kind::Regular && kind != Kind::Missing)
        return false;
    file.setFileName(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        return true;
    *why = file.errorString();
    return false;
#else
    int descriptor = -1;
    do
        descriptor = ::open(QFile::encodeName(path).constData(),
                            O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        // A link (ELOOP) or a pipe without a reader (ENXIO) is simply not a file of the program's.
        if (errno != ELOOP && errno != ENXIO)
            *why = qt_error_string(errno);
        return false;
    }
    struct stat opened;
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode) || flags < 0
        || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0
        || !file.open(descriptor, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
#endif
}

bool clearForWriting(const QString &path)
{
    switch (kindOf(path)) {
    case Kind::Missing:
    case Kind::Regular:
        return true;
    case Kind::Link:
        return QFile::remove(path);
    case Kind::Other:
        break;
    }
    return false;
}

} // namespace OwnFile
