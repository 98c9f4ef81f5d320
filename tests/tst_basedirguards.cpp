// The base directory through the real program: links, pipes and devices planted among the files it
// keeps for itself, catalogues that give one disk path two records, two runs at once on a changing
// catalogue, a run killed while it holds the base directory, a store held by another program, and
// a download token that expires while a batch runs.
#include "benchdata.h"
#include "server/protocol.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/storefixture.h"
#include "support/systemfixtures.h"
#include "support/tempbasedir.h"
#include "support/unattendedrun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

const QString token = QStringLiteral("guardtoken01");
const QString password = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

QString demoRepo() { return qEnvironmentVariable("VENDREL_SOURCE_DIR") + QStringLiteral("/examples/demo-repo"); }

void configure(const TempBaseDir &base, const QString &url)
{
    base.writeConfig({{"server/url", url}, {"token/text", token}, {"token/password", password}, {"server/timeout", "20"}});
}

bool isPipe(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path)
    return false;
#else
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
#endif
}

bool isDevice(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path)
    return false;
#else
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode);
#endif
}

// Every file the store records for the packages it holds, with whether the disk holds that content.
QStringList recordsNotOnDisk(const TempBaseDir &base)
{
    QStringList wrong;
    const auto records = StoreFixture::rows(base.filePath("local.db"),
                                            "SELECT files.path, files.checksum FROM pkgs JOIN files ON files.vid = pkgs.vid");
    for (const QStringList &record : records) {
        QFile file(base.filePath(record.at(0)));
        const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        if (HttpTestServer::sha256Hex(content) != record.at(1).toLower())
            wrong << record.at(0);
    }
    return wrong;
}

// A door the test server's file replies wait behind, so that a run can be held in the middle of a
// batch for as long as the test needs.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> waiting{0};
    void pass()
    {
        ++waiting;
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait_for(lock, std::chrono::seconds(60), [this] { return open; });
    }
    void openNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
};

QList<FakeRepository::File> numberedFiles(const QString &version, int count)
{
    QList<FakeRepository::File> files;
    for (int i = 0; i < count; ++i)
        files.append({QStringLiteral("p/f%1.txt").arg(i), QStringLiteral("file %1 of %2\n").arg(i).arg(version).toUtf8()});
    return files;
}

// Serves the files of `version` of "p" from now on behind `gate`.
void gateFiles(HttpTestServer &server, const FakeRepository &repository, const QString &version, int count,
               const std::shared_ptr<Gate> &gate)
{
    const QList<FakeRepository::File> files = numberedFiles(version, count);
    for (int i = 0; i < count; ++i) {
        const QByteArray body = HttpTestServer::compress(files[i].content);
        server.on(repository.filePath("p", version, i), [gate, body](const HttpTestServer::Request &) {
            gate->pass();
            HttpTestServer::Reply reply;
            reply.body = body;
            return reply;
        });
    }
}

void startVendrel(QProcess &process, const TempBaseDir &base, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("VENDREL_BUILD_DIR") + "/vendrel", QStringList{"-b", base.path(), "--yes"} + arguments);
}

// A run installing "p" 1.0 of `count` files, held in the middle of its batch: its first file waits
// behind the gate until the test opens it.
struct HeldRun {
    HttpTestServer server;
    FakeRepository repository;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    TempBaseDir base;
    QProcess process;

    explicit HeldRun(int count) : repository(server, {{"p", "", {{"1.0", "", numberedFiles("1.0", count), {}}}}})
    {
        gateFiles(server, repository, "1.0", count, gate);
        configure(base, server.baseUrl());
        startVendrel(process, base, {"p"});
    }
    // Handlers still waiting behind the gate would keep the server from stopping.
    ~HeldRun() { gate->openNow(); }
    bool held() { return process.waitForStarted() && QTest::qWaitFor([this] { return gate->waiting > 0; }, 30000); }
};

} // namespace

class TestBaseDirGuards : public QObject
{
    Q_OBJECT

private slots:
    void ownFilesAreNeverFollowedNorWaitedOn_data();
    void ownFilesAreNeverFollowedNorWaitedOn();
    void onePathHasOneRecord_data();
    void onePathHasOneRecord();
    void secondWriterChangesNothingWhileTheFirstRuns();
    void killedRunLeavesNoLockBehind();
    void storeHeldByAnotherProgramIsNotReadAsEmpty();
    void downloadTokenIsRenewedWhenItExpiresMidBatch_data();
    void downloadTokenIsRenewedWhenItExpiresMidBatch();
    void largeBatchOutlivesShortTokensOfTheRepository();
    void repairThatCompletesAPackageRecordsIt();
};

// Whatever stands where the program keeps its cache, its store (and the journal beside it) or its
// lock: a link is never written through (the file or device it leads to stays as it was, a dangling
// one creates nothing), a pipe never holds the run, and one line says what was done.
void TestBaseDirGuards::ownFilesAreNeverFollowedNorWaitedOn_data()
{
    QTest::addColumn<QString>("own");     // the file of the base directory
    QTest::addColumn<QString>("planted"); // what stands there before the run
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");

    const QString replaced = QStringLiteral("is a symbolic link: it is not followed");
    const QString ignored = QStringLiteral("is not a regular file: it is ignored");
    QTest::newRow("cache: link to a file outside") << "catalogue.cache" << "link to file" << 0 << replaced;
    QTest::newRow("cache: link leading nowhere") << "catalogue.cache" << "dangling link" << 0 << replaced;
    QTest::newRow("cache: link to a device") << "catalogue.cache" << "link to device" << 0 << replaced;
    QTest::newRow("cache: link to a pipe") << "catalogue.cache" << "link to pipe" << 0 << replaced;
    QTest::newRow("cache: pipe") << "catalogue.cache" << "pipe" << 0 << ignored;
    QTest::newRow("cache: folder") << "catalogue.cache" << "folder" << 0 << ignored;
    QTest::newRow("store: link to a file outside") << "local.db" << "link to file" << 0 << replaced;
    QTest::newRow("store: pipe") << "local.db" << "pipe" << 5 << "cannot be read";
    QTest::newRow("store journal: link to a file outside") << "local.db-journal" << "link to file" << 0 << replaced;
    QTest::newRow("lock: link to a file outside") << "vendrel.lock" << "link to file" << 0 << QString();
    QTest::newRow("lock: pipe") << "vendrel.lock" << "pipe" << 5 << "vendrel.lock is not a regular file";
}

void TestBaseDirGuards::ownFilesAreNeverFollowedNorWaitedOn()
{
#ifdef Q_OS_WIN
    QSKIP("Pipes and devices do not stand among the files of a Windows folder; links are shown on Linux");
#else
    QFETCH(QString, own);
    QFETCH(QString, planted);
    QFETCH(int, code);
    QFETCH(QString, line);

    BenchData::RepoServerProcess repo;
    const QString url = repo.start(demoRepo(), {"--token", token, "--password", password}, 60000);
    QVERIFY2(!url.isEmpty(), qPrintable(repo.error()));
    TempBaseDir base;
    configure(base, url);
    QTemporaryDir outside;
    const QString target = outside.filePath("target");
    const QString ownPath = base.filePath(own);
    if (planted == "link to file") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("outside") == 7);
        file.close();
        QVERIFY(QFile::link(target, ownPath));
    } else if (planted == "dangling link") {
        QVERIFY(QFile::link(target, ownPath));
    } else if (planted == "link to device") {
        if (!SystemFixtures::makeDevice(target))
            QSKIP("Making a device node needs the privilege to");
        QVERIFY(QFile::link(target, ownPath));
    } else if (planted == "link to pipe") {
        QVERIFY(SystemFixtures::makeFifo(target));
        QVERIFY(QFile::link(target, ownPath));
    } else if (planted == "pipe") {
        QVERIFY(SystemFixtures::makeFifo(ownPath));
    } else if (planted == "folder") {
        QVERIFY(QDir().mkpath(ownPath));
    }

    const UnattendedResult result = runUnattended(base.path(), {"hello"});
    const QString output = QString::number(result.code) + "\n" + result.errors;
    QVERIFY2(result.code == code, qPrintable(output));
    QVERIFY2(result.errors.contains(line), qPrintable(output));
    if (!line.isEmpty())
        QVERIFY2(result.errors.contains(QDir::toNativeSeparators(ownPath)), qPrintable(output));

    // Nothing outside the base directory changed.
    if (planted == "link to file") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("outside"));
    } else if (planted == "dangling link") {
        QVERIFY(!QFileInfo::exists(target));
    } else if (planted == "link to device") {
        QVERIFY(isDevice(target));
    } else if (planted == "link to pipe") {
        QVERIFY(isPipe(target));
    }
    // A link was replaced by the program's own file; anything else was left as it was.
    if (planted.startsWith("link"))
        QVERIFY2(!QFileInfo(ownPath).isSymLink(), qPrintable(ownPath));
    if (planted == "pipe")
        QVERIFY(isPipe(ownPath));
    if (planted == "folder")
        QVERIFY(QFileInfo(ownPath).isDir());

    if (code == 0) {
        QVERIFY(QFileInfo(base.filePath("hello/bin/hello.sh")).isFile());
        QVERIFY(recordsNotOnDisk(base).isEmpty());
        if (own == "catalogue.cache" && planted.startsWith("link"))
            QVERIFY(QFileInfo(ownPath).isFile());
    } else {
        // A run that cannot keep its store or its lock changes nothing.
        QVERIFY(!QFileInfo::exists(base.filePath("hello")));
    }
#endif
}

// One disk path holds one file: a catalogue that would give it two records is refused, and two
// chosen packages that would put different files at one path are named, the later one left out,
// run after run, instead of ending 0 with the content flipping.
void TestBaseDirGuards::onePathHasOneRecord_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    QTest::newRow("one version lists x/f.txt and x/./f.txt") << "spelling ./" << 3 << "invalid format";
    QTest::newRow("one version lists x/f.txt and x/sub/../f.txt") << "spelling .." << 3 << "invalid format";
    QTest::newRow("one version lists x/f.txt and x\\f.txt") << "spelling \\" << 3 << "invalid format";
    QTest::newRow("one version lists x/f.txt and X/F.TXT") << "spelling case" << 3 << "invalid format";
    QTest::newRow("two packages share a version id") << "shared version id" << 3 << "invalid format";
    QTest::newRow("two chosen packages put different files at one path")
        << "clash" << 4 << "b 1.0 is not installed: it would put another file at X/F.TXT, where a 1.0 keeps its own";
}

void TestBaseDirGuards::onePathHasOneRecord()
{
    QFETCH(QString, shape);
    QFETCH(int, code);
    QFETCH(QString, line);

    HttpTestServer server;
    QString second = QStringLiteral("X/F.TXT");
    if (shape == "spelling ./")
        second = QStringLiteral("x/./f.txt");
    else if (shape == "spelling ..")
        second = QStringLiteral("x/sub/../f.txt");
    else if (shape == "spelling \\")
        second = QStringLiteral("x\\f.txt");
    QList<FakeRepository::Package> packages;
    if (shape.startsWith("spelling"))
        packages = {{"a", "", {{"1.0", "", {{"x/f.txt", "first"}, {second, "second"}}, {}}}}};
    else
        packages = {{"a", "", {{"1.0", "", {{"x/f.txt", "from a"}}, {}}}}, {"b", "", {{"1.0", "", {{second, "from b"}}, {}}}}};
    FakeRepository repository(server, packages);
    if (shape == "shared version id") {
        // b's version carries a's version id, with a file id of its own.
        const auto file = [](const QString &id, const QString &path, const QByteArray &content) {
            return QJsonObject{{"id", id}, {"name", "f"}, {"readme", ""}, {"path", path},
                               {"size", QString::number(content.size())}, {"sha256", HttpTestServer::sha256Hex(content)}};
        };
        const auto version = [](const QString &id, const QJsonArray &files) {
            return QJsonObject{{"id", id}, {"ver", "1.0"}, {"run", ""}, {"readme", ""}, {"files", files}, {"deps", QJsonArray()}};
        };
        const QJsonArray data{
            QJsonObject{{"id", "1"}, {"name", "a"}, {"readme", ""}, {"ver", QJsonArray{version("100", {file("1", "a.txt", "a")})}}},
            QJsonObject{{"id", "2"}, {"name", "b"}, {"readme", ""}, {"ver", QJsonArray{version("100", {file("2", "b.txt", "b")})}}}};
        HttpTestServer::Reply catalogue;
        catalogue.body = FakeRepository::catalogueBody(data);
        catalogue.contentType = QStringLiteral("application/json");
        server.on(QLatin1String(Protocol::cataloguePath), catalogue);
    }
    TempBaseDir base;
    configure(base, server.baseUrl());

    for (int run = 0; run < 2; ++run) {
        const UnattendedResult result = runUnattended(base.path(), {"a", "b"});
        const QString output = QString::number(result.code) + "\n" + result.errors;
        QVERIFY2(result.code == code, qPrintable(output));
        QVERIFY2(result.errors.contains(line), qPrintable(output));
        if (code == 3) {
            QVERIFY(repository.fileRequests().isEmpty());
            QVERIFY(!QFileInfo::exists(base.filePath("x")));
            return;
        }
        // a keeps its file and its record; b is neither fetched nor recorded.
        QCOMPARE(base.readFile("x/f.txt"), QByteArray("from a"));
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT name, version FROM pkgs"),
                 (QList<QStringList>{{"a", "1.0"}}));
        QVERIFY(recordsNotOnDisk(base).isEmpty());
        QVERIFY(!repository.fileRequests().contains(repository.filePath("b", "1.0", 0)));
    }
}

// Two runs on one base directory while the catalogue moves from 1.0 to 2.0: the second one, which
// would write while the first is writing, ends with its own code and a line and changes nothing;
// afterwards every recorded file is the one on the disk, and a later run installs 2.0.
void TestBaseDirGuards::secondWriterChangesNothingWhileTheFirstRuns()
{
    const int count = 40;
    HeldRun first(count);
    QVERIFY(first.held());
    FakeRepository &repository = first.repository;
    const TempBaseDir &base = first.base;

    // Meanwhile 2.0 is published (the ids of 1.0 stay as they were).
    repository.publish({{"p", "", {{"1.0", "", numberedFiles("1.0", count), {}}, {"2.0", "", numberedFiles("2.0", count), {}}}}});
    gateFiles(first.server, repository, "1.0", count, first.gate);
    const UnattendedResult second = runUnattended(base.path(), {"p"});
    const QString output = QString::number(second.code) + "\n" + second.errors;
    QVERIFY2(second.code == 5, qPrintable(output));
    QVERIFY2(second.errors.contains("Another copy of the program is installing into " + QDir::toNativeSeparators(base.path())),
             qPrintable(output));
    QVERIFY2(!repository.fileRequests().contains(repository.filePath("p", "2.0", 0)), qPrintable(output));

    first.gate->openNow();
    QVERIFY(first.process.waitForFinished(60000));
    QVERIFY2(first.process.exitCode() == 0, first.process.readAllStandardError().constData());
    QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT version FROM pkgs"), (QList<QStringList>{{"1.0"}}));
    QCOMPARE(recordsNotOnDisk(base), QStringList());

    const UnattendedResult later = runUnattended(base.path(), {"p"});
    QVERIFY2(later.code == 0, qPrintable(later.errors));
    QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT version FROM pkgs"), (QList<QStringList>{{"2.0"}}));
    QCOMPARE(recordsNotOnDisk(base), QStringList());
    QCOMPARE(base.readFile("p/f39.txt"), QByteArray("file 39 of 2.0\n"));
}

// The lock dies with its process: a run killed in the middle of its batch keeps no later run out.
void TestBaseDirGuards::killedRunLeavesNoLockBehind()
{
    HeldRun killed(5);
    QVERIFY(killed.held());
    killed.process.kill();
    QVERIFY(killed.process.waitForFinished(30000));
    QVERIFY(QFileInfo::exists(killed.base.filePath("vendrel.lock")));
    killed.gate->openNow();

    const UnattendedResult next = runUnattended(killed.base.path(), {"p"});
    QVERIFY2(next.code == 0, qPrintable(QString::number(next.code) + "\n" + next.errors));
    QCOMPARE(StoreFixture::rows(killed.base.filePath("local.db"), "SELECT version FROM pkgs"), (QList<QStringList>{{"1.0"}}));
    QCOMPARE(recordsNotOnDisk(killed.base), QStringList());
}

// Another program holding local.db for longer than the program waits: the store is said to be
// busy, nothing is fetched again and nothing changes, instead of every installed package reading
// as missing.
void TestBaseDirGuards::storeHeldByAnotherProgramIsNotReadAsEmpty()
{
    HttpTestServer server;
    FakeRepository repository(server, {{"p", "", {{"1.0", "", numberedFiles("1.0", 3), {}}}}});
    TempBaseDir base;
    configure(base, server.baseUrl());
    const UnattendedResult installed = runUnattended(base.path(), {"p"});
    QVERIFY2(installed.code == 0, qPrintable(installed.errors));
    server.clearRequests();

    const QByteArray before = base.readFile("p/f0.txt");
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(base.filePath("local.db"));
        QVERIFY(holder.open());
        QSqlQuery hold(holder);
        QVERIFY(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        const UnattendedResult busy = runUnattended(base.path(), {"p"});
        const QString output = QString::number(busy.code) + "\n" + busy.errors;
        QVERIFY2(busy.code == 5, qPrintable(output));
        QVERIFY2(busy.errors.contains("The local database " + QDir::toNativeSeparators(base.filePath("local.db"))
                                      + " cannot be read"),
                 qPrintable(output));
        QVERIFY2(repository.fileRequests().isEmpty(), qPrintable(output));

        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        hold.clear();
        holder.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QCOMPARE(base.readFile("p/f0.txt"), before);
    QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT name, version FROM pkgs"),
             (QList<QStringList>{{"p", "1.0"}}));
}

// A server whose download tokens each serve a few files: a file refused after others were accepted
// is met by one new verification and fetched again with the new token, so the whole batch is put
// in place and recorded; a server that accepts no file under a fresh token is not asked for ever.
void TestBaseDirGuards::downloadTokenIsRenewedWhenItExpiresMidBatch_data()
{
    QTest::addColumn<int>("filesPerToken");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("verifications");
    QTest::newRow("each token serves five of thirty files") << 5 << 0 << 6;
    QTest::newRow("no token serves any file") << 0 << 4 << 2;
}

void TestBaseDirGuards::downloadTokenIsRenewedWhenItExpiresMidBatch()
{
    QFETCH(int, filesPerToken);
    QFETCH(int, code);
    QFETCH(int, verifications);

    const int count = 30;
    HttpTestServer server;
    FakeRepository repository(server, {{"p", "", {{"1.0", "", numberedFiles("1.0", count), {}}}}});
    struct Tokens {
        std::mutex mutex;
        int issued = 0;
        int served = 0;
    };
    auto tokens = std::make_shared<Tokens>();
    server.on(QLatin1String(Protocol::tokenVerifyPath), [tokens](const HttpTestServer::Request &) {
        std::lock_guard<std::mutex> lock(tokens->mutex);
        ++tokens->issued;
        tokens->served = 0;
        HttpTestServer::Reply reply;
        reply.body = QStringLiteral(R"({"code":0,"data":"t%1"})").arg(tokens->issued).toUtf8();
        reply.contentType = QStringLiteral("application/json");
        return reply;
    });
    const QList<FakeRepository::File> files = numberedFiles("1.0", count);
    for (int i = 0; i < count; ++i) {
        const QByteArray body = HttpTestServer::compress(files[i].content);
        server.on(repository.filePath("p", "1.0", i), [tokens, body, filesPerToken](const HttpTestServer::Request &request) {
            std::lock_guard<std::mutex> lock(tokens->mutex);
            HttpTestServer::Reply reply;
            if (request.params().queryItemValue("token") == QStringLiteral("t%1").arg(tokens->issued)
                && tokens->served < filesPerToken) {
                ++tokens->served;
                reply.body = body;
            } else {
                reply.status = 403;
            }
            return reply;
        });
    }
    TempBaseDir base;
    configure(base, server.baseUrl());

    const UnattendedResult result = runUnattended(base.path(), {"p"});
    const QString output = QString::number(result.code) + "\n" + result.errors;
    QVERIFY2(result.code == code, qPrintable(output));
    int verified = 0;
    for (const QString &path : server.requestedPaths())
        verified += path == QLatin1String(Protocol::tokenVerifyPath);
    QVERIFY2(verified == verifications, qPrintable(QString::number(verified) + "\n" + output));
    if (code == 0) {
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT version FROM pkgs"), (QList<QStringList>{{"1.0"}}));
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT count(*) FROM files"), (QList<QStringList>{{"30"}}));
        QCOMPARE(recordsNotOnDisk(base), QStringList());
        QVERIFY2(!result.errors.contains("HTTP 403"), qPrintable(output));
    } else {
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT count(*) FROM pkgs"), (QList<QStringList>{{"0"}}));
    }
}

// The development repository with download tokens of one second and a package of 1 500 files: the
// run puts every file in place and records the package, however often its token expired on the way.
void TestBaseDirGuards::largeBatchOutlivesShortTokensOfTheRepository()
{
    QTemporaryDir work;
    BenchData::RepoShape shape;
    shape.packages = 1;
    shape.versionsPerPackage = 1;
    shape.filesPerVersion = 1500;
    shape.fileSize = 64;
    shape.chainDepth = 0;
    shape.libraries = 1;
    shape.depsPerVersion = 0;
    const BenchData::GeneratedRepo generated = BenchData::writeRepository(shape, work.filePath("repo"));
    QVERIFY2(generated.ok, qPrintable(generated.error));
    BenchData::RepoServerProcess repo;
    const QString log = work.filePath("access.log");
    const QString url = repo.start(generated.directory, {"--token-lifetime", "1"}, 120000, log);
    QVERIFY2(!url.isEmpty(), qPrintable(repo.error()));
    TempBaseDir base;
    QVERIFY(BenchData::writeClientConfig(base.path(), url, {{"server/timeout", "20"}}));

    const UnattendedResult result = runUnattended(base.path(), {generated.names.first()});
    const QString output = QString::number(result.code) + "\n" + result.errors.right(2000);
    QVERIFY2(result.code == 0, qPrintable(output));
    QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT count(*) FROM pkgs"), (QList<QStringList>{{"1"}}));
    QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT count(*) FROM files"), (QList<QStringList>{{"1500"}}));
    QCOMPARE(recordsNotOnDisk(base), QStringList());
    repo.stop();
    QFile accessLog(log);
    if (accessLog.open(QIODevice::ReadOnly))
        qInfo("token verifications during the run: %d", int(accessLog.readAll().count(Protocol::tokenVerifyPath)));
}

// A download that left one file out, then a verification whose repair put it in place: the package
// is whole on the disk, so it is recorded, and the next run fetches nothing.
void TestBaseDirGuards::repairThatCompletesAPackageRecordsIt()
{
    HttpTestServer server;
    const QList<FakeRepository::File> files = numberedFiles("1.0", 3);
    FakeRepository repository(server, {{"p", "", {{"1.0", "", files, {}}}}});
    // The first four requests of one file fail: the download's own try and its three retries.
    auto refusals = std::make_shared<std::atomic<int>>(4);
    const QByteArray body = HttpTestServer::compress(files[1].content);
    server.on(repository.filePath("p", "1.0", 1), [refusals, body](const HttpTestServer::Request &) {
        HttpTestServer::Reply reply;
        if (refusals->fetch_sub(1) > 0)
            reply.status = 404;
        else
            reply.body = body;
        return reply;
    });
    TempBaseDir base;
    configure(base, server.baseUrl());

    const UnattendedResult repaired = runUnattended(base.path(), {"p"});
    const QString output = QString::number(repaired.code) + "\n" + repaired.errors;
    QVERIFY2(repaired.code == 0, qPrintable(output));
    QVERIFY2(repaired.errors.contains("not installed: p/f1.txt"), qPrintable(output));
    QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT name, version FROM pkgs"),
             (QList<QStringList>{{"p", "1.0"}}));
    QCOMPARE(recordsNotOnDisk(base), QStringList());

    server.clearRequests();
    const UnattendedResult again = runUnattended(base.path(), {"p"});
    QVERIFY2(again.code == 0, qPrintable(again.errors));
    QCOMPARE(repository.fileRequests(), QStringList());
}

QTEST_GUILESS_MAIN(TestBaseDirGuards)
#include "tst_basedirguards.moc"
