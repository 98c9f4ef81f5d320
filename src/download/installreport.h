#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

class InstallJob;
struct LocalFile;

// The unattended account of an install job on standard error: a line for each file put in place
// (with its size and transfer rate) and one for each file that is not, with the reason.
class InstallReport : public QObject
{
    Q_OBJECT
public:
    explicit InstallReport(InstallJob &job, QObject *parent = nullptr);

    // Names every file of the job that is not in place and has not been named yet, with the job's
    // reason for the files it never reached. For the moment the run is over.
    void reportNotInPlace();

    // The number ("%.2f") and unit shown for `bytes` received in `elapsedMs` (fractions count: a
    // small file on a fast line takes well under a millisecond). Before any time has passed there is
    // no rate to show: ("N/A", "").
    static QPair<QString, QString> speedText(qint64 bytes, double elapsedMs);

    // The line for the `done`-th of `total` files put in place: its size as installed (`bytes`), and
    // the rate at which this run inflated and wrote it in `elapsedMs`, without the first `kept`
    // bytes that a part kept from a cut-off transfer brought.
    static QString progressLine(int done, int total, const QString &path, qint64 bytes, qint64 kept, double elapsedMs);

    // Runs `job` to its end with nobody to watch: the report's lines, and the end notices a window
    // would show as one line each. Files still on their way to their place when it returns are
    // left on their way (the job's placing()).
    static void runUnattended(InstallJob &job);

private:
    void printFailure(LocalFile *file, const QString &reason);

    InstallJob &job;
    // A monotonic clock: a wall-clock time would jump at midnight or when the clock is set.
    QElapsedTimer fileTime;
    QString currentPath;
    qint64 fileBytes = 0;
    // Content of the current file that a kept part brought: in its size, not in its rate.
    qint64 keptBytes = 0;
    // When the current file's last bytes so far arrived: its rate is that of the transfer, not of
    // the wait for its group to reach the disk.
    double fileMs = 0;
    struct Transfer {
        qint64 bytes = 0;
        qint64 kept = 0;
        double ms = 0;
    };
    // The transfers that ended before their files were put in place (files go in place in groups),
    // by path.
    QHash<QString, Transfer> transfers;
    int doneCount = 0;
    QSet<LocalFile *> reported; // failures already named
};
