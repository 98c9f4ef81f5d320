#pragma once

#include <QProcess>

#include <memory>
#include <vector>

// Processes that only keep a core busy each (`yes` into nothing; on Windows the tests' holder
// program with --busy), for as long as this object lives;
// each is ended by its own process id when it goes.
class BusyProcesses
{
public:
    explicit BusyProcesses(int count);
    ~BusyProcesses();
    BusyProcesses(const BusyProcesses &) = delete;
    BusyProcesses &operator=(const BusyProcesses &) = delete;
    int size() const { return int(processes.size()); }

private:
    std::vector<std::unique_ptr<QProcess>> processes;
};
