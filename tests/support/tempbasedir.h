#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

// A fresh base directory for one test, removed afterwards.
class TempBaseDir
{
public:
    TempBaseDir();
    QString path() const { return dir.path(); }
    QString filePath(const QString &relative) const;
    // Writes config.ini with the given "section/key" = value pairs.
    void writeConfig(const QMap<QString, QString> &values) const;
    // Writes a file (creating its folders) and returns its full path.
    QString writeFile(const QString &relative, const QByteArray &content) const;
    QByteArray readFile(const QString &relative) const;

private:
    QTemporaryDir dir;
};
