#include "download/payloaddecoder.h"

#include "platform/sha256.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

constexpr int inflateWindowBytes = 256 * 1024;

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

void PayloadDecoder::reset()
{
    prefix.clear();
    declared = -1;
    bodySize_ = 0;
    contentSize_ = 0;
    ended_ = false;
    tooLong_ = false;
    halted = false;
    broken_ = !inflaterReady || inflateReset(inflater.get()) != Z_OK;
    hash->reset();
}

QByteArray PayloadDecoder::digest()
{
    return complete() ? hash->final() : Sha256::hash(QByteArray());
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
    while (size > 0 && !ended_ && !stopped()) {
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
    do {
        z.next_out = reinterpret_cast<Bytef *>(inflated.data());
        z.avail_out = static_cast<uInt>(inflated.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const qint64 produced = inflated.size() - static_cast<qint64>(z.avail_out);
        if (produced > 0)
            takeContent(inflated.constData(), produced);
        if (rc == Z_STREAM_END) {
            ended_ = true;
        } else if (rc == Z_BUF_ERROR) {
            break; // needs more input
        } else if (rc != Z_OK) {
            broken_ = true;
        }
    } while (!ended_ && !stopped() && (z.avail_in > 0 || z.avail_out == 0));
    if (ended_ && z.avail_in > 0)
        tooLong_ = true;
    z.next_in = nullptr;
    z.avail_in = 0;
}

void PayloadDecoder::takeContent(const char *data, qint64 size)
{
    // Content beyond the declared length is refused before it is kept anywhere.
    contentSize_ += size;
    if (contentSize_ > declared) {
        tooLong_ = true;
        return;
    }
    hash->update(data, size);
    if (onContent && !onContent(data, size))
        halted = true;
}
