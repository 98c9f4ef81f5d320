#include "download/payloaddecoder.h"
#include "platform/sha256.h"
#include "support/httptestserver.h"

#include "support/samplecontent.h"

#include <QtTest>

#include <zlib.h>

namespace {

QByteArray lengthPrefix(quint32 length)
{
    QByteArray prefix(4, '\0');
    prefix[0] = static_cast<char>(length >> 24);
    prefix[1] = static_cast<char>(length >> 16);
    prefix[2] = static_cast<char>(length >> 8);
    prefix[3] = static_cast<char>(length);
    return prefix;
}

QByteArray withLengthPrefix(const QByteArray &body, quint32 length) { return lengthPrefix(length) + body.mid(4); }

// The prefix and a whole zlib stream, also for no content (qCompress gives only
// the prefix for that).
QByteArray payloadOf(const QByteArray &content)
{
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    QByteArray stream(static_cast<int>(size), '\0');
    compress2(reinterpret_cast<Bytef *>(stream.data()), &size, reinterpret_cast<const Bytef *>(content.constData()),
              static_cast<uLong>(content.size()), 6);
    stream.truncate(static_cast<int>(size));
    return lengthPrefix(static_cast<quint32>(content.size())) + stream;
}

// A zlib header and `blocks` full-flushed deflate blocks of `blockSize` zero bytes each, without
// the stream's end: a few bytes that inflate to blocks * blockSize.
QByteArray zeroBlocks(int blockSize, int blocks)
{
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray zeros(blockSize, '\0');
    QByteArray out(blockSize + 1024, '\0');
    QByteArray stream;
    for (int i = 0; i < blocks; ++i) {
        z.next_in = reinterpret_cast<Bytef *>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FULL_FLUSH);
        stream += out.left(out.size() - static_cast<int>(z.avail_out));
    }
    deflateEnd(&z);
    return stream;
}

// A zlib header and `count` empty stored blocks: a stream that grows on the wire and never
// inflates to anything.
QByteArray emptyBlocks(int count)
{
    QByteArray stream("\x78\x9c", 2);
    for (int i = 0; i < count; ++i)
        stream += QByteArray("\x00\x00\x00\xff\xff", 5);
    return stream;
}

// Feeds `body` in pieces of `piece` bytes (0: all at once) and keeps what is handed on.
struct Decoded {
    QByteArray content;
    int declaredCalls = 0;
};
Decoded decode(PayloadDecoder &decoder, const QByteArray &body, int piece)
{
    Decoded out;
    decoder.setDeclaredHandler([&out](qint64) {
        ++out.declaredCalls;
        return true;
    });
    decoder.setContentHandler([&out](const char *data, qint64 size) {
        out.content.append(data, static_cast<int>(size));
        return true;
    });
    decoder.reset();
    if (piece <= 0) {
        decoder.feed(body);
    } else {
        for (int at = 0; at < body.size(); at += piece)
            decoder.feed(body.constData() + at, std::min(piece, body.size() - at));
    }
    return out;
}

} // namespace

class PayloadDecoderTest : public QObject
{
    Q_OBJECT
private slots:
    void readsTheBodyWhateverItsPieces_data()
    {
        QTest::addColumn<QByteArray>("body");
        // "complete": a whole stream; "unfinished": more may come; "broken" and "too long": refused.
        QTest::addColumn<QString>("state");
        // For a complete body what is handed on; for any body what its digest is taken of.
        QTest::addColumn<QByteArray>("content");

        const QByteArray big = sampleContent(200000, 7);
        const QByteArray packed = HttpTestServer::compress(big);
        const QByteArray good = sampleContent(5000, 9);
        const QByteArray goodBody = HttpTestServer::compress(good);
        QTest::newRow("whole stream") << packed << "complete" << big;
        QTest::newRow("empty content") << payloadOf(QByteArray()) << "complete" << QByteArray();
        QTest::newRow("length prefix larger than the content") << withLengthPrefix(packed, 50000000) << "complete" << big;
        QTest::newRow("no bytes") << QByteArray() << "unfinished" << QByteArray();
        QTest::newRow("part of the prefix") << QByteArray("\0\0", 2) << "unfinished" << QByteArray();
        QTest::newRow("four-byte body") << QByteArray("\0\0\0\x05", 4) << "unfinished" << QByteArray();
        QTest::newRow("unfinished stream") << packed.left(packed.size() / 2) << "unfinished" << QByteArray();
        QTest::newRow("damaged stream") << packed.left(4) + QByteArray(200, 'Z') << "broken" << QByteArray();
        QTest::newRow("garbage after the prefix") << goodBody.left(4) + QByteArray("garbage garbage") << "broken" << QByteArray();
        QTest::newRow("content longer than its length prefix") << withLengthPrefix(goodBody, 10) << "too long" << QByteArray();
        QTest::newRow("length prefix zero") << withLengthPrefix(goodBody, 0) << "too long" << QByteArray();
        // The file is whole when its stream ends; what follows is not that file.
        QTest::newRow("bytes after the stream") << goodBody + "trailing" << "too long" << QByteArray();
        QTest::newRow("one byte after the stream") << goodBody + "x" << "too long" << QByteArray();
        QTest::newRow("small body inflating far beyond its length")
            << lengthPrefix(4096) + zeroBlocks(64 * 1024, 64) << "too long" << QByteArray();
        QTest::newRow("empty blocks within the wire limit") << lengthPrefix(0) + emptyBlocks(100) << "unfinished" << QByteArray();
    }
    void readsTheBodyWhateverItsPieces()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, state);
        QFETCH(QByteArray, content);

        PayloadDecoder decoder;
        for (int piece : {0, 1, 3, 4096}) {
            const QString where = QStringLiteral("in pieces of %1").arg(piece);
            const Decoded out = decode(decoder, body, piece);
            QVERIFY2(decoder.complete() == (state == "complete"), qPrintable(where));
            QVERIFY2(decoder.tooLong() == (state == "too long"), qPrintable(where));
            QVERIFY2(decoder.broken() == (state == "broken"), qPrintable(where));
            QVERIFY2(decoder.stopped() == (state == "too long" || state == "broken"), qPrintable(where));
            QCOMPARE(decoder.bodySize(), qint64(body.size()));
            QCOMPARE(out.declaredCalls, body.size() >= 4 ? 1 : 0);
            if (body.size() >= 4) {
                const auto *p = reinterpret_cast<const uchar *>(body.constData());
                QCOMPARE(decoder.declaredSize(), (qint64(p[0]) << 24) | (qint64(p[1]) << 16) | (qint64(p[2]) << 8) | p[3]);
                // Content beyond the declared length never reaches the caller.
                QVERIFY2(out.content.size() <= decoder.declaredSize(), qPrintable(where));
            } else {
                QCOMPARE(decoder.declaredSize(), qint64(-1));
            }
            if (state == "complete") {
                QVERIFY2(out.content == content, qPrintable(where));
                QCOMPARE(decoder.contentSize(), qint64(content.size()));
            }
            QCOMPARE(decoder.digest(), Sha256::hash(content));
        }
    }

    // Nothing inflates, but no stream of no content takes that much room on the wire. The limit is
    // known once the prefix has arrived and is held against every piece after it.
    void bodyBeyondTheWireLimitIsTooLong()
    {
        PayloadDecoder decoder;
        const QByteArray blocks = emptyBlocks(14000);
        decoder.feed(lengthPrefix(0));
        int fed = 0;
        for (; fed < blocks.size() && !decoder.stopped(); fed += 4096)
            decoder.feed(blocks.mid(fed, 4096));
        QVERIFY(decoder.tooLong());
        QCOMPARE(decoder.contentSize(), qint64(0));
        // Refused with the piece that crossed the limit, not at the end of the body.
        QVERIFY(4 + fed > PayloadDecoder::wireLimitFor(0));
        QVERIFY(4 + fed - 4096 <= PayloadDecoder::wireLimitFor(0));
    }

    void refusedLengthStopsBeforeAnyContent()
    {
        PayloadDecoder decoder;
        QList<qint64> declared;
        QByteArray handed;
        decoder.setDeclaredHandler([&declared](qint64 length) {
            declared << length;
            return false;
        });
        decoder.setContentHandler([&handed](const char *data, qint64 size) {
            handed.append(data, static_cast<int>(size));
            return true;
        });
        const QByteArray body = HttpTestServer::compress(sampleContent(3000, 1));
        decoder.feed(body.left(10));
        decoder.feed(body.mid(10));
        QCOMPARE(declared, QList<qint64>({3000}));
        QVERIFY(decoder.stopped());
        QVERIFY(!decoder.tooLong());
        QVERIFY(!decoder.broken());
        QVERIFY(!decoder.complete());
        QCOMPARE(handed, QByteArray());
        QCOMPARE(decoder.digest(), Sha256::hash(QByteArray()));
    }

    void contentTheCallerCannotKeepStopsReading()
    {
        PayloadDecoder decoder;
        int pieces = 0;
        decoder.setContentHandler([&pieces](const char *, qint64) {
            ++pieces;
            return false;
        });
        // Large enough to take several output windows: only the first is handed on.
        const QByteArray body = HttpTestServer::compress(sampleContent(2000000, 5));
        decoder.feed(body);
        QCOMPARE(pieces, 1);
        QVERIFY(decoder.stopped());
        QVERIFY(!decoder.complete());
        QVERIFY(decoder.contentSize() < 2000000);
    }

    // A body cut at any point goes on from the last resume point before the cut with only the bytes
    // after that point: the content that follows is exactly the rest of the file, the stream's own
    // check holds, and points are taken again on the way, from which it can go on once more.
    void goesOnFromEveryResumePoint_data()
    {
        QTest::addColumn<int>("piece");
        QTest::newRow("whole pieces") << 0;
        QTest::newRow("pieces of 1000 bytes") << 1000;
        QTest::newRow("pieces of 7 bytes") << 7;
    }
    void goesOnFromEveryResumePoint()
    {
        QFETCH(int, piece);
        const QByteArray content = sampleContent(3 * 1024 * 1024, 11);
        const QByteArray body = HttpTestServer::compress(content);
        QList<ResumePoint> points;
        PayloadDecoder first;
        QByteArray whole;
        int early = 0; // points told before all the content before them
        first.setResumePoints(256 * 1024, [&](ResumePoint point) {
            early += point.contentOffset != whole.size() ? 1 : 0;
            points << point;
        });
        first.setContentHandler([&](const char *data, qint64 size) {
            whole.append(data, static_cast<int>(size));
            return true;
        });
        first.feed(body);
        QVERIFY(first.complete());
        QCOMPARE(whole, content);
        QCOMPARE(first.digest(), Sha256::hash(content));
        QCOMPARE(early, 0);
        QVERIFY2(points.size() >= 8, qPrintable(QString::number(points.size())));
        int withBits = 0;
        for (const ResumePoint &point : qAsConst(points)) {
            QVERIFY(point.isValid());
            QCOMPARE(point.declared, qint64(content.size()));
            QCOMPARE(point.window, content.mid(static_cast<int>(point.contentOffset) - point.window.size(), point.window.size()));
            withBits += point.bits > 0 ? 1 : 0;

            PayloadDecoder resumed;
            QList<ResumePoint> later;
            resumed.setResumePoints(256 * 1024, [&later](ResumePoint next) { later << next; });
            QVERIFY(resumed.resume(point));
            QByteArray rest;
            resumed.setContentHandler([&rest](const char *data, qint64 size) {
                rest.append(data, static_cast<int>(size));
                return true;
            });
            const QByteArray remaining = body.mid(static_cast<int>(point.bodyOffset));
            if (piece <= 0) {
                resumed.feed(remaining);
            } else {
                for (int at = 0; at < remaining.size(); at += piece)
                    resumed.feed(remaining.constData() + at, std::min(piece, remaining.size() - at));
            }
            QVERIFY(resumed.complete());
            QCOMPARE(resumed.contentSize(), qint64(content.size()));
            QCOMPARE(resumed.bodySize(), qint64(body.size()));
            QVERIFY(rest == content.mid(static_cast<int>(point.contentOffset)));
            QCOMPARE(resumed.digest(), Sha256::hash(rest));
            if (point.contentOffset + 512 * 1024 < content.size())
                QVERIFY(!later.isEmpty());
            for (const ResumePoint &next : qAsConst(later)) {
                PayloadDecoder again;
                QVERIFY(again.resume(next));
                QByteArray tail;
                again.setContentHandler([&tail](const char *data, qint64 size) {
                    tail.append(data, static_cast<int>(size));
                    return true;
                });
                again.feed(body.mid(static_cast<int>(next.bodyOffset)));
                QVERIFY(again.complete());
                QVERIFY(tail == content.mid(static_cast<int>(next.contentOffset)));
            }
        }
        // Points between bytes are what a real stream mostly has: the case is covered.
        QVERIFY(withBits > 0);
    }

    // The rest of a body after a resume point is held to the same rules as a whole one.
    void resumedBodyIsCheckedLikeAWholeOne_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("state");
        QTest::newRow("as sent") << "" << "complete";
        QTest::newRow("damaged check value") << "check" << "broken";
        QTest::newRow("a byte after the stream") << "after" << "too long";
        QTest::newRow("check value cut short") << "short" << "unfinished";
        // Broken, or inflating to more than the file holds: refused either way.
        QTest::newRow("damaged deflate data") << "data" << "refused";
        QTest::newRow("window of other content") << "window" << "broken";
    }
    void resumedBodyIsCheckedLikeAWholeOne()
    {
        QFETCH(QString, change);
        QFETCH(QString, state);
        const QByteArray content = sampleContent(1024 * 1024, 5);
        QByteArray body = HttpTestServer::compress(content);
        QList<ResumePoint> points;
        PayloadDecoder first;
        first.setResumePoints(128 * 1024, [&points](ResumePoint point) { points << point; });
        first.feed(body);
        QVERIFY(first.complete());
        QVERIFY(points.size() >= 2);
        ResumePoint point = points.at(points.size() / 2);
        if (change == "check")
            body[body.size() - 1] = static_cast<char>(body.at(body.size() - 1) ^ 1);
        else if (change == "after")
            body += 'x';
        else if (change == "short")
            body.chop(2);
        else if (change == "data")
            body.replace(static_cast<int>(point.bodyOffset) + 100, 64, QByteArray(64, '\xff'));
        else if (change == "window")
            point.window = sampleContent(point.window.size(), 99);
        PayloadDecoder resumed;
        QVERIFY(resumed.resume(point));
        QByteArray rest;
        resumed.setContentHandler([&rest](const char *data, qint64 size) {
            rest.append(data, static_cast<int>(size));
            return true;
        });
        resumed.feed(body.mid(static_cast<int>(point.bodyOffset)));
        QCOMPARE(resumed.complete(), state == "complete");
        if (state == "refused") {
            QVERIFY(resumed.stopped());
            return;
        }
        QCOMPARE(resumed.tooLong(), state == "too long");
        // Content inflated from a wrong window is wrong content: if the stream does not catch it,
        // the file's checksum does.
        if (change == "window")
            QVERIFY(resumed.broken() || rest != content.mid(static_cast<int>(point.contentOffset)));
        else
            QCOMPARE(resumed.broken(), state == "broken");
        if (state == "complete")
            QVERIFY(rest == content.mid(static_cast<int>(point.contentOffset)));
    }

    void unusablePointIsRefused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no prefix") << "offset";
        QTest::newRow("content beyond the declared length") << "content";
        QTest::newRow("window larger than the content") << "window";
        QTest::newRow("eight bits") << "bits";
    }
    void unusablePointIsRefused()
    {
        QFETCH(QString, fault);
        ResumePoint point;
        point.declared = 1000;
        point.bodyOffset = 100;
        point.contentOffset = 500;
        point.window = QByteArray(400, 'a');
        if (fault == "offset")
            point.bodyOffset = 4;
        else if (fault == "content")
            point.contentOffset = 1001;
        else if (fault == "window")
            point.window = QByteArray(501, 'a');
        else if (fault == "bits")
            point.bits = 8;
        PayloadDecoder decoder;
        QVERIFY(!decoder.resume(point));
        QVERIFY(decoder.broken());
        QVERIFY(decoder.stopped());
    }

    void resetStartsAFreshBodyAfterARefusedOne()
    {
        PayloadDecoder decoder;
        const QByteArray good = sampleContent(40000, 3);
        const QByteArray goodBody = HttpTestServer::compress(good);
        decode(decoder, goodBody + "trailing", 0);
        QVERIFY(decoder.tooLong());
        decode(decoder, goodBody.left(4) + "garbage", 0);
        QVERIFY(decoder.broken());
        decode(decoder, goodBody.left(100), 0);
        QVERIFY(!decoder.stopped());
        const Decoded out = decode(decoder, goodBody, 7);
        QVERIFY(decoder.complete());
        QCOMPARE(out.content, good);
        QCOMPARE(decoder.digest(), Sha256::hash(good));
    }
};

QTEST_GUILESS_MAIN(PayloadDecoderTest)
#include "tst_payloaddecoder.moc"
