#include "gui/questionboxes.h"

#include "ask/prompt.h"
#include "gui/messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

namespace {

bool shown(const Prompt &prompt, Prompt::Button yes, QWidget *parent = nullptr)
{
    return MessageBoxes::show(MessageBoxes::fromPrompt(prompt, parent)) == MessageBoxes::standardButton(yes);
}

} // namespace

MessageBoxQuestions::MessageBoxQuestions(QWidget *window, bool overWindow) : window(window), overWindow(overWindow) {}

MessageBoxQuestions::MessageBoxQuestions(const QString &title) : title(title) {}

QString MessageBoxQuestions::windowTitle() const { return window ? window->windowTitle() : title; }

QWidget *MessageBoxQuestions::over() const { return overWindow ? window : nullptr; }

bool MessageBoxQuestions::retryDownload(const QString &path, const QString &failure)
{
    return shown(Prompts::retryDownload(path, failure), Prompt::Retry);
}

bool MessageBoxQuestions::endProgramHolding(const QString &destination, const QStringList &programs)
{
    shown(Prompts::removeFailed(destination), Prompt::Ok);
    return shown(Prompts::endProgramHolding(destination, programs), Prompt::Ok);
}

void MessageBoxQuestions::fileNotReplaced(const QString &destination) { shown(Prompts::fileNotReplaced(destination), Prompt::Ok); }

void MessageBoxQuestions::folderNotCreated(const QString &folder) { shown(Prompts::folderNotCreated(folder), Prompt::Ok); }

bool MessageBoxQuestions::forgetRemovedPackage(const QString &name)
{
    return shown(Prompts::forgetRemovedPackage(name), Prompt::Ok);
}

bool MessageBoxQuestions::downloadNeeded(const QList<Package> &missing, const QList<Package> &outdated,
                                         const QList<Package> &dependencies)
{
    return shown(Prompts::downloadNeeded(missing, outdated, dependencies), Prompt::Ok);
}

bool MessageBoxQuestions::installDespiteUnmet(const QString &name, const QString &version, const QString &unmet)
{
    return shown(Prompts::installDespiteUnmet(windowTitle(), name, version, unmet), Prompt::Yes, over());
}

bool MessageBoxQuestions::replaceWithOlder(const QString &name, const QString &installed, const QString &older)
{
    return shown(Prompts::replaceWithOlder(windowTitle(), name, installed, older), Prompt::Yes, over());
}

bool MessageBoxQuestions::updateProgram(const QString &version) { return shown(Prompts::updateProgram(version), Prompt::Ok); }

bool MessageBoxQuestions::importToken() { return shown(Prompts::importToken(windowTitle()), Prompt::Yes); }

bool MessageBoxQuestions::downloadDamagedAgain(int missing, int damaged)
{
    return shown(Prompts::downloadDamagedAgain(windowTitle(), missing, damaged), Prompt::Ok);
}

QString MessageBoxQuestions::tokenFileToImport()
{
    return MessageBoxes::openFileName(over(), QCoreApplication::translate("MainWindow", "Select Token File"),
                                      QDir::homePath(), QCoreApplication::translate("MainWindow", "Token (*.tk)"));
}

void MessageBoxQuestions::notify(const Notice &notice) { shown(Prompts::notice(notice, windowTitle()), Prompt::Ok, over()); }

MessageBoxQuestions &MessageBoxQuestions::instance()
{
    static MessageBoxQuestions questions;
    return questions;
}
