#include "download/downloaddialog.h"

#include "ui_downloaddialog.h"

#include "local/localpackage.h"
#include "platform/messagebox.h"
#include "platform/questionboxes.h"
#include "server/serverapi.h"

#include <QDebug>

#include <limits>

DownloadDialog::DownloadDialog(const QString &baseDir, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::DownloadDialog>()), downloadManager(baseDir, MessageBoxQuestions::instance())
{
    ui->setupUi(this);

    connect(&downloadManager, &DownloadManager::finishOneFile, this,
            [this](const QUrl &url, LocalFile *file, const QString &fileName) {
                finishedOneFile(url, file, QFileInfo(fileName));
            });
    connect(&downloadManager, &DownloadManager::reportError, this, &DownloadDialog::reportError);
    connect(&downloadManager, &DownloadManager::infoDownloadProgress, this, &DownloadDialog::downloadProgress);
    connect(&downloadManager, &DownloadManager::infoBeginFilePath, this, &DownloadDialog::beginFilePath);
    connect(&downloadManager, &DownloadManager::finished, this, &DownloadDialog::finishedAll);
    connect(&downloadManager, &DownloadManager::canceled, this, &DownloadDialog::canceled);
    connect(&downloadManager, &DownloadManager::fileFailed, this, &DownloadDialog::fileFailed);
    connect(&downloadManager, &DownloadManager::fileVerified, this, &DownloadDialog::verifiedOneFile);
    connect(&downloadManager, &DownloadManager::landed, this, [this] {
        landingFiles = false;
        reportNotInPlace();
        emit landed();
    });
    connect(&tokenVerifyManager, &TokenVerifyManager::finished, this, &DownloadDialog::tokenVerifyFinished);
    connect(&tokenVerifyManager, &TokenVerifyManager::reportError, this, &DownloadDialog::tokenVerifyError);
    connect(ui->pushButtonCancel, &QPushButton::clicked, this, &DownloadDialog::reject);

    viewTimer.setSingleShot(true);
    connect(&viewTimer, &QTimer::timeout, this, &DownloadDialog::showView);
    notFetchedReason = tr("the download was cancelled");
}

DownloadDialog::~DownloadDialog() = default;

int DownloadDialog::startDownload(const LocalTokenPtr &token, const QString &verifyUrl,
                                  const QList<LocalFile *> &files)
{
    // A record listed twice would get the download token appended twice and be fetched twice.
    QSet<LocalFile *> seen;
    this->files.clear();
    for (LocalFile *file : files) {
        if (file && !seen.contains(file)) {
            seen.insert(file);
            this->files.append(file);
        }
    }
    this->token = token;
    tokenVerifyManager.verify(this->token, verifyUrl);
    ui->progressBarTotal->setRange(0, this->files.size());
    ui->progressBarTotal->setValue(0);
    ui->progressBarCurrent->setRange(0, 0);
    ui->progressBarCurrent->setValue(0);
    return exec();
}

namespace {
double elapsedMs(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e6; }
} // namespace

QPair<QString, QString> DownloadDialog::speedText(qint64 bytes, double elapsedMs)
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

void DownloadDialog::scheduleView()
{
    viewPending = true;
    if (!sinceShown.isValid() || sinceShown.elapsed() >= viewIntervalMs) {
        showView();
        return;
    }
    if (!viewTimer.isActive())
        viewTimer.start(static_cast<int>(viewIntervalMs - sinceShown.elapsed()));
}

void DownloadDialog::showView()
{
    viewTimer.stop();
    sinceShown.restart();
    if (!viewPending)
        return;
    viewPending = false;
    ui->progressBarTotal->setValue(counted.size());
    // A long path keeps its start and its file name, and the whole of it is one hover away.
    ui->labelCurrentUrl->setText(
        ui->labelCurrentUrl->fontMetrics().elidedText(currentPath, Qt::ElideMiddle, ui->labelCurrentUrl->width()));
    ui->labelCurrentUrl->setToolTip(currentPath);
    if (!sizeReported)
        return;
    // A progress bar counts in int; files past 2 GiB are shown in coarser steps rather than
    // wrapping round to nonsense.
    qint64 shownReceived = received;
    qint64 shownTotal = total;
    while (shownTotal > std::numeric_limits<int>::max() || shownReceived > std::numeric_limits<int>::max()) {
        shownTotal /= 1024;
        shownReceived /= 1024;
    }
    ui->progressBarCurrent->setRange(0, static_cast<int>(shownTotal));
    ui->progressBarCurrent->setValue(static_cast<int>(shownReceived));
    const QPair<QString, QString> speed = speedText(received, speedMs);
    ui->labelSpeed->setText(speed.first);
    ui->labelUnit->setText(speed.second);
}

void DownloadDialog::finishedOneFile(QUrl url, LocalFile *file, QFileInfo filename)
{
    Q_UNUSED(url)
    Q_UNUSED(filename)
    if (file) {
        if (inPlace.contains(file))
            return;
        inPlace.insert(file);
        counted.insert(file);
    }
    ++doneCount;
    scheduleView();
    if (MessageBoxes::unattended() && file) {
        const QPair<qint64, double> transfer = file->path == currentPath
                                                   ? qMakePair(fileBytes, fileMs)
                                                   : transfers.take(file->path);
        const QPair<QString, QString> speed = speedText(transfer.first, transfer.second);
        // One substitution pass: a '%' in a server's path must not be read as a placeholder.
        MessageBoxes::printLine(QStringLiteral("download %1/%2 %3 %4 bytes %5 %6")
                                    .arg(QString::number(doneCount), QString::number(files.size()), file->path,
                                         QString::number(transfer.first), speed.first, speed.second)
                                    .trimmed());
    }
}

void DownloadDialog::verifiedOneFile(LocalFile *file)
{
    if (!file || counted.contains(file))
        return;
    counted.insert(file);
    scheduleView();
}

void DownloadDialog::fileFailed(LocalFile *file, QString reason)
{
    if (!file)
        return;
    ui->labelErrorMsg->setText(QStringLiteral("%1: %2").arg(file->path, reason));
    printFailure(file, reason);
}

void DownloadDialog::printFailure(LocalFile *file, const QString &reason)
{
    if (!MessageBoxes::unattended() || inPlace.contains(file) || reported.contains(file))
        return;
    reported.insert(file);
    MessageBoxes::printLine(QStringLiteral("not installed: %1: %2").arg(file->path, reason));
}

void DownloadDialog::reportError(QUrl url, QString reason)
{
    Q_UNUSED(url)
    ui->labelErrorMsg->setText(reason);
}

void DownloadDialog::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    fileBytes = bytesReceived;
    received = bytesReceived;
    total = bytesTotal;
    speedMs = elapsedMs(fileTime);
    fileMs = speedMs;
    sizeReported = true;
    scheduleView();
}

void DownloadDialog::beginFilePath(QString filepath)
{
    if (MessageBoxes::unattended() && !currentPath.isEmpty())
        transfers.insert(currentPath, qMakePair(fileBytes, fileMs));
    fileTime.restart();
    fileBytes = 0;
    fileMs = 0;
    currentPath = filepath;
    scheduleView();
}

void DownloadDialog::finishedAll()
{
    showView();
    // The run is over: Cancel under the end box would only suggest there is still something to stop.
    ui->pushButtonCancel->setEnabled(false);
    const int missing = missingCount();
    if (missing == 0) {
        MessageBoxes::information(this, tr("Finished Download"), tr("All Files Have Been Downloaded"));
        accept();
        return;
    }
    reportIncomplete(missing);
}

void DownloadDialog::reportIncomplete(int missing)
{
    notFetchedReason = tr("the download did not reach it");
    MessageBoxes::warning(this, tr("Incomplete Download"),
                          tr("%1 file(s) could not be installed").arg(QString::number(missing)));
    reject();
}

// The queue stops when a failed file is not tried again. That is the server's or the network's
// failure, not the person cancelling a sound download: the end box says what is missing, and the
// error line keeps the file and the reason.
void DownloadDialog::canceled()
{
    showView();
    ui->pushButtonCancel->setEnabled(false);
    reportIncomplete(missingCount());
}

void DownloadDialog::done(int result)
{
    // The window goes at once, whatever ended the run. Files that have arrived and passed their
    // check are still kept: they reach the disk on a thread of their own and are put in place after
    // the window has gone.
    landingFiles = downloadManager.landInBackground();
    if (!landingFiles)
        reportNotInPlace();
    QDialog::done(result);
}

void DownloadDialog::reportNotInPlace()
{
    showView();
    // Whatever ended the run, an unattended log names every file that is not in place.
    for (LocalFile *file : qAsConst(files))
        printFailure(file, notFetchedReason);
}

void DownloadDialog::tokenVerifyFinished()
{
    downloadToken = tokenVerifyManager.downloadToken();
    for (LocalFile *file : qAsConst(files))
        file->url = ServerApi::withDownloadToken(file->url, downloadToken);
    downloadManager.appendFiles(files);
}

void DownloadDialog::tokenVerifyError(QString reason)
{
    qDebug() << "verify error" << reason;
    ui->labelErrorMsg->setText(tr("failed to verify token"));
    notFetchedReason = tr("failed to verify token");
    MessageBoxes::warning(this, windowTitle(),
                          tr("invalid token, may be expired, import a valid token and try agian"));
    // Unattended, nobody is there to press Cancel: the dialog would wait for ever.
    if (MessageBoxes::unattended())
        reject();
}
