#include "local/localfileverify.h"

#include "platform/basedirreader.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace {

int hexValue(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits in either case; anything else in the recorded text is skipped. Only exactly
// 64 digits can be a digest; anything else never matches. Decoded in place, since it runs per file.
bool decodeChecksum(const QString &checksum, unsigned char (&digest)[Sha256::digestSize])
{
    int digits = 0;
    for (const QChar c : checksum) {
        const int value = hexValue(c.unicode());
        if (value < 0)
            continue;
        if (digits == 2 * Sha256::digestSize)
            return false;
        if (digits % 2 == 0)
            digest[digits / 2] = static_cast<unsigned char>(value << 4);
        else
            digest[digits / 2] |= static_cast<unsigned char>(value);
        ++digits;
    }
    return digits == 2 * Sha256::digestSize;
}

} // namespace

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
    unsigned char expected[Sha256::digestSize];
    sha.finalInto(digest);
    return decodeChecksum(checksum, expected) && std::equal(digest, digest + Sha256::digestSize, expected)
               ? Outcome::Verified
               : Outcome::Mismatch;
}
