#include "core/configuration.h"

#include "platform/network.h"
#include "server/pkgrecords.h"
#include "server/serverapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QUrl>

#include <algorithm>

QString settleBaseDir(const QString &base, bool *missing)
{
    *missing = false;
    if (!base.isEmpty()) {
        const QDir dir(base);
        if (dir.exists())
            return dir.absolutePath();
        *missing = true;
    }
    return QCoreApplication::applicationDirPath();
}

Configuration readConfiguration(const QString &baseDir)
{
    const QDir base(baseDir);
    QSettings settings(base.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    Configuration c;
    c.tokenPath = base.filePath(settings.value(QStringLiteral("server/token"), QStringLiteral("token.tk")).toString());
    c.serverUrl = settings.value(QStringLiteral("server/url"), defaultServerUrl).toString();
    c.databasePath = base.filePath(settings.value(QStringLiteral("local/db"), QStringLiteral("local.db")).toString());
    c.catalogueUrl = ServerApi::catalogueUrl(c.serverUrl);
    c.selfUpdateName = settings.value(QStringLiteral("selfupdate/name"), QStringLiteral("installer")).toString();
    // The installer no longer writes this key, so one left by an older installer may name an
    // older version than the one running: the running program knows its own version best.
    const QString running = QStringLiteral(VENDREL_PROGRAM_VERSION);
    c.selfUpdateVersion = settings.value(QStringLiteral("selfupdate/ver"), running).toString();
    if (PkgVersion::fromString(c.selfUpdateVersion) < PkgVersion::fromString(running))
        c.selfUpdateVersion = running;
    c.tokenText = settings.value(QStringLiteral("token/text")).toString();
    c.tokenPassword = settings.value(QStringLiteral("token/password")).toString();
    bool ok = false;
    const qlonglong seconds = settings.value(QStringLiteral("server/timeout")).toString().toLongLong(&ok);
    // A timer holds at most about 24 days in milliseconds; a longer time-out would wrap around to
    // none at all or to a fraction of a second, so it is taken as the longest one a timer holds.
    c.timeoutSeconds = ok && seconds > 0 ? int(std::min<qlonglong>(seconds, NetworkTimeout::maxSeconds))
                                         : NetworkTimeout::defaultSeconds;
    const QString caFile = settings.value(QStringLiteral("server/cafile")).toString();
    c.caFile = caFile.isEmpty() ? QString() : base.filePath(caFile);
    // Written without quotes, a list separated by commas reaches the settings class as a list.
    c.publicKeys = settings.value(QStringLiteral("server/publickey")).toStringList().join(QLatin1Char(','));
    // A path with a comma in it arrives the same way.
    const QString logFile = settings.value(QStringLiteral("log/file")).toStringList().join(QLatin1Char(','));
    c.logPath = logFile.isEmpty() ? QString() : base.filePath(logFile);
    return c;
}

bool isUsableServerUrl(const QString &url)
{
    // Only the web: any other scheme the network library knows (a local file, ftp) would either
    // read from somewhere that is no package server or wait for ever, ignoring the time-out.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !parsed.host().isEmpty();
}
