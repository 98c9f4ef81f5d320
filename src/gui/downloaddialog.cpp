#include "gui/downloaddialog.h"

#include "ui_downloaddialog.h"

#include "local/localpackage.h"
#include "gui/messagebox.h"

#include <algorithm>
#include <limits>

DownloadDialog::DownloadDialog(InstallJob &job, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::DownloadDialog>()), job(&job)
{
    ui->setupUi(this);
    connect(&job, &InstallJob::fileInPlace, this, &DownloadDialog::countFile);
    connect(&job, &InstallJob::fileVerified, this, &DownloadDialog::countFile);
    connect(&job, &InstallJob::errorText, this, &DownloadDialog::reportError);
    connect(&job, &InstallJob::progress, this, &DownloadDialog::downloadProgress);
    connect(&job, &InstallJob::fileStarted, this, &DownloadDialog::beginFilePath);
    connect(&job, &InstallJob::fileResumedAt, this, [this](qint64 keptBytes) { kept = keptBytes; });
    connect(&job, &InstallJob::finished, this, &DownloadDialog::finishedAll);
    connect(&job, &InstallJob::canceled, this, &DownloadDialog::canceled);
    connect(&job, &InstallJob::fileFailed, this, &DownloadDialog::fileFailed);
    connect(&job, &InstallJob::tokenRefused, this, &DownloadDialog::tokenVerifyError);
    connect(&job, &InstallJob::placed, this, &DownloadDialog::showView);
    connect(ui->pushButtonCancel, &QPushButton::clicked, this, &DownloadDialog::reject);
}

DownloadDialog::~DownloadDialog()
{
    // The job may outlive the window (its files still on their way to their place): it must not call back into it.
    if (job)
        job->disconnect(this);
}

int DownloadDialog::run()
{
    ui->progressBarTotal->setRange(0, job->files().size());
    ui->progressBarTotal->setValue(0);
    ui->progressBarCurrent->setRange(0, 0);
    ui->progressBarCurrent->setValue(0);
    job->start();
    return exec();
}

void DownloadDialog::present(InstallJob &job)
{
    DownloadDialog dialog(job);
    dialog.run();
}

namespace {
double elapsedMs(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1e6; }
} // namespace

void DownloadDialog::scheduleView() { view.request(); }

void DownloadDialog::showView() { view.flush(); }

void DownloadDialog::paintView()
{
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
    const QPair<QString, QString> speed = InstallReport::speedText(std::max<qint64>(0, received - kept), speedMs);
    ui->labelSpeed->setText(speed.first);
    ui->labelUnit->setText(speed.second);
}

void DownloadDialog::countFile(LocalFile *file)
{
    if (!file || counted.contains(file))
        return;
    counted.insert(file);
    scheduleView();
}

void DownloadDialog::showError(const QString &path, const QString &reason)
{
    const QString whole = path.isEmpty() ? reason : QStringLiteral("%1: %2").arg(path, reason);
    const QFontMetrics metrics = ui->labelErrorMsg->fontMetrics();
    const int width = ui->labelErrorMsg->width();
    QString shown = whole;
    if (metrics.horizontalAdvance(whole) > width) {
        const QString after = path.isEmpty() ? QString() : QStringLiteral(": ") + reason;
        const int room = width - metrics.horizontalAdvance(after);
        // The reason is what the person needs; the path gives way first, then the reason's end.
        shown = room > metrics.horizontalAdvance(QStringLiteral("\u2026")) * 3 && !path.isEmpty()
                    ? metrics.elidedText(path, Qt::ElideMiddle, room) + after
                    : metrics.elidedText(whole, Qt::ElideMiddle, width);
    }
    ui->labelErrorMsg->setText(shown);
    ui->labelErrorMsg->setToolTip(whole);
}

void DownloadDialog::fileFailed(LocalFile *file, QString reason)
{
    if (!file)
        return;
    failures.insert(file, reason);
    showError(file->path, reason);
    // The failed file's bar and rate would otherwise stand at what its refused reply carried (an
    // error page read to its end shows 100 %).
    if (file->path == currentPath) {
        sizeReported = false;
        received = 0;
        ui->progressBarCurrent->setRange(0, 1);
        ui->progressBarCurrent->setValue(0);
        ui->labelSpeed->setText(QStringLiteral("N/A"));
        ui->labelUnit->clear();
    }
}

void DownloadDialog::reportError(QString reason)
{
    // The queue names the file it failed on first: that part may give way, the reason may not.
    const QString prefix = currentPath + QStringLiteral(": ");
    if (!currentPath.isEmpty() && reason.startsWith(prefix))
        showError(currentPath, reason.mid(prefix.size()));
    else
        showError(QString(), reason);
}

void DownloadDialog::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    received = bytesReceived;
    total = bytesTotal;
    speedMs = elapsedMs(fileTime);
    sizeReported = true;
    scheduleView();
}

void DownloadDialog::beginFilePath(QString filepath)
{
    fileTime.restart();
    kept = 0;
    currentPath = filepath;
    scheduleView();
}

void DownloadDialog::finishedAll()
{
    showView();
    // The run is over: Cancel under the end box would only suggest there is still something to stop.
    ui->pushButtonCancel->setEnabled(false);
    const int missing = job->missingCount();
    if (missing == 0) {
        MessageBoxes::information(this, tr("Finished Download"), tr("All Files Have Been Downloaded"));
        accept();
        return;
    }
    reportIncomplete(missing);
}

void DownloadDialog::reportIncomplete(int missing)
{
    // Each file that is not in place, with why: the error line shows only the last one.
    QStringList lines;
    for (LocalFile *file : job->files()) {
        if (!job->isInPlace(file))
            lines << QStringLiteral("%1: %2").arg(file->path, failures.value(file, job->notFetchedReason()));
    }
    Prompt box;
    box.icon = Prompt::Warning;
    box.title = tr("Incomplete Download");
    box.text = tr("%1 file(s) could not be installed").arg(QString::number(missing));
    box.informativeText = lines.join(QLatin1Char('\n'));
    MessageBoxes::show(box, this);
    reject();
}

// The queue stops when a failed file is not tried again. That is the server's or the network's
// failure, not the person cancelling a sound download: the end box says what is missing, and the
// error line keeps the file and the reason.
void DownloadDialog::canceled()
{
    showView();
    ui->pushButtonCancel->setEnabled(false);
    reportIncomplete(job->missingCount());
}

void DownloadDialog::done(int result)
{
    // The window goes at once, whatever ended the run. Files that have arrived and passed their
    // check are still kept: they reach the disk on a thread of their own and are put in place after
    // the window has gone.
    if (!job->stop())
        showView();
    QDialog::done(result);
}

void DownloadDialog::tokenVerifyError(QString reason)
{
    Q_UNUSED(reason)
    ui->labelErrorMsg->setText(tr("failed to verify token"));
    MessageBoxes::warning(this, windowTitle(),
                          tr("invalid token, may be expired, import a valid token and try agian"));
}
