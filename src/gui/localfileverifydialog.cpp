#include "gui/localfileverifydialog.h"
#include "ui_localfileverifydialog.h"

#include "core/verifyjob.h"
#include "gui/messagebox.h"
#include "platform/platform.h"

#include <QCoreApplication>

LocalFileVerifyDialog::LocalFileVerifyDialog(const DownloadPlanning::Target &target, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::LocalFileVerifyDialog>()), target(target)
{
    ui->setupUi(this);
    // A row longer than the list wraps at its blanks rather than hiding its reason behind a scroll
    // bar; a path too long for a line is cut in the middle, and every row is whole in its tool tip.
    ui->listWidgetFailed->setWordWrap(true);
    ui->listWidgetFailed->setTextElideMode(Qt::ElideMiddle);
    ui->listWidgetFailed->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Defaulted here and not in the header, because the unique_ptr members need the complete types to
// delete them.
LocalFileVerifyDialog::~LocalFileVerifyDialog() = default;

// 0 before the first run; afterwards the last job is kept, so the count can still be read once
// verify() has returned.
int LocalFileVerifyDialog::unreadableCount() const { return job ? job->unreadableCount() : 0; }

QStringList LocalFileVerifyDialog::problems() const
{
    QStringList lines;
    for (const VerifyJob::Problem &problem : fileProblems())
        lines << problem.line;
    return lines;
}

QList<VerifyJob::Problem> LocalFileVerifyDialog::fileProblems() const
{
    if (!job)
        return {};
    if (!ended)
        return {
            {VerifyJob::Problem::Unfinished, QString(), QString(), tr("the verification was closed before its end")}};
    return job->remainingFileProblems();
}

int LocalFileVerifyDialog::verify(const LocalPackageList &packages, bool silent)
{
    if (packages.empty())
        return 1;
    this->silent = silent;
    ended = false;
    ui->progressBarFile->setRange(0, 0);
    ui->progressBarFile->setValue(0);
    ui->progressBarPkg->setRange(0, static_cast<int>(packages.size()) - 1);
    ui->progressBarPkg->setValue(0);

    delete job;
    job = new VerifyJob(target.baseDir, this);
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
    if (ui->progressBarFile->maximum() != reports.fileMaximum)
        ui->progressBarFile->setRange(0, reports.fileMaximum);
    if (ui->progressBarFile->value() != reports.file)
        ui->progressBarFile->setValue(reports.file);
    if (!reports.log.isEmpty()) {
        // One append of many lines lays out only the new paragraphs.
        ui->plainTextEditLog->appendPlainText(reports.log.join(QLatin1Char('\n')));
    }
    addFailedRows(reports.failed);
}

void LocalFileVerifyDialog::addFailedRows(const QStringList &rows)
{
    for (const QString &row : rows) {
        auto *item = new QListWidgetItem(row, ui->listWidgetFailed);
        item->setToolTip(row);
    }
}

void LocalFileVerifyDialog::showRemaining(const QString &text)
{
    const QStringList remaining = job->remainingProblems();
    ui->listWidgetFailed->clear();
    addFailedRows(remaining);
    Prompt box;
    box.icon = Prompt::Warning;
    box.title = tr("Verify Done");
    box.text = text;
    box.informativeText = remaining.join(QLatin1Char('\n'));
    MessageBoxes::show(box, this);
}

void LocalFileVerifyDialog::verifyDone()
{
    showPending();
    ended = true;
    const int unreadable = job->unreadableCount();
    if (job->damaged().isEmpty()) {
        if (unreadable > 0) {
            // A run that could not read every file does not end like a clean one, also when it was
            // to show nothing if all was well, and the window stays open so that its list of those
            // files can be read after the box.
            Prompt box;
            box.icon = Prompt::Warning;
            box.title = tr("Verify Done");
            box.text = tr("Verify Finished.");
            box.informativeText =
                tr("%1 file(s) could not be read; they are listed in the window.").arg(QString::number(unreadable));
            MessageBoxes::show(box, this);
            return;
        }
        if (!silent) {
            Prompt box;
            box.icon = Prompt::Information;
            box.title = tr("Verify Done");
            box.text = tr("Verify Finished.");
            box.informativeText = tr("%1 file(s) checked, all intact.").arg(QString::number(job->checkedCount()));
            MessageBoxes::show(box, this);
        }
        accept();
        return;
    }

    // A repair that falls short tells the person which files are still broken, in the box and in
    // the list, which now holds only those; so does one that mended everything it could fetch while
    // files it could not read are still in the way.
    QStringList broken;
    switch (job->offerRepair(target, &broken)) {
    case VerifyJob::Repair::NothingDamaged:
    case VerifyJob::Repair::Declined:
        // The list is what the person needs to act on; closing the window is theirs to do.
        return;
    case VerifyJob::Repair::Repaired:
        if (unreadable == 0)
            accept();
        else
            showRemaining(tr("%1 file(s) could not be read; they are listed in the window.").arg(QString::number(unreadable)));
        return;
    case VerifyJob::Repair::FellShort:
        showRemaining(tr("%1 file(s) are still missing or damaged").arg(QString::number(broken.size())));
        return;
    }
}
