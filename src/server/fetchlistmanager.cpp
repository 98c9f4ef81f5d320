#include "server/fetchlistmanager.h"

#include "platform/sha256.h"
#include "server/cataloguesignature.h"
#include "server/protocol.h"
#include "server/serverapi.h"

#include <QDir>
#include <QFile>

namespace {

const char *const unsignedText = QT_TRANSLATE_NOOP("FetchListManager", "the catalogue is not signed");
const char *const wrongSignatureText =
    QT_TRANSLATE_NOOP("FetchListManager", "the catalogue's signature is wrong: it was changed or signed with another key");
const char *const olderText = QT_TRANSLATE_NOOP("FetchListManager", "the catalogue is older than one accepted before");

// The error words of a catalogue reply, listed here so that they are looked up under this class.
[[maybe_unused]] const char *const errorTexts[] = {
    QT_TRANSLATE_NOOP("FetchListManager", "invalid token"),
    QT_TRANSLATE_NOOP("FetchListManager", "network error"),
    QT_TRANSLATE_NOOP("FetchListManager", "invalid format"),
    QT_TRANSLATE_NOOP("FetchListManager", "invalid token, may expired"),
    QT_TRANSLATE_NOOP("FetchListManager", "server reply code none-zero"),
    unsignedText,
    wrongSignatureText,
    olderText,
};

ServerApi::Evaluation failure(const char *text)
{
    ServerApi::Evaluation evaluation;
    evaluation.error = QString::fromLatin1(text);
    return evaluation;
}

// A reply that came through as a reply: one that can hold a catalogue, and so needs a signature.
bool carriesBody(const ServerApi::ReplyOutcome &outcome)
{
    return outcome.httpStatus != 404 && outcome.error == QNetworkReply::NoError;
}

} // namespace

FetchListManager::FetchListManager(QNetworkAccessManager &network, QObject *parent)
    : ApiRequest(network, defaultReplyLimit, parent)
{
}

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
    signatureAsked = false;
    awaitingSignature = Arrived();
    detailText.clear();
    setBodyLimit(replyLimit);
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

void FetchListManager::replyFinished(const Reply &reply)
{
    if (signatureAsked) {
        signatureArrived(reply);
        return;
    }
    detailText = transportDetail();
    Arrived arrived;
    arrived.outcome = reply.outcome;
    arrived.validators = {reply.etag, reply.lastModified};
    QByteArray signature = reply.catalogueSignature;
    arrived.fromCache = validatorsSent && arrived.outcome.httpStatus == 304 && arrived.outcome.error == QNetworkReply::NoError;
    // The reply's body as a whole: its bytes in a file (the temporary one it was inflated into, or
    // the cache's after a 304), its length and its SHA-256.
    const std::shared_ptr<QTemporaryFile> received = std::move(bodyFile);
    if (arrived.fromCache) {
        // Unchanged: the kept body stands for the reply, judged again with the signature kept
        // beside it, and read from the cache where it lies. Should it have been damaged or changed
        // since it was kept, or no longer pass (its key is no longer trusted, a newer catalogue was
        // accepted meanwhile), the catalogue is asked for once more, without validators.
        auto cached = std::make_shared<QFile>();
        if (!cache().openBody(requestUrl, *cached, arrived.size, &signature, &arrived.digest,
                              packagesOnDemand ? &arrived.kept : nullptr)) {
            send(false);
            return;
        }
        arrived.start = cached->pos();
        arrived.file = std::move(cached);
        if (catalogueTrust.enabled()
            && catalogueTrust.check(signature, arrived.digest).verdict != CatalogueTrust::Verdict::Accepted) {
            send(false);
            return;
        }
        arrived.outcome.httpStatus = 200;
    } else {
        if (received && received->flush()) {
            arrived.file = received;
            arrived.size = bodySize;
            arrived.digest = bodyDigest.final();
        } else {
            arrived.digest = Sha256::hash(arrived.outcome.body);
        }
    }
    if (!arrived.fromCache && catalogueTrust.enabled() && carriesBody(arrived.outcome)) {
        if (signature.isEmpty()) {
            askForSignature(std::move(arrived));
            return;
        }
    }
    conclude(arrived, signature);
}

void FetchListManager::askForSignature(Arrived arrived)
{
    // No header: the signature may lie beside the catalogue as a file of a published tree, named by
    // the body's digest. It is public, so the request carries no credentials.
    QUrl url = requestUrl;
    url.setQuery(QString());
    url.setFragment(QString());
    QString path = url.path();
    if (path.endsWith(QLatin1String(Protocol::cataloguePath)))
        path.chop(int(sizeof Protocol::cataloguePath) - 1);
    url.setPath(path + CatalogueSignature::resourcePath(arrived.digest));
    awaitingSignature = std::move(arrived);
    signatureAsked = true;
    setBodyLimit(CatalogueSignature::maxTextSize);
    setBodySink({});
    get(url);
}

void FetchListManager::signatureArrived(const Reply &reply)
{
    signatureAsked = false;
    const Arrived arrived = std::move(awaitingSignature);
    awaitingSignature = Arrived();
    const ServerApi::ReplyOutcome &outcome = reply.outcome;
    QByteArray signature;
    if (outcome.error == QNetworkReply::NoError && outcome.httpStatus == 200) {
        signature = outcome.body.trimmed();
    } else if (outcome.httpStatus != 404 && outcome.httpStatus != 410) {
        // Not an answer that there is none: whether the catalogue is signed is not known. Any other
        // outcome is told in the words of the catalogue's own reply.
        detailText = transportDetail();
        report(failure("network error"));
        return;
    }
    conclude(arrived, signature);
}

void FetchListManager::conclude(const Arrived &arrived, const QByteArray &signature)
{
    qint64 serial = -1;
    if (catalogueTrust.enabled() && carriesBody(arrived.outcome)) {
        const CatalogueTrust::Check check = catalogueTrust.check(signature, arrived.digest);
        if (check.verdict != CatalogueTrust::Verdict::Accepted) {
            refuseSignature(arrived, check);
            return;
        }
        serial = check.serial;
    }
    std::vector<CatalogueReader::PackageSpan> spans;
    ServerApi::Evaluation evaluation;
    if (packagesOnDemand && !arrived.kept.empty()) {
        // The kept body was accepted as it is, and where its packages lie was kept with it: nothing
        // needs reading before a package is asked for.
        evaluation.ok = true;
        index = CatalogueIndex(arrived.file, arrived.start, arrived.kept);
    } else {
        evaluation = evaluate(arrived, packageList, &spans, packagesOnDemand);
        if (evaluation.ok) {
            // Read by the general reader, a catalogue is held as its records, also on demand.
            index = packagesOnDemand && packageList.empty() && !spans.empty() && arrived.file
                        ? CatalogueIndex(arrived.file, arrived.start, spans)
                        : CatalogueIndex(packageList);
        }
    }
    if (!evaluation.ok) {
        report(evaluation);
        return;
    }
    refusedToken = false;
    if (serial >= 0)
        catalogueTrust.remember(serial);
    if (!arrived.fromCache) {
        if (arrived.file && arrived.file->seek(arrived.start))
            cache().store(requestUrl, arrived.validators, *arrived.file, arrived.size, arrived.digest, signature,
                          spans.empty() ? nullptr : &spans);
        else if (!arrived.file)
            cache().store(requestUrl, arrived.validators, arrived.outcome.body, signature);
    }
    // Whoever takes the catalogue now builds on it; where its packages lay is kept in the cache.
    std::vector<CatalogueReader::PackageSpan>().swap(spans);
    emit finished();
}

ServerApi::Evaluation FetchListManager::evaluate(const Arrived &arrived, PackageList &packages,
                                                 std::vector<CatalogueReader::PackageSpan> *spans, bool spansOnly)
{
    if (!arrived.file)
        return ServerApi::evaluateCatalogue(arrived.outcome, packages);
    if (!arrived.file->seek(arrived.start)) {
        // The body arrived but cannot be read back from where it was put.
        ServerApi::ReplyOutcome lost = arrived.outcome;
        lost.error = QNetworkReply::UnknownContentError;
        return ServerApi::evaluateCatalogue(lost, packages);
    }
    return ServerApi::evaluateCatalogue(arrived.outcome, *arrived.file, packages, spans, spansOnly);
}

void FetchListManager::refuseSignature(const Arrived &arrived, const CatalogueTrust::Check &check)
{
    // A refusal of the token is believed without a signature: nothing is planned from it, and it
    // leads to the question for another token as before. Anything else is refused, whatever it holds.
    PackageList none;
    std::vector<CatalogueReader::PackageSpan> unused;
    const ServerApi::Evaluation refusal = evaluate(arrived, none, &unused, true);
    if (!refusal.ok && !refusal.errorIsJson
        && (refusal.error == QLatin1String("invalid token, may expired")
            || refusal.error == QLatin1String("server reply code none-zero"))) {
        report(refusal);
        return;
    }
    switch (check.verdict) {
    case CatalogueTrust::Verdict::Unsigned:
        report(failure(unsignedText));
        return;
    case CatalogueTrust::Verdict::Older:
        detailText = tr("This catalogue has serial %1; serial %2 was accepted before.").arg(check.serial).arg(check.accepted);
        report(failure(olderText));
        return;
    case CatalogueTrust::Verdict::Wrong:
    case CatalogueTrust::Verdict::Accepted:
        break;
    }
    report(failure(wrongSignatureText));
}

void FetchListManager::report(const ServerApi::Evaluation &evaluation)
{
    refusedToken = !evaluation.errorIsJson
                   && (evaluation.error == QLatin1String("invalid token")
                       || evaluation.error == QLatin1String("invalid token, may expired"));
    errorSource = evaluation.errorIsJson ? QString() : evaluation.error;
    emit reportError(errorText(evaluation));
}
