#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <memory>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

class LinuxPlatform : public Platform
{
public:
    void killProcessesByImageName(const QString &imageName) override
    {
        // What Windows calls the image name is the executable's file name. /proc/<pid>/exe names
        // it exactly (a process name in /proc/<pid>/comm is cut at 15 characters), and signalling
        // directly needs no tool and no shell.
        const QDir proc(QStringLiteral("/proc"));
        const qint64 self = QCoreApplication::applicationPid();
        for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric || pid == self)
                continue;
            const QString exe = QFileInfo(proc.filePath(entry + QStringLiteral("/exe"))).symLinkTarget();
            if (!exe.isEmpty() && QFileInfo(exe).fileName() == imageName)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        QThread::msleep(100);
    }

    void showInFileManager(const QString &path) override
    {
        // Desktop file managers on Linux have no common "select this file" call; open the folder.
        const QFileInfo info(path);
        openWithDefaultHandler(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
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
        return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
    }
};

} // namespace

std::unique_ptr<Platform> makeNativePlatform() { return std::make_unique<LinuxPlatform>(); }
