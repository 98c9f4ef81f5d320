#include "server/apirequest.h"

#include "server/cataloguesignature.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QPointer>

ApiRequest::ApiRequest(QNetworkAccessManager &network, qint64 replyLimit, QObject *parent)
    : QObject(parent), network(network), body(replyLimit)
{
}

ApiRequest::~ApiRequest()
{
    // A reply still in flight ends here, on the run's network that goes on serving others; its
    // owner is going away and must hear nothing about it.
    abandon();
}

void ApiRequest::abandon()
{
    if (!reply)
        return;
    reply->disconnect(this);
    // A reply that has ended already is only let go: aborting it would report a second failure.
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
    reply = nullptr;
}

QNetworkReply *ApiRequest::get(const QUrl &url, const QList<QNetworkReply::RawHeaderPair> &headers)
{
    // Only the latest request reports; one still running would otherwise feed the new body.
    abandon();
    QNetworkRequest request = BoundedReplyBody::request(url);
    for (const QNetworkReply::RawHeaderPair &header : headers)
        request.setRawHeader(header.first, header.second);
    reply = network.get(request);
    const QPointer<QNetworkReply> sent(reply);
    body.start(reply, this, [this, sent] {
        if (sent && reply == sent)
            finishRefused();
    });
    connect(reply, &QNetworkReply::finished, this, &ApiRequest::downloadFinished);
    connect(reply, &QNetworkReply::readyRead, this, &ApiRequest::downloadReadyRead);
    return reply;
}

void ApiRequest::finishRefused()
{
    // The refused body stops here, with its connection, whatever the server goes on sending.
    reply->disconnect(this);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
    reply = nullptr;
    detail.clear();
    Reply done;
    done.outcome.error = QNetworkReply::OperationCanceledError;
    replyFinished(done);
}

void ApiRequest::downloadReadyRead()
{
    if (reply)
        body.read(reply);
}

void ApiRequest::downloadFinished()
{
    if (!reply)
        return;
    body.finish(reply);
    Reply done;
    detail.clear();
    if (body.refused()) {
        done.outcome.error = QNetworkReply::OperationCanceledError;
    } else {
        done.outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        done.outcome.error = reply->error();
        done.outcome.body = body.data();
        done.etag = reply->rawHeader("ETag");
        done.lastModified = reply->rawHeader("Last-Modified");
        done.catalogueSignature = reply->rawHeader(CatalogueSignature::header);
        if (done.outcome.error != QNetworkReply::NoError) {
            // QNetworkReply's words may quote the request's address, whose query holds the token and
            // its password: they are shown without it.
            QUrl bare = reply->url();
            bare.setQuery(QString());
            detail = done.outcome.httpStatus > 0
                         ? tr("the server answered HTTP %1").arg(done.outcome.httpStatus)
                         : reply->errorString().replace(reply->url().toString(), bare.toString());
        }
    }
    reply->disconnect(this);
    reply->deleteLater();
    reply = nullptr;
    replyFinished(done);
}

QString ApiRequest::errorText(const ServerApi::Evaluation &evaluation) const
{
    if (evaluation.errorIsJson)
        return evaluation.error;
    return QCoreApplication::translate(metaObject()->className(), evaluation.error.toLatin1().constData());
}
