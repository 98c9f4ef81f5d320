#include "serverreplyinput.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

// Every input saved under fuzz/corpus runs through the same function as the fuzzer, so the normal
// test run replays every catalogue or verification reply that once found (or could find) a fault.
class TestFuzzCorpus : public QObject
{
    Q_OBJECT
private slots:
    void replaysEverySavedInput_data()
    {
        QTest::addColumn<QString>("path");
        const QString corpus = qEnvironmentVariable("VENDREL_SOURCE_DIR") + QStringLiteral("/fuzz/corpus");
        QDirIterator it(corpus, QDir::Files, QDirIterator::Subdirectories);
        int count = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            QTest::newRow(qPrintable(QDir(corpus).relativeFilePath(path))) << path;
            ++count;
        }
        // A corpus that went missing would make this test pass on nothing.
        QVERIFY2(count >= 20, qPrintable(QStringLiteral("%1 inputs under %2").arg(count).arg(corpus)));
    }
    void replaysEverySavedInput()
    {
        QFETCH(QString, path);
        QFile input(path);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const QString fault = runServerReplyInput(input.readAll());
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
};

QTEST_MAIN(TestFuzzCorpus)
#include "tst_fuzzcorpus.moc"
