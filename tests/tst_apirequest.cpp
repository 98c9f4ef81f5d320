// What the two requests to the package server show a Chinese reader when they fail: each keeps its
// own wording of a refused token, both say the same of a network failure and of an HTTP status,
// and the JSON reader's words pass as they are. Against a real server on 127.0.0.1.
#include "server/fetchlistmanager.h"
#include "server/protocol.h"
#include "server/tokenverifymanager.h"
#include "support/testnetwork.h"
#include "support/httptestserver.h"
#include "support/jsonerror.h"

#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

#include <memory>

// The compiled catalogue lives in the static core library; its resource must be registered by hand.
static void initTranslationResource() { Q_INIT_RESOURCE(translations); }

Q_DECLARE_METATYPE(HttpTestServer::Reply)

namespace {

HttpTestServer::Reply reply(int status, const QByteArray &body, qint64 announced = -1)
{
    HttpTestServer::Reply r;
    r.status = status;
    r.body = body;
    r.announcedLength = announced;
    r.contentType = QStringLiteral("application/json");
    return r;
}

} // namespace

class TestApiRequest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        initTranslationResource();
        QVERIFY(chinese.load(QStringLiteral(":/vendrel_zh.qm")));
        QVERIFY(QCoreApplication::installTranslator(&chinese));
    }

    void failureIsShownInEachRequestsOwnWords_data()
    {
        QTest::addColumn<bool>("catalogue"); // false: the token verification
        QTest::addColumn<HttpTestServer::Reply>("answer");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("detail"); // the catalogue's cause under the text

        const QByteArray notJson("{code");
        const QString network = QStringLiteral("网络错误");
        const qint64 overVerifyLimit = TokenVerifyManager::replyLimit + 1;
        QTest::newRow("verify: token refused") << false << reply(200, R"({"code":1,"data":"x"})") << QStringLiteral("无效的Token") << "";
        QTest::newRow("verify: http 500") << false << reply(500, "") << network << "";
        QTest::newRow("verify: data not text") << false << reply(200, R"({"code":0,"data":5})") << QStringLiteral("描述文件格式错误") << "";
        QTest::newRow("verify: not json") << false << reply(200, notJson) << jsonErrorText(notJson) << "";
        QTest::newRow("verify: announces too much") << false << reply(200, R"({"code":0,"data":"d"})", overVerifyLimit) << network << "";

        QTest::newRow("catalogue: http 404") << true << reply(404, "") << QStringLiteral("无效的许可文件")
                                             << QStringLiteral("服务器应答 HTTP 404");
        QTest::newRow("catalogue: code 1") << true << reply(200, R"({"code":1,"data":[]})") << QStringLiteral("无效的许可文件") << "";
        QTest::newRow("catalogue: code 2") << true << reply(200, R"({"code":2,"data":[]})") << QStringLiteral("服务器返回了非零值") << "";
        QTest::newRow("catalogue: http 500") << true << reply(500, "") << network << QStringLiteral("服务器应答 HTTP 500");
        QTest::newRow("catalogue: data not a list") << true << reply(200, R"({"code":0,"data":"x"})") << QStringLiteral("描述文件格式错误") << "";
        QTest::newRow("catalogue: not json") << true << reply(200, notJson) << jsonErrorText(notJson) << "";
        QTest::newRow("catalogue: announces too much") << true << reply(200, R"({"code":0,"data":[]})", catalogueLimit + 1) << network << "";
    }

    void failureIsShownInEachRequestsOwnWords()
    {
        QFETCH(bool, catalogue);
        QFETCH(HttpTestServer::Reply, answer);
        QFETCH(QString, shown);
        QFETCH(QString, detail);
        HttpTestServer server;
        const QString path = QLatin1String(catalogue ? Protocol::cataloguePath : Protocol::tokenVerifyPath);
        server.on(path, answer);

        std::unique_ptr<ApiRequest> request;
        if (catalogue) {
            auto fetch = std::make_unique<FetchListManager>(testNetwork());
            fetch->setReplyLimit(catalogueLimit);
            fetch->request(QUrl(server.baseUrl() + path + QStringLiteral("?token=t&password=p")));
            request = std::move(fetch);
        } else {
            auto verify = std::make_unique<TokenVerifyManager>(testNetwork());
            verify->verify(std::make_shared<LocalToken>(), server.baseUrl() + path);
            request = std::move(verify);
        }
        QSignalSpy finished(request.get(), &ApiRequest::finished);
        QSignalSpy failed(request.get(), &ApiRequest::reportError);
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().first().toString(), shown);
        QCOMPARE(finished.count(), 0);
        if (catalogue)
            QCOMPARE(static_cast<FetchListManager *>(request.get())->networkDetail(), detail);
    }

    // After a refused token, a later reply refused for its length is a network failure: neither
    // the token question nor the earlier status may be left standing for it.
    void refusedBodyLeavesNoCauseOfTheRequestBefore()
    {
        HttpTestServer server;
        const QString path = QLatin1String(Protocol::cataloguePath);
        const QUrl url(server.baseUrl() + path + QStringLiteral("?token=t&password=p"));
        FetchListManager fetch(testNetwork());
        fetch.setReplyLimit(catalogueLimit);
        QSignalSpy failed(&fetch, &FetchListManager::reportError);

        server.on(path, reply(404, ""));
        fetch.request(url);
        QVERIFY(failed.wait(10000));
        QVERIFY(fetch.tokenRefused());
        QCOMPARE(fetch.networkDetail(), QStringLiteral("服务器应答 HTTP 404"));

        server.on(path, reply(200, R"({"code":0,"data":[]})", catalogueLimit + 1));
        fetch.request(url);
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.last().first().toString(), QStringLiteral("网络错误"));
        QVERIFY(!fetch.tokenRefused());
        QCOMPARE(fetch.networkDetail(), QString());
    }

private:
    static constexpr qint64 catalogueLimit = 4096;
    QTranslator chinese;
};

QTEST_GUILESS_MAIN(TestApiRequest)
#include "tst_apirequest.moc"
