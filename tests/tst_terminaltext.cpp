/*
 * Checks that text shown through MessageBoxes loses the characters a terminal would act on, each
 * one replaced by U+FFFD. The first test is table driven: Qt Test runs it once for each row that
 * the slot with the _data suffix adds. The second switches on unattended mode, which is state
 * shared by the whole process, and reads back what really arrives on standard error.
 */
#include "gui/messagebox.h"

#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

// Runs `action` with standard error sent to a file and returns what it wrote there.
template<typename Action>
QByteArray capturedStandardError(Action action)
{
    QTemporaryFile capture;
    if (!capture.open())
        return QByteArray("capture failed");
    // Text still buffered from earlier output must leave before the swap, or it would land in the
    // capture file.
    std::fflush(stderr);
    // Keeps a second descriptor on the real standard error, because dup2 below closes the original
    // one.
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    action();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The duplicated descriptor shares its file offset with the capture, so after the writes the
    // offset stands at the end.
    capture.seek(0);
    return capture.readAll();
}

} // namespace

class TestTerminalText : public QObject
{
    Q_OBJECT
private slots:
    void replacesWhatATerminalWouldActOn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString r(QChar::ReplacementCharacter);
        QTest::newRow("plain") << "bin/tool.exe 100%" << "bin/tool.exe 100%";
        QTest::newRow("non-latin kept") << QString::fromUtf8("程序 ünïcødé") << QString::fromUtf8("程序 ünïcødé");
        QTest::newRow("escape sequence") << "a\x1b[2Jb" << "a" + r + "[2Jb";
        QTest::newRow("carriage return") << "ok\rFAKE" << "ok" + r + "FAKE";
        QTest::newRow("line feed") << "a\nb" << "a" + r + "b";
        QTest::newRow("tab") << "a\tb" << "a" + r + "b";
        QTest::newRow("bell and backspace") << "a\a\bb" << "a" + r + r + "b";
        QTest::newRow("nul") << QString("a") + QChar(0) + "b" << "a" + r + "b";
        // The literal is split because a hex escape takes every hex digit after it: "\x7fb" would
        // be one character, not DEL and b.
        QTest::newRow("delete") << "a\x7f" "b" << "a" + r + "b";
        QTest::newRow("C1 CSI") << QString("a") + QChar(0x9b) + "31m" << "a" + r + "31m";
        QTest::newRow("C1 next line") << QString("a") + QChar(0x85) << "a" + r;
        QTest::newRow("right-to-left override") << QString("txt") + QChar(0x202e) + "exe.doc" << "txt" + r + "exe.doc";
        QTest::newRow("left-to-right embedding") << QString(QChar(0x202a)) + "x" << r + "x";
        QTest::newRow("isolates") << QString(QChar(0x2066)) + "x" + QChar(0x2069) << r + "x" + r;
        QTest::newRow("marks") << QString(QChar(0x200f)) + QChar(0x200e) + QChar(0x061c) << r + r + r;
        QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b" + QChar(0x2029) << "a" + r + "b" + r;
        QTest::newRow("empty") << "" << "";
    }
    void replacesWhatATerminalWouldActOn()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(MessageBoxes::terminalSafe(text), expected);
    }

    // The lines an unattended run prints are what reaches the terminal: nothing of the server's
    // text may act on it there.
    void unattendedLinesCarryNoControlCharacters()
    {
        MessageBoxes::setUnattended(true);
        const QString hostile = QStringLiteral("bin/\x1b]0;owned\x07tool\x1b[2K\r.exe");
        const QByteArray printed = capturedStandardError([&] {
            MessageBoxes::warning(nullptr, QStringLiteral("Failed to move file"), hostile);
            MessageBoxes::printLine(QStringLiteral("download 1/1 ") + hostile);
            MessageBoxes::about(nullptr, QStringLiteral("About\x1b[31m"), QStringLiteral("text"));
        });
        // Switched off before the checks, since a failing check returns at once and would leave
        // the mode on.
        MessageBoxes::setUnattended(false);

        const QList<QByteArray> lines = printed.split('\n');
        QCOMPARE(lines.size(), 4); // three lines and the empty rest after the last line break
        QVERIFY(lines.last().isEmpty());
        for (int i = 0; i < 3; ++i) {
            // Where char is signed, bytes from 0x80 up are negative, so without the cast the
            // encoded replacement character would fail the test.
            for (const char c : lines[i])
                QVERIFY2(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, lines[i].constData());
        }
        QVERIFY2(lines[0].startsWith("[Failed to move file] bin/"), lines[0].constData());
        QVERIFY2(lines[0].contains("tool"), lines[0].constData());
        QVERIFY2(lines[1].startsWith("download 1/1 bin/"), lines[1].constData());
    }
};

QTEST_MAIN(TestTerminalText)
#include "tst_terminaltext.moc"
