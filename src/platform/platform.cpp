/*
 * Picks the Platform object that calls go to, an installed override or else the built-in one, and
 * builds the command that shows a path in the file manager.
 */
#include "platform/platform.h"

#include <QDir>
#include <memory>
#include <QFileInfo>

std::unique_ptr<Platform> makeNativePlatform();

namespace {
Platform *overridden = nullptr;
}

Platform &Platform::native()
{
    // Made on the first call and kept until the program exits.
    static std::unique_ptr<Platform> builtIn = makeNativePlatform();
    return *builtIn;
}

// The override is looked up on every call, so setInstance takes effect at the next one.
Platform &Platform::instance() { return overridden ? *overridden : native(); }

void Platform::setInstance(Platform *platform) { overridden = platform; }

QStringList explorerArguments(const QString &path)
{
    const QFileInfo info(path);
    QStringList arguments;
    if (!info.isDir())
        arguments << QStringLiteral("/select,");
    arguments << QDir::toNativeSeparators(info.canonicalFilePath());
    return arguments;
}

FileManagerCommand fileManagerCommand(const QString &path)
{
#ifdef Q_OS_WIN
    return {QStringLiteral("explorer.exe"), explorerArguments(path)};
#else
    // Desktop file managers on Linux have no common "select this file" call; open the folder.
    const QFileInfo info(path);
    return {QStringLiteral("xdg-open"), {info.isDir() ? info.absoluteFilePath() : info.absolutePath()}};
#endif
}
