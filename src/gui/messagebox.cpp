#include "gui/messagebox.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

namespace {

// The box buttons a prompt can carry, each with its prompt counterpart.
const QList<QPair<Prompt::Button, QMessageBox::StandardButton>> buttonPairs = {
    {Prompt::Ok, QMessageBox::Ok},   {Prompt::Yes, QMessageBox::Yes},       {Prompt::No, QMessageBox::No},
    {Prompt::Retry, QMessageBox::Retry}, {Prompt::Cancel, QMessageBox::Cancel}};

QMessageBox::StandardButton standardButton(Prompt::Button button)
{
    for (const auto &pair : buttonPairs) {
        if (pair.first == button)
            return pair.second;
    }
    return QMessageBox::NoButton;
}

Prompt::Button promptButton(int button)
{
    for (const auto &pair : buttonPairs) {
        if (pair.second == button)
            return pair.first;
    }
    return Prompt::NoButton;
}

QMessageBox::Icon boxIcon(Prompt::Icon icon)
{
    switch (icon) {
    case Prompt::NoIcon: break;
    case Prompt::Information: return QMessageBox::Information;
    case Prompt::Warning: return QMessageBox::Warning;
    case Prompt::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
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

Prompt::Button show(const Prompt &prompt, QWidget *parent)
{
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
    for (const auto &pair : buttonPairs) {
        if (prompt.buttons & pair.first)
            buttons |= pair.second;
    }
    QMessageBox box(boxIcon(prompt.icon), prompt.title, prompt.text, buttons, parent);
    const QString informative = Prompts::boxInformativeText(prompt);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    if (prompt.defaultButton != Prompt::NoButton)
        box.setDefaultButton(standardButton(prompt.defaultButton));
    fitToScreen(box);
    return promptButton(box.exec());
}

static void notice(Prompt::Icon icon, QWidget *parent, const QString &title, const QString &text)
{
    Prompt prompt;
    prompt.icon = icon;
    prompt.title = title;
    prompt.text = text;
    show(prompt, parent);
}

void warning(QWidget *parent, const QString &title, const QString &text) { notice(Prompt::Warning, parent, title, text); }

void information(QWidget *parent, const QString &title, const QString &text)
{
    notice(Prompt::Information, parent, title, text);
}

QString openFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

} // namespace MessageBoxes
