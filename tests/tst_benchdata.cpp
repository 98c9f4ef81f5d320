// The generated benchmark data: the repository is one vendrel-repo serves as specified, and the
// generated local.db records exactly what installing from that repository would record.
#include "benchdata.h"

#include "platform/sha256.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {

// Longest wait for the server to start, and for one reply.
constexpr int deadlineMs = 30000;

// Fetches a URL synchronously, with the event loop running inside the spy's wait. A timeout and a
// network error both give an empty body.
QByteArray get(const QString &url)
{
    QNetworkAccessManager network;
    // Declared after network and so destroyed first; the manager is the reply's parent and would
    // otherwise delete it a second time.
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(deadlineMs))
        return QByteArray();
    return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

// A failed request or a body that is not the expected JSON ends as an empty array, which the
// caller's size check then reports.
QJsonArray catalogue(const QString &url)
{
    const QByteArray body = get(url + QStringLiteral("/pkg/api/allpkginfo?token=%1&password=%2")
                                          .arg(QLatin1String(BenchData::token), QLatin1String(BenchData::password)));
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("data")).toArray();
}

// A row of the files table without its fid, which becomes the key in the map that holds these.
struct StoredFile {
    int vid;
    QString path;
    QString checksum;
};

} // namespace

// One scenario runs once per data row: write a repository, serve it and check the catalogue, then
// generate a store and compare its rows and its files on disk with that catalogue.
class TestBenchData : public QObject
{
    Q_OBJECT

private slots:
    void repositoryServesAsSpecified_data();
    void repositoryServesAsSpecified();
};

void TestBenchData::repositoryServesAsSpecified_data()
{
    // The number of sources is all that differs between the two rows; both must pass the same
    // checks.
    QTest::addColumn<int>("distinctSources");
    QTest::newRow("own source per file") << 0;
    QTest::newRow("shared sources") << 3;
}

void TestBenchData::repositoryServesAsSpecified()
{
    QFETCH(int, distinctSources);

    // The package indexes used below follow from these counts: the first chain takes 0 to 4, the
    // long chain 5 to 8, the six libraries 9 to 14, and the remaining packages 15 to 29. Changing
    // a count means changing those indexes and the expected totals too.
    BenchData::RepoShape shape;
    shape.packages = 30;
    shape.versionsPerPackage = 2;
    shape.filesPerVersion = 2;
    shape.fileSize = 1000;
    shape.chainDepth = 5;
    shape.longChainDepth = 4;
    shape.libraries = 6;
    shape.depsPerVersion = 2;
    shape.distinctSources = distinctSources;

    QTemporaryDir dir;
    const BenchData::GeneratedRepo repo = BenchData::writeRepository(shape, dir.filePath(QStringLiteral("repo")));
    QVERIFY2(repo.ok, qPrintable(repo.error));
    QCOMPARE(repo.names.size(), 30);
    QCOMPARE(repo.fileEntries, qint64(30 * 2 * 2));
    QCOMPARE(repo.chainTop, BenchData::packageName(0));
    QCOMPARE(repo.longChainTop, BenchData::packageName(5));
    QCOMPARE(repo.libraryNames.size(), 6);

    // Declared after dir, so it is destroyed before the folder it serves is deleted.
    BenchData::RepoServerProcess server;
    const QString url = server.start(repo.directory, {}, deadlineMs);
    QVERIFY2(!url.isEmpty(), qPrintable(server.error()));

    const QJsonArray data = catalogue(url);
    QCOMPARE(data.size(), 30);
    // Keyed by name, so that the checks do not depend on the order in which the server lists
    // packages.
    QMap<QString, QJsonObject> byName;
    for (const QJsonValue &value : data)
        byName.insert(value.toObject().value(QStringLiteral("name")).toString(), value.toObject());

    // The chains: each link needs exactly the next, the last needs nothing.
    auto deps = [&](int index) {
        // Looks only at the first version listed, which is the newest.
        QStringList names;
        const QJsonArray vers = byName.value(BenchData::packageName(index)).value(QStringLiteral("ver")).toArray();
        for (const QJsonValue &dep : vers.first().toObject().value(QStringLiteral("deps")).toArray())
            names << dep.toObject().value(QStringLiteral("name")).toString();
        return names;
    };
    // Five packages make four links: 0 needs 1, and so on until 3 needs 4.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(deps(i), QStringList{BenchData::packageName(i + 1)});
    QCOMPARE(deps(4), QStringList());
    for (int i = 5; i < 8; ++i)
        QCOMPARE(deps(i), QStringList{BenchData::packageName(i + 1)});
    QCOMPARE(deps(8), QStringList());
    QCOMPARE(deps(9), QStringList()); // a library
    // depsPerVersion is an upper bound here: one or two dependencies pass, provided that each is a
    // library.
    for (int i = 15; i < 30; ++i) {
        const QStringList needs = deps(i);
        QVERIFY(!needs.isEmpty() && needs.size() <= 2);
        for (const QString &name : needs)
            QVERIFY2(repo.libraryNames.contains(name), qPrintable(name));
    }

    // Checksums in the catalogue are those of the generated contents.
    const QJsonObject newest = byName.value(BenchData::packageName(12)).value(QStringLiteral("ver")).toArray().first().toObject();
    // Versions are listed newest first, so 1.1.0 leads and the last entry is the oldest, 1.0.0.
    QCOMPARE(newest.value(QStringLiteral("ver")).toString(), QStringLiteral("1.1.0"));
    // Position 1 is the second file, matching the zero-based index given to filePath and
    // fileContent.
    const QJsonObject second = newest.value(QStringLiteral("files")).toArray().at(1).toObject();
    QCOMPARE(second.value(QStringLiteral("path")).toString(), BenchData::filePath(BenchData::packageName(12), 1));
    QCOMPARE(second.value(QStringLiteral("sha256")).toString(),
             QString::fromLatin1(Sha256::hash(BenchData::fileContent(shape, 12, 1, 1)).toHex()));
    QCOMPARE(BenchData::fileContent(shape, 12, 1, 1).size(), 1000);

    // The store: ten installed packages at their oldest version, files on disk.
    BenchData::StoreShape storeSpec;
    storeSpec.installed = 10;
    storeSpec.writeFiles = true;
    const QString base = dir.filePath(QStringLiteral("base"));
    // The generator is given the shape but neither the repository nor the server's answer, so the
    // comparison below shows that both sides arrive at the same ids, paths and checksums.
    const BenchData::GeneratedStore store =
        BenchData::writeLocalDb(shape, storeSpec, QDir(base).filePath(QStringLiteral("local.db")), base);
    QVERIFY2(store.ok, qPrintable(store.error));
    QCOMPARE(store.installedNames.size(), 10);
    // Ten packages, one version each, two files per version.
    QCOMPARE(store.fileRows, qint64(20));

    // A multimap keeps repeated file ids, so the count check below can notice one; a plain map
    // would overwrite it.
    QMultiMap<int, StoredFile> stored;
    QMap<QString, int> installedVids;
    {
        // The block ends the queries and the handle before removeDatabase is called for their
        // connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(QDir(base).filePath(QStringLiteral("local.db")));
        QVERIFY(db.open());
        QSqlQuery packages(QStringLiteral("SELECT name, version, vid FROM pkgs"), db);
        while (packages.next()) {
            QCOMPARE(packages.value(1).toString(), QStringLiteral("1.0.0"));
            installedVids.insert(packages.value(0).toString(), packages.value(2).toInt());
        }
        QSqlQuery files(QStringLiteral("SELECT vid, fid, path, checksum FROM files"), db);
        while (files.next())
            stored.insert(files.value(1).toInt(), {files.value(0).toInt(), files.value(2).toString(), files.value(3).toString()});
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    // keys() comes sorted, so this also requires installedNames to be in ascending order.
    QCOMPARE(QStringList(installedVids.keys()), store.installedNames);
    QCOMPARE(stored.size(), 20);

    for (const QString &name : store.installedNames) {
        const QJsonArray vers = byName.value(name).value(QStringLiteral("ver")).toArray();
        const QJsonObject oldest = vers.last().toObject();
        // The catalogue carries ids as JSON strings, hence toString() before toInt(); a JSON
        // number would turn into an empty string and then 0.
        QCOMPARE(oldest.value(QStringLiteral("id")).toString().toInt(), installedVids.value(name));
        for (const QJsonValue &value : oldest.value(QStringLiteral("files")).toArray()) {
            const QJsonObject file = value.toObject();
            const int fid = file.value(QStringLiteral("id")).toString().toInt();
            QCOMPARE(stored.count(fid), 1);
            const StoredFile row = stored.value(fid);
            QCOMPARE(row.vid, installedVids.value(name));
            QCOMPARE(row.path, file.value(QStringLiteral("path")).toString());
            QCOMPARE(row.checksum, file.value(QStringLiteral("sha256")).toString());
            // Stored paths are relative to the base directory. Hashing the file itself ties the
            // content on disk to the checksum that the row and the catalogue share.
            QFile onDisk(QDir(base).filePath(row.path));
            QVERIFY(onDisk.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromLatin1(Sha256::hash(onDisk.readAll()).toHex()), row.checksum);
        }
    }

    // The configuration names the server with the credentials it accepts.
    QVERIFY(BenchData::writeClientConfig(base, url));
    // QSettings reads "server/url" as the key url in the section [server].
    QSettings config(QDir(base).filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    QCOMPARE(config.value(QStringLiteral("server/url")).toString(), url);
    QCOMPARE(config.value(QStringLiteral("token/text")).toString(), QLatin1String(BenchData::token));
}

// Provides a QCoreApplication without a GUI; the network requests and the spies need its event
// loop.
QTEST_GUILESS_MAIN(TestBenchData)
#include "tst_benchdata.moc"
