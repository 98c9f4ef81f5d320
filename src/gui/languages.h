#pragma once

#include <QList>

class QTranslator;

// The interface translators by language number: 0 English (none), 1 Simplified Chinese (the
// program's catalogue and Qt's own texts).
extern QList<QTranslator *> languageTranslators[2];

// Builds `languageTranslators` afresh from the embedded catalogues; installs nothing.
void loadLanguageTranslators();

// The language number of the system's language: Simplified Chinese on a Chinese system, English
// everywhere else.
int systemLanguage();

// Makes the embedded resources (catalogues, icon) reachable; they live in a static library, and
// nothing else would pull them into the program.
void initProgramResources();
