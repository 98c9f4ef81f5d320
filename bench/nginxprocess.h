#pragma once

// Debian's nginx running deploy/nginx/vendrel.conf from a prefix folder of its own, on a free port of
// 127.0.0.1, in the foreground as a child of the caller (no system service, nothing outside the
// prefix is written). Shared by the end-to-end test and the fleet benchmark.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace BenchData {

class NginxProcess
{
public:
    NginxProcess() = default;
    ~NginxProcess();
    NginxProcess(const NginxProcess &) = delete;
    NginxProcess &operator=(const NginxProcess &) = delete;

    // The nginx program, or an empty text when it is not installed.
    static QString executable();
    // The configuration that is run, with its @...@ values still in place.
    static QString configTemplate();

    // The digest of the access token and password that the configuration checks before it answers
    // the catalogue from its copy, as its comments tell a vendor to make it.
    static QByteArray accessDigest(const QByteArray &token, const QByteArray &password, const QByteArray &secret);

    // Writes the configuration into `prefix` (which must exist and, when running as root, be
    // readable by nginx's unprivileged workers, as must `tree`) with `apiServers` ("127.0.0.1:PORT"
    // each) behind /pkg/api/, `tree` served under /files/ and links checked with `secret`, the
    // catalogue kept for requests with the instances' default credentials, starts nginx and waits
    // until it has written its pid file, which it does once its socket listens.
    // Returns "http://127.0.0.1:<port>", or an empty text with error() saying why.
    QString start(const QString &prefix, const QStringList &apiServers, const QString &tree, const QByteArray &secret,
                  int timeoutMs = 30000);
    // The same with a configuration of the caller's, in which @LISTEN@ stands for the address.
    QString startWith(const QString &prefix, const QByteArray &config, int timeoutMs = 30000);
    QString url() const { return serverUrl; }
    // nginx's master process (its workers are its children), 0 when it is not running.
    qint64 processId() const { return proc.processId(); }
    QString error() const { return failure; }
    // Whether start() failed because nginx refused the configuration (a fault of ours, unlike a
    // missing program or a port it could not bind).
    bool configRefused() const { return refused; }
    QString accessLogPath() const;
    // What nginx has written to its access log so far. The configuration has it write its lines in
    // blocks, at the latest a second after the request, and whatever it holds when it stops: stop()
    // first for every line, and restart() it after.
    QByteArray accessLog() const;
    // Ends nginx (SIGTERM, then kill); also done by the destructor.
    void stop();
    // Starts the configuration last started again, on the same port, with what it keeps (its copy of
    // the catalogue, its logs); false, with error() saying why, when it did not start.
    bool restart(int timeoutMs = 30000);

private:
    bool configAccepted(int timeoutMs);
    bool startOnce(int port, int timeoutMs);

    QProcess proc;
    QString prefixDir;
    QString serverUrl;
    QString failure;
    bool refused = false;
};

} // namespace BenchData
