#include "app/startup.h"

#include "app/endprocess.h"
#include "app/listing.h"
#include "app/purge.h"
#include "app/runlog.h"
#include "ask/console.h"
#include "ask/questions.h"
#include "ask/unattendedquestions.h"
#include "core/checkreport.h"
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

// The exit codes, for the help text: a script needs them more than anything else it prints.
static QString exitCodesHelp()
{
    return QCoreApplication::translate(
        "main",
        "Exit codes:\n"
        "  0  done: every package checked is in place, the program is the newest, or the list is printed\n"
        "  1  a named package exists neither here nor in the catalogue; a self-check started the new\n"
        "     version's installer; or the command line could not be read\n"
        "  2  the download was declined; a self-check installed no newer version\n"
        "  3  no valid token, a setting of config.ini that cannot be used (server/url, server/publickey),\n"
        "     or the catalogue could not be fetched or was refused\n"
        "  4  not every file could be put in place\n"
        "  5  nothing was changed: another copy of the program is installing into the base dir, or the\n"
        "     local database cannot be read");
}

static void describeCommandLine(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QObject::tr("Nimbra Package Manager") + QStringLiteral("\n\n") + exitCodesHelp());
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
    parser.addOption(
        {{QStringLiteral("json")},
         QCoreApplication::translate(
             "main", "with a check or --list: print what was done as one JSON document on standard output")});
    parser.addOption(
        {{QStringLiteral("list")},
         QCoreApplication::translate(
             "main", "list the installed packages with the catalogue's newest versions; changes nothing")});
    parser.addOption(
        {{QStringLiteral("log")},
         QCoreApplication::translate("main", "append a log of the run's requests, files and questions to <file>"),
         QStringLiteral("file")});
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
    if (look.isSet(QStringLiteral("yes")) || look.isSet(QStringLiteral("list"))) {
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
QList<VerifyJob::Problem> verifyInWindow(const LocalPackageList &packages, const DownloadPlanning::Target &target)
{
    if (packages.empty())
        return {};
    LocalFileVerifyDialog dialog(target, nullptr);
    dialog.verify(packages, true);
    return dialog.fileProblems();
}


Questions::Notice noValidToken()
{
    return Questions::Notice::warning(QObject::tr("No valid token"),
                                      QObject::tr("Cannot find valid token, you may need to import one"));
}

// The configured token becomes the session's; false (after saying so) when there is none.
bool takeConfiguredToken(Session &session)
{
    QString expired;
    session.setToken(session.loadTokenFile(session.configuration().tokenPath, &expired));
    if (!expired.isEmpty())
        session.questions().notify(Questions::Notice::warning(QString(), expired));
    if (session.token())
        return true;
    session.questions().notify(noValidToken());
    return false;
}

// How a run without the main window ends, whichever way: its report on standard output when one
// was asked for, and the log's last line. Returns `code`.
struct RunEnd {
    bool json = false;
    RunLog &log;

    int operator()(CheckReport report, int code, const QString &name = QString()) const
    {
        report.exitCode = code;
        if (!name.isEmpty())
            report.exitName = name;
        if (json)
            Console::printOutput(report.toText());
        log.write(QStringLiteral("end %1").arg(code));
        return code;
    }
};

CheckReport reportOf(CheckReport::Command command)
{
    CheckReport report;
    report.command = command;
    return report;
}

// The check of named packages, or the self-check, without the main window; ends the process.
int runCheck(Session &session, const UpdateCheck::Options &options, bool unattended, const RunEnd &ending)
{
    UpdateCheck::Frontend frontend;
    if (!unattended) {
        frontend.presentDownload = &DownloadDialog::present;
        frontend.presentVerify = &verifyInWindow;
    }

    if (!takeConfiguredToken(session))
        return ending(reportOf(options.selfCheck ? CheckReport::Command::SelfCheck : CheckReport::Command::Check), 3,
                      QStringLiteral("noToken"));
    UpdateCheck check(session, options, frontend);
    // A loop of its own rather than the application's: closing the last window a check showed (a
    // download or verification window) must not end the run before its outcome is known.
    QEventLoop loop;
    QObject::connect(&check, &UpdateCheck::finished, &loop, [&loop, &check, &ending](int code) {
        endProcess(ending(check.report(), code));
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
    const bool listing = parser.isSet(QStringLiteral("list"));
    const bool json = parser.isSet(QStringLiteral("json"));
    // Nobody would be there to use the window: without names, an unattended run checks every
    // installed package, as a scheduled update of all.
    options.allInstalled =
        unattended && !purging && !listing && !options.selfCheck && options.checkPackages.isEmpty();
    const bool checking = options.selfCheck || !options.checkPackages.isEmpty() || options.allInstalled;
    if (listing && (checking || purging)) {
        Console::printLine(
            QCoreApplication::translate("main", "--list takes no package names and neither --update nor --purge"));
        return 1;
    }
    if (json && !checking && !listing) {
        Console::printLine(QCoreApplication::translate(
            "main", "--json describes a check or --list: name packages, or give --update, --yes or --list with it"));
        return 1;
    }
    // Without --yes a check asks in message boxes, which need the application of the widgets; a
    // listing asks nothing.
    if (!windowed && !((checking || purging) && unattended) && !listing)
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

    // One answerer for the whole run: the message boxes, or with --yes (and for a listing, which
    // has nothing to ask) the unattended lines; each answer also goes to the log, if there is one.
    RunLog log;
    std::unique_ptr<Questions> questions;
    if (unattended || listing)
        questions = std::make_unique<LoggedQuestions<UnattendedQuestions>>(log);
    else
        questions = std::make_unique<LoggedQuestions<MessageBoxQuestions>>(log);
    Session session(base, *questions);
    std::unique_ptr<MainWindow> window;
    if (checking || listing)
        installLanguageOfTheSystem();
    else
        window = std::make_unique<MainWindow>(session); // sets the language of the system
    const QString logPath = parser.isSet(QStringLiteral("log")) ? parser.value(QStringLiteral("log"))
                                                                 : session.configuration().logPath;
    if (!logPath.isEmpty() && log.open(logPath)) {
        log.write(QStringLiteral("start vendrel %1 in %2: %3")
                      .arg(QStringLiteral(VENDREL_PROGRAM_VERSION), QDir::toNativeSeparators(session.baseDir().path()),
                           arguments.mid(1).join(QLatin1Char(' '))));
        session.watchInstalls([&log](InstallJob &job) { log.watch(job); });
        session.followRequests([&log](const RequestLog::Entry &entry) { log.request(entry); });
    }
    const RunEnd ending{json, log};
    const CheckReport::Command command = listing            ? CheckReport::Command::List
                                         : options.selfCheck ? CheckReport::Command::SelfCheck
                                                             : CheckReport::Command::Check;
    if (session.baseMissing())
        questions->notify(
            Questions::Notice::warning(MainWindow::tr("base dir not exists"),
                                       MainWindow::tr("dir %1 not exists").arg(QDir::toNativeSeparators(base))));

    // A setting nothing can be done with is named, so that it can be mended. Shown before the window,
    // which never opens: the box stands alone.
    const QString configFile = QDir::toNativeSeparators(QDir(session.baseDir().path()).filePath(QStringLiteral("config.ini")));
    const auto refuseSetting = [&questions, &ending, command](const QString &text, const QString &name) {
        questions->showOver(nullptr);
        questions->notify(Questions::Notice::warning(QObject::tr("Invalid setting"), text));
        return ending(reportOf(command), 3, name);
    };
    // Nothing could be fetched from such an address.
    if (!isUsableServerUrl(session.configuration().serverUrl))
        return refuseSetting(QObject::tr("server/url in %1 is not an http or https address").arg(configFile),
                             QStringLiteral("invalidServerUrl"));
    // Going on without the key would take any catalogue: exactly what the key is there to stop.
    if (!session.badPublicKey().isEmpty())
        return refuseSetting(QObject::tr("server/publickey in %1 holds \"%2\", which is not a public key: each key is the "
                                         "one line of a catalogue.pub file (44 characters of base64), several separated "
                                         "by commas")
                                 .arg(configFile, session.badPublicKey().left(100)),
                             QStringLiteral("invalidPublicKey"));
    if (listing) {
        if (!takeConfiguredToken(session))
            return ending(reportOf(command), 3, QStringLiteral("noToken"));
        CheckReport report;
        const int code = listInstalled(session, report, !json);
        return ending(report, code);
    }
    if (checking)
        return runCheck(session, options, unattended, ending);
    if (!window->reloadToken()) {
        questions->showOver(nullptr);
        questions->notify(noValidToken());
        log.write(QStringLiteral("end 3"));
        return 3;
    }
    window->startFetch();
    window->show();
    const int code = app.exec();
    log.write(QStringLiteral("end %1").arg(code));
    return code;
}
