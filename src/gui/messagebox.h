#pragma once

#include "ask/prompt.h"

#include <QString>

class QWidget;

// The one place where the program's message boxes and file dialogs are built: a box shows a prompt
// as the caller describes it, kept within the screen it opens on.
namespace MessageBoxes {

// Shows `prompt` in a modal box over `parent` (none: a window of its own) and returns the button
// pressed; NoButton when it was closed otherwise.
Prompt::Button show(const Prompt &prompt, QWidget *parent = nullptr);

// A box with the single button OK, as QMessageBox::warning and QMessageBox::information show it.
void warning(QWidget *parent, const QString &title, const QString &text);
void information(QWidget *parent, const QString &title, const QString &text);

// A file to open, or the empty string when cancelled.
QString openFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter);

} // namespace MessageBoxes
