#pragma once

#include "support/httptestserver.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QMetaType>
#include <QString>

// A package server for one test, served by an HttpTestServer: the catalogue (for any token and
// password), the token verification (download token "dl") and every file, compressed.
class FakeRepository
{
public:
    struct File {
        QString path;
        QByteArray content;
    };
    struct Version {
        QString ver;
        QString run;
        QList<File> files;
        QList<QPair<QString, QString>> deps; // name, operator text
    };
    struct Package {
        QString name;
        QString readme;
        QList<Version> versions;
    };

    FakeRepository(HttpTestServer &server, const QList<Package> &packages);

    // Replaces the catalogue served from now on.
    void publish(const QList<Package> &packages);

    // The ids given to a version and its files: version ids count up from 100 in catalogue
    // order, file ids from 1 within each version.
    int versionId(const QString &name, const QString &ver) const;
    QString filePath(const QString &name, const QString &ver, int fileIndex) const; // "/pkg/api/get/v/f"

    // The paths of file requests the server received, in order.
    QStringList fileRequests() const;

    static QByteArray catalogueBody(const QJsonArray &data, int code = 0);

private:
    HttpTestServer &server;
    QList<Package> packages;
};

Q_DECLARE_METATYPE(FakeRepository::Package)
Q_DECLARE_METATYPE(QList<FakeRepository::Package>)
