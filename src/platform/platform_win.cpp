#include "platform/platform.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <memory>
#include <string>

#include <io.h>
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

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
            return Replacement::ReadOnly;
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
        // The termination tool selects by image name only, which would also end an unrelated
        // program of the same name elsewhere on the machine. Only the processes whose program file
        // is the destination itself are handed to it, each by its process id.
        const QStringList ids = processesRunning(destination);
        if (ids.isEmpty())
            return;
        QStringList arguments;
        for (const QString &id : ids)
            arguments << QStringLiteral("/pid") << id;
        arguments << QStringLiteral("/f");
        QProcess tool;
        tool.start(QStringLiteral("taskkill"), arguments);
        tool.waitForStarted(30000);
        tool.waitForFinished(30000);
        QThread::msleep(100);
    }

    bool showInFileManager(const QString &path) override
    {
        const FileManagerCommand command = fileManagerCommand(path);
        return QProcess::startDetached(command.program, command.arguments);
    }

    bool startDetached(const QString &program) override { return QProcess::startDetached(program, {}); }

    bool openWithDefaultHandler(const QString &path) override
    {
        // The shell's own handler, without the GUI toolkit: unattended runs have no platform plugin.
        const std::wstring file = nativePath(path);
        const std::wstring folder = nativePath(QFileInfo(path).absolutePath());
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, folder.c_str(), SW_SHOWNORMAL));
        return result > 32;
    }

private:
    // Ids of the processes whose program file is `destination`, compared as full paths the way the
    // file system compares them (without regard to case).
    static QStringList processesRunning(const QString &destination)
    {
        const QFileInfo target(destination);
        const QString wanted = QDir::toNativeSeparators(
            target.canonicalFilePath().isEmpty() ? target.absoluteFilePath() : target.canonicalFilePath());
        QStringList ids;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return ids;
        PROCESSENTRY32W entry;
        entry.dwSize = sizeof entry;
        const DWORD self = GetCurrentProcessId();
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ProcessID == self
                || QString::fromWCharArray(entry.szExeFile).compare(target.fileName(), Qt::CaseInsensitive) != 0)
                continue;
            HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
            if (!process)
                continue;
            wchar_t image[32768];
            DWORD length = sizeof image / sizeof image[0];
            if (QueryFullProcessImageNameW(process, 0, image, &length)) {
                const QFileInfo running(QString::fromWCharArray(image, int(length)));
                const QString path = QDir::toNativeSeparators(
                    running.canonicalFilePath().isEmpty() ? running.absoluteFilePath() : running.canonicalFilePath());
                if (path.compare(wanted, Qt::CaseInsensitive) == 0)
                    ids << QString::number(entry.th32ProcessID);
            }
            CloseHandle(process);
        }
        CloseHandle(snapshot);
        return ids;
    }
};

} // namespace

std::unique_ptr<Platform> makeNativePlatform() { return std::make_unique<WindowsPlatform>(); }

QVector<bool> PlatformFiles::flushAllToDisk(const QVector<QFileDevice *> &files)
{
    // Through each file's own handle: a file opened by name would be the wrong one for a QSaveFile,
    // whose name is that of the file it will replace.
    QVector<bool> onDisk;
    for (QFileDevice *file : files) {
        bool flushed = file->flush();
        if (flushed) {
            const int descriptor = file->handle();
            const auto handle = descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
            flushed = handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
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

void keepDiagnosticsOnStandardError()
{
    const DWORD kind = GetFileType(GetStdHandle(STD_ERROR_HANDLE));
    if ((kind == FILE_TYPE_DISK || kind == FILE_TYPE_PIPE) && !qEnvironmentVariableIsSet("QT_FORCE_STDERR_LOGGING"))
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
}

void writeErrorLine(const QString &line)
{
    std::fflush(stderr);
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle && GetConsoleMode(handle, &mode)) {
        const std::wstring text = (line + QLatin1Char('\n')).toStdWString();
        DWORD written = 0;
        WriteConsoleW(handle, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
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

PlatformFiles::FileLock PlatformFiles::lockFile(const QString &path, qintptr *handle)
{
    const std::wstring name = nativePath(path);
    // A link (any reparse point) is removed so that a file of the program's own takes its place;
    // a folder is left alone.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str())
                                                                          : DeleteFileW(name.c_str());
            if (!removed)
                return FileLock::NotAFile;
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return FileLock::NotAFile;
        }
    }
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? FileLock::Busy : FileLock::Failed;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return FileLock::NotAFile;
    }
    OVERLAPPED at = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? FileLock::Busy : FileLock::Failed;
    }
    *handle = reinterpret_cast<qintptr>(file);
    return FileLock::Taken;
}

void PlatformFiles::unlockFile(qintptr handle)
{
    if (handle != -1 && handle != 0)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}
