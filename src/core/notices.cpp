#include "core/notices.h"

// The texts keep the translation context of the check, where they were first shown.

#include <QCoreApplication>
#include <QDir>

namespace {

Questions::Notice warning(const QString &title, const QString &text, const QString &informativeText = QString())
{
    Questions::Notice notice;
    notice.kind = Questions::Notice::Warning;
    notice.title = title;
    notice.text = text;
    notice.informativeText = informativeText;
    return notice;
}

} // namespace

Questions::Notice fetchFailedNotice(const QString &reason, const QString &serverUrl, const QString &networkDetail)
{
    // The cause and the server it came from: "network error" alone does not tell a person whether
    // the server is down, the address wrong or the token refused.
    QString cause = QCoreApplication::translate("UpdateCheck", "Server: %1").arg(serverUrl);
    if (!networkDetail.isEmpty())
        cause += QLatin1Char('\n') + networkDetail;
    return warning(QCoreApplication::translate("UpdateCheck", "Check Update Failed"), reason, cause);
}

Questions::Notice checkIncompleteNotice(const QStringList &stopped)
{
    Questions::Notice notice = warning(QString(), QCoreApplication::translate("UpdateCheck", "The check could not put everything in place"));
    notice.items = stopped;
    return notice;
}

Questions::Notice recordFailedNotice(const QString &databasePath, const QString &error)
{
    // The files are in place but the store could not say so (another copy of the program holding
    // it for longer than the busy time-out, a full disk): without this the run would only fail.
    return warning(QCoreApplication::translate("UpdateCheck", "Failed to record packages"),
                   QCoreApplication::translate("UpdateCheck", "The local database %1 did not record the download: %2").arg(QDir::toNativeSeparators(databasePath), error));
}

