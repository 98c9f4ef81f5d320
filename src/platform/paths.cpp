#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringView>

namespace {

// Longest name of one folder or file that Windows file systems accept.
constexpr int maxComponentLength = 255;

bool isForbiddenCharacter(QChar c)
{
    const ushort u = c.unicode();
    if (u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f))
        return true;
    switch (u) {
    case ':': case '<': case '>': case '"': case '|': case '?': case '*':
        return true;
    default:
        return false;
    }
}

// Windows opens the device, not a file, for these names whatever follows the first dot; trailing
// spaces before the dot are ignored as well. The superscript digits count as digits there.
bool isReservedDeviceName(QStringView component)
{
    const int dot = component.indexOf(QLatin1Char('.'));
    QStringView stem = dot < 0 ? component : component.left(dot);
    while (!stem.isEmpty() && stem.back() == QLatin1Char(' '))
        stem.chop(1);
    const QString upper = stem.toString().toUpper();
    if (upper == QLatin1String("CON") || upper == QLatin1String("PRN") || upper == QLatin1String("AUX")
        || upper == QLatin1String("NUL") || upper == QLatin1String("CONIN$") || upper == QLatin1String("CONOUT$"))
        return true;
    if (upper.size() == 4 && (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT")))) {
        const QChar digit = upper.at(3);
        return (digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0x00b9)
               || digit == QChar(0x00b2) || digit == QChar(0x00b3);
    }
    return false;
}

// Windows file systems compare names without regard to case, so "c:/Base" holds "C:/base/x".
#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity fileNameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity fileNameCase = Qt::CaseSensitive;
#endif

} // namespace

ServerPathFault serverPathFault(const QString &relative)
{
    if (relative.isEmpty())
        return ServerPathFault::Empty;
    // Rooted ("\x", "/x"), UNC and device paths all begin with a separator; a drive ("C:x") is
    // a letter and a colon.
    const QChar first = relative.at(0);
    if (first == QLatin1Char('/') || first == QLatin1Char('\\'))
        return ServerPathFault::Absolute;
    if (relative.size() >= 2 && relative.at(1) == QLatin1Char(':') && first.unicode() < 0x80 && first.isLetter())
        return ServerPathFault::Absolute;
    // A refused name is remembered while the walk goes on, so that the shape of the path, which
    // says more, is the reason given when both are wrong.
    bool refusedName = false;
    const QChar last = relative.back();
    if (last == QLatin1Char('/') || last == QLatin1Char('\\'))
        refusedName = true;
    for (int i = 0; i < relative.size() && !refusedName; ++i) {
        const QChar c = relative.at(i);
        // Alternate data streams need a colon as well.
        if (isForbiddenCharacter(c))
            refusedName = true;
        // A lone half of a surrogate pair has no encoding as a file name: it would be written to the
        // disk as "?" and recorded under the name that was asked for, two names for one file.
        else if (c.isHighSurrogate() && i + 1 < relative.size() && relative.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            refusedName = true;
    }

    int depth = 0;
    int start = 0;
    const int size = relative.size();
    for (int i = 0; i <= size; ++i) {
        if (i < size && relative.at(i) != QLatin1Char('/') && relative.at(i) != QLatin1Char('\\'))
            continue;
        const QStringView component = QStringView(relative).mid(start, i - start);
        start = i + 1;
        if (component.isEmpty() || component == QLatin1String("."))
            continue;
        if (component == QLatin1String("..")) {
            if (--depth < 0)
                return ServerPathFault::LeavesBaseDir;
            continue;
        }
        const QChar end = component.back();
        if (component.size() > maxComponentLength || end == QLatin1Char('.') || end == QLatin1Char(' ')
            || isReservedDeviceName(component))
            refusedName = true;
        ++depth;
    }
    // "a/.." and "." name the base directory itself, which is no file of a package.
    if (depth == 0)
        return ServerPathFault::NamesBaseDir;
    return refusedName ? ServerPathFault::RefusedName : ServerPathFault::None;
}

bool isAcceptableServerPath(const QString &relative) { return serverPathFault(relative) == ServerPathFault::None; }

QString installPathKey(const QString &relative)
{
    QString portable = relative;
    portable.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(portable).toCaseFolded();
}

bool resolvesInsideBaseDir(const QString &canonicalBaseDir, const QString &path)
{
    if (canonicalBaseDir.isEmpty())
        return true;
    QString existing = QDir::cleanPath(path);
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists() || info.isSymLink())
            break;
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return false;
        existing.truncate(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    if (canonical.compare(canonicalBaseDir, fileNameCase) == 0)
        return true;
    const QString prefix = canonicalBaseDir.endsWith(QLatin1Char('/')) ? canonicalBaseDir : canonicalBaseDir + QLatin1Char('/');
    return canonical.startsWith(prefix, fileNameCase);
}

BaseDir::BaseDir(const QString &configured)
    : absolute(QDir::cleanPath(QDir(configured).absolutePath())),
      root(absolute.endsWith(QLatin1Char('/')) ? absolute : absolute + QLatin1Char('/')),
      canonical(QFileInfo(absolute).canonicalFilePath())
{
}

QString BaseDir::joinBelow(const QString &relative) const
{
    if (root.isEmpty() || !isAcceptableServerPath(relative))
        return QString();
    QString portable = relative;
    portable.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString joined = QDir::cleanPath(root + portable);
    if (!joined.startsWith(root) || joined.size() <= root.size())
        return QString();
    return joined;
}

bool BaseDir::holds(const QString &path) const
{
    if (absolute.isEmpty())
        return false;
    if (!canonical.isEmpty() && resolvesInsideBaseDir(canonical, path))
        return true;
    // Nothing is kept from this second look, so that one object can be read from several threads.
    const QString current = QFileInfo(absolute).canonicalFilePath();
    if (current.isEmpty())
        return true;
    return current != canonical && resolvesInsideBaseDir(current, path);
}

QString BaseDir::join(const QString &relative) const
{
    const QString joined = joinBelow(relative);
    if (joined.isEmpty() || !holds(joined))
        return QString();
    return joined;
}

QString joinInsideBaseDir(const QString &baseDir, const QString &relative)
{
    return BaseDir(baseDir).join(relative);
}
