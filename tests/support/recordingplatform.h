#pragma once

#include "platform/platform.h"

#include <QStringList>

#include <functional>

// A platform layer that records each call as "<call> <argument>" and does nothing else, unless a
// test gives it a hook. Installed for its lifetime.
class RecordingPlatform : public Platform
{
public:
    RecordingPlatform() { Platform::setInstance(this); }
    ~RecordingPlatform() override { Platform::setInstance(nullptr); }

    void killProcessesByImageName(const QString &imageName) override
    {
        calls << QStringLiteral("kill ") + imageName;
        if (onKill)
            onKill(imageName);
    }
    void showInFileManager(const QString &path) override { calls << QStringLiteral("show ") + path; }
    bool startDetached(const QString &program) override
    {
        calls << QStringLiteral("start ") + program;
        return true;
    }
    bool openWithDefaultHandler(const QString &path) override
    {
        calls << QStringLiteral("open ") + path;
        return true;
    }

    QStringList calls;
    std::function<void(const QString &)> onKill;
};
