#pragma once

#include <QString>

// The server the program talks to when config.ini names none: a repository on this computer, the
// address a development repository (tools/vendrel-repo) is usually started on. Deployments set
// server/url.
inline const QString defaultServerUrl = QStringLiteral("http://127.0.0.1:8080");

// The values read once from config.ini in the base directory.
struct Configuration {
    QString tokenPath;
    QString serverUrl;
    QString databasePath;
    QString catalogueUrl;
    QString selfUpdateName;
    QString selfUpdateVersion;
    // The default access token; empty when not configured.
    QString tokenText;
    QString tokenPassword;
    int timeoutSeconds = 30;
    // A PEM file of private certificate authorities trusted for HTTPS besides the system's; empty
    // when not configured.
    QString caFile;
    // server/publickey as written: the vendor's catalogue keys, separated by commas; empty when
    // not configured (see CatalogueTrust).
    QString publicKeys;
    // The run's log (log/file), joined to the base directory; empty: no log.
    QString logPath;
};

// The base directory for the value of the option "base": an existing directory's absolute path, or
// the executable's directory. `missing` is set when a non-empty value names no directory.
QString settleBaseDir(const QString &base, bool *missing);

Configuration readConfiguration(const QString &baseDir);

// Whether server/url is an address the program can fetch from: http or https, with a host.
bool isUsableServerUrl(const QString &url);
