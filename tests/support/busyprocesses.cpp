#include "support/busyprocesses.h"

BusyProcesses::BusyProcesses(int count)
{
    for (int i = 0; i < count; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QStringLiteral("yes"), QStringList());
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
