#include "server/cataloguecache.h"

#include "platform/ownfile.h"
#include "platform/sha256.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>

namespace {

const QByteArray magic = QByteArrayLiteral("vendrel catalogue cache 2\n");
constexpr int chunkSize = 1024 * 1024;

QByteArray keyOf(const QUrl &url)
{
    return Sha256::hash(QByteArrayLiteral("vendrel catalogue cache key\n") + url.toEncoded());
}

} // namespace

// The file: magic, key digest (32 bytes), ETag, Last-Modified and signature (each a 32-bit length and
// the bytes), body length (64 bits), body digest (32 bytes), body. Numbers are big-endian.
struct CatalogueCache::Header {
    Validators validators;
    QByteArray signature;
    qint64 bodySize = 0;
    QByteArray bodyDigest;
};

CatalogueCache::CatalogueCache(QString file, qint64 limit) : path(std::move(file)), bodyLimit(limit) {}

bool CatalogueCache::readHeader(const QUrl &url, QFile &file, Header &header) const
{
    if (path.isEmpty())
        return false;
    // A link, a pipe or a device in the cache's place is never read: it would read another file, or
    // wait for ever before the first request.
    if (!OwnFile::openForReading(file, path))
        return false;
    if (file.read(magic.size()) != magic || file.read(Sha256::digestSize) != keyOf(url))
        return false;
    QDataStream in(&file);
    in.setByteOrder(QDataStream::BigEndian);
    for (QByteArray *validator : {&header.validators.etag, &header.validators.lastModified, &header.signature}) {
        quint32 size = 0;
        in >> size;
        if (in.status() != QDataStream::Ok || size > maxValidatorSize)
            return false;
        *validator = file.read(size);
        if (validator->size() != int(size))
            return false;
    }
    quint64 bodySize = 0;
    in >> bodySize;
    if (in.status() != QDataStream::Ok || bodySize > quint64(bodyLimit))
        return false;
    header.bodySize = qint64(bodySize);
    header.bodyDigest = file.read(Sha256::digestSize);
    return header.bodyDigest.size() == Sha256::digestSize && file.size() - file.pos() == header.bodySize &&
           !header.validators.isEmpty();
}

CatalogueCache::Validators CatalogueCache::validators(const QUrl &url) const
{
    QFile file;
    Header header;
    if (!readHeader(url, file, header))
        return Validators();
    // Validators are only worth sending when the body they stand for can be read back.
    Sha256 digest;
    QByteArray chunk;
    qint64 left = header.bodySize;
    while (left > 0) {
        chunk = file.read(qMin<qint64>(left, chunkSize));
        if (chunk.isEmpty())
            return Validators();
        digest.update(chunk);
        left -= chunk.size();
    }
    return digest.final() == header.bodyDigest ? header.validators : Validators();
}

bool CatalogueCache::body(const QUrl &url, QByteArray &out, QByteArray *signature) const
{
    QFile file;
    Header header;
    if (!readHeader(url, file, header))
        return false;
    QByteArray body = file.read(header.bodySize);
    if (body.size() != header.bodySize || Sha256::hash(body) != header.bodyDigest)
        return false;
    out = std::move(body);
    if (signature)
        *signature = header.signature;
    return true;
}

bool CatalogueCache::store(const QUrl &url, const Validators &validators, const QByteArray &body,
                           const QByteArray &signature) const
{
    if (path.isEmpty())
        return false;
    if (validators.isEmpty() || validators.etag.size() > maxValidatorSize ||
        validators.lastModified.size() > maxValidatorSize || signature.size() > maxValidatorSize ||
        body.size() > bodyLimit) {
        remove();
        return true;
    }
    const QByteArray bodyDigest = Sha256::hash(body);
    // A server that sends a tag but answers 200 every time would otherwise cost a rewrite per start.
    {
        QFile existing;
        Header header;
        if (readHeader(url, existing, header) && header.bodyDigest == bodyDigest && header.bodySize == body.size() &&
            header.validators.etag == validators.etag && header.validators.lastModified == validators.lastModified &&
            header.signature == signature && !this->validators(url).isEmpty())
            return true;
    }
    // The new file is renamed over a link in its place, never written through it.
    if (!OwnFile::clearForWriting(path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray head = magic + keyOf(url);
    {
        QDataStream out(&head, QIODevice::Append);
        out.setByteOrder(QDataStream::BigEndian);
        out << quint32(validators.etag.size());
        out.writeRawData(validators.etag.constData(), validators.etag.size());
        out << quint32(validators.lastModified.size());
        out.writeRawData(validators.lastModified.constData(), validators.lastModified.size());
        out << quint32(signature.size());
        out.writeRawData(signature.constData(), signature.size());
        out << quint64(body.size());
    }
    head += bodyDigest;
    if (file.write(head) != head.size() || file.write(body) != body.size())
        return false;
    return file.commit();
}

void CatalogueCache::remove() const
{
    // Only the program's own file (or a link in its place) goes; anything else there is left alone.
    if (!path.isEmpty() && OwnFile::kindOf(path) != OwnFile::Kind::Other)
        QFile::remove(path);
}
