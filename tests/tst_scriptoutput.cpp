// What scripts and administrators read from the built program: the --json report, --list, the
// log, and the exit codes in --help. The real binary against a real server on 127.0.0.1.
#include "core/checkreport.h"
#include "core/session.h"
#include "core/updatecheck.h"
#include "platform/network.h"
#include "platform/platform.h"
#include "server/protocol.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/scriptedquestions.h"
#include "support/storefixture.h"
#include "support/tempbasedir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

const QString tokenText = QStringLiteral("scripttoken1");
const QString password = QStringLiteral("5ec12e7f00d5ec12e7f00d5ec12e7f00d5ec12e7f00d5ec12e7f00d5ec12e7f0");
const QString downloadToken = QStringLiteral("dltoken-never-written-4711");

const QByteArray toolContent = "tool program, version 1.0\n";
const QByteArray libContent = "lib, the first file\n";
const QByteArray libSecond = "lib, the second file\n";

struct Run {
    int code = -1;
    QByteArray output; // standard output
    QString errors;    // standard error
};

Run runVendrel(const QStringList &arguments)
{
    QProcess vendrel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    vendrel.setProcessEnvironment(env);
    vendrel.start(qEnvironmentVariable("VENDREL_BUILD_DIR") + "/vendrel", arguments);
    Run run;
    if (!vendrel.waitForFinished(120000)) {
        vendrel.kill();
        vendrel.waitForFinished();
        run.errors = QStringLiteral("did not end in time");
        return run;
    }
    run.code = vendrel.exitStatus() == QProcess::NormalExit ? vendrel.exitCode() : -2;
    run.output = vendrel.readAllStandardOutput();
    run.errors = QString::fromLocal8Bit(vendrel.readAllStandardError());
    return run;
}

QList<FakeRepository::Package> catalogue()
{
    return {{"tool", "a tool", {{"1.0", "bin/tool.exe", {{"bin/tool.exe", toolContent}}, {}}}},
            {"lib", "a library", {{"1.0", "", {{"lib/a.dll", libContent}, {"lib/b.dll", libSecond}}, {}}}}};
}

QString sha256(const QByteArray &content) { return HttpTestServer::sha256Hex(content); }

// Every file under `folder` but the catalogue cache and serial (which any fetch may refresh), with its bytes.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QFileInfo(path).fileName();
        if (name == QLatin1String("catalogue.cache") || name == QLatin1String("catalogue.serial"))
            continue;
        QFile file(path);
        files.insert(QDir(folder).relativeFilePath(path),
                     file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

QJsonObject parsedReport(const Run &run)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.output, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

QJsonObject packageIn(const QJsonObject &report, const QString &name)
{
    for (const QJsonValue &value : report.value("packages").toArray()) {
        if (value.toObject().value("name").toString() == name)
            return value.toObject();
    }
    return {};
}

} // namespace

class TestScriptOutput : public QObject
{
    Q_OBJECT

    HttpTestServer server;
    std::unique_ptr<FakeRepository> repo;

    void configure(const TempBaseDir &base, bool withToken = true, QMap<QString, QString> extra = {})
    {
        QMap<QString, QString> config{{"server/url", server.baseUrl()}, {"server/timeout", "20"}};
        if (withToken) {
            config.insert("token/text", tokenText);
            config.insert("token/password", password);
        }
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            config.insert(it.key(), it.value());
        base.writeConfig(config);
    }

    // tool 1.0 installed and recorded, its file on disk with `content`.
    void installTool(const TempBaseDir &base, const QByteArray &content)
    {
        StoreFixture::seedPackage(base.filePath("local.db"), "tool", "1.0", repo->versionId("tool", "1.0"),
                                  "bin/tool.exe", {{1, "bin/tool.exe", sha256(toolContent)}});
        base.writeFile("bin/tool.exe", content);
    }

    void serveNotFound(const QString &path)
    {
        HttpTestServer::Reply missing;
        missing.status = 404;
        server.on(path, missing);
    }

private slots:
    void init()
    {
        server.clearRequests();
        repo = std::make_unique<FakeRepository>(server, catalogue());
        // A download token of its own, so that the log can be searched for it.
        HttpTestServer::Reply verify;
        verify.body = QStringLiteral(R"({"code":0,"data":"%1"})").arg(downloadToken).toUtf8();
        verify.contentType = QStringLiteral("application/json");
        server.on(QLatin1String(Protocol::tokenVerifyPath), verify);
    }

    void reportNamesWhatWasDoneAndEachFileNotInPlace_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("exitName");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("action");
        // "path problem reason-part" for each file not in place.
        QTest::addColumn<QStringList>("notInPlace");

        QTest::newRow("installed") << "" << QStringList{"lib"} << 0 << "ok"
                                   << "lib"
                                   << "installed" << QStringList{};
        QTest::newRow("a file the server does not have") << "lib second 404" << QStringList{"lib"} << 4 << "incomplete"
                                                         << "lib"
                                                         << "incomplete" << QStringList{"lib/b.dll missing HTTP 404"};
        QTest::newRow("damaged, repaired") << "tool damaged" << QStringList{"tool"} << 0 << "ok"
                                           << "tool"
                                           << "repaired" << QStringList{};
        QTest::newRow("damaged, the repair gets a 404")
            << "tool damaged, 404" << QStringList{"tool"} << 4 << "incomplete"
            << "tool"
            << "incomplete" << QStringList{"bin/tool.exe damaged HTTP 404"};
        QTest::newRow("everything installed, nothing to do") << "tool installed" << QStringList{} << 0 << "ok"
                                                             << "tool"
                                                             << "none" << QStringList{};
        QTest::newRow("unknown name") << "" << QStringList{"lib", "nosuch"} << 1 << "unknownPackage"
                                      << "nosuch"
                                      << "notFound" << QStringList{};
        QTest::newRow("unknown name ignored") << "" << QStringList{"-i", "nosuch"} << 0 << "ok"
                                              << "nosuch"
                                              << "ignored" << QStringList{};
        QTest::newRow("no token") << "no token" << QStringList{"lib"} << 3 << "noToken"
                                  << ""
                                  << "" << QStringList{};
        QTest::newRow("catalogue fetch fails") << "catalogue 500" << QStringList{"lib"} << 3 << "fetchFailed"
                                               << ""
                                               << "" << QStringList{};
        QTest::newRow("server/url not the web") << "ftp" << QStringList{"lib"} << 3 << "invalidServerUrl"
                                                << ""
                                                << "" << QStringList{};
        QTest::newRow("server/publickey not a key") << "bad key" << QStringList{"lib"} << 3 << "invalidPublicKey" << ""
                                                    << "" << QStringList{};
        QTest::newRow("base directory busy") << "locked" << QStringList{"lib"} << 5 << "busy"
                                             << ""
                                             << "" << QStringList{};
        QTest::newRow("self-check, not offered") << "" << QStringList{"-u"} << 2 << "notUpdated"
                                                 << "installer"
                                                 << "notUpdated" << QStringList{};
    }
    void reportNamesWhatWasDoneAndEachFileNotInPlace()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, exitName);
        QFETCH(QString, package);
        QFETCH(QString, action);
        QFETCH(QStringList, notInPlace);

        TempBaseDir base;
        QMap<QString, QString> settings;
        if (setup == "ftp")
            settings.insert("server/url", "ftp://127.0.0.1/");
        if (setup == "bad key")
            settings.insert("server/publickey", "notakey");
        configure(base, setup != "no token", settings);
        if (setup.startsWith("tool"))
            installTool(base, setup == "tool installed" ? toolContent : QByteArray("damaged"));
        if (setup.endsWith("404"))
            serveNotFound(setup.startsWith("lib") ? repo->filePath("lib", "1.0", 1) : repo->filePath("tool", "1.0", 0));
        if (setup == "catalogue 500") {
            HttpTestServer::Reply failing;
            failing.status = 500;
            server.on(QLatin1String(Protocol::cataloguePath), failing);
        }
        qintptr lock = -1;
        if (setup == "locked")
            QCOMPARE(PlatformFiles::lockFile(base.filePath("vendrel.lock"), &lock), PlatformFiles::FileLock::Taken);

        const Run run = runVendrel(QStringList{"-b", base.path(), "--yes", "--json"} + arguments);
        PlatformFiles::unlockFile(lock);

        QCOMPARE(run.code, code);
        const QJsonObject report = parsedReport(run);
        QVERIFY2(!report.isEmpty(), run.output.constData());
        // The human lines stay on standard error (the document alone parses), and the document
        // reads the same in any console.
        if (code != 0)
            QVERIFY2(!run.errors.isEmpty(), "nothing on standard error");
        QVERIFY(std::all_of(run.output.begin(), run.output.end(), [](char c) { return uchar(c) < 0x80; }));
        QCOMPARE(report.value("format").toString(), QStringLiteral("vendrel-report"));
        QCOMPARE(report.value("version").toInt(), 1);
        QCOMPARE(report.value("command").toString(),
                 arguments.contains("-u") ? QStringLiteral("update") : QStringLiteral("check"));
        const QJsonObject exit = report.value("exit").toObject();
        QCOMPARE(exit.value("code").toInt(-1), code);
        QCOMPARE(exit.value("name").toString(), exitName);
        QVERIFY(!exit.value("meaning").toString().isEmpty());
        if (exitName == "fetchFailed")
            QCOMPARE(report.value("error").toObject().value("text").toString(), QStringLiteral("network error"));
        if (package.isEmpty()) {
            QCOMPARE(report.value("packages").toArray().size(), 0);
            return;
        }
        const QJsonObject entry = packageIn(report, package);
        QVERIFY2(!entry.isEmpty(), run.output.constData());
        QCOMPARE(entry.value("action").toString(), action);
        QStringList files;
        for (const QJsonValue &value : entry.value("notInPlace").toArray()) {
            const QJsonObject file = value.toObject();
            files << QStringLiteral("%1 %2").arg(file.value("path").toString(), file.value("problem").toString());
            const QString expected = notInPlace.value(files.size() - 1);
            QVERIFY2(file.value("reason").toString().contains(expected.section(' ', 2)),
                     qPrintable(file.value("reason").toString()));
        }
        QStringList expectedFiles;
        for (const QString &line : notInPlace)
            expectedFiles << line.section(' ', 0, 1);
        QCOMPARE(files, expectedFiles);
    }

    void reportOfAnInstallNamesVersionsAndDependencies()
    {
        repo->publish(
            {{"app",
              "",
              {{"2.0", "", {{"app/app.exe", "app 2"}}, {{"lib", "*"}}}, {"1.0", "", {{"app/app.exe", "app 1"}}, {}}}},
             {"lib", "", {{"1.0", "", {{"lib/a.dll", libContent}}, {}}}}});
        TempBaseDir base;
        configure(base);
        StoreFixture::seedPackage(base.filePath("local.db"), "app", "1.0", repo->versionId("app", "1.0"), QString(),
                                  {{1, "app/app.exe", sha256("app 1")}});
        base.writeFile("app/app.exe", "app 1");

        const Run run = runVendrel({"-b", base.path(), "--yes", "--json", "app"});
        QCOMPARE(run.code, 0);
        const QJsonObject report = parsedReport(run);
        const QJsonObject app = packageIn(report, "app");
        QCOMPARE(app.value("installed").toString(), QStringLiteral("1.0"));
        QCOMPARE(app.value("offered").toString(), QStringLiteral("2.0"));
        QCOMPARE(app.value("action").toString(), QStringLiteral("updated"));
        QCOMPARE(app.value("requested").toBool(false), true);
        QCOMPARE(app.value("verified").toBool(false), true);
        const QJsonObject lib = packageIn(report, "lib");
        QVERIFY(lib.value("installed").isNull());
        QCOMPARE(lib.value("offered").toString(), QStringLiteral("1.0"));
        QCOMPARE(lib.value("action").toString(), QStringLiteral("installed"));
        QCOMPARE(lib.value("requested").toBool(true), false);
    }

    // Only a person can decline (unattended, the download is agreed to): the check's own report.
    void declinedDownloadIsReported()
    {
        TempBaseDir base;
        configure(base);
        installTool(base, toolContent);
        ScriptedQuestions questions;
        questions.answer(false);
        Session session(base.path(), questions);
        session.setToken(session.loadTokenFile(session.configuration().tokenPath, nullptr));
        UpdateCheck::Options options;
        options.checkPackages = QStringList{"lib", "tool"};
        UpdateCheck check(session, options, UpdateCheck::Frontend());
        QSignalSpy finished(&check, &UpdateCheck::finished);
        QVERIFY(check.start());
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.at(0).at(0).toInt(), 2);
        QCOMPARE(questions.asked, QStringList{"download missing lib 1.0 outdated "});
        const QJsonObject report = check.report().toJson();
        QCOMPARE(report.value("exit").toObject().value("name").toString(), QStringLiteral("declined"));
        QCOMPARE(packageIn(report, "lib").value("action").toString(), QStringLiteral("declined"));
        const QJsonObject tool = packageIn(report, "tool");
        QCOMPARE(tool.value("action").toString(), QStringLiteral("none"));
        QCOMPARE(tool.value("verified").toBool(true), false);
    }

    void listShowsVersionsAndChangesNothing_data()
    {
        QTest::addColumn<bool>("json");
        QTest::addColumn<bool>("unattended");
        QTest::newRow("table") << false << false;
        QTest::newRow("table, --yes") << false << true;
        QTest::newRow("json") << true << false;
    }
    void listShowsVersionsAndChangesNothing()
    {
        QFETCH(bool, json);
        QFETCH(bool, unattended);
        repo->publish(
            {{"tool",
              "",
              {{"2.0", "", {{"bin/tool.exe", "tool 2"}}, {}}, {"1.0", "", {{"bin/tool.exe", toolContent}}, {}}}}});
        TempBaseDir base;
        configure(base);
        // tool is outdated and damaged, gone is no longer in the catalogue: a check would fetch one
        // and ask to forget the other; a listing does neither.
        installTool(base, "damaged");
        StoreFixture::seedPackage(base.filePath("local.db"), "gone", "0.5", 7, QString(), {{1, "gone/x", sha256("x")}});
        const QMap<QString, QByteArray> before = snapshot(base.path());

        QStringList arguments{"-b", base.path(), "--list"};
        if (json)
            arguments << "--json";
        if (unattended)
            arguments << "--yes";
        const Run run = runVendrel(arguments);

        QCOMPARE(run.code, 0);
        QCOMPARE(snapshot(base.path()), before);
        QVERIFY2(!run.errors.contains("do you want to delete"), qPrintable(run.errors));
        QCOMPARE(server.requestedPaths(), QStringList{QLatin1String(Protocol::cataloguePath)});
        if (!json) {
            // Windows ends text lines with CR LF.
            const QStringList lines =
                QString::fromUtf8(run.output).split(QRegularExpression(QStringLiteral("\\r?\\n")), Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 3);
            QVERIFY2(lines[0].contains(QRegularExpression("^Package +Installed +Newest +Status$")),
                     qPrintable(lines[0]));
            QVERIFY2(lines[1].contains(QRegularExpression("^tool +1\\.0 +2\\.0 +update available$")),
                     qPrintable(lines[1]));
            QVERIFY2(lines[2].contains(QRegularExpression("^gone +0\\.5 +- +not in the catalogue$")),
                     qPrintable(lines[2]));
            return;
        }
        const QJsonObject report = parsedReport(run);
        QCOMPARE(report.value("command").toString(), QStringLiteral("list"));
        QCOMPARE(report.value("exit").toObject().value("name").toString(), QStringLiteral("listed"));
        const QJsonObject tool = packageIn(report, "tool");
        QCOMPARE(tool.value("installed").toString(), QStringLiteral("1.0"));
        QCOMPARE(tool.value("offered").toString(), QStringLiteral("2.0"));
        QCOMPARE(tool.value("updateAvailable").toBool(false), true);
        const QJsonObject gone = packageIn(report, "gone");
        QVERIFY(gone.value("offered").isNull());
        QCOMPARE(gone.value("updateAvailable").toBool(true), false);
    }

    void listEndsWithTheUsualCodesWhenTheCatalogueFails()
    {
        HttpTestServer::Reply refused;
        refused.status = 404; // how the server refuses a token
        server.on(QLatin1String(Protocol::cataloguePath), refused);
        TempBaseDir base;
        configure(base);
        const Run run = runVendrel({"-b", base.path(), "--list", "--json"});
        QCOMPARE(run.code, 3);
        const QJsonObject report = parsedReport(run);
        QCOMPARE(report.value("exit").toObject().value("name").toString(), QStringLiteral("fetchFailed"));
        QCOMPARE(report.value("error").toObject().value("text").toString(), QStringLiteral("invalid token"));
        // Nobody is asked to import a token: a listing asks nothing.
        QVERIFY2(!run.errors.contains("Import"), qPrintable(run.errors));
    }

    void logHoldsEachStepAndNoSecret_data()
    {
        QTest::addColumn<bool>("fromConfig");
        QTest::newRow("--log") << false;
        QTest::newRow("log/file in config.ini") << true;
    }
    void logHoldsEachStepAndNoSecret()
    {
        QFETCH(bool, fromConfig);
        TempBaseDir base;
        configure(base, true,
                  fromConfig ? QMap<QString, QString>{{"log/file", "logs/run.log"}} : QMap<QString, QString>{});
        QDir(base.path()).mkpath("logs");
        const QString logPath = base.filePath("logs/run.log");
        // Another program's lines, or an earlier run's, stay.
        base.writeFile("logs/run.log", "an earlier line\n");
        serveNotFound(repo->filePath("lib", "1.0", 1));

        QStringList arguments{"-b", base.path(), "--yes", "tool", "lib"};
        if (!fromConfig)
            arguments << "--log" << logPath;
        const Run run = runVendrel(arguments);
        QCOMPARE(run.code, 4);

        const QString log = QString::fromUtf8(base.readFile("logs/run.log"));
        for (const QString &secret : {tokenText, password, downloadToken})
            QVERIFY2(!log.contains(secret), qPrintable(secret + " in\n" + log));
        QStringList lines = log.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.takeFirst(), QStringLiteral("an earlier line"));
        const QRegularExpression stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) (.*)$)");
        QStringList texts;
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = stamped.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            texts << match.captured(2);
        }
        const QString url = server.baseUrl();
        const QStringList expected = {
            QStringLiteral("^start vendrel .*tool lib"),
            QStringLiteral("^request GET %1/pkg/api/allpkginfo 200 \\d+ bytes \\d+ ms$")
                .arg(QRegularExpression::escape(url)),
            QStringLiteral("^question \\[.*\\] Need to download/update packages .*=> OK$"),
            QStringLiteral("^request GET %1/pkg/api/verify/tokeninfo 200 ").arg(QRegularExpression::escape(url)),
            QStringLiteral("^request GET %1%2 200 ")
                .arg(QRegularExpression::escape(url), repo->filePath("tool", "1.0", 0)),
            QStringLiteral("^request GET %1%2 404 \\(ContentNotFoundError\\) ")
                .arg(QRegularExpression::escape(url), repo->filePath("lib", "1.0", 1)),
            QStringLiteral("^question \\[Download Failed\\] .*lib/b\\.dll.* => Retry$"),
            QStringLiteral("^not placed lib/b\\.dll: .*404"),
            QStringLiteral("^placed bin/tool\\.exe$"),
            QStringLiteral("^notice \\[.*\\] The check could not put everything in place => OK: .*lib/b\\.dll"),
            QStringLiteral("^end 4$"),
        };
        for (const QString &pattern : expected)
            QVERIFY2(!texts.filter(QRegularExpression(pattern)).isEmpty(),
                     qPrintable(pattern + " missing in\n" + texts.join('\n')));
        QVERIFY(texts.first().startsWith("start "));
        QCOMPARE(texts.last(), QStringLiteral("end 4"));
    }

    void logThatCannotBeWrittenIsOneLineAndTheRunGoesOn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder") << "folder";
        QTest::newRow("in a folder that does not exist") << "no folder";
#ifdef Q_OS_UNIX
        QTest::newRow("a link to another file") << "link";
        QTest::newRow("a pipe nobody reads") << "pipe";
#endif
    }
    void logThatCannotBeWrittenIsOneLineAndTheRunGoesOn()
    {
        QFETCH(QString, kind);
        TempBaseDir base;
        configure(base);
        const QString logPath = base.filePath(kind == "no folder" ? "missing/run.log" : "run.log");
        const QString elsewhere = base.writeFile("elsewhere.txt", "not the program's\n");
        if (kind == "folder")
            QVERIFY(QDir().mkpath(logPath));
        else if (kind == "link")
            QVERIFY(QFile::link(elsewhere, logPath));
#ifdef Q_OS_UNIX
        else if (kind == "pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(logPath).constData(), 0600), 0);
#endif
        const Run run = runVendrel({"-b", base.path(), "--log", logPath, "--list"});
        QCOMPARE(run.code, 0);
        const QStringList said = run.errors.split('\n', Qt::SkipEmptyParts).filter("cannot be written");
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].startsWith(
                     QStringLiteral("The log %1 cannot be written").arg(QDir::toNativeSeparators(logPath))),
                 qPrintable(said[0]));
        if (kind == "no folder")
            QVERIFY2(!said[0].contains("not a regular file"), qPrintable(said[0]));
        QCOMPARE(base.readFile("elsewhere.txt"), QByteArray("not the program's\n"));
        QVERIFY2(run.output.startsWith("Package"), run.output.constData());
    }

    void helpListsTheExitCodes()
    {
        const Run run = runVendrel({"--help"});
        QCOMPARE(run.code, 0);
        const QString help = QString::fromLocal8Bit(run.output);
        QVERIFY2(help.contains("Exit codes:"), qPrintable(help));
        for (int code = 0; code <= 5; ++code)
            QVERIFY2(help.contains(QRegularExpression(QStringLiteral("\\n  %1  \\S").arg(code))), qPrintable(help));
        for (const char *option : {"--json", "--list", "--log <file>"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }

    void refusesOptionsThatDescribeNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        QTest::newRow("--json without a check") << QStringList{"--json"} << "--json describes a check or --list";
        QTest::newRow("--list with names") << QStringList{"--list", "tool"} << "--list takes no package names";
        QTest::newRow("--list with --update") << QStringList{"--list", "-u"} << "--list takes no package names";
    }
    void refusesOptionsThatDescribeNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        TempBaseDir base;
        configure(base);
        const Run run = runVendrel(QStringList{"-b", base.path()} + arguments);
        QCOMPARE(run.code, 1);
        QVERIFY2(run.errors.contains(said), qPrintable(run.errors));
        QVERIFY(server.requestedPaths().isEmpty());
    }

    // The document is ASCII whatever the names hold: a console in any code page shows it, and no
    // control character or reordering mark reaches the terminal, yet a JSON reader gets the names back.
    void reportTextIsAsciiAndReadsBackTheSame_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("escape sequence") << QStringLiteral("red\x1b[31mtext");
        QTest::newRow("Chinese") << QStringLiteral("工具");
        QTest::newRow("right-to-left override") << QStringLiteral("abc\u202Edef");
        QTest::newRow("beyond the first plane") << QString::fromUcs4(U"emoji \U0001F600");
        QTest::newRow("DEL and C1") << QStringLiteral("a\x7f"
                                                      "b\u0085c");
    }
    void reportTextIsAsciiAndReadsBackTheSame()
    {
        QFETCH(QString, name);
        CheckReport report;
        report.package(name).notInPlace.append({name + "/file", "missing", name});
        const QString text = report.toText();
        for (const QChar c : text)
            QVERIFY2(c.unicode() < 0x7f && (c.unicode() >= 0x20 || c == '\n'),
                     qPrintable(QString::number(c.unicode(), 16)));
        const QJsonObject read = QJsonDocument::fromJson(text.toUtf8()).object();
        const QJsonObject entry = read.value("packages").toArray().at(0).toObject();
        QCOMPARE(entry.value("name").toString(), name);
        QCOMPARE(entry.value("notInPlace").toArray().at(0).toObject().value("reason").toString(), name);
    }

    void requestUrlsAreWrittenWithoutSecrets_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("written");
        QTest::newRow("catalogue") << "http://h:8080/pkg/api/allpkginfo?token=abc&password=0123"
                                   << "http://h:8080/pkg/api/allpkginfo";
        QTest::newRow("file") << "https://h/pkg/api/get/1/2?token=dl"
                              << "https://h/pkg/api/get/1/2";
        QTest::newRow("user and password in the address") << "http://me:secret@h/pkg/api/get/1/2#x"
                                                          << "http://h/pkg/api/get/1/2";
    }
    void requestUrlsAreWrittenWithoutSecrets()
    {
        QFETCH(QString, url);
        QFETCH(QString, written);
        QCOMPARE(RequestLog::withoutSecrets(QUrl(url)).toString(), written);
    }
};

QTEST_GUILESS_MAIN(TestScriptOutput)
#include "tst_scriptoutput.moc"
