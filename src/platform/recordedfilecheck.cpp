#include "platform/recordedfilecheck.h"

#include "platform/paths.h"

RecordedFileCheck::RecordedFileCheck(const BaseDir &baseDir, qint64 blockSize)
    : reader(baseDir), block(static_cast<int>(blockSize), Qt::Uninitialized)
{
}

RecordedFileCheck::Outcome RecordedFileCheck::check(const QString &path, const QString &checksum,
                                                    const std::function<bool()> &interrupted)
{
    if (!isAcceptableServerPath(path))
        return Outcome::Mismatch;
    switch (reader.open(path)) {
    case BaseDirReader::Opened::Yes: break;
    case BaseDirReader::Opened::Missing: return Outcome::NotExists;
    case BaseDirReader::Opened::Folder: return Outcome::OpenFailed;
    case BaseDirReader::Opened::Failed: return Outcome::OpenFailed;
    case BaseDirReader::Opened::Refused: return Outcome::Mismatch;
    }

    // Block by block, so that memory stays at one block whatever the file's size.
    sha.reset();
    for (;;) {
        // Asked before the first read too, so even an empty file can end as Interrupted.
        if (interrupted && interrupted()) {
            reader.close();
            return Outcome::Interrupted;
        }
        const qint64 read = reader.read(block.data(), block.size());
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
