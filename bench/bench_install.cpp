// Installing many small files the way a user does: the real program in check-only mode, unattended,
// against vendrel-repo, from nothing installed to every named package in place and verified. The
// reference is a plain single-threaded Python script doing the same fetches on one kept-alive
// connection (catalogue, token, then each file: inflate, SHA-256, temporary file beside the
// destination, rename; at the end each installed file read back and checked, as the program's
// verification does), once as it stands and once also forcing each file to the disk, which is
// what a crash-safe install must add.
//
//   bench_install [packages=1000] [files per package=5] [file size=4096] [runs=3]
#include "benchdata.h"
#include "benchlib.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Seconds on timedProcess's clock. Zero in the first two means that no "download " line was seen,
// so a run that installs nothing leaves both at 0.
struct Phases {
    double firstFile = 0; // seconds from start until the first file is reported in place
    double lastFile = 0;  // ... until the last one is
    double total = 0;     // ... until the process has ended
};

// Seconds the process took; its exit code and standard error are returned through the pointers. The
// unattended lines are read as they come, to time when the first and the last file went in place.
double timedProcess(const QString &program, const QStringList &arguments, int *exitCode, QByteArray *errors,
                    Phases *phases = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    errors->clear();
    QByteArray pending;
    // Output is drained while the process runs, because the time a line arrives is the
    // measurement. The whole text is also kept in errors, where main counts the installed files
    // afterwards.
    QObject::connect(&process, &QProcess::readyReadStandardError, [&] {
        const QByteArray chunk = process.readAllStandardError();
        errors->append(chunk);
        if (!phases)
            return;
        pending += chunk;
        int end;
        // A chunk can end in the middle of a line, so only text up to a newline is examined and
        // the rest waits in pending. If "downl" arrives first and "oad a\n" next, the line is seen
        // once, whole, when the second chunk comes.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith("download ")) {
                // Zero doubles as "not seen yet", so only the first such line sets firstFile,
                // while lastFile is overwritten by each one and ends up holding the time of the
                // last.
                if (phases->firstFile == 0)
                    phases->firstFile = clock.elapsed() / 1000.0;
                phases->lastFile = clock.elapsed() / 1000.0;
            }
        }
    });
    process.start(program, arguments);
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    // An error that leaves the process running must not end the wait, so the loop is left here
    // only when nothing is running any more. This covers a program that could not be started, for
    // which finished is not emitted.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&] {
        if (process.state() == QProcess::NotRunning)
            loop.quit();
    });
    // A start that fails at once has already emitted its signal, before the loop was connected to
    // it. Entering the loop then would wait for a quit that never comes.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    // Picks up what the handler has not read yet, so the text is complete for the caller's checks.
    // A crash is reported as exit code -1, which main counts as a failure like any nonzero code.
    errors->append(process.readAllStandardError());
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    process.readAllStandardOutput();
    if (phases)
        phases->total = clock.elapsed() / 1000.0;
    return clock.elapsed() / 1000.0;
}

// Run by python3 with url, token, password, target directory and flush flag, then the package
// names. For each named package it takes the highest version, comparing three numeric parts:
// "1.10" becomes (1, 10, 0) and beats "1.9.5", and a part that is not a number counts as 0. The
// first 4 bytes of each body are the length that Qt's compression format puts before the zlib
// data, so they are cut off before inflating. The only thing it writes to standard error on
// success is the number of files placed, which main parses.
const char *const referenceScript = R"(
import hashlib, http.client, json, os, sys, urllib.parse, zlib
url, token, password, base, flush = sys.argv[1:6]
names = set(sys.argv[6:])
where = urllib.parse.urlsplit(url)
connection = http.client.HTTPConnection(where.hostname, where.port)
def get(path):
    connection.request('GET', path)
    reply = connection.getresponse()
    body = reply.read()
    if reply.status != 200:
        sys.exit('status %d for %s' % (reply.status, path))
    return body
def ver(text):
    out = []
    for part in (text.split('.') + ['0', '0', '0'])[:3]:
        try: out.append(int(part))
        except ValueError: out.append(0)
    return tuple(out)
query = urllib.parse.urlencode({'token': token, 'password': password})
packages = json.loads(get('/pkg/api/allpkginfo?' + query))['data']
download = json.loads(get('/pkg/api/verify/tokeninfo?' + query))['data']
placed = []
for package in packages:
    if package['name'] not in names or not package['ver']:
        continue
    version = max(package['ver'], key=lambda v: ver(v['ver']))
    for f in version['files']:
        body = get('/pkg/api/get/%s/%s?token=%s' % (version['id'], f['id'], download))
        content = zlib.decompress(body[4:])
        if hashlib.sha256(content).hexdigest() != f['sha256']:
            sys.exit('checksum of ' + f['path'])
        destination = os.path.join(base, f['path'])
        folder = os.path.dirname(destination)
        os.makedirs(folder, exist_ok=True)
        temporary = os.path.join(folder, '.plain.part')
        with open(temporary, 'wb') as out:
            out.write(content)
            if flush == '1':
                out.flush()
                os.fdatasync(out.fileno())
        os.replace(temporary, destination)
        placed.append((destination, f['sha256']))
# The program verifies what it installed before it reports success; so does the reference.
for destination, sha256 in placed:
    with open(destination, 'rb') as f:
        if hashlib.sha256(f.read()).hexdigest() != sha256:
            sys.exit('damaged ' + destination)
print(len(placed), file=sys.stderr)
)";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int packages = args.size() > 1 ? args[1].toInt() : 1000;
    const int filesPerPackage = args.size() > 2 ? args[2].toInt() : 5;
    const int fileSize = args.size() > 3 ? args[3].toInt() : 4096;
    const int runs = args.size() > 4 ? args[4].toInt() : 3;

    QTemporaryDir dir;
    BenchData::RepoShape shape;
    shape.packages = packages;
    shape.versionsPerPackage = 1;
    shape.filesPerVersion = filesPerPackage;
    shape.fileSize = fileSize;
    shape.chainDepth = 0;
    shape.libraries = 0;
    shape.depsPerVersion = 0;
    const BenchData::GeneratedRepo repo = BenchData::writeRepository(shape, dir.filePath("repo"));
    if (!repo.ok) {
        std::fprintf(stderr, "repository: %s\n", qPrintable(repo.error));
        return 1;
    }
    BenchData::RepoServerProcess server;
    const QString url = server.start(repo.directory);
    if (url.isEmpty()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.error()));
        return 1;
    }
    QFile script(dir.filePath("reference.py"));
    if (!script.open(QIODevice::WriteOnly) || script.write(referenceScript) < 0)
        return 1;
    script.close();

    const qint64 files = static_cast<qint64>(packages) * filesPerPackage;
    QVector<double> programTimes, loggedTimes, plainTimes, flushedTimes, firstFiles, downloads, afterDownloads;
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        const QString programBase = dir.filePath(QStringLiteral("program%1").arg(run));
        QDir().mkpath(programBase);
        BenchData::writeClientConfig(programBase, url);
        int code = -1;
        QByteArray errors;
        Phases phases;
        programTimes << timedProcess(BenchData::buildDir() + "/vendrel",
                                     QStringList{"--yes", "-b", programBase} + repo.names, &code, &errors, &phases);
        firstFiles << phases.firstFile;
        downloads << phases.lastFile - phases.firstFile;
        afterDownloads << phases.total - phases.lastFile;
        const int installed = static_cast<int>(errors.count("\ndownload ") + (errors.startsWith("download ") ? 1 : 0));
        if (code != 0 || installed != files) {
            std::fprintf(stderr, "program: exit %d, %d files reported in place\n%s\n", code, installed,
                         errors.right(2000).constData());
            ++failures;
        }
        // The same install writing a log of every request and file (--log).
        const QString loggedBase = dir.filePath(QStringLiteral("logged%1").arg(run));
        QDir().mkpath(loggedBase);
        BenchData::writeClientConfig(loggedBase, url);
        loggedTimes << timedProcess(BenchData::buildDir() + "/vendrel",
                                    QStringList{"--yes", "-b", loggedBase, "--log", loggedBase + "/run.log"} + repo.names,
                                    &code, &errors);
        if (code != 0) {
            std::fprintf(stderr, "program with --log: exit %d\n%s\n", code, errors.right(2000).constData());
            ++failures;
        }
        QDir(loggedBase).removeRecursively();
        for (const bool flush : {false, true}) {
            const QString plainBase = dir.filePath(QStringLiteral("plain%1-%2").arg(run).arg(flush));
            const double seconds = timedProcess(
                "python3",
                QStringList{script.fileName(), url, QString::fromLatin1(BenchData::token),
                            QString::fromLatin1(BenchData::password), plainBase, flush ? "1" : "0"}
                    + repo.names,
                &code, &errors);
            (flush ? flushedTimes : plainTimes) << seconds;
            if (code != 0 || errors.trimmed().toLongLong() != files) {
                std::fprintf(stderr, "python reference: exit %d\n%s\n", code, errors.right(2000).constData());
                ++failures;
            }
        }
        QDir(programBase).removeRecursively();
    }
    const double program = BenchLib::median(programTimes);
    const double plain = BenchLib::median(plainTimes);
    const double flushed = BenchLib::median(flushedTimes);
    std::printf("installing %lld files of %d bytes (%d packages, check-only, unattended; median of %d): "
                "program %.2f s; python reference %.2f s, ratio %.2f; python reference flushing each file "
                "%.2f s, ratio %.2f\n",
                static_cast<long long>(files), fileSize, packages, runs, program, plain, program / plain, flushed,
                program / flushed);
    const double logged = BenchLib::median(loggedTimes);
    std::printf("the same with --log: %.2f s, ratio to the program without it %.2f\n", logged, logged / program);
    std::printf("program phases: start until the first file is in place %.2f s, the other files %.2f s "
                "(%.0f us each), the rest (local.db, verification, exit) %.2f s\n",
                BenchLib::median(firstFiles), BenchLib::median(downloads), BenchLib::median(downloads) * 1e6 / std::max<qint64>(1, files - 1),
                BenchLib::median(afterDownloads));
    return failures == 0 ? 0 : 1;
}
