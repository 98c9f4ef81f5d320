#pragma once

#include "ask/questions.h"

#include <QHash>
#include <QList>
#include <QString>

// What one question or notice puts before the person, whoever shows it: a message box in the
// window, one line on standard error in an unattended run. Widget-free, so that the texts, the
// buttons and the unattended answers are described once for both.
struct Prompt {
    enum Icon { NoIcon, Information, Warning, Question };
    // In the order an unattended run falls back on when the prompt names no default: the first of
    // its buttons in this order.
    enum Button { NoButton = 0, Ok = 0x1, Yes = 0x2, No = 0x4, Retry = 0x8, Cancel = 0x10 };

    Icon icon = NoIcon;
    QString title;
    QString text;
    QString informativeText;
    // One package or file each, listed after the informative text; unattended, one line each.
    QStringList items;
    int buttons = Ok; // Button values or'ed together
    Button defaultButton = NoButton;
    // About a choice the person made in the main window: a box sits over that window, when there is one.
    bool overWindow = false;

    // Unattended runs answer with this button; NoButton means the default button, or the first
    // button when there is no default.
    Button unattendedAnswer = NoButton;
    // When set, the unattended answer is given at most `repeatLimit` times for the same key (for
    // example the same file); after that `afterLimit` is answered.
    QString repeatKey;
    int repeatLimit = 0;
    Button afterLimit = Cancel;
};

// The title the program's window carries, version included; the questions and notices that name no
// title of their own carry it too, with or without the window.
QString programTitle();

// The engine's questions and notices as prompts.
namespace Prompts {

Prompt retryDownload(const QString &path, const QString &failure);
Prompt removeFailed(const QString &destination);
Prompt endProgramHolding(const QString &destination, const QStringList &programs);
Prompt fileNotReplaced(const QString &destination);
Prompt folderNotCreated(const QString &folder);
Prompt forgetRemovedPackage(const QString &name);
Prompt downloadNeeded(const QList<Questions::Package> &missing, const QList<Questions::Package> &outdated,
                      const QList<Questions::Package> &dependencies);
Prompt installDespiteUnmet(const QString &name, const QString &version, const QString &unmet);
Prompt replaceWithOlder(const QString &name, const QString &installed, const QString &older);
Prompt updateProgram(const QString &version);
Prompt importToken();
Prompt downloadDamagedAgain(int missing, int damaged);
Prompt notice(const Questions::Notice &notice);

// What an unattended run answers to `prompt`; `repeats` counts the answers already given per
// repeat key.
Prompt::Button unattendedAnswer(const Prompt &prompt, QHash<QString, int> &repeats);
// The one line an unattended run prints for `prompt` answered with `answer` (before terminalSafe):
// "[title] text -- informative text => Button", then one line for each of its items.
QStringList unattendedLines(const Prompt &prompt, Prompt::Button answer);
// The informative text of the box that shows `prompt`, its items listed after it.
QString boxInformativeText(const Prompt &prompt);

} // namespace Prompts
