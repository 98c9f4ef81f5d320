#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class QFileDevice;

// The few calls that differ between Windows and Linux. Production uses the implementation chosen at
// build time; tests install a recording fake with setInstance.
class Platform
{
public:
    virtual ~Platform() = default;

    // How putting a file in place ended. Busy is the one failure that ending a program can mend:
    // on Windows a running program locks its own file. ReadOnly: Windows does not replace a file
    // marked read-only.
    enum class Replacement { Done, Busy, FolderInTheWay, NotWritable, ReadOnly, NoSpace, Failed };

    // Renames `from` over `to` in one step: at every moment `to` is either the old file or the new
    // one. Both lie in the same folder.
    virtual Replacement replaceFile(const QString &from, const QString &to) = 0;

    // Ends the processes that keep `destination` from being replaced, and waits for that. Only
    // processes whose own program file is `destination` are candidates, ended by their ids (on
    // Windows up to 30000 ms to start the termination tool and 30000 ms for it to finish, then
    // 100 ms more).
    virtual void endProcessesHoldingFile(const QString &destination) = 0;

    // Shows a file (selected in its folder) or a folder in the desktop's file manager; false when the
    // file manager could not be started.
    virtual bool showInFileManager(const QString &path) = 0;

    // Starts a program as a detached process with no arguments; the path is taken whole.
    virtual bool startDetached(const QString &program) = 0;

    // Opens a local file with the desktop's default handler for it.
    virtual bool openWithDefaultHandler(const QString &path) = 0;

    static Platform &instance();
    // The built-in implementation, whatever instance is installed (fakes pass calls on to it).
    static Platform &native();
    // Replaces the process-wide instance (not owned); nullptr restores the built-in one.
    static void setInstance(Platform *platform);
};

// File-system calls of the download queue that the toolkit does not offer. Tests do not replace them.
namespace PlatformFiles {
// Forces the written content of several open files to the disk, at about the cost of one where the
// system allows it; for each file in order, whether its content is now on the disk.
QVector<bool> flushAllToDisk(const QVector<QFileDevice *> &files);
// Bytes the current user may still write in `folder`, or -1 when unknown.
qint64 freeSpace(const QString &folder);
// Whether a process with this id exists (used to tell an abandoned temporary file from one that a
// running program is still writing).
bool processExists(qint64 pid);

// An exclusive lock that the system lets go when the process ends, however it ends (killed, or the
// computer stopped), so a run that died never leaves one behind, and a process id used again by
// another program means nothing to it. Taken on the regular file at `path`, made when missing; a
// link in its place is replaced by such a file, never followed.
enum class FileLock { Taken, Busy, NotAFile, Failed };
// Tries once, without waiting; on Taken, `handle` holds the lock until unlockFile.
FileLock lockFile(const QString &path, qintptr *handle);
void unlockFile(qintptr handle);
} // namespace PlatformFiles

// Makes the toolkit's diagnostic lines go to standard error when that leads to a file or a pipe. A
// Windows program without a console otherwise hands them to the debugger, so a script that runs the
// program unattended would never see, say, why a server's certificate was refused. Call before the
// first line is logged.
void keepDiagnosticsOnStandardError();

// Writes one line of the program's own output to standard error, whole: a Windows console gets it
// as Unicode, a file or pipe on Windows as UTF-8 (the ANSI code page would turn every character
// outside it, a Chinese text on a Western system, into '?'), elsewhere in the locale's encoding.
void writeErrorLine(const QString &line);

// How the desktop's file manager is asked to show a path: Windows Explorer with explorerArguments;
// elsewhere the folder (a file's own folder) through the desktop's opener.
struct FileManagerCommand
{
    QString program;
    QStringList arguments;
};
FileManagerCommand fileManagerCommand(const QString &path);

// The arguments that Windows Explorer needs to show `path`: "/select," and the canonical native
// path for a file, only the canonical native path for a folder.
QStringList explorerArguments(const QString &path);
