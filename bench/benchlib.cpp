#include "benchlib.h"

#include "benchdata.h"
#include "platform/network.h"
#include "platform/socketreply.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QElapsedTimer>

#include <QFile>

#include <algorithm>

namespace BenchLib {

bool runUntilIdle(const std::function<bool()> &done, int deadlineMs)
{
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start();
    QTimer::singleShot(deadlineMs, &loop, [&loop] { loop.exit(1); });
    if (loop.exec() != 0)
        return false;
    // Idle: a zero timer fires once everything queued before it has been handled.
    bool idle = false;
    QTimer::singleShot(0, [&idle] { idle = true; });
    while (!idle)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return true;
}

QNetworkAccessManager &network()
{
    // A child of the application, so that it goes before the application does.
    static QNetworkAccessManager *made = [] {
        QNetworkAccessManager *network = makeNetwork().release();
        network->setParent(QCoreApplication::instance());
        return network;
    }();
    return *made;
}


double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Integer division picks the index: three values give index 1, four give index 2.
    return values[values.size() / 2];
}

double medianMs(int times, const std::function<bool()> &run, const std::function<void()> &prepare)
{
    std::vector<double> runs;
    for (int i = 0; i < times; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        // One failing run ends the series, and the times gathered before it are dropped.
        if (!run())
            return -1;
        runs.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(runs);
}

qint64 peakMemoryKiB() { return BenchData::processStatusKiB(QCoreApplication::applicationPid(), "VmHWM:"); }

qint64 residentMemoryKiB() { return BenchData::processStatusKiB(QCoreApplication::applicationPid(), "VmRSS:"); }

bool resetPeakMemory()
{
    // Linux resets VmHWM to VmRSS when "5" is written here.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace BenchLib
