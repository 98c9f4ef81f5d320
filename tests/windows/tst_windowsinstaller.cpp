// The installer a Windows user runs, driven silently: install, use, upgrade, uninstall.
#include "benchdata.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Both roots come from the environment during static initialization, before main runs. An unset
// variable gives an empty string, so the paths built from it would then begin at the root of the
// drive.
const QString buildDir = qEnvironmentVariable("VENDREL_BUILD_DIR");
const QString sourceDir = qEnvironmentVariable("VENDREL_SOURCE_DIR");

// Looks in package/ first and falls back to package/upgrade-test/, so the current and the next
// version are found by the same call. The fallback is returned without a check: a missing
// installer shows up later as -1 from install().
QString setupProgram(const QString &version)
{
    const QString name = QStringLiteral("vendrel-setup-%1.exe").arg(version);
    const QString released = buildDir + QStringLiteral("/package/") + name;
    return QFileInfo::exists(released) ? released : buildDir + QStringLiteral("/package/upgrade-test/") + name;
}

// Runs a program to its end; its exit code, or -1 when it did not end normally within a minute.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    // Merging puts error output into the same buffer as normal output, so the text a failed check
    // prints holds both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // waitForFinished() is also false when the program never started, so a missing program gives
    // -1 just as a hung one does. Leaving the function destroys the QProcess, which kills a
    // program still running.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    // The caller's buffer is left as it was on the -1 path.
    if (output)
        *output = process.readAll();
    return process.exitCode();
}

// NSIS takes the folder as the last argument, unquoted, even with blanks in it.
int install(const QString &version, const QString &folder)
{
    QProcess process;
    process.setProgram(setupProgram(version));
    // Native arguments are appended to the command line as they stand. The argument list that
    // run() uses would put quotes round a folder with a blank in it.
    process.setNativeArguments(QStringLiteral("/S /D=") + QDir::toNativeSeparators(folder));
    process.start();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// Counts the rows recorded for "hello". The result stays -1 when the database does not open or the
// query fails, which keeps a broken database apart from one with 0 rows.
int installedRecords(const QString &database)
{
    int count = -1;
    {
        // The inner block destroys the query and the connection object before removeDatabase()
        // runs. Qt requires this order, and the connection name is used again on the next call.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("installer-test"));
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT COUNT(*) FROM pkgs WHERE name = 'hello'"), db);
            if (query.next())
                count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("installer-test"));
    return count;
}

// The shortcut is looked for in the current user's Start menu programs folder.
QString startMenuEntry()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)
           + QStringLiteral("/Nimbra Package Manager.lnk");
}

} // namespace

class TestWindowsInstaller : public QObject
{
    Q_OBJECT
private slots:
    // One long test, because each stage works on the folder the previous one left: the upgrade
    // needs the installed package, and the purge needs what the first uninstall kept.
    void installsUpgradesKeepingThePackagesAndUninstalls()
    {
        TempBaseDir root;
        // A folder with a blank in its name, as under "Program Files".
        const QString folder = root.filePath("Nimbra Package Manager");
        const QString program = folder + QStringLiteral("/vendrel.exe");

        QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), folder), 0);
        QVERIFY(QFileInfo(program).isFile());
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/uninstall.exe")));
        QVERIFY2(QFileInfo::exists(startMenuEntry()), qPrintable(startMenuEntry()));
        QCOMPARE(QSettings(folder + QStringLiteral("/config.ini"), QSettings::IniFormat).value("selfupdate/ver").toString(),
                 QStringLiteral(VENDREL_PROGRAM_VERSION));

        QByteArray version;
        QCOMPARE(run(program, {QStringLiteral("--version")}, &version), 0);
        // trimmed() drops the line end the program prints, which differs between platforms.
        QCOMPARE(version.trimmed(), QByteArray("vendrel " VENDREL_APPLICATION_VERSION));

        // The installed program, with its folder as the base directory, installs a package.
        BenchData::RepoServerProcess repo;
        // The address is kept for the whole test: it is written to the settings here and compared
        // again after the upgrade.
        const QString url = repo.start(sourceDir + QStringLiteral("/examples/demo-repo"));
        QVERIFY2(!url.isEmpty(), qPrintable(repo.error()));
        {
            // QSettings writes its changes out at the latest when it is destroyed. The block makes
            // that happen before the program, a separate process, reads config.ini.
            QSettings config(folder + QStringLiteral("/config.ini"), QSettings::IniFormat);
            config.setValue(QStringLiteral("server/url"), url);
            config.setValue(QStringLiteral("token/text"), QString::fromLatin1(BenchData::token));
            config.setValue(QStringLiteral("token/password"), QString::fromLatin1(BenchData::password));
        }
        QByteArray output;
        QCOMPARE(run(program, {QStringLiteral("--yes"), QStringLiteral("hello")}, &output), 0);
        QVERIFY2(QFileInfo(folder + QStringLiteral("/hello/bin/hello.sh")).isFile(), output.constData());
        QCOMPARE(installedRecords(folder + QStringLiteral("/local.db")), 1);
        // Taken before the upgrade so that the script can be compared byte for byte afterwards.
        const QByteArray helloBefore = root.readFile(QStringLiteral("Nimbra Package Manager/hello/bin/hello.sh"));

        // An upgrade replaces the program and its version key, nothing the user or the packages own.
        QCOMPARE(install(QStringLiteral(VENDREL_NEXT_VERSION), folder), 0);
        {
            QSettings config(folder + QStringLiteral("/config.ini"), QSettings::IniFormat);
            QCOMPARE(config.value("selfupdate/ver").toString(), QStringLiteral(VENDREL_NEXT_VERSION));
            QCOMPARE(config.value("server/url").toString(), url);
            QCOMPARE(config.value("token/text").toString(), QString::fromLatin1(BenchData::token));
        }
        QCOMPARE(installedRecords(folder + QStringLiteral("/local.db")), 1);
        QCOMPARE(root.readFile(QStringLiteral("Nimbra Package Manager/hello/bin/hello.sh")), helloBefore);
        // The package is already recorded at this point, and the upgraded program must still end
        // with 0 when asked for it again.
        QCOMPARE(run(program, {QStringLiteral("--yes"), QStringLiteral("hello")}), 0);

        // The uninstaller copies itself away and returns at once: wait for its work, not for it.
        QCOMPARE(run(folder + QStringLiteral("/uninstall.exe"), {QStringLiteral("/S")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(program), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder + QStringLiteral("/uninstall.exe")), 60000);
        // Checked at once, without polling: the shortcut has to be gone by the time uninstall.exe
        // is.
        QVERIFY(!QFileInfo::exists(startMenuEntry()));
        // Without /PURGE the database, the package's files and the settings must all survive.
        QVERIFY(QFileInfo(folder + QStringLiteral("/local.db")).isFile());
        QVERIFY(QFileInfo(folder + QStringLiteral("/hello/bin/hello.sh")).isFile());
        QVERIFY(QFileInfo(folder + QStringLiteral("/config.ini")).isFile());

        // Asked to, it removes the packages and settings as well.
        QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), folder), 0);
        QCOMPARE(run(folder + QStringLiteral("/uninstall.exe"), {QStringLiteral("/S"), QStringLiteral("/PURGE")}), 0);
        // Waiting for the folder itself to vanish covers everything in it, including files this
        // test does not name.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder), 60000);
    }
};

QTEST_GUILESS_MAIN(TestWindowsInstaller)
#include "tst_windowsinstaller.moc"
