#include "platform/socketreply.h"

#include "platform/network.h"

#include <QAbstractSocket>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

namespace {

// What a socket may hold ahead of the parser, and what a reply holds ahead of its reader when its
// owner set no read buffer size.
constexpr qint64 socketBufferBytes = 64 * 1024;
constexpr qint64 defaultReplyBufferBytes = 64 * 1024;
constexpr int maxIdlePerServer = 4;

bool isHttps(const QUrl &url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default:
        return status >= 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

// The last coding of a Transfer-Encoding list.
bool chunkedLast(const QByteArray &transferEncoding)
{
    const QList<QByteArray> codings = transferEncoding.split(',');
    return !codings.isEmpty() && codings.last().trimmed().toLower() == "chunked";
}

} // namespace

SocketNetwork::SocketNetwork(QObject *parent) : QNetworkAccessManager(parent) {}

void SocketNetwork::trustAlso(const QList<QSslCertificate> &authorities)
{
    // Setting the list replaces the system's authorities that would otherwise be loaded on demand,
    // so they are named explicitly to stay trusted.
    QList<QSslCertificate> trusted = tls.caCertificates();
    if (trusted.isEmpty())
        trusted = QSslConfiguration::systemCaCertificates();
    tls.setCaCertificates(trusted + authorities);
}

SocketNetwork::~SocketNetwork()
{
    // Replies still in flight go first, while what they refer to is still whole.
    qDeleteAll(findChildren<SocketReply *>(QString(), Qt::FindDirectChildrenOnly));
    closeIdleConnections();
}

void SocketNetwork::closeIdleConnections()
{
    for (const QList<QAbstractSocket *> &sockets : qAsConst(idle)) {
        for (QAbstractSocket *socket : sockets) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
    idle.clear();
}

QNetworkReply *SocketNetwork::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    const QString scheme = request.url().scheme().toLower();
    if ((op == GetOperation || op == HeadOperation) && !outgoingData
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        QNetworkRequest sent(request);
        if (!sent.transferTimeout())
            sent.setTransferTimeout(transferTimeout());
        QNetworkReply *reply = new SocketReply(*this, op, sent);
        RequestLog::follow(reply, op, requestObserver);
        return reply;
    }
    // The program sends nothing else; anything else keeps QNetworkAccessManager's own way.
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

QAbstractSocket *SocketNetwork::takeIdle(const QString &key)
{
    QList<QAbstractSocket *> &sockets = idle[key];
    while (!sockets.isEmpty()) {
        QAbstractSocket *socket = sockets.takeLast();
        socket->disconnect(this);
        // A kept connection that has been closed, or that the server wrote to while nobody asked,
        // is not a clean start for a reply.
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            return socket;
        socket->abort();
        socket->deleteLater();
    }
    idle.remove(key);
    return nullptr;
}

void SocketNetwork::keepIdle(const QString &key, QAbstractSocket *socket)
{
    socket->setParent(this);
    const auto drop = [this, socket] { dropIdle(socket); };
    connect(socket, &QAbstractSocket::readyRead, this, drop);
    connect(socket, &QAbstractSocket::disconnected, this, drop);
    connect(socket, &QAbstractSocket::errorOccurred, this, drop);
    QList<QAbstractSocket *> &sockets = idle[key];
    sockets.append(socket);
    while (sockets.size() > maxIdlePerServer)
        dropIdle(sockets.first());
}

QNetworkProxy SocketNetwork::proxyFor(const QUrl &url)
{
    const QString server = url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
                           + QString::number(url.port(isHttps(url) ? 443 : 80));
    const auto known = proxies.constFind(server);
    if (known != proxies.constEnd())
        return *known;
    QNetworkProxy chosen(QNetworkProxy::NoProxy);
    for (const QNetworkProxy &offered : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))) {
        // The first the program can speak; DIRECT (NoProxy) ends the list as it does a PAC answer.
        if (offered.type() == QNetworkProxy::NoProxy || offered.type() == QNetworkProxy::DefaultProxy)
            break;
        if (offered.type() == QNetworkProxy::HttpProxy || offered.type() == QNetworkProxy::Socks5Proxy) {
            chosen = offered;
            break;
        }
    }
    proxies.insert(server, chosen);
    return chosen;
}

void SocketNetwork::dropIdle(QAbstractSocket *socket)
{
    for (auto it = idle.begin(); it != idle.end(); ++it) {
        if (it->removeOne(socket)) {
            if (it->isEmpty())
                idle.erase(it);
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
}

SocketReply::SocketReply(SocketNetwork &network, QNetworkAccessManager::Operation op, const QNetworkRequest &request)
    : QNetworkReply(&network), network(network)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    inactivity.setSingleShot(true);
    connect(&inactivity, &QTimer::timeout, this, &SocketReply::timedOut);
    start();
}

SocketReply::~SocketReply()
{
    if (socket)
        releaseSocket(false);
}

QString SocketReply::poolKey() const
{
    const QUrl &where = url();
    const int port = where.port(isHttps(where) ? 443 : 80);
    QString key = where.scheme().toLower() + QLatin1String("://") + where.host().toLower() + QLatin1Char(':') + QString::number(port);
    if (proxy.type() != QNetworkProxy::NoProxy)
        key += QStringLiteral(" via %1 %2:%3").arg(int(proxy.type())).arg(proxy.hostName()).arg(proxy.port());
    return key;
}

bool SocketReply::forwarded() const { return proxy.type() == QNetworkProxy::HttpProxy && !isHttps(url()); }

void SocketReply::start()
{
    const QUrl &where = url();
    if (!where.isValid() || where.host().isEmpty()) {
        QMetaObject::invokeMethod(this, [this] { fail(ProtocolUnknownError, QStringLiteral("Invalid URL")); },
                                  Qt::QueuedConnection);
        return;
    }
    proxy = network.proxyFor(where);
    connectSocket(false);
}

void SocketReply::connectSocket(bool fresh)
{
    stage = Stage::Connecting;
    reused = false;
    if (!fresh) {
        socket = network.takeIdle(poolKey());
        reused = socket != nullptr;
    }
    const bool https = isHttps(url());
    if (!socket) {
        if (https) {
            auto *tls = new QSslSocket(this);
            tls->setSslConfiguration(network.tls);
            socket = tls;
        } else {
            socket = new QTcpSocket(this);
        }
    } else {
        socket->setParent(this);
    }
    // The socket keeps at most this much from the system while the parser waits for room: a server
    // that sends faster than the reader reads is held back by the connection itself.
    socket->setReadBufferSize(socketBufferBytes);
    // What the socket tells is acted on from the event loop, never inside the socket's own signal:
    // a reader may open a nested event loop (a question, the next job) from this reply's signals,
    // and a socket inside its readyRead tells of no more data until that loop ends.
    QAbstractSocket *const current = socket;
    const auto later = [this, current](void (SocketReply::*step)()) {
        return [this, current, step] {
            QMetaObject::invokeMethod(this, [this, current, step] {
                if (current == socket)
                    (this->*step)();
            }, Qt::QueuedConnection);
        };
    };
    connect(socket, &QAbstractSocket::readyRead, this, later(&SocketReply::process));
    connect(socket, &QAbstractSocket::disconnected, this, later(&SocketReply::peerClosed));
    connect(socket, &QAbstractSocket::errorOccurred, this, later(&SocketReply::socketError));
    if (auto *tls = qobject_cast<QSslSocket *>(socket.data())) {
        connect(tls, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
                [this](const QList<QSslError> &errors) {
                    // Told, never ignored: the handshake then fails as the error it is.
                    emit sslErrors(errors);
                });
        connect(tls, &QSslSocket::encrypted, this, [this] {
            emit encrypted();
            sendRequest();
        });
    } else {
        connect(socket, &QAbstractSocket::connected, this, &SocketReply::sendRequest);
    }
    restartTimer();
    if (reused) {
        sendRequest();
        return;
    }
    const quint16 port = quint16(url().port(https ? 443 : 80));
    if (forwarded()) {
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->connectToHost(proxy.hostName(), proxy.port());
        return;
    }
    // The socket's own proxy handling opens the tunnel (HTTP CONNECT) or the SOCKS5 connection.
    socket->setProxy(proxy);
    if (auto *tls = qobject_cast<QSslSocket *>(socket.data()))
        tls->connectToHostEncrypted(url().host(), port);
    else
        socket->connectToHost(url().host(), port);
}

void SocketReply::sendRequest()
{
    if (done || !socket)
        return;
    const QUrl &where = url();
    QByteArray target = where.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty() || target.at(0) != '/')
        target.prepend('/');
    if (forwarded())
        target = where.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo
                                 | QUrl::StripTrailingSlash)
                 + target;
    QByteArray host = where.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = isHttps(where) ? 443 : 80;
    if (where.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(where.port());
    const QByteArray method = operation() == QNetworkAccessManager::HeadOperation ? "HEAD" : "GET";
    QByteArray message = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    const QNetworkRequest &sent = request();
    for (const QByteArray &name : sent.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        const QByteArray value = sent.rawHeader(name);
        // A value can come from an earlier reply (a validator): a line break in it would start a
        // header of the server's choosing.
        const auto breaksLine = [](const QByteArray &text) {
            return text.contains('\r') || text.contains('\n') || text.contains('\0');
        };
        if (lower == "host" || lower == "connection" || lower == "content-length" || breaksLine(name) || breaksLine(value))
            continue;
        message += name + ": " + value + "\r\n";
    }
    if (!sent.hasRawHeader("User-Agent"))
        message += "User-Agent: Mozilla/5.0\r\n";
    message += "Connection: Keep-Alive\r\n\r\n";
    socket->write(message);
    stage = Stage::Head;
    head.clear();
    restartTimer();
}

qint64 SocketReply::room() const
{
    const qint64 limit = readBufferSize() > 0 ? readBufferSize() : defaultReplyBufferBytes;
    return limit - (body.size() - bodyRead);
}

void SocketReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    if (!done && !processQueued) {
        processQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            processQueued = false;
            process();
        }, Qt::QueuedConnection);
    }
}

qint64 SocketReply::bytesAvailable() const { return QNetworkReply::bytesAvailable() + (body.size() - bodyRead); }

qint64 SocketReply::readData(char *data, qint64 maxSize)
{
    const qint64 available = body.size() - bodyRead;
    if (available == 0)
        return done ? -1 : 0;
    const qint64 n = std::min(maxSize, available);
    memcpy(data, body.constData() + bodyRead, size_t(n));
    bodyRead += n;
    if (bodyRead == body.size()) {
        body.clear();
        bodyRead = 0;
    }
    // What waits in the socket may now fit.
    if (!done && !processQueued) {
        processQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            processQueued = false;
            process();
        }, Qt::QueuedConnection);
    }
    return n;
}

void SocketReply::deliver(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    if (bodyRead > 0 && bodyRead >= body.size() / 2) {
        body.remove(0, int(bodyRead));
        bodyRead = 0;
    }
    body.append(data, int(size));
    received += size;
}

void SocketReply::process()
{
    if (processing || done || !socket)
        return;
    processing = true;
    const QPointer<SocketReply> alive(this);
    const qint64 before = received;
    const bool hadHead = stage != Stage::Head && stage != Stage::Connecting;
    while (!done && parse()) {
    }
    if (!alive)
        return;
    processing = false;
    if (done)
        return;
    if (!hadHead && stage != Stage::Head && stage != Stage::Connecting) {
        emit metaDataChanged();
        if (!alive || done)
            return;
    }
    if (received != before) {
        emit readyRead();
        if (!alive || done)
            return;
        emit downloadProgress(received, contentLength);
        if (!alive || done)
            return;
    }
    if (stage == Stage::Done) {
        finishOk();
        return;
    }
    // The server closed the connection and everything it sent has been taken in.
    if (socket && socket->state() == QAbstractSocket::UnconnectedState && socket->bytesAvailable() == 0 && room() > 0)
        peerClosed();
}

// One step of reading: false when it needs bytes that have not arrived, or room the reader has
// not made yet.
bool SocketReply::parse()
{
    switch (stage) {
    case Stage::Connecting:
    case Stage::Done:
        return false;
    case Stage::Head: {
        const qint64 available = socket->bytesAvailable();
        if (available <= 0)
            return false;
        // The head is read a line at a time so that no byte of the body is taken before its framing
        // is known.
        char c;
        qint64 taken = 0;
        while (taken < available && socket->getChar(&c)) {
            ++taken;
            anyResponseByte = true;
            head.append(c);
            if (head.size() > maxHeadBytes) {
                fail(ProtocolFailure, QStringLiteral("the reply's head is too long"));
                return false;
            }
            if (c == '\n' && (head.endsWith("\r\n\r\n") || head.endsWith("\n\n"))) {
                restartTimer();
                return parseHead();
            }
        }
        restartTimer();
        return false;
    }
    case Stage::Body: {
        const qint64 n = framing == Framing::Length ? std::min(remaining, room()) : room();
        if (n <= 0 || socket->bytesAvailable() <= 0)
            return false;
        const QByteArray data = socket->read(std::min<qint64>(n, socketBufferBytes));
        if (data.isEmpty())
            return false;
        restartTimer();
        deliver(data.constData(), data.size());
        if (framing == Framing::Length) {
            remaining -= data.size();
            if (remaining == 0)
                stage = Stage::Done;
        }
        return true;
    }
    case Stage::ChunkSize:
    case Stage::ChunkEnd:
    case Stage::Trailer: {
        char c;
        if (!socket->getChar(&c))
            return false;
        restartTimer();
        line.append(c);
        if (line.size() > maxChunkLineBytes) {
            fail(ProtocolFailure, QStringLiteral("a chunk of the reply is framed wrongly"));
            return false;
        }
        if (c != '\n')
            return true;
        const QByteArray text = line.trimmed();
        line.clear();
        if (stage == Stage::ChunkEnd) {
            if (!text.isEmpty()) {
                fail(ProtocolFailure, QStringLiteral("a chunk of the reply is framed wrongly"));
                return false;
            }
            stage = Stage::ChunkSize;
        } else if (stage == Stage::Trailer) {
            trailerBytes += text.size();
            if (trailerBytes > maxHeadBytes) {
                fail(ProtocolFailure, QStringLiteral("the reply's trailer is too long"));
                return false;
            }
            if (text.isEmpty())
                stage = Stage::Done;
        } else {
            bool ok = false;
            const int extension = text.indexOf(';');
            const QByteArray size = (extension < 0 ? text : text.left(extension)).trimmed();
            const qint64 chunk = size.toLongLong(&ok, 16);
            if (!ok || chunk < 0 || size.isEmpty() || size.size() > 15) {
                fail(ProtocolFailure, QStringLiteral("a chunk of the reply is framed wrongly"));
                return false;
            }
            remaining = chunk;
            stage = chunk == 0 ? Stage::Trailer : Stage::ChunkData;
        }
        return true;
    }
    case Stage::ChunkData: {
        const qint64 n = std::min(remaining, room());
        if (n <= 0 || socket->bytesAvailable() <= 0)
            return false;
        const QByteArray data = socket->read(std::min<qint64>(n, socketBufferBytes));
        if (data.isEmpty())
            return false;
        restartTimer();
        deliver(data.constData(), data.size());
        remaining -= data.size();
        if (remaining == 0)
            stage = Stage::ChunkEnd;
        return true;
    }
    }
    return false;
}

bool SocketReply::parseHead()
{
    const QList<QByteArray> lines = head.split('\n');
    head.clear();
    const QByteArray statusLine = lines.value(0).trimmed();
    // "HTTP/1.1 200 OK"
    const QList<QByteArray> parts = statusLine.split(' ');
    bool ok = false;
    const int code = parts.value(1).toInt(&ok);
    if (!statusLine.startsWith("HTTP/1.") || parts.size() < 2 || !ok || code < 100 || code > 999) {
        fail(ProtocolFailure, QStringLiteral("the reply is not HTTP"));
        return false;
    }
    if (code >= 100 && code < 200) {
        if (code == 101) {
            fail(ProtocolFailure, QStringLiteral("the server switched protocols"));
            return false;
        }
        // An interim reply; the real one follows.
        return true;
    }
    QList<QPair<QByteArray, QByteArray>> fields;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray field = lines.at(i);
        if (field.trimmed().isEmpty())
            continue;
        if ((field.startsWith(' ') || field.startsWith('\t')) && !fields.isEmpty()) {
            fields.last().second += ' ' + field.trimmed();
            continue;
        }
        const int colon = field.indexOf(':');
        if (colon <= 0) {
            fail(ProtocolFailure, QStringLiteral("the reply's head is malformed"));
            return false;
        }
        const QByteArray name = field.left(colon).trimmed();
        const QByteArray value = field.mid(colon + 1).trimmed();
        bool merged = false;
        for (auto &known : fields) {
            if (known.first.compare(name, Qt::CaseInsensitive) == 0) {
                known.second += ", " + value;
                merged = true;
                break;
            }
        }
        if (!merged)
            fields.append({name, value});
    }
    status = code;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, code);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, parts.mid(2).join(' '));
    QByteArray connection, transferEncoding, length, location;
    for (const auto &field : qAsConst(fields)) {
        setRawHeader(field.first, field.second);
        const QByteArray lower = field.first.toLower();
        if (lower == "connection")
            connection = field.second.toLower();
        else if (lower == "transfer-encoding")
            transferEncoding = field.second;
        else if (lower == "content-length")
            length = field.second;
        else if (lower == "location")
            location = field.second;
    }
    if (code >= 300 && code < 400 && !location.isEmpty())
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));

    const bool http11 = statusLine.startsWith("HTTP/1.1");
    keepAlive = http11 ? !connection.contains("close") : connection.contains("keep-alive");
    contentLength = -1;
    if (operation() == QNetworkAccessManager::HeadOperation || code == 204 || code == 304) {
        framing = Framing::None;
        stage = Stage::Done;
        return true;
    }
    if (!transferEncoding.isEmpty()) {
        if (!chunkedLast(transferEncoding)) {
            fail(ProtocolFailure, QStringLiteral("the reply's transfer coding is not supported"));
            return false;
        }
        framing = Framing::Chunked;
        stage = Stage::ChunkSize;
        // A length beside a chunked body is a sign of a confused server or of a smuggling attempt.
        if (!length.isEmpty())
            keepAlive = false;
        return true;
    }
    if (!length.isEmpty()) {
        // Repeated lengths must agree (they arrive joined by commas).
        qint64 value = -1;
        for (const QByteArray &one : length.split(',')) {
            const QByteArray digits = one.trimmed();
            bool isNumber = !digits.isEmpty() && digits.size() <= 18;
            for (char c : digits)
                isNumber = isNumber && c >= '0' && c <= '9';
            const qint64 parsed = isNumber ? digits.toLongLong() : -1;
            if (parsed < 0 || (value >= 0 && parsed != value)) {
                fail(ProtocolFailure, QStringLiteral("the reply's length is malformed"));
                return false;
            }
            value = parsed;
        }
        contentLength = value;
        remaining = value;
        framing = Framing::Length;
        stage = value == 0 ? Stage::Done : Stage::Body;
        return true;
    }
    framing = Framing::UntilClose;
    keepAlive = false;
    stage = Stage::Body;
    return true;
}

void SocketReply::restartTimer()
{
    const int ms = request().transferTimeout();
    if (ms > 0 && !done)
        inactivity.start(ms);
}

void SocketReply::timedOut()
{
    if (!done)
        abort();
}

void SocketReply::releaseSocket(bool keep)
{
    QAbstractSocket *was = socket;
    socket = nullptr;
    if (!was)
        return;
    was->disconnect(this);
    if (keep) {
        network.keepIdle(poolKey(), was);
        return;
    }
    // Closed at once: nothing more of this reply is received, whatever the server goes on sending.
    was->abort();
    was->deleteLater();
}

void SocketReply::finishOk()
{
    if (done)
        return;
    done = true;
    inactivity.stop();
    const bool reusable = keepAlive && stage == Stage::Done && socket && socket->state() == QAbstractSocket::ConnectedState
                          && socket->bytesAvailable() == 0;
    releaseSocket(reusable);
    const QPointer<SocketReply> alive(this);
    if (status >= 400) {
        const NetworkError code = errorForStatus(status);
        setError(code, QStringLiteral("Error transferring %1 - server replied: %2")
                           .arg(url().toString(QUrl::RemoveQuery)).arg(status));
        emit errorOccurred(code);
        if (!alive)
            return;
    }
    setFinished(true);
    emit downloadProgress(received, contentLength < 0 ? received : contentLength);
    if (!alive)
        return;
    emit readChannelFinished();
    if (!alive)
        return;
    emit finished();
}

void SocketReply::fail(QNetworkReply::NetworkError code, const QString &text)
{
    if (done)
        return;
    done = true;
    inactivity.stop();
    releaseSocket(false);
    const QPointer<SocketReply> alive(this);
    setError(code, text);
    emit errorOccurred(code);
    if (!alive)
        return;
    setFinished(true);
    emit finished();
}

void SocketReply::socketError()
{
    if (done || !socket)
        return;
    const QAbstractSocket::SocketError error = socket->error();
    if (error == QAbstractSocket::UnknownSocketError)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        peerClosed();
        return;
    }
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        fail(ConnectionRefusedError, QStringLiteral("Connection refused"));
        break;
    case QAbstractSocket::HostNotFoundError:
        fail(HostNotFoundError, QStringLiteral("Host %1 not found").arg(url().host()));
        break;
    case QAbstractSocket::SocketTimeoutError:
        fail(TimeoutError, QStringLiteral("Socket operation timed out"));
        break;
    case QAbstractSocket::SslHandshakeFailedError:
        fail(SslHandshakeFailedError, socket->errorString());
        break;
    default:
        fail(UnknownNetworkError, socket->errorString());
        break;
    }
}

void SocketReply::peerClosed()
{
    if (done || !socket || processing || socket->state() != QAbstractSocket::UnconnectedState)
        return;
    // What the server sent before it closed is read first, as far as the reader has room for it.
    if (socket->bytesAvailable() > 0) {
        if (room() > 0)
            process();
        return;
    }
    if (done)
        return;
    if (stage == Stage::Body && framing == Framing::UntilClose) {
        stage = Stage::Done;
        finishOk();
        return;
    }
    if (reused && !anyResponseByte && !resent) {
        // A kept connection the server had closed while it was idle: the request is sent once more
        // on a connection of its own.
        resent = true;
        releaseSocket(false);
        connectSocket(true);
        return;
    }
    fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
}

void SocketReply::abort()
{
    if (done)
        return;
    body.clear();
    bodyRead = 0;
    QNetworkReply::close();
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void SocketReply::close()
{
    if (!done)
        abort();
    else
        QNetworkReply::close();
}
