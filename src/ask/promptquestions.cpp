#include "ask/promptquestions.h"

bool PromptQuestions::retryDownload(const QString &path, const QString &failure)
{
    return answered(Prompts::retryDownload(path, failure), Prompt::Retry);
}

bool PromptQuestions::endProgramHolding(const QString &destination, const QStringList &programs)
{
    answer(Prompts::removeFailed(destination));
    return answered(Prompts::endProgramHolding(destination, programs), Prompt::Ok);
}

void PromptQuestions::fileNotReplaced(const QString &destination) { answer(Prompts::fileNotReplaced(destination)); }

void PromptQuestions::folderNotCreated(const QString &folder) { answer(Prompts::folderNotCreated(folder)); }

bool PromptQuestions::forgetRemovedPackage(const QString &name)
{
    return answered(Prompts::forgetRemovedPackage(name), Prompt::Ok);
}

bool PromptQuestions::downloadNeeded(const QList<Package> &missing, const QList<Package> &outdated,
                                     const QList<Package> &dependencies)
{
    return answered(Prompts::downloadNeeded(missing, outdated, dependencies), Prompt::Ok);
}

bool PromptQuestions::installDespiteUnmet(const QString &name, const QString &version, const QString &unmet)
{
    return answered(Prompts::installDespiteUnmet(name, version, unmet), Prompt::Yes);
}

bool PromptQuestions::replaceWithOlder(const QString &name, const QString &installed, const QString &older)
{
    return answered(Prompts::replaceWithOlder(name, installed, older), Prompt::Yes);
}

bool PromptQuestions::updateProgram(const QString &version) { return answered(Prompts::updateProgram(version), Prompt::Ok); }

bool PromptQuestions::importToken() { return answered(Prompts::importToken(), Prompt::Yes); }

bool PromptQuestions::downloadDamagedAgain(int missing, int damaged)
{
    return answered(Prompts::downloadDamagedAgain(missing, damaged), Prompt::Ok);
}

QString PromptQuestions::tokenFileToImport() { return pickTokenFile(); }

void PromptQuestions::notify(const Notice &notice) { answer(Prompts::notice(notice)); }
