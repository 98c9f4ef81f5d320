#include "platform/messagebox.h"

#include <QFileDialog>
#include <QHash>

#include <cstdio>

namespace {

bool unattendedMode = false;
QHash<QString, int> repeatCounts;

QString oneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1String(" | ")); }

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

QMessageBox::StandardButton unattendedAnswer(const MessageBoxSpec &spec)
{
    QMessageBox::StandardButton answer = spec.unattendedAnswer;
    if (answer == QMessageBox::NoButton)
        answer = spec.defaultButton != QMessageBox::NoButton ? spec.defaultButton : firstButton(spec.buttons);
    if (!spec.repeatKey.isEmpty()) {
        int &count = repeatCounts[spec.repeatKey];
        if (count >= spec.repeatLimit)
            return spec.afterLimit;
        ++count;
    }
    return answer;
}

} // namespace

namespace MessageBoxes {

void printLine(const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

QMessageBox::StandardButton show(const MessageBoxSpec &spec)
{
    if (unattendedMode) {
        const QMessageBox::StandardButton answer = unattendedAnswer(spec);
        QString line = QStringLiteral("[%1] %2").arg(oneLine(spec.title), oneLine(spec.text));
        if (!spec.informativeText.isEmpty())
            line += QStringLiteral(" -- ") + oneLine(spec.informativeText);
        line += QStringLiteral(" => ") + buttonName(answer);
        printLine(line);
        return answer;
    }
    QMessageBox box(spec.icon, spec.title, spec.text, spec.buttons, spec.parent);
    if (!spec.informativeText.isEmpty())
        box.setInformativeText(spec.informativeText);
    if (spec.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(spec.defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text)
{
    MessageBoxSpec spec;
    spec.parent = parent;
    spec.icon = QMessageBox::Warning;
    spec.title = title;
    spec.text = text;
    return show(spec);
}

QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text)
{
    MessageBoxSpec spec;
    spec.parent = parent;
    spec.icon = QMessageBox::Information;
    spec.title = title;
    spec.text = text;
    return show(spec);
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
