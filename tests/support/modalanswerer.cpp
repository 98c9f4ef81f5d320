#include "support/modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

ModalAnswerer::ModalAnswerer(QObject *parent) : QObject(parent)
{
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer.start();
}

ModalAnswerer &ModalAnswerer::press(QMessageBox::StandardButton button)
{
    script.append({QStringLiteral("QMessageBox"), button, {}});
    return *this;
}

ModalAnswerer &ModalAnswerer::handle(const QString &className, std::function<void(QWidget *)> act)
{
    script.append({className, QMessageBox::NoButton, std::move(act)});
    return *this;
}

bool ModalAnswerer::sawUnexpected() const
{
    for (const Shown &s : shown) {
        if (s.unexpected)
            return true;
    }
    return false;
}

QStringList ModalAnswerer::texts() const
{
    QStringList all;
    for (const Shown &s : shown)
        all << s.text;
    return all;
}

void ModalAnswerer::poll()
{
    QWidget *widget = QApplication::activeModalWidget();
    if (!widget || !widget->isVisible())
        return;
    for (const auto &done : handled) {
        if (done == widget)
            return;
    }
    const QString className = QString::fromLatin1(widget->metaObject()->className());
    auto *box = qobject_cast<QMessageBox *>(widget);
    if (box) {
        Shown s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.informativeText = box->informativeText();
        s.detailedText = box->detailedText();
        s.size = box->frameGeometry().size();
        if (QScreen *screen = box->windowHandle() ? box->windowHandle()->screen() : QGuiApplication::primaryScreen())
            s.screenHeight = screen->availableGeometry().height();
        s.icon = box->icon();
        s.buttons = box->standardButtons();
        s.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        s.hasParent = box->parentWidget() != nullptr;
        handled.append(widget);
        if (!script.isEmpty() && script.first().className == QLatin1String("QMessageBox")) {
            const Step step = script.takeFirst();
            shown.append(s);
            QAbstractButton *button = box->button(step.button);
            if (button)
                button->click();
            else
                box->done(step.button);
            return;
        }
        s.unexpected = true;
        shown.append(s);
        // An about box has only its own OK button; anything else is closed like Escape would.
        box->done(box->escapeButton() ? box->standardButton(box->escapeButton()) : QMessageBox::Cancel);
        return;
    }
    if (!script.isEmpty() && script.first().className == className) {
        handled.append(widget);
        const Step step = script.takeFirst();
        step.act(widget);
    }
}
