#pragma once

#include "download/planning.h"
#include "local/localpackage.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

class LocalFileVerify;

// One verification of installed files: a LocalFileVerify worker reads every recorded file on its own
// thread, and its reports go into a sink owned by this job, under the job's lock. Whoever shows the
// run takes the reports from the sink when it suits it (a window a few times a second); nothing of
// a window runs on the worker's thread. The job also keeps the files found missing or damaged, which
// can be fetched again, and counts those that could not be read, which cannot. Nothing is written
// to the store.
class VerifyJob : public QObject
{
    Q_OBJECT
public:
    explicit VerifyJob(const BaseDir &baseDir, QObject *parent = nullptr);
    // Stops and waits for a worker that is still running.
    ~VerifyJob() override;

    // Starts checking `packages`, which must stay alive and unchanged until checked() or stop().
    void start(const LocalPackageList &packages);
    // Nothing more is reported: the worker is asked to stop, and checked() does not follow.
    void stop();

    // What the worker reported since the last take.
    struct Reports {
        QStringList log;
        QStringList failed; // as the failed list shows them
        int package = 0;
        int fileMaximum = 0;
        int file = 0;
    };
    Reports takeReports();

    // After checked(): the files missing or not matching their checksum, in the order found.
    const QList<LocalFile *> &damaged() const { return damagedFiles; }
    // Of those, the ones that were not there at all.
    int missingCount() const;
    // Files that could not be opened: listed with the reason, not offered for download.
    int unreadableCount() const;
    // Files read to their end or found missing or unreadable: every file the run looked at.
    int checkedCount() const;

    // One file that is not in place with its checksum: its recorded path, what is wrong with it and
    // the line the person is shown for it.
    struct Problem {
        enum Kind { Missing, Damaged, Unreadable, Unfinished };
        Kind kind = Missing;
        QString path;   // empty for Unfinished: the verification was stopped before its end
        QString reason; // why it cannot be read (Unreadable)
        QString line;
    };
    // Each file that is not in place with its checksum now: the unreadable ones, then the missing or
    // damaged ones that a repair did not mend (or that were not fetched again).
    QList<Problem> remainingFileProblems() const;
    // Their lines.
    QStringList remainingProblems() const;

    // Fetches the damaged files again through an install job (nothing is recorded). True when every
    // one is in place; otherwise `stillBroken` gets the paths of those that are not on the disk with
    // their checksum now (a repair whose window was closed puts its files in place first).
    bool repair(const DownloadPlanning::Target &target, QStringList *stillBroken);

    // After checked(): asks `target`'s questions whether to fetch the damaged files again and, if
    // so, repairs them (stillBroken as repair()). The same step with or without a window.
    enum class Repair { NothingDamaged, Declined, Repaired, FellShort };
    Repair offerRepair(const DownloadPlanning::Target &target, QStringList *stillBroken);

    // Checks `packages` with nobody watching, as a window does for a check that shows nothing when all
    // is well: offers the repair through `target`. Returns remainingFileProblems(): empty when every
    // file was read and is in place with its checksum.
    static QList<Problem> runUnattended(const LocalPackageList &packages, const DownloadPlanning::Target &target);

signals:
    // The sink holds something new since the last take (once until the next take; queued from the
    // worker's thread).
    void reported();
    // The worker has gone through every file; every report is in the sink.
    void checked();

private:
    void report(const QString &line);
    // Under the lock: the sink changed.
    void changed();

    BaseDir baseDir;
    LocalFileVerify *worker = nullptr;
    mutable QMutex lock; // guards the sink, the damaged and unreadable lists and the counts
    Reports pending;
    QList<LocalFile *> damagedFiles;
    QList<Problem> unreadableFiles;
    int missing = 0;
    int checkedFiles = 0;
    bool announced = false; // reported() was emitted since the last take
};
