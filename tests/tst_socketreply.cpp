// The network every request of the program goes through, against a real server on 127.0.0.1: bodies
// arrive as they were framed, nothing is taken from a connection that the reader has no room for,
// a dropped reply takes its connection with it, and only a connection read to its end is reused.
#include "platform/network.h"
#include "platform/socketreply.h"
#include "support/httptestserver.h"
#include "support/testcertificates.h"
#include "support/testproxy.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QNetworkRequest>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

QByteArray sample(int size)
{
    QByteArray data;
    data.reserve(size);
    for (int i = 0; i < size; ++i)
        data.append(char('a' + (i * 7) % 26));
    return data;
}

// Reads a reply to its end as the program does, on readyRead and on finished.
QByteArray readToEnd(QNetworkReply *reply)
{
    QByteArray body;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &body] { body += reply->readAll(); });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(20000))
        return "<no end>";
    body += reply->readAll();
    return body;
}

} // namespace

class TestSocketReply : public QObject
{
    Q_OBJECT

private slots:
    // Through the proxy the system names (here the application's, standing for it): plain HTTP is
    // handed to the proxy whole, with the server's own name, and HTTPS goes through its tunnel; the
    // server gets the request as sent, and the next request to it goes the same way.
    void goesThroughTheProxy_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http, forwarded") << false;
        QTest::newRow("https, tunnelled") << true;
    }
    void goesThroughTheProxy()
    {
        QFETCH(bool, https);
        TestProxy proxy;
        QVERIFY2(proxy.isRunning(), qPrintable(proxy.error()));
        // The program sends nothing for "localhost" or a loopback address through a proxy.
        const QString name = TestProxy::loopbackName();
        if (name.isEmpty())
            QSKIP("this computer's name does not stand for 127.0.0.1 alone in its hosts file");
        QTemporaryDir certificates;
        std::unique_ptr<HttpTestServer> server;
        NetworkSettings settings;
        if (https) {
            QString error = TestCertificates::makeAuthority(certificates.path());
            if (error.isEmpty())
                error = TestCertificates::makeServer(certificates.path(), "local", name, "DNS:" + name);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            settings.authorities = NetworkTls::readCaFile(certificates.filePath("ca.pem"));
            QVERIFY(!settings.authorities.isEmpty());
            server = std::make_unique<HttpTestServer>(certificates.filePath("local.pem"), certificates.filePath("local.key"));
        } else {
            server = std::make_unique<HttpTestServer>();
        }
        HttpTestServer::Reply reply;
        reply.body = sample(70000);
        server->on("/data", reply);
        const QString url = QStringLiteral("%1://%2:%3/data?x=1").arg(https ? "https" : "http", name).arg(server->port());
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host(), proxy.serverPort()));
        const auto network = makeNetwork(settings);
        QByteArray bodies[2];
        for (QByteArray &body : bodies) {
            std::unique_ptr<QNetworkReply> got(network->get(QNetworkRequest(QUrl(url))));
            body = readToEnd(got.get());
            QVERIFY2(got->error() == QNetworkReply::NoError, qPrintable(got->errorString()));
        }
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

        QCOMPARE(bodies[0], reply.body);
        QCOMPARE(bodies[1], reply.body);
        const QList<HttpTestServer::Request> requests = server->requests();
        QCOMPARE(requests.size(), 2);
        for (const HttpTestServer::Request &request : requests) {
            QCOMPARE(request.path, QStringLiteral("/data"));
            QCOMPARE(request.query, QStringLiteral("x=1"));
            QCOMPARE(request.headers.value("host"), QStringLiteral("%1:%2").arg(name).arg(server->port()).toLatin1());
            // The proxy marks what it forwards; a tunnel carries the bytes as they are.
            QCOMPARE(request.headers.value("via").contains("tinyproxy"), !https);
        }
        if (https)
            QTRY_VERIFY2(proxy.log().contains("CONNECT " + name.toLatin1() + ':' + QByteArray::number(server->port())),
                         proxy.log().constData());
    }

    void deliversBodiesAsFramed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<QByteArray>("coding");
        QTest::addColumn<int>("error");

        QTest::newRow("length") << 200 << 300000 << 1 << QByteArray() << int(QNetworkReply::NoError);
        QTest::newRow("chunked in many pieces") << 200 << 300000 << 7 << QByteArray() << int(QNetworkReply::NoError);
        QTest::newRow("empty") << 200 << 0 << 1 << QByteArray() << int(QNetworkReply::NoError);
        QTest::newRow("coded body is handed over as it came") << 200 << 5000 << 3 << QByteArray("gzip")
                                                               << int(QNetworkReply::NoError);
        QTest::newRow("not found, with a body") << 404 << 100 << 1 << QByteArray() << int(QNetworkReply::ContentNotFoundError);
        QTest::newRow("server error, chunked") << 503 << 100 << 2 << QByteArray() << int(QNetworkReply::ServiceUnavailableError);
    }
    void deliversBodiesAsFramed()
    {
        QFETCH(int, status);
        QFETCH(int, size);
        QFETCH(int, chunks);
        QFETCH(QByteArray, coding);
        QFETCH(int, error);

        HttpTestServer server;
        HttpTestServer::Reply reply;
        reply.status = status;
        reply.body = sample(size);
        reply.chunks = chunks;
        reply.contentEncoding = coding;
        reply.headers = {{"ETag", "\"v1\""}};
        server.on("/data", reply);

        const auto network = makeNetwork();
        QNetworkRequest request(QUrl(server.baseUrl() + "/data?x=1"));
        request.setRawHeader("Accept-Encoding", "gzip");
        std::unique_ptr<QNetworkReply> got(network->get(request));
        QSignalSpy headers(got.get(), &QNetworkReply::metaDataChanged);
        const QByteArray body = readToEnd(got.get());
        QVERIFY2(int(got->error()) == error, qPrintable(got->errorString()));
        QCOMPARE(got->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        QCOMPARE(body, reply.body);
        QCOMPARE(got->rawHeader("etag"), QByteArray("\"v1\""));
        QCOMPARE(got->rawHeader("Content-Encoding"), coding);
        QCOMPARE(headers.size(), 1);
        const QList<HttpTestServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().query, QStringLiteral("x=1"));
        QCOMPARE(requests.first().acceptEncoding, QByteArray("gzip"));
    }

    // A reader that takes nothing holds the server back at its read buffer size; what it then
    // reads lets the rest come.
    void takesNoMoreThanTheReaderHasRoomFor()
    {
        HttpTestServer server;
        HttpTestServer::Reply endless;
        endless.endless = true;
        server.on("/endless", endless);

        const auto network = makeNetwork();
        std::unique_ptr<QNetworkReply> reply(network->get(QNetworkRequest(QUrl(server.baseUrl() + "/endless"))));
        const qint64 limit = 256 * 1024;
        reply->setReadBufferSize(limit);
        QSignalSpy arrived(reply.get(), &QNetworkReply::readyRead);
        QTRY_COMPARE_WITH_TIMEOUT(reply->bytesAvailable(), limit, 20000);
        arrived.clear();
        // Full: the connection is not read while nobody makes room.
        QVERIFY(!arrived.wait(500));
        QCOMPARE(reply->bytesAvailable(), limit);
        QCOMPARE(reply->read(1000).size(), 1000);
        QVERIFY(arrived.wait(10000));
        QVERIFY(reply->bytesAvailable() <= limit);
        QVERIFY(!reply->isFinished());
    }

    // Only a connection whose reply was read to its end is used again; an aborted reply closes its
    // own at once and says so once.
    void reusesOnlyConnectionsReadToTheEnd()
    {
        HttpTestServer server;
        HttpTestServer::Reply small;
        small.body = "small";
        server.on("/small", small);
        HttpTestServer::Reply endless;
        endless.endless = true;
        server.on("/endless", endless);

        const auto network = makeNetwork();
        const auto fetch = [&](const QString &path) {
            std::unique_ptr<QNetworkReply> reply(network->get(QNetworkRequest(QUrl(server.baseUrl() + path))));
            return readToEnd(reply.get());
        };
        QCOMPARE(fetch("/small"), QByteArray("small"));
        QCOMPARE(fetch("/small"), QByteArray("small"));

        std::unique_ptr<QNetworkReply> dropped(network->get(QNetworkRequest(QUrl(server.baseUrl() + "/endless"))));
        QSignalSpy errors(dropped.get(), &QNetworkReply::errorOccurred);
        QSignalSpy finished(dropped.get(), &QNetworkReply::finished);
        QTRY_VERIFY_WITH_TIMEOUT(dropped->bytesAvailable() > 0, 20000);
        dropped->abort();
        QCOMPARE(dropped->error(), QNetworkReply::OperationCanceledError);
        QVERIFY(dropped->isFinished());
        QVERIFY(!dropped->isOpen());
        // Ending a reply that has ended reports nothing more.
        dropped->abort();
        dropped->close();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(finished.size(), 1);

        QCOMPARE(fetch("/small"), QByteArray("small"));
        const QList<HttpTestServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 4);
        QCOMPARE(requests.at(1).remotePort, requests.at(0).remotePort);
        QCOMPARE(requests.at(2).remotePort, requests.at(1).remotePort);
        QVERIFY(requests.at(3).remotePort != requests.at(2).remotePort);
    }

    // A reader that waits for its next reply inside this one's finished signal (a question, the
    // next job) still gets it over the kept connection: no socket is read from inside its own signal.
    void nextReplyArrivesInsideAFinishedSignal()
    {
        HttpTestServer server;
        HttpTestServer::Reply small;
        small.body = "small";
        server.on("/small", small);

        const auto network = makeNetwork();
        const QUrl url(server.baseUrl() + "/small");
        std::unique_ptr<QNetworkReply> first(network->get(QNetworkRequest(url)));
        QByteArray second;
        QNetworkReply::NetworkError secondError = QNetworkReply::UnknownNetworkError;
        connect(first.get(), &QNetworkReply::finished, this, [&] {
            std::unique_ptr<QNetworkReply> next(network->get(QNetworkRequest(url)));
            QEventLoop loop;
            connect(next.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
            secondError = next->error();
            second = next->readAll();
        });
        QSignalSpy finished(first.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(first->readAll(), QByteArray("small"));
        QCOMPARE(secondError, QNetworkReply::NoError);
        QCOMPARE(second, QByteArray("small"));
        const QList<HttpTestServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).remotePort, requests.at(0).remotePort);
    }

    // No data for longer than the time-out ends the reply as QNetworkAccessManager's own time-out does.
    void silentServerTimesOut()
    {
        HttpTestServer server;
        HttpTestServer::Reply silent;
        silent.hang = true;
        server.on("/silent", silent);

        const auto network = makeNetwork();
        network->setTransferTimeout(300);
        std::unique_ptr<QNetworkReply> reply(network->get(QNetworkRequest(QUrl(server.baseUrl() + "/silent"))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    }

    void refusedConnectionIsANetworkError()
    {
        int port = 0;
        {
            HttpTestServer gone;
            port = gone.port();
        }
        const auto network = makeNetwork();
        std::unique_ptr<QNetworkReply> reply(
            network->get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(reply->error(), QNetworkReply::ConnectionRefusedError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSocketReply)
#include "tst_socketreply.moc"
