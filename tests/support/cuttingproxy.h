#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

// A TCP relay on 127.0.0.1 and a free port in front of a real server, for a client that must meet a
// connection dropped in mid-reply. Bytes pass as they are, in both directions, at the pace the
// client reads them. Armed with cutOnceAfter(n), the first connection whose replies have carried n
// bytes to the client is closed at exactly that point, both ways; later connections pass whole.
// Everything that reached the client is counted. Runs in a thread of its own.
class CuttingProxy
{
public:
    CuttingProxy(const QString &targetHost, quint16 targetPort);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy &) = delete;
    CuttingProxy &operator=(const CuttingProxy &) = delete;

    // "http://127.0.0.1:<port>"; empty when it could not listen.
    QString url() const;
    // Once it has cut, with `thenRefuse` every connection after is refused (refuseConnections).
    void cutOnceAfter(qint64 bytes, bool thenRefuse = false)
    {
        shared->refuseAfterCut = thenRefuse;
        cutAfter = bytes;
    }
    // While set, every new connection is closed as soon as it is accepted, as a server that is gone.
    void refuseConnections(bool refuse) { shared->refusing = refuse; }
    bool hasCut() const { return cut; }
    // Bytes relayed from the server to the client, over every connection so far.
    qint64 bytesToClient() const { return toClient; }

    struct Shared {
        QString targetHost;
        quint16 targetPort = 0;
        std::atomic<qint64> cutAfter{-1};
        std::atomic<bool> cut{false};
        std::atomic<qint64> toClient{0};
        std::atomic<bool> refusing{false};
        std::atomic<bool> refuseAfterCut{false};
    };

private:
    std::shared_ptr<Shared> shared;
    std::atomic<qint64> &cutAfter;
    std::atomic<bool> &cut;
    std::atomic<qint64> &toClient;
    QThread thread;
    quint16 port = 0;
};
