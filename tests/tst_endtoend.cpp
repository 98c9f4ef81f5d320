// The built program against the development repository, both as separate processes, unattended.
#include "support/storefixture.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString token = QStringLiteral("e2etoken0001");
const QString password = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

QString buildDir() { return qEnvironmentVariable("VENDREL_BUILD_DIR"); }
QString demoRepo() { return qEnvironmentVariable("VENDREL_SOURCE_DIR") + QStringLiteral("/examples/demo-repo"); }

QByteArray demoFile(const QString &source)
{
    QFile file(demoRepo() + QLatin1Char('/') + source);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing demo file>");
}

struct Result {
    int code = -1;
    QString errors;
};

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

    QProcess repo;
    QString url;
    QString repoLog;
    int markers = 0;
    QTemporaryDir tools; // holds a stand-in for the desktop's default handler

    // Lines of the repository's access log for file requests, since the last call. A marker
    // request, sent after the program has ended, shows when the log has caught up.
    QStringList newFileRequests()
    {
        const QString marker = QStringLiteral("/marker/%1").arg(++markers);
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url + marker)));
        QSignalSpy done(reply, &QNetworkReply::finished);
        done.wait(10000);
        const bool caughtUp = QTest::qWaitFor([&] {
            repoLog += QString::fromLocal8Bit(repo.readAllStandardError());
            return repoLog.contains(marker);
        }, 10000);
        if (!caughtUp)
            return {QStringLiteral("the access log did not catch up")};
        QStringList requests;
        for (const QString &line : repoLog.split('\n')) {
            if (line.contains(QLatin1String("/pkg/api/get/")))
                requests << line;
        }
        repoLog.clear();
        return requests;
    }

    void configure(const TempBaseDir &base, QMap<QString, QString> extra = {})
    {
        QMap<QString, QString> config{{"server/url", url}, {"token/text", token}, {"token/password", password},
                                      {"server/timeout", "20"}};
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            config.insert(it.key(), it.value());
        base.writeConfig(config);
    }

    Result run(const TempBaseDir &base, const QStringList &arguments)
    {
        QProcess vendrel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("PATH", tools.path() + ':' + env.value("PATH"));
        vendrel.setProcessEnvironment(env);
        vendrel.start(buildDir() + "/vendrel", QStringList{"-b", base.path(), "--yes"} + arguments);
        Result result;
        if (!vendrel.waitForFinished(120000)) {
            vendrel.kill();
            vendrel.waitForFinished();
            return result;
        }
        result.code = vendrel.exitStatus() == QProcess::NormalExit ? vendrel.exitCode() : -2;
        result.errors = QString::fromLocal8Bit(vendrel.readAllStandardError());
        return result;
    }

private slots:
    void initTestCase()
    {
        // The program opens a downloaded installer with the desktop's default handler; here that
        // handler only notes what it was given.
        QFile opener(tools.filePath("xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.txt\"\n");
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
        newFileRequests();

        Result first = run(base, {"hello", "notices"});
        QVERIFY2(first.code == 0, qPrintable(first.errors));
        QCOMPARE(base.readFile("hello/bin/hello.sh"), demoFile("files/hello/2.0/hello.sh"));
        QCOMPARE(base.readFile("notices/NOTICE.txt"), demoFile("files/notices/NOTICE.txt"));
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT name, version, run FROM pkgs ORDER BY name"),
                 (QList<QStringList>{{"hello", "2.0", "hello/bin/hello.sh"}, {"notices", "1.0", ""}}));
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT path FROM files ORDER BY path"),
                 (QList<QStringList>{{"hello/bin/hello.sh"}, {"notices/NOTICE.txt"}}));
        QCOMPARE(newFileRequests().size(), 2);
        QVERIFY2(first.errors.contains("Need to download/update packages"), qPrintable(first.errors));

        Result again = run(base, {"hello", "notices"});
        QVERIFY2(again.code == 0, qPrintable(again.errors));
        QCOMPARE(newFileRequests().size(), 0);

        base.writeFile("hello/bin/hello.sh", "damaged");
        Result repaired = run(base, {"hello", "notices"});
        QVERIFY2(repaired.code == 0, qPrintable(repaired.errors));
        const QStringList fetched = newFileRequests();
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
        QTest::newRow("wrong token") << QStringList{"hello"} << QStringList{"token/password", QString(64, 'f')} << 3;
        QTest::newRow("no token configured") << QStringList{"hello"} << QStringList{"token/text", ""} << 3;
        QTest::newRow("self-check current") << QStringList{"-u"} << QStringList{} << 0;
    }
    void exitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, config);
        QFETCH(int, code);
        TempBaseDir base;
        QMap<QString, QString> extra;
        for (int i = 0; i + 1 < config.size(); i += 2)
            extra.insert(config[i], config[i + 1]);
        configure(base, extra);
        const Result result = run(base, arguments);
        QVERIFY2(result.code == code, qPrintable(QString::number(result.code) + "\n" + result.errors));
        QVERIFY(!result.errors.contains(password));
    }

    void selfCheckInstallsAndStartsNewerInstaller()
    {
        TempBaseDir base;
        configure(base, {{"selfupdate/ver", "1.0.15"}});
        QFile::remove(tools.filePath("opened.txt"));
        const Result result = run(base, {"-u"});
        QVERIFY2(result.code == 1, qPrintable(QString::number(result.code) + "\n" + result.errors));
        QCOMPARE(base.readFile("installer/setup.sh"), demoFile("files/installer/setup.sh"));
        QFile opened(tools.filePath("opened.txt"));
        QVERIFY(QTest::qWaitFor([&] { return opened.exists(); }, 10000));
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromLocal8Bit(opened.readAll()).contains(base.filePath("installer/setup.sh")));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
