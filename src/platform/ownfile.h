#pragma once

#include <QString>

class QFile;

// The files the program keeps for itself in the base directory (the catalogue cache, the local
// database with its journal, the token file, the lock): only a regular file at the very path is
// ever read or written. A symbolic link there is never followed (it could lead to a file outside,
// to a device, or nowhere, and a write through it would change that place); a pipe, a device, a
// socket or a folder is never opened in a way that can wait.
namespace OwnFile {

enum class Kind {
    Missing, // nothing there: the program may make it
    Regular, // a regular file, not a link
    Link,    // a symbolic link, wherever it leads (or nowhere)
    Other,   // a folder, a pipe, a device or a socket
};

// What stands at `path`, without following a link at its last component.
Kind kindOf(const QString &path);

// Opens `file` for reading on `path` when that is a regular file and not a link; never waits, also
// for a pipe swapped in after the look. False when there is nothing else to read.
bool openForReading(QFile &file, const QString &path);

// Opens `file` for reading and writing on `path` when that is a regular file, not a link and not
// one of several names of the same file (a hard link), so that writing to it changes that file only.
bool openForUpdating(QFile &file, const QString &path);

// Opens `file` on `path` to add to its end, making it when missing; only a regular file that is not
// a link, and without ever waiting, as openForReading. What was there is kept. False when it cannot:
// `why` then gets the system's reason, or stays empty when something else than a regular file is there.
bool openForAppending(QFile &file, const QString &path, QString *why);

// Makes way for a new file that will be renamed onto `path`: a link in its place is removed (the
// new file replaces the link, never what it leads to). False when something else that is not a
// regular file stands there, which is left as it is.
bool clearForWriting(const QString &path);

} // namespace OwnFile
