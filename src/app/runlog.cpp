#include "app/runlog.h"

#include "ask/console.h"
#include "download/installjob.h"
#include "local/localpackage.h"
#include "platform/ownfile.h"

#include <QDateTime>
#include <QDir>

bool RunLog::open(const QString &path)
{
    QString reason;
    switch (OwnFile::kindOf(path)) {
    case OwnFile::Kind::Link: reason = tr("it is a symbolic link"); break;
    case OwnFile::Kind::Other: reason = tr("it is not a regular file"); break;
    case OwnFile::Kind::Missing:
    case OwnFile::Kind::Regular:
        // Looked at again as it is opened: something put in its place meanwhile is not written either.
        if (!OwnFile::openForAppending(file, path, &reason) && reason.isEmpty())
            reason = tr("it is not a regular file");
        break;
    }
    if (!reason.isEmpty()) {
        Console::printLine(tr("The log %1 cannot be written (%2); the run goes on without it")
                               .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    return true;
}

QString RunLog::now()
{
    const QDateTime local = QDateTime::currentDateTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

void RunLog::write(const QString &text)
{
    if (!file.isOpen())
        return;
    file.write((now() + QLatin1Char(' ') + Console::terminalSafe(Console::oneLine(text))).toUtf8() + '\n');
    // Each line reaches the file at once: a run that is ended leaves its log up to that moment.
    file.flush();
}

void RunLog::request(const RequestLog::Entry &entry)
{
    QString status = entry.status > 0 ? QString::number(entry.status) : QStringLiteral("-");
    if (!entry.failure.isEmpty())
        status += QStringLiteral(" (%1)").arg(entry.failure);
    write(QStringLiteral("request %1 %2 %3 %4 bytes %5 ms")
              .arg(entry.method, entry.url.toString(QUrl::FullyEncoded), status)
              .arg(entry.bytes)
              .arg(entry.milliseconds));
}

void RunLog::answered(const Prompt &prompt, Prompt::Button answer)
{
    QStringList lines = Prompts::unattendedLines(prompt, answer);
    const QString first = lines.takeFirst();
    for (QString &item : lines)
        item = item.trimmed();
    // A notice has OK alone; anything else was a choice.
    const bool question = prompt.buttons != Prompt::Ok;
    write((question ? QStringLiteral("question ") : QStringLiteral("notice ")) + first
          + (lines.isEmpty() ? QString() : QStringLiteral(": ") + lines.join(QStringLiteral("; "))));
}

void RunLog::watch(InstallJob &job)
{
    if (!file.isOpen())
        return;
    QObject::connect(&job, &InstallJob::fileInPlace, &job,
                     [this](LocalFile *placed) { write(QStringLiteral("placed %1").arg(placed->path)); });
    QObject::connect(&job, &InstallJob::fileFailed, &job, [this](LocalFile *failed, const QString &reason) {
        write(QStringLiteral("not placed %1: %2").arg(failed->path, reason));
    });
}
