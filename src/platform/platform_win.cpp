#include "platform/platform.h"

#include <QDesktopServices>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <memory>

namespace {

class WindowsPlatform : public Platform
{
public:
    void killProcessesByImageName(const QString &imageName) override
    {
        QProcess tool;
        tool.start(QStringLiteral("taskkill"), {QStringLiteral("/im"), imageName, QStringLiteral("/f")});
        tool.waitForStarted(30000);
        tool.waitForFinished(30000);
        QThread::msleep(100);
    }

    void showInFileManager(const QString &path) override
    {
        QProcess::startDetached(QStringLiteral("explorer.exe"), explorerArguments(path));
    }

    bool startDetached(const QString &program) override { return QProcess::startDetached(program, {}); }

    bool openWithDefaultHandler(const QString &path) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

} // namespace

std::unique_ptr<Platform> makeNativePlatform() { return std::make_unique<WindowsPlatform>(); }
