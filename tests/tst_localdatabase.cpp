#include "local/localdatabase.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

// Everything is checked with plain SQL on a connection of the test's own, never through the store.
class Inspector
{
public:
    // The connection has one fixed name, so two Inspectors must not be alive at once: adding a
    // connection under a name in use replaces the earlier one. Tests that need two in turn put the
    // first in a block of its own.
    explicit Inspector(const QString &path)
    {
        // This handle is local on purpose. A QSqlDatabase kept as a member would still be in use
        // when the destructor removes the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
        db.setDatabaseName(path);
        opened = db.open();
    }
    // Qt wants no handle or query left on a connection when it is removed. The methods below keep
    // theirs in local variables, so none is left by now.
    ~Inspector() { QSqlDatabase::removeDatabase(name()); }

    static QString name() { return QStringLiteral("inspect"); }
    // The false keeps Qt from opening a closed connection on access, so a failed open in the
    // constructor stays visible as a failure.
    static QSqlDatabase db() { return QSqlDatabase::database(name(), false); }

    // QFAIL marks the test as failed but returns from this function only, so the calling test runs
    // on to its next check.
    void exec(const QString &statement) const
    {
        QSqlQuery query(db());
        if (!query.exec(statement))
            QFAIL(qPrintable(statement + QStringLiteral(": ") + query.lastError().text()));
    }
    // Rows of a query, each row's columns joined with "|".
    QStringList rows(const QString &statement) const
    {
        QSqlQuery query(db());
        QStringList result;
        // A failed query comes back as a row of its own, so the comparison in the test fails and
        // prints the database's message instead of an empty list.
        if (!query.exec(statement)) {
            result << QStringLiteral("error: ") + query.lastError().text();
            return result;
        }
        while (query.next()) {
            QStringList columns;
            // NULL and the empty text both turn into nothing between the bars, so rows() cannot
            // tell them apart.
            for (int i = 0; i < query.record().count(); ++i)
                columns << query.value(i).toString();
            result << columns.join(QLatin1Char('|'));
        }
        return result;
    }
    QStringList tables() const
    {
        // Names are lowered before sorting, so tables created as PKGS and Files come out as
        // "files", "pkgs", like those made by the store.
        QStringList names = db().tables();
        for (QString &name : names)
            name = name.toLower();
        names.sort();
        return names;
    }

    // Set by the constructor. A test that depends on the connection has to check it, since a
    // constructor cannot report the failure otherwise.
    bool opened = false;
};

// Packages and files as "name|vid|run|readme|version|vreadme: fid path checksum, ..." for comparing whole loads.
static QStringList describe(const LocalPackageList &packages)
{
    // Packages and files stay in the order they were loaded, so comparing the result also checks
    // the order.
    QStringList result;
    for (const auto &package : packages) {
        QStringList files;
        for (const auto &file : package->files) {
            // The file's own version id is printed beside its file id, so a file attached to the
            // wrong package is visible in the text.
            files << QStringLiteral("%1/%2 %3 %4").arg(file->vid).arg(file->fid).arg(file->path, file->checksum);
            // The database has no column for a URL, so a loaded file must not have one. If it
            // does, the extra entry makes the comparison fail.
            if (!file->url.isEmpty())
                files << QStringLiteral("url set");
        }
        result << QStringLiteral("%1|%2|%3|%4|%5|%6: %7")
                      .arg(package->name)
                      .arg(package->vid)
                      .arg(package->run, package->readme, package->version, package->vreadme, files.join(QStringLiteral(", ")));
    }
    return result;
}

class TestLocalDatabase : public QObject
{
    Q_OBJECT

private:
    QString dbPath() const { return dir.filePath(QStringLiteral("local.db")); }
    // Returns null when the store cannot be opened or its tables made. QVERIFY cannot be used in a
    // function that returns a value, so callers check the pointer themselves.
    std::unique_ptr<LocalDatabase> openStore()
    {
        auto store = std::make_unique<LocalDatabase>(dbPath());
        if (!store->open() || !store->createTables())
            return nullptr;
        return store;
    }

    // Lives as long as the test object, so the tests share the directory and must not leave a
    // database behind in it.
    QTemporaryDir dir;

private slots:
    void init() { QVERIFY(dir.isValid()); }
    // Runs after each test function and each data row. The stores and Inspectors are locals of the
    // test and are gone by then, which matters on Windows, where an open file cannot be removed.
    void cleanup()
    {
        QFile::remove(dbPath());
    }

    void freshFileGetsBothTablesAndLoadsNothing()
    {
        LocalDatabase store(dbPath());
        QVERIFY(store.open());
        // The file exists as soon as open() returns, before any table is made.
        QVERIFY(QFile::exists(dbPath()));
        QVERIFY(store.createTables());
        QVERIFY(store.createTables()); // a second call finds both tables

        Inspector inspect(dbPath());
        QCOMPARE(inspect.tables(), QStringList({"files", "pkgs"}));
        LocalPackageList packages;
        store.loadPackages(packages);
        QVERIFY(packages.empty());
    }

    void fileThatCannotBeOpenedFailsEveryOperation()
    {
        LocalDatabase store(dir.filePath(QStringLiteral("missing-folder/local.db")));
        QVERIFY(!store.open());
        QVERIFY(!store.createTables());
        QVERIFY(!store.savePackage("a", "", "", "1.0.0", "", 1));
        QVERIFY(!store.saveFile(1, 1, "a.exe", "00"));
        QVERIFY(!store.deletePackage("a"));
        LocalPackageList packages;
        QVERIFY(!store.loadPackages(packages));
        QVERIFY(packages.empty());
        QStringList names;
        QVERIFY(!store.loadPackageNames(names));
        QVERIFY(names.isEmpty());
    }

    // A store another program holds for longer than the busy time-out is unreadable, never empty:
    // the load says so, hands out nothing, and reads everything again once the store is free.
    void heldStoreIsUnreadableNotEmpty()
    {
        auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->savePackage("a", "", "", "1.0.0", "", 1));
        QVERIFY(store->saveFile(1, 1, "a.exe", "aa"));
        Inspector inspect(dbPath());
        inspect.exec("BEGIN EXCLUSIVE");
        LocalPackageList packages;
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!store->loadPackages(packages));
        QVERIFY(waited.elapsed() >= LocalDatabase::busyTimeoutMs / 2); // it waited for the holder first
        QVERIFY(packages.empty());
        QVERIFY2(store->lastError().contains("locked"), qPrintable(store->lastError()));
        inspect.exec("ROLLBACK");
        QVERIFY(store->loadPackages(packages));
        QCOMPARE(packages.size(), size_t(1));
        QCOMPARE(packages[0]->files.size(), size_t(1));
    }

    // A file that lost one of its tables must become usable again, whatever letter case the
    // surviving table was written in; rows whose meaning survives stay.
    void createTablesCompletesAnyStartingState_data()
    {
        // The statements are run on the empty file before the store sees it.
        QTest::addColumn<QStringList>("before");
        QTest::newRow("fresh") << QStringList();
        // SQLite treats table names without regard to letter case, so PKGS already is pkgs. A
        // store that compared names exactly would try to create it again and fail.
        QTest::newRow("both, upper case")
            << QStringList({"CREATE TABLE PKGS(id INTEGER PRIMARY KEY, name VARCHAR UNIQUE, run VARCHAR, readme VARCHAR, "
                            "version VARCHAR, vreadme VARCHAR, vid INTEGER)",
                            "CREATE TABLE Files(id INTEGER PRIMARY KEY, vid INTEGER, fid INTEGER, path VARCHAR, "
                            "checksum VARCHAR, UNIQUE (vid, fid))"});
        // The package row has version id 7, and no table of files exists to back it up.
        QTest::newRow("pkgs without files")
            << QStringList({"CREATE TABLE pkgs(id INTEGER PRIMARY KEY, name VARCHAR UNIQUE, run VARCHAR, readme VARCHAR, "
                            "version VARCHAR, vreadme VARCHAR, vid INTEGER)",
                            "INSERT INTO pkgs(name, run, readme, version, vreadme, vid) VALUES('old', 'o.exe', 'r', '1.0.0', 'vr', 7)"});
        // The reverse case: a file record of version 7 without a package. It says nothing wrong
        // about what is installed, so it may stay.
        QTest::newRow("files without pkgs")
            << QStringList({"CREATE TABLE files(id INTEGER PRIMARY KEY, vid INTEGER, fid INTEGER, path VARCHAR, "
                            "checksum VARCHAR, UNIQUE (vid, fid))",
                            "INSERT INTO files(vid, fid, path, checksum) VALUES(7, 1, 'o.exe', 'aa')"});
    }
    void createTablesCompletesAnyStartingState()
    {
        QFETCH(QStringList, before);
        {
            // The block closes this connection before the store opens the file, and frees the
            // connection name for the Inspector further down.
            Inspector inspect(dbPath());
            QVERIFY(inspect.opened);
            for (const QString &statement : before)
                inspect.exec(statement);
        }
        LocalDatabase store(dbPath());
        QVERIFY(store.open());
        QVERIFY(store.createTables());

        Inspector inspect(dbPath());
        QCOMPARE(inspect.tables(), QStringList({"files", "pkgs"}));
        // The store records and loads from now on.
        QVERIFY(store.savePackage("new", "n.exe", "", "2.0.0", "", 8));
        // Version 8 is not used by the prepared rows, so the new package cannot pick up an old
        // file record.
        QVERIFY(store.saveFile(8, 1, "n.exe", "bb"));
        LocalPackageList packages;
        store.loadPackages(packages);
        // Name and number of files together: had the old package survived, the list would also
        // hold "old:0".
        QStringList names;
        for (const auto &package : packages)
            names << package->name + QStringLiteral(":") + QString::number(package->files.size());
        // A package row whose file records were lost is forgotten rather than kept as installed with
        // nothing to verify: its files are then downloaded again like those of any missing package.
        QCOMPARE(names, QStringList({"new:1"}));
        // Recognises the row that began with a file record by the text of its INSERT statement.
        // The old record must still be there, ahead of the new one.
        if (before.join(QString()).contains(QStringLiteral("'o.exe', 'aa'")))
            QCOMPARE(inspect.rows("SELECT vid, fid, path FROM files ORDER BY id"), QStringList({"7|1|o.exe", "8|1|n.exe"}));
    }

    void savedPackagesAndFilesLoadAsStored()
    {
        auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->savePackage("alpha", "bin/alpha.exe", "Alpha tool", "1.2.3", "first", 10));
        QVERIFY(store->saveFile(10, 1, "bin/alpha.exe", "ab01"));
        QVERIFY(store->saveFile(10, 2, "doc/readme.txt", "cd02"));
        // A package without files must load with an empty file list and not be dropped.
        QVERIFY(store->savePackage("beta", "", "", "0.0.1", "", 20)); // no file rows
        // The stray file must not turn up in any package of the load below.
        QVERIFY(store->saveFile(99, 1, "orphan.dll", "ee")); // matches no package

        Inspector inspect(dbPath());
        QCOMPARE(inspect.rows("SELECT name, run, readme, version, vreadme, vid FROM pkgs ORDER BY id"),
                 QStringList({"alpha|bin/alpha.exe|Alpha tool|1.2.3|first|10", "beta|||0.0.1||20"}));
        // A row written by someone else with NULLs loads as empty texts and 0.
        inspect.exec("INSERT INTO pkgs(name) VALUES('gamma')");

        LocalPackageList packages;
        store->loadPackages(packages);
        // Packages come in the order of their row ids. gamma shows how NULL is read: version id 0,
        // five empty texts and no files.
        QCOMPARE(describe(packages),
                 QStringList({"alpha|10|bin/alpha.exe|Alpha tool|1.2.3|first: 10/1 bin/alpha.exe ab01, 10/2 doc/readme.txt cd02",
                              "beta|20|||0.0.1|: ", "gamma|0||||: "}));
    }

    // Files reach their packages whatever order packages and files were written in, each package's
    // files by file id, also when two package rows name the same version.
    void loadHandsEveryPackageItsVersionFiles()
    {
        // Rows are written out of order on purpose. Version 10 gets file 3 before file 1 and must
        // load as 1, 3, and the files of 20, 10 and 30 are mixed. A load that relied on the order
        // of writing, or that moved on from a version after its first package, would lose files
        // here.
        auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->savePackage("c", "", "", "3.0", "", 30));
        QVERIFY(store->savePackage("a", "", "", "1.0", "", 10));
        QVERIFY(store->savePackage("b", "", "", "2.0", "", 20));
        // Names the same version as a, so both packages must get files 1 and 3 of version 10.
        QVERIFY(store->savePackage("twin", "", "", "1.0", "", 10));
        QVERIFY(store->saveFile(20, 2, "b2", "bb"));
        QVERIFY(store->saveFile(10, 3, "a3", "aa"));
        QVERIFY(store->saveFile(30, 1, "c1", "cc"));
        QVERIFY(store->saveFile(10, 1, "a1", "aa"));
        QVERIFY(store->saveFile(20, 1, "b1", "bb"));
        // Version 40 belongs to no package, so its file has to be passed over without upsetting
        // the others.
        QVERIFY(store->saveFile(40, 1, "nobody", "dd"));
        LocalPackageList packages;
        store->loadPackages(packages);
        QCOMPARE(describe(packages), QStringList({"c|30|||3.0|: 30/1 c1 cc", "a|10|||1.0|: 10/1 a1 aa, 10/3 a3 aa",
                                                  "b|20|||2.0|: 20/1 b1 bb, 20/2 b2 bb",
                                                  "twin|10|||1.0|: 10/1 a1 aa, 10/3 a3 aa"}));
    }

    // Packages loaded without their files get, from loadFiles, the files the whole load gives them;
    // the packages not asked about keep none, and one listed twice gets its files once.
    void filesLoadedLaterAreThoseOfTheWholeLoad()
    {
        auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->savePackage("c", "", "", "3.0", "", 30));
        QVERIFY(store->savePackage("a", "run.exe", "readme", "1.0", "vreadme", 10));
        QVERIFY(store->savePackage("twin", "", "", "1.0", "", 10));
        QVERIFY(store->savePackage("none", "", "", "1.0", "", 0));
        QVERIFY(store->saveFile(10, 3, "a3", "aa"));
        QVERIFY(store->saveFile(30, 1, "c1", "cc"));
        QVERIFY(store->saveFile(10, 1, "a1", "aa"));
        QVERIFY(store->saveFile(0, 1, "zero", "00"));
        LocalPackageList whole;
        QVERIFY(store->loadPackages(whole));
        LocalPackageList rows;
        QVERIFY(store->loadPackageRows(rows));
        QCOMPARE(rows.size(), whole.size());
        for (const auto &package : rows)
            QVERIFY(package->files.empty());
        QVERIFY(store->loadFiles({rows[3], rows[1], rows[3], rows[2]}));
        QStringList expected = describe(whole);
        expected[0] = QStringLiteral("c|30|||3.0|: ");
        QCOMPARE(describe(rows), expected);
    }

    void filesThatCannotBeReadLeaveThePackagesAsTheyWere()
    {
        auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->savePackage("a", "", "", "1.0.0", "", 1));
        QVERIFY(store->saveFile(1, 1, "a.exe", "aa"));
        LocalPackageList rows;
        QVERIFY(store->loadPackageRows(rows));
        {
            Inspector inspect(dbPath());
            inspect.exec("ALTER TABLE files RENAME TO files_gone");
        }
        QVERIFY(!store->loadFiles(rows));
        QCOMPARE(rows.size(), size_t(1));
        QVERIFY(rows[0]->files.empty());
    }

    void updateKeepsRowIdAndLeavesOldVersionFilesUnread()
    {
        auto store = openStore();
        QVERIFY(store);
        // A second package in front shows that an update changes the named row and leaves its
        // neighbour alone.
        QVERIFY(store->savePackage("other", "", "", "1.0.0", "", 5));
        QVERIFY(store->savePackage("app", "app.exe", "r1", "1.0.0", "v1", 10));
        QVERIFY(store->saveFile(10, 1, "app.exe", "aa"));
        QVERIFY(store->saveFile(10, 2, "lib.dll", "bb"));
        Inspector inspect(dbPath());
        // Remembered to show that saving an existing name changes the row in place instead of
        // deleting it and adding a new one.
        const QStringList idBefore = inspect.rows("SELECT id FROM pkgs WHERE name='app'");

        // The name is the key, so the version id moves from 10 to 11 along with the other columns.
        QVERIFY(store->savePackage("app", "bin/app.exe", "r2", "2.0.0", "v2", 11));
        QVERIFY(store->saveFile(11, 1, "bin/app.exe", "cc"));
        QVERIFY(store->saveFile(11, 1, "bin/app2.exe", "dd")); // same (vid, fid): replaced

        QCOMPARE(inspect.rows("SELECT id FROM pkgs WHERE name='app'"), idBefore);
        QCOMPARE(inspect.rows("SELECT name, run, readme, version, vreadme, vid FROM pkgs ORDER BY id"),
                 QStringList({"other|||1.0.0||5", "app|bin/app.exe|r2|2.0.0|v2|11"}));
        // The two records of version 10 are still in the table. No package names version 10 any
        // more, so the load below does not see them.
        QCOMPARE(inspect.rows("SELECT vid, fid, path, checksum FROM files ORDER BY id"),
                 QStringList({"10|1|app.exe|aa", "10|2|lib.dll|bb", "11|1|bin/app2.exe|dd"}));

        LocalPackageList packages;
        store->loadPackages(packages);
        QCOMPARE(describe(packages), QStringList({"other|5|||1.0.0|: ", "app|11|bin/app.exe|r2|2.0.0|v2: 11/1 bin/app2.exe dd"}));
    }

    void deleteLeavesFileRowsThatALaterSaveUpdates()
    {
        auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->savePackage("app", "app.exe", "", "1.0.0", "", 10));
        QVERIFY(store->saveFile(10, 1, "app.exe", "aa"));
        Inspector inspect(dbPath());
        // Kept to show later that saving the file again reuses its row.
        const QStringList fileIds = inspect.rows("SELECT id FROM files");

        QVERIFY(store->deletePackage("app"));
        QVERIFY(store->deletePackage("app")); // nothing left to delete is still a statement that ran
        QCOMPARE(inspect.rows("SELECT COUNT(*) FROM pkgs"), QStringList({"0"}));
        // Deleting removes the package row alone. Its file record stays, but without a package it
        // is not loaded.
        QCOMPARE(inspect.rows("SELECT vid, fid, path, checksum FROM files"), QStringList({"10|1|app.exe|aa"}));
        LocalPackageList packages;
        store->loadPackages(packages);
        QVERIFY(packages.empty());

        // The same version comes back, so saving file (10, 1) meets the record left behind. Its
        // checksum changes from aa to a2 and its row id stays the same.
        QVERIFY(store->savePackage("app", "app.exe", "", "1.0.0", "", 10));
        QVERIFY(store->saveFile(10, 1, "app.exe", "a2"));
        QCOMPARE(inspect.rows("SELECT id FROM files"), fileIds);
        QCOMPARE(inspect.rows("SELECT checksum FROM files"), QStringList({"a2"}));
        // The list is still empty from the load before, so it can be used again although loading
        // appends.
        store->loadPackages(packages);
        QCOMPARE(describe(packages), QStringList({"app|10|app.exe||1.0.0|: 10/1 app.exe a2"}));
    }

    void namesAreMatchedExactly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("otherName"); // stored beside it and must stay untouched
        // Put into a statement as plain text, this name would end the string and drop the table.
        // It has to be stored and found like any other name.
        QTest::newRow("quotes and semicolons") << QStringLiteral("x'); DROP TABLE pkgs; --\"") << QStringLiteral("x");
        // Tool and tool are two packages, so matching must respect letter case.
        QTest::newRow("letter case") << QStringLiteral("Tool") << QStringLiteral("tool");
        // As a LIKE pattern, a%_ would also match abc, so deleting the one would take the other
        // with it.
        QTest::newRow("wildcards") << QStringLiteral("a%_") << QStringLiteral("abc");
        // The shorter name is the beginning of the longer one, in characters outside Latin-1.
        QTest::newRow("non-latin") << QStringLiteral("工具 ü") << QStringLiteral("工具");
    }
    void namesAreMatchedExactly()
    {
        QFETCH(QString, name);
        QFETCH(QString, otherName);
        auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->savePackage(otherName, "", "", "1.0.0", "", 1));
        QVERIFY(store->savePackage(name, "", "", "1.0.0", "", 2));
        // Has to update the row of the second save, not add a third: the version id goes from 2 to
        // 3 and the table keeps two rows.
        QVERIFY(store->savePackage(name, "", "", "2.0.0", "", 3)); // found again by its exact name
        Inspector inspect(dbPath());
        QCOMPARE(inspect.rows("SELECT name, version, vid FROM pkgs ORDER BY id"),
                 QStringList({otherName + "|1.0.0|1", name + "|2.0.0|3"}));

        // The same name in another letter case, for example TOOL for Tool. Lower case is taken
        // when the name is already in capitals, so that the variant really differs.
        const QString caseVariant = name.toUpper() != name ? name.toUpper() : name.toLower();
        QVERIFY(store->deletePackage(caseVariant));
        // The deletion succeeded as a statement but matched nothing, so both rows are still there.
        QCOMPARE(inspect.rows("SELECT COUNT(*) FROM pkgs"), QStringList({"2"}));
        QVERIFY(store->deletePackage(name));
        QCOMPARE(inspect.rows("SELECT name FROM pkgs"), QStringList({otherName}));
    }

    void loadAppendsToTheCallersList()
    {
        auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->savePackage("stored", "", "", "1.0.0", "", 1));
        LocalPackageList packages;
        auto kept = std::make_shared<LocalPackage>();
        kept->name = QStringLiteral("kept");
        packages.push_back(kept);
        store->loadPackages(packages);
        store->loadPackages(packages);
        // One record put in by the caller and one from each of the two loads. The caller's record
        // stays first and is the same object.
        QCOMPARE(packages.size(), size_t(3));
        QCOMPARE(packages[0], kept);
        QCOMPARE(packages[1]->name, QStringLiteral("stored"));
        QCOMPARE(packages[2]->name, QStringLiteral("stored"));
        QVERIFY(packages[1] != packages[2]); // every load makes fresh records
    }

    void loadIsAllOrNothingWhenTheFilesQueryFails()
    {
        auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->savePackage("a", "", "", "1.0.0", "", 1));
        QVERIFY(store->saveFile(1, 1, "a.exe", "aa"));
        QVERIFY(store->savePackage("b", "", "", "1.0.0", "", 2));
        {
            Inspector inspect(dbPath());
            inspect.exec("ALTER TABLE files RENAME TO files_gone");
        }
        LocalPackageList packages;
        packages.push_back(std::make_shared<LocalPackage>());
        QVERIFY(!store->loadPackages(packages));
        QCOMPARE(packages.size(), size_t(1));
        QStringList names{"kept"};
        QVERIFY(!store->loadPackageNames(names));
        QCOMPARE(names, QStringList{"kept"});
        QVERIFY(!store->saveFile(1, 2, "b.exe", "bb"));
    }

    // The names come in the order of the packages' rows, as the packages do, and are appended.
    void namesLoadAsThePackagesDo()
    {
        auto store = openStore();
        QVERIFY(store);
        for (const char *name : {"zeta", "alpha", "mid"})
            QVERIFY(store->savePackage(name, "", "", "1.0.0", "", 1));
        QVERIFY(store->saveFile(1, 1, "shared.exe", "aa"));
        QVERIFY(store->deletePackage("alpha"));
        QVERIFY(store->savePackage("alpha", "", "", "2.0.0", "", 2));
        LocalPackageList packages;
        QVERIFY(store->loadPackages(packages));
        QStringList loaded;
        for (const auto &package : packages)
            loaded << package->name;
        QStringList names{"kept"};
        QVERIFY(store->loadPackageNames(names));
        QCOMPARE(names, QStringList{"kept"} + loaded);
        QCOMPARE(loaded, (QStringList{"zeta", "mid", "alpha"}));
    }

    void transactionCommitsTogetherOrLeavesNothing_data()
    {
        QTest::addColumn<bool>("commit");
        QTest::newRow("committed") << true;
        QTest::newRow("rolled back") << false;
    }
    void transactionCommitsTogetherOrLeavesNothing()
    {
        QFETCH(bool, commit);
        auto store = openStore();
        QVERIFY(store);
        // Saved before the transaction starts, so it must survive a rollback with its old version
        // id.
        QVERIFY(store->savePackage("before", "", "", "1.0.0", "", 1));
        QVERIFY(store->transaction());
        // Changes an existing row inside the transaction, so the rollback has to restore an old
        // value as well as remove new rows.
        QVERIFY(store->savePackage("before", "", "", "2.0.0", "", 2));
        QVERIFY(store->savePackage("app", "app.exe", "", "1.0.0", "", 3));
        QVERIFY(store->saveFile(3, 1, "app.exe", "aa"));
        QVERIFY(store->saveFile(3, 2, "app.dll", "bb"));
        if (commit)
            QVERIFY(store->commit());
        else
            store->rollback();

        // A separate connection sees committed data alone, so these queries show what really
        // reached the database and not what the store's own connection believes.
        Inspector inspect(dbPath());
        // After a commit, before has version 2 and app is there. After a rollback, before is back
        // at version 1, and neither app nor its files exist.
        QCOMPARE(inspect.rows("SELECT name, vid FROM pkgs ORDER BY id"),
                 commit ? QStringList({"before|2", "app|3"}) : QStringList({"before|1"}));
        QCOMPARE(inspect.rows("SELECT vid, fid FROM files ORDER BY id"),
                 commit ? QStringList({"3|1", "3|2"}) : QStringList());
        // If the transaction were still open, the other connection would not see this row in the
        // next check.
        QVERIFY(store->savePackage("after", "", "", "1.0.0", "", 4)); // back to one statement at a time
        QCOMPARE(inspect.rows("SELECT COUNT(*) FROM pkgs WHERE name='after'"), QStringList({"1"}));
    }
};

// The core application is needed here because Qt loads its SQL drivers as plugins through it.
QTEST_GUILESS_MAIN(TestLocalDatabase)
#include "tst_localdatabase.moc"
