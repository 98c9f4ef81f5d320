#include "platform/network.h"

#include <QNetworkAccessManager>

namespace {
int timeoutMs = NetworkTimeout::defaultSeconds * 1000;
}

void NetworkTimeout::setSeconds(int seconds) { timeoutMs = (seconds > 0 ? seconds : defaultSeconds) * 1000; }

void NetworkTimeout::setMilliseconds(int milliseconds)
{
    timeoutMs = milliseconds > 0 ? milliseconds : defaultSeconds * 1000;
}

int NetworkTimeout::milliseconds() { return timeoutMs; }

void NetworkTimeout::apply(QNetworkAccessManager &network) { network.setTransferTimeout(milliseconds()); }
