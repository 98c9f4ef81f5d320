// Verification speed.
//
//   bench_verify [count ...]   many files of 4 KiB (default: 20000 and 100000): the worker alone,
//                              the verification dialog around it, and `sha256sum -c` on the same
//                              files, each the median of three cached runs, with their ratios
//   bench_verify big [MiB]     one large file (default 1024 MiB) against `openssl dgst -sha256`,
//                              with the peak memory the worker takes

#include "benchlib.h"
#include "local/localfileverify.h"
#include "gui/localfileverifydialog.h"
#include "gui/questionboxes.h"
#include "platform/sha256.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>

namespace {

// Decimal megabytes, not MiB: 1048576 bytes in 1000000 ns is 1.048576 / 0.001, about 1049 MB/s.
double megabytesPerSecond(qint64 bytes, qint64 nanoseconds) { return bytes / 1e6 / (nanoseconds / 1e9); }

// Content that does not compress or repeat.
void fillRandom(QByteArray &block, quint64 &state)
{
    // The block is filled as whole 64-bit words, so its size has to be a multiple of 8 or the tail
    // stays uninitialized. The callers pass 4096 bytes and 1 MiB.
    auto *words = reinterpret_cast<quint64 *>(block.data());
    for (int i = 0; i < block.size() / 8; ++i) {
        // A xorshift step. It maps zero to zero, so the starting state must not be zero. The state
        // is the caller's variable, so the next block continues the sequence instead of repeating
        // this one.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[i] = state;
    }
}

// Median of three runs, in nanoseconds; -1 when a run failed.
qint64 median3(const std::function<bool()> &run)
{
    // medianMs reports milliseconds, so 2.5 ms becomes 2500000 ns. A negative result marks a
    // failed run and is passed on as -1, because scaling it would hide the marker.
    const double ms = BenchLib::medianMs(3, run);
    return ms < 0 ? -1 : static_cast<qint64>(ms * 1e6);
}

// The worker on its own, every file counted as it is verified.
bool runWorker(const LocalPackageList &packages, const QString &base, int expected)
{
    std::atomic<int> verified(0);
    LocalFileVerify worker(nullptr, packages, BaseDir(base));
    QObject::connect(&worker, &LocalFileVerify::fileVerified, &worker, [&verified] { ++verified; }, Qt::DirectConnection);
    worker.start();
    worker.wait();
    QCoreApplication::processEvents();
    return verified == expected;
}

// The dialog as the update check runs it: silent, so a clean run closes without a box.
bool runDialog(const LocalPackageList &packages, const QString &base)
{
    MessageBoxQuestions questions;
    DownloadPlanning::Target target;
    target.baseDir = BaseDir(base);
    target.serverUrl = QStringLiteral("http://127.0.0.1:1");
    target.questions = &questions;
    target.network = &BenchLib::network();
    LocalFileVerifyDialog dialog(target);
    return dialog.verify(packages, true) == 1;
}

// Runs inside the base folder because the paths in SHA256SUMS are relative to it. With --quiet the
// tool prints no line for a file that matches, so the timing is not spent on output.
bool runSha256sum(const QString &base)
{
    QProcess process;
    process.setWorkingDirectory(base);
    process.start(QStringLiteral("sha256sum"), {QStringLiteral("--quiet"), QStringLiteral("-c"), QStringLiteral("SHA256SUMS")});
    // There is no time limit. The exit code means something only after a normal exit, so a crash
    // is ruled out first.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Builds the package tree and a matching SHA256SUMS, then times three readers over the same files.
// Returns 0 on success and 1 on failure, which main uses to stop.
int benchSmallFiles(int count)
{
    constexpr int fileSize = 4096;
    constexpr int filesPerPackage = 100;
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("bench_verifyXXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(QDir::tempPath()));
        return 1;
    }
    const QString base = dir.path();
    LocalPackageList packages;
    QByteArray sums;
    QByteArray block(fileSize, Qt::Uninitialized);
    // Seeding with the count gives each count its own content, and the same count the same content
    // on every run.
    quint64 state = 0x9E3779B97F4A7C15ull + static_cast<quint64>(count);
    for (int i = 0; i < count; ++i) {
        // Starts a package at every hundredth file, so file 250 becomes package2/bin/file250.dat.
        // The folder must exist before the files are opened, since QFile does not create it.
        if (i % filesPerPackage == 0) {
            packages.push_back(std::make_shared<LocalPackage>());
            packages.back()->name = QStringLiteral("package%1").arg(i / filesPerPackage);
            QDir().mkpath(QStringLiteral("%1/package%2/bin").arg(base).arg(i / filesPerPackage));
        }
        fillRandom(block, state);
        auto file = std::make_shared<LocalFile>();
        file->path = QStringLiteral("package%1/bin/file%2.dat").arg(i / filesPerPackage).arg(i);
        // The same hex text goes into the package list and into SHA256SUMS, so every reader checks
        // against one value.
        file->checksum = QString::fromLatin1(Sha256::hash(block).toHex());
        QFile out(base + QLatin1Char('/') + file->path);
        if (!out.open(QIODevice::WriteOnly) || out.write(block) != block.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out.fileName()));
            return 1;
        }
        // The line format sha256sum -c reads: checksum, two spaces, path.
        sums += file->checksum.toLatin1() + "  " + file->path.toUtf8() + '\n';
        packages.back()->files.push_back(file);
    }
    QFile sumFile(base + QStringLiteral("/SHA256SUMS"));
    if (!sumFile.open(QIODevice::WriteOnly) || sumFile.write(sums) != sums.size())
        return 1;
    // Flushes the list to disk. The sha256sum process would otherwise read a file whose end is
    // still in this process's buffer.
    sumFile.close();
    if (!runSha256sum(base)) { // also brings every file into the page cache
        std::fprintf(stderr, "sha256sum -c failed\n");
        return 1;
    }

    const qint64 sumNs = median3([&] { return runSha256sum(base); });
    const qint64 workerNs = median3([&] { return runWorker(packages, base, count); });
    const qint64 dialogNs = median3([&] { return runDialog(packages, base); });
    // One failed reader discards the whole comparison, since a ratio with -1 in it would look like
    // a number and mean nothing.
    if (sumNs < 0 || workerNs < 0 || dialogNs < 0) {
        std::fprintf(stderr, "a run did not verify every file\n");
        return 1;
    }
    std::printf("%d files of %d bytes in %d packages (cached, median of 3)\n", count, fileSize,
                static_cast<int>(packages.size()));
    std::printf("  sha256sum -c:          %8.3f s\n", sumNs / 1e9);
    std::printf("  LocalFileVerify:       %8.3f s   worker / sha256sum -c = %.2f (target <= 1.5)\n", workerNs / 1e9,
                double(workerNs) / sumNs);
    std::printf("  LocalFileVerifyDialog: %8.3f s   dialog / worker = %.2f (target <= 1.2)\n", dialogNs / 1e9,
                double(dialogNs) / workerNs);
    return 0;
}

// Writes one file of the given size, then times openssl and the worker on it. Both must confirm
// the checksum computed while writing, or nothing is compared.
int benchBigFile(qint64 mebibytes)
{
    // Computed in 64 bits: 4096 MiB is 4294967296 bytes, more than an int holds. The size is a
    // multiple of the 1 MiB block, so the write loop ends exactly on it.
    const qint64 size = mebibytes * 1024 * 1024;
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("bench_verifyXXXXXX")));
    QFile data(dir.filePath(QStringLiteral("big.bin")));
    if (!dir.isValid() || !data.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot create a file in %s\n", qPrintable(QDir::tempPath()));
        return 1;
    }
    // Hashed while it is written so the run can be checked.
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull;
    Sha256 expected;
    for (qint64 written = 0; written < size; written += block.size()) {
        fillRandom(block, state);
        expected.update(block);
        if (data.write(block) != block.size()) {
            std::fprintf(stderr, "cannot write the test file\n");
            return 1;
        }
    }
    // Closing flushes the last bytes, so the readers below see the complete file.
    data.close();
    const QString checksum = QString::fromLatin1(expected.final().toHex());
    auto package = std::make_shared<LocalPackage>();
    auto file = std::make_shared<LocalFile>();
    file->path = QStringLiteral("big.bin");
    file->checksum = checksum;
    package->files.push_back(file);
    const LocalPackageList packages{package};
    // The result is ignored here because the timed runs check the same count again.
    runWorker(packages, dir.path(), 1); // brings the file into the page cache
    std::printf("file: %lld MiB in %s (cached)\n", mebibytes, qPrintable(QDir::tempPath()));

    // Finding the expected checksum in the output proves that openssl read the whole file, which
    // an exit code of 0 alone would not show.
    const qint64 opensslNs = median3([&] {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), data.fileName()});
        return openssl.waitForFinished(-1) && openssl.exitCode() == 0
               && QString::fromLatin1(openssl.readAllStandardOutput()).contains(checksum);
    });
    const qint64 workerNs = median3([&] { return runWorker(packages, dir.path(), 1); });
    if (opensslNs < 0 || workerNs < 0) {
        std::fprintf(stderr, "a run did not verify the file\n");
        return 1;
    }
    const double opensslSpeed = megabytesPerSecond(size, opensslNs);
    const double workerSpeed = megabytesPerSecond(size, workerNs);
    std::printf("openssl dgst -sha256: %8.0f MB/s\n", opensslSpeed);
    std::printf("LocalFileVerify:      %8.0f MB/s (block %lld KiB)\n", workerSpeed, LocalFileVerify::blockSize / 1024);
    // A ratio of speeds, so higher is better for the worker. The ratios for small files divide
    // times, where lower is better.
    std::printf("ratio:                %8.2f (target >= 0.80)\n", workerSpeed / opensslSpeed);
    // The high-water mark belongs to the whole process, so writing the test file counts towards it
    // as well as the worker.
    std::printf("peak memory (VmHWM):  %8lld KiB\n", BenchLib::peakMemoryKiB());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // value set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // value(0) gives an empty string when there are no arguments, where an index would be out of
    // range.
    if (args.value(0) == QLatin1String("big"))
        return benchBigFile(args.size() > 1 ? args[1].toLongLong() : 1024);
    QList<int> counts;
    for (const QString &arg : args)
        counts << arg.toInt();
    if (counts.isEmpty())
        counts = {20000, 100000};
    // Text that is not a number became 0 in toInt and ends the program here. Results of earlier
    // counts are already printed by then.
    for (int count : counts) {
        if (count <= 0 || benchSmallFiles(count) != 0)
            return 1;
    }
    return 0;
}
