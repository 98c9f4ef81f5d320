#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

class Sha256;
struct z_stream_s;

// A place between two deflate blocks of a body from which its inflating can go on without the
// bytes before it: what the inflater needs (the last 32 KiB of content and the bits of the last
// byte read that belong to the next block) and what the body's own check needs (the Adler-32 of
// the content so far). A body cut short is asked for again from `bodyOffset`.
struct ResumePoint {
    qint64 declared = -1;    // the body's length prefix
    qint64 bodyOffset = 0;   // bytes of the body before the point, prefix included
    qint64 contentOffset = 0; // content before the point
    int bits = 0;            // 0..7 bits of the byte before bodyOffset that belong to the next block
    quint8 lastByte = 0;     // that byte
    quint32 adler = 1;       // Adler-32 of the content before the point
    QByteArray window;       // the last (up to) 32 KiB of content before the point

    bool isValid() const
    {
        return declared >= 0 && bodyOffset > 4 && contentOffset >= 0 && contentOffset <= declared && bits >= 0
               && bits < 8 && window.size() <= 32768 && window.size() <= contentOffset;
    }
};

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
// A stream that does not inflate, or whose Adler-32 does not match, is "broken". Neither reads any
// further input.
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
    // Told of each resume point as it is passed, after all the content before it was handed on.
    using PointHandler = std::function<void(ResumePoint point)>;

    PayloadDecoder();
    ~PayloadDecoder();
    PayloadDecoder(const PayloadDecoder &) = delete;
    PayloadDecoder &operator=(const PayloadDecoder &) = delete;

    void setDeclaredHandler(DeclaredHandler handler) { onDeclared = std::move(handler); }
    void setContentHandler(ContentHandler handler) { onContent = std::move(handler); }
    // A resume point at the first block boundary after every `span` bytes of content (0: none).
    void setResumePoints(qint64 span, PointHandler handler);
    // Whether the content is hashed here (the default); without, digest() is that of no bytes.
    void setHashing(bool on) { hashing = on; }
    // Where content is inflated to: room of the caller's, asked for before each step of inflating,
    // so that content handed on lies in it and need not be copied. A window of no bytes stops
    // reading. Without, one window of the decoder's own is used over and over.
    struct Window {
        char *data = nullptr;
        qint64 size = 0;
    };
    using WindowSource = std::function<Window()>;
    void setWindowSource(WindowSource source) { windowSource = std::move(source); }

    // Starts a new body.
    void reset();
    // Starts a body that goes on from `point`: the next byte fed is its byte point.bodyOffset, and
    // the content handed on follows the point's content. The declared handler is not asked again.
    // The digest covers only what is inflated from here. False (and the body broken) when the
    // point cannot be used.
    bool resume(const ResumePoint &point);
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
    void takeTrailer(const char *data, qint64 size);
    void takePoint();

    DeclaredHandler onDeclared;
    ContentHandler onContent;
    PointHandler onPoint;
    WindowSource windowSource;
    qint64 pointSpan = 0;
    qint64 lastPointContent = 0;
    std::unique_ptr<z_stream_s> inflater;
    std::unique_ptr<Sha256> hash;
    bool hashing = true;
    bool inflaterReady = false;
    // After resume() the stream is read as raw deflate data, and its Adler-32 trailer checked here.
    bool raw = false;
    bool awaitingTrailer = false;
    quint32 adler = 1;
    QByteArray trailer;
    qint64 inputBase = lengthPrefixBytes; // body offset of the next byte the inflater reads
    quint8 lastByte = 0;                  // the last byte the inflater read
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
