#include "download/payloadpipeline.h"
#include "platform/sha256.h"
#include "support/httptestserver.h"
#include "support/samplecontent.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A pipeline with its notices counted, writing into a file of a temporary folder.
struct Body {
    QObject context;
    int rooms = 0, stops = 0, dones = 0;
    PayloadPipeline pipeline{&context, {[this] { ++rooms; }, [this] { ++stops; }, [this] { ++dones; }}};
    QTemporaryDir dir;
    QFile file{dir.filePath(QStringLiteral("content"))};

    bool open(QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Truncate) { return file.open(mode); }

    // Feeds `bytes` in pieces as a reply hands them over, leaving the rest to the socket whenever
    // the pipeline has no room, until its room notice.
    bool feed(const QByteArray &bytes, int piece = 64 * 1024)
    {
        for (int at = 0; at < bytes.size();) {
            if (pipeline.room() == 0) {
                const int before = rooms;
                if (!QTest::qWaitFor([&] { return rooms > before || pipeline.stopped(); }, 20000))
                    return false;
                if (pipeline.stopped())
                    return true;
                continue;
            }
            const int n = std::min(piece, bytes.size() - at);
            pipeline.feed(bytes.constData() + at, n);
            at += n;
        }
        return true;
    }
    bool finish()
    {
        if (pipeline.finish())
            return true;
        return QTest::qWaitFor([&] { return dones > 0; }, 20000);
    }
    QByteArray written()
    {
        file.flush();
        QFile again(file.fileName());
        return again.open(QIODevice::ReadOnly) ? again.readAll() : QByteArray();
    }
};

} // namespace

class PayloadPipelineTest : public QObject
{
    Q_OBJECT
private slots:
    // Small bodies are read on the caller's thread and done at once; large ones on the threads,
    // done with the notice. Either way the file holds the content and the digest is its own.
    void writesTheContentWhateverItsSize_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("doneAtOnce");
        QTest::newRow("small") << 200 * 1024 << true;
        QTest::newRow("large") << 24 * 1024 * 1024 << false;
    }
    void writesTheContentWhateverItsSize()
    {
        QFETCH(int, size);
        QFETCH(bool, doneAtOnce);
        const QByteArray content = sampleContent(size, 3);
        Body body;
        QVERIFY(body.open());
        body.pipeline.start(&body.file);
        QVERIFY(body.feed(HttpTestServer::compress(content)));
        QCOMPARE(body.pipeline.finish(), doneAtOnce);
        QVERIFY(body.finish());
        QVERIFY(body.pipeline.complete());
        QCOMPARE(body.pipeline.contentSize(), qint64(size));
        QCOMPARE(body.pipeline.declaredSize(), qint64(size));
        QCOMPARE(body.pipeline.digest(), Sha256::hash(content));
        QVERIFY(body.written() == content);
        QCOMPARE(body.stops, 0);
        // Only a large body passes resume points, every few MiB of it.
        QCOMPARE(body.pipeline.committed().isValid(), !doneAtOnce);
    }

    // An abandoned body keeps what reached the file up to its last committed point; from there it
    // goes on with only the rest of the body, the content before the point hashed from the file.
    void goesOnFromTheCommittedPoint_data()
    {
        QTest::addColumn<bool>("damageKept");
        QTest::newRow("kept part as written") << false;
        QTest::newRow("kept part changed on the disk") << true;
    }
    void goesOnFromTheCommittedPoint()
    {
        QFETCH(bool, damageKept);
        const QByteArray content = sampleContent(20 * 1024 * 1024, 8);
        const QByteArray compressed = HttpTestServer::compress(content);
        Body body;
        QVERIFY(body.open());
        body.pipeline.start(&body.file);
        QVERIFY(body.feed(compressed.left(compressed.size() * 6 / 10)));
        QVERIFY(QTest::qWaitFor([&] { return body.pipeline.committed().contentOffset >= 8 * 1024 * 1024; }, 20000));
        body.pipeline.abandon();
        const ResumePoint point = body.pipeline.committed();
        QVERIFY(point.isValid());
        QVERIFY(body.pipeline.contentSize() >= point.contentOffset);
        QCOMPARE(body.dones, 0);
        QVERIFY(body.written().left(static_cast<int>(point.contentOffset)) == content.left(static_cast<int>(point.contentOffset)));

        QVERIFY(body.file.resize(point.contentOffset));
        QVERIFY(body.file.seek(point.contentOffset));
        if (damageKept) {
            QVERIFY(body.file.seek(1000));
            QCOMPARE(body.file.write("X", 1), qint64(1));
            QVERIFY(body.file.seek(point.contentOffset));
        }
        QVERIFY(body.pipeline.resume(&body.file, point));
        QVERIFY(body.feed(compressed.mid(static_cast<int>(point.bodyOffset))));
        QVERIFY(body.finish());
        QVERIFY(body.pipeline.complete());
        QCOMPARE(body.pipeline.contentSize(), qint64(content.size()));
        QCOMPARE(body.written().size(), content.size());
        // The digest is of the file as it is: a kept part changed on the disk does not pass.
        QCOMPARE(body.pipeline.digest() == Sha256::hash(content), !damageKept);
        QCOMPARE(body.pipeline.digest(), Sha256::hash(body.written()));
    }

    // A large body that cannot be the file stops on the threads: the reader is told, and the end
    // says why.
    void refusedLargeBodyTellsTheReader_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("content beyond its declared length") << "too long";
        QTest::newRow("damaged stream") << "broken";
        QTest::newRow("file refuses the content") << "write";
    }
    void refusedLargeBodyTellsTheReader()
    {
        QFETCH(QString, fault);
        const QByteArray content = sampleContent(6 * 1024 * 1024, 4);
        QByteArray compressed = HttpTestServer::compress(content);
        if (fault == "too long") {
            const quint32 declared = 2 * 1024 * 1024;
            for (int i = 0; i < 4; ++i)
                compressed[i] = static_cast<char>(declared >> (24 - 8 * i));
        } else if (fault == "broken") {
            compressed.replace(compressed.size() / 2, 256, QByteArray(256, '\0'));
        }
        Body body;
        if (fault == "write") {
            // Opened for reading only: every write fails.
            QVERIFY(body.open(QIODevice::WriteOnly));
            body.file.close();
            QVERIFY(body.open(QIODevice::ReadOnly));
        } else {
            QVERIFY(body.open());
        }
        body.pipeline.start(&body.file);
        QVERIFY(body.feed(compressed));
        QVERIFY(QTest::qWaitFor([&] { return body.stops == 1; }, 20000));
        QVERIFY(body.pipeline.stopped());
        QVERIFY(body.finish());
        QVERIFY(!body.pipeline.complete());
        QCOMPARE(body.pipeline.writeFailed(), fault == "write");
        // A damaged stream is broken, or inflates to more than it declared: refused either way.
        if (fault == "broken")
            QVERIFY(body.pipeline.broken() || body.pipeline.tooLong());
        else
            QCOMPARE(body.pipeline.tooLong(), fault == "too long");
        QCOMPARE(body.pipeline.digest(), Sha256::hash(QByteArray()));
        QCOMPARE(body.stops, 1);
    }

    // A length the caller refuses stops the body before anything is written.
    void refusedLengthWritesNothing()
    {
        Body body;
        QVERIFY(body.open());
        QList<qint64> asked;
        body.pipeline.setDeclaredHandler([&asked](qint64 declared) {
            asked << declared;
            return false;
        });
        body.pipeline.start(&body.file);
        QVERIFY(body.feed(HttpTestServer::compress(sampleContent(3 * 1024 * 1024, 2))));
        QVERIFY(body.pipeline.finish());
        QCOMPARE(asked, QList<qint64>({3 * 1024 * 1024}));
        QVERIFY(body.pipeline.stopped());
        QVERIFY(!body.pipeline.complete());
        QCOMPARE(body.written(), QByteArray());
    }

    // A new body after an abandoned one starts clean: nothing of the first reaches its file, and
    // no notice of the first arrives.
    void abandonedBodyLeavesNothingForTheNext()
    {
        const QByteArray first = sampleContent(16 * 1024 * 1024, 6);
        const QByteArray second = sampleContent(3 * 1024 * 1024, 7);
        Body body;
        QVERIFY(body.open());
        body.pipeline.start(&body.file);
        QVERIFY(body.feed(HttpTestServer::compress(first).left(2 * 1024 * 1024)));
        body.pipeline.finish();
        body.pipeline.abandon();
        QFile other(body.dir.filePath(QStringLiteral("other")));
        QVERIFY(other.open(QIODevice::ReadWrite));
        body.pipeline.start(&other);
        QVERIFY(body.feed(HttpTestServer::compress(second)));
        QVERIFY(body.finish());
        QCOMPARE(body.dones, 1);
        QVERIFY(body.pipeline.complete());
        QCOMPARE(body.pipeline.digest(), Sha256::hash(second));
        other.close();
        QVERIFY(other.open(QIODevice::ReadOnly));
        QVERIFY(other.readAll() == second);
    }
};

QTEST_GUILESS_MAIN(PayloadPipelineTest)
#include "tst_payloadpipeline.moc"
