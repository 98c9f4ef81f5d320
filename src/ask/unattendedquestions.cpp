#include "ask/unattendedquestions.h"

#include "ask/console.h"
#include "ask/prompt.h"

UnattendedQuestions::UnattendedQuestions(LineSink sink, const QString &windowTitle)
    : sink(sink ? std::move(sink) : LineSink(Console::printLine)), title(windowTitle)
{
}

bool UnattendedQuestions::ask(const Prompt &prompt, int yes)
{
    const Prompt::Button given = Prompts::unattendedAnswer(prompt, repeats);
    for (const QString &line : Prompts::unattendedLines(prompt, given))
        sink(line);
    return given == yes;
}

bool UnattendedQuestions::retryDownload(const QString &path, const QString &failure)
{
    return ask(Prompts::retryDownload(path, failure), Prompt::Retry);
}

bool UnattendedQuestions::endProgramHolding(const QString &destination, const QStringList &programs)
{
    ask(Prompts::removeFailed(destination), Prompt::Ok);
    return ask(Prompts::endProgramHolding(destination, programs), Prompt::Ok);
}

void UnattendedQuestions::fileNotReplaced(const QString &destination)
{
    ask(Prompts::fileNotReplaced(destination), Prompt::Ok);
}

void UnattendedQuestions::folderNotCreated(const QString &folder) { ask(Prompts::folderNotCreated(folder), Prompt::Ok); }

bool UnattendedQuestions::forgetRemovedPackage(const QString &name)
{
    return ask(Prompts::forgetRemovedPackage(name), Prompt::Ok);
}

bool UnattendedQuestions::downloadNeeded(const QList<Package> &missing, const QList<Package> &outdated,
                                         const QList<Package> &dependencies)
{
    return ask(Prompts::downloadNeeded(missing, outdated, dependencies), Prompt::Ok);
}

bool UnattendedQuestions::installDespiteUnmet(const QString &name, const QString &version, const QString &unmet)
{
    return ask(Prompts::installDespiteUnmet(title, name, version, unmet), Prompt::Yes);
}

bool UnattendedQuestions::replaceWithOlder(const QString &name, const QString &installed, const QString &older)
{
    return ask(Prompts::replaceWithOlder(title, name, installed, older), Prompt::Yes);
}

bool UnattendedQuestions::updateProgram(const QString &version) { return ask(Prompts::updateProgram(version), Prompt::Ok); }

bool UnattendedQuestions::importToken() { return ask(Prompts::importToken(title), Prompt::Yes); }

bool UnattendedQuestions::downloadDamagedAgain(int missing, int damaged)
{
    return ask(Prompts::downloadDamagedAgain(title, missing, damaged), Prompt::Ok);
}

QString UnattendedQuestions::tokenFileToImport() { return QString(); }

void UnattendedQuestions::notify(const Notice &notice) { ask(Prompts::notice(notice, title), Prompt::Ok); }
