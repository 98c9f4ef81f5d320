#pragma once

#include "local/localpackage.h"

class Session;

// What the uninstaller asks for when the person wants everything gone: every file the store
// records, the folders that leaves empty, and the program's own data in the base directory (the
// store, the catalogue cache and serial, the token file, config.ini). Nothing else: a file of the person's own
// stays, and so does every folder with anything in it. A recorded path that the path rules refuse,
// or whose folder leads out of the base directory, is left alone. One line is printed for each
// thing that could not be removed. Returns 0 when everything went, 4 otherwise.
int purgeBaseDirectory(Session &session);
