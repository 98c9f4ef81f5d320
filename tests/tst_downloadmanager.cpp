#include "download/downloadmanager.h"
#include "local/localpackage.h"
#include "gui/messagebox.h"
#include "platform/network.h"
#include "platform/platform.h"
#include "ask/console.h"
#include "ask/unattendedquestions.h"
#include "gui/questionboxes.h"
#include "support/testnetwork.h"
#include "support/httptestserver.h"
#include "support/modalanswerer.h"
#include "support/recordingplatform.h"
#include "support/scriptedquestions.h"
#include "support/systemfixtures.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QTimer>
#include <QEventLoop>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include "support/samplecontent.h"

#include <QtTest>

#include <zlib.h>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <csignal>
#include <memory>
#include <vector>

namespace {

// Overwrites the first four bytes with length, highest byte first: 10 becomes 00 00 00 0a. That is
// the uncompressed size which qCompress puts before its zlib data. Nothing is inserted, so the
// caller passes a body that already has four bytes to replace. The parameter is a copy, and the
// caller's own body keeps its prefix.
QByteArray withLengthPrefix(QByteArray body, quint32 length)
{
    body[0] = static_cast<char>(length >> 24);
    body[1] = static_cast<char>(length >> 16);
    body[2] = static_cast<char>(length >> 8);
    body[3] = static_cast<char>(length);
    return body;
}

// A good file reply: the content compressed, sent in the given number of pieces. More than one
// piece makes the receiver put the stream together across several reads.
HttpTestServer::Reply okReply(const QByteArray &content, int chunks = 1)
{
    HttpTestServer::Reply reply;
    reply.body = HttpTestServer::compress(content);
    reply.chunks = chunks;
    return reply;
}

// Sends body exactly as given, for streams that are damaged or declare a false length and so
// cannot come out of okReply.
HttpTestServer::Reply bodyReply(const QByteArray &body)
{
    HttpTestServer::Reply reply;
    reply.body = body;
    return reply;
}

// Carries a body as well, so that a test would notice if an error page were taken for the file.
// With status 302 and no location it also serves as a redirect without a target.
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
    // The counter lives behind a shared_ptr because a handler may be copied; the copies then go on
    // counting together.
    auto next = std::make_shared<int>(0);
    return [replies, next](const HttpTestServer::Request &) {
        // With two replies the indexes run 0, 1, 1, 1 and so on. The list needs at least one
        // reply, since an empty one would give index -1.
        const int i = std::min(*next, static_cast<int>(replies.size()) - 1);
        ++*next;
        return replies.at(i);
    };
}

// Temporary files of the queue anywhere under `root`, and any in the system's temporary folder,
// which the queue must never use.
QStringList temporaryFilesUnder(const QString &root)
{
    QStringList found;
    // Hidden files must be included, because the names of the queue's temporary files start with a
    // dot.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Looser than the exact name pattern, so that a file with a slightly different name is
        // still found.
        if (it.fileName().contains(QLatin1String("vendrel")) && it.fileName().endsWith(QLatin1String(".part")))
            found << it.filePath();
    }
    // QDir::tempPath() follows TMPDIR, which initTestCase points at a folder of this run alone.
    // These entries are bare names, whereas the ones above are full paths; callers mostly compare
    // the list with an empty one.
    found << QDir(QDir::tempPath()).entryList({QStringLiteral("*vendrel*")}, QDir::Files | QDir::Hidden);
    return found;
}

// The 4-byte prefix, a zlib header and `blocks` copies of one full-flushed deflate block of
// `blockSize` zero bytes, without the stream's end: a small body that inflates to blocks * blockSize
// bytes without the test ever holding that content.
QByteArray zeroBomb(quint32 declared, int blockSize, int blocks)
{
    // Two rounds of deflate are needed. The output of the first starts with the zlib header and so
    // can appear only once, while the second gives a bare block. Z_FULL_FLUSH ends each block on a
    // byte boundary and forgets earlier data, which is what allows the same block to be repeated
    // any number of times.
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray zeros(blockSize, '\0');
    // Zeros shrink to a tiny fraction, so a buffer a little larger than the input takes the output
    // of one call whole, and no loop around deflate is needed.
    QByteArray out(blockSize + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef *>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    // avail_out is what remains free in the buffer, so the size minus that is what deflate has
    // written.
    const QByteArray first = out.left(out.size() - static_cast<int>(z.avail_out));
    z.next_in = reinterpret_cast<Bytef *>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    const QByteArray block = out.left(out.size() - static_cast<int>(z.avail_out));
    deflateEnd(&z);
    // The declared length is independent of the real one: zeroBomb(4096, 1 << 20, 4096) declares
    // 4096 bytes and inflates to 4 GiB.
    QByteArray body = withLengthPrefix(QByteArray(4, '\0'), declared) + first;
    body.reserve(body.size() + block.size() * blocks);
    // Starts at 1 because first already holds one block behind the header.
    for (int i = 1; i < blocks; ++i)
        body += block;
    return body;
}

// Every warning Qt or the code prints while a test runs.
QStringList capturedWarnings;
// The handler that was in place before initTestCase installed captureWarnings. Messages are passed
// on to it, the filtered ones too, so the test log stays complete.
QtMessageHandler previousHandler = nullptr;
void captureWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The headless platform plugin's own notice for every box shown is not the program's output.
    if (type != QtDebugMsg && type != QtInfoMsg && !text.contains(QLatin1String("propagateSizeHints")))
        capturedWarnings << text;
    previousHandler(type, context, text);
}

// Owns the records of a test and hands out plain pointers to them. The manager works on those
// pointers, so a Batch has to live longer than the Run; the tests get this by declaring it first.
struct Batch {
    std::vector<std::unique_ptr<LocalFile>> records;
    LocalFile *add(const QString &path, const QString &checksum, const QUrl &url)
    {
        auto file = std::make_unique<LocalFile>();
        file->path = path;
        file->checksum = checksum;
        file->url = url;
        records.push_back(std::move(file));
        // The returned pointer stays valid when more files are added, since the vector moves only
        // the unique_ptrs and not the files.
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

// Questions put as the program's message boxes, for the runs that are about the boxes.
MessageBoxQuestions &boxQuestions()
{
    static MessageBoxQuestions boxes;
    return boxes;
}

// One manager and the spies on every signal it has. Its questions are the program's message boxes
// unless a row is not about them.
struct Run {
    explicit Run(const QString &base, Questions &questions = boxQuestions(), QNetworkAccessManager &network = testNetwork())
        : manager(BaseDir(base), network, questions), finished(&manager, &DownloadManager::finished),
          finishOne(&manager, &DownloadManager::finishOneFile), errors(&manager, &DownloadManager::reportError),
          begins(&manager, &DownloadManager::infoBeginFilePath), canceled(&manager, &DownloadManager::canceled),
          failed(&manager, &DownloadManager::fileFailed)
    {
    }
    // The reason of each fileFailed, in order.
    QStringList reasons() const
    {
        QStringList all;
        for (const QList<QVariant> &args : failed)
            all << args.at(1).toString();
        return all;
    }
    // Runs the event loop until the batch ends (a real loop: polling with pauses would slow every
    // file down and hide how the queue paces itself).
    bool waitForEnd(int deadlineMs = 15000)
    {
        if (finished.count() + canceled.count() == 0) {
            QEventLoop loop;
            QObject::connect(&manager, &DownloadManager::finished, &loop, &QEventLoop::quit);
            QObject::connect(&manager, &DownloadManager::canceled, &loop, &QEventLoop::quit);
            QTimer::singleShot(deadlineMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return finished.count() + canceled.count() > 0;
    }
    DownloadManager manager;
    QSignalSpy finished, finishOne, errors, begins, canceled, failed;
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
        // A private temporary folder, so that any file put there is this run's own: the queue must
        // leave it empty.
        QVERIFY(privateTemp.isValid());
        qputenv("TMPDIR", QFile::encodeName(privateTemp.path()));
#ifdef Q_OS_WIN
        // Windows takes its temporary folder from these; the shared one holds other tests' files.
        qputenv("TMP", QFile::encodeName(QDir::toNativeSeparators(privateTemp.path())));
        qputenv("TEMP", QFile::encodeName(QDir::toNativeSeparators(privateTemp.path())));
#else
        ::umask(022);
#endif
        previousHandler = qInstallMessageHandler(captureWarnings);
    }
    void init() { capturedWarnings.clear(); }
    void cleanup()
    {
        QCOMPARE(temporaryFilesUnder(privateTemp.path()), QStringList());
        // Failed, aborted and timed-out replies print nothing.
        QCOMPARE(capturedWarnings, QStringList());
    }

    void fetchesBatchInOrderAndInstalls()
    {
        TempBaseDir base;
        base.writeFile(QStringLiteral("a.txt"), "old content of a");
        // The old file is private to its owner, so the mode check at the end shows that the new
        // file does not take over the mode of the one it replaces.
        QFile::setPermissions(base.filePath("a.txt"), QFile::ReadOwner | QFile::WriteOwner);
        HttpTestServer server;
        const QByteArray a = "alpha", b = sampleContent(300000, 2), c = sampleContent(70000, 3);
        server.on(QStringLiteral("/get/1"), okReply(a));
        // Seven pieces, so the largest content is checked after arriving in several reads.
        server.on(QStringLiteral("/get/2"), okReply(b, 7));
        server.on(QStringLiteral("/get/3"), okReply(c));

        Batch batch;
        batch.add(QStringLiteral("a.txt"), HttpTestServer::sha256Hex(a), QUrl(server.baseUrl() + "/get/1?token=x"));
        batch.add(QStringLiteral("bin/b.bin"), HttpTestServer::sha256Hex(b), QUrl(server.baseUrl() + "/get/2?token=x"));
        batch.add(QStringLiteral("deep/er/c.dat"), HttpTestServer::sha256Hex(c), QUrl(server.baseUrl() + "/get/3"));
        ScriptedQuestions questions;
        Run run(base.path(), questions);
        // A file is reported checked while its destination still holds what it held before.
        const QHash<QString, QByteArray> content{{"a.txt", a}, {"bin/b.bin", b}, {"deep/er/c.dat", c}};
        QStringList events;
        connect(&run.manager, &DownloadManager::fileVerified, this, [&](LocalFile *file) {
            // The old a.txt already exists, so existence alone does not show that a file has
            // arrived; its content must also be the new one. A file found arrived gets a different
            // event text, and the search for "checked" plus its path below then fails.
            const bool arrived = QFileInfo::exists(base.filePath(file->path))
                                 && base.readFile(file->path) == content.value(file->path);
            events << (arrived ? "checked after arriving " : "checked ") + file->path;
        });
        connect(&run.manager, &DownloadManager::finishOneFile, this,
                [&](const QUrl &, LocalFile *file) { events << "in place " + file->path; });
        run.manager.appendFiles(batch.list());
        // appendFiles only queues the files. The first request goes out once the event loop runs,
        // so a caller can still make its connections after the call.
        QCOMPARE(server.requests().size(), 0);
        QVERIFY(run.waitForEnd());

        for (const QString &path : content.keys()) {
            // indexOf gives -1 for a missing entry, which would pass as earlier than anything in
            // the next check, so presence is checked first.
            QVERIFY2(events.indexOf("checked " + path) >= 0, qPrintable(events.join(", ")));
            QVERIFY2(events.indexOf("checked " + path) < events.indexOf("in place " + path), qPrintable(events.join(", ")));
        }
        // Three checks and three placements; a file reported twice would make the list longer.
        QCOMPARE(events.size(), 6);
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
        QCOMPARE(run.failed.count(), 0);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(run.finishOne.at(i).at(0).toUrl(), batch.records[i]->url);
            QCOMPARE(qvariant_cast<LocalFile *>(run.finishOne.at(i).at(1)), batch.records[i].get());
            // Written beside its destination, so that putting it in place is one rename.
            const QFileInfo temp(run.finishOne.at(i).at(2).toString());
            const QFileInfo destination(base.filePath(batch.records[i]->path));
            QCOMPARE(temp.absolutePath(), destination.absolutePath());
            QVERIFY2(DownloadManager::isTemporaryFileName(temp.fileName()), qPrintable(temp.fileName()));
            QVERIFY(!temp.exists());
            // The mode a file the user creates gets under the umask 022, whatever it had before;
            // Windows has only the read-only mark, and a new file goes without it.
#ifdef Q_OS_WIN
            QVERIFY(destination.isWritable());
#else
            // 0666 without the umask 022 is 0644: read and write for the owner, read for the group
            // and for others. Qt reports the rights of the current user next to the owner's, which
            // is why ReadUser and WriteUser belong to the expected set.
            QCOMPARE(destination.permissions() & 0x7777,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup
                         | QFile::ReadOther);
#endif
        }
        QCOMPARE(questions.asked, QStringList());
        QCOMPARE(temporaryFilesUnder(base.path()), QStringList());
    }

    void installsWhatTheStreamHolds_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<QByteArray>("content"); // what the checksum is taken of and what must be installed

        // How each body reads is the payload decoder's table; these rows follow a body through the
        // reply, its end or abort, and the rename.

        const QByteArray big = sampleContent(200000, 7);
        const QByteArray packed = HttpTestServer::compress(big);
        QTest::newRow("empty content") << HttpTestServer::compress(QByteArray()) << 1 << QByteArray();
        // The four-byte prefix is intact but what follows is no zlib stream, so nothing can be
        // read from it. The recorded checksum is that of empty content, which matches, and the
        // file is installed empty. With any other checksum such a body is a failed download, as
        // the "damaged stream" row of the retry test shows.
        QTest::newRow("damaged stream, empty checksum") << packed.left(4) + QByteArray(200, 'Z') << 1 << QByteArray();
        // Half of a valid stream ends the same way: together with the checksum of empty content,
        // the installed file is empty.
        QTest::newRow("unfinished stream, empty checksum") << packed.left(packed.size() / 2) << 2 << QByteArray();
    }
    void installsWhatTheStreamHolds()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, chunks);
        QFETCH(QByteArray, content);

        TempBaseDir base;
        // Gives the destination something to lose, so that an empty file at the end shows a
        // replacement did happen.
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
        // Checked apart from the content, because the expected content is empty and reading
        // nothing would not tell an empty file from a missing one.
        QVERIFY(QFileInfo::exists(base.filePath("f.bin")));
        QCOMPARE(base.readFile("f.bin"), content);
    }

    void failedDownloadIsRetriedBeforeTheRest_data()
    {
        QTest::addColumn<HttpTestServer::Reply>("failure");
        QTest::addColumn<QString>("reason");

        // Each way a body is refused has its row in the payload decoder's table; here one row per
        // reason follows it through the reply, the question and the retry.
        const QByteArray good = sampleContent(5000, 9);
        QTest::newRow("http 500") << statusReply(500) << QStringLiteral("the server answered HTTP 500");
        QTest::newRow("http 404") << statusReply(404) << QStringLiteral("the server answered HTTP 404");
        QTest::newRow("other content") << okReply("not the file") << QStringLiteral("checksum mismatch");
        // Keeps the real length prefix and replaces the stream behind it, so the failure comes
        // from the stream and not from the declared size.
        QTest::newRow("damaged stream") << bodyReply(okReply(good).body.left(4) + QByteArray("garbage garbage")) << QStringLiteral("the content is incomplete or damaged");
        QTest::newRow("redirect without target") << statusReply(302) << QStringLiteral("the server answered HTTP 302");
        // 5000 bytes of content behind a prefix that declares 10. The stream itself is whole, so
        // the prefix alone causes the refusal.
        QTest::newRow("content longer than its length prefix") << bodyReply(withLengthPrefix(okReply(good).body, 10)) << QStringLiteral("the content is longer than it declared");
        // Declares 4096 bytes but holds 4096 blocks of 1 MiB. The refusal has to come from passing
        // the declared length, long before 4 GiB have been inflated or written.
        QTest::newRow("small body inflating to 4 GiB") << bodyReply(zeroBomb(4096, 1 << 20, 4096)) << QStringLiteral("the content is longer than it declared");
        // The body is a good one and only the Content-Encoding header is added, so that header
        // must be the cause of the refusal. The lambda is called on the spot to build the reply
        // inside the row.
        QTest::newRow("file in a content coding") << [&good] {
            HttpTestServer::Reply r = okReply(good);
            r.contentEncoding = "gzip";
            return r;
        }() << QStringLiteral("the file arrived in a content coding it was not asked for");
        // Targets that do not lead to a web server. The redirect is not followed, and the file
        // fails with the status of the redirect itself.
        for (const char *target : {"file:///etc/passwd", "ftp://127.0.0.1/2", "data:,hello", "about:blank"}) {
            HttpTestServer::Reply r = statusReply(302);
            r.location = QString::fromLatin1(target);
            QTest::newRow(qPrintable(QStringLiteral("redirect to ") + r.location)) << r
                                                                               << QStringLiteral("the server answered HTTP 302");
        }
        // Only a 302 is followed; any other status outside 2xx is a failed download with its status.
        QTest::newRow("301 is not followed") << [] {
            HttpTestServer::Reply r = statusReply(301);
            r.location = QStringLiteral("/elsewhere");
            return r;
        }() << QStringLiteral("the server answered HTTP 301");
    }
    void failedDownloadIsRetriedBeforeTheRest()
    {
        QFETCH(HttpTestServer::Reply, failure);
        QFETCH(QString, reason);

        TempBaseDir base;
        HttpTestServer server;
        const QByteArray first = "first", second = sampleContent(5000, 9), third = "third";
        server.on(QStringLiteral("/1"), okReply(first));
        // The first request for the second file gets the failure of the row, the retry gets the
        // good content in three pieces.
        server.on(QStringLiteral("/2"), sequence({failure, okReply(second, 3)}));
        server.on(QStringLiteral("/3"), okReply(third));
        // Serves the right content, so following the 301 would succeed without a question and the
        // test would notice the missing box.
        server.on(QStringLiteral("/elsewhere"), okReply(second));
        Batch batch;
        batch.add(QStringLiteral("1"), HttpTestServer::sha256Hex(first), QUrl(server.baseUrl() + "/1"));
        batch.add(QStringLiteral("2"), HttpTestServer::sha256Hex(second), QUrl(server.baseUrl() + "/2"));
        batch.add(QStringLiteral("3"), HttpTestServer::sha256Hex(third), QUrl(server.baseUrl() + "/3"));
        ModalAnswerer answerer;
        // One answer for one question: a second failure of the same file would show up as an
        // unexpected box.
        answerer.press(QMessageBox::Retry);
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        // The failed file is fetched again before the third one is asked for, so the order of the
        // batch is kept across a retry.
        QCOMPARE(server.requestedPaths(), QStringList({"/1", "/2", "/2", "/3"}));
        QCOMPARE(run.finished.count(), 1);
        QCOMPARE(base.readFile("2"), second);
        QCOMPARE(run.finishOne.count(), 3);
        // A failure that is retried with success is not reported through fileFailed. That signal
        // is for a file that has been given up.
        QCOMPARE(run.failed.count(), 0);
        // Three files and one retry: each attempt announces its path anew.
        QCOMPARE(run.begins.count(), 4);
        QCOMPARE(answerer.shown.size(), 1);
        const ModalAnswerer::Shown &box = answerer.shown.first();
        QCOMPARE(box.title, QStringLiteral("Download Failed"));
        QCOMPARE(box.text, QStringLiteral("Some file failed to download."));
        // The question names the file and why it failed, and the window's error line says it too.
        QCOMPARE(box.informativeText, QStringLiteral("2: %1\n\nDo you want to retry?").arg(reason));
        // reportError comes for the failed attempt even though the retry succeeds, so the user can
        // read the reason in the window.
        QCOMPARE(run.errors.count(), 1);
        QCOMPARE(run.errors.first().at(1).toString(), QStringLiteral("2: ") + reason);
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
        // Both addresses serve correct content, so it is the recorded checksum of the first file
        // that makes it fail.
        const QByteArray content = "content";
        server.on(QStringLiteral("/1"), okReply(content));
        server.on(QStringLiteral("/2"), okReply(content));
        Batch batch;
        // A recorded checksum that is not exactly 64 hexadecimal digits never matches.
        batch.add(QStringLiteral("1"), HttpTestServer::sha256Hex(content).left(63), QUrl(server.baseUrl() + "/1"));
        batch.add(QStringLiteral("2"), HttpTestServer::sha256Hex(content), QUrl(server.baseUrl() + "/2"));
        ScriptedQuestions questions;
        // The first question is answered with a retry, the second gives up.
        questions.answer(true).answer(false);
        Run run(base.path(), questions);
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());
        // The file itself is named 1, so neither 1 in the expected text is a count; the second
        // attempt asks with the same words.
        QCOMPARE(questions.asked, QStringList({"retry 1: 1: checksum mismatch", "retry 1: 1: checksum mismatch"}));

        QCOMPARE(run.canceled.count(), 1);
        QCOMPARE(run.finished.count(), 0);
        QCOMPARE(run.finishOne.count(), 0);
        // Only the item in hand is reported; the rest of the batch is simply not in place.
        QCOMPARE(run.failed.count(), 1);
        QCOMPARE(qvariant_cast<LocalFile *>(run.failed.first().at(0)), batch.records[0].get());
        QCOMPARE(run.reasons(), QStringList({"checksum mismatch"}));
        // Two attempts at the first file and none at the second: giving up in this question ends
        // the whole batch.
        QCOMPARE(server.requestedPaths(), QStringList({"/1", "/1"}));
        QVERIFY(!QFileInfo::exists(base.filePath("1")));
        QVERIFY(!QFileInfo::exists(base.filePath("2")));
        // Nothing is left behind for the items never fetched, already when the batch reports its end.
        QCOMPARE(temporaryFilesUnder(base.path()), QStringList());
    }

    void followsRedirectKeepingFirstUrl_data()
    {
        QTest::addColumn<QString>("location");
        // %1 is filled in with the server's address in the test, because the server does not exist
        // yet while the rows are being made.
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
        // arg is used only where there is a placeholder; a target without one passes through
        // unchanged and is resolved against the address of the request.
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
        // The file is reported under the address it was queued with, query included, and not under
        // the one the redirect led to. A receiver can thus match it with its own list.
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
        ScriptedQuestions questions;
        questions.answer(false);
        Run run(base.path(), questions);
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());
        QCOMPARE(run.canceled.count(), 1);
        // The first request plus maxRedirects followed ones. The redirect that comes back from the
        // last of them is no longer followed and counts as a failed download with status 302.
        QCOMPARE(server.requests().size(), DownloadManager::maxRedirects + 1);
        QCOMPARE(questions.asked, QStringList({"retry f: f: the server answered HTTP 302"}));
    }

    void emptyBatchFinishesOnNextTurn()
    {
        TempBaseDir base;
        HttpTestServer server;
        Run run(base.path());
        run.manager.appendFiles({});
        // finished does not come from inside appendFiles, so a caller that starts its event loop
        // or connects after the call still receives it.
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
        QCOMPARE(answerer.shown.first().text, QStringLiteral("faile to move file ") + QDir::toNativeSeparators(joined));
        QCOMPARE(answerer.shown.first().icon, QMessageBox::Warning);
        QCOMPARE(QFileInfo::exists(cleaned), existedBefore);
        QFile check(victim);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("keep me"));
        QVERIFY(platform.calls.isEmpty());
        // Refused before anything is fetched.
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(run.finishOne.count(), 0);
        QCOMPARE(run.reasons(), QStringList({"path refused"}));
        QCOMPARE(run.finished.count(), 1);
    }

    // Folders are looked at once per batch, but a link placed among the files of a folder already
    // written to still leads nowhere outside.
    void linksInAFolderAlreadyWrittenAreRefused()
    {
#ifdef Q_OS_WIN
        QSKIP("symbolic links need a privilege on Windows (QFile::link makes a shell shortcut)");
#else
        TempBaseDir base;
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.exe"));
        QFile keep(victim);
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("keep me");
        keep.close();
        QVERIFY(QDir().mkpath(base.filePath("pkg")));
        // One link to a file and one to a folder, both pointing outside. They stand between pkg/a
        // and pkg/d in the batch, so the folder pkg has already been accepted when their turn
        // comes.
        QVERIFY(QFile::link(victim, base.filePath("pkg/b")));
        QVERIFY(QFile::link(outside.path(), base.filePath("pkg/alias")));

        HttpTestServer server;
        server.on(QStringLiteral("/f"), okReply("payload"));
        Batch batch;
        // The four files share one address and one content, so the number of requests tells how
        // many of them passed the path check.
        for (const char *path : {"pkg/a", "pkg/b", "pkg/alias/c", "pkg/d"})
            batch.add(QString::fromLatin1(path), HttpTestServer::sha256Hex("payload"), QUrl(server.baseUrl() + "/f"));
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok);
        answerer.press(QMessageBox::Ok);
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        QCOMPARE(run.reasons(), QStringList({"path refused", "path refused"}));
        QCOMPARE(run.finishOne.count(), 2);
        // Only pkg/a and pkg/d are fetched; the two links are refused before any request.
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(base.readFile("pkg/a"), QByteArray("payload"));
        QCOMPARE(base.readFile("pkg/d"), QByteArray("payload"));
        QFile check(victim);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("keep me"));
        // Nothing was written through the folder link: the outside folder still holds just its own
        // file.
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"victim.exe"}));
#endif
    }

    void busyDestinationOffersToEndTheProgram_data()
    {
        QTest::addColumn<int>("busyTimes"); // how often putting the file in place finds it busy
        QTest::addColumn<QList<int>>("answers");
        QTest::newRow("ending frees the file") << 1 << QList<int>{QMessageBox::Ok, QMessageBox::Ok};
        QTest::newRow("still busy, user gives up")
            << 100 << QList<int>{QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Ok};
    }
    void busyDestinationOffersToEndTheProgram()
    {
        QFETCH(int, busyTimes);
        QFETCH(QList<int>, answers);

        TempBaseDir base;
        const QString destination = base.writeFile(QStringLiteral("app/tool.exe"), "old tool");
        HttpTestServer server;
        server.on(QStringLiteral("/f"), okReply("new tool"));
        // A running program locks its file on Windows; the fake platform plays that part.
        RecordingPlatform platform;
        int busyLeft = busyTimes;
        platform.onReplace = [&](const QString &from, const QString &to) {
            if (busyLeft-- > 0)
                return Platform::Replacement::Busy;
            return Platform::native().replaceFile(from, to);
        };
        Batch batch;
        batch.add(QStringLiteral("app/tool.exe"), HttpTestServer::sha256Hex("new tool"), QUrl(server.baseUrl() + "/f"));
        ModalAnswerer answerer;
        for (int answer : answers)
            answerer.press(QMessageBox::StandardButton(answer));
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        const bool freed = busyTimes == 1;
        const QString shown = QDir::toNativeSeparators(destination);
        QStringList expectedTexts = {QStringLiteral("failed to remove file ") + shown,
                                     QStringLiteral("The app may be running, do you want to kill process and retry ?")};
        if (!freed)
            expectedTexts << expectedTexts << QStringLiteral("faile to move file ") + shown;
        QCOMPARE(answerer.texts(), expectedTexts);
        QCOMPARE(answerer.shown.at(0).title, QStringLiteral("Failed to remove file"));
        const ModalAnswerer::Shown &question = answerer.shown.at(1);
        QCOMPARE(question.title, QStringLiteral("Do you want to kill process and retry ?"));
        QCOMPARE(question.icon, QMessageBox::Information);
        QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(question.defaultButton, QMessageBox::Ok);
        // The platform is told the full destination, never a bare name, and ends exactly the holders
        // it named; a file still busy is asked about again with its holders looked up afresh.
        QStringList calls{"holders " + destination, "end " + destination + " 4242"};
        if (!freed)
            calls << "holders " + destination;
        QCOMPARE(platform.calls, calls);
        QCOMPARE(question.informativeText, "Programs holding " + shown + ":\nholder.exe (process 4242)");
        QCOMPARE(run.finished.count(), 1);
        QCOMPARE(run.finishOne.count(), freed ? 1 : 0);
        QCOMPARE(run.reasons(), freed ? QStringList() : QStringList({"the file is in use"}));
        QCOMPARE(base.readFile("app/tool.exe"), QByteArray(freed ? "new tool" : "old tool"));
        QCOMPARE(temporaryFilesUnder(base.path()), QStringList());
        QVERIFY(!answerer.sawUnexpected());
    }

    // On Linux a file is replaced by a rename, which no running program prevents: nothing is ever
    // ended for a failure of another kind, and a running program file is replaced under its process.
    void replacementEndsNoProcess_data()
    {
        QTest::addColumn<bool>("folderInTheWay");
        QTest::newRow("a folder in the destination's place") << true;
        QTest::newRow("the destination is a running program") << false;
    }
    void replacementEndsNoProcess()
    {
#ifdef Q_OS_WIN
        QSKIP("on Windows a running program keeps its file from being replaced: tst_windowsfiles ends it");
#else
        QFETCH(bool, folderInTheWay);

        TempBaseDir base;
        QTemporaryDir elsewhere;
        const QString destination = base.filePath(QStringLiteral("bin/vendrel-test-tool"));
        // A program of the same name that has nothing to do with the destination, and (second row)
        // the destination itself running.
        const QString namesake = elsewhere.filePath(QStringLiteral("vendrel-test-tool"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), namesake));
        if (folderInTheWay) {
            // A file inside makes the folder one that a rename cannot replace.
            base.writeFile(QStringLiteral("bin/vendrel-test-tool/inside"), "x");
        } else {
            QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("bin"))));
            QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), destination));
        }
        // bystander runs in both rows from a file of the same name in another folder. It would be
        // hit if processes were looked up by name and not by full path.
        QProcess bystander, running;
        // Sleeps far longer than the test takes, so a process found ended at the end was ended by
        // something else.
        bystander.start(namesake, {QStringLiteral("60")});
        QVERIFY(bystander.waitForStarted());
        if (!folderInTheWay) {
            // Runs the destination file itself, so the download has to replace the file of a live
            // process.
            running.start(destination, {QStringLiteral("60")});
            QVERIFY(running.waitForStarted());
        }

        HttpTestServer server;
        server.on(QStringLiteral("/f"), okReply("new tool"));
        Batch batch;
        batch.add(QStringLiteral("bin/vendrel-test-tool"), HttpTestServer::sha256Hex("new tool"), QUrl(server.baseUrl() + "/f"));
        ModalAnswerer answerer;
        // Only the folder row shows a box; the other has no answer prepared and checks that none
        // was shown.
        if (folderInTheWay)
            answerer.press(QMessageBox::Ok);
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        if (folderInTheWay) {
            QCOMPARE(answerer.texts(), QStringList({"faile to move file " + destination}));
            QCOMPARE(run.reasons(), QStringList({"a folder is in the way"}));
            QCOMPARE(run.finishOne.count(), 0);
            QVERIFY(QFileInfo(destination).isDir());
            // Nothing was fetched for a file that could not be put in place.
            QCOMPARE(server.requests().size(), 0);
        } else {
            QVERIFY(answerer.shown.isEmpty());
            QCOMPARE(run.finishOne.count(), 1);
            QCOMPARE(base.readFile("bin/vendrel-test-tool"), QByteArray("new tool"));
            // The rename gives the name to the new file while the process keeps using the old one,
            // so it goes on running undisturbed.
            QCOMPARE(running.state(), QProcess::Running);
        }
        QCOMPARE(run.finished.count(), 1);
        QCOMPARE(bystander.state(), QProcess::Running);
        QCOMPARE(temporaryFilesUnder(base.path()), QStringList());
        // In the folder row running was never started. QProcess ignores kill and returns at once
        // from waitForFinished in that state, so one loop serves both rows.
        for (QProcess *p : {&bystander, &running}) {
            p->kill();
            p->waitForFinished();
        }
#endif
    }

    void unattendedRunGivesUpAfterThreeTries()
    {
        Console::Capture printed;
        UnattendedQuestions unattended;
        TempBaseDir base;
        HttpTestServer server;
        server.on(QStringLiteral("/bad"), statusReply(500));
        server.on(QStringLiteral("/locked"), okReply("tool"));
        RecordingPlatform platform;
        platform.onReplace = [](const QString &, const QString &) { return Platform::Replacement::Busy; };
        Batch batch;
        batch.add(QStringLiteral("tool.exe"), HttpTestServer::sha256Hex("tool"), QUrl(server.baseUrl() + "/locked"));
        batch.add(QStringLiteral("bad"), HttpTestServer::sha256Hex("x"), QUrl(server.baseUrl() + "/bad"));
        Run run(base.path(), unattended);
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        const QString holders = "holders " + base.filePath("tool.exe");
        const QString end = "end " + base.filePath("tool.exe") + " 4242";
        QCOMPARE(platform.calls, QStringList({holders, end, holders, end, holders, end, holders}));
        QCOMPARE(server.requestedPaths(), QStringList({"/locked", "/bad", "/bad", "/bad", "/bad"}));
        QCOMPARE(run.reasons(), QStringList({"the file is in use", "the server answered HTTP 500"}));
        QCOMPARE(run.canceled.count(), 1);
        QCOMPARE(run.finished.count(), 0);
        QVERIFY(!QFileInfo::exists(base.filePath("tool.exe")));
        {
            // One line per box the window would show, the same answers: three times yes per file,
            // then no.
            const QString tool = QDir::toNativeSeparators(base.filePath("tool.exe"));
            const QString removeFailed = "[Failed to remove file] failed to remove file " + tool + " => OK";
            const QString endIt = "[Do you want to kill process and retry ?] The app may be running, do you want to kill process "
                                  "and retry ? -- Programs holding " + tool + ": | holder.exe (process 4242) => ";
            const QString retry = "[Download Failed] Some file failed to download. -- bad: the server answered HTTP 500 |  | Do you want to retry? => ";
            QStringList expected;
            for (int i = 0; i < 3; ++i)
                expected << removeFailed << endIt + "OK";
            expected << removeFailed << endIt + "Cancel" << "[Failed to move file] faile to move file " + tool + " => OK";
            expected << retry + "Retry" << retry + "Retry" << retry + "Retry" << retry + "Cancel";
            QCOMPARE(printed.lines, expected);
        }
    }

    void droppedItemIsReportedAndBatchGoesOn()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows has no per-process limit on open files to set");
#else
        TempBaseDir base;
        HttpTestServer server;
        server.on(QStringLiteral("/2"), okReply("two"));
        Batch batch;
        batch.add(QStringLiteral("one"), HttpTestServer::sha256Hex("one"), QUrl(server.baseUrl() + "/1"));
        batch.add(QStringLiteral("two"), HttpTestServer::sha256Hex("two"), QUrl(server.baseUrl() + "/2"));

        // No descriptor left: the first item's temporary file cannot be made (the way a folder
        // that cannot be written refuses it, which a test running as root cannot arrange).
        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        bool limited = false;
        // Called both from the error signal and after the run; the flag makes the second call do
        // nothing.
        auto restore = [&] {
            if (limited)
                setrlimit(RLIMIT_NOFILE, &saved);
            limited = false;
        };
        ModalAnswerer answerer;
        Run run(base.path());
        // The limit is lifted as soon as the error is reported, so that the second file can open
        // its connection and its temporary file.
        connect(&run.manager, &DownloadManager::reportError, this, restore);
        connect(&run.manager, &DownloadManager::infoBeginFilePath, this, [&](const QString &path) {
            // Only the first file is to meet the limit.
            if (path != QLatin1String("one"))
                return;
            // Looks for the lowest free descriptor and makes it the limit. If 0 to 11 are open,
            // the limit becomes 12: the next file would need number 12 and is refused, while those
            // already open, such as the server's sockets, go on working.
            int lowestFree = 0;
            while (fcntl(lowestFree, F_GETFD) != -1)
                ++lowestFree;
            // Only the soft limit is lowered. The hard one stays as it was, so the process can
            // raise the soft limit again without special rights.
            struct rlimit none = saved;
            none.rlim_cur = static_cast<rlim_t>(lowestFree);
            limited = setrlimit(RLIMIT_NOFILE, &none) == 0;
        });
        run.manager.appendFiles(batch.list());
        // The result is kept and checked only after the limit is restored, because a failing
        // QVERIFY returns at once and would leave the limit on the following tests.
        const bool ended = run.waitForEnd();
        restore();
        QVERIFY(ended);

        QCOMPARE(run.errors.count(), 1);
        QCOMPARE(run.errors.first().at(0).toUrl(), batch.records[0]->url);
        QCOMPARE(run.errors.first().at(1).toString(), QStringLiteral("failed to create temporary file for one"));
        QCOMPARE(qvariant_cast<LocalFile *>(run.failed.first().at(0)), batch.records[0].get());
        QCOMPARE(run.reasons(), QStringList({"cannot write to the folder"}));
        // Without a temporary file there is nowhere to put the content, so the first file is not
        // even asked for.
        QCOMPARE(server.requestedPaths(), QStringList({"/2"}));
        QCOMPARE(base.readFile("two"), QByteArray("two"));
        QCOMPARE(run.finishOne.count(), 1);
        QCOMPARE(run.finished.count(), 1);
        QVERIFY(answerer.shown.isEmpty());
#endif
    }

    // A write the folder refuses fails the file at once (fetching it again would not help): the
    // old file stays whole, no temporary file is left, and the rest of the batch goes on.
    void failedTemporaryWriteLeavesOldFile()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows has no per-process file-size limit to set");
#else
        TempBaseDir base;
        base.writeFile(QStringLiteral("big"), "old big");
        HttpTestServer server;
        // 4 MiB, four times the limit set below, so the write fails partway through the file and
        // not at its start.
        const QByteArray content = sampleContent(4 << 20, 5);
        server.on(QStringLiteral("/big"), okReply(content));
        server.on(QStringLiteral("/small"), okReply("small"));
        Batch batch;
        batch.add(QStringLiteral("big"), HttpTestServer::sha256Hex(content), QUrl(server.baseUrl() + "/big"));
        batch.add(QStringLiteral("small"), HttpTestServer::sha256Hex("small"), QUrl(server.baseUrl() + "/small"));
        ModalAnswerer answerer;

        // A file size limit makes writes past 1 MiB fail.
        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default this signal ends the process when a write goes past the limit. Ignored, it
        // lets the write itself fail with an error, which is the case under test.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 1 << 20;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        const bool ended = run.waitForEnd();
        // Limit and signal handler are put back before the first check, so a failing check cannot
        // leave them changed for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(ended);

        // No retry question is asked: the fault lies with the disk and not with the download.
        QVERIFY(answerer.shown.isEmpty());
        QCOMPARE(run.reasons(), QStringList({"cannot write the file"}));
        QCOMPARE(run.finishOne.count(), 1);
        QCOMPARE(run.finished.count(), 1);
        QCOMPARE(base.readFile("big"), QByteArray("old big"));
        QCOMPARE(base.readFile("small"), QByteArray("small"));
        QCOMPARE(temporaryFilesUnder(base.path()), QStringList());
#endif
    }

    // A folder on a small file system: a file whose declared length does not fit is refused
    // before it is written, and one that runs out of room while written leaves the old file.
    void fullDiskLeavesOldFile_data()
    {
        QTest::addColumn<QByteArray>("body");
        const QByteArray large = sampleContent(700 * 1024, 11);
        // Declares nearly 4 GiB while the stream itself would give 16 MiB. The body that travels
        // stays small.
        QTest::newRow("declared length beyond the free space") << zeroBomb(0xffffffffu, 1 << 20, 16);
        QTest::newRow("disk fills while writing") << HttpTestServer::compress(large);
    }
    void fullDiskLeavesOldFile()
    {
        QFETCH(QByteArray, body);
        TempBaseDir base;
        const QString folder = base.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(folder));
        // Mounted over the folder for this test only, so the second file, which goes outside that
        // folder, has room.
        SmallFileSystem small(folder, 1024);
        // Mounting may not be possible where the test runs, and then the case is skipped and not
        // counted as failed.
        if (!small.mounted())
            QSKIP(SmallFileSystem::unavailable());
        // The old file stays in place while the new one is written next to it, so both need room
        // at once: 600 KiB are taken and 700 KiB more do not fit.
        const QByteArray old = sampleContent(600 * 1024, 12);
        base.writeFile(QStringLiteral("small/f.bin"), old);

        HttpTestServer server;
        HttpTestServer::Reply reply;
        reply.body = body;
        server.on(QStringLiteral("/f"), reply);
        server.on(QStringLiteral("/g"), okReply("next"));
        Batch batch;
        // The checksum matches neither body. The expected reason is the lack of space, so the file
        // must be given up before checksums are compared.
        batch.add(QStringLiteral("small/f.bin"), HttpTestServer::sha256Hex("unused"), QUrl(server.baseUrl() + "/f"));
        batch.add(QStringLiteral("g"), HttpTestServer::sha256Hex("next"), QUrl(server.baseUrl() + "/g"));
        ModalAnswerer answerer;
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        QVERIFY(answerer.shown.isEmpty());
        QCOMPARE(run.reasons(), QStringList({"no space left on the disk"}));
        QCOMPARE(run.finishOne.count(), 1);
        QCOMPARE(run.finished.count(), 1);
        QCOMPARE(base.readFile("small/f.bin"), old);
        // The partly written file is gone as well, which also gives its space back.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"f.bin"}));
    }

    // Temporary files of a run that was killed are removed by the next batch that writes to their
    // folder; files of a program still running, files of other folders and other names stay.
    void removesLeftoversOfEndedRuns()
    {
        TempBaseDir base;
        QProcess ended;
#ifdef Q_OS_WIN
        ended.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("exit")});
#else
        ended.start(QStringLiteral("/bin/true"), QStringList());
#endif
        QVERIFY(ended.waitForFinished());
        // QProcess reports 0 as the id once its process has ended; a number that no running
        // process is expected to have is then used instead.
        const QString gone = QString::number(ended.processId() > 0 ? ended.processId() : 999999999);
        const QString alive = QString::number(SystemFixtures::otherRunningProcess());
        // A leftover is recognized by its whole name: a dot, vendrel, the id of the process that
        // made it, six characters and the ending .part. It goes only if that process no longer
        // runs.
        const QStringList removed = {"dir/.vendrel-" + gone + "-a1B2c3.part", "dir/.vendrel-999999999-zzzzzz.part"};
        // Each name misses the rule in one point: the process is still running, the leading dot is
        // missing, the random part has five characters and not six, or the folder is one this
        // batch does not write to.
        const QStringList kept = {"dir/.vendrel-" + alive + "-a1B2c3.part", "dir/vendrel-" + gone + "-a1B2c3.part",
                                  "dir/.vendrel-" + gone + "-short.part", "other/.vendrel-" + gone + "-a1B2c3.part"};
        for (const QString &name : removed + kept)
            base.writeFile(name, "partial");
        HttpTestServer server;
        server.on(QStringLiteral("/f"), okReply("content"));
        Batch batch;
        batch.add(QStringLiteral("dir/file"), HttpTestServer::sha256Hex("content"), QUrl(server.baseUrl() + "/f"));
        Run run(base.path());
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        QCOMPARE(run.finishOne.count(), 1);
        for (const QString &name : removed)
            QVERIFY2(!QFileInfo::exists(base.filePath(name)), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(QFileInfo::exists(base.filePath(name)), qPrintable(name));
    }

    // The inactivity time-out aborts a silent reply: that is a failed download like any other,
    // and it prints nothing (cleanup checks that no warning was printed).
    void timedOutReplyIsQuietFailedDownload()
    {
        const auto shortNetwork = networkTimingOutAfter(300);
        TempBaseDir base;
        base.writeFile(QStringLiteral("f"), "old");
        HttpTestServer server;
        HttpTestServer::Reply hang;
        hang.hang = true;
        server.on(QStringLiteral("/f"), hang);
        Batch batch;
        batch.add(QStringLiteral("f"), HttpTestServer::sha256Hex("x"), QUrl(server.baseUrl() + "/f"));
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Cancel);
        Run run(base.path(), boxQuestions(), *shortNetwork);
        run.manager.appendFiles(batch.list());
        QVERIFY(run.waitForEnd());

        QCOMPARE(answerer.texts(), QStringList({"Some file failed to download."}));
        QCOMPARE(run.reasons(), QStringList({"no data arrived in time"}));
        QCOMPARE(run.canceled.count(), 1);
        QCOMPARE(base.readFile("f"), QByteArray("old"));
        QCOMPARE(temporaryFilesUnder(base.path()), QStringList());
    }

    // Installed files are forced to the disk in groups, but a group never waits on the file after
    // it: a small file is in place while a large one is still on its way, and a file that a
    // program holds is asked about only between two items, never inside a reply in flight.
    void verifiedFilesGoInPlaceWhileTheNextIsInFlight_data()
    {
        QTest::addColumn<bool>("busyAtFirst");
        QTest::newRow("plain") << false;
        QTest::newRow("first try finds the file busy") << true;
    }
    void verifiedFilesGoInPlaceWhileTheNextIsInFlight()
    {
        QFETCH(bool, busyAtFirst);

        TempBaseDir base;
        base.writeFile(QStringLiteral("small"), "old small");
        HttpTestServer server;
        const QByteArray small = "new small", large = sampleContent(200000, 4);
        server.on(QStringLiteral("/small"), okReply(small));
        HttpTestServer::Reply slow = okReply(large, 4);
        slow.chunkDelayMs = 400; // the whole reply takes several times the wait of a group
        server.on(QStringLiteral("/large"), slow);
        Batch batch;
        batch.add(QStringLiteral("small"), HttpTestServer::sha256Hex(small), QUrl(server.baseUrl() + "/small"));
        batch.add(QStringLiteral("large"), HttpTestServer::sha256Hex(large), QUrl(server.baseUrl() + "/large"));

        RecordingPlatform platform;
        ModalAnswerer answerer;
        if (busyAtFirst)
            answerer.press(QMessageBox::Ok).press(QMessageBox::Ok);
        // Each try to put the small file in place: how many boxes had been shown by then, and
        // whether the large file had arrived whole.
        QStringList tries;
        int busyTries = busyAtFirst ? 2 : 0; // until the program holding it is ended
        platform.onReplace = [&](const QString &from, const QString &to) {
            if (QFileInfo(to).fileName() != QLatin1String("small"))
                return Platform::native().replaceFile(from, to);
            bool largeArrived = false;
            for (const QString &part : temporaryFilesUnder(base.path()))
                largeArrived = largeArrived || (part != from && QFileInfo(part).size() == large.size());
            tries << QStringLiteral("%1 boxes, large %2")
                         .arg(answerer.shown.size())
                         .arg(largeArrived ? "arrived" : "on its way");
            if (busyTries-- > 0)
                return Platform::Replacement::Busy;
            return Platform::native().replaceFile(from, to);
        };
        Run run(base.path());
        run.manager.appendFiles(batch.list());

        if (!busyAtFirst) {
            QVERIFY(run.finishOne.wait(5000));
            QCOMPARE(base.readFile("small"), small);
            QCOMPARE(qvariant_cast<LocalFile *>(run.finishOne.first().at(1)), batch.records[0].get());
            // The large file has begun and is not finished.
            QCOMPARE(run.begins.count(), 2);
            QVERIFY(!QFileInfo::exists(base.filePath("large")));
            QCOMPARE(run.finished.count(), 0);
        }
        QVERIFY(run.waitForEnd());
        QTRY_COMPARE_WITH_TIMEOUT(answerer.pending(), 0, 5000);

        QCOMPARE(base.readFile("small"), small);
        QCOMPARE(base.readFile("large"), large);
        QCOMPARE(run.finishOne.count(), 2);
        QCOMPARE(qvariant_cast<LocalFile *>(run.finishOne.at(0).at(1)), batch.records[0].get());
        QCOMPARE(run.failed.count(), 0);
        if (busyAtFirst) {
            QCOMPARE(answerer.texts(),
                     QStringList({QStringLiteral("failed to remove file ") + QDir::toNativeSeparators(base.filePath("small")),
                                  QStringLiteral("The app may be running, do you want to kill process and retry ?")}));
            QCOMPARE(platform.calls, QStringList({"holders " + base.filePath("small"), "end " + base.filePath("small") + " 4242"}));
            QCOMPARE(tries, QStringList({"0 boxes, large on its way", "0 boxes, large arrived", "2 boxes, large arrived"}));
        } else {
            QVERIFY(answerer.shown.isEmpty());
            QCOMPARE(tries, QStringList({"0 boxes, large on its way"}));
        }
        QCOMPARE(temporaryFilesUnder(base.path()), QStringList());
        QVERIFY(!answerer.sawUnexpected());
    }

    // A run that ends early (the download window closed) keeps what has arrived and passed its check.
    // More files than one group holds: groups go to the disk while later files are fetched, and
    // every file is reported once, in the order of the batch, with nothing left behind. With one
    // file a group, the next groups fill while the one before is still on its way to the disk.
    void groupsBeyondOneFillEveryFileInOrder_data()
    {
        QTest::addColumn<int>("groupFiles");
        QTest::addColumn<int>("count");
        // Two full groups and a remainder of 7, which must be put in place at the end of the batch
        // without its group ever filling up.
        QTest::newRow("full-sized groups") << DownloadManager::maxGroupFiles << 2 * DownloadManager::maxGroupFiles + 7;
        // Every file closes a group, so 80 groups follow one another quickly and the order of the
        // reports depends on the groups being kept in line.
        QTest::newRow("one file a group") << 1 << 80;
    }
    void groupsBeyondOneFillEveryFileInOrder()
    {
        QFETCH(int, groupFiles);
        QFETCH(int, count);
        TempBaseDir base;
        HttpTestServer server;
        Batch batch;
        for (int i = 0; i < count; ++i) {
            const QByteArray content = "file " + QByteArray::number(i);
            server.on(QStringLiteral("/f%1").arg(i), okReply(content));
            // Five files to a folder, file 12 for instance at p2/f12, so that one group spans
            // several folders.
            batch.add(QStringLiteral("p%1/f%2").arg(i / 5).arg(i), HttpTestServer::sha256Hex(content),
                      QUrl(server.baseUrl() + QStringLiteral("/f%1").arg(i)));
        }
        Run run(base.path());
        // Changes only the number of files in a group; the limit on bytes stays at its usual
        // value.
        run.manager.setGroupLimits(groupFiles, DownloadManager::maxGroupBytes);
        run.manager.appendFiles(batch.list());
        QElapsedTimer took;
        took.start();
        // Several hundred files: a slow machine (or Wine) needs more than the usual deadline.
        QVERIFY2(run.waitForEnd(120000), qPrintable(QStringLiteral("%1 of %2 files after %3 ms")
                                                        .arg(run.finishOne.count()).arg(count).arg(took.elapsed())));

        QCOMPARE(run.finished.count(), 1);
        QCOMPARE(run.finishOne.count(), count);
        for (int i = 0; i < count; ++i) {
            // Position i of the signals must be record i, so a group that overtakes an earlier one
            // would be noticed.
            QCOMPARE(run.finishOne.at(i).at(1).value<LocalFile *>(), batch.records[i].get());
            QCOMPARE(base.readFile(QStringLiteral("p%1/f%2").arg(i / 5).arg(i)), "file " + QByteArray::number(i));
        }
        QDirIterator leftovers(base.path(), {QStringLiteral(".vendrel-*")}, QDir::Files | QDir::Hidden,
                               QDirIterator::Subdirectories);
        QVERIFY2(!leftovers.hasNext(), qPrintable(leftovers.hasNext() ? leftovers.next() : QString()));
    }

    void installingNowKeepsWhatHasArrived()
    {
        TempBaseDir base;
        HttpTestServer server;
        server.on(QStringLiteral("/a"), okReply("a content"));
        HttpTestServer::Reply hang;
        hang.hang = true;
        server.on(QStringLiteral("/b"), hang);
        Batch batch;
        batch.add(QStringLiteral("a"), HttpTestServer::sha256Hex("a content"), QUrl(server.baseUrl() + "/a"));
        batch.add(QStringLiteral("b"), HttpTestServer::sha256Hex("b content"), QUrl(server.baseUrl() + "/b"));
        ModalAnswerer answerer;
        {
            Run run(base.path());
            // -1 until the second file begins, so the wait below does not mistake a call that
            // never happened for a count.
            int inPlaceWhenAsked = -1;
            bool waitedBefore = false;
            // The second file begins at once after the first has been checked, before its group is due.
            connect(&run.manager, &DownloadManager::infoBeginFilePath, this, [&](const QString &path) {
                if (path != QLatin1String("b"))
                    return;
                // Confirms that the first file was still waiting for its group. Otherwise the call
                // below would have had nothing to do and its effect would not be tested.
                waitedBefore = !QFileInfo::exists(base.filePath("a"));
                run.manager.installVerifiedNow();
                // Read right after the call and without turning the event loop: installVerifiedNow
                // must have put the file in place and reported it by the time it returns.
                inPlaceWhenAsked = run.finishOne.count();
            });
            run.manager.appendFiles(batch.list());
            QTRY_COMPARE_WITH_TIMEOUT(inPlaceWhenAsked, 1, 10000);
            QVERIFY(waitedBefore);
            QCOMPARE(base.readFile("a"), QByteArray("a content"));
            // The hanging file is not reported as failed: asking for an early installation leaves
            // the transfer in progress alone. The end of this scope then destroys the manager
            // while that reply is open.
            QCOMPARE(run.failed.count(), 0);
        }
        QVERIFY(answerer.shown.isEmpty());
        QCOMPARE(temporaryFilesUnder(base.path()), QStringList());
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
        batch.add(QStringLiteral("g"), HttpTestServer::sha256Hex("x"), QUrl(server.baseUrl() + "/f"));
        ModalAnswerer answerer;
        int signalsSeen = 0;
        {
            DownloadManager manager(BaseDir(base.path()), testNetwork(), boxQuestions());
            connect(&manager, &DownloadManager::canceled, this, [&] { ++signalsSeen; });
            connect(&manager, &DownloadManager::finishOneFile, this, [&] { ++signalsSeen; });
            connect(&manager, &DownloadManager::fileFailed, this, [&] { ++signalsSeen; });
            connect(&manager, &DownloadManager::finished, this, [&] { ++signalsSeen; });
            manager.appendFiles(batch.list());
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
            QVERIFY(!temporaryFilesUnder(base.path()).isEmpty());
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(signalsSeen, 0);
        QVERIFY(answerer.shown.isEmpty());
        QCOMPARE(temporaryFilesUnder(base.path()), QStringList());
    }
};

QTEST_MAIN(DownloadManagerTest)
#include "tst_downloadmanager.moc"
