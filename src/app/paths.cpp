/*
 * Resolves a relative path against a base directory and returns an empty string unless the result
 * lies strictly below it.
 */
#include "app/paths.h"

#include <QDir>

QString joinInsideBaseDir(const QString &baseDir, const QString &relative)
{
    if (relative.isEmpty() || QDir::isAbsolutePath(relative))
        return QString();
    const QString root = QDir::cleanPath(QDir(baseDir).absolutePath());
    const QString joined = QDir::cleanPath(QDir(root).filePath(relative));
    // A root of "/" already ends in a slash, and "/x" does not start with "//", so the second test
    // accepts it.
    if (!joined.startsWith(root + QLatin1Char('/')) && !(root.endsWith(QLatin1Char('/')) && joined.startsWith(root)))
        return QString();
    if (joined == root)
        return QString();
    return joined;
}
