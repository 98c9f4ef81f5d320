#pragma once

#include "core/questions.h"

#include <QHash>

#include <functional>

// The engine's questions as the program's message boxes (through MessageBoxes, so an unattended
// run that uses it answers as every other box does).
class MessageBoxQuestions : public Questions
{
public:
    bool retryDownload(const QString &path, const QString &failure) override;
    bool endProgramHolding(const QString &destination) override;
    void fileNotReplaced(const QString &destination) override;
    void folderNotCreated(const QString &folder) override;

    // The one instance the windows hand to the engine.
    static MessageBoxQuestions &instance();
};

// The engine's questions with nobody to ask: each prints one line (by default to standard error)
// and takes the answer a person would most likely give, a limited number of times for the same
// file so that a run cannot go round for ever.
class UnattendedQuestions : public Questions
{
public:
    using LineSink = std::function<void(const QString &line)>;
    explicit UnattendedQuestions(LineSink sink = {});

    bool retryDownload(const QString &path, const QString &failure) override;
    bool endProgramHolding(const QString &destination) override;
    void fileNotReplaced(const QString &destination) override;
    void folderNotCreated(const QString &folder) override;

private:
    LineSink sink;
    QHash<QString, int> repeats;
};
