#pragma once

#include "ask/promptquestions.h"

#include <QHash>

// The engine's questions with nobody to ask: each prints its lines on the console and takes the
// answer a person would most likely give, a limited number of times for the same file so that a
// run cannot go round for ever.
class UnattendedQuestions : public PromptQuestions
{
protected:
    Prompt::Button answer(const Prompt &prompt) override;
    // Nobody is there to pick a file: none.
    QString pickTokenFile() override { return QString(); }

private:
    QHash<QString, int> repeats;
};
