// The built program against the development repository served over HTTPS, with certificates made
// for the test with the TLS library: a private authority the configuration names, a server certificate for
// 127.0.0.1, and one for another host name.
#include "benchdata.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/tempbasedir.h"
#include "support/testcertificates.h"
#include "support/unattendedrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// If the variable is unset, the path becomes /examples/demo-repo at the file system root.
QString demoRepo() { return qEnvironmentVariable("VENDREL_SOURCE_DIR") + QStringLiteral("/examples/demo-repo"); }

// Returns a marker text when the file cannot be opened, so that a missing demo file cannot compare
// equal to an empty download.
QByteArray demoFile(const QString &source)
{
    QFile file(demoRepo() + QLatin1Char('/') + source);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing demo file>");
}

} // namespace

class TestTls : public QObject
{
    Q_OBJECT

    QTemporaryDir certs;

    UnattendedResult run(const TempBaseDir &base, const QStringList &arguments)
    {
        return runUnattended(base.path(), arguments);
    }

private slots:
    // Qt Test calls this slot before the others and skips them if it fails. The helpers return an
    // error text that is empty on success. Later tests refer to the files made here by name:
    // ca.pem, local and elsewhere with .pem and .key, and not-a-certificate.pem.
    void initTestCase()
    {
        // Qt loads the TLS library at run time; without it no HTTPS request can be made at all.
        QVERIFY2(QSslSocket::supportsSsl(), "Qt finds no TLS library (libssl) at run time");
        QString error = TestCertificates::makeAuthority(certs.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = TestCertificates::makeServer(certs.path(), "local", "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = TestCertificates::makeServer(certs.path(), "elsewhere", "example.invalid", "DNS:example.invalid");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QFile notACertificate(certs.filePath("not-a-certificate.pem"));
        QVERIFY(notACertificate.open(QIODevice::WriteOnly));
        notACertificate.write("this is no certificate\n");
    }

    // Each row pairs a server certificate with a client setting. Code 0 means that the package was
    // installed, and 3 that the certificate was refused. The "elsewhere" row configures the
    // authority on purpose, which leaves the host name as the cause of its refusal.
    void checkOnlyOverHttps_data()
    {
        QTest::addColumn<QString>("serverCert"); // "local" or "elsewhere"
        QTest::addColumn<QString>("caFile");     // server/cafile: "" none, "@" the authority copied into the base directory
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");     // on the debug line when the certificate is refused

        QTest::newRow("private authority, relative to the base directory") << "local" << "@" << 0 << "";
        QTest::newRow("private authority, absolute path") << "local" << "ca.pem" << 0 << "";
        QTest::newRow("certificate for another host name") << "elsewhere" << "@" << 3 << "host name";
        QTest::newRow("private authority not configured") << "local" << "" << 3 << "";
        QTest::newRow("authority file holds no certificate") << "local" << "not-a-certificate.pem" << 3 << "";
    }

    // Serves the demo repository with the row's certificate, writes a client configuration that
    // matches the row, and lets the client install "hello". Success is proved by the installed
    // bytes, refusal by the absent file and the reason in the error output.
    void checkOnlyOverHttps()
    {
        QFETCH(QString, serverCert);
        QFETCH(QString, caFile);
        QFETCH(int, code);
        QFETCH(QString, reason);

        BenchData::RepoServerProcess server;
        const QString url = server.start(demoRepo(),
                                         {"--cert", certs.filePath(serverCert + ".pem"), "--key", certs.filePath(serverCert + ".key")},
                                         30000);
        // Also catches a server that failed to start; its error text is then part of the message.
        QVERIFY2(url.startsWith("https://127.0.0.1:"), qPrintable(url + server.error()));

        TempBaseDir base;
        QMap<QString, QString> extra{{"server/timeout", "20"}};
        if (caFile == "@") {
            // The copy lets the setting hold a relative path, which the client has to resolve
            // against its base directory.
            QDir(base.path()).mkpath("certs");
            QVERIFY(QFile::copy(certs.filePath("ca.pem"), base.filePath("certs/authority.pem")));
            extra.insert("server/cafile", "certs/authority.pem");
        } else if (!caFile.isEmpty()) {
            extra.insert("server/cafile", certs.filePath(caFile));
        }
        QVERIFY(BenchData::writeClientConfig(base.path(), url, extra));

        const UnattendedResult result = run(base, {"hello"});
        QVERIFY2(result.code == code, qPrintable(QStringLiteral("exit %1\n%2").arg(result.code).arg(result.errors)));
        if (code == 0) {
            QCOMPARE(base.readFile("hello/bin/hello.sh"), demoFile("files/hello/2.0/hello.sh"));
            QVERIFY2(!result.errors.contains("refused"), qPrintable(result.errors));
        } else {
            QVERIFY(!QFile::exists(base.filePath("hello/bin/hello.sh")));
            // Refused, never accepted silently: the reason is on the debug line only.
            QVERIFY2(result.errors.contains("certificate of 127.0.0.1 refused: "), qPrintable(result.errors));
            // Ignores case because only the substance of the reason matters here, not its
            // capitalisation.
            QVERIFY2(result.errors.contains(reason, Qt::CaseInsensitive), qPrintable(result.errors));
        }
    }

    // A file of an HTTPS server redirected to a plain address would send the download token in the
    // clear: that redirect is a failed download and the plain server hears nothing; one that stays
    // on HTTPS is followed.
    void refusesRedirectFromHttpsToPlainHttp_data()
    {
        QTest::addColumn<bool>("toPlain");
        QTest::addColumn<int>("code");
        QTest::newRow("to plain http") << true << 4;
        QTest::newRow("staying on https") << false << 0;
    }
    // Both servers offer the same content under /moved, so the scheme of the redirect target is
    // all that differs between the rows. With toPlain true the client must exit with 4, leave no
    // file and send the plain server nothing; with false it must follow the redirect and install
    // "content".
    void refusesRedirectFromHttpsToPlainHttp()
    {
        QFETCH(bool, toPlain);
        QFETCH(int, code);
        HttpTestServer secure(certs.filePath("local.pem"), certs.filePath("local.key"));
        HttpTestServer plain;
        FakeRepository repository(secure, {{"p", "", {{"1.0", "", {{"p/data.txt", "content"}}, {}}}}});
        HttpTestServer::Reply file;
        // The body is served compressed, while the installed file is compared with the plain text,
        // so the client has to unpack what it gets after the redirect.
        file.body = HttpTestServer::compress("content");
        plain.on("/moved", file);
        secure.on("/moved", file);
        HttpTestServer::Reply moved;
        moved.status = 302;
        moved.location = (toPlain ? plain.baseUrl() : secure.baseUrl()) + "/moved";
        // Set after the repository was built on the same server, so that its index still leads the
        // client to this path, which then answers with the redirect.
        secure.on(repository.filePath("p", "1.0", 0), moved);

        TempBaseDir base;
        QDir(base.path()).mkpath("certs");
        QVERIFY(QFile::copy(certs.filePath("ca.pem"), base.filePath("certs/authority.pem")));
        base.writeConfig({{"server/url", secure.baseUrl()}, {"server/timeout", "20"}, {"server/cafile", "certs/authority.pem"},
                          {"token/text", "tlstoken0001"}, {"token/password", QString(64, 'c')}});
        const UnattendedResult result = run(base, {"p"});
        QVERIFY2(result.code == code, qPrintable(QStringLiteral("exit %1\n%2").arg(result.code).arg(result.errors)));
        // Checked in both rows: a redirect that stays on HTTPS has no reason to reach the plain
        // server either.
        QVERIFY2(plain.requests().isEmpty(), qPrintable(plain.requestedPaths().join(' ')));
        QCOMPARE(QFile::exists(base.filePath("p/data.txt")), !toPlain);
        if (!toPlain)
            QCOMPARE(base.readFile("p/data.txt"), QByteArray("content"));
    }

    // Over HTTPS too a head must be whole within vendrel-repo's 10 seconds, the handshake included:
    // a client that stays silent before it, or trickles its head after it a byte a second (each
    // byte well within the 5 seconds a read may wait), is closed without an answer.
    void repoCutsSlowClientsOverHttps()
    {
        BenchData::RepoServerProcess server;
        const QString url = server.start(demoRepo(), {"--cert", certs.filePath("local.pem"), "--key", certs.filePath("local.key")}, 30000);
        QVERIFY2(url.startsWith("https://127.0.0.1:"), qPrintable(url + server.error()));
        const quint16 port = static_cast<quint16>(QUrl(url).port());

        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(silent.waitForConnected(30000));
        std::vector<std::unique_ptr<QSslSocket>> tricklers;
        for (int i = 0; i < 4; ++i) {
            tricklers.push_back(std::make_unique<QSslSocket>());
            QSslSocket &socket = *tricklers.back();
            QSslConfiguration configuration = socket.sslConfiguration();
            configuration.setCaCertificates(QSslCertificate::fromPath(certs.filePath("ca.pem")));
            socket.setSslConfiguration(configuration);
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
            QVERIFY2(socket.waitForEncrypted(30000), qPrintable(socket.errorString()));
        }
        QElapsedTimer clock;
        clock.start();
        const QByteArray head = "GET /pkg/api/allpkginfo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + QByteArray(100, 'a');
        int sent = 0;
        QTimer drip;
        drip.setInterval(1000);
        connect(&drip, &QTimer::timeout, this, [&] {
            for (auto &socket : tricklers) {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(head.mid(sent, 1));
            }
            ++sent;
        });
        drip.start();
        const auto allClosed = [&] {
            return silent.state() == QAbstractSocket::UnconnectedState &&
                   std::all_of(tricklers.begin(), tricklers.end(),
                               [](const auto &socket) { return socket->state() == QAbstractSocket::UnconnectedState; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allClosed(), 25000);
        // Served at first, not turned away: the tricklers sent for longer than a read may wait.
        QVERIFY2(clock.elapsed() > 5000 && sent > 5, qPrintable(QStringLiteral("%1 ms, %2 bytes").arg(clock.elapsed()).arg(sent)));
        QVERIFY(silent.readAll().isEmpty());
        for (auto &socket : tricklers)
            QVERIFY(socket->readAll().isEmpty());
    }

    // Code 1 covers arguments that fail before any TLS setup, a missing option or an unreadable
    // file. Code 3 covers files that can be read but do not form a usable certificate and key
    // pair.
    void repoRefusesUnusableCertificate_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        QTest::newRow("certificate without key") << QStringList{"--cert", "local.pem"} << 1 << "--cert and --key are needed together";
        QTest::newRow("missing key file") << QStringList{"--cert", "local.pem", "--key", "gone.key"} << 1 << "gone.key cannot be read";
        QTest::newRow("key of another certificate") << QStringList{"--cert", "local.pem", "--key", "elsewhere.key"} << 3
                                                    << "cannot serve HTTPS with certificate";
        QTest::newRow("not a certificate") << QStringList{"--cert", "not-a-certificate.pem", "--key", "local.key"} << 3
                                           << "cannot serve HTTPS with certificate";
    }

    void repoRefusesUnusableCertificate()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, message);

        // Options stand at even positions and their file names at odd ones, so only indexes 1 and
        // 3 get the certificate directory in front. The port and repository path are appended
        // later and stay as they are. "gone.key" becomes a full path too, and the expected message
        // still matches its end.
        for (int i = 1; i < arguments.size(); i += 2)
            arguments[i] = certs.filePath(arguments[i]);
        QProcess repo;
        // Port 0 lets the system choose a free port, so a busy port cannot be the cause of the
        // failure.
        repo.start(BenchData::buildDir() + "/vendrel-repo", arguments + QStringList{"--port", "0", demoRepo()});
        // A program that accepted the certificate would go on serving, and this wait would then
        // fail after 30 seconds.
        QVERIFY(repo.waitForFinished(30000));
        QCOMPARE(repo.exitCode(), code);
        QVERIFY2(QString::fromLocal8Bit(repo.readAllStandardError()).contains(message), qPrintable(message));
        // The refusal has to come before the program announces that it is listening, as a caller
        // may wait for that line.
        QVERIFY(!repo.readAllStandardOutput().contains("listening"));
    }
};

QTEST_GUILESS_MAIN(TestTls)
#include "tst_tls.moc"
