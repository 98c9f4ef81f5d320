#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What the real vendrel binary left behind after an unattended run.
struct UnattendedResult {
    int code = -1;  // the exit code; -2 when it crashed, -3 when it never started, -1 when it had to be killed after the deadline
    QString errors; // everything it printed on standard error
    // The highest resident memory the system reported for it (VmHWM on Linux, the peak working set
    // on Windows), in KiB, as last read while it ran, or, for a run too short to be read, the largest
    // peak among the children waited for (a bound on its own; Linux); 0 where the system does not tell.
    qint64 peakKiB = 0;
};

// Runs `vendrel -b <baseDir> --yes <arguments>` headless (from $VENDREL_BUILD_DIR) with the test's
// environment plus `environment`, and waits for it to end (two minutes at most).
UnattendedResult runUnattended(const QString &baseDir, const QStringList &arguments,
                               const QProcessEnvironment &environment = QProcessEnvironment());
