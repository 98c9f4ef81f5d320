// The development repository server, run as the built program and talked to over loopback HTTP.
#include "benchdata.h"

#include "platform/sha256.h"
#include "server/localtoken.h"
#include "server/serverapi.h"
#include "support/systemfixtures.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include <algorithm>
#include <map>
#include <memory>

namespace {

const QString demoToken = QStringLiteral("nimbrademo01");
const QString demoPassword = QStringLiteral("3f7a9c2e5b8d1f4a6c0e2b7d9f1a3c5e8b0d2f4a6c8e1b3d5f7a9c0e2b4d6f8a");
constexpr int deadlineMs = 15000;

// Both folders come from the environment, so the test has to be run with VENDREL_BUILD_DIR and
// VENDREL_SOURCE_DIR set. An unset variable gives an empty string and hence paths that start at
// the file system root.
QString buildDir() { return qEnvironmentVariable("VENDREL_BUILD_DIR"); }
QString demoRepoDir() { return qEnvironmentVariable("VENDREL_SOURCE_DIR") + QStringLiteral("/examples/demo-repo"); }

// One vendrel-repo process. start() returns once the listening line has arrived or the process has
// ended, whichever comes first.
struct RepoProcess {
    // Standard error is not collected by this struct. It stays buffered in the QProcess, and the
    // tests read it from there, usually after the process has ended.
    QProcess process;
    // Base address with scheme, host and port and no trailing slash. It is empty until start() has
    // returned true.
    QString url;
    // Everything taken from standard output so far. start() and runToEnd() drain the process into
    // it, so checks on the output must look here and not at the process.
    QByteArray out;

    // Text mode: a Windows build ends its lines with CR LF.
    bool start(const QStringList &arguments)
    {
        // The tests that call start() give no --port, so the port is not known beforehand and has
        // to be learned from the line the server prints.
        process.start(buildDir() + QStringLiteral("/vendrel-repo"), arguments, QIODevice::ReadWrite | QIODevice::Text);
        if (!process.waitForStarted(deadlineMs))
            return false;
        // The line end is part of the pattern on purpose: output can arrive in pieces, and a piece
        // ending in ":481" of port 48123 would otherwise be taken as port 481. Multiline mode lets
        // the line follow other output.
        static const QRegularExpression line(QStringLiteral("^vendrel-repo listening on (http://127\\.0\\.0\\.1:\\d+)\n"),
                                             QRegularExpression::MultilineOption);
        // One deadline covers all rounds of the loop, so a process that keeps printing other lines
        // cannot extend the wait.
        QDeadlineTimer deadline(deadlineMs);
        while (!deadline.hasExpired()) {
            // Output is read and matched before the state is looked at, so the last words of a
            // process that has just ended are still considered. The whole of `out` is matched each
            // round because the line may be spread over several reads.
            out += process.readAllStandardOutput();
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(out));
            if (match.hasMatch()) {
                url = match.captured(1);
                return true;
            }
            // A process that ended without the line will never print it. Returning here makes a
            // refused start fail at once instead of after the full deadline.
            if (process.state() == QProcess::NotRunning)
                return false;
            // The wait also returns when the process ends, and the next round then picks up the
            // rest of its output. The floor of 1 ms covers the case that the deadline runs out
            // between the loop check and this call.
            process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        }
        return false;
    }

    // Runs to the end, for arguments that must not lead to serving.
    bool runToEnd(const QStringList &arguments)
    {
        // Returns false when the program is still running at the deadline, for instance because it
        // began to serve after all; the destructor then ends it. The exit code and standard error
        // are left in `process` for the caller.
        process.start(buildDir() + QStringLiteral("/vendrel-repo"), arguments, QIODevice::ReadWrite | QIODevice::Text);
        const bool ended = process.waitForFinished(deadlineMs);
        out += process.readAllStandardOutput();
        return ended;
    }

    // Waiting after the kill makes sure the process is gone before the destructor returns. The
    // tests declare their temporary folder before the RepoProcess, so by reverse order of
    // destruction the server has ended before the folder it reads from is removed.
    ~RepoProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(deadlineMs);
        }
    }
};

// Makes a blocking GET out of Qt's asynchronous one and packs the result in the form the client's
// own ServerApi functions evaluate. QSignalSpy::wait() runs an event loop meanwhile, so timers and
// sockets of the calling test keep working.
ServerApi::ReplyOutcome get(const QString &url)
{
    // Declared before the reply so that it is destroyed after it; a manager owns its replies and
    // would otherwise delete this one a second time.
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url, QUrl::TolerantMode))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    ServerApi::ReplyOutcome outcome;
    // isFinished() is asked first because the spy only sees signals sent after its creation. On a
    // timeout the outcome carries TimeoutError and an empty body.
    if (!reply->isFinished() && !finished.wait(deadlineMs)) {
        outcome.error = QNetworkReply::TimeoutError;
        return outcome;
    }
    // Without any HTTP reply, as after a refused connection, the attribute is invalid and the
    // status becomes 0. A status such as 403 also sets an error in Qt, which is why the tests
    // compare httpStatus for refusals.
    outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    outcome.error = reply->error();
    outcome.body = reply->readAll();
    return outcome;
}

// The values go in without percent-encoding, so they may hold only characters that mean nothing
// special in a query. The two-argument arg() fills both places in one pass, so a "%2" inside the
// token would not be replaced.
QString credentialsQuery(const QString &token, const QString &password)
{
    return QStringLiteral("?token=%1&password=%2").arg(token, password);
}

// Requests the catalogue and parses it with the client's own code, so a reply the client would
// refuse also fails here. The refusal is only logged; the caller has to notice it from the
// returned list, for example by checking that it is not empty.
PackageList fetchCatalogue(const QString &url, const QString &token = demoToken, const QString &password = demoPassword)
{
    PackageList packages;
    const ServerApi::Evaluation evaluation =
        ServerApi::evaluateCatalogue(get(ServerApi::withTokenAndPassword(ServerApi::catalogueUrl(url), {token, password, {}})
                                             .toString()),
                                     packages);
    if (!evaluation.ok)
        qWarning() << "catalogue refused:" << evaluation.error;
    return packages;
}

// Exchanges the demo credentials for a download token, so it fits only servers started with the
// default credentials. The verdict of the evaluation is dropped: a failure shows in the token
// itself or in the status of the request made with it.
QString fetchDownloadToken(const QString &url)
{
    QString downloadToken;
    ServerApi::evaluateVerification(get(ServerApi::verifyUrl(url) + credentialsQuery(demoToken, demoPassword)), downloadToken);
    return downloadToken;
}

// The path and query of a request for the first file of the first package `url` serves, with a
// download token of its own; empty when there is none.
QString firstFileRequest(const QString &url)
{
    const PackageList packages = fetchCatalogue(url);
    if (packages.empty() || packages.front()->vers.empty() || packages.front()->vers.front()->files.empty())
        return QString();
    const auto &version = packages.front()->vers.front();
    return ServerApi::withDownloadToken(ServerApi::fileUrl(url, version->id, version->files.front()->id), fetchDownloadToken(url))
        .toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
}

// A file that cannot be opened gives the same empty array as an empty file. Where that matters,
// the caller checks for content first. Without text mode the bytes arrive unchanged on every
// platform.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces an existing file. A failed mkpath() is not checked
// separately because the open() then fails too. The QFile is closed on return, so a server started
// afterwards reads the complete content.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// "package ver path" of every file of a catalogue, mapped to its file id.
QMap<QString, int> fileIds(const PackageList &packages)
{
    // With package "a", version "1.0" and path "a.txt" the key is "a 1.0 a.txt". Keys do not
    // collide within a package version because the server refuses a manifest that uses an install
    // path twice there.
    QMap<QString, int> ids;
    for (const auto &package : packages)
        for (const auto &version : package->vers)
            for (const auto &file : version->files)
                ids.insert(QStringLiteral("%1 %2 %3").arg(package->name, version->ver, file->path), file->id);
    return ids;
}

// One reply read off a raw connection.
struct RawReply {
    // Stays 0 when no status line could be read, which no expected status in the tests equals.
    int status = 0;
    // A header sent twice keeps its last value. value() gives an empty array for an absent header,
    // so comparing with an empty array also checks absence.
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    // True only once the head and the full announced body have been read. It stays false when the
    // deadline passes or the connection ends first, so tests check it before trusting the other
    // fields.
    bool complete = false;
};

// Reads one reply from `socket`: its head, then exactly Content-Length bytes of body. Anything that
// follows stays in the socket.
RawReply readReply(QTcpSocket &socket, QByteArray &buffer)
{
    // `buffer` carries bytes read beyond this reply over to the next call. A caller that reads
    // several replies from one connection must therefore pass the same buffer each time, or the
    // start of the next reply could be lost.
    RawReply reply;
    // Head and body share this single deadline.
    QDeadlineTimer deadline(deadlineMs);
    // Adds whatever has arrived to the buffer and returns false when nothing came in time or the
    // connection ended. bytesAvailable() is asked first because waitForReadyRead() waits for new
    // data and would not report bytes that are already in the socket.
    auto fill = [&] {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        buffer += socket.readAll();
        return true;
    };
    // Declared outside the loop because the position of the blank line is needed afterwards to
    // split head from body.
    int end;
    while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
        if (deadline.hasExpired() || !fill())
            return reply;
    }
    // Splitting at LF leaves a CR at the end of each line; trimmed() removes it from the header
    // values, and the status code is not touched by it because it is the second word. A status
    // line without a second word gives status 0.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // Removes the head and the four bytes of CR LF CR LF after it, so the buffer now starts with
    // the body.
    buffer.remove(0, end + 4);
    reply.status = lines.first().split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        // Only the first colon separates name from value, so a value that holds colons itself,
        // such as an absolute Location with a port, stays whole.
        const int colon = lines[i].indexOf(':');
        reply.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A reply without Content-Length counts as one with an empty body. A reply that announces a
    // length but sends no body would wait here until the deadline and stay incomplete.
    const int length = reply.headers.value("content-length").toInt();
    while (buffer.size() < length) {
        if (deadline.hasExpired() || !fill())
            return reply;
    }
    reply.body = buffer.left(length);
    // Takes away exactly the announced bytes. What remains is the start of the next reply, or
    // surplus that the range test checks for.
    buffer.remove(0, length);
    reply.complete = true;
    return reply;
}

// Each extra header has to bring its own CR LF, since the last CR LF added here is the blank line
// that ends the head. With no Connection header an HTTP/1.1 connection stays open for further
// requests.
QByteArray rawGet(const QString &pathAndQuery, const QByteArray &extraHeaders = QByteArray())
{
    return "GET " + pathAndQuery.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

// The address of the first file of the first package, with a fresh download token; invalid when
// the catalogue could not be read.
QUrl firstFileUrl(const QString &url)
{
    // This overload fetches everything itself and looks only at the first version of the first
    // package. The one further down searches a catalogue the caller already has and takes the
    // caller's token.
    const PackageList packages = fetchCatalogue(url);
    if (packages.empty() || packages.front()->vers.empty() || packages.front()->vers.front()->files.empty())
        return QUrl();
    const auto &version = packages.front()->vers.front();
    return ServerApi::withDownloadToken(ServerApi::fileUrl(url, version->id, version->files.front()->id),
                                        fetchDownloadToken(url));
}

// The resident memory of a process, in KiB, as the kernel reports it; 0 where it does not.
qint64 residentKiB(qint64 pid) { return std::max<qint64>(0, BenchData::processStatusKiB(pid, "VmRSS:")); }

// Connects to the loopback interface and takes only the port from the address, so it suits local
// servers only.
bool connectRaw(QTcpSocket &socket, const QString &url)
{
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(QUrl(url).port()));
    return socket.waitForConnected(deadlineMs);
}

// One request on a connection of its own.
RawReply rawRequest(const QString &url, const QString &pathAndQuery, const QByteArray &extraHeaders = QByteArray())
{
    // A failed connection gives a default reply with status 0 and `complete` false, so the
    // caller's check of `complete` covers it. The socket is closed when the function returns.
    QTcpSocket socket;
    if (!connectRaw(socket, url))
        return RawReply();
    // write() only queues the bytes; the wait inside readReply() sends them, as no event loop runs
    // here.
    socket.write(rawGet(pathAndQuery, extraHeaders));
    QByteArray buffer;
    return readReply(socket, buffer);
}

// A download token as the documented format makes it, computed here independently of the server:
// "<expiry>.<nonce>.<HMAC-SHA256 of the label, expiry and nonce>".
QString makeDownloadToken(const QByteArray &secret, qint64 expiry, const QByteArray &nonce = "0123456789abcdef")
{
    // The signed text is joined with line feeds, the token with dots. For expiry 1700000000 the
    // signature covers the label line, "1700000000", a line feed and the nonce, and the token
    // reads "1700000000.0123456789abcdef." followed by 64 hex digits.
    const QByteArray expiryText = QByteArray::number(expiry);
    const QByteArray mac = QMessageAuthenticationCode::hash("vendrel download token\n" + expiryText + '\n' + nonce, secret,
                                                            QCryptographicHash::Sha256);
    return QString::fromLatin1(expiryText + '.' + nonce + '.' + mac.toHex());
}

// nginx's secure_link value for a path and expiry: MD5 of "<expires><path> <secret>", base64url, unpadded.
QByteArray nginxLinkSignature(const QByteArray &path, qint64 expires, const QByteArray &secret)
{
    // For expires 1700000000 and path "/files/ab/abc" the hashed text is
    // "1700000000/files/ab/abc", a space and the secret. The 16 bytes of MD5 make 24 characters of
    // base64 with two padding signs, so the result has 22. The host is not part of it.
    return QCryptographicHash::hash(QByteArray::number(expires) + path + ' ' + secret, QCryptographicHash::Md5)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString writeSecret(const QTemporaryDir &dir, const QString &name, const QByteArray &secret)
{
    const QString path = dir.filePath(name);
    // Readable by its owner alone, as the server demands of a secret.
    return writeFile(path, secret + '\n') && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner) ? path
                                                                                                             : QString();
}

// Skips packages and versions without files and returns the address of the first file it meets.
// When there is none, the result is empty and `chosen` is left as it was, so a caller that needs
// the file must check the pointer.
QString firstFileUrl(const QString &url, const PackageList &packages, const QString &downloadToken,
                     std::shared_ptr<VerPkgFile> *chosen = nullptr)
{
    for (const auto &package : packages)
        for (const auto &version : package->vers)
            if (!version->files.empty()) {
                if (chosen)
                    *chosen = version->files.front();
                return ServerApi::withDownloadToken(ServerApi::fileUrl(url, version->id, version->files.front()->id),
                                                    downloadToken)
                    .toString();
            }
    return QString();
}

} // namespace

class TestVendrelRepo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void refusesBrokenManifest_data();
    void refusesBrokenManifest();
    void refusesBadCommandLine_data();
    void refusesBadCommandLine();

    void refusesPortInUse();
    void servesCatalogueTheClientAccepts();
    void refusesWrongCredentials_data();
    void refusesWrongCredentials();
    void servesEveryFileCompressedAsCatalogued();
    void guardsFileRequests_data();
    void guardsFileRequests();
    void accessLogNeverShowsCredentials();
    void idsStayWhenManifestIsReordered();
    void catalogueCarriesEveryTextOfTheManifest();
    void answersRangesWithinTheBodyOnly_data();
    void answersRangesWithinTheBodyOnly();
    void honoursARangeOnlyForTheBodyItNames_data();
    void honoursARangeOnlyForTheBodyItNames();
    void answersNewClientsBesideIdleConnections_data();
    void answersNewClientsBesideIdleConnections();
    void keepsConnectionForManyRequests();
    void sendsCatalogueCompressedOnlyWhenAccepted();
    void revalidatesCatalogueByItsETag_data();
    void revalidatesCatalogueByItsETag();
    void letsSharedCachesKeepOnlyFileBodies_data();
    void letsSharedCachesKeepOnlyFileBodies();
    void acceptsDownloadTokensOfEveryInstanceWithTheSecret_data();
    void acceptsDownloadTokensOfEveryInstanceWithTheSecret();
    void redirectsFilesToSignedExpiringLinks_data();
    void redirectsFilesToSignedExpiringLinks();
    void publishesEveryFileBodyByContent();
    void publishNeverFollowsLinksInItsTree();
    void publishRefusesWhatItCannotWrite();
    void cutsSlowAndHugeRequestHeads_data();
    void cutsSlowAndHugeRequestHeads();

private:
    // Runs from initTestCase() until the test object is destroyed, with the demo repository and
    // default options. Its state must not depend on which tests ran before, since single tests can
    // be run by name.
    RepoProcess demo;
};

void TestVendrelRepo::initTestCase()
{
    // findExecutable() searches only the build folder and also accepts the name with .exe on
    // Windows. When initTestCase() fails, Qt Test skips the other tests, so a missing program
    // gives one clear message instead of a failure in each.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("vendrel-repo"), {buildDir()}).isEmpty(),
             "vendrel-repo is not built");
    QVERIFY2(demo.start({demoRepoDir()}), demo.process.readAllStandardError().constData());
}

void TestVendrelRepo::refusesBrokenManifest_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("message");

    // Every manifest names the source "files/a.txt", which the test creates; anything else is missing.
    QTest::newRow("bad JSON") << QByteArray(R"({"packages": [)") << "repo.json: not valid JSON at offset";
    QTest::newRow("missing source file")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "a.txt", "source": "files/gone.txt"}]}]}]})")
        << R"(packages[0] "a" > versions[0] "1.0" > files[0]: source file "files/gone.txt" not found)";
    QTest::newRow("duplicate package name")
        << QByteArray(R"({"packages": [{"name": "a", "versions": []}, {"name": "a", "versions": []}]})")
        << R"(packages[1] "a": duplicate package name (also packages[0] "a"))";
    QTest::newRow("duplicate version by number")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0"}, {"ver": "1.0.0"}]}]})")
        << R"(packages[0] "a" > versions[1] "1.0.0": duplicate version of package "a" (same as "1.0")";
    QTest::newRow("duplicate version")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0"}, {"ver": "1.0"}]}]})")
        << R"(packages[0] "a" > versions[1] "1.0": duplicate version of package "a" (same as "1.0")";
    QTest::newRow("install path twice in a version")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "a.txt", "source": "files/a.txt"}, {"path": "./a.txt", "source": "files/a.txt"}]}]}]})")
        << R"(files[1]: install path "./a.txt" is used twice in this version (also packages[0] "a" > versions[0] "1.0" > files[0]))";
    QTest::newRow("wrong type")
        << QByteArray(R"({"packages": [{"name": 5, "versions": []}]})") << R"(packages[0]: key "name" must be a string)";
    QTest::newRow("missing key")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"readme": "no ver"}]}]})")
        << R"(packages[0] "a" > versions[0]: missing key "ver")";
    QTest::newRow("misspelt key")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "dependecies": []}]}]})")
        << R"(packages[0] "a" > versions[0]: unknown key "dependecies")";
    QTest::newRow("absolute install path")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "/etc/a.txt", "source": "files/a.txt"}]}]}]})")
        << R"(files[0]: install path "/etc/a.txt" is absolute)";
    QTest::newRow("install path leaves base directory")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "bin/../../a.txt", "source": "files/a.txt"}]}]}]})")
        << R"(files[0]: install path "bin/../../a.txt" leaves the base directory)";
    QTest::newRow("install path naming the base directory")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "bin/..", "source": "files/a.txt"}]}]}]})")
        << R"(files[0]: install path "bin/.." names no file)";
    QTest::newRow("run path on another drive")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "run": "C:\\a.exe"}]}]})")
        << R"(versions[0] "1.0": run path "C:\a.exe" is absolute)";
    QTest::newRow("source leaves repository")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "a.txt", "source": "../a.txt"}]}]}]})")
        << R"(files[0]: source "../a.txt" leaves the repository directory)";
    QTest::newRow("install path inside another package's file")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "d", "source": "files/a.txt"}]}]},
               {"name": "b", "versions": [{"ver": "1.0", "files": [{"path": "d/inner", "source": "files/a.txt"}]}]}]})")
        << R"(packages[1] "b" > versions[0] "1.0" > files[0]: install path "d/inner" is inside "d", which packages[0] "a" > versions[0] "1.0" > files[0] installs as a file)";
    QTest::newRow("file inside a file of another version, by Windows rules")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "Bin\\Tool", "source": "files/a.txt"}]}, {"ver": "2.0", "files": [
               {"path": "bin/tool\\x/y.dll", "source": "files/a.txt"}]}]}]})")
        << R"(packages[0] "a" > versions[1] "2.0" > files[0]: install path "bin/tool\x/y.dll" is inside "Bin\Tool", which packages[0] "a" > versions[0] "1.0" > files[0] installs as a file)";
    QTest::newRow("install path twice in a version, differing in case")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "A.txt", "source": "files/a.txt"}, {"path": "a.TXT", "source": "files/a.txt"}]}]}]})")
        << R"(files[1]: install path "a.TXT" is used twice in this version)";
    // What every client refuses to put in place is refused by the client's own rule, naming the file.
    QTest::newRow("reserved device name with an extension")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "CON.txt", "source": "files/a.txt"}]}]}]})")
        << R"(files[0]: install path "CON.txt" is refused by every client)";
    QTest::newRow("reserved device name as a file in a folder")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "dir/aux", "source": "files/a.txt"}]}]}]})")
        << R"(files[0]: install path "dir/aux" is refused by every client)";
    QTest::newRow("printer port with an extension")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "logs/LPT1.log", "source": "files/a.txt"}]}]}]})")
        << R"(files[0]: install path "logs/LPT1.log" is refused by every client)";
    QTest::newRow("name ending in a dot")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "a.txt.", "source": "files/a.txt"}]}]}]})")
        << R"(files[0]: install path "a.txt." is refused by every client)";
    QTest::newRow("folder ending in a space")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "files": [
               {"path": "bin /a.txt", "source": "files/a.txt"}]}]}]})")
        << R"(files[0]: install path "bin /a.txt" is refused by every client)";
    QTest::newRow("run path a client refuses")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "run": "bin/nul.exe"}]}]})")
        << R"(versions[0] "1.0": run path "bin/nul.exe" is refused by every client)";
    QTest::newRow("dependency without operator")
        << QByteArray(R"({"packages": [{"name": "a", "versions": [{"ver": "1.0", "dependencies": [
               {"name": "b", "ver": "1.0"}]}]}]})")
        << R"(dependencies[0]: key "ver" must start with one of > = < * (got "1.0"))";
}

void TestVendrelRepo::refusesBrokenManifest()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("repo/repo.json")), manifest));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("repo/files/a.txt")), "a"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("a.txt")), "outside"));

    RepoProcess repo;
    QVERIFY(repo.runToEnd({dir.filePath(QStringLiteral("repo"))}));
    const QString errors = QString::fromUtf8(repo.process.readAllStandardError());
    QCOMPARE(repo.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(repo.process.exitCode(), 2);
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY2(errors.contains(dir.filePath(QStringLiteral("repo/repo.json"))), qPrintable(errors));
    QVERIFY(!repo.out.contains("listening"));

    // Publishing reads the manifest the same way, and writes nothing of a refused one.
    RepoProcess publish;
    QVERIFY(publish.runToEnd({QStringLiteral("publish"), dir.filePath(QStringLiteral("repo")), dir.filePath(QStringLiteral("tree"))}));
    const QString publishErrors = QString::fromUtf8(publish.process.readAllStandardError());
    QCOMPARE(publish.process.exitCode(), 2);
    QVERIFY2(publishErrors.contains(message), qPrintable(publishErrors));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("tree"))));
}

void TestVendrelRepo::refusesBadCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no repository") << QStringList() << "exactly one repository directory is needed";
    QTest::newRow("two repositories") << QStringList{demoRepoDir(), demoRepoDir()}
                                      << "exactly one repository directory is needed";
    QTest::newRow("remote address") << QStringList{QStringLiteral("--address"), QStringLiteral("0.0.0.0"), demoRepoDir()}
                                    << "0.0.0.0 is not a loopback address; add --allow-remote";
    QTest::newRow("port out of range") << QStringList{QStringLiteral("--port"), QStringLiteral("65536"), demoRepoDir()}
                                       << "--port needs a number from 0 to 65535";
    QTest::newRow("token the client would mangle")
        << QStringList{QStringLiteral("--token"), QStringLiteral("a&b"), demoRepoDir()} << "--token must be non-empty";
    QTest::newRow("empty password") << QStringList{QStringLiteral("--password="), demoRepoDir()}
                                    << "--password must be non-empty";
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--verbose"), demoRepoDir()} << "Unknown option 'verbose'";
    QTest::newRow("files url without secret")
        << QStringList{QStringLiteral("--files-url"), QStringLiteral("http://files.example/f"), demoRepoDir()}
        << "--files-url needs --secret";
    QTest::newRow("secret too short") << QStringList{QStringLiteral("--secret"), QStringLiteral("%SHORT"), demoRepoDir()}
                                      << "must hold one line of 32 to 4096";
    QTest::newRow("secret file missing") << QStringList{QStringLiteral("--secret"), QStringLiteral("/nonexistent/secret"), demoRepoDir()}
                                         << "--secret: /nonexistent/secret cannot be read";
#ifndef Q_OS_WIN
    QTest::newRow("secret is a pipe") << QStringList{QStringLiteral("--secret"), QStringLiteral("%FIFO"), demoRepoDir()}
                                      << "--secret: %FIFO is not a regular file";
    QTest::newRow("secret others may read") << QStringList{QStringLiteral("--secret"), QStringLiteral("%LOOSE"), demoRepoDir()}
                                            << "--secret: %LOOSE may be read or written by others";
#endif
    QTest::newRow("files url not http")
        << QStringList{QStringLiteral("--secret"), QStringLiteral("%GOOD"), QStringLiteral("--files-url"),
                       QStringLiteral("ftp://files.example/f"), demoRepoDir()}
        << "--files-url needs an http or https URL";
    QTest::newRow("files url without host")
        << QStringList{QStringLiteral("--secret"), QStringLiteral("%GOOD"), QStringLiteral("--files-url"),
                       QStringLiteral("//files"), demoRepoDir()}
        << "--files-url needs an http or https URL";
    QTest::newRow("files url path that would be encoded")
        << QStringList{QStringLiteral("--secret"), QStringLiteral("%GOOD"), QStringLiteral("--files-url"),
                       QStringLiteral("http://files.example/a b"), demoRepoDir()}
        << "--files-url needs an http or https URL";
    QTest::newRow("zero token lifetime") << QStringList{QStringLiteral("--token-lifetime"), QStringLiteral("0"), demoRepoDir()}
                                         << "--token-lifetime needs a number of seconds";
    QTest::newRow("publish without outdir") << QStringList{QStringLiteral("publish"), demoRepoDir()}
                                            << "publish needs a repository directory and an output folder";
}

void TestVendrelRepo::refusesBadCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QTemporaryDir dir;
    arguments.replaceInStrings(QStringLiteral("%SHORT"), writeSecret(dir, QStringLiteral("short"), "tooshort"));
    arguments.replaceInStrings(QStringLiteral("%GOOD"), writeSecret(dir, QStringLiteral("good"), QByteArray(40, 'k')));
#ifndef Q_OS_WIN
    // A pipe nobody writes to would hold the start for ever; a secret others may read is no secret.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString loose = writeSecret(dir, QStringLiteral("loose"), QByteArray(40, 'k'));
    QVERIFY(QFile::setPermissions(loose, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    arguments.replaceInStrings(QStringLiteral("%FIFO"), fifo);
    arguments.replaceInStrings(QStringLiteral("%LOOSE"), loose);
    message.replace(QStringLiteral("%FIFO"), fifo);
    message.replace(QStringLiteral("%LOOSE"), loose);
#endif
    RepoProcess repo;
    QVERIFY(repo.runToEnd(arguments));
    const QString errors = QString::fromUtf8(repo.process.readAllStandardError());
    QCOMPARE(repo.process.exitCode(), 1);
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY(!repo.out.contains("listening"));
}

void TestVendrelRepo::refusesPortInUse()
{
    // The shared server holds this port for the whole test run, so the second process is certain
    // to find it taken. It must end with code 3 instead of moving to another port.
    const int port = QUrl(demo.url).port();
    RepoProcess second;
    QVERIFY(second.runToEnd({QStringLiteral("--port"), QString::number(port), demoRepoDir()}));
    QCOMPARE(second.process.exitCode(), 3);
    const QString errors = QString::fromUtf8(second.process.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("cannot listen on 127.0.0.1 port %1").arg(port)), qPrintable(errors));
    QVERIFY(!second.out.contains("listening"));
}

void TestVendrelRepo::servesCatalogueTheClientAccepts()
{
    // Evaluates the reply directly instead of through fetchCatalogue(), so that a refusal fails
    // the test with the client's own error text.
    PackageList packages;
    const ServerApi::Evaluation evaluation = ServerApi::evaluateCatalogue(
        get(ServerApi::catalogueUrl(demo.url) + credentialsQuery(demoToken, demoPassword)), packages);
    QVERIFY2(evaluation.ok, qPrintable(evaluation.error));

    // A QMap keeps its keys sorted, so the list of names can be compared without depending on the
    // order of packages in the reply.
    QMap<QString, std::shared_ptr<AbsPkgInfo>> byName;
    for (const auto &package : packages)
        byName.insert(package->name, package);
    QCOMPARE(byName.keys(), (QStringList{"fonts", "greetings", "hello", "installer", "notices", "starter-kit"}));

    QStringList helloVersions;
    for (const auto &version : byName.value("hello")->vers)
        helloVersions << version->ver;
    // Versions come newest first and are ordered by number: 1.10.0 stands before 1.9.0, which a
    // comparison as text would turn round.
    QCOMPARE(helloVersions, (QStringList{"2.0", "1.10.0", "1.9.0"}));
    QCOMPARE(byName.value("hello")->vers.front()->run, QStringLiteral("hello/bin/hello.sh"));

    const auto &installer = byName.value("installer")->vers;
    QCOMPARE(installer.size(), size_t(1));
    QCOMPARE(installer.front()->ver, QStringLiteral("1.0.16"));
    QVERIFY(!installer.front()->run.isEmpty());
    // A version without files is legal, so code that takes the first file of a version has to
    // check for one.
    QVERIFY(byName.value("starter-kit")->vers.front()->files.empty());

    // Ids must be usable as the client uses them: non-zero and unique within their kind.
    QSet<int> packageIds, versionIds, fileIdSet;
    // The demo repository uses all four dependency operators between its packages, and the
    // comparison at the end fails if one is lost on the way through the catalogue or if an example
    // is removed.
    QSet<int> operators;
    int versionCount = 0, fileCount = 0;
    for (const auto &package : packages) {
        packageIds << package->id;
        for (const auto &version : package->vers) {
            versionIds << version->id;
            ++versionCount;
            for (const auto &dependency : version->deps)
                operators << int(dependency->op);
            for (const auto &file : version->files) {
                fileIdSet << file->id;
                ++fileCount;
            }
        }
    }
    // A set drops repeated values, so it is as large as the count only if no id occurs twice. Each
    // kind is counted alone, so a package and a version may share a number.
    QCOMPARE(packageIds.size(), int(packages.size()));
    QCOMPARE(versionIds.size(), versionCount);
    QCOMPARE(fileIdSet.size(), fileCount);
    QVERIFY(!packageIds.contains(0) && !versionIds.contains(0) && !fileIdSet.contains(0));
    QCOMPARE(operators, (QSet<int>{int(DepOp::Greater), int(DepOp::Equal), int(DepOp::Less), int(DepOp::Any)}));
}

void TestVendrelRepo::refusesWrongCredentials_data()
{
    QTest::addColumn<QString>("query");

    // Each row gets a well-formed but wrong or incomplete pair. The wrong password differs from
    // the right one in its last character only, so a comparison that stops early would accept it.
    QTest::newRow("wrong token") << credentialsQuery(QStringLiteral("nimbrademo02"), demoPassword);
    QTest::newRow("wrong password") << credentialsQuery(demoToken, demoPassword.left(63) + QLatin1Char('0'));
    QTest::newRow("swapped") << credentialsQuery(demoPassword, demoToken);
    QTest::newRow("no password") << QStringLiteral("?token=%1").arg(demoToken);
    QTest::newRow("no query") << QString();
}

void TestVendrelRepo::refusesWrongCredentials()
{
    QFETCH(QString, query);

    // A refusal is told by "code":1 in the body and not by the HTTP status. The body must match
    // byte for byte, with an empty list here and an empty string for the verification, since the
    // client parses the two differently.
    const ServerApi::ReplyOutcome catalogue = get(ServerApi::catalogueUrl(demo.url) + query);
    QCOMPARE(catalogue.body, QByteArray(R"({"code":1,"data":[]})"));
    PackageList packages;
    // This text is the client's own, spelling included, and is compared as it stands.
    QCOMPARE(ServerApi::evaluateCatalogue(catalogue, packages).error, QStringLiteral("invalid token, may expired"));

    const ServerApi::ReplyOutcome verification = get(ServerApi::verifyUrl(demo.url) + query);
    QCOMPARE(verification.body, QByteArray(R"({"code":1,"data":""})"));
    QString downloadToken;
    QCOMPARE(ServerApi::evaluateVerification(verification, downloadToken).error, QStringLiteral("invalid token"));
}

void TestVendrelRepo::servesEveryFileCompressedAsCatalogued()
{
    // One token serves for all files in the loop, as it is bound to an expiry and not to a file.
    // The pattern below asks for the expiry in seconds, 16 hex digits of nonce and 64 of
    // HMAC-SHA256, joined by dots.
    const QString downloadToken = fetchDownloadToken(demo.url);
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]{10,12}\\.[0-9a-f]{16}\\.[0-9a-f]{64}$")).match(downloadToken).hasMatch(),
             qPrintable(downloadToken));

    // Where each file comes from, read from the manifest independently of the server.
    const QJsonArray manifest =
        QJsonDocument::fromJson(readFile(demoRepoDir() + QStringLiteral("/repo.json"))).object().value("packages").toArray();
    // Built with the same "package ver path" key as the loop over the catalogue below, so both
    // sides can be matched file by file.
    QMap<QString, QString> sources;
    for (const QJsonValue &package : manifest)
        for (const QJsonValue &version : package.toObject().value("versions").toArray())
            for (const QJsonValue &file : version.toObject().value("files").toArray())
                sources.insert(QStringLiteral("%1 %2 %3").arg(package.toObject().value("name").toString(),
                                                              version.toObject().value("ver").toString(),
                                                              file.toObject().value("path").toString()),
                               file.toObject().value("source").toString());

    const PackageList packages = fetchCatalogue(demo.url);
    int served = 0;
    for (const auto &package : packages) {
        for (const auto &version : package->vers) {
            for (const auto &file : version->files) {
                const QString key = QStringLiteral("%1 %2 %3").arg(package->name, version->ver, file->path);
                // This check finds catalogue entries the manifest does not have. The count after
                // the loops finds manifest entries the catalogue lacks.
                QVERIFY2(sources.contains(key), qPrintable(key));
                const QByteArray content = readFile(demoRepoDir() + QLatin1Char('/') + sources.value(key));
                // readFile() gives an empty array for an unreadable file too, so the demo
                // repository must not contain empty files.
                QVERIFY(!content.isEmpty());

                const ServerApi::ReplyOutcome reply =
                    get(ServerApi::withDownloadToken(ServerApi::fileUrl(demo.url, version->id, file->id), downloadToken).toString());
                QCOMPARE(reply.httpStatus, 200);
                // The body has the format of qCompress(): four bytes with the unpacked length,
                // highest byte first, then the zlib data. A content of 300 bytes thus starts with
                // 00 00 01 2C.
                QCOMPARE(qFromBigEndian<quint32>(reply.body.constData()), quint32(content.size()));
                const QByteArray unpacked = qUncompress(reply.body);
                QCOMPARE(unpacked, content);
                // Checksum and size in the catalogue describe the unpacked content and not the
                // compressed body that travels.
                QCOMPARE(QString::fromLatin1(Sha256::hash(unpacked).toHex()), file->sha256);
                QCOMPARE(file->size, content.size());
                ++served;
            }
        }
    }
    QCOMPARE(served, sources.size());
}

void TestVendrelRepo::guardsFileRequests_data()
{
    QTest::addColumn<QString>("path");  // %V a version id, %F a file of it, %G a file of another version
    QTest::addColumn<QString>("query"); // %T the download token
    QTest::addColumn<int>("status");

    QTest::newRow("right download token") << "/pkg/api/get/%V/%F" << "?token=%T" << 200;
    QTest::newRow("no download token") << "/pkg/api/get/%V/%F" << "" << 403;
    QTest::newRow("empty download token") << "/pkg/api/get/%V/%F" << "?token=" << 403;
    QTest::newRow("access password as download token") << "/pkg/api/get/%V/%F" << "?token=" + demoPassword << 403;
    // The token is checked before the ids are looked up, so a request without one gets 403 and
    // cannot learn from a 404 which ids exist.
    QTest::newRow("unknown id still needs the token") << "/pkg/api/get/0/0" << "" << 403;
    QTest::newRow("unknown version") << "/pkg/api/get/0/%F" << "?token=%T" << 404;
    // Both ids exist but do not belong together. The server has to look the file up within the
    // version instead of by its file id alone.
    QTest::newRow("file of another version") << "/pkg/api/get/%V/%G" << "?token=%T" << 404;
    // 9999999999 lies beyond the 2147483647 of a 32-bit int. It has to count as unknown and must
    // not wrap round to some other id.
    QTest::newRow("version id beyond int") << "/pkg/api/get/9999999999/%F" << "?token=%T" << 404;
    QTest::newRow("not a number") << "/pkg/api/get/%V/x" << "?token=%T" << 404;
}

void TestVendrelRepo::guardsFileRequests()
{
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(int, status);

    const PackageList packages = fetchCatalogue(demo.url);
    std::shared_ptr<VerPkgInfo> version, other;
    // The first version with files goes to `version`, and each later one overwrites `other`, which
    // ends up as the last. Two versions with files are enough for the check after the loop.
    for (const auto &package : packages)
        for (const auto &candidate : package->vers)
            if (!candidate->files.empty())
                (version ? other : version) = candidate;
    QVERIFY(version && other);

    path.replace("%V", QString::number(version->id))
        .replace("%F", QString::number(version->files.front()->id))
        .replace("%G", QString::number(other->files.front()->id));
    query.replace("%T", fetchDownloadToken(demo.url));
    QCOMPARE(get(demo.url + path + query).httpStatus, status);
}

void TestVendrelRepo::accessLogNeverShowsCredentials()
{
    // Values of its own, unlike the defaults, so that a match in the log can only come from what
    // this test sent.
    const QString token = QStringLiteral("logtoken1234");
    const QString password = QStringLiteral("feedface0123456789abcdef0123456789abcdef0123456789abcdeffeedface");
    RepoProcess repo;
    QVERIFY(repo.start({QStringLiteral("--token"), token, QStringLiteral("--password"), password, demoRepoDir()}));

    const ServerApi::ReplyOutcome verification = get(ServerApi::verifyUrl(repo.url) + credentialsQuery(token, password));
    QString downloadToken;
    QVERIFY(ServerApi::evaluateVerification(verification, downloadToken).ok);
    const PackageList packages = fetchCatalogue(repo.url, token, password);
    QVERIFY(!packages.empty());
    // Relies on the first version of the demo repository's first package having at least one file,
    // as do the other tests that take front() twice.
    const auto &version = packages.front()->vers.front();
    QCOMPARE(get(ServerApi::withDownloadToken(ServerApi::fileUrl(repo.url, version->id, version->files.front()->id),
                                              downloadToken)
                     .toString())
                 .httpStatus,
             200);
    // A wrong password is also a secret worth keeping out of the log, often being the right one
    // with a typing error. The refusal still has status 200.
    QCOMPARE(get(ServerApi::catalogueUrl(repo.url) + credentialsQuery(token, QStringLiteral("guess"))).httpStatus, 200);

    if (SystemFixtures::runningUnderWine()) {
        // Windows asks a process to stop by closing its windows; Wine without a display cannot
        // create the server's hidden one, so the log is read after ending it outright.
        repo.process.kill();
        QVERIFY(repo.process.waitForFinished(deadlineMs));
    } else {
        // An orderly stop must end with code 0, so the server has to handle the request to
        // terminate itself and not simply die from the signal.
        repo.process.terminate();
        QVERIFY(repo.process.waitForFinished(deadlineMs));
        QCOMPARE(repo.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(repo.process.exitCode(), 0);
    }

    // Read after the process has ended, so the log is complete and the negative checks below cover
    // all of it.
    const QString log = QString::fromUtf8(repo.process.readAllStandardError());
    // The line feed directly after the status and the path directly before it show that the query,
    // which carries the credentials, is left out of the line.
    QVERIFY2(log.contains(QStringLiteral("GET /pkg/api/verify/tokeninfo 200\n")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("GET /pkg/api/allpkginfo 200\n")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("GET /pkg/api/get/%1/%2 200\n").arg(version->id).arg(version->files.front()->id)),
             qPrintable(log));
    QVERIFY(!log.contains(password));
    QVERIFY(!log.contains(token));
    QVERIFY(!log.contains(downloadToken));
    QVERIFY(!log.contains(QStringLiteral("guess")));
}

void TestVendrelRepo::idsStayWhenManifestIsReordered()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("files/a.txt")), "a"));
    const QByteArray a = R"({"name": "a", "versions": [
        {"ver": "1.0", "files": [{"path": "a.txt", "source": "files/a.txt"}, {"path": "b.txt", "source": "files/a.txt"}]},
        {"ver": "2.0", "files": [{"path": "a.txt", "source": "files/a.txt"}]}]})";
    const QByteArray b = R"({"name": "b", "versions": [{"ver": "1.0", "files": [{"path": "a.txt", "source": "files/a.txt"}]}]})";
    // Differs from `a` in three ways at once: versions in another order, a new version 1.5 between
    // them and the files of 1.0 swapped. Ids derived from positions or from a running count would
    // change.
    const QByteArray aReordered = R"({"name": "a", "versions": [
        {"ver": "2.0", "files": [{"path": "a.txt", "source": "files/a.txt"}]},
        {"ver": "1.5", "files": [{"path": "a.txt", "source": "files/a.txt"}]},
        {"ver": "1.0", "files": [{"path": "b.txt", "source": "files/a.txt"}, {"path": "a.txt", "source": "files/a.txt"}]}]})";
    const QByteArray c = R"({"name": "c", "versions": [{"ver": "1.0", "files": [{"path": "c.txt", "source": "files/a.txt"}]}]})";

    // Runs a server on the given packages and collects its ids, packages under their bare name and
    // files under the three-part key. A QVERIFY that fails in here leaves only the lambda, so the
    // size checks after the calls are what stops the test from comparing empty maps.
    const auto serve = [&](const QByteArray &packages, QMap<QString, int> &ids, QMap<QString, int> &versionIds) {
        QVERIFY(writeFile(dir.filePath(QStringLiteral("repo.json")), R"({"packages": [)" + packages + "]}"));
        RepoProcess repo;
        QVERIFY2(repo.start({dir.path()}), repo.process.readAllStandardError().constData());
        const PackageList catalogue = fetchCatalogue(repo.url);
        ids = fileIds(catalogue);
        for (const auto &package : catalogue) {
            ids.insert(package->name, package->id);
            for (const auto &version : package->vers)
                versionIds.insert(package->name + QLatin1Char(' ') + version->ver, version->id);
        }
    };
    QMap<QString, int> before, beforeVersions, after, afterVersions;
    serve(a + "," + b, before, beforeVersions);
    // The second manifest also puts a new package in front and swaps the order of the old ones.
    // The first server ended with the first call, so its port and the manifest file are free
    // again.
    serve(c + "," + b + "," + aReordered, after, afterVersions);
    // Four files, namely two in a 1.0, one in a 2.0 and one in b 1.0, plus two packages make six.
    // The versions are a 1.0, a 2.0 and b 1.0.
    QCOMPARE(before.size(), 6);
    QCOMPARE(beforeVersions.size(), 3);

    // Runs over the old ids only, because the second manifest has additional ones. A key that is
    // missing afterwards gives 0 and so fails against an id that is not 0.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(after.value(it.key()), it.value());
    for (auto it = beforeVersions.cbegin(); it != beforeVersions.cend(); ++it)
        QCOMPARE(afterVersions.value(it.key()), it.value());
}

// Quotes, backslashes, control characters, Chinese and characters beyond 16 bits reach the client
// as the manifest has them, in every text the catalogue carries.
void TestVendrelRepo::catalogueCarriesEveryTextOfTheManifest()
{
    const QString text = QStringLiteral("say \"hi\" \\ C:\\dir\n\ttab \u0001\u001f \u4E2D\u6587 \U0001F600 \u2028 </script>");
    const QString path = QStringLiteral("\u6587\u4EF6/\U0001F600 a'b.txt");
    QJsonObject file{{"path", path}, {"source", "files/a.txt"}, {"name", text + "file"}, {"readme", text + "file readme"}};
    QJsonObject version{{"ver", "1.0"}, {"readme", text + "version"}, {"run", path}, {"files", QJsonArray{file}},
                        {"dependencies", QJsonArray{QJsonObject{{"name", text + "other"}, {"ver", ">1.0"}}}}};
    QJsonObject package{{"name", text}, {"readme", text + "readme"}, {"versions", QJsonArray{version}}};
    QJsonObject other{{"name", text + "other"}, {"versions", QJsonArray{QJsonObject{{"ver", "2.0"}}}}};
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("files/a.txt")), "a"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("repo.json")),
                      QJsonDocument(QJsonObject{{"packages", QJsonArray{package, other}}}).toJson()));
    RepoProcess repo;
    QVERIFY2(repo.start({dir.path()}), repo.process.readAllStandardError().constData());

    const PackageList catalogue = fetchCatalogue(repo.url);
    QCOMPARE(catalogue.size(), size_t(2));
    const auto &served = catalogue.front()->name == text ? catalogue.front() : catalogue.back();
    QCOMPARE(served->name, text);
    QCOMPARE(served->readme, text + "readme");
    QCOMPARE(served->vers.size(), size_t(1));
    const auto &servedVersion = served->vers.front();
    QCOMPARE(servedVersion->readme, text + "version");
    QCOMPARE(servedVersion->run, path);
    QCOMPARE(servedVersion->deps.size(), size_t(1));
    QCOMPARE(servedVersion->deps.front()->name, text + "other");
    QCOMPARE(servedVersion->files.size(), size_t(1));
    QCOMPARE(servedVersion->files.front()->path, path);
    QCOMPARE(servedVersion->files.front()->name, text + "file");
    QCOMPARE(servedVersion->files.front()->readme, text + "file readme");
}

void TestVendrelRepo::answersRangesWithinTheBodyOnly_data()
{
    // %N stands for the body's size in the Range header and the expected Content-Range.
    QTest::addColumn<QByteArray>("range");
    // Two more markers are used: %L is the index of the last byte and %M that of the fourth from
    // the end. For a body of 100 bytes "bytes=-4" is expected to give "bytes 96-99/100".
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange"); // empty: no such header
    QTest::addColumn<int>("first");               // the expected body: `length` bytes from `first`
    QTest::addColumn<int>("length");              // -1: to the end

    QTest::newRow("start") << QByteArray("bytes=0-9") << 206 << QByteArray("bytes 0-9/%N") << 0 << 10;
    QTest::newRow("from an offset to the end") << QByteArray("bytes=5-") << 206 << QByteArray("bytes 5-%L/%N") << 5 << -1;
    QTest::newRow("last bytes") << QByteArray("bytes=-4") << 206 << QByteArray("bytes %M-%L/%N") << -4 << 4;
    QTest::newRow("end beyond the body is cut to it")
        << QByteArray("bytes=0-99999999") << 206 << QByteArray("bytes 0-%L/%N") << 0 << -1;
    QTest::newRow("suffix longer than the body")
        << QByteArray("bytes=-99999999") << 206 << QByteArray("bytes 0-%L/%N") << 0 << -1;
    // Bytes are counted from 0, so the position equal to the size is the first one past the end.
    // Nothing can be sent from there, and the 416 reply tells the real size instead.
    QTest::newRow("start at the end") << QByteArray("bytes=%N-") << 416 << QByteArray("bytes */%N") << 0 << 0;
    QTest::newRow("start far beyond the end")
        << QByteArray("bytes=1000000-1000010") << 416 << QByteArray("bytes */%N") << 0 << 0;
    QTest::newRow("empty suffix") << QByteArray("bytes=-0") << 416 << QByteArray("bytes */%N") << 0 << 0;
    // Answering several ranges would need a multipart body. The whole body with status 200 is a
    // permitted answer, even though the last of these ranges lies outside the body.
    QTest::newRow("several ranges get the whole body")
        << QByteArray("bytes=0-1,4-5,1000000-") << 200 << QByteArray() << 0 << -1;
    QTest::newRow("no range") << QByteArray() << 200 << QByteArray() << 0 << -1;
    // A Range header that cannot be read as a range is ignored, as if it were not there.
    QTest::newRow("end before start") << QByteArray("bytes=5-2") << 200 << QByteArray() << 0 << -1;
    QTest::newRow("not a range") << QByteArray("abc") << 200 << QByteArray() << 0 << -1;
    QTest::newRow("other unit") << QByteArray("items=0-4") << 200 << QByteArray() << 0 << -1;
    // The number has more digits than 64 bits can hold. It counts as unreadable and gives 200,
    // unlike a readable start beyond the end, which gives 416.
    QTest::newRow("start past 64 bits")
        << QByteArray("bytes=99999999999999999999999-") << 200 << QByteArray() << 0 << -1;
    QTest::newRow("end past 64 bits")
        << QByteArray("bytes=0-99999999999999999999999") << 200 << QByteArray() << 0 << -1;
    QTest::newRow("suffix past 64 bits")
        << QByteArray("bytes=-99999999999999999999999") << 200 << QByteArray() << 0 << -1;
    // Many number parsers accept a leading plus sign, so the server has to insist on digits.
    QTest::newRow("sign in a number") << QByteArray("bytes=+1-4") << 200 << QByteArray() << 0 << -1;
}

void TestVendrelRepo::answersRangesWithinTheBodyOnly()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(int, first);
    QFETCH(int, length);

    const QString path = firstFileRequest(demo.url);
    QVERIFY(!path.isEmpty());
    const QByteArray whole = get(demo.url + path).body;
    QVERIFY(whole.size() > 20);
    const QByteArray n = QByteArray::number(whole.size());
    range.replace("%N", n);
    contentRange.replace("%N", n).replace("%L", QByteArray::number(whole.size() - 1)).replace("%M", QByteArray::number(whole.size() - 4));
    if (first < 0)
        first += whole.size();

    QTcpSocket socket;
    QVERIFY(connectRaw(socket, demo.url));
    socket.write(rawGet(path, (range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n") + "Connection: close\r\n"));
    QByteArray buffer;
    const RawReply reply = readReply(socket, buffer);
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.headers.value("content-range"), contentRange);
    QCOMPARE(reply.body, status == 416 ? QByteArray() : whole.mid(first, length));
    // Nothing follows the announced body: the connection ends with it.
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(deadlineMs));
    buffer += socket.readAll();
    QCOMPARE(buffer, QByteArray());

    // The catalogue ignores ranges.
    QTcpSocket catalogueSocket;
    QVERIFY(connectRaw(catalogueSocket, demo.url));
    catalogueSocket.write(rawGet(ServerApi::catalogueUrl(QString()) + credentialsQuery(demoToken, demoPassword),
                                 (range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n")));
    QByteArray catalogueBuffer;
    const RawReply catalogue = readReply(catalogueSocket, catalogueBuffer);
    QVERIFY(catalogue.complete);
    QCOMPARE(catalogue.status, 200);
    QVERIFY(catalogue.body.startsWith(R"({"code":0,"data":[)"));
    QVERIFY(catalogue.body.endsWith("]}"));
}

void TestVendrelRepo::honoursARangeOnlyForTheBodyItNames_data()
{
    // %E stands for the body's entity tag as the server gave it.
    QTest::addColumn<QByteArray>("ifRange");
    QTest::addColumn<int>("status");
    QTest::newRow("the body's own tag") << QByteArray("%E") << 206;
    QTest::newRow("the body's own tag among spaces") << QByteArray("  %E ") << 206;
    QTest::newRow("another body's tag") << QByteArray("\"0123456789abcdef\"") << 200;
    QTest::newRow("the body's tag as a weak one") << QByteArray("W/%E") << 200;
    // File bodies carry no modification time, so no date names them.
    QTest::newRow("a date") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << 200;
}

void TestVendrelRepo::honoursARangeOnlyForTheBodyItNames()
{
    QFETCH(QByteArray, ifRange);
    QFETCH(int, status);

    const QString path = firstFileRequest(demo.url);
    QVERIFY(!path.isEmpty());
    QTcpSocket first;
    QVERIFY(connectRaw(first, demo.url));
    first.write(rawGet(path, "Connection: close\r\n"));
    QByteArray firstBuffer;
    const RawReply whole = readReply(first, firstBuffer);
    QVERIFY(whole.complete);
    const QByteArray etag = whole.headers.value("etag");
    // Strong, and the body's own: the same on every instance serving the repository.
    QVERIFY2(etag.startsWith('"') && etag.endsWith('"') && etag.size() > 2, etag.constData());
    QCOMPARE(etag, QByteArray('"' + QCryptographicHash::hash(whole.body, QCryptographicHash::Sha256).toHex() + '"'));

    QTcpSocket socket;
    QVERIFY(connectRaw(socket, demo.url));
    socket.write(rawGet(path, "Range: bytes=5-\r\nIf-Range: " + ifRange.replace("%E", etag) + "\r\nConnection: close\r\n"));
    QByteArray buffer;
    const RawReply reply = readReply(socket, buffer);
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.headers.value("etag"), etag);
    QCOMPARE(reply.body, status == 206 ? whole.body.mid(5) : whole.body);
}

// More clients than the server ever had workers sit on their connections, idle between requests or
// before their first one; a new client is answered meanwhile, and every one of them still finds its
// own connection open and answered afterwards. A server that gives each connection a worker until it
// leaves serves the new client only once idle clients have been dropped for their time-outs, and
// then those clients find their connections closed.
void TestVendrelRepo::answersNewClientsBesideIdleConnections_data()
{
    QTest::addColumn<bool>("askedBefore");
    QTest::newRow("kept alive after a request") << true;
    QTest::newRow("open before a first request") << false;
}

void TestVendrelRepo::answersNewClientsBesideIdleConnections()
{
    QFETCH(bool, askedBefore);
    constexpr int idleClients = 100;
    const QUrl url = firstFileUrl(demo.url);
    QVERIFY(url.isValid());
    const QByteArray request = rawGet(url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority));

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    std::vector<QByteArray> buffers(idleClients);
    for (int i = 0; i < idleClients; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        QVERIFY(connectRaw(*idle.back(), demo.url));
        if (askedBefore)
            idle.back()->write(request);
    }
    // The first idle client not answered on its own connection, or an empty text.
    const auto unanswered = [&] {
        for (int i = 0; i < idleClients; ++i) {
            const RawReply reply = readReply(*idle[size_t(i)], buffers[size_t(i)]);
            if (!reply.complete || reply.status != 200)
                return QStringLiteral("idle client %1: status %2").arg(i + 1).arg(reply.status);
        }
        return QString();
    };
    if (askedBefore) {
        const QString failure = unanswered();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(reply->isFinished() || finished.wait(deadlineMs));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(!qUncompress(reply->readAll()).isEmpty());

    for (auto &socket : idle)
        socket->write(request);
    const QString failure = unanswered();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestVendrelRepo::keepsConnectionForManyRequests()
{
    const QString path = firstFileRequest(demo.url);
    QVERIFY(!path.isEmpty());

    QTcpSocket socket;
    QVERIFY(connectRaw(socket, demo.url));
    QByteArray buffer;
    for (int i = 0; i < 50; ++i) {
        socket.write(rawGet(path));
        const RawReply reply = readReply(socket, buffer);
        QVERIFY2(reply.complete, qPrintable(QStringLiteral("request %1 on the connection got no reply").arg(i + 1)));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.headers.value("connection") != "close");
    }
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
}

void TestVendrelRepo::sendsCatalogueCompressedOnlyWhenAccepted()
{
    // The three kinds of request run on one connection, and the plain reply is the measure for the
    // others.
    const QString path = ServerApi::catalogueUrl(QString()) + credentialsQuery(demoToken, demoPassword);
    QTcpSocket socket;
    QVERIFY(connectRaw(socket, demo.url));
    QByteArray buffer;
    socket.write(rawGet(path));
    const RawReply plain = readReply(socket, buffer);
    QVERIFY(plain.complete);
    QVERIFY(!plain.headers.contains("content-encoding"));
    QVERIFY(QJsonDocument::fromJson(plain.body).isObject());

    // The second value prefers deflate and gives gzip a lower weight. The server answers with gzip
    // all the same, so it must read the list and the weight instead of comparing the whole header
    // with "gzip".
    for (const QByteArray &accepted : {QByteArray("gzip"), QByteArray("deflate, gzip;q=0.5")}) {
        socket.write(rawGet(path, "Accept-Encoding: " + accepted + "\r\n"));
        const RawReply gzipped = readReply(socket, buffer);
        QVERIFY(gzipped.complete);
        QCOMPARE(gzipped.headers.value("content-encoding"), QByteArray("gzip"));
        QVERIFY(gzipped.body.size() < plain.body.size());
        // 1F 8B are the two bytes every gzip stream starts with, so the body is really packed and
        // not just labelled so.
        QVERIFY(gzipped.body.startsWith("\x1f\x8b"));
    }
    // A weight of 0 means that the encoding is not acceptable, so finding the word gzip in the
    // header is not enough.
    socket.write(rawGet(path, "Accept-Encoding: gzip;q=0\r\n"));
    QCOMPARE(readReply(socket, buffer).body, plain.body);
}

void TestVendrelRepo::revalidatesCatalogueByItsETag_data()
{
    QTest::addColumn<QByteArray>("acceptEncoding");
    QTest::addColumn<QByteArray>("ifNoneMatch"); // %E the plain reply's tag, %G the gzip reply's tag
    QTest::addColumn<bool>("rightCredentials");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("etag"); // expected ETag header; empty: none

    QTest::newRow("no validator") << QByteArray() << QByteArray() << true << 200 << QByteArray("%E");
    QTest::newRow("its own tag") << QByteArray() << QByteArray("%E") << true << 304 << QByteArray("%E");
    // If-None-Match compares weakly, so the W/ prefix is ignored for the match. The reply still
    // carries the strong tag.
    QTest::newRow("weak form of its tag") << QByteArray() << QByteArray("W/%E") << true << 304 << QByteArray("%E");
    QTest::newRow("tag among others") << QByteArray() << QByteArray("\"old\", %E") << true << 304 << QByteArray("%E");
    QTest::newRow("any tag") << QByteArray() << QByteArray("*") << true << 304 << QByteArray("%E");
    QTest::newRow("an older tag") << QByteArray() << QByteArray("\"0123\"") << true << 200 << QByteArray("%E");
    // Plain and packed replies have different bytes and therefore different tags. A tag counts
    // only for the encoding this request would get; otherwise a client could be told that bytes it
    // does not hold are unchanged.
    QTest::newRow("gzip tag, plain reply asked for") << QByteArray() << QByteArray("%G") << true << 200 << QByteArray("%E");
    QTest::newRow("gzip tag, gzip asked for") << QByteArray("gzip") << QByteArray("%G") << true << 304 << QByteArray("%G");
    QTest::newRow("plain tag, gzip asked for") << QByteArray("gzip") << QByteArray("%E") << true << 200 << QByteArray("%G");
    // The credentials come first: a caller without them gets the usual refusal, not a 304 that
    // confirms its tag, and the refusal carries no tag of its own.
    QTest::newRow("its tag, wrong credentials") << QByteArray() << QByteArray("%E") << false << 200 << QByteArray();
}

void TestVendrelRepo::revalidatesCatalogueByItsETag()
{
    QFETCH(QByteArray, acceptEncoding);
    QFETCH(QByteArray, ifNoneMatch);
    QFETCH(bool, rightCredentials);
    QFETCH(int, status);
    QFETCH(QByteArray, etag);

    const QString path = ServerApi::catalogueUrl(QString()) + credentialsQuery(demoToken, demoPassword);
    const RawReply plain = rawRequest(demo.url, path);
    QVERIFY(plain.complete);
    // The tag names exactly the bytes: the SHA-256 of the reply, so every instance gives the same one.
    const QByteArray plainTag = '"' + Sha256::hash(plain.body).toHex() + '"';
    QCOMPARE(plain.headers.value("etag"), plainTag);
    const QByteArray gzipTag = rawRequest(demo.url, path, "Accept-Encoding: gzip\r\n").headers.value("etag");
    QVERIFY(!gzipTag.isEmpty() && gzipTag != plainTag);

    // Neither tag is known before the server has been asked, so the table holds markers that are
    // filled in here.
    ifNoneMatch.replace("%E", plainTag).replace("%G", gzipTag);
    etag.replace("%E", plainTag).replace("%G", gzipTag);
    QByteArray headers;
    if (!acceptEncoding.isEmpty())
        headers += "Accept-Encoding: " + acceptEncoding + "\r\n";
    if (!ifNoneMatch.isEmpty())
        headers += "If-None-Match: " + ifNoneMatch + "\r\n";
    const QString query = rightCredentials ? path : ServerApi::catalogueUrl(QString()) + credentialsQuery(demoToken, QStringLiteral("guess"));
    const RawReply reply = rawRequest(demo.url, query, headers);
    // On a 304 this also shows that no body length is announced, since readReply() would wait for
    // those bytes and come back incomplete.
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.headers.value("etag"), etag);
    if (status == 304) {
        QCOMPARE(reply.body, QByteArray());
        QCOMPARE(reply.headers.value("cache-control"), QByteArray("private, no-cache"));
    } else if (!rightCredentials) {
        QCOMPARE(reply.body, QByteArray(R"({"code":1,"data":[]})"));
    } else {
        // The refusal has just 20 bytes, so a body over 100 bytes tells the catalogue from it.
        QVERIFY(reply.body.size() > 100);
    }
}

void TestVendrelRepo::letsSharedCachesKeepOnlyFileBodies_data()
{
    QTest::addColumn<QString>("request"); // %C catalogue, %V verification, %F a file with the token, %X without
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("cacheControl");

    // "private" keeps the catalogue out of shared caches, and "no-cache" lets the client store it
    // but makes it ask again each time, which the tag then answers cheaply.
    QTest::newRow("catalogue") << "%C" << 200 << QByteArray("private, no-cache");
    // The refusal has status 200 like the catalogue itself, so a cache could take it for a good
    // reply. It therefore needs the explicit "no-store".
    QTest::newRow("catalogue refused") << "%Cx" << 200 << QByteArray("no-store");
    QTest::newRow("verification") << "%V" << 200 << QByteArray("no-store");
    // 31536000 seconds are 365 days of 86400 seconds.
    QTest::newRow("file body") << "%F" << 200 << QByteArray("public, max-age=31536000, immutable");
    QTest::newRow("file refused") << "%X" << 403 << QByteArray("no-store");
    QTest::newRow("unknown file") << "/pkg/api/get/0/0?token=%T" << 404 << QByteArray("no-store");
}

void TestVendrelRepo::letsSharedCachesKeepOnlyFileBodies()
{
    QFETCH(QString, request);
    QFETCH(int, status);
    QFETCH(QByteArray, cacheControl);

    const QString downloadToken = fetchDownloadToken(demo.url);
    const QString file = QUrl(firstFileUrl(demo.url, fetchCatalogue(demo.url), downloadToken))
                             .toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    QVERIFY(!file.isEmpty());
    // "%Cx" has to be replaced before "%C", or the refused request would become the valid address
    // with an x behind it. "%X" is the file's address cut off before its query, that is, without
    // the token.
    request.replace("%Cx", ServerApi::catalogueUrl(QString()) + credentialsQuery(demoToken, QStringLiteral("guess")))
        .replace("%C", ServerApi::catalogueUrl(QString()) + credentialsQuery(demoToken, demoPassword))
        .replace("%V", ServerApi::verifyUrl(QString()) + credentialsQuery(demoToken, demoPassword))
        .replace("%F", file)
        .replace("%X", file.left(file.indexOf(QLatin1Char('?'))))
        .replace("%T", downloadToken);
    const RawReply reply = rawRequest(demo.url, request);
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.headers.value("cache-control"), cacheControl);
}

void TestVendrelRepo::acceptsDownloadTokensOfEveryInstanceWithTheSecret_data()
{
    // Two more kinds exist: %F is a token with its last digit altered, %M one whose expiry was
    // changed after signing. The digits after the letter are the expiry time.
    QTest::addColumn<QString>("token"); // %A issued by instance A; %S made with the shared secret, %O with another
    QTest::addColumn<QString>("instance"); // A, B (same secret as A) or C (another secret)
    QTest::addColumn<int>("status");

    // Taken when the table is built, before the servers of the rows start. The hour of reserve
    // keeps these tokens valid until the last row has run.
    const qint64 future = QDateTime::currentSecsSinceEpoch() + 3600;
    const qint64 past = QDateTime::currentSecsSinceEpoch() - 5;
    QTest::newRow("issued by A, to A") << "%A" << "A" << 200;
    QTest::newRow("issued by A, to B") << "%A" << "B" << 200;
    QTest::newRow("issued by A, to an instance with another secret") << "%A" << "C" << 403;
    QTest::newRow("made with the secret") << "%S" + QString::number(future) << "B" << 200;
    QTest::newRow("expired") << "%S" + QString::number(past) << "A" << 403;
    QTest::newRow("forged signature") << "%F" + QString::number(future) << "A" << 403;
    QTest::newRow("expiry moved after signing") << "%M" + QString::number(future) << "B" << 403;
    QTest::newRow("made with another secret") << "%O" + QString::number(future) << "A" << 403;
    // The counterpart to the row before: the same kind of token is good where its secret is known,
    // so the refusal there is due to the secret and not to the token's form.
    QTest::newRow("made with another secret, to its instance") << "%O" + QString::number(future) << "C" << 200;
    QTest::newRow("not a token") << "0123456789abcdef0123456789abcdef" << "B" << 403;
    QTest::newRow("empty") << "" << "A" << 403;
}

void TestVendrelRepo::acceptsDownloadTokensOfEveryInstanceWithTheSecret()
{
    QFETCH(QString, token);
    QFETCH(QString, instance);
    QFETCH(int, status);

    QTemporaryDir dir;
    const QByteArray shared = "shared-secret-of-the-fleet-0123456789";
    const QByteArray other = "another-secret-of-another-fleet-98765";
    const QString sharedFile = writeSecret(dir, QStringLiteral("shared"), shared);
    const QString otherFile = writeSecret(dir, QStringLiteral("other"), other);
    // Three servers are started for each row. A and B share nothing but the secret, so a token
    // accepted by both cannot depend on anything kept in one process.
    std::map<QString, std::unique_ptr<RepoProcess>> instances;
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
        instances[name] = std::make_unique<RepoProcess>();
        QVERIFY(instances[name]->start({QStringLiteral("--secret"), name == QLatin1String("C") ? otherFile : sharedFile,
                                        demoRepoDir()}));
    }

    if (token == QLatin1String("%A")) {
        token = fetchDownloadToken(instances["A"]->url);
    } else if (token.startsWith(QLatin1Char('%'))) {
        // For "%S1700000000" the kind is S and the expiry 1700000000. Kinds S, F and M are signed
        // with the shared secret, and F and M are altered afterwards.
        const QChar kind = token.at(1);
        const qint64 expiry = token.mid(2).toLongLong();
        token = makeDownloadToken(kind == QLatin1Char('O') ? other : shared, expiry);
        // Swaps the last hex digit for one that is sure to differ: 0 becomes 1, and anything else
        // becomes 0.
        if (kind == QLatin1Char('F'))
            token[token.size() - 1] = token.endsWith(QLatin1Char('0')) ? QLatin1Char('1') : QLatin1Char('0');
        // Replaces everything before the first dot. The token now claims 1000 seconds more than
        // its signature covers, so a server that trusted the expiry by itself would accept it.
        if (kind == QLatin1Char('M'))
            token.replace(0, token.indexOf(QLatin1Char('.')), QString::number(expiry + 1000));
    }
    const QString url = instances[instance]->url;
    // Catalogue and file come from the same instance, so the ids are right and the status depends
    // on the token alone.
    QCOMPARE(get(firstFileUrl(url, fetchCatalogue(url), token)).httpStatus, status);
}

void TestVendrelRepo::redirectsFilesToSignedExpiringLinks_data()
{
    QTest::addColumn<QString>("filesUrl");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("prefix");

    // The slash at the end of the option must not show up twice in the link, hence the prefix
    // without it. The port belongs to the origin and has to survive.
    QTest::newRow("another server") << "https://cdn.example:8443/vendor/files/" << "https://cdn.example:8443"
                                    << "/vendor/files";
    // With only a path the Location header is relative to the server that was asked, which suits a
    // web server in front of this one. The expected origin is then empty.
    QTest::newRow("a path of the server asked") << "/files" << "" << "/files";
}

void TestVendrelRepo::redirectsFilesToSignedExpiringLinks()
{
    QFETCH(QString, filesUrl);
    QFETCH(QString, origin);
    QFETCH(QString, prefix);

    QTemporaryDir dir;
    const QByteArray secret = "secret-for-the-file-links-0123456789";
    RepoProcess repo;
    QVERIFY(repo.start({QStringLiteral("--secret"), writeSecret(dir, QStringLiteral("secret"), secret),
                        QStringLiteral("--files-url"), filesUrl,
                        QStringLiteral("--link-lifetime"), QStringLiteral("120"), demoRepoDir()}));
    const QString downloadToken = fetchDownloadToken(repo.url);
    QVERIFY(!downloadToken.isEmpty());
    std::shared_ptr<VerPkgFile> file;
    const QString path = QUrl(firstFileUrl(repo.url, fetchCatalogue(repo.url), downloadToken, &file))
                             .toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    // Set by firstFileUrl() only when it found a file, so this check also covers an unreadable or
    // empty catalogue.
    QVERIFY(file);

    // The server reads the clock somewhere between the two readings. With 1000 before and 1001
    // after, a lifetime of 120 allows an expiry of 1120 or 1121, so a change of the second during
    // the request does no harm.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // Sent over a raw socket so that the 302 itself is seen and nobody tries to follow the link to
    // the file server.
    const RawReply reply = rawRequest(repo.url, path);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QVERIFY(reply.complete);
    QCOMPARE(reply.status, 302);
    // The link expires, so a cache that kept the redirect could hand out a dead one.
    QCOMPARE(reply.headers.value("cache-control"), QByteArray("no-store"));
    const QUrl location(QString::fromLatin1(reply.headers.value("location")));
    // The file server needs the signature only. Passing the download token on would put it in that
    // server's logs.
    QVERIFY2(!reply.headers.value("location").contains(downloadToken.toLatin1()), reply.headers.value("location").constData());

    // Addressed by content: the catalogue's checksum of the file names it.
    const QString expectedPath = QStringLiteral("%1/%2/%3").arg(prefix, file->sha256.left(2), file->sha256);
    QCOMPARE(location.toString(QUrl::RemoveQuery), origin + expectedPath);
    const QUrlQuery query(location);
    const qint64 expires = query.queryItemValue(QStringLiteral("expires")).toLongLong();
    QVERIFY2(expires >= before + 120 && expires <= after + 120, qPrintable(location.toString()));
    // Recomputed from the expected path and the expiry found in the link. It matches only if the
    // server signs the path including the prefix but without the origin, as nginx sees it.
    QCOMPARE(query.queryItemValue(QStringLiteral("md5")).toLatin1(),
             nginxLinkSignature(expectedPath.toLatin1(), expires, secret));

    // Without a download token there is no link.
    QCOMPARE(rawRequest(repo.url, path.left(path.indexOf(QLatin1Char('?')))).status, 403);
}

void TestVendrelRepo::publishesEveryFileBodyByContent()
{
    QTemporaryDir dir;
    const QString outDir = dir.filePath(QStringLiteral("tree"));
    RepoProcess publish;
    QVERIFY(publish.runToEnd({QStringLiteral("publish"), demoRepoDir(), outDir}));
    QCOMPARE(publish.process.exitCode(), 0);

    const QString downloadToken = fetchDownloadToken(demo.url);
    const PackageList packages = fetchCatalogue(demo.url);
    // A set, because files with equal content share one checksum and therefore one file in the
    // tree. Its size can be smaller than the number of files in the catalogue.
    QSet<QString> expected;
    for (const auto &package : packages)
        for (const auto &version : package->vers)
            for (const auto &file : version->files) {
                // The first two digits of the checksum name a subfolder, so a checksum beginning
                // "ab12" lies at "ab/ab12...". The redirect test expects the same layout in its
                // links.
                const QString relative = file->sha256.left(2) + QLatin1Char('/') + file->sha256;
                expected.insert(relative);
                const QByteArray body = readFile(outDir + QLatin1Char('/') + relative);
                // The same bytes the server sends itself, so either way the client sees one body.
                const ServerApi::ReplyOutcome served = get(
                    ServerApi::withDownloadToken(ServerApi::fileUrl(demo.url, version->id, file->id), downloadToken).toString());
                QCOMPARE(body, served.body);
                QCOMPARE(QString::fromLatin1(Sha256::hash(qUncompress(body)).toHex()), file->sha256);
                // A web server usually runs as another user.
                QVERIFY(QFileInfo(outDir + QLatin1Char('/') + relative).permissions() & QFileDevice::ReadOther);
            }
    // The loop above showed that nothing is missing. Listing the tree also finds files that do not
    // belong there, such as temporary ones left behind.
    QStringList found;
    QDirIterator it(outDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(outDir).relativeFilePath(it.next());
    QCOMPARE(QSet<QString>(found.begin(), found.end()), expected);
    // Counts distinct bodies and not catalogue entries, in line with the set.
    QVERIFY2(publish.out.contains(QStringLiteral("published %1 files").arg(expected.size()).toUtf8()), publish.out.constData());

    // Publishing again rewrites nothing.
    RepoProcess again;
    QVERIFY(again.runToEnd({QStringLiteral("publish"), demoRepoDir(), outDir}));
    QCOMPARE(again.process.exitCode(), 0);
    // The number of files already in place has to equal the full set, so the second run has looked
    // at each of them.
    QVERIFY2(again.out.contains(QStringLiteral(": 0 written, %1 already in place").arg(expected.size()).toUtf8()),
             again.out.constData());
}

// Links already in the output tree are never followed: neither the folder nor the file they lead
// to outside changes (content or mode), and real folders and files take their places.
void TestVendrelRepo::publishNeverFollowsLinksInItsTree()
{
#ifdef Q_OS_WIN
    QSKIP("Links in a folder are made by an administrator on Windows; shown on Linux");
#else
    QTemporaryDir dir;
    const QString outDir = dir.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(outDir));
    QStringList digests;
    for (const auto &package : fetchCatalogue(demo.url))
        for (const auto &version : package->vers)
            for (const auto &file : version->files)
                if (!digests.contains(file->sha256))
                    digests << file->sha256;
    QVERIFY(digests.size() >= 3);

    // A folder of the tree that is a link to a private folder elsewhere.
    const QString privateFolder = dir.filePath(QStringLiteral("private"));
    QVERIFY(QDir().mkpath(privateFolder));
    QVERIFY(QFile::setPermissions(privateFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QFile::link(privateFolder, outDir + QLatin1Char('/') + digests[0].left(2)));
    // A body that is a link to a private file elsewhere, and one whose link leads nowhere.
    const QString privateFile = dir.filePath(QStringLiteral("secret.txt"));
    QVERIFY(writeFile(privateFile, "private"));
    QVERIFY(QFile::setPermissions(privateFile, QFile::ReadOwner | QFile::WriteOwner));
    const QString nowhere = dir.filePath(QStringLiteral("nowhere"));
    const QStringList linked = {digests[1], digests[2]};
    for (int i = 0; i < linked.size(); ++i) {
        if (linked[i].left(2) == digests[0].left(2))
            continue;
        QVERIFY(QDir().mkpath(outDir + QLatin1Char('/') + linked[i].left(2)));
        QVERIFY(QFile::link(i == 0 ? privateFile : nowhere, outDir + QLatin1Char('/') + linked[i].left(2) + QLatin1Char('/') + linked[i]));
    }

    RepoProcess publish;
    QVERIFY(publish.runToEnd({QStringLiteral("publish"), demoRepoDir(), outDir}));
    QCOMPARE(publish.process.exitCode(), 0);

    QCOMPARE(QDir(privateFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(QFileInfo(privateFolder).permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup),
             QFileDevice::Permissions());
    QCOMPARE(readFile(privateFile), QByteArray("private"));
    QCOMPARE(QFileInfo(privateFile).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
    QVERIFY(!QFileInfo::exists(nowhere));
    for (const QString &digest : qAsConst(digests)) {
        const QString body = outDir + QLatin1Char('/') + digest.left(2) + QLatin1Char('/') + digest;
        QVERIFY2(!QFileInfo(body).isSymLink() && QFileInfo(body).isFile(), qPrintable(body));
        QVERIFY2(!QFileInfo(QFileInfo(body).absolutePath()).isSymLink(), qPrintable(body));
        QCOMPARE(QString::fromLatin1(Sha256::hash(qUncompress(readFile(body))).toHex()), digest);
    }
#endif
}

void TestVendrelRepo::publishRefusesWhatItCannotWrite()
{
    QTemporaryDir dir;
    // A file where the tree's folder belongs.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("tree")), "in the way"));
    RepoProcess publish;
    QVERIFY(publish.runToEnd({QStringLiteral("publish"), demoRepoDir(), dir.filePath(QStringLiteral("tree"))}));
    // The same code as for a port that is taken: the arguments and the manifest were fine, but the
    // program could not do its work.
    QCOMPARE(publish.process.exitCode(), 3);
    const QString errors = QString::fromUtf8(publish.process.readAllStandardError());
    QVERIFY2(errors.contains(dir.filePath(QStringLiteral("tree"))), qPrintable(errors));
    // The file in the way must be reported and left untouched, not removed to make room for the
    // folder.
    QCOMPARE(readFile(dir.filePath(QStringLiteral("tree"))), QByteArray("in the way"));

    RepoProcess broken;
    // The repository is broken while the output folder could be created, so only the order of the
    // steps explains the last check: the manifest is read before anything is written.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("repo/repo.json")), "{"));
    QVERIFY(broken.runToEnd({QStringLiteral("publish"), dir.filePath(QStringLiteral("repo")), dir.filePath(QStringLiteral("out"))}));
    QCOMPARE(broken.process.exitCode(), 2);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("out"))));
}

// Clients that send their request head a byte a second, or that never stop sending header lines:
// each is let go within the head's deadline (answered 431 or closed), the server's memory stays
// bounded, and a request sent meanwhile is answered.
void TestVendrelRepo::cutsSlowAndHugeRequestHeads_data()
{
    QTest::addColumn<bool>("trickle");
    QTest::addColumn<int>("clients");
    QTest::addColumn<QByteArray>("start"); // then a byte a second, or lines without end
    QTest::addColumn<QByteArray>("refusal"); // the status line a flooding client may get before the close
    const QByteArray get = "GET /pkg/api/allpkginfo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    QTest::newRow("a worker's worth of heads trickling a byte a second") << true << 64 << get << QByteArray();
    QTest::newRow("heads that never end") << false << 4 << get << QByteArray("HTTP/1.1 431 ");
    // A request's body would be read into memory by the library before it finds no route for it;
    // one without a length, until the connection ends. vendrel-repo takes none.
    QTest::newRow("a POST body of a declared length")
        << false << 4 << QByteArray("POST /pkg/api/allpkginfo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 268435456\r\n\r\n")
        << QByteArray("HTTP/1.1 405 ");
    QTest::newRow("a POST followed by data without a length")
        << false << 4 << QByteArray("POST /pkg/api/allpkginfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        << QByteArray("HTTP/1.1 405 ");
    QTest::newRow("a GET announcing a body of a declared length")
        << false << 4 << QByteArray("GET /pkg/api/allpkginfo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 268435456\r\n\r\n")
        << QByteArray("HTTP/1.1 413 ");
    QTest::newRow("a GET announcing a chunked body")
        << false << 4 << QByteArray("GET /pkg/api/allpkginfo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n")
        << QByteArray("HTTP/1.1 413 ");
}

void TestVendrelRepo::cutsSlowAndHugeRequestHeads()
{
    QFETCH(bool, trickle);
    QFETCH(int, clients);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, refusal);
    if (!trickle && SystemFixtures::runningUnderWine())
        QSKIP("Under Wine a client that floods a connection the server has closed does not always see the close "
              "(two loaded runs of three); the server's cut is shown on Linux");

    const QUrl url = firstFileUrl(demo.url);
    QVERIFY(url.isValid());
    const qint64 before = residentKiB(demo.process.processId());

    const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
    constexpr qint64 sendAtMost = 256 * 1024 * 1024;
    std::vector<std::unique_ptr<QTcpSocket>> hostile;
    std::vector<qint64> sent(static_cast<size_t>(clients), 0);
    for (int i = 0; i < clients; ++i) {
        hostile.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket *socket = hostile.back().get();
        QVERIFY(connectRaw(*socket, demo.url));
        socket->write(start);
        if (!trickle) {
            // Keeps a few lines queued while the server takes them, until it stops taking them.
            const auto more = [socket, &line, &sent, i] {
                while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 64 * line.size()
                       && sent[size_t(i)] < sendAtMost) {
                    socket->write(line);
                    sent[size_t(i)] += line.size();
                }
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
        }
    }
    QTimer drip;
    drip.setInterval(1000);
    connect(&drip, &QTimer::timeout, this, [&hostile] {
        for (auto &socket : hostile) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write("X");
        }
    });
    if (trickle)
        drip.start();

    // Each hostile head holds its worker for the head's deadline (10 s) at most; one that was held
    // for as long as it keeps sending would miss this by far.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(reply->isFinished() || finished.wait(25000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(!qUncompress(reply->readAll()).isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(hostile.begin(), hostile.end(),
                                         [](const auto &socket) { return socket->state() == QAbstractSocket::UnconnectedState; }),
                             25000);
    for (int i = 0; i < clients; ++i) {
        const QByteArray answer = hostile[size_t(i)]->readAll();
        // A head cut for its size or its body may be answered before the connection closes; one cut
        // for its time is only closed. Nothing is ever served to any.
        QVERIFY2(answer.isEmpty() || (!trickle && answer.startsWith(refusal)), answer.left(80).constData());
        if (!trickle)
            QVERIFY2(sent[size_t(i)] < 64 * 1024 * 1024, qPrintable(QString::number(sent[size_t(i)])));
    }
    const qint64 after = residentKiB(demo.process.processId());
    QVERIFY2(before == 0 || after - before < 64 * 1024, qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(after)));
}

// Creates a QCoreApplication, which has the event loop that network and timers need but requires
// no display. The include after it is needed because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestVendrelRepo)
#include "tst_vendrelrepo.moc"
