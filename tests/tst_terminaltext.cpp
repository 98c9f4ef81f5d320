#include "ask/console.h"
#include "ask/unattendedquestions.h"

#include <QDir>
#include <QtTest>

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
        QCOMPARE(Console::terminalSafe(text), expected);
    }

    // The lines an unattended run prints are what reaches the terminal: nothing of the server's
    // text may act on it there.
    void unattendedLinesCarryNoControlCharacters()
    {
        const QString hostile = QStringLiteral("bin/\x1b]0;owned\x07tool\x1b[2K\r.exe");
        Console::Capture printed;
        UnattendedQuestions questions;
        questions.fileNotReplaced(hostile);
        Questions::Notice notice;
        notice.title = QStringLiteral("About\x1b[31m");
        notice.text = QStringLiteral("text");
        notice.items = QStringList{hostile};
        questions.notify(notice);
        Console::printLine(QStringLiteral("download 1/1 ") + hostile);

        const QStringList &lines = printed.lines;
        QCOMPARE(lines.size(), 4);
        for (const QString &line : lines) {
            for (const QChar c : line)
                QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f && !(c.unicode() >= 0x80 && c.unicode() <= 0x9f), qPrintable(line));
        }
        // A path in a message is shown with the system's separators.
        QVERIFY2(lines[0].startsWith("[Failed to move file] faile to move file " + QDir::toNativeSeparators("bin/")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[0].contains("tool"), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("[About"), qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith("  bin/"), qPrintable(lines[2]));
        QVERIFY2(lines[3].startsWith("download 1/1 bin/"), qPrintable(lines[3]));
    }
};

QTEST_MAIN(TestTerminalText)
#include "tst_terminaltext.moc"
