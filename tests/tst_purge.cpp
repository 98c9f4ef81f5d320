// What the uninstaller's "remove the packages and settings too" removes, through the real binary:
// exactly what the program installed and keeps, never a file of the person's own.
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/tempbasedir.h"
#include "support/unattendedrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

class TestPurge : public QObject
{
    Q_OBJECT
private slots:
    void removesWhatTheProgramInstalledAndNothingElse()
    {
        HttpTestServer server;
        FakeRepository repo(server, {{"tool", "A tool", {{"1.0", "", {{"tool/bin/tool.exe", "tool"}, {"tool/share/a.txt", "a"}}, {}}}},
                                     {"lib", "A library", {{"2.0", "", {{"lib/lib.dll", "lib"}}, {}}}}});
        TempBaseDir base;
        base.writeConfig({{"server/url", server.baseUrl()}, {"token/text", "purgetoken01"},
                          {"token/password", QString(64, QLatin1Char('a'))}});
        QCOMPARE(runUnattended(base.path(), {"tool", "lib"}).code, 0);
        // What a server with validators would have left.
        base.writeFile("catalogue.cache", "cached");
        // The person's own files, beside the packages and inside a package's folder.
        base.writeFile("notes.txt", "mine");
        base.writeFile("other-tool/other.exe", "not ours");
        base.writeFile("tool/bin/settings.ini", "mine too");
        TempBaseDir outside;
        const QString kept = outside.writeFile("kept.dll", "outside");
        QVERIFY(QFile::remove(base.filePath("lib/lib.dll")));
        QVERIFY(QFile::link(kept, base.filePath("lib/lib.dll")));

        const UnattendedResult result = runUnattended(base.path(), {"--purge"});

        QVERIFY2(result.code == 0, qPrintable(QString::number(result.code) + result.errors));
        for (const char *gone : {"tool/bin/tool.exe", "tool/share", "lib", "local.db", "catalogue.cache", "config.ini"})
            QVERIFY2(!QFileInfo::exists(base.filePath(gone)) && !QFileInfo(base.filePath(gone)).isSymLink(), gone);
        QCOMPARE(base.readFile("notes.txt"), QByteArray("mine"));
        QCOMPARE(base.readFile("other-tool/other.exe"), QByteArray("not ours"));
        QCOMPARE(base.readFile("tool/bin/settings.ini"), QByteArray("mine too"));
        // A link is removed as a link: what it pointed to is not the program's.
        QCOMPARE(outside.readFile("kept.dll"), QByteArray("outside"));
    }

    // Removing everything is only done when asked for unattended, never from a stray option.
    void needsYes()
    {
        TempBaseDir base;
        base.writeFile("notes.txt", "mine");
        QProcess vendrel;
        vendrel.start(qEnvironmentVariable("VENDREL_BUILD_DIR") + "/vendrel", {"-b", base.path(), "--purge"});
        QVERIFY(vendrel.waitForFinished(60000));
        QCOMPARE(vendrel.exitCode(), 1);
        QVERIFY(QFileInfo::exists(base.filePath("notes.txt")));
    }
};

QTEST_GUILESS_MAIN(TestPurge)
#include "tst_purge.moc"
