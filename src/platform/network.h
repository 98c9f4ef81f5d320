#pragma once

#include "platform/contentdecoder.h"

#include <QByteArray>

#include <functional>

#include <memory>

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

// One inactivity time-out for every request of a run: a reply that receives nothing for this long
// is aborted and reported like any other network error. Read from config.ini at start.
namespace NetworkTimeout {
constexpr int defaultSeconds = 30;
// The longest time-out a timer can hold, in whole seconds; longer ones are cut to it.
constexpr int maxSeconds = 2147483;
} // namespace NetworkTimeout

class SocketNetwork;
class QSslCertificate;

// How a run's network sends every request.
struct NetworkSettings {
    int timeoutMs = NetworkTimeout::defaultSeconds * 1000;
    // Trusted for HTTPS besides the system's certificate authorities (NetworkTls::readCaFile).
    QList<QSslCertificate> authorities;
};

// The one network of a run. Every component is given it at construction and sends through it, so
// the catalogue, the token verification and the files reuse the connections the requests before
// them opened; it must outlive them all. Its replies read their sockets on this thread and never
// more than their read buffer size ahead of their reader (see SocketNetwork): a reply that is
// dropped or aborted closes its connection at once, and only a connection whose reply was read to
// its end is used again. A certificate it refuses is named in one debug line (the request then
// fails as a network error).
std::unique_ptr<SocketNetwork> makeNetwork(const NetworkSettings &settings = NetworkSettings());

// What a log of the run is told about each request the program's network sends: once per reply,
// when it has finished, failed or been dropped unfinished. Off until an observer is set.
namespace RequestLog {
struct Entry {
    QString method;
    // Without its query, user name, password and fragment: the query carries the token with its
    // password, or a download token, and none of them is ever written down.
    QUrl url;
    int status = 0;   // the HTTP status; 0 when none arrived
    QString failure;  // the network error's name when it failed, never its text (which may quote the URL)
    qint64 bytes = 0; // of the body, as it arrived
    qint64 milliseconds = 0;
};
using Observer = std::function<void(const Entry &)>;
// What `url` is written down as.
QUrl withoutSecrets(const QUrl &url);
// Follows `reply` for `observer`. The program's network calls it for each reply while it has one.
void follow(QNetworkReply *reply, QNetworkAccessManager::Operation operation, const Observer &observer);
} // namespace RequestLog

// Trust for HTTPS. Certificates and host names are always verified, against the system's
// certificate authorities and those a run's network is given; a certificate that fails is never
// accepted.
namespace NetworkTls {
// The certificates of the PEM file `path`, to trust besides the system's authorities. An empty
// path names none. A file that cannot be read or holds no certificate names none either (with a
// debug line).
QList<QSslCertificate> readCaFile(const QString &path);
} // namespace NetworkTls

class QNetworkReply;
class QNetworkRequest;
class QObject;

// The body of one reply, taken in up to a limit, so that no server can make the program hold more
// than it expects. The limit counts the body as it is meant, after any content coding: a reply may
// come compressed, and is inflated here a window at a time, each window counted before it is kept.
// A reply that announces more (Content-Length) or sends more, one in a coding that does not
// decode or that goes on after its compressed stream has ended, is refused: its body is dropped
// and its owner told on the next event-loop turn, never from inside the reply's own signal. The
// owner then ends the reply (abort() of a reply that has not finished closes its connection at
// once) and lets go of it.
class BoundedReplyBody
{
public:
    explicit BoundedReplyBody(qint64 limit) : limit(limit) {}
    // Takes effect from the next start.
    void setLimit(qint64 bytes) { limit = bytes; }
    // Where the body goes instead of memory (a file, for a body too large to hold twice): each
    // piece, counted against the limit first, is handed on; false from the sink refuses the reply.
    // data() stays empty then. Empty: kept in memory. Takes effect from the next start.
    using Sink = std::function<bool(const char *data, qint64 size)>;
    void setSink(Sink sink) { nextSink = std::move(sink); }

    // A request for `url` whose reply this class can take: it may come compressed.
    static QNetworkRequest request(const QUrl &url);

    // Starts over for `reply` and watches what it announces; `context` owns that connection.
    // `refusedLater` is called on `context`'s next event-loop turn after a refusal, unless the
    // reply finished first (finish() then says it was refused).
    void start(QNetworkReply *reply, QObject *context, std::function<void()> refusedLater);
    // On readyRead: takes what has arrived.
    void read(QNetworkReply *reply);
    // On finished: takes what is left. An aborted reply is closed already and is not read. A
    // compressed body that stops before its stream ends is refused.
    void finish(QNetworkReply *reply);

    // Too long, announced, received or inflated, or not decodable: nothing of it is kept.
    bool refused() const { return tooLong; }
    const QByteArray &data() const { return body; }

private:
    bool take(QNetworkReply *reply);
    void refuse(QNetworkReply *reply);
    qint64 wireLimit() const;

    qint64 limit;
    QByteArray body;
    Sink nextSink;
    Sink sink;
    qint64 kept = 0;
    bool tooLong = false;
    bool decoding = false;
    qint64 received = 0;
    ContentDecoder decoder;
    QNetworkReply *current = nullptr;
    QObject *owner = nullptr;
    std::function<void()> refusedLater;
};
