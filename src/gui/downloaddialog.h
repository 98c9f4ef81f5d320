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
    // A window that shows `job`, which must outlive it.
    explicit DownloadDialog(InstallJob &job, QWidget *parent = nullptr);
    ~DownloadDialog() override;

    // Starts the job (its batch set) and shows it modally until it ends or is cancelled: 1 when
    // every file of the batch is in place, 0 otherwise (cancelled, token not accepted, or some file
    // could not be installed).
    int run();
    // Shows `job` in a window of its own, as run() does.
    static void present(InstallJob &job);

    // The widgets follow the transfer at most this often; a run of many small files would otherwise
    // spend its time repainting.
    static constexpr int viewIntervalMs = 250;

    // The window goes at once, whatever ended the run; files already checked go on to their place
    // in the job after it has gone (the job's placed()).
    void done(int result) override;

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
    void reportIncomplete(int missing);
    // Shows `text` on the error line: a long path is cut in the middle so that the reason after it
    // stays in view, and the whole text is the line's tool tip.
    void showError(const QString &path, const QString &reason);
    void scheduleView();
    // Shows what changed since the last showing now.
    void showView();
    void paintView();

    std::unique_ptr<Ui::DownloadDialog> ui;
    InstallJob *job = nullptr;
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
    qint64 kept = 0; // of the current file, from a part a cut-off transfer kept: not in the rate
    qint64 total = -1;
    bool sizeReported = false;
    double speedMs = 0;
};
