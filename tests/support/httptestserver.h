#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// A real HTTP server on 127.0.0.1 and a free port, run in its own thread and scripted per test.
// Every GET reaches the handler registered for its exact path, or the fallback (404 by default).
class HttpTestServer
{
public:
    struct Request {
        QString path;
        QString query; // raw query text after "?"
        QByteArray acceptEncoding; // the Accept-Encoding header as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        int remotePort = -1; // the client's end of the connection it came on
        QUrlQuery params() const { return QUrlQuery(query); }
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QString contentType = QStringLiteral("application/octet-stream");
        QString location;       // sent as the Location header when not empty
        QList<QPair<QByteArray, QByteArray>> headers; // further headers, sent as they are
        int chunks = 1;         // >1: the body is sent with chunked transfer in that many pieces
        int delayMs = 0;        // wait before answering
        int chunkDelayMs = 0;   // with chunks > 1: pause before each chunk after the first (a slow server)
        bool hang = false;      // accept the request and never answer (until the server stops)
        // Streamed replies, never held whole by the server: `padding` spaces follow the body (valid
        // trailing JSON whitespace); `announcedLength` >= 0 is sent as Content-Length whatever is
        // then sent, and the connection is closed when the body and padding are out; `stall` keeps
        // the connection open after them without sending more (until the server stops).
        qint64 padding = 0;
        qint64 announcedLength = -1;
        bool stall = false;
        int dropAfter = -1;     // >=0: announce the whole body's length, send this many bytes, close
        QByteArray contentEncoding; // sent as the Content-Encoding header when not empty
        // After the body, bytes without end (chunked), until the client goes or the server stops.
        bool endless = false;
    };
    using Handler = std::function<Reply(const Request &)>;

    HttpTestServer();
    // Serves HTTPS with this certificate chain and key (PEM files).
    HttpTestServer(const QString &certFile, const QString &keyFile);
    ~HttpTestServer();

    int port() const { return portNumber; }
    QString baseUrl() const; // "http://127.0.0.1:<port>" (https when serving HTTPS), no trailing slash

    void on(const QString &path, Handler handler);
    void on(const QString &path, const Reply &reply);
    void setFallback(Handler handler);

    QList<Request> requests() const;
    QStringList requestedPaths() const;
    void clearRequests();

    // The compressed body layout of file replies: 4-byte big-endian length, then a zlib stream.
    static QByteArray compress(const QByteArray &content);
    // A gzip (or, with `zlibFormat`, zlib) stream of `inflatedSize` zero bytes, small and made in
    // moments however large it inflates: one compressed mebibyte repeated.
    static QByteArray zeroBomb(qint64 inflatedSize, bool zlibFormat = false);
    static QString sha256Hex(const QByteArray &content);
    // `body` as a server that answers ranges serves it, named by the entity tag `etag`: a request
    // with "Range: bytes=N-" and an If-Range naming exactly that tag gets the rest from N (206 with
    // its Content-Range; 416 when N is not inside the body), any other request the whole body. Both
    // carry the tag, when there is one.
    static Reply ranged(const QByteArray &body, const QByteArray &etag, const Request &request);

private:
    void start();
    void handle(const httplib::Request &req, httplib::Response &res);

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int portNumber = 0;
    bool tls = false;
    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    QList<QPair<QString, Handler>> handlers;
    Handler fallback;
    QList<Request> log;
};
