#include "server/tokenverifymanager.h"

#include "platform/network.h"
#include "server/serverapi.h"

#include <QNetworkReply>
#include <QNetworkRequest>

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
    const QNetworkRequest request = BoundedReplyBody::request(ServerApi::withTokenAndPassword(url, credentials));
    reply = network.get(request);
    body.start(reply, this);
    connect(reply, &QNetworkReply::finished, this, &TokenVerifyManager::downloadFinished);
    connect(reply, &QNetworkReply::readyRead, this, &TokenVerifyManager::downloadReadyRead);
}

void TokenVerifyManager::downloadReadyRead()
{
    if (reply)
        body.read(reply);
}

void TokenVerifyManager::downloadFinished()
{
    if (!reply)
        return;
    body.finish(reply);
    ServerApi::ReplyOutcome outcome;
    outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    outcome.error = body.refused() ? QNetworkReply::OperationCanceledError : reply->error();
    outcome.body = body.data();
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
