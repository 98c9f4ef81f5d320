#pragma once

#include <QList>
#include <QStringList>

class QApplication;
class QTranslator;

// The interface translators by language number: 0 English (none), 1 Simplified Chinese.
extern QList<QTranslator *> languageTranslators[2];

// Runs the program on an existing application object: command line (`arguments`, the program name
// first), translators, main window, token, start-up fetch and the event loop. Returns the process's
// exit code.
int runVendrel(QApplication &app, const QStringList &arguments);
