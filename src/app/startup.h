#pragma once

#include "gui/languages.h"

#include <QStringList>

class QCoreApplication;

// The process entry: creates the application object the command line needs (none with a display
// for help, version and command-line errors; an off-screen one for an unattended run on a machine
// without a display) and runs the program on it. Returns the process's exit code.
int vendrelMain(int argc, char *argv[]);

// Runs the program on an existing application object: command line (`arguments`, the program name
// first), translators, session, token, then the main window and its start-up fetch, or the check
// of named packages or the self-check, and the event loop. A check with --yes runs on a core
// application (no window, no platform); everything else needs the widgets' application. Returns the
// process's exit code.
int runVendrel(QCoreApplication &app, const QStringList &arguments);
