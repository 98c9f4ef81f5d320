// A large file cut off in mid-body: the queue keeps what arrived and asks only for the rest, with a
// range request that the server honours only for the same body; any answer that does not fit
// starts the file over, and the checksum decides in the end.
#include "download/downloadmanager.h"
#include "download/keptparts.h"
#include "local/localpackage.h"
#include "support/testnetwork.h"
#include "support/httptestserver.h"
#include "support/samplecontent.h"
#include "support/scriptedquestions.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// Large enough that the body passes several resume points before the cut.
constexpr int contentBytes = 24 * 1024 * 1024;
const QByteArray etag = "\"body-1\"";

// Everything of the queue's own under `root`: temporary files, kept parts and their descriptions.
QStringList ownFilesUnder(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().startsWith(QLatin1String(".vendrel")) || it.filePath().contains(KeptParts::descriptionFolder()))
            found << QDir(root).relativeFilePath(it.filePath());
    }
    found.sort();
    return found;
}

// Runs one batch of one file to its end.
struct Run {
    Run(const QString &base, Questions &questions, const QString &path, const QString &checksum, const QUrl &url)
        : manager(BaseDir(base), testNetwork(), questions), finishOne(&manager, &DownloadManager::finishOneFile),
          canceled(&manager, &DownloadManager::canceled), resumedAt(&manager, &DownloadManager::infoResumedAt)
    {
        file.path = path;
        file.checksum = checksum;
        file.url = url;
    }
    bool run()
    {
        QEventLoop loop;
        QObject::connect(&manager, &DownloadManager::finished, &loop, &QEventLoop::quit);
        QObject::connect(&manager, &DownloadManager::canceled, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        manager.appendFiles({&file});
        loop.exec();
        return finishOne.count() + canceled.count() > 0;
    }
    LocalFile file;
    DownloadManager manager;
    QSignalSpy finishOne, canceled, resumedAt;
};

// The file's first reply of all is cut off after `cutAt` bytes; every later request is answered by
// `later`. Each reply is counted in `sent`.
HttpTestServer::Handler cutOnce(const QByteArray &body, const QByteArray &firstTag, int cutAt,
                                std::function<HttpTestServer::Reply(const HttpTestServer::Request &)> later,
                                std::shared_ptr<std::atomic<qint64>> sent)
{
    auto requests = std::make_shared<std::atomic<int>>(0);
    return [=](const HttpTestServer::Request &request) {
        HttpTestServer::Reply reply;
        if ((*requests)++ == 0) {
            reply = HttpTestServer::ranged(body, firstTag, request);
            reply.dropAfter = cutAt;
            *sent += cutAt;
        } else {
            reply = later(request);
            *sent += reply.body.size();
        }
        return reply;
    };
}

QByteArray rangeOf(const HttpTestServer::Request &request) { return request.headers.value("range"); }

} // namespace

class ResumedDownloadsTest : public QObject
{
    Q_OBJECT

    QByteArray content;
    QByteArray body;

    // The body at /f, cut once at nine tenths, then with ranges honoured; what it sent counts in `sent`.
    void serveCutOnce(HttpTestServer &server, const std::shared_ptr<std::atomic<qint64>> &sent)
    {
        server.on(QStringLiteral("/f"), cutOnce(body, etag, body.size() * 9 / 10,
                                                [this](const HttpTestServer::Request &request) {
                                                    return HttpTestServer::ranged(body, etag, request);
                                                },
                                                sent));
    }
    // A batch of big/file.bin from `url` that is cut off and cancelled in the retry question.
    bool cancelAtTheCut(const TempBaseDir &base, const QUrl &url)
    {
        ScriptedQuestions questions;
        questions.answer(false);
        Run first(base.path(), questions, QStringLiteral("big/file.bin"), HttpTestServer::sha256Hex(content), url);
        return first.run() && first.canceled.count() == 1;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<LocalFile *>("LocalFile*");
        content = sampleContent(contentBytes, 21);
        body = HttpTestServer::compress(content);
    }

    // What the server answers after the cut decides whether the rest is read into the kept part or
    // the file starts over; either way the file ends up whole, and nothing of the queue's own stays.
    void goesOnOnlyWithTheSameBody_data()
    {
        QTest::addColumn<QByteArray>("firstTag");     // the validator of the body that was cut
        QTest::addColumn<QString>("later");           // how the server answers after the cut
        QTest::addColumn<QList<bool>>("ranges");      // whether each request asked for a range
        QTest::addColumn<bool>("resumed");            // whether the rest was read into the kept part

        QTest::newRow("the rest, as asked") << etag << "ranged" << QList<bool>{false, true} << true;
        QTest::newRow("the whole body again") << etag << "whole" << QList<bool>{false, true} << false;
        QTest::newRow("the same content compressed anew") << etag << "recompressed" << QList<bool>{false, true} << false;
        QTest::newRow("range not satisfiable") << etag << "416" << QList<bool>{false, true, false} << false;
        QTest::newRow("a range from elsewhere") << etag << "shifted" << QList<bool>{false, true, false} << false;
        QTest::newRow("the rest of another body") << etag << "other body" << QList<bool>{false, true, false} << false;
        QTest::newRow("a length that is not the body's") << etag << "other length" << QList<bool>{false, true, false} << false;
        // Nothing names the body well enough to go on with it: nothing is kept.
        QTest::newRow("no validator") << QByteArray() << "whole" << QList<bool>{false, false} << false;
        QTest::newRow("a weak validator") << QByteArray("W/\"body-1\"") << "whole" << QList<bool>{false, false} << false;
    }
    void goesOnOnlyWithTheSameBody()
    {
        QFETCH(QByteArray, firstTag);
        QFETCH(QString, later);
        QFETCH(QList<bool>, ranges);
        QFETCH(bool, resumed);

        const QByteArray recompressed = qCompress(content, 1);
        QVERIFY(recompressed != body);
        const auto answer = [=](const HttpTestServer::Request &request) {
            HttpTestServer::Reply reply;
            if (later == "ranged") {
                reply = HttpTestServer::ranged(body, etag, request);
            } else if (later == "whole") {
                reply.body = body;
            } else if (later == "recompressed") {
                reply = HttpTestServer::ranged(recompressed, "\"body-2\"", request);
            } else if (later == "416") {
                if (rangeOf(request).isEmpty()) {
                    reply.body = body;
                } else {
                    reply.status = 416;
                    reply.headers.append({"Content-Range", "bytes */" + QByteArray::number(body.size())});
                }
            } else {
                reply = HttpTestServer::ranged(body, etag, request);
                if (reply.status == 206) {
                    const qint64 first = body.size() - reply.body.size();
                    if (later == "shifted") {
                        reply.headers.last().second = "bytes " + QByteArray::number(first + 1) + '-' + QByteArray::number(body.size()) +
                                                      '/' + QByteArray::number(body.size() + 1);
                    } else if (later == "other length") {
                        reply.headers.last().second = "bytes " + QByteArray::number(first) + '-' +
                                                      QByteArray::number(body.size() + 9) + '/' + QByteArray::number(body.size() + 10);
                    } else {
                        reply.headers.first().second = "\"body-2\"";
                    }
                }
            }
            return reply;
        };
        const int cutAt = body.size() * 9 / 10;
        auto sent = std::make_shared<std::atomic<qint64>>(0);
        HttpTestServer server;
        server.on(QStringLiteral("/f"), cutOnce(body, firstTag, cutAt, answer, sent));
        TempBaseDir base;
        base.writeFile(QStringLiteral("big/file.bin"), "old");
        ScriptedQuestions questions;
        questions.answer(true);
        Run run(base.path(), questions, QStringLiteral("big/file.bin"), HttpTestServer::sha256Hex(content),
                QUrl(server.baseUrl() + QStringLiteral("/f")));
        QVERIFY(run.run());

        QCOMPARE(run.finishOne.count(), 1);
        QVERIFY(base.readFile(QStringLiteral("big/file.bin")) == content);
        // One question, for the cut; an answer that does not fit starts over without one.
        QCOMPARE(questions.asked.size(), 1);
        QVERIFY2(questions.asked.first().startsWith(QLatin1String("retry big/file.bin: ")), qPrintable(questions.asked.first()));
        const QList<HttpTestServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), ranges.size());
        for (int i = 0; i < requests.size(); ++i) {
            QCOMPARE(!rangeOf(requests[i]).isEmpty(), ranges[i]);
            if (ranges[i])
                QCOMPARE(requests[i].headers.value("if-range"), etag);
        }
        QCOMPARE(run.resumedAt.count(), ranges.value(1) ? 1 : 0);
        if (resumed) {
            // The rest from a point shortly before the cut: a tenth of the body and a little more.
            const qint64 first = rangeOf(requests[1]).mid(6).chopped(1).toLongLong();
            QVERIFY2(first <= cutAt && first >= body.size() * 3 / 4, rangeOf(requests[1]).constData());
            QVERIFY2(*sent < body.size() * 13 / 10, qPrintable(QString::number(*sent)));
        }
        QCOMPARE(ownFilesUnder(base.path()), QStringList());
    }

    // Cancelled after the cut, the part stays for the next run, beside its destination and described
    // in the base directory; the old file is untouched meanwhile. The next run asks for the rest only.
    void partOutlivesTheRunThatWasCancelled()
    {
        auto sent = std::make_shared<std::atomic<qint64>>(0);
        HttpTestServer server;
        serveCutOnce(server, sent);
        TempBaseDir base;
        base.writeFile(QStringLiteral("big/file.bin"), "old");
        const QString checksum = HttpTestServer::sha256Hex(content);
        const QUrl url(server.baseUrl() + QStringLiteral("/f?token=secret-download-token"));
        QVERIFY(cancelAtTheCut(base, url));
        QCOMPARE(base.readFile(QStringLiteral("big/file.bin")), QByteArray("old"));
        const QStringList kept = ownFilesUnder(base.path());
        QCOMPARE(kept.size(), 2);
        QVERIFY2(kept[0].startsWith(KeptParts::descriptionFolder() + QStringLiteral("/")) && kept[0].endsWith(".json"), qPrintable(kept[0]));
        QVERIFY2(kept[1].startsWith(QLatin1String("big/.vendrel-kept-")), qPrintable(kept[1]));
        const QByteArray description = base.readFile(kept[0]);
        // The download token is never kept.
        QVERIFY(!description.contains("secret-download-token"));
        const QJsonObject json = QJsonDocument::fromJson(description).object();
        QCOMPARE(json.value("path").toString(), QStringLiteral("big/file.bin"));
        QCOMPARE(json.value("checksum").toString(), checksum);
        QCOMPARE(json.value("etag").toString(), QString::fromLatin1(etag));
        const qint64 keptBytes = static_cast<qint64>(json.value("contentOffset").toDouble());
        QCOMPARE(QFileInfo(base.filePath(kept[1])).size(), keptBytes);
        QVERIFY(base.readFile(kept[1]) == content.left(static_cast<int>(keptBytes)));

        ScriptedQuestions none;
        Run second(base.path(), none, QStringLiteral("big/file.bin"), checksum, url);
        QVERIFY(second.run());
        QCOMPARE(second.finishOne.count(), 1);
        QCOMPARE(none.asked, QStringList());
        QVERIFY(base.readFile(QStringLiteral("big/file.bin")) == content);
        const QList<HttpTestServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(second.resumedAt.count(), 1);
        QCOMPARE(second.resumedAt.first().at(0).toLongLong(), keptBytes);
        QVERIFY(rangeOf(requests[1]).startsWith("bytes="));
        QVERIFY2(*sent < body.size() * 13 / 10, qPrintable(QString::number(*sent)));
        QCOMPARE(ownFilesUnder(base.path()), QStringList());
    }

    // The checksum decides: a kept part changed on the disk meanwhile fails it, and the file is
    // then fetched again from its first byte, not from the damaged part.
    void damagedPartFailsTheChecksumAndStartsOver()
    {
        auto sent = std::make_shared<std::atomic<qint64>>(0);
        HttpTestServer server;
        serveCutOnce(server, sent);
        TempBaseDir base;
        const QString checksum = HttpTestServer::sha256Hex(content);
        const QUrl url(server.baseUrl() + QStringLiteral("/f"));
        QVERIFY(cancelAtTheCut(base, url));
        const QStringList kept = ownFilesUnder(base.path());
        QCOMPARE(kept.size(), 2);
        {
            QFile part(base.filePath(kept[1]));
            QVERIFY(part.open(QIODevice::ReadWrite));
            QVERIFY(part.seek(12345));
            QCOMPARE(part.write("#", 1), qint64(1));
        }
        ScriptedQuestions questions;
        questions.answer(true);
        Run second(base.path(), questions, QStringLiteral("big/file.bin"), checksum, url);
        QVERIFY(second.run());
        QCOMPARE(second.finishOne.count(), 1);
        QCOMPARE(questions.asked, QStringList({"retry big/file.bin: big/file.bin: checksum mismatch"}));
        QVERIFY(base.readFile(QStringLiteral("big/file.bin")) == content);
        const QList<HttpTestServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 3);
        QVERIFY(!rangeOf(requests[1]).isEmpty());
        QVERIFY(rangeOf(requests[2]).isEmpty());
        QCOMPARE(ownFilesUnder(base.path()), QStringList());
    }

    // A part kept for a file the catalogue has since changed is of no use: the next batch that
    // stages that file drops it and fetches the new one whole.
    void partOfAnotherVersionIsDropped()
    {
        auto sent = std::make_shared<std::atomic<qint64>>(0);
        HttpTestServer server;
        serveCutOnce(server, sent);
        const QByteArray newer = sampleContent(2 * 1024 * 1024, 22);
        HttpTestServer::Reply newerReply;
        newerReply.body = HttpTestServer::compress(newer);
        newerReply.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"newer\"")));
        server.on(QStringLiteral("/g"), newerReply);
        TempBaseDir base;
        QVERIFY(cancelAtTheCut(base, QUrl(server.baseUrl() + QStringLiteral("/f"))));
        QCOMPARE(ownFilesUnder(base.path()).size(), 2);
        ScriptedQuestions none;
        Run second(base.path(), none, QStringLiteral("big/file.bin"), HttpTestServer::sha256Hex(newer),
                   QUrl(server.baseUrl() + QStringLiteral("/g")));
        QVERIFY(second.run());
        QCOMPARE(second.finishOne.count(), 1);
        QVERIFY(base.readFile(QStringLiteral("big/file.bin")) == newer);
        QVERIFY(rangeOf(server.requests().last()).isEmpty());
        QCOMPARE(second.resumedAt.count(), 0);
        QCOMPARE(ownFilesUnder(base.path()), QStringList());
    }
};

QTEST_MAIN(ResumedDownloadsTest)
#include "tst_resumeddownloads.moc"
