/*
 * Resolves relative names against one temporary directory and reads, writes and configures files
 * there; the directory goes when the object does, so returned paths are good only during its life.
 */
#include "support/tempbasedir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

TempBaseDir::TempBaseDir() : dir(QDir::tempPath() + QStringLiteral("/vendrel-test-XXXXXX")) {}

QString TempBaseDir::filePath(const QString &relative) const { return QDir(dir.path()).filePath(relative); }

void TempBaseDir::writeConfig(const QMap<QString, QString> &values) const
{
    QSettings settings(filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

QString TempBaseDir::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString full = filePath(relative);
    // Opening a file creates no folders: "a/b.txt" needs "a" made first.
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return full;
}

QByteArray TempBaseDir::readFile(const QString &relative) const
{
    QFile file(filePath(relative));
    // A file that cannot be opened reads as empty, just like one without content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
