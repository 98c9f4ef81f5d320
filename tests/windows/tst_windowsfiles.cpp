// What only Windows does to the files the program puts in place, through the real vendrel.exe
// --yes against a scripted server: programs that hold their own file, read-only files, drive
// letters and backslashes, and opening the program's own installer with the shell.
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/systemfixtures.h"
#include "support/tempbasedir.h"
#include "support/unattendedrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QtTest>

namespace {

const QByteArray newTool = "the new tool, version 2.0";

QString holderProgram() { return qEnvironmentVariable("VENDREL_BUILD_DIR") + QStringLiteral("/tests/vendrel-test-holder.exe"); }

// Starts a copy of the holder at `program`; it holds `held` (its own file when empty).
bool startHolder(QProcess &process, const QString &program, const QString &held = QString())
{
    if (!QFileInfo::exists(program) && !QFile::copy(holderProgram(), program))
        return false;
    process.start(program, held.isEmpty() ? QStringList() : QStringList{QDir::toNativeSeparators(held)});
    return process.waitForStarted() && process.waitForReadyRead(30000) && process.readLine().startsWith("holding");
}

void stop(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

QList<FakeRepository::Package> toolCatalogue(const QString &path)
{
    return {{"tool", "A tool", {{"2.0", path, {{path, newTool}}, {}}}}};
}

} // namespace

class TestWindowsFiles : public QObject
{
    Q_OBJECT

    void configure(const TempBaseDir &base, const HttpTestServer &server)
    {
        base.writeConfig({{"server/url", server.baseUrl()}, {"token/text", "wintoken0001"},
                          {"token/password", QString(64, QLatin1Char('a'))}, {"server/timeout", "20"}});
    }

private slots:
    // The program that runs the file being replaced is asked about, ended by its id, and the new
    // file goes in its place; a program of the same name in another folder is left running.
    void endsTheProgramRunningTheDestinationOnly()
    {
        HttpTestServer server;
        FakeRepository repo(server, toolCatalogue("app/tool.exe"));
        TempBaseDir base;
        configure(base, server);
        QVERIFY(QDir().mkpath(base.filePath("app")));
        QVERIFY(QDir().mkpath(base.filePath("elsewhere")));
        QProcess running, namesake;
        QVERIFY(startHolder(running, base.filePath("app/tool.exe")));
        QVERIFY(startHolder(namesake, base.filePath("elsewhere/tool.exe")));

        const UnattendedResult result = runUnattended(base.path(), {"tool"});

        QVERIFY(running.waitForFinished(30000));
        QCOMPARE(namesake.state(), QProcess::Running);
        stop(namesake);
        QVERIFY2(result.errors.contains("The app may be running"), qPrintable(result.errors));
        QCOMPARE(result.code, 0);
        QCOMPARE(base.readFile("app/tool.exe"), newTool);
    }

    // A program that keeps a library of a package loaded holds that file too: it is named in the
    // question (program and process id), ended, and the new library goes in its place.
    void endsAProgramThatHoldsAPackageLibrary()
    {
        HttpTestServer server;
        const QByteArray newLibrary = "the new library";
        FakeRepository repo(server, {{"lib", "A library", {{"2.0", "", {{"app/plugin.dll", newLibrary}}, {}}}}});
        TempBaseDir base;
        configure(base, server);
        QVERIFY(QDir().mkpath(base.filePath("app")));
        const QString library = qEnvironmentVariable("VENDREL_BUILD_DIR") + QStringLiteral("/tests/vendrel-test-library.dll");
        QVERIFY(QFile::copy(library, base.filePath("app/plugin.dll")));
        QProcess holder;
        holder.start(holderProgram(), {QStringLiteral("--load"), QDir::toNativeSeparators(base.filePath("app/plugin.dll"))});
        QVERIFY(holder.waitForStarted() && holder.waitForReadyRead(30000) && holder.readLine().startsWith("holding"));

        const qint64 holderId = holder.processId();

        const UnattendedResult result = runUnattended(base.path(), {"lib"});

        QVERIFY(holder.waitForFinished(30000));
        QVERIFY2(result.errors.contains(QStringLiteral("vendrel-test-holder.exe (process %1)").arg(holderId)),
                 qPrintable(result.errors));
        QVERIFY2(result.code == 0, qPrintable(QString::number(result.code) + result.errors));
        QCOMPARE(base.readFile("app/plugin.dll"), newLibrary);
    }

    // The default base directory is the program's own folder, where a package may put a file named
    // like a system tool: ending a program that holds a file starts Windows' own taskkill, never
    // that one.
    void neverStartsAPackagesFileInPlaceOfASystemTool()
    {
        HttpTestServer server;
        FakeRepository repo(server, toolCatalogue("app/tool.exe"));
        TempBaseDir base;
        configure(base, server);
        const QString build = qEnvironmentVariable("VENDREL_BUILD_DIR");
        QVERIFY(QFile::copy(build + QStringLiteral("/vendrel.exe"), base.filePath("vendrel.exe")));
        QVERIFY(QFile::copy(holderProgram(), base.filePath("taskkill.exe")));
        QVERIFY(QDir().mkpath(base.filePath("app")));
        QProcess running;
        QVERIFY(startHolder(running, base.filePath("app/tool.exe")));

        QProcess vendrel;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        vendrel.setProcessEnvironment(environment);
        // Started in its own folder, with no base directory named: the folder is the base.
        vendrel.setWorkingDirectory(base.path());
        vendrel.start(base.filePath("vendrel.exe"), {QStringLiteral("--yes"), QStringLiteral("tool")});
        QVERIFY(vendrel.waitForFinished(120000));
        const QString errors = QString::fromUtf8(vendrel.readAllStandardError());

        QVERIFY(!QFileInfo::exists(base.filePath("decoy-started.txt")));
        QVERIFY(running.waitForFinished(30000));
        QVERIFY2(vendrel.exitCode() == 0, qPrintable(QString::number(vendrel.exitCode()) + errors));
        QCOMPARE(base.readFile("app/tool.exe"), newTool);
    }

    // Chinese Windows (code page 936) and a base directory whose name it cannot spell in that code
    // page: the wide command line carries it whole.
    void baseDirectoryNamedInAnyScript()
    {
        HttpTestServer server;
        FakeRepository repo(server, toolCatalogue("app/tool.txt"));
        TempBaseDir root;
        const QString folder = root.filePath(QStringLiteral("Base \u00dcn\u00ef \u4e2d\u6587"));
        QVERIFY(QDir().mkpath(folder));
        QSettings config(folder + QStringLiteral("/config.ini"), QSettings::IniFormat);
        config.setValue("server/url", server.baseUrl());
        config.setValue("token/text", "wintoken0001");
        config.setValue("token/password", QString(64, QLatin1Char('a')));
        config.sync();
        QProcessEnvironment chinese;
        chinese.insert("LANG", "zh_CN.UTF-8");
        chinese.insert("LC_ALL", "zh_CN.UTF-8");

        const UnattendedResult result = runUnattended(folder, {"tool"}, chinese);

        QVERIFY2(result.code == 0, qPrintable(QString::number(result.code) + result.errors));
        QFile installed(folder + QStringLiteral("/app/tool.txt"));
        QVERIFY(installed.open(QIODevice::ReadOnly));
        QCOMPARE(installed.readAll(), newTool);
    }

    // A file held by a program that is not the file itself, nor one of its libraries, can only be
    // named by the Restart Manager; where the system has none to ask (Wine), nobody is ended: the
    // old file stays, the holder runs on, and the run says which file is missing.
    void heldByAnotherProgramLeavesTheOldFile()
    {
        HttpTestServer server;
        FakeRepository repo(server, toolCatalogue("app/data.bin"));
        TempBaseDir base;
        configure(base, server);
        base.writeFile("app/data.bin", "old data");
        QProcess holder;
        QVERIFY(startHolder(holder, base.filePath("holder.exe"), base.filePath("app/data.bin")));
        const qint64 holderId = holder.processId();

        const UnattendedResult result = runUnattended(base.path(), {"tool"});

        if (result.errors.contains(QStringLiteral("holder.exe (process %1)").arg(holderId))) {
            // Named by the Restart Manager: asked about and ended like any other holder.
            QVERIFY(holder.waitForFinished(30000));
            QVERIFY2(result.code == 0, qPrintable(result.errors));
            QCOMPARE(base.readFile("app/data.bin"), newTool);
            return;
        }
        QCOMPARE(holder.state(), QProcess::Running);
        stop(holder);
        QCOMPARE(result.code, 4);
        QVERIFY2(result.errors.contains("not installed: app/data.bin"), qPrintable(result.errors));
        QCOMPARE(base.readFile("app/data.bin"), QByteArray("old data"));
        QVERIFY(QDir(base.filePath("app")).entryList(QDir::Files | QDir::Hidden).size() == 1);
    }

    void refusedDestinationsFailTheirFileOnly_data()
    {
        QTest::addColumn<QString>("inTheWay");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only file") << "read-only" << "the file is read-only";
        QTest::newRow("folder in the way") << "folder" << "a folder is in the way";
    }
    void refusedDestinationsFailTheirFileOnly()
    {
        QFETCH(QString, inTheWay);
        QFETCH(QString, reason);
        HttpTestServer server;
        FakeRepository repo(server, toolCatalogue("app/tool.exe"));
        TempBaseDir base;
        configure(base, server);
        if (inTheWay == "read-only") {
            if (SystemFixtures::runningUnderWine())
                QSKIP("Wine replaces a read-only file as Linux does; Windows itself refuses");
            base.writeFile("app/tool.exe", "old");
            QVERIFY(QFile::setPermissions(base.filePath("app/tool.exe"), QFile::ReadOwner | QFile::ReadUser));
        } else {
            base.writeFile("app/tool.exe/inside.txt", "x");
        }

        const UnattendedResult result = runUnattended(base.path(), {"tool"});

        QFile::setPermissions(base.filePath("app/tool.exe"), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(result.code, 4);
        QVERIFY2(result.errors.contains("not installed: app/tool.exe: " + reason), qPrintable(result.errors));
        if (inTheWay == "read-only")
            QCOMPARE(base.readFile("app/tool.exe"), QByteArray("old"));
        else
            QVERIFY(QFileInfo(base.filePath("app/tool.exe")).isDir());
    }

    // However a Windows user writes the base directory, the files land in the same place.
    void baseDirectoryInWindowsSpellings_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("backslashes") << "native";
        QTest::newRow("forward slashes") << "forward";
        QTest::newRow("trailing backslash") << "trailing";
        QTest::newRow("lower-case drive") << "lower";
    }
    void baseDirectoryInWindowsSpellings()
    {
        QFETCH(QString, spelling);
        HttpTestServer server;
        FakeRepository repo(server, toolCatalogue("app\\bin\\tool.exe"));
        TempBaseDir base;
        configure(base, server);
        const QString absolute = QFileInfo(base.path()).absoluteFilePath();
        QVERIFY2(absolute.size() > 2 && absolute.at(1) == QLatin1Char(':'), qPrintable(absolute));
        QString given = QDir::toNativeSeparators(absolute);
        if (spelling == "forward")
            given = absolute;
        else if (spelling == "trailing")
            given += QLatin1Char('\\');
        else if (spelling == "lower")
            given[0] = given.at(0).toLower();

        const UnattendedResult result = runUnattended(given, {"tool"});

        QVERIFY2(result.code == 0, qPrintable(result.errors));
        QVERIFY2(base.readFile("app/bin/tool.exe") == newTool, qPrintable(result.errors));
    }

    // Paths that Windows reads as somewhere else, or as a device, are refused before anything is
    // written, whatever platform the program runs on; the other files of the version go on.
    void refusesServerPathsThatWindowsReadsElsewhere_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("drive letter") << "C:\\outside.txt";
        QTest::newRow("drive-relative") << "C:outside.txt";
        QTest::newRow("UNC") << "\\\\server\\share\\outside.txt";
        QTest::newRow("rooted backslash") << "\\outside.txt";
        QTest::newRow("climbing backslashes") << "app\\..\\..\\outside.txt";
        QTest::newRow("device name") << "app\\CON";
        QTest::newRow("device name with extension") << "app\\nul.txt";
        QTest::newRow("trailing dot") << "app\\tool.exe.";
        QTest::newRow("alternate data stream") << "app\\tool.exe:stream";
    }
    void refusesServerPathsThatWindowsReadsElsewhere()
    {
        QFETCH(QString, path);
        HttpTestServer server;
        FakeRepository repo(server, {{"tool", "A tool", {{"2.0", "", {{path, "x"}, {"app/good.txt", newTool}}, {}}}}});
        TempBaseDir base;
        configure(base, server);
        // The program's base is one level down, so that a path climbing out of it lands where the
        // test can look.
        QVERIFY(QDir().mkpath(base.filePath("inner")));
        QVERIFY(QFile::copy(base.filePath("config.ini"), base.filePath("inner/config.ini")));

        const UnattendedResult result = runUnattended(base.path() + "/inner", {"tool"});

        QVERIFY2(result.code == 4, qPrintable(QString::number(result.code) + result.errors));
        QVERIFY2(result.errors.contains("path refused"), qPrintable(result.errors));
        QCOMPARE(base.readFile("inner/app/good.txt"), newTool);
        QVERIFY(!QFileInfo::exists(base.filePath("outside.txt")));
        QVERIFY(!QFileInfo::exists("C:/outside.txt"));
        QCOMPARE(QDir(base.filePath("inner/app")).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"good.txt"});
    }

    // The program's own update is opened with the shell's handler for its file type; exit code 1
    // only when the shell could open it.
    void selfUpdateOpensTheInstallerWithTheShell_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<int>("expected");
        QTest::newRow("a command script") << "setup/vendrel-setup.cmd" << 1;
        QTest::newRow("a file nothing opens") << "setup/vendrel-setup.nohandler" << 2;
    }
    void selfUpdateOpensTheInstallerWithTheShell()
    {
        QFETCH(QString, installer);
        QFETCH(int, expected);
        TempBaseDir base;
        const QString marker = QDir::toNativeSeparators(base.filePath("opened.txt"));
        const QByteArray script = "@echo opened> \"" + marker.toLocal8Bit() + "\"\r\n";
        HttpTestServer server;
        FakeRepository repo(server, {{"installer", "", {{"1.0.99", installer, {{installer, script}}, {}}}}});
        configure(base, server);

        const UnattendedResult result = runUnattended(base.path(), {"-u"});

        QVERIFY2(result.code == expected, qPrintable(QString::number(result.code) + result.errors));
        QCOMPARE(base.readFile(installer), script);
        if (expected == 1)
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
        else
            QVERIFY2(result.errors.contains(QDir::toNativeSeparators(base.filePath(installer)))
                         || result.errors.contains(base.filePath(installer)),
                     qPrintable(result.errors));
    }
};

QTEST_GUILESS_MAIN(TestWindowsFiles)
#include "tst_windowsfiles.moc"
