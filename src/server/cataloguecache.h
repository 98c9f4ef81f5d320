#pragma once

#include "server/cataloguereader.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <vector>

// The last catalogue reply the program accepted, kept in one file in the base directory with the
// validators the server sent with it (ETag, Last-Modified), so that the next fetch asks only whether
// the catalogue changed and a 304 costs the server no body.
//
// The file is written in one step (a complete new file renamed over the old one) and trusted only
// when intact: its own header, the exact length and a SHA-256 of the body must all match, so a
// truncated or foreign file is ignored. It belongs to one catalogue URL with its token text and
// password: another server or token never sees it. The credentials are not stored, only a digest.
// The vendor's signature of the body, when it came with one, is kept beside it, so that the body can
// be judged again each time it stands for a reply.
class QFile;
class QIODevice;

class CatalogueCache
{
public:
    struct Validators {
        QByteArray etag;
        QByteArray lastModified;
        bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
    };

    // `path` empty: nothing is cached. `bodyLimit`: the largest body ever kept or read back.
    CatalogueCache(QString path, qint64 bodyLimit);

    // The validators of an intact cache for `url`; empty when there is none.
    Validators validators(const QUrl &url) const;
    // The cached body for `url`, read back and checked again, and the signature kept with it (empty
    // when none came); false when it is no longer intact.
    bool body(const QUrl &url, QByteArray &out, QByteArray *signature = nullptr) const;
    // The same without reading it into memory: `file` open on the cache, checked again and placed
    // at the body's first byte; `size` the body's length, `digest` its SHA-256. With `spans`, where
    // each package lies in the body, as kept with it (empty when none was kept, or it is not intact).
    bool openBody(const QUrl &url, QFile &file, qint64 &size, QByteArray *signature = nullptr,
                  QByteArray *digest = nullptr, std::vector<CatalogueReader::PackageSpan> *spans = nullptr) const;
    // Keeps `body` for `url` with its validators and signature, replacing what was there. Without
    // any validator nothing can be revalidated, so the cache is removed instead. Returns false when
    // the file could not be written; the old one then stays or is gone, never half written.
    bool store(const QUrl &url, const Validators &validators, const QByteArray &body,
               const QByteArray &signature = QByteArray()) const;
    // The same for a body of `size` bytes with SHA-256 `digest`, copied from the current position
    // of `body` (a file the reply went into); with `spans`, where its packages lie is kept too, so
    // that a check after a 304 need not read the body to find them.
    bool store(const QUrl &url, const Validators &validators, QIODevice &body, qint64 size, const QByteArray &digest,
               const QByteArray &signature = QByteArray(),
               const std::vector<CatalogueReader::PackageSpan> *spans = nullptr) const;
    void remove() const;

    // The longest validator or signature kept; a server sending a longer one is not cached.
    static constexpr int maxValidatorSize = 1024;

private:
    struct Header;
    bool readHeader(const QUrl &url, QFile &file, Header &header) const;
    // The rest of `file` hashes to the header's digest.
    static bool bodyIntact(QFile &file, const Header &header);
    // The index, read where it starts and checked against its digest.
    static bool readIndex(QFile &file, const Header &header, std::vector<CatalogueReader::PackageSpan> &spans);

    QString path;
    qint64 bodyLimit;
};
