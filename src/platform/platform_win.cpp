#include "platform/platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <memory>
#include <string>

#include <windows.h>

namespace {

std::wstring nativePath(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }

class WindowsPlatform : public Platform
{
public:
    Replacement replaceFile(const QString &from, const QString &to) override
    {
        const std::wstring source = nativePath(from), target = nativePath(to);
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return Replacement::Done;
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(target.c_str());
        const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
        if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Replacement::FolderInTheWay;
        if (exists && (attributes & FILE_ATTRIBUTE_READONLY))
            return Replacement::NotWritable;
        // A running program holds its file open: replacing it is refused as a sharing violation
        // or as access denied.
        if (exists && (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED))
            return Replacement::Busy;
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
            return Replacement::NoSpace;
        if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
            return Replacement::NotWritable;
        return Replacement::Failed;
    }

    void endProcessesHoldingFile(const QString &destination) override
    {
        QProcess tool;
        tool.start(QStringLiteral("taskkill"),
                   {QStringLiteral("/im"), QFileInfo(destination).fileName(), QStringLiteral("/f")});
        tool.waitForStarted(30000);
        tool.waitForFinished(30000);
        QThread::msleep(100);
    }

    void showInFileManager(const QString &path) override
    {
        QProcess::startDetached(QStringLiteral("explorer.exe"), explorerArguments(path));
    }

    bool startDetached(const QString &program) override { return QProcess::startDetached(program, {}); }

    bool openWithDefaultHandler(const QString &path) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

} // namespace

std::unique_ptr<Platform> makeNativePlatform() { return std::make_unique<WindowsPlatform>(); }

QVector<bool> PlatformFiles::flushAllToDisk(const QVector<QFileDevice *> &files)
{
    QVector<bool> onDisk;
    for (QFileDevice *file : files) {
        bool flushed = file->flush();
        if (flushed) {
            // A second handle on the same file flushes the same cached content.
            const std::wstring path = nativePath(file->fileName());
            HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            flushed = handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
        }
        onDisk << flushed;
    }
    return onDisk;
}

qint64 PlatformFiles::freeSpace(const QString &folder)
{
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(nativePath(folder).c_str(), &available, nullptr, nullptr))
        return -1;
    return static_cast<qint64>(available.QuadPart);
}

bool PlatformFiles::processExists(qint64 pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}
