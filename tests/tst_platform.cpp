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

    void endsProcessesByExactExecutableName()
    {
        TempBaseDir base;
        const QString target = base.filePath("vendrel-test-holder");
        const QString similar = base.filePath("vendrel-test-holder2");
        QVERIFY(QFile::copy("/bin/sleep", target));
        QVERIFY(QFile::copy("/bin/sleep", similar));
        QProcess holder, bystander;
        holder.start(target, {"60"});
        bystander.start(similar, {"60"});
        QVERIFY(holder.waitForStarted());
        QVERIFY(bystander.waitForStarted());

        Platform::instance().killProcessesByImageName("vendrel-test-holder");

        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
        QCOMPARE(bystander.state(), QProcess::Running);
        bystander.kill();
        bystander.waitForFinished();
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
