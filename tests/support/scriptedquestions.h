#pragma once

#include "core/questions.h"

#include <QList>
#include <QStringList>

// Answers the engine's questions from a script, in order, and records each one asked as
// "retry <path>: <failure>", "end program <destination>", "not replaced <destination>" or "no folder <folder>".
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
    bool endProgramHolding(const QString &destination) override
    {
        return next(QStringLiteral("end program ") + destination);
    }
    void fileNotReplaced(const QString &destination) override { asked << QStringLiteral("not replaced ") + destination; }
    void folderNotCreated(const QString &folder) override { asked << QStringLiteral("no folder ") + folder; }

    int pending() const { return answers.size(); }

    QStringList asked;

private:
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
