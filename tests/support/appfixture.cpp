#include "support/appfixture.h"

#include "app/endprocess.h"
#include "gui/mainwindow.h"
#include "app/startup.h"
#include "support/storefixture.h"

#include <QtTest>

AppFixture::AppFixture(const QMap<QString, QString> &extraConfig)
{
    QMap<QString, QString> config{{QStringLiteral("server/url"), server.baseUrl()},
                                  {QStringLiteral("token/text"), QStringLiteral("abcdefghijkl")},
                                  {QStringLiteral("token/password"), QString(64, QLatin1Char('e'))}};
    // Entries from the test replace defaults with the same key; other keys are added.
    for (auto it = extraConfig.constBegin(); it != extraConfig.constEnd(); ++it)
        config.insert(it.key(), it.value());
    base.writeConfig(config);
    setEndProcessHandler([this](int code) { exitCode = code; });
}

AppFixture::~AppFixture()
{
    // The session goes first, while the other members still exist and the handler is still set.
    // The handler captures this, so it must be cleared before the fixture is gone.
    made.reset();
    setEndProcessHandler({});
}

Session &AppFixture::session()
{
    if (!made)
        made = std::make_unique<Session>(base.path(), boxes);
    return *made;
}

void AppFixture::install(const QString &name, const QString &version, int vid,
                         const QList<FakeRepository::File> &files, const QString &run)
{
    QList<StoreFixture::SeedFile> rows;
    // File ids start at 1 on each call. The hash in a row is taken from the same content that is
    // written to disk, so the two agree.
    int fid = 1;
    for (const FakeRepository::File &f : files) {
        base.writeFile(f.path, f.content);
        rows.append({fid++, f.path, HttpTestServer::sha256Hex(f.content)});
    }
    StoreFixture::seedPackage(db(), name, version, vid, run, rows, QStringLiteral("readme of ") + name);
}

namespace {
// Far longer than any run of the tests takes; a run that hangs ends the test with -3, not the suite.
constexpr int runDeadlineMs = 60000;
}

int AppFixture::runProgram(const QStringList &arguments)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    bool late = false;
    // Ends every event loop of the thread, a modal box's included.
    QObject::connect(&deadline, &QTimer::timeout, [&late] {
        late = true;
        QCoreApplication::exit(-3);
    });
    deadline.start(runDeadlineMs);
    const int code = runVendrel(*QCoreApplication::instance(), QStringList{QStringLiteral("vendrel"), QStringLiteral("-b"), base.path()} + arguments);
    // Tested first, because the code returned after the forced exit need not be -3.
    if (late)
        return -3;
    // The run ends through the one function that ends the process; a start-up refusal returns.
    return exitCode != -1 ? exitCode : code;
}

int AppFixture::runCheck(const UpdateCheck::Options &options, Questions &questions)
{
    Session run(base.path(), questions);
    run.setToken(run.loadTokenFile(run.configuration().tokenPath, nullptr));
    UpdateCheck check(run, options, UpdateCheck::Frontend());
    int code = -1;
    QObject::connect(&check, &UpdateCheck::finished, [&code](int finished) { code = finished; });
    if (!check.start())
        return -2;
    if (!QTest::qWaitFor([&code] { return code != -1; }, runDeadlineMs))
        return -3;
    return code;
}

bool AppFixture::showCatalogue(MainWindow &window)
{
    window.reloadToken();
    if (!window.startFetch())
        return false;
    // False covers both a fetch that did not start and a model that is still absent after 30
    // seconds.
    return QTest::qWaitFor([&window] { return window.catalogueModel() != nullptr; }, 30000);
}
