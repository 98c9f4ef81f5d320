#pragma once

#include <QList>
#include <QStringList>

class QApplication;
class QTranslator;

// The interface translators by language number: 0 English (none), 1 Simplified Chinese (the
// program's catalogue and the toolkit's own texts).
extern QList<QTranslator *> languageTranslators[2];

// Builds `languageTranslators` afresh from the embedded catalogues; installs nothing.
void loadLanguageTranslators();

// The process entry: creates the application object the command line needs (none with a display
// for help, version and command-line errors; an off-screen one for an unattended run on a machine
// without a display) and runs the program on it. Returns the process's exit code.
int vendrelMain(int argc, char *argv[]);

// Runs the program on an existing application object: command line (`arguments`, the program name
// first), translators, main window, token, start-up fetch and the event loop. Returns the process's
// exit code.
int runVendrel(QApplication &app, const QStringList &arguments);
