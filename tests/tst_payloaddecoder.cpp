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

// The prefix and a whole zlib stream, also for no content (the toolkit's compression gives only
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
