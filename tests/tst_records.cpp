#include "server/pkgrecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Every value is a JSON string, the id and size included, because the parser refuses a JSON number
// in those places. Tests that need a bad field change it in the returned object.
QJsonObject fileObject(const QString &id = QStringLiteral("5"))
{
    return {{"id", id},         {"name", "prog.exe"},  {"readme", "the program"},
            {"path", "A/prog.exe"}, {"size", "1234"}, {"sha256", "ab12"}};
}

QJsonObject depObject(const QString &name, const QString &ver) { return {{"name", name}, {"ver", ver}}; }

// The id is "7" for each version built here, so two versions collide on (version id, file id) as
// soon as they list the same file id, unless a test overwrites the version's id.
QJsonObject versionObject(const QString &ver, const QJsonArray &files = {}, const QJsonArray &deps = {})
{
    return {{"ver", ver}, {"run", "A/prog.exe"}, {"id", "7"}, {"readme", "notes"}, {"files", files}, {"deps", deps}};
}

// Under "ver" a package holds the array of its versions, while in a version or a dependency the
// same key holds text.
QJsonObject packageObject(const QString &name, const QJsonArray &vers = {})
{
    return {{"id", "3"}, {"name", name}, {"readme", "about " + name}, {"ver", vers}};
}

QJsonObject withId(QJsonObject object, const QString &id)
{
    object["id"] = id;
    return object;
}

QJsonObject withPath(QJsonObject file, const QString &path)
{
    file["path"] = path;
    return file;
}

// Prints all three numbers, so "2" read as a version shows up as "2.0.0" and a dropped or zeroed
// part cannot go unnoticed.
QString versionText(const PkgVersion &v) { return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch); }

} // namespace

// Qt Test runs a slot whose name ends in _data first, then calls the slot of the same name once
// for each row it added. Column names and types must therefore agree with the QFETCH lines of its
// partner.
class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void versionTextIsReadLeniently_data();
    void versionTextIsReadLeniently();
    void versionsOrderByNumberNotByText_data();
    void versionsOrderByNumberNotByText();
    void dependencyOperatorDecidesMatch_data();
    void dependencyOperatorDecidesMatch();
    void readsWholePackageWithVersionsNewestFirst();
    void acceptsEmptyArraysAndNonNumericIdText();
    void refusesMalformedCatalogue_data();
    void refusesMalformedCatalogue();
    void fileIdsMayRepeatWhereNoRecordIsShared();
};

void TestRecords::versionTextIsReadLeniently_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("three parts") << "1.2.3" << "1.2.3";
    QTest::newRow("one part") << "2" << "2.0.0";
    // The empty part takes up no position: 5 moves up to become the minor number instead of
    // staying the patch number.
    QTest::newRow("empty part dropped") << "1..5" << "1.5.0";
    QTest::newRow("fourth part ignored") << "1.2.3.4" << "1.2.3";
    // Unlike an empty part, an unreadable one keeps its position as 0, so 2 remains the minor
    // number.
    QTest::newRow("first part not a number") << "x1.2" << "0.2.0";
    QTest::newRow("word") << "beta" << "0.0.0";
    // 2147483648 is one more than a 32-bit int can hold. The part becomes 0 rather than wrapping,
    // and the 7 after it is still read.
    QTest::newRow("out of int range") << "2147483648.7" << "0.7.0";
    QTest::newRow("empty") << "" << "0.0.0";
}

void TestRecords::versionTextIsReadLeniently()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(versionText(PkgVersion::fromString(text)), expected);
}

void TestRecords::versionsOrderByNumberNotByText_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // sign of a - b
    QTest::newRow("2.0 after 1.10.0") << "2.0" << "1.10.0" << 1;
    // Compared as text this would come out the other way, since '1' sorts before '9' in the second
    // part.
    QTest::newRow("1.10.0 after 1.9.0") << "1.10.0" << "1.9.0" << 1;
    QTest::newRow("patch decides last") << "1.2.3" << "1.2.4" << -1;
    QTest::newRow("minor before patch") << "0.1" << "0.0.9" << 1;
    QTest::newRow("missing parts are zero") << "1.2" << "1.2.0" << 0;
}

void TestRecords::versionsOrderByNumberNotByText()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const PkgVersion va = PkgVersion::fromString(a);
    const PkgVersion vb = PkgVersion::fromString(b);
    // All six operators are held against the same sign, so they cannot disagree with each other.
    // For "1.2" and "1.2.0" the order is 0: ==, <= and >= must hold and the other three must not.
    QCOMPARE(va < vb, order < 0);
    QCOMPARE(va > vb, order > 0);
    QCOMPARE(va == vb, order == 0);
    QCOMPARE(va != vb, order != 0);
    QCOMPARE(va <= vb, order <= 0);
    QCOMPARE(va >= vb, order >= 0);
}

void TestRecords::dependencyOperatorDecidesMatch_data()
{
    QTest::addColumn<QString>("depText");
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("depVersion");
    QTest::addColumn<bool>("matches");
    const int any = int(DepOp::Any), greater = int(DepOp::Greater), equal = int(DepOp::Equal), less = int(DepOp::Less);
    QTest::newRow(">1.2 by 1.2.1") << ">1.2" << "1.2.1" << greater << "1.2.0" << true;
    QTest::newRow(">1.2 by 1.3") << ">1.2" << "1.3" << greater << "1.2.0" << true;
    // The comparison is strict, and the missing patch of ">1.2" counts as 0, so 1.2.0 equals the
    // bound and is not accepted.
    QTest::newRow(">1.2 not by 1.2.0") << ">1.2" << "1.2.0" << greater << "1.2.0" << false;
    QTest::newRow("=1.2.0 by text 1.2") << "=1.2.0" << "1.2" << equal << "1.2.0" << true;
    QTest::newRow("=1.2.0 not by 1.2.1") << "=1.2.0" << "1.2.1" << equal << "1.2.0" << false;
    QTest::newRow("<2 by 1.99.99") << "<2" << "1.99.99" << less << "2.0.0" << true;
    QTest::newRow("<2 not by 2.0") << "<2" << "2.0" << less << "2.0.0" << false;
    // An unknown operator character is taken off and the rest still read as 1.0.0, but that number
    // plays no part in matching: even 0.1 is accepted.
    QTest::newRow("tilde is any") << "~1.0" << "0.1" << any << "1.0.0" << true;
    // The first character is always taken as the operator. Here that is '1', leaving ".2.3"; its
    // empty first part is dropped, which gives 2.3.0, and the operator falls back to Any.
    QTest::newRow("bare version loses first character") << "1.2.3" << "0.0.1" << any << "2.3.0" << true;
    QTest::newRow("lone star") << "*" << "9.9.9" << any << "0.0.0" << true;
    QTest::newRow("empty") << "" << "0.0.0" << any << "0.0.0" << true;
}

void TestRecords::dependencyOperatorDecidesMatch()
{
    QFETCH(QString, depText);
    QFETCH(QString, candidate);
    QFETCH(int, op);
    QFETCH(QString, depVersion);
    QFETCH(bool, matches);
    const PkgDepInfo dep(QStringLiteral("B"), depText);
    QCOMPARE(int(dep.op), op);
    QCOMPARE(versionText(dep.verNum), depVersion);
    QCOMPARE(dep.matches(PkgVersion::fromString(candidate)), matches);
}

void TestRecords::readsWholePackageWithVersionsNewestFirst()
{
    const QJsonArray vers{versionObject("1.10.0", {fileObject("11"), withPath(fileObject("12"), "A/prog.dll")}, {depObject("B", ">1.2")}),
                          versionObject("1.9.0"), versionObject("2.0")};
    PackageList packages;
    QVERIFY(parsePackageList({packageObject("A", vers)}, packages));
    QCOMPARE(packages.size(), size_t(1));
    const AbsPkgInfo &a = *packages.at(0);
    QCOMPARE(a.id, 3);
    QCOMPARE(a.name, QStringLiteral("A"));
    QCOMPARE(a.readme, QStringLiteral("about A"));
    QVERIFY(!a.checked);
    QStringList order;
    for (const auto &v : a.vers)
        order << v->ver;
    QCOMPARE(order, QStringList({"2.0", "1.10.0", "1.9.0"}));

    const VerPkgInfo &v = *a.vers.at(1);
    QCOMPARE(v.id, 7);
    QCOMPARE(v.run, QStringLiteral("A/prog.exe"));
    QCOMPARE(v.readme, QStringLiteral("notes"));
    QCOMPARE(versionText(v.verNum), QStringLiteral("1.10.0"));
    QVERIFY(!v.checked);
    QCOMPARE(v.files.size(), size_t(2));
    QCOMPARE(v.files.at(0)->id, 11);
    QCOMPARE(v.files.at(1)->id, 12);
    const VerPkgFile &f = *v.files.at(0);
    QCOMPARE(f.name, QStringLiteral("prog.exe"));
    QCOMPARE(f.readme, QStringLiteral("the program"));
    QCOMPARE(f.path, QStringLiteral("A/prog.exe"));
    QCOMPARE(f.size, 1234);
    QCOMPARE(f.sha256, QStringLiteral("ab12"));
    QCOMPARE(v.deps.size(), size_t(1));
    QCOMPARE(v.deps.at(0)->name, QStringLiteral("B"));
    QCOMPARE(v.deps.at(0)->op, DepOp::Greater);
    QCOMPARE(versionText(v.deps.at(0)->verNum), QStringLiteral("1.2.0"));
}

void TestRecords::acceptsEmptyArraysAndNonNumericIdText()
{
    // The parser is strict about JSON types but lenient about the text inside: "abc" is a string,
    // so it is accepted and read as 0.
    QJsonObject file = fileObject(QStringLiteral("abc"));
    // Too large for a 32-bit int, so the size is also read as 0 and the package is kept.
    file["size"] = QStringLiteral("9999999999");
    QJsonObject version = versionObject("1.0", {file});
    version["id"] = QStringLiteral("abc");
    QJsonObject withVersion = packageObject("A", {version});
    withVersion["id"] = QStringLiteral("abc");
    PackageList packages;
    QVERIFY(parsePackageList({withVersion, packageObject("NoVersions"), packageObject("Bare", {versionObject("1")})},
                             packages));
    QCOMPARE(packages.size(), size_t(3));
    QCOMPARE(packages.at(0)->id, 0);
    QCOMPARE(packages.at(0)->vers.at(0)->id, 0);
    QCOMPARE(packages.at(0)->vers.at(0)->files.at(0)->id, 0);
    QCOMPARE(packages.at(0)->vers.at(0)->files.at(0)->size, 0);
    QVERIFY(packages.at(1)->vers.empty());
    QVERIFY(packages.at(2)->vers.at(0)->files.empty());
    QVERIFY(packages.at(2)->vers.at(0)->deps.empty());
}

void TestRecords::refusesMalformedCatalogue_data()
{
    QTest::addColumn<QJsonArray>("data");
    QTest::addColumn<int>("kept");

    const auto withVersion = [](const QJsonObject &version) { return packageObject("A", {version}); };
    QJsonObject pkgNumericId = packageObject("A");
    pkgNumericId["id"] = 3;
    QJsonObject verNumericId = versionObject("1.0");
    verNumericId["id"] = 7;
    QJsonObject fileNumericSize = fileObject();
    fileNumericSize["size"] = 12;
    QJsonObject noRun = versionObject("1.0");
    noRun.remove("run");
    QJsonObject depNoVer = depObject("B", "*");
    depNoVer.remove("ver");
    QJsonObject depNumericVer = depObject("B", "*");
    depNumericVer["ver"] = 1.2;
    QJsonObject verFilesNotArray = versionObject("1.0");
    verFilesNotArray["files"] = QJsonObject();

    QTest::newRow("package id as number") << QJsonArray{pkgNumericId} << 0;
    QTest::newRow("version id as number") << QJsonArray{withVersion(verNumericId)} << 0;
    QTest::newRow("file size as number") << QJsonArray{withVersion(versionObject("1.0", {fileNumericSize}))} << 0;
    QTest::newRow("version without run") << QJsonArray{withVersion(noRun)} << 0;
    QTest::newRow("dependency without ver") << QJsonArray{withVersion(versionObject("1.0", {}, {depNoVer}))} << 0;
    QTest::newRow("dependency ver as number")
        << QJsonArray{withVersion(versionObject("1.0", {}, {depNumericVer}))} << 0;
    QTest::newRow("files not an array") << QJsonArray{withVersion(verFilesNotArray)} << 0;
    QTest::newRow("version element not an object") << QJsonArray{packageObject("A", {QStringLiteral("1.0")})} << 0;
    QTest::newRow("package element not an object") << QJsonArray{packageObject("A"), 5} << 1;
    QTest::newRow("third of five refused")
        << QJsonArray{packageObject("P1"), packageObject("P2"), pkgNumericId, packageObject("P4"), packageObject("P5")}
        << 2;
    // Installed files are recorded under (version id, file id): a second package claiming the pair
    // of an earlier one would rewrite that package's file record when installed.
    QTest::newRow("two packages share a version and file id")
        << QJsonArray{packageObject("P1", {versionObject("1.0", {fileObject("5")})}),
                      packageObject("P2", {withId(versionObject("2.0", {fileObject("6")}), "8")}),
                      packageObject("P3", {versionObject("1.0", {fileObject("8"), fileObject("5")})})}
        << 2;
    // The store finds a package's files by its version id alone: checking P2 would put P1's files
    // in place over P1's own, with other file ids too.
    QTest::newRow("two packages share a version id")
        << QJsonArray{packageObject("P1", {versionObject("1.0", {fileObject("5")})}),
                      packageObject("P2", {withId(versionObject("2.0", {fileObject("6")}), "8")}),
                      packageObject("P3", {withId(versionObject("1.0", {withPath(fileObject("9"), "B/x")}), "8")})}
        << 2;
    // Both files would be put in place, only one recorded.
    QTest::newRow("one version lists a file id twice")
        << QJsonArray{packageObject("P1", {versionObject("1.0", {fileObject("5")})}),
                      packageObject("P2", {withId(versionObject("3.0", {fileObject("7"), fileObject("7")}), "8")})}
        << 1;
    // One file on a Windows disk under two spellings: both would be put in place at one path, and
    // only one of them can match its record.
    const QStringList spellings = {"x/./f.txt", "x/sub/../f.txt", "x//f.txt", "x\\f.txt", "X/F.TXT"};
    for (const QString &spelling : spellings)
        QTest::newRow(qPrintable("one version lists x/f.txt again as " + spelling))
            << QJsonArray{packageObject("P1", {versionObject("1.0", {withPath(fileObject("5"), "x/f.txt"),
                                                                      withPath(fileObject("6"), spelling)})})}
            << 0;
}

void TestRecords::fileIdsMayRepeatWhereNoRecordIsShared()
{
    // The same pair within one package (two versions of it) and the same file id under different
    // version ids cannot rewrite another package's record.
    QJsonObject otherVersion = versionObject("2.0", {fileObject("5")});
    // Gives P2 the pair (8, 5). Left at "7" it would be (7, 5), which P1 already claims, and the
    // catalogue would be refused.
    otherVersion["id"] = QStringLiteral("8");
    const QJsonArray data{packageObject("P1", {versionObject("1.0", {fileObject("5")}), versionObject("1.1", {fileObject("5")})}),
                          packageObject("P2", {otherVersion})};
    PackageList packages;
    QVERIFY(parsePackageList(data, packages));
    QCOMPARE(packages.size(), size_t(2));
}

void TestRecords::refusesMalformedCatalogue()
{
    QFETCH(QJsonArray, data);
    QFETCH(int, kept);
    // Starts with one record in the list, to show that a refusal neither clears nor replaces what
    // the caller held.
    PackageList packages{std::make_shared<AbsPkgInfo>(99, QStringLiteral("earlier"), QString())};
    QVERIFY(!parsePackageList(data, packages));
    // Records read before the refusal stay, after whatever the caller already held.
    QCOMPARE(int(packages.size()), 1 + kept);
    QCOMPARE(packages.front()->name, QStringLiteral("earlier"));
    // Index 0 is the earlier record, so packages.at(i) comes from data element i - 1. With kept =
    // 2, indexes 1 and 2 are checked against elements 0 and 1.
    for (int i = 1; i <= kept; ++i)
        QCOMPARE(packages.at(i)->name, QJsonValue(data.at(i - 1)).toObject().value("name").toString());
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
