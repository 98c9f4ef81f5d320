#include "server/cataloguereader.h"
#include "server/pkgrecords.h"
#include "server/recordtext.h"

#include <QtTest>

#include <vector>

namespace {

const QString checksum = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A catalogue of `packages` packages of two versions, each with two files and a dependency.
QByteArray catalogueBody(int packages, const QByteArray &prefix)
{
    QByteArray body = R"({"code":0,"data":[)";
    for (int p = 0; p < packages; ++p) {
        const QByteArray name = prefix + QByteArray::number(p);
        if (p)
            body += ',';
        body += R"({"id":")" + QByteArray::number(p + 1) + R"(","name":")" + name + R"(","readme":"about )" + name
                + R"(","ver":[)";
        for (int v = 0; v < 2; ++v) {
            const QByteArray id = QByteArray::number(1000 * (p + 1) + v);
            body += QByteArray(v ? "," : "") + R"({"id":")" + id + R"(","ver":"1.)" + QByteArray::number(v)
                    + R"(","run":")" + name + R"(/a.exe","readme":"release )" + id + R"(","files":[)";
            for (int f = 0; f < 2; ++f)
                body += QByteArray(f ? "," : "") + R"({"id":")" + QByteArray::number(f + 1)
                        + R"(","name":"f.dat","readme":"","path":")" + name + "/f" + QByteArray::number(f)
                        + R"(.dat","size":"4096","sha256":")" + checksum.toLatin1() + R"("})";
            body += R"(],"deps":[{"name":"lib","ver":">1.0"}]})";
        }
        body += "]}";
    }
    return body + "]}";
}

PackageList read(const QByteArray &body)
{
    CatalogueReader::Reply reply;
    if (!CatalogueReader::read(body, reply) || !reply.listAccepted)
        return {};
    return std::move(reply.packages);
}

} // namespace

class TestCompactRecords : public QObject
{
    Q_OBJECT
private slots:
    void textsComeBackAsTheyWent_data();
    void textsComeBackAsTheyWent();
    void findsTextsAsQStringDoes_data();
    void findsTextsAsQStringDoes();
    void emptyTextIsEmptyButNotNull();
    void recordsHeldAloneOutliveTheirCatalogue();
    void aRecordWrittenAfterReadingKeepsWhatWasWritten();
};

void TestCompactRecords::textsComeBackAsTheyWent_data()
{
    QTest::addColumn<QString>("text");
    // What the text costs where it is kept: a 4-byte head, then its characters or the checksum.
    QTest::addColumn<int>("encodedBytes");
    QTest::newRow("ASCII") << QStringLiteral("A/prog.exe") << 4 + 10;
    QTest::newRow("Latin-1 beyond ASCII") << QStringLiteral("caf\u00e9 \u00ff") << 4 + 6;
    QTest::newRow("first character past Latin-1") << QStringLiteral("a\u0100") << 4 + 4;
    QTest::newRow("Chinese") << QStringLiteral("软件包") << 4 + 6;
    QTest::newRow("surrogate pair") << QString::fromUtf8("\xf0\x9f\x93\xa6") << 4 + 4;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << 4 + 2;
    QTest::newRow("checksum") << checksum << 4 + 32;
    QTest::newRow("checksum in upper case") << checksum.toUpper() << 4 + 64;
    QTest::newRow("63 digits") << checksum.left(63) << 4 + 63;
    QTest::newRow("65 digits") << checksum + QLatin1Char('0') << 4 + 65;
    QTest::newRow("64 characters, one not a digit") << checksum.left(63) + QLatin1Char('g') << 4 + 64;
}

void TestCompactRecords::textsComeBackAsTheyWent()
{
    QFETCH(QString, text);
    QFETCH(int, encodedBytes);

    const RecordText kept(text);
    QCOMPARE(kept.toString(), text);
    QCOMPARE(QString(kept), text);
    QCOMPARE(kept.size(), text.size());
    QVERIFY(!kept.isEmpty());
    QVERIFY(kept == text);
    QVERIFY(text == kept);
    QVERIFY(!(kept != text));
    QVERIFY(kept != text + QLatin1Char('x'));
    QVERIFY(kept != text.left(text.size() - 1));

    const RecordText copy = kept;
    QVERIFY(copy == kept);
    QCOMPARE(copy.toString(), text);

    std::vector<char> encoded(RecordText::maxEncodedSize(QStringView(text)));
    QCOMPARE(int(RecordText::encode(QStringView(text), encoded.data())), encodedBytes);
    QCOMPARE(int(RecordText::encodedSizeAt(encoded.data())), encodedBytes);
    // The reader writes plain ASCII from its bytes and everything else from the decoded text: both
    // give one encoding, so equal texts compare equal byte for byte.
    bool latin1 = true;
    for (QChar c : text)
        latin1 = latin1 && c.unicode() <= 0xFF;
    if (latin1) {
        const QByteArray bytes = text.toLatin1();
        std::vector<char> fromBytes(RecordText::maxEncodedSize(QLatin1String(bytes)));
        QCOMPARE(int(RecordText::encode(QLatin1String(bytes), fromBytes.data())), encodedBytes);
        QVERIFY(std::equal(fromBytes.begin(), fromBytes.begin() + encodedBytes, encoded.begin()));
        QVERIFY(RecordText(QLatin1String(bytes)) == kept);
    }
}

void TestCompactRecords::findsTextsAsQStringDoes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("found");
    QTest::newRow("Latin-1, any case") << QStringLiteral("Caf\u00e9 au lait") << QStringLiteral("CAF\u00c9") << false << true;
    QTest::newRow("Latin-1, case kept") << QStringLiteral("Caf\u00e9 au lait") << QStringLiteral("CAF\u00c9") << true << false;
    QTest::newRow("Latin-1, not there") << QStringLiteral("Caf\u00e9") << QStringLiteral("tea") << false << false;
    QTest::newRow("Chinese") << QStringLiteral("软件包的说明") << QStringLiteral("包的") << true << true;
    QTest::newRow("Chinese, not there") << QStringLiteral("软件包的说明") << QStringLiteral("版本") << false << false;
    QTest::newRow("checksum, any case") << checksum << QStringLiteral("89ABCDEF01") << false << true;
    QTest::newRow("checksum, case kept") << checksum << QStringLiteral("89ABCDEF01") << true << false;
    QTest::newRow("nothing wanted") << QStringLiteral("x") << QString() << false << true;
}

void TestCompactRecords::findsTextsAsQStringDoes()
{
    QFETCH(QString, text);
    QFETCH(QString, wanted);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, found);
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QCOMPARE(text.contains(wanted, cs), found);
    QCOMPARE(RecordText(text).contains(wanted, cs), found);
}

void TestCompactRecords::emptyTextIsEmptyButNotNull()
{
    // As a text read from the catalogue always was: stored, it is '' and not NULL.
    for (const RecordText &empty : {RecordText(), RecordText(QString()), RecordText(QLatin1String(""))}) {
        QVERIFY(empty.isEmpty());
        QCOMPARE(empty.size(), 0);
        QVERIFY(empty.toString().isEmpty());
        QVERIFY(!empty.toString().isNull());
        QVERIFY(empty == QString());
        QVERIFY(!empty.contains(QLatin1Char('\n')));
    }
    QVERIFY(RecordText() != RecordText("x"));
}

void TestCompactRecords::recordsHeldAloneOutliveTheirCatalogue()
{
    std::shared_ptr<VerPkgInfo> version;
    std::shared_ptr<VerPkgFile> file;
    std::shared_ptr<PkgDepInfo> dependency;
    RecordText copiedPath;
    {
        const PackageList packages = read(catalogueBody(3, "pkg"));
        QCOMPARE(packages.size(), size_t(3));
        version = packages[1]->vers.back();
        file = packages[2]->vers.front()->files.back();
        dependency = packages[0]->vers.front()->deps.front();
        copiedPath = packages[0]->vers.front()->files.front()->path;
    }
    // Their packages are gone; catalogues read meanwhile take whatever memory was let go.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(read(catalogueBody(200, "other")).size(), size_t(200));
    QCOMPARE(version->id, 2000);
    QCOMPARE(version->ver.toString(), QStringLiteral("1.0"));
    QCOMPARE(version->run.toString(), QStringLiteral("pkg1/a.exe"));
    QCOMPARE(version->readme.toString(), QStringLiteral("release 2000"));
    QCOMPARE(version->files.size(), size_t(2));
    QCOMPARE(version->files[1]->path.toString(), QStringLiteral("pkg1/f1.dat"));
    QCOMPARE(version->deps.size(), size_t(1));
    QCOMPARE(file->path.toString(), QStringLiteral("pkg2/f1.dat"));
    QCOMPARE(file->sha256.toString(), checksum);
    QCOMPARE(file->size, 4096);
    QCOMPARE(dependency->name, QStringLiteral("lib"));
    QCOMPARE(int(dependency->op), int(DepOp::Greater));
    QCOMPARE(copiedPath.toString(), QStringLiteral("pkg0/f0.dat"));
}

void TestCompactRecords::aRecordWrittenAfterReadingKeepsWhatWasWritten()
{
    const PackageList packages = read(catalogueBody(2, "pkg"));
    QCOMPARE(packages.size(), size_t(2));
    VerPkgInfo &version = *packages[0]->vers.front();
    VerPkgFile &file = *version.files.front();
    file.path = QStringLiteral("elsewhere/f.dat");
    version.readme = RecordText(version.files.back()->path);
    packages[1]->readme = packages[0]->readme;
    QCOMPARE(file.path.toString(), QStringLiteral("elsewhere/f.dat"));
    QCOMPARE(version.readme.toString(), QStringLiteral("pkg0/f1.dat"));
    QCOMPARE(packages[1]->readme.toString(), QStringLiteral("about pkg0"));
    QCOMPARE(version.files.back()->path.toString(), QStringLiteral("pkg0/f1.dat"));
}

QTEST_GUILESS_MAIN(TestCompactRecords)
#include "tst_compactrecords.moc"
