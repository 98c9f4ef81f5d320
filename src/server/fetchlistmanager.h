#pragma once

#include "server/pkgrecords.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

class QNetworkReply;

// Fetches the catalogue once per request and reports either finished() or reportError().
class FetchListManager : public QObject
{
    Q_OBJECT
public:
    explicit FetchListManager(QObject *parent = nullptr);
    ~FetchListManager() override;

    void request(const QUrl &url);
    const PackageList &packages() const;

signals:
    void finished();
    void infoDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void reportError(QString err);

public slots:
    void downloadFinished();
    void downloadReadyRead();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    void abandonReply();

    QNetworkAccessManager network;
    QByteArray body;
    QNetworkReply *reply = nullptr;
    PackageList packageList;
};
