#pragma once

#include "ask/prompt.h"
#include "ask/questions.h"

// The engine's questions, each put as its prompt (Prompts) and answered by answer(): message boxes
// and unattended lines differ only in how a prompt is answered, never in what is asked.
class PromptQuestions : public Questions
{
public:
    bool retryDownload(const QString &path, const QString &failure) override;
    bool endProgramHolding(const QString &destination, const QStringList &programs) override;
    void fileNotReplaced(const QString &destination) override;
    void folderNotCreated(const QString &folder) override;
    bool forgetRemovedPackage(const QString &name) override;
    bool downloadNeeded(const QList<Package> &missing, const QList<Package> &outdated,
                        const QList<Package> &dependencies) override;
    bool installDespiteUnmet(const QString &name, const QString &version, const QString &unmet) override;
    bool replaceWithOlder(const QString &name, const QString &installed, const QString &older) override;
    bool updateProgram(const QString &version) override;
    bool importToken() override;
    bool downloadDamagedAgain(int missing, int damaged) override;
    QString tokenFileToImport() override;
    void notify(const Notice &notice) override;

protected:
    // Puts `prompt` before the person and returns the button it was answered with.
    virtual Prompt::Button answer(const Prompt &prompt) = 0;
    // A token file picked by the person; empty when none was picked.
    virtual QString pickTokenFile() = 0;

private:
    bool answered(const Prompt &prompt, Prompt::Button yes) { return answer(prompt) == yes; }
};
