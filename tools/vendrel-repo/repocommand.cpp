#include "repocommand.h"

#include "reposerver.h"
#include "repository.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <signal.h>

namespace {

// The demo access token, also written into the demo client's config.ini by scripts/run.
const char *demoToken = "nimbrademo01";
const char *demoPassword = "3f7a9c2e5b8d1f4a6c0e2b7d9f1a3c5e8b0d2f4a6c8e1b3d5f7a9c0e2b4d6f8a";

void printError(const QString &message)
{
    std::fprintf(stderr, "vendrel-repo: %s\n", qPrintable(message));
}

int usageError(const QString &message)
{
    printError(message);
    std::fprintf(stderr, "Try 'vendrel-repo --help'.\n");
    return 1;
}

bool isLoopback(const QString &address)
{
    if (address == QLatin1String("localhost"))
        return true;
    const QHostAddress host(address);
    return !host.isNull() && host.isLoopback();
}

QString urlHost(const QString &address)
{
    const QHostAddress host(address);
    return host.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + address + QLatin1Char(']') : address;
}

} // namespace

int runRepoCommand(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vendrel-repo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Development package repository server for vendrel."));
    parser.addHelpOption();
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption allowRemoteOption(QStringLiteral("allow-remote"),
                                               QStringLiteral("Allow an address that is not a loopback address."));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("Accepted token text (default: the demo token)."),
                                         QStringLiteral("text"), QString::fromLatin1(demoToken));
    const QCommandLineOption passwordOption(QStringLiteral("password"),
                                            QStringLiteral("Accepted password (default: the demo password)."),
                                            QStringLiteral("password"), QString::fromLatin1(demoPassword));
    const QCommandLineOption certOption(QStringLiteral("cert"),
                                        QStringLiteral("Serve HTTPS with this PEM certificate (chain); needs --key."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("PEM private key of the --cert certificate."),
                                       QStringLiteral("file"));
    parser.addOptions({addressOption, allowRemoteOption, portOption, tokenOption, passwordOption, certOption, keyOption});
    parser.addPositionalArgument(QStringLiteral("repository"), QStringLiteral("Directory that holds repo.json."));

    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usageError(QStringLiteral("exactly one repository directory is needed"));

    const QString address = parser.value(addressOption);
    if (!isLoopback(address) && !parser.isSet(allowRemoteOption))
        return usageError(QStringLiteral("%1 is not a loopback address; add --allow-remote to serve on it").arg(address));
    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535)
        return usageError(QStringLiteral("--port needs a number from 0 to 65535"));
    // The client inserts these into its query strings unencoded, so anything beyond the unreserved
    // URL characters would reach the server changed and never match.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9._~-]+$"));
    const QString token = parser.value(tokenOption);
    const QString password = parser.value(passwordOption);
    if (!safe.match(token).hasMatch())
        return usageError(QStringLiteral("--token must be non-empty and use only letters, digits and . _ ~ -"));
    if (!safe.match(password).hasMatch())
        return usageError(QStringLiteral("--password must be non-empty and use only letters, digits and . _ ~ -"));

    const QString certFile = parser.value(certOption);
    const QString keyFile = parser.value(keyOption);
    if (certFile.isEmpty() != keyFile.isEmpty())
        return usageError(QStringLiteral("--cert and --key are needed together"));
    for (const QString &file : {certFile, keyFile}) {
        if (!file.isEmpty() && !QFileInfo(file).isReadable())
            return usageError(QStringLiteral("%1 cannot be read").arg(file));
    }

    Repository repository;
    QString error;
    if (!loadRepository(positional.first(), repository, error)) {
        printError(error);
        return 2;
    }

    // Signals are taken by sigwait below; every thread the server starts inherits this mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    RepoServer server(std::move(repository), {token.toStdString(), password.toStdString(), newDownloadToken()},
                      [](const std::string &line) {
                          std::fprintf(stderr, "%s\n", line.c_str());
                          std::fflush(stderr);
                      },
                      {QFile::encodeName(certFile).toStdString(), QFile::encodeName(keyFile).toStdString()});
    if (!server.isValid()) {
        printError(QStringLiteral("cannot serve HTTPS with certificate %1 and key %2").arg(certFile, keyFile));
        return 3;
    }
    const int boundPort = server.bind(address.toStdString(), port);
    if (boundPort < 0) {
        printError(QStringLiteral("cannot listen on %1 port %2").arg(address).arg(port));
        return 3;
    }

    const pthread_t mainThread = pthread_self();
    std::atomic<bool> ended{false};
    std::thread listener([&] {
        server.run();
        ended = true;
        pthread_kill(mainThread, SIGTERM); // wakes sigwait when the server ends by itself
    });
    // A stop() before the accept loop runs would be lost, so the URL is printed only once it runs.
    while (!server.isRunning() && !ended)
        std::this_thread::yield();
    if (!ended) {
        std::printf("vendrel-repo listening on %s://%s:%d\n", certFile.isEmpty() ? "http" : "https",
                    qPrintable(urlHost(address)), boundPort);
        std::fflush(stdout);
    }

    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    const bool stoppedBySignal = !ended;
    server.stop();
    listener.join();
    if (!stoppedBySignal) {
        printError(QStringLiteral("the server stopped unexpectedly"));
        return 3;
    }
    std::fprintf(stderr, "vendrel-repo stopped\n");
    return 0;
}
