#include "server/tokenverifymanager.h"

#include "platform/network.h"
#include "server/serverapi.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

TokenVerifyManager::TokenVerifyManager(QObject *parent) : QObject(parent)
{
    NetworkTimeout::apply(network);
}

TokenVerifyManager::~TokenVerifyManager()
{
    // Destroying `network` aborts a reply in flight, and the abort must not reach the owner as an
    // error from an object that is going away.
    if (reply)
        reply->disconnect(this);
}

void TokenVerifyManager::verify(const LocalTokenPtr &token, const QString &url)
{
    const LocalToken credentials = token ? *token : LocalToken();
    const QNetworkRequest request(ServerApi::withTokenAndPassword(url, credentials));
    reply = network.get(request);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (reply && reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > replyLimit)
            refuseOversizedReply();
    });
    connect(reply, &QNetworkReply::finished, this, &TokenVerifyManager::downloadFinished);
    connect(reply, &QNetworkReply::readyRead, this, &TokenVerifyManager::downloadReadyRead);
}

void TokenVerifyManager::downloadReadyRead()
{
    if (!reply || oversized)
        return;
    if (body.size() + reply->bytesAvailable() > replyLimit) {
        refuseOversizedReply();
        return;
    }
    body.append(reply->readAll());
}

void TokenVerifyManager::refuseOversizedReply()
{
    oversized = true;
    body.clear();
    body.squeeze();
    // Aborting from inside the reply's own signal makes the network library report its error twice;
    // the abort waits for the event loop, and nothing more is read meanwhile.
    QPointer<QNetworkReply> refused(reply);
    QMetaObject::invokeMethod(this, [this, refused] {
        if (refused && refused == reply)
            refused->abort(); // finishes the reply, and downloadFinished reports it
    }, Qt::QueuedConnection);
}

void TokenVerifyManager::downloadFinished()
{
    if (!reply)
        return;
    // An aborted reply (time-out, or too long) is closed already: reading it would only warn.
    if (!oversized && reply->isReadable()) {
        if (body.size() + reply->bytesAvailable() > replyLimit) {
            oversized = true;
            body.clear();
        } else {
            body.append(reply->readAll());
        }
    }
    ServerApi::ReplyOutcome outcome;
    outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    outcome.error = oversized ? QNetworkReply::OperationCanceledError : reply->error();
    outcome.body = body;
    reply->disconnect(this);
    reply->deleteLater();
    reply = nullptr;

    QString token;
    const ServerApi::Evaluation result = ServerApi::evaluateVerification(outcome, token);
    if (result.ok) {
        downloadTokenText = token;
        emit finished();
        return;
    }
    QString reason = result.error;
    if (!result.errorIsJson) {
        if (result.error == QLatin1String("network error"))
            reason = tr("network error");
        else if (result.error == QLatin1String("invalid format"))
            reason = tr("invalid format");
        else if (result.error == QLatin1String("invalid token"))
            reason = tr("invalid token");
    }
    emit reportError(reason);
}
