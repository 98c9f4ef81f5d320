#pragma once

#include "platform/network.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

class QAbstractSocket;
class QSslError;

// The network every request of the program goes through: plain HTTP/1.1 GETs over sockets this
// thread owns and reads itself. QNetworkAccessManager's own HTTP replies are read by a thread of their own
// that takes a reply's read limit only once the request is on its way; a body without end that
// arrives before the limit does is read by that thread as fast as it comes, in one go that no abort
// can interrupt, and has been seen to take gigabytes. Here nothing is read that the reply has no
// room for, and a reply that is dropped closes its socket at once.
//
// Kept-alive connections are reused only after a reply that was read to its end; a reply dropped
// before its end takes its connection with it, so a body that never ends is never met again.
//
// A proxy is the one the application's proxy factory names for a URL (on Windows the system's
// settings, platform layer): plain HTTP is sent to an HTTP proxy in the absolute form, HTTPS goes
// through its CONNECT tunnel, a SOCKS5 proxy carries both.
class SocketNetwork : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit SocketNetwork(QObject *parent = nullptr);
    ~SocketNetwork() override;

    // HTTPS connections from now on also trust `authorities`, beside the system's.
    void trustAlso(const QList<QSslCertificate> &authorities);
    // Closes the connections kept for later requests; the next request to a server opens one anew.
    void closeIdleConnections();
    // Told of every request from now on (the run's log); empty: nobody is.
    void setRequestObserver(RequestLog::Observer observer) { requestObserver = std::move(observer); }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;

private:
    friend class SocketReply;
    // An idle connection to `key` (scheme, host and port), or null.
    QAbstractSocket *takeIdle(const QString &key);
    // Keeps a connection whose last reply was read to its end for the next request to `key`.
    void keepIdle(const QString &key, QAbstractSocket *socket);
    void dropIdle(QAbstractSocket *socket);
    // The proxy for requests to the server of `url`, asked of the proxy factory once per server:
    // the system's answer may involve finding a configuration script on the network.
    QNetworkProxy proxyFor(const QUrl &url);

    QHash<QString, QList<QAbstractSocket *>> idle;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    RequestLog::Observer requestObserver;
    QHash<QString, QNetworkProxy> proxies;
};

// One GET over a socket of its own (or a kept-alive one): the reply's head, then its body as it
// arrives, never more than the read buffer size ahead of the reader (64 KiB when none is set).
class SocketReply : public QNetworkReply
{
    Q_OBJECT
public:
    SocketReply(SocketNetwork &network, QNetworkAccessManager::Operation op, const QNetworkRequest &request);
    ~SocketReply() override;

    void abort() override;
    void close() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    void setReadBufferSize(qint64 size) override;

    // Limits on what a server may send around a body.
    static constexpr int maxHeadBytes = 64 * 1024;
    static constexpr int maxChunkLineBytes = 1024;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    enum class Stage { Connecting, Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };
    enum class Framing { None, Length, Chunked, UntilClose };

    void start();
    void connectSocket(bool fresh);
    void sendRequest();
    void process();
    bool parse();
    bool parseHead();
    void headDone();
    void deliver(const char *data, qint64 size);
    void socketError();
    void peerClosed();
    void finishOk();
    void fail(QNetworkReply::NetworkError code, const QString &text);
    void timedOut();
    void releaseSocket(bool keep);
    void restartTimer();
    qint64 room() const;
    QString poolKey() const;
    // Plain HTTP sent to an HTTP proxy, which takes the whole URL as the request's target.
    bool forwarded() const;

    SocketNetwork &network;
    QNetworkProxy proxy;
    QPointer<QAbstractSocket> socket;
    bool reused = false;
    bool resent = false;
    bool anyResponseByte = false;
    bool keepAlive = false;
    bool done = false;
    bool processing = false;
    bool processQueued = false;
    Stage stage = Stage::Connecting;
    Framing framing = Framing::None;
    QByteArray head;       // the status line and header fields still being read
    QByteArray line;       // a chunk size line or trailer line still being read
    int trailerBytes = 0;
    qint64 remaining = 0;  // of the body (Length) or of the current chunk
    qint64 contentLength = -1;
    qint64 received = 0;
    int status = 0;
    QByteArray body;       // arrived, not yet read
    qint64 bodyRead = 0;   // the part of `body` already read
    QTimer inactivity;
};
