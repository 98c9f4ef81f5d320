#pragma once

// What every benchmark measures the same way: the middle of its runs and the process's memory.
// Benchmarks link the static library `vendrelbench` (and `vendrelsampledata` for their data);
// tests link neither this nor the benchmarks' code.

#include <QVector>
#include <QtGlobal>

#include <functional>
#include <vector>

class QNetworkAccessManager;

namespace BenchLib {

// The network the benchmark's components send through, made as a run makes its own.
QNetworkAccessManager &network();

// Runs the event loop freely, as the program's own does, until `done` holds (looked at every 5 ms)
// and then until nothing queued is left; false when `done` did not hold within `deadlineMs`.
// QTest::qWaitFor would sleep between its turns and hold replies back.
bool runUntilIdle(const std::function<bool()> &done, int deadlineMs = 600000);

// The middle value of a benchmark's runs (the upper middle of an even count); 0 for none.
double median(std::vector<double> values);
inline double median(const QVector<double> &values) { return median(std::vector<double>(values.begin(), values.end())); }

// Runs `run` `times` times (`prepare`, untimed, before each) and gives the median in milliseconds;
// -1 when a run reports failure.
double medianMs(int times, const std::function<bool()> &run, const std::function<void()> &prepare = {});

// This process's highest resident memory so far (VmHWM), and its resident memory now (VmRSS), in
// KiB; -1 where the system does not tell.
qint64 peakMemoryKiB();
qint64 residentMemoryKiB();
// Starts the peak over from the resident memory of now, so that each run of a benchmark shows its
// own peak; false where the system does not allow it (the peak then stays the process's).
bool resetPeakMemory();

} // namespace BenchLib
