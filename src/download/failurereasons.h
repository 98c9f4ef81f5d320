#pragma once

#include <QString>

// The words a file that could not be put in place is reported with, the same wherever on its way it
// failed (the download queue, its install group, the token import), translated as the download
// queue's.
namespace FailureReasons {

QString noSpace();             // "no space left on the disk"
QString cannotWrite();         // "cannot write the file"
QString folderInTheWay();      // "a folder is in the way"
QString cannotWriteToFolder(); // "cannot write to the folder"
// A write that failed: no space when `room` (the folder's free bytes, -1 when unknown) is less than
// `needed`, otherwise the file could not be written.
QString writeFailed(qint64 room, qint64 needed);

} // namespace FailureReasons
