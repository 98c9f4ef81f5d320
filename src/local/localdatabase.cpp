#include "local/localdatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

const char *const createPkgs = "CREATE TABLE pkgs(id INTEGER PRIMARY KEY, name VARCHAR UNIQUE, run VARCHAR, "
                               "readme VARCHAR, version VARCHAR, vreadme VARCHAR, vid INTEGER)";
const char *const createFiles = "CREATE TABLE files(id INTEGER PRIMARY KEY, vid INTEGER, fid INTEGER, path VARCHAR, "
                                "checksum VARCHAR, UNIQUE (vid, fid))";

QSqlDatabase connection() { return QSqlDatabase::database(QSqlDatabase::defaultConnection, false); }

// Statements on a connection that never opened would fail anyway; checking first keeps the toolkit
// from printing a warning for each of them.
bool isOpen() { return connection().isOpen(); }

bool containsNoCase(const QStringList &names, const QString &name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

// Runs the statement chosen after a lookup: false when it cannot be prepared or fails.
bool prepareAndExec(QSqlQuery &query, const QString &statement, const QVariantList &values)
{
    if (!query.prepare(statement))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

LocalDatabase::LocalDatabase(const QString &path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(path);
    // Another copy of the program may hold a write lock for a moment; wait for it instead of
    // losing the statement.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
}

LocalDatabase::~LocalDatabase()
{
    {
        QSqlDatabase db = connection();
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
}

bool LocalDatabase::open()
{
    QSqlDatabase db = connection();
    return db.open();
}

bool LocalDatabase::createTables()
{
    if (!isOpen())
        return false;
    const QStringList tables = connection().tables(QSql::Tables);
    const bool hasPkgs = containsNoCase(tables, QStringLiteral("pkgs"));
    const bool hasFiles = containsNoCase(tables, QStringLiteral("files"));
    if (hasPkgs && hasFiles)
        return true;
    // Each missing table is created on its own: a file that lost one table would otherwise stay
    // unable to record anything for good.
    if (!hasPkgs) {
        QSqlQuery query(connection());
        if (!query.exec(QLatin1String(createPkgs)))
            return false;
    }
    if (!hasFiles) {
        QSqlQuery query(connection());
        if (!query.exec(QLatin1String(createFiles)))
            return false;
    }
    return true;
}

void LocalDatabase::loadPackages(LocalPackageList &packages)
{
    if (!isOpen())
        return;
    LocalPackageList loaded;
    {
        QSqlQuery query(connection());
        if (!query.exec(QStringLiteral("SELECT name, readme, version, vreadme, vid, run FROM pkgs")))
            return;
        while (query.next()) {
            auto package = std::make_shared<LocalPackage>();
            package->name = query.value(0).toString();
            package->readme = query.value(1).toString();
            package->version = query.value(2).toString();
            package->vreadme = query.value(3).toString();
            package->vid = query.value(4).toInt();
            package->run = query.value(5).toString();
            loaded.push_back(package);
        }
    }
    for (const auto &package : loaded) {
        QSqlQuery query(connection());
        if (!query.prepare(QStringLiteral("SELECT fid, path, checksum FROM files WHERE vid=?")))
            return;
        query.addBindValue(package->vid);
        if (!query.exec())
            return;
        while (query.next()) {
            auto file = std::make_shared<LocalFile>();
            file->vid = package->vid;
            file->fid = query.value(0).toInt();
            file->path = query.value(1).toString();
            file->checksum = query.value(2).toString();
            package->files.push_back(file);
        }
    }
    packages.insert(packages.end(), loaded.begin(), loaded.end());
}

bool LocalDatabase::savePackage(const QString &name, const QString &run, const QString &readme,
                                const QString &version, const QString &vreadme, int vid)
{
    if (!isOpen())
        return false;
    bool exists = false;
    {
        QSqlQuery lookup(connection());
        if (!prepareAndExec(lookup, QStringLiteral("SELECT id FROM pkgs WHERE name = ?"), {name}))
            return false;
        exists = lookup.next();
    }
    QSqlQuery query(connection());
    if (exists)
        return prepareAndExec(query,
                              QStringLiteral("UPDATE pkgs SET run=?, readme=?, version=?, vreadme=?, vid=? WHERE name=?"),
                              {run, readme, version, vreadme, vid, name});
    return prepareAndExec(query,
                          QStringLiteral("INSERT INTO pkgs(name,run,readme,version,vreadme,vid) VALUES(?,?,?,?,?,?)"),
                          {name, run, readme, version, vreadme, vid});
}

bool LocalDatabase::saveFile(int vid, int fid, const QString &path, const QString &checksum)
{
    if (!isOpen())
        return false;
    bool exists = false;
    {
        QSqlQuery lookup(connection());
        if (!prepareAndExec(lookup, QStringLiteral("SELECT id FROM files WHERE vid=? AND fid=?"), {vid, fid}))
            return false;
        exists = lookup.next();
    }
    QSqlQuery query(connection());
    if (exists)
        return prepareAndExec(query, QStringLiteral("UPDATE files SET path=?, checksum=? WHERE vid=? AND fid=?"),
                              {path, checksum, vid, fid});
    return prepareAndExec(query, QStringLiteral("INSERT INTO files(vid,fid,path,checksum) VALUES(?,?,?,?)"),
                          {vid, fid, path, checksum});
}

bool LocalDatabase::deletePackage(const QString &name)
{
    if (!isOpen())
        return false;
    QSqlQuery query(connection());
    return prepareAndExec(query, QStringLiteral("DELETE FROM pkgs WHERE name=?"), {name});
}

bool LocalDatabase::transaction() { return connection().transaction(); }

bool LocalDatabase::commit() { return connection().commit(); }

void LocalDatabase::rollback() { connection().rollback(); }
