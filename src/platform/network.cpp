#include "platform/network.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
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
