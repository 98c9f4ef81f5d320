#pragma once

#include "ask/questions.h"

#include <QString>
#include <QStringList>

// The notices the window and the checks give alike, built once.

// A catalogue fetch that failed for `reason`: titled "Check Update Failed", with the server it was
// sent to and the network's own words (`networkDetail`, may be empty) below.
Questions::Notice fetchFailedNotice(const QString &reason, const QString &serverUrl, const QString &networkDetail);

// The end of a check that did not put everything in place: `stopped` names each package or file
// that stopped it, with the reason.
Questions::Notice checkIncompleteNotice(const QStringList &stopped);

// A download whose files are in place but which the store at `databasePath` did not record, for
// `error`.
Questions::Notice recordFailedNotice(const QString &databasePath, const QString &error);
