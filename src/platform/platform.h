#pragma once

#include <QString>
#include <QStringList>

// The few calls that differ between Windows and Linux. Production uses the implementation chosen at
// build time; tests install a recording fake with setInstance.
class Platform
{
public:
    virtual ~Platform() = default;

    // Force-ends every process whose executable file name equals imageName exactly, and waits for
    // the termination tool: up to 30000 ms to start, 30000 ms to finish, then 100 ms more.
    virtual void killProcessesByImageName(const QString &imageName) = 0;

    // Shows a file (selected in its folder) or a folder in the desktop's file manager.
    virtual void showInFileManager(const QString &path) = 0;

    // Starts a program as a detached process with no arguments; the path is taken whole.
    virtual bool startDetached(const QString &program) = 0;

    // Opens a local file with the desktop's default handler for it.
    virtual bool openWithDefaultHandler(const QString &path) = 0;

    static Platform &instance();
    // Replaces the process-wide instance (not owned); nullptr restores the built-in one.
    static void setInstance(Platform *platform);
};

// The arguments that Windows Explorer needs to show `path`: "/select," and the canonical native
// path for a file, only the canonical native path for a folder.
QStringList explorerArguments(const QString &path);
