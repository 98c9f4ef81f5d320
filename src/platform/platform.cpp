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

QString longPathSpelling(const QString &path)
{
    QString native = path;
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QLatin1String verbatim("\\\\?\\"), device("\\\\.\\");
    if (native.startsWith(verbatim) || native.startsWith(device))
        return native;
    QString prefix, root, rest;
    if (native.size() >= 3 && native.at(0).isLetter() && native.at(1) == QLatin1Char(':') && native.at(2) == QLatin1Char('\\')) {
        prefix = verbatim;
        root = native.left(2);
        rest = native.mid(3);
    } else if (native.startsWith(QLatin1String("\\\\"))) {
        // Server and share are the root of a UNC path: nothing climbs above them.
        const QStringList parts = native.mid(2).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            return native;
        prefix = QStringLiteral("\\\\?\\UNC\\");
        root = parts[0] + QLatin1Char('\\') + parts[1];
        rest = parts.mid(2).join(QLatin1Char('\\'));
    } else {
        return native;
    }
    // The prefix turns off Windows' own clean-up of the path: "." and ".." would be taken as names.
    QStringList kept;
    for (const QString &part : rest.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept << part;
    }
    QString spelt = prefix + root;
    if (!kept.isEmpty() || prefix == verbatim)
        spelt += QLatin1Char('\\') + kept.join(QLatin1Char('\\'));
    return spelt;
}

FileManagerCommand fileManagerCommand(const QString &path)
{
#ifdef Q_OS_WIN
    return {systemToolPath(SystemFolder::Windows, QStringLiteral("explorer.exe")), explorerArguments(path)};
#else
    // Desktop file managers on Linux have no common "select this file" call; open the folder.
    const QFileInfo info(path);
    return {QStringLiteral("xdg-open"), {info.isDir() ? info.absoluteFilePath() : info.absolutePath()}};
#endif
}
