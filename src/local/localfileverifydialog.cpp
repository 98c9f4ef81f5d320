#include "local/localfileverifydialog.h"
#include "ui_localfileverifydialog.h"

#include "download/downloaddialog.h"
#include "download/planning.h"
#include "local/localfileverify.h"
#include "platform/messagebox.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/questionboxes.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMutexLocker>

LocalFileVerifyDialog::LocalFileVerifyDialog(const QString &baseDir, const QString &serverUrl, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::LocalFileVerifyDialog>()), baseDir(baseDir), serverUrl(serverUrl)
{
    ui->setupUi(this);
    boxQuestions = std::make_unique<MessageBoxQuestions>(this);
    questions = boxQuestions.get();
    refresh.setInterval(refreshIntervalMs);
    connect(&refresh, &QTimer::timeout, this, &LocalFileVerifyDialog::showPending);
}

void LocalFileVerifyDialog::setQuestions(Questions &answering) { questions = &answering; }

LocalFileVerifyDialog::~LocalFileVerifyDialog()
{
    if (worker) {
        detachWorker();
        worker->wait();
    }
}

int LocalFileVerifyDialog::verify(const LocalPackageList &packages, const LocalTokenPtr &token, bool silent)
{
    if (packages.empty())
        return 1;
    this->silent = silent;
    this->token = token;
    ui->progressBarFile->setRange(0, 0);
    ui->progressBarFile->setValue(0);
    ui->progressBarPkg->setRange(0, static_cast<int>(packages.size()) - 1);
    ui->progressBarPkg->setValue(0);
    pendingFileMaximum = 0;
    pendingFileValue = 0;
    pendingPkgValue = 0;

    worker = new LocalFileVerify(this, packages, baseDir);
    // The per-file reports are taken on the worker's own thread, under reportLock, and shown by the
    // refresh timer: one queued signal per report woke this thread twice per file, which cost more
    // than hashing a small file. The end of the run still arrives queued, after every report.
    const auto direct = Qt::DirectConnection;
    connect(worker, &LocalFileVerify::beginVerifyPackage, this, &LocalFileVerifyDialog::beginVerifyPackage, direct);
    connect(worker, &LocalFileVerify::beginVerifyFile, this, &LocalFileVerifyDialog::beginVerifyFile, direct);
    connect(worker, &LocalFileVerify::fileNotExists, this, &LocalFileVerifyDialog::fileNotExists, direct);
    connect(worker, &LocalFileVerify::fileOpenFailed, this, &LocalFileVerifyDialog::fileOpenFailed, direct);
    connect(worker, &LocalFileVerify::fileChecksumMismatch, this, &LocalFileVerifyDialog::fileChecksumMismatch,
            direct);
    connect(worker, &LocalFileVerify::fileVerified, this, &LocalFileVerifyDialog::fileVerified, direct);
    connect(worker, &LocalFileVerify::verifyDone, this, &LocalFileVerifyDialog::verifyDone, Qt::QueuedConnection);
    worker->start();
    refresh.start();
    return exec();
}

bool LocalFileVerifyDialog::showInExplorer(const QString &path) { return Platform::instance().showInFileManager(path); }

void LocalFileVerifyDialog::done(int result)
{
    if (worker)
        detachWorker();
    refresh.stop();
    showPending();
    QDialog::done(result);
}

void LocalFileVerifyDialog::detachWorker()
{
    disconnect(worker, nullptr, this, nullptr);
    worker->requestInterruption();
    // Reports already queued before the disconnect would still be delivered otherwise.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void LocalFileVerifyDialog::appendLog(const QString &line) { pendingLog.append(line); }

void LocalFileVerifyDialog::addFailed(LocalFile *file)
{
    pendingFailed.append(file->path);
    failedFiles.append(file);
}

void LocalFileVerifyDialog::showPending()
{
    QStringList log;
    QStringList failed;
    int pkgValue, fileMaximum, fileValue;
    {
        QMutexLocker locker(&reportLock);
        log.swap(pendingLog);
        failed.swap(pendingFailed);
        pkgValue = pendingPkgValue;
        fileMaximum = pendingFileMaximum;
        fileValue = pendingFileValue;
    }
    showReports(log, failed, pkgValue, fileMaximum, fileValue);
}

void LocalFileVerifyDialog::showReports(const QStringList &pendingLog, const QStringList &pendingFailed,
                                        int pendingPkgValue, int pendingFileMaximum, int pendingFileValue)
{
    if (ui->progressBarPkg->value() != pendingPkgValue)
        ui->progressBarPkg->setValue(pendingPkgValue);
    if (ui->progressBarFile->maximum() != pendingFileMaximum)
        ui->progressBarFile->setRange(0, pendingFileMaximum);
    if (ui->progressBarFile->value() != pendingFileValue)
        ui->progressBarFile->setValue(pendingFileValue);
    if (!pendingLog.isEmpty()) {
        // One append of many lines lays out only the new paragraphs.
        ui->plainTextEditLog->appendPlainText(pendingLog.join(QLatin1Char('\n')));
    }
    if (!pendingFailed.isEmpty())
        ui->listWidgetFailed->addItems(pendingFailed);
}

void LocalFileVerifyDialog::beginVerifyPackage(int index, LocalPackage *pkg)
{
    QMutexLocker locker(&reportLock);
    pendingPkgValue = index;
    appendLog(tr("scaning package: %1").arg(pkg->name));
    pendingFileMaximum = static_cast<int>(pkg->files.size());
    pendingFileValue = 0;
}

void LocalFileVerifyDialog::beginVerifyFile(int index, LocalFile *file)
{
    QMutexLocker locker(&reportLock);
    pendingFileValue = index;
    appendLog(tr("  file: %1").arg(file->path));
}

void LocalFileVerifyDialog::fileNotExists(int, LocalFile *file)
{
    QMutexLocker locker(&reportLock);
    appendLog(tr("    not exists"));
    addFailed(file);
}

void LocalFileVerifyDialog::fileOpenFailed(int, LocalFile *file)
{
    // Downloading cannot mend these (the folder in the way would stay), so they are not offered for
    // it; they are listed with the reason, for the person to act on.
    const QString path = joinInsideBaseDir(baseDir, file->path);
    const QString reason = !path.isEmpty() && QFileInfo(path).isDir() ? tr("a folder is in its place")
                                                                       : tr("it cannot be opened for reading");
    QMutexLocker locker(&reportLock);
    appendLog(tr("    open failed"));
    pendingFailed.append(tr("%1 (cannot be read: %2)").arg(file->path, reason));
    ++unreadable;
}

void LocalFileVerifyDialog::fileChecksumMismatch(int, LocalFile *localFile)
{
    QMutexLocker locker(&reportLock);
    appendLog(tr("    checksum mismatch"));
    addFailed(localFile);
}

void LocalFileVerifyDialog::fileVerified(int, LocalFile *)
{
    QMutexLocker locker(&reportLock);
    appendLog(tr("    O.K."));
}

void LocalFileVerifyDialog::verifyDone()
{
    refresh.stop();
    showPending();
    if (failedFiles.isEmpty()) {
        if (!silent && unreadable > 0) {
            // A run that could not read every file does not end like a clean one, and the window
            // stays open so that its list of those files can be read after the box.
            MessageBoxSpec box;
            box.parent = this;
            box.icon = QMessageBox::Warning;
            box.title = tr("Verify Done");
            box.text = tr("Verify Finished.");
            box.informativeText =
                tr("%1 file(s) could not be read; they are listed in the window.").arg(QString::number(unreadable));
            MessageBoxes::show(box);
            return;
        }
        if (!silent)
            MessageBoxes::information(this, tr("Verify Done"), tr("Verify Finished."));
        accept();
        return;
    }

    if (!questions->downloadDamagedAgain()) {
        reject();
        return;
    }

    DownloadPlanning::Target target;
    target.baseDir = baseDir;
    target.serverUrl = serverUrl;
    target.token = token;
    target.questions = &MessageBoxQuestions::instance();
    if (!MessageBoxes::unattended())
        target.present = &DownloadDialog::present;
    if (DownloadPlanning::downloadAgain(target, failedFiles)) {
        accept();
        return;
    }
    // The repair fell short: the person learns which files are still broken, in the box and in the
    // list, which now holds only those. Files checked before the download window closed are put in
    // place first, or they would be counted as broken.
    DownloadPlanning::settle();
    QStringList broken;
    for (LocalFile *file : qAsConst(failedFiles)) {
        if (!DownloadPlanning::onDiskWithChecksum(baseDir, *file))
            broken << file->path;
    }
    if (!broken.isEmpty()) {
        ui->listWidgetFailed->clear();
        ui->listWidgetFailed->addItems(broken);
        MessageBoxes::warning(this, tr("Verify Done"),
                              tr("%1 file(s) are still missing or damaged:\n%2")
                                  .arg(QString::number(broken.size()), broken.join(QLatin1Char('\n'))));
    }
    reject();
}
