// The installer and the uninstaller a Windows user runs, driven silently: install, use, upgrade,
// uninstall, as a person or an administrator's script would, also on Chinese Windows.
#include "benchdata.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtTest>

#include <windows.h>
// After windows.h, which it needs.
#include <taskschd.h>

namespace {

// Both roots come from the environment during static initialization, before main runs. An unset
// variable gives an empty string, so the paths built from it would then begin at the root of the
// drive.
const QString buildDir = qEnvironmentVariable("VENDREL_BUILD_DIR");
const QString sourceDir = qEnvironmentVariable("VENDREL_SOURCE_DIR");

QString setupProgram(const QString &version)
{
    const QString name = QStringLiteral("vendrel-setup-%1.exe").arg(version);
    const QString released = buildDir + QStringLiteral("/package/") + name;
    return QFileInfo::exists(released) ? released : buildDir + QStringLiteral("/test-packages/") + name;
}

QProcessEnvironment environment(bool chinese)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (chinese) {
        // Wine takes the Windows language and ANSI code page (936) from these.
        env.insert("LANG", "zh_CN.UTF-8");
        env.insert("LC_ALL", "zh_CN.UTF-8");
    }
    return env;
}

// Runs a program to its end; its exit code, or -1 when it did not end normally within two minutes.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr, bool chinese = false)
{
    QProcess process;
    process.setProcessEnvironment(environment(chinese));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitCode();
}

// NSIS takes the folder as the last argument, unquoted, even with blanks in it.
int install(const QString &version, const QString &folder, const QString &options, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProgram(setupProgram(version));
    process.setNativeArguments(QStringLiteral("/S ") + options + QStringLiteral(" /D=") + QDir::toNativeSeparators(folder));
    process.start();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

int install(const QString &version, const QString &folder, const QString &options = QString(), bool chinese = false)
{
    return install(version, folder, options, environment(chinese));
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

QString uninstallEntry()
{
    return QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vendrel"),
                     QSettings::NativeFormat)
        .value(QStringLiteral("DisplayName"))
        .toString();
}

// Whether a Windows program carries a signature (its certificate table is not empty).
bool carriesSignature(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    const quint32 pe = qFromLittleEndian<quint32>(data.constData() + 0x3C);
    const quint32 security = pe + 24 + 112 + 8 * 4;
    return qFromLittleEndian<quint32>(data.constData() + security) != 0
           && qFromLittleEndian<quint32>(data.constData() + security + 4) != 0;
}

// The daily check the installer sets up for the person running the test.
QString dailyCheckName() { return QStringLiteral("Nimbra Package Manager check (%1)").arg(qEnvironmentVariable("USERNAME")); }

// Whether the Task Scheduler holds a task of that name. (Wine's keeps a task's name and settings,
// but neither its action nor its trigger: those are read from what the installer hands schtasks.)
bool taskScheduled(const QString &name)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITaskService *service = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                reinterpret_cast<void **>(&service))))
        return false;
    VARIANT none;
    VariantInit(&none);
    ITaskFolder *root = nullptr;
    IRegisteredTask *task = nullptr;
    BSTR rootPath = SysAllocString(L"\\");
    BSTR taskName = SysAllocString(reinterpret_cast<const wchar_t *>(name.utf16()));
    const bool found = SUCCEEDED(service->Connect(none, none, none, none)) && SUCCEEDED(service->GetFolder(rootPath, &root))
                       && SUCCEEDED(root->GetTask(taskName, &task));
    if (task)
        task->Release();
    if (root)
        root->Release();
    SysFreeString(taskName);
    SysFreeString(rootPath);
    service->Release();
    return found;
}

// For as long as it lives, the test's stand-in is the system folder's schtasks.exe, in the file and
// in Wine's choice of its own program or the file (the prefix is the suite's own).
class SchtasksStandIn
{
public:
    SchtasksStandIn()
    {
        // A stand-in left by a run that was cut short goes first.
        restore();
        overrides.setValue(QStringLiteral("schtasks.exe"), QStringLiteral("native"));
        overrides.sync();
        ready = QFile::rename(system, kept)
                && QFile::copy(buildDir + QStringLiteral("/tests/vendrel-test-schtasks.exe"), system);
    }
    ~SchtasksStandIn() { restore(); }
    bool ready = false;
    // The environment in which the stand-in records into `folder` and ends with `exitCode`.
    static QProcessEnvironment environment(const QString &folder, int exitCode)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VENDREL_TEST_SCHTASKS_RECORD", QDir::toNativeSeparators(folder));
        env.insert("VENDREL_TEST_SCHTASKS_EXIT", QString::number(exitCode));
        return env;
    }

private:
    void restore()
    {
        overrides.remove(QStringLiteral("schtasks.exe"));
        overrides.sync();
        if (QFileInfo::exists(kept) && QFile::remove(system))
            QFile::rename(kept, system);
    }
    QSettings overrides{QStringLiteral("HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides"), QSettings::NativeFormat};
    const QString system = QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot")) + QStringLiteral("/system32/schtasks.exe");
    const QString kept = system + QStringLiteral(".vendrel-test-original");
};

// A task definition as element paths and their text ("Task/Actions/Exec/Command"); empty when it is
// not well-formed XML in UTF-16 with its byte order mark, as schtasks takes it.
QMap<QString, QString> taskDefinition(const QByteArray &file)
{
    QMap<QString, QString> elements;
    if (!file.startsWith("\xff\xfe"))
        return elements;
    QXmlStreamReader xml(QString::fromUtf16(reinterpret_cast<const ushort *>(file.constData() + 2), (file.size() - 2) / 2));
    QStringList path;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            path << xml.name().toString();
            break;
        case QXmlStreamReader::EndElement:
            path.removeLast();
            break;
        case QXmlStreamReader::Characters:
            if (!xml.isWhitespace())
                elements[path.join(QLatin1Char('/'))] += xml.text().toString();
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        elements.clear();
    return elements;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A config.ini as people write them: comments and a folder in Chinese, UTF-8, CRLF line ends.
QByteArray handWrittenConfig(const QString &url)
{
    return "; \xe6\x9c\x8d\xe5\x8a\xa1\xe5\x99\xa8\xe8\xae\xbe\xe7\xbd\xae (server settings)\r\n[server]\r\nurl="
           + url.toUtf8() + "\r\n\r\n[token]\r\ntext=" + BenchData::token + "\r\npassword=" + BenchData::password
           + "\r\n; \xe4\xbb\xa4\xe7\x89\x8c\xe7\x94\xb1\xe7\xae\xa1\xe7\x90\x86\xe5\x91\x98\xe5\x8f\x91\xe6\x94\xbe\r\n";
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class TestWindowsInstaller : public QObject
{
    Q_OBJECT

    BenchData::RepoServerProcess repo;
    QString url;

private slots:
    void initTestCase()
    {
        url = repo.start(sourceDir + QStringLiteral("/examples/demo-repo"));
        QVERIFY2(!url.isEmpty(), qPrintable(repo.error()));
    }

    // Install, use, upgrade on Chinese Windows, uninstall: the program's files come and go; the
    // person's config.ini, packages and records stay exactly as they were.
    void installsUpgradesKeepingThePackagesAndUninstalls()
    {
        TempBaseDir root;
        // A folder with a blank in its name, as under "Program Files".
        const QString folder = root.filePath("Nimbra Package Manager");
        const QString program = folder + QStringLiteral("/vendrel.exe");
        const QString console = folder + QStringLiteral("/vendrel.com");

        QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), folder), 0);
        for (const char *name : {"vendrel.exe", "vendrel.com", "uninstall.exe", "README.txt", "THIRD-PARTY-NOTICES.txt"})
            QVERIFY2(QFileInfo(folder + QLatin1Char('/') + QLatin1String(name)).isFile(), name);
        QVERIFY2(QFileInfo::exists(startMenuEntry()), qPrintable(startMenuEntry()));
        QCOMPARE(uninstallEntry(), QStringLiteral("Nimbra Package Manager"));
        // The installer writes no settings of its own.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/config.ini")));
#ifdef VENDREL_PACKAGE_SIGNED
        for (const char *name : {"vendrel.exe", "vendrel.com", "uninstall.exe"})
            QVERIFY2(carriesSignature(folder + QLatin1Char('/') + QLatin1String(name)), name);
        QVERIFY(carriesSignature(setupProgram(QStringLiteral(VENDREL_PROGRAM_VERSION))));
#endif

        QByteArray version;
        QCOMPARE(run(console, {QStringLiteral("--version")}, &version), 0);
        QCOMPARE(version.trimmed(), QByteArray("vendrel " VENDREL_APPLICATION_VERSION));

        // The installed program, with its folder as the base directory, installs a package.
        const QByteArray config = handWrittenConfig(url);
        writeFile(folder + QStringLiteral("/config.ini"), config);
        QByteArray output;
        QCOMPARE(run(console, {QStringLiteral("--yes"), QStringLiteral("hello")}, &output), 0);
        QVERIFY2(QFileInfo(folder + QStringLiteral("/hello/bin/hello.sh")).isFile(), output.constData());
        QCOMPARE(installedRecords(folder + QStringLiteral("/local.db")), 1);
        const QByteArray helloBefore = readAll(folder + QStringLiteral("/hello/bin/hello.sh"));

        // An upgrade, on Chinese Windows (ANSI code page 936), replaces the program and nothing
        // the person or the packages own: config.ini stays byte for byte.
        QCOMPARE(install(QStringLiteral(VENDREL_NEXT_VERSION), folder, QString(), true), 0);
        QCOMPARE(readAll(folder + QStringLiteral("/config.ini")), config);
        QCOMPARE(installedRecords(folder + QStringLiteral("/local.db")), 1);
        QCOMPARE(readAll(folder + QStringLiteral("/hello/bin/hello.sh")), helloBefore);
        QCOMPARE(run(console, {QStringLiteral("--yes"), QStringLiteral("hello")}, nullptr, true), 0);

        // The uninstaller does the work itself and says how it went.
        QCOMPARE(run(folder + QStringLiteral("/uninstall.exe"), {QStringLiteral("/S")}), 0);
        QVERIFY(!QFileInfo::exists(program));
        QVERIFY(!QFileInfo::exists(console));
        QVERIFY(!QFileInfo::exists(startMenuEntry()));
        QVERIFY(uninstallEntry().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder + QStringLiteral("/uninstall.exe")), 60000);
        QCOMPARE(readAll(folder + QStringLiteral("/config.ini")), config);
        QVERIFY(QFileInfo(folder + QStringLiteral("/local.db")).isFile());
        QVERIFY(QFileInfo(folder + QStringLiteral("/hello/bin/hello.sh")).isFile());
    }

    // "Remove the packages and settings too" removes what the program installed and made, never a
    // file of the person's own in the same folder.
    void purgeLeavesThePersonsOwnFiles()
    {
        TempBaseDir root;
        const QString folder = root.filePath("Tools");
        writeFile(folder + QStringLiteral("/notes.txt"), "my notes");
        writeFile(folder + QStringLiteral("/other-tool/other.exe"), "another program");
        QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), folder), 0);
        writeFile(folder + QStringLiteral("/config.ini"), handWrittenConfig(url));
        QCOMPARE(run(folder + QStringLiteral("/vendrel.com"), {QStringLiteral("--yes"), QStringLiteral("hello")}), 0);
        QVERIFY(QFileInfo(folder + QStringLiteral("/hello/bin/hello.sh")).isFile());

        QByteArray output;
        QCOMPARE(run(folder + QStringLiteral("/uninstall.exe"), {QStringLiteral("/S"), QStringLiteral("/PURGE")}, &output), 0);

        for (const char *gone : {"vendrel.exe", "vendrel.com", "hello", "local.db", "config.ini", "catalogue.cache"})
            QVERIFY2(!QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(gone)), gone);
        QCOMPARE(readAll(folder + QStringLiteral("/notes.txt")), QByteArray("my notes"));
        QCOMPARE(readAll(folder + QStringLiteral("/other-tool/other.exe")), QByteArray("another program"));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder + QStringLiteral("/uninstall.exe")), 60000);
        QVERIFY(QFileInfo(folder).isDir());
    }

    // A silent uninstall while the program runs changes nothing and says so with its exit code.
    void uninstallWhileTheProgramRunsFailsTruthfully()
    {
        TempBaseDir root;
        const QString folder = root.filePath("Busy");
        QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), folder), 0);
        QProcess holder;
        holder.start(buildDir + QStringLiteral("/tests/vendrel-test-holder.exe"),
                     {QDir::toNativeSeparators(folder + QStringLiteral("/vendrel.exe"))});
        QVERIFY(holder.waitForStarted() && holder.waitForReadyRead(30000) && holder.readLine().startsWith("holding"));

        const int code = run(folder + QStringLiteral("/uninstall.exe"), {QStringLiteral("/S")});

        holder.kill();
        holder.waitForFinished();
        QCOMPARE(code, 2);
        for (const char *kept : {"vendrel.exe", "vendrel.com", "uninstall.exe"})
            QVERIFY2(QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(kept)), kept);
        QCOMPARE(uninstallEntry(), QStringLiteral("Nimbra Package Manager"));
        QCOMPARE(run(folder + QStringLiteral("/uninstall.exe"), {QStringLiteral("/S")}), 0);
    }

    // Asked for it, the installer sets up a daily task of the person's own that runs the unattended
    // check of everything installed with the window program, through the system folder's schtasks;
    // an upgrade keeps it, a value it does not know installs nothing, a task that cannot be made is
    // its own exit code, and the uninstaller removes the task. A folder name with "&" in it reaches
    // the task whole.
    void dailyCheckIsScheduledAndRemoved()
    {
        TempBaseDir root;
        const QString folder = root.filePath("Tools & more");
        QVERIFY(!taskScheduled(dailyCheckName()));
        const QString record = root.filePath("schtasks");
        QVERIFY(QDir().mkpath(record));
        QByteArray command, definition;
        {
            SchtasksStandIn standIn;
            QVERIFY(standIn.ready);
            QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), folder, QStringLiteral("/SCHEDULE=daily"),
                             SchtasksStandIn::environment(record, 0)),
                     0);
            QVERIFY2(QFileInfo::exists(record + QStringLiteral("/command.txt")), "the installer did not start schtasks");
            command = readAll(record + QStringLiteral("/command.txt"));
            definition = readAll(record + QStringLiteral("/task.xml"));
            // A task that cannot be made: the program is installed, and the exit code says the rest.
            QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), folder, QStringLiteral("/SCHEDULE=daily"),
                             SchtasksStandIn::environment(record, 1)),
                     4);
            QVERIFY(QFileInfo(folder + QStringLiteral("/vendrel.exe")).isFile());
        }
        const QString given = QString::fromUtf16(reinterpret_cast<const ushort *>(command.constData()), command.size() / 2);
        const QString schtasks = QDir::toNativeSeparators(QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot"))
                                                          + QStringLiteral("/system32/schtasks.exe"));
        QVERIFY2(given.startsWith(QLatin1Char('"') + schtasks + QLatin1Char('"'), Qt::CaseInsensitive), qPrintable(given));
        QVERIFY2(given.contains(QStringLiteral(" /Create /F /TN \"%1\" /XML ").arg(dailyCheckName())), qPrintable(given));

        const QMap<QString, QString> task = taskDefinition(definition);
        QVERIFY2(!task.isEmpty(), definition.constData());
        QCOMPARE(task.value("Task/Actions/Exec/Command"), QDir::toNativeSeparators(folder + QStringLiteral("/vendrel.exe")));
        QCOMPARE(task.value("Task/Actions/Exec/Arguments"), QStringLiteral("--yes"));
        QCOMPARE(task.value("Task/Actions/Exec/WorkingDirectory"), QDir::toNativeSeparators(folder));
        QCOMPARE(task.value("Task/Triggers/CalendarTrigger/ScheduleByDay/DaysInterval"), QStringLiteral("1"));
        QCOMPARE(task.value("Task/Triggers/CalendarTrigger/RandomDelay"), QStringLiteral("PT1H"));
        QCOMPARE(task.value("Task/Settings/StartWhenAvailable"), QStringLiteral("true"));
        QCOMPARE(task.value("Task/Principals/Principal/LogonType"), QStringLiteral("InteractiveToken"));
        QCOMPARE(task.value("Task/Principals/Principal/RunLevel"), QStringLiteral("LeastPrivilege"));
        QVERIFY(!task.contains("Task/Principals/Principal/UserId"));

        // What the task starts is the check of everything installed: a damaged file is mended, and
        // the exit code is the check's own (4 here: the demo catalogue's newest fonts would break a
        // dependency and are always left out).
        writeFile(folder + QStringLiteral("/config.ini"), handWrittenConfig(url));
        QCOMPARE(run(folder + QStringLiteral("/vendrel.com"), {QStringLiteral("--yes"), QStringLiteral("hello")}), 0);
        const QString hello = folder + QStringLiteral("/hello/bin/hello.sh");
        const QByteArray intact = readAll(hello);
        writeFile(hello, "damaged");
        QByteArray checked;
        const int code = run(task.value("Task/Actions/Exec/Command"),
                             QProcess::splitCommand(task.value("Task/Actions/Exec/Arguments")), &checked);
        QVERIFY2(code == 4 && checked.contains("fonts 3.0.0 (left out: "), checked.constData());
        QCOMPARE(readAll(hello), intact);

        // With Wine's own schtasks the task is made, kept by an upgrade that does not ask for it, and
        // removed with the program.
        QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), folder, QStringLiteral("/SCHEDULE=daily")), 0);
        QVERIFY(taskScheduled(dailyCheckName()));
        QCOMPARE(install(QStringLiteral(VENDREL_NEXT_VERSION), folder), 0);
        QVERIFY(taskScheduled(dailyCheckName()));

        const QString other = root.filePath("Never installed");
        QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), other, QStringLiteral("/SCHEDULE=hourly")), 3);
        QVERIFY(!QFileInfo::exists(other + QStringLiteral("/vendrel.exe")));

        QCOMPARE(run(folder + QStringLiteral("/uninstall.exe"), {QStringLiteral("/S")}), 0);
        QVERIFY(!taskScheduled(dailyCheckName()));
    }

    // The installed program is signed, so its self-update opens only an installer signed by the same
    // publisher and unchanged since: Windows' own check of the signature (WinVerifyTrust) decides.
    // (Wine checks the file against its signature and reads the signer, but trusts any authority.)
    void selfUpdateOpensOnlyItsPublishersInstaller_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<int>("code");
        QTest::newRow("signed by the publisher") << "signed" << 1;
        QTest::newRow("not signed") << "unsigned" << 2;
        QTest::newRow("changed since it was signed") << "changed" << 2;
    }
    void selfUpdateOpensOnlyItsPublishersInstaller()
    {
#ifndef VENDREL_PACKAGE_SIGNED
        QSKIP("the package was built without a signing setup");
#endif
        QFETCH(QString, installer);
        QFETCH(int, code);
        QByteArray bytes = readAll(buildDir + (installer == "unsigned" ? QStringLiteral("/tests/vendrel-test-holder.exe")
                                                                       : QStringLiteral("/test-packages/vendrel-test-holder-signed.exe")));
        QVERIFY(bytes.size() > 4096);
        if (installer == "changed")
            bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x55);
        // Started under this name, the holder only leaves decoy-started.txt beside itself.
        const QString path = QStringLiteral("setup/taskkill.exe");
        HttpTestServer server;
        FakeRepository repository(server, {{"installer", "", {{VENDREL_NEXT_VERSION, path, {{path, bytes}}, {}}}}});
        TempBaseDir root;
        const QString folder = root.filePath("Signed");
        QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), folder), 0);
        writeFile(folder + QStringLiteral("/config.ini"),
                  "[server]\r\nurl=" + server.baseUrl().toUtf8() + "\r\n[token]\r\ntext=wintoken0001\r\npassword="
                      + QByteArray(64, 'a') + "\r\n");

        QByteArray output;
        const int exit = run(folder + QStringLiteral("/vendrel.com"), {QStringLiteral("--yes"), QStringLiteral("-u")}, &output);

        QVERIFY2(exit == code, output.constData());
        QCOMPARE(readAll(folder + QLatin1Char('/') + path), bytes);
        const QString mark = folder + QStringLiteral("/setup/decoy-started.txt");
        if (code == 1) {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), 30000);
        } else {
            QVERIFY2(output.contains("is not signed by CN=\"Nimbra Package Manager (test)\", O=Nimbra test signing, C=XX, "
                                     "the publisher of this program; it was not opened"),
                     output.constData());
            QVERIFY(!QFileInfo::exists(mark));
        }
        QCOMPARE(run(folder + QStringLiteral("/uninstall.exe"), {QStringLiteral("/S")}), 0);
    }

    // A roll-out gives the installer a prepared config.ini: it is put in place as it is, and the
    // first start works.
    void rollOutWithAPreparedConfiguration()
    {
        TempBaseDir root;
        const QString folder = root.filePath("Rolled out");
        const QByteArray prepared = handWrittenConfig(url);
        const QString file = root.filePath("prepared.ini");
        writeFile(file, prepared);

        QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), folder,
                         QStringLiteral("/CONFIG=") + QDir::toNativeSeparators(file)),
                 0);
        QCOMPARE(readAll(folder + QStringLiteral("/config.ini")), prepared);
        QCOMPARE(run(folder + QStringLiteral("/vendrel.com"), {QStringLiteral("--yes"), QStringLiteral("hello")}), 0);
        QVERIFY(QFileInfo(folder + QStringLiteral("/hello/bin/hello.sh")).isFile());

        // A prepared file that is not there stops the install before anything is written.
        const QString other = root.filePath("Not rolled out");
        QCOMPARE(install(QStringLiteral(VENDREL_PROGRAM_VERSION), other, QStringLiteral("/CONFIG=C:\\no\\such.ini")), 3);
        QVERIFY(!QFileInfo::exists(other + QStringLiteral("/vendrel.exe")));
        QCOMPARE(run(folder + QStringLiteral("/uninstall.exe"), {QStringLiteral("/S")}), 0);
    }
};

QTEST_GUILESS_MAIN(TestWindowsInstaller)
#include "tst_windowsinstaller.moc"
