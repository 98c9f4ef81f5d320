#include "support/testnetwork.h"

#include <QCoreApplication>

namespace {
SocketNetwork *made = nullptr;
}

QNetworkAccessManager &testNetwork()
{
    if (!made) {
        // A child of the application, so that it goes before the application does.
        made = makeNetwork().release();
        made->setParent(QCoreApplication::instance());
    }
    return *made;
}

void closeTestNetworkConnections()
{
    if (made)
        made->closeIdleConnections();
}

std::unique_ptr<QNetworkAccessManager> networkTimingOutAfter(int timeoutMs)
{
    NetworkSettings settings;
    settings.timeoutMs = timeoutMs;
    return makeNetwork(settings);
}
