#include "local/localfileverify.h"

#include "platform/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Hexadecimal digits in either case; anything else in the recorded text is skipped. An odd number
// of digits cannot be a digest and yields nothing.
QByteArray decodeChecksum(const QString &checksum)
{
    QByteArray digits;
    digits.reserve(checksum.size());
    for (const QChar c : checksum) {
        const char latin = c.toLatin1();
        if ((latin >= '0' && latin <= '9') || (latin >= 'a' && latin <= 'f') || (latin >= 'A' && latin <= 'F'))
            digits.append(latin);
    }
    if (digits.size() % 2 != 0)
        return QByteArray();
    return QByteArray::fromHex(digits);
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
    const QDir base(baseDir);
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
            switch (verifyFile(base.filePath(file->path), file->checksum)) {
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

LocalFileVerify::Outcome LocalFileVerify::verifyFile(const QString &filePath, const QString &checksum)
{
    if (!QFileInfo::exists(filePath))
        return Outcome::NotExists;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Outcome::OpenFailed;
    const QByteArray expected = decodeChecksum(checksum);

    // Hashed block by block so that memory stays at one block whatever the file's size.
    Sha256 sha;
    QByteArray block(static_cast<int>(blockSize), Qt::Uninitialized);
    for (;;) {
        if (isInterruptionRequested())
            return Outcome::Interrupted;
        const qint64 read = file.read(block.data(), blockSize);
        if (read < 0)
            return Outcome::Mismatch; // the content could not be read to its end, so it cannot match
        if (read == 0)
            break;
        sha.update(block.constData(), read);
    }
    return sha.final() == expected ? Outcome::Verified : Outcome::Mismatch;
}
