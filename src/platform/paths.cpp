#include "platform/paths.h"

#include <QDir>

QString joinInsideBaseDir(const QString &baseDir, const QString &relative)
{
    if (relative.isEmpty() || QDir::isAbsolutePath(relative))
        return QString();
    QString root = QDir::cleanPath(QDir(baseDir).absolutePath());
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    const QString joined = QDir::cleanPath(root + relative);
    if (!joined.startsWith(root) || joined.size() <= root.size())
        return QString();
    return joined;
}
