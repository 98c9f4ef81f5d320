// What a fleet of clients costs the servers: requests per second and latency percentiles, measured
// by Debian's wrk (a bounded load generator: a fixed number of connections for a fixed time), for a
// full catalogue fetch (plain and gzip), a 304 revalidation, a file redirect and a file body, against
//   - nginx serving the same replies as static files (the reference: what the web server alone does),
//   - one vendrel-repo alone,
//   - the deployment: nginx with deploy/nginx/vendrel.conf in front of two vendrel-repo instances.
// wrk counts only the requests it completed, so beside every load a probe client arrives again and
// again, one 304 revalidation at a time on a new connection, and its median and worst wait are
// printed too: a server that leaves new clients unanswered while busy ones keep it occupied shows
// there, not in wrk's percentiles.
// Each figure is the median of `runs` runs, the targets taking turns; the probe's figures take in
// every run. Data is generated at run time (a repository of the shape of the catalogue figures).
//
//   build/bench/bench_fleet [packages=50000] [seconds=5] [connections=500] [runs=3] [workload]
// where `workload` picks the workloads whose name contains it ("304", "catalogue", "file").
#include "benchdata.h"
#include "benchlib.h"
#include "nginxprocess.h"

#include "server/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

const QByteArray secret = "bench-fleet-secret-0123456789abcdef0123";
// The probe's goal: a client that arrives beside the load is answered within this.
constexpr double probeGoalMs = 1000;
constexpr int probeTimeoutMs = 60000;
constexpr int probeIntervalMs = 100;

// The status stays 0 when no HTTP reply arrived, so a caller's comparison with 200 or 302 catches
// a dead connection as well as a wrong answer.
struct Fetched {
    int status = 0;
    QByteArray body;
    QByteArray etag;
    QByteArray location;
};

// A blocking GET: the wait turns an event loop, so a QCoreApplication must exist. Each call makes
// its own manager, and the reply is declared after it so that it is destroyed first.
Fetched fetch(const QString &url, const QByteArray &acceptEncoding = "identity")
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    // Set by hand, the header also keeps QNetworkAccessManager from inflating a gzip body.
    request.setRawHeader("Accept-Encoding", acceptEncoding);
    // A redirect must come back as it is: main() needs the 302 status and the Location header, not
    // the file behind them.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // The spy waits for a new emission, so a reply that had already finished would otherwise hold
    // the run for the full ten minutes.
    if (!reply->isFinished())
        finished.wait(600000);
    Fetched out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.etag = reply->rawHeader("ETag");
    out.location = reply->rawHeader("Location");
    return out;
}

// Starts with '?', so it can be appended only to a path that has no query yet. The file request
// carries its own token and goes without it.
QString credentials()
{
    return QStringLiteral("?token=%1&password=%2").arg(QLatin1String(BenchData::token), QLatin1String(BenchData::password));
}

// wrk prints latencies as "1.23ms", "456.00us", "2.01s".
double milliseconds(const QString &text)
{
    // The closing anchor keeps "m" from matching the start of "ms". "456.00us" gives 0.456,
    // "2.01s" gives 2010 and "1.5m" gives 90000; other text, the empty string included, gives -1.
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
    int connections = 500;
    int runs = 3;
};

// A client that asks one thing at a time on a new connection of its own: a 304 revalidation.
struct Probe {
    quint16 port = 0;
    QByteArray request;
};

struct ProbeFigures {
    std::vector<double> waits; // milliseconds; -1 for a request never answered
    double median() const { return BenchLib::median(answered()); }
    double worst() const
    {
        const std::vector<double> done = answered();
        return done.empty() ? -1 : *std::max_element(done.begin(), done.end());
    }
    int unanswered() const { return int(std::count(waits.begin(), waits.end(), -1.0)); }
    int late() const
    {
        return int(std::count_if(waits.begin(), waits.end(), [](double ms) { return ms < 0 || ms > probeGoalMs; }));
    }
    std::vector<double> answered() const
    {
        std::vector<double> done;
        std::copy_if(waits.begin(), waits.end(), std::back_inserter(done), [](double ms) { return ms >= 0; });
        return done;
    }
};

// Milliseconds from connecting until the whole head of a 304 has arrived; -1 when it did not.
double probeOnce(const Probe &probe)
{
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, probe.port);
    if (!socket.waitForConnected(probeTimeoutMs))
        return -1;
    socket.write(probe.request);
    QByteArray head;
    while (!head.contains("\r\n\r\n")) {
        const qint64 left = probeTimeoutMs - clock.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(int(left)))
            return -1;
        head += socket.readAll();
    }
    return head.startsWith("HTTP/1.1 304 ") ? clock.nsecsElapsed() / 1e6 : -1;
}

struct Figures {
    bool ok = false;
    double perSecond = 0;
    double p50 = 0, p90 = 0, p99 = 0, max = 0;
    double mebibytesPerSecond = 0;
    // The servers' CPU time (user and system, every process of the target) per completed request:
    // what a request costs them whatever else the machine is doing.
    double cpuMicroseconds = 0;
    QString trouble;
    ProbeFigures probe;
};

// CPU seconds the processes have used so far, by Linux's /proc/<pid>/stat.
double cpuSeconds(const QList<qint64> &pids)
{
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (qint64 pid : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The fields after the command name, which is in parentheses and may hold spaces.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        total += (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
    }
    return total;
}

// The process and its children (nginx's workers).
QList<qint64> withChildren(qint64 pid)
{
    QList<qint64> pids{pid};
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 candidate = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(candidate));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        if (text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong() == pid)
            pids << candidate;
    }
    return pids;
}

// wrk prints the bytes it read per second as "1.23MB" (binary units).
double mebibytes(const QString &text)
{
    static const QRegularExpression value(QStringLiteral("^([0-9.]+)(B|KB|MB|GB)$"));
    const QRegularExpressionMatch match = value.match(text);
    if (!match.hasMatch())
        return -1;
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    return unit == QLatin1String("B") ? number / 1048576 : unit == QLatin1String("KB") ? number / 1024
                                                         : unit == QLatin1String("MB") ? number
                                                                                       : number * 1024;
}

// The median of each figure over the runs, the probe's waits of all of them, the trouble of any.
Figures combine(const std::vector<Figures> &runs)
{
    Figures out;
    std::vector<double> perSecond, p50, p90, p99, max, transfer, cpu;
    for (const Figures &run : runs) {
        out.probe.waits.insert(out.probe.waits.end(), run.probe.waits.begin(), run.probe.waits.end());
        if (!run.trouble.isEmpty() && !out.trouble.contains(run.trouble))
            out.trouble += run.trouble;
        if (!run.ok)
            continue;
        out.ok = true;
        perSecond.push_back(run.perSecond);
        p50.push_back(run.p50);
        p90.push_back(run.p90);
        p99.push_back(run.p99);
        max.push_back(run.max);
        transfer.push_back(run.mebibytesPerSecond);
        cpu.push_back(run.cpuMicroseconds);
    }
    out.perSecond = BenchLib::median(perSecond);
    out.p50 = BenchLib::median(p50);
    out.p90 = BenchLib::median(p90);
    out.p99 = BenchLib::median(p99);
    out.max = BenchLib::median(max);
    out.mebibytesPerSecond = BenchLib::median(transfer);
    out.cpuMicroseconds = BenchLib::median(cpu);
    return out;
}

Figures measure(const Load &load, const QString &url, const QStringList &headers, const Probe &probe,
                const QList<qint64> &servers)
{
    QStringList arguments{QStringLiteral("-t2"), QStringLiteral("-c%1").arg(load.connections),
                          QStringLiteral("-d%1s").arg(load.seconds), QStringLiteral("--timeout"), QStringLiteral("30s"),
                          QStringLiteral("--latency")};
    for (const QString &header : headers)
        arguments << QStringLiteral("-H") << header;
    arguments << url;
    QProcess wrk;
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    const double cpuBefore = cpuSeconds(servers);
    wrk.start(QStringLiteral("wrk"), arguments);
    Figures figures;
    if (wrk.waitForStarted(30000)) {
        // The probe starts once wrk's connections are open and stops before wrk does; a probe
        // still waiting then waits on, and its wait is counted whole.
        QElapsedTimer clock;
        clock.start();
        QThread::msleep(500);
        while (clock.elapsed() < load.seconds * 1000 - 300) {
            figures.probe.waits.push_back(probeOnce(probe));
            QThread::msleep(probeIntervalMs);
        }
    }
    if (!wrk.waitForFinished((load.seconds + 90) * 1000)) {
        wrk.kill();
        wrk.waitForFinished();
    }
    const double cpuUsed = cpuSeconds(servers) - cpuBefore;
    const QString out = QString::fromLocal8Bit(wrk.readAll());
    const auto captured = [&](const QString &pattern, int group = 1) {
        return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(out).captured(group);
    };
    const QString perSecond = captured(QStringLiteral("^Requests/sec:\\s+([0-9.]+)"));
    if (perSecond.isEmpty()) {
        figures.trouble = QStringLiteral("wrk failed: ") + out.trimmed();
        return figures;
    }
    figures.ok = true;
    figures.perSecond = perSecond.toDouble();
    const double requests = captured(QStringLiteral("^\\s+(\\d+) requests in ")).toDouble();
    figures.cpuMicroseconds = requests > 0 ? cpuUsed * 1e6 / requests : -1;
    figures.p50 = milliseconds(captured(QStringLiteral("^\\s+50%\\s+(\\S+)")));
    figures.p90 = milliseconds(captured(QStringLiteral("^\\s+90%\\s+(\\S+)")));
    figures.p99 = milliseconds(captured(QStringLiteral("^\\s+99%\\s+(\\S+)")));
    figures.max = milliseconds(captured(QStringLiteral("^\\s+Latency\\s+\\S+\\s+\\S+\\s+(\\S+)")));
    figures.mebibytesPerSecond = mebibytes(captured(QStringLiteral("^Transfer/sec:\\s+(\\S+)")));
    const QString errors = captured(QStringLiteral("^\\s+Non-2xx or 3xx responses: (\\d+)"));
    const QString socketErrors = captured(QStringLiteral("^\\s+Socket errors: (.*)$"));
    if (!errors.isEmpty())
        figures.trouble += QStringLiteral(" (%1 error replies)").arg(errors);
    if (!socketErrors.isEmpty())
        figures.trouble += QStringLiteral(" (socket errors: %1)").arg(socketErrors);
    return figures;
}

// One server as the benchmark sees it: where its catalogue, links and files are, and its probe.
struct Target {
    const char *name = "";
    QString base;
    QString catalogue; // with the credentials
    QString redirect;  // a request answered with a 302 to a file link
    QString fileBody;  // a request answered with a file body
    QByteArray etag;   // of the plain catalogue, as this server tags it
    Probe probe;
    QList<qint64> processes; // whose CPU time the target's requests cost
};

void printHeader(const char *workload, const Load &load)
{
    std::printf("\n%s, %d connections, %d s, median of %d\n", workload, load.connections, load.seconds, load.runs);
    std::printf("  %-26s %8s %8s %8s %8s %8s %8s %9s  %-11s %5s %8s %8s %4s\n", "target", "req/s", "MiB/s", "p50 ms",
                "p90 ms", "p99 ms", "max ms", "CPU us/req", "vs static", "probe", "p50 ms", "worst ms", ">1 s");
}

void printRow(const Target &target, const Figures &figures, double reference)
{
    if (!figures.ok) {
        std::printf("  %-26s %s\n", target.name, qPrintable(figures.trouble));
        std::fflush(stdout);
        return;
    }
    const QString ratio = reference > 0 ? QString::number(figures.perSecond / reference, 'f', 2) : QStringLiteral("(reference)");
    std::printf("  %-26s %8.0f %8.1f %8.2f %8.2f %8.2f %8.1f %9.1f  %-11s %5zu %8.2f %8.1f %4d%s\n", target.name,
                figures.perSecond, figures.mebibytesPerSecond, figures.p50, figures.p90, figures.p99, figures.max,
                figures.cpuMicroseconds, qPrintable(ratio), figures.probe.waits.size(), figures.probe.median(),
                figures.probe.worst(), figures.probe.late(), qPrintable(figures.trouble));
    std::fflush(stdout);
}

QByteArray probeRequest(const QString &catalogue, const QByteArray &etag)
{
    const QUrl url(catalogue);
    return "GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: identity\r\nIf-None-Match: " + etag +
           "\r\nConnection: close\r\n\r\n";
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// nginx alone with the same replies as plain files: the catalogue in both forms (gzip_static picks
// the form as the instances do), a fixed redirect, the published tree without the link check. Its
// worker, connection and logging settings are the deployment's.
QByteArray staticConfig(const QString &staticDir, const QString &tree, const QByteArray &link)
{
    return R"(worker_processes auto;
worker_rlimit_nofile 65536;
pid logs/nginx.pid;
error_log logs/error.log warn;
events {
    worker_connections 16384;
}
http {
    log_format vendrel '$remote_addr [$time_local] "$request_method $uri" $status $body_bytes_sent';
    access_log logs/access.log vendrel buffer=64k flush=1s;
    client_body_temp_path temp/client_body;
    proxy_temp_path temp/proxy;
    fastcgi_temp_path temp/fastcgi;
    uwsgi_temp_path temp/uwsgi;
    scgi_temp_path temp/scgi;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 30s;
    keepalive_requests 100000;
    server_tokens off;
    server {
        listen @LISTEN@;
        location = /pkg/api/allpkginfo {
            alias )" + staticDir.toUtf8() + R"(/catalogue.json;
            default_type application/json;
            gzip_static on;
            gzip_vary on;
        }
        location = /redirect {
            return 302 ")" + link + R"(";
        }
        location /files/ {
            alias )" + tree.toUtf8() + R"(/;
            default_type application/octet-stream;
        }
    }
}
)";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int packages = argc > 1 ? QByteArray(argv[1]).toInt() : 50000;
    Load load;
    load.seconds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    load.connections = argc > 3 ? QByteArray(argv[3]).toInt() : 500;
    load.runs = std::max(1, argc > 4 ? QByteArray(argv[4]).toInt() : 3);
    const QString only = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();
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
    const QString secretFile = dir.filePath(QStringLiteral("secret"));
    writeFile(secretFile, secret + '\n');
    QFile::setPermissions(secretFile, QFile::ReadOwner | QFile::WriteOwner); // a secret nobody else may read

    BenchData::RepoServerProcess instances[2];
    QStringList apiServers;
    for (auto &instance : instances) {
        const QString url = instance.start(repo.directory, {QStringLiteral("--secret"), secretFile,
                                                            QStringLiteral("--files-url"), QStringLiteral("/files")});
        if (url.isEmpty()) {
            std::fprintf(stderr, "bench_fleet: %s\n", qPrintable(instance.error()));
            return 1;
        }
        apiServers << QUrl(url).authority();
    }
    QDir(dir.path()).mkpath(QStringLiteral("nginx"));
    BenchData::NginxProcess deployment;
    if (deployment.start(dir.filePath(QStringLiteral("nginx")), apiServers, dir.filePath(QStringLiteral("tree")), secret).isEmpty()) {
        std::fprintf(stderr, "bench_fleet: %s\n", qPrintable(deployment.error()));
        return 1;
    }

    const QString direct = instances[0].url();
    const QString downloadToken = QJsonDocument::fromJson(fetch(direct + QLatin1String(Protocol::tokenVerifyPath) + credentials()).body)
                                      .object()
                                      .value(QStringLiteral("data"))
                                      .toString();
    const QString catalogueRequest = QLatin1String(Protocol::cataloguePath) + credentials();
    const Fetched plain = fetch(direct + catalogueRequest);
    const Fetched gzipped = fetch(direct + catalogueRequest, "gzip");
    const QJsonObject version = QJsonDocument::fromJson(plain.body)
                                    .object()
                                    .value(QStringLiteral("data"))
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value(QStringLiteral("ver"))
                                    .toArray()
                                    .at(0)
                                    .toObject();
    const QString fileRequest = QStringLiteral("%1%2/%3?token=%4")
                                    .arg(QLatin1String(Protocol::filePathPrefix), version.value(QStringLiteral("id")).toString(),
                                         version.value(QStringLiteral("files")).toArray().at(0).toObject().value(QStringLiteral("id")).toString(),
                                         downloadToken);
    const Fetched redirect = fetch(direct + fileRequest);
    if (redirect.status != 302 || plain.status != 200 || gzipped.status != 200) {
        std::fprintf(stderr, "bench_fleet: the catalogue (%d, %d) or a file request (%d, not a redirect) was refused\n",
                     plain.status, gzipped.status, redirect.status);
        return 1;
    }

    // The reference: the same catalogue bytes, plain and gzip, and a link of the kind the instances
    // redirect to, valid for the whole run.
    const QString staticDir = dir.filePath(QStringLiteral("static"));
    QDir().mkpath(staticDir);
    writeFile(staticDir + QStringLiteral("/catalogue.json"), plain.body);
    writeFile(staticDir + QStringLiteral("/catalogue.json.gz"), gzipped.body);
    QDir(dir.path()).mkpath(QStringLiteral("nginx-static"));
    BenchData::NginxProcess staticServer;
    if (staticServer.startWith(dir.filePath(QStringLiteral("nginx-static")),
                               staticConfig(staticDir, dir.filePath(QStringLiteral("tree")), redirect.location))
            .isEmpty()) {
        std::fprintf(stderr, "bench_fleet: %s\n", qPrintable(staticServer.error()));
        return 1;
    }
    const QString fileLink = QString::fromLatin1(redirect.location);

    Target targets[3];
    targets[0].name = "nginx static (reference)";
    targets[0].base = staticServer.url();
    targets[0].redirect = staticServer.url() + QStringLiteral("/redirect");
    targets[0].fileBody = staticServer.url() + QUrl(fileLink).path();
    targets[1].name = "one vendrel-repo";
    targets[1].base = direct;
    targets[1].redirect = direct + fileRequest;
    targets[2].name = "nginx + two vendrel-repo";
    targets[2].base = deployment.url();
    targets[2].redirect = deployment.url() + fileRequest;
    targets[2].fileBody = deployment.url() + fileLink;
    for (Target &target : targets) {
        target.catalogue = target.base + catalogueRequest;
        // Also what brings the deployment's copy of both forms in before it is measured.
        const Fetched first = fetch(target.catalogue);
        const Fetched firstGzip = fetch(target.catalogue, "gzip");
        if (first.status != 200 || first.etag.isEmpty() || first.body != plain.body || firstGzip.etag.isEmpty()) {
            std::fprintf(stderr, "bench_fleet: %s does not serve the catalogue (status %d)\n", target.name, first.status);
            return 1;
        }
        target.etag = first.etag;
        target.probe.port = static_cast<quint16>(QUrl(target.base).port());
        target.processes = &target == &targets[0] ? withChildren(staticServer.processId())
                           : &target == &targets[1] ? QList<qint64>{instances[0].process().processId()}
                                                    : withChildren(deployment.processId()) + QList<qint64>{
                                                          instances[0].process().processId(), instances[1].process().processId()};
        target.probe.request = probeRequest(target.catalogue, target.etag);
    }

    std::printf("catalogue of %d packages: %.1f MiB plain, %.1f MiB gzip; wrk: 2 threads, %d connections, %d s each;\n"
                "probe: one 304 revalidation at a time on a new connection beside the load, every %d ms\n",
                packages, plain.body.size() / 1048576.0, gzipped.body.size() / 1048576.0, load.connections, load.seconds,
                probeIntervalMs);

    struct Workload {
        const char *name;
        QString Target::*url;
        QStringList headers;
        bool etagHeader;
    };
    const Workload workloads[] = {
        {"full catalogue, plain", &Target::catalogue, {QStringLiteral("Accept-Encoding: identity")}, false},
        {"full catalogue, gzip", &Target::catalogue, {QStringLiteral("Accept-Encoding: gzip")}, false},
        {"304 revalidation", &Target::catalogue, {QStringLiteral("Accept-Encoding: identity")}, true},
        {"file redirect (302)", &Target::redirect, {}, false},
        {"file body, signed link", &Target::fileBody, {}, false},
    };
    std::map<QString, std::map<int, Figures>> results;
    for (const Workload &workload : workloads) {
        if (!QString::fromLatin1(workload.name).contains(only))
            continue;
        printHeader(workload.name, load);
        std::map<int, std::vector<Figures>> runs;
        for (int run = 0; run < load.runs; ++run) {
            for (int t = 0; t < 3; ++t) {
                const Target &target = targets[t];
                if ((target.*workload.url).isEmpty())
                    continue;
                QStringList headers = workload.headers;
                if (workload.etagHeader)
                    headers << QStringLiteral("If-None-Match: ") + QString::fromLatin1(target.etag);
                runs[t].push_back(measure(load, target.*workload.url, headers, target.probe, target.processes));
            }
        }
        double reference = 0;
        for (const auto &target : runs) {
            const Figures figures = combine(target.second);
            printRow(targets[target.first], figures, reference);
            if (target.first == 0)
                reference = figures.ok ? figures.perSecond : -1;
            results[QLatin1String(workload.name)][target.first] = figures;
        }
    }

    // What the deployment is for: revalidation at least as fast as the fastest instance behind it,
    // and no client left waiting beside the load.
    const auto revalidation = results.find(QStringLiteral("304 revalidation"));
    if (revalidation != results.end()) {
        const Figures &alone = revalidation->second.at(1);
        const Figures &front = revalidation->second.at(2);
        std::printf("\n304 revalidation at %d connections: the deployment %.0f req/s, one vendrel-repo %.0f req/s, "
                    "ratio %.2f (goal: at least 1); server CPU per request %.1f us and %.1f us, ratio %.2f\n",
                    load.connections, front.perSecond, alone.perSecond, alone.perSecond > 0 ? front.perSecond / alone.perSecond : 0.0,
                    front.cpuMicroseconds, alone.cpuMicroseconds,
                    alone.cpuMicroseconds > 0 ? front.cpuMicroseconds / alone.cpuMicroseconds : 0.0);
    }
    for (int t = 1; t < 3; ++t) {
        double worst = 0;
        int late = 0;
        int probes = 0;
        for (const auto &workload : results) {
            const auto found = workload.second.find(t);
            if (found == workload.second.end())
                continue;
            const ProbeFigures &probe = found->second.probe;
            probes += int(probe.waits.size());
            late += probe.late();
            worst = std::max(worst, probe.unanswered() ? double(probeTimeoutMs) : probe.worst());
        }
        std::printf("probe beside every load, %s: worst %.1f ms, %d of %d over %.0f ms (goal: none)\n", targets[t].name,
                    worst, late, probes, probeGoalMs);
    }
    return 0;
}
