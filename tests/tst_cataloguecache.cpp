// The catalogue fetched only when it changed: the cache file in the base directory, the validators
// sent, and a 304 taken exactly as if the kept body had arrived. Against a real server on 127.0.0.1.
#include "platform/sha256.h"
#include "server/cataloguecache.h"
#include "server/fetchlistmanager.h"
#include "server/protocol.h"
#include "support/testnetwork.h"
#include "support/httptestserver.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

const QString cataloguePath = QLatin1String(Protocol::cataloguePath);
const QByteArray lastModified = "Wed, 16 Dec 2026 10:00:00 GMT";

QByteArray catalogue(const QStringList &names)
{
    QByteArrayList elements;
    for (const QString &name : names)
        elements << QStringLiteral(R"({"id":"1","name":"%1","readme":"r","ver":[{"ver":"1.0","run":"a.exe","id":"%2",)"
                                   R"("readme":"","files":[],"deps":[]}]})")
                        .arg(name)
                        .arg(elements.size() + 2)
                        .toUtf8();
    return "{\"code\":0,\"data\":[" + elements.join(',') + "]}";
}

QStringList namesOf(const PackageList &packages)
{
    QStringList names;
    for (const auto &p : packages)
        names << p->name;
    return names;
}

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

// A catalogue server with the validators of one kind, or none. Its catalogue can change.
struct CatalogueServer {
    HttpTestServer http;
    QString validators; // "etag", "last-modified", "both", "none", or "etag, always 200"
    bool deflate = false; // send the catalogue deflate-coded, as a compressing server would
    // Read by the handler in the server thread without a lock, so a test may change it only
    // between fetches, when no request is being answered.
    QStringList names{QStringLiteral("A"), QStringLiteral("B")};
    std::function<void()> beforeNotModified; // runs in the server thread before a 304 is sent
    // Atomic because the server thread writes it and the test thread reads it.
    std::atomic<int> lastStatus{0};

    // Computed from the current names on each call, so adding a name changes the tag by itself.
    // The hash covers the plain JSON, so switching deflate on leaves the tag as it was.
    QByteArray etag() const { return '"' + QCryptographicHash::hash(catalogue(names), QCryptographicHash::Sha256).toHex() + '"'; }

    // Registers one handler that reads the members afresh on each request, which lets a test
    // change names or validators after calling this. The handler keeps a pointer to this object,
    // so the object must stay in place while the server runs.
    void serve()
    {
        http.on(cataloguePath, [this](const HttpTestServer::Request &request) {
            HttpTestServer::Reply reply;
            reply.contentType = QStringLiteral("application/json");
            const bool tags = validators.contains(QLatin1String("etag")) || validators == QLatin1String("both");
            const bool dates = validators == QLatin1String("last-modified") || validators == QLatin1String("both");
            if (tags)
                reply.headers << qMakePair(QByteArray("ETag"), etag());
            if (dates)
                reply.headers << qMakePair(QByteArray("Last-Modified"), lastModified);
            // For "etag, always 200" this is false: the tag is still sent, but a matching
            // If-None-Match is ignored and the full body goes out.
            const bool honours = !validators.endsWith(QLatin1String("always 200"));
            // With both validators only the tag decides, as HTTP gives If-None-Match precedence
            // over If-Modified-Since; that is why dateMatches demands !tags.
            const bool tagMatches = tags && request.headers.value("if-none-match") == etag();
            // Only the catalogue ["A", "B"] was current at that date.
            const bool dateMatches = dates && !tags && request.headers.value("if-modified-since") == lastModified &&
                                     names == QStringList{QStringLiteral("A"), QStringLiteral("B")};
            if (honours && (tagMatches || dateMatches)) {
                if (beforeNotModified)
                    beforeNotModified();
                reply.status = 304;
                lastStatus = 304;
                return reply;
            }
            lastStatus = 200;
            reply.body = catalogue(names);
            if (deflate) {
                // qCompress's zlib stream after its 4-byte length prefix is exactly the "deflate" coding.
                reply.body = qCompress(reply.body).mid(4);
                reply.contentEncoding = "deflate";
                // The server library gzips JSON on its own for clients that accept it; not twice.
                reply.contentType = QStringLiteral("application/octet-stream");
            }
            return reply;
        });
    }
};

struct Fetch {
    QStringList names;
    QString error;
    bool ok = false;
};

Fetch fetch(const QString &cacheFile, const QUrl &url)
{
    FetchListManager manager(testNetwork());
    manager.setCacheFile(cacheFile);
    QSignalSpy finished(&manager, &FetchListManager::finished);
    QSignalSpy errors(&manager, &FetchListManager::reportError);
    manager.request(url);
    Fetch result;
    if (!finished.wait(10000) && errors.isEmpty()) {
        result.error = QStringLiteral("no answer");
        return result;
    }
    result.ok = !finished.isEmpty() && errors.isEmpty();
    result.error = errors.isEmpty() ? QString() : errors.first().first().toString();
    result.names = namesOf(manager.packages());
    return result;
}

} // namespace

class TestCatalogueCache : public QObject
{
    Q_OBJECT
private slots:
    void revalidatesTheKeptCatalogue_data();
    void revalidatesTheKeptCatalogue();
    void keepsTheInflatedCatalogueOfACompressedReply();
    void refetchesWhenTheCacheBreaksDuringTheRequest();
    void keepsWherePackagesLieBesideTheBody();
    void ignoresTruncatedAndForeignCacheFiles_data();
    void ignoresTruncatedAndForeignCacheFiles();
    void neverFollowsNorWaitsOnWhatStandsInItsPlace_data();
    void neverFollowsNorWaitsOnWhatStandsInItsPlace();
};

// Each row starts from a first fetch with the given validators, applies one change or none, and
// states what the second fetch must send and yield. An empty header column means that this
// validator must not be sent.
void TestCatalogueCache::revalidatesTheKeptCatalogue_data()
{
    QTest::addColumn<QString>("validators");
    QTest::addColumn<QString>("between");           // what happens between the two fetches
    QTest::addColumn<QByteArray>("ifNoneMatch");      // sent by the second fetch; %E the first reply's tag
    QTest::addColumn<QByteArray>("ifModifiedSince");  // sent by the second fetch
    QTest::addColumn<int>("secondStatus");
    QTest::addColumn<QStringList>("secondNames");
    QTest::addColumn<bool>("cacheKept");            // whether a cache file is there after the second fetch

    const QStringList ab{QStringLiteral("A"), QStringLiteral("B")};
    const QStringList abc{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    QTest::newRow("unchanged, by ETag") << "etag" << "nothing" << QByteArray("%E") << QByteArray() << 304 << ab << true;
    QTest::newRow("unchanged, by date") << "last-modified" << "nothing" << QByteArray() << lastModified << 304 << ab << true;
    QTest::newRow("unchanged, both validators sent") << "both" << "nothing" << QByteArray("%E") << lastModified << 304 << ab << true;
    QTest::newRow("changed catalogue replaces the cache") << "etag" << "catalogue changed" << QByteArray("%E") << QByteArray()
                                                          << 200 << abc << true;
    // Without a validator the kept body could never be revalidated, so no cache file may be there
    // at all.
    QTest::newRow("server without validators") << "none" << "nothing" << QByteArray() << QByteArray() << 200 << ab << false;
    QTest::newRow("ETag but 200 every time") << "etag, always 200" << "catalogue changed" << QByteArray("%E") << QByteArray()
                                              << 200 << abc << true;
    // The catalogue is the same, but the token is part of what the cache is kept for, so the
    // client must ask without a validator; the new reply then takes over the file.
    QTest::newRow("another token") << "etag" << "other token" << QByteArray() << QByteArray() << 200 << ab << true;
    QTest::newRow("another password") << "etag" << "other password" << QByteArray() << QByteArray() << 200 << ab << true;
    QTest::newRow("another server") << "etag" << "other server" << QByteArray() << QByteArray() << 200 << ab << true;
    QTest::newRow("damaged cache body") << "etag" << "body damaged" << QByteArray() << QByteArray() << 200 << ab << true;
    QTest::newRow("cache cut short") << "etag" << "cut short" << QByteArray() << QByteArray() << 200 << ab << true;
    // The kept tag is sent, but the 200 brings no validator back, so the old file must be gone
    // afterwards: the accepted reply offers nothing to revalidate it with.
    QTest::newRow("server stops sending validators") << "etag" << "validators dropped" << QByteArray("%E") << QByteArray()
                                                     << 200 << ab << false;
}

void TestCatalogueCache::revalidatesTheKeptCatalogue()
{
    QFETCH(QString, validators);
    QFETCH(QString, between);
    QFETCH(QByteArray, ifNoneMatch);
    QFETCH(QByteArray, ifModifiedSince);
    QFETCH(int, secondStatus);
    QFETCH(QStringList, secondNames);
    QFETCH(bool, cacheKept);

    QTemporaryDir dir;
    const QString cacheFile = dir.filePath(QStringLiteral("catalogue.cache"));
    CatalogueServer server;
    server.validators = validators;
    server.serve();
    const QString query = QStringLiteral("?token=tok&password=pw");
    const QUrl url(server.http.baseUrl() + cataloguePath + query);

    // First fetch: nothing to revalidate, so nothing is sent; the reply is kept when it can be.
    const Fetch first = fetch(cacheFile, url);
    QVERIFY2(first.ok, qPrintable(first.error));
    QCOMPARE(first.names, server.names);
    QCOMPARE(server.http.requests().size(), 1);
    QVERIFY(!server.http.requests().front().headers.contains("if-none-match"));
    QVERIFY(!server.http.requests().front().headers.contains("if-modified-since"));
    QCOMPARE(QFile::exists(cacheFile), validators != QLatin1String("none"));
    // Taken before the names change, because etag() follows the current names: after "C" is added
    // it would return the new tag, not the one the client kept.
    const QByteArray firstTag = server.etag();

    QUrl secondUrl = url;
    if (between == QLatin1String("catalogue changed"))
        server.names << QStringLiteral("C");
    if (between == QLatin1String("other token"))
        secondUrl = QUrl(server.http.baseUrl() + cataloguePath + QStringLiteral("?token=tok2&password=pw"));
    if (between == QLatin1String("other password"))
        secondUrl = QUrl(server.http.baseUrl() + cataloguePath + QStringLiteral("?token=tok&password=pw2"));
    if (between == QLatin1String("other server"))
        secondUrl = QUrl(QStringLiteral("http://localhost:%1").arg(server.http.port()) + cataloguePath + query);
    // Flips the lowest bit of the third byte from the end, which lies in the body: there a "}"
    // becomes "|". The file length stays the same, so the damage can be noticed only from the
    // content.
    if (between == QLatin1String("body damaged")) {
        QByteArray bytes = readFile(cacheFile);
        bytes[bytes.size() - 3] = bytes[bytes.size() - 3] ^ 1;
        QVERIFY(writeFile(cacheFile, bytes));
    }
    if (between == QLatin1String("cut short"))
        QVERIFY(writeFile(cacheFile, readFile(cacheFile).chopped(10)));
    if (between == QLatin1String("validators dropped"))
        server.validators = QStringLiteral("none");

    server.http.clearRequests();
    const Fetch second = fetch(cacheFile, secondUrl);
    QVERIFY2(second.ok, qPrintable(second.error));
    QCOMPARE(second.names, secondNames);
    QCOMPARE(server.http.requests().size(), 1);
    // A copy: the list of requests is handed out by value, and its element dies with it.
    const auto sent = server.http.requests().front().headers;
    // The tag holds a hash computed during the run, so %E is filled in here. value() gives an
    // empty array for a missing header, so the rows with empty columns also check that nothing was
    // sent.
    QCOMPARE(sent.value("if-none-match"), ifNoneMatch.replace("%E", firstTag));
    QCOMPARE(sent.value("if-modified-since"), ifModifiedSince);
    QCOMPARE(QFile::exists(cacheFile), cacheKept);
    QCOMPARE(server.lastStatus.load(), secondStatus);

    // Whatever happened, the cache now answers for the second URL with what was accepted last.
    if (cacheKept) {
        const Fetch third = fetch(cacheFile, secondUrl);
        QVERIFY2(third.ok, qPrintable(third.error));
        QCOMPARE(third.names, secondNames);
    }
}

void TestCatalogueCache::keepsTheInflatedCatalogueOfACompressedReply()
{
    QTemporaryDir dir;
    const QString cacheFile = dir.filePath(QStringLiteral("catalogue.cache"));
    CatalogueServer server;
    server.validators = QStringLiteral("etag");
    server.deflate = true;
    server.serve();
    const QUrl url(server.http.baseUrl() + cataloguePath + QStringLiteral("?token=tok&password=pw"));
    const Fetch first = fetch(cacheFile, url);
    QVERIFY2(first.ok, qPrintable(first.error));
    QCOMPARE(first.names, server.names);
    // What is kept is what was evaluated, not the coded bytes, so a 304 stands for the same catalogue.
    QVERIFY(readFile(cacheFile).endsWith(catalogue(server.names)));

    server.http.clearRequests();
    const Fetch second = fetch(cacheFile, url);
    QVERIFY2(second.ok, qPrintable(second.error));
    QCOMPARE(second.names, server.names);
    QCOMPARE(server.lastStatus.load(), 304);
}

// One fetch must survive losing its cache midway: the 304 then stands for a body that can no
// longer be used, and the client has to ask again without validators. The hook cannot fire twice
// in that fetch, since a request without a tag never reaches the 304 branch.
void TestCatalogueCache::refetchesWhenTheCacheBreaksDuringTheRequest()
{
    QTemporaryDir dir;
    const QString cacheFile = dir.filePath(QStringLiteral("catalogue.cache"));
    CatalogueServer server;
    server.validators = QStringLiteral("etag");
    server.serve();
    const QUrl url(server.http.baseUrl() + cataloguePath + QStringLiteral("?token=tok&password=pw"));
    QVERIFY(fetch(cacheFile, url).ok);

    // The kept body is damaged after the validators went out and before the 304 arrives.
    server.beforeNotModified = [&] { writeFile(cacheFile, readFile(cacheFile).chopped(1)); };
    server.http.clearRequests();
    const Fetch second = fetch(cacheFile, url);
    QVERIFY2(second.ok, qPrintable(second.error));
    QCOMPARE(second.names, server.names);
    const auto requests = server.http.requests();
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests.at(0).headers.contains("if-none-match"));
    QVERIFY(!requests.at(1).headers.contains("if-none-match"));
}

// Where each package lies is kept beside the body and read back as it was kept; damaged, it is
// left out (the body is read instead), while the body itself still reads back.
void TestCatalogueCache::keepsWherePackagesLieBesideTheBody()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("catalogue.cache"));
    const QUrl url(QStringLiteral("http://127.0.0.1:1/pkg/api/allpkginfo?token=t&password=p"));
    const CatalogueCache cache(path, 1 << 20);
    QByteArray body = R"({"code":0,"data":[{"id":"1","name":"A","readme":"","ver":[]},{"id":"2","name":"\u8f6f","readme":"","ver":[]}]})";
    const std::vector<CatalogueReader::PackageSpan> spans{{QStringLiteral("A"), 18, 58},
                                                          {QString::fromUtf8("\xe8\xbd\xaf"), 59, 104}};
    QBuffer device(&body);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QVERIFY(cache.store(url, {"\"t1\"", QByteArray()}, device, body.size(), Sha256::hash(body), "signed", &spans));

    QFile file;
    qint64 size = 0;
    std::vector<CatalogueReader::PackageSpan> read;
    QByteArray signature;
    QByteArray digest;
    QVERIFY(cache.openBody(url, file, size, &signature, &digest, &read));
    QCOMPARE(size, qint64(body.size()));
    QCOMPARE(signature, QByteArray("signed"));
    QCOMPARE(digest, Sha256::hash(body));
    QCOMPARE(file.read(size), body);
    QCOMPARE(int(read.size()), 2);
    for (size_t i = 0; i < spans.size(); ++i) {
        QCOMPARE(read[i].name, spans[i].name);
        QCOMPARE(read[i].begin, spans[i].begin);
        QCOMPARE(read[i].end, spans[i].end);
    }

    QByteArray bytes = readFile(path);
    // The name "A" as the index keeps it: its length in bytes, then UTF-16.
    const int at = bytes.indexOf(QByteArray("\0\0\0\x02\0A", 6));
    QVERIFY(at > 0);
    bytes[at + 5] = 'B';
    QVERIFY(writeFile(path, bytes));
    QFile again;
    QVERIFY(cache.openBody(url, again, size, nullptr, nullptr, &read));
    QVERIFY(read.empty());
    QCOMPARE(again.read(size), body);
}

void TestCatalogueCache::ignoresTruncatedAndForeignCacheFiles_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("foreign") << QByteArray("[server]\nurl=http://example\n");
    QTest::newRow("only the magic") << QByteArray("vendrel catalogue cache 2\n");
    QTest::newRow("huge announced validator") << QByteArray("vendrel catalogue cache 2\n") + QByteArray(32, '\0') +
                                                     QByteArray("\xff\xff\xff\xff", 4);
}

// No server is involved: the cache needs only the file and the URL. A row's content must yield no
// validators and no body, and must not stop a later store from replacing it with a good file.
void TestCatalogueCache::ignoresTruncatedAndForeignCacheFiles()
{
    QFETCH(QByteArray, content);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("catalogue.cache"));
    QVERIFY(writeFile(path, content));
    const QUrl url(QStringLiteral("http://127.0.0.1:1/pkg/api/allpkginfo?token=t&password=p"));
    const CatalogueCache cache(path, 1 << 20);
    QVERIFY(cache.validators(url).isEmpty());
    // A failed body() must leave its output alone; this marker text would show a partial write.
    QByteArray body = "untouched";
    QVERIFY(!cache.body(url, body));
    QCOMPARE(body, QByteArray("untouched"));

    // A good file for this URL reads back; the same file under another URL does not.
    QVERIFY(cache.store(url, {"\"t1\"", QByteArray()}, "{\"code\":0,\"data\":[]}"));
    QCOMPARE(cache.validators(url).etag, QByteArray("\"t1\""));
    QVERIFY(cache.body(url, body));
    QCOMPARE(body, QByteArray("{\"code\":0,\"data\":[]}"));
    QVERIFY(cache.validators(QUrl(QStringLiteral("http://127.0.0.1:1/pkg/api/allpkginfo?token=t&password=q"))).isEmpty());
    // The URL decides whether the file matches, yet its query must not be written into the file as
    // it is; the parameter name serves as the trace to look for.
    QVERIFY(!readFile(path).contains("password"));
}

// A link in the cache's place is never read nor written through: a valid cache file elsewhere is
// not taken, the file it leads to keeps its content, and a new cache replaces the link. A pipe is
// never opened in a way that waits (this test would hang), and is not written over either.
void TestCatalogueCache::neverFollowsNorWaitsOnWhatStandsInItsPlace_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("link to a valid cache elsewhere") << "link";
    QTest::newRow("link leading nowhere") << "dangling";
    QTest::newRow("pipe") << "pipe";
}

void TestCatalogueCache::neverFollowsNorWaitsOnWhatStandsInItsPlace()
{
#ifdef Q_OS_WIN
    QSKIP("Pipes do not stand among the files of a Windows folder; links are shown on Linux");
#else
    QFETCH(QString, planted);
    QTemporaryDir dir;
    const QUrl url(QStringLiteral("http://127.0.0.1:1/pkg/api/allpkginfo?token=t&password=p"));
    const QString path = dir.filePath(QStringLiteral("catalogue.cache"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    if (planted == "link") {
        QVERIFY(CatalogueCache(elsewhere, 1 << 20).store(url, {"\"old\"", QByteArray()}, "{\"code\":0,\"data\":[]}"));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (planted == "dangling") {
        QVERIFY(QFile::link(elsewhere, path));
    } else {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }
    const QByteArray before = readFile(elsewhere);

    const CatalogueCache cache(path, 1 << 20);
    QVERIFY(cache.validators(url).isEmpty());
    QByteArray body = "untouched";
    QVERIFY(!cache.body(url, body));
    QCOMPARE(body, QByteArray("untouched"));

    const bool stored = cache.store(url, {"\"new\"", QByteArray()}, "{\"code\":1,\"data\":[]}");
    QCOMPARE(readFile(elsewhere), before);
    QCOMPARE(QFileInfo::exists(elsewhere), planted == "link");
    if (planted == "pipe") {
        QVERIFY(!stored);
        QVERIFY(!QFileInfo(path).isFile() && QFileInfo::exists(path));
    } else {
        QVERIFY(stored);
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(cache.validators(url).etag, QByteArray("\"new\""));
    }
#endif
}

QTEST_GUILESS_MAIN(TestCatalogueCache)
#include "tst_cataloguecache.moc"
