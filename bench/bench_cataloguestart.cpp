// What a start costs with a large catalogue, measured on the real program: the peak memory of a
// check-only run (vendrel --yes) and of a window start, each in a process of its own, for a plain
// catalogue as vendrel-repo writes it, the same with Chinese readmes in UTF-8 and escaped as
// \uXXXX (as most JSON writers send them), one of about 130 MiB, the plain one compressed on the
// wire, and a compressed bomb; then the second start against an unchanged catalogue (a 304 answered
// from catalogue.cache) beside the first. Figures are medians of the runs, set beside the bars
// they must meet.
//
//   bench_cataloguestart [packages=50000] [runs=3] [large MiB=130] [installed=1000]
//   bench_cataloguestart --write FILE PACKAGES   (the plain catalogue alone, for a profiler)

#include "app/startup.h"
#include "ask/console.h"
#include "ask/unattendedquestions.h"
#include "benchdata.h"
#include "benchlib.h"
#include "core/session.h"
#include "gui/mainwindow.h"
#include "local/localdatabase.h"

#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

extern char **environ;

namespace {

std::string escapedUtf16(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x80) {
            out += char(u);
            continue;
        }
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(u >> shift) & 15];
    }
    return out;
}

enum class Readmes { Ascii, ChineseUtf8, ChineseEscaped };

// Ids are given in the order of the text: a package, then each version and its two files.
int versionIdOf(int package) { return 100000000 + 7 * (10 * package + 2); }

// A catalogue reply in the form vendrel-repo writes it: `packages` packages of three versions with
// two files each, ids of nine digits, a dependency on a library for most packages.
std::string catalogue(int packages, Readmes readmes)
{
    const QString chinese = QStringLiteral("软件包的说明：这个版本修复了安装时的问题，并改进了下载速度。");
    const std::string chineseText = readmes == Readmes::ChineseEscaped ? escapedUtf16(chinese) : chinese.toStdString();
    std::string out;
    out.reserve(size_t(packages) * 1700);
    out += "{\"code\":0,\"data\":[";
    quint64 serial = 0;
    quint32 x = 12345;
    const auto sha = [&x] {
        static const char hex[] = "0123456789abcdef";
        std::string s;
        for (int i = 0; i < 64; ++i) {
            x = x * 1664525u + 1013904223u;
            s += hex[x >> 28];
        }
        return s;
    };
    const auto id = [&serial] { return std::to_string(100000000 + 7 * ++serial); };
    for (int p = 0; p < packages; ++p) {
        char name[16];
        std::snprintf(name, sizeof name, "pkg%06d", p);
        const std::string readme =
            readmes == Readmes::Ascii ? "Generated package " + std::to_string(p) + "." : chineseText;
        if (p)
            out += ',';
        out += "{\"id\":\"" + id() + "\",\"name\":\"" + name + "\",\"readme\":\"" + readme + "\",\"ver\":[";
        for (int v = 2; v >= 0; --v) {
            const std::string ver = "1." + std::to_string(v) + ".0";
            const std::string versionReadme = readmes == Readmes::Ascii ? "Release " + ver + "." : chineseText;
            if (v != 2)
                out += ',';
            out += "{\"id\":\"" + id() + "\",\"ver\":\"" + ver + "\",\"run\":\"" + name + "/file0.dat\",\"readme\":\"" +
                   versionReadme + "\",\"files\":[";
            for (int f = 0; f < 2; ++f) {
                const std::string file = "file" + std::to_string(f) + ".dat";
                out += std::string(f ? "," : "") + "{\"id\":\"" + id() + "\",\"name\":\"" + file +
                       "\",\"readme\":\"\",\"path\":\"" + name + "/" + file + "\",\"size\":\"4096\",\"sha256\":\"" +
                       sha() + "\"}";
            }
            out += "],\"deps\":[";
            if (p >= 300)
                out += "{\"name\":\"pkg" + std::to_string(100000 + (x >> 8) % 100).substr(1) + "\",\"ver\":\">0.0.0\"}";
            out += "]}";
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

std::string gzip(const std::string &data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(&out[0]);
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A gzip body that inflates to `inflated` bytes of one JSON string, far past any reply limit.
std::string gzipBomb(qint64 inflated)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    const std::string head = "{\"code\":0,\"data\":[{\"id\":\"1\",\"name\":\"";
    std::string chunk(1 << 20, 'a');
    char buffer[1 << 16];
    qint64 left = inflated;
    auto feed = [&](const std::string &in, int flush) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        stream.avail_in = uInt(in.size());
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    while (left > 0) {
        feed(chunk, Z_NO_FLUSH);
        left -= qint64(chunk.size());
    }
    feed("\"}]}", Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// Serves one catalogue at a time with a strong ETag, a 304 for a request that names it, and the
// body compressed when the request accepts it and the catalogue is meant to be sent so.
class CatalogueServer
{
public:
    CatalogueServer()
    {
        server.Get("/pkg/api/allpkginfo", [this](const httplib::Request &request, httplib::Response &response) {
            std::lock_guard<std::mutex> lock(mutex);
            response.set_header("ETag", etag);
            if (request.get_header_value("If-None-Match") == etag) {
                response.status = 304;
                return;
            }
            const bool gzipped = compressed && request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
            if (gzipped)
                response.set_header("Content-Encoding", "gzip");
            // A provider of known length, so that the server library sends the bytes as they are.
            auto sent = std::make_shared<std::string>(gzipped ? wire : body);
            response.set_content_provider(sent->size(), "application/json",
                                          [sent](size_t offset, size_t wanted, httplib::DataSink &sink) {
                                              return sink.write(sent->data() + offset,
                                                                std::min({wanted, sent->size() - offset, size_t(65536)}));
                                          });
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~CatalogueServer()
    {
        server.stop();
        thread.join();
    }
    void serve(std::string plain, std::string onTheWire, bool sendCompressed, int serial)
    {
        std::lock_guard<std::mutex> lock(mutex);
        body = std::move(plain);
        wire = std::move(onTheWire);
        compressed = sendCompressed;
        etag = "\"catalogue-" + std::to_string(serial) + "\"";
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

private:
    httplib::Server server;
    std::thread thread;
    std::mutex mutex;
    std::string body;
    std::string wire;
    bool compressed = false;
    std::string etag;
    int port = 0;
};

struct Figures {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
    int exitCode = -1;
};

// Runs `argv` and waits for it, taking its peak resident memory and processor time from the kernel.
// This runs in a small launcher process: a child keeps the peak of the process it was forked from.
int measureChild(char **argv)
{
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return 1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 1;
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%.6f %.6f %ld %d\n", clock.nsecsElapsed() / 1e9, cpu, usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

Figures runProcess(const QString &program, const QStringList &arguments)
{
    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--measure"), program} + arguments);
    launcher.waitForFinished(-1);
    const QList<QByteArray> words = launcher.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    Figures figures;
    if (words.size() != 4)
        return figures;
    figures.seconds = words[0].toDouble();
    figures.cpuSeconds = words[1].toDouble();
    figures.peakMiB = words[2].toDouble() / 1024.0;
    figures.exitCode = words[3].toInt();
    return figures;
}

Figures median(const std::vector<Figures> &runs)
{
    std::vector<double> seconds, cpu, peak;
    for (const Figures &f : runs) {
        seconds.push_back(f.seconds);
        cpu.push_back(f.cpuSeconds);
        peak.push_back(f.peakMiB);
    }
    Figures m;
    m.seconds = BenchLib::median(seconds);
    m.cpuSeconds = BenchLib::median(cpu);
    m.peakMiB = BenchLib::median(peak);
    m.exitCode = runs.empty() ? -1 : runs.back().exitCode;
    return m;
}

// The window start in this process: construction until the catalogue is shown and the loop is idle.
int windowChild(const QString &base)
{
    // Nobody answers a box here: the run's questions take their unattended answers, quietly.
    Console::Capture quiet;
    UnattendedQuestions questions;
    Session session(base, questions);
    MainWindow window(session);
    if (!window.reloadToken())
        return 3;
    window.startFetch();
    window.show();
    if (!BenchLib::runUntilIdle([&window] { return window.catalogueModel() != nullptr; }))
        return 2;
    // The catalogue must be the one served, not an empty tree after a refused reply.
    return window.currentCatalogue().empty() ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 2 && QByteArray(argv[1]) == "--measure")
        return measureChild(argv + 2);
    // The plain catalogue as a file, for a profiler run against any file server.
    if (argc == 4 && QByteArray(argv[1]) == "--write") {
        QFile out(QString::fromLocal8Bit(argv[2]));
        const std::string body = catalogue(atoi(argv[3]), Readmes::Ascii);
        return out.open(QIODevice::WriteOnly) && out.write(body.data(), qint64(body.size())) == qint64(body.size()) ? 0 : 1;
    }
    if (argc == 3 && QByteArray(argv[1]) == "--window") {
        QApplication app(argc, argv);
        loadLanguageTranslators();
        return windowChild(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int packages = args.size() > 1 ? args[1].toInt() : 50000;
    const int runs = args.size() > 2 ? args[2].toInt() : 3;
    const double largeMiB = args.size() > 3 ? args[3].toDouble() : 130;
    const int installed = args.size() > 4 ? args[4].toInt() : 1000;

    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base"));
    CatalogueServer server;
    BenchData::writeClientConfig(base, server.url());
    const QString program = BenchData::buildDir() + QStringLiteral("/vendrel");
    const QString self = QCoreApplication::applicationFilePath();
    const QString cache = QDir(base).filePath(QStringLiteral("catalogue.cache"));
    int serial = 0;

    // One start of either kind, without or with the cache of the previous start.
    const auto start = [&](bool window, bool unchanged) {
        std::vector<Figures> all;
        for (int run = 0; run < runs; ++run) {
            if (!unchanged)
                QFile::remove(cache);
            all.push_back(window ? runProcess(self, {QStringLiteral("--window"), base})
                                 : runProcess(program, {QStringLiteral("--yes"), QStringLiteral("--ignore"),
                                                        QStringLiteral("-b"), base, QStringLiteral("nosuchpackage")}));
        }
        return median(all);
    };

    struct Input {
        const char *name;
        std::string body;
        bool compressed;
    };
    std::printf("catalogue start, %d packages, median of %d runs each\n", packages, runs);
    std::fflush(stdout);

    server.serve("{\"code\":0,\"data\":[]}", std::string(), false, ++serial);
    const Figures emptyCheck = start(false, false);
    const Figures emptyWindow = start(true, false);
    std::printf("footprint (empty catalogue): check-only %.1f MiB %.2f s, window %.1f MiB %.2f s\n", emptyCheck.peakMiB,
                emptyCheck.seconds, emptyWindow.peakMiB, emptyWindow.seconds);
    std::fflush(stdout);

    // Installed packages, each at the newest version the catalogues below offer, by name and id.
    const QString store = QDir(base).filePath(QStringLiteral("local.db"));
    if (installed > 0) {
        LocalDatabase db(store);
        if (!db.open() || !db.createTables() || !db.transaction())
            return 1;
        for (int i = 0; i < installed; ++i) {
            const int p = int(qint64(i) * packages / installed);
            const QString name = QStringLiteral("pkg%1").arg(p, 6, 10, QLatin1Char('0'));
            if (!db.savePackage(name, name + QStringLiteral("/file0.dat"), QString(), QStringLiteral("1.2.0"), QString(),
                                versionIdOf(p)))
                return 1;
        }
        if (!db.commit())
            return 1;
    }
    std::printf("%d packages installed for the starts below\n", installed);

    const std::string plain = catalogue(packages, Readmes::Ascii);
    const int largePackages = int(packages * largeMiB * 1048576.0 / double(plain.size()));
    std::vector<Input> inputs;
    inputs.push_back({"plain", plain, false});
    inputs.push_back({"compressed", plain, true});
    inputs.push_back({"chinese utf-8", catalogue(packages, Readmes::ChineseUtf8), false});
    inputs.push_back({"chinese escaped", catalogue(packages, Readmes::ChineseEscaped), false});
    inputs.push_back({"large", catalogue(largePackages, Readmes::Ascii), false});

    bool allMet = true;
    double plainFirstSeconds = 0;
    double plainFirstPeak = 0;
    for (Input &input : inputs) {
        const double mib = input.body.size() / 1048576.0;
        const std::string wire = input.compressed ? gzip(input.body) : std::string();
        server.serve(input.body, wire, input.compressed, ++serial);
        const Figures first = start(false, false);
        const Figures again = start(false, true);
        const double ratio = (first.peakMiB - emptyCheck.peakMiB) / mib;
        const bool met = ratio <= 1.5 && first.exitCode == 0;
        allMet = allMet && met;
        std::printf("%s: %.1f MiB%s, check-only first start %.1f MiB %.2f s (%.2f s cpu, exit %d), "
                    "(peak - footprint) / catalogue %.2f (bar 1.50: %s); unchanged %.1f MiB %.2f s (exit %d)\n",
                    input.name, mib, input.compressed ? QByteArray(" (" + QByteArray::number(wire.size() / 1048576.0, 'f', 1) + " MiB gzip)").constData() : "",
                    first.peakMiB, first.seconds, first.cpuSeconds, first.exitCode, ratio, met ? "met" : "NOT met",
                    again.peakMiB, again.seconds, again.exitCode);
        std::fflush(stdout);
        // The window shows every package, so it holds a record of each, and the tree.
        const Figures window = start(true, false);
        const double windowRatio = (window.peakMiB - emptyWindow.peakMiB) / mib;
        const bool windowMet = windowRatio <= 1.5 && window.exitCode == 0;
        allMet = allMet && windowMet;
        std::printf("%s: window first start %.1f MiB %.2f s (%.2f s cpu, exit %d), (peak - footprint) / catalogue %.2f "
                    "(bar 1.50: %s)\n",
                    input.name, window.peakMiB, window.seconds, window.cpuSeconds, window.exitCode, windowRatio,
                    windowMet ? "met" : "NOT met");
        std::fflush(stdout);
        if (QByteArray(input.name) == "plain") {
            plainFirstSeconds = first.seconds;
            plainFirstPeak = first.peakMiB;
            const double timeRatio = again.seconds / first.seconds;
            const double peakRatio = again.peakMiB / first.peakMiB;
            const double aboveRatio = (again.peakMiB - emptyCheck.peakMiB) / (first.peakMiB - emptyCheck.peakMiB);
            const bool unchangedMet = timeRatio <= 0.25 && peakRatio <= 0.25 && again.exitCode == 0;
            allMet = allMet && unchangedMet;
            // Below the footprint no start can go: said beside the figure when the bar asks for that.
            const bool belowFootprint = 0.25 * first.peakMiB < emptyCheck.peakMiB;
            std::printf("unchanged check-only start / first: time %.2f (bar 0.25: %s), peak %.2f, peak above footprint "
                        "%.2f (bar 0.25: %s%s)\n",
                        timeRatio, timeRatio <= 0.25 ? "met" : "NOT met", peakRatio, aboveRatio,
                        peakRatio <= 0.25 ? "met" : "NOT met",
                        belowFootprint ? QByteArray(", a quarter of the first start's peak, " +
                                                    QByteArray::number(0.25 * first.peakMiB, 'f', 1) +
                                                    " MiB, is below the footprint")
                                             .constData()
                                       : "");
            const Figures windowAgain = start(true, true);
            std::printf(
                "plain: window unchanged start %.1f MiB %.2f s (exit %d), time %.2f and peak %.2f of the first\n",
                windowAgain.peakMiB, windowAgain.seconds, windowAgain.exitCode, windowAgain.seconds / window.seconds,
                windowAgain.peakMiB / window.peakMiB);
            std::fflush(stdout);
        }
    }
    inputs.clear();
    // Smaller catalogues would not list the installed packages, and a run would forget them.
    QFile::remove(store);
    (void)plainFirstSeconds;
    (void)plainFirstPeak;

    // The same shape at sizes far apart: time and memory per MiB should not grow with the size.
    const double plainMiB = plain.size() / 1048576.0;
    for (double mib : {1.0, 16.0, 128.0, 500.0}) {
        const std::string body = catalogue(std::max(1, int(packages * mib / plainMiB)), Readmes::Ascii);
        server.serve(body, std::string(), false, ++serial);
        const Figures first = start(false, false);
        const double size = body.size() / 1048576.0;
        std::printf("scaling: %.1f MiB, check-only first start %.2f s (exit %d): %.1f ms/MiB, "
                    "(peak - footprint) / catalogue %.2f\n",
                    size, first.seconds, first.exitCode, first.seconds * 1000 / size,
                    (first.peakMiB - emptyCheck.peakMiB) / size);
        std::fflush(stdout);
    }

    // The bomb: far more inflated than the reply limit, refused while its peak stays small.
    const std::string bomb = gzipBomb(qint64(2) * 1024 * 1024 * 1024);
    server.serve(std::string(), bomb, true, ++serial);
    const Figures bombed = start(false, false);
    const bool bombMet = bombed.peakMiB < 300 && bombed.exitCode != 0;
    allMet = allMet && bombMet;
    std::printf("gzip bomb: %.1f MiB on the wire, 2048 MiB inflated: check-only peak %.1f MiB %.2f s (exit %d, "
                "refused: %s), bar < 300 MiB: %s\n",
                bomb.size() / 1048576.0, bombed.peakMiB, bombed.seconds, bombed.exitCode,
                bombed.exitCode != 0 ? "yes" : "no", bombMet ? "met" : "NOT met");
    std::printf("catalogue bars (peak <= footprint + 1.5x inflated for every input, check-only and window starts; "
                "gzip bomb peak < 300 MiB; unchanged start <= 0.25x first): %s\n",
                allMet ? "all met" : "NOT all met");
    return 0;
}
