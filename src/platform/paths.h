#pragma once

#include <QString>

// Whether a path that came from the server may name a file under the base directory. The program's
// users are on Windows, so a path is judged by Windows rules on every platform, which keeps a
// catalogue that would misbehave there from passing here: "\" separates like "/"; absolute, rooted,
// drive-qualified ("C:x"), UNC ("\\host\share") and device ("\\?\", "\\.\") paths are refused, as
// are reserved device names (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with or without
// an extension, in any case), components ending in a dot or a space, ":" anywhere (alternate data
// streams), the characters Windows forbids in names (< > " | ? *), control characters, half of a
// surrogate pair without its other half (no file system can store it as it is), components
// longer than 255 characters, a ".." that climbs above the start, and anything that names the base
// directory itself or ends in a separator.
bool isAcceptableServerPath(const QString &relative);

// Why isAcceptableServerPath refuses a path, for a refusal that names the reason (the repository
// tool's): the shape of the path first (empty, absolute, climbing out, naming the base directory
// itself), then any name in it that Windows cannot hold.
enum class ServerPathFault { None, Empty, Absolute, LeavesBaseDir, NamesBaseDir, RefusedName };
ServerPathFault serverPathFault(const QString &relative);

// The name under which Windows finds an install path: "\\" separates like "/", "." and empty
// components vanish, ".." takes the component before it away, and letter case does not matter. Two
// paths of one key are one file on the users' disks, whatever system a test runs on; the
// repository tool refuses a manifest by the same key.
QString installPathKey(const QString &relative);

// The folder that every path from the server is joined onto, made once from the configured path.
// It keeps that path absolute and clean (a relative one is taken against the working folder of the
// moment it is made) and its canonical form, so a join does not resolve the base directory's own
// links again. The canonical form is only a shortcut: where it cannot answer (the folder did not
// exist yet when the object was made) or says no (the folder may since have been replaced by one
// reached through a link moved elsewhere), the folder is resolved again as it is now. A path that
// leads into the folder as it was when named is still taken as inside: that folder was the base
// directory of this run. A default-made object names no folder and refuses every join.
class BaseDir
{
public:
    BaseDir() = default;
    explicit BaseDir(const QString &configured);

    // Absolute and clean, without a trailing separator (except for a root).
    const QString &path() const { return absolute; }

    // `relative` (a path the server named) joined under this folder, or the empty string when it is
    // refused: by isAcceptableServerPath, by ".." leading out, or because the part of the joined
    // path that already exists resolves, through symbolic links, outside this folder. The result
    // is not resolved: it is path(), "/", and the cleaned path, with "\" turned into "/".
    QString join(const QString &relative) const;
    // The same join with the textual checks alone (no look at the disk).
    QString joinBelow(const QString &relative) const;
    // Whether the deepest existing part of `path` resolves inside this folder (resolvesInsideBaseDir).
    // A folder that does not exist yet holds everything below it.
    bool holds(const QString &path) const;

private:
    QString absolute;
    QString root;      // absolute with one trailing "/"
    QString canonical; // empty when the folder did not exist as the object was made
};

// Joins a path that came from the server to the base directory, or returns the empty string when
// isAcceptableServerPath refuses it or when the part of the joined path that already exists resolves,
// through symbolic links, to somewhere outside the base directory: the server decides which file is
// meant, never where it lies. "\" in the path becomes "/", so a file lands in the same folder on
// every platform. The result is not resolved: it is the base directory, "/", and the cleaned path.
// The same as BaseDir(baseDir).join(relative), for a caller that joins once.
QString joinInsideBaseDir(const QString &baseDir, const QString &relative);

// The same link check on its own: whether the deepest existing part of `path` (the path itself when
// it exists, or its nearest existing ancestor) resolves inside `canonicalBaseDir`, which must
// already be canonical. A dangling link counts as outside, since nothing tells where it would lead.
// A base directory that does not exist yet contains everything below it.
bool resolvesInsideBaseDir(const QString &canonicalBaseDir, const QString &path);
