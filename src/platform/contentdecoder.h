#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

class QNetworkRequest;
struct z_stream_s;

// The content coding of an HTTP reply (gzip, deflate or none), undone by the program itself as the
// bytes arrive, a window at a time, so that what a body inflates to is counted against the
// caller's limit before it is held anywhere. QNetworkAccessManager would otherwise ask for gzip on its own
// and inflate a whole body in memory before any limit could look at it.
class ContentDecoder
{
public:
    enum class Coding { Identity, Gzip, Deflate, Unsupported };
    // What a request may receive: only the body as it is, or also a body compressed on the way.
    enum class Accept { Identity, Compressed };

    // Names the codings `request` accepts. Naming them at all is what stops QNetworkAccessManager from
    // inflating the reply on its own.
    static void prepare(QNetworkRequest &request, Accept accept);
    // The coding a Content-Encoding header names; no header is the identity.
    static Coding codingOf(const QByteArray &contentEncoding);

    ContentDecoder();
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    // Starts over for a body in `coding`; false for a coding this program cannot undo.
    bool start(Coding coding);

    // What the decoded bytes go to, a window at a time; returning false stops the decoding.
    using Sink = std::function<bool(const char *data, qint64 size)>;
    // Decodes the next `size` bytes of the body. False when they are not a valid continuation of
    // the stream (a compressed stream is also refused when bytes follow its end: a body that goes
    // on after its own end is not one the server meant) or when `sink` asked to stop.
    bool feed(const char *data, qint64 size, const Sink &sink);
    // Whether the body, as fed so far, is whole: always for the identity, once its stream has
    // ended for a compressed body.
    bool complete() const;

    // The bytes produced at most per call of the sink.
    static constexpr int windowBytes = 64 * 1024;

private:
    Coding coding = Coding::Identity;
    std::unique_ptr<z_stream_s> stream;
    bool streamReady = false;
    bool ended = false;
    bool broken = false;
    QByteArray window;
};
