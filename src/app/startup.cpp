#include "app/startup.h"

#include "app/endprocess.h"
#include "app/purge.h"
#include "ask/console.h"
#include "ask/questions.h"
#include "ask/unattendedquestions.h"
#include "core/configuration.h"
#include "core/session.h"
#include "core/updatecheck.h"
#include "gui/downloaddialog.h"
#include "gui/languages.h"
#include "gui/localfileverifydialog.h"
#include "gui/mainwindow.h"
#include "gui/questionboxes.h"
#include "platform/platform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QTranslator>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <pwd.h>
#include <unistd.h>
#endif

static void setIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("vendrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VENDREL_APPLICATION_VERSION));
}

static void describeCommandLine(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QObject::tr("Nimbra Package Manager"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({{QStringLiteral("u"), QStringLiteral("update")},
                      QCoreApplication::translate("main", "do self check")});
    parser.addOption({{QStringLiteral("i"), QStringLiteral("ignore")},
                      QCoreApplication::translate("main", "ignore missing packages")});
    parser.addOption({{QStringLiteral("b"), QStringLiteral("base")}, QCoreApplication::translate("main", "base dir"),
                      QStringLiteral("basedir"), QString()});
    parser.addOption({{QStringLiteral("y"), QStringLiteral("yes")},
                      QCoreApplication::translate(
                          "main", "answer every question with its default button, show no message box")});
    // For the uninstaller: not offered to people, who have the uninstaller for it.
    QCommandLineOption purge(QStringLiteral("purge"), QCoreApplication::translate(
        "main", "remove every installed package's files and the program's data from the base dir"));
    purge.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(purge);
    parser.addPositionalArgument(QStringLiteral("packages"), QCoreApplication::translate("main", "packages to check"));
}

// Services and scheduled tasks often run without a login session, so without XDG_RUNTIME_DIR. The
// QStandardPaths then falls back to its private folder in the temporary directory but says so on standard
// error; naming that same folder keeps an unattended run's output to the program's own lines.
static void nameRuntimeFolder()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const passwd *user = getpwuid(getuid());
    if (!user)
        return;
    const QString folder = QDir::tempPath() + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
#endif
}

// The command line without the options Qt takes for itself when QGuiApplication is
// made (-style fusion, -platform offscreen, -reverse ...), so that the first look below neither
// refuses them nor reads them as ours. Qt accepts them with one dash or two.
static QStringList withoutQtOptions(const QStringList &arguments, bool *platformChosen)
{
    static const QStringList withValue = {
        QStringLiteral("platform"),   QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),     QStringLiteral("qwindowgeometry"),    QStringLiteral("geometry"),
        QStringLiteral("qwindowtitle"), QStringLiteral("title"),            QStringLiteral("qwindowicon"),
        QStringLiteral("icon"),       QStringLiteral("session"),            QStringLiteral("display"),
        QStringLiteral("name"),       QStringLiteral("style"),              QStringLiteral("stylesheet"),
        QStringLiteral("font"),       QStringLiteral("fn"),                 QStringLiteral("background"),
        QStringLiteral("bg"),         QStringLiteral("foreground"),         QStringLiteral("fg"),
        QStringLiteral("button"),     QStringLiteral("btn"),                QStringLiteral("inputstyle"),
        QStringLiteral("im"),         QStringLiteral("visual"),             QStringLiteral("ncols"),
        QStringLiteral("cmap")};
    static const QStringList flags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
                                      QStringLiteral("dograb"), QStringLiteral("sync"), QStringLiteral("testability")};
    QStringList kept;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (i == 0 || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("--")) {
            kept << argument;
            continue;
        }
        QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const int equals = name.indexOf(QLatin1Char('='));
        const bool inlineValue = equals >= 0;
        if (inlineValue)
            name.truncate(equals);
        if (name == QLatin1String("platform"))
            *platformChosen = true;
        if (flags.contains(name) && !inlineValue)
            continue;
        if (withValue.contains(name)) {
            if (!inlineValue)
                ++i; // its value
            continue;
        }
        kept << argument;
    }
    return kept;
}

// Qt looks for plugins in the program's own folder too, which is the default base directory where
// packages land: a package's "platforms" or "imageformats" folder would be loaded into this process.
// Only Qt's own plugin folder is searched (on Windows every plugin is linked in and none is). Paths
// set before the application object exists are not simply kept: QCoreApplication adds its own folder
// again when it is made, and keeps only the removals made to the list it knew. So the list is first
// made with the program's folder in it (through QT_PLUGIN_PATH, for this moment only) and the
// folder then removed from it, which the application object replays.
static void searchNoPluginInTheProgramsFolder()
{
    const QByteArray given = qgetenv("QT_PLUGIN_PATH");
    const bool wasSet = qEnvironmentVariableIsSet("QT_PLUGIN_PATH");
    const QString own = QDir(executableFolder()).canonicalPath();
    qputenv("QT_PLUGIN_PATH", QFile::encodeName(own));
    QStringList paths = QCoreApplication::libraryPaths();
    paths.removeAll(own);
#ifdef Q_OS_WIN
    paths.clear();
#endif
    QCoreApplication::setLibraryPaths(paths);
    if (wasSet)
        qputenv("QT_PLUGIN_PATH", given);
    else
        qunsetenv("QT_PLUGIN_PATH");
}

int vendrelMain(int argc, char *argv[])
{
    prepareProcess();
    keepDiagnosticsOnStandardError();
    searchNoPluginInTheProgramsFolder();
    const QStringList given = commandLineArguments(argc, argv);
    bool platformChosen = false;
    const QStringList arguments = withoutQtOptions(given, &platformChosen);

    // A first look at the command line, before any application object exists: help, version and
    // errors are answered without a display, and an unattended run picks a platform that needs none.
    QCommandLineParser look;
    describeCommandLine(look);
    const bool parsed = look.parse(arguments);
    if (!parsed || look.isSet(QStringLiteral("help")) || look.isSet(QStringLiteral("help-all"))
        || look.isSet(QStringLiteral("version"))) {
        QCoreApplication app(argc, argv);
        setIdentity();
        QCommandLineParser parser;
        describeCommandLine(parser);
        // Prints and ends the process with 0 (help, version) or 1 (an error). A core application does
        // not take Qt's window options out of its arguments: the filtered list is read.
        parser.process(arguments);
        return 1;
    }
    if (look.isSet(QStringLiteral("yes"))) {
        // A run that nobody watches makes no window at all: no platform is loaded and no display
        // is needed. Qt's window options are not taken out here: the filtered list is read.
        nameRuntimeFolder();
        QCoreApplication app(argc, argv);
        return runVendrel(app, arguments);
    }

    // Windows, icons and text scale together on a screen set above 100 %, by the screen's own
    // factor (150 % stays 150 %, not rounded to 200 %).
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    return runVendrel(app, QApplication::arguments());
}

namespace {

// Read as the PNG it is: an image reader left to find the format itself first asks every image
// plugin (GIF, ICO, JPEG...) whether it can read it, which loads each of them into the process.
QIcon programIcon()
{
    QImageReader reader(QStringLiteral(":/vendrel.png"), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

void installLanguageOfTheSystem()
{
    for (QTranslator *translator : languageTranslators[systemLanguage()])
        QCoreApplication::installTranslator(translator);
}

// Verifies in the verification window, as the window's own check does, but showing nothing when
// all is well.
QStringList verifyInWindow(const LocalPackageList &packages, const DownloadPlanning::Target &target)
{
    if (packages.empty())
        return {};
    LocalFileVerifyDialog dialog(target, nullptr);
    dialog.verify(packages, true);
    return dialog.problems();
}


Questions::Notice noValidToken()
{
    return Questions::Notice::warning(QObject::tr("No valid token"),
                                      QObject::tr("Cannot find valid token, you may need to import one"));
}

// The check of named packages, or the self-check, without the main window; ends the process.
int runCheck(Session &session, const UpdateCheck::Options &options, bool unattended)
{
    UpdateCheck::Frontend frontend;
    if (!unattended) {
        frontend.presentDownload = &DownloadDialog::present;
        frontend.presentVerify = &verifyInWindow;
    }
    Questions &questions = session.questions();

    QString expired;
    session.setToken(session.loadTokenFile(session.configuration().tokenPath, &expired));
    if (!expired.isEmpty())
        questions.notify(Questions::Notice::warning(QString(), expired));
    if (!session.token()) {
        questions.notify(noValidToken());
        return 3;
    }
    UpdateCheck check(session, options, frontend);
    // A loop of its own rather than the application's: closing the last window a check showed (a
    // download or verification window) must not end the run before its outcome is known.
    QEventLoop loop;
    QObject::connect(&check, &UpdateCheck::finished, &loop, [&loop](int code) {
        endProcess(code);
        // Only reached where the end of the process is taken over (tests).
        loop.exit(code);
    });
    check.start();
    return loop.exec();
}

} // namespace

int runVendrel(QCoreApplication &app, const QStringList &arguments)
{
    initProgramResources();
    setIdentity();
    auto *windowed = qobject_cast<QApplication *>(&app);
    if (windowed)
        QApplication::setWindowIcon(programIcon());

    QCommandLineParser parser;
    describeCommandLine(parser);

    // Help, version and parse errors end the process here with 0, 0 and 1.
    parser.process(arguments);

    loadLanguageTranslators();

    UpdateCheck::Options options;
    options.checkPackages = parser.positionalArguments();
    options.selfCheck = parser.isSet(QStringLiteral("update"));
    options.ignoreMissing = parser.isSet(QStringLiteral("ignore"));
    const QString base = parser.value(QStringLiteral("base"));
    const bool unattended = parser.isSet(QStringLiteral("yes"));
    const bool purging = parser.isSet(QStringLiteral("purge"));
    // Nobody would be there to use the window: without names, an unattended run checks every
    // installed package, as a scheduled update of all.
    options.allInstalled = unattended && !purging && !options.selfCheck && options.checkPackages.isEmpty();
    const bool checking = options.selfCheck || !options.checkPackages.isEmpty() || options.allInstalled;
    // Without --yes a check asks in message boxes, which need the application of the widgets.
    if (!windowed && !((checking || purging) && unattended))
        return 1;
    if (purging) {
        // Removing everything is never a question a box could take back: it is asked for with --yes.
        if (!unattended) {
            Console::printLine(QCoreApplication::translate("main", "--purge removes everything the program installed; give --yes with it"));
            return 1;
        }
        installLanguageOfTheSystem();
        UnattendedQuestions questions;
        Session session(base, questions);
        return purgeBaseDirectory(session);
    }

    // One answerer for the whole run: the message boxes, or with --yes the unattended lines.
    std::unique_ptr<Questions> questions;
    if (unattended)
        questions = std::make_unique<UnattendedQuestions>();
    else
        questions = std::make_unique<MessageBoxQuestions>();
    Session session(base, *questions);
    std::unique_ptr<MainWindow> window;
    if (checking)
        installLanguageOfTheSystem();
    else
        window = std::make_unique<MainWindow>(session); // sets the language of the system
    if (session.baseMissing())
        questions->notify(
            Questions::Notice::warning(MainWindow::tr("base dir not exists"),
                                       MainWindow::tr("dir %1 not exists").arg(QDir::toNativeSeparators(base))));

    // A setting nothing can be done with is named, so that it can be mended. Shown before the window,
    // which never opens: the box stands alone.
    const QString configFile = QDir::toNativeSeparators(QDir(session.baseDir().path()).filePath(QStringLiteral("config.ini")));
    const auto refuseSetting = [&questions](const QString &text) {
        questions->showOver(nullptr);
        questions->notify(Questions::Notice::warning(QObject::tr("Invalid setting"), text));
        return 3;
    };
    // Nothing could be fetched from such an address.
    if (!isUsableServerUrl(session.configuration().serverUrl))
        return refuseSetting(QObject::tr("server/url in %1 is not an http or https address").arg(configFile));
    // Going on without the key would take any catalogue: exactly what the key is there to stop.
    if (!session.badPublicKey().isEmpty())
        return refuseSetting(QObject::tr("server/publickey in %1 holds \"%2\", which is not a public key: each key is the "
                                         "one line of a catalogue.pub file (44 characters of base64), several separated "
                                         "by commas")
                                 .arg(configFile, session.badPublicKey().left(100)));
    if (checking)
        return runCheck(session, options, unattended);
    if (!window->reloadToken()) {
        questions->showOver(nullptr);
        questions->notify(noValidToken());
        return 3;
    }
    window->startFetch();
    window->show();
    return app.exec();
}
