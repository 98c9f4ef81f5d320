#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

class Sha256;
struct z_stream_s;

// Reads the body of one file reply as it arrives, in pieces of any size: a 4-byte big-endian
// length of the content, then a zlib stream of that content. Inflated content is handed on as it
// comes and hashed on the way; nothing of the content is kept here.
//
// The body is refused ("too long") as soon as it cannot be the file it declares:
// - the content grows beyond the declared length (a small body must not inflate into a full disk);
// - bytes follow the end of the stream (the file is whole when its stream ends);
// - a piece arriving after the prefix takes the body on the wire beyond what a zlib stream of the
//   declared length can take, even when it inflates to nothing, so that a body that trickles on
//   for ever is cut.
// A stream that does not inflate is "broken". Neither reads any further input.
//
// A body that did not end in a whole stream (broken, unfinished, or no more than the prefix)
// stands for empty content, as if nothing had arrived: its digest is the digest of no bytes.
class PayloadDecoder
{
public:
    static constexpr int lengthPrefixBytes = 4;

    // Told the declared length once the prefix has arrived; false stops reading (the caller has
    // no room for it, for instance).
    using DeclaredHandler = std::function<bool(qint64 declared)>;
    // Takes each piece of inflated content; false stops reading (the caller could not keep it).
    using ContentHandler = std::function<bool(const char *data, qint64 size)>;

    PayloadDecoder();
    ~PayloadDecoder();
    PayloadDecoder(const PayloadDecoder &) = delete;
    PayloadDecoder &operator=(const PayloadDecoder &) = delete;

    void setDeclaredHandler(DeclaredHandler handler) { onDeclared = std::move(handler); }
    void setContentHandler(ContentHandler handler) { onContent = std::move(handler); }

    // Starts a new body.
    void reset();
    void feed(const char *data, qint64 size);
    void feed(const QByteArray &data) { feed(data.constData(), data.size()); }

    // Nothing more is read: the body is too long, broken, or a handler said stop.
    bool stopped() const { return tooLong_ || broken_ || halted; }
    bool tooLong() const { return tooLong_; }
    bool broken() const { return broken_; }
    bool ended() const { return ended_; }
    // The stream ended whole after the prefix and nothing was refused.
    bool complete() const { return bodySize_ > lengthPrefixBytes && ended_ && !broken_ && !tooLong_; }
    qint64 declaredSize() const { return declared; } // -1 until the prefix has arrived
    qint64 contentSize() const { return contentSize_; }
    qint64 bodySize() const { return bodySize_; }
    // The SHA-256 of the content when complete(), else of no bytes; once per body.
    QByteArray digest();

    // The most a body may take on the wire for content of `declared` bytes.
    static qint64 wireLimitFor(qint64 declared);

private:
    void inflateInput(const char *data, qint64 size);
    void takeContent(const char *data, qint64 size);

    DeclaredHandler onDeclared;
    ContentHandler onContent;
    std::unique_ptr<z_stream_s> inflater;
    std::unique_ptr<Sha256> hash;
    bool inflaterReady = false;
    QByteArray inflated; // one reusable output window
    QByteArray prefix;
    qint64 declared = -1;
    qint64 bodySize_ = 0;
    qint64 contentSize_ = 0;
    bool ended_ = false;
    bool broken_ = false;
    bool tooLong_ = false;
    bool halted = false;
};
