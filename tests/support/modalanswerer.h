#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers modal widgets the way a user would. Each scripted answer handles the next modal widget of
// its kind as it becomes active, in order; what a message box showed is recorded. A message box that
// arrives with no answer scripted is recorded as unexpected and closed with Escape, so a test never
// hangs on it and can assert that nothing unexpected was shown.
class ModalAnswerer : public QObject
{
    Q_OBJECT
public:
    struct Shown {
        QString title;
        QString text;
        QString informativeText;
        QString detailedText;
        // The box's size as it opened, and the height the screen leaves free.
        QSize size;
        int screenHeight = 0;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        bool hasParent = false;
        bool unexpected = false;
    };

    explicit ModalAnswerer(QObject *parent = nullptr);

    // The next message box is answered by pressing `button`.
    ModalAnswerer &press(QMessageBox::StandardButton button);
    // The next modal widget of class `className` (its meta-object class name, e.g. "QFileDialog" or
    // "DownloadDialog") is handed to `act`. Other dialog classes are left alone.
    ModalAnswerer &handle(const QString &className, std::function<void(QWidget *)> act);

    QList<Shown> shown;
    int pending() const { return script.size(); }
    bool sawUnexpected() const;
    QStringList texts() const; // the text of every box shown, in order

private:
    void poll();

    struct Step {
        QString className; // "QMessageBox" for press()
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        std::function<void(QWidget *)> act;
    };
    QList<Step> script;
    QList<QPointer<QWidget>> handled;
    QTimer timer;
};

Q_DECLARE_METATYPE(QMessageBox::StandardButton)
