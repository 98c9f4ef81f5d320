#include "download/stagingfolder.h"
#include "support/systemfixtures.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

namespace {

QStringList hiddenNames(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// The id of a process that has ended: this test program, asked only to list its functions.
qint64 endedProcess()
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
    if (!process.waitForStarted(30000))
        return -1;
    const qint64 pid = process.processId();
    return process.waitForFinished(30000) && pid > 0 ? pid : -1;
}

} // namespace

class TestStagingFolder : public QObject
{
    Q_OBJECT
private slots:
    // A temporary file is removed only when the process named in it no longer runs, and only a
    // name of exactly the program's own pattern is ever looked at.
    void removesLeftoversOfEndedProcessesOnly_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("removed");
        QTest::newRow("ended process") << "ended" << "AbC123.part" << true;
        QTest::newRow("this process") << "self" << "AbC123.part" << false;
        QTest::newRow("another running process") << "running" << "AbC123.part" << false;
        QTest::newRow("suffix too short") << "ended" << "AbC12.part" << false;
        QTest::newRow("other extension") << "ended" << "AbC123.tmp" << false;
    }
    void removesLeftoversOfEndedProcessesOnly()
    {
        QFETCH(QString, owner);
        QFETCH(QString, suffix);
        QFETCH(bool, removed);
        qint64 pid = QCoreApplication::applicationPid();
        if (owner == "ended")
            pid = endedProcess();
        else if (owner == "running" && (pid = SystemFixtures::otherRunningProcess()) <= 0)
            QSKIP("no other running process can be named here (under Wine the runner is not a Windows process)");
        QVERIFY(pid > 0);
        TempBaseDir base;
        const QString leftover = QStringLiteral(".vendrel-%1-%2").arg(pid).arg(suffix);
        base.writeFile("bin/" + leftover, "half a file");
        base.writeFile("bin/old.exe", "installed");

        StagingFolder staging(BaseDir(base.path()));
        StagingFolder::Staging staged = staging.stage("bin/new.exe");
        QCOMPARE(int(staged.refusal), int(StagingFolder::Refusal::None));
        QVERIFY(staged.file && staged.file->isOpen());
        QVERIFY(StagingFolder::isTemporaryFileName(QFileInfo(staged.file->fileName()).fileName()));
        QCOMPARE(QFileInfo(staged.file->fileName()).absolutePath(), QFileInfo(base.filePath("bin")).absoluteFilePath());

        QStringList expected{QFileInfo(staged.file->fileName()).fileName(), "old.exe"};
        if (!removed)
            expected << leftover;
        expected.sort();
        QCOMPARE(hiddenNames(base.filePath("bin")), expected);
    }

    // A destination that cannot take the file is known before anything is fetched, and nothing is
    // left behind for it.
    void refusesDestinationsBeforeFetching_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("refusal");
        QTest::newRow("climbs out") << "../outside.txt" << int(StagingFolder::Refusal::PathRefused);
        QTest::newRow("absolute") << "/etc/passwd" << int(StagingFolder::Refusal::PathRefused);
        QTest::newRow("reserved device name") << "bin/NUL" << int(StagingFolder::Refusal::PathRefused);
        QTest::newRow("folder at the destination") << "bin" << int(StagingFolder::Refusal::FolderInTheWay);
        QTest::newRow("file where a folder must be") << "bin/app.exe/inner" << int(StagingFolder::Refusal::FolderNotCreated);
    }
    void refusesDestinationsBeforeFetching()
    {
        QFETCH(QString, path);
        QFETCH(int, refusal);
        TempBaseDir base;
        base.writeFile("bin/app.exe", "installed");
        StagingFolder staging(BaseDir(base.path()));
        const StagingFolder::Staging staged = staging.stage(path);
        QCOMPARE(int(staged.refusal), refusal);
        QVERIFY(!staged.file);
        QCOMPARE(hiddenNames(base.filePath("bin")), QStringList{"app.exe"});
        QCOMPARE(base.readFile("bin/app.exe"), QByteArray("installed"));
    }

    // Made ahead of its turn only in a folder already checked: a new folder is made, and cleaned,
    // by stage() when the file's turn comes.
    void stagesAheadOnlyInCheckedFolders()
    {
        TempBaseDir base;
        StagingFolder staging(BaseDir(base.path()));
        QVERIFY(!staging.stageAhead("new/a.txt").file);
        QVERIFY(!QFileInfo::exists(base.filePath("new")));
        StagingFolder::Staging first = staging.stage("new/a.txt");
        QVERIFY(first.file);
        StagingFolder::Staging second = staging.stageAhead("new/b.txt");
        QVERIFY(second.file);
        QCOMPARE(second.destination, QFileInfo(base.filePath("new/b.txt")).absoluteFilePath());
        QVERIFY(!staging.stageAhead("new").file); // the folder itself stands there
    }
};

QTEST_GUILESS_MAIN(TestStagingFolder)
#include "tst_stagingfolder.moc"
