#pragma once

#include "platform/network.h"
#include "platform/socketreply.h"

#include <QNetworkAccessManager>

#include <memory>

// The network the components of a test send through when the test is not about the network itself:
// made as a run makes its own (the default time-out, the system's trust), one for the test process.
QNetworkAccessManager &testNetwork();

// Closes the connections the test network keeps: a test server going away does not wait for them
// to time out.
void closeTestNetworkConnections();

// A network of its own whose requests give up after `timeoutMs` without data.
std::unique_ptr<QNetworkAccessManager> networkTimingOutAfter(int timeoutMs);
