#include "core/notices.h"

#include <QCoreApplication>
#include <QDir>

// The texts keep the translation context of the check, where they were first shown.

Questions::Notice fetchFailedNotice(const QString &reason, const QString &serverUrl, const QString &networkDetail)
{
    // The cause and the server it came from: "network error" alone does not tell a person whether
    // the server is down, the address wrong or the token refused.
    QString cause = QCoreApplication::translate("UpdateCheck", "Server: %1").arg(serverUrl);
    if (!networkDetail.isEmpty())
        cause += QLatin1Char('\n') + networkDetail;
    return Questions::Notice::warning(QCoreApplication::translate("UpdateCheck", "Check Update Failed"), reason, cause);
}

Questions::Notice checkIncompleteNotice(const QStringList &stopped)
{
    Questions::Notice notice = Questions::Notice::warning(
        QString(), QCoreApplication::translate("UpdateCheck", "The check could not put everything in place"));
    notice.items = stopped;
    return notice;
}

Questions::Notice recordFailedNotice(const QString &databasePath, const QString &error)
{
    // The files are in place but the store could not say so (another copy of the program holding
    // it for longer than the busy time-out, a full disk): without this the run would only fail.
    return Questions::Notice::warning(
        QCoreApplication::translate("UpdateCheck", "Failed to record packages"),
        QCoreApplication::translate("UpdateCheck", "The local database %1 did not record the download: %2")
            .arg(QDir::toNativeSeparators(databasePath), error));
}

