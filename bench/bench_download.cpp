// Installs one 1 MiB file and one 1 GiB file through DownloadManager from a local server and
// prints the throughput and the peak memory of each. The 1 GiB file is installed five times on an
// idle machine and five times beside as many busy threads as the machine has cores, each time
// beside zlib inflating the same body alone (the limit: one zlib stream cannot be inflated in
// parallel), with the ratio of the medians and each run's own peak above the footprint before it.
// Then it installs 5 000 files of 4 KiB through the
// queue and compares it with a plain single-threaded loop doing the same work (keep-alive fetch,
// inflate, SHA-256, temporary file beside the destination, flush to disk, rename), once with and
// once without the flush to disk, which shows what the per-file flush costs; and with the bare
// fetches through QNetworkAccessManager's HTTP client alone, the floor under the queue.
#include "benchdata.h"
#include "benchlib.h"
#include "download/downloadmanager.h"
#include "local/localpackage.h"
#include "ask/unattendedquestions.h"
#include "platform/sha256.h"
#include "server/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <httplib.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>
#include <memory>
#include <string>
#include <thread>

namespace {

// The body of a file whose content is `block` repeated `count` times, in the served layout (length,
// zlib header, deflate data, Adler-32), built without ever holding the whole content: every block
// is deflated after a full flush, so its compressed form is the same each time and can be repeated.
struct RepeatedBody {
    QByteArray head; // length prefix, zlib header, first block
    QByteArray middle; // each further block
    QByteArray tail; // end of the deflate stream and Adler-32
    qint64 count = 0;
    qint64 contentSize = 0;
    QString checksum;

    qint64 size() const { return head.size() + middle.size() * (count - 1) + tail.size(); }

    // Copies up to n bytes from `offset` of the body.
    size_t copy(qint64 offset, char *out, size_t n) const
    {
        size_t done = 0;
        while (done < n && offset < size()) {
            const QByteArray *part;
            qint64 at;
            if (offset < head.size()) {
                part = &head;
                at = offset;
            } else if (offset < head.size() + middle.size() * (count - 1)) {
                part = &middle;
                at = (offset - head.size()) % middle.size();
            } else {
                part = &tail;
                at = offset - head.size() - middle.size() * (count - 1);
            }
            const size_t take = std::min<size_t>(n - done, static_cast<size_t>(part->size() - at));
            memcpy(out + done, part->constData() + at, take);
            done += take;
            offset += static_cast<qint64>(take);
        }
        return done;
    }
};

// Text-like content: words from a small vocabulary in a pseudo-random order, so inflate does real
// work (about 3:1) instead of expanding runs of one byte.
QByteArray makeBlock(int size, quint32 seed)
{
    static const char *const words[] = {"package ", "version ", "install ", "server ", "token ", "vendor ",
                                        "checksum ", "update ", "library ", "runtime ", "module ", "alpha ",
                                        "beta ", "gamma ", "delta ", "kernel "};
    QByteArray out;
    out.reserve(size + 16);
    quint32 x = seed;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        out.append(words[x >> 28]);
        if ((x & 0xff) < 24)
            out.append(QByteArray::number(x & 0xffff));
    }
    out.truncate(size);
    return out;
}

QByteArray deflatePiece(z_stream &z, const QByteArray &input, int flush)
{
    QByteArray out;
    QByteArray buffer(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    z.avail_in = static_cast<uInt>(input.size());
    do {
        z.next_out = reinterpret_cast<Bytef *>(buffer.data());
        z.avail_out = static_cast<uInt>(buffer.size());
        deflate(&z, flush);
        out.append(buffer.constData(), buffer.size() - static_cast<int>(z.avail_out));
    } while (z.avail_out == 0);
    return out;
}

RepeatedBody makeBody(const QByteArray &block, qint64 count)
{
    RepeatedBody body;
    body.count = count;
    body.contentSize = block.size() * count;
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const quint32 length = static_cast<quint32>(body.contentSize);
    body.head.append(static_cast<char>(length >> 24)).append(static_cast<char>(length >> 16));
    body.head.append(static_cast<char>(length >> 8)).append(static_cast<char>(length));
    body.head.append('\x78').append('\x9c');
    body.head.append(deflatePiece(z, block, Z_FULL_FLUSH));
    body.middle = deflatePiece(z, block, Z_FULL_FLUSH);
    body.tail = deflatePiece(z, QByteArray(), Z_FINISH);
    deflateEnd(&z);

    uLong adler = adler32(0L, Z_NULL, 0);
    Sha256 hash;
    for (qint64 i = 0; i < count; ++i) {
        adler = adler32(adler, reinterpret_cast<const Bytef *>(block.constData()), static_cast<uInt>(block.size()));
        hash.update(block);
    }
    body.tail.append(static_cast<char>(adler >> 24)).append(static_cast<char>(adler >> 16));
    body.tail.append(static_cast<char>(adler >> 8)).append(static_cast<char>(adler));
    body.checksum = QString::fromLatin1(hash.final().toHex());
    return body;
}



struct SmallFile {
    QString path;
    QByteArray body;
    QString checksum;
};

std::vector<SmallFile> makeSmallFiles(int count, int size)
{
    std::vector<SmallFile> files;
    files.reserve(count);
    for (int i = 0; i < count; ++i) {
        SmallFile f;
        // Five files a folder, as packages of a few files each lay them out.
        f.path = QStringLiteral("pkg%1/file%2.bin").arg(i / 5, 4, 10, QLatin1Char('0')).arg(i % 5);
        const QByteArray content = makeBlock(size, 1000u + static_cast<quint32>(i));
        f.body = Protocol::encodePayload(content);
        f.checksum = QString::fromLatin1(Sha256::hash(content).toHex());
        files.push_back(std::move(f));
    }
    return files;
}

// The plain reference: what a careful single-threaded script does for each file.
double plainInstall(int port, const std::vector<SmallFile> &files, const QString &baseDir, bool flushToDisk, int *failed)
{
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    QElapsedTimer timer;
    timer.start();
    std::vector<char> out(1 << 20);
    for (size_t i = 0; i < files.size(); ++i) {
        auto res = client.Get(("/small/" + std::to_string(i)).c_str());
        if (!res || res->status != 200 || res->body.size() < 4) {
            ++*failed;
            continue;
        }
        const std::string &body = res->body;
        uLongf length = static_cast<uLongf>(out.size());
        if (uncompress(reinterpret_cast<Bytef *>(out.data()), &length,
                       reinterpret_cast<const Bytef *>(body.data() + 4), static_cast<uLong>(body.size() - 4)) != Z_OK) {
            ++*failed;
            continue;
        }
        Sha256 hash;
        hash.update(out.data(), static_cast<qint64>(length));
        if (QString::fromLatin1(hash.final().toHex()) != files[i].checksum) {
            ++*failed;
            continue;
        }
        const QString destination = QDir(baseDir).filePath(files[i].path);
        const QString folder = QFileInfo(destination).absolutePath();
        QDir().mkpath(folder);
        const QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.plain.part"));
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool ok = fd >= 0 && ::write(fd, out.data(), length) == static_cast<ssize_t>(length);
        if (ok && flushToDisk)
            ok = ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok || ::rename(temp.constData(), QFile::encodeName(destination).constData()) != 0)
            ++*failed;
    }
    return timer.nsecsElapsed() / 1e9;
}

// The same files fetched one after another through QNetworkAccessManager's HTTP client with nothing done to
// them: the floor that any queue built on that client stands on. (Qt 5's client reads the header
// block of a reply from an unbuffered socket, one system call per byte.)
double qtFetchAlone(int port, int count, int *failed)
{
    QNetworkAccessManager network;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        QNetworkReply *reply =
            network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/small/%2").arg(port).arg(i))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        if (reply->error() != QNetworkReply::NoError || reply->readAll().isEmpty())
            ++*failed;
        delete reply;
    }
    return timer.nsecsElapsed() / 1e9;
}


// zlib alone on the same body as it comes off the wire in pieces of 1 MiB: inflated into one
// window, nothing kept, hashed or written. Seconds, or -1 when it did not give the content.
double inflateAlone(const RepeatedBody &body)
{
    z_stream z{};
    inflateInit(&z);
    std::vector<char> in(1 << 20), out(256 * 1024);
    QElapsedTimer timer;
    timer.start();
    qint64 offset = 4;
    qint64 produced = 0;
    int rc = Z_OK;
    while (offset < body.size() && rc != Z_STREAM_END) {
        const size_t n = body.copy(offset, in.data(), in.size());
        offset += static_cast<qint64>(n);
        z.next_in = reinterpret_cast<Bytef *>(in.data());
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = reinterpret_cast<Bytef *>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            produced += static_cast<qint64>(out.size() - z.avail_out);
        } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            break;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    inflateEnd(&z);
    return rc == Z_STREAM_END && produced == body.contentSize ? seconds : -1;
}

struct Installed {
    double seconds = 0;
    double verifiedSeconds = 0; // until the content had arrived whole and matched, before the disk
    qint64 rssBeforeKiB = 0;
    qint64 peakKiB = 0; // this run's own peak (VmHWM reset before it)
    bool ok = false;
};

// One file through the queue, from the first request to the file in place.
Installed installOne(const QString &baseDir, const QString &path, const RepeatedBody &body, int port, Questions &questions)
{
    Installed result;
    result.rssBeforeKiB = BenchLib::residentMemoryKiB();
    BenchLib::resetPeakMemory();
    LocalFile file;
    file.path = path;
    file.checksum = body.checksum;
    file.url = QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(port));
    bool finished = false;
    {
        DownloadManager manager(BaseDir(baseDir), BenchLib::network(), questions);
        QEventLoop loop;
        QObject::connect(&manager, &DownloadManager::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QObject::connect(&manager, &DownloadManager::canceled, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        QObject::connect(&manager, &DownloadManager::fileVerified, &loop,
                         [&] { result.verifiedSeconds = timer.nsecsElapsed() / 1e9; });
        timer.start();
        manager.appendFiles({&file});
        loop.exec();
        result.seconds = timer.nsecsElapsed() / 1e9;
    }
    result.peakKiB = BenchLib::peakMemoryKiB();
    result.ok = finished && QFileInfo(QDir(baseDir).filePath(path)).size() == body.contentSize;
    QFile::remove(QDir(baseDir).filePath(path));
    return result;
}

// As many threads as the machine has cores, each spinning, while it lives.
class BusyMachine
{
public:
    BusyMachine()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            threads.emplace_back([this] {
                volatile quint64 x = 0;
                while (!stop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~BusyMachine()
    {
        stop = true;
        for (std::thread &thread : threads)
            thread.join();
    }
    size_t size() const { return threads.size(); }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Nobody is there to ask: a failed file is tried again as an unattended run does.
    UnattendedQuestions questions;
    QTemporaryDir work;
    const QString baseDir = work.filePath(QStringLiteral("base"));
    QDir().mkpath(baseDir);

    httplib::Server server;
    const RepeatedBody *serving = nullptr;
    server.Get("/file", [&serving](const httplib::Request &, httplib::Response &res) {
        const RepeatedBody *body = serving;
        res.set_content_provider(static_cast<size_t>(body->size()), "application/octet-stream",
                                 [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                     char buffer[256 * 1024];
                                     const size_t n = body->copy(static_cast<qint64>(offset), buffer,
                                                                 std::min(length, sizeof buffer));
                                     return sink.write(buffer, n);
                                 });
    });
    std::vector<SmallFile> smallFiles;
    server.Get(R"(/small/(\d+))", [&smallFiles](const httplib::Request &req, httplib::Response &res) {
        const size_t i = std::stoul(req.matches[1]);
        const QByteArray &body = smallFiles.at(i).body;
        res.set_content(std::string(body.constData(), static_cast<size_t>(body.size())), "application/octet-stream");
    });
    // One connection for the whole batch, as a repository server that keeps connections does.
    server.set_keep_alive_max_count(1000000);
    server.set_tcp_nodelay(true);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();

    int failures = 0;
    // A second argument "small" skips the two large files, to look at the many small ones alone.
    const bool smallOnly = argc > 2 && std::string(argv[2]) == "small";
    if (!smallOnly) {
        const RepeatedBody small = makeBody(makeBlock(1 << 20, 12345), 1);
        serving = &small;
        const Installed one = installOne(baseDir, QStringLiteral("pkg/1MiB.bin"), small, port, questions);
        failures += one.ok ? 0 : 1;
        std::printf("1 MiB  content %lld bytes, body %lld bytes: %.3f s, %.1f MB/s content; VmRSS before %lld KiB, "
                    "peak %lld KiB%s\n",
                    static_cast<long long>(small.contentSize), static_cast<long long>(small.size()), one.seconds,
                    small.contentSize / one.seconds / 1e6, static_cast<long long>(one.rssBeforeKiB),
                    static_cast<long long>(one.peakKiB), one.ok ? "" : "  FAILED");

        const RepeatedBody large = makeBody(makeBlock(8 << 20, 12345), 128);
        serving = &large;
        for (const bool loaded : {false, true}) {
            std::unique_ptr<BusyMachine> busy;
            if (loaded)
                busy = std::make_unique<BusyMachine>();
            const char *const machine = loaded ? "loaded" : "idle";
            std::vector<double> installs, alone, peaks;
            for (int round = 0; round < 5; ++round) {
                const double inflated = inflateAlone(large);
                const Installed run = installOne(baseDir, QStringLiteral("pkg/1GiB.bin"), large, port, questions);
                failures += run.ok && inflated > 0 ? 0 : 1;
                installs.push_back(run.seconds);
                alone.push_back(inflated);
                peaks.push_back((run.peakKiB - run.rssBeforeKiB) / 1024.0);
                std::printf("1 GiB  %s run %d: content %lld bytes, body %lld bytes: install %.3f s (%.1f MB/s content; verified after %.3f s), "
                            "zlib inflate alone %.3f s (%.1f MB/s); VmRSS before %lld KiB, peak %lld KiB (+%.1f MiB)%s\n",
                            machine, round + 1, static_cast<long long>(large.contentSize),
                            static_cast<long long>(large.size()), run.seconds, large.contentSize / run.seconds / 1e6,
                            run.verifiedSeconds, inflated, large.contentSize / inflated / 1e6, static_cast<long long>(run.rssBeforeKiB),
                            static_cast<long long>(run.peakKiB), peaks.back(), run.ok ? "" : "  FAILED");
            }
            const double install = BenchLib::median(installs), reference = BenchLib::median(alone);
            std::printf("1 GiB  %s%s (median of 5): install %.1f MB/s content, zlib inflate alone %.1f MB/s: "
                        "install / inflate alone %.2fx (bar 0.90x); highest peak above the footprint %.1f MiB (bar 64 MiB)\n",
                        machine, loaded ? QStringLiteral(" beside %1 busy threads").arg(busy->size()).toLatin1().constData() : "",
                        large.contentSize / install / 1e6, large.contentSize / reference / 1e6, reference / install,
                        *std::max_element(peaks.begin(), peaks.end()));
        }
    }
    // Many small files: the per-file cost of the queue.
    const int smallCount = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    const int smallSize = 4096;
    smallFiles = makeSmallFiles(smallCount, smallSize);
    std::vector<double> queueTimes, plainSynced, plainUnsynced, qtTimes;
    for (int round = 0; round < 3; ++round) {
        const QString queueBase = work.filePath(QStringLiteral("small-queue"));
        QDir(queueBase).removeRecursively();
        QDir().mkpath(queueBase);
        std::vector<LocalFile> records(smallFiles.size());
        QList<LocalFile *> batch;
        for (size_t i = 0; i < smallFiles.size(); ++i) {
            records[i].path = smallFiles[i].path;
            records[i].checksum = smallFiles[i].checksum;
            records[i].url = QUrl(QStringLiteral("http://127.0.0.1:%1/small/%2").arg(port).arg(i));
            batch << &records[i];
        }
        DownloadManager manager(BaseDir(queueBase), BenchLib::network(), questions);
        int inPlace = 0;
        QObject::connect(&manager, &DownloadManager::finishOneFile, [&inPlace] { ++inPlace; });
        QEventLoop loop;
        QObject::connect(&manager, &DownloadManager::finished, &loop, &QEventLoop::quit);
        QObject::connect(&manager, &DownloadManager::canceled, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        manager.appendFiles(batch);
        loop.exec();
        queueTimes.push_back(timer.nsecsElapsed() / 1e9);
        if (inPlace != smallCount)
            ++failures;

        int plainFailed = 0;
        for (bool sync : {true, false}) {
            const QString plainBase = work.filePath(QStringLiteral("small-plain"));
            QDir(plainBase).removeRecursively();
            QDir().mkpath(plainBase);
            (sync ? plainSynced : plainUnsynced).push_back(plainInstall(port, smallFiles, plainBase, sync, &plainFailed));
        }
        qtTimes.push_back(qtFetchAlone(port, smallCount, &plainFailed));
        failures += plainFailed ? 1 : 0;
    }
    const double queue = BenchLib::median(queueTimes), synced = BenchLib::median(plainSynced), unsynced = BenchLib::median(plainUnsynced);
    std::printf("%d files of %d bytes (median of 3): queue %.3f s (%.0f files/s); plain loop with flush to disk "
                "%.3f s, without %.3f s; queue / plain with flush %.2fx; flush share of the plain loop %.0f%%\n",
                smallCount, smallSize, queue, smallCount / queue, synced, unsynced, queue / synced,
                100.0 * (synced - unsynced) / synced);
    const double qtAlone = BenchLib::median(qtTimes);
    std::printf("the same files fetched alone through QNetworkAccessManager: %.3f s (%.0f us a file); "
                "the queue's own work on top of it: %.0f us a file, queue / fetch alone %.2fx\n",
                qtAlone, qtAlone * 1e6 / smallCount, (queue - qtAlone) * 1e6 / smallCount, queue / qtAlone);

    server.stop();
    thread.join();
    return failures == 0 ? 0 : 1;
}
