#include "support/unattendedrun.h"

#include "benchdata.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

namespace {

// The largest peak of the children this process has waited for, in KiB (Linux: ru_maxrss).
qint64 largestChildPeakKiB()
{
#ifdef Q_OS_LINUX
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) == 0)
        return usage.ru_maxrss;
#endif
    return 0;
}

} // namespace

UnattendedResult runUnattended(const QString &baseDir, const QStringList &arguments,
                               const QProcessEnvironment &environment)
{
    QProcess vendrel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert(environment);
    vendrel.setProcessEnvironment(env);
    vendrel.start(qEnvironmentVariable("VENDREL_BUILD_DIR") + "/vendrel",
                  QStringList{"-b", baseDir, "--yes"} + arguments);
    UnattendedResult result;
    // A program that never started has no exit code; reading one would pass for a clean run.
    if (!vendrel.waitForStarted(60000)) {
        result.code = -3;
        result.errors = vendrel.errorString();
        return result;
    }
    // The system keeps the peak itself; it only has to be read before the process is gone, so a
    // look every few milliseconds misses at most what the last moments add.
    const qint64 pid = vendrel.processId();
    const qint64 childrenBefore = largestChildPeakKiB();
    QDeadlineTimer deadline(120000);
    while (!vendrel.waitForFinished(10)) {
        result.peakKiB = std::max(result.peakKiB, BenchData::processStatusKiB(pid, "VmHWM:"));
        if (deadline.hasExpired() || vendrel.state() == QProcess::NotRunning)
            break;
    }
    if (vendrel.state() != QProcess::NotRunning) {
        vendrel.kill();
        vendrel.waitForFinished();
        return result;
    }
    // A run shorter than one look leaves nothing read. Once it is waited for, the system counts its
    // peak among the children's: larger than every child's before, it is this run's own; otherwise
    // that largest one is a bound on it.
    const qint64 childrenAfter = largestChildPeakKiB();
    if (childrenAfter > childrenBefore)
        result.peakKiB = std::max(result.peakKiB, childrenAfter);
    else if (result.peakKiB == 0)
        result.peakKiB = childrenAfter;
    result.code = vendrel.exitStatus() == QProcess::NormalExit ? vendrel.exitCode() : -2;
#ifdef Q_OS_WIN
    // The program writes UTF-8 to a pipe on Windows, and its C library ends each line with CR LF.
    result.errors = QString::fromUtf8(vendrel.readAllStandardError()).replace(QLatin1String("\r\n"), QLatin1String("\n"));
#else
    result.errors = QString::fromLocal8Bit(vendrel.readAllStandardError());
#endif
    if (result.code == -2)
        result.errors += QStringLiteral("\n(ended abnormally, status 0x%1)").arg(uint(vendrel.exitCode()), 0, 16);
    return result;
}
