#include "gui/questionboxes.h"

#include "gui/messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

void MessageBoxQuestions::showOver(QObject *over) { window = qobject_cast<QWidget *>(over); }

Prompt::Button MessageBoxQuestions::answer(const Prompt &prompt)
{
    return MessageBoxes::show(prompt, prompt.overWindow ? window : nullptr);
}

QString MessageBoxQuestions::pickTokenFile()
{
    return MessageBoxes::openFileName(window, QCoreApplication::translate("MainWindow", "Select Token File"),
                                      QDir::homePath(), QCoreApplication::translate("MainWindow", "Token (*.tk)"));
}
