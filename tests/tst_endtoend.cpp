// The built program against the development repository, both as separate processes, unattended.
#include "benchdata.h"
#include "server/protocol.h"
#include "support/cuttingproxy.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/storefixture.h"
#include "support/tempbasedir.h"
#include "support/systemfixtures.h"
#include "support/unattendedrun.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>


namespace {

// The repository process and each configuration written by configure() share this pair; a test
// that needs a refused login overrides one half through the extra settings.
const QString token = QStringLiteral("e2etoken0001");
const QString password = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Both directories come from the environment, so the test must be started with VENDREL_BUILD_DIR
// and VENDREL_SOURCE_DIR set; an unset variable gives an empty prefix and paths that begin at the
// root.
QString buildDir() { return qEnvironmentVariable("VENDREL_BUILD_DIR"); }
QString demoRepo() { return qEnvironmentVariable("VENDREL_SOURCE_DIR") + QStringLiteral("/examples/demo-repo"); }

// Reads the expected content straight from the demo repository's sources. An unreadable file gives
// a marker text instead of an empty array, so a comparison fails visibly rather than matching an
// empty file.
QByteArray demoFile(const QString &source)
{
    QFile file(demoRepo() + QLatin1Char('/') + source);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing demo file>");
}


// Content that does not compress, so that its compressed body is as large as the file.
QByteArray incompressible(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated and checksums
    // stay stable.
    quint32 state = 12345;
    for (char &byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The top byte is
        // taken because the low bits of such a generator repeat after short periods. The first
        // step gives 3554416254, whose top byte is 0xD3.
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

    QProcess repo;
    QString url;
    // Collects the repository's standard error between calls of newFileRequests(), since a read
    // may deliver only part of what was logged.
    QString repoLog;
    int markers = 0;
    QTemporaryDir tools; // holds a stand-in for the desktop's default handler

    // Lines of the repository's access log for file requests, since the last call. A marker
    // request, sent after the program has ended, shows when the log has caught up.
    QStringList newFileRequests()
    {
        // The number rises with each call, so a marker from an earlier call cannot be taken for
        // this one.
        const QString marker = QStringLiteral("/marker/%1").arg(++markers);
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url + marker)));
        QSignalSpy done(reply, &QNetworkReply::finished);
        done.wait(10000);
        // The answer to the marker may arrive before its log line does, so the wait is for the
        // text in the log and not only for the reply. Output is appended piece by piece, which
        // lets a marker split over two reads still be found.
        const bool caughtUp = QTest::qWaitFor([&] {
            repoLog += QString::fromLocal8Bit(repo.readAllStandardError());
            return repoLog.contains(marker);
        }, 10000);
        if (!caughtUp)
            return {QStringLiteral("the access log did not catch up")};
        QStringList requests;
        for (const QString &line : repoLog.split('\n')) {
            // Only file downloads count; the marker itself and other requests of the program are
            // dropped here.
            if (line.contains(QLatin1String(Protocol::filePathPrefix)))
                requests << line;
        }
        // Without this the next call would count these requests again.
        repoLog.clear();
        return requests;
    }

    // Writes a working configuration for the shared repository. The extra entries go in last, and
    // QMap::insert replaces an existing value, so {"token/text", ""} ends as an empty token while
    // the other defaults stay.
    void configure(const TempBaseDir &base, QMap<QString, QString> extra = {})
    {
        QMap<QString, QString> config{{"server/url", url}, {"token/text", token}, {"token/password", password},
                                      {"server/timeout", "20"}};
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            config.insert(it.key(), it.value());
        base.writeConfig(config);
    }

    UnattendedResult run(const TempBaseDir &base, const QStringList &arguments,
                         QProcessEnvironment env = QProcessEnvironment())
    {
        env.insert("PATH", tools.path() + ':' + QProcessEnvironment::systemEnvironment().value("PATH"));
        return runUnattended(base.path(), arguments, env);
    }

    // Every line is one the program prints: no Qt diagnostics.
    static QStringList foreignLines(const QString &errors)
    {
        static const QRegularExpression own(QStringLiteral("^(\\[.*\\] .* => \\w+|  .+|download \\d+/\\d+ .*|not installed: .*)$"));
        QStringList foreign;
        for (const QString &line : errors.split('\n', Qt::SkipEmptyParts)) {
            if (!own.match(line).hasMatch())
                foreign << line;
        }
        return foreign;
    }

private slots:
    void initTestCase()
    {
        // The program opens a downloaded installer with the desktop's default handler; here that
        // handler only notes what it was given.
        QFile opener(tools.filePath("xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        // Told to, it fails as the desktop's opener does when no program can open the file.
        opener.write("#!/bin/sh\n"
                     "if [ -n \"$VENDREL_TEST_OPENER_FAILS\" ]; then echo 'xdg-open: no method available' >&2; exit 3; fi\n"
                     "printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.txt\"\n");
        opener.close();
        opener.setPermissions(opener.permissions() | QFile::ExeOwner);

        repo.start(buildDir() + "/vendrel-repo", {"--port", "0", "--token", token, "--password", password, demoRepo()});
        QVERIFY(repo.waitForStarted());
        QString printed;
        const QRegularExpression listening("listening on (http://127\\.0\\.0\\.1:\\d+)");
        QVERIFY(QTest::qWaitFor([&] {
            printed += QString::fromLocal8Bit(repo.readAllStandardOutput());
            return listening.match(printed).hasMatch() || repo.state() == QProcess::NotRunning;
        }, 20000));
        url = listening.match(printed).captured(1);
        QVERIFY2(!url.isEmpty(), qPrintable(printed + repo.readAllStandardError()));
    }

    void cleanupTestCase()
    {
        repo.terminate();
        if (!repo.waitForFinished(5000))
            repo.kill();
    }

    void checkOnlyInstallsThenVerifiesAndRepairs()
    {
        TempBaseDir base;
        configure(base);
        // Discards what earlier tests left in the log, so the counts below belong to this test
        // alone.
        newFileRequests();

        UnattendedResult first = run(base, {"hello", "notices"});
        QVERIFY2(first.code == 0, qPrintable(first.errors));
        QCOMPARE(base.readFile("hello/bin/hello.sh"), demoFile("files/hello/2.0/hello.sh"));
        QCOMPARE(base.readFile("notices/NOTICE.txt"), demoFile("files/notices/NOTICE.txt"));
        // hello 2.0 needs greetings >1.0, which needs fonts <3: both come along.
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT name, version, run FROM pkgs ORDER BY name"),
                 (QList<QStringList>{{"fonts", "2.5.0", ""},
                                     {"greetings", "1.2.0", ""},
                                     {"hello", "2.0", "hello/bin/hello.sh"},
                                     {"notices", "1.0", ""}}));
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT path FROM files ORDER BY path"),
                 (QList<QStringList>{{"fonts/demo.txt"},
                                     {"hello/bin/hello.sh"},
                                     {"hello/share/greetings.txt"},
                                     {"hello/share/languages.txt"},
                                     {"notices/NOTICE.txt"}}));
        // One request for each of the five files listed above, those of the dependencies included.
        QCOMPARE(newFileRequests().size(), 5);
        QVERIFY2(first.errors.contains("Need to download/update packages"), qPrintable(first.errors));

        UnattendedResult again = run(base, {"hello", "notices"});
        QVERIFY2(again.code == 0, qPrintable(again.errors));
        QCOMPARE(newFileRequests().size(), 0);

        // fonts 3.0.0 would break installed greetings' "fonts <3": unattended, it is left out with a
        // line saying why and the run counts it as not installed.
        UnattendedResult fonts = run(base, {"fonts"});
        QCOMPARE(fonts.code, 4);
        QVERIFY2(fonts.errors.contains("Installing fonts 3.0.0 leaves dependencies unmet -- greetings 1.2.0 needs "
                                       "fonts <3.0.0, but 3.0.0 would be installed"),
                 qPrintable(fonts.errors));
        // The refusal comes before any download: not a single file of fonts is requested.
        QCOMPARE(newFileRequests().size(), 0);
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT version FROM pkgs WHERE name = 'fonts'"),
                 (QList<QStringList>{{"2.5.0"}}));

        // Only the file on disk changes; local.db still records hello 2.0, so the damage can be
        // found only by looking at the file itself.
        base.writeFile("hello/bin/hello.sh", "damaged");
        UnattendedResult repaired = run(base, {"hello", "notices"});
        QVERIFY2(repaired.code == 0, qPrintable(repaired.errors));
        const QStringList fetched = newFileRequests();
        // Just the damaged file is fetched again, not the rest of hello or notices.
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(base.readFile("hello/bin/hello.sh"), demoFile("files/hello/2.0/hello.sh"));
        QVERIFY2(repaired.errors.contains("Some files have been corrupted"), qPrintable(repaired.errors));
    }

    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("config"); // key, value, key, value...
        QTest::addColumn<int>("code");
        QTest::newRow("unknown name") << QStringList{"no-such-package"} << QStringList{} << 1;
        QTest::newRow("unknown name ignored") << QStringList{"-i", "no-such-package"} << QStringList{} << 0;
        // The replacement has the same length as the real password, so it is refused for its value
        // and not for its shape.
        QTest::newRow("wrong token") << QStringList{"hello"} << QStringList{"token/password", QString(64, 'f')} << 3;
        QTest::newRow("no token configured") << QStringList{"hello"} << QStringList{"token/text", ""} << 3;
        // No selfupdate/ver is set here and the run ends with 0; the self-check test below sets an
        // older version and expects 1.
        QTest::newRow("self-check current") << QStringList{"-u"} << QStringList{} << 0;
    }
    void exitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, config);
        QFETCH(int, code);
        TempBaseDir base;
        QMap<QString, QString> extra;
        // Takes the list two entries at a time. An empty list adds nothing, and the bound keeps
        // config[i + 1] inside the list.
        for (int i = 0; i + 1 < config.size(); i += 2)
            extra.insert(config[i], config[i + 1]);
        configure(base, extra);
        const UnattendedResult result = run(base, arguments);
        QVERIFY2(result.code == code, qPrintable(QString::number(result.code) + "\n" + result.errors));
        // Holds for every row, so neither a success nor an error message may print the shared
        // password.
        QVERIFY(!result.errors.contains(password));
    }

    // One package, installed at 1.0, whose 2.0 cannot be installed whole. Whatever the way the file
    // fails, the run ends with 4, names the file on its output, the old file stays as it was and the
    // store keeps claiming the old version only.
    void failedFileKeepsOldFileAndStoreHonest_data()
    {
        // Selects the set-up branch in the test; the empty string breaks nothing and leaves the
        // download to succeed.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("endBox"); // how the download window ended
        // A file the server keeps failing is retried, then given up: the download ends incomplete.
        QTest::newRow("not found") << "404" << QStringList{"p"} << 4 << "[Incomplete Download]";
        QTest::newRow("bad checksum") << "checksum" << QStringList{"p"} << 4 << "[Incomplete Download]";
        QTest::newRow("server drops mid-body") << "drop" << QStringList{"p"} << 4 << "[Incomplete Download]";
        QTest::newRow("read-only folder") << "read-only" << QStringList{"p"} << 4 << "[Incomplete Download]";
        QTest::newRow("folder in the way") << "folder" << QStringList{"p"} << 4 << "[Incomplete Download]";
        QTest::newRow("full disk") << "full" << QStringList{"p"} << 4 << "[Incomplete Download]";
        QTest::newRow("repeated name") << "" << QStringList{"p", "p"} << 0 << "[Finished Download]";
    }
    void failedFileKeepsOldFileAndStoreHonest()
    {
        QFETCH(QString, failure);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, endBox);

        const QString okPath = QStringLiteral("p/ok.txt");
        const QString badPath = QStringLiteral("p/data/bad.txt");
        const QByteArray oldBad = "bad 1.0";
        // 204800 bytes that stay about as large when compressed, so a connection cut halfway
        // breaks inside a sizeable body.
        const QByteArray newBad = incompressible(200 * 1024);
        HttpTestServer server;
        FakeRepository repository(server, {{"p", "", {{"2.0", "", {{okPath, "ok 2.0"}, {badPath, newBad}}, {}},
                                                     {"1.0", "", {{okPath, "ok 1.0"}, {badPath, oldBad}}, {}}}}});
        TempBaseDir base;
        base.writeConfig({{"server/url", server.baseUrl()}, {"token/text", token}, {"token/password", password},
                          {"server/timeout", "20"}});
        const QString folder = base.filePath(QStringLiteral("p/data"));
        QVERIFY(QDir().mkpath(folder));

        // Declared after base and therefore destroyed before it, so the file system object is gone
        // before the directory that holds it.
        std::unique_ptr<SmallFileSystem> small;
        if (failure == "read-only" || failure == "full") {
#ifdef Q_OS_WIN
            if (failure == "read-only")
                QSKIP("Windows does not keep files out of a folder marked read-only; only access lists do");
#endif
            // Folder permissions do not stop root from writing, so a root run takes the other
            // branch and makes a separate file system read-only instead.
            if (failure == "read-only" && !SystemFixtures::runningAsRoot()) {
                base.writeFile(badPath, oldBad);
                // The old file must already be in place, because nothing can be created in the
                // folder once its write permission is gone.
                QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            } else {
                small = std::make_unique<SmallFileSystem>(folder, 64);
                if (!small->mounted())
                    QSKIP(SmallFileSystem::unavailable());
                // Written after mounting, since a mount hides whatever the folder held before.
                base.writeFile(badPath, oldBad);
                if (failure == "read-only")
                    QVERIFY(small->makeReadOnly());
            }
        } else if (failure == "folder") {
            // A directory takes the file's name, and the file inside keeps it from being removed
            // as an empty one; it also shows later that nothing was touched.
            base.writeFile(badPath + QStringLiteral("/keep"), "kept");
        } else {
            base.writeFile(badPath, oldBad);
        }
        // This file lies outside p/data, so the folder, permission and disk failures do not reach
        // it.
        base.writeFile(okPath, "ok 1.0");
        const int oldVid = repository.versionId("p", "1.0");
        // The store starts out claiming version 1.0 with the checksums of the old contents, so the
        // run sees p as an installed package to update.
        StoreFixture::seedPackage(base.filePath("local.db"), "p", "1.0", oldVid, QString(),
                                  {{1, okPath, HttpTestServer::sha256Hex("ok 1.0")},
                                   {2, badPath, HttpTestServer::sha256Hex(oldBad)}});

        // Index 1 is the second file in the 2.0 list above, p/data/bad.txt; index 0, p/ok.txt, is
        // always served properly.
        const QString badRequest = repository.filePath("p", "2.0", 1);
        HttpTestServer::Reply broken;
        if (failure == "404") {
            broken.status = 404;
            server.on(badRequest, broken);
        } else if (failure == "checksum") {
            // The body is properly compressed, so it unpacks and only the comparison of checksums
            // can reject it.
            broken.body = HttpTestServer::compress("not the file");
            server.on(badRequest, broken);
        } else if (failure == "drop") {
            broken.body = HttpTestServer::compress(newBad);
            broken.dropAfter = broken.body.size() / 2;
            server.on(badRequest, broken);
        }

        const UnattendedResult result = run(base, arguments);
        const QString output = QString::number(result.code) + "\n" + result.errors;
        QVERIFY2(result.code == code, qPrintable(output));
        QVERIFY2(result.errors.contains(endBox), qPrintable(output));
        const QString db = base.filePath("local.db");
        // Only the repeated name row gets here: naming p twice must install it once, with two file
        // requests and not four.
        if (code == 0) {
            QCOMPARE(base.readFile(badPath), newBad);
            QCOMPARE(base.readFile(okPath), QByteArray("ok 2.0"));
            QCOMPARE(StoreFixture::rows(db, "SELECT name, version FROM pkgs"), (QList<QStringList>{{"p", "2.0"}}));
            // Each file once, each request with the download token once.
            QCOMPARE(repository.fileRequests(),
                     (QStringList{repository.filePath("p", "2.0", 0), repository.filePath("p", "2.0", 1)}));
            for (const auto &request : server.requests()) {
                if (request.path.startsWith(QLatin1String(Protocol::filePathPrefix)))
                    QCOMPARE(request.query, QStringLiteral("token=dl"));
            }
            return;
        }
        if (failure == "folder") {
            QVERIFY(QFileInfo(base.filePath(badPath)).isDir());
            QCOMPARE(base.readFile(badPath + QStringLiteral("/keep")), QByteArray("kept"));
        } else {
            // The old bytes must be intact, with neither a truncated file nor part of the new
            // content in their place.
            QCOMPARE(base.readFile(badPath), oldBad);
        }
        // The closing colon and space are part of the check, so the message must go on after the
        // path and not end with it.
        QVERIFY2(result.errors.contains(QStringLiteral("not installed: ") + badPath + QStringLiteral(": ")),
                 qPrintable(output));
        QVERIFY2(!result.errors.contains("All Files Have Been Downloaded"), qPrintable(output));
        QCOMPARE(StoreFixture::rows(db, "SELECT name, version, vid FROM pkgs"),
                 (QList<QStringList>{{"p", "1.0", QString::number(oldVid)}}));
        // A row with the new checksum would claim a file that was never put in place. count(*)
        // returns one row even when nothing matches, hence the "0".
        QCOMPARE(StoreFixture::rows(db, QStringLiteral("SELECT count(*) FROM files WHERE checksum = '%1'")
                                            .arg(HttpTestServer::sha256Hex(newBad))),
                 (QList<QStringList>{{"0"}}));
        // Gives back write permission so the temporary directory can be deleted. It is left out
        // for the file system made read-only, where permissions cannot be changed.
        if (failure != "read-only" || !small)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A meta package (no files, only dependencies) named on the command line installs what it brings
    // and ends 0; --yes without names checks every installed package and ends by itself; every run
    // that ends 4 names each package or file that stopped it and why, one line each, and the output
    // holds the program's own lines only.
    void unattendedRunsEndAndSayWhatStoppedThem()
    {
        TempBaseDir base;
        configure(base);
        const QString db = base.filePath("local.db");
        const UnattendedResult meta = run(base, {"starter-kit"});
        QVERIFY2(meta.code == 0, qPrintable(meta.errors));
        QCOMPARE(StoreFixture::rows(db, "SELECT name, version FROM pkgs ORDER BY name"),
                 (QList<QStringList>{{"fonts", "2.5.0"}, {"greetings", "1.2.0"}, {"hello", "2.0"},
                                     {"notices", "1.0"}, {"starter-kit", "1.0.0"}}));
        QVERIFY2(meta.errors.contains("Missing: | starter-kit(Meta package: no files of its own, only dependencies.):1.0.0 |  | "
                                      "Needed by them: | hello("),
                 qPrintable(meta.errors));
        QCOMPARE(foreignLines(meta.errors), QStringList());

        // Everything installed is checked; fonts 3.0.0 would break greetings' "fonts <3" and is left out.
        const UnattendedResult all = run(base, {});
        QVERIFY2(all.code == 4, qPrintable(QString::number(all.code) + "\n" + all.errors));
        QVERIFY2(all.errors.contains(QStringLiteral("[Package Manager " VENDREL_PROGRAM_VERSION "] The check could not put "
                                                    "everything in place => OK\n  fonts 3.0.0 (left out: installing it "
                                                    "leaves dependencies unmet)\n")),
                 qPrintable(all.errors));
        QCOMPARE(foreignLines(all.errors), QStringList());

        // A folder where an installed file belongs cannot be mended by a download; the run says so.
        QVERIFY(QFile::remove(base.filePath("notices/NOTICE.txt")));
        QVERIFY(QDir().mkpath(base.filePath("notices/NOTICE.txt")));
        const UnattendedResult folder = run(base, {"notices"});
        QVERIFY2(folder.code == 4, qPrintable(QString::number(folder.code) + "\n" + folder.errors));
        QVERIFY2(folder.errors.endsWith(QStringLiteral("  notices/NOTICE.txt (cannot be read: a folder is in its place)\n")),
                 qPrintable(folder.errors));
        QCOMPARE(foreignLines(folder.errors), QStringList());
    }

    // A large file whose connection drops at nine tenths: the unattended run tries again, asks the
    // real repository server for the rest only, and installs the whole file; about a tenth of the
    // body crosses the wire after the cut.
    void resumesAFileCutOffMidway()
    {
        QTemporaryDir work;
        const BenchData::RepoShape shape = BenchData::singleFileShape(32 * 1024 * 1024);
        const BenchData::GeneratedRepo generated = BenchData::writeRepository(shape, work.filePath("repo"));
        QVERIFY2(generated.ok, qPrintable(generated.error));
        const QByteArray content = BenchData::fileContent(shape, 0, 0, 0);
        const qint64 bodySize = Protocol::encodePayload(content).size();
        BenchData::RepoServerProcess server;
        const QString serverUrl = server.start(generated.directory, {}, 60000, work.filePath("repo.log"));
        QVERIFY2(!serverUrl.isEmpty(), qPrintable(server.error()));
        CuttingProxy proxy(QStringLiteral("127.0.0.1"), static_cast<quint16>(QUrl(serverUrl).port()));
        QVERIFY(!proxy.url().isEmpty());
        proxy.cutOnceAfter(bodySize * 9 / 10);

        TempBaseDir base;
        QVERIFY(BenchData::writeClientConfig(base.path(), proxy.url(), {{"server/timeout", "20"}}));
        const UnattendedResult result = run(base, {generated.names.first()});
        QVERIFY2(result.code == 0, qPrintable(QString::number(result.code) + "\n" + result.errors));
        QVERIFY(proxy.hasCut());
        const QString path = BenchData::filePath(generated.names.first(), 0);
        QVERIFY(base.readFile(path) == content);
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT name FROM pkgs"),
                 (QList<QStringList>{{generated.names.first()}}));
        QVERIFY2(result.errors.contains("Some file failed to download. -- " + path + ": "), qPrintable(result.errors));
        QCOMPARE(foreignLines(result.errors), QStringList());
        // After the cut, the part after the last resume point before it: about a tenth of the body.
        const double again = double(proxy.bytesToClient() - bodySize * 9 / 10) / bodySize;
        QVERIFY2(again > 0.09 && again < 0.15, qPrintable(QString::number(again)));
        server.stop();
        QFile log(work.filePath("repo.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // A Windows server's C library ends each line with CR LF.
        const QByteArray lines = log.readAll().replace("\r\n", "\n");
        QCOMPARE(lines.count(" 200\n") - lines.count("allpkginfo 200") - lines.count("tokeninfo 200"), 1);
        QCOMPARE(lines.count(" 206\n"), 1);
        // Nothing of the part is left beside the file.
        QCOMPARE(QDir(QFileInfo(base.filePath(path)).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({QFileInfo(path).fileName()}));
    }

    // The installer counts as opened only when the desktop's opener says it opened it.
    void selfCheckInstallsAndStartsNewerInstaller_data()
    {
        QTest::addColumn<bool>("openerFails");
        QTest::newRow("opened") << false;
        QTest::newRow("opener fails") << true;
    }
    void selfCheckInstallsAndStartsNewerInstaller()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows opens the installer with the shell's handler for its type; the Windows file tests "
              "run that path with an installer Windows can open");
#endif
        QFETCH(bool, openerFails);
        TempBaseDir base;
        // The demo's own installer is at the running version; its greeting program, at 2.0, stands
        // in for a newer one. (An older selfupdate/ver would not do: the running version wins.)
        configure(base, {{"selfupdate/name", "hello"}, {"selfupdate/ver", "1.0.15"}});
        QFile::remove(tools.filePath("opened.txt"));
        QProcessEnvironment env;
        if (openerFails)
            env.insert("VENDREL_TEST_OPENER_FAILS", "1");
        const UnattendedResult result = run(base, {"-u"}, env);
        QCOMPARE(base.readFile("hello/bin/hello.sh"), demoFile("files/hello/2.0/hello.sh"));
        if (openerFails) {
            QVERIFY2(result.code == 2, qPrintable(QString::number(result.code) + "\n" + result.errors));
            QVERIFY2(result.errors.contains(QStringLiteral("The installer %1 could not be opened")
                                                .arg(base.filePath("hello/bin/hello.sh"))),
                     qPrintable(result.errors));
            QCOMPARE(foreignLines(result.errors), QStringList());
            return;
        }
        QVERIFY2(result.code == 1, qPrintable(QString::number(result.code) + "\n" + result.errors));
        // The handler's shell makes the file before it writes the line: wait for the line itself.
        const auto openedInstaller = [&] {
            QFile opened(tools.filePath("opened.txt"));
            return opened.open(QIODevice::ReadOnly)
                   && QString::fromLocal8Bit(opened.readAll()).contains(base.filePath("hello/bin/hello.sh"));
        };
        QVERIFY(QTest::qWaitFor(openedInstaller, 10000));
    }
};

// Supplies main() with an application object, which the network requests and timed waits need. The
// moc file is included because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
