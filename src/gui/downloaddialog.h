#pragma once

#include "download/installjob.h"
#include "download/installreport.h"
#include "gui/viewthrottle.h"
#include "server/localtoken.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <memory>

namespace Ui {
class DownloadDialog;
}
struct LocalFile;

// The modal window that shows an install job: the file on its way, its progress and rate, the files
// done, the last failure, and the end. It carries no protocol step of its own: the job verifies the
// token, signs the file URLs, fetches and keeps count; the window observes it, and Cancel ends it.
class DownloadDialog : public QDialog
{
    Q_OBJECT
public:
    // A window with a job of its own, for startDownload(); questions are asked with message boxes.
    explicit DownloadDialog(const QString &baseDir, QWidget *parent = nullptr);
    // A window that shows `job`, which must outlive it.
    explicit DownloadDialog(InstallJob &job, QWidget *parent = nullptr);
    ~DownloadDialog() override;

    // Runs the window's own job on `files`; 1 when every file of the list is in place, 0 otherwise
    // (cancelled, token not accepted, or some file could not be installed). A file listed twice is
    // fetched once.
    int startDownload(const LocalTokenPtr &token, const QString &verifyUrl, const QList<LocalFile *> &files);

    // Starts `job` (its batch set) and shows it in a modal window until it ends or is cancelled.
    static void present(InstallJob &job);

    // Whether the job reported `file` in place, complete and matching its checksum, in this run.
    bool isInPlace(LocalFile *file) const { return job->isInPlace(file); }
    // How many files of the list are not in place.
    int missingCount() const { return job->missingCount(); }
    void reportIncomplete(int missing);

    static QPair<QString, QString> speedText(qint64 bytes, double elapsedMs) { return InstallReport::speedText(bytes, elapsedMs); }

    // The widgets follow the transfer at most this often; a run of many small files would otherwise
    // spend its time repainting.
    static constexpr int viewIntervalMs = 250;

    void done(int result) override;

    // Whether files checked before the window closed are still on their way to their place (the
    // window does not wait for the disk). landed() follows when they are in place or reported
    // failed; isInPlace tells the final state from then on.
    bool landing() const { return job->landing(); }
    // Puts those files in place now, on this thread; landed() is emitted before it returns.
    void settle() { job->settle(); }

signals:
    void landed();

public slots:
    void reportError(QString reason);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void beginFilePath(QString filepath);
    void finishedAll();
    void canceled();
    void tokenVerifyError(QString reason);
    void fileFailed(LocalFile *file, QString reason);
    void countFile(LocalFile *file);

private:
    void observe();
    void begin();
    // Shows `text` on the error line: a long path is cut in the middle so that the reason after it
    // stays in view, and the whole text is the line's tool tip.
    void showError(const QString &path, const QString &reason);
    void scheduleView();
    // Shows what changed since the last showing now.
    void showView();
    void paintView();

    std::unique_ptr<Ui::DownloadDialog> ui;
    std::unique_ptr<InstallJob> ownJob;
    InstallJob *job = nullptr;
    // The unattended lines, when the window is made in an unattended run.
    InstallReport *report = nullptr;
    // A monotonic clock: a wall-clock time would jump at midnight or when the clock is set.
    QElapsedTimer fileTime;

    // What the widgets are to show once the next repaint is due.
    ViewThrottle view{viewIntervalMs, [this] { paintView(); }};
    // Files counted on the total bar: each once, when its content has been checked, so the bar moves
    // file by file rather than when a group reaches the disk.
    QSet<LocalFile *> counted;
    // Why each file that failed did, for the end box.
    QHash<LocalFile *, QString> failures;
    QString currentPath;
    qint64 received = 0;
    qint64 total = -1;
    bool sizeReported = false;
    double speedMs = 0;
};
