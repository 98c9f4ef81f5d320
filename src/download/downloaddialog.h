#pragma once

#include "download/downloadmanager.h"
#include "server/localtoken.h"
#include "server/tokenverifymanager.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

namespace Ui {
class DownloadDialog;
}
struct LocalFile;

// The modal window in which a list of files is fetched: the token is verified first, then every
// file URL gets the download token and the list goes to the download queue.
class DownloadDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DownloadDialog(const QString &baseDir, QWidget *parent = nullptr);
    ~DownloadDialog() override;

    // Runs the dialog; 1 when every file went through the queue, 0 when cancelled.
    int startDownload(const LocalTokenPtr &token, const QString &verifyUrl, const QList<LocalFile *> &files);

    // The number ("%.2f") and unit shown for `bytes` received in `elapsedMs`. Before a millisecond
    // has passed there is no rate to show: ("N/A", "").
    static QPair<QString, QString> speedText(qint64 bytes, qint64 elapsedMs);

public slots:
    void finishedOneFile(QUrl url, LocalFile *file, QFileInfo filename);
    void reportError(QUrl url, QString reason);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void beginFilePath(QString filepath);
    void finishedAll();
    void canceled();
    void tokenVerifyFinished();
    void tokenVerifyError(QString reason);

private:
    std::unique_ptr<Ui::DownloadDialog> ui;
    TokenVerifyManager tokenVerifyManager;
    DownloadManager downloadManager;
    // A monotonic clock: a wall-clock time would jump at midnight or when the clock is set.
    QElapsedTimer fileTime;
    LocalTokenPtr token;
    QString downloadToken;
    QList<LocalFile *> files;
    qint64 fileBytes = 0;
};
