#include "platform/network.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>

namespace {
int timeoutMs = NetworkTimeout::defaultSeconds * 1000;
}

void NetworkTimeout::setSeconds(int seconds) { timeoutMs = (seconds > 0 ? seconds : defaultSeconds) * 1000; }

void NetworkTimeout::setMilliseconds(int milliseconds)
{
    timeoutMs = milliseconds > 0 ? milliseconds : defaultSeconds * 1000;
}

int NetworkTimeout::milliseconds() { return timeoutMs; }

void NetworkTimeout::apply(QNetworkAccessManager &network)
{
    network.setTransferTimeout(milliseconds());
    // The user sees "network error"; why the certificate was refused is only for whoever
    // diagnoses it. The texts are the toolkit's fixed descriptions, nothing the server chose.
    QObject::connect(&network, &QNetworkAccessManager::sslErrors, &network,
                     [](QNetworkReply *reply, const QList<QSslError> &errors) {
                         QStringList reasons;
                         for (const QSslError &error : errors)
                             reasons << error.errorString();
                         qDebug("certificate of %s refused: %s", qPrintable(reply->url().host()),
                                qPrintable(reasons.join(QStringLiteral("; "))));
                     });
}

bool NetworkTls::addCaFile(const QString &path)
{
    if (path.isEmpty())
        return true;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (certificates.isEmpty()) {
        qDebug("no certificate read from the CA file %s", qPrintable(path));
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Setting the list replaces the system's authorities that would otherwise be loaded on
    // demand, so they are named explicitly to stay trusted.
    QList<QSslCertificate> authorities = configuration.caCertificates();
    if (authorities.isEmpty())
        authorities = QSslConfiguration::systemCaCertificates();
    configuration.setCaCertificates(authorities + certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

void BoundedReplyBody::start(QNetworkReply *reply, QObject *context)
{
    body.clear();
    tooLong = false;
    current = reply;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [this, reply] {
        // A reply that announces more than it may send is refused before any of it arrives.
        if (reply == current && !tooLong && reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limit)
            refuse(reply);
    });
}

void BoundedReplyBody::read(QNetworkReply *reply)
{
    if (reply != current || tooLong)
        return;
    if (body.size() + reply->bytesAvailable() > limit) {
        refuse(reply);
        return;
    }
    body.append(reply->readAll());
}

void BoundedReplyBody::finish(QNetworkReply *reply)
{
    if (reply == current && !tooLong && reply->isReadable()) {
        if (body.size() + reply->bytesAvailable() > limit) {
            tooLong = true;
            body.clear();
            body.squeeze();
        } else {
            body.append(reply->readAll());
        }
    }
    current = nullptr;
}

void BoundedReplyBody::refuse(QNetworkReply *reply)
{
    tooLong = true;
    body.clear();
    body.squeeze();
    QPointer<QNetworkReply> refused(reply);
    QMetaObject::invokeMethod(reply, [this, refused] {
        if (refused && refused == current)
            refused->abort(); // finishes the reply, whose owner then reports it
    }, Qt::QueuedConnection);
}
