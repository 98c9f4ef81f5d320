#include "platform/platform.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

class TestPlatform : public QObject
{
    Q_OBJECT
private slots:
    void explorerSelectsFilesAndOpensFolders()
    {
        TempBaseDir base;
        const QString file = base.writeFile("bin/tool.exe", "x");
        const QString canonicalFolder = QFileInfo(base.path()).canonicalFilePath();
        QCOMPARE(explorerArguments(file),
                 (QStringList{"/select,", QDir::toNativeSeparators(canonicalFolder + "/bin/tool.exe")}));
        QCOMPARE(explorerArguments(base.filePath("bin/../bin")), QStringList{QDir::toNativeSeparators(canonicalFolder + "/bin")});
        // A path that does not exist has no canonical form.
        QCOMPARE(explorerArguments(base.filePath("missing.exe")), (QStringList{"/select,", ""}));
    }

    // Only a process whose program file is the destination itself is ended; one of the same name
    // elsewhere, and one started through a link of another name, are not candidates by name.
    void endsOnlyProcessesRunningTheDestination()
    {
        TempBaseDir base;
        const QString target = base.filePath("app/vendrel-test-holder");
        const QString namesake = base.filePath("other/vendrel-test-holder");
        QVERIFY(QDir().mkpath(base.filePath("app")));
        QVERIFY(QDir().mkpath(base.filePath("other")));
        QVERIFY(QFile::copy("/bin/sleep", target));
        QVERIFY(QFile::copy("/bin/sleep", namesake));
        QVERIFY(QFile::link(target, base.filePath("link-to-holder")));
        QProcess holder, throughLink, bystander;
        holder.start(target, {"60"});
        throughLink.start(base.filePath("link-to-holder"), {"60"});
        bystander.start(namesake, {"60"});
        QVERIFY(holder.waitForStarted());
        QVERIFY(throughLink.waitForStarted());
        QVERIFY(bystander.waitForStarted());

        // Named through a path that is not canonical, as a joined destination may be.
        Platform::instance().endProcessesHoldingFile(base.filePath("app/../app/vendrel-test-holder"));

        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
        // The link runs the very same file.
        QVERIFY(throughLink.waitForFinished(10000));
        QCOMPARE(bystander.state(), QProcess::Running);
        bystander.kill();
        bystander.waitForFinished();
    }

    void replacesInOneStepAndTellsWhyNot_data()
    {
        QTest::addColumn<QString>("inTheWay"); // what lies at the destination
        QTest::addColumn<int>("expected");
        QTest::newRow("nothing") << "" << int(Platform::Replacement::Done);
        QTest::newRow("an old file") << "file" << int(Platform::Replacement::Done);
        QTest::newRow("a running program") << "program" << int(Platform::Replacement::Done);
        QTest::newRow("a folder with content") << "folder" << int(Platform::Replacement::FolderInTheWay);
        QTest::newRow("an empty folder") << "empty folder" << int(Platform::Replacement::FolderInTheWay);
    }
    void replacesInOneStepAndTellsWhyNot()
    {
        QFETCH(QString, inTheWay);
        QFETCH(int, expected);
        TempBaseDir base;
        const QString from = base.writeFile("new", "new content");
        const QString to = base.filePath("dest");
        QProcess running;
        if (inTheWay == "file")
            base.writeFile("dest", "old");
        else if (inTheWay == "program") {
            QVERIFY(QFile::copy("/bin/sleep", to));
            running.start(to, {"60"});
            QVERIFY(running.waitForStarted());
        } else if (inTheWay == "folder")
            base.writeFile("dest/inside", "x");
        else if (inTheWay == "empty folder")
            QVERIFY(QDir().mkpath(to));

        QCOMPARE(int(Platform::instance().replaceFile(from, to)), expected);
        if (expected == int(Platform::Replacement::Done)) {
            QCOMPARE(base.readFile("dest"), QByteArray("new content"));
            QVERIFY(!QFileInfo::exists(from));
        } else {
            QVERIFY(QFileInfo(to).isDir());
            QCOMPARE(base.readFile("new"), QByteArray("new content"));
        }
        if (running.state() != QProcess::NotRunning) {
            QCOMPARE(running.state(), QProcess::Running);
            running.kill();
            running.waitForFinished();
        }
    }

    void startsAPackageProgramThatArrivedWithoutPermissions()
    {
        TempBaseDir base;
        const QString marker = base.filePath("ran.txt");
        const QString program = base.writeFile("bin/hello.sh", QStringLiteral("#!/bin/sh\necho ran > '%1'\n").arg(marker).toUtf8());
        QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(Platform::instance().startDetached(program));
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(marker); }, 10000));
        QVERIFY(QFile(program).permissions() & QFile::ExeOwner);
    }
};

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
