#pragma once

#include "platform/sha256.h"
#include "server/apirequest.h"
#include "server/cataloguecache.h"
#include "server/catalogueindex.h"
#include "server/cataloguetrust.h"
#include "server/pkgrecords.h"

#include <QString>
#include <QTemporaryFile>
#include <QUrl>

#include <memory>
#include <vector>

// Fetches the catalogue once per request and reports either finished() or reportError().
class FetchListManager : public ApiRequest
{
    Q_OBJECT
public:
    // Sends through the run's `network` (makeNetwork), which must outlive it.
    explicit FetchListManager(QNetworkAccessManager &network, QObject *parent = nullptr);

    void request(const QUrl &url);
    const PackageList &packages() const;

    // The largest catalogue reply taken in. A catalogue of 100 000 packages of a usual shape (a few
    // versions each, a few files per version, short descriptions) weighs about 350 MiB; this leaves
    // room for half as much again, keeps the parse of a reply at the limit within a few GiB, and
    // stays far from the 2 GiB that one byte array can hold. A longer reply, announced or received,
    // is aborted and reported as a network error.
    static constexpr qint64 defaultReplyLimit = qint64(512) * 1024 * 1024;
    // Takes effect from the next request.
    void setReplyLimit(qint64 bytes)
    {
        setBodyLimit(bytes);
        replyLimit = bytes;
    }
    // Keeps the accepted catalogue in `path` and revalidates it on later requests; empty: no cache.
    // Takes effect from the next request.
    void setCacheFile(const QString &path) { cacheFile = path; }
    // Judges each catalogue by `trust` (the vendor's keys, the newest serial accepted): with a key,
    // only a catalogue the vendor signed is taken, checked before any of it is read. Takes effect
    // from the next request.
    void setTrust(const CatalogueTrust &trust) { catalogueTrust = trust; }
    // For a run that needs only some packages: an accepted catalogue is checked whole as always,
    // but kept as an index over its body (catalogue()), whose records are read when asked for;
    // packages() then stays empty unless the general JSON reader had to read it. Takes effect from
    // the next request.
    void setPackagesOnDemand(bool onDemand) { packagesOnDemand = onDemand; }
    // The accepted catalogue, either way; valid after finished().
    const CatalogueIndex &catalogue() const { return index; }

    // After reportError: whether the server refused the token (rather than failing some other way),
    // and the network's own words for a transport failure, or what a refused signature said
    // (empty otherwise).
    bool tokenRefused() const { return refusedToken; }
    const QString &networkDetail() const { return detailText; }
    // The reported words before translation, so that a window can show them again in another
    // language; empty when they came from the reply itself (a JSON reader's message).
    const QString &untranslatedError() const { return errorSource; }

signals:
    void infoDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);

public slots:
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    // A catalogue reply on its way to being judged: the body (the kept one after a 304), its
    // validators and its SHA-256. The body lies in `file` from `start` on, `size` bytes (in
    // outcome.body only when no temporary file could be made); after a 304 `kept` says where its
    // packages lie, when that was kept with it.
    struct Arrived {
        ServerApi::ReplyOutcome outcome;
        CatalogueCache::Validators validators;
        QByteArray digest;
        bool fromCache = false;
        std::shared_ptr<QIODevice> file;
        qint64 start = 0;
        qint64 size = 0;
        std::vector<CatalogueReader::PackageSpan> kept;
    };
    void send(bool withValidators);
    void replyFinished(const Reply &reply) override;
    void askForSignature(Arrived arrived);
    void signatureArrived(const Reply &reply);
    void conclude(const Arrived &arrived, const QByteArray &signature);
    void refuseSignature(const Arrived &arrived, const CatalogueTrust::Check &check);
    void report(const ServerApi::Evaluation &evaluation);
    // Reads the arrived body into `packages` (see ServerApi::evaluateCatalogue).
    ServerApi::Evaluation evaluate(const Arrived &arrived, PackageList &packages,
                                   std::vector<CatalogueReader::PackageSpan> *spans, bool spansOnly);
    CatalogueCache cache() const { return CatalogueCache(cacheFile, replyLimit); }

    qint64 replyLimit = defaultReplyLimit;
    PackageList packageList;
    // The body of the reply in flight goes to a file as it is inflated, not to memory: it is read
    // from there, and copied into the cache once accepted.
    std::shared_ptr<QTemporaryFile> bodyFile;
    Sha256 bodyDigest;
    qint64 bodySize = 0;
    bool packagesOnDemand = false;
    CatalogueIndex index;
    QString cacheFile;
    QUrl requestUrl;
    bool validatorsSent = false;
    bool refusedToken = false;
    QString errorSource;
    CatalogueTrust catalogueTrust;
    // The catalogue that came without a signature header, while its signature is asked for.
    Arrived awaitingSignature;
    bool signatureAsked = false;
    QString detailText;
};
