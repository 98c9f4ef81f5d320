/*
 * Drives one VerifyJob from a modal window and turns its findings into a result. verify() starts
 * the job and blocks in exec(); the job's reports only wake the throttle, which has showPending()
 * collect them in batches, while the checked signal runs verifyDone(). That slot accepts, or asks
 * about a repair and lets the job carry it out. Accepting and rejecting both pass through done(),
 * which stops the job and shows what is left.
 */
#include "gui/localfileverifydialog.h"
#include "ui_localfileverifydialog.h"

#include "gui/downloaddialog.h"
#include "download/planning.h"
#include "local/verifyjob.h"
#include "gui/messagebox.h"
#include "platform/platform.h"
#include "gui/questionboxes.h"

#include <QCoreApplication>

LocalFileVerifyDialog::LocalFileVerifyDialog(const QString &baseDir, const QString &serverUrl, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::LocalFileVerifyDialog>()), baseDir(baseDir), serverUrl(serverUrl)
{
    ui->setupUi(this);
    boxQuestions = std::make_unique<MessageBoxQuestions>(this);
    questions = boxQuestions.get();
}

void LocalFileVerifyDialog::setQuestions(Questions &answering) { questions = &answering; }

// Defaulted here and not in the header, because the unique_ptr members need the complete types to
// delete them.
LocalFileVerifyDialog::~LocalFileVerifyDialog() = default;

// 0 before the first run; afterwards the last job is kept, so the count can still be read once
// verify() has returned.
int LocalFileVerifyDialog::unreadableCount() const { return job ? job->unreadableCount() : 0; }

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

    // Each run gets a fresh job; deleting the old one also ends its connections to this window.
    delete job;
    job = new VerifyJob(baseDir, this);
    connect(job, &VerifyJob::checked, this, &LocalFileVerifyDialog::verifyDone);
    connect(job, &VerifyJob::reported, &view, &ViewThrottle::request);
    job->start(packages);
    return exec();
}

bool LocalFileVerifyDialog::showInExplorer(const QString &path) { return Platform::instance().showInFileManager(path); }

void LocalFileVerifyDialog::done(int result)
{
    if (job)
        job->stop();
    // Reports the throttle has not shown yet would otherwise be missing from the log and the list
    // of failed files.
    showPending();
    QDialog::done(result);
}

void LocalFileVerifyDialog::showPending()
{
    if (!job)
        return;
    const VerifyJob::Reports reports = job->takeReports();
    if (ui->progressBarPkg->value() != reports.package)
        ui->progressBarPkg->setValue(reports.package);
    // The range goes before the value, because QProgressBar ignores a value above its maximum:
    // with an old maximum of 100, a value of 300 out of 500 would be dropped.
    if (ui->progressBarFile->maximum() != reports.fileMaximum)
        ui->progressBarFile->setRange(0, reports.fileMaximum);
    if (ui->progressBarFile->value() != reports.file)
        ui->progressBarFile->setValue(reports.file);
    if (!reports.log.isEmpty()) {
        // One append of many lines lays out only the new paragraphs.
        ui->plainTextEditLog->appendPlainText(reports.log.join(QLatin1Char('\n')));
    }
    if (!reports.failed.isEmpty())
        ui->listWidgetFailed->addItems(reports.failed);
}

void LocalFileVerifyDialog::verifyDone()
{
    showPending();
    const int unreadable = job->unreadableCount();
    if (job->damaged().isEmpty()) {
        // A silent run accepts even when files were unreadable, so its caller has to ask
        // unreadableCount() to learn of them.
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

    // Only this question goes to `questions`; those of the download itself go to the shared
    // message boxes set in the target below.
    if (!questions->downloadDamagedAgain()) {
        reject();
        return;
    }

    DownloadPlanning::Target target;
    target.baseDir = baseDir;
    target.serverUrl = serverUrl;
    target.token = token;
    target.network = network;
    target.questions = &MessageBoxQuestions::instance();
    if (!MessageBoxes::unattended())
        target.present = &DownloadDialog::present;
    // A repair that falls short tells the person which files are still broken, in the box and in
    // the list, which now holds only those.
    QStringList broken;
    if (job->repair(target, &broken)) {
        accept();
        return;
    }
    if (!broken.isEmpty()) {
        ui->listWidgetFailed->clear();
        ui->listWidgetFailed->addItems(broken);
        MessageBoxes::warning(this, tr("Verify Done"),
                              tr("%1 file(s) are still missing or damaged:\n%2")
                                  .arg(QString::number(broken.size()), broken.join(QLatin1Char('\n'))));
    }
    // Also reached without a box when the repair failed but named no broken files.
    reject();
}
