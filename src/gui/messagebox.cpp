#include "gui/messagebox.h"

#include "ask/console.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHash>
#include <QLayout>
#include <QScreen>
#include <QWindow>

#include <cstdio>

namespace {

bool unattendedMode = false;
QHash<QString, int> repeatCounts;

using Console::oneLine;

// The box buttons a prompt can carry, each with its prompt counterpart.
const QList<QPair<Prompt::Button, QMessageBox::StandardButton>> buttonPairs = {
    {Prompt::Ok, QMessageBox::Ok},   {Prompt::Yes, QMessageBox::Yes},       {Prompt::No, QMessageBox::No},
    {Prompt::Retry, QMessageBox::Retry}, {Prompt::Cancel, QMessageBox::Cancel}};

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
    Prompt prompt;
    prompt.title = box.title;
    prompt.text = box.text;
    prompt.informativeText = box.informativeText;
    prompt.buttons = 0;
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

// The height a box may take: what the screen it opens on leaves free, less room for its frame.
int heightLimit(const QMessageBox &box)
{
    const QWidget *anchor = box.parentWidget() ? box.parentWidget()->window() : nullptr;
    QScreen *screen = anchor && anchor->windowHandle() ? anchor->windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QWIDGETSIZE_MAX;
    return screen->availableGeometry().height() * 9 / 10;
}

int boxHeight(QMessageBox &box)
{
    box.layout()->activate();
    return box.sizeHint().height();
}

// A box that lists many packages or files would grow past the screen and hide its buttons: its list
// is cut to the lines that fit, with a line saying how many more there are, and the whole text goes
// into the box's details, which scroll. A closing question after the list (its last paragraph)
// stays in view.
void fitToScreen(QMessageBox &box)
{
    const int limit = heightLimit(box);
    if (boxHeight(box) <= limit)
        return;
    const bool informative = !box.informativeText().isEmpty();
    const QString full = informative ? box.informativeText() : box.text();
    QString list = full;
    QString tail;
    const int paragraph = full.lastIndexOf(QStringLiteral("\n\n"));
    if (paragraph > 0 && !full.mid(paragraph + 2).contains(QLatin1Char('\n'))) {
        list = full.left(paragraph);
        tail = full.mid(paragraph + 2);
    }
    const QStringList lines = list.split(QLatin1Char('\n'));
    box.setDetailedText(full);
    for (int keep = qMin(lines.size() - 1, 12); keep >= 0; keep = keep > 1 ? keep / 2 : keep - 1) {
        QString summary = QStringList(lines.mid(0, keep)).join(QLatin1Char('\n'));
        if (!summary.isEmpty())
            summary += QLatin1Char('\n');
        summary += QCoreApplication::translate("MessageBoxes", "… and %1 more, listed under the details")
                       .arg(lines.size() - keep);
        if (!tail.isEmpty())
            summary += QStringLiteral("\n\n") + tail;
        if (informative)
            box.setInformativeText(summary);
        else
            box.setText(summary);
        if (boxHeight(box) <= limit)
            return;
    }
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
    box.informativeText = Prompts::boxInformativeText(prompt);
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
        for (const QString &line : Prompts::unattendedLines(prompt, answer))
            printLine(line);
        return standardButton(answer);
    }
    QMessageBox box(described.icon, described.title, described.text, described.buttons, described.parent);
    if (!described.informativeText.isEmpty())
        box.setInformativeText(described.informativeText);
    if (described.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(described.defaultButton);
    fitToScreen(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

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
    repeatCounts.clear();
}

bool unattended() { return unattendedMode; }

} // namespace MessageBoxes
