#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

// Presses the default button of every box the windows show, as a person who only acknowledges it
// would (the download window ends with one).
class BoxAcknowledger
{
public:
    BoxAcknowledger()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box == last)
                return;
            last = box;
            ++shown;
            if (box->defaultButton())
                box->defaultButton()->click();
            else
                box->accept();
        });
        timer.start();
    }
    int shown = 0;

private:
    QTimer timer;
    QPointer<QMessageBox> last;
};

