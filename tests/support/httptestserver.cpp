#include "support/httptestserver.h"

#include "support/testnetwork.h"

#include "platform/sha256.h"
#include "server/protocol.h"

#include <httplib.h>

#include <QFile>

#include <zlib.h>

#include <chrono>

HttpTestServer::HttpTestServer() : server(std::make_unique<httplib::Server>()) { start(); }

HttpTestServer::HttpTestServer(const QString &certFile, const QString &keyFile)
    : server(std::make_unique<httplib::SSLServer>(QFile::encodeName(certFile).constData(),
                                                  QFile::encodeName(keyFile).constData())),
      tls(true)
{
    start();
}

void HttpTestServer::start()
{
    server->Get(".*", [this](const httplib::Request &req, httplib::Response &res) { handle(req, res); });
    // Headers and body leave in separate writes; without this each reply would wait for a delayed
    // acknowledgement.
    server->set_tcp_nodelay(true);
    // Binding happens here and not in the thread, so the port is known when the constructor
    // returns and baseUrl() can be used at once.
    portNumber = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    // The socket is bound and listening already; wait until the accept loop runs so that stop() works.
    while (!server->is_running())
        std::this_thread::yield();
}

HttpTestServer::~HttpTestServer()
{
    // The server waits for kept-alive connections to go quiet before it stops.
    closeTestNetworkConnections();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
    }
    stopping.notify_all();
    server->stop();
    if (thread.joinable())
        thread.join();
}

QString HttpTestServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls ? QStringLiteral("https") : QStringLiteral("http")).arg(portNumber);
}

// Keeps one entry per path: registering a path again replaces its handler, also while the server
// is running.
void HttpTestServer::on(const QString &path, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto &entry : handlers) {
        if (entry.first == path) {
            entry.second = std::move(handler);
            return;
        }
    }
    handlers.append({path, std::move(handler)});
}

void HttpTestServer::on(const QString &path, const Reply &reply)
{
    on(path, [reply](const Request &) { return reply; });
}

void HttpTestServer::setFallback(Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex);
    fallback = std::move(handler);
}

QList<HttpTestServer::Request> HttpTestServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

QStringList HttpTestServer::requestedPaths() const
{
    // requests() returns a copy taken under the lock, so the loop runs without holding it.
    QStringList paths;
    for (const Request &r : requests())
        paths << r.path;
    return paths;
}

void HttpTestServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
}

QByteArray HttpTestServer::compress(const QByteArray &content) { return Protocol::encodePayload(content); }

QByteArray HttpTestServer::zeroBomb(qint64 inflatedSize, bool zlibFormat)
{
    // After a full flush the compressor starts afresh, so every further mebibyte of zeros compresses
    // to the same bytes; only the header, the end block and the check value are made apart.
    constexpr qint64 piece = 1 << 20;
    const QByteArray zeros(piece, '\0');
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header instead of a zlib one.
    if (deflateInit2(&z, 9, Z_DEFLATED, zlibFormat ? 15 : 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    const auto flushOnce = [&] {
        QByteArray out(piece, Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        z.avail_in = piece;
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = piece;
        deflate(&z, Z_FULL_FLUSH);
        out.truncate(piece - z.avail_out);
        return out;
    };
    const QByteArray first = flushOnce();
    const QByteArray repeated = flushOnce();
    deflateEnd(&z);
    const int headerSize = zlibFormat ? 2 : 10;
    // The first piece must be exactly the header followed by the repeated bytes, or repeating them
    // would not give a valid stream. An empty result reports that this, or the set-up above,
    // failed.
    if (!first.endsWith(repeated) || first.size() != headerSize + repeated.size())
        return QByteArray();
    // Rounds down to whole mebibytes: asking for 3.5 MiB gives 3 pieces.
    const qint64 pieces = inflatedSize / piece;
    QByteArray bomb = first.left(headerSize);
    // The 16 spare bytes cover the 2-byte end block and the trailer of 4 (zlib) or 8 (gzip) bytes.
    bomb.reserve(int(headerSize + repeated.size() * pieces + 16));
    for (qint64 i = 0; i < pieces; ++i)
        bomb += repeated;
    bomb += QByteArray("\x03\x00", 2); // an empty last block of fixed codes
    // The check value of the whole is combined from that of one piece, so the inflated data is
    // never run through in full. The starting values are those of empty input, 1 for Adler-32 and
    // 0 for CRC-32.
    uLong check = zlibFormat ? adler32(0, nullptr, 0) : crc32(0, nullptr, 0);
    const uLong pieceCheck = zlibFormat ? adler32(1, reinterpret_cast<const Bytef *>(zeros.constData()), piece)
                                        : crc32(0, reinterpret_cast<const Bytef *>(zeros.constData()), piece);
    for (qint64 i = 0; i < pieces; ++i)
        check = zlibFormat ? adler32_combine(check, pieceCheck, piece) : crc32_combine(check, pieceCheck, piece);
    // The gzip trailer holds the length modulo 2^32, so 5 GiB is stored as 1073741824.
    const quint32 size = quint32(pieces * piece);
    // A zlib stream ends with its Adler-32, high byte first; gzip ends with the CRC-32 and then
    // the length, both low byte first.
    if (zlibFormat) {
        for (int shift : {24, 16, 8, 0})
            bomb += char((check >> shift) & 0xff);
    } else {
        for (quint32 value : {quint32(check), size})
            for (int shift : {0, 8, 16, 24})
                bomb += char((value >> shift) & 0xff);
    }
    return bomb;
}

QString HttpTestServer::sha256Hex(const QByteArray &content)
{
    return QString::fromLatin1(Sha256::hash(content).toHex());
}

HttpTestServer::Reply HttpTestServer::ranged(const QByteArray &body, const QByteArray &etag, const Request &request)
{
    Reply reply;
    reply.body = body;
    if (!etag.isEmpty())
        reply.headers.append({"ETag", etag});
    const QByteArray range = request.headers.value("range");
    if (!range.startsWith("bytes=") || !range.endsWith('-') || etag.isEmpty() || request.headers.value("if-range") != etag)
        return reply;
    bool ok = false;
    const qint64 first = range.mid(6, range.size() - 7).toLongLong(&ok);
    if (!ok || first < 0 || first >= body.size()) {
        reply.status = 416;
        reply.body.clear();
        reply.headers.append({"Content-Range", "bytes */" + QByteArray::number(body.size())});
        return reply;
    }
    reply.status = 206;
    reply.body = body.mid(static_cast<int>(first));
    reply.headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(body.size() - 1) + '/'
                                               + QByteArray::number(body.size())});
    return reply;
}

void HttpTestServer::handle(const httplib::Request &req, httplib::Response &res)
{
    // Handlers answer ranges themselves (ranged); the library would otherwise cut their bodies again.
    const_cast<httplib::Request &>(req).ranges.clear();
    Request request;
    request.path = QString::fromStdString(req.path);
    const auto mark = req.target.find('?');
    if (mark != std::string::npos)
        request.query = QString::fromStdString(req.target.substr(mark + 1));
    request.acceptEncoding = QByteArray::fromStdString(req.get_header_value("Accept-Encoding"));
    request.remotePort = req.remote_port;
    for (const auto &header : req.headers)
        request.headers.insert(QByteArray::fromStdString(header.first).toLower(), QByteArray::fromStdString(header.second));

    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.append(request);
        for (const auto &entry : handlers) {
            if (entry.first == request.path)
                handler = entry.second;
        }
        if (!handler)
            handler = fallback;
    }
    Reply reply;
    if (handler)
        reply = handler(request);
    else
        reply.status = 404;

    if (reply.hang) {
        std::unique_lock<std::mutex> lock(mutex);
        stopping.wait(lock, [this] { return stopped; });
        res.status = 500;
        return;
    }
    if (reply.delayMs > 0) {
        std::unique_lock<std::mutex> lock(mutex);
        stopping.wait_for(lock, std::chrono::milliseconds(reply.delayMs), [this] { return stopped; });
    }
    res.status = reply.status;
    if (!reply.location.isEmpty())
        res.set_header("Location", reply.location.toStdString());
    if (!reply.contentEncoding.isEmpty())
        res.set_header("Content-Encoding", reply.contentEncoding.toStdString());
    for (const auto &header : reply.headers)
        res.set_header(header.first.toStdString(), header.second.toStdString());
    const std::string type = reply.contentType.toStdString();
    if (reply.endless) {
        auto body = std::make_shared<std::string>(reply.body.toStdString());
        res.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink &sink) {
            static const std::string filler(64 * 1024, 'x');
            if (offset < body->size())
                return sink.write(body->data() + offset, std::min<size_t>(64 * 1024, body->size() - offset));
            // False once the client has gone, which ends the reply.
            return sink.write(filler.data(), filler.size());
        });
    } else if (reply.dropAfter >= 0) {
        auto body = std::make_shared<std::string>(reply.body.toStdString());
        const size_t sent = std::min<size_t>(static_cast<size_t>(reply.dropAfter), body->size());
        res.set_content_provider(body->size(), type, [body, sent](size_t offset, size_t, httplib::DataSink &sink) {
            if (offset < sent)
                sink.write(body->data() + offset, sent - offset);
            // Ending the provider before the announced length has gone out cuts the connection.
            return offset < sent;
        });
    } else if (reply.padding > 0 || reply.announcedLength >= 0 || reply.stall) {
        auto body = std::make_shared<std::string>(reply.body.toStdString());
        const size_t total = body->size() + static_cast<size_t>(reply.padding);
        const bool stall = reply.stall;
        // Writes the next piece at `offset`; false once everything is out (after a stall, if asked).
        auto produce = [this, body, total, stall](size_t offset, httplib::DataSink &sink) {
            static const std::string spaces(64 * 1024, ' ');
            if (offset < body->size()) {
                const size_t n = std::min<size_t>(64 * 1024, body->size() - offset);
                return sink.write(body->data() + offset, n);
            }
            if (offset < total)
                return sink.write(spaces.data(), std::min(spaces.size(), total - offset));
            if (stall) {
                std::unique_lock<std::mutex> lock(mutex);
                stopping.wait(lock, [this] { return stopped; });
            }
            return false;
        };
        if (reply.announcedLength >= 0) {
            res.set_content_provider(static_cast<size_t>(reply.announcedLength), type,
                                     [produce](size_t offset, size_t, httplib::DataSink &sink) { return produce(offset, sink); });
        } else {
            res.set_chunked_content_provider(type, [produce, total, stall](size_t offset, httplib::DataSink &sink) {
                if (offset >= total && !stall) {
                    sink.done();
                    return true;
                }
                return produce(offset, sink);
            });
        }
    } else if (reply.chunks > 1) {
        auto body = std::make_shared<std::string>(reply.body.toStdString());
        const size_t piece = std::max<size_t>(1, (body->size() + reply.chunks - 1) / reply.chunks);
        const int pause = reply.chunkDelayMs;
        res.set_chunked_content_provider(type, [body, piece, pause](size_t offset, httplib::DataSink &sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            if (offset > 0 && pause > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            const size_t n = std::min(piece, body->size() - offset);
            sink.write(body->data() + offset, n);
            return true;
        });
    } else {
        res.set_content(reply.body.toStdString(), type);
    }
}
