// A catalogue only the vendor can make, through the real programs: `vendrel-repo keygen`, the
// signature vendrel-repo gives the catalogue it serves, the one `publish --sign-key` puts into the
// tree that Debian's nginx serves (deploy/nginx/vendrel.conf) in front of an instance that holds no
// key, and `vendrel --yes NAME` refusing what the vendor did not sign, or signed before. Without a
// key everything is taken as it always was. The window shows the refusal where a failed fetch shows.
#include "benchdata.h"
#include "cataloguesigning.h"
#include "nginxprocess.h"

#include "gui/languages.h"
#include "gui/mainwindow.h"
#include "platform/ed25519.h"
#include "platform/sha256.h"
#include "server/cataloguecache.h"
#include "server/cataloguesignature.h"
#include "server/protocol.h"
#include "server/serverapi.h"
#include "support/appfixture.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/unattendedrun.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "cpp-httplib must be used with CPPHTTPLIB_OPENSSL_SUPPORT, as the system library is built"
#endif
#include <httplib.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int deadlineMs = 60000;
const QByteArray secret = "signing-fleet-secret-shared-0123456789";
// One byte of the catalogue as the vendor made it, and what it becomes on the way.
const QByteArray genuineByte = "Generated package 0";
const QByteArray changedByte = "Generated packagE 0";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

struct Run {
    int code = -1;
    QByteArray out;
    QString errors;
};

Run vendrelRepo(const QStringList &arguments)
{
    QProcess process;
    process.start(BenchData::buildDir() + QStringLiteral("/vendrel-repo"), arguments);
    Run run;
    if (!process.waitForFinished(deadlineMs))
        return run;
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// A key pair as `vendrel-repo keygen` makes it.
struct KeyPair {
    QString keyFile;
    QByteArray publicKey; // as catalogue.pub holds it, without the line end
};

KeyPair keygen(const QString &dir)
{
    KeyPair pair;
    if (vendrelRepo({QStringLiteral("keygen"), dir}).code != 0)
        return pair;
    pair.keyFile = QDir(dir).filePath(QStringLiteral("catalogue.key"));
    pair.publicKey = readFile(QDir(dir).filePath(QStringLiteral("catalogue.pub"))).trimmed();
    return pair;
}

// How one catalogue is signed for a row: by which key and serial, or not at all.
struct Signing {
    QString keyFile; // empty: not signed
    qint64 serial = 0;
    QStringList arguments() const
    {
        return keyFile.isEmpty() ? QStringList()
                                 : QStringList{QStringLiteral("--sign-key"), keyFile, QStringLiteral("--serial"),
                                               QString::number(serial)};
    }
};

// In front of a server: passes the catalogue request on and changes one byte of the body on its
// way back, every header (the signature's too) as it came. What a mirror or a proxy could do.
class TamperingProxy
{
public:
    explicit TamperingProxy(const QString &upstream)
    {
        const QUrl target(upstream);
        http.on(QLatin1String(Protocol::cataloguePath), [target](const HttpTestServer::Request &request) {
            httplib::Client client(target.host().toStdString(), target.port());
            httplib::Headers headers{{"Accept-Encoding", "identity"}};
            if (request.headers.contains("if-none-match"))
                headers.emplace("If-None-Match", request.headers.value("if-none-match").toStdString());
            HttpTestServer::Reply reply;
            const httplib::Result result =
                client.Get((QLatin1String(Protocol::cataloguePath) + '?' + request.query).toStdString(), headers);
            if (!result) {
                reply.status = 502;
                return reply;
            }
            reply.status = result->status;
            reply.contentType = QStringLiteral("application/json");
            reply.body = QByteArray::fromStdString(result->body).replace(genuineByte, changedByte);
            for (const char *name : {"ETag", CatalogueSignature::header})
                if (result->has_header(name))
                    reply.headers.append({name, QByteArray::fromStdString(result->get_header_value(name))});
            return reply;
        });
    }
    QString url() const { return http.baseUrl(); }

private:
    HttpTestServer http;
};

// The catalogue of one repository on its way to the client, either served and signed by
// vendrel-repo itself ("repo"), or ("nginx") by nginx in front of an instance without a key, the
// signature published into the tree. `tampered`: the client gets the catalogue with one byte
// changed, beside the genuine signature (passed on by a proxy, or copied in the tree under the name
// of the changed catalogue, as whoever controls a mirror could).
class Deployment
{
public:
    Deployment(QString kind, QString workDir) : kind(std::move(kind)), work(std::move(workDir)) {}

    QString serve(const QString &repoDir, const Signing &signing, const QString &tamperedRepoDir = QString())
    {
        nginx.stop();
        instance.stop();
        proxy.reset();
        ++round;
        if (kind == QLatin1String("repo")) {
            const QString url = instance.start(repoDir, signing.arguments(), deadlineMs, logPath());
            if (url.isEmpty() || tamperedRepoDir.isEmpty())
                return url;
            proxy = std::make_unique<TamperingProxy>(url);
            return proxy->url();
        }
        // The tree a vendor publishes, signature and all; the instance serves what it is given.
        const QString tree = QDir(work).filePath(QStringLiteral("tree%1").arg(round));
        const Run published = vendrelRepo(QStringList{QStringLiteral("publish"), repoDir, tree} + signing.arguments());
        if (published.code != 0) {
            failure = published.errors;
            return QString();
        }
        const QString served = tamperedRepoDir.isEmpty() ? repoDir : tamperedRepoDir;
        if (!tamperedRepoDir.isEmpty() && !copySignatureFor(repoDir, tamperedRepoDir, tree))
            return QString();
        const QString api = instance.start(served, {QStringLiteral("--secret"), secretFile(), QStringLiteral("--files-url"),
                                                    QStringLiteral("/files")},
                                           deadlineMs, logPath());
        if (api.isEmpty()) {
            failure = instance.error();
            return QString();
        }
        const QString prefix = QDir(work).filePath(QStringLiteral("nginx%1").arg(round));
        QDir().mkpath(prefix);
        const QString url = nginx.start(prefix, {QUrl(api).authority()}, tree, secret);
        if (url.isEmpty())
            failure = nginx.error();
        return url;
    }
    QString error() const { return failure; }
    // What the instance logged of the requests it answered ("GET /pkg/api/allpkginfo 200" lines).
    QByteArray instanceLog() const { return readFile(logPath()); }
    BenchData::NginxProcess &front() { return nginx; }

private:
    QString logPath() const { return QDir(work).filePath(QStringLiteral("instance%1.log").arg(round)); }
    QString secretFile()
    {
        const QString path = QDir(work).filePath(QStringLiteral("secret"));
        if (!QFile::exists(path)) {
            writeFile(path, secret + '\n');
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        }
        return path;
    }
    bool copySignatureFor(const QString &genuineDir, const QString &tamperedDir, const QString &tree)
    {
        Repository genuine, tampered;
        QString error;
        if (!loadRepository(genuineDir, genuine, error) || !loadRepository(tamperedDir, tampered, error)) {
            failure = error;
            return false;
        }
        const QByteArray genuineDigest = Sha256::hash(QByteArray::fromStdString(catalogueReply(genuine)));
        const QByteArray tamperedDigest = Sha256::hash(QByteArray::fromStdString(catalogueReply(tampered)));
        const QDir dir(tree);
        if (!QFile::copy(dir.filePath(CatalogueSignature::publishedPath(genuineDigest)),
                         dir.filePath(CatalogueSignature::publishedPath(tamperedDigest)))) {
            failure = QStringLiteral("the published signature is not where it belongs");
            return false;
        }
        return true;
    }

    QString kind;
    QString work;
    int round = 0;
    QString failure;
    BenchData::RepoServerProcess instance;
    BenchData::NginxProcess nginx;
    std::unique_ptr<TamperingProxy> proxy;
};

// config.ini as a person writes it: a list of keys without quotes.
bool configure(const QString &base, const QString &url, const QByteArray &publicKeys,
               const QByteArray &password = BenchData::password)
{
    QDir().mkpath(base);
    QByteArray ini = "[server]\nurl=" + url.toUtf8() + '\n';
    if (!publicKeys.isEmpty())
        ini += "publickey=" + publicKeys + '\n';
    ini += QByteArray("[token]\ntext=") + BenchData::token + "\npassword=" + password + '\n';
    return writeFile(QDir(base).filePath(QStringLiteral("config.ini")), ini);
}

// The body of one GET, as the client reads it (a compressed reply inflated).
QByteArray fetchBody(const QString &url)
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(deadlineMs))
        return QByteArray();
    return reply->readAll();
}

QString describe(const UnattendedResult &result) { return QString::number(result.code) + QLatin1Char('\n') + result.errors; }

} // namespace

class TestSignedCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keygenWritesAKeyOnlyItsOwnerReads();
    void signingKeyIsRefusedWhenOthersMayUseIt_data();
    void signingKeyIsRefusedWhenOthersMayUseIt();
    void takesOnlyWhatTheVendorSigned_data();
    void takesOnlyWhatTheVendorSigned();
    void acceptedSerialOutlivesTheCache();
    void signatureBesideTheCatalogueIsAskedForAlone_data();
    void signatureBesideTheCatalogueIsAskedForAlone();
    void refusedTokenNeedsNoSignature();
    void keptCatalogueIsJudgedAgainOnEachUse_data();
    void keptCatalogueIsJudgedAgainOnEachUse();
    void unreadableKeyIsAConfigurationError_data();
    void unreadableKeyIsAConfigurationError();
    void windowShowsTheRefusal();

private:
    bool nginxUsable(const QString &kind);

    QTemporaryDir dir;
    BenchData::RepoShape shape;
    QString genuineRepo;  // the catalogue the vendor made
    QString tamperedRepo; // the same with one byte changed
    QString newerRepo;    // a later catalogue of the vendor
    QString packageName;
    KeyPair vendor;
    KeyPair next;
    KeyPair stranger;
    bool nginxRuns = false;
    QString nginxProblem;
};

void TestSignedCatalogue::initTestCase()
{
    QVERIFY(dir.isValid());
    // nginx started as root serves with unprivileged workers; they must reach the published tree.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    shape.packages = 2;
    shape.versionsPerPackage = 1;
    shape.filesPerVersion = 2;
    shape.fileSize = 512;
    shape.chainDepth = 0;
    shape.libraries = 0;
    shape.depsPerVersion = 0;
    const BenchData::GeneratedRepo genuine = BenchData::writeRepository(shape, dir.filePath(QStringLiteral("genuine")));
    QVERIFY2(genuine.ok, qPrintable(genuine.error));
    genuineRepo = genuine.directory;
    packageName = genuine.names.first();
    const BenchData::GeneratedRepo tampered = BenchData::writeRepository(shape, dir.filePath(QStringLiteral("tampered")));
    QVERIFY2(tampered.ok, qPrintable(tampered.error));
    tamperedRepo = tampered.directory;
    const QString manifest = QDir(tamperedRepo).filePath(QStringLiteral("repo.json"));
    QByteArray text = readFile(manifest);
    QCOMPARE(text.count(genuineByte), 1);
    QVERIFY(writeFile(manifest, text.replace(genuineByte, changedByte)));
    BenchData::RepoShape later = shape;
    later.seed = shape.seed + 1;
    const BenchData::GeneratedRepo newer = BenchData::writeRepository(later, dir.filePath(QStringLiteral("newer")));
    QVERIFY2(newer.ok, qPrintable(newer.error));
    newerRepo = newer.directory;

    vendor = keygen(dir.filePath(QStringLiteral("vendor")));
    next = keygen(dir.filePath(QStringLiteral("next")));
    stranger = keygen(dir.filePath(QStringLiteral("stranger")));
    QVERIFY(!vendor.keyFile.isEmpty() && !next.keyFile.isEmpty() && !stranger.keyFile.isEmpty());

    // Whether nginx can run here at all, once: the rows behind it are skipped, with the reason, if not.
    if (BenchData::NginxProcess::executable().isEmpty()) {
        nginxProblem = QStringLiteral("nginx is not installed (Debian package nginx)");
    } else {
        Deployment probe(QStringLiteral("nginx"), dir.filePath(QStringLiteral("probe")));
        QDir().mkpath(dir.filePath(QStringLiteral("probe")));
        nginxRuns = !probe.serve(genuineRepo, {}).isEmpty();
        QVERIFY2(nginxRuns || !probe.front().configRefused(), qPrintable(probe.error()));
        nginxProblem = probe.error();
    }
}

bool TestSignedCatalogue::nginxUsable(const QString &kind)
{
    return kind != QLatin1String("nginx") || nginxRuns;
}

void TestSignedCatalogue::keygenWritesAKeyOnlyItsOwnerReads()
{
    const QString keys = dir.filePath(QStringLiteral("keygen"));
    const KeyPair made = keygen(keys);
    QVERIFY(!made.keyFile.isEmpty());
#ifndef Q_OS_WIN
    QCOMPARE(QFile::permissions(made.keyFile) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    // catalogue.pub: one line, the raw public key in base64, the key the private one signs for.
    const QByteArray pub = readFile(QDir(keys).filePath(QStringLiteral("catalogue.pub")));
    QCOMPARE(pub.count('\n'), 1);
    QVERIFY(pub.endsWith('\n'));
    const Ed25519::PrivateKey key = Ed25519::PrivateKey::fromPem(readFile(made.keyFile));
    QVERIFY(!key.isNull());
    QCOMPARE(QByteArray::fromBase64(made.publicKey), key.publicKey());

    // A key in use is never replaced.
    const QByteArray before = readFile(made.keyFile);
    const Run again = vendrelRepo({QStringLiteral("keygen"), keys});
    QCOMPARE(again.code, 3);
    QVERIFY2(again.errors.contains(QStringLiteral("exists already")), qPrintable(again.errors));
    QCOMPARE(readFile(made.keyFile), before);
}

void TestSignedCatalogue::signingKeyIsRefusedWhenOthersMayUseIt_data()
{
    QTest::addColumn<QString>("command"); // serve or publish
    QTest::addColumn<QString>("key");     // what --sign-key names
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("message");

    for (const char *command : {"serve", "publish"}) {
#ifndef Q_OS_WIN
        // Windows gives a file no mode bits of this kind.
        QTest::addRow("%s: readable by others", command) << command << "shared" << QStringList() << "may be read or written by others";
#endif
        QTest::addRow("%s: not a key", command) << command << "not a key" << QStringList() << "holds no Ed25519 private key";
        QTest::addRow("%s: a folder", command) << command << "folder" << QStringList() << "is not a regular file";
        QTest::addRow("%s: serial below zero", command) << command << "vendor" << QStringList{"--serial", "-1"}
                                                        << "--serial needs a whole number";
        QTest::addRow("%s: serial without a key", command) << command << "" << QStringList{"--serial", "5"}
                                                           << "--serial needs --sign-key";
    }
}

void TestSignedCatalogue::signingKeyIsRefusedWhenOthersMayUseIt()
{
    QFETCH(QString, command);
    QFETCH(QString, key);
    QFETCH(QStringList, more);
    QFETCH(QString, message);

    QTemporaryDir work;
    QString keyFile;
    if (key == QLatin1String("vendor")) {
        keyFile = vendor.keyFile;
    } else if (key == QLatin1String("shared")) {
        keyFile = work.filePath(QStringLiteral("catalogue.key"));
        QVERIFY(QFile::copy(vendor.keyFile, keyFile));
        QVERIFY(QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    } else if (key == QLatin1String("not a key")) {
        keyFile = work.filePath(QStringLiteral("catalogue.pub"));
        QVERIFY(writeFile(keyFile, vendor.publicKey + '\n'));
        QVERIFY(QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner));
    } else if (key == QLatin1String("folder")) {
        keyFile = work.path();
    }
    QStringList arguments = command == QLatin1String("publish")
                                ? QStringList{QStringLiteral("publish"), genuineRepo, work.filePath(QStringLiteral("tree"))}
                                : QStringList{QStringLiteral("--port"), QStringLiteral("0"), genuineRepo};
    if (!keyFile.isEmpty())
        arguments << QStringLiteral("--sign-key") << keyFile;
    arguments << more;
    const Run run = vendrelRepo(arguments);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("tree"))));
}

void TestSignedCatalogue::takesOnlyWhatTheVendorSigned_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("first");  // a catalogue accepted before in the same base directory
    QTest::addColumn<QString>("served"); // who signed the catalogue the client then gets
    QTest::addColumn<QString>("trusted"); // the keys of server/publickey
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    for (const char *kind : {"repo", "nginx"}) {
        QTest::addRow("%s: signed by the vendor", kind) << kind << "" << "vendor" << "vendor" << 0 << "";
        QTest::addRow("%s: a byte changed", kind)
            << kind << "" << "vendor, tampered" << "vendor" << 3
            << "the catalogue's signature is wrong: it was changed or signed with another key";
        QTest::addRow("%s: signed with another key", kind)
            << kind << "" << "stranger" << "vendor" << 3
            << "the catalogue's signature is wrong: it was changed or signed with another key";
        QTest::addRow("%s: not signed", kind) << kind << "" << "nobody" << "vendor" << 3 << "the catalogue is not signed";
        QTest::addRow("%s: an older serial replayed", kind)
            << kind << "newer" << "vendor" << "vendor" << 3 << "the catalogue is older than one accepted before";
        QTest::addRow("%s: the key rotated", kind) << kind << "" << "next" << "vendor,next" << 0 << "";
        QTest::addRow("%s: no key configured", kind) << kind << "" << "nobody" << "" << 0 << "";
    }
}

// Refused, a catalogue changes nothing: no file is asked for, nothing is installed or kept. Taken,
// the package is installed from it.
void TestSignedCatalogue::takesOnlyWhatTheVendorSigned()
{
    QFETCH(QString, kind);
    QFETCH(QString, first);
    QFETCH(QString, served);
    QFETCH(QString, trusted);
    QFETCH(int, code);
    QFETCH(QString, text);
    if (!nginxUsable(kind))
        QSKIP(qPrintable(QStringLiteral("nginx cannot run here: ") + nginxProblem));

    QByteArrayList keys;
    for (const QString &name : trusted.split(QLatin1Char(','), Qt::SkipEmptyParts))
        keys << (name == QLatin1String("vendor") ? vendor.publicKey : next.publicKey);
    QTemporaryDir work;
    QVERIFY(QFile::setPermissions(work.path(), QFile::permissions(dir.path())));
    Deployment deployment(kind, work.path());
    const QString base = work.filePath(QStringLiteral("base"));

    if (first == QLatin1String("newer")) {
        const QString url = deployment.serve(newerRepo, {vendor.keyFile, 5});
        QVERIFY2(!url.isEmpty(), qPrintable(deployment.error()));
        QVERIFY(configure(base, url, keys.join(',')));
        const UnattendedResult accepted = runUnattended(base, {packageName});
        QVERIFY2(accepted.code == 0, qPrintable(describe(accepted)));
        QCOMPARE(readFile(QDir(base).filePath(QStringLiteral("catalogue.serial"))), QByteArray("5\n"));
    }

    Signing signing;
    if (served.startsWith(QLatin1String("vendor")))
        signing = {vendor.keyFile, 4};
    else if (served == QLatin1String("stranger"))
        signing = {stranger.keyFile, 4};
    else if (served == QLatin1String("next"))
        signing = {next.keyFile, 4};
    const bool tamper = served.endsWith(QLatin1String("tampered"));
    const QString url = deployment.serve(genuineRepo, signing, tamper ? tamperedRepo : QString());
    QVERIFY2(!url.isEmpty(), qPrintable(deployment.error()));
    // The same base directory as before, if any, now pointed at this catalogue.
    QVERIFY(configure(base, url, keys.join(',')));
    const QString installed = QDir(base).filePath(BenchData::filePath(packageName, 0));
    const QString cacheFile = QDir(base).filePath(QStringLiteral("catalogue.cache"));
    const QByteArray installedBefore = readFile(installed);
    const QByteArray cacheBefore = readFile(cacheFile);
    const UnattendedResult result = runUnattended(base, {packageName});
    QVERIFY2(result.code == code, qPrintable(describe(result)));
    if (code == 0) {
        QCOMPARE(readFile(installed), BenchData::fileContent(shape, 0, 0, 0));
        // Without a key nothing of the signature is kept.
        QCOMPARE(QFileInfo::exists(QDir(base).filePath(QStringLiteral("catalogue.serial"))), !keys.isEmpty());
        return;
    }
    QVERIFY2(result.errors.contains(QStringLiteral("[Check Update Failed] ") + text), qPrintable(describe(result)));
    if (first == QLatin1String("newer"))
        QVERIFY2(result.errors.contains(QStringLiteral("This catalogue has serial 4; serial 5 was accepted before.")),
                 qPrintable(describe(result)));
    QVERIFY2(!result.errors.contains(QStringLiteral("download ")), qPrintable(describe(result)));
    QCOMPARE(readFile(installed), installedBefore);
    QVERIFY(readFile(cacheFile) == cacheBefore);
    if (kind == QLatin1String("repo"))
        QVERIFY2(!deployment.instanceLog().contains("/pkg/api/verify/tokeninfo"), deployment.instanceLog().constData());
}

// The serial of the newest catalogue accepted is not kept in the catalogue cache: removing the cache
// does not let an older catalogue in again.
void TestSignedCatalogue::acceptedSerialOutlivesTheCache()
{
    QTemporaryDir work;
    Deployment deployment(QStringLiteral("repo"), work.path());
    const QString base = work.filePath(QStringLiteral("base"));
    QString url = deployment.serve(newerRepo, {vendor.keyFile, 5});
    QVERIFY2(!url.isEmpty(), qPrintable(deployment.error()));
    QVERIFY(configure(base, url, vendor.publicKey));
    const UnattendedResult accepted = runUnattended(base, {packageName});
    QVERIFY2(accepted.code == 0, qPrintable(describe(accepted)));
    QVERIFY(QFile::exists(QDir(base).filePath(QStringLiteral("catalogue.cache"))));

    url = deployment.serve(genuineRepo, {vendor.keyFile, 4});
    QVERIFY2(!url.isEmpty(), qPrintable(deployment.error()));
    QVERIFY(configure(base, url, vendor.publicKey));
    for (int attempt = 0; attempt < 2; ++attempt) {
        QFile::remove(QDir(base).filePath(QStringLiteral("catalogue.cache")));
        const UnattendedResult replayed = runUnattended(base, {packageName});
        QVERIFY2(replayed.code == 3, qPrintable(describe(replayed)));
        QVERIFY2(replayed.errors.contains(QStringLiteral("the catalogue is older than one accepted before")),
                 qPrintable(describe(replayed)));
    }
    // The installed files are the newer catalogue's still.
    QCOMPARE(readFile(QDir(base).filePath(BenchData::filePath(packageName, 0))),
             BenchData::fileContent([this] {
                 BenchData::RepoShape later = shape;
                 later.seed = shape.seed + 1;
                 return later;
             }(),
                                    0, 0, 0));
}

void TestSignedCatalogue::signatureBesideTheCatalogueIsAskedForAlone_data()
{
    QTest::addColumn<QString>("answer"); // how the server answers for the signature
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("the signature") << "signature" << 0 << "";
    QTest::newRow("the signature of another catalogue")
        << "other" << 3 << "the catalogue's signature is wrong: it was changed or signed with another key";
    QTest::newRow("a server error") << "error" << 3 << "network error";
}

// A catalogue without the signature header: its signature is asked for by the digest of the body
// that came, without the token or its password (it is public), and goes by what that answers.
void TestSignedCatalogue::signatureBesideTheCatalogueIsAskedForAlone()
{
    QFETCH(QString, answer);
    QFETCH(int, code);
    QFETCH(QString, text);

    HttpTestServer server;
    FakeRepository repository(server, {{"p", "the package p", {{"1.0", "", {{"p/p.txt", "content of p"}}, {}}}}});
    const QByteArray body = fetchBody(ServerApi::catalogueUrl(server.baseUrl()) + QStringLiteral("?token=t&password=p"));
    QVERIFY(body.contains("content") || body.contains("\"p\""));
    const CatalogueSigner signer(Ed25519::PrivateKey::fromPem(readFile(vendor.keyFile)), 4, 1767225600);
    HttpTestServer::Reply signature;
    signature.contentType = QStringLiteral("text/plain");
    if (answer == QLatin1String("signature"))
        signature.body = signer.sign(body.toStdString()) + '\n';
    else if (answer == QLatin1String("other"))
        signature.body = signer.sign(body.toStdString() + ' ') + '\n';
    else
        signature.status = 500;
    const QString signaturePath = CatalogueSignature::resourcePath(Sha256::hash(body));
    server.on(signaturePath, signature);

    QTemporaryDir work;
    const QString base = work.filePath(QStringLiteral("base"));
    QVERIFY(configure(base, server.baseUrl(), vendor.publicKey));
    const UnattendedResult result = runUnattended(base, {QStringLiteral("p")});
    QVERIFY2(result.code == code, qPrintable(describe(result)));
    int asked = 0;
    for (const HttpTestServer::Request &request : server.requests()) {
        if (request.path == signaturePath) {
            ++asked;
            QCOMPARE(request.query, QString());
        }
    }
    QCOMPARE(asked, 1);
    if (code == 0) {
        QCOMPARE(readFile(QDir(base).filePath(QStringLiteral("p/p.txt"))), QByteArray("content of p"));
    } else {
        QVERIFY2(result.errors.contains(QStringLiteral("[Check Update Failed] ") + text), qPrintable(describe(result)));
        QVERIFY(repository.fileRequests().isEmpty());
    }
}

// The server's refusal of the token comes unsigned: it is reported as the refusal it is (and leads
// to the question for another token), since nothing is planned from it.
void TestSignedCatalogue::refusedTokenNeedsNoSignature()
{
    QTemporaryDir work;
    Deployment deployment(QStringLiteral("repo"), work.path());
    const QString url = deployment.serve(genuineRepo, {vendor.keyFile, 4});
    QVERIFY2(!url.isEmpty(), qPrintable(deployment.error()));
    const QString base = work.filePath(QStringLiteral("base"));
    QVERIFY(configure(base, url, vendor.publicKey, QByteArray(64, 'f')));
    const UnattendedResult result = runUnattended(base, {packageName});
    QVERIFY2(result.code == 3, qPrintable(describe(result)));
    QVERIFY2(result.errors.contains(QStringLiteral("[Check Update Failed] invalid token, may expired")),
             qPrintable(describe(result)));
    QVERIFY2(result.errors.contains(QStringLiteral("import")), qPrintable(describe(result)));
    // What is told is the catalogue's reply, not the answer that no signature lies beside it.
    QVERIFY2(!result.errors.contains(QStringLiteral("HTTP 404")), qPrintable(describe(result)));
}

void TestSignedCatalogue::keptCatalogueIsJudgedAgainOnEachUse_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("repo") << "repo";
    QTest::newRow("nginx") << "nginx";
}

// The kept catalogue is changed between two runs, consistently (its own checksum made to match,
// as whoever can write the base directory could): the server's 304 does not make it the catalogue.
// The next run asks for the whole catalogue again and goes by that one.
void TestSignedCatalogue::keptCatalogueIsJudgedAgainOnEachUse()
{
    QFETCH(QString, kind);
    if (!nginxUsable(kind))
        QSKIP(qPrintable(QStringLiteral("nginx cannot run here: ") + nginxProblem));

    QTemporaryDir work;
    QVERIFY(QFile::setPermissions(work.path(), QFile::permissions(dir.path())));
    Deployment deployment(kind, work.path());
    const QString base = work.filePath(QStringLiteral("base"));
    const QString url = deployment.serve(genuineRepo, {vendor.keyFile, 4});
    QVERIFY2(!url.isEmpty(), qPrintable(deployment.error()));
    QVERIFY(configure(base, url, vendor.publicKey));
    const UnattendedResult installed = runUnattended(base, {packageName});
    QVERIFY2(installed.code == 0, qPrintable(describe(installed)));

    // The kept copy now offers a newer version of the package, with the genuine signature beside it.
    const QUrl catalogueUrl = ServerApi::withTokenAndPassword(
        ServerApi::catalogueUrl(url), LocalToken{QString::fromLatin1(BenchData::token), QString::fromLatin1(BenchData::password), {}});
    const CatalogueCache cache(QDir(base).filePath(QStringLiteral("catalogue.cache")), qint64(1) << 30);
    QByteArray kept, signature;
    QVERIFY(cache.body(catalogueUrl, kept, &signature));
    QVERIFY(!signature.isEmpty());
    const QByteArray genuine = kept;
    QVERIFY(kept.contains("\"ver\":\"1.0.0\""));
    kept.replace("\"ver\":\"1.0.0\"", "\"ver\":\"9.0.0\"");
    QVERIFY(cache.store(catalogueUrl, cache.validators(catalogueUrl), kept, signature));

    const UnattendedResult again = runUnattended(base, {packageName});
    QVERIFY2(again.code == 0, qPrintable(describe(again)));
    QVERIFY2(!again.errors.contains(QStringLiteral("9.0.0")) && !again.errors.contains(QStringLiteral("download ")),
             qPrintable(describe(again)));
    QByteArray keptNow;
    QVERIFY(cache.body(catalogueUrl, keptNow));
    QVERIFY(keptNow == genuine);
    // Revalidated, then asked for whole.
    const bool direct = kind == QLatin1String("repo");
    if (!direct)
        deployment.front().stop(); // nginx writes every line it holds
    const QByteArray log = direct ? deployment.instanceLog() : deployment.front().accessLog();
    const QByteArray request = direct ? "GET /pkg/api/allpkginfo " : "\"GET /pkg/api/allpkginfo\" ";
    QVERIFY2(log.count(request + "304") == 1 && log.count(request + "200") == 2, log.constData());
}

void TestSignedCatalogue::unreadableKeyIsAConfigurationError_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QByteArray>("named");
    QTest::newRow("not base64") << QByteArray("not-a-key!") << QByteArray("not-a-key!");
    QTest::newRow("too short") << QByteArray(31, 'k').toBase64() << QByteArray(31, 'k').toBase64();
    QTest::newRow("too long") << QByteArray(33, 'k').toBase64() << QByteArray(33, 'k').toBase64();
    QTest::newRow("the second of two") << QByteArray(32, 'k').toBase64() + ",zz" << QByteArray("zz");
}

// Going on without the key would take any catalogue; the run ends before anything is asked of the
// server, naming the setting and the item.
void TestSignedCatalogue::unreadableKeyIsAConfigurationError()
{
    QFETCH(QByteArray, setting);
    QFETCH(QByteArray, named);
    HttpTestServer server;
    QTemporaryDir work;
    const QString base = work.filePath(QStringLiteral("base"));
    QVERIFY(configure(base, server.baseUrl(), setting));
    const UnattendedResult result = runUnattended(base, {packageName});
    QVERIFY2(result.code == 3, qPrintable(describe(result)));
    QVERIFY2(result.errors.contains(QStringLiteral("[Invalid setting] server/publickey in %1 holds \"%2\", which is not a public key")
                                        .arg(QDir::toNativeSeparators(QDir(base).filePath(QStringLiteral("config.ini"))),
                                             QString::fromLatin1(named))),
             qPrintable(describe(result)));
    QVERIFY(server.requests().isEmpty());
}

// In the window the refusal stands where a failed fetch stands: in the status bar (in the window's
// language), and in the box of "Check Update".
void TestSignedCatalogue::windowShowsTheRefusal()
{
    loadLanguageTranslators();
    AppFixture run({{QStringLiteral("server/publickey"), QString::fromLatin1(vendor.publicKey)}});
    const QByteArray body = FakeRepository::catalogueBody(QJsonArray());
    CatalogueSigner forger(Ed25519::PrivateKey::fromPem(readFile(stranger.keyFile)), 4, 1767225600);
    HttpTestServer::Reply reply;
    reply.contentType = QStringLiteral("application/json");
    reply.body = body;
    reply.headers.append({CatalogueSignature::header, forger.sign(body.toStdString())});
    run.server.on(QLatin1String(Protocol::cataloguePath), reply);

    MainWindow window(run.session());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.reloadToken());
    QVERIFY(window.startFetch());
    const QString refusal = QStringLiteral("the catalogue's signature is wrong: it was changed or signed with another key");
    auto *state = window.findChild<QLabel *>(QStringLiteral("labelFetchState"));
    QTRY_COMPARE(state->text(), QStringLiteral("Check Update Failed: ") + refusal);
    window.setLanguage(1);
    QTRY_COMPARE(state->text(), QStringLiteral("检查更新失败: 软件包列表的签名不对：列表被改动过，或者是用另一个密钥签名的"));
    window.setLanguage(0);

    run.answerer.press(QMessageBox::Ok);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButtonDoUpdate")), Qt::LeftButton);
    QTRY_COMPARE(run.answerer.shown.size(), 1);
    QCOMPARE(run.answerer.shown[0].title, QStringLiteral("Check Update Failed"));
    QCOMPARE(run.answerer.shown[0].text, refusal);
    QCOMPARE(run.answerer.shown[0].icon, QMessageBox::Warning);
    QTRY_COMPARE(state->text(), QStringLiteral("Check Update Failed: ") + refusal);
}

QTEST_MAIN(TestSignedCatalogue)
#include "tst_signedcatalogue.moc"
