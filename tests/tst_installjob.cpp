#include "ask/console.h"
#include "ask/unattendedquestions.h"
#include "download/installjob.h"
#include "download/planning.h"
#include "local/localdatabase.h"
#include "platform/sha256.h"
#include "server/protocol.h"
#include "support/testnetwork.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/scriptedquestions.h"
#include "support/storefixture.h"
#include "support/tempbasedir.h"

#include <QtTest>

#include <atomic>
#include <memory>

using Repo = FakeRepository;

namespace {

// The one file of packages a, b and c. Because path and content are equal, a copy put in place for
// one package serves the others.
const Repo::File own{"bin/own.exe", "own bytes"};
const Repo::File shared{"lib/shared.dll", "shared bytes"};

// Gives the checksum as lower-case hex text, the form used both in the records handed to the
// download and in the seeded database rows. The two must agree, or a file already in place would
// count as different.
QString sum(const QByteArray &content) { return QString::fromLatin1(Sha256::hash(content).toHex()); }

// The store's record of `name` at `ver`, with the ids the fake repository gives it.
std::shared_ptr<LocalPackage> record(const Repo &repo, const QString &name, const QString &ver, const QList<Repo::File> &files)
{
    // The version id is taken from the fake repository, so that the record and the server mean the
    // same version.
    auto package = std::make_shared<LocalPackage>();
    package->name = name;
    package->version = ver;
    package->vid = repo.versionId(name, ver);
    // File ids count from 1 in list order. The seeding in the test uses id 1 for the same file, so
    // the two must stay in step.
    int fid = 1;
    for (const Repo::File &f : files) {
        auto file = std::make_shared<LocalFile>();
        file->vid = package->vid;
        file->fid = fid++;
        file->path = f.path;
        file->checksum = sum(f.content);
        package->files.push_back(file);
    }
    return package;
}

LocalTokenPtr token()
{
    // Fixed values are enough here, because the file requests are expected to carry the download
    // token from the server and not this one.
    auto t = std::make_shared<LocalToken>();
    t->token = QStringLiteral("tk");
    t->password = QStringLiteral("secret");
    return t;
}

// An install with nobody to ask, as a run with --yes makes one.
struct Unattended {
    LocalDatabase database;
    UnattendedQuestions questions;
    DownloadPlanning::Target target;
    Unattended(const TempBaseDir &base, const HttpTestServer &http) : database(base.filePath("local.db"))
    {
        database.open();
        database.createTables();
        target.baseDir = BaseDir(base.path());
        target.serverUrl = http.baseUrl();
        target.token = token();
        target.database = &database;
        target.questions = &questions;
        target.network = &testNetwork();
    }
};

} // namespace

// The install path with no window at all: this test runs on a core application, so a widget made
// anywhere on the way would end it. Questions come from a script.
class TestInstallJob : public QObject
{
    Q_OBJECT
private slots:
    void downloadRecordsWhatIsWhole_data()
    {
        // The columns fall into two parts: installed, requested, server and answers set the scene,
        // the rest is what must come out. Besides the values named beside it, server also takes
        // "file 404 once", which fails the first request and serves the second.
        QTest::addColumn<QStringList>("installed"); // packages recorded before, with their files in place
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QString>("server");        // "ok", "file 404" or "token refused"
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<QStringList>("fetched");   // file paths asked of the server
        QTest::addColumn<QStringList>("recorded");  // package names in the store afterwards
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QStringList>("asked");

        // The plain case: one request for the file, one recorded package, no question.
        QTest::newRow("nothing installed") << QStringList{} << QStringList{"a"} << "ok" << QList<bool>{}
                                           << QStringList{"a"} << QStringList{"a"} << true << QStringList{};
        // Package a has already put the file there with the right checksum, so b is recorded
        // without a single file request.
        QTest::newRow("file already in place") << QStringList{"a"} << QStringList{"b"} << "ok" << QList<bool>{}
                                               << QStringList{} << QStringList{"a", "b"} << true << QStringList{};
        // Two packages want the same path. The one request goes to the file of a, which comes
        // first in the list, and both packages are recorded.
        QTest::newRow("shared file fetched once") << QStringList{} << QStringList{"a", "c"} << "ok" << QList<bool>{}
                                                  << QStringList{"a"} << QStringList{"a", "c"} << true << QStringList{};
        // After the declined retry the package must stay out of the store, and the outcome is not
        // complete. One request was made and one question asked.
        QTest::newRow("file refused, retry declined")
            << QStringList{} << QStringList{"a"} << "file 404" << QList<bool>{false} << QStringList{"a"} << QStringList{}
            << false << QStringList{"retry bin/own.exe: bin/own.exe: the server answered HTTP 404"};
        // The same question is answered with yes, so the file is requested twice, and the package
        // is recorded as if nothing had gone wrong.
        QTest::newRow("file refused, then served on retry")
            << QStringList{} << QStringList{"a"} << "file 404 once" << QList<bool>{true} << QStringList{"a", "a"}
            << QStringList{"a"} << true << QStringList{"retry bin/own.exe: bin/own.exe: the server answered HTTP 404"};
        // The refusal comes before any file is requested, so there is nothing to retry and no
        // question is expected.
        QTest::newRow("token refused") << QStringList{} << QStringList{"a"} << "token refused" << QList<bool>{}
                                       << QStringList{} << QStringList{} << false << QStringList{};
    }

    void downloadRecordsWhatIsWhole()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, requested);
        QFETCH(QString, server);
        QFETCH(QList<bool>, answers);
        QFETCH(QStringList, fetched);
        QFETCH(QStringList, recorded);
        QFETCH(bool, complete);
        QFETCH(QStringList, asked);
        QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance()));

        HttpTestServer http;
        // Three packages whose one file has the same path and content: installed with one, the
        // others need nothing fetched; asked together, it is fetched once.
        Repo repo(http, {{"a", "", {{"1.0", "", {own}, {}}}}, {"b", "", {{"1.0", "", {own}, {}}}},
                         {"c", "", {{"1.0", "", {own}, {}}}}});
        if (server == "token refused") {
            HttpTestServer::Reply refused;
            refused.body = R"({"code":1,"msg":"expired"})";
            refused.contentType = QStringLiteral("application/json");
            http.on(QLatin1String(Protocol::tokenVerifyPath), refused);
        } else if (server.startsWith("file 404")) {
            HttpTestServer::Reply missing;
            missing.status = 404;
            if (server.endsWith("once")) {
                HttpTestServer::Reply served;
                served.body = HttpTestServer::compress(own.content);
                auto calls = std::make_shared<std::atomic<int>>(0);
                http.on(repo.filePath("a", "1.0", 0), [=](const HttpTestServer::Request &) {
                    return ++*calls == 1 ? missing : served;
                });
            } else {
                http.on(repo.filePath("a", "1.0", 0), missing);
            }
        }

        TempBaseDir base;
        const QString dbPath = base.filePath("local.db");
        for (const QString &name : installed) {
            base.writeFile(own.path, own.content);
            StoreFixture::seedPackage(dbPath, name, "1.0", repo.versionId(name, "1.0"), QString(),
                                      {{1, own.path, sum(own.content)}});
        }
        LocalDatabase database(dbPath);
        QVERIFY(database.open() && database.createTables());

        ScriptedQuestions questions;
        for (bool yes : answers)
            questions.answer(yes);
        LocalPackageList list;
        for (const QString &name : requested)
            list.push_back(record(repo, name, "1.0", {own}));
        DownloadPlanning::Target target;
        target.baseDir = BaseDir(base.path());
        target.serverUrl = http.baseUrl();
        target.token = token();
        target.database = &database;
        target.questions = &questions;
        target.network = &testNetwork();
        const DownloadPlanning::Outcome outcome = DownloadPlanning::downloadPackages(target, list);

        QStringList expectedFetched;
        for (const QString &name : fetched)
            expectedFetched << repo.filePath(name, "1.0", 0);
        QCOMPARE(repo.fileRequests(), expectedFetched);
        QCOMPARE(questions.asked, asked);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(outcome.pending, false);
        QCOMPARE(outcome.complete, complete);
        QStringList names;
        for (const QStringList &row : StoreFixture::rows(dbPath, "SELECT name FROM pkgs ORDER BY name"))
            names << row.value(0);
        QCOMPARE(names, recorded);
        if (!recorded.isEmpty())
            QCOMPARE(base.readFile(own.path), own.content);
        else if (installed.isEmpty())
            QVERIFY(!QFileInfo::exists(base.filePath(own.path)));
        // The records the caller handed in never carry the download token.
        for (const auto &package : list) {
            for (const auto &file : package->files)
                QVERIFY2(!file->url.query().contains(QLatin1String("dl")), qPrintable(file->url.toString()));
        }
        // Every file request carried the download token the server gave, not the token itself.
        for (const HttpTestServer::Request &request : http.requests()) {
            if (request.path.startsWith(QLatin1String(Protocol::filePathPrefix)))
                QCOMPARE(request.query, QStringLiteral("token=dl"));
        }
    }

    // Unattended, every file put in place prints one progress line and every file that is not one
    // line naming it with the reason; a path's placeholders stay as the server sent them.
    void unattendedRunNamesWhatBecameOfEachFile()
    {
        HttpTestServer http;
        const Repo::File placeholders{"pkg/100%1 %2.bin", "first"};
        const Repo::File outside{"../outside.bin", "second"};
        const Repo::File missing{"pkg/file3.bin", "third"};
        const Repo::File second{"pkg/file4.bin", "fourth"};
        // The failed one comes last: unattended, a file that keeps failing gives up the rest of the batch.
        Repo repo(http, {{"a", "", {{"1.0", "", {placeholders, outside, second, missing}, {}}}}});
        HttpTestServer::Reply notFound;
        notFound.status = 404;
        http.on(repo.filePath("a", "1.0", 3), notFound);
        TempBaseDir base;
        Unattended run(base, http);
        const DownloadPlanning::Target &target = run.target;

        Console::Capture printed;
        const DownloadPlanning::Outcome outcome =
            DownloadPlanning::downloadPackages(target, {record(repo, "a", "1.0", {placeholders, outside, second, missing})});

        QVERIFY(!outcome.complete);
        QStringList progress, notInstalled;
        for (const QString &line : printed.lines) {
            if (line.startsWith(QLatin1String("download ")))
                progress << line;
            if (line.startsWith(QLatin1String("not installed: ")))
                notInstalled << line;
        }
        const QRegularExpression shape(QStringLiteral(R"(^download (\d)/4 (.+) (\d+) bytes \d+\.\d\d (bytes/sec|kB/s|MB/s)$)"));
        QCOMPARE(progress.size(), 2);
        const QList<Repo::File> inPlace{placeholders, second};
        for (int i = 0; i < progress.size(); ++i) {
            const QRegularExpressionMatch match = shape.match(progress[i]);
            QVERIFY2(match.hasMatch(), qPrintable(progress[i]));
            QCOMPARE(match.captured(2), inPlace[i].path);
            QCOMPARE(base.readFile(inPlace[i].path), inPlace[i].content);
            // The size put in place, not the compressed body's.
            QCOMPARE(match.captured(3).toLongLong(), qint64(inPlace[i].content.size()));
        }
        QCOMPARE(notInstalled.size(), 2);
        QVERIFY2(notInstalled[0].startsWith(QStringLiteral("not installed: ../outside.bin: ")), qPrintable(notInstalled[0]));
        QVERIFY2(notInstalled[1].startsWith(QStringLiteral("not installed: pkg/file3.bin: ")), qPrintable(notInstalled[1]));
    }

    // A refused token ends an unattended run by itself: nobody is there to press Cancel.
    void unattendedRunEndsWhenTheTokenIsRefused()
    {
        HttpTestServer http;
        Repo repo(http, {{"a", "", {{"1.0", "", {own}, {}}}}});
        HttpTestServer::Reply refused;
        refused.body = R"({"code":1,"data":""})";
        http.on(QLatin1String(Protocol::tokenVerifyPath), refused);
        TempBaseDir base;
        Unattended run(base, http);
        const DownloadPlanning::Target &target = run.target;
        QTest::ignoreMessage(QtDebugMsg, "verify error \"invalid token\"");
        Console::Capture printed;
        const DownloadPlanning::Outcome outcome = DownloadPlanning::downloadPackages(target, {record(repo, "a", "1.0", {own})});
        QVERIFY(!outcome.complete);
        QCOMPARE(http.requestedPaths(), QStringList{QLatin1String(Protocol::tokenVerifyPath)});
        QVERIFY2(printed.lines.join('\n').contains(QStringLiteral("not installed: bin/own.exe: ")), qPrintable(printed.lines.join('\n')));
    }
};

// Creates a core application, which is what the check at the start of the test relies on.
QTEST_GUILESS_MAIN(TestInstallJob)
#include "tst_installjob.moc"
