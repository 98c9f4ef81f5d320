#pragma once

#include "platform/basedirreader.h"
#include "platform/sha256.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Holds a file the server named against its recorded checksum: the verification, the check before
// the self-update opens its installer and the check after a repair all read through this, so none
// of them can be made to read through a link out of the base directory, or to wait on a pipe or a
// device.
// One reader, one block and one hash state serve any number of files: checking many small files
// costs their system calls and their hashing, not allocations.
class RecordedFileCheck
{
public:
    enum class Outcome { NotExists, OpenFailed, Mismatch, Verified, Interrupted };

    explicit RecordedFileCheck(const BaseDir &baseDir, qint64 blockSize = 1024 * 1024);

    // A recorded path that is absolute, climbs out of the base directory or that Windows could not
    // hold is never looked up: it counts as damaged, as does anything that is not a regular file
    // inside the base directory. A folder in the file's place cannot be opened for reading.
    // `interrupted`, when given, is asked before each block; once it says yes the check ends
    // with Interrupted.
    Outcome check(const QString &path, const QString &checksum, const std::function<bool()> &interrupted = {});

private:
    BaseDirReader reader;
    Sha256 sha;
    QByteArray block;
};
