#include "nginxprocess.h"

#include "benchdata.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUrl>

namespace BenchData {

namespace {

int freePort()
{
    // Port 0 lets the system choose an unused port. The probe closes on return, so the number is
    // free for nginx but no longer reserved; 0 means that the probe could not listen.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

NginxProcess::~NginxProcess() { stop(); }

QString NginxProcess::executable()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    // An ordinary user's PATH often lacks the sbin folders, so they are searched as a second step.
    return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"),
                                                                                      QStringLiteral("/sbin")})
                           : found;
}

QString NginxProcess::configTemplate() { return QStringLiteral(VENDREL_DEPLOY_DIR "/nginx/vendrel.conf"); }

QString NginxProcess::accessLogPath() const { return QDir(prefixDir).filePath(QStringLiteral("logs/access.log")); }

QByteArray NginxProcess::accessLog() const
{
    QFile file(accessLogPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray NginxProcess::accessDigest(const QByteArray &token, const QByteArray &password, const QByteArray &secret)
{
    return QCryptographicHash::hash(token + ':' + password + ' ' + secret, QCryptographicHash::Md5)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString NginxProcess::start(const QString &prefix, const QStringList &apiServers, const QString &tree,
                            const QByteArray &secret, int timeoutMs)
{
    QFile templateFile(configTemplate());
    if (!templateFile.open(QIODevice::ReadOnly)) {
        stop();
        failure = QStringLiteral("%1 cannot be read").arg(configTemplate());
        return QString();
    }
    QDir dir(prefix);
    QFile secretConf(dir.filePath(QStringLiteral("secret.conf")));
    const QByteArray secrets = "set $vendrel_link_secret \"" + secret + "\";\nset $vendrel_access_md5 \"" +
                               accessDigest(token, password, secret) + "\";\n";
    if (!secretConf.open(QIODevice::WriteOnly) || secretConf.write(secrets) != secrets.size()) {
        stop();
        failure = QStringLiteral("cannot write %1").arg(secretConf.fileName());
        return QString();
    }
    secretConf.close();
    QByteArray servers;
    for (const QString &server : apiServers)
        servers += QByteArray(servers.isEmpty() ? "" : " ") + "server " + server.toLatin1() + " max_fails=1 fail_timeout=10s;";
    QByteArray config = templateFile.readAll();
    config.replace("@API_SERVERS@", servers)
        .replace("@TREE@", QFileInfo(tree).absoluteFilePath().toUtf8())
        .replace("@SECRET_CONF@", QFileInfo(secretConf).absoluteFilePath().toUtf8());
    return startWith(prefix, config, timeoutMs);
}

QString NginxProcess::startWith(const QString &prefix, const QByteArray &config, int timeoutMs)
{
    stop();
    serverUrl.clear();
    failure.clear();
    refused = false;
    prefixDir = prefix;
    if (executable().isEmpty()) {
        failure = QStringLiteral("nginx is not installed");
        return QString();
    }
    QDir dir(prefix);
    dir.mkpath(QStringLiteral("logs"));
    dir.mkpath(QStringLiteral("temp"));

    // Another program may take the port between the probe and nginx's bind; a few tries settle it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = freePort();
        QByteArray text = config;
        text.replace("@LISTEN@", "127.0.0.1:" + QByteArray::number(port));
        QFile conf(dir.filePath(QStringLiteral("nginx.conf")));
        if (!conf.open(QIODevice::WriteOnly) || conf.write(text) != text.size()) {
            failure = QStringLiteral("cannot write %1").arg(conf.fileName());
            return QString();
        }
        conf.close();
        if (attempt == 0 && !configAccepted(timeoutMs))
            return QString();
        if (startOnce(port, timeoutMs)) {
            serverUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
            return serverUrl;
        }
    }
    return QString();
}

bool NginxProcess::configAccepted(int timeoutMs)
{
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(executable(), {QStringLiteral("-t"), QStringLiteral("-q"), QStringLiteral("-p"), prefixDir + QLatin1Char('/'),
                               QStringLiteral("-c"), QDir(prefixDir).filePath(QStringLiteral("nginx.conf")),
                               QStringLiteral("-e"), QStringLiteral("stderr")});
    // No verdict was reached here, so refused stays false.
    if (!check.waitForFinished(timeoutMs)) {
        failure = QStringLiteral("nginx -t did not end");
        return false;
    }
    if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0)
        return true;
    refused = true;
    failure = QStringLiteral("nginx refuses the configuration: %1").arg(QString::fromLocal8Bit(check.readAll()).trimmed());
    return false;
}

bool NginxProcess::startOnce(int port, int timeoutMs)
{
    const QString pidFile = QDir(prefixDir).filePath(QStringLiteral("logs/nginx.pid"));
    // A pid file left by an earlier run would pass for the sign that this one is ready. It is
    // removed before the watcher is set up and nginx starts, so the next one to appear belongs to
    // this run.
    QFile::remove(pidFile);
    QFileSystemWatcher watcher({QDir(prefixDir).filePath(QStringLiteral("logs"))});
    QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);
    proc.setProcessChannelMode(QProcess::MergedChannels);
    // "daemon off;" keeps nginx in the foreground as the direct child, so that proc follows its
    // state and stop() reaches it.
    proc.start(executable(), {QStringLiteral("-p"), prefixDir + QLatin1Char('/'), QStringLiteral("-c"),
                              QDir(prefixDir).filePath(QStringLiteral("nginx.conf")), QStringLiteral("-e"),
                              QStringLiteral("stderr"), QStringLiteral("-g"), QStringLiteral("daemon off;")});
    if (!proc.waitForStarted(timeoutMs)) {
        failure = QStringLiteral("nginx did not start: %1").arg(proc.errorString());
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    // The wait ends on a change in logs/ or after 200 ms at most, so an nginx that exits without
    // touching the folder is noticed too. Waiting runs the event loop, which delivers the
    // watcher's signal.
    while (!QFile::exists(pidFile) && proc.state() == QProcess::Running && !deadline.hasExpired())
        changed.wait(static_cast<int>(qBound<qint64>(1, deadline.remainingTime(), 200)));
    // The pid file alone is not enough: nginx may have written it and ended since.
    if (QFile::exists(pidFile) && proc.state() == QProcess::Running)
        return true;
    // The output is collected before stop() so that nginx's own words can go into the message.
    const QByteArray said = proc.readAll();
    stop();
    failure = QStringLiteral("nginx did not start on port %1: %2").arg(port).arg(QString::fromLocal8Bit(said).trimmed());
    return false;
}

void NginxProcess::stop() { stopProcess(proc); }

bool NginxProcess::restart(int timeoutMs)
{
    stop();
    failure.clear();
    return !serverUrl.isEmpty() && startOnce(QUrl(serverUrl).port(), timeoutMs);
}

} // namespace BenchData
