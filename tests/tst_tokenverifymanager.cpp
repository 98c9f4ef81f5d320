#include "platform/network.h"
#include "server/protocol.h"
#include "server/tokenverifymanager.h"
#include "support/testnetwork.h"
#include "support/httptestserver.h"
#include "support/jsonerror.h"
#include "support/messagetrap.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TokenVerifyManagerTest : public QObject
{
    Q_OBJECT
private:
    // These values come back in the query compared by reportsExactlyOneOutcome, so changing them
    // means changing that string too.
    static LocalTokenPtr token()
    {
        auto t = std::make_shared<LocalToken>();
        t->token = QStringLiteral("T0k");
        t->password = QStringLiteral("pw");
        return t;
    }

private slots:
    void reportsExactlyOneOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("expected"); // download token, or the error reason

        QTest::newRow("accepted") << 200 << QByteArray(R"({"code":0,"data":"dl-123"})") << 1 << true << "dl-123";
        QTest::newRow("accepted with empty token") << 200 << QByteArray(R"({"code":0,"data":""})") << 1 << true << "";
        QTest::newRow("accepted in chunks") << 200 << QByteArray(R"({"code":0,"extra":[1,2,3],"data":"abcdef"})") << 6
                                            << true << "abcdef";
        QTest::newRow("code 1") << 200 << QByteArray(R"({"code":1,"data":"x"})") << 1 << false << "invalid token";
        QTest::newRow("code 0.5") << 200 << QByteArray(R"({"code":0.5,"data":"x"})") << 1 << false << "invalid token";
        QTest::newRow("data number") << 200 << QByteArray(R"({"code":0,"data":5})") << 1 << false << "invalid format";
        QTest::newRow("data array") << 200 << QByteArray(R"({"code":1,"data":[]})") << 1 << false << "invalid format";
        QTest::newRow("code text") << 200 << QByteArray(R"({"code":"0","data":"x"})") << 1 << false << "invalid format";
        QTest::newRow("top-level array") << 200 << QByteArray("[]") << 1 << false << "invalid format";
        QTest::newRow("http 404") << 404 << QByteArray(R"({"code":0,"data":"x"})") << 1 << false << "network error";
        QTest::newRow("http 500") << 500 << QByteArray(R"({"code":0,"data":"x"})") << 1 << false << "network error";
        QTest::newRow("not json") << 200 << QByteArray("{code") << 1 << false << jsonErrorText("{code");
        QTest::newRow("empty body") << 200 << QByteArray() << 1 << false << jsonErrorText(QByteArray());
    }
    void reportsExactlyOneOutcome()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, chunks);
        QFETCH(bool, accepted);
        QFETCH(QString, expected);

        HttpTestServer server;
        HttpTestServer::Reply reply;
        reply.status = status;
        reply.body = body;
        reply.chunks = chunks;
        server.on(QLatin1String(Protocol::tokenVerifyPath), reply);

        TokenVerifyManager manager(testNetwork());
        QSignalSpy finished(&manager, &TokenVerifyManager::finished);
        QSignalSpy failed(&manager, &TokenVerifyManager::reportError);
        manager.verify(token(), server.baseUrl() + QLatin1String(Protocol::tokenVerifyPath));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count() + failed.count(), 1, 10000);

        QCOMPARE(finished.count(), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(manager.downloadToken(), expected);
        else
            QCOMPARE(failed.first().first().toString(), expected);
        QVERIFY(accepted || manager.downloadToken().isEmpty());

        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().query, QStringLiteral("token=T0k&password=pw"));
    }

    void silentServerEndsAsNetworkError()
    {
        const auto shortNetwork = networkTimingOutAfter(200);
        HttpTestServer server;
        HttpTestServer::Reply reply;
        reply.hang = true;
        server.on(QStringLiteral("/verify"), reply);

        TokenVerifyManager manager(*shortNetwork);
        QSignalSpy finished(&manager, &TokenVerifyManager::finished);
        QSignalSpy failed(&manager, &TokenVerifyManager::reportError);
        manager.verify(token(), server.baseUrl() + QStringLiteral("/verify"));
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().first().toString(), QStringLiteral("network error"));
        QCOMPARE(finished.count(), 0);
    }

    // The download token is short; a longer reply, announced or received, is a network error.
    void oversizedReplyIsANetworkError_data()
    {
        QTest::addColumn<qint64>("padding");
        QTest::addColumn<qint64>("announced"); // -1: chunked, no length announced
        QTest::addColumn<bool>("accepted");
        const qint64 body = QByteArray(R"({"code":0,"data":"dl"})").size();
        const qint64 limit = TokenVerifyManager::replyLimit;
        QTest::newRow("announces 4 GiB") << qint64(0) << qint64(4) * 1024 * 1024 * 1024 << false;
        QTest::newRow("announces one byte over") << qint64(0) << limit + 1 << false;
        QTest::newRow("streams 16 MiB, no length") << qint64(16) * 1024 * 1024 << qint64(-1) << false;
        QTest::newRow("one byte over, no length") << limit - body + 1 << qint64(-1) << false;
        QTest::newRow("one byte over, honest length") << limit - body + 1 << limit + 1 << false;
        QTest::newRow("exactly at the limit, no length") << limit - body << qint64(-1) << true;
        QTest::newRow("exactly at the limit, with length") << limit - body << limit << true;
    }
    void oversizedReplyIsANetworkError()
    {
        QFETCH(qint64, padding);
        QFETCH(qint64, announced);
        QFETCH(bool, accepted);
        HttpTestServer server;
        HttpTestServer::Reply reply;
        reply.body = R"({"code":0,"data":"dl"})";
        reply.padding = padding;
        reply.announcedLength = announced;
        server.on(QStringLiteral("/verify"), reply);

        MessageTrap trap;
        TokenVerifyManager manager(testNetwork());
        QSignalSpy finished(&manager, &TokenVerifyManager::finished);
        QSignalSpy failed(&manager, &TokenVerifyManager::reportError);
        manager.verify(token(), server.baseUrl() + QStringLiteral("/verify"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count() + failed.count(), 1, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(finished.count() + failed.count(), 1);
        if (accepted)
            QCOMPARE(manager.downloadToken(), QStringLiteral("dl"));
        else
            QCOMPARE(failed.first().first().toString(), QStringLiteral("network error"));
        QVERIFY2(trap.messages().isEmpty(), qPrintable(trap.messages().join(" | ")));
    }

    // Time-outs with and without a part of the body, and a reply cut off by the server, report
    // their error and print nothing.
    void endedRepliesPrintNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<bool>("stall");
        QTest::newRow("silent") << QByteArray() << qint64(-1) << true;
        QTest::newRow("stalls after a part") << QByteArray("{\"code\":0,") << qint64(-1) << true;
        QTest::newRow("stalls after a part with length") << QByteArray("{\"code\":0,") << qint64(100) << true;
        QTest::newRow("cut off") << QByteArray("{\"code\":0,") << qint64(100) << false;
    }
    void endedRepliesPrintNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, announced);
        QFETCH(bool, stall);
        const auto shortNetwork = networkTimingOutAfter(300);
        HttpTestServer server;
        HttpTestServer::Reply reply;
        reply.body = body;
        reply.announcedLength = announced;
        reply.stall = stall;
        reply.hang = body.isEmpty();
        server.on(QStringLiteral("/verify"), reply);

        MessageTrap trap;
        {
            TokenVerifyManager manager(*shortNetwork);
            QSignalSpy failed(&manager, &TokenVerifyManager::reportError);
            manager.verify(token(), server.baseUrl() + QStringLiteral("/verify"));
            QVERIFY(failed.wait(10000));
            QCOMPARE(failed.first().first().toString(), QStringLiteral("network error"));
            QCoreApplication::processEvents();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(trap.messages().isEmpty(), qPrintable(trap.messages().join(" | ")));
    }

    void destroyingInFlightIsQuiet()
    {
        HttpTestServer server;
        HttpTestServer::Reply reply;
        reply.hang = true;
        server.on(QStringLiteral("/verify"), reply);

        int signalsSeen = 0;
        {
            TokenVerifyManager manager(testNetwork());
            connect(&manager, &TokenVerifyManager::finished, this, [&] { ++signalsSeen; });
            connect(&manager, &TokenVerifyManager::reportError, this, [&] { ++signalsSeen; });
            manager.verify(token(), server.baseUrl() + QStringLiteral("/verify"));
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(signalsSeen, 0);
    }
};

QTEST_GUILESS_MAIN(TokenVerifyManagerTest)
#include "tst_tokenverifymanager.moc"
