#include "local/localdatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QHash>
#include <QStringList>
#include <QVariant>

namespace {

const char *const createPkgs = "CREATE TABLE pkgs(id INTEGER PRIMARY KEY, name VARCHAR UNIQUE, run VARCHAR, "
                               "readme VARCHAR, version VARCHAR, vreadme VARCHAR, vid INTEGER)";
const char *const createFiles = "CREATE TABLE files(id INTEGER PRIMARY KEY, vid INTEGER, fid INTEGER, path VARCHAR, "
                                "checksum VARCHAR, UNIQUE (vid, fid))";

// Every file of every package's version, joined to its package row (a package without a version id
// takes the files of version 0, as a lookup by its id read as a number would), in package row order.
const char *const filesOfPackages = "SELECT pkgs.id, files.fid, files.path, files.checksum FROM pkgs "
                                    "JOIN files ON files.vid = IFNULL(pkgs.vid, 0) ORDER BY pkgs.id, files.fid";

QSqlDatabase connection() { return QSqlDatabase::database(QSqlDatabase::defaultConnection, false); }

// Statements on a connection that never opened would fail anyway; checking first keeps QSqlQuery
// from printing a warning for each of them.
bool isOpen() { return connection().isOpen(); }

bool containsNoCase(const QStringList &names, const QString &name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

// Why the last statement that failed did, for whoever has to say why a recording failed.
QString lastFailure;

bool failed(const QSqlError &error)
{
    lastFailure = error.text();
    return false;
}

// Open; otherwise false with the reason kept for lastError.
bool readable()
{
    if (isOpen())
        return true;
    const QSqlError error = connection().lastError();
    lastFailure = error.isValid() ? error.text() : QStringLiteral("the database is not open");
    return false;
}

// Runs the statement chosen after a lookup: false when it cannot be prepared or fails.
bool prepareAndExec(QSqlQuery &query, const QString &statement, const QVariantList &values)
{
    if (!query.prepare(statement))
        return failed(query.lastError());
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec() || failed(query.lastError());
}

} // namespace

LocalDatabase::LocalDatabase(const QString &path) : file(path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(path);
    // Another program may hold the store for a moment; reads and writes alike wait for it instead
    // of failing at once.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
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
        // Package rows whose file records are gone can no longer say which files are in place:
        // kept, they would count as installed and intact for good, with nothing to verify. Forgetting
        // them makes the next update download their files again.
        if (hasPkgs && !query.exec(QStringLiteral("DELETE FROM pkgs")))
            return false;
    }
    return true;
}

namespace {

// The package rows in row order, each without files, and their row ids beside them.
bool readPackageRows(LocalPackageList &loaded, std::vector<qlonglong> &rowIds)
{
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT name, readme, version, vreadme, vid, run, id FROM pkgs ORDER BY id")))
        return failed(query.lastError());
    while (query.next()) {
        auto package = std::make_shared<LocalPackage>();
        package->name = query.value(0).toString();
        package->readme = query.value(1).toString();
        package->version = query.value(2).toString();
        package->vreadme = query.value(3).toString();
        package->vid = query.value(4).toInt();
        package->run = query.value(5).toString();
        rowIds.push_back(query.value(6).toLongLong());
        loaded.push_back(std::move(package));
    }
    if (query.lastError().isValid())
        return failed(query.lastError());
    return true;
}

std::shared_ptr<LocalFile> fileOf(const LocalPackage &package, const QSqlQuery &query, int first)
{
    auto file = std::make_shared<LocalFile>();
    file->vid = package.vid;
    file->fid = query.value(first).toInt();
    file->path = query.value(first + 1).toString();
    file->checksum = query.value(first + 2).toString();
    return file;
}

} // namespace

bool LocalDatabase::loadPackages(LocalPackageList &packages)
{
    if (!readable())
        return false;
    // Two passes in row order instead of one files query per package: the packages, then the files
    // of all of them (filesOfPackages). Both are ordered by the package row, so the files are handed
    // out by walking the two results side by side.
    LocalPackageList loaded;
    std::vector<qlonglong> rowIds;
    if (!readPackageRows(loaded, rowIds))
        return false;
    {
        QSqlQuery query(connection());
        query.setForwardOnly(true);
        if (!query.exec(QLatin1String(filesOfPackages)))
            return failed(query.lastError());
        size_t current = 0;
        while (query.next()) {
            const qlonglong rowId = query.value(0).toLongLong();
            while (current < rowIds.size() && rowIds[current] < rowId)
                ++current;
            // A package row added after the first pass is not part of this load.
            if (current == rowIds.size() || rowIds[current] != rowId)
                continue;
            LocalPackage &package = *loaded[current];
            package.files.push_back(fileOf(package, query, 1));
        }
        if (query.lastError().isValid())
            return failed(query.lastError());
    }
    packages.insert(packages.end(), loaded.begin(), loaded.end());
    return true;
}

bool LocalDatabase::loadPackageRows(LocalPackageList &packages)
{
    if (!readable())
        return false;
    LocalPackageList loaded;
    std::vector<qlonglong> rowIds;
    if (!readPackageRows(loaded, rowIds))
        return false;
    packages.insert(packages.end(), loaded.begin(), loaded.end());
    return true;
}

bool LocalDatabase::loadFiles(const LocalPackageList &packages)
{
    if (!readable())
        return false;
    // The files loadPackages joins to a package's row, for that one row (names are unique).
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT files.fid, files.path, files.checksum FROM pkgs JOIN files ON files.vid = "
                                      "IFNULL(pkgs.vid, 0) WHERE pkgs.name = ? ORDER BY files.fid")))
        return failed(query.lastError());
    QHash<LocalPackage *, std::vector<std::shared_ptr<LocalFile>>> found;
    for (const auto &package : packages) {
        if (found.contains(package.get()))
            continue;
        std::vector<std::shared_ptr<LocalFile>> &files = found[package.get()];
        query.bindValue(0, package->name);
        if (!query.exec())
            return failed(query.lastError());
        while (query.next())
            files.push_back(fileOf(*package, query, 0));
        if (query.lastError().isValid())
            return failed(query.lastError());
    }
    for (auto it = found.begin(); it != found.end(); ++it)
        it.key()->files = std::move(it.value());
    return true;
}

bool LocalDatabase::loadPackageNames(QStringList &names)
{
    if (!readable())
        return false;
    // The file rows are not read, but a store whose file rows cannot be read at all is unreadable
    // here too, as it is for loadPackages.
    {
        QSqlQuery files(connection());
        if (!files.prepare(QLatin1String(filesOfPackages)))
            return failed(files.lastError());
    }
    QStringList loaded;
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT name FROM pkgs ORDER BY id")))
        return failed(query.lastError());
    while (query.next())
        loaded << query.value(0).toString();
    if (query.lastError().isValid())
        return failed(query.lastError());
    names << loaded;
    return true;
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

bool LocalDatabase::transaction()
{
    if (!isOpen()) {
        lastFailure = connection().lastError().text();
        return false;
    }
    // Another copy of the program may be recording at the same moment. Taking the write lock at
    // the start makes this one wait for the other (the busy time-out) instead of both reading
    // first and then each finding the other in its way, which fails one of them at once.
    QSqlQuery begin(connection());
    return begin.exec(QStringLiteral("BEGIN IMMEDIATE")) || failed(begin.lastError());
}

bool LocalDatabase::commit()
{
    QSqlQuery end(connection());
    return end.exec(QStringLiteral("COMMIT")) || failed(end.lastError());
}

QString LocalDatabase::lastError() const { return lastFailure; }

void LocalDatabase::rollback()
{
    QSqlQuery end(connection());
    end.exec(QStringLiteral("ROLLBACK"));
}
