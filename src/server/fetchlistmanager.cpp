#include "server/fetchlistmanager.h"

#include "server/serverapi.h"

#include <QDir>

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
    index = CatalogueIndex();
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
    bodyFile = std::make_shared<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("vendrel-catalogue-XXXXXX")));
    bodyDigest.reset();
    bodySize = 0;
    if (bodyFile->open()) {
        setBodySink([this](const char *data, qint64 size) {
            if (bodyFile->write(data, size) != size)
                return false;
            bodyDigest.update(data, size);
            bodySize += size;
            return true;
        });
    } else {
        // Without a temporary file the body is held in memory, as a small one would be.
        bodyFile.reset();
        setBodySink({});
    }
    QNetworkReply *reply = get(requestUrl, headers);
    connect(reply, &QNetworkReply::downloadProgress, this, &FetchListManager::downloadProgress);
}

const PackageList &FetchListManager::packages() const { return packageList; }

void FetchListManager::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    emit infoDownloadProgress(bytesReceived, bytesTotal);
}

ServerApi::Evaluation FetchListManager::evaluate(ServerApi::ReplyOutcome &outcome, bool notModified, bool &cacheDamaged)
{
    cacheDamaged = false;
    if (notModified) {
        // Unchanged: the kept body stands for the reply, read from the cache file where it lies.
        auto cached = std::make_shared<QFile>();
        qint64 size = 0;
        std::vector<CatalogueReader::PackageSpan> kept;
        if (!cache().openBody(requestUrl, *cached, size, packagesOnDemand ? &kept : nullptr)) {
            cacheDamaged = true;
            return {};
        }
        outcome.httpStatus = 200;
        if (!kept.empty()) {
            // The kept body was accepted as it is, and where its packages lie was kept with it:
            // nothing needs reading before a package is asked for.
            index = CatalogueIndex(cached, cached->pos(), std::move(kept));
            ServerApi::Evaluation accepted;
            accepted.ok = true;
            return accepted;
        }
        return evaluateFile(outcome, cached);
    }
    if (!bodyFile || !bodyFile->flush() || !bodyFile->seek(0)) {
        const ServerApi::Evaluation evaluation = ServerApi::evaluateCatalogue(outcome, packageList);
        if (evaluation.ok)
            index = CatalogueIndex(packageList);
        return evaluation;
    }
    return evaluateFile(outcome, bodyFile);
}

ServerApi::Evaluation FetchListManager::evaluateFile(const ServerApi::ReplyOutcome &outcome, std::shared_ptr<QIODevice> body)
{
    const qint64 start = body->pos();
    spans.clear();
    const ServerApi::Evaluation evaluation =
        ServerApi::evaluateCatalogue(outcome, *body, packageList, &spans, packagesOnDemand);
    if (!evaluation.ok)
        return evaluation;
    // Read by the general reader, a catalogue is held as its records, also on demand.
    index = packagesOnDemand && packageList.empty() && !spans.empty() ? CatalogueIndex(std::move(body), start, spans)
                                                                      : CatalogueIndex(packageList);
    return evaluation;
}

void FetchListManager::replyFinished(const Reply &reply)
{
    ServerApi::ReplyOutcome outcome = reply.outcome;
    const bool notModified = validatorsSent && outcome.httpStatus == 304 && outcome.error == QNetworkReply::NoError;
    bool cacheDamaged = false;
    const ServerApi::Evaluation evaluation = evaluate(outcome, notModified, cacheDamaged);
    if (cacheDamaged) {
        // Should the kept body have been damaged since the request was sent, the catalogue is asked
        // for once more, without validators.
        send(false);
        return;
    }
    // The reply's body as a whole, where it was accepted: its bytes in bodyFile (or in memory),
    // bodySize long, with bodyDigest; a 304 stands for the cached body instead.
    const std::shared_ptr<QTemporaryFile> received = std::move(bodyFile);
    refusedToken = !evaluation.ok && !evaluation.errorIsJson
                   && (evaluation.error == QLatin1String("invalid token")
                       || evaluation.error == QLatin1String("invalid token, may expired"));
    if (evaluation.ok) {
        if (!notModified) {
            const CatalogueCache::Validators validators{reply.etag, reply.lastModified};
            if (received && received->seek(0))
                cache().store(requestUrl, validators, *received, bodySize, bodyDigest.final(), spans.empty() ? nullptr : &spans);
            else if (!received)
                cache().store(requestUrl, validators, outcome.body);
        }
        emit finished();
        return;
    }
    errorSource = evaluation.errorIsJson ? QString() : evaluation.error;
    emit reportError(errorText(evaluation));
}
