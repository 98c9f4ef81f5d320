#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Runs the desktop's opener (xdg-open) and takes its word for the outcome: it exits with a
// failure when the desktop has no way to open the path ("no method available"), and counting only
// its start as success would report an installer opened that never was. An opener still running
// after a while has handed the path to a program that stays with it (the plain desktop fallback
// runs the handler itself): that counts as opened, and it is left running, beyond this program.
bool runOpener(const QString &program, const QStringList &arguments)
{
    constexpr int answerMs = 10000;
    auto *opener = new QProcess;
    opener->setProgram(program);
    opener->setArguments(arguments);
    // Its own complaints are not the program's lines, and a pipe nobody reads would stall it.
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    opener->start();
    if (!opener->waitForStarted()) {
        delete opener;
        return false;
    }
    if (!opener->waitForFinished(answerMs)) {
        // Deleting it would end the handler; it goes once it has ended, or with the program.
        QObject::connect(opener, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), opener,
                         &QObject::deleteLater);
        return true;
    }
    const bool opened = opener->exitStatus() == QProcess::NormalExit && opener->exitCode() == 0;
    delete opener;
    return opened;
}

class LinuxPlatform : public Platform
{
public:
    Replacement replaceFile(const QString &from, const QString &to) override
    {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
            return Replacement::Done;
        switch (errno) {
        case ETXTBSY:
        case EBUSY:
            return Replacement::Busy;
        case EISDIR:
        case ENOTEMPTY:
        case EEXIST:
            return Replacement::FolderInTheWay;
        case EACCES:
        case EPERM:
        case EROFS:
            return Replacement::NotWritable;
        case ENOSPC:
        case EDQUOT:
            return Replacement::NoSpace;
        default:
            return Replacement::Failed;
        }
    }

    QList<HoldingProgram> programsHolding(const QString &destination) override
    {
        // Renaming over a file never waits for the programs that run it, so the only process that
        // can be in the way is one running that very file: compare full canonical paths, never
        // bare names, so that an unrelated program of the same name is left alone.
        QList<HoldingProgram> holders;
        const QString target = QFileInfo(destination).canonicalFilePath();
        if (target.isEmpty())
            return holders;
        const QDir proc(QStringLiteral("/proc"));
        const qint64 self = QCoreApplication::applicationPid();
        for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric || pid == self)
                continue;
            if (runs(pid, target))
                holders.append({pid, QFileInfo(target).fileName()});
        }
        return holders;
    }

    void endPrograms(const QString &destination, const QList<qint64> &ids) override
    {
        const QString target = QFileInfo(destination).canonicalFilePath();
        if (target.isEmpty())
            return;
        for (qint64 pid : ids) {
            // Through a descriptor of the process checked to run the file: an id taken by another
            // program since it was listed is never signalled.
            const int process = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
            if (process < 0)
                continue;
            if (runs(pid, target))
                ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
            ::close(process);
        }
        QThread::msleep(100);
    }

    bool showInFileManager(const QString &path) override
    {
        const FileManagerCommand command = fileManagerCommand(path);
        return runOpener(command.program, command.arguments);
    }

    bool startDetached(const QString &program) override
    {
        // Package files arrive without permission bits (on Windows a program needs none); the file
        // a package names as its program is meant to run, so let whoever may read it run it.
        QFile file(program);
        const QFile::Permissions readable = file.permissions();
        QFile::Permissions runnable = readable;
        if (readable & QFile::ReadOwner)
            runnable |= QFile::ExeOwner | QFile::ExeUser;
        if (readable & QFile::ReadGroup)
            runnable |= QFile::ExeGroup;
        if (readable & QFile::ReadOther)
            runnable |= QFile::ExeOther;
        if (file.exists() && runnable != readable)
            file.setPermissions(runnable);
        return QProcess::startDetached(program, {});
    }

    bool openWithDefaultHandler(const QString &path) override
    {
        // xdg-open is the desktop's own choice of handler, whichever platform plugin the program
        // runs on (headless runs have no desktop services of their own).
        return runOpener(QStringLiteral("xdg-open"), {path});
    }

    QString signerOf(const QString &) override { return QString(); }

private:
    static bool runs(qint64 pid, const QString &canonicalTarget)
    {
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        return !exe.isEmpty() && QFileInfo(exe).canonicalFilePath() == canonicalTarget;
    }
};

} // namespace

std::unique_ptr<Platform> makeNativePlatform() { return std::make_unique<LinuxPlatform>(); }

QVector<bool> PlatformFiles::flushAllToDisk(const QVector<QFileDevice *> &files)
{
    // fdatasync pays a journal commit and a cache flush per file; one syncfs per file system pays
    // them once for the whole group. syncfs reports any write-back error on that file system since
    // the descriptor it is given was opened, and the group's first file was opened before any of
    // the group's content was written. Only after a failure is each file tried on its own, to
    // learn which of them are not on the disk.
    QVector<bool> onDisk(files.size(), false);
    std::vector<std::pair<dev_t, std::vector<int>>> byDevice;
    for (int i = 0; i < files.size(); ++i) {
        struct stat info;
        if (!files[i]->flush() || ::fstat(files[i]->handle(), &info) != 0)
            continue;
        auto group = std::find_if(byDevice.begin(), byDevice.end(), [&](const auto &g) { return g.first == info.st_dev; });
        if (group == byDevice.end())
            group = byDevice.insert(byDevice.end(), {info.st_dev, {}});
        group->second.push_back(i);
    }
    for (const auto &group : byDevice) {
        const bool all = ::syncfs(files[group.second.front()]->handle()) == 0;
        for (int i : group.second)
            onDisk[i] = all || ::fdatasync(files[i]->handle()) == 0;
    }
    return onDisk;
}

void PlatformFiles::startWriteBack(QFileDevice *file, qint64 offset, qint64 size)
{
    // A hint: a failure changes nothing, the flush to the disk still decides.
    ::sync_file_range(file->handle(), offset, size, SYNC_FILE_RANGE_WRITE);
}

qint64 PlatformFiles::freeSpace(const QString &folder)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

QString systemToolPath(SystemFolder, const QString &) { return QString(); }

QStringList commandLineArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void prepareProcess() {}

QString executableFolder() { return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath(); }

// Qt's message handler already writes to standard error here.
void keepDiagnosticsOnStandardError() {}

namespace {
void writeLine(const QString &line, std::FILE *stream)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

void writeErrorLine(const QString &line) { writeLine(line, stderr); }

void writeOutputLine(const QString &line) { writeLine(line, stdout); }

bool PlatformFiles::processExists(qint64 pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

PlatformFiles::FileLock PlatformFiles::lockFile(const QString &path, qintptr *handle)
{
    const QByteArray name = QFile::encodeName(path);
    // A pipe or a device is not opened at all (that could wait, or act on the device); a link is
    // removed so that a file of the program's own takes its place.
    struct stat before;
    if (::lstat(name.constData(), &before) == 0) {
        if (S_ISLNK(before.st_mode)) {
            if (::unlink(name.constData()) != 0 && errno != ENOENT)
                return FileLock::NotAFile;
        } else if (!S_ISREG(before.st_mode)) {
            return FileLock::NotAFile;
        }
    }
    int descriptor = -1;
    do
        descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return errno == ELOOP ? FileLock::NotAFile : FileLock::Failed;
    struct stat opened;
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        return FileLock::NotAFile;
    }
    int result = -1;
    do
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(descriptor);
        return busy ? FileLock::Busy : FileLock::Failed;
    }
    *handle = descriptor;
    return FileLock::Taken;
}

void PlatformFiles::unlockFile(qintptr handle)
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}
