/*
 * Feeds compressed and plain bodies to ContentDecoder and checks what reaches the sink. A decoder
 * is started with a coding, mostly one taken from a header value, fed in one or more pieces, and
 * then asked whether the stream was complete; start, feed and complete can each refuse a body at a
 * different point. The bodies are made here with zlib, apart from the zero-filled one that the
 * test server helper supplies.
 */
#include "platform/contentdecoder.h"
#include "support/httptestserver.h"

#include <QNetworkRequest>
#include <QtTest>

#include <zlib.h>

namespace {

// windowBits picks the wrapper: 15 gives a zlib header and trailer, and adding 16 gives gzip with
// the same 32 KiB window. The zeroed z_stream makes zlib use its own allocator.
QByteArray deflated(const QByteArray &content, int windowBits)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the worst case for this size, so the single deflate call with Z_FINISH has
    // room to end the stream; truncate then cuts the buffer to what was written.
    QByteArray out(int(deflateBound(&z, uLong(content.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.constData()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray gzipped(const QByteArray &content) { return deflated(content, 15 + 16); }
QByteArray zlibbed(const QByteArray &content) { return deflated(content, 15); }

} // namespace

class TestContentDecoder : public QObject
{
    Q_OBJECT
private slots:
    void namesTheCodingsItAccepts()
    {
        QNetworkRequest request;
        ContentDecoder::prepare(request, ContentDecoder::Accept::Compressed);
        QCOMPARE(request.rawHeader("Accept-Encoding"), QByteArray("gzip, deflate"));
        // The request already carries the first header, so this also checks that prepare replaces
        // it and does not add to it.
        ContentDecoder::prepare(request, ContentDecoder::Accept::Identity);
        QCOMPARE(request.rawHeader("Accept-Encoding"), QByteArray("identity"));
    }

    void decodesWhateverThePieces_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("piece"); // bytes fed at a time
        const QByteArray text = QByteArray("{\"code\":0,\"data\":[]}").repeated(5000);
        QTest::newRow("no coding, whole") << QByteArray() << text << text.size();
        QTest::newRow("identity, byte by byte") << QByteArray("identity") << text.left(300) << 1;
        QTest::newRow("gzip, whole") << QByteArray("gzip") << gzipped(text) << gzipped(text).size();
        QTest::newRow("gzip, byte by byte") << QByteArray("GZip") << gzipped(text) << 1;
        QTest::newRow("x-gzip, odd pieces") << QByteArray("x-gzip") << gzipped(text) << 7;
        QTest::newRow("deflate as zlib") << QByteArray("deflate") << zlibbed(text) << 1000;
        // Spaces stand around the header value, and a gzip stream comes under the name deflate:
        // the decoder must go by the wrapper it finds, not by the name alone.
        QTest::newRow("deflate sent as gzip") << QByteArray(" deflate ") << gzipped(text) << 3;
    }
    void decodesWhateverThePieces()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, body);
        QFETCH(int, piece);
        const QByteArray text = QByteArray("{\"code\":0,\"data\":[]}").repeated(5000);
        ContentDecoder decoder;
        QVERIFY(decoder.start(ContentDecoder::codingOf(header)));
        QByteArray out;
        int largest = 0;
        const auto sink = [&](const char *data, qint64 size) {
            out.append(data, int(size));
            largest = std::max(largest, int(size));
            return true;
        };
        // The last piece is shorter when the size does not divide evenly: a body of 10 bytes in
        // pieces of 7 is fed as 7 and 3.
        for (int at = 0; at < body.size(); at += piece)
            QVERIFY(decoder.feed(body.constData() + at, std::min(piece, body.size() - at), sink));
        QVERIFY(decoder.complete());
        QCOMPARE(out, header.trimmed().toLower().startsWith("identity") ? body : (header.isEmpty() ? body : text));
        QVERIFY(largest <= ContentDecoder::windowBytes);
    }

    // A bomb is refused at the sink's limit, after no more than one window beyond it was made.
    void stopsWhereTheSinkSays()
    {
        const QByteArray bomb = HttpTestServer::zeroBomb(qint64(64) * 1024 * 1024);
        QVERIFY(bomb.size() < 128 * 1024);
        ContentDecoder decoder;
        QVERIFY(decoder.start(ContentDecoder::Coding::Gzip));
        qint64 taken = 0;
        const qint64 limit = 1024 * 1024;
        const bool fed = decoder.feed(bomb.constData(), bomb.size(), [&](const char *, qint64 size) {
            if (taken + size > limit)
                return false;
            taken += size;
            return true;
        });
        QVERIFY(!fed);
        // Each call to the sink brings at most one window, and the refused one would have passed
        // the limit, so the accepted total must lie within one window below 1 MiB.
        QVERIFY(taken <= limit && taken > limit - ContentDecoder::windowBytes);
        QVERIFY(!decoder.complete());
    }

    void refusesWhatIsNotOneWholeStream_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fed");      // whether feeding it is accepted
        QTest::addColumn<bool>("complete"); // whether it is whole afterwards
        const QByteArray stream = gzipped("content");
        QTest::newRow("bytes after the end") << QByteArray("gzip") << stream + "x" << false << false;
        QTest::newRow("a second stream after the end") << QByteArray("gzip") << stream + stream << false << false;
        // Three bytes of the gzip trailer are missing, so every byte fed is valid and feed has
        // nothing to refuse; only complete() can tell that the end never came.
        QTest::newRow("cut short") << QByteArray("gzip") << stream.left(stream.size() - 3) << true << false;
        QTest::newRow("not compressed at all") << QByteArray("gzip") << QByteArray("{\"code\":0}") << false << false;
        QTest::newRow("a coding never asked for") << QByteArray("br") << stream << false << false;
        QTest::newRow("codings stacked") << QByteArray("gzip, gzip") << stream << false << false;
    }
    void refusesWhatIsNotOneWholeStream()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, body);
        QFETCH(bool, fed);
        QFETCH(bool, complete);
        ContentDecoder decoder;
        const bool started = decoder.start(ContentDecoder::codingOf(header));
        // The && keeps feed from being called after a refused start, while complete() below is
        // asked in that case too.
        const bool accepted = started && decoder.feed(body.constData(), body.size(), [](const char *, qint64) { return true; });
        QCOMPARE(accepted, fed);
        QCOMPARE(decoder.complete(), complete);
        // The same decoder starts over cleanly for the next body.
        QVERIFY(decoder.start(ContentDecoder::Coding::Gzip));
        QByteArray out;
        const QByteArray next = gzipped("next");
        QVERIFY(decoder.feed(next.constData(), next.size(), [&](const char *d, qint64 n) { out.append(d, int(n)); return true; }));
        QVERIFY(decoder.complete());
        QCOMPARE(out, QByteArray("next"));
    }
};

QTEST_GUILESS_MAIN(TestContentDecoder)
#include "tst_contentdecoder.moc"
