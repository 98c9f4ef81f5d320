#pragma once

#include "ask/promptquestions.h"

class QWidget;

// The engine's questions as the program's message boxes.
class MessageBoxQuestions : public PromptQuestions
{
public:
    // The boxes about a choice made in `window` (a widget) sit over it; none: every box stands alone.
    void showOver(QObject *window) override;

protected:
    Prompt::Button answer(const Prompt &prompt) override;
    QString pickTokenFile() override;

private:
    QWidget *window = nullptr;
};
