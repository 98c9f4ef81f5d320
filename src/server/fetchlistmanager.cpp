#include "server/fetchlistmanager.h"

#include "platform/network.h"
#include "server/serverapi.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// The error words of a catalogue reply, listed here so that they are looked up under this class.
const char *const errorTexts[] = {
    QT_TRANSLATE_NOOP("FetchListManager", "invalid token"),
    QT_TRANSLATE_NOOP("FetchListManager", "network error"),
    QT_TRANSLATE_NOOP("FetchListManager", "invalid format"),
    QT_TRANSLATE_NOOP("FetchListManager", "invalid token, may expired"),
    QT_TRANSLATE_NOOP("FetchListManager", "server reply code none-zero"),
};

} // namespace

FetchListManager::FetchListManager(QObject *parent) : QObject(parent)
{
    NetworkTimeout::apply(network);
}

FetchListManager::~FetchListManager()
{
    // Tearing down the network would end a reply still in flight; its owner is going away and must
    // hear nothing about it.
    abandonReply();
}

void FetchListManager::abandonReply()
{
    if (!reply)
        return;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    reply = nullptr;
}

void FetchListManager::request(const QUrl &url)
{
    // Only the latest request reports; one still running would otherwise feed the new body.
    abandonReply();
    // A retried fetch must not carry packages read from an earlier, refused reply.
    packageList.clear();
    requestUrl = url;
    send(true);
}

void FetchListManager::send(bool withValidators)
{
    // The reply may come compressed; it is inflated in bounded steps, and the cache keeps the
    // inflated catalogue, so a 304 stands for exactly what was evaluated before.
    QNetworkRequest request = BoundedReplyBody::request(requestUrl);
    const CatalogueCache::Validators validators = withValidators ? cache().validators(requestUrl) : CatalogueCache::Validators();
    if (!validators.etag.isEmpty())
        request.setRawHeader("If-None-Match", validators.etag);
    if (!validators.lastModified.isEmpty())
        request.setRawHeader("If-Modified-Since", validators.lastModified);
    validatorsSent = !validators.isEmpty();
    reply = network.get(request);
    body.start(reply, this);
    connect(reply, &QNetworkReply::finished, this, &FetchListManager::downloadFinished);
    connect(reply, &QNetworkReply::readyRead, this, &FetchListManager::downloadReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &FetchListManager::downloadProgress);
}

const PackageList &FetchListManager::packages() const { return packageList; }

void FetchListManager::downloadReadyRead()
{
    if (reply)
        body.read(reply);
}

void FetchListManager::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    emit infoDownloadProgress(bytesReceived, bytesTotal);
}

void FetchListManager::downloadFinished()
{
    if (!reply)
        return;
    body.finish(reply);
    if (body.refused()) {
        reply->disconnect(this);
        reply->deleteLater();
        reply = nullptr;
        emit reportError(tr("network error"));
        return;
    }
    ServerApi::ReplyOutcome outcome;
    outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    outcome.error = reply->error();
    transportError.clear();
    if (outcome.error != QNetworkReply::NoError) {
        // The toolkit's words may quote the request's address, whose query holds the token and its
        // password: they are shown without it.
        QUrl bare = reply->url();
        bare.setQuery(QString());
        transportError = outcome.httpStatus > 0 ? tr("the server answered HTTP %1").arg(outcome.httpStatus)
                                                : reply->errorString().replace(reply->url().toString(), bare.toString());
    }
    outcome.body = body.data();
    const CatalogueCache::Validators validators{reply->rawHeader("ETag"), reply->rawHeader("Last-Modified")};
    reply->disconnect(this);
    reply->deleteLater();
    reply = nullptr;

    const bool notModified = validatorsSent && outcome.httpStatus == 304 && outcome.error == QNetworkReply::NoError;
    if (notModified) {
        // Unchanged: the kept body stands for the reply. Should it have been damaged since the
        // request was sent, the catalogue is asked for once more, without validators.
        if (!cache().body(requestUrl, outcome.body)) {
            send(false);
            return;
        }
        outcome.httpStatus = 200;
    }

    const ServerApi::Evaluation evaluation = ServerApi::evaluateCatalogue(outcome, packageList);
    refusedToken = !evaluation.ok && !evaluation.errorIsJson
                   && (evaluation.error == QLatin1String("invalid token")
                       || evaluation.error == QLatin1String("invalid token, may expired"));
    if (evaluation.ok) {
        if (!notModified)
            cache().store(requestUrl, validators, outcome.body);
        emit finished();
        return;
    }
    if (evaluation.errorIsJson) {
        emit reportError(evaluation.error);
        return;
    }
    for (const char *text : errorTexts) {
        if (evaluation.error == QLatin1String(text)) {
            emit reportError(tr(text));
            return;
        }
    }
    emit reportError(evaluation.error);
}
