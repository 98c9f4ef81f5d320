#include "platform/network.h"
#include "core/cataloguefetch.h"
#include "core/session.h"
#include "gui/fetchlistdialog.h"
#include "gui/questionboxes.h"
#include "support/testnetwork.h"
#include "support/tempbasedir.h"
#include "server/fetchlistmanager.h"
#include "server/protocol.h"
#include "support/httptestserver.h"
#include "support/jsonerror.h"
#include "support/messagetrap.h"
#include "support/modalanswerer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

const QString cataloguePath = QLatin1String(Protocol::cataloguePath);

QByteArray packageJson(const QString &name)
{
    // Each package's version has an id of its own, as a catalogue must give it.
    return QStringLiteral(R"({"id":"1","name":"%1","readme":"r","ver":[{"ver":"1.0","run":"a.exe","id":"%2",)"
                          R"("readme":"","files":[],"deps":[]}]})")
        .arg(name)
        .arg(qHash(name) % 1000000 + 2)
        .toUtf8();
}

// `code` goes into the envelope as raw JSON: catalogue({}, "3") gives {"code":3,"data":[]}.
// Because join() puts commas only between elements, an empty name list still yields a valid empty
// array.
QByteArray catalogue(const QStringList &names, const QByteArray &code = "0")
{
    QByteArrayList elements;
    for (const QString &name : names)
        elements << packageJson(name);
    return "{\"code\":" + code + ",\"data\":[" + elements.join(',') + "]}";
}

QStringList namesOf(const PackageList &packages)
{
    QStringList names;
    for (const auto &p : packages)
        names << p->name;
    return names;
}

// Leaves the fields it does not set (delay, padding, announced length, hang, stall) at the
// server's defaults; tests that need them change the returned object before registering it.
HttpTestServer::Reply reply(int status, const QByteArray &body, int chunks = 1)
{
    HttpTestServer::Reply r;
    r.status = status;
    r.body = body;
    r.chunks = chunks;
    r.contentType = QStringLiteral("application/json");
    return r;
}

// A package with versions that each need the packages `needs` names (one list per version).
QByteArray neederJson(const QString &name, int firstVid, const QList<QStringList> &needs)
{
    QByteArrayList versions;
    int vid = firstVid;
    for (const QStringList &deps : needs) {
        QByteArrayList depObjects;
        for (const QString &dep : deps)
            depObjects << QStringLiteral(R"({"name":"%1","ver":">0.1"})").arg(dep).toUtf8();
        versions << QStringLiteral(R"({"ver":"1.%1","run":"a.exe","id":"%2","readme":"v","files":[)"
                                   R"({"id":"1","name":"f","readme":"","path":"%3/f","size":"1","sha256":"ab"}],"deps":[%4]})")
                        .arg(vid - firstVid)
                        .arg(vid)
                        .arg(name, QString::fromUtf8(depObjects.join(',')))
                        .toUtf8();
        ++vid;
    }
    return QStringLiteral(R"({"id":"%1","name":"%2","readme":"about %2","ver":[%3]})")
        .arg(firstVid)
        .arg(name, QString::fromUtf8(versions.join(',')))
        .toUtf8();
}

// What a record holds, as one line per package.
QStringList describe(const PackageList &packages)
{
    QStringList lines;
    for (const auto &p : packages) {
        QString line = QStringLiteral("%1 %2 %3:").arg(p->id).arg(p->name, p->readme);
        for (const auto &v : p->vers) {
            line += QStringLiteral(" [%1 %2 %3").arg(v->id).arg(v->ver, v->run);
            for (const auto &f : v->files)
                line += QStringLiteral(" f%1 %2 %3").arg(f->id).arg(f->path, f->sha256);
            for (const auto &d : v->deps)
                line += QStringLiteral(" d%1 %2.%3.%4").arg(d->name).arg(d->verNum.major).arg(d->verNum.minor).arg(d->verNum.patch);
            line += QLatin1Char(']');
        }
        lines << line;
    }
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(HttpTestServer::Reply)

// A fetch as the window starts one: a session on a base directory configured for `server`, with a
// default token, asking in message boxes.
struct WindowFetch {
    TempBaseDir base;
    MessageBoxQuestions boxes;
    std::unique_ptr<Session> session;
    std::unique_ptr<CatalogueFetch> fetch;
    explicit WindowFetch(const HttpTestServer &server)
    {
        base.writeConfig({{QStringLiteral("server/url"), server.baseUrl()},
                          {QStringLiteral("token/text"), QStringLiteral("abcdefghijkl")},
                          {QStringLiteral("token/password"), QString(64, QLatin1Char('e'))}});
        session = std::make_unique<Session>(base.path(), boxes);
        session->setToken(session->loadTokenFile(session->configuration().tokenPath, nullptr));
        fetch = std::make_unique<CatalogueFetch>(*session, false);
    }
};

class TestFetchList : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void fetchReadsCatalogueWithCredentialsInQuery();
    void chunkedBodyIsEvaluatedOnceWhole();
    void failedFetchReportsOneError_data();
    void failedFetchReportsOneError();
    void silentServerEndsAsNetworkError();
    void oversizedReplyIsANetworkError_data();
    void oversizedReplyIsANetworkError();
    void endedRepliesPrintNothing_data();
    void endedRepliesPrintNothing();
    void bodyWaitsInATemporaryFileUntilTheFetchEnds_data();
    void bodyWaitsInATemporaryFileUntilTheFetchEnds();
    void bodyLeftToTheGeneralReaderIsReadBackWhole();
    void packagesOnDemandAreThoseAWholeReadingMakes_data();
    void packagesOnDemandAreThoseAWholeReadingMakes();
    void progressIsPassedOn();
    void retryDropsPackagesOfRefusedReply();
    void newRequestSilencesThePreviousOne();
    void destroyingManagerInFlightIsQuiet();

    void dialogAcceptsWhenCatalogueArrives();
    void dialogWarnsAndRejectsOnError_data();
    void dialogWarnsAndRejectsOnError();
    void cancelInFlightRejectsWithoutMessage();
    void closedDialogIgnoresLateReply();
    void dialogProgressBarFollowsTotal_data();
    void dialogProgressBarFollowsTotal();

private:
    // Reads the port of the current server, so it is usable only between init() and cleanup(). The
    // query is what the credentials test later expects to find in the recorded request.
    QUrl catalogueUrl() const
    {
        return QUrl(server->baseUrl() + cataloguePath + QStringLiteral("?token=tok&password=pw"));
    }

    std::unique_ptr<HttpTestServer> server;
};

// QtTest calls this before every test function and every data row, so routes and recorded requests
// start empty and a check such as requests().size() == 1 counts this row alone.
void TestFetchList::init() { server = std::make_unique<HttpTestServer>(); }

void TestFetchList::cleanup()
{
    server.reset();
}

void TestFetchList::fetchReadsCatalogueWithCredentialsInQuery()
{
    server->on(cataloguePath, reply(200, catalogue({"A", "B"})));
    FetchListManager manager(testNetwork());
    QSignalSpy finished(&manager, &FetchListManager::finished);
    QSignalSpy errors(&manager, &FetchListManager::reportError);
    manager.request(catalogueUrl());
    QVERIFY(finished.wait(5000));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(namesOf(manager.packages()), QStringList({"A", "B"}));
    QCOMPARE(manager.packages().front()->vers.size(), size_t(1));
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(server->requests().front().path, cataloguePath);
    QCOMPARE(server->requests().front().query, QStringLiteral("token=tok&password=pw"));
}

void TestFetchList::chunkedBodyIsEvaluatedOnceWhole()
{
    QStringList names;
    for (int i = 0; i < 300; ++i)
        names << QStringLiteral("pkg%1").arg(i);
    server->on(cataloguePath, reply(200, catalogue(names), 7));
    FetchListManager manager(testNetwork());
    QSignalSpy finished(&manager, &FetchListManager::finished);
    QSignalSpy errors(&manager, &FetchListManager::reportError);
    manager.request(catalogueUrl());
    QVERIFY(finished.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(namesOf(manager.packages()), names);
}

void TestFetchList::failedFetchReportsOneError_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // The body is a good catalogue here and in the 500 row, so the status must decide before the
    // body is looked at; 404 has an error text of its own, while 500 counts as a plain network
    // error.
    QTest::newRow("404 with valid body") << 404 << catalogue({"A"}) << "invalid token";
    QTest::newRow("500") << 500 << catalogue({"A"}) << "network error";
    // The expected text comes from jsonErrorText() for the very same truncated bytes, so the row
    // does not hard-code the parser's wording.
    QTest::newRow("invalid JSON") << 200 << QByteArray("{\"code\":0,\"data\":[") << jsonErrorText("{\"code\":0,\"data\":[");
    // Code 1 has its own message; code 3 stands for the other non-zero codes and gets the general
    // one. Both carry an empty but valid data array, so only the code can cause the refusal.
    QTest::newRow("code 1") << 200 << catalogue({}, "1") << "invalid token, may expired";
    QTest::newRow("code 3") << 200 << catalogue({}, "3") << "server reply code none-zero";
    QTest::newRow("envelope malformed") << 200 << QByteArray("{\"code\":0}") << "invalid format";
    // The envelope is fine, but the element has a number as its id where packageJson() writes a
    // string, and no versions. One bad element refuses the whole reply.
    QTest::newRow("refused package element")
        << 200 << QByteArray(R"({"code":0,"data":[{"id":5,"name":"A","readme":"","ver":[]}]})") << "invalid format";
}

void TestFetchList::failedFetchReportsOneError()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    server->on(cataloguePath, reply(status, body));
    FetchListManager manager(testNetwork());
    QSignalSpy finished(&manager, &FetchListManager::finished);
    QSignalSpy errors(&manager, &FetchListManager::reportError);
    manager.request(catalogueUrl());
    QVERIFY(errors.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.front().front().toString(), error);
    QCOMPARE(finished.count(), 0);
}

void TestFetchList::silentServerEndsAsNetworkError()
{
    const auto shortNetwork = networkTimingOutAfter(300);
    HttpTestServer::Reply silent;
    silent.hang = true;
    server->on(cataloguePath, silent);
    FetchListManager manager(*shortNetwork);
    QSignalSpy finished(&manager, &FetchListManager::finished);
    QSignalSpy errors(&manager, &FetchListManager::reportError);
    manager.request(catalogueUrl());
    QVERIFY(errors.wait(10000));
    QCOMPARE(errors.front().front().toString(), QStringLiteral("network error"));
    QCOMPARE(finished.count(), 0);
}

// A reply longer than the limit, announced or only received, ends as a network error before it
// can fill the memory; one exactly at the limit is read as usual.
void TestFetchList::oversizedReplyIsANetworkError_data()
{
    QTest::addColumn<qint64>("limit"); // 0: the default limit
    QTest::addColumn<qint64>("padding");
    QTest::addColumn<qint64>("announced"); // -1: chunked, no length announced
    QTest::addColumn<bool>("accepted");
    // Length of the reply without padding. The rows build on it: with a limit of body + 1 MiB, a
    // padding of 1 MiB lands exactly on the limit and 1 MiB + 1 is one byte past it.
    const qint64 body = catalogue({"A"}).size();
    const qint64 mib = 1024 * 1024;
    // Only the small catalogue is sent with no padding; the announced length alone is over the
    // limit.
    QTest::newRow("announces one byte over the default") << qint64(0) << qint64(0)
                                                       << FetchListManager::defaultReplyLimit + 1 << false;
    // 4 GiB is 2^32, which would become 0 if the announced length were ever cut to 32 bits and
    // would then pass the limit check unnoticed.
    QTest::newRow("announces 4 GiB") << qint64(0) << qint64(0) << qint64(4) * 1024 * mib << false;
    // Without an announced length the excess shows only while receiving: the body plus 2 MiB
    // against a limit of 1 MiB.
    QTest::newRow("streams past the limit, no length") << mib << 2 * mib << qint64(-1) << false;
    QTest::newRow("streams past the limit, honest length") << mib << 2 * mib << body + 2 * mib << false;
    QTest::newRow("one byte over, no length") << body + mib << mib + 1 << qint64(-1) << false;
    // The limit itself is still allowed, so the comparison has to be "greater than"; together with
    // the row before, this pins the boundary to the byte.
    QTest::newRow("exactly at the limit, no length") << body + mib << mib << qint64(-1) << true;
    QTest::newRow("exactly at the limit, with length") << body + mib << mib << body + mib << true;
}

void TestFetchList::oversizedReplyIsANetworkError()
{
    QFETCH(qint64, limit);
    QFETCH(qint64, padding);
    QFETCH(qint64, announced);
    QFETCH(bool, accepted);
    HttpTestServer::Reply oversized = reply(200, catalogue({"A"}));
    oversized.padding = padding;
    oversized.announcedLength = announced;
    server->on(cataloguePath, oversized);

    MessageTrap trap;
    FetchListManager manager(testNetwork());
    if (limit > 0)
        manager.setReplyLimit(limit);
    QSignalSpy finished(&manager, &FetchListManager::finished);
    QSignalSpy errors(&manager, &FetchListManager::reportError);
    manager.request(catalogueUrl());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count() + errors.count(), 1, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(finished.count() + errors.count(), 1);
    if (accepted) {
        QCOMPARE(namesOf(manager.packages()), QStringList({"A"}));
    } else {
        QCOMPARE(errors.front().front().toString(), QStringLiteral("network error"));
        QVERIFY(manager.packages().empty());
    }
    QVERIFY2(trap.messages().isEmpty(), qPrintable(trap.messages().join(" | ")));
}

// A reply ended by the time-out, with or without a part of its body, or cut off by the server,
// reports its error and prints nothing.
void TestFetchList::endedRepliesPrintNothing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<bool>("stall");
    QTest::newRow("silent") << QByteArray() << qint64(-1) << true;
    QTest::newRow("stalls after a part") << QByteArray("{\"code\":0,\"da") << qint64(-1) << true;
    // 13 bytes are sent of the 100 announced, and then the server stalls, so the time-out has to
    // end a reply whose length is known.
    QTest::newRow("stalls after a part with length") << QByteArray("{\"code\":0,\"da") << qint64(100) << true;
    // The same 13 of 100 bytes, but without the stall the error comes from the broken-off reply.
    QTest::newRow("cut off") << QByteArray("{\"code\":0,\"da") << qint64(100) << false;
}

void TestFetchList::endedRepliesPrintNothing()
{
    QFETCH(QByteArray, body);
    QFETCH(qint64, announced);
    QFETCH(bool, stall);
    const auto shortNetwork = networkTimingOutAfter(300);
    HttpTestServer::Reply partial = reply(200, body);
    partial.announcedLength = announced;
    partial.stall = stall;
    partial.hang = body.isEmpty();
    server->on(cataloguePath, partial);

    MessageTrap trap;
    {
        FetchListManager manager(*shortNetwork);
        QSignalSpy errors(&manager, &FetchListManager::reportError);
        manager.request(catalogueUrl());
        QVERIFY(errors.wait(10000));
        QCOMPARE(errors.front().front().toString(), QStringLiteral("network error"));
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(trap.messages().isEmpty(), qPrintable(trap.messages().join(" | ")));
}

// The body is inflated into a file of the system's temporary folder, not into memory; the file
// is gone once the fetch has ended, however it ended.
void TestFetchList::bodyWaitsInATemporaryFileUntilTheFetchEnds_data()
{
    QTest::addColumn<HttpTestServer::Reply>("sent");
    QTest::addColumn<QString>("error"); // empty: accepted
    HttpTestServer::Reply accepted = reply(200, catalogue({"A", "B"}), 4);
    accepted.chunkDelayMs = 150;
    HttpTestServer::Reply refused = reply(200, QByteArray(R"({"code":0,"data":[{"id":5}]})"), 4);
    refused.chunkDelayMs = 150;
    HttpTestServer::Reply bomb = reply(200, HttpTestServer::zeroBomb(qint64(64) * 1024 * 1024), 4);
    bomb.contentEncoding = "gzip";
    bomb.chunkDelayMs = 150;
    QTest::newRow("accepted") << accepted << QString();
    QTest::newRow("refused") << refused << QStringLiteral("invalid format");
    QTest::newRow("inflating past the limit") << bomb << QStringLiteral("network error");
}

void TestFetchList::bodyWaitsInATemporaryFileUntilTheFetchEnds()
{
    QFETCH(HttpTestServer::Reply, sent);
    QFETCH(QString, error);
    QTemporaryDir temporary;
    // The system's temporary folder, as Unix (TMPDIR) and Windows (TMP, then TEMP) look it up.
    const QByteArrayList variables{"TMPDIR", "TMP", "TEMP"};
    QByteArrayList previous;
    QList<bool> wasSet;
    for (const QByteArray &variable : variables) {
        wasSet << qEnvironmentVariableIsSet(variable.constData());
        previous << qgetenv(variable.constData());
        qputenv(variable.constData(), QFile::encodeName(QDir::toNativeSeparators(temporary.path())));
    }
    const auto files = [&] { return QDir(temporary.path()).entryList(QDir::Files | QDir::Hidden); };
    // Where the system makes temporary files without a name until they are kept (Linux), the file
    // is seen among the open ones.
    const auto openFiles = [&] {
        int count = 0;
#ifdef Q_OS_LINUX
        for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
            count += fd.symLinkTarget().startsWith(temporary.path() + QLatin1Char('/')) ? 1 : 0;
#endif
        return count;
    };
    server->on(cataloguePath, sent);
    FetchListManager manager(testNetwork());
    manager.setReplyLimit(1024 * 1024);
    QSignalSpy finished(&manager, &FetchListManager::finished);
    QSignalSpy errors(&manager, &FetchListManager::reportError);
    manager.request(catalogueUrl());
    QCOMPARE(files().size() + openFiles(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count() + errors.count(), 1, 10000);
    for (int i = 0; i < variables.size(); ++i) {
        if (wasSet[i])
            qputenv(variables[i].constData(), previous[i]);
        else
            qunsetenv(variables[i].constData());
    }
    QCOMPARE(files(), QStringList());
    QCOMPARE(openFiles(), 0);
    if (error.isEmpty()) {
        QCOMPARE(namesOf(manager.packages()), QStringList({"A", "B"}));
    } else {
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.front().front().toString(), error);
    }
}

// A body of a form only the general JSON reader takes (here a key given twice, where the last
// counts) is read back from its file whole and judged by that reader.
void TestFetchList::bodyLeftToTheGeneralReaderIsReadBackWhole()
{
    server->on(cataloguePath,
               reply(200, R"({"code":0,"data":[{"id":"1","name":"A","name":"B","readme":"","ver":[]}]})", 3));
    FetchListManager manager(testNetwork());
    QSignalSpy finished(&manager, &FetchListManager::finished);
    manager.request(catalogueUrl());
    QVERIFY(finished.wait(5000));
    QCOMPARE(namesOf(manager.packages()), QStringList({"B"}));
}

// On demand, the whole catalogue is checked as ever, but only the packages asked for are read into
// records: those named, every package of each name, and what any of their versions needs,
// transitively; each record as a whole reading makes it, in catalogue order. Also after a 304,
// from the cache; a catalogue only the general reader takes is handed out whole.
void TestFetchList::packagesOnDemandAreThoseAWholeReadingMakes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("revalidated");
    const QByteArray body = "{\"code\":0,\"data\":["
                            + QByteArrayList{neederJson("U", 100, {{"P"}}), neederJson("P", 10, {{"Q"}, {"R"}}),
                                             neederJson("T", 200, {{}}), neederJson("Q", 20, {{"S"}}),
                                             neederJson("R", 30, {{}}), neederJson("Q", 40, {{}}),
                                             neederJson("S", 50, {{"P"}})}
                                  .join(',')
                            + "]}";
    QTest::newRow("dependencies of every version, both packages of one name")
        << body << QStringList{"P"} << QStringList{"P", "Q", "R", "Q", "S"} << false;
    QTest::newRow("after a 304") << body << QStringList{"P"} << QStringList{"P", "Q", "R", "Q", "S"} << true;
    QTest::newRow("a name the catalogue lacks") << body << QStringList{"T", "X"} << QStringList{"T"} << false;
    QTest::newRow("nothing asked") << body << QStringList() << QStringList() << false;
    QTest::newRow("read by the general reader")
        << QByteArray(R"({"code":0,"data":[{"id":"1","name":"A","name":"B","readme":"","ver":[]},)"
                      R"({"id":"2","name":"C","readme":"","ver":[]}]})")
        << QStringList{"C"} << QStringList{"B", "C"} << false;
}

void TestFetchList::packagesOnDemandAreThoseAWholeReadingMakes()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, wanted);
    QFETCH(QStringList, expected);
    QFETCH(bool, revalidated);
    HttpTestServer::Reply sent = reply(200, body, 3);
    sent.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"one\"")));
    server->on(cataloguePath, [sent](const HttpTestServer::Request &request) {
        if (request.headers.value("if-none-match") != "\"one\"")
            return sent;
        HttpTestServer::Reply unchanged = sent;
        unchanged.status = 304;
        unchanged.body.clear();
        unchanged.chunks = 1;
        return unchanged;
    });
    QTemporaryDir dir;
    const QString cacheFile = dir.filePath(QStringLiteral("catalogue.cache"));
    const auto fetch = [&](bool onDemand, FetchListManager &manager) {
        manager.setCacheFile(cacheFile);
        manager.setPackagesOnDemand(onDemand);
        QSignalSpy finished(&manager, &FetchListManager::finished);
        manager.request(catalogueUrl());
        return finished.wait(5000);
    };
    FetchListManager whole(testNetwork());
    QVERIFY(fetch(false, whole));
    if (!revalidated)
        QFile::remove(cacheFile);
    FetchListManager onDemand(testNetwork());
    QVERIFY(fetch(true, onDemand));
    QCOMPARE(server->requests().last().headers.contains("if-none-match"), revalidated);
    const bool direct = whole.packages().size() != 2;
    QCOMPARE(onDemand.packages().empty(), direct);

    bool readable = false;
    const PackageList asked = onDemand.catalogue().packagesFor(QSet<QString>(wanted.begin(), wanted.end()), &readable);
    QVERIFY(readable);
    QCOMPARE(namesOf(asked), expected);
    PackageList same;
    for (const auto &package : whole.packages()) {
        if (expected.contains(package->name))
            same.push_back(package);
    }
    QCOMPARE(describe(asked), describe(same));
    const QStringList all = namesOf(whole.packages());
    QCOMPARE(onDemand.catalogue().names(), QSet<QString>(all.begin(), all.end()));
}

void TestFetchList::progressIsPassedOn()
{
    const QByteArray body = catalogue({"A", "B", "C"});
    server->on(cataloguePath, reply(200, body));
    FetchListManager manager(testNetwork());
    QSignalSpy progress(&manager, &FetchListManager::infoDownloadProgress);
    QSignalSpy finished(&manager, &FetchListManager::finished);
    manager.request(catalogueUrl());
    QVERIFY(finished.wait(5000));
    QVERIFY(!progress.isEmpty());
    // Progress counts what crossed the wire, which the server may have compressed.
    const qint64 received = progress.last().at(0).toLongLong();
    QVERIFY(received > 0 && received <= body.size());
    QCOMPARE(progress.last().at(1).toLongLong(), received);
}

void TestFetchList::retryDropsPackagesOfRefusedReply()
{
    // The first reply is refused after one good package was read; the retry must start clean.
    server->on(cataloguePath,
               reply(200, R"({"code":0,"data":[)" + packageJson("Old") + R"(,{"id":5,"name":"X","readme":"","ver":[]}]})"));
    FetchListManager manager(testNetwork());
    QSignalSpy finished(&manager, &FetchListManager::finished);
    QSignalSpy errors(&manager, &FetchListManager::reportError);
    manager.request(catalogueUrl());
    QVERIFY(errors.wait(5000));
    QCOMPARE(errors.front().front().toString(), QStringLiteral("invalid format"));

    server->on(cataloguePath, reply(200, catalogue({"New"})));
    manager.request(catalogueUrl());
    QVERIFY(finished.wait(5000));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(namesOf(manager.packages()), QStringList({"New"}));
}

void TestFetchList::newRequestSilencesThePreviousOne()
{
    // The earlier request ends first; it must neither report nor be taken for the latest one.
    HttpTestServer::Reply early = reply(200, catalogue({"Old"}));
    early.delayMs = 100;
    HttpTestServer::Reply late = reply(200, catalogue({"New"}));
    late.delayMs = 400;
    server->on(QStringLiteral("/first"), early);
    server->on(cataloguePath, late);
    FetchListManager manager(testNetwork());
    QSignalSpy finished(&manager, &FetchListManager::finished);
    QSignalSpy errors(&manager, &FetchListManager::reportError);
    manager.request(QUrl(server->baseUrl() + QStringLiteral("/first")));
    QTRY_COMPARE(server->requests().size(), 1);
    manager.request(catalogueUrl());
    QVERIFY(finished.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(namesOf(manager.packages()), QStringList({"New"}));
}

void TestFetchList::destroyingManagerInFlightIsQuiet()
{
    HttpTestServer::Reply silent;
    silent.hang = true;
    server->on(cataloguePath, silent);
    auto *manager = new FetchListManager(testNetwork());
    QSignalSpy finished(manager, &FetchListManager::finished);
    QSignalSpy errors(manager, &FetchListManager::reportError);
    manager->request(catalogueUrl());
    QTRY_COMPARE(server->requests().size(), 1);
    delete manager;
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(errors.count(), 0);
}

void TestFetchList::dialogAcceptsWhenCatalogueArrives()
{
    server->on(cataloguePath, reply(200, catalogue({"A", "B"}, "0"), 3));
    ModalAnswerer answerer;
    WindowFetch run(*server);
    FetchListDialog dialog(*run.fetch);
    QCOMPARE(dialog.run(), int(QDialog::Accepted));
    QCOMPARE(namesOf(run.fetch->catalogue()), QStringList({"A", "B"}));
    QVERIFY(answerer.shown.isEmpty());
}

void TestFetchList::dialogWarnsAndRejectsOnError_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");
    QTest::newRow("404") << 404 << catalogue({"A"}) << "invalid token";
    QTest::newRow("invalid JSON") << 200 << QByteArray("not json") << jsonErrorText("not json");
}

void TestFetchList::dialogWarnsAndRejectsOnError()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    server->on(cataloguePath, reply(status, body));
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    WindowFetch run(*server);
    FetchListDialog dialog(*run.fetch);
    QCOMPARE(dialog.run(), int(QDialog::Rejected));
    QCOMPARE(answerer.shown.size(), 1);
    const ModalAnswerer::Shown &box = answerer.shown.front();
    QVERIFY(!box.unexpected);
    // The words and detail of a failed fetch at start.
    QCOMPARE(box.title, QStringLiteral("Check Update Failed"));
    QCOMPARE(box.text, reason);
    QVERIFY(box.informativeText.startsWith(QStringLiteral("Server: %1").arg(server->baseUrl())));
    QVERIFY(dialog.failed());
    QCOMPARE(dialog.failureReason(), reason);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(box.hasParent);
}

void TestFetchList::cancelInFlightRejectsWithoutMessage()
{
    HttpTestServer::Reply silent;
    silent.hang = true;
    server->on(cataloguePath, silent);
    ModalAnswerer answerer;
    answerer.handle(QStringLiteral("FetchListDialog"), [this](QWidget *dialog) {
        // Cancel only once the request is really in flight.
        QTRY_COMPARE(server->requests().size(), 1);
        dialog->findChild<QPushButton *>(QStringLiteral("pushButtonCancel"))->click();
    });
    {
        WindowFetch run(*server);
        FetchListDialog dialog(*run.fetch);
        QCOMPARE(dialog.run(), int(QDialog::Rejected));
        QCOMPARE(answerer.pending(), 0);
    } // destroyed with the request still in flight
    QCoreApplication::processEvents();
    QVERIFY(answerer.shown.isEmpty());
}

void TestFetchList::closedDialogIgnoresLateReply()
{
    ModalAnswerer answerer;
    WindowFetch run(*server);
    FetchListDialog dialog(*run.fetch);
    dialog.reportError(QStringLiteral("network error"));
    dialog.finished();
    QCoreApplication::processEvents();
    QVERIFY(answerer.shown.isEmpty());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestFetchList::dialogProgressBarFollowsTotal_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::newRow("known total") << qint64(40) << qint64(100) << 100 << 40;
    QTest::newRow("complete") << qint64(100) << qint64(100) << 100 << 100;
    // A total of -1 means that the length is unknown. The expected maximum is 0, and the value
    // column is a filler because the value is not compared in that case.
    QTest::newRow("no total stays busy") << qint64(40) << qint64(-1) << 0 << -1;
}

void TestFetchList::dialogProgressBarFollowsTotal()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, maximum);
    QFETCH(int, value);
    WindowFetch run(*server);
    FetchListDialog dialog(*run.fetch);
    auto *bar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QVERIFY(bar);
    dialog.downloadProgress(received, total);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), maximum);
    // With the range 0..0 the bar is a busy indicator whatever its value.
    if (maximum > 0)
        QCOMPARE(bar->value(), value);
}

// The dialogs are widgets, so the tests need the QApplication that this macro creates.
QTEST_MAIN(TestFetchList)
#include "tst_fetchlist.moc"
