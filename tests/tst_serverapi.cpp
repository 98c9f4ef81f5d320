#include "server/cataloguereader.h"
#include "server/serverapi.h"
#include "support/jsonerror.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using ServerApi::Evaluation;
using ServerApi::ReplyOutcome;

namespace {

// A complete data array with one package that is accepted. The row "refused package element" cuts
// off the outer brackets with mid(1).chopped(1) to put a second element beside it.
const QByteArray onePackage =
    R"([{"id":"1","name":"A","readme":"","ver":[{"ver":"1.0","run":"a.exe","id":"2","readme":"","files":[],"deps":[]}]}])";
// Refused because its id is a JSON number; accepted packages carry the id as a string.
const QByteArray refusedPackage = R"({"id":1,"name":"B","readme":"","ver":[]})";

// Both arguments are pasted in as raw JSON, so a string value must bring its own quotes:
// envelope("\"0\"", "[]") gives {"code":"0","data":[]}. This is what lets rows choose wrong types.
QByteArray envelope(const QByteArray &code, const QByteArray &data)
{
    return "{\"code\":" + code + ",\"data\":" + data + "}";
}

// Joins the parsed numbers, not the version text, so describe shows a wrongly parsed version even
// when its text was copied correctly.
QString versionText(const PkgVersion &v) { return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch); }

// Every field of every record, one line per record, for comparing two readings of one body.
QStringList describe(const PackageList &packages)
{
    // Order and indentation count in the comparison: a file or dependency attached to the wrong
    // version moves its line, and the lists then differ.
    QStringList lines;
    for (const auto &p : packages) {
        lines << QStringLiteral("package %1|%2|%3|%4").arg(p->id).arg(p->name, p->readme).arg(p->checked);
        for (const auto &v : p->vers) {
            lines << QStringLiteral(" version %1|%2|%3|%4|%5|%6")
                         .arg(v->id)
                         .arg(v->ver, versionText(v->verNum), v->run, v->readme)
                         .arg(v->checked);
            for (const auto &f : v->files)
                lines << QStringLiteral("  file %1|%2|%3|%4|%5|%6").arg(f->id).arg(f->name, f->readme, f->path).arg(f->size).arg(f->sha256);
            for (const auto &d : v->deps)
                lines << QStringLiteral("  dep %1|%2|%3").arg(int(d->op)).arg(d->name, versionText(d->verNum));
        }
    }
    return lines;
}

// What the general JSON reader makes of a body: the same fields the direct reader reports.
CatalogueReader::Reply readWithDocument(const QByteArray &body, bool &wellFormed)
{
    // This reading serves as the reference, so it keeps to QJsonDocument and parsePackageList and
    // shares no scanning code with the direct reader.
    CatalogueReader::Reply reply;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    wellFormed = error.error == QJsonParseError::NoError;
    // After a parse error the document is null, so this object is empty, both lookups give
    // undefined values and the type checks below fail without a special case.
    const QJsonObject envelope = document.object();
    const QJsonValue code = envelope.value(QLatin1String("code"));
    const QJsonValue data = envelope.value(QLatin1String("data"));
    reply.envelopeValid = wellFormed && document.isObject() && code.isDouble() && data.isArray();
    // Code and packages are filled in only for a valid envelope, so callers must look at
    // envelopeValid before comparing them.
    if (reply.envelopeValid) {
        // Kept as a double, so a fraction such as 0.5 is not lost at this stage.
        reply.code = code.toDouble();
        reply.listAccepted = parsePackageList(data.toArray(), reply.packages);
    }
    return reply;
}

// The id also shapes the name and path: fileJson("1") describes f1.dat at A/f1.dat. Size is
// written as a string, like the ids.
QByteArray fileJson(const QByteArray &id, const QByteArray &extra = QByteArray())
{
    return R"({"id":")" + id + R"(","name":"f)" + id + R"(.dat","readme":"","path":"A/f)" + id
           + R"(.dat","size":"4096","sha256":"ab12")" + extra + "}";
}

// Files and dependencies are given without their brackets; several are joined with commas by the
// caller, and an empty argument gives an empty array.
QByteArray versionJson(const QByteArray &id, const QByteArray &ver, const QByteArray &files = QByteArray(),
                       const QByteArray &deps = QByteArray())
{
    return R"({"id":")" + id + R"(","ver":")" + ver + R"(","run":"A/a.exe","readme":"notes","files":[)" + files
           + R"(],"deps":[)" + deps + "]}";
}

// The name and readme go in unescaped, so rows can pass JSON escapes or raw bytes and have them
// reach the reader exactly as written. The id is always quoted, which is why a package with a
// numeric id has to be spelled out by hand.
QByteArray packageJson(const QByteArray &id, const QByteArray &name, const QByteArray &vers = QByteArray(),
                       const QByteArray &readme = "about")
{
    return R"({"id":")" + id + R"(","name":")" + name + R"(","readme":")" + readme + R"(","ver":[)" + vers + "]}";
}

} // namespace

// Qt Test calls each _data slot first and then runs the matching test once per row. Columns are
// fetched by name, so a renamed column must be changed in both functions.
class TestServerApi : public QObject
{
    Q_OBJECT
private slots:
    void evaluatesCatalogueReply_data();
    void evaluatesCatalogueReply();
    void directReadingAgreesWithDocumentReading_data();
    void directReadingAgreesWithDocumentReading();
    void evaluatesVerificationReply_data();
    void evaluatesVerificationReply();
    void buildsEndpointUrlsByPlainAppending_data();
    void buildsEndpointUrlsByPlainAppending();
    void insertsCredentialsUnchanged_data();
    void insertsCredentialsUnchanged();
};

void TestServerApi::evaluatesCatalogueReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<bool>("errorIsJson");
    // Size of the package list after the call, checked for failures too, since packages read
    // before an error stay in the list.
    QTest::addColumn<int>("packagesRead");

    const auto ok = QNetworkReply::NoError;
    const QByteArray good = envelope("0", onePackage);
    QTest::newRow("success") << 200 << ok << good << true << "" << false << 1;
    QTest::newRow("empty data array") << 200 << ok << envelope("0", "[]") << true << "" << false << 0;
    // The code is cut to a whole number before it is judged, so 0.5 counts as 0. The verification
    // reply is stricter and refuses the same value.
    QTest::newRow("code 0.5 truncates to success") << 200 << ok << envelope("0.5", onePackage) << true << ""
                                                   << false << 1;
    QTest::newRow("code 1") << 200 << ok << envelope("1", "[]") << false << "invalid token, may expired" << false
                            << 0;
    // Cutting gives 1, not 2, so this gets the expired-token text and not the one for other codes.
    QTest::newRow("code 1.9 truncates to 1") << 200 << ok << envelope("1.9", "[]") << false
                                             << "invalid token, may expired" << false << 0;
    QTest::newRow("code 2") << 200 << ok << envelope("2", "[]") << false << "server reply code none-zero" << false << 0;
    QTest::newRow("code -1") << 200 << ok << envelope("-1", "[]") << false << "server reply code none-zero" << false
                             << 0;
    QTest::newRow("code as string") << 200 << ok << envelope("\"0\"", "[]") << false << "invalid format" << false
                                    << 0;
    QTest::newRow("data of wrong type") << 200 << ok << envelope("0", "\"x\"") << false << "invalid format" << false
                                        << 0;
    QTest::newRow("data missing") << 200 << ok << QByteArray(R"({"code":0})") << false << "invalid format" << false
                                  << 0;
    QTest::newRow("code missing on refusal") << 200 << ok << QByteArray(R"({"data":[]})") << false
                                             << "invalid format" << false << 0;
    // The body is a good catalogue, which shows that the HTTP status decides first. For the
    // catalogue a 404 is reported as a bad token, unlike other failures.
    QTest::newRow("404 with valid body") << 404 << QNetworkReply::ContentNotFoundError << good << false
                                         << "invalid token" << false << 0;
    QTest::newRow("500") << 500 << QNetworkReply::InternalServerError << good << false << "network error" << false
                         << 0;
    // Status 0 stands for a request that ended before any HTTP status arrived.
    QTest::newRow("time-out without status") << 0 << QNetworkReply::OperationCanceledError << QByteArray() << false
                                             << "network error" << false << 0;
    // This is well-formed JSON without an envelope, so it is a format error and errorIsJson stays
    // false.
    QTest::newRow("top-level array") << 200 << ok << onePackage << false << "invalid format" << false << 0;
    // An empty body is a parse error. The expected text comes from jsonErrorText for the same
    // bytes, so the test does not fix the parser's wording.
    QTest::newRow("empty body") << 200 << ok << QByteArray() << false << jsonErrorText("") << true << 0;
    QTest::newRow("broken JSON") << 200 << ok << QByteArray("{\"code\":0,") << false << jsonErrorText("{\"code\":0,")
                                 << true << 0;
    // The package read before the refused one stays with the caller.
    QTest::newRow("refused package element") << 200 << ok << envelope("0", "[" + onePackage.mid(1).chopped(1) + ","
                                                                                + refusedPackage + "]")
                                             << false << "invalid format" << false << 1;
}

void TestServerApi::evaluatesCatalogueReply()
{
    QFETCH(int, status);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, errorText);
    QFETCH(bool, errorIsJson);
    QFETCH(int, packagesRead);

    // Guards the table itself: a row that expects failure must also name the error text.
    QVERIFY(!errorText.isEmpty() || ok);
    ReplyOutcome reply;
    reply.httpStatus = status;
    reply.error = error;
    reply.body = body;
    PackageList packages;
    const Evaluation result = ServerApi::evaluateCatalogue(reply, packages);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.error, errorText);
    QCOMPARE(result.errorIsJson, errorIsJson);
    // The cast is needed because QCOMPARE wants both sides to have the same type.
    QCOMPARE(int(packages.size()), packagesRead);
    // front() must not be called on an empty list. Every row that keeps a package keeps the one
    // named A.
    if (packagesRead > 0)
        QCOMPARE(packages.front()->name, QStringLiteral("A"));
}

// The catalogue is read straight from the body for speed; wherever that reader answers, its answer
// must be the one the general JSON reader gives, and where it is unsure it must leave the body to it.
void TestServerApi::directReadingAgreesWithDocumentReading_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("readDirectly");

    const QByteArray a = packageJson("1", "A",
                                     versionJson("10", "1.9.0", fileJson("1") + "," + fileJson("2"),
                                                 R"({"name":"B","ver":">1.2"},{"name":"C","ver":"*"})")
                                         + "," + versionJson("11", "2.0") + "," + versionJson("12", "1.10.0", fileJson("1")));
    const QByteArray b = packageJson("2", "B", versionJson("20", "1.3", fileJson("1")));
    QTest::newRow("catalogue") << envelope("0", "[" + a + "," + b + "]") << true;
    QTest::newRow("spaces and line breaks")
        << QByteArray(" \r\n{ \"code\" : 0 ,\t\"data\" : [ " + a + " ,\n " + b + " ] }\n") << true;
    QTest::newRow("keys in another order and unknown keys of every kind")
        << QByteArray(R"({"extra":{"x":[1,-2,true,false,null,{"y":""}]},"data":[{"ver":[],"readme":"r","note":[],"name":"N","id":"7"}],"msg":"ok","code":0})")
        << true;
    QTest::newRow("simple escapes")
        << envelope("0", "[" + packageJson("1", "A", QByteArray(), R"(line\nbreak \"quoted\" back\\slash a\/b\t\b\f\r)") + "]") << true;
    QTest::newRow("non-ASCII text")
        << envelope("0", "[" + packageJson("1", "\xe5\x8c\x85", QByteArray(), "\xe8\xaf\xb4\xe6\x98\x8e \xf0\x9f\x93\xa6 caf\xc3\xa9") + "]") << true;
    QTest::newRow("delete character") << envelope("0", "[" + packageJson("1", "A\x7f") + "]") << true;
    QTest::newRow("id texts that are not plain numbers")
        << envelope("0", "[" + packageJson("-5", "A") + "," + packageJson(" 6", "B") + "," + packageJson("+7", "C") + ","
                             + packageJson("2147483648", "D") + "," + packageJson("abc", "E") + "," + packageJson("", "F") + ","
                             + packageJson("0012", "G") + "," + packageJson("-2147483648", "H") + "]")
        << true;
    QTest::newRow("third of five refused")
        << envelope("0", "[" + packageJson("1", "P1") + "," + packageJson("2", "P2") + R"(,{"id":3,"name":"P3","readme":"","ver":[]},)"
                             + packageJson("4", "P4") + "," + packageJson("5", "P5") + "]")
        << true;
    QTest::newRow("version element not an object") << envelope("0", "[" + packageJson("1", "A", R"("1.0")") + "]") << true;
    QTest::newRow("file without sha256")
        << envelope("0", "[" + packageJson("1", "A", versionJson("1", "1.0", R"({"id":"1","name":"","readme":"","path":"p","size":"1"})")) + "]")
        << true;
    QTest::newRow("dependency ver as number")
        << envelope("0", "[" + packageJson("1", "A", versionJson("1", "1.0", QByteArray(), R"({"name":"B","ver":1})")) + "]") << true;
    QTest::newRow("files not an array")
        << envelope("0", "[" + packageJson("1", "A", R"({"id":"1","ver":"1","run":"","readme":"","files":{},"deps":[]})") + "]") << true;
    QTest::newRow("two packages share a version and file id")
        << envelope("0", "[" + packageJson("1", "A", versionJson("10", "1.0", fileJson("1"))) + "," + b + ","
                             + packageJson("3", "C", versionJson("10", "2.0", fileJson("1"))) + "]")
        << true;
    QTest::newRow("data not an array") << envelope("0", "{}") << true;
    QTest::newRow("code missing") << QByteArray(R"({"data":[]})") << true;
    QTest::newRow("code as string") << envelope("\"0\"", "[]") << true;
    QTest::newRow("code 1") << envelope("1", "[" + b + "]") << true;
    QTest::newRow("code -0") << envelope("-0", "[" + b + "]") << true;
    QTest::newRow("empty object") << QByteArray("{}") << true;

    QTest::newRow("unicode escapes")
        << envelope("0", "[" + packageJson("1", R"(\u0041\u8f6f\u4EF6)", QByteArray(), R"(\u0000\u001f x\ud83d\ude00y\ud83d\ude00 \ufffe)") + "]")
        << true;
    QTest::newRow("unicode escapes beside UTF-8 and other escapes")
        << envelope("0", "[" + packageJson("1", "\xe5\x8c\x85\\u5305\\n\xc3\xa9\\/", QByteArray(), R"(\"\u00e9\\)") + "]") << true;
    QTest::newRow("escaped keys")
        << QByteArray(R"({"\u0063ode":0,"d\u0061ta":[{"\u0069d":"1","n\u0061me":"A","readme":"","\u0076er":[]}]})") << true;
    QTest::newRow("unknown escaped keys")
        << QByteArray(R"({"code":0,"\u8f6f":1,"c\/ode":"x","data":[]})") << true;

    // Left to the general reader.
    QTest::newRow("unicode escape short of four digits") << envelope("0", "[" + packageJson("1", R"(\u004)") + "]") << false;
    QTest::newRow("key given twice, once escaped")
        << envelope("0", R"([{"id":"1","n\u0061me":"A","name":"B","readme":"","ver":[]}])") << false;
    QTest::newRow("key given twice") << envelope("0", R"([{"id":"1","name":"A","name":"B","readme":"","ver":[]}])") << false;
    QTest::newRow("code given twice") << QByteArray(R"({"code":1,"code":0,"data":[]})") << false;
    QTest::newRow("fraction") << envelope("0.5", "[" + b + "]") << false;
    QTest::newRow("exponent in an unknown key") << QByteArray(R"({"code":0,"n":1e3,"data":[]})") << false;
    QTest::newRow("leading zero") << QByteArray(R"({"code":0,"n":01,"data":[]})") << false;
    QTest::newRow("trailing comma") << envelope("0", "[" + b + ",]") << false;
    QTest::newRow("text after the envelope") << envelope("0", "[]") + "x" << false;
    QTest::newRow("top-level array") << QByteArray("[" + b + "]") << false;
    QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + envelope("0", "[]") << false;
    QTest::newRow("malformed UTF-8") << envelope("0", "[" + packageJson("1", "A\xc3(") + "]") << false;
    QTest::newRow("overlong UTF-8") << envelope("0", "[" + packageJson("1", "A\xc0\xaf") + "]") << false;
    QTest::newRow("raw control character") << envelope("0", "[" + packageJson("1", "A\x01") + "]") << false;
    QTest::newRow("deep nesting") << QByteArray(R"({"code":0,"n":)" + QByteArray(100, '[') + QByteArray(100, ']') + R"(,"data":[]})")
                                  << false;
    QTest::newRow("unterminated string") << QByteArray(R"({"code":0,"data":[{"id":"1)") << false;
    QTest::newRow("bad literal") << QByteArray(R"({"code":0,"x":tru,"data":[]})") << false;
    QTest::newRow("empty body") << QByteArray() << false;
}

void TestServerApi::directReadingAgreesWithDocumentReading()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, readDirectly);

    bool wellFormed = false;
    const CatalogueReader::Reply expected = readWithDocument(body, wellFormed);
    // Read from a file a piece at a time, every token may be cut anywhere: the answer is the same.
    for (int chunk : {1, 3, 7, 4096}) {
        QBuffer device(&body);
        QVERIFY(device.open(QIODevice::ReadOnly));
        CatalogueReader::Reply pieces;
        const CatalogueReader::Outcome outcome = CatalogueReader::read(device, pieces, chunk);
        QCOMPARE(outcome == CatalogueReader::Outcome::Read, readDirectly);
        if (readDirectly) {
            QCOMPARE(pieces.envelopeValid, expected.envelopeValid);
            if (!expected.envelopeValid)
                continue;
            QCOMPARE(pieces.code, expected.code);
            QCOMPARE(pieces.listAccepted, expected.listAccepted);
            QCOMPARE(describe(pieces.packages), describe(expected.packages));
        } else {
            QVERIFY(pieces.packages.empty());
        }
    }
    CatalogueReader::Reply direct;
    QCOMPARE(CatalogueReader::read(body, direct), readDirectly);
    if (!readDirectly) {
        QVERIFY(direct.packages.empty());
        return;
    }
    QVERIFY(wellFormed);
    QCOMPARE(direct.envelopeValid, expected.envelopeValid);
    if (!expected.envelopeValid)
        return;
    QCOMPARE(direct.code, expected.code);
    QCOMPARE(direct.listAccepted, expected.listAccepted);
    QCOMPARE(describe(direct.packages), describe(expected.packages));
}

void TestServerApi::evaluatesVerificationReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<bool>("errorIsJson");
    // Checked only in rows that expect success; failing rows leave it empty.
    QTest::addColumn<QString>("downloadToken");

    const auto ok = QNetworkReply::NoError;
    const QByteArray good = envelope("0", "\"dl-42\"");
    QTest::newRow("success") << 200 << ok << good << true << "" << false << "dl-42";
    // An empty string is still a string, so it is accepted and overwrites the caller's token.
    QTest::newRow("empty download token") << 200 << ok << envelope("0", "\"\"") << true << "" << false << "";
    // No cutting to a whole number here: 0.5 differs from 0 and is refused, although the catalogue
    // accepts it.
    QTest::newRow("code 0.5 is not zero") << 200 << ok << envelope("0.5", "\"dl-42\"") << false << "invalid token"
                                          << false << "";
    QTest::newRow("code 1") << 200 << ok << envelope("1", "\"dl-42\"") << false << "invalid token" << false << "";
    QTest::newRow("code as string") << 200 << ok << envelope("\"0\"", "\"dl-42\"") << false << "invalid format"
                                    << false << "";
    QTest::newRow("data array") << 200 << ok << envelope("0", "[]") << false << "invalid format" << false << "";
    // A 404 is a plain network error for this request, while the catalogue reports it as an
    // invalid token.
    QTest::newRow("404 with valid body") << 404 << QNetworkReply::ContentNotFoundError << good << false
                                         << "network error" << false << "";
    QTest::newRow("500") << 500 << QNetworkReply::InternalServerError << good << false << "network error" << false
                         << "";
    QTest::newRow("top-level array") << 200 << ok << QByteArray("[0]") << false << "invalid format" << false << "";
    QTest::newRow("empty body") << 200 << ok << QByteArray() << false << jsonErrorText("") << true << "";
}

void TestServerApi::evaluatesVerificationReply()
{
    QFETCH(int, status);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, errorText);
    QFETCH(bool, errorIsJson);
    QFETCH(QString, downloadToken);

    ReplyOutcome reply;
    reply.httpStatus = status;
    reply.error = error;
    reply.body = body;
    // A start value that no reply contains shows whether the call wrote to the token.
    QString token = QStringLiteral("untouched");
    const Evaluation result = ServerApi::evaluateVerification(reply, token);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.error, errorText);
    QCOMPARE(result.errorIsJson, errorIsJson);
    // On failure the caller's token must keep its old value, so a refused reply cannot wipe it or
    // leave half a result.
    QCOMPARE(token, ok ? downloadToken : QStringLiteral("untouched"));
}

void TestServerApi::buildsEndpointUrlsByPlainAppending_data()
{
    QTest::addColumn<QString>("serverUrl");
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("verify");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080/pkg/api/allpkginfo"
                           << "http://127.0.0.1:8080/pkg/api/verify/tokeninfo"
                           << "http://127.0.0.1:8080/pkg/api/get/7/19";
    // The path is appended as it is, so a slash at the end of the server URL gives a double slash;
    // it is not tidied away.
    QTest::newRow("trailing slash kept") << "http://127.0.0.1/" << "http://127.0.0.1//pkg/api/allpkginfo"
                                         << "http://127.0.0.1//pkg/api/verify/tokeninfo"
                                         << "http://127.0.0.1//pkg/api/get/7/19";
    // The escaped slash must stay %2F. Decoding it would split one path segment into two and
    // change the address.
    QTest::newRow("percent escape in server path") << "http://127.0.0.1/a%2Fb"
                                                   << "http://127.0.0.1/a%2Fb/pkg/api/allpkginfo"
                                                   << "http://127.0.0.1/a%2Fb/pkg/api/verify/tokeninfo"
                                                   << "http://127.0.0.1/a%2Fb/pkg/api/get/7/19";
}

void TestServerApi::buildsEndpointUrlsByPlainAppending()
{
    QFETCH(QString, serverUrl);
    QFETCH(QString, catalogue);
    QFETCH(QString, verify);
    QFETCH(QString, file);
    QCOMPARE(ServerApi::catalogueUrl(serverUrl), catalogue);
    QCOMPARE(ServerApi::verifyUrl(serverUrl), verify);
    // Compared in encoded form, since a decoded display form could hide a changed escape.
    QCOMPARE(QString::fromUtf8(ServerApi::fileUrl(serverUrl, 7, 19).toEncoded()), file);
}

void TestServerApi::insertsCredentialsUnchanged_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("query");
    QTest::newRow("plain") << "tok-1" << "secret" << "token=tok-1&password=secret";
    // These characters may appear in a query as they are, and the server is to receive them
    // without percent escapes.
    QTest::newRow("reserved characters not encoded") << "a+b/c=" << "p@ss:w!$" << "token=a+b/c=&password=p@ss:w!$";
    // The token's ampersand is not escaped, so the query falls into three parts: token=a, b and
    // password=p.
    QTest::newRow("ampersand splits the query as sent") << "a&b" << "p" << "token=a&b&password=p";
    // Place markers inside a value are text, not something for the next value to fill in.
    QTest::newRow("place marker in token") << "t%3" << "pw" << "token=t%253&password=pw";
    // A percent sign without two hex digits after it is no valid escape, so QUrl writes it as %25
    // and %1x becomes %251x. The marker must not be replaced by another value either.
    QTest::newRow("place marker in password") << "tok" << "%1x" << "token=tok&password=%251x";
}

void TestServerApi::insertsCredentialsUnchanged()
{
    QFETCH(QString, token);
    QFETCH(QString, password);
    QFETCH(QString, query);
    LocalToken local;
    local.token = token;
    local.password = password;
    const QString endpoint = ServerApi::catalogueUrl(QStringLiteral("http://127.0.0.1:8080"));
    const QUrl url = ServerApi::withTokenAndPassword(endpoint, local);
    QVERIFY(url.isValid());
    // Without its query the URL must equal the endpoint, so adding credentials changes nothing
    // before the question mark.
    QCOMPARE(url.toString(QUrl::RemoveQuery), endpoint);
    QCOMPARE(url.query(QUrl::FullyEncoded), query);

    const QUrl file = ServerApi::withDownloadToken(ServerApi::fileUrl(QStringLiteral("http://127.0.0.1"), 3, 4), token);
    // The expected text is the front part of the query, cut at ampersands. The cut allows for
    // those inside the token: a&b holds one, so parts 0 to 1 of token=a&b&password=p give
    // token=a&b.
    QCOMPARE(QString::fromUtf8(file.toEncoded()),
             "http://127.0.0.1/pkg/api/get/3/4?" + query.section(QLatin1Char('&'), 0, token.count('&')));
}

// No test here opens a window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestServerApi)
#include "tst_serverapi.moc"
