#pragma once

#include "platform/network.h"
#include "server/localtoken.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QNetworkReply;

// Asks the server whether the access token is accepted; an accepted token yields the download
// token that file requests carry instead of the token text and password.
class TokenVerifyManager : public QObject
{
    Q_OBJECT
public:
    explicit TokenVerifyManager(QObject *parent = nullptr);
    ~TokenVerifyManager() override;

    // One verification per manager; the reply arrives through the event loop.
    void verify(const LocalTokenPtr &token, const QString &url);
    QString downloadToken() const { return downloadTokenText; }

    // The reply holds one short download token; anything longer than this, announced or received,
    // is aborted and reported as a network error.
    static constexpr qint64 replyLimit = 64 * 1024;

signals:
    void finished();
    void reportError(QString reason);

public slots:
    void downloadFinished();
    void downloadReadyRead();

private:
    QNetworkAccessManager network;
    BoundedReplyBody body{replyLimit};
    QString downloadTokenText;
    QNetworkReply *reply = nullptr;
};
