#include "local/localfileverify.h"

#include "platform/basedirreader.h"
#include "platform/paths.h"
#include "platform/sha256.h"


LocalFileVerify::LocalFileVerify(QObject *parent, const LocalPackageList &packages, const QString &baseDir)
    : QThread(parent), packages(packages), baseDir(baseDir)
{
    qRegisterMetaType<LocalPackage *>("LocalPackage*");
    qRegisterMetaType<LocalFile *>("LocalFile*");
}

void LocalFileVerify::run()
{
    // One reader, one block and one hash state for the whole run: checking many small files costs
    // their system calls and their hashing, not allocations.
    BaseDirReader reader(baseDir);
    QByteArray block(static_cast<int>(blockSize), Qt::Uninitialized);
    Sha256 sha;
    for (int i = 0; i < static_cast<int>(packages.size()); ++i) {
        if (isInterruptionRequested())
            return;
        LocalPackage *package = packages[static_cast<size_t>(i)].get();
        emit beginVerifyPackage(i, package);
        for (int j = 0; j < static_cast<int>(package->files.size()); ++j) {
            if (isInterruptionRequested())
                return;
            LocalFile *file = package->files[static_cast<size_t>(j)].get();
            emit beginVerifyFile(j, file);
            switch (verifyFile(reader, sha, block, file->path, file->checksum)) {
            case Outcome::NotExists: emit fileNotExists(j, file); break;
            case Outcome::OpenFailed: emit fileOpenFailed(j, file); break;
            case Outcome::Mismatch: emit fileChecksumMismatch(j, file); break;
            case Outcome::Verified: emit fileVerified(j, file); break;
            case Outcome::Interrupted: return;
            }
        }
    }
    emit verifyDone();
}

LocalFileVerify::Outcome LocalFileVerify::verifyFile(BaseDirReader &reader, Sha256 &sha, QByteArray &block,
                                                     const QString &path, const QString &checksum)
{
    // A recorded path that is absolute, climbs out of the base directory or that Windows could not
    // hold is never looked up: it counts as damaged, as does anything that is not a regular file
    // inside the base directory (a device, a pipe, a socket, a link to elsewhere). A folder in the
    // file's place cannot be opened for reading, as before.
    if (!isAcceptableServerPath(path))
        return Outcome::Mismatch;
    switch (reader.open(path)) {
    case BaseDirReader::Opened::Yes: break;
    case BaseDirReader::Opened::Missing: return Outcome::NotExists;
    case BaseDirReader::Opened::Folder: return Outcome::OpenFailed;
    case BaseDirReader::Opened::Failed: return Outcome::OpenFailed;
    case BaseDirReader::Opened::Refused: return Outcome::Mismatch;
    }

    // Hashed block by block so that memory stays at one block whatever the file's size.
    sha.reset();
    for (;;) {
        if (isInterruptionRequested())
            return Outcome::Interrupted;
        const qint64 read = reader.read(block.data(), blockSize);
        if (read < 0) {
            reader.close();
            return Outcome::Mismatch; // the content could not be read to its end, so it cannot match
        }
        if (read == 0)
            break;
        sha.update(block.constData(), read);
    }
    reader.close();
    unsigned char digest[Sha256::digestSize];
    sha.finalInto(digest);
    return Sha256::matches(digest, checksum) ? Outcome::Verified : Outcome::Mismatch;
}
