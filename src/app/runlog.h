#pragma once

#include "ask/prompt.h"
#include "platform/network.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

class InstallJob;

// The log of a run, when one is asked for (--log FILE, or log/file in config.ini): one line for each
// request, each file put in place or not, each question or notice with its answer, and the start
// and end of the run, each line after its local time in ISO 8601 with milliseconds and the offset.
// Request URLs are written without their query (RequestLog::withoutSecrets), so no password, token
// or download token reaches it. Appended to, never truncated; without a log nothing is written.
class RunLog
{
    Q_DECLARE_TR_FUNCTIONS(RunLog)
public:
    RunLog() = default;
    RunLog(const RunLog &) = delete;
    RunLog &operator=(const RunLog &) = delete;

    // Opens `path` to append to, as one of the program's own files (never through a link, never a
    // pipe or a device). When it cannot be opened one line says so on standard error and the run
    // goes on without a log.
    bool open(const QString &path);
    bool isOpen() const { return file.isOpen(); }

    // One line, after the time; its own line breaks and terminal controls are made harmless.
    void write(const QString &text);

    void request(const RequestLog::Entry &entry);
    void answered(const Prompt &prompt, Prompt::Button answer);
    // Writes a line for each file `job` puts in place, or gives up on.
    void watch(InstallJob &job);

    // The time as the log writes it.
    static QString now();

private:
    QFile file;
};

// `Base`'s questions, each also written to `log` with the answer it got.
template <class Base> class LoggedQuestions : public Base
{
public:
    explicit LoggedQuestions(RunLog &log) : log(log) {}

protected:
    Prompt::Button answer(const Prompt &prompt) override
    {
        const Prompt::Button given = Base::answer(prompt);
        log.answered(prompt, given);
        return given;
    }

private:
    RunLog &log;
};
