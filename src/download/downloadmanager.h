#pragma once

#include "local/localpackage.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkReply;
class Sha256;
struct z_stream_s;

// Fetches one batch of files strictly one after another, inflates each body as it arrives, checks
// it against the file's SHA-256 and moves it into place under the base directory.
class DownloadManager : public QObject
{
    Q_OBJECT
public:
    explicit DownloadManager(const QString &baseDir, QObject *parent = nullptr);
    ~DownloadManager() override;

    // Takes the one batch of this manager, in the order to fetch; the records stay the caller's.
    void appendFiles(const QList<LocalFile *> &files);

    // A redirect chain longer than this is a failed download, so that a server that redirects in
    // a circle cannot keep an unattended run busy for ever.
    static constexpr int maxRedirects = 20;

signals:
    void finished();
    void finishOneFile(QUrl url, LocalFile *file, QString fileName);
    void reportError(QUrl url, QString reason);
    void infoDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void infoBeginFilePath(QString filepath);
    void canceled();
    void fileFailed(LocalFile *file, QString reason);

public slots:
    void startNextDownload();
    void downloadFinished();
    void downloadReadyRead();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    void sendRequest(const QUrl &url);
    void resetContent();
    void consume(const char *data, qint64 size);
    void inflateInput(const char *data, qint64 size);
    void discardTempFile();
    bool askRetry();
    void install();

    QNetworkAccessManager network;
    QList<LocalFile *> queue;
    QFile file;
    // Bytes of the current response not yet inflated: only the length prefix ever waits here, the
    // content itself streams through the inflater into `file`.
    QByteArray body;
    QNetworkReply *reply = nullptr;
    QUrl currentUrl;
    LocalFile *currentFile = nullptr;
    QString tempFilePath;
    QString baseDir;

    std::unique_ptr<z_stream_s> inflater;
    std::unique_ptr<Sha256> hash;
    QByteArray inflated; // one reusable output window
    qint64 bodySize = 0;
    bool streamEnded = false;
    bool streamBroken = false;
    bool writeFailed = false;
    int redirects = 0;
    bool inflaterReady = false;
};

// Lets finishOneFile travel through queued connections and signal spies.
