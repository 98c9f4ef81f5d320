#include "local/localfileverifydialog.h"
#include "ui_localfileverifydialog.h"

#include "download/planning.h"
#include "local/localfileverify.h"
#include "platform/messagebox.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QEvent>

LocalFileVerifyDialog::LocalFileVerifyDialog(const QString &baseDir, const QString &serverUrl, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::LocalFileVerifyDialog>()), baseDir(baseDir), serverUrl(serverUrl)
{
    ui->setupUi(this);
}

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

    worker = new LocalFileVerify(this, packages, baseDir);
    connect(worker, &LocalFileVerify::beginVerifyPackage, this, &LocalFileVerifyDialog::beginVerifyPackage);
    connect(worker, &LocalFileVerify::beginVerifyFile, this, &LocalFileVerifyDialog::beginVerifyFile);
    connect(worker, &LocalFileVerify::fileNotExists, this, &LocalFileVerifyDialog::fileNotExists);
    connect(worker, &LocalFileVerify::fileOpenFailed, this, &LocalFileVerifyDialog::fileOpenFailed);
    connect(worker, &LocalFileVerify::fileChecksumMismatch, this, &LocalFileVerifyDialog::fileChecksumMismatch);
    connect(worker, &LocalFileVerify::fileVerified, this, &LocalFileVerifyDialog::fileVerified);
    connect(worker, &LocalFileVerify::verifyDone, this, &LocalFileVerifyDialog::verifyDone);
    worker->start();
    return exec();
}

void LocalFileVerifyDialog::showInExplorer(const QString &path) { Platform::instance().showInFileManager(path); }

void LocalFileVerifyDialog::done(int result)
{
    if (worker)
        detachWorker();
    QDialog::done(result);
}

void LocalFileVerifyDialog::detachWorker()
{
    disconnect(worker, nullptr, this, nullptr);
    worker->requestInterruption();
    // Reports already queued before the disconnect would still be delivered otherwise.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void LocalFileVerifyDialog::appendLog(const QString &line) { ui->plainTextEditLog->appendPlainText(line); }

void LocalFileVerifyDialog::addFailed(LocalFile *file)
{
    ui->listWidgetFailed->addItem(file->path);
    failedFiles.append(file);
}

void LocalFileVerifyDialog::beginVerifyPackage(int index, LocalPackage *pkg)
{
    ui->progressBarPkg->setValue(index);
    appendLog(tr("scaning package: %1").arg(pkg->name));
    ui->progressBarFile->setRange(0, static_cast<int>(pkg->files.size()));
    ui->progressBarFile->setValue(0);
}

void LocalFileVerifyDialog::beginVerifyFile(int index, LocalFile *file)
{
    ui->progressBarFile->setValue(index);
    appendLog(tr("  file: %1").arg(file->path));
}

void LocalFileVerifyDialog::fileNotExists(int, LocalFile *file)
{
    appendLog(tr("    not exists"));
    addFailed(file);
}

void LocalFileVerifyDialog::fileOpenFailed(int, LocalFile *)
{
    appendLog(tr("    open failed"));
    ++unreadable;
}

void LocalFileVerifyDialog::fileChecksumMismatch(int, LocalFile *localFile)
{
    appendLog(tr("    checksum mismatch"));
    addFailed(localFile);
}

void LocalFileVerifyDialog::fileVerified(int, LocalFile *) { appendLog(tr("    O.K.")); }

void LocalFileVerifyDialog::verifyDone()
{
    if (failedFiles.isEmpty()) {
        if (!silent)
            MessageBoxes::information(this, tr("Verify Done"), tr("Verify Finished."));
        accept();
        return;
    }

    MessageBoxSpec question;
    question.icon = QMessageBox::Warning;
    question.text = tr("Some files have been corrupted");
    question.informativeText = tr("Do you want to download from server?");
    question.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    question.defaultButton = QMessageBox::Ok;
    if (MessageBoxes::show(question) != QMessageBox::Ok) {
        reject();
        return;
    }

    if (DownloadPlanning::downloadAgain(baseDir, serverUrl, token, failedFiles) == 1)
        accept();
    else
        reject();
}
