#include "download/downloadmanager.h"
#include "local/localpackage.h"
#include "platform/messagebox.h"
#include "support/httptestserver.h"
#include "support/modalanswerer.h"
#include "support/recordingplatform.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <csignal>
#include <memory>
#include <vector>

namespace {

// Compressible but not trivially repetitive, so the inflater spans several output windows.
QByteArray sampleContent(int size, quint32 seed)
{
    QByteArray out(size, '\0');
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>('a' + (x >> 28));
    }
    return out;
}

QByteArray withLengthPrefix(QByteArray body, quint32 length)
{
    body[0] = static_cast<char>(length >> 24);
    body[1] = static_cast<char>(length >> 16);
    body[2] = static_cast<char>(length >> 8);
    body[3] = static_cast<char>(length);
    return body;
}

HttpTestServer::Reply okReply(const QByteArray &content, int chunks = 1)
{
    HttpTestServer::Reply reply;
    reply.body = HttpTestServer::compress(content);
    reply.chunks = chunks;
    return reply;
}

HttpTestServer::Reply bodyReply(const QByteArray &body)
{
    HttpTestServer::Reply reply;
    reply.body = body;
    return reply;
}

HttpTestServer::Reply statusReply(int status)
{
    HttpTestServer::Reply reply;
    reply.status = status;
    reply.body = "failure page";
    return reply;
}

// Answers each request of one path from a list in turn, repeating the last.
HttpTestServer::Handler sequence(QList<HttpTestServer::Reply> replies)
{
    auto next = std::make_shared<int>(0);
    return [replies, next](const HttpTestServer::Request &) {
        const int i = std::min(*next, static_cast<int>(replies.size()) - 1);
        ++*next;
        return replies.at(i);
    };
}

QStringList vendrelTempFiles()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("vendrel??????")}, QDir::Files);
}

struct Batch {
    std::vector<std::unique_ptr<LocalFile>> records;
    LocalFile *add(const QString &path, const QString &checksum, const QUrl &url)
    {
        auto file = std::make_unique<LocalFile>();
        file->path = path;
        file->checksum = checksum;
        file->url = url;
        records.push_back(std::move(file));
        return records.back().get();
    }
    QList<LocalFile *> list() const
    {
        QList<LocalFile *> all;
        for (const auto &r : records)
            all << r.get();
        return all;
    }
};

// One manager and the spies on every signal it has.
struct Run {
    explicit Run(const QString &base)
        : manager(base), finished(&manager, &DownloadManager::finished),
          finishOne(&manager, &DownloadManager::finishOneFile), errors(&manager, &DownloadManager::reportError),
          begins(&manager, &DownloadManager::infoBeginFilePath), canceled(&manager, &DownloadManager::canceled)
    {
    }
    bool waitForEnd()
    {
        return QTest::qWaitFor([this] { return finished.count() + canceled.count() > 0; }, 15000);
    }
    DownloadManager manager;
    QSignalSpy finished, finishOne, errors, begins, canceled;
};

} // namespace

Q_DECLARE_METATYPE(HttpTestServer::Reply)

class DownloadManagerTest : public QObject
{
    Q_OBJECT
    QTemporaryDir privateTemp;

private slots:
    void initTestCase()
    {
        qRegisterMetaType<LocalFile *>("LocalFile*");
        // A private temporary folder, so that leftovers are this run's own and not those of a test
        // running beside it.
        QVERIFY(privateTemp.isValid());
        qputenv("TMPDIR", QFile::encodeName(privateTemp.path()));
    }
    void cleanup()
    {
        MessageBoxes::setUnattended(false);
        QCOMPARE(vendrelTempFiles(), QStringList());
    }

    void fetchesBatchInOrderAndInstalls()
    {
        TempBaseDir base;
        base.writeFile(QStringLiteral("a.txt"), "old content of a");
        HttpTestServer server;
        const QByteArray a = "alpha", b = sampleContent(300000, 2), c = sampleContent(70000, 3);
        server.on(QStringLiteral("/get/1"), okReply(a));
        server.on(QStringLiteral("/get/2"), okReply(b, 7));
        server.on(QStringLiteral("/get/3"), okReply(c));

        Batch batch;
        batch.add(QStringLiteral("a.txt"), HttpTestServer::sha256Hex(a), QUrl(server.baseUrl() + "/get/1?token=x"));
        batch.add(QStringLiteral("bin/b.bin"), HttpTestServer::sha256Hex(b), QUrl(server.baseUrl() + "/get/2?token=x"));
        batch.add(QStringLiteral("deep/er/c.dat"), HttpTestServer::sha256Hex(c), QUrl(server.baseUrl() + "/get/3"));
        ModalAnswerer answerer;
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QCOMPARE(server.requests().size(), 0);
        QVERIFY(run.waitForEnd());

        QCOMPARE(server.requestedPaths(), QStringList({"/get/1", "/get/2", "/get/3"}));
        QCOMPARE(server.requests().first().query, QStringLiteral("token=x"));
        QCOMPARE(base.readFile("a.txt"), a);
        QCOMPARE(base.readFile("bin/b.bin"), b);
        QCOMPARE(base.readFile("deep/er/c.dat"), c);
        QCOMPARE(run.finished.count(), 1);
        QCOMPARE(run.canceled.count(), 0);
        QCOMPARE(run.errors.count(), 0);
        QCOMPARE(run.begins.count(), 3);
        QCOMPARE(run.begins.at(1).first().toString(), QStringLiteral("bin/b.bin"));
        QCOMPARE(run.finishOne.count(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(run.finishOne.at(i).at(0).toUrl(), batch.records[i]->url);
            QCOMPARE(qvariant_cast<LocalFile *>(run.finishOne.at(i).at(1)), batch.records[i].get());
            const QFileInfo temp(run.finishOne.at(i).at(2).toString());
            QCOMPARE(temp.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
            QVERIFY(temp.fileName().startsWith(QLatin1String("vendrel")));
            QVERIFY(!temp.exists());
        }
        QVERIFY(answerer.shown.isEmpty());
    }

    void installsWhatTheStreamHolds_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<QByteArray>("content"); // what the checksum is taken of and what must be installed

        const QByteArray big = sampleContent(200000, 7);
        const QByteArray packed = HttpTestServer::compress(big);
        QTest::newRow("length prefix smaller") << withLengthPrefix(packed, 10) << 1 << big;
        QTest::newRow("length prefix zero") << withLengthPrefix(packed, 0) << 3 << big;
        QTest::newRow("length prefix larger") << withLengthPrefix(packed, 50000000) << 1 << big;
        QTest::newRow("bytes after the stream") << packed + "trailing" << 1 << big;
        QTest::newRow("empty content") << HttpTestServer::compress(QByteArray()) << 1 << QByteArray();
        QTest::newRow("damaged stream, empty checksum") << packed.left(4) + QByteArray(200, 'Z') << 1 << QByteArray();
        QTest::newRow("unfinished stream, empty checksum") << packed.left(packed.size() / 2) << 2 << QByteArray();
        QTest::newRow("four-byte body, empty checksum") << packed.left(4) << 1 << QByteArray();
    }
    void installsWhatTheStreamHolds()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, chunks);
        QFETCH(QByteArray, content);

        TempBaseDir base;
        base.writeFile(QStringLiteral("f.bin"), "previous");
        HttpTestServer server;
        HttpTestServer::Reply reply;
        reply.body = body;
        reply.chunks = chunks;
        server.on(QStringLiteral("/f"), reply);
        Batch batch;
        batch.add(QStringLiteral("f.bin"), HttpTestServer::sha256Hex(content), QUrl(server.baseUrl() + "/f"));
        ModalAnswerer answerer;
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        QCOMPARE(run.finished.count(), 1);
        QVERIFY(answerer.shown.isEmpty());
        QVERIFY(QFileInfo::exists(base.filePath("f.bin")));
        QCOMPARE(base.readFile("f.bin"), content);
    }

    void failedDownloadIsRetriedBeforeTheRest_data()
    {
        QTest::addColumn<HttpTestServer::Reply>("failure");

        const QByteArray good = sampleContent(5000, 9);
        QTest::newRow("http 500") << statusReply(500);
        QTest::newRow("http 404") << statusReply(404);
        QTest::newRow("other content") << okReply("not the file");
        QTest::newRow("damaged stream") << bodyReply(okReply(good).body.left(4) + QByteArray("garbage garbage"));
        QTest::newRow("four-byte body") << bodyReply(QByteArray("\0\0\0\x05", 4));
        QTest::newRow("redirect without target") << statusReply(302);
        QTest::newRow("301 is content") << [] {
            HttpTestServer::Reply r = statusReply(301);
            r.location = QStringLiteral("/elsewhere");
            return r;
        }();
    }
    void failedDownloadIsRetriedBeforeTheRest()
    {
        QFETCH(HttpTestServer::Reply, failure);

        TempBaseDir base;
        HttpTestServer server;
        const QByteArray first = "first", second = sampleContent(5000, 9), third = "third";
        server.on(QStringLiteral("/1"), okReply(first));
        server.on(QStringLiteral("/2"), sequence({failure, okReply(second, 3)}));
        server.on(QStringLiteral("/3"), okReply(third));
        server.on(QStringLiteral("/elsewhere"), okReply(second));
        Batch batch;
        batch.add(QStringLiteral("1"), HttpTestServer::sha256Hex(first), QUrl(server.baseUrl() + "/1"));
        batch.add(QStringLiteral("2"), HttpTestServer::sha256Hex(second), QUrl(server.baseUrl() + "/2"));
        batch.add(QStringLiteral("3"), HttpTestServer::sha256Hex(third), QUrl(server.baseUrl() + "/3"));
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Retry);
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        QCOMPARE(server.requestedPaths(), QStringList({"/1", "/2", "/2", "/3"}));
        QCOMPARE(run.finished.count(), 1);
        QCOMPARE(base.readFile("2"), second);
        QCOMPARE(run.finishOne.count(), 3);
        QCOMPARE(run.begins.count(), 4);
        QCOMPARE(answerer.shown.size(), 1);
        const ModalAnswerer::Shown &box = answerer.shown.first();
        QCOMPARE(box.text, QStringLiteral("Some file failed to download."));
        QCOMPARE(box.informativeText, QStringLiteral("Do you want to retry?"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::Retry | QMessageBox::Cancel);
        QCOMPARE(box.defaultButton, QMessageBox::Retry);
        QVERIFY(!box.hasParent);
        QVERIFY(!answerer.sawUnexpected());
    }

    void cancelInRetryQuestionStopsTheBatch()
    {
        TempBaseDir base;
        HttpTestServer server;
        const QByteArray content = "content";
        server.on(QStringLiteral("/1"), okReply(content));
        server.on(QStringLiteral("/2"), okReply(content));
        Batch batch;
        // Checksums are compared as lower-case text; an upper-case one never matches.
        batch.add(QStringLiteral("1"), HttpTestServer::sha256Hex(content).toUpper(), QUrl(server.baseUrl() + "/1"));
        batch.add(QStringLiteral("2"), HttpTestServer::sha256Hex(content), QUrl(server.baseUrl() + "/2"));
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Retry).press(QMessageBox::Cancel);
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());
        QTRY_COMPARE_WITH_TIMEOUT(answerer.pending(), 0, 5000);

        QCOMPARE(run.canceled.count(), 1);
        QCOMPARE(run.finished.count(), 0);
        QCOMPARE(run.finishOne.count(), 0);
        QCOMPARE(server.requestedPaths(), QStringList({"/1", "/1"}));
        QVERIFY(!QFileInfo::exists(base.filePath("1")));
        QVERIFY(!QFileInfo::exists(base.filePath("2")));
        QVERIFY(!answerer.sawUnexpected());
    }

    void followsRedirectKeepingFirstUrl_data()
    {
        QTest::addColumn<QString>("location");
        QTest::newRow("absolute target") << QStringLiteral("%1/real");
        QTest::newRow("relative target") << QStringLiteral("/real");
    }
    void followsRedirectKeepingFirstUrl()
    {
        QFETCH(QString, location);

        TempBaseDir base;
        HttpTestServer server;
        const QByteArray content = sampleContent(100000, 4);
        HttpTestServer::Reply redirect;
        redirect.status = 302;
        redirect.location = location.contains("%1") ? location.arg(server.baseUrl()) : location;
        // A redirect's own body must not reach the file.
        redirect.body = HttpTestServer::compress("redirect page");
        server.on(QStringLiteral("/get/1"), redirect);
        server.on(QStringLiteral("/hop"), redirect);
        server.on(QStringLiteral("/real"), okReply(content, 4));
        Batch batch;
        const QUrl first(server.baseUrl() + "/get/1?token=abc");
        batch.add(QStringLiteral("f"), HttpTestServer::sha256Hex(content), first);
        ModalAnswerer answerer;
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        QCOMPARE(server.requestedPaths(), QStringList({"/get/1", "/real"}));
        QCOMPARE(run.finishOne.count(), 1);
        QCOMPARE(run.finishOne.first().first().toUrl(), first);
        QCOMPARE(base.readFile("f"), content);
        QVERIFY(answerer.shown.isEmpty());
    }

    void endlessRedirectBecomesFailedDownload()
    {
        TempBaseDir base;
        HttpTestServer server;
        HttpTestServer::Reply loop;
        loop.status = 302;
        loop.location = QStringLiteral("/loop");
        server.on(QStringLiteral("/loop"), loop);
        Batch batch;
        batch.add(QStringLiteral("f"), HttpTestServer::sha256Hex("x"), QUrl(server.baseUrl() + "/loop"));
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Cancel);
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());
        QCOMPARE(run.canceled.count(), 1);
        QCOMPARE(server.requests().size(), DownloadManager::maxRedirects + 1);
        QCOMPARE(answerer.texts(), QStringList({"Some file failed to download."}));
    }

    void emptyBatchFinishesOnNextTurn()
    {
        TempBaseDir base;
        HttpTestServer server;
        Run run(base.path());
        run.manager.appendFiles({});
        QCOMPARE(run.finished.count(), 0);
        QVERIFY(run.finished.wait(5000));
        QCOMPARE(run.finished.count(), 1);
        QCOMPARE(server.requests().size(), 0);
    }

    void refusesPathOutsideBaseDir_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("absolute");
        QTest::newRow("parent segment") << QStringLiteral("../escaped-by-parent.txt") << false;
        QTest::newRow("parent after a folder") << QStringLiteral("sub/../../escaped-deeper.txt") << false;
        QTest::newRow("base directory itself") << QStringLiteral("sub/..") << false;
        QTest::newRow("absolute") << QString() << true;
    }
    void refusesPathOutsideBaseDir()
    {
        QFETCH(QString, path);
        QFETCH(bool, absolute);

        TempBaseDir base;
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.exe"));
        QFile keep(victim);
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("keep me");
        keep.close();
        if (absolute)
            path = victim;
        const QString joined = QDir(base.path()).filePath(path);
        const QString cleaned = QDir::cleanPath(joined);
        const bool existedBefore = QFileInfo::exists(cleaned);

        HttpTestServer server;
        server.on(QStringLiteral("/f"), okReply("payload"));
        RecordingPlatform platform;
        Batch batch;
        batch.add(path, HttpTestServer::sha256Hex("payload"), QUrl(server.baseUrl() + "/f"));
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok);
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        QCOMPARE(answerer.shown.size(), 1);
        QCOMPARE(answerer.shown.first().title, QStringLiteral("Failed to move file"));
        QCOMPARE(answerer.shown.first().text, QStringLiteral("faile to move file ") + joined);
        QCOMPARE(answerer.shown.first().icon, QMessageBox::Warning);
        QCOMPARE(QFileInfo::exists(cleaned), existedBefore);
        QFile check(victim);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("keep me"));
        QVERIFY(platform.calls.isEmpty());
        QCOMPARE(run.finishOne.count(), 1);
        QCOMPARE(run.finished.count(), 1);
    }

    void lockedDestinationOffersToEndTheProgram_data()
    {
        QTest::addColumn<bool>("endingFreesIt");
        QTest::newRow("ending frees the file") << true;
        QTest::newRow("still locked, user gives up") << false;
    }
    void lockedDestinationOffersToEndTheProgram()
    {
        QFETCH(bool, endingFreesIt);

        TempBaseDir base;
        // A non-empty folder where the file belongs cannot be removed like a file, just as a file
        // held by a running program cannot be on Windows.
        base.writeFile(QStringLiteral("app/tool.exe/held"), "x");
        const QString destination = base.filePath(QStringLiteral("app/tool.exe"));
        HttpTestServer server;
        server.on(QStringLiteral("/f"), okReply("new tool"));
        RecordingPlatform platform;
        if (endingFreesIt)
            platform.onKill = [&](const QString &) { QDir(destination).removeRecursively(); };
        Batch batch;
        batch.add(QStringLiteral("app/tool.exe"), HttpTestServer::sha256Hex("new tool"), QUrl(server.baseUrl() + "/f"));
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok).press(QMessageBox::Ok);
        if (!endingFreesIt)
            answerer.press(QMessageBox::Ok).press(QMessageBox::Cancel).press(QMessageBox::Ok);
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        QStringList expectedTexts = {QStringLiteral("failed to remove file ") + destination,
                                     QStringLiteral("The app may be running, do you want to kill process and retry ?")};
        if (!endingFreesIt)
            expectedTexts << expectedTexts << QStringLiteral("faile to move file ") + destination;
        QCOMPARE(answerer.texts(), expectedTexts);
        QCOMPARE(answerer.shown.at(0).title, QStringLiteral("Failed to remove file"));
        const ModalAnswerer::Shown &question = answerer.shown.at(1);
        QCOMPARE(question.title, QStringLiteral("Do you want to kill process and retry ?"));
        QCOMPARE(question.icon, QMessageBox::Information);
        QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(question.defaultButton, QMessageBox::Ok);
        QCOMPARE(platform.calls, QStringList({"kill tool.exe"}));
        QCOMPARE(run.finished.count(), 1);
        QCOMPARE(run.finishOne.count(), 1);
        if (endingFreesIt)
            QCOMPARE(base.readFile("app/tool.exe"), QByteArray("new tool"));
        else
            QVERIFY(QFileInfo(destination).isDir());
        QVERIFY(!answerer.sawUnexpected());
    }

    void unattendedRunGivesUpAfterThreeTries()
    {
        MessageBoxes::setUnattended(true);
        TempBaseDir base;
        base.writeFile(QStringLiteral("tool.exe/held"), "x");
        HttpTestServer server;
        server.on(QStringLiteral("/bad"), statusReply(500));
        server.on(QStringLiteral("/locked"), okReply("tool"));
        RecordingPlatform platform;
        Batch batch;
        batch.add(QStringLiteral("tool.exe"), HttpTestServer::sha256Hex("tool"), QUrl(server.baseUrl() + "/locked"));
        batch.add(QStringLiteral("bad"), HttpTestServer::sha256Hex("x"), QUrl(server.baseUrl() + "/bad"));
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        QCOMPARE(platform.calls, QStringList({"kill tool.exe", "kill tool.exe", "kill tool.exe"}));
        QCOMPARE(server.requestedPaths(), QStringList({"/locked", "/bad", "/bad", "/bad", "/bad"}));
        QCOMPARE(run.canceled.count(), 1);
        QCOMPARE(run.finished.count(), 0);
    }

    void droppedItemIsReportedAndBatchGoesOn()
    {
        TempBaseDir base;
        HttpTestServer server;
        server.on(QStringLiteral("/2"), okReply("two"));
        Batch batch;
        batch.add(QStringLiteral("one"), HttpTestServer::sha256Hex("one"), QUrl(server.baseUrl() + "/1"));
        batch.add(QStringLiteral("two"), HttpTestServer::sha256Hex("two"), QUrl(server.baseUrl() + "/2"));
        const QByteArray savedTmp = qgetenv("TMPDIR");
        const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        auto restoreTmp = [&] {
            if (hadTmp)
                qputenv("TMPDIR", savedTmp);
            else
                qunsetenv("TMPDIR");
        };
        ModalAnswerer answerer;
        Run run(base.path());
        // Only the first item meets a temporary folder that is a plain file.
        connect(&run.manager, &DownloadManager::reportError, this, restoreTmp);
        qputenv("TMPDIR", QFile::encodeName(base.writeFile(QStringLiteral("not-a-folder"), "x")));
        run.manager.appendFiles(batch.list());
        const bool ended = run.waitForEnd();
        restoreTmp();
        QVERIFY(ended);

        QCOMPARE(run.errors.count(), 1);
        QCOMPARE(run.errors.first().at(0).toUrl(), batch.records[0]->url);
        QCOMPARE(run.errors.first().at(1).toString(), QStringLiteral("failed to create temporary file for one"));
        QCOMPARE(server.requestedPaths(), QStringList({"/2"}));
        QCOMPARE(base.readFile("two"), QByteArray("two"));
        QCOMPARE(run.finishOne.count(), 1);
        QCOMPARE(run.finished.count(), 1);
        QVERIFY(answerer.shown.isEmpty());
    }

    void failedTemporaryWriteIsFailedDownload()
    {
        TempBaseDir base;
        HttpTestServer server;
        const QByteArray content = sampleContent(4 << 20, 5);
        server.on(QStringLiteral("/big"), okReply(content));
        Batch batch;
        batch.add(QStringLiteral("big"), HttpTestServer::sha256Hex(content), QUrl(server.baseUrl() + "/big"));
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Cancel);

        // A file size limit makes writes past 1 MiB fail, the way a full disk would.
        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 1 << 20;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        const bool ended = run.waitForEnd();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(ended);

        QCOMPARE(run.canceled.count(), 1);
        QCOMPARE(answerer.texts(), QStringList({"Some file failed to download."}));
        QVERIFY(!QFileInfo::exists(base.filePath("big")));
    }

    void destroyingInFlightIsQuietAndLeavesNoTemporaryFile()
    {
        TempBaseDir base;
        HttpTestServer server;
        HttpTestServer::Reply hang;
        hang.hang = true;
        server.on(QStringLiteral("/f"), hang);
        Batch batch;
        batch.add(QStringLiteral("f"), HttpTestServer::sha256Hex("x"), QUrl(server.baseUrl() + "/f"));
        ModalAnswerer answerer;
        int signalsSeen = 0;
        {
            DownloadManager manager(base.path());
            connect(&manager, &DownloadManager::canceled, this, [&] { ++signalsSeen; });
            connect(&manager, &DownloadManager::finishOneFile, this, [&] { ++signalsSeen; });
            connect(&manager, &DownloadManager::finished, this, [&] { ++signalsSeen; });
            manager.appendFiles(batch.list());
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
            QCOMPARE(vendrelTempFiles().size(), 1);
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(signalsSeen, 0);
        QVERIFY(answerer.shown.isEmpty());
    }
};

QTEST_MAIN(DownloadManagerTest)
#include "tst_downloadmanager.moc"
