#include "core/configuration.h"
#include "core/session.h"
#include "gui/mainwindow.h"
#include "gui/questionboxes.h"
#include "platform/paths.h"
#include "app/startup.h"
#include "core/token.h"
#include "support/appfixture.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/modalanswerer.h"
#include "support/tempbasedir.h"
#include "support/systemfixtures.h"
#include "support/unattendedrun.h"
#include "platform/network.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QFileDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

QString binary() { return qEnvironmentVariable("VENDREL_BUILD_DIR") + QStringLiteral("/vendrel"); }

const QMap<QString, QString> tokenConfig = {{QStringLiteral("token/text"), QStringLiteral("abcdefghijkl")},
                                            {QStringLiteral("token/password"), QString(64, QLatin1Char('a'))}};

void chooseFile(ModalAnswerer &answerer, const QString &path)
{
    answerer.handle(QStringLiteral("QFileDialog"), [path](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
    });
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void commandLineEndsEarly_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("version") << QStringList{"--version"} << 0 << QStringLiteral("vendrel " VENDREL_APPLICATION_VERSION);
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Nimbra Package Manager";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << "bogus";
        QTest::newRow("missing value") << QStringList{"-b"} << 1 << "-b";
    }
    void commandLineEndsEarly()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QProcess process;
        process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process.start(binary(), arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QString printed = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        QVERIFY2(printed.contains(output), qPrintable(printed));
    }

    // A machine without a display: no X11 or Wayland address and no platform chosen.
    void runsWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("version") << QStringList{"--version"} << 0 << QStringLiteral("vendrel " VENDREL_APPLICATION_VERSION);
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--base <basedir>";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << "bogus";
        // Unattended: the window is built off-screen and the run reaches its own end.
        QTest::newRow("unattended check-only") << QStringList{"--yes", "pkg"} << 3
                                               << "[No valid token] Cannot find valid token, you may need to import one";
        QTest::newRow("unattended interactive") << QStringList{"-y"} << 3 << "[No valid token]";
        // Qt's own options are taken as before, in either spelling; --version needs no display.
        QTest::newRow("Qt options with version")
            << QStringList{"-style", "fusion", "-reverse", "--version"} << 0 << QStringLiteral("vendrel " VENDREL_APPLICATION_VERSION);
        QTest::newRow("Qt options, unattended")
            << QStringList{"-platform", "offscreen", "--style=fusion", "-reverse", "--yes", "pkg"} << 3
            << "[No valid token]";
    }
    void runsWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        TempBaseDir base; // no token configured
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // As a service or scheduled task meets it: no display and no login session.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
            env.remove(QString::fromLatin1(name));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(binary(), QStringList{"-b", base.path()} + arguments);
        QVERIFY(process.waitForFinished(20000));
        const QString printed = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit, qPrintable(printed));
        QVERIFY2(process.exitCode() == exitCode, qPrintable(QString::number(process.exitCode()) + "\n" + printed));
        QVERIFY2(printed.contains(output), qPrintable(printed));
        QVERIFY2(!printed.contains("could not connect to display"), qPrintable(printed));
        QVERIFY2(!printed.contains("QStandardPaths"), qPrintable(printed));
    }

    // A check with --yes is the engine without the windows: no platform plugin is looked for, so
    // it needs no display, and it ends with the same codes and lines as ever. The window run is the
    // control: the same observation sees its platform being loaded.
    void unattendedChecksLoadNoPlatform_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("state"); // of the package alpha: "absent", "installed", "damaged"
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("platform");
        QTest::newRow("current package verified") << QStringList{"--yes", "alpha"} << "installed" << 0 << QString() << false;
        QTest::newRow("missing package fetched") << QStringList{"--yes", "alpha"} << "absent" << 0
                                                 << "[Finished Download] All Files Have Been Downloaded" << false;
        QTest::newRow("damaged file repaired")
            << QStringList{"--yes", "alpha"} << "damaged" << 0
            << "[Verify Local Files] Some files have been corrupted -- Do you want to download from server? => OK" << false;
        QTest::newRow("unknown name") << QStringList{"--yes", "nosuch"} << "installed" << 1
                                      << "[No such packages] the following package(s) [nosuch] not exist => OK" << false;
        QTest::newRow("self-check, newest") << QStringList{"--yes", "-u"} << "absent" << 0 << QString() << false;
        // Without names, every installed package is checked: still no window.
        QTest::newRow("everything installed") << QStringList{"--yes"} << "damaged" << 0
                                              << "[Verify Local Files] Some files have been corrupted -- Do you want to "
                                                 "download from server? => OK"
                                              << false;
        QTest::newRow("window (control)") << QStringList{"-platform", "offscreen"} << "absent" << -1 << QString()
                                          << true;
    }
    void unattendedChecksLoadNoPlatform()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, state);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        QFETCH(bool, platform);
#ifndef Q_OS_LINUX
        // The plugins are linked into the program elsewhere: nothing tells that one was loaded.
        if (platform)
            QSKIP("platform plugins are not loaded from files here");
#endif
        AppFixture run;
        const FakeRepository::File file{"a/a.txt", "content of a"};
        FakeRepository repo(run.server, {{"alpha", "A", {{"1.0", "", {file}, {}}}},
                                         {"installer", "", {{VENDREL_PROGRAM_VERSION, "setup/setup.exe",
                                                             {{"setup/setup.exe", "installer"}}, {}}}}});
        if (state != "absent")
            run.install("alpha", "1.0", repo.versionId("alpha", "1.0"), {file});
        if (state == "damaged")
            run.base.writeFile(file.path, "damaged");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // As a service or scheduled task meets it: no display, no platform chosen, no login session.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
            env.remove(QString::fromLatin1(name));
        // QFactoryLoader names every plugin folder it searches; a platform is searched for in "platforms".
        env.insert("QT_DEBUG_PLUGINS", "1");
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(binary(), QStringList{"-b", run.base.path()} + arguments);
        if (platform) {
            // The window stays open; once its platform is loaded, it has shown what it had to.
            QVERIFY(process.waitForStarted(20000));
            process.setReadChannel(QProcess::StandardError);
            QTRY_VERIFY_WITH_TIMEOUT(QString::fromLocal8Bit(process.peek(1 << 20)).contains("/platforms")
                                         || process.state() == QProcess::NotRunning,
                                     20000);
            const QString printed = QString::fromLocal8Bit(process.peek(1 << 20));
            process.kill();
            process.waitForFinished();
            QVERIFY2(printed.contains("/platforms"), qPrintable(printed));
            return;
        }
        QVERIFY(process.waitForFinished(60000));
        const QString printed = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit, qPrintable(printed));
        QVERIFY2(process.exitCode() == exitCode, qPrintable(QString::number(process.exitCode()) + "\n" + printed));
        QVERIFY2(printed.contains(line), qPrintable(printed));
        QVERIFY2(!printed.contains("/platforms"), qPrintable(printed));
        QVERIFY2(!printed.contains("QStandardPaths"), qPrintable(printed));
        QCOMPARE(run.base.readFile(file.path), state == "absent" && arguments.contains("-u") ? QByteArray() : file.content);
        // One network for the run: the catalogue, the token verification and the files come over
        // the connection the first request opened.
        QSet<int> ports;
        for (const HttpTestServer::Request &request : run.server.requests())
            ports.insert(request.remotePort);
        QVERIFY(!run.server.requests().isEmpty());
        QCOMPARE(ports.size(), 1);
    }

    // A check of an installed, current package, unattended or with its windows, loads the plugins
    // it uses and no other: the store's driver, and the platform when it has windows. Neither the
    // network's bearer plugins (D-Bus and a dozen libraries with them) nor the image plugins, which
    // the program's PNG icon does not need, come into such a run. Qt names every library
    // it loads.
    void currentPackageCheckLoadsOnlyThePluginsItUses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("plugins"); // the folders they come from
        QTest::newRow("unattended") << QStringList{"--yes", "alpha"} << QStringList{"sqldrivers"};
        QTest::newRow("with windows") << QStringList{"-platform", "offscreen", "alpha"}
                                      << QStringList{"platforms", "sqldrivers"};
    }
    void currentPackageCheckLoadsOnlyThePluginsItUses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, plugins);
#ifndef Q_OS_LINUX
        QSKIP("plugins are linked into the program elsewhere: none is loaded from a file");
#endif
        AppFixture run;
        const FakeRepository::File file{"a/a.txt", "content of a"};
        FakeRepository repo(run.server, {{"alpha", "A", {{"1.0", "", {file}, {}}}}});
        run.install("alpha", "1.0", repo.versionId("alpha", "1.0"), {file});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_DEBUG_PLUGINS", "1");
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(binary(), QStringList{"-b", run.base.path()} + arguments);
        QVERIFY(process.waitForFinished(60000));
        const QString printed = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, qPrintable(printed));
        static const QRegularExpression loaded(QStringLiteral("loaded library \"[^\"]*/plugins/(\\w+)/"));
        QStringList folders;
        for (QRegularExpressionMatchIterator it = loaded.globalMatch(printed); it.hasNext();) {
            const QString folder = it.next().captured(1);
            if (!folders.contains(folder))
                folders << folder;
        }
        folders.sort();
        QCOMPARE(folders, plugins);
    }

    // The configured time-out governs the start-up fetch: a server that accepts the request and
    // never answers ends the run with code 3 after about a second, not after the default 30 s.
    void configuredTimeoutReachesTheStartupFetch()
    {
        HttpTestServer server;
        HttpTestServer::Reply silent;
        silent.hang = true;
        server.on("/pkg/api/allpkginfo", silent);
        TempBaseDir base;
        QMap<QString, QString> config = tokenConfig;
        config.insert("server/url", server.baseUrl());
        config.insert("server/timeout", "1");
        base.writeConfig(config);
        QProcess process;
        process.start(binary(), {"-b", base.path(), "--yes", "pkg"});
        // Far below the default time-out: only the configured one can end the run in time.
        QVERIFY2(process.waitForFinished(15000), "the start-up fetch did not take the configured time-out");
        const QString printed = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 3);
        QVERIFY2(printed.contains("[Check Update Failed] network error -- Server: " + server.baseUrl()), qPrintable(printed));
        // The cause is told without the request's query, which carries the token's password.
        QVERIFY2(!printed.contains("password"), qPrintable(printed));
        QCOMPARE(server.requestedPaths(), QStringList{"/pkg/api/allpkginfo"});
    }

    void helpListsOptionsInOrder()
    {
        QProcess process;
        process.start(binary(), {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished(20000));
        const QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QStringList order = {"--help", "--version", "--update", "do self check", "--ignore",
                                   "ignore missing packages", "--base <basedir>", "base dir", "--yes", "packages to check"};
        int at = 0;
        for (const QString &item : order) {
            const int found = help.indexOf(item, at);
            QVERIFY2(found >= 0, qPrintable(item + QStringLiteral(" missing or out of order in\n") + help));
            at = found;
        }
    }

    void languageFollowsSystemLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("chinese") << "zh_CN.UTF-8" << QString::fromUtf8("没有有效的许可文件")
                                 << QString::fromUtf8("找不到有效的许可文件，请导入一个有效的许可文件");
        QTest::newRow("english") << "en_US.UTF-8" << "No valid token" << "Cannot find valid token, you may need to import one";
    }
    void languageFollowsSystemLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, title);
        QFETCH(QString, text);
        TempBaseDir base; // no token configured: the one box of the run names it
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", locale);
        env.insert("LC_MESSAGES", locale);
        env.insert("LANG", locale);
        env.insert("LANGUAGE", locale.section('.', 0, 0));
        process.setProcessEnvironment(env);
        process.start(binary(), {"-b", base.path(), "--yes", "pkg"});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 3);
        const QString printed = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(printed.contains(QStringLiteral("[%1] %2").arg(title, text)), qPrintable(printed));
    }

    void configurationPaths_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expectedTokenPath"); // relative to the base dir unless absolute
        QTest::addColumn<QString>("expectedCatalogue");
        QTest::newRow("defaults") << QString() << QString() << "token.tk" << defaultServerUrl + "/pkg/api/allpkginfo";
#ifdef Q_OS_WIN
        const QString absoluteToken = QStringLiteral("C:/elsewhere/t.tk");
#else
        const QString absoluteToken = QStringLiteral("/elsewhere/t.tk");
#endif
        QTest::newRow("token absolute") << "server/token" << absoluteToken << absoluteToken
                                        << defaultServerUrl + "/pkg/api/allpkginfo";
        QTest::newRow("token in subfolders") << "server/token" << "a/b/t.tk" << "a/b/t.tk"
                                             << defaultServerUrl + "/pkg/api/allpkginfo";
        QTest::newRow("token present but empty") << "server/token" << "" << "" << defaultServerUrl + "/pkg/api/allpkginfo";
        QTest::newRow("url with trailing slash") << "server/url" << "http://h:1/" << "token.tk"
                                                 << "http://h:1//pkg/api/allpkginfo";
    }
    void configurationPaths()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, expectedTokenPath);
        QFETCH(QString, expectedCatalogue);
        TempBaseDir base;
        if (!key.isEmpty())
            base.writeConfig({{key, value}});
        ModalAnswerer answerer;
        MessageBoxQuestions boxes;
        Session session(base.path(), boxes);
        MainWindow window(session);
        QCOMPARE(window.baseDirectory(), base.path());
        const QString expected = QDir::isAbsolutePath(expectedTokenPath) ? expectedTokenPath : QDir(base.path()).filePath(expectedTokenPath);
        const Configuration &config = session.configuration();
        QCOMPARE(config.tokenPath, expected);
        QCOMPARE(config.catalogueUrl, expectedCatalogue);
        QCOMPARE(config.databasePath, base.filePath("local.db"));
        QCOMPARE(config.selfUpdateName, QStringLiteral("installer"));
        QCOMPARE(config.selfUpdateVersion, QStringLiteral(VENDREL_PROGRAM_VERSION));
        QVERIFY(QFile::exists(base.filePath("local.db")));
        QVERIFY(answerer.shown.isEmpty());
    }

    void relativeBaseDirBecomesAbsolute()
    {
        TempBaseDir base;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(QFileInfo(base.path()).absolutePath());
        MessageBoxQuestions boxes;
        Session session(QFileInfo(base.path()).fileName(), boxes);
        MainWindow window(session);
        QDir::setCurrent(previous);
        QCOMPARE(window.baseDirectory(), base.path());
    }

    void baseDirFallsBackToProgramFolder_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("warned");
        QTest::newRow("missing") << "no/such/dir" << true;
        QTest::newRow("empty") << "" << false;
    }
    void baseDirFallsBackToProgramFolder()
    {
        QFETCH(QString, base);
        QFETCH(bool, warned);
        {
            MessageBoxQuestions boxes;
            Session session(base, boxes);
            QCOMPARE(session.baseDir().path(), QCoreApplication::applicationDirPath());
            QCOMPARE(session.baseMissing(), warned);
        }
        // The program folder has no configuration, so no token either: the run says so next. A
        // check is run, so that no window comes up between the two boxes.
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok).press(QMessageBox::Ok);
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        QCOMPARE(runVendrel(*app, QStringList{"vendrel", "-b", base, "pkg"}), 3);
        QStringList titles;
        for (const auto &box : answerer.shown)
            titles << box.title;
        const QStringList expected = warned ? QStringList{"base dir not exists", "No valid token"} : QStringList{"No valid token"};
        QCOMPARE(titles, expected);
        if (warned) {
            QCOMPARE(answerer.shown[0].text, QStringLiteral("dir %1 not exists").arg(QDir::toNativeSeparators("no/such/dir")));
            QCOMPARE(answerer.shown[0].icon, QMessageBox::Warning);
        }
        QFile::remove(QCoreApplication::applicationDirPath() + "/local.db");
    }

    void noTokenConfiguredEndsWithCode3AndNoFetch_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("interactive") << QStringList{};
        QTest::newRow("check-only") << QStringList{"pkg"};
        QTest::newRow("self-check") << QStringList{"-u"};
    }
    void noTokenConfiguredEndsWithCode3AndNoFetch()
    {
        QFETCH(QStringList, extra);
        HttpTestServer server;
        TempBaseDir base;
        base.writeConfig({{"server/url", server.baseUrl()}, {"token/text", "abcdefghijkl"}}); // no password
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok);
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        const int code = runVendrel(*app, QStringList{"vendrel", "-b", base.path()} + extra);
        QCOMPARE(code, 3);
        QCOMPARE(answerer.shown.size(), 1);
        QCOMPARE(answerer.shown[0].title, QStringLiteral("No valid token"));
        QCOMPARE(answerer.shown[0].text, QStringLiteral("Cannot find valid token, you may need to import one"));
        QVERIFY(!answerer.shown[0].hasParent);
        QVERIFY(server.requests().isEmpty());
    }

    void defaultTokenLastsTenCalendarYears_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("expire");
        QTest::newRow("ordinary") << QDateTime(QDate(2026, 12, 16), QTime(14, 5)) << QDateTime(QDate(2036, 12, 16), QTime(14, 5));
        QTest::newRow("leap day") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58))
                                  << QDateTime(QDate(2034, 2, 28), QTime(23, 59, 58));
    }
    void defaultTokenLastsTenCalendarYears()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, expire);
        const LocalTokenPtr token = defaultToken("abcdefghijkl", QString(64, 'f'), now);
        QVERIFY(token);
        QCOMPARE(token->expire, expire);
        QCOMPARE(token->token, QStringLiteral("abcdefghijkl"));
        QVERIFY(!defaultToken("", QString(64, 'f'), now));
        QVERIFY(!defaultToken("abcdefghijkl", "", now));
    }

    void importReplacesTokenFileByteForByte()
    {
        TempBaseDir base;
        base.writeConfig(tokenConfig);
        base.writeFile("token.tk", "old token");
        const QString chosen = base.writeFile("picked/new.tk", QByteArray("\x00\x01new\xff", 6));
        ModalAnswerer answerer;
        MessageBoxQuestions boxes;
        Session session(base.path(), boxes);
        MainWindow window(session);
        chooseFile(answerer, chosen);
        answerer.press(QMessageBox::Ok);
        QVERIFY(window.importToken());
        QCOMPARE(base.readFile("token.tk"), QByteArray("\x00\x01new\xff", 6));
        QCOMPARE(answerer.texts(), QStringList{"Token Imported Successfully"});
        QCOMPARE(answerer.shown[0].icon, QMessageBox::Information);
        QVERIFY(window.currentToken());
        QVERIFY(!QFile::exists(base.filePath("token.tk.import")));
    }

    // The imported copy is as private as the file it came from.
    void importedTokenKeepsTheSourcesPermissions_data()
    {
        QTest::addColumn<int>("sourceMode");
        QTest::newRow("owner only") << 0600;
        QTest::newRow("owner read only") << 0400;
        QTest::newRow("readable by all") << 0644;
    }
    void importedTokenKeepsTheSourcesPermissions()
    {
#ifndef Q_OS_UNIX
        QSKIP("file modes are a POSIX matter");
#else
        QFETCH(int, sourceMode);
        TempBaseDir base;
        base.writeConfig(tokenConfig);
        base.writeFile("token.tk", "old token");
        const QString chosen = base.writeFile("picked/new.tk", "new token");
        QVERIFY(::chmod(QFile::encodeName(chosen).constData(), mode_t(sourceMode)) == 0);
        ModalAnswerer answerer;
        MessageBoxQuestions boxes;
        Session session(base.path(), boxes);
        MainWindow window(session);
        chooseFile(answerer, chosen);
        answerer.press(QMessageBox::Ok);
        QVERIFY(window.importToken());
        struct stat copied;
        QVERIFY(::stat(QFile::encodeName(base.filePath("token.tk")).constData(), &copied) == 0);
        QCOMPARE(int(copied.st_mode & 0777), sourceMode);
        QCOMPARE(base.readFile("token.tk"), QByteArray("new token"));
#endif
    }

    // A link in the token file's place is never written through: the file it leads to keeps its
    // content and its mode, and the imported copy takes the link's place.
    void importReplacesALinkInTheTokenFilesPlace()
    {
#ifndef Q_OS_UNIX
        QSKIP("Links in a folder are made by an administrator on Windows; shown on Linux");
#else
        TempBaseDir base;
        base.writeConfig(tokenConfig);
        QTemporaryDir outside;
        const QString target = outside.filePath("secret.txt");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("outside") == 7);
        file.close();
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::link(target, base.filePath("token.tk")));
        const QString chosen = base.writeFile("picked/new.tk", "new token");
        ModalAnswerer answerer;
        MessageBoxQuestions boxes;
        Session session(base.path(), boxes);
        MainWindow window(session);
        chooseFile(answerer, chosen);
        answerer.press(QMessageBox::Ok);
        QVERIFY(window.importToken());
        QVERIFY(!QFileInfo(base.filePath("token.tk")).isSymLink());
        QCOMPARE(base.readFile("token.tk"), QByteArray("new token"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("outside"));
        QCOMPARE(QFileInfo(target).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
#endif
    }

    void importOfTheActiveFileKeepsIt()
    {
        TempBaseDir base;
        base.writeConfig(tokenConfig);
        const QString active = base.writeFile("token.tk", "active");
        ModalAnswerer answerer;
        MessageBoxQuestions boxes;
        Session session(base.path(), boxes);
        MainWindow window(session);
        chooseFile(answerer, active);
        answerer.press(QMessageBox::Ok);
        QVERIFY(window.importToken());
        QCOMPARE(base.readFile("token.tk"), QByteArray("active"));
        QVERIFY(!answerer.sawUnexpected());
    }

    void importCancelledOrDeclinedChangesNothing()
    {
        TempBaseDir base;
        base.writeConfig(tokenConfig);
        base.writeFile("token.tk", "old");
        ModalAnswerer answerer;
        MessageBoxQuestions boxes;
        Session session(base.path(), boxes);
        MainWindow window(session);
        answerer.handle("QFileDialog", [](QWidget *w) { qobject_cast<QFileDialog *>(w)->reject(); });
        QVERIFY(!window.importToken());
        answerer.press(QMessageBox::No);
        QVERIFY(!window.askImportToken());
        QCOMPARE(answerer.shown.size(), 1);
        QCOMPARE(answerer.shown[0].text, QStringLiteral("You do not have a valid token"));
        QCOMPARE(answerer.shown[0].informativeText, QStringLiteral("Do you want to import token?"));
        QCOMPARE(answerer.shown[0].defaultButton, QMessageBox::Yes);
        QCOMPARE(answerer.shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(answerer.pending(), 0);
        QCOMPARE(base.readFile("token.tk"), QByteArray("old"));
    }

    void importCopyFailureShowsFileErrorAndKeepsOldFile()
    {
        TempBaseDir base;
        QMap<QString, QString> config = tokenConfig;
        config.insert("server/token", "missing-folder/token.tk");
        base.writeConfig(config);
        const QString chosen = base.writeFile("new.tk", "new");
        ModalAnswerer answerer;
        MessageBoxQuestions boxes;
        Session session(base.path(), boxes);
        MainWindow window(session);
        window.reloadToken();
        const LocalTokenPtr before = window.currentToken();
        chooseFile(answerer, chosen);
        answerer.press(QMessageBox::Ok);
        QVERIFY(!window.importToken());
        QCOMPARE(answerer.shown.size(), 1);
        QVERIFY2(answerer.shown[0].text.startsWith("Import token failed: "), qPrintable(answerer.shown[0].text));
        QVERIFY(answerer.shown[0].text.size() > QStringLiteral("Import token failed: ").size());
        QCOMPARE(answerer.shown[0].icon, QMessageBox::Warning);
        QCOMPARE(window.currentToken(), before);
    }

    // The active token file is replaced in one step: when that step fails, the message names the
    // real cause and what was there stays as it was, with no temporary file left beside it.
    void importThatCannotReplaceNamesTheCauseAndKeepsTheOld()
    {
        TempBaseDir base;
        QMap<QString, QString> config = tokenConfig;
        config.insert("server/token", "active");
        base.writeConfig(config);
        base.writeFile("active/kept.txt", "kept"); // a folder where the token file should be
        const QString chosen = base.writeFile("new.tk", "new");
        ModalAnswerer answerer;
        MessageBoxQuestions boxes;
        Session session(base.path(), boxes);
        MainWindow window(session);
        chooseFile(answerer, chosen);
        answerer.press(QMessageBox::Ok);
        QVERIFY(!window.importToken());
        QCOMPARE(answerer.shown.size(), 1);
        const QString text = answerer.shown[0].text;
        QVERIFY2(text.startsWith("Import token failed: "), qPrintable(text));
        QVERIFY2(!text.contains("Unknown error") && text.size() > QStringLiteral("Import token failed: ").size(),
                 qPrintable(text));
        QCOMPARE(base.readFile("active/kept.txt"), QByteArray("kept"));
        QCOMPARE(QDir(base.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
                 (QStringList{"config.ini", "local.db", "new.tk"}));
    }

    // A token file is small and regular: anything else is refused with the reason, and so is a copy
    // that cannot be written whole. The active token file stays as it was, with nothing beside it.
    void importRefusesWhatCannotBeCopiedWholeAndKeepsTheOld_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        QTest::newRow("larger than a token file can be") << "large" << "the file is larger than 1024 KiB";
        QTest::newRow("a device without end") << "/dev/zero" << "not a regular file";
        QTest::newRow("a pipe nobody writes to") << "fifo" << "not a regular file";
        QTest::newRow("a disk that fills") << "full" << "no space left on the disk";
    }
    void importRefusesWhatCannotBeCopiedWholeAndKeepsTheOld()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        TempBaseDir base;
        QMap<QString, QString> config = tokenConfig;
        config.insert("server/token", "active/token.tk");
        base.writeConfig(config);
        QVERIFY(QDir().mkpath(base.filePath("active")));
#ifdef Q_OS_WIN
        if (source == "/dev/zero")
            QSKIP("Windows has no endless device that a file dialog can pick");
#endif
        std::unique_ptr<SmallFileSystem> small;
        if (source == "full") {
            // A file system of 256 KiB of its own where the token file lives.
            small = std::make_unique<SmallFileSystem>(base.filePath("active"), 256);
            if (!small->mounted())
                QSKIP(SmallFileSystem::unavailable());
        }
        base.writeFile("active/token.tk", "old token");
        QString chosen = source;
        if (source == "large") {
            chosen = base.writeFile("picked/large.tk", QByteArray(1024 * 1024 + 1, 'x'));
        } else if (source == "fifo") {
            chosen = base.filePath("picked.tk");
            if (!SystemFixtures::makeFifo(chosen))
                QSKIP(SystemFixtures::noFifo());
        } else if (source == "full") {
            // Under the size limit, over the room left.
            chosen = base.writeFile("picked/big.tk", QByteArray(600 * 1024, 'y'));
        }
        ModalAnswerer answerer;
        {
            MessageBoxQuestions boxes;
            Session session(base.path(), boxes);
            MainWindow window(session);
            window.reloadToken();
            const LocalTokenPtr before = window.currentToken();
            chooseFile(answerer, chosen);
            answerer.press(QMessageBox::Ok);
            QVERIFY(!window.importToken());
            QCOMPARE(window.currentToken(), before);
        }
        QCOMPARE(answerer.shown.size(), 1);
        QCOMPARE(answerer.shown[0].icon, QMessageBox::Warning);
        QCOMPARE(answerer.shown[0].text, QStringLiteral("Import token failed: ") + reason);
        QCOMPARE(base.readFile("active/token.tk"), QByteArray("old token"));
        QCOMPARE(QDir(base.filePath("active")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"token.tk"});
    }

    void keepsTimeoutWithinWhatATimerHolds_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("seconds");
        QTest::newRow("plain") << "45" << 45;
        QTest::newRow("longest a timer holds") << "2147483" << 2147483;
        QTest::newRow("one past it") << "2147484" << 2147483;
        QTest::newRow("past 32 bits in milliseconds") << "4294968" << 2147483;
        QTest::newRow("past 32 bits in seconds") << "4294967297" << 2147483;
        QTest::newRow("zero") << "0" << 30;
        QTest::newRow("negative") << "-5" << 30;
        QTest::newRow("not a number") << "soon" << 30;
    }
    void keepsTimeoutWithinWhatATimerHolds()
    {
        QFETCH(QString, value);
        QFETCH(int, seconds);
        TempBaseDir base;
        base.writeConfig({{"server/timeout", value}});
        const Configuration config = readConfiguration(base.path());
        QCOMPARE(config.timeoutSeconds, seconds);
        // Every request of the run goes through the session's network, which keeps it.
        MessageBoxQuestions boxes;
        Session session(base.path(), boxes);
        QCOMPARE(session.network().transferTimeout(), seconds * 1000);
    }

    // The program's folder is the default base directory, where packages land: Qt must not look
    // there (or anywhere a qt.conf there points) for plugins to load into the program.
    void loadsNoPluginFromTheProgramsFolder()
    {
        TempBaseDir base;
        QProcess vendrel;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_DEBUG_PLUGINS", "1");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        vendrel.setProcessEnvironment(environment);
        vendrel.setProcessChannelMode(QProcess::MergedChannels);
        // No token: the window run stops at its first box, after the platform has been loaded.
        vendrel.start(binary(), {"-b", base.path()});
        QVERIFY(vendrel.waitForStarted());
        QByteArray output;
        const bool platformLoaded = QTest::qWaitFor([&] {
            output += vendrel.readAll();
            return output.contains("loaded library") || vendrel.state() == QProcess::NotRunning;
        },
#ifdef Q_OS_WIN
        // Every plugin is linked in: nothing is ever loaded, so there is no line to wait for.
        15000);
#else
        60000);
#endif
        vendrel.kill();
        vendrel.waitForFinished();
        output += vendrel.readAll();
        const QString programFolder = QFileInfo(binary()).absolutePath();
        for (const QByteArray &line : output.split('\n')) {
            if (line.contains("checking directory path"))
                QVERIFY2(!QString::fromLocal8Bit(line).contains(programFolder), line.constData());
        }
#ifndef Q_OS_WIN
        // Qt's own plugin folder is still searched: the platform comes from there.
        QVERIFY2(platformLoaded && output.contains("checking directory path"), output.constData());
#else
        Q_UNUSED(platformLoaded)
#endif
    }

    // An installer of an older version wrote selfupdate/ver; the program now running is newer and
    // must not be offered its own update again. A higher value is the owner's choice and stays.
    void runningVersionWinsOverAnOlderVersionKey_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("used");
        const QString running = QStringLiteral(VENDREL_PROGRAM_VERSION);
        QTest::newRow("absent") << QString() << running;
        QTest::newRow("older, left by an older installer") << "1.0.15" << running;
        QTest::newRow("older major") << "0.9.99" << running;
        QTest::newRow("the same") << running << running;
        QTest::newRow("newer") << "1.0.17" << "1.0.17";
        QTest::newRow("not a version") << "soon" << running;
    }
    void runningVersionWinsOverAnOlderVersionKey()
    {
        QFETCH(QString, value);
        QFETCH(QString, used);
        TempBaseDir base;
        if (!value.isNull())
            base.writeConfig({{"selfupdate/ver", value}});
        QCOMPARE(readConfiguration(base.path()).selfUpdateVersion, used);
    }

    // An address the program cannot fetch from ends the run at once with the key named, instead
    // of a request that waits for ever.
    void refusesServerUrlThatIsNotTheWeb_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("ftp") << "ftp://127.0.0.1:1/";
        QTest::newRow("local file") << "file:///etc";
        QTest::newRow("no scheme") << "127.0.0.1:8080";
        QTest::newRow("no host") << "http://";
    }
    void refusesServerUrlThatIsNotTheWeb()
    {
        QFETCH(QString, url);
        TempBaseDir base;
        QMap<QString, QString> config = tokenConfig;
        config.insert("server/url", url);
        config.insert("server/timeout", "5");
        base.writeConfig(config);
        const UnattendedResult result = runUnattended(base.path(), {"p"});
        QVERIFY2(result.code == 3, qPrintable(QString::number(result.code) + "\n" + result.errors));
        QVERIFY2(result.errors.contains("server/url in " + QDir::toNativeSeparators(base.filePath("config.ini"))
                                        + " is not an http or https address"),
                 qPrintable(result.errors));
        QVERIFY(isUsableServerUrl("https://packages.example/"));
        QVERIFY(!isUsableServerUrl(url));
    }

    void serverPathsStayInsideBaseDir_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("inside");
        QTest::newRow("plain") << "bin/tool" << true;
        QTest::newRow("dot segments inside") << "bin/../lib/./x" << true;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("parent after folder") << "bin/../../x" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("sibling with same prefix") << "../base-other/x" << false;
        QTest::newRow("base itself") << "." << false;
        QTest::newRow("empty") << "" << false;
    }
    void serverPathsStayInsideBaseDir()
    {
        QFETCH(QString, relative);
        QFETCH(bool, inside);
        const QString joined = joinInsideBaseDir("/tmp/base", relative);
        QCOMPARE(!joined.isEmpty(), inside);
        if (inside)
            QVERIFY(joined.startsWith("/tmp/base/"));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
