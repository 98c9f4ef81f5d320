#include "ask/unattendedquestions.h"

#include "ask/console.h"

Prompt::Button UnattendedQuestions::answer(const Prompt &prompt)
{
    const Prompt::Button given = Prompts::unattendedAnswer(prompt, repeats);
    for (const QString &line : Prompts::unattendedLines(prompt, given))
        Console::printLine(line);
    return given;
}
