// One network for the whole run: the catalogue, the token verification and the files of an install
// go out on one kept-alive connection when they share it, and a component that goes away in the
// middle of a reply takes only its own reply with it. Against a real server on 127.0.0.1.
#include "download/downloadmanager.h"
#include "download/installjob.h"
#include "platform/network.h"
#include "platform/sha256.h"
#include "server/fetchlistmanager.h"
#include "server/protocol.h"
#include "server/serverapi.h"
#include "server/tokenverifymanager.h"
#include "support/testnetwork.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/scriptedquestions.h"
#include "support/tempbasedir.h"

#include <QJsonArray>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

using Repo = FakeRepository;

namespace {

const Repo::File own{"bin/own.exe", "own bytes"};
const Repo::File lib{"lib/shared.dll", "shared bytes"};
const QList<Repo::Package> catalogue{{"a", "", {{"1.0", "", {own, lib}, {}}}}};

LocalTokenPtr token()
{
    auto t = std::make_shared<LocalToken>();
    t->token = QStringLiteral("tk");
    t->password = QStringLiteral("secret");
    return t;
}

QUrl catalogueUrl(const HttpTestServer &http)
{
    return ServerApi::withTokenAndPassword(ServerApi::catalogueUrl(http.baseUrl()), *token());
}

// The records of package a 1.0's files, each with its plain file URL.
struct Files {
    Files(const Repo &repo, const HttpTestServer &http)
    {
        for (int fid = 1; fid <= 2; ++fid) {
            const Repo::File &f = fid == 1 ? own : lib;
            records.push_back(LocalFile{repo.versionId("a", "1.0"), fid, f.path,
                                        QString::fromLatin1(Sha256::hash(f.content).toHex()),
                                        ServerApi::fileUrl(http.baseUrl(), repo.versionId("a", "1.0"), fid)});
        }
        for (LocalFile &record : records)
            list << &record;
    }
    std::vector<LocalFile> records;
    QList<LocalFile *> list;
};

// The reply of `network` to `path` that is still on its way, if any.
QNetworkReply *runningReply(QNetworkAccessManager &network, const QString &path)
{
    for (QNetworkReply *reply : network.findChildren<QNetworkReply *>()) {
        if (!reply->isFinished() && reply->url().path() == path)
            return reply;
    }
    return nullptr;
}

} // namespace

class TestSharedNetwork : public QObject
{
    Q_OBJECT
private slots:
    void oneNetworkCarriesTheRunOnOneConnection_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::addColumn<int>("connections");
        QTest::newRow("one network for the run") << true << 1;
        // The catalogue on one network, the verification and the download on another.
        QTest::newRow("a network per component") << false << 2;
    }

    void oneNetworkCarriesTheRunOnOneConnection()
    {
        QFETCH(bool, shared);
        QFETCH(int, connections);
        HttpTestServer http;
        Repo repo(http, catalogue);
        const std::unique_ptr<QNetworkAccessManager> network = makeNetwork();
        const std::unique_ptr<QNetworkAccessManager> another = makeNetwork();
        QNetworkAccessManager &forTheJob = shared ? *network : *another;

        FetchListManager fetch(*network);
        QSignalSpy fetched(&fetch, &FetchListManager::finished);
        fetch.request(catalogueUrl(http));
        QVERIFY(fetched.wait());
        QCOMPARE(fetch.packages().size(), size_t(1));

        TempBaseDir base;
        ScriptedQuestions questions;
        Files files(repo, http);
        InstallJob job(BaseDir(base.path()), forTheJob, questions);
        job.setBatch(token(), ServerApi::verifyUrl(http.baseUrl()), files.list);
        QSignalSpy finished(&job, &InstallJob::finished);
        job.start();
        QVERIFY(finished.wait());
        QCOMPARE(job.missingCount(), 0);
        QCOMPARE(questions.asked, QStringList());
        QCOMPARE(base.readFile(lib.path), lib.content);

        const QList<HttpTestServer::Request> requests = http.requests();
        QCOMPARE(http.requestedPaths(), (QStringList{QLatin1String(Protocol::cataloguePath), QLatin1String(Protocol::tokenVerifyPath),
                                                     repo.filePath("a", "1.0", 0), repo.filePath("a", "1.0", 1)}));
        QSet<int> ports;
        for (const HttpTestServer::Request &request : requests) {
            QVERIFY(request.remotePort > 0);
            ports.insert(request.remotePort);
        }
        QCOMPARE(ports.size(), connections);
        // One download keeps its connection either way.
        QCOMPARE(requests.at(2).remotePort, requests.at(3).remotePort);
    }

    void componentGoneMidReplyLeavesTheSharedNetworkServing_data()
    {
        QTest::addColumn<QString>("component");
        QTest::newRow("catalogue fetch") << "catalogue";
        QTest::newRow("token verification") << "verification";
        QTest::newRow("file download") << "download";
        QTest::newRow("install job, on its first file") << "install";
    }

    void componentGoneMidReplyLeavesTheSharedNetworkServing()
    {
        QFETCH(QString, component);
        HttpTestServer http;
        Repo repo(http, catalogue);
        const QString stalledPath = component == "catalogue"      ? QLatin1String(Protocol::cataloguePath)
                                    : component == "verification" ? QLatin1String(Protocol::tokenVerifyPath)
                                                                  : repo.filePath("a", "1.0", 0);
        // The reply begins, then nothing more comes until the server stops.
        HttpTestServer::Reply stalled;
        stalled.body = "{";
        stalled.stall = true;
        http.on(stalledPath, stalled);

        const std::unique_ptr<QNetworkAccessManager> network = makeNetwork();
        TempBaseDir base;
        ScriptedQuestions questions;
        Files files(repo, http);
        std::unique_ptr<QObject> sender;
        if (component == "catalogue") {
            auto fetch = std::make_unique<FetchListManager>(*network);
            fetch->request(catalogueUrl(http));
            sender = std::move(fetch);
        } else if (component == "verification") {
            auto verify = std::make_unique<TokenVerifyManager>(*network);
            verify->verify(token(), ServerApi::verifyUrl(http.baseUrl()));
            sender = std::move(verify);
        } else if (component == "download") {
            auto download = std::make_unique<DownloadManager>(BaseDir(base.path()), *network, questions);
            download->appendFiles(files.list);
            sender = std::move(download);
        } else {
            auto job = std::make_unique<InstallJob>(BaseDir(base.path()), *network, questions);
            job->setBatch(token(), ServerApi::verifyUrl(http.baseUrl()), files.list);
            job->start();
            sender = std::move(job);
        }
        QPointer<QNetworkReply> reply;
        // The head of its reply has arrived, and the first byte of the body.
        QTRY_VERIFY((reply = runningReply(*network, stalledPath)) && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());

        std::vector<std::unique_ptr<QSignalSpy>> spies;
        const QMetaObject *type = sender->metaObject();
        for (int i = QObject::staticMetaObject.methodCount(); i < type->methodCount(); ++i) {
            const QMetaMethod method = type->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                spies.push_back(std::make_unique<QSignalSpy>(sender.get(), method));
        }
        QVERIFY(!spies.empty());
        sender.reset();
        // Its reply ended with it and was let go; nothing was reported or asked on the way.
        QTRY_VERIFY(reply.isNull());
        for (const auto &spy : spies)
            QVERIFY2(spy->isEmpty(), spy->signal().constData());
        QCOMPARE(questions.asked, QStringList());

        // The network goes on serving the run: the catalogue, then a whole install.
        Repo again(http, catalogue);
        FetchListManager fetch(*network);
        QSignalSpy fetched(&fetch, &FetchListManager::finished);
        fetch.request(catalogueUrl(http));
        QVERIFY(fetched.wait());
        InstallJob job(BaseDir(base.path()), *network, questions);
        job.setBatch(token(), ServerApi::verifyUrl(http.baseUrl()), files.list);
        QSignalSpy finished(&job, &InstallJob::finished);
        job.start();
        QVERIFY(finished.wait());
        QCOMPARE(job.missingCount(), 0);
        QCOMPARE(base.readFile(own.path), own.content);
        QCOMPARE(questions.asked, QStringList());
    }

    // A download that drops its reply while another component's request is on its way through the
    // same network leaves that request alone: it is answered, not stranded until its time-out.
    void droppedDownloadLeavesAnotherRequestOnItsWay()
    {
        HttpTestServer http;
        Repo repo(http, catalogue);
        HttpTestServer::Reply slowCatalogue;
        slowCatalogue.body = Repo::catalogueBody(QJsonArray());
        slowCatalogue.contentType = QStringLiteral("application/json");
        slowCatalogue.delayMs = 1500;
        http.on(QLatin1String(Protocol::cataloguePath), slowCatalogue);
        HttpTestServer::Reply stalled;
        stalled.body = "{";
        stalled.stall = true;
        http.on(repo.filePath("a", "1.0", 0), stalled);

        const std::unique_ptr<QNetworkAccessManager> network = makeNetwork();
        FetchListManager fetch(*network);
        QSignalSpy fetched(&fetch, &FetchListManager::finished);
        QSignalSpy failed(&fetch, &FetchListManager::reportError);
        fetch.request(catalogueUrl(http));

        TempBaseDir base;
        ScriptedQuestions questions;
        Files files(repo, http);
        auto download = std::make_unique<DownloadManager>(BaseDir(base.path()), *network, questions);
        download->appendFiles(files.list);
        QTRY_VERIFY(runningReply(*network, repo.filePath("a", "1.0", 0)));
        QVERIFY(runningReply(*network, QLatin1String(Protocol::cataloguePath)));
        download.reset();

        // Far below the network's time-out: only an answered request ends in time.
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty() || !failed.isEmpty(), 10000);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(fetched.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSharedNetwork)
#include "tst_sharednetwork.moc"
