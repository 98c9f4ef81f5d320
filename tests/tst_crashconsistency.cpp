// The built program, killed with SIGKILL at chosen moments while it replaces installed files, must
// leave every installed path holding either its old or its new complete file, and a later run must
// bring everything to the new version.
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/storefixture.h"
#include "support/tempbasedir.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include <random>

namespace {

// The program is started as this directory plus "/vendrel", so the variable must be set before the
// test runs.
QString buildDir() { return qEnvironmentVariable("VENDREL_BUILD_DIR"); }

// Text-like content that compresses but is different for every seed.
QByteArray content(int size, quint32 seed)
{
    QByteArray out(size, '\0');
    quint32 x = seed * 2654435761u + 7;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top five bits give 0 to 31, and the remainder by 26 keeps the result within 'a' to
        // 'z': 27 becomes 1 and gives 'b'.
        out[i] = static_cast<char>('a' + (x >> 27) % 26);
    }
    return out;
}

// Looks for names ending in .part, hidden ones and subfolders included, so a leftover is found
// wherever under the root the program put it.
QStringList temporaryFiles(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().endsWith(QLatin1String(".part")))
            found << it.filePath();
    }
    return found;
}

struct Installed {
    QString package;
    QString path;
    QByteArray oldContent;
    QByteArray newContent;
};

} // namespace

class TestCrashConsistency : public QObject
{
    Q_OBJECT

    QList<Installed> files;

    // Versions go newest first. A version's files are listed in the order of the files member, and
    // the test's per-package index for filePath relies on that order.
    QList<FakeRepository::Package> catalogue(bool withNew) const
    {
        QList<FakeRepository::Package> packages;
        for (const QString &name : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
            FakeRepository::Package p;
            p.name = name;
            FakeRepository::Version oldVersion{QStringLiteral("1.0"), QString(), {}, {}};
            FakeRepository::Version newVersion{QStringLiteral("2.0"), QString(), {}, {}};
            for (const Installed &f : files) {
                if (f.package != name)
                    continue;
                oldVersion.files << FakeRepository::File{f.path, f.oldContent};
                newVersion.files << FakeRepository::File{f.path, f.newContent};
            }
            p.versions = withNew ? QList<FakeRepository::Version>{newVersion, oldVersion}
                                 : QList<FakeRepository::Version>{oldVersion};
            packages << p;
        }
        return packages;
    }

    // Only starts the process and returns, so the caller can kill it midway or wait for its end.
    // The offscreen platform lets it run without a display.
    static void startVendrel(QProcess &vendrel, const TempBaseDir &base)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        vendrel.setProcessEnvironment(env);
        vendrel.start(buildDir() + "/vendrel", {"-b", base.path(), "--yes", "alpha", "beta"});
    }

    // Returns the exit code, -1 when the run had to be killed after 60 seconds, and -2 when it
    // crashed, so comparing with 0 covers all of these failures. On a timeout errors is left as it
    // was.
    static int runToEnd(const TempBaseDir &base, QString *errors)
    {
        QProcess vendrel;
        startVendrel(vendrel, base);
        if (!vendrel.waitForFinished(60000)) {
            vendrel.kill();
            vendrel.waitForFinished();
            return -1;
        }
        *errors = QString::fromLocal8Bit(vendrel.readAllStandardError());
        return vendrel.exitStatus() == QProcess::NormalExit ? vendrel.exitCode() : -2;
    }

private slots:
    void initTestCase()
    {
        // Every content has its own seed, and old and new sizes differ for each file, so a cut or
        // mixed file equals neither.
        files = {{"alpha", "alpha/bin/tool.exe", content(180000, 1), content(260000, 2)},
                 {"alpha", "alpha/data/one.dat", content(300000, 3), content(120000, 4)},
                 {"alpha", "alpha/data/two.dat", content(90000, 5), content(240000, 6)},
                 {"beta", "beta/readme.txt", content(40000, 7), content(200000, 8)},
                 {"beta", "beta/lib/core.so", content(250000, 9), content(260000, 10)}};
    }

    void killedInstallLeavesOldOrNewFiles()
    {
        TempBaseDir base;
        HttpTestServer server;
        FakeRepository repo(server, catalogue(false));
        base.writeConfig({{"server/url", server.baseUrl()}, {"token/text", "t"}, {"token/password", "p"},
                          {"server/timeout", "20"}});
        QString errors;
        QCOMPARE(runToEnd(base, &errors), 0);
        for (const Installed &f : files)
            QCOMPARE(base.readFile(f.path), f.oldContent);

        // The new version arrives slowly, so that a kill can land while a file is streaming in, and
        // each file takes about as long as installed files wait to be put in place as a group, so
        // that a kill after some files are in place finds the others still on their way.
        repo.publish(catalogue(true));
        QHash<QString, QString> requestPath; // file path -> its request path
        for (int i = 0, alphaIndex = 0, betaIndex = 0; i < files.size(); ++i) {
            const Installed &f = files.at(i);
            const int index = f.package == QLatin1String("alpha") ? alphaIndex++ : betaIndex++;
            const QString path = repo.filePath(f.package, QStringLiteral("2.0"), index);
            requestPath.insert(f.path, path);
            HttpTestServer::Reply slow;
            slow.body = HttpTestServer::compress(f.newContent);
            slow.chunks = 8;
            slow.chunkDelayMs = 30;
            server.on(path, slow);
        }

        // A round kills the run at its moment on the way to a file still old on the disk: a file put
        // in place by an earlier round is not fetched again. A run that ended by itself first (a busy
        // machine is slow to look) is checked like the others.
        enum Moment { WhileStreaming, WhenRequested, AfterFilesInPlace };
        std::mt19937 random(20261216u);
        bool sawLeftover = false;
        for (int round = 0; round < 6; ++round) {
            const Moment moment = Moment(round % 3);
            QList<int> stillOld;
            for (int i = 0; i < files.size(); ++i) {
                if (base.readFile(files.at(i).path) == files.at(i).oldContent)
                    stillOld << i;
            }
            if (stillOld.isEmpty())
                break;
            const int target = stillOld.at(std::uniform_int_distribution<int>(0, stillOld.size() - 1)(random));
            const QString targetFolder = QFileInfo(base.filePath(files.at(target).path)).absolutePath();
            const QString requested = requestPath.value(files.at(target).path);
            server.clearRequests();

            QProcess vendrel;
            QString printed;
            startVendrel(vendrel, base);
            QVERIFY(vendrel.waitForStarted());
            const bool reached = QTest::qWaitFor([&] {
                if (vendrel.state() == QProcess::NotRunning)
                    return true;
                switch (moment) {
                case AfterFilesInPlace:
                    printed += QString::fromLocal8Bit(vendrel.readAllStandardError());
                    return printed.count(QStringLiteral("download ")) >= 1;
                case WhenRequested:
                    return server.requestedPaths().contains(requested);
                case WhileStreaming:
                    for (const QString &part : temporaryFiles(targetFolder)) {
                        if (QFileInfo(part).size() > 0)
                            return true;
                    }
                    return false;
                }
                return true;
            }, 30000);
            QVERIFY2(reached, qPrintable(QStringLiteral("round %1 never reached its moment").arg(round)));
            if (vendrel.state() == QProcess::NotRunning) {
                QCOMPARE(vendrel.exitStatus(), QProcess::NormalExit);
                QCOMPARE(vendrel.exitCode(), 0);
            } else {
                vendrel.kill();
                QVERIFY(vendrel.waitForFinished(10000));
            }

            if (!temporaryFiles(base.path()).isEmpty())
                sawLeftover = true;
            for (const Installed &f : files) {
                const QByteArray now = base.readFile(f.path);
                QVERIFY2(now == f.oldContent || now == f.newContent,
                         qPrintable(QStringLiteral("round %1: %2 holds %3 bytes, neither the old nor the new file")
                                        .arg(round)
                                        .arg(f.path)
                                        .arg(now.size())));
            }
        }
        // A kill while a file streamed in leaves its temporary file; the next run removes it.
        QVERIFY(sawLeftover);

        QCOMPARE(runToEnd(base, &errors), 0);
        for (const Installed &f : files)
            QCOMPARE(base.readFile(f.path), f.newContent);
        QCOMPARE(temporaryFiles(base.path()), QStringList());
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT name, version FROM pkgs ORDER BY name"),
                 (QList<QStringList>{{"alpha", "2.0"}, {"beta", "2.0"}}));
    }
};

QTEST_MAIN(TestCrashConsistency)
#include "tst_crashconsistency.moc"
