// Verification speed on one 1 GiB file against `openssl dgst -sha256`, and the peak memory it takes.
// Usage: bench_verify [size in MiB, default 1024]

#include "local/localfileverify.h"
#include "platform/sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdio>

namespace {

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double megabytesPerSecond(qint64 bytes, qint64 nanoseconds) { return bytes / 1e6 / (nanoseconds / 1e9); }

// The same read-and-hash loop as the worker, at a chosen block size, to see which size is fastest.
qint64 hashWithBlockSize(const QString &path, qint64 blockSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -1;
    QByteArray block(static_cast<int>(blockSize), Qt::Uninitialized);
    Sha256 sha;
    QElapsedTimer timer;
    timer.start();
    for (qint64 read; (read = file.read(block.data(), blockSize)) > 0;)
        sha.update(block.constData(), read);
    sha.final();
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = mebibytes * 1024 * 1024;

    QTemporaryFile data(QDir(QDir::tempPath()).filePath(QStringLiteral("bench_verifyXXXXXX")));
    if (!data.open()) {
        std::fprintf(stderr, "cannot create a file in %s\n", qPrintable(QDir::tempPath()));
        return 1;
    }
    // Content that does not compress or repeat, hashed while it is written so the run can be checked.
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull;
    Sha256 expected;
    for (qint64 written = 0; written < size; written += block.size()) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (int i = 0; i < block.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        expected.update(block);
        if (data.write(block) != block.size()) {
            std::fprintf(stderr, "cannot write the test file\n");
            return 1;
        }
    }
    data.close();
    const QString path = data.fileName();
    const QString checksum = QString::fromLatin1(expected.final().toHex());
    hashWithBlockSize(path, 1024 * 1024); // one read to bring the file into the page cache
    std::printf("file: %lld MiB in %s (cached)\n", mebibytes, qPrintable(QDir::tempPath()));

    QElapsedTimer timer;
    timer.start();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
    if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0) {
        std::fprintf(stderr, "openssl dgst failed\n");
        return 1;
    }
    const qint64 opensslNs = timer.nsecsElapsed();
    if (!QString::fromLatin1(openssl.readAllStandardOutput()).contains(checksum)) {
        std::fprintf(stderr, "openssl printed another digest\n");
        return 1;
    }

    auto package = std::make_shared<LocalPackage>();
    auto file = std::make_shared<LocalFile>();
    file->path = path;
    file->checksum = checksum;
    package->files.push_back(file);
    LocalFileVerify worker(nullptr, {package}, QDir::tempPath());
    bool verified = false;
    QObject::connect(&worker, &LocalFileVerify::fileVerified, [&verified] { verified = true; });
    timer.restart();
    worker.start();
    worker.wait();
    const qint64 workerNs = timer.nsecsElapsed();
    QCoreApplication::processEvents();
    if (!verified) {
        std::fprintf(stderr, "LocalFileVerify did not report the file as verified\n");
        return 1;
    }

    const double opensslSpeed = megabytesPerSecond(size, opensslNs);
    const double workerSpeed = megabytesPerSecond(size, workerNs);
    std::printf("openssl dgst -sha256: %8.0f MB/s\n", opensslSpeed);
    std::printf("LocalFileVerify:      %8.0f MB/s (block %lld KiB)\n", workerSpeed, LocalFileVerify::blockSize / 1024);
    std::printf("ratio:                %8.2f (target >= 0.80)\n", workerSpeed / opensslSpeed);
    std::printf("peak memory (VmHWM):  %8lld KiB\n", peakResidentKiB());

    std::printf("read-and-hash loop by block size:\n");
    for (qint64 kib : {64, 256, 1024, 4096, 16384}) {
        const qint64 ns = hashWithBlockSize(path, kib * 1024);
        std::printf("  %6lld KiB: %8.0f MB/s\n", kib, megabytesPerSecond(size, ns));
    }
    return 0;
}
