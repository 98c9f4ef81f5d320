#pragma once

#include "platform/platform.h"

#include <QHash>
#include <QStringList>

#include <functional>

// A platform layer that records each call as "<call> <argument>" and does nothing else, unless a
// test gives it a hook. Files are still put in place by the real platform unless `onReplace` says
// otherwise. Installed for its lifetime.
class RecordingPlatform : public Platform
{
public:
    RecordingPlatform() { Platform::setInstance(this); }
    ~RecordingPlatform() override { Platform::setInstance(nullptr); }

    Replacement replaceFile(const QString &from, const QString &to) override
    {
        if (onReplace)
            return onReplace(from, to);
        return Platform::native().replaceFile(from, to);
    }
    QList<HoldingProgram> programsHolding(const QString &destination) override
    {
        calls << QStringLiteral("holders ") + destination;
        return holders;
    }
    void endPrograms(const QString &destination, const QList<qint64> &ids) override
    {
        QStringList listed;
        for (qint64 id : ids)
            listed << QString::number(id);
        calls << QStringLiteral("end ") + destination + (listed.isEmpty() ? QString() : QStringLiteral(" ") + listed.join(','));
        if (onEnd)
            onEnd(destination);
    }
    bool showInFileManager(const QString &path) override
    {
        calls << QStringLiteral("show ") + path;
        return shows;
    }
    bool startDetached(const QString &program) override
    {
        calls << QStringLiteral("start ") + program;
        return starts;
    }
    bool openWithDefaultHandler(const QString &path) override
    {
        calls << QStringLiteral("open ") + path;
        return opens;
    }

    QString signerOf(const QString &path) override { return signers.value(path); }

    QStringList calls;
    // What programsHolding reports for any destination.
    QList<HoldingProgram> holders{{4242, QStringLiteral("holder.exe")}};
    // Who signed which file; unsigned where none is given.
    QHash<QString, QString> signers;
    // What openWithDefaultHandler reports: false plays a desktop without a handler for the file.
    bool opens = true;
    // What startDetached reports: false plays a program that could not be started.
    bool starts = true;
    // What showInFileManager reports: false plays a desktop whose file manager cannot be started.
    bool shows = true;
    std::function<void(const QString &)> onEnd;
    std::function<Replacement(const QString &, const QString &)> onReplace;
};
