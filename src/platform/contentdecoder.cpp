/*
 * Turns the body of an HTTP reply back into plain bytes with zlib and hands them to the caller's
 * sink piece by piece. start resets the state for each body, feed then takes its bytes in order,
 * and complete tells whether the end was reached. One zlib stream and one output window serve body
 * after body. Once a body is broken, feed refuses everything until the next start.
 */
#include "platform/contentdecoder.h"

#include <QNetworkRequest>

#include <zlib.h>

#include <algorithm>
#include <limits>

void ContentDecoder::prepare(QNetworkRequest &request, Accept accept)
{
    request.setRawHeader("Accept-Encoding", accept == Accept::Compressed ? "gzip, deflate" : "identity");
}

ContentDecoder::Coding ContentDecoder::codingOf(const QByteArray &contentEncoding)
{
    const QByteArray name = contentEncoding.trimmed().toLower();
    if (name.isEmpty() || name == "identity")
        return Coding::Identity;
    if (name == "gzip" || name == "x-gzip")
        return Coding::Gzip;
    if (name == "deflate")
        return Coding::Deflate;
    // Several codings stacked, or one this program never asks for.
    return Coding::Unsupported;
}

ContentDecoder::ContentDecoder() : stream(std::make_unique<z_stream>()), window(windowBytes, Qt::Uninitialized) {}

ContentDecoder::~ContentDecoder()
{
    if (streamReady)
        inflateEnd(stream.get());
}

bool ContentDecoder::start(Coding newCoding)
{
    coding = newCoding;
    ended = false;
    broken = false;
    if (coding == Coding::Unsupported) {
        broken = true;
        return false;
    }
    if (coding == Coding::Identity)
        return true;
    // Both codings are read with the header detected: "deflate" is meant as a zlib stream, and
    // servers that send gzip under that name are common.
    const int windowBits = 15 + 32;
    // A stream left from an earlier body is reset and keeps its memory. If the reset fails,
    // inflateEnd must run before the struct is cleared, or the memory it still owns would be lost.
    if (streamReady && inflateReset2(stream.get(), windowBits) == Z_OK)
        return true;
    if (streamReady)
        inflateEnd(stream.get());
    *stream = z_stream();
    streamReady = inflateInit2(stream.get(), windowBits) == Z_OK;
    broken = !streamReady;
    return streamReady;
}

bool ContentDecoder::feed(const char *data, qint64 size, const Sink &sink)
{
    if (broken)
        return false;
    if (size <= 0)
        return true;
    if (coding == Coding::Identity) {
        while (size > 0) {
            const qint64 piece = std::min<qint64>(size, windowBytes);
            if (!sink(data, piece))
                return false;
            data += piece;
            size -= piece;
        }
        return true;
    }
    // An empty feed after the end has already passed above; real bytes spoil the body, so
    // complete() turns false again.
    if (ended) {
        broken = true;
        return false;
    }
    z_stream &z = *stream;
    while (size > 0) {
        const qint64 piece = std::min<qint64>(size, std::numeric_limits<uInt>::max());
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = static_cast<uInt>(piece);
        data += piece;
        size -= piece;
        while (true) {
            z.next_out = reinterpret_cast<Bytef *>(window.data());
            z.avail_out = static_cast<uInt>(window.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            const qint64 produced = window.size() - static_cast<qint64>(z.avail_out);
            if (produced > 0 && !sink(window.constData(), produced)) {
                // The input belongs to the caller, so the stream must not keep a pointer to it
                // after the return.
                z.next_in = nullptr;
                z.avail_in = 0;
                return false;
            }
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (rc == Z_BUF_ERROR && z.avail_in == 0)
                break; // every byte taken; the stream goes on in the next piece
            if ((rc != Z_OK && rc != Z_BUF_ERROR) || (rc == Z_BUF_ERROR && produced == 0)) {
                broken = true;
                break;
            }
            // Room left in the window means this input has nothing more to give. A full window may
            // hide further output, so inflate runs again: input that yields exactly 65536 bytes
            // without ending the stream goes round once more and leaves through Z_BUF_ERROR above.
            if (z.avail_in == 0 && z.avail_out != 0)
                break;
        }
        // Bytes can remain in this piece or in pieces not yet handed to zlib.
        const bool leftOver = z.avail_in > 0 || size > 0;
        z.next_in = nullptr;
        z.avail_in = 0;
        if (broken)
            return false;
        if (ended) {
            if (leftOver)
                broken = true;
            return !broken;
        }
    }
    return true;
}

bool ContentDecoder::complete() const { return !broken && (coding == Coding::Identity || ended); }
