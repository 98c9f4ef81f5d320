#include "platform/platform.h"

#include <QDir>
#include <memory>
#include <QFileInfo>

std::unique_ptr<Platform> makeNativePlatform();

namespace {
Platform *overridden = nullptr;
}

Platform &Platform::instance()
{
    if (overridden)
        return *overridden;
    static std::unique_ptr<Platform> native = makeNativePlatform();
    return *native;
}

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
