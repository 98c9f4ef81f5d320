// A fleet as a vendor deploys it: Debian's nginx with deploy/nginx/vendrel.conf serves the published
// file tree and balances two vendrel-repo instances that share one secret; the real vendrel installs
// through it. Skipped, with a message, where nginx cannot start.
#include "benchdata.h"
#include "nginxprocess.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int deadlineMs = 60000;
const QByteArray secret = "fleet-secret-shared-by-every-instance-0123";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray location;
};

// One GET that does not follow redirects.
Reply get(const QString &url)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    Reply out;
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
    return QCryptographicHash::hash(QByteArray::number(expires) + path + ' ' + secret, QCryptographicHash::Md5)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray linesAfter(const QByteArray &log, int offset) { return log.mid(offset); }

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

private:
    QString instanceLog(int i) const { return dir.filePath(QStringLiteral("repo%1.log").arg(i)); }

    QTemporaryDir dir;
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
    const QByteArray access = nginx.accessLog();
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
    const int before = nginx.accessLog().size();

    QProcess vendrel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    vendrel.setProcessEnvironment(env);
    vendrel.start(BenchData::buildDir() + QStringLiteral("/vendrel"), QStringList{QStringLiteral("-b"), base, QStringLiteral("--yes")} + repo.names);
    QVERIFY(vendrel.waitForFinished(2 * deadlineMs));
    QVERIFY2(vendrel.exitCode() == 0, vendrel.readAllStandardError().constData());

    // One catalogue request, answered 304 with no body; nothing to download.
    const QByteArray access = linesAfter(nginx.accessLog(), before);
    QCOMPARE(access.count("\"GET /pkg/api/allpkginfo\""), 1);
    QVERIFY2(access.contains("\"GET /pkg/api/allpkginfo\" 304 0 "), access.constData());
    QCOMPARE(access.count("\"GET /files/"), 0);
}

void TestNginxFleet::refusesExpiredAndTamperedLinks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");

    QTest::newRow("valid") << "valid" << 200;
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
    const QByteArray path = "/files/" + sha.left(2) + '/' + sha;
    const QByteArray otherPath = "/files/" + otherSha.left(2) + '/' + otherSha;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qint64 expires = kind == QLatin1String("expired") ? now - 10 : now + 300;
    QByteArray md5 = signature(kind == QLatin1String("other file") ? otherPath : path, expires);
    if (kind == QLatin1String("altered"))
        md5[0] = md5[0] == 'A' ? 'B' : 'A';
    if (kind == QLatin1String("extended"))
        expires += 3600;
    const QByteArray query = kind == QLatin1String("unsigned") ? QByteArray()
                                                                 : "?md5=" + md5 + "&expires=" + QByteArray::number(expires);
    const Reply reply = get(nginx.url() + QString::fromLatin1(path + query));
    QCOMPARE(reply.status, status);
    if (status == 200)
        QCOMPARE(qUncompress(reply.body), content);
    else
        QVERIFY(!reply.body.contains(content.left(64)));
}

QTEST_GUILESS_MAIN(TestNginxFleet)
#include "tst_nginxfleet.moc"
