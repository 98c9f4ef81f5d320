#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Plain SQL on a store file, through a connection of its own: tests prepare and inspect the
// database without going through the code under test.
namespace StoreFixture {

struct SeedFile {
    int fid;
    QString path;
    QString checksum;
};

// Creates the two tables when missing and inserts one package row with its file rows.
void seedPackage(const QString &dbPath, const QString &name, const QString &version, int vid,
                 const QString &run = QString(), const QList<SeedFile> &files = {}, const QString &readme = QString());

// Every row of `sql`, each column as text.
QList<QStringList> rows(const QString &dbPath, const QString &sql);

// Runs one statement that changes the store; true when it ran.
bool exec(const QString &dbPath, const QString &sql);

} // namespace StoreFixture
