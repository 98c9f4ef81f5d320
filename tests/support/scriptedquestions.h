#pragma once

#include "ask/questions.h"

#include <QList>
#include <QStringList>

// Answers the engine's questions from a script, in order, and records each one asked as
// "retry <path>: <failure>", "end program <destination>", "not replaced <destination>", "no folder <folder>",
// "forget <name>", "download missing <names> outdated <names>[ needed <names>]", "install <name> <version> despite <unmet>",
// "replace <name> <installed> with <older>", "update program to <version>", "import token",
// "download again <n> missing <n> damaged", "token file" (answered with `tokenFile`) or "notice <title>: <text>"
// followed by "  <item>" for each of its items.
// A question with no scripted answer left is recorded with " (unexpected)" and answered no.
class ScriptedQuestions : public Questions
{
public:
    ScriptedQuestions &answer(bool yes)
    {
        answers << yes;
        return *this;
    }

    bool retryDownload(const QString &path, const QString &failure) override
    {
        return next(QStringLiteral("retry %1: %2").arg(path, failure));
    }
    bool endProgramHolding(const QString &destination, const QStringList &programs) override
    {
        return next(QStringLiteral("end program ") + destination
                     + (programs.isEmpty() ? QString() : QStringLiteral(" held by ") + programs.join(QStringLiteral(", "))));
    }
    void fileNotReplaced(const QString &destination) override { asked << QStringLiteral("not replaced ") + destination; }
    void folderNotCreated(const QString &folder) override { asked << QStringLiteral("no folder ") + folder; }
    bool forgetRemovedPackage(const QString &name) override { return next(QStringLiteral("forget ") + name); }
    bool downloadNeeded(const QList<Package> &missing, const QList<Package> &outdated,
                        const QList<Package> &dependencies) override
    {
        QString question = QStringLiteral("download missing %1 outdated %2").arg(names(missing), names(outdated));
        if (!dependencies.isEmpty())
            question += QStringLiteral(" needed ") + names(dependencies);
        return next(question);
    }
    bool installDespiteUnmet(const QString &name, const QString &version, const QString &unmet) override
    {
        return next(QStringLiteral("install %1 %2 despite %3").arg(name, version, unmet));
    }
    bool replaceWithOlder(const QString &name, const QString &installed, const QString &older) override
    {
        return next(QStringLiteral("replace %1 %2 with %3").arg(name, installed, older));
    }
    bool updateProgram(const QString &version) override { return next(QStringLiteral("update program to ") + version); }
    bool importToken() override { return next(QStringLiteral("import token")); }
    bool downloadDamagedAgain(int missing, int damaged) override
    {
        return next(QStringLiteral("download again %1 missing %2 damaged").arg(missing).arg(damaged));
    }
    QString tokenFileToImport() override
    {
        asked << QStringLiteral("token file");
        return tokenFile;
    }
    void notify(const Notice &notice) override
    {
        asked << QStringLiteral("notice %1: %2").arg(notice.title, notice.text);
        for (const QString &item : notice.items)
            asked << QStringLiteral("  ") + item;
    }

    int pending() const { return answers.size(); }

    QStringList asked;
    QString tokenFile;

private:
    static QString names(const QList<Package> &packages)
    {
        QStringList list;
        for (const Package &package : packages)
            list << package.name + QLatin1Char(' ') + package.version;
        return list.join(QLatin1Char(','));
    }

    bool next(const QString &question)
    {
        if (answers.isEmpty()) {
            asked << question + QStringLiteral(" (unexpected)");
            return false;
        }
        asked << question;
        return answers.takeFirst();
    }

    QList<bool> answers;
};
