/*
 * Supplies operating-system fixtures in two builds chosen by Q_OS_WIN. On Windows the mount, FIFO
 * and device calls only report failure, with texts that say why, while the Wine check and the
 * process search do real work. Elsewhere the fixtures are system calls whose success comes back as
 * a bool. A small file system is mounted by the constructor and detached by the destructor, so ask
 * mounted() before relying on its size limit.
 */
#include "support/systemfixtures.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#include <tlhelp32.h>
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

SmallFileSystem::SmallFileSystem(const QString &folder, int) : path(folder) {}
SmallFileSystem::~SmallFileSystem() = default;
bool SmallFileSystem::makeReadOnly() const { return false; }
const char *SmallFileSystem::unavailable() { return "a test cannot mount a small file system of its own on Windows"; }

bool SystemFixtures::makeFifo(const QString &) { return false; }
bool SystemFixtures::makeDevice(const QString &) { return false; }
bool SystemFixtures::runningAsRoot() { return false; }
const char *SystemFixtures::noFifo() { return "Windows has no FIFO or device node in its file system"; }

bool SystemFixtures::runningUnderWine()
{
    // ntdll.dll is loaded in every Windows process, so its handle can be looked up without loading
    // it; only Wine's build exports wine_get_version.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

qint64 SystemFixtures::otherRunningProcess()
{
    // The parent of this process, the test runner, which outlives the test; a test started
    // straight from a Linux shell under Wine has none, and then any other process of the session
    // (Wine's own services run for as long as the test).
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0, other = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self)
            parent = entry.th32ParentProcessID;
        else if (!other && entry.th32ProcessID != 0)
            other = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    // The snapshot keeps a parent's id even after that parent has ended, hence the check. With no
    // live parent the first other nonzero id is returned, or 0 if there was none.
    return parent && PlatformFiles::processExists(parent) ? parent : other;
}

#else

SmallFileSystem::SmallFileSystem(const QString &folder, int kilobytes) : path(folder)
{
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
    // The size is a tmpfs option: 64 kilobytes become "size=64k".
    isMounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    // MNT_DETACH takes the mount away at once even if a file in it is still open, where a plain
    // unmount would fail as busy.
    if (isMounted)
        ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
}

bool SmallFileSystem::makeReadOnly() const
{
    // MS_REMOUNT changes the existing mount in place and keeps its files; without it a second,
    // empty file system would cover the first.
    return ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

const char *SmallFileSystem::unavailable()
{
    return "cannot mount a small file system here (needs root in a system that allows mounts)";
}

bool SystemFixtures::makeFifo(const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

bool SystemFixtures::makeDevice(const QString &path)
{
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 5)) == 0;
}

bool SystemFixtures::runningAsRoot() { return ::geteuid() == 0; }
bool SystemFixtures::runningUnderWine() { return false; }
const char *SystemFixtures::noFifo() { return "cannot make a FIFO here"; }
qint64 SystemFixtures::otherRunningProcess() { return ::getppid(); }

#endif
