// What a signed catalogue costs the client: `vendrel --yes NAME` against vendrel-repo serving a large
// catalogue signed (server/publickey set) beside the same catalogue unsigned (no key), on the first
// start (the whole catalogue arrives) and on an unchanged start (a 304 and the kept copy, judged
// again); and, in this process, judging the reply (its SHA-256 and one Ed25519 verification) beside
// reading it into records.
//
//   bench_signature [packages=50000] [runs=3]
#include "benchdata.h"
#include "benchlib.h"
#include "cataloguesigning.h"
#include "platform/sha256.h"
#include "server/cataloguetrust.h"
#include "server/serverapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Milliseconds of one `vendrel -b base --yes name`; -1 when it did not end with 0.
double timedCheck(const QString &base, const QString &name)
{
    QProcess vendrel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    vendrel.setProcessEnvironment(env);
    vendrel.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    vendrel.start(BenchData::buildDir() + QStringLiteral("/vendrel"), {QStringLiteral("-b"), base, QStringLiteral("--yes"), name});
    if (!vendrel.waitForFinished(600000) || vendrel.exitStatus() != QProcess::NormalExit || vendrel.exitCode() != 0)
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

void row(const char *what, double measured, const char *reference, double referenceMs)
{
    std::printf("%-58s %10.1f ms   %-34s %10.1f ms   ratio %.2f\n", what, measured, reference, referenceMs,
                referenceMs > 0 ? measured / referenceMs : 0.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int packages = args.size() > 1 ? args[1].toInt() : 50000;
    const int runs = args.size() > 2 ? args[2].toInt() : 3;

    QTemporaryDir dir;
    BenchData::RepoShape shape;
    shape.packages = packages;
    shape.versionsPerPackage = 3;
    shape.filesPerVersion = 2;
    shape.distinctSources = 64;
    shape.chainDepth = 0;
    const BenchData::GeneratedRepo repo = BenchData::writeRepository(shape, dir.filePath(QStringLiteral("repo")));
    if (!repo.ok) {
        std::fprintf(stderr, "repository: %s\n", qPrintable(repo.error));
        return 1;
    }
    QString error;
    QByteArray publicKey;
    if (!writeKeyPair(dir.filePath(QStringLiteral("keys")), publicKey, error)) {
        std::fprintf(stderr, "keygen: %s\n", qPrintable(error));
        return 1;
    }

    // In this process: the reply as vendrel-repo serves it.
    Repository loaded;
    if (!loadRepository(repo.directory, loaded, error)) {
        std::fprintf(stderr, "repository: %s\n", qPrintable(error));
        return 1;
    }
    const QByteArray reply = QByteArray::fromStdString(catalogueReply(loaded));
    Ed25519::PrivateKey key;
    if (!readPrivateKey(QStringLiteral("key"), privateKeyPath(dir.filePath(QStringLiteral("keys"))), key, error)) {
        std::fprintf(stderr, "key: %s\n", qPrintable(error));
        return 1;
    }
    const CatalogueSigner signer(std::move(key), 1, 1);
    const QByteArray signature = signer.sign(reply.toStdString());
    const CatalogueTrust trust({QByteArray::fromBase64(publicKey)}, QString());
    const double judging = BenchLib::medianMs(runs, [&] {
        return trust.check(signature, Sha256::hash(reply)).verdict == CatalogueTrust::Verdict::Accepted;
    });
    const double reading = BenchLib::medianMs(runs, [&] {
        PackageList records;
        ServerApi::ReplyOutcome outcome;
        outcome.httpStatus = 200;
        outcome.body = reply;
        return ServerApi::evaluateCatalogue(outcome, records).ok;
    });

    // The real programs.
    BenchData::RepoServerProcess plain, signedServer;
    const QString plainUrl = plain.start(repo.directory);
    const QString signedUrl = signedServer.start(
        repo.directory, {QStringLiteral("--sign-key"), privateKeyPath(dir.filePath(QStringLiteral("keys")))});
    if (plainUrl.isEmpty() || signedUrl.isEmpty()) {
        std::fprintf(stderr, "server: %s%s\n", qPrintable(plain.error()), qPrintable(signedServer.error()));
        return 1;
    }
    const QString plainBase = dir.filePath(QStringLiteral("plain"));
    const QString signedBase = dir.filePath(QStringLiteral("signed"));
    BenchData::writeClientConfig(plainBase, plainUrl);
    BenchData::writeClientConfig(signedBase, signedUrl, {{QStringLiteral("server/publickey"), QString::fromLatin1(publicKey)}});
    const QString name = repo.names.first();
    // The package is installed once, so that every timed run checks it and downloads nothing.
    if (timedCheck(plainBase, name) < 0 || timedCheck(signedBase, name) < 0) {
        std::fprintf(stderr, "vendrel did not end with 0\n");
        return 1;
    }
    const auto firstStart = [&name, runs](const QString &base) {
        return BenchLib::medianMs(runs, [&] { return timedCheck(base, name) >= 0; },
                                  [&base] { QFile::remove(QDir(base).filePath(QStringLiteral("catalogue.cache"))); });
    };
    const auto unchangedStart = [&name, runs](const QString &base) {
        return BenchLib::medianMs(runs, [&] { return timedCheck(base, name) >= 0; });
    };
    const double plainFirst = firstStart(plainBase);
    const double signedFirst = firstStart(signedBase);
    const double plainUnchanged = unchangedStart(plainBase);
    const double signedUnchanged = unchangedStart(signedBase);

    std::printf("catalogue of %d packages, %.1f MiB as served; medians of %d runs\n", packages, reply.size() / 1048576.0, runs);
    row("judging the reply (SHA-256 and Ed25519)", judging, "reading it into records", reading);
    row("vendrel --yes, first start, signed and key set", signedFirst, "unsigned, no key", plainFirst);
    row("vendrel --yes, unchanged start (304), signed and key set", signedUnchanged, "unsigned, no key", plainUnchanged);
    return 0;
}
