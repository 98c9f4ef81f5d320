/*
 * Settles the base folder and reads its config.ini into a Configuration, filling in defaults for
 * absent keys where there are any. Relative paths in the file are resolved against that same
 * folder, not the working directory.
 */
#include "app/configuration.h"

#include "platform/network.h"
#include "server/serverapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

QString settleBaseDir(const QString &base, bool *missing)
{
    *missing = false;
    // An empty base falls through to the program's folder without setting missing; only a named
    // folder that does not exist sets it.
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
    // filePath() leaves an absolute path unchanged, so the setting may also point outside the
    // base.
    c.tokenPath = base.filePath(settings.value(QStringLiteral("server/token"), QStringLiteral("token.tk")).toString());
    c.serverUrl = settings.value(QStringLiteral("server/url"), defaultServerUrl).toString();
    c.databasePath = base.filePath(settings.value(QStringLiteral("local/db"), QStringLiteral("local.db")).toString());
    c.catalogueUrl = ServerApi::catalogueUrl(c.serverUrl);
    c.selfUpdateName = settings.value(QStringLiteral("selfupdate/name"), QStringLiteral("installer")).toString();
    c.selfUpdateVersion = settings.value(QStringLiteral("selfupdate/ver"), QStringLiteral(VENDREL_PROGRAM_VERSION)).toString();
    c.tokenText = settings.value(QStringLiteral("token/text")).toString();
    c.tokenPassword = settings.value(QStringLiteral("token/password")).toString();
    bool ok = false;
    // Text such as "30s" or an absent key leaves ok false, and so gets the default, as do 0 and
    // negative numbers.
    const int seconds = settings.value(QStringLiteral("server/timeout")).toString().toInt(&ok);
    c.timeoutSeconds = ok && seconds > 0 ? seconds : NetworkTimeout::defaultSeconds;
    const QString caFile = settings.value(QStringLiteral("server/cafile")).toString();
    // Joining an empty name would give the base folder itself, so empty stays empty.
    c.caFile = caFile.isEmpty() ? QString() : base.filePath(caFile);
    return c;
}
