#include "download/payloadpipeline.h"

#include "platform/platform.h"
#include "platform/sha256.h"

#include <QFile>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Never cleared when made: a page of a buffer counts in the process's memory only once it is used,
// and the buffers freed last are the first used again, so a writer that keeps up touches few.
using Buffer = std::unique_ptr<char[]>;

enum class Notice { Room, Stopped, Done };

} // namespace

// The two threads of large bodies and everything they share. Only `mutex` guards it; the decoder
// belongs to the inflating thread while it is busy, the hash and the file to the writing thread.
struct PayloadPipeline::Threads {
    struct Item {
        enum class Kind { Content, Point, End } kind = Kind::Content;
        Buffer buffer;
        qint64 size = 0;
        ResumePoint point;
        // End: how the stream ended.
        bool complete = false, tooLong = false, broken = false, halted = false;
        qint64 declared = -1;
    };

    PayloadPipeline *owner = nullptr;
    QObject *context = nullptr;
    std::weak_ptr<Threads> self;

    std::mutex mutex;
    std::condition_variable inflaterWake, writerWake, bufferFreed, idle;
    bool quit = false;
    quint64 generation = 0; // of the body being read; work of an earlier one is dropped
    bool active = false;    // a body is being read and its end not yet handed to the writer

    std::deque<QByteArray> input;
    qint64 queuedInput = 0;
    bool inputClosed = false;
    bool readerWaiting = false; // room() told the reader to wait

    std::deque<Item> output;
    std::vector<Buffer> freeBuffers;

    bool inflaterBusy = false;
    bool writerBusy = false;
    std::atomic<bool> cancel{false}; // the body is abandoned, or the file refused a write
    bool stoppedTold = false;

    // The inflating thread's, while a body runs.
    PayloadDecoder decoder;
    Buffer filling;
    qint64 filled = 0;
    quint64 fillingGeneration = 0;

    // The writing thread's, while a body runs.
    QFile *file = nullptr;
    qint64 kept = 0; // content before the resume point, to be hashed from the file first
    bool rehashPending = false;
    Sha256 hash;
    std::vector<char> readBuffer;
    qint64 writtenBack = 0; // content handed to the disk so far

    // How the body ended (under the mutex).
    bool ended = false;
    bool complete = false, tooLong = false, broken = false, halted = false, writeFailed = false;
    qint64 declared = -1;
    QByteArray digest;
    ResumePoint committed;
    std::atomic<qint64> written{0};
    std::atomic<bool> stopped{false};

    std::thread inflater, writer;

    void post(Notice notice, quint64 body)
    {
        QMetaObject::invokeMethod(context, [weak = self, notice, body] {
            const std::shared_ptr<Threads> threads = weak.lock();
            if (!threads)
                return;
            {
                std::lock_guard<std::mutex> lock(threads->mutex);
                if (threads->generation != body)
                    return;
            }
            const Notices &notices = threads->owner->notices;
            const std::function<void()> &call =
                notice == Notice::Room ? notices.room : notice == Notice::Stopped ? notices.stopped : notices.done;
            if (call)
                call();
        }, Qt::QueuedConnection);
    }

    // Under the lock: tells the reader once that the body is no longer read.
    void tellStopped(quint64 body)
    {
        stopped = true;
        if (!stoppedTold) {
            stoppedTold = true;
            post(Notice::Stopped, body);
        }
    }

    // Hands the buffer being filled to the writer. Called without the lock.
    void pushFilling()
    {
        if (!filling || filled == 0)
            return;
        Item item;
        item.buffer = std::move(filling);
        item.size = filled;
        filled = 0;
        std::lock_guard<std::mutex> lock(mutex);
        if (fillingGeneration != generation) {
            freeBuffers.push_back(std::move(item.buffer));
            return;
        }
        output.push_back(std::move(item));
        writerWake.notify_one();
    }

    // The room left in the buffer being filled, on the inflating thread: the decoder inflates
    // straight into it. Waits for the writer when every buffer is in use; none once abandoned.
    PayloadDecoder::Window window()
    {
        if (!filling) {
            std::unique_lock<std::mutex> lock(mutex);
            // The writer is behind: wait for it rather than hold more.
            bufferFreed.wait(lock, [this] { return !freeBuffers.empty() || cancel || quit; });
            if (cancel || quit || fillingGeneration != generation)
                return {};
            filling = std::move(freeBuffers.back());
            freeBuffers.pop_back();
            filled = 0;
        }
        return {filling.get() + filled, outputBufferBytes - filled};
    }

    // Content the decoder inflated into window(); false stops it.
    bool takeContent(qint64 size)
    {
        filled += size;
        if (filled == outputBufferBytes)
            pushFilling();
        return !cancel;
    }

    void takePoint(ResumePoint point)
    {
        pushFilling();
        Item item;
        item.kind = Item::Kind::Point;
        item.point = std::move(point);
        std::lock_guard<std::mutex> lock(mutex);
        if (fillingGeneration != generation)
            return;
        output.push_back(std::move(item));
        writerWake.notify_one();
    }

    void inflateLoop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            inflaterWake.wait(lock, [this] { return quit || (active && (!input.empty() || inputClosed)); });
            if (quit)
                return;
            const quint64 body = generation;
            if (!input.empty()) {
                QByteArray chunk = std::move(input.front());
                input.pop_front();
                queuedInput -= chunk.size();
                const bool tellRoom = readerWaiting && queuedInput <= inputBytes / 2;
                if (tellRoom) {
                    readerWaiting = false;
                    post(Notice::Room, body);
                }
                inflaterBusy = true;
                fillingGeneration = body;
                lock.unlock();
                decoder.feed(chunk);
                const bool stoppedNow = decoder.stopped();
                lock.lock();
                inflaterBusy = false;
                idle.notify_all();
                if (body == generation && stoppedNow)
                    tellStopped(body);
                continue;
            }
            // Everything that arrived is inflated: the rest of the content and the end go to the writer.
            inflaterBusy = true;
            fillingGeneration = body;
            lock.unlock();
            pushFilling();
            lock.lock();
            inflaterBusy = false;
            idle.notify_all();
            if (body != generation)
                continue;
            Item end;
            end.kind = Item::Kind::End;
            end.complete = decoder.complete();
            end.tooLong = decoder.tooLong();
            end.broken = decoder.broken();
            end.halted = decoder.stopped() && !end.tooLong && !end.broken;
            end.declared = decoder.declaredSize();
            output.push_back(std::move(end));
            active = false;
            inputClosed = false;
            writerWake.notify_one();
        }
    }

    // Hashes the content before the resume point from the file; false when it cannot be read whole.
    bool rehashKept()
    {
        if (kept == 0)
            return true;
        if (!file->seek(0))
            return false;
        readBuffer.resize(static_cast<size_t>(outputBufferBytes));
        qint64 left = kept;
        while (left > 0 && !cancel) {
            const qint64 n = file->read(readBuffer.data(), std::min<qint64>(left, outputBufferBytes));
            if (n <= 0)
                return false;
            hash.update(readBuffer.data(), n);
            left -= n;
        }
        return left == 0 && file->seek(kept);
    }

    void writeLoop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            writerWake.wait(lock, [this] { return quit || rehashPending || !output.empty(); });
            if (quit)
                return;
            const quint64 body = generation;
            if (rehashPending) {
                rehashPending = false;
                writerBusy = true;
                lock.unlock();
                const bool read = rehashKept();
                lock.lock();
                writerBusy = false;
                idle.notify_all();
                if (body == generation && !read && !cancel) {
                    writeFailed = true;
                    cancel = true;
                    bufferFreed.notify_all();
                    tellStopped(body);
                }
                continue;
            }
            Item item = std::move(output.front());
            output.pop_front();
            writerBusy = true;
            const bool failedBefore = writeFailed;
            lock.unlock();
            bool failedNow = false;
            if (item.kind == Item::Kind::Content && !failedBefore) {
                hash.update(item.buffer.get(), item.size);
                if (file->write(item.buffer.get(), item.size) == item.size)
                    written += item.size;
                else
                    failedNow = true;
                // The disk starts on what is written while the rest comes, so that forcing the file
                // to it at the end waits for little.
                if (!failedNow && written - writtenBack >= writeBackBytes) {
                    failedNow = !file->flush();
                    PlatformFiles::startWriteBack(file, writtenBack, written - writtenBack);
                    writtenBack = written;
                }
            }
            QByteArray sum;
            if (item.kind == Item::Kind::End && !failedBefore) {
                // The bytes the file still buffers go to the system before anyone else looks at it.
                failedNow = !file->flush();
                if (item.complete && !failedNow)
                    sum = hash.final();
            }
            lock.lock();
            writerBusy = false;
            if (item.buffer) {
                freeBuffers.push_back(std::move(item.buffer));
                bufferFreed.notify_all();
            }
            idle.notify_all();
            if (body != generation)
                continue;
            if (failedNow) {
                writeFailed = true;
                // Nothing more is inflated for a file that cannot take it.
                cancel = true;
                bufferFreed.notify_all();
                tellStopped(body);
            }
            if (item.kind == Item::Kind::Point && !writeFailed)
                committed = std::move(item.point);
            if (item.kind == Item::Kind::End) {
                ended = true;
                complete = item.complete && !writeFailed;
                tooLong = item.tooLong;
                broken = item.broken;
                halted = item.halted || writeFailed;
                declared = item.declared;
                digest = complete ? sum : Sha256::hash(QByteArray());
                post(Notice::Done, body);
            }
        }
    }
};

PayloadPipeline::PayloadPipeline(QObject *context, Notices notices) : context(context), notices(std::move(notices))
{
    decoder.setContentHandler([this](const char *data, qint64 size) {
        if (file->write(data, size) == size)
            return true;
        inlineWriteFailed = true;
        return false;
    });
}

PayloadPipeline::~PayloadPipeline()
{
    if (!threads)
        return;
    {
        std::lock_guard<std::mutex> lock(threads->mutex);
        threads->quit = true;
        threads->cancel = true;
    }
    threads->inflaterWake.notify_all();
    threads->writerWake.notify_all();
    threads->bufferFreed.notify_all();
    threads->inflater.join();
    threads->writer.join();
}

void PayloadPipeline::begin(QFile *target)
{
    abandon();
    file = target;
    prefix.clear();
    declaredRefused = false;
    inlineWriteFailed = false;
    mode = resultMode = Mode::Idle;
}

void PayloadPipeline::start(QFile *target) { begin(target); }

bool PayloadPipeline::resume(QFile *target, const ResumePoint &point)
{
    begin(target);
    return point.isValid() && startThreaded(&point, point.declared);
}

bool PayloadPipeline::startThreaded(const ResumePoint *point, qint64 declared)
{
    if (!threads) {
        threads = std::make_shared<Threads>();
        threads->owner = this;
        threads->context = context;
        threads->self = threads;
        threads->decoder.setHashing(false);
        Threads *t = threads.get();
        t->decoder.setWindowSource([t] { return t->window(); });
        t->decoder.setContentHandler([t](const char *, qint64 size) { return t->takeContent(size); });
        // Made here, on the caller's thread, and kept for the pipeline's life.
        for (int i = 0; i < outputBuffers; ++i)
            t->freeBuffers.push_back(Buffer(new char[outputBufferBytes]));
        t->decoder.setResumePoints(resumeSpan, [t](ResumePoint next) { t->takePoint(std::move(next)); });
        t->inflater = std::thread([t] { t->inflateLoop(); });
        t->writer = std::thread([t] { t->writeLoop(); });
    }
    std::lock_guard<std::mutex> lock(threads->mutex);
    // Both threads are idle here: nothing of an earlier body is queued or being worked on.
    if (point) {
        if (!threads->decoder.resume(*point))
            return false;
    } else {
        threads->decoder.reset();
    }
    ++threads->generation;
    threads->active = true;
    threads->inputClosed = false;
    threads->readerWaiting = false;
    threads->stoppedTold = false;
    threads->stopped = false;
    threads->cancel = false;
    threads->file = file;
    threads->kept = point ? point->contentOffset : 0;
    threads->rehashPending = threads->kept > 0;
    threads->hash.reset();
    threads->written = threads->kept;
    threads->writtenBack = threads->kept;
    threads->ended = false;
    threads->complete = threads->tooLong = threads->broken = threads->halted = threads->writeFailed = false;
    threads->declared = declared;
    threads->digest.clear();
    threads->committed = ResumePoint();
    mode = resultMode = Mode::Threaded;
    if (threads->rehashPending)
        threads->writerWake.notify_one();
    return true;
}

bool PayloadPipeline::takePrefix(const char *&data, qint64 &size)
{
    const qint64 take = std::min<qint64>(PayloadDecoder::lengthPrefixBytes - prefix.size(), size);
    prefix.append(data, static_cast<int>(take));
    data += take;
    size -= take;
    if (prefix.size() < PayloadDecoder::lengthPrefixBytes)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(prefix.constData());
    const qint64 declared = (qint64(p[0]) << 24) | (qint64(p[1]) << 16) | (qint64(p[2]) << 8) | qint64(p[3]);
    if (onDeclared && !onDeclared(declared)) {
        declaredRefused = true;
        return false;
    }
    if (declared < threadedFrom || !startThreaded(nullptr, declared)) {
        mode = resultMode = Mode::Inline;
        decoder.reset();
        decoder.feed(prefix);
        return true;
    }
    feed(prefix.constData(), prefix.size());
    return true;
}

void PayloadPipeline::feed(const char *data, qint64 size)
{
    if (declaredRefused || size <= 0)
        return;
    if (mode == Mode::Idle && !takePrefix(data, size))
        return;
    if (size <= 0)
        return;
    if (mode == Mode::Inline) {
        decoder.feed(data, size);
        return;
    }
    if (mode != Mode::Threaded)
        return;
    std::lock_guard<std::mutex> lock(threads->mutex);
    threads->input.emplace_back(data, static_cast<int>(size));
    threads->queuedInput += size;
    threads->inflaterWake.notify_one();
}

qint64 PayloadPipeline::room() const
{
    if (mode != Mode::Threaded)
        return inputBytes;
    std::lock_guard<std::mutex> lock(threads->mutex);
    const qint64 left = std::max<qint64>(0, inputBytes - threads->queuedInput);
    if (left == 0)
        threads->readerWaiting = true;
    return left;
}

bool PayloadPipeline::finish()
{
    if (mode == Mode::Idle) {
        // Fewer bytes than the prefix, or a length refused: nothing is inflated.
        if (!declaredRefused) {
            mode = resultMode = Mode::Inline;
            decoder.reset();
            decoder.feed(prefix);
        }
        return true;
    }
    if (mode == Mode::Inline)
        return true;
    std::lock_guard<std::mutex> lock(threads->mutex);
    if (threads->ended)
        return true;
    threads->inputClosed = true;
    threads->inflaterWake.notify_one();
    return false;
}

void PayloadPipeline::abandon()
{
    if (mode != Mode::Threaded)
        return;
    std::unique_lock<std::mutex> lock(threads->mutex);
    ++threads->generation;
    threads->cancel = true;
    threads->active = false;
    threads->inputClosed = false;
    threads->rehashPending = false;
    threads->input.clear();
    threads->queuedInput = 0;
    for (Threads::Item &item : threads->output) {
        if (item.buffer)
            threads->freeBuffers.push_back(std::move(item.buffer));
    }
    threads->output.clear();
    threads->bufferFreed.notify_all();
    threads->idle.wait(lock, [this] { return !threads->inflaterBusy && !threads->writerBusy; });
    // What the inflating thread was filling is of no use any more.
    if (threads->filling) {
        threads->freeBuffers.push_back(std::move(threads->filling));
        threads->filled = 0;
    }
    threads->cancel = false;
    threads->file = nullptr;
    // What was reached stays readable (resultMode): the committed point, the content written.
    mode = Mode::Idle;
}

bool PayloadPipeline::complete() const
{
    switch (resultMode) {
    case Mode::Idle:
        return false;
    case Mode::Inline:
        return decoder.complete() && !inlineWriteFailed;
    case Mode::Threaded:
        break;
    }
    std::lock_guard<std::mutex> lock(threads->mutex);
    return threads->ended && threads->complete;
}

bool PayloadPipeline::tooLong() const
{
    if (resultMode == Mode::Inline)
        return decoder.tooLong();
    if (resultMode == Mode::Idle)
        return false;
    std::lock_guard<std::mutex> lock(threads->mutex);
    return threads->tooLong;
}

bool PayloadPipeline::broken() const
{
    if (resultMode == Mode::Inline)
        return decoder.broken();
    if (resultMode == Mode::Idle)
        return false;
    std::lock_guard<std::mutex> lock(threads->mutex);
    return threads->broken;
}

bool PayloadPipeline::stopped() const
{
    if (resultMode == Mode::Inline)
        return decoder.stopped();
    if (resultMode == Mode::Idle)
        return declaredRefused;
    return threads->stopped;
}

bool PayloadPipeline::writeFailed() const
{
    if (resultMode == Mode::Inline)
        return inlineWriteFailed;
    if (resultMode == Mode::Idle)
        return false;
    std::lock_guard<std::mutex> lock(threads->mutex);
    return threads->writeFailed;
}

qint64 PayloadPipeline::declaredSize() const
{
    if (resultMode == Mode::Inline)
        return decoder.declaredSize();
    if (resultMode == Mode::Idle)
        return -1;
    std::lock_guard<std::mutex> lock(threads->mutex);
    return threads->declared;
}

qint64 PayloadPipeline::contentSize() const
{
    if (resultMode == Mode::Inline)
        return decoder.contentSize();
    if (resultMode == Mode::Idle)
        return 0;
    return threads->written;
}

QByteArray PayloadPipeline::digest() const
{
    if (resultMode == Mode::Inline)
        return decoder.digest();
    if (resultMode == Mode::Threaded) {
        std::lock_guard<std::mutex> lock(threads->mutex);
        if (threads->ended && threads->complete)
            return threads->digest;
    }
    return Sha256::hash(QByteArray());
}

ResumePoint PayloadPipeline::committed() const
{
    if (resultMode != Mode::Threaded)
        return ResumePoint();
    std::lock_guard<std::mutex> lock(threads->mutex);
    return threads->committed;
}
