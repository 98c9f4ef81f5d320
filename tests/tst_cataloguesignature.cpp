// Who the catalogue is believed from: the keys of server/publickey as catalogue.pub holds them, the
// signature text as it travels, the verdict on a body, and the serial kept beside the cache.
#include "platform/ed25519.h"
#include "platform/sha256.h"
#include "server/cataloguesignature.h"
#include "server/cataloguetrust.h"
#include "support/systemfixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray body = R"({"code":0,"data":[{"id":"1","name":"a","readme":"the package a","ver":[]}]})";

QByteArray signatureOf(const Ed25519::PrivateKey &key, qint64 serial, const QByteArray &signedBody)
{
    CatalogueSignature::Signed s;
    s.serial = serial;
    s.time = 1767225600;
    s.signature = key.sign(CatalogueSignature::statement(serial, s.time, Sha256::hash(signedBody)));
    return CatalogueSignature::text(s);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCatalogueSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsKeysAsCataloguePubHoldsThem_data();
    void readsKeysAsCataloguePubHoldsThem();
    void judgesTheBodyItCameWith_data();
    void judgesTheBodyItCameWith();
    void readsOnlyTheOneFormOfTheText_data();
    void readsOnlyTheOneFormOfTheText();
    void keptSerialOnlyGrows();
    void keptSerialIsNeverWrittenThroughALinkNorWaitedOn();

private:
    Ed25519::PrivateKey vendor;
    Ed25519::PrivateKey next;
    Ed25519::PrivateKey stranger;
};

void TestCatalogueSignature::initTestCase()
{
    vendor = Ed25519::PrivateKey::generate();
    next = Ed25519::PrivateKey::generate();
    stranger = Ed25519::PrivateKey::generate();
    QVERIFY(!vendor.isNull() && !next.isNull() && !stranger.isNull());
    // A key read back from its PEM form signs as the key it was.
    const Ed25519::PrivateKey reread = Ed25519::PrivateKey::fromPem(vendor.toPem());
    QCOMPARE(reread.publicKey(), vendor.publicKey());
    QVERIFY(Ed25519::verify(vendor.publicKey(), "message", reread.sign("message")));
}

void TestCatalogueSignature::readsKeysAsCataloguePubHoldsThem_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("keys"); // -1: refused
    QTest::addColumn<QString>("bad");

    const QString one = QString::fromLatin1(QByteArray(32, '\x11').toBase64());
    const QString two = QString::fromLatin1(QByteArray(32, '\x22').toBase64());
    QTest::newRow("none") << "" << 0 << "";
    QTest::newRow("one key") << one << 1 << "";
    QTest::newRow("two keys, spaced") << QStringLiteral(" %1 , %2 ").arg(one, two) << 2 << "";
    QTest::newRow("a comma too many") << QStringLiteral("%1,").arg(one) << 1 << "";
    QTest::newRow("only commas") << " , " << -1 << ",";
    QTest::newRow("not base64") << QStringLiteral("%1,not a key").arg(one) << -1 << "not a key";
    QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'k').toBase64()) << -1
                              << QString::fromLatin1(QByteArray(31, 'k').toBase64());
    QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, 'k').toBase64()) << -1
                              << QString::fromLatin1(QByteArray(33, 'k').toBase64());
    QTest::newRow("base64url") << QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding)) << -1
                               << QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding));
}

void TestCatalogueSignature::readsKeysAsCataloguePubHoldsThem()
{
    QFETCH(QString, setting);
    QFETCH(int, keys);
    QFETCH(QString, bad);

    QList<QByteArray> read;
    QString named;
    QCOMPARE(CatalogueTrust::readKeys(setting, read, &named), keys >= 0);
    if (keys >= 0)
        QCOMPARE(read.size(), keys);
    QCOMPARE(named, bad);
}

void TestCatalogueSignature::judgesTheBodyItCameWith_data()
{
    QTest::addColumn<QString>("signer");     // vendor, next, stranger or none
    QTest::addColumn<QStringList>("trusted"); // the keys of the setting
    QTest::addColumn<qint64>("serial");
    QTest::addColumn<qint64>("accepted"); // the serial kept before
    QTest::addColumn<bool>("changed");    // one byte of the body changed after signing
    QTest::addColumn<int>("verdict");

    using V = CatalogueTrust::Verdict;
    const QStringList vendorOnly{"vendor"};
    QTest::newRow("signed by the vendor") << "vendor" << vendorOnly << qint64(7) << qint64(0) << false << int(V::Accepted);
    QTest::newRow("the same serial again") << "vendor" << vendorOnly << qint64(7) << qint64(7) << false << int(V::Accepted);
    QTest::newRow("a newer serial") << "vendor" << vendorOnly << qint64(8) << qint64(7) << false << int(V::Accepted);
    QTest::newRow("an older serial") << "vendor" << vendorOnly << qint64(6) << qint64(7) << false << int(V::Older);
    QTest::newRow("one byte changed") << "vendor" << vendorOnly << qint64(7) << qint64(0) << true << int(V::Wrong);
    QTest::newRow("another key") << "stranger" << vendorOnly << qint64(7) << qint64(0) << false << int(V::Wrong);
    QTest::newRow("no signature") << "none" << vendorOnly << qint64(7) << qint64(0) << false << int(V::Unsigned);
    QTest::newRow("rotated: signed by the next key") << "next" << QStringList{"vendor", "next"} << qint64(9) << qint64(7)
                                                     << false << int(V::Accepted);
    QTest::newRow("rotated away: the old key no more") << "vendor" << QStringList{"next"} << qint64(9) << qint64(7) << false
                                                       << int(V::Wrong);
    // A forged signature with a huge serial is judged wrong before its serial counts.
    QTest::newRow("another key, newer serial") << "stranger" << vendorOnly << qint64(99) << qint64(7) << false << int(V::Wrong);
}

void TestCatalogueSignature::judgesTheBodyItCameWith()
{
    QFETCH(QString, signer);
    QFETCH(QStringList, trusted);
    QFETCH(qint64, serial);
    QFETCH(qint64, accepted);
    QFETCH(bool, changed);
    QFETCH(int, verdict);

    const auto keyNamed = [this](const QString &name) -> const Ed25519::PrivateKey & {
        return name == "vendor" ? vendor : name == "next" ? next : stranger;
    };
    QList<QByteArray> keys;
    for (const QString &name : trusted)
        keys << keyNamed(name).publicKey();
    QTemporaryDir dir;
    const QString serialFile = dir.filePath("catalogue.serial");
    const CatalogueTrust trust(keys, serialFile);
    QVERIFY(trust.enabled());
    if (accepted > 0)
        QVERIFY(trust.remember(accepted));

    const QByteArray signature = signer == "none" ? QByteArray() : signatureOf(keyNamed(signer), serial, body);
    QByteArray received = body;
    if (changed)
        received.replace("the package a", "the package b");
    const CatalogueTrust::Check check = trust.check(signature, Sha256::hash(received));
    QCOMPARE(int(check.verdict), verdict);
    QCOMPARE(check.accepted, accepted);
    if (verdict == int(CatalogueTrust::Verdict::Accepted) || verdict == int(CatalogueTrust::Verdict::Older))
        QCOMPARE(check.serial, serial);
    // Judging changes nothing kept.
    QCOMPARE(trust.lastAccepted(), accepted);
}

void TestCatalogueSignature::readsOnlyTheOneFormOfTheText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("read");

    const QByteArray sig = QByteArray(64, '\x5a').toBase64();
    QTest::newRow("as written") << "serial=12 time=1767225600 signature=" + sig << true;
    QTest::newRow("with a line end") << "serial=12 time=1767225600 signature=" + sig + "\r\n" << true;
    QTest::newRow("fields in another order") << "time=1767225600 serial=12 signature=" + sig << false;
    QTest::newRow("a field more") << "serial=12 time=1767225600 signature=" + sig + " key=1" << false;
    QTest::newRow("two spaces") << "serial=12  time=1767225600 signature=" + sig << false;
    QTest::newRow("negative serial") << "serial=-12 time=1767225600 signature=" + sig << false;
    QTest::newRow("serial with a sign") << "serial=+12 time=1767225600 signature=" + sig << false;
    QTest::newRow("serial with a leading zero") << "serial=012 time=1767225600 signature=" + sig << false;
    QTest::newRow("serial of nineteen digits") << "serial=1000000000000000000 time=1 signature=" + sig << false;
    QTest::newRow("63 bytes of signature") << "serial=12 time=1 signature=" + QByteArray(63, 'x').toBase64() << false;
    QTest::newRow("not base64") << "serial=12 time=1 signature=" + QByteArray(88, '!') << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestCatalogueSignature::readsOnlyTheOneFormOfTheText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, read);

    CatalogueSignature::Signed parsed;
    QCOMPARE(CatalogueSignature::parse(text, parsed), read);
    if (read) {
        QCOMPARE(parsed.serial, qint64(12));
        QCOMPARE(parsed.time, qint64(1767225600));
        QCOMPARE(parsed.signature, QByteArray(64, '\x5a'));
        QCOMPARE(CatalogueSignature::text(parsed), text.trimmed());
    }
}

void TestCatalogueSignature::keptSerialOnlyGrows()
{
    QTemporaryDir dir;
    const QString serialFile = dir.filePath("catalogue.serial");
    const CatalogueTrust trust({vendor.publicKey()}, serialFile);
    QCOMPARE(trust.lastAccepted(), qint64(0));
    QVERIFY(trust.remember(41));
    QVERIFY(trust.remember(12));
    QCOMPARE(readAll(serialFile), QByteArray("41\n"));
    QCOMPARE(trust.lastAccepted(), qint64(41));
    // Another run on the same base directory sees it.
    QCOMPARE(CatalogueTrust({vendor.publicKey()}, serialFile).lastAccepted(), qint64(41));
}

void TestCatalogueSignature::keptSerialIsNeverWrittenThroughALinkNorWaitedOn()
{
#ifdef Q_OS_WIN
    QSKIP("Pipes do not stand among the files of a Windows folder; links are shown on Linux");
#else
    QTemporaryDir dir;
    const QString serialFile = dir.filePath("catalogue.serial");
    const QString outside = dir.filePath("outside");
    QFile target(outside);
    QVERIFY(target.open(QIODevice::WriteOnly) && target.write("99\n") == 3);
    target.close();
    QVERIFY(QFile::link(outside, serialFile));
    const CatalogueTrust trust({vendor.publicKey()}, serialFile);
    // What a link leads to is not the serial of this base directory.
    QCOMPARE(trust.lastAccepted(), qint64(0));
    QVERIFY(trust.remember(5));
    QVERIFY(!QFileInfo(serialFile).isSymLink());
    QCOMPARE(readAll(serialFile), QByteArray("5\n"));
    QCOMPARE(readAll(outside), QByteArray("99\n"));

    const QString pipe = dir.filePath("pipe");
    QVERIFY(SystemFixtures::makeFifo(pipe));
    // Would wait for a writer for ever if it were opened the usual way.
    QCOMPARE(CatalogueTrust({vendor.publicKey()}, pipe).lastAccepted(), qint64(0));
    QVERIFY(!CatalogueTrust({vendor.publicKey()}, pipe).remember(5));
#endif
}

QTEST_GUILESS_MAIN(TestCatalogueSignature)
#include "tst_cataloguesignature.moc"
