#include "download/installreport.h"

#include "ask/console.h"
#include "download/installjob.h"
#include "local/localpackage.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace {
// The end notices are the download window's, in its words.
QString windowText(const char *source) { return QCoreApplication::translate("DownloadDialog", source); }
double elapsedMs(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e6; }
} // namespace

InstallReport::InstallReport(InstallJob &job, QObject *parent) : QObject(parent), job(job)
{
    connect(&job, &InstallJob::fileStarted, this, [this](const QString &path) {
        if (!currentPath.isEmpty())
            transfers.insert(currentPath, qMakePair(fileBytes, fileMs));
        fileTime.restart();
        fileBytes = 0;
        fileMs = 0;
        currentPath = path;
    });
    connect(&job, &InstallJob::progress, this, [this](qint64 received, qint64) {
        fileBytes = received;
        fileMs = elapsedMs(fileTime);
    });
    connect(&job, &InstallJob::fileInPlace, this, [this](LocalFile *file) {
        ++doneCount;
        const QPair<qint64, double> transfer = file->path == currentPath ? qMakePair(fileBytes, fileMs)
                                                                         : transfers.take(file->path);
        const QPair<QString, QString> speed = speedText(transfer.first, transfer.second);
        // One substitution pass: a '%' in a server's path must not be read as a placeholder.
        Console::printLine(QStringLiteral("download %1/%2 %3 %4 bytes %5 %6")
                               .arg(QString::number(doneCount), QString::number(this->job.files().size()),
                                    file->path, QString::number(transfer.first), speed.first, speed.second)
                               .trimmed());
    });
    connect(&job, &InstallJob::fileFailed, this, &InstallReport::printFailure);
    connect(&job, &InstallJob::landed, this, &InstallReport::reportNotInPlace);
}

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
    // Lives as long as the job: files still landing when this returns are named once they are down.
    auto *report = new InstallReport(job, &job);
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
    loop.exec();
    // Whatever ended the run, every file that is not in place is named: now, or once the files
    // still landing are down (the report's landed connection).
    if (!job.stop())
        report->reportNotInPlace();
}
