#pragma once

#include <QString>
#include <QStringList>

// Everything the program prints: one line per question, notice or progress step, on standard error;
// and what a script reads, a listing or a report, on standard output.
namespace Console {

// Prints one line; it goes through terminalSafe first.
void printLine(const QString &line);

// Writes `text` to standard output, each of its lines through terminalSafe.
void printOutput(const QString &text);

// While one lives, the lines printLine prints are kept in `lines`, and those printOutput writes in
// `output`, instead of reaching the process's streams: how tests read what a run printed. The newest
// capture takes them.
class Capture
{
public:
    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    QStringList lines;
    QStringList output;

private:
    Capture *outer;
};

// The text with every character a terminal would act on instead of show replaced by U+FFFD: C0
// and C1 controls (escape sequences, carriage return, line breaks), DEL, and the marks that reorder
// or hide the text around them (bidirectional overrides and isolates, line and paragraph separators).
// Names, paths and messages from the server reach unattended output only through this.
QString terminalSafe(const QString &text);

// A text of several lines as one line, its breaks shown as " | ".
QString oneLine(QString text);

// The line of a notice with the single button OK: "[title] text => OK".
QString noticeLine(const QString &title, const QString &text);

} // namespace Console
