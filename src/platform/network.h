#pragma once

#include "platform/contentdecoder.h"

#include <QByteArray>

#include <functional>

#include <memory>

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

// One inactivity time-out for every request of the program: a reply that receives nothing for this
// long is aborted and reported like any other network error. Read from config.ini at start.
namespace NetworkTimeout {
constexpr int defaultSeconds = 30;
// The longest time-out a timer can hold, in whole seconds; longer ones are cut to it.
constexpr int maxSeconds = 2147483;
void setSeconds(int seconds);
void setMilliseconds(int milliseconds);
int milliseconds();
// Sets up `network` the way every component of the program sends requests: the time-out above
// for every request it sends from now on, and one debug line naming the reasons whenever a
// server's certificate is refused (the request itself then fails as a network error).
void apply(QNetworkAccessManager &network);
} // namespace NetworkTimeout

// The one network of a run, set up by NetworkTimeout::apply with the time-out of this moment.
// Every component handed it (their setNetwork) sends through it, so the catalogue, the token
// verification and the files reuse the connections the requests before them opened. It must
// outlive every component that sends through it. Its replies read their sockets on this thread and
// never more than their read buffer size ahead of their reader (see SocketNetwork): a reply that is
// dropped or aborted closes its connection at once, and only a connection whose reply was read to
// its end is used again.
std::unique_ptr<QNetworkAccessManager> makeSharedNetwork();

// The network one component sends through: the run's shared one once it was given one, otherwise
// one of its own, made at its first request and set up like every network of the program.
class SendingNetwork
{
public:
    SendingNetwork();
    ~SendingNetwork();
    SendingNetwork(const SendingNetwork &) = delete;
    SendingNetwork &operator=(const SendingNetwork &) = delete;

    // Null: a network of its own again.
    void share(QNetworkAccessManager *network) { shared = network; }
    bool isShared() const { return shared != nullptr; }
    QNetworkAccessManager &get();

private:
    QNetworkAccessManager *shared = nullptr;
    std::unique_ptr<QNetworkAccessManager> own;
};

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
// Told of every request from now on; empty: nobody is.
void setObserver(std::function<void(const Entry &)> observer);
// What `url` is written down as.
QUrl withoutSecrets(const QUrl &url);
// Follows `reply` for the observer, if there is one. The program's network calls it for each reply.
void follow(QNetworkReply *reply, QNetworkAccessManager::Operation operation);
} // namespace RequestLog

// Trust for HTTPS. Certificates and host names are always verified, against the system's
// certificate authorities and those added here; a certificate that fails is never accepted.
namespace NetworkTls {
// Trusts, in addition to the system's authorities, the certificates in the PEM file `path` for
// every request sent from now on. An empty path changes nothing. Returns false when the file
// cannot be read or holds no certificate (with a debug line); the trust is then left as it was.
bool addCaFile(const QString &path);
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
