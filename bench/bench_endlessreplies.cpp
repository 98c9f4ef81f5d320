// What a server that never stops sending costs the real program when the machine is busy: the
// unattended binary run N times in a row against each reply without end, beside processes that keep
// every core busy (started and stopped here), with the peak resident memory (VmHWM) of every run.
// Prints, per reply, the exit codes seen, the worst and the middle peak, how many runs went past
// the usual footprint plus 64 MiB, and the time of the N runs.
//
//   bench_endlessreplies [runs=30] [busy processes=number of cores] [case name part]
#include "benchdata.h"
#include "benchlib.h"

#include "server/protocol.h"
#include "support/busyprocesses.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/tempbasedir.h"
#include "support/unattendedrun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString filePath = QStringLiteral("p/data.txt");
const QByteArray fileContent = "the file as published\n";
constexpr qint64 allowanceKiB = 64 * 1024;

struct Case {
    const char *name;
    QString endpoint; // "file", "verify" or empty for an ordinary run
    HttpTestServer::Reply reply;
    int expectedCode;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    HttpTestServer::Reply bodyThenEndless;
    bodyThenEndless.body = HttpTestServer::compress(fileContent);
    bodyThenEndless.endless = true;
    all.push_back({"file: whole body, then bytes without end", "file", bodyThenEndless, 4});
    HttpTestServer::Reply notFound;
    notFound.status = 404;
    notFound.endless = true;
    all.push_back({"file: 404 without end", "file", notFound, 4});
    HttpTestServer::Reply endless;
    endless.endless = true;
    all.push_back({"verification without end", "verify", endless, 4});
    HttpTestServer::Reply redirect;
    redirect.status = 302;
    redirect.endless = true;
    all.push_back({"file: redirect without end, then the file", "redirect", redirect, 0});
    return all;
}

// One run of the program against a fresh server and base directory.
UnattendedResult runOnce(const Case &attack)
{
    HttpTestServer server;
    FakeRepository repository(server, {{"p", "", {{"1.0", "", {{filePath, fileContent}}, {}}}}});
    HttpTestServer::Reply reply = attack.reply;
    const QString file = repository.filePath("p", "1.0", 0);
    if (attack.endpoint == "file") {
        server.on(file, reply);
    } else if (attack.endpoint == "verify") {
        server.on(Protocol::tokenVerifyPath, reply);
    } else if (attack.endpoint == "redirect") {
        HttpTestServer::Reply moved;
        moved.body = HttpTestServer::compress(fileContent);
        server.on("/moved/data", moved);
        reply.location = server.baseUrl() + "/moved/data";
        server.on(file, reply);
    }
    TempBaseDir base;
    base.writeConfig({{"server/url", server.baseUrl()}, {"token/text", "benchtoken"},
                      {"token/password", QString(64, QLatin1Char('b'))}, {"server/timeout", "20"}});
    return runUnattended(base.path(), {"p"});
}


} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 30;
    const int busy = args.size() > 2 ? std::max(0, args.at(2).toInt()) : QThread::idealThreadCount();
    const QString only = args.size() > 3 ? args.at(3) : QString();
    if (qEnvironmentVariableIsEmpty("VENDREL_BUILD_DIR"))
        qputenv("VENDREL_BUILD_DIR", BenchData::buildDir().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // The usual footprint: the same package fetched from an ordinary server, on a quiet moment.
    qint64 footprintKiB = 0;
    for (int i = 0; i < 3; ++i) {
        const UnattendedResult normal = runOnce({"ordinary", QString(), HttpTestServer::Reply(), 0});
        if (normal.code != 0) {
            std::printf("an ordinary run failed (exit %d):\n%s\n", normal.code, qPrintable(normal.errors));
            return 1;
        }
        footprintKiB = std::max(footprintKiB, normal.peakKiB);
    }
    std::printf("usual footprint %lld KiB; bound %lld KiB; %d runs per reply beside %d busy processes\n",
                footprintKiB, footprintKiB + allowanceKiB, runs, busy);

    bool allWithin = true;
    for (const Case &attack : cases()) {
        if (!only.isEmpty() && !QString::fromLatin1(attack.name).contains(only))
            continue;
        BusyProcesses burners(busy);
        QMap<int, int> codes;
        std::vector<double> peaksMiB;
        qint64 worstKiB = 0;
        int over = 0;
        double slowest = 0;
        QElapsedTimer all;
        all.start();
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer one;
            one.start();
            const UnattendedResult result = runOnce(attack);
            slowest = std::max(slowest, one.elapsed() / 1000.0);
            codes[result.code] += 1;
            peaksMiB.push_back(result.peakKiB / 1024.0);
            worstKiB = std::max(worstKiB, result.peakKiB);
            if (result.peakKiB >= footprintKiB + allowanceKiB)
                ++over;
        }
        const double seconds = all.elapsed() / 1000.0;
        QStringList codeText;
        for (auto it = codes.constBegin(); it != codes.constEnd(); ++it)
            codeText << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
        const bool fine = over == 0 && codes.size() == 1 && codes.firstKey() == attack.expectedCode;
        allWithin = allWithin && fine;
        std::printf("%-45s exit %-8s worst peak %7.1f MiB (%.2fx the usual footprint), median %6.1f MiB, %2d of %d over "
                    "the bound; %d runs in %6.1f s, slowest %5.1f s%s\n",
                    attack.name, qPrintable(codeText.join(", ")), worstKiB / 1024.0, double(worstKiB) / double(footprintKiB),
                    BenchLib::median(peaksMiB), over, runs, runs, seconds, slowest, fine ? "" : "  <-- outside the bound");
        std::fflush(stdout);
    }
    return allWithin ? 0 : 2;
}
