#pragma once

#include <QString>

// What some tests need from the operating system and only Linux offers a test process: a small
// file system of its own (a full disk, or a read-only folder even for root), a FIFO, a device
// node, per-process limits. Where a fixture cannot be had, `unavailable` says why, for QSKIP.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &folder, int kilobytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return isMounted; }
    bool makeReadOnly() const;
    static const char *unavailable();

private:
    QString path;
    bool isMounted = false;
};

namespace SystemFixtures {
bool makeFifo(const QString &path);
// A character device node (the null device's numbers); false without the privilege.
bool makeDevice(const QString &path);
bool runningAsRoot();
// The id of a process that is running and is not this one.
qint64 otherRunningProcess();
const char *noFifo();
// Wine runs Windows programs on a Linux file system, which replaces a read-only file by a rename as
// Linux does; Windows itself refuses.
bool runningUnderWine();
} // namespace SystemFixtures
