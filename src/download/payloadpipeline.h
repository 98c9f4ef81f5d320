#pragma once

#include "download/payloaddecoder.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

class QFile;
class QObject;

// Reads the body of one file reply into its temporary file: inflated, checked against its own
// rules (PayloadDecoder), hashed and written as it arrives.
//
// A large body is inflated on one thread and hashed and written on another, while the caller's
// thread only reads the socket: a zlib stream cannot be inflated in parallel, so the inflating
// thread sets the pace and nothing else may stand in its way. A small body is read on the caller's
// thread, where handing it to other threads would cost more than it saves.
//
// What waits between the threads is bounded: room() tells the reader when to leave the rest in the
// socket (the connection then holds the server back), and the inflating thread waits for the
// writing one when the buffers between them are full. A large body notes resume points on its way
// (committed() is the last whose content is all in the file), and can go on from one (resume).
class PayloadPipeline
{
public:
    // From this declared length on a body is read on the two threads.
    static constexpr qint64 threadedFrom = 1024 * 1024;
    // A resume point at the first block boundary after every this much content.
    static constexpr qint64 resumeSpan = 4 * 1024 * 1024;
    // What waits to be inflated before room() says stop, and what waits to be written at most, in
    // buffers of the size a core keeps near it: while the writing thread keeps up it reads what the
    // inflating one has just written, still close at hand; on a busy machine, where either thread
    // may wait for a core, the other has tens of milliseconds of work in hand.
    static constexpr qint64 inputBytes = 8 * 1024 * 1024;
    static constexpr int outputBuffers = 64;
    static constexpr qint64 outputBufferBytes = 256 * 1024;
    // The writing thread hands the disk what it wrote after every this much content.
    static constexpr qint64 writeBackBytes = 16 * 1024 * 1024;

    // Each runs on the caller's thread from its event loop (queued to `context`), never inside a
    // call below, and never after abandon() or the start of the next body.
    struct Notices {
        std::function<void()> room;    // input is taken again after room() was 0
        std::function<void()> stopped; // the body is no longer read: refused, or the file could not take it
        std::function<void()> done;    // after finish(): everything is inflated, hashed and written
    };
    PayloadPipeline(QObject *context, Notices notices);
    ~PayloadPipeline();
    PayloadPipeline(const PayloadPipeline &) = delete;
    PayloadPipeline &operator=(const PayloadPipeline &) = delete;

    // Asked on the caller's thread once the length prefix has arrived; false stops the body.
    void setDeclaredHandler(PayloadDecoder::DeclaredHandler handler) { onDeclared = std::move(handler); }

    // Starts a body whose content goes to `file`, open for writing and empty. Until finish() is
    // done or abandon() returns, the file belongs to the pipeline.
    void start(QFile *file);
    // Starts a body that goes on from `point`: `file`, open for reading and writing, holds the
    // content before it (exactly point.contentOffset bytes), which is hashed again from the file
    // before the new content is appended. False (nothing started) when the point cannot be used.
    bool resume(QFile *file, const ResumePoint &point);

    // The next bytes of the body, of any size; taken even when room() is 0.
    void feed(const char *data, qint64 size);
    // How many more bytes it takes before the reader should wait for the room notice.
    qint64 room() const;
    // No more bytes come. True when everything is done now; otherwise the done notice follows.
    bool finish();
    // Ends the body at once: nothing more of it is inflated or written. Returns once the threads
    // have let go of the file.
    void abandon();

    // How the body ended, once finish() was done (or after abandon(), as far as it went).
    bool complete() const;
    bool tooLong() const;
    bool broken() const;
    // No more of the body is read: refused, or halted by a handler or by the file.
    bool stopped() const;
    // The file did not take a write, or the content before the resume point could not be read.
    bool writeFailed() const;
    qint64 declaredSize() const;
    // Content in the file so far; may be asked while the body is read.
    qint64 contentSize() const;
    // The SHA-256 of the whole content when complete(), else of no bytes.
    QByteArray digest() const;
    // The last resume point whose content is all in the file; invalid when none was reached.
    ResumePoint committed() const;

private:
    struct Threads;
    enum class Mode { Idle, Inline, Threaded };

    void begin(QFile *file);
    bool startThreaded(const ResumePoint *point, qint64 declared);
    bool takePrefix(const char *&data, qint64 &size);

    QObject *context;
    Notices notices;
    PayloadDecoder::DeclaredHandler onDeclared;
    Mode mode = Mode::Idle;       // of the body being read
    Mode resultMode = Mode::Idle; // of the last body, whose results are asked for
    QFile *file = nullptr;
    QByteArray prefix;
    bool declaredRefused = false;
    bool inlineWriteFailed = false;
    // Small bodies: read here. Its digest is taken once, hence mutable.
    mutable PayloadDecoder decoder;
    // Large bodies: made at the first one, kept for the next.
    std::shared_ptr<Threads> threads;
};
