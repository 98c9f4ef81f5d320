// The main window with many installed packages, against the same window with none installed:
// time from construction until the catalogue is shown and the event loop is idle. And check-only
// with many installed packages (the real program, unattended) against a plain Python script that
// does the same fetch, JSON parse, store read and comparison.
//
//   bench_window [catalogue packages=50000] [installed=10000] [check-only catalogue=10000] [runs=3]
//                [versions per package=3] [files per version=2]
// vendrel-repo refuses a repository whose file ids collide, which becomes likely above about
// 50 000 files; fewer versions or files per package keep large catalogues servable.
#include "ask/console.h"
#include "ask/unattendedquestions.h"
#include "gui/mainwindow.h"
#include "app/startup.h"
#include "core/session.h"
#include "benchdata.h"
#include "benchlib.h"
#include "gui/messagebox.h"
#include "server/pkgtreemodel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Seconds from the window's construction until its catalogue is shown and no event is pending.
double windowStart(const QString &base)
{
    QElapsedTimer clock;
    clock.start();
    // Nobody answers a box here: the run's questions take their unattended answers, quietly.
    Console::Capture quiet;
    UnattendedQuestions questions;
    Session session(base, questions);
    MainWindow window(session);
    window.reloadToken();
    window.startFetch();
    window.show();
    if (!BenchLib::runUntilIdle([&window] { return window.catalogueModel() != nullptr; }))
        return -1;
    return clock.elapsed() / 1000.0;
}

double timedProcess(const QString &program, const QStringList &arguments, int *exitCode, QByteArray *output = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    process.waitForFinished(-1);
    *exitCode = process.exitCode();
    const double seconds = clock.elapsed() / 1000.0;
    if (output)
        *output = process.readAllStandardOutput();
    return seconds;
}

const char *const referenceScript = R"(
import json, sqlite3, sys, urllib.request
url, db, names = sys.argv[1], sys.argv[2], sys.argv[3:]
def ver(t):
    out = []
    for part in (t.split('.') + ['0', '0', '0'])[:3]:
        try: out.append(int(part))
        except ValueError: out.append(0)
    return tuple(out)
body = urllib.request.urlopen(url).read()
doc = json.loads(body)
packages = doc['data'] if isinstance(doc, dict) and 'data' in doc else doc
newest = {}
for p in packages:
    vers = p.get('ver') or []
    if vers:
        newest[p['name']] = max((v['ver'] for v in vers), key=ver)
con = sqlite3.connect(db)
installed = {}
for name, version, vid in con.execute('SELECT name, version, vid FROM pkgs'):
    installed[name] = {'version': version, 'vid': vid, 'files': []}
for vid, fid, path, checksum in con.execute('SELECT vid, fid, path, checksum FROM files'):
    pass
compared = [n for n in names if n in installed and n in newest]
outdated = [n for n in compared if ver(installed[n]['version']) < ver(newest[n])]
missing = [n for n in names if n not in installed]
print(len(compared), len(outdated), len(missing))
)";

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadLanguageTranslators();
    const QStringList args = app.arguments();
    const int cataloguePackages = args.size() > 1 ? args[1].toInt() : 50000;
    const int installed = args.size() > 2 ? args[2].toInt() : 10000;
    const int checkCatalogue = args.size() > 3 ? args[3].toInt() : 10000;
    const int runs = args.size() > 4 ? args[4].toInt() : 3;
    const int versions = args.size() > 5 ? args[5].toInt() : 3;
    const int files = args.size() > 6 ? args[6].toInt() : 2;

    QTemporaryDir dir;
    BenchData::RepoShape shape;
    shape.packages = cataloguePackages;
    shape.versionsPerPackage = versions;
    shape.filesPerVersion = files;
    shape.distinctSources = 64;
    const BenchData::GeneratedRepo repo = BenchData::writeRepository(shape, dir.filePath("repo"));
    if (!repo.ok) {
        std::fprintf(stderr, "repository: %s\n", qPrintable(repo.error));
        return 1;
    }
    BenchData::RepoServerProcess server;
    const QString url = server.start(repo.directory, {}, 600000, dir.filePath("server.log"));
    if (url.isEmpty()) {
        QFile log(dir.filePath("server.log"));
        log.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "server: %s\n%s\n", qPrintable(server.error()), log.readAll().constData());
        return 1;
    }
    const QString none = dir.filePath("none");
    const QString many = dir.filePath("many");
    QDir().mkpath(none);
    QDir().mkpath(many);
    BenchData::StoreShape store;
    store.installed = installed;
    BenchData::writeLocalDb(shape, store, many + "/local.db", many);
    BenchData::writeClientConfig(none, url);
    BenchData::writeClientConfig(many, url);

    QVector<double> emptyTimes, fullTimes;
    for (int run = 0; run < runs; ++run) {
        emptyTimes << windowStart(none);
        fullTimes << windowStart(many);
    }
    const double emptyStart = BenchLib::median(emptyTimes);
    const double fullStart = BenchLib::median(fullTimes);
    std::printf("window start, %d-package catalogue: none installed %.2f s, %d installed %.2f s, ratio %.2f\n",
                cataloguePackages, emptyStart, installed, fullStart, fullStart / emptyStart);
    std::fflush(stdout);
    server.stop();

    // Check-only: every installed package is current and on disk; a few of them are named.
    BenchData::RepoShape small;
    small.packages = checkCatalogue;
    small.versionsPerPackage = versions;
    small.filesPerVersion = files;
    small.distinctSources = 64;
    small.fileSize = 256;
    const BenchData::GeneratedRepo smallRepo = BenchData::writeRepository(small, dir.filePath("small"));
    BenchData::RepoServerProcess smallServer;
    const QString smallUrl = smallServer.start(smallRepo.directory);
    const QString checkBase = dir.filePath("check");
    QDir().mkpath(checkBase);
    BenchData::StoreShape current;
    current.installed = installed;
    current.oldestVersion = false;
    current.writeFiles = true;
    const BenchData::GeneratedStore stored = BenchData::writeLocalDb(small, current, checkBase + "/local.db", checkBase);
    BenchData::writeClientConfig(checkBase, smallUrl);
    const QStringList named = stored.installedNames.mid(0, 10);
    QFile script(dir.filePath("reference.py"));
    script.open(QIODevice::WriteOnly);
    script.write(referenceScript);
    script.close();
    const QString catalogueUrl = QStringLiteral("%1/pkg/api/allpkginfo?token=%2&password=%3")
                                     .arg(smallUrl, QString::fromLatin1(BenchData::token),
                                          QString::fromLatin1(BenchData::password));
    QVector<double> programTimes, scriptTimes;
    int programCode = -1, scriptCode = -1;
    QByteArray scriptFound;
    for (int run = 0; run < runs; ++run) {
        programTimes << timedProcess(BenchData::buildDir() + "/vendrel",
                                     QStringList{"--yes", "-b", checkBase} + named, &programCode);
        scriptTimes << timedProcess("python3", QStringList{script.fileName(), catalogueUrl, checkBase + "/local.db"} + named,
                                    &scriptCode, &scriptFound);
    }
    const double program = BenchLib::median(programTimes);
    const double reference = BenchLib::median(scriptTimes);
    // The reference compares every named package's version, as the program does; were it to find
    // none to compare, it would be measuring less work than the program.
    const QList<QByteArray> found = scriptFound.simplified().split(' ');
    std::printf("check-only, %d-package catalogue, %d installed, %d named: program %.2f s (exit %d), "
                "python reference %.2f s (exit %d; versions compared %s, outdated %s, missing %s), ratio %.2f\n",
                checkCatalogue, installed, int(named.size()), program, programCode, reference, scriptCode,
                found.value(0, "?").constData(), found.value(1, "?").constData(), found.value(2, "?").constData(),
                program / reference);
    return 0;
}
