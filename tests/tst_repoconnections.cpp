// vendrel-repo's connection handling at its limit of workers, shown with a limit of two: clients that
// sit on their kept-alive connections, idle or asking again and again, make room for a client that
// waits, so that it is answered long before any of their time-outs would have let it in.
#include "headguard.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int deadlineMs = 15000;
// Longer than the test's deadline: an occupying connection can only have gone because it made room.
constexpr int keepAliveSeconds = 60;

struct Reply {
    bool complete = false;
    bool closing = false; // "Connection: close"
};

// One reply framed by Content-Length, read from a blocking socket.
Reply readReply(QTcpSocket &socket, QByteArray &buffer)
{
    Reply reply;
    QDeadlineTimer deadline(deadlineMs);
    const auto fill = [&] {
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        buffer += socket.readAll();
        return true;
    };
    int end;
    while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
        if (deadline.hasExpired() || !fill())
            return reply;
    }
    const QByteArray head = buffer.left(end).toLower();
    buffer.remove(0, end + 4);
    const int at = head.indexOf("content-length:");
    const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
    while (buffer.size() < length) {
        if (deadline.hasExpired() || !fill())
            return reply;
    }
    buffer.remove(0, length);
    reply.complete = head.startsWith("http/1.1 200 ");
    reply.closing = head.contains("\r\nconnection: close");
    return reply;
}

const QByteArray request = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

} // namespace

class TestRepoConnections : public QObject
{
    Q_OBJECT

private slots:
    void waitingClientIsAnsweredAtTheLimit_data();
    void waitingClientIsAnsweredAtTheLimit();
};

void TestRepoConnections::waitingClientIsAnsweredAtTheLimit_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("the workers' clients idle between requests") << false;
    QTest::newRow("the workers' clients asking without pause") << true;
}

void TestRepoConnections::waitingClientIsAnsweredAtTheLimit()
{
    QFETCH(bool, busy);
    ConnectionRules rules;
    rules.workers.kept = 1;
    rules.workers.most = 2;
    rules.keepAlive = std::chrono::seconds(keepAliveSeconds);
    rules.keepAliveRequests = 1000000;
    const ConnectionPool::Limits &limits = rules.workers;
    GuardedServer server(rules);
    server.Get("/hello", [](const httplib::Request &, httplib::Response &res) { res.set_content("hello", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    QVERIFY(port > 0);
    std::thread listening([&server] { server.listen_after_bind(); });
    struct Stop {
        GuardedServer &server;
        std::thread &thread;
        ~Stop()
        {
            server.stop();
            thread.join();
        }
    } stop{server, listening};
    QTRY_VERIFY_WITH_TIMEOUT(server.is_running(), deadlineMs);

    // As many clients as workers, each served once and then holding its connection: idle, or
    // asking again at once after every reply until the server asks it to go.
    std::atomic<int> served{0};
    std::atomic<bool> enough{false};
    std::vector<std::thread> occupants;
    // How the server ended each occupant's connection: 1 after a reply that said so, 2 while it was
    // idle, 3 with its next request on the way (which a client asks again on a new connection).
    std::vector<int> endings(limits.most, 0);
    for (size_t i = 0; i < limits.most; ++i) {
        occupants.emplace_back([&, i] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            if (!socket.waitForConnected(deadlineMs))
                return;
            QByteArray buffer;
            do {
                socket.write(request);
                const Reply reply = readReply(socket, buffer);
                if (!reply.complete) {
                    if (socket.state() != QAbstractSocket::ConnectedState)
                        endings[i] = 3;
                    return;
                }
                ++served;
                if (reply.closing) {
                    endings[i] = 1;
                    return;
                }
            } while (busy && !enough);
            // Idle until the server closes the connection or the waiting client has had its answer
            // (or its deadline has passed).
            while (!enough && socket.state() == QAbstractSocket::ConnectedState)
                socket.waitForDisconnected(100);
            if (socket.state() != QAbstractSocket::ConnectedState)
                endings[i] = 2;
        });
    }
    QTRY_VERIFY_WITH_TIMEOUT(served >= int(limits.most), deadlineMs);

    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    QVERIFY(waiting.waitForConnected(deadlineMs));
    waiting.write(request);
    QByteArray buffer;
    const Reply reply = readReply(waiting, buffer);
    enough = true;
    for (std::thread &occupant : occupants)
        occupant.join();
    QVERIFY(reply.complete);
    // An occupant made room: an idle one is closed, a busy one told so in its reply (or, asking
    // again just as it was let go, closed with that request unanswered).
    const QString seen = QStringLiteral("endings %1 %2").arg(endings[0]).arg(endings[1]);
    QVERIFY2(std::count(endings.begin(), endings.end(), 0) < int(limits.most), qPrintable(seen));
    if (!busy)
        QVERIFY2(std::count(endings.begin(), endings.end(), 1) == 0, qPrintable(seen));
}

QTEST_GUILESS_MAIN(TestRepoConnections)
#include "tst_repoconnections.moc"
