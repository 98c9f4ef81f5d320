#include "cataloguedifferential.h"
#include "serverreplyinput.h"
#include "server/cataloguereader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

// Every input saved under fuzz/corpus runs through the same functions as the fuzzers, so the normal
// test run replays every catalogue or verification reply that once found (or could find) a fault:
// each input of either corpus through the whole reading of a reply, and through the comparison of
// the direct catalogue reader with the general one.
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
        QVERIFY2(count >= 30, qPrintable(QStringLiteral("%1 inputs under %2").arg(count).arg(corpus)));
    }
    void replaysEverySavedInput()
    {
        QFETCH(QString, path);
        QFile input(path);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const QByteArray bytes = input.readAll();
        const QString fault = runServerReplyInput(bytes);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        const QString disagreement = runCatalogueDifferential(bytes);
        QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
    }

    // The comparison only says something where the direct reader takes a body; most saved
    // catalogues are of the forms it reads.
    void comparesReadersOnMostSavedCatalogues()
    {
        const QString corpus = qEnvironmentVariable("VENDREL_SOURCE_DIR") + QStringLiteral("/fuzz/corpus/cataloguediff");
        QDirIterator it(corpus, QDir::Files);
        int inputs = 0;
        int taken = 0;
        while (it.hasNext()) {
            QFile input(it.next());
            QVERIFY(input.open(QIODevice::ReadOnly));
            CatalogueReader::Reply reply;
            taken += CatalogueReader::read(input.readAll(), reply) ? 1 : 0;
            ++inputs;
        }
        QVERIFY2(inputs >= 10 && taken * 2 > inputs, qPrintable(QStringLiteral("%1 of %2").arg(taken).arg(inputs)));
    }
};

QTEST_MAIN(TestFuzzCorpus)
#include "tst_fuzzcorpus.moc"
