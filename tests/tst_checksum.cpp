/*
 * Checks that a recorded checksum is accepted only as the full run of hex digits of the digest, in
 * either letter case, and that both forms of Sha256::matches, the byte array and the raw bytes,
 * give the same verdict. Each row is one recorded text, tried against the digest of the same
 * content.
 */
#include "platform/sha256.h"

#include <QtTest>

// The download, the verification and the self-update's installer check all ask Sha256::matches.
class TestChecksum : public QObject
{
    Q_OBJECT
private slots:
    void recordedChecksumMatchesByOneRule_data()
    {
        const QString lower = QString::fromLatin1(Sha256::hash("content").toHex());
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<bool>("matches");
        QTest::newRow("lower case") << lower << true;
        QTest::newRow("upper case") << lower.toUpper() << true;
        QTest::newRow("mixed case") << lower.left(10).toUpper() + lower.mid(10) << true;
        QTest::newRow("other digest") << QString::fromLatin1(Sha256::hash("other").toHex()) << false;
        QTest::newRow("one digit short") << lower.left(63) << false;
        QTest::newRow("one digit more") << lower + QLatin1Char('0') << false;
        // Two digits, a space and 61 digits make 64 characters again, so a length check alone
        // would let this row through; the rows with a leading space or a trailing newline are
        // built the same way.
        QTest::newRow("spaces between pairs") << lower.left(2) + QLatin1Char(' ') + lower.mid(2, 61) << false;
        QTest::newRow("leading space") << QLatin1Char(' ') + lower.left(63) << false;
        QTest::newRow("trailing newline") << lower.left(63) + QLatin1Char('\n') << false;
        QTest::newRow("non-hex letter") << QLatin1Char('g') + lower.mid(1) << false;
        QTest::newRow("empty") << QString() << false;
    }
    void recordedChecksumMatchesByOneRule()
    {
        QFETCH(QString, recorded);
        QFETCH(bool, matches);
        const QByteArray digest = Sha256::hash("content");
        QCOMPARE(Sha256::matches(digest, recorded), matches);
        unsigned char bytes[Sha256::digestSize];
        std::copy(digest.constBegin(), digest.constEnd(), bytes);
        QCOMPARE(Sha256::matches(bytes, recorded), matches);
    }
};

QTEST_MAIN(TestChecksum)
#include "tst_checksum.moc"
