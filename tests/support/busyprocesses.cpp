#include "support/busyprocesses.h"

BusyProcesses::BusyProcesses(int count)
{
    for (int i = 0; i < count; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
        // Windows has no `yes`: the tests' holder program spins instead.
        process->start(qEnvironmentVariable("VENDREL_BUILD_DIR") + QStringLiteral("/tests/vendrel-test-holder.exe"),
                       {QStringLiteral("--busy")});
#else
        process->start(QStringLiteral("yes"), QStringList());
#endif
        if (process->waitForStarted(10000))
            processes.push_back(std::move(process));
    }
}

BusyProcesses::~BusyProcesses()
{
    for (auto &process : processes) {
        process->kill();
        process->waitForFinished(10000);
    }
}
