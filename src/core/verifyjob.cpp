#include "core/verifyjob.h"

#include "ask/questions.h"
#include "local/localfileverify.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutexLocker>

VerifyJob::VerifyJob(const BaseDir &baseDir, QObject *parent) : QObject(parent), baseDir(baseDir) {}

VerifyJob::~VerifyJob()
{
    if (worker) {
        stop();
        worker->wait();
    }
}

void VerifyJob::changed()
{
    if (announced)
        return;
    announced = true;
    emit reported();
}

void VerifyJob::report(const QString &line)
{
    pending.log.append(line);
    changed();
}

void VerifyJob::start(const LocalPackageList &packages)
{
    worker = new LocalFileVerify(this, packages, baseDir);
    // The reports are taken on the worker's own thread, under the lock, into the sink: one queued
    // signal per report woke the main thread twice per file, which cost more than hashing a small
    // file. The end of the run still arrives queued, after every report.
    const auto direct = Qt::DirectConnection;
    connect(worker, &LocalFileVerify::beginVerifyPackage, this, [this](int index, LocalPackage *package) {
        QMutexLocker locker(&lock);
        pending.package = index;
        report(tr("scaning package: %1").arg(package->name));
        pending.fileMaximum = static_cast<int>(package->files.size());
        pending.file = 0;
    }, direct);
    connect(worker, &LocalFileVerify::beginVerifyFile, this, [this](int index, LocalFile *file) {
        QMutexLocker locker(&lock);
        pending.file = index;
        report(tr("  file: %1").arg(file->path));
    }, direct);
    connect(worker, &LocalFileVerify::fileNotExists, this, [this](int, LocalFile *file) {
        QMutexLocker locker(&lock);
        report(tr("    not exists"));
        pending.failed.append(file->path);
        damagedFiles.append(file);
        ++missing;
        ++checkedFiles;
    }, direct);
    connect(worker, &LocalFileVerify::fileOpenFailed, this, [this](int, LocalFile *file) {
        // Downloading cannot mend these (the folder in the way would stay), so they are not offered
        // for it; they are listed with the reason, for the person to act on.
        const QString path = baseDir.join(file->path);
        const QString reason = !path.isEmpty() && QFileInfo(path).isDir() ? tr("a folder is in its place")
                                                                           : tr("it cannot be opened for reading");
        const QString listed = tr("%1 (cannot be read: %2)").arg(file->path, reason);
        QMutexLocker locker(&lock);
        report(tr("    open failed"));
        pending.failed.append(listed);
        unreadableFiles.append({Problem::Unreadable, file->path, reason, listed});
        ++checkedFiles;
    }, direct);
    connect(worker, &LocalFileVerify::fileChecksumMismatch, this, [this](int, LocalFile *file) {
        QMutexLocker locker(&lock);
        report(tr("    checksum mismatch"));
        pending.failed.append(file->path);
        damagedFiles.append(file);
        ++checkedFiles;
    }, direct);
    connect(worker, &LocalFileVerify::fileVerified, this, [this](int, LocalFile *) {
        QMutexLocker locker(&lock);
        report(tr("    O.K."));
        ++checkedFiles;
    }, direct);
    connect(worker, &LocalFileVerify::verifyDone, this, &VerifyJob::checked, Qt::QueuedConnection);
    worker->start();
}

void VerifyJob::stop()
{
    if (!worker)
        return;
    disconnect(worker, nullptr, this, nullptr);
    worker->requestInterruption();
    // An end already queued before the disconnect would still be delivered otherwise.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

VerifyJob::Reports VerifyJob::takeReports()
{
    QMutexLocker locker(&lock);
    Reports taken = pending;
    pending.log.clear();
    pending.failed.clear();
    announced = false;
    return taken;
}

int VerifyJob::unreadableCount() const
{
    QMutexLocker locker(&lock);
    return unreadableFiles.size();
}

int VerifyJob::missingCount() const
{
    QMutexLocker locker(&lock);
    return missing;
}

int VerifyJob::checkedCount() const
{
    QMutexLocker locker(&lock);
    return checkedFiles;
}

QList<VerifyJob::Problem> VerifyJob::remainingFileProblems() const
{
    QMutexLocker locker(&lock);
    QList<Problem> problems = unreadableFiles;
    for (LocalFile *file : damagedFiles) {
        if (DownloadPlanning::onDiskWithChecksum(baseDir, *file))
            continue;
        const QString path = baseDir.join(file->path);
        const bool there = !path.isEmpty() && QFileInfo::exists(path);
        problems.append({there ? Problem::Damaged : Problem::Missing, file->path, QString(),
                         (there ? tr("%1 (damaged)") : tr("%1 (missing)")).arg(file->path)});
    }
    return problems;
}

QStringList VerifyJob::remainingProblems() const
{
    QStringList lines;
    for (const Problem &problem : remainingFileProblems())
        lines << problem.line;
    return lines;
}

bool VerifyJob::repair(const DownloadPlanning::Target &target, QStringList *stillBroken)
{
    const bool whole = DownloadPlanning::downloadAgain(target, damagedFiles);
    // What the verification says next is read from the disk: the repair's files must be there.
    if (target.pending)
        target.pending->finish();
    if (whole)
        return true;
    for (LocalFile *file : qAsConst(damagedFiles)) {
        if (!DownloadPlanning::onDiskWithChecksum(baseDir, *file))
            *stillBroken << file->path;
    }
    return false;
}

VerifyJob::Repair VerifyJob::offerRepair(const DownloadPlanning::Target &target, QStringList *stillBroken)
{
    if (damagedFiles.isEmpty())
        return Repair::NothingDamaged;
    const int missingFiles = missingCount();
    if (!target.questions->downloadDamagedAgain(missingFiles, damagedFiles.size() - missingFiles))
        return Repair::Declined;
    return repair(target, stillBroken) ? Repair::Repaired : Repair::FellShort;
}

QList<VerifyJob::Problem> VerifyJob::runUnattended(const LocalPackageList &packages,
                                                   const DownloadPlanning::Target &target)
{
    if (packages.empty())
        return {};
    VerifyJob job(target.baseDir);
    QEventLoop loop;
    connect(&job, &VerifyJob::checked, &loop, &QEventLoop::quit);
    job.start(packages);
    loop.exec();
    QStringList broken;
    job.offerRepair(target, &broken);
    return job.remainingFileProblems();
}
