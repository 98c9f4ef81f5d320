#include "repocommand.h"

#include "cataloguesigning.h"
#include "publish.h"
#include "reposerver.h"
#include "repository.h"
#include "server/cataloguesignature.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <condition_variable>
#include <mutex>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace {

// Waits until the process is asked to stop (SIGINT or SIGTERM; Ctrl+C, Ctrl+Break, closing the
// console or a request to close its windows on Windows) or until wake() says the server ended by itself. Made before any thread
// starts, so that on Linux every thread inherits the blocked signals and only wait() takes them.
class StopRequest
{
public:
#ifdef _WIN32
    StopRequest()
    {
        SetConsoleCtrlHandler(&StopRequest::onConsoleEvent, TRUE);
        // Other programs ask a Windows process to stop by closing its windows (taskkill without /F,
        // a service wrapper, QProcess::terminate): a hidden one receives that request.
        std::thread([] {
            // Class, window and message loop belong on this one thread, since Windows delivers a
            // window's messages to the thread that created it.
            WNDCLASSW windowClass = {};
            windowClass.lpfnWndProc = &StopRequest::onWindowMessage;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"vendrel-repo stop request";
            RegisterClassW(&windowClass);
            // Without WS_VISIBLE the window stays hidden, yet with no parent it is still a
            // top-level window, which is what a request to close a program's windows looks for.
            if (!CreateWindowExW(0, windowClass.lpszClassName, L"vendrel-repo", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                 nullptr, windowClass.hInstance, nullptr))
                return;
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }).detach();
    }
    void wake() { notify(); }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex());
        // The predicate is checked before sleeping, so a request made before wait() is not lost,
        // and a spurious wake-up goes back to sleep.
        condition().wait(lock, [] { return asked(); });
    }

private:
    // The state sits in function-local statics because the Windows callbacks are plain functions
    // that receive no StopRequest pointer. It is thus one state for the whole process, and once
    // asked() is true nothing resets it.
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::condition_variable &condition()
    {
        static std::condition_variable c;
        return c;
    }
    static bool &asked()
    {
        static bool a = false;
        return a;
    }
    static void notify()
    {
        {
            // The flag changes under the mutex that wait() holds while testing it; otherwise the
            // notification could fall between that test and the sleep. The inner block releases
            // the lock before the waiter is woken.
            std::lock_guard<std::mutex> lock(mutex());
            asked() = true;
        }
        condition().notify_all();
    }
    static BOOL WINAPI onConsoleEvent(DWORD)
    {
        notify();
        // TRUE marks the event as handled, so for Ctrl+C the default handler does not end the
        // process and the main thread can stop the server in order.
        return TRUE;
    }
    static LRESULT CALLBACK onWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Handled here and not passed on, because DefWindowProcW would answer WM_CLOSE by
        // destroying the window.
        if (message == WM_CLOSE || message == WM_ENDSESSION) {
            notify();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
#else
    // Keeps the constructing thread's id as the target of wake(), so the object must be made on
    // the thread that later calls wait().
    StopRequest() : mainThread(pthread_self())
    {
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        // sigwait() needs the signals blocked, otherwise their default action would end the
        // process. The mask is not restored later, so a second SIGTERM during shutdown just stays
        // pending.
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    }
    // Directed at the waiting thread, the blocked SIGTERM stays pending until sigwait() takes it,
    // so a wake() that comes before wait() still counts.
    void wake() { pthread_kill(mainThread, SIGTERM); }
    void wait()
    {
        int signalNumber = 0;
        sigwait(&stopSignals, &signalNumber);
    }

private:
    pthread_t mainThread;
    sigset_t stopSignals;
#endif
};

// The demo access token, also written into the demo client's config.ini by scripts/run.
const char *demoToken = "nimbrademo01";
const char *demoPassword = "3f7a9c2e5b8d1f4a6c0e2b7d9f1a3c5e8b0d2f4a6c8e1b3d5f7a9c0e2b4d6f8a";

void printError(const QString &message)
{
    std::fprintf(stderr, "vendrel-repo: %s\n", qPrintable(message));
}

// Returns the exit code for bad usage, so that callers can report and leave in one statement.
int usageError(const QString &message)
{
    printError(message);
    std::fprintf(stderr, "Try 'vendrel-repo --help'.\n");
    return 1;
}

// QHostAddress parses only literal addresses and does no lookup, so "localhost" is matched by
// name. Any other host name gives a null address and counts as not loopback, which makes
// --allow-remote necessary for it.
bool isLoopback(const QString &address)
{
    if (address == QLatin1String("localhost"))
        return true;
    const QHostAddress host(address);
    return !host.isNull() && host.isLoopback();
}

// An IPv6 literal needs brackets in a URL, or its colons would run into the port: ::1 with port
// 8080 prints as [::1]:8080. Names and IPv4 addresses come back unchanged.
QString urlHost(const QString &address)
{
    const QHostAddress host(address);
    return host.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + address + QLatin1Char(']') : address;
}

// The shared secret of a fleet of instances. It is also written into the web server's configuration
// (nginx's secure_link_md5), so it is limited to characters that need no quoting there.
bool readSecret(const QString &path, std::string &secret, QString &error)
{
    error = privateFileProblem(QStringLiteral("--secret"), path);
    if (!error.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("--secret: %1 cannot be read").arg(path);
        return false;
    }
    const QByteArray text = file.read(4097).trimmed();
    static const QRegularExpression usable(QStringLiteral("^[A-Za-z0-9._~+/=-]{32,4096}$"));
    if (!usable.match(QString::fromLatin1(text)).hasMatch()) {
        error = QStringLiteral("--secret: %1 must hold one line of 32 to 4096 letters, digits or . _ ~ + / = -").arg(path);
        return false;
    }
    secret = text.toStdString();
    return true;
}

// Splits the --files-url value into origin and path prefix, as FileLinks needs them. A path alone
// ("/files") makes the links relative: the client resolves them against the server it asked, which
// suits a web server that carries both the API and the tree.
bool readFilesUrl(const QString &text, std::string &origin, std::string &pathPrefix, QString &error)
{
    const QUrl url(text, QUrl::StrictMode);
    static const QRegularExpression plainPath(QStringLiteral("^(/[A-Za-z0-9._~-]+)*/?$"));
    // A relative URL may still carry a host, as in a text that starts with two slashes, hence the
    // test for an empty authority.
    const bool pathOnly = url.isValid() && url.isRelative() && url.authority().isEmpty() && text.startsWith(QLatin1Char('/'));
    const bool web = url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
                     !url.host().isEmpty() && url.userInfo().isEmpty();
    // The path pattern wants at least one character after each slash, except for a single closing
    // one: /files/ passes, /a//b does not. An empty path passes too, for a URL that is only an
    // origin.
    if ((!pathOnly && !web) || url.hasQuery() || url.hasFragment() || !plainPath.match(url.path()).hasMatch() ||
        (pathOnly && text.startsWith(QLatin1String("//")))) {
        error = QStringLiteral("--files-url needs an http or https URL or a path starting with /, without query, "
                               "whose path uses only letters, digits and . _ ~ -");
        return false;
    }
    origin = pathOnly ? std::string() : url.toString(QUrl::RemovePath | QUrl::FullyEncoded).toStdString();
    // The prefix is kept without its closing slash: /files/ gives "/files", and "/" gives an empty
    // prefix.
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    pathPrefix = path.toStdString();
    return true;
}

// Returns false for text that is not a number, for zero and negatives, and for more than 316224000
// seconds (3660 days of 86400). `seconds` is overwritten even then, so callers must test the
// result first.
bool readSeconds(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 &seconds)
{
    bool ok = false;
    seconds = parser.value(option).toLongLong(&ok);
    // Up to ten years: the expiry must stay within the digits a token may carry.
    return ok && seconds > 0 && seconds <= 10LL * 366 * 24 * 3600;
}

// Parses the arguments of a command: the exit code when the run ends here (a usage error, or the help
// shown), or -1 with `positional` holding the `count` positional arguments (the command's name first);
// `missing` says what is wanting when there are not that many.
int parseCommand(QCommandLineParser &parser, const QStringList &arguments, int count, const QString &missing,
                 QStringList &positional)
{
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    positional = parser.positionalArguments();
    if (positional.size() != count)
        return usageError(missing);
    return -1;
}

// --sign-key and --serial, as serving and publishing both take them.
struct SigningOptions {
    QCommandLineOption key{QStringLiteral("sign-key"),
                           QStringLiteral("Sign the catalogue with this private key (catalogue.key, as 'vendrel-repo keygen' "
                                          "writes it)."),
                           QStringLiteral("file")};
    QCommandLineOption serial{QStringLiteral("serial"),
                              QStringLiteral("Serial number of the signed catalogue; clients refuse a catalogue older than one "
                                             "they accepted (default: the time of signing in seconds since 1970)."),
                              QStringLiteral("number")};

    // The signer the options ask for: none without --sign-key. False with `error` set when they
    // cannot be used.
    bool read(const QCommandLineParser &parser, std::unique_ptr<CatalogueSigner> &signer, QString &error) const
    {
        if (!parser.isSet(key)) {
            if (parser.isSet(serial)) {
                error = QStringLiteral("--serial needs --sign-key");
                return false;
            }
            return true;
        }
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        qint64 number = now;
        if (parser.isSet(serial)) {
            bool ok = false;
            number = parser.value(serial).toLongLong(&ok);
            if (!ok || number < 0 || number > CatalogueSignature::maxNumber) {
                error = QStringLiteral("--serial needs a whole number from 0 to %1").arg(CatalogueSignature::maxNumber);
                return false;
            }
        }
        Ed25519::PrivateKey privateKey;
        if (!readPrivateKey(QStringLiteral("--sign-key"), parser.value(key), privateKey, error))
            return false;
        signer = std::make_unique<CatalogueSigner>(std::move(privateKey), number, now);
        return true;
    }
};

int runKeygen(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Makes the key pair that signs the catalogue: DIR/catalogue.key (keep it secret) and DIR/catalogue.pub "
                       "(the public key, for the clients' server/publickey)."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("keygen"), QStringLiteral("This command."));
    parser.addPositionalArgument(QStringLiteral("dir"), QStringLiteral("Folder for the two files."));
    QStringList positional;
    const int ended = parseCommand(parser, arguments, 2, QStringLiteral("keygen needs a folder"), positional);
    if (ended >= 0)
        return ended;
    QByteArray publicKey;
    QString error;
    if (!writeKeyPair(positional.at(1), publicKey, error)) {
        printError(error);
        return 3;
    }
    std::printf("wrote %s (keep it secret) and %s\nclients trust it with: server/publickey=%s\n",
                qPrintable(privateKeyPath(positional.at(1))), qPrintable(publicKeyPath(positional.at(1))),
                publicKey.constData());
    return 0;
}

int runPublish(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the compressed file bodies of a repository into OUTDIR, for any web server to serve; "
                       "with --sign-key also the catalogue's signature."));
    parser.addHelpOption();
    const SigningOptions signing;
    parser.addOptions({signing.key, signing.serial});
    parser.addPositionalArgument(QStringLiteral("publish"), QStringLiteral("This command."));
    parser.addPositionalArgument(QStringLiteral("repository"), QStringLiteral("Directory that holds repo.json."));
    parser.addPositionalArgument(QStringLiteral("outdir"), QStringLiteral("Folder of the published tree."));
    QStringList positional;
    const int ended = parseCommand(parser, arguments, 3,
                                   QStringLiteral("publish needs a repository directory and an output folder"), positional);
    if (ended >= 0)
        return ended;

    QString error;
    std::unique_ptr<CatalogueSigner> signer;
    if (!signing.read(parser, signer, error))
        return usageError(error);
    Repository repository;
    if (!loadRepository(positional.at(1), repository, error)) {
        printError(error);
        return 2;
    }
    PublishSummary summary;
    if (!publishRepository(repository, positional.at(2), summary, error)) {
        printError(error);
        return 3;
    }
    std::printf("published %d files (%lld bytes) to %s: %d written, %d already in place\n",
                summary.written + summary.unchanged, static_cast<long long>(summary.bytes),
                qPrintable(positional.at(2)), summary.written, summary.unchanged);
    if (signer) {
        // The files first: a client that sees the new signature finds every file it names.
        QByteArray digest;
        if (!publishCatalogueSignature(repository, *signer, positional.at(2), digest, error)) {
            printError(error);
            return 3;
        }
        std::printf("signed the catalogue with serial %lld: %s\n", static_cast<long long>(signer->serial()),
                    qPrintable(CatalogueSignature::publishedPath(digest)));
    }
    return 0;
}

} // namespace

int runRepoCommand(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vendrel-repo"));
    if (app.arguments().value(1) == QLatin1String("publish"))
        return runPublish(app.arguments());
    if (app.arguments().value(1) == QLatin1String("keygen"))
        return runKeygen(app.arguments());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Development package repository server for vendrel.\n"
        "'vendrel-repo publish REPOSITORY OUTDIR' writes the file tree for a web server instead of serving.\n"
        "'vendrel-repo keygen DIR' makes the key pair that signs the catalogue."));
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
    const QCommandLineOption secretOption(
        QStringLiteral("secret"),
        QStringLiteral("File holding the secret that signs download tokens and file links; instances started with the "
                       "same secret accept each other's tokens (default: a new random secret on every start)."),
        QStringLiteral("file"));
    const QCommandLineOption filesUrlOption(
        QStringLiteral("files-url"),
        QStringLiteral("Answer file requests with a signed, expiring redirect into the tree that 'publish' wrote, "
                       "served at this URL (or at this path of the server asked); needs --secret."),
        QStringLiteral("url"));
    const QCommandLineOption tokenLifetimeOption(QStringLiteral("token-lifetime"),
                                                 QStringLiteral("Seconds a download token stays valid (default 86400)."),
                                                 QStringLiteral("seconds"), QStringLiteral("86400"));
    const QCommandLineOption linkLifetimeOption(QStringLiteral("link-lifetime"),
                                                QStringLiteral("Seconds a file link stays valid (default 300)."),
                                                QStringLiteral("seconds"), QStringLiteral("300"));
    const SigningOptions signing;
    parser.addOptions({addressOption, allowRemoteOption, portOption, tokenOption, passwordOption, certOption, keyOption,
                       secretOption, filesUrlOption, tokenLifetimeOption, linkLifetimeOption, signing.key, signing.serial});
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

    QString error;
    qint64 tokenLifetime = 0;
    qint64 linkLifetime = 0;
    if (!readSeconds(parser, tokenLifetimeOption, tokenLifetime))
        return usageError(QStringLiteral("--token-lifetime needs a number of seconds from 1 to ten years"));
    if (!readSeconds(parser, linkLifetimeOption, linkLifetime))
        return usageError(QStringLiteral("--link-lifetime needs a number of seconds from 1 to ten years"));
    // Without a secret, tokens are only good for this process, as a single demo server needs.
    std::string secret = Secrets::randomHex(32);
    if (parser.isSet(secretOption) && !readSecret(parser.value(secretOption), secret, error))
        return usageError(error);
    RepoServer::Files files;
    files.tokens = std::make_shared<const DownloadTokens>(secret, tokenLifetime);
    if (parser.isSet(filesUrlOption)) {
        if (!parser.isSet(secretOption))
            return usageError(QStringLiteral("--files-url needs --secret, the secret the web server checks links with"));
        std::string origin, pathPrefix;
        if (!readFilesUrl(parser.value(filesUrlOption), origin, pathPrefix, error))
            return usageError(error);
        files.links = std::make_shared<const FileLinks>(origin, pathPrefix, secret, linkLifetime);
    }

    std::unique_ptr<CatalogueSigner> signer;
    if (!signing.read(parser, signer, error))
        return usageError(error);

    Repository repository;
    if (!loadRepository(positional.first(), repository, error)) {
        printError(error);
        return 2;
    }

    StopRequest stopRequest;

    RepoServer server(std::move(repository), {token.toStdString(), password.toStdString()}, std::move(files),
                      [](const std::string &line) {
                          std::fprintf(stderr, "%s\n", line.c_str());
                          std::fflush(stderr);
                      },
                      {QFile::encodeName(certFile).toStdString(), QFile::encodeName(keyFile).toStdString()}, signer.get());
    if (!server.isValid()) {
        printError(QStringLiteral("cannot serve HTTPS with certificate %1 and key %2").arg(certFile, keyFile));
        return 3;
    }
    const int boundPort = server.bind(address.toStdString(), port);
    if (boundPort < 0) {
        printError(QStringLiteral("cannot listen on %1 port %2").arg(address).arg(port));
        return 3;
    }

    std::atomic<bool> ended{false};
    std::thread listener([&] {
        server.run();
        ended = true;
        stopRequest.wake();
    });
    // A stop() before the accept loop runs would be lost, so the URL is printed only once it runs.
    while (!server.isRunning() && !ended)
        std::this_thread::yield();
    if (!ended) {
        std::printf("vendrel-repo listening on %s://%s:%d\n", certFile.isEmpty() ? "http" : "https",
                    qPrintable(urlHost(address)), boundPort);
        std::fflush(stdout);
    }

    stopRequest.wait();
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
