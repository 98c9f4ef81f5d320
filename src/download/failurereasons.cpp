#include "download/failurereasons.h"

#include <QCoreApplication>

namespace FailureReasons {

QString noSpace() { return QCoreApplication::translate("DownloadManager", "no space left on the disk"); }

QString cannotWrite() { return QCoreApplication::translate("DownloadManager", "cannot write the file"); }

QString folderInTheWay() { return QCoreApplication::translate("DownloadManager", "a folder is in the way"); }

QString cannotWriteToFolder() { return QCoreApplication::translate("DownloadManager", "cannot write to the folder"); }

QString writeFailed(qint64 room, qint64 needed) { return room >= 0 && room < needed ? noSpace() : cannotWrite(); }

} // namespace FailureReasons
