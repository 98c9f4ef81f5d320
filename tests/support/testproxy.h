#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real HTTP proxy on 127.0.0.1 for the tests: Debian's tinyproxy, which forwards plain requests
// (adding "Via: 1.1 tinyproxy ...") and opens CONNECT tunnels. On Linux each object starts its own
// on a free port; under Wine the one scripts/test-windows runs beside the suite is used
// (VENDREL_TEST_PROXY, host:port, and VENDREL_TEST_PROXY_LOG, its log file).
class TestProxy
{
public:
    TestProxy();
    ~TestProxy();
    TestProxy(const TestProxy &) = delete;
    TestProxy &operator=(const TestProxy &) = delete;

    bool isRunning() const { return port != 0; }
    QString error() const { return failure; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 serverPort() const { return port; }
    // What the proxy has logged so far.
    QByteArray log() const;

    // A name of this computer that stands for 127.0.0.1 alone (its host name, as the hosts file
    // has it), or empty when it has none. The program asks no proxy for "localhost" or a loopback
    // address, so a request meant to go through the proxy names the server so.
    static QString loopbackName();

private:
    bool startOnce(quint16 candidate);

    QTemporaryDir dir;
    QProcess process;
    QString logFile;
    quint16 port = 0;
    QString failure;
};
