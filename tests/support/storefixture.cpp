/*
 * Seeds and reads SQLite store files. Each public function hands a lambda to withConnection, which
 * opens a connection under a unique name, runs the lambda on it and unregisters it again. Results
 * leave through locals the lambda captures, and two calls share nothing but the database file.
 */
#include "support/storefixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>

namespace {

template<typename Work>
void withConnection(const QString &dbPath, Work work)
{
    const QString name = QStringLiteral("fixture-") + QUuid::createUuid().toString();
    {
        // The handle lives in an inner block so that it is gone before removeDatabase, which
        // expects no handle or query of the connection to remain; the queries are locals of the
        // lambda and end sooner still.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        db.open();
        work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

namespace StoreFixture {

void seedPackage(const QString &dbPath, const QString &name, const QString &version, int vid, const QString &run,
                 const QList<SeedFile> &files, const QString &readme)
{
    withConnection(dbPath, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.exec("CREATE TABLE IF NOT EXISTS pkgs(id INTEGER PRIMARY KEY, name VARCHAR UNIQUE, run VARCHAR, "
               "readme VARCHAR, version VARCHAR, vreadme VARCHAR, vid INTEGER)");
        q.exec("CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY, vid INTEGER, fid INTEGER, path VARCHAR, "
               "checksum VARCHAR, UNIQUE (vid, fid))");
        q.prepare("INSERT INTO pkgs(name,run,readme,version,vreadme,vid) VALUES(?,?,?,?,?,?)");
        // Values are bound by position, so these calls must keep the order of the column list.
        q.addBindValue(name);
        q.addBindValue(run);
        q.addBindValue(readme);
        q.addBindValue(version);
        q.addBindValue(QString());
        q.addBindValue(vid);
        q.exec();
        for (const SeedFile &f : files) {
            q.prepare("INSERT INTO files(vid,fid,path,checksum) VALUES(?,?,?,?)");
            q.addBindValue(vid);
            q.addBindValue(f.fid);
            q.addBindValue(f.path);
            q.addBindValue(f.checksum);
            q.exec();
        }
    });
}

QList<QStringList> rows(const QString &dbPath, const QString &sql)
{
    QList<QStringList> result;
    withConnection(dbPath, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.exec(sql);
        // A statement that fails has no rows to step through, so it gives the same empty list as
        // one that matches nothing.
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i).toString();
            result << row;
        }
    });
    return result;
}

bool exec(const QString &dbPath, const QString &sql)
{
    bool ok = false;
    withConnection(dbPath, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        // True means that the SQL ran, even if it touched no row.
        ok = q.exec(sql);
    });
    return ok;
}

} // namespace StoreFixture
