// A fleet as a vendor deploys it: Debian's nginx with deploy/nginx/vendrel.conf serves the published
// file tree and balances two vendrel-repo instances that share one secret; the real vendrel installs
// through it. Skipped, with a message, where nginx cannot start.
#include "benchdata.h"
#include "nginxprocess.h"
#include "server/protocol.h"
#include "support/cuttingproxy.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// This limits a single wait, not the whole test. Each run of the client gets twice this, 120
// seconds.
constexpr int deadlineMs = 60000;
// The same bytes go to three users: the secret file both instances are pointed at, nginx.start()
// and signature(). A link signed here is accepted only while nginx holds the same value.
const QByteArray secret = "fleet-secret-shared-by-every-instance-0123";

// A file that cannot be opened gives the same empty array as an empty file. Polling a log that
// does not exist yet therefore just finds no match, and an installed file that is absent compares
// unequal to any non-empty content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The status stays 0 when no HTTP answer arrived, whether the wait ran out or the connection
// failed, so it can never equal an expected code such as 403.
struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray location;
};

// One GET that does not follow redirects.
Reply get(const QString &url)
{
    // The manager is declared before the reply so that it is destroyed after it. It is the parent
    // of the reply, and in the other order both it and the unique_ptr would delete the same
    // object.
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    Reply out;
    // wait() only notices a signal emitted while it runs, so a reply that has already finished
    // must be caught first or the call would sit out the full deadline.
    if (!reply->isFinished() && !finished.wait(deadlineMs))
        return out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.location = reply->rawHeader("Location");
    return out;
}

// nginx's secure_link value: MD5 of "<expires><path> <secret>", base64url without padding.
QByteArray signature(const QByteArray &path, qint64 expires)
{
    // The expiry digits run straight into the path, and a single space precedes the secret. hash()
    // returns the 16 raw bytes, not hex, which make 24 base64 characters with padding and 22
    // without it.
    return QCryptographicHash::hash(QByteArray::number(expires) + path + ' ' + secret, QCryptographicHash::Md5)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The offset is a size in bytes taken from an earlier read of the same growing log, so the result
// is what was appended since. An offset at the end gives an empty array.
QByteArray linesAfter(const QByteArray &log, int offset) { return log.mid(offset); }

struct RawReply {
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// One GET on a connection of its own with exactly the headers given (QNetworkAccessManager would add
// an Accept-Encoding of its own), read until the server closes the connection.
RawReply rawGet(const QString &url, const QByteArray &headers)
{
    const QUrl target(url);
    QTcpSocket socket;
    socket.connectToHost(target.host(), static_cast<quint16>(target.port()));
    RawReply reply;
    if (!socket.waitForConnected(deadlineMs))
        return reply;
    socket.write("GET " + target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                 headers + "Connection: close\r\n\r\n");
    QByteArray all;
    QDeadlineTimer deadline(deadlineMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(static_cast<int>(qBound<qint64>(1, deadline.remainingTime(), deadlineMs)));
        all += socket.readAll();
    }
    all += socket.readAll();
    const int end = all.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    const QList<QByteArray> lines = all.left(end).split('\n');
    reply.status = lines.first().split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        reply.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    reply.body = all.mid(end + 4);
    return reply;
}

QString catalogueQuery(const QByteArray &token, const QByteArray &password)
{
    return QStringLiteral("/pkg/api/allpkginfo?token=%1&password=%2").arg(QString::fromLatin1(token), QString::fromLatin1(password));
}

} // namespace

class TestNginxFleet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installsWhileAnInstanceIsKilled();
    void unchangedCatalogueIsNotSentAgain();
    void refusesExpiredAndTamperedLinks_data();
    void refusesExpiredAndTamperedLinks();
    void keptCatalogueIsTheInstancesOwn_data();
    void keptCatalogueIsTheInstancesOwn();
    void keptCatalogueOnlyForTheCredentials_data();
    void keptCatalogueOnlyForTheCredentials();
    void revalidationsAreAnsweredWithoutTheInstances();
    void keptCatalogueFollowsAChangedCatalogue();
    void resumesAFileCutOffBehindNginx();

private:
    QString instanceLog(int i) const { return dir.filePath(QStringLiteral("repo%1.log").arg(i)); }
    // Every line nginx has logged so far: it writes them all when it stops, and starts again after.
    QByteArray settledAccessLog()
    {
        nginx.stop();
        const QByteArray log = nginx.accessLog();
        if (!nginx.restart())
            qWarning("nginx did not start again: %s", qPrintable(nginx.error()));
        return log;
    }
    // An instance still running (the first test kills one).
    QString liveInstance()
    {
        return instances[0].process().state() == QProcess::Running ? instances[0].url() : instances[1].url();
    }

    // Declared first, hence destroyed last: the instances and nginx, which work on files in here,
    // are torn down before the directory is removed.
    QTemporaryDir dir;
    // Kept after the repository is written because fileContent() derives the expected bytes from
    // it again in the later tests.
    BenchData::RepoShape shape;
    BenchData::GeneratedRepo repo;
    BenchData::RepoServerProcess instances[2];
    BenchData::NginxProcess nginx;
};

void TestNginxFleet::initTestCase()
{
    if (BenchData::NginxProcess::executable().isEmpty())
        QSKIP("nginx is not installed (Debian package nginx): the fleet behind nginx is not tested");
    QVERIFY(dir.isValid());
    // nginx started as root serves with unprivileged workers; they must reach the published tree.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));

    // Enough files that the run is still downloading when an instance is killed.
    shape.packages = 3;
    shape.versionsPerPackage = 1;
    shape.filesPerVersion = 100;
    shape.fileSize = 4096;
    shape.chainDepth = 0;
    shape.libraries = 0;
    shape.depsPerVersion = 0;
    repo = BenchData::writeRepository(shape, dir.filePath(QStringLiteral("repo")));
    QVERIFY2(repo.ok, qPrintable(repo.error));

    QProcess publish;
    publish.start(BenchData::buildDir() + QStringLiteral("/vendrel-repo"),
                  {QStringLiteral("publish"), repo.directory, dir.filePath(QStringLiteral("tree"))});
    QVERIFY(publish.waitForFinished(deadlineMs));
    QCOMPARE(publish.exitCode(), 0);

    QFile secretFile(dir.filePath(QStringLiteral("secret")));
    QVERIFY(secretFile.open(QIODevice::WriteOnly) && secretFile.write(secret + '\n') > 0);
    secretFile.close();
    secretFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner); // a secret nobody else may read
    QStringList apiServers;
    for (int i = 0; i < 2; ++i) {
        const QString url = instances[i].start(repo.directory,
                                               {QStringLiteral("--secret"), secretFile.fileName(),
                                                QStringLiteral("--files-url"), QStringLiteral("/files")},
                                               deadlineMs, instanceLog(i));
        QVERIFY2(!url.isEmpty(), qPrintable(instances[i].error()));
        apiServers << QUrl(url).authority();
    }
    QDir(dir.path()).mkpath(QStringLiteral("nginx"));
    if (nginx.start(dir.filePath(QStringLiteral("nginx")), apiServers, dir.filePath(QStringLiteral("tree")), secret).isEmpty()) {
        QVERIFY2(!nginx.configRefused(), qPrintable(nginx.error()));
        QSKIP(qPrintable(QStringLiteral("nginx cannot start here, the fleet behind it is not tested: ") + nginx.error()));
    }
}

void TestNginxFleet::installsWhileAnInstanceIsKilled()
{
    const QString base = dir.filePath(QStringLiteral("base"));
    QVERIFY(BenchData::writeClientConfig(base, nginx.url()));

    QProcess vendrel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    vendrel.setProcessEnvironment(env);
    vendrel.start(BenchData::buildDir() + QStringLiteral("/vendrel"), QStringList{QStringLiteral("-b"), base, QStringLiteral("--yes")} + repo.names);
    QVERIFY(vendrel.waitForStarted(deadlineMs));

    // The instance that issued the download token dies; every file request after that reaches the
    // other one, which has to accept a token it never issued.
    int issuer = -1;
    QTRY_VERIFY_WITH_TIMEOUT((issuer = readFile(instanceLog(0)).contains("GET /pkg/api/verify/tokeninfo 200") ? 0
                                       : readFile(instanceLog(1)).contains("GET /pkg/api/verify/tokeninfo 200") ? 1 : -1) >= 0 ||
                                 vendrel.state() == QProcess::NotRunning,
                             deadlineMs);
    QVERIFY2(issuer >= 0, "no instance issued a download token");
    instances[issuer].process().kill();
    QVERIFY(instances[issuer].process().waitForFinished(deadlineMs));
    const int survivor = 1 - issuer;
    const int survivorLogAtKill = readFile(instanceLog(survivor)).size();

    QVERIFY(vendrel.waitForFinished(2 * deadlineMs));
    const QString errors = QString::fromLocal8Bit(vendrel.readAllStandardError());
    QCOMPARE(vendrel.exitStatus(), QProcess::NormalExit);
    QVERIFY2(vendrel.exitCode() == 0, qPrintable(errors));

    for (int p = 0; p < shape.packages; ++p)
        for (int f = 0; f < shape.filesPerVersion; ++f) {
            const QString path = BenchData::filePath(repo.names.at(p), f);
            QVERIFY2(readFile(QDir(base).filePath(path)) == BenchData::fileContent(shape, p, 0, f), qPrintable(path));
        }

    const QByteArray afterKill = linesAfter(readFile(instanceLog(survivor)), survivorLogAtKill);
    QVERIFY2(afterKill.contains(" 302\n") && afterKill.contains("GET /pkg/api/get/"),
             "the surviving instance redirected no file request after the kill");
    const QByteArray access = settledAccessLog();
    QCOMPARE(access.count("\"GET /files/"), shape.packages * shape.filesPerVersion);
    QCOMPARE(access.count("\" 200 "), access.count("\"GET /files/") + access.count("\"GET /pkg/api/allpkginfo\" 200") +
                                          access.count("\"GET /pkg/api/verify/tokeninfo\" 200"));
    // Neither the access token, its password nor a download token is ever logged.
    QVERIFY(!access.contains(BenchData::password));
    QVERIFY(!access.contains("token="));
}

void TestNginxFleet::unchangedCatalogueIsNotSentAgain()
{
    // The base directory of the run above, which kept the catalogue it accepted.
    const QString base = dir.filePath(QStringLiteral("base"));
    QVERIFY(QFile::exists(QDir(base).filePath(QStringLiteral("catalogue.cache"))));
    const int before = settledAccessLog().size();

    QProcess vendrel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    vendrel.setProcessEnvironment(env);
    vendrel.start(BenchData::buildDir() + QStringLiteral("/vendrel"), QStringList{QStringLiteral("-b"), base, QStringLiteral("--yes")} + repo.names);
    QVERIFY(vendrel.waitForFinished(2 * deadlineMs));
    QVERIFY2(vendrel.exitCode() == 0, vendrel.readAllStandardError().constData());

    // One catalogue request, answered 304 with no body; nothing to download.
    const QByteArray access = linesAfter(settledAccessLog(), before);
    QCOMPARE(access.count("\"GET /pkg/api/allpkginfo\""), 1);
    QVERIFY2(access.contains("\"GET /pkg/api/allpkginfo\" 304 0 "), access.constData());
    QCOMPARE(access.count("\"GET /files/"), 0);
}

void TestNginxFleet::refusesExpiredAndTamperedLinks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");

    QTest::newRow("valid") << "valid" << 200;
    // This link is correctly signed for a time already past. The 410 shows that its time was
    // judged, where a bad signature gives 403.
    QTest::newRow("expired") << "expired" << 410;
    QTest::newRow("signature altered") << "altered" << 403;
    QTest::newRow("signature of another file") << "other file" << 403;
    QTest::newRow("expiry extended after signing") << "extended" << 403;
    QTest::newRow("no signature") << "unsigned" << 403;
}

void TestNginxFleet::refusesExpiredAndTamperedLinks()
{
    QFETCH(QString, kind);
    QFETCH(int, status);

    const QByteArray content = BenchData::fileContent(shape, 0, 0, 0);
    const QByteArray sha = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    const QByteArray otherSha = QCryptographicHash::hash(BenchData::fileContent(shape, 0, 0, 1), QCryptographicHash::Sha256).toHex();
    // The published tree names a file by the SHA-256 of its uncompressed content, in a folder of
    // the first two hex digits: a digest starting 3fa9 lies under /files/3f/.
    const QByteArray path = "/files/" + sha.left(2) + '/' + sha;
    const QByteArray otherPath = "/files/" + otherSha.left(2) + '/' + otherSha;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qint64 expires = kind == QLatin1String("expired") ? now - 10 : now + 300;
    QByteArray md5 = signature(kind == QLatin1String("other file") ? otherPath : path, expires);
    // The replacement always differs from the original: A becomes B and anything else becomes A.
    // The first character is used because all six of its bits belong to the digest, while the last
    // of the 22 carries only two.
    if (kind == QLatin1String("altered"))
        md5[0] = md5[0] == 'A' ? 'B' : 'A';
    // Done after signing, so the link claims now + 3900 while its signature covers now + 300.
    if (kind == QLatin1String("extended"))
        expires += 3600;
    const QByteArray query = kind == QLatin1String("unsigned") ? QByteArray()
                                                                 : "?md5=" + md5 + "&expires=" + QByteArray::number(expires);
    const Reply reply = get(nginx.url() + QString::fromLatin1(path + query));
    QCOMPARE(reply.status, status);
    // The file is served in the compressed form of qCompress(), so it has to be unpacked before it
    // can equal the content.
    if (status == 200)
        QCOMPARE(qUncompress(reply.body), content);
    else
        QVERIFY(!reply.body.contains(content.left(64)));
}

void TestNginxFleet::keptCatalogueIsTheInstancesOwn_data()
{
    QTest::addColumn<QByteArray>("acceptEncoding");
    QTest::addColumn<bool>("gzip");

    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("identity") << QByteArray("identity") << false;
    QTest::newRow("gzip") << QByteArray("gzip") << true;
    QTest::newRow("gzip among others") << QByteArray("br, gzip, deflate") << true;
    QTest::newRow("gzip in capitals") << QByteArray("GZIP") << true;
    QTest::newRow("gzip with a weight") << QByteArray("gzip;q=0.5") << true;
    QTest::newRow("gzip refused") << QByteArray("gzip;q=0") << false;
    QTest::newRow("gzip refused, spelled long") << QByteArray("gzip; q=0.000") << false;
    QTest::newRow("only deflate") << QByteArray("deflate") << false;
    QTest::newRow("x-gzip") << QByteArray("x-gzip") << false;
    QTest::newRow("anything") << QByteArray("*") << false;
}

// Whatever a client accepts, the catalogue nginx answers from its copy is byte for byte the reply an
// instance gives that client: the same form, the same validator.
void TestNginxFleet::keptCatalogueIsTheInstancesOwn()
{
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(bool, gzip);

    const QByteArray header = acceptEncoding.isNull() ? QByteArray() : "Accept-Encoding: " + acceptEncoding + "\r\n";
    const QString query = catalogueQuery(BenchData::token, BenchData::password);
    const RawReply direct = rawGet(liveInstance() + query, header);
    QCOMPARE(direct.status, 200);
    QCOMPARE(direct.headers.value("content-encoding") == "gzip", gzip);
    // Twice: the first may be the one that brings this form in.
    for (int round = 0; round < 2; ++round) {
        const RawReply kept = rawGet(nginx.url() + query, header);
        QCOMPARE(kept.status, 200);
        QCOMPARE(kept.headers.value("content-encoding"), direct.headers.value("content-encoding"));
        QCOMPARE(kept.headers.value("etag"), direct.headers.value("etag"));
        QCOMPARE(kept.headers.value("cache-control"), direct.headers.value("cache-control"));
        QVERIFY(kept.body == direct.body);
    }
}

void TestNginxFleet::keptCatalogueOnlyForTheCredentials_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("accepted");

    const QByteArray token = BenchData::token;
    const QByteArray password = BenchData::password;
    QByteArray otherPassword = password;
    otherPassword[0] = otherPassword[0] == 'a' ? 'b' : 'a';
    QTest::newRow("the credentials") << catalogueQuery(token, password) << true;
    QTest::newRow("another password") << catalogueQuery(token, otherPassword) << false;
    QTest::newRow("another token") << catalogueQuery("someoneelse", password) << false;
    QTest::newRow("the password cut short") << catalogueQuery(token, password.left(password.size() - 1)) << false;
    QTest::newRow("token and password swapped") << catalogueQuery(password, token) << false;
    QTest::newRow("the end of the token moved into the password")
        << catalogueQuery(token + password.left(4), password.mid(4)) << false;
    QTest::newRow("no password") << QStringLiteral("/pkg/api/allpkginfo?token=%1").arg(QString::fromLatin1(token)) << false;
    QTest::newRow("nothing") << QStringLiteral("/pkg/api/allpkginfo") << false;
}

// nginx keeps the catalogue and answers revalidations itself, but only for requests with the access
// token and password: any other request reaches an instance and is refused there, even when it
// carries the validator of the catalogue nginx holds.
void TestNginxFleet::keptCatalogueOnlyForTheCredentials()
{
    QFETCH(QString, query);
    QFETCH(bool, accepted);

    const RawReply current = rawGet(nginx.url() + catalogueQuery(BenchData::token, BenchData::password), "Accept-Encoding: identity\r\n");
    QCOMPARE(current.status, 200);
    const QByteArray etag = current.headers.value("etag");
    QVERIFY(!etag.isEmpty());

    const RawReply whole = rawGet(nginx.url() + query, "Accept-Encoding: identity\r\n");
    QCOMPARE(whole.status, 200);
    const RawReply revalidated = rawGet(nginx.url() + query, "Accept-Encoding: identity\r\nIf-None-Match: " + etag + "\r\n");
    if (accepted) {
        QVERIFY(whole.body == current.body);
        QCOMPARE(revalidated.status, 304);
        QVERIFY(revalidated.body.isEmpty());
    } else {
        QCOMPARE(whole.body, QByteArray(R"({"code":1,"data":[]})"));
        QVERIFY(whole.headers.value("etag").isEmpty());
        QCOMPARE(revalidated.status, 200);
        QCOMPARE(revalidated.body, QByteArray(R"({"code":1,"data":[]})"));
    }
}

// Clients revalidating an unchanged catalogue are answered by nginx from its copy: the instances
// see at most its own revalidation, once a second, not one request per client.
void TestNginxFleet::revalidationsAreAnsweredWithoutTheInstances()
{
    const QString query = catalogueQuery(BenchData::token, BenchData::password);
    const int before = settledAccessLog().size();
    // The first request may be the one that brings the copy in.
    const QByteArray etag = rawGet(nginx.url() + query, "Accept-Encoding: gzip\r\n").headers.value("etag");
    QVERIFY(!etag.isEmpty());
    constexpr int clients = 20;
    for (int i = 0; i < clients; ++i)
        QCOMPARE(rawGet(nginx.url() + query, "Accept-Encoding: gzip\r\nIf-None-Match: " + etag + "\r\n").status, 304);
    // Each of nginx's workers writes its own lines, so they are counted, not taken in order.
    const QList<QByteArray> lines = linesAfter(settledAccessLog(), before).trimmed().split('\n');
    QCOMPARE(lines.size(), 1 + clients);
    int fromCopy = 0;
    for (const QByteArray &line : lines) {
        // Taken from the copy (HIT), or from the copy while nginx revalidates it in the background
        // (STALE, UPDATING); never sent on to an instance on the client's behalf.
        if (line.contains("\"GET /pkg/api/allpkginfo\" 304 0 upstream=- cache=") &&
            (line.endsWith("cache=HIT") || line.endsWith("cache=STALE") || line.endsWith("cache=UPDATING")))
            ++fromCopy;
        else
            QVERIFY2(line.contains("\"GET /pkg/api/allpkginfo\" 200 "), line.constData());
    }
    QCOMPARE(fromCopy, clients);
}

// The instances are replaced by one serving a changed repository (nginx starts again in front of it
// with what it kept): nginx revalidates its copy and soon answers with the new catalogue, and a
// client revalidating the old one gets the new one whole.
void TestNginxFleet::keptCatalogueFollowsAChangedCatalogue()
{
    const QString query = catalogueQuery(BenchData::token, BenchData::password);
    const QByteArray oldTag = rawGet(nginx.url() + query, "Accept-Encoding: identity\r\n").headers.value("etag");
    QVERIFY(!oldTag.isEmpty());

    BenchData::RepoShape changedShape = shape;
    changedShape.seed = shape.seed + 1;
    const BenchData::GeneratedRepo changedRepo = BenchData::writeRepository(changedShape, dir.filePath(QStringLiteral("changed")));
    QVERIFY2(changedRepo.ok, qPrintable(changedRepo.error));
    BenchData::RepoServerProcess changed;
    const QString url = changed.start(changedRepo.directory, {QStringLiteral("--secret"), dir.filePath(QStringLiteral("secret")),
                                                              QStringLiteral("--files-url"), QStringLiteral("/files")},
                                      deadlineMs);
    QVERIFY2(!url.isEmpty(), qPrintable(changed.error()));
    const RawReply fresh = rawGet(url + query, "Accept-Encoding: identity\r\n");
    QCOMPARE(fresh.status, 200);
    const QByteArray newTag = fresh.headers.value("etag");
    QVERIFY(!newTag.isEmpty() && newTag != oldTag);
    for (auto &instance : instances)
        instance.stop();
    QVERIFY2(!nginx.start(dir.filePath(QStringLiteral("nginx")), {QUrl(url).authority()}, dir.filePath(QStringLiteral("tree")), secret)
                  .isEmpty(),
             qPrintable(nginx.error()));

    // nginx asks again at most a second after its copy was made and answers from the old copy
    // meanwhile; what it then answers is the instance's new reply.
    QTRY_COMPARE_WITH_TIMEOUT(rawGet(nginx.url() + query, "Accept-Encoding: identity\r\n").headers.value("etag"), newTag, deadlineMs);
    const RawReply revalidated = rawGet(nginx.url() + query, "Accept-Encoding: identity\r\nIf-None-Match: " + oldTag + "\r\n");
    QCOMPARE(revalidated.status, 200);
    QVERIFY(revalidated.body == fresh.body);
    QCOMPARE(rawGet(nginx.url() + query, "Accept-Encoding: identity\r\nIf-None-Match: " + newTag + "\r\n").status, 304);
}

// The network requests and process waits need an event loop but no GUI, so a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(TestNginxFleet)
#include "tst_nginxfleet.moc"

// A large file whose connection drops at nine tenths, served from the published tree by nginx behind
// a signed link: the run asks for the rest with If-Range, nginx answers it from the file alone, and
// about a tenth of the body crosses the wire a second time.
void TestNginxFleet::resumesAFileCutOffBehindNginx()
{
    const QString work = dir.filePath(QStringLiteral("resume"));
    QVERIFY(QDir().mkpath(work));
    const BenchData::RepoShape large = BenchData::singleFileShape(32 * 1024 * 1024);
    const BenchData::GeneratedRepo generated = BenchData::writeRepository(large, work + QStringLiteral("/repo"));
    QVERIFY2(generated.ok, qPrintable(generated.error));
    QProcess publish;
    publish.start(BenchData::buildDir() + QStringLiteral("/vendrel-repo"),
                  {QStringLiteral("publish"), generated.directory, work + QStringLiteral("/tree")});
    QVERIFY(publish.waitForFinished(deadlineMs));
    QCOMPARE(publish.exitCode(), 0);
    BenchData::RepoServerProcess instance;
    const QString instanceUrl = instance.start(generated.directory,
                                               {QStringLiteral("--secret"), dir.filePath(QStringLiteral("secret")),
                                                QStringLiteral("--files-url"), QStringLiteral("/files")},
                                               deadlineMs);
    QVERIFY2(!instanceUrl.isEmpty(), qPrintable(instance.error()));
    QVERIFY(QDir().mkpath(work + QStringLiteral("/nginx")));
    BenchData::NginxProcess front;
    QVERIFY2(!front.start(work + QStringLiteral("/nginx"), {QUrl(instanceUrl).authority()}, work + QStringLiteral("/tree"), secret).isEmpty(),
             qPrintable(front.error()));

    const QByteArray content = BenchData::fileContent(large, 0, 0, 0);
    const qint64 bodySize = Protocol::encodePayload(content).size();
    CuttingProxy proxy(QStringLiteral("127.0.0.1"), static_cast<quint16>(QUrl(front.url()).port()));
    QVERIFY(!proxy.url().isEmpty());
    proxy.cutOnceAfter(bodySize * 9 / 10);
    const QString base = work + QStringLiteral("/base");
    QVERIFY(BenchData::writeClientConfig(base, proxy.url()));
    QProcess vendrel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    vendrel.setProcessEnvironment(env);
    vendrel.start(BenchData::buildDir() + QStringLiteral("/vendrel"),
                  {QStringLiteral("-b"), base, QStringLiteral("--yes"), generated.names.first()});
    QVERIFY(vendrel.waitForFinished(2 * deadlineMs));
    const QString errors = QString::fromLocal8Bit(vendrel.readAllStandardError());
    QVERIFY2(vendrel.exitCode() == 0, qPrintable(errors));
    QVERIFY(proxy.hasCut());
    QVERIFY(readFile(QDir(base).filePath(BenchData::filePath(generated.names.first(), 0))) == content);
    // After the cut, the part after the last resume point before it: about a tenth of the body.
    const double again = double(proxy.bytesToClient() - bodySize * 9 / 10) / bodySize;
    QVERIFY2(again > 0.09 && again < 0.15, qPrintable(QString::number(again)));
    front.stop();
    const QByteArray access = front.accessLog();
    QCOMPARE(access.count("\"GET /files/"), 2);
    QCOMPARE(access.count("\" 206 "), 1);
}
