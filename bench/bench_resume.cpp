// A 1 GiB file whose connection drops at nine tenths, installed by the real program (unattended)
// through a relay that cuts it, from vendrel-repo and from nginx serving the published tree behind
// vendrel-repo's signed links. For each server it prints:
// - how much of the body crossed the wire again after the cut when the run tries again by itself
//   (the bar: at most 15 % of the body; the rest is 10 %), beside an install that is not cut;
// - a run that ends at the cut (the relay then refuses every connection) and a second run that goes
//   on from the part the first one kept, with its time beside the uncut install's;
// and, once, what going on from a kept part costs this machine: hashing the kept content again from
// the disk (what the program does: it keeps the inflater's state at a resume point), against
// inflating the kept part of the body again (what keeping the compressed bytes would cost instead).
// An argument sets the file's size in MiB (default 1024).
#include "benchdata.h"
#include "benchlib.h"
#include "nginxprocess.h"
#include "platform/sha256.h"
#include "support/cuttingproxy.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <zlib.h>

#include <cstdio>
#include <vector>

namespace {

const QByteArray secret = "resume-bench-secret-shared-with-nginx-0123";

struct RunResult {
    int code = -1;
    double seconds = 0;
    qint64 relayed = 0; // bytes the relay carried to the program during the run
};

RunResult runProgram(const QString &base, const QString &package, CuttingProxy &proxy)
{
    RunResult result;
    QProcess vendrel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    vendrel.setProcessEnvironment(env);
    vendrel.setStandardErrorFile(QProcess::nullDevice());
    const qint64 before = proxy.bytesToClient();
    QElapsedTimer timer;
    timer.start();
    vendrel.start(BenchData::buildDir() + QStringLiteral("/vendrel"), {QStringLiteral("-b"), base, QStringLiteral("--yes"), package});
    if (!vendrel.waitForFinished(30 * 60 * 1000))
        vendrel.kill();
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.code = vendrel.exitStatus() == QProcess::NormalExit ? vendrel.exitCode() : -2;
    result.relayed = proxy.bytesToClient() - before;
    return result;
}

// Hashes the first `bytes` of `path` as the program hashes a kept part again.
double hashSeconds(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    std::vector<char> buffer(1 << 20);
    Sha256 hash;
    QElapsedTimer timer;
    timer.start();
    for (qint64 left = bytes; left > 0;) {
        const qint64 n = file.read(buffer.data(), std::min<qint64>(left, qint64(buffer.size())));
        if (n <= 0)
            return -1;
        hash.update(buffer.data(), n);
        left -= n;
    }
    hash.final();
    return timer.nsecsElapsed() / 1e9;
}

// Inflates the first `bytes` of a compressed body on the disk, discarding the content.
double inflateSeconds(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(4))
        return -1;
    z_stream z{};
    inflateInit(&z);
    std::vector<char> in(1 << 20), out(256 * 1024);
    QElapsedTimer timer;
    timer.start();
    int rc = Z_OK;
    for (qint64 left = bytes - 4; left > 0 && rc != Z_STREAM_END;) {
        const qint64 n = file.read(in.data(), std::min<qint64>(left, qint64(in.size())));
        if (n <= 0)
            break;
        left -= n;
        z.next_in = reinterpret_cast<Bytef *>(in.data());
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = reinterpret_cast<Bytef *>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
        } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    inflateEnd(&z);
    return seconds;
}

QString onlyFileUnder(const QString &folder)
{
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mebibytes = argc > 1 ? std::max(8, atoi(argv[1])) : 1024;
    QTemporaryDir work;
    // nginx started as root serves with unprivileged workers; they must reach the published tree.
    QFile::setPermissions(work.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
    const BenchData::RepoShape shape =
        BenchData::singleFileShape(static_cast<int>(std::min<qint64>(mebibytes * 1024 * 1024, 0x7fffffff - 4096)));
    const BenchData::GeneratedRepo repo = BenchData::writeRepository(shape, work.filePath(QStringLiteral("repo")));
    if (!repo.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(repo.error));
        return 1;
    }
    const QString package = repo.names.first();
    const QString installed = BenchData::filePath(package, 0);

    QProcess publish;
    publish.start(BenchData::buildDir() + QStringLiteral("/vendrel-repo"),
                  {QStringLiteral("publish"), repo.directory, work.filePath(QStringLiteral("tree"))});
    publish.waitForFinished(30 * 60 * 1000);
    const QString publishedBody = onlyFileUnder(work.filePath(QStringLiteral("tree")));
    const qint64 bodySize = QFileInfo(publishedBody).size();
    if (publish.exitCode() != 0 || bodySize <= 0) {
        std::fprintf(stderr, "vendrel-repo publish failed\n");
        return 1;
    }
    QFile secretFile(work.filePath(QStringLiteral("secret")));
    secretFile.open(QIODevice::WriteOnly);
    secretFile.write(secret + '\n');
    secretFile.close();
    // A secret nobody else may read.
    secretFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    BenchData::RepoServerProcess direct, linked;
    const QString directUrl = direct.start(repo.directory);
    const QString linkedUrl = linked.start(repo.directory, {QStringLiteral("--secret"), secretFile.fileName(),
                                                            QStringLiteral("--files-url"), QStringLiteral("/files")});
    QDir().mkpath(work.filePath(QStringLiteral("nginx")));
    BenchData::NginxProcess nginx;
    const QString nginxUrl = linkedUrl.isEmpty() ? QString()
                                                 : nginx.start(work.filePath(QStringLiteral("nginx")), {QUrl(linkedUrl).authority()},
                                                               work.filePath(QStringLiteral("tree")), secret);
    if (directUrl.isEmpty()) {
        std::fprintf(stderr, "vendrel-repo did not start: %s\n", qPrintable(direct.error()));
        return 1;
    }
    if (nginxUrl.isEmpty())
        std::printf("nginx: not measured (%s)\n", qPrintable(linkedUrl.isEmpty() ? linked.error() : nginx.error()));
    std::printf("file %lld bytes of content, body %lld bytes; cut at nine tenths of the body\n",
                static_cast<long long>(shape.fileSize), static_cast<long long>(bodySize));

    int failures = 0;
    int runs = 0;
    struct Server {
        const char *name;
        QString url;
    };
    for (const Server &server : {Server{"vendrel-repo", directUrl}, Server{"nginx", nginxUrl}}) {
        if (server.url.isEmpty())
            continue;
        CuttingProxy proxy(QStringLiteral("127.0.0.1"), static_cast<quint16>(QUrl(server.url).port()));
        const auto freshBase = [&] {
            const QString base = work.filePath(QStringLiteral("base%1").arg(++runs));
            BenchData::writeClientConfig(base, proxy.url());
            return base;
        };

        const RunResult whole = runProgram(freshBase(), package, proxy);
        proxy.cutOnceAfter(bodySize * 9 / 10);
        const QString retriedBase = freshBase();
        const RunResult retried = runProgram(retriedBase, package, proxy);
        const bool retriedOk = retried.code == 0 && proxy.hasCut()
                               && QFileInfo(QDir(retriedBase).filePath(installed)).size() == shape.fileSize;
        failures += whole.code == 0 && retriedOk ? 0 : 1;
        // What the run took beyond the uncut one's catalogue, token and body, and the body up to the cut.
        const double again = double(retried.relayed - whole.relayed + bodySize - bodySize * 9 / 10) / bodySize;
        std::printf("%-12s uncut: %.2f s, %lld bytes to the program; cut at 90 %%, tried again in the same run: %.2f s, "
                    "%lld bytes: %.1f %% of the body fetched again after the cut (bar 15 %%)%s\n",
                    server.name, whole.seconds, static_cast<long long>(whole.relayed), retried.seconds,
                    static_cast<long long>(retried.relayed), 100 * again, retriedOk && again <= 0.15 ? "" : "  FAILED");

        CuttingProxy again2(QStringLiteral("127.0.0.1"), static_cast<quint16>(QUrl(server.url).port()));
        again2.cutOnceAfter(bodySize * 9 / 10, true);
        const QString base = work.filePath(QStringLiteral("base%1").arg(++runs));
        BenchData::writeClientConfig(base, again2.url());
        const RunResult cut = runProgram(base, package, again2);
        again2.refuseConnections(false);
        const RunResult rest = runProgram(base, package, again2);
        const bool restOk = cut.code == 4 && rest.code == 0 && QFileInfo(QDir(base).filePath(installed)).size() == shape.fileSize;
        failures += restOk ? 0 : 1;
        std::printf("%-12s a run that ends at the cut (exit %d), then one that goes on from the kept part: %.2f s "
                    "(uncut install %.2f s, %.2fx), %lld bytes: %.1f %% of the body%s\n",
                    server.name, cut.code, rest.seconds, whole.seconds, rest.seconds / whole.seconds,
                    static_cast<long long>(rest.relayed), 100.0 * rest.relayed / bodySize, restOk ? "" : "  FAILED");
    }

    // What going on costs: the kept content is hashed again from the disk; inflating the kept part
    // of the body again is what going on from kept compressed bytes would cost at least.
    const QString anyInstalled = QDir(work.filePath(QStringLiteral("base1"))).filePath(installed);
    const double hashed = hashSeconds(anyInstalled, qint64(shape.fileSize) * 9 / 10);
    const double inflated = inflateSeconds(publishedBody, bodySize * 9 / 10);
    std::printf("going on from a part of nine tenths: hashing it again from the disk %.2f s; inflating nine tenths of "
                "the body again %.2f s (%.1fx the hashing)\n",
                hashed, inflated, hashed > 0 ? inflated / hashed : 0.0);
    return failures == 0 ? 0 : 1;
}
