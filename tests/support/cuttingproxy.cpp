#include "support/cuttingproxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace {

// What may wait in the proxy for a slow client before it stops reading from the server.
constexpr qint64 heldBytes = 256 * 1024;

// One client connection and its connection to the server.
class Relay : public QObject
{
public:
    Relay(QTcpSocket *client, const std::shared_ptr<CuttingProxy::Shared> &shared, QObject *parent)
        : QObject(parent), client(client), shared(shared)
    {
        client->setParent(this);
        server = new QTcpSocket(this);
        server->setReadBufferSize(heldBytes);
        connect(server, &QTcpSocket::connected, this, [this] { pump(); });
        connect(client, &QTcpSocket::readyRead, this, [this] { pump(); });
        connect(server, &QTcpSocket::readyRead, this, [this] { pump(); });
        connect(client, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        connect(client, &QTcpSocket::disconnected, this, [this] { end(); });
        connect(server, &QTcpSocket::disconnected, this, [this] { drainAndEnd(); });
        connect(server, &QTcpSocket::errorOccurred, this, [this] { drainAndEnd(); });
        server->connectToHost(shared->targetHost, shared->targetPort);
    }

private:
    void pump()
    {
        if (ended)
            return;
        if (server->state() == QAbstractSocket::ConnectedState && client->bytesAvailable() > 0)
            server->write(client->readAll());
        while (server->bytesAvailable() > 0 && client->bytesToWrite() < heldBytes) {
            qint64 n = std::min<qint64>(server->bytesAvailable(), heldBytes);
            const qint64 limit = shared->cutAfter;
            const bool cutting = limit >= 0 && !shared->cut && relayed + n >= limit;
            if (cutting)
                n = limit - relayed;
            const QByteArray data = server->read(n);
            client->write(data);
            relayed += data.size();
            shared->toClient += data.size();
            if (cutting) {
                shared->cut = true;
                if (shared->refuseAfterCut)
                    shared->refusing = true;
                client->flush();
                // Gone in mid-reply, as a connection that drops.
                client->disconnectFromHost();
                server->abort();
                ended = true;
                return;
            }
        }
        if (serverGone && server->bytesAvailable() == 0)
            end();
    }
    void drainAndEnd()
    {
        serverGone = true;
        pump();
    }
    void end()
    {
        if (ended)
            return;
        ended = true;
        client->disconnectFromHost();
        server->abort();
        deleteLater();
    }

    QTcpSocket *client;
    QTcpSocket *server;
    std::shared_ptr<CuttingProxy::Shared> shared;
    qint64 relayed = 0;
    bool serverGone = false;
    bool ended = false;
};

} // namespace

CuttingProxy::CuttingProxy(const QString &targetHost, quint16 targetPort)
    : shared(std::make_shared<Shared>()), cutAfter(shared->cutAfter), cut(shared->cut), toClient(shared->toClient)
{
    shared->targetHost = targetHost;
    shared->targetPort = targetPort;
    thread.start();
    auto *listener = new QTcpServer;
    listener->moveToThread(&thread);
    const std::shared_ptr<Shared> state = shared;
    QMetaObject::invokeMethod(listener, [this, listener, state] {
        QObject::connect(&thread, &QThread::finished, listener, &QObject::deleteLater);
        QObject::connect(listener, &QTcpServer::newConnection, listener, [listener, state] {
            while (QTcpSocket *client = listener->nextPendingConnection()) {
                if (state->refusing) {
                    client->abort();
                    client->deleteLater();
                    continue;
                }
                new Relay(client, state, listener);
            }
        });
        if (listener->listen(QHostAddress::LocalHost, 0))
            port = listener->serverPort();
    }, Qt::BlockingQueuedConnection);
}

CuttingProxy::~CuttingProxy()
{
    thread.quit();
    thread.wait();
}

QString CuttingProxy::url() const { return port ? QStringLiteral("http://127.0.0.1:%1").arg(port) : QString(); }
