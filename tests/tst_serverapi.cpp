#include "server/serverapi.h"
#include "support/jsonerror.h"

#include <QJsonDocument>
#include <QtTest>

using ServerApi::Evaluation;
using ServerApi::ReplyOutcome;

namespace {

const QByteArray onePackage =
    R"([{"id":"1","name":"A","readme":"","ver":[{"ver":"1.0","run":"a.exe","id":"2","readme":"","files":[],"deps":[]}]}])";
const QByteArray refusedPackage = R"({"id":1,"name":"B","readme":"","ver":[]})";

QByteArray envelope(const QByteArray &code, const QByteArray &data)
{
    return "{\"code\":" + code + ",\"data\":" + data + "}";
}


} // namespace

class TestServerApi : public QObject
{
    Q_OBJECT
private slots:
    void evaluatesCatalogueReply_data();
    void evaluatesCatalogueReply();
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
    QTest::addColumn<int>("packagesRead");

    const auto ok = QNetworkReply::NoError;
    const QByteArray good = envelope("0", onePackage);
    QTest::newRow("success") << 200 << ok << good << true << "" << false << 1;
    QTest::newRow("empty data array") << 200 << ok << envelope("0", "[]") << true << "" << false << 0;
    QTest::newRow("code 0.5 truncates to success") << 200 << ok << envelope("0.5", onePackage) << true << ""
                                                   << false << 1;
    QTest::newRow("code 1") << 200 << ok << envelope("1", "[]") << false << "invalid token, may expired" << false
                            << 0;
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
    QTest::newRow("404 with valid body") << 404 << QNetworkReply::ContentNotFoundError << good << false
                                         << "invalid token" << false << 0;
    QTest::newRow("500") << 500 << QNetworkReply::InternalServerError << good << false << "network error" << false
                         << 0;
    QTest::newRow("time-out without status") << 0 << QNetworkReply::OperationCanceledError << QByteArray() << false
                                             << "network error" << false << 0;
    QTest::newRow("top-level array") << 200 << ok << onePackage << false << "invalid format" << false << 0;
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
    QCOMPARE(int(packages.size()), packagesRead);
    if (packagesRead > 0)
        QCOMPARE(packages.front()->name, QStringLiteral("A"));
}

void TestServerApi::evaluatesVerificationReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<bool>("errorIsJson");
    QTest::addColumn<QString>("downloadToken");

    const auto ok = QNetworkReply::NoError;
    const QByteArray good = envelope("0", "\"dl-42\"");
    QTest::newRow("success") << 200 << ok << good << true << "" << false << "dl-42";
    QTest::newRow("empty download token") << 200 << ok << envelope("0", "\"\"") << true << "" << false << "";
    QTest::newRow("code 0.5 is not zero") << 200 << ok << envelope("0.5", "\"dl-42\"") << false << "invalid token"
                                          << false << "";
    QTest::newRow("code 1") << 200 << ok << envelope("1", "\"dl-42\"") << false << "invalid token" << false << "";
    QTest::newRow("code as string") << 200 << ok << envelope("\"0\"", "\"dl-42\"") << false << "invalid format"
                                    << false << "";
    QTest::newRow("data array") << 200 << ok << envelope("0", "[]") << false << "invalid format" << false << "";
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
    QString token = QStringLiteral("untouched");
    const Evaluation result = ServerApi::evaluateVerification(reply, token);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.error, errorText);
    QCOMPARE(result.errorIsJson, errorIsJson);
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
    QTest::newRow("trailing slash kept") << "http://127.0.0.1/" << "http://127.0.0.1//pkg/api/allpkginfo"
                                         << "http://127.0.0.1//pkg/api/verify/tokeninfo"
                                         << "http://127.0.0.1//pkg/api/get/7/19";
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
    QCOMPARE(QString::fromUtf8(ServerApi::fileUrl(serverUrl, 7, 19).toEncoded()), file);
}

void TestServerApi::insertsCredentialsUnchanged_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("query");
    QTest::newRow("plain") << "tok-1" << "secret" << "token=tok-1&password=secret";
    QTest::newRow("reserved characters not encoded") << "a+b/c=" << "p@ss:w!$" << "token=a+b/c=&password=p@ss:w!$";
    QTest::newRow("ampersand splits the query as sent") << "a&b" << "p" << "token=a&b&password=p";
    // Place markers inside a value are text, not something for the next value to fill in.
    QTest::newRow("place marker in token") << "t%3" << "pw" << "token=t%253&password=pw";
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
    QCOMPARE(url.toString(QUrl::RemoveQuery), endpoint);
    QCOMPARE(url.query(QUrl::FullyEncoded), query);

    const QUrl file = ServerApi::withDownloadToken(ServerApi::fileUrl(QStringLiteral("http://127.0.0.1"), 3, 4), token);
    QCOMPARE(QString::fromUtf8(file.toEncoded()),
             "http://127.0.0.1/pkg/api/get/3/4?" + query.section(QLatin1Char('&'), 0, token.count('&')));
}

QTEST_GUILESS_MAIN(TestServerApi)
#include "tst_serverapi.moc"
