#pragma once

#include "download/downloadmanager.h"
#include "server/localtoken.h"
#include "server/tokenverifymanager.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace Ui {
class DownloadDialog;
}
struct LocalFile;

// The modal window in which a list of files is fetched: the token is verified first, then every
// file URL gets the download token and the list goes to the download queue. The dialog keeps count
// of which files the queue reported in place; only a run that put every file in place ends accepted.
class DownloadDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DownloadDialog(const QString &baseDir, QWidget *parent = nullptr);
    ~DownloadDialog() override;

    // Runs the dialog; 1 when every file of the list is in place, 0 otherwise (cancelled, token not
    // accepted, or some file could not be installed). A file listed twice is fetched once.
    int startDownload(const LocalTokenPtr &token, const QString &verifyUrl, const QList<LocalFile *> &files);

    // Whether the queue reported `file` in place, complete and matching its checksum, in this run.
    bool isInPlace(LocalFile *file) const { return inPlace.contains(file); }
    // How many files of the list are not in place.
    int missingCount() const { return files.size() - inPlace.size(); }
    void reportIncomplete(int missing);

    // The number ("%.2f") and unit shown for `bytes` received in `elapsedMs` (fractions count: a
    // small file on a fast line takes well under a millisecond). Before any time has passed there is
    // no rate to show: ("N/A", "").
    static QPair<QString, QString> speedText(qint64 bytes, double elapsedMs);

    // The widgets follow the transfer at most this often; a run of many small files would otherwise
    // spend its time repainting.
    static constexpr int viewIntervalMs = 250;

    void done(int result) override;

    // Whether files checked before the window closed are still on their way to their place (the
    // window does not wait for the disk). landed() follows when they are in place or reported
    // failed; isInPlace tells the final state from then on.
    bool landing() const { return landingFiles; }
    // Puts those files in place now, on this thread; landed() is emitted before it returns.
    void settle() { downloadManager.settle(); }

signals:
    void landed();

public slots:
    void finishedOneFile(QUrl url, LocalFile *file, QFileInfo filename);
    void reportError(QUrl url, QString reason);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void beginFilePath(QString filepath);
    void finishedAll();
    void canceled();
    void tokenVerifyFinished();
    void tokenVerifyError(QString reason);
    void fileFailed(LocalFile *file, QString reason);
    void verifiedOneFile(LocalFile *file);

private:
    void scheduleView();
    void showView();
    void printFailure(LocalFile *file, const QString &reason);
    void reportNotInPlace();

    std::unique_ptr<Ui::DownloadDialog> ui;
    TokenVerifyManager tokenVerifyManager;
    DownloadManager downloadManager;
    // A monotonic clock: a wall-clock time would jump at midnight or when the clock is set.
    QElapsedTimer fileTime;
    LocalTokenPtr token;
    QString downloadToken;
    QList<LocalFile *> files;
    qint64 fileBytes = 0;
    // When the current file's last bytes so far arrived: its rate is that of the transfer, not of
    // the wait for its group to reach the disk.
    double fileMs = 0;
    // Bytes and milliseconds of the transfers that ended before their files were put in place
    // (files go in place in groups), by path, for the unattended lines.
    QHash<QString, QPair<qint64, double>> transfers;

    QSet<LocalFile *> inPlace;
    QSet<LocalFile *> reported; // failures already named on the unattended output
    QString notFetchedReason;   // why files the queue never reached are not in place
    bool landingFiles = false;

    // What the widgets are to show once the next repaint is due.
    QTimer viewTimer;
    QElapsedTimer sinceShown;
    bool viewPending = false;
    int doneCount = 0; // files in place, for the unattended lines
    // Files counted on the total bar: each once, when its content has been checked, so the bar moves
    // file by file rather than when a group reaches the disk.
    QSet<LocalFile *> counted;
    QString currentPath;
    qint64 received = 0;
    qint64 total = -1;
    bool sizeReported = false;
    double speedMs = 0;
};
