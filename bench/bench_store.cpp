// Loading the installed packages from local.db against Python's sqlite3 reading the same rows into
// objects. The database is generated at run time: 10 000 packages of 10 files each by default.
// Usage: bench_store [packages, default 10000] [files per package, default 10]

#include "benchdata.h"
#include "benchlib.h"
#include "local/localdatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Reads packages first and indexes them by row id, then attaches each file through a join on vid.
// The clock starts after the imports, so interpreter startup is not counted, but connecting is. It
// prints milliseconds, packages and files, separated by spaces.
const char *const reference = R"(
import sqlite3, sys, time

class Package:
    __slots__ = ('name', 'run', 'readme', 'version', 'vreadme', 'vid', 'files')

class File:
    __slots__ = ('vid', 'fid', 'path', 'checksum')

start = time.perf_counter()
db = sqlite3.connect(sys.argv[1])
packages = []
by_row = {}
for row, name, readme, version, vreadme, vid, run in db.execute(
        'SELECT id, name, readme, version, vreadme, vid, run FROM pkgs'):
    p = Package()
    p.name, p.readme, p.version, p.vreadme, p.vid, p.run, p.files = name, readme, version, vreadme, vid, run, []
    packages.append(p)
    by_row[row] = p
for row, fid, path, checksum in db.execute(
        'SELECT pkgs.id, files.fid, files.path, files.checksum FROM pkgs JOIN files ON files.vid = pkgs.vid'):
    p = by_row[row]
    f = File()
    f.vid, f.fid, f.path, f.checksum = p.vid, fid, path, checksum
    p.files.append(f)
print((time.perf_counter() - start) * 1000, len(packages), sum(len(p.files) for p in packages))
)";

// Every step is guarded by ok, so the first failure skips all that follow and is returned once the
// connection has been closed and removed.
bool generate(const QString &path, int packages, int filesPerPackage)
{
    bool ok = true;
    {
        // The connection has a name of its own and so stays apart from the default one. The
        // enclosing block destroys this handle and the queries before removeDatabase, which
        // requires that nothing uses the connection any more.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("generate"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        ok = ok
             && query.exec(QStringLiteral("CREATE TABLE pkgs(id INTEGER PRIMARY KEY, name VARCHAR UNIQUE, run VARCHAR, "
                                          "readme VARCHAR, version VARCHAR, vreadme VARCHAR, vid INTEGER)"))
             && query.exec(QStringLiteral("CREATE TABLE files(id INTEGER PRIMARY KEY, vid INTEGER, fid INTEGER, "
                                          "path VARCHAR, checksum VARCHAR, UNIQUE (vid, fid))"))
             && db.transaction();
        // Each statement is prepared once and executed for many rows, with values bound by
        // position in the order of the column list. All rows go into a single transaction;
        // otherwise SQLite would commit each of the default 110000 inserts on its own.
        QSqlQuery package(db);
        QSqlQuery file(db);
        ok = ok && package.prepare(QStringLiteral("INSERT INTO pkgs(name,run,readme,version,vreadme,vid) VALUES(?,?,?,?,?,?)"))
             && file.prepare(QStringLiteral("INSERT INTO files(vid,fid,path,checksum) VALUES(?,?,?,?)"));
        // Packages are inserted in an order unrelated to their version ids, as installs happen.
        for (int p = 0; ok && p < packages; ++p) {
            // With 10000 packages, p = 0, 1, 2 gives the ids 1, 7920, 5839. As 7919 is prime, each
            // id from 1 to packages occurs once unless packages is a multiple of 7919. Files
            // belong to a package through this id, so a repeated one would violate UNIQUE (vid,
            // fid).
            const int vid = (p * 7919) % packages + 1;
            const QString name = QStringLiteral("package%1").arg(p);
            package.addBindValue(name);
            package.addBindValue(name + QStringLiteral("/bin/") + name + QStringLiteral(".exe"));
            package.addBindValue(QStringLiteral("The package %1, as its vendor describes it.").arg(name));
            package.addBindValue(QStringLiteral("1.%1.0").arg(p % 50));
            package.addBindValue(QStringLiteral("Changes of this version"));
            package.addBindValue(vid);
            ok = package.exec();
            for (int f = 0; ok && f < filesPerPackage; ++f) {
                file.addBindValue(vid);
                // File ids start again at 1 in each package; only the pair with vid has to be
                // unique.
                file.addBindValue(f + 1);
                file.addBindValue(name + QStringLiteral("/data/file%1.dat").arg(f));
                // A filler with the length of a hexadecimal SHA-256: 16 digits repeated four times
                // make 64 characters. The file number is mixed in so that the files of a package
                // differ.
                file.addBindValue(QStringLiteral("%1").arg(qHash(name) ^ uint(f), 16, 16, QLatin1Char('0')).repeated(4));
                ok = file.exec();
            }
        }
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("generate"));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // At least one package, since generate divides by this number for the remainder. Text that is
    // not a number becomes 0 and is raised to 1; zero files per package is allowed.
    const int packages = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int filesPerPackage = argc > 2 ? std::max(0, atoi(argv[2])) : 10;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("local.db"));
    if (!dir.isValid() || !generate(path, packages, filesPerPackage)) {
        std::fprintf(stderr, "cannot generate %s\n", qPrintable(path));
        return 1;
    }
    std::printf("local.db: %d packages, %d file rows\n", packages, packages * filesPerPackage);

    std::vector<double> ours;
    size_t files = 0;
    {
        // The store is opened once, outside the timing, and the block destroys it before the
        // Python runs begin.
        LocalDatabase store(path);
        if (!store.open())
            return 1;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            // A fresh list for each run, so nothing loaded earlier is reused. The time is taken
            // before the files are counted and before the list is destroyed.
            LocalPackageList list;
            store.loadPackages(list);
            ours.push_back(timer.nsecsElapsed() / 1e6);
            files = 0;
            for (const auto &package : list)
                files += package->files.size();
        }
    }
    std::vector<double> python;
    for (int run = 0; run < 3; ++run) {
        QProcess process;
        process.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(reference), path});
        // Also false when python3 cannot be started, so a missing interpreter ends here as well as
        // one that takes over two minutes.
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            std::fprintf(stderr, "python3 reference failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
        // Only the first field is used: "12.3 10000 100000" yields 12.3.
        python.push_back(process.readAllStandardOutput().split(' ').value(0).toDouble());
    }
    const double ms = BenchLib::median(ours);
    const double referenceMs = BenchLib::median(python);
    // A ratio below 1 means that loadPackages is faster than the Python script.
    std::printf("load: loadPackages %.0f ms (%zu files), python3 sqlite3 %.0f ms, ratio %.2f\n", ms, files,
                referenceMs, ms / referenceMs);
    return 0;
}
