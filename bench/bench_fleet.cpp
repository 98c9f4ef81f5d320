// What a fleet of clients costs the servers: requests per second and latency percentiles, measured
// by Debian's wrk (a bounded load generator: a fixed number of connections for a fixed time) for
//   - a full catalogue fetch (plain and gzip), a 304 revalidation, a file redirect: against one
//     vendrel-repo, and against two behind nginx (deploy/nginx/vendrel.conf);
//   - a file body served by nginx from the published tree through a signed link.
// Data is generated at run time (a repository of the shape of the catalogue figures).
//
//   build/bench/bench_fleet [packages=50000] [seconds=5] [connections=8]
#include "benchdata.h"
#include "nginxprocess.h"

#include "server/protocol.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

const QByteArray secret = "bench-fleet-secret-0123456789abcdef0123";

struct Fetched {
    int status = 0;
    QByteArray body;
    QByteArray etag;
    QByteArray location;
};

Fetched fetch(const QString &url, const QByteArray &acceptEncoding = "identity")
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Accept-Encoding", acceptEncoding);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(600000);
    Fetched out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.etag = reply->rawHeader("ETag");
    out.location = reply->rawHeader("Location");
    return out;
}

QString credentials()
{
    return QStringLiteral("?token=%1&password=%2").arg(QLatin1String(BenchData::token), QLatin1String(BenchData::password));
}

// wrk prints latencies as "1.23ms", "456.00us", "2.01s".
double milliseconds(const QString &text)
{
    static const QRegularExpression value(QStringLiteral("^([0-9.]+)(us|ms|s|m)$"));
    const QRegularExpressionMatch match = value.match(text);
    if (!match.hasMatch())
        return -1;
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    return unit == QLatin1String("us") ? number / 1000 : unit == QLatin1String("ms") ? number
                                                         : unit == QLatin1String("s") ? number * 1000
                                                                                      : number * 60000;
}

struct Load {
    int seconds = 5;
    int connections = 8;
};

void measure(const Load &load, const char *target, const char *workload, const QString &url,
             const QStringList &headers = {})
{
    QStringList arguments{QStringLiteral("-t2"), QStringLiteral("-c%1").arg(load.connections),
                          QStringLiteral("-d%1s").arg(load.seconds), QStringLiteral("--timeout"), QStringLiteral("30s"),
                          QStringLiteral("--latency")};
    for (const QString &header : headers)
        arguments << QStringLiteral("-H") << header;
    arguments << url;
    QProcess wrk;
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    wrk.start(QStringLiteral("wrk"), arguments);
    if (!wrk.waitForFinished((load.seconds + 60) * 1000)) {
        wrk.kill();
        wrk.waitForFinished();
    }
    const QString out = QString::fromLocal8Bit(wrk.readAll());
    const auto captured = [&](const QString &pattern) {
        return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(out).captured(1);
    };
    const QString perSecond = captured(QStringLiteral("^Requests/sec:\\s+([0-9.]+)"));
    const QString transfer = captured(QStringLiteral("^Transfer/sec:\\s+(\\S+)"));
    const QString errors = captured(QStringLiteral("^\\s+Non-2xx or 3xx responses: (\\d+)"));
    const QString socketErrors = captured(QStringLiteral("^\\s+Socket errors: (.*)$"));
    if (perSecond.isEmpty()) {
        std::printf("%-24s %-26s wrk failed: %s\n", target, workload, qPrintable(out.trimmed()));
        return;
    }
    std::printf("%-24s %-26s %9.0f req/s   p50 %8.2f ms  p90 %8.2f ms  p99 %8.2f ms  %10s/s%s%s\n", target, workload,
                perSecond.toDouble(), milliseconds(captured(QStringLiteral("^\\s+50%\\s+(\\S+)"))),
                milliseconds(captured(QStringLiteral("^\\s+90%\\s+(\\S+)"))),
                milliseconds(captured(QStringLiteral("^\\s+99%\\s+(\\S+)"))), qPrintable(transfer),
                errors.isEmpty() ? "" : qPrintable(QStringLiteral("  (%1 error replies)").arg(errors)),
                socketErrors.isEmpty() ? "" : qPrintable(QStringLiteral("  (socket errors: %1)").arg(socketErrors)));
    std::fflush(stdout);
}

// The three API workloads against one base URL.
void measureApi(const Load &load, const char *target, const QString &base, const QString &fileRequest)
{
    const QString catalogue = base + QLatin1String(Protocol::cataloguePath) + credentials();
    const Fetched plain = fetch(catalogue);
    const Fetched gzipped = fetch(catalogue, "gzip");
    if (plain.status != 200 || plain.etag.isEmpty() || gzipped.etag.isEmpty()) {
        std::printf("%-24s catalogue not served (status %d)\n", target, plain.status);
        return;
    }
    measure(load, target, "full catalogue, plain", catalogue, {QStringLiteral("Accept-Encoding: identity")});
    measure(load, target, "full catalogue, gzip", catalogue, {QStringLiteral("Accept-Encoding: gzip")});
    measure(load, target, "304 revalidation", catalogue,
            {QStringLiteral("Accept-Encoding: identity"), QStringLiteral("If-None-Match: ") + QString::fromLatin1(plain.etag)});
    measure(load, target, "file redirect (302)", base + fileRequest);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int packages = argc > 1 ? QByteArray(argv[1]).toInt() : 50000;
    Load load;
    load.seconds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    load.connections = argc > 3 ? QByteArray(argv[3]).toInt() : 8;
    if (QStandardPaths::findExecutable(QStringLiteral("wrk")).isEmpty() || BenchData::NginxProcess::executable().isEmpty()) {
        std::fprintf(stderr, "bench_fleet: needs Debian's wrk and nginx (apt-get install wrk nginx)\n");
        return 1;
    }

    QTemporaryDir dir;
    // nginx started as root serves with unprivileged workers; they must reach the published tree.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    BenchData::RepoShape shape;
    shape.packages = packages;
    shape.distinctSources = 64;
    const BenchData::GeneratedRepo repo = BenchData::writeRepository(shape, dir.filePath(QStringLiteral("repo")));
    if (!repo.ok) {
        std::fprintf(stderr, "bench_fleet: %s\n", qPrintable(repo.error));
        return 1;
    }
    QProcess publish;
    publish.start(BenchData::buildDir() + QStringLiteral("/vendrel-repo"),
                  {QStringLiteral("publish"), repo.directory, dir.filePath(QStringLiteral("tree"))});
    publish.waitForFinished(600000);
    QFile secretFile(dir.filePath(QStringLiteral("secret")));
    secretFile.open(QIODevice::WriteOnly);
    secretFile.write(secret + '\n');
    secretFile.close();
    secretFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner); // a secret nobody else may read

    BenchData::RepoServerProcess instances[2];
    QStringList apiServers;
    for (auto &instance : instances) {
        const QString url = instance.start(repo.directory, {QStringLiteral("--secret"), secretFile.fileName(),
                                                            QStringLiteral("--files-url"), QStringLiteral("/files")});
        if (url.isEmpty()) {
            std::fprintf(stderr, "bench_fleet: %s\n", qPrintable(instance.error()));
            return 1;
        }
        apiServers << QUrl(url).authority();
    }
    QDir(dir.path()).mkpath(QStringLiteral("nginx"));
    BenchData::NginxProcess nginx;
    if (nginx.start(dir.filePath(QStringLiteral("nginx")), apiServers, dir.filePath(QStringLiteral("tree")), secret).isEmpty()) {
        std::fprintf(stderr, "bench_fleet: %s\n", qPrintable(nginx.error()));
        return 1;
    }

    const QString direct = instances[0].url();
    const QString downloadToken = QJsonDocument::fromJson(fetch(direct + QLatin1String(Protocol::tokenVerifyPath) + credentials()).body)
                                      .object()
                                      .value(QStringLiteral("data"))
                                      .toString();
    const QJsonArray catalogue = QJsonDocument::fromJson(fetch(direct + QLatin1String(Protocol::cataloguePath) + credentials()).body)
                                     .object()
                                     .value(QStringLiteral("data"))
                                     .toArray();
    const QJsonObject version = catalogue.at(0).toObject().value(QStringLiteral("ver")).toArray().at(0).toObject();
    const QString fileRequest = QStringLiteral("%1%2/%3?token=%4")
                                    .arg(QLatin1String(Protocol::filePathPrefix), version.value(QStringLiteral("id")).toString(),
                                         version.value(QStringLiteral("files")).toArray().at(0).toObject().value(QStringLiteral("id")).toString(),
                                         downloadToken);
    const Fetched redirect = fetch(direct + fileRequest);
    if (redirect.status != 302) {
        std::fprintf(stderr, "bench_fleet: the file request was answered with %d, not a redirect\n", redirect.status);
        return 1;
    }
    const Fetched plain = fetch(direct + QLatin1String(Protocol::cataloguePath) + credentials());
    const Fetched gzipped = fetch(direct + QLatin1String(Protocol::cataloguePath) + credentials(), "gzip");

    std::printf("catalogue of %d packages: %.1f MiB plain, %.1f MiB gzip; wrk: 2 threads, %d connections, %d s each\n",
                packages, plain.body.size() / 1048576.0, gzipped.body.size() / 1048576.0, load.connections, load.seconds);
    measureApi(load, "one vendrel-repo", direct, fileRequest);
    measureApi(load, "two behind nginx", nginx.url(), fileRequest);
    // A link of the kind vendrel-repo redirects to, valid for the whole run.
    measure(load, "nginx", "file body (signed link)", nginx.url() + QString::fromLatin1(redirect.location));
    return 0;
}
