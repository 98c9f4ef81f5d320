#include "server/fetchlistmanager.h"

#include "server/serverapi.h"

namespace {

// The error words of a catalogue reply, listed here so that they are looked up under this class.
[[maybe_unused]] const char *const errorTexts[] = {
    QT_TRANSLATE_NOOP("FetchListManager", "invalid token"),
    QT_TRANSLATE_NOOP("FetchListManager", "network error"),
    QT_TRANSLATE_NOOP("FetchListManager", "invalid format"),
    QT_TRANSLATE_NOOP("FetchListManager", "invalid token, may expired"),
    QT_TRANSLATE_NOOP("FetchListManager", "server reply code none-zero"),
};

} // namespace

FetchListManager::FetchListManager(QObject *parent) : ApiRequest(defaultReplyLimit, parent) {}

void FetchListManager::request(const QUrl &url)
{
    // A retried fetch must not carry packages read from an earlier, refused reply.
    packageList.clear();
    requestUrl = url;
    send(true);
}

void FetchListManager::send(bool withValidators)
{
    // The reply may come compressed; it is inflated in bounded steps, and the cache keeps the
    // inflated catalogue, so a 304 stands for exactly what was evaluated before.
    const CatalogueCache::Validators validators = withValidators ? cache().validators(requestUrl) : CatalogueCache::Validators();
    QList<QNetworkReply::RawHeaderPair> headers;
    if (!validators.etag.isEmpty())
        headers.append({"If-None-Match", validators.etag});
    if (!validators.lastModified.isEmpty())
        headers.append({"If-Modified-Since", validators.lastModified});
    validatorsSent = !validators.isEmpty();
    QNetworkReply *reply = get(requestUrl, headers);
    connect(reply, &QNetworkReply::downloadProgress, this, &FetchListManager::downloadProgress);
}

const PackageList &FetchListManager::packages() const { return packageList; }

void FetchListManager::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    emit infoDownloadProgress(bytesReceived, bytesTotal);
}

void FetchListManager::replyFinished(const Reply &reply)
{
    ServerApi::ReplyOutcome outcome = reply.outcome;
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
            cache().store(requestUrl, {reply.etag, reply.lastModified}, outcome.body);
        emit finished();
        return;
    }
    errorSource = evaluation.errorIsJson ? QString() : evaluation.error;
    emit reportError(errorText(evaluation));
}
