/*
 * Shows message boxes and file dialogs or, in unattended mode, settles them without opening a
 * window. warning and information fill a spec through notice and pass it to show, which either
 * runs the dialog or picks an answer and prints it with the texts as one line. about and
 * openFileName test the mode themselves. The mode and the repeat counts are shared by the whole
 * process.
 */
#include "platform/messagebox.h"

#include "core/console.h"

#include <QFileDialog>
#include <QHash>

#include <cstdio>

namespace {

bool unattendedMode = false;
QHash<QString, int> repeatCounts;

using Console::oneLine;

// Tests the bits from the lowest up, so the result follows the buttons' values, not the order they
// were written in: Yes | No gives Yes (0x4000 comes before 0x10000). An empty set gives NoButton.
QMessageBox::StandardButton firstButton(QMessageBox::StandardButtons buttons)
{
    for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
        if (buttons & bit)
            return static_cast<QMessageBox::StandardButton>(bit);
    }
    return QMessageBox::NoButton;
}

QString buttonName(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Ok: return QStringLiteral("OK");
    case QMessageBox::Cancel: return QStringLiteral("Cancel");
    case QMessageBox::Yes: return QStringLiteral("Yes");
    case QMessageBox::No: return QStringLiteral("No");
    case QMessageBox::Retry: return QStringLiteral("Retry");
    default: return QString::number(button);
    }
}

} // namespace

namespace MessageBoxes {

QMessageBox::StandardButton unattendedAnswer(const MessageBoxSpec &box, QHash<QString, int> &repeats)
{
    QMessageBox::StandardButton answer = box.unattendedAnswer;
    if (answer == QMessageBox::NoButton)
        answer = box.defaultButton != QMessageBox::NoButton ? box.defaultButton : firstButton(box.buttons);
    if (!box.repeatKey.isEmpty()) {
        // With a limit of 2, the first two calls for a key return the answer and bring the count
        // to 1 and 2; later ones return afterLimit and leave the count alone. A box without a key
        // is not limited.
        int &count = repeats[box.repeatKey];
        if (count >= box.repeatLimit)
            return box.afterLimit;
        ++count;
    }
    return answer;
}

QString unattendedLine(const MessageBoxSpec &box, QMessageBox::StandardButton answer)
{
    // Both texts go into one arg call, so a %2 inside the title stays as it is instead of being
    // replaced by the text.
    QString line = QStringLiteral("[%1] %2").arg(oneLine(box.title), oneLine(box.text));
    if (!box.informativeText.isEmpty())
        line += QStringLiteral(" -- ") + oneLine(box.informativeText);
    return line + QStringLiteral(" => ") + buttonName(answer);
}

QString terminalSafe(const QString &text) { return Console::terminalSafe(text); }

void printLine(const QString &line) { Console::printLine(line); }

QMessageBox::StandardButton show(const MessageBoxSpec &described)
{
    if (unattendedMode) {
        const QMessageBox::StandardButton answer = unattendedAnswer(described, repeatCounts);
        printLine(unattendedLine(described, answer));
        return answer;
    }
    QMessageBox box(described.icon, described.title, described.text, described.buttons, described.parent);
    if (!described.informativeText.isEmpty())
        box.setInformativeText(described.informativeText);
    if (described.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(described.defaultButton);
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
    // A cancelled dialog returns the same empty string, so callers need no separate case.
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

void setUnattended(bool unattended)
{
    unattendedMode = unattended;
    // Cleared on every call, even when the mode stays the same, so each key gets its full limit
    // again.
    repeatCounts.clear();
}

bool unattended() { return unattendedMode; }

} // namespace MessageBoxes
