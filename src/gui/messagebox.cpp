/*
 * Shows the program's message boxes and file dialogs, or settles them without a window in
 * unattended mode. Most boxes pass through show(): the warning and information helpers reach it by
 * way of notice(), and a spec made by fromPrompt() has the form it takes. Its unattended branch
 * turns the spec back into a Prompt, so that Prompts chooses the answer and words the printed
 * line. The mode flag and the repeat counts are shared by the whole file, so setUnattended() has
 * to run before the first box it should affect.
 */
#include "gui/messagebox.h"

#include "core/console.h"

#include <QFileDialog>
#include <QHash>

#include <cstdio>

namespace {

bool unattendedMode = false;
// Kept outside show() so that the count for a repeatKey can carry over from one box to the next.
QHash<QString, int> repeatCounts;

using Console::oneLine;

// The box buttons a prompt can carry, each with its prompt counterpart.
const QList<QPair<Prompt::Button, QMessageBox::StandardButton>> buttonPairs = {
    {Prompt::Ok, QMessageBox::Ok},   {Prompt::Yes, QMessageBox::Yes},       {Prompt::No, QMessageBox::No},
    {Prompt::Retry, QMessageBox::Retry}, {Prompt::Cancel, QMessageBox::Cancel}};

// The reverse of standardButton(). A button without a pair, such as QMessageBox::Save, comes back
// as Prompt::NoButton.
Prompt::Button promptButton(QMessageBox::StandardButton button)
{
    for (const auto &pair : buttonPairs) {
        if (pair.second == button)
            return pair.first;
    }
    return Prompt::NoButton;
}

// The unattended description of a box: what it says and how it is answered.
Prompt toPrompt(const MessageBoxSpec &box)
{
    // The parent and icon are not copied, as this prompt only serves to pick an answer and word a
    // line.
    Prompt prompt;
    prompt.title = box.title;
    prompt.text = box.text;
    prompt.informativeText = box.informativeText;
    prompt.buttons = 0;
    // Converted button by button, so the two enums need not share bit values: Ok | Cancel matches
    // the first and last pairs and gives Prompt::Ok | Prompt::Cancel.
    for (const auto &pair : buttonPairs) {
        if (box.buttons & pair.second)
            prompt.buttons |= pair.first;
    }
    prompt.defaultButton = promptButton(box.defaultButton);
    prompt.unattendedAnswer = promptButton(box.unattendedAnswer);
    prompt.repeatKey = box.repeatKey;
    prompt.repeatLimit = box.repeatLimit;
    prompt.afterLimit = promptButton(box.afterLimit);
    return prompt;
}

} // namespace

namespace MessageBoxes {

MessageBoxSpec fromPrompt(const Prompt &prompt, QWidget *parent)
{
    MessageBoxSpec box;
    box.parent = parent;
    switch (prompt.icon) {
    case Prompt::NoIcon: box.icon = QMessageBox::NoIcon; break;
    case Prompt::Information: box.icon = QMessageBox::Information; break;
    case Prompt::Warning: box.icon = QMessageBox::Warning; break;
    case Prompt::Question: box.icon = QMessageBox::Question; break;
    }
    box.title = prompt.title;
    box.text = prompt.text;
    box.informativeText = prompt.informativeText;
    // Clears the Ok that a new spec starts with; otherwise a Yes/No prompt would show three
    // buttons.
    box.buttons = QMessageBox::NoButton;
    for (const auto &pair : buttonPairs) {
        if (prompt.buttons & pair.first)
            box.buttons |= pair.second;
    }
    box.defaultButton = standardButton(prompt.defaultButton);
    box.unattendedAnswer = standardButton(prompt.unattendedAnswer);
    box.repeatKey = prompt.repeatKey;
    box.repeatLimit = prompt.repeatLimit;
    box.afterLimit = standardButton(prompt.afterLimit);
    return box;
}

QMessageBox::StandardButton standardButton(Prompt::Button button)
{
    for (const auto &pair : buttonPairs) {
        if (pair.first == button)
            return pair.second;
    }
    return QMessageBox::NoButton;
}

QString terminalSafe(const QString &text) { return Console::terminalSafe(text); }

void printLine(const QString &line) { Console::printLine(line); }

QMessageBox::StandardButton show(const MessageBoxSpec &described)
{
    if (unattendedMode) {
        const Prompt prompt = toPrompt(described);
        const Prompt::Button answer = Prompts::unattendedAnswer(prompt, repeatCounts);
        printLine(Prompts::unattendedLine(prompt, answer));
        // Converted back to the box's enum, so callers compare the same type in both modes.
        return standardButton(answer);
    }
    QMessageBox box(described.icon, described.title, described.text, described.buttons, described.parent);
    if (!described.informativeText.isEmpty())
        box.setInformativeText(described.informativeText);
    if (described.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(described.defaultButton);
    // exec() blocks in a nested event loop until the box closes, then returns the chosen button as
    // an int, hence the cast.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Leaves `buttons` at the spec's initial Ok, which gives the single-button shape.
static QMessageBox::StandardButton notice(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                          const QString &text)
{
    MessageBoxSpec box;
    box.parent = parent;
    box.icon = icon;
    box.title = title;
    box.text = text;
    return show(box);
}

QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text)
{
    return notice(QMessageBox::Warning, parent, title, text);
}

QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text)
{
    return notice(QMessageBox::Information, parent, title, text);
}

void about(QWidget *parent, const QString &title, const QString &text)
{
    // Bypasses show() because there is no answer to choose, so no repeat count is involved.
    if (unattendedMode) {
        printLine(QStringLiteral("[%1] %2").arg(oneLine(title), oneLine(text)));
        return;
    }
    QMessageBox::about(parent, title, text);
}

QString openFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    if (unattendedMode)
        return QString();
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

void setUnattended(bool unattended)
{
    unattendedMode = unattended;
    // Emptied on every call, even when the mode stays the same, so repeat limits start afresh.
    repeatCounts.clear();
}

bool unattended() { return unattendedMode; }

} // namespace MessageBoxes
