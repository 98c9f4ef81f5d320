#include "ask/console.h"

#include "platform/platform.h"

namespace Console {

namespace {
Capture *capturing = nullptr;
} // namespace

Capture::Capture() : outer(capturing) { capturing = this; }

Capture::~Capture() { capturing = outer; }

QString terminalSafe(const QString &text)
{
    QString safe = text;
    for (QChar &c : safe) {
        const ushort u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
        const bool reordering = u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x2028 && u <= 0x202e)
                                || (u >= 0x2066 && u <= 0x2069);
        if (control || reordering)
            c = QChar::ReplacementCharacter;
    }
    return safe;
}

void printLine(const QString &line)
{
    if (capturing)
        capturing->lines << terminalSafe(line);
    else
        writeErrorLine(terminalSafe(line));
}

void printOutput(const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (capturing)
            capturing->output << terminalSafe(line);
        else
            writeOutputLine(terminalSafe(line));
    }
}

QString oneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1String(" | ")); }

QString noticeLine(const QString &title, const QString &text)
{
    return QStringLiteral("[%1] %2 => OK").arg(oneLine(title), oneLine(text));
}

} // namespace Console
