#include "support/testproxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

TestProxy::TestProxy()
{
#ifdef Q_OS_WIN
    const QString given = qEnvironmentVariable("VENDREL_TEST_PROXY");
    logFile = qEnvironmentVariable("VENDREL_TEST_PROXY_LOG");
    port = quint16(given.section(QLatin1Char(':'), 1).toUInt());
    if (!port)
        failure = QStringLiteral("VENDREL_TEST_PROXY is not set: scripts/test-windows runs the proxy beside the suite");
#else
    // Another program may take the port between the probe and the proxy's bind; a few tries settle it.
    for (int attempt = 0; attempt < 5 && !port; ++attempt) {
        const quint16 candidate = freePort();
        if (candidate && startOnce(candidate))
            port = candidate;
    }
#endif
}

TestProxy::~TestProxy()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
}

bool TestProxy::startOnce(quint16 candidate)
{
    logFile = dir.filePath(QStringLiteral("tinyproxy.log"));
    QFile config(dir.filePath(QStringLiteral("tinyproxy.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        failure = config.errorString();
        return false;
    }
    config.write("Port " + QByteArray::number(candidate) + "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\n"
                 "MaxClients 20\nLogLevel Connect\nLogFile \"" + QFile::encodeName(logFile) + "\"\n");
    config.close();
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), config.fileName()});
    if (!process.waitForStarted(10000)) {
        failure = QStringLiteral("tinyproxy did not start (scripts/setup installs it): ") + process.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, candidate);
        if (probe.waitForConnected(200))
            return true;
        process.waitForFinished(50);
    }
    failure = QStringLiteral("tinyproxy did not listen on port %1: %2").arg(candidate).arg(QString::fromLocal8Bit(process.readAll()));
    process.kill();
    process.waitForFinished(10000);
    return false;
}

QString TestProxy::loopbackName()
{
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty() || name.startsWith(QLatin1String("localhost"), Qt::CaseInsensitive))
        return QString();
    const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
    if (addresses.isEmpty())
        return QString();
    for (const QHostAddress &address : addresses) {
        if (address != QHostAddress(QHostAddress::LocalHost))
            return QString();
    }
    return name;
}

QByteArray TestProxy::log() const
{
    QFile file(logFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
