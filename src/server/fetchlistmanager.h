#pragma once

#include "server/apirequest.h"
#include "server/cataloguecache.h"
#include "server/cataloguetrust.h"
#include "server/pkgrecords.h"

#include <QString>
#include <QUrl>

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
    // Judges each catalogue by `trust` (the vendor's keys, the newest serial accepted): with a key,
    // only a catalogue the vendor signed is taken, checked before any of it is read. Takes effect
    // from the next request.
    void setTrust(const CatalogueTrust &trust) { catalogueTrust = trust; }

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
    // validators and, with a key, its SHA-256.
    struct Arrived {
        ServerApi::ReplyOutcome outcome;
        CatalogueCache::Validators validators;
        QByteArray digest;
        bool fromCache = false;
    };
    void send(bool withValidators);
    void replyFinished(const Reply &reply) override;
    void askForSignature(Arrived arrived);
    void signatureArrived(const Reply &reply);
    void conclude(const Arrived &arrived, const QByteArray &signature);
    void refuseSignature(const Arrived &arrived, const CatalogueTrust::Check &check);
    void report(const ServerApi::Evaluation &evaluation);
    CatalogueCache cache() const { return CatalogueCache(cacheFile, replyLimit); }

    qint64 replyLimit = defaultReplyLimit;
    PackageList packageList;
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
