#pragma once

#include <QString>

// Joins a path that came from the server to the base directory, or returns the empty string when
// it is absolute or its cleaned form leaves the base directory: the server decides which file is
// meant, never where it lies.
QString joinInsideBaseDir(const QString &baseDir, const QString &relative);
