#include "download/payloaddecoder.h"

#include "platform/sha256.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

constexpr int inflateWindowBytes = 256 * 1024;
constexpr int zlibWindowBits = 15;

} // namespace

PayloadDecoder::PayloadDecoder()
    : inflater(std::make_unique<z_stream>()), hash(std::make_unique<Sha256>()), inflated(inflateWindowBytes, '\0')
{
    *inflater = z_stream{};
    inflaterReady = inflateInit(inflater.get()) == Z_OK;
    reset();
}

PayloadDecoder::~PayloadDecoder()
{
    if (inflaterReady)
        inflateEnd(inflater.get());
}

qint64 PayloadDecoder::wireLimitFor(qint64 declared)
{
    // Its length prefix and a zlib stream, which may be a little longer than the content when it
    // does not compress. Anything beyond is not that file, however slowly it comes.
    return lengthPrefixBytes + declared + declared / 8 + 64 * 1024;
}

void PayloadDecoder::setResumePoints(qint64 span, PointHandler handler)
{
    pointSpan = span;
    onPoint = std::move(handler);
}

void PayloadDecoder::reset()
{
    prefix.clear();
    declared = -1;
    bodySize_ = 0;
    contentSize_ = 0;
    ended_ = false;
    tooLong_ = false;
    halted = false;
    raw = false;
    awaitingTrailer = false;
    trailer.clear();
    adler = 1;
    inputBase = lengthPrefixBytes;
    lastByte = 0;
    lastPointContent = 0;
    broken_ = !inflaterReady || inflateReset2(inflater.get(), zlibWindowBits) != Z_OK;
    hash->reset();
}

bool PayloadDecoder::resume(const ResumePoint &point)
{
    reset();
    if (broken_ || !point.isValid()) {
        broken_ = true;
        return false;
    }
    z_stream &z = *inflater;
    // The zlib header lies behind the point: from here the stream is raw deflate data, and the
    // Adler-32 at its end is checked against the content's own.
    bool ready = inflateReset2(&z, -zlibWindowBits) == Z_OK;
    if (ready && point.bits > 0)
        ready = inflatePrime(&z, point.bits, point.lastByte >> (8 - point.bits)) == Z_OK;
    if (ready && !point.window.isEmpty())
        ready = inflateSetDictionary(&z, reinterpret_cast<const Bytef *>(point.window.constData()),
                                     static_cast<uInt>(point.window.size()))
                == Z_OK;
    if (!ready) {
        broken_ = true;
        return false;
    }
    raw = true;
    prefix = QByteArray(lengthPrefixBytes, '\0');
    declared = point.declared;
    bodySize_ = point.bodyOffset;
    contentSize_ = point.contentOffset;
    lastPointContent = point.contentOffset;
    adler = point.adler;
    inputBase = point.bodyOffset;
    lastByte = point.lastByte;
    return true;
}

QByteArray PayloadDecoder::digest()
{
    return complete() && hashing ? hash->final() : Sha256::hash(QByteArray());
}

void PayloadDecoder::feed(const char *data, qint64 size)
{
    bodySize_ += size;
    if (stopped())
        return;
    // Bytes after the end of the stream, or more bytes than the declared content can take, are not
    // the file: it fails at once instead of waiting for a body that may never end.
    if ((ended_ && size > 0) || (declared >= 0 && bodySize_ > wireLimitFor(declared))) {
        tooLong_ = true;
        return;
    }
    if (awaitingTrailer) {
        takeTrailer(data, size);
        return;
    }
    if (prefix.size() < lengthPrefixBytes) {
        const qint64 take = std::min<qint64>(lengthPrefixBytes - prefix.size(), size);
        prefix.append(data, static_cast<int>(take));
        data += take;
        size -= take;
        if (prefix.size() == lengthPrefixBytes) {
            const auto *p = reinterpret_cast<const uchar *>(prefix.constData());
            declared = (qint64(p[0]) << 24) | (qint64(p[1]) << 16) | (qint64(p[2]) << 8) | qint64(p[3]);
            if (onDeclared && !onDeclared(declared)) {
                halted = true;
                return;
            }
        }
    }
    while (size > 0 && !ended_ && !awaitingTrailer && !stopped()) {
        const qint64 piece = std::min<qint64>(size, std::numeric_limits<uInt>::max());
        inflateInput(data, piece);
        data += piece;
        size -= piece;
    }
}

void PayloadDecoder::inflateInput(const char *data, qint64 size)
{
    z_stream &z = *inflater;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = static_cast<uInt>(size);
    // Stopping at each block boundary costs nothing measurable and is where a resume point can be.
    const bool points = onPoint && pointSpan > 0;
    do {
        Window window{inflated.data(), inflated.size()};
        if (windowSource) {
            window = windowSource();
            if (!window.data || window.size <= 0) {
                halted = true;
                break;
            }
        }
        const qint64 windowSize = std::min<qint64>(window.size, std::numeric_limits<uInt>::max());
        z.next_out = reinterpret_cast<Bytef *>(window.data);
        z.avail_out = static_cast<uInt>(windowSize);
        const Bytef *before = z.next_in;
        const int rc = inflate(&z, points ? Z_BLOCK : Z_NO_FLUSH);
        if (z.next_in > before) {
            lastByte = z.next_in[-1];
            // Counted here: zlib's own total is 32 bits wide on Windows.
            inputBase += z.next_in - before;
        }
        const qint64 produced = windowSize - static_cast<qint64>(z.avail_out);
        if (produced > 0)
            takeContent(window.data, produced);
        if (rc == Z_STREAM_END) {
            if (raw)
                awaitingTrailer = true;
            else
                ended_ = true;
        } else if (rc == Z_BUF_ERROR) {
            break; // needs more input
        } else if (rc != Z_OK) {
            broken_ = true;
        } else if (points && (z.data_type & 128) && !(z.data_type & 64) && !stopped()
                   && contentSize_ - lastPointContent >= pointSpan) {
            takePoint();
        }
    } while (!ended_ && !awaitingTrailer && !stopped() && (z.avail_in > 0 || z.avail_out == 0));
    if (ended_ && z.avail_in > 0)
        tooLong_ = true;
    else if (awaitingTrailer && !stopped() && z.avail_in > 0)
        takeTrailer(reinterpret_cast<const char *>(z.next_in), z.avail_in);
    z.next_in = nullptr;
    z.avail_in = 0;
}

void PayloadDecoder::takeTrailer(const char *data, qint64 size)
{
    const qint64 take = std::min<qint64>(4 - trailer.size(), size);
    trailer.append(data, static_cast<int>(take));
    if (trailer.size() < 4)
        return;
    const auto *p = reinterpret_cast<const uchar *>(trailer.constData());
    const quint32 expected = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    awaitingTrailer = false;
    if (expected != adler) {
        broken_ = true;
        return;
    }
    ended_ = true;
    if (size > take)
        tooLong_ = true;
}

void PayloadDecoder::takePoint()
{
    z_stream &z = *inflater;
    ResumePoint point;
    point.declared = declared;
    point.bodyOffset = inputBase;
    point.contentOffset = contentSize_;
    point.bits = z.data_type & 7;
    point.lastByte = lastByte;
    point.adler = raw ? adler : static_cast<quint32>(z.adler);
    point.window.resize(32768);
    uInt length = static_cast<uInt>(point.window.size());
    if (inflateGetDictionary(&z, reinterpret_cast<Bytef *>(point.window.data()), &length) != Z_OK)
        return;
    point.window.resize(static_cast<int>(length));
    lastPointContent = contentSize_;
    onPoint(std::move(point));
}

void PayloadDecoder::takeContent(const char *data, qint64 size)
{
    // Content beyond the declared length is refused before it is kept anywhere.
    contentSize_ += size;
    if (contentSize_ > declared) {
        tooLong_ = true;
        return;
    }
    if (raw)
        adler = static_cast<quint32>(adler32(adler, reinterpret_cast<const Bytef *>(data), static_cast<uInt>(size)));
    if (hashing)
        hash->update(data, size);
    if (onContent && !onContent(data, size))
        halted = true;
}
