#include "platform/network.h"

#include "platform/socketreply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>

#include <algorithm>

namespace {
constexpr qint64 readBufferBytes = 1 << 20;
}

QUrl RequestLog::withoutSecrets(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

void RequestLog::follow(QNetworkReply *reply, QNetworkAccessManager::Operation operation, const Observer &observer)
{
    if (!observer)
        return;
    struct Followed {
        Entry entry;
        QElapsedTimer timer;
        bool told = false;
    };
    auto followed = std::make_shared<Followed>();
    followed->entry.method = operation == QNetworkAccessManager::HeadOperation ? QStringLiteral("HEAD")
                                                                               : QStringLiteral("GET");
    followed->entry.url = withoutSecrets(reply->url());
    followed->timer.start();
    const auto tell = [followed, observer](int status, const QString &failure) {
        if (followed->told)
            return;
        followed->told = true;
        followed->entry.status = status;
        followed->entry.failure = failure;
        followed->entry.milliseconds = followed->timer.elapsed();
        observer(followed->entry);
    };
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [followed](qint64 received, qint64) { followed->entry.bytes = received; });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, tell] {
        const QNetworkReply::NetworkError error = reply->error();
        tell(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
             error == QNetworkReply::NoError
                 ? QString()
                 : QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error)));
    });
    // A reply deleted before its end (its network went first) still had its turn.
    QObject::connect(reply, &QObject::destroyed, [tell] { tell(0, QStringLiteral("Dropped")); });
}

namespace {
// The first network object of a process loads Qt's bearer plugins (NetworkManager and ConnMan over
// D-Bus, and one that polls the network interfaces), and with them D-Bus and a dozen libraries: a
// good part of a short run's time. Nothing here uses them, since SocketNetwork sends every request
// over sockets of its own; so no plugin is found while that first object is made, and none is
// loaded for it later. The search path is the same as before once it returns.
std::unique_ptr<SocketNetwork> makeWithoutBearerPlugins()
{
    static bool first = true;
    if (!first || !QCoreApplication::instance())
        return std::make_unique<SocketNetwork>();
    first = false;
    const QStringList paths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    auto network = std::make_unique<SocketNetwork>();
    QCoreApplication::setLibraryPaths(paths);
    return network;
}
} // namespace

std::unique_ptr<SocketNetwork> makeNetwork(const NetworkSettings &settings)
{
    std::unique_ptr<SocketNetwork> network = makeWithoutBearerPlugins();
    network->setTransferTimeout(settings.timeoutMs);
    if (!settings.authorities.isEmpty())
        network->trustAlso(settings.authorities);
    // The user sees "network error"; why the certificate was refused is only for whoever
    // diagnoses it. The texts are QSslError's fixed descriptions, nothing the server chose.
    QObject::connect(network.get(), &QNetworkAccessManager::sslErrors, network.get(),
                     [](QNetworkReply *reply, const QList<QSslError> &errors) {
                         QStringList reasons;
                         for (const QSslError &error : errors)
                             reasons << error.errorString();
                         qDebug("certificate of %s refused: %s", qPrintable(reply->url().host()),
                                qPrintable(reasons.join(QStringLiteral("; "))));
                     });
    return network;
}

QList<QSslCertificate> NetworkTls::readCaFile(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (certificates.isEmpty())
        qDebug("no certificate read from the CA file %s", qPrintable(path));
    return certificates;
}

QNetworkRequest BoundedReplyBody::request(const QUrl &url)
{
    QNetworkRequest request(url);
    ContentDecoder::prepare(request, ContentDecoder::Accept::Compressed);
    return request;
}

qint64 BoundedReplyBody::wireLimit() const
{
    // What arrives may be a little longer than what it stands for when it does not compress; any
    // more is not a body of this kind, and is not waited for.
    return limit + limit / 8 + 64 * 1024;
}

void BoundedReplyBody::start(QNetworkReply *reply, QObject *context, std::function<void()> refused)
{
    owner = context;
    refusedLater = std::move(refused);
    body.clear();
    sink = nextSink;
    kept = 0;
    tooLong = false;
    decoding = false;
    received = 0;
    current = reply;
    // Without a bound the network thread keeps filling the reply's buffer at full speed while a
    // refusal waits for its turn in the event loop: a reply without end would pile up gigabytes.
    reply->setReadBufferSize(readBufferBytes);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [this, reply] {
        // A reply that announces more than it may send is refused before any of it arrives.
        if (reply != current || tooLong)
            return;
        const bool coded = ContentDecoder::codingOf(reply->rawHeader("Content-Encoding")) != ContentDecoder::Coding::Identity;
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > (coded ? wireLimit() : limit))
            refuse(reply);
    });
}

// Takes what the reply holds now; false when it had to be refused.
bool BoundedReplyBody::take(QNetworkReply *reply)
{
    if (!decoding) {
        decoding = true;
        if (!decoder.start(ContentDecoder::codingOf(reply->rawHeader("Content-Encoding"))))
            return false;
    }
    const auto keep = [this](const char *data, qint64 size) {
        if (kept + size > limit)
            return false;
        kept += size;
        if (sink)
            return sink(data, size);
        body.append(data, static_cast<int>(size));
        return true;
    };
    char buffer[ContentDecoder::windowBytes];
    while (reply->bytesAvailable() > 0) {
        const qint64 got = reply->read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        received += got;
        if (received > wireLimit() || !decoder.feed(buffer, got, keep))
            return false;
    }
    return true;
}

void BoundedReplyBody::read(QNetworkReply *reply)
{
    if (reply != current || tooLong)
        return;
    if (!take(reply))
        refuse(reply);
}

void BoundedReplyBody::finish(QNetworkReply *reply)
{
    if (reply == current && !tooLong && reply->isReadable()) {
        const bool whole = take(reply) && (reply->error() != QNetworkReply::NoError || decoder.complete());
        if (!whole) {
            tooLong = true;
            body.clear();
            body.squeeze();
        }
    }
    current = nullptr;
}

void BoundedReplyBody::refuse(QNetworkReply *reply)
{
    const bool first = !tooLong;
    tooLong = true;
    body.clear();
    body.squeeze();
    // Told once, on the owner's next turn: a call queued on the owner goes with it.
    if (first && reply == current && owner && refusedLater)
        QMetaObject::invokeMethod(owner, refusedLater, Qt::QueuedConnection);
}
