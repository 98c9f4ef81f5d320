#pragma once

#include "ask/questions.h"

#include <QHash>

#include <functional>

struct Prompt;

// The engine's questions with nobody to ask: each prints one line (by default to standard error)
// and takes the answer a person would most likely give, a limited number of times for the same
// file so that a run cannot go round for ever.
class UnattendedQuestions : public Questions
{
public:
    using LineSink = std::function<void(const QString &line)>;
    // `windowTitle` heads the lines of the questions a window would title with its own.
    explicit UnattendedQuestions(LineSink sink = {}, const QString &windowTitle = QString());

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
    // Nobody is there to pick a file: none.
    QString tokenFileToImport() override;
    void notify(const Notice &notice) override;

private:
    bool ask(const Prompt &prompt, int yes);

    LineSink sink;
    QString title;
    QHash<QString, int> repeats;
};
