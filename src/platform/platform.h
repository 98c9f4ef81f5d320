#pragma once

#include <QList>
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

    // A running program that keeps a file from being replaced.
    struct HoldingProgram {
        qint64 id = 0;
        QString name; // its program file's name, as a person knows it ("tool.exe")
    };
    // The running programs that hold `destination`: on Windows every process the Restart Manager
    // names for it, and every process that runs it or has it loaded as a module (a DLL); on Linux
    // only a process whose program file is `destination` itself (renaming over a file never waits
    // for anyone else). Never a program that merely has the same name.
    virtual QList<HoldingProgram> programsHolding(const QString &destination) = 0;

    // Ends the processes `ids`, found holding `destination` by programsHolding, and waits for
    // that; a process that no longer holds it (its id taken by another program since) is left
    // alone. On Windows through taskkill /PID (up to 30000 ms to start it and 30000 ms for it to
    // finish), then 100 ms more.
    virtual void endPrograms(const QString &destination, const QList<qint64> &ids) = 0;

    // Shows a file (selected in its folder) or a folder in the desktop's file manager; false when the
    // file manager could not be started.
    virtual bool showInFileManager(const QString &path) = 0;

    // Starts a program as a detached process with no arguments; the path is taken whole.
    virtual bool startDetached(const QString &program) = 0;

    // Opens a local file with the desktop's default handler for it.
    virtual bool openWithDefaultHandler(const QString &path) = 0;

    // Who signed the program file at `path`: the publisher named by its valid code signature, or
    // the empty string when it has none, or none that the system trusts and that covers the file
    // as it is. Windows only (Authenticode); elsewhere always empty.
    virtual QString signerOf(const QString &path) = 0;

    static Platform &instance();
    // The built-in implementation, whatever instance is installed (fakes pass calls on to it).
    static Platform &native();
    // Replaces the process-wide instance (not owned); nullptr restores the built-in one.
    static void setInstance(Platform *platform);
};

// File-system calls of the download queue that Qt does not offer. Tests do not replace them.
namespace PlatformFiles {
// Forces the written content of several open files to the disk, at about the cost of one where the
// system allows it; for each file in order, whether its content is now on the disk.
QVector<bool> flushAllToDisk(const QVector<QFileDevice *> &files);
// Starts writing `size` bytes of `file` from `offset` to the disk, without waiting for it, so that a
// later flushAllToDisk waits for little. Nothing where the system offers no such call (Windows,
// which writes a file's cached pages out by itself).
void startWriteBack(QFileDevice *file, qint64 offset, qint64 size);
// Bytes the current user may still write in `folder`, or -1 when unknown. Not QStorageInfo, which
// reads the system's mount table at every use (49 µs a call here against 1.2 µs for statvfs): the
// download queue asks once per folder it writes into.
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

// Makes Qt's diagnostic lines (qDebug, qWarning) go to standard error when that leads to a file or a pipe. A
// Windows program without a console otherwise hands them to the debugger, so a script that runs the
// program unattended would never see, say, why a server's certificate was refused. Call before the
// first line is logged.
void keepDiagnosticsOnStandardError();

// Writes one line of the program's own output to standard error, whole: a Windows console gets it
// as Unicode, a file or pipe on Windows as UTF-8 (the ANSI code page would turn every character
// outside it, a Chinese text on a Western system, into '?'), elsewhere in the locale's encoding.
void writeErrorLine(const QString &line);
// The same for standard output, where the program's results for scripts go (a listing, a report).
void writeOutputLine(const QString &line);

// The command line as the person typed it. On Windows the wide one: a program's `argv` holds the
// ANSI code page, in which a folder named in Chinese on a Western system, or with an umlaut on a
// Chinese one, arrives as question marks.
QStringList commandLineArguments(int argc, char *argv[]);

// The folder of this program's file, known before any application object exists (the application's
// own answer needs one).
QString executableFolder();

// Sets up how this process loads code and talks to a console, before anything else runs. On Windows:
// libraries are looked up in the system folder only (never the program's own folder, which is the
// default base directory where packages land, nor the current folder); OpenSSL reads no
// configuration file; requests go through the proxy the system is set up with; and the window
// program, which has no console of its own, prints to the console it was started from, if any.
// Nothing elsewhere.
void prepareProcess();

// `path` spelt so that Windows takes it whole beyond 260 characters: an absolute drive path gets
// the prefix \\?\, a UNC path \\?\UNC\, with backslashes and no "." or ".." left; anything else
// (relative, already prefixed, a device path) is returned with native separators only.
QString longPathSpelling(const QString &path);

// The full path of a tool that comes with Windows, in the system folder ("taskkill.exe") or the
// Windows folder ("explorer.exe"). A tool is never started by its bare name: Windows would look for
// it in the program's own folder first, where a package may have put a file of that name.
enum class SystemFolder { System, Windows };
QString systemToolPath(SystemFolder folder, const QString &fileName);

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
