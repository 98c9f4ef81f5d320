#pragma once

#include "platform/paths.h"

#include <QByteArray>
#include <QString>

#ifdef Q_OS_WIN
#include <QFile>
#endif

// Opens files that the server named for reading, one at a time, and only when they are regular
// files inside the base directory: a path that resolves outside it (through a symbolic link), or
// that names a device, a pipe, a socket or a folder, is refused without being opened, so a hostile
// catalogue or a planted link can neither make the program read another file nor hang it on a pipe.
class BaseDirReader
{
public:
    explicit BaseDirReader(const BaseDir &baseDir);
    ~BaseDirReader();
    BaseDirReader(const BaseDirReader &) = delete;
    BaseDirReader &operator=(const BaseDirReader &) = delete;

    enum class Opened { Yes, Missing, Folder, Refused, Failed };

    // Opens `relative` (which isAcceptableServerPath must have accepted) and closes the file opened
    // before. Missing: nothing is there; Folder: a folder inside the base directory stands in the
    // file's place; Refused: something is there that must not be read (outside the base directory,
    // or a device, pipe or socket); Failed: a regular file that could not be opened (permissions,
    // a lock).
    Opened open(const QString &relative);
    // Up to `size` bytes of the open file; 0 at its end, -1 on a read error.
    qint64 read(char *data, qint64 size);
    void close();

private:
#ifdef Q_OS_WIN
    QString root;
    QString canonicalRoot;
    QFile file;
#else
    QByteArray root;          // absolute and clean, without a trailing "/"
    QByteArray canonicalRoot; // with every link resolved; empty while the folder does not exist
    QByteArray path;          // reused for every file
    int descriptor = -1;
#endif
};
