#include "platform/platform.h"
#include "support/systemfixtures.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

// A program that runs until it is ended. On Windows it also holds its own file the way a running
// program does there, so nothing can be renamed over it.
QString holderProgram()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("VENDREL_BUILD_DIR") + QStringLiteral("/tests/vendrel-test-holder.exe");
#else
    return QStringLiteral("/bin/sleep");
#endif
}

bool startHolder(QProcess &process, const QString &program)
{
#ifdef Q_OS_WIN
    process.start(program, QStringList());
    return process.waitForStarted() && process.waitForReadyRead(30000) && process.readLine().startsWith("holding");
#else
    process.start(program, {QStringLiteral("60")});
    return process.waitForStarted();
#endif
}

} // namespace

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
    // elsewhere, and (where links are ordinary) one started through a link of another name, are
    // not candidates by name.
    void endsOnlyProcessesRunningTheDestination()
    {
        TempBaseDir base;
        const QString target = base.filePath("app/vendrel-test-holder.exe");
        const QString namesake = base.filePath("other/vendrel-test-holder.exe");
        QVERIFY(QDir().mkpath(base.filePath("app")));
        QVERIFY(QDir().mkpath(base.filePath("other")));
        QVERIFY(QFile::copy(holderProgram(), target));
        QVERIFY(QFile::copy(holderProgram(), namesake));
        QProcess holder, throughLink, bystander;
        QVERIFY(startHolder(holder, target));
        QVERIFY(startHolder(bystander, namesake));
#ifndef Q_OS_WIN
        QVERIFY(QFile::link(target, base.filePath("link-to-holder")));
        QVERIFY(startHolder(throughLink, base.filePath("link-to-holder")));
#endif

        // Named through a path that is not canonical, as a joined destination may be.
        const QString destination = base.filePath("app/../app/vendrel-test-holder.exe");
        const QList<Platform::HoldingProgram> holders = Platform::instance().programsHolding(destination);
        QList<qint64> ids;
        for (const Platform::HoldingProgram &program : holders) {
            QCOMPARE(program.name, QStringLiteral("vendrel-test-holder.exe"));
            ids << program.id;
        }
        QVERIFY(ids.contains(holder.processId()));
        QVERIFY(!ids.contains(bystander.processId()));
        // An id that does not hold the file now is never ended, whatever it was said to be.
        Platform::instance().endPrograms(destination, ids + QList<qint64>{bystander.processId()});

        QVERIFY(holder.waitForFinished(30000));
#ifndef Q_OS_WIN
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
        // The link runs the very same file.
        QVERIFY(throughLink.waitForFinished(10000));
#endif
        QCOMPARE(bystander.state(), QProcess::Running);
        bystander.kill();
        bystander.waitForFinished();
    }

    // Windows takes a path beyond 260 characters only in its verbatim spelling, in which "." and
    // ".." are names: the platform layer spells every path it hands to Windows that way.
    void spellsPathsForWindowsBeyondTheirUsualLength_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("spelt");
        QTest::newRow("drive path") << "C:/Base/app/tool.exe" << "\\\\?\\C:\\Base\\app\\tool.exe";
        QTest::newRow("backslashes") << "C:\\Base\\app" << "\\\\?\\C:\\Base\\app";
        QTest::newRow("dots cleaned") << "C:/Base/./app/../bin//x" << "\\\\?\\C:\\Base\\bin\\x";
        QTest::newRow("no climbing above the drive") << "C:/../x" << "\\\\?\\C:\\x";
        QTest::newRow("drive root") << "D:/" << "\\\\?\\D:\\";
        QTest::newRow("UNC") << "//server/share/dir/f" << "\\\\?\\UNC\\server\\share\\dir\\f";
        QTest::newRow("UNC share root") << "\\\\server\\share" << "\\\\?\\UNC\\server\\share";
        QTest::newRow("UNC does not climb above its share") << "//server/share/../x" << "\\\\?\\UNC\\server\\share\\x";
        QTest::newRow("already verbatim") << "\\\\?\\C:\\a\\..\\b" << "\\\\?\\C:\\a\\..\\b";
        QTest::newRow("device") << "\\\\.\\pipe\\x" << "\\\\.\\pipe\\x";
        QTest::newRow("relative stays relative") << "app/tool.exe" << "app\\tool.exe";
        QTest::newRow("drive-relative stays as it is") << "C:tool.exe" << "C:tool.exe";
        const QString deep = QStringLiteral("C:/") + QString(30, QLatin1Char('d')) + QStringLiteral("/").repeated(1)
                             + QString(250, QLatin1Char('f'));
        QTest::newRow("longer than 260") << deep << "\\\\?\\" + QString(deep).replace('/', '\\');
    }
    void spellsPathsForWindowsBeyondTheirUsualLength()
    {
        QFETCH(QString, path);
        QFETCH(QString, spelt);
        QCOMPARE(longPathSpelling(path), spelt);
    }

    void replacesInOneStepAndTellsWhyNot_data()
    {
        using R = Platform::Replacement;
        QTest::addColumn<QString>("inTheWay"); // what lies at the destination
        QTest::addColumn<int>("expected");
        QTest::newRow("nothing") << "" << int(R::Done);
        QTest::newRow("an old file") << "file" << int(R::Done);
#ifdef Q_OS_WIN
        // Windows keeps a running program's file, and a read-only file, from being replaced.
        QTest::newRow("a running program") << "program" << int(R::Busy);
        QTest::newRow("a read-only file") << "read-only" << int(R::ReadOnly);
#else
        QTest::newRow("a running program") << "program" << int(R::Done);
        QTest::newRow("a read-only file") << "read-only" << int(R::Done);
#endif
        QTest::newRow("a folder with content") << "folder" << int(R::FolderInTheWay);
        QTest::newRow("an empty folder") << "empty folder" << int(R::FolderInTheWay);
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
        else if (inTheWay == "read-only") {
            if (expected != int(Platform::Replacement::Done) && SystemFixtures::runningUnderWine())
                QSKIP("Wine replaces a read-only file as Linux does; Windows itself refuses");
            base.writeFile("dest", "old");
            QVERIFY(QFile::setPermissions(to, QFile::ReadOwner | QFile::ReadUser));
        } else if (inTheWay == "program") {
            QVERIFY(QFile::copy(holderProgram(), to));
            QVERIFY(startHolder(running, to));
        } else if (inTheWay == "folder")
            base.writeFile("dest/inside", "x");
        else if (inTheWay == "empty folder")
            QVERIFY(QDir().mkpath(to));

        QCOMPARE(int(Platform::instance().replaceFile(from, to)), expected);
        if (expected == int(Platform::Replacement::Done)) {
            QCOMPARE(base.readFile("dest"), QByteArray("new content"));
            QVERIFY(!QFileInfo::exists(from));
        } else {
            if (inTheWay.contains("folder"))
                QVERIFY(QFileInfo(to).isDir());
            else
                QVERIFY(QFileInfo(to).isFile() && QFileInfo(to).size() > 0);
            QCOMPARE(base.readFile("new"), QByteArray("new content"));
        }
        if (running.state() != QProcess::NotRunning) {
            QCOMPARE(running.state(), QProcess::Running);
            running.kill();
            running.waitForFinished();
        }
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    }

    // What the "Show" button asks the desktop for: Explorer with the file selected on Windows, the
    // folder elsewhere.
    void fileManagerIsAskedForTheNativePath()
    {
        TempBaseDir base;
        const QString file = base.writeFile("bin/tool.exe", "x");
        const QString folder = QFileInfo(base.filePath("bin")).canonicalFilePath();
        const FileManagerCommand forFile = fileManagerCommand(file);
        const FileManagerCommand forFolder = fileManagerCommand(base.filePath("bin"));
#ifdef Q_OS_WIN
        QCOMPARE(forFile.program, systemToolPath(SystemFolder::Windows, QStringLiteral("explorer.exe")));
        QCOMPARE(forFile.arguments, (QStringList{"/select,", QDir::toNativeSeparators(folder + "/tool.exe")}));
        QVERIFY(forFile.arguments.last().contains('\\') && !forFile.arguments.last().contains('/'));
        QCOMPARE(forFolder.arguments, QStringList{QDir::toNativeSeparators(folder)});
#else
        QCOMPARE(forFile.program, QStringLiteral("xdg-open"));
        QCOMPARE(forFile.arguments, QStringList{folder});
        QCOMPARE(forFolder.arguments, QStringList{folder});
#endif
    }

    // A desktop without its file manager: "Show" is told, so the window can say so.
    void fileManagerThatCannotBeStartedIsReported()
    {
#ifdef Q_OS_WIN
        QSKIP("Explorer is part of every Windows installation and is found without PATH");
#endif
        TempBaseDir base;
        const QString file = base.writeFile("bin/tool.exe", "x");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(base.filePath("nothing-here")));
        const bool shown = Platform::native().showInFileManager(file);
        qputenv("PATH", path);
        QVERIFY(!shown);
    }

    void startsAPackageProgramThatArrivedWithoutPermissions()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows has no execute permission: any program file can be started");
#endif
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
