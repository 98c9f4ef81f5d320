#pragma once

#include "ask/prompt.h"

#include <QHash>
#include <QMessageBox>
#include <QString>

class QWidget;

// Everything one message box shows, and how an unattended run answers it.
struct MessageBoxSpec {
    QWidget *parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;

    // Unattended runs answer with this button; NoButton means the default button, or the first
    // button when there is no default.
    QMessageBox::StandardButton unattendedAnswer = QMessageBox::NoButton;
    // When set, the unattended answer is given at most `repeatLimit` times for the same key (for
    // example the same file); after that `afterLimit` is answered.
    QString repeatKey;
    int repeatLimit = 0;
    QMessageBox::StandardButton afterLimit = QMessageBox::Cancel;
};

// The one place where the program's message boxes and file dialogs are built. In unattended mode
// nothing is shown: each box prints one line to standard error and answers as its description says.
namespace MessageBoxes {

QMessageBox::StandardButton show(const MessageBoxSpec &described);

// The toolkit's static boxes, in the same shape (icon, title, text, single button OK).
QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text);
QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text);
void about(QWidget *parent, const QString &title, const QString &text);

// A file to open, or the empty string when cancelled (always empty when unattended).
QString openFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter);

// The box that shows `prompt` over `parent`.
MessageBoxSpec fromPrompt(const Prompt &prompt, QWidget *parent = nullptr);
// The box button of a prompt's button.
QMessageBox::StandardButton standardButton(Prompt::Button button);

void setUnattended(bool unattended);
bool unattended();

// Prints one progress or notice line to standard error (only used by unattended runs). The line
// goes through terminalSafe first.
void printLine(const QString &line);

// The text with every character a terminal would act on instead of show replaced by U+FFFD: C0
// and C1 controls (escape sequences, carriage return, line breaks), DEL, and the marks that reorder
// or hide the text around them (bidirectional overrides and isolates, line and paragraph separators).
// Names, paths and messages from the server reach unattended output only through this.
QString terminalSafe(const QString &text);

} // namespace MessageBoxes
