#pragma once

#include "platform/sha256.h"
#include "server/apirequest.h"
#include "server/cataloguecache.h"
#include "server/catalogueindex.h"
#include "server/pkgrecords.h"

#include <QString>
#include <QTemporaryFile>
#include <QUrl>

#include <memory>

// Fetches the catalogue once per request and reports either finished() or reportError().
class FetchListManager : public ApiRequest
{
    Q_OBJECT
public:
    explicit FetchListManager(QObject *parent = nullptr);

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
    // For a run that needs only some packages: an accepted catalogue is checked whole as always,
    // but kept as an index over its body (catalogue()), whose records are read when asked for;
    // packages() then stays empty unless the general JSON reader had to read it. Takes effect from
    // the next request.
    void setPackagesOnDemand(bool onDemand) { packagesOnDemand = onDemand; }
    // The accepted catalogue, either way; valid after finished().
    const CatalogueIndex &catalogue() const { return index; }

    // After reportError: whether the server refused the token (rather than failing some other way),
    // and the network's own words for a transport failure (empty otherwise).
    bool tokenRefused() const { return refusedToken; }
    const QString &networkDetail() const { return transportDetail(); }
    // The reported words before translation, so that a window can show them again in another
    // language; empty when they came from the reply itself (a JSON reader's message).
    const QString &untranslatedError() const { return errorSource; }

signals:
    void infoDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);

public slots:
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    void send(bool withValidators);
    void replyFinished(const Reply &reply) override;
    // Reads the body (the reply's, or the cache's for a 304) into packages.
    ServerApi::Evaluation evaluate(ServerApi::ReplyOutcome &outcome, bool notModified, bool &cacheDamaged);
    ServerApi::Evaluation evaluateFile(const ServerApi::ReplyOutcome &outcome, std::shared_ptr<QIODevice> body);
    CatalogueCache cache() const { return CatalogueCache(cacheFile, replyLimit); }

    qint64 replyLimit = defaultReplyLimit;
    PackageList packageList;
    // The body of the reply in flight goes to a file as it is inflated, not to memory: it is read
    // from there, and copied into the cache once accepted.
    std::shared_ptr<QTemporaryFile> bodyFile;
    bool packagesOnDemand = false;
    CatalogueIndex index;
    // Where the packages of the body just read lie, kept in the cache with it.
    std::vector<CatalogueReader::PackageSpan> spans;
    Sha256 bodyDigest;
    qint64 bodySize = 0;
    QString cacheFile;
    QUrl requestUrl;
    bool validatorsSent = false;
    bool refusedToken = false;
    QString errorSource;
};
