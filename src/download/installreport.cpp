#include "download/installreport.h"

#include "ask/console.h"
#include "download/installjob.h"
#include "local/localpackage.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>

namespace {
// The end notices are the download window's, in its words.
QString windowText(const char *source) { return QCoreApplication::translate("DownloadDialog", source); }
// Nanoseconds keep the fraction: 250000 ns gives 0.25 ms, where whole milliseconds would give 0.
double elapsedMs(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e6; }
} // namespace

InstallReport::InstallReport(InstallJob &job, QObject *parent) : QObject(parent), job(job)
{
    connect(&job, &InstallJob::fileStarted, this, [this](const QString &path) {
        if (!currentPath.isEmpty())
            transfers.insert(currentPath, {fileBytes, keptBytes, fileMs});
        fileTime.restart();
        fileBytes = 0;
        keptBytes = 0;
        fileMs = 0;
        currentPath = path;
    });
    connect(&job, &InstallJob::fileResumedAt, this, [this](qint64 kept) { keptBytes = kept; });
    connect(&job, &InstallJob::progress, this, [this](qint64 received, qint64) {
        fileBytes = received;
        fileMs = elapsedMs(fileTime);
    });
    connect(&job, &InstallJob::fileInPlace, this, [this](LocalFile *file) {
        ++doneCount;
        const Transfer transfer = file->path == currentPath ? Transfer{fileBytes, keptBytes, fileMs} : transfers.take(file->path);
        Console::printLine(progressLine(doneCount, this->job.files().size(), file->path, transfer.bytes, transfer.kept, transfer.ms));
    });
    connect(&job, &InstallJob::fileFailed, this, &InstallReport::printFailure);
    connect(&job, &InstallJob::placed, this, &InstallReport::reportNotInPlace);
}

// Units step by 1024: 3145728 bytes in 2000 ms are 1572864 bytes per second, past the 1048576
// limit, so the result is "1.50" and "MB/s".
QPair<QString, QString> InstallReport::speedText(qint64 bytes, double elapsedMs)
{
    if (elapsedMs <= 0)
        return {QStringLiteral("N/A"), QString()};
    const double speed = bytes * 1000.0 / elapsedMs;
    QString unit;
    double number = speed;
    if (speed < 1024) {
        unit = QStringLiteral("bytes/sec");
    } else if (speed < 1048576) {
        unit = QStringLiteral("kB/s");
        number = speed / 1024;
    } else {
        unit = QStringLiteral("MB/s");
        number = speed / 1048576;
    }
    return {QString::asprintf("%.2f", number), unit};
}

QString InstallReport::progressLine(int done, int total, const QString &path, qint64 bytes, qint64 kept, double elapsedMs)
{
    const QPair<QString, QString> speed = speedText(std::max<qint64>(0, bytes - kept), elapsedMs);
    // One substitution pass: a '%' in a server's path must not be read as a placeholder.
    return QStringLiteral("download %1/%2 %3 %4 bytes %5 %6")
        .arg(QString::number(done), QString::number(total), path, QString::number(bytes), speed.first, speed.second)
        .trimmed();
}

// The first reason given for a file wins: a later sweep by reportNotInPlace() passes over it.
void InstallReport::printFailure(LocalFile *file, const QString &reason)
{
    if (!file || job.isInPlace(file) || reported.contains(file))
        return;
    reported.insert(file);
    Console::printLine(QStringLiteral("not installed: %1: %2").arg(file->path, reason));
}

void InstallReport::reportNotInPlace()
{
    for (LocalFile *file : job.files())
        printFailure(file, job.notFetchedReason());
}

void InstallReport::runUnattended(InstallJob &job)
{
    // Lives as long as the job: files still on their way when this returns are named once they are in place.
    auto *report = new InstallReport(job, &job);
    // Also the context object of the connections below: they end with it, so a job that lives on
    // cannot call lambdas whose captured locals are gone.
    QEventLoop loop;
    const auto incomplete = [&job] {
        Console::printLine(Console::noticeLine(windowText(QT_TRANSLATE_NOOP("DownloadDialog", "Incomplete Download")),
                                               windowText(QT_TRANSLATE_NOOP("DownloadDialog", "%1 file(s) could not be installed"))
                                                   .arg(QString::number(job.missingCount()))));
    };
    QObject::connect(&job, &InstallJob::finished, &loop, [&] {
        if (job.missingCount() == 0)
            Console::printLine(Console::noticeLine(windowText(QT_TRANSLATE_NOOP("DownloadDialog", "Finished Download")),
                                                   windowText(QT_TRANSLATE_NOOP("DownloadDialog", "All Files Have Been Downloaded"))));
        else
            incomplete();
        loop.quit();
    });
    QObject::connect(&job, &InstallJob::canceled, &loop, [&] {
        incomplete();
        loop.quit();
    });
    QObject::connect(&job, &InstallJob::tokenRefused, &loop, [&] {
        Console::printLine(Console::noticeLine(
            windowText(QT_TRANSLATE_NOOP("DownloadDialog", "Download Files")),
            windowText(QT_TRANSLATE_NOOP("DownloadDialog", "invalid token, may be expired, import a valid token and try agian"))));
        loop.quit();
    });
    job.start();
    // quit() has no effect on a loop that is not running yet, so the job's ending has to arrive
    // after exec() has begun.
    loop.exec();
    // Whatever ended the run, every file that is not in place is named: now, or once the files
    // still on their way are in place (the report's placed connection).
    if (!job.stop())
        report->reportNotInPlace();
}
