// The fixed cost of a run: the real program checking one installed, current package against
// vendrel-repo (catalogue revalidated, store read, files verified, nothing to ask), unattended and
// in the window path, beside what any process of its kind costs here (an application object of
// Qt Core doing nothing, the program's own --version) and beside `sha256sum` of the same files.
// Then one package of many small files, against `sha256sum -c`, with and without that fixed cost.
// Every figure is the median of its runs, all measured in this one run, interleaved.
//
//   bench_fixedcost [--runs 21] [--files 20000] [--small-runs 5] [--catalogue 1] [--installed 1]
//                   [--against BUILD]
//
// --catalogue and --installed give the catalogue's size and how many of its packages are installed
// (each current, on disk) beside the one checked. --against names another build folder (one made
// from an earlier commit, say): its vendrel runs the same checks in the same rounds, so that a change
// is measured against what it changed under one load.
#include "benchdata.h"
#include "benchlib.h"
#include "platform/sha256.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Command {
    QString program;
    QStringList arguments;
    QString workingDirectory;
    bool offscreen = false;
};

// Milliseconds from start until the process has ended; -1 when it did not end with code 0 (what it
// printed on standard error is shown then).
double timedRun(const Command &command)
{
    QProcess process;
    if (command.offscreen) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
    }
    if (!command.workingDirectory.isEmpty())
        process.setWorkingDirectory(command.workingDirectory);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(command.program, command.arguments);
    const bool ended = process.waitForFinished(600000);
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s %s: %s, exit %d\n%s", qPrintable(command.program),
                     qPrintable(command.arguments.join(QLatin1Char(' '))), ended ? "ended" : "did not end",
                     process.exitCode(), process.readAllStandardError().constData());
        return -1;
    }
    return ms;
}

// Runs every command `runs` times, one after the other in turn, so that a change in the machine's
// load falls on all of them alike; gives each one's median in milliseconds, empty on a failure.
std::vector<double> interleavedMedians(const std::vector<Command> &commands, int runs)
{
    std::vector<std::vector<double>> times(commands.size());
    for (int run = 0; run < runs; ++run) {
        for (size_t i = 0; i < commands.size(); ++i) {
            const double ms = timedRun(commands[i]);
            if (ms < 0)
                return {};
            times[i].push_back(ms);
        }
    }
    std::vector<double> medians;
    for (const std::vector<double> &each : times)
        medians.push_back(BenchLib::median(each));
    return medians;
}

struct Installed {
    QString base;
    QString name;
    QStringList files; // relative to base
    QString url;
};

// A repository of `shape`, served by `server`, and a base directory in `dir` with `installedPackages`
// of its packages installed at the newest version, every file on disk; the first is the one checked.
bool prepare(const BenchData::RepoShape &shape, int installedPackages, const QString &dir,
             BenchData::RepoServerProcess &server, Installed &installed)
{
    const BenchData::GeneratedRepo repo = BenchData::writeRepository(shape, dir + QStringLiteral("/repo"));
    if (!repo.ok) {
        std::fprintf(stderr, "repository: %s\n", qPrintable(repo.error));
        return false;
    }
    installed.base = dir + QStringLiteral("/base");
    BenchData::StoreShape store;
    store.installed = installedPackages;
    store.oldestVersion = false;
    store.writeFiles = true;
    const BenchData::GeneratedStore stored
        = BenchData::writeLocalDb(shape, store, installed.base + QStringLiteral("/local.db"), installed.base);
    if (!stored.ok) {
        std::fprintf(stderr, "store: %s\n", qPrintable(stored.error));
        return false;
    }
    installed.name = stored.installedNames.value(0);
    for (int f = 0; f < shape.filesPerVersion; ++f)
        installed.files << BenchData::filePath(installed.name, f);
    installed.url = server.start(repo.directory);
    if (installed.url.isEmpty()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.error()));
        return false;
    }
    return BenchData::writeClientConfig(installed.base, installed.url);
}

Command unattendedCheck(const Installed &installed, const QString &build = BenchData::buildDir())
{
    return {build + QStringLiteral("/vendrel"),
            {QStringLiteral("--yes"), QStringLiteral("-b"), installed.base, installed.name}, QString(), false};
}

Command windowCheck(const Installed &installed, const QString &build = BenchData::buildDir())
{
    return {build + QStringLiteral("/vendrel"), {QStringLiteral("-b"), installed.base, installed.name}, QString(), true};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption runsOption("runs", "timed runs of each one-package command", "n", "21");
    const QCommandLineOption filesOption("files", "files of the large package (0: none)", "n", "20000");
    const QCommandLineOption smallRunsOption("small-runs", "timed runs with the large package", "n", "5");
    const QCommandLineOption catalogueOption("catalogue", "packages in the catalogue", "n", "1");
    const QCommandLineOption installedOption("installed", "installed packages, the checked one included", "n", "1");
    const QCommandLineOption againstOption("against", "another build folder to time alike", "folder");
    parser.addOptions({runsOption, filesOption, smallRunsOption, catalogueOption, installedOption, againstOption});
    parser.addHelpOption();
    parser.process(app);
    const int runs = parser.value(runsOption).toInt();
    const int smallFiles = parser.value(filesOption).toInt();
    const int smallRuns = parser.value(smallRunsOption).toInt();
    const int installedPackages = parser.value(installedOption).toInt();
    const int cataloguePackages = std::max(parser.value(catalogueOption).toInt(), installedPackages);
    const QString other = parser.isSet(againstOption) ? QDir(parser.value(againstOption)).absolutePath() : QString();
    if (runs < 1 || smallFiles < 0 || cataloguePackages < 1 || installedPackages < 1 || smallRuns < 1
        || (!other.isEmpty() && !QFile::exists(other + QStringLiteral("/vendrel")))) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 1;
    }

    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("bench_fixedcostXXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(QDir::tempPath()));
        return 1;
    }

    // One package of three versions and two files of 4 KiB, without dependencies.
    BenchData::RepoShape one;
    one.packages = cataloguePackages;
    one.versionsPerPackage = 3;
    one.filesPerVersion = 2;
    one.chainDepth = 0;
    one.libraries = 0;
    one.depsPerVersion = 0;
    BenchData::RepoServerProcess oneServer;
    Installed single;
    if (!prepare(one, installedPackages, dir.filePath(QStringLiteral("one")), oneServer, single))
        return 1;

    const QString vendrel = BenchData::buildDir() + QStringLiteral("/vendrel");
    const Command idle{BenchData::buildDir() + QStringLiteral("/bench/idlecoreapp"), {}, QString(), false};
    const Command version{vendrel, {QStringLiteral("--version")}, QString(), false};
    const Command sums{QStringLiteral("sha256sum"), single.files, single.base, false};
    const Command unattended = unattendedCheck(single);
    const Command window = windowCheck(single);
    // The first check stores the catalogue; every timed one revalidates it, as a scheduled run does.
    if (timedRun(unattended) < 0 || timedRun(window) < 0)
        return 1;
    std::vector<Command> commands{idle, version, sums, unattended, window};
    if (!other.isEmpty()) {
        commands.push_back(unattendedCheck(single, other));
        commands.push_back(windowCheck(single, other));
    }
    const std::vector<double> medians = interleavedMedians(commands, runs);
    if (medians.empty())
        return 1;
    const double idleMs = medians[0], versionMs = medians[1], sumsMs = medians[2], unattendedMs = medians[3],
                 windowMs = medians[4];
    std::printf("one installed, current package of %d files checked (catalogue of %d packages, %d installed), "
                "median of %d runs:\n",
                int(single.files.size()), cataloguePackages, installedPackages, runs);
    std::printf("  idle QCoreApplication:          %7.1f ms\n", idleMs);
    std::printf("  vendrel --version:              %7.1f ms\n", versionMs);
    std::printf("  sha256sum of its files:         %7.1f ms\n", sumsMs);
    std::printf("  vendrel --yes -b BASE NAME:     %7.1f ms   / idle %.2f, / --version %.2f, / sha256sum %.2f\n",
                unattendedMs, unattendedMs / idleMs, unattendedMs / versionMs, unattendedMs / sumsMs);
    std::printf("  vendrel -b BASE NAME (offscreen): %5.1f ms   / idle %.2f, / --version %.2f, / sha256sum %.2f\n",
                windowMs, windowMs / idleMs, windowMs / versionMs, windowMs / sumsMs);
    if (!other.isEmpty()) {
        std::printf("  the same by %s:\n", qPrintable(other));
        std::printf("    --yes -b BASE NAME:             %7.1f ms   this build / that one %.2f\n", medians[5],
                    unattendedMs / medians[5]);
        std::printf("    -b BASE NAME (offscreen):       %7.1f ms   this build / that one %.2f\n", medians[6],
                    windowMs / medians[6]);
    }
    std::fflush(stdout);
    oneServer.stop();
    if (smallFiles == 0)
        return 0;

    // One package of many small files, its catalogue entry and store rows included.
    BenchData::RepoShape many;
    many.packages = 1;
    many.versionsPerPackage = 1;
    many.filesPerVersion = smallFiles;
    many.chainDepth = 0;
    many.libraries = 0;
    many.depsPerVersion = 0;
    many.distinctSources = 64; // the repository stays small; the installed files are written each
    BenchData::RepoServerProcess manyServer;
    Installed large;
    if (!prepare(many, 1, dir.filePath(QStringLiteral("many")), manyServer, large))
        return 1;
    QByteArray list;
    for (const QString &path : large.files) {
        QFile file(QDir(large.base).filePath(path));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        list += Sha256::hash(file.readAll()).toHex() + "  " + path.toUtf8() + '\n';
    }
    QFile sumFile(dir.filePath(QStringLiteral("many/SHA256SUMS")));
    if (!sumFile.open(QIODevice::WriteOnly) || sumFile.write(list) != list.size())
        return 1;
    sumFile.close();
    const Command check{QStringLiteral("sha256sum"), {QStringLiteral("--quiet"), QStringLiteral("-c"), sumFile.fileName()},
                        large.base, false};
    const Command largeCheck = unattendedCheck(large);
    if (timedRun(check) < 0 || timedRun(largeCheck) < 0) // also brings every file into the page cache
        return 1;
    std::vector<Command> largeCommands{check, largeCheck};
    if (!other.isEmpty())
        largeCommands.push_back(unattendedCheck(large, other));
    const std::vector<double> largeMedians = interleavedMedians(largeCommands, smallRuns);
    if (largeMedians.empty())
        return 1;
    const double checkMs = largeMedians[0], programMs = largeMedians[1];
    std::printf("one package of %d files of %d bytes (cached), median of %d runs:\n", smallFiles, many.fileSize,
                smallRuns);
    std::printf("  sha256sum -c:                   %7.3f s\n", checkMs / 1000);
    std::printf("  vendrel --yes -b BASE NAME:     %7.3f s   / sha256sum -c %.2f\n", programMs / 1000,
                programMs / checkMs);
    std::printf("  less the fixed cost (%.1f ms):  %7.3f s   / sha256sum -c %.2f\n", unattendedMs,
                (programMs - unattendedMs) / 1000, (programMs - unattendedMs) / checkMs);
    if (!other.isEmpty())
        std::printf("  the same by the other build:    %7.3f s   this build / that one %.2f\n", largeMedians[2] / 1000,
                    programMs / largeMedians[2]);
    return 0;
}
