#include "server/cataloguecache.h"

#include "platform/ownfile.h"
#include "platform/sha256.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QSaveFile>

namespace {

const QByteArray magic = QByteArrayLiteral("vendrel catalogue cache 3\n");
// Where the packages lie is at most this large: a name (at most the body) and 16 bytes a package.
constexpr qint64 indexOverhead = 64;
constexpr int chunkSize = 1024 * 1024;

QByteArray keyOf(const QUrl &url)
{
    // The whole encoded address goes in, query included, so a change in any part of it gives
    // another key and the old file no longer matches.
    return Sha256::hash(QByteArrayLiteral("vendrel catalogue cache key\n") + url.toEncoded());
}

} // namespace

// The file: magic, key digest (32 bytes), ETag, Last-Modified and signature (each a 32-bit length
// and the bytes), body length (64 bits), body digest (32 bytes), index length (64 bits, 0: none),
// index digest (32 bytes), index, body. The index: a 32-bit count, then for each package its first and
// past-the-last byte in the body (64 bits each) and its name (QDataStream's QString). Numbers are
// big-endian.
struct CatalogueCache::Header {
    Validators validators;
    QByteArray signature;
    qint64 bodySize = 0;
    QByteArray bodyDigest;
    qint64 indexSize = 0;
    QByteArray indexDigest;
    qint64 indexStart = 0;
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
    quint64 indexSize = 0;
    in >> indexSize;
    if (in.status() != QDataStream::Ok || indexSize > quint64(bodyLimit) * 2 + indexOverhead)
        return false;
    header.indexSize = qint64(indexSize);
    header.indexDigest = file.read(Sha256::digestSize);
    header.indexStart = file.pos();
    // Left at the body, past the index.
    return header.bodyDigest.size() == Sha256::digestSize && header.indexDigest.size() == Sha256::digestSize &&
           file.size() - file.pos() == header.bodySize + header.indexSize && !header.validators.isEmpty() &&
           file.seek(header.indexStart + header.indexSize);
}

bool CatalogueCache::bodyIntact(QFile &file, const Header &header)
{
    Sha256 digest;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    qint64 left = header.bodySize;
    while (left > 0) {
        const qint64 got = file.read(chunk.data(), qMin<qint64>(left, chunkSize));
        if (got <= 0)
            return false;
        digest.update(chunk.constData(), got);
        left -= got;
    }
    return digest.final() == header.bodyDigest;
}

CatalogueCache::Validators CatalogueCache::validators(const QUrl &url) const
{
    QFile file;
    Header header;
    // Validators are only worth sending when the body they stand for can be read back.
    if (!readHeader(url, file, header) || !bodyIntact(file, header))
        return Validators();
    return header.validators;
}

bool CatalogueCache::openBody(const QUrl &url, QFile &file, qint64 &size, QByteArray *signature, QByteArray *digest,
                              std::vector<CatalogueReader::PackageSpan> *spans) const
{
    Header header;
    if (!readHeader(url, file, header))
        return false;
    const qint64 start = file.pos();
    if (!bodyIntact(file, header))
        return false;
    if (spans) {
        spans->clear();
        if (header.indexSize > 0 && (!file.seek(header.indexStart) || !readIndex(file, header, *spans)))
            spans->clear();
    }
    if (!file.seek(start))
        return false;
    size = header.bodySize;
    if (signature)
        *signature = header.signature;
    if (digest)
        *digest = header.bodyDigest;
    return true;
}

bool CatalogueCache::readIndex(QFile &file, const Header &header, std::vector<CatalogueReader::PackageSpan> &spans)
{
    const QByteArray index = file.read(header.indexSize);
    if (index.size() != header.indexSize || Sha256::hash(index) != header.indexDigest)
        return false;
    QDataStream in(index);
    in.setByteOrder(QDataStream::BigEndian);
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count > quint32(header.indexSize / 16))
        return false;
    spans.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        CatalogueReader::PackageSpan span;
        quint64 begin = 0;
        quint64 end = 0;
        in >> begin >> end >> span.name;
        if (in.status() != QDataStream::Ok || begin > end || end > quint64(header.bodySize))
            return false;
        span.begin = qint64(begin);
        span.end = qint64(end);
        spans.push_back(std::move(span));
    }
    return in.atEnd();
}

bool CatalogueCache::body(const QUrl &url, QByteArray &out, QByteArray *signature) const
{
    QFile file;
    qint64 size = 0;
    if (!openBody(url, file, size, signature))
        return false;
    QByteArray body = file.read(size);
    if (body.size() != size)
        return false;
    out = std::move(body);
    return true;
}

bool CatalogueCache::store(const QUrl &url, const Validators &validators, const QByteArray &body,
                           const QByteArray &signature) const
{
    QByteArray bytes = body;
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    return store(url, validators, device, body.size(), Sha256::hash(body), signature);
}

bool CatalogueCache::store(const QUrl &url, const Validators &validators, QIODevice &body, qint64 size,
                           const QByteArray &bodyDigest, const QByteArray &signature,
                           const std::vector<CatalogueReader::PackageSpan> *spans) const
{
    if (path.isEmpty())
        return false;
    if (validators.isEmpty() || validators.etag.size() > maxValidatorSize ||
        validators.lastModified.size() > maxValidatorSize || signature.size() > maxValidatorSize ||
        size > bodyLimit) {
        remove();
        return true;
    }
    // A server that sends a tag but answers 200 every time would otherwise cost a rewrite per start.
    {
        QFile existing;
        Header header;
        if (readHeader(url, existing, header) && header.bodyDigest == bodyDigest && header.bodySize == size &&
            header.validators.etag == validators.etag && header.validators.lastModified == validators.lastModified &&
            header.signature == signature && (header.indexSize > 0 || !spans) && bodyIntact(existing, header))
            return true;
    }
    QByteArray index;
    if (spans) {
        QDataStream out(&index, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::BigEndian);
        out << quint32(spans->size());
        for (const CatalogueReader::PackageSpan &span : *spans)
            out << quint64(span.begin) << quint64(span.end) << span.name;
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
        out << quint64(size);
        out.writeRawData(bodyDigest.constData(), bodyDigest.size());
        out << quint64(index.size());
        const QByteArray indexDigest = Sha256::hash(index);
        out.writeRawData(indexDigest.constData(), indexDigest.size());
    }
    head += index;
    if (file.write(head) != head.size())
        return false;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 got = body.read(chunk.data(), qMin<qint64>(left, chunkSize));
        if (got <= 0 || file.write(chunk.constData(), got) != got)
            return false;
        left -= got;
    }
    return file.commit();
}

void CatalogueCache::remove() const
{
    // Only the program's own file (or a link in its place) goes; anything else there is left alone.
    if (!path.isEmpty() && OwnFile::kindOf(path) != OwnFile::Kind::Other)
        QFile::remove(path);
}
