// Guards against work that grows far beyond linearly with its size, by what can be counted rather
// than timed: the requests a download sends, the signals a view has to take in, the requests and
// rows of a window start. Each workload runs through the same product code at one size and at four
// times that size, and the counts must be exactly what that size calls for, so a busy machine can
// never make a guard fail. How the time grows is measured, and printed, by bench/bench_growth.
#include "benchdata.h"

#include "app/endprocess.h"
#include "app/startup.h"
#include "core/session.h"
#include "download/downloadmanager.h"
#include "gui/downloaddialog.h"
#include "gui/localtabledelegate.h"
#include "gui/mainwindow.h"
#include "gui/questionboxes.h"
#include "server/pkgtreemodel.h"
#include "server/protocol.h"
#include "server/serverapi.h"
#include "support/httptestserver.h"
#include "support/modalanswerer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int deadlineMs = 60000;

// Turns the event loop until `done` holds, or false at the deadline.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = deadlineMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Until everything queued so far has been handled: a zero timer fires after it.
bool settle()
{
    bool idle = false;
    QTimer::singleShot(0, [&idle] { idle = true; });
    return waitUntil([&idle] { return idle; });
}

// A repository shape whose catalogue has `packages` packages of three versions and two files each,
// with the benchmarks' dependency chain and shared libraries.
BenchData::RepoShape catalogueShape(int packages)
{
    BenchData::RepoShape shape;
    shape.packages = packages;
    shape.fileSize = 256;
    shape.distinctSources = 16;
    return shape;
}

// A catalogue of `packages` packages of three versions each, newest first as the reader leaves them.
PackageList wideCatalogue(int packages)
{
    PackageList list;
    list.reserve(packages);
    int id = 1;
    for (int p = 0; p < packages; ++p) {
        const QString name = BenchData::packageName(p);
        auto package = std::make_shared<AbsPkgInfo>(id++, name, QStringLiteral("Generated package."));
        for (int v = 2; v >= 0; --v)
            package->vers.push_back(std::make_shared<VerPkgInfo>(id++, BenchData::versionText(v), name + "/run.exe",
                                                                 QStringLiteral("Release.")));
        list.push_back(std::move(package));
    }
    return list;
}

// Content that does not compress or repeat.
QByteArray noise(int size, quint64 seed)
{
    QByteArray block(size, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull);
    auto *words = reinterpret_cast<quint64 *>(block.data());
    for (int i = 0; i < size / 8; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[i] = state;
    }
    return block;
}

QByteArray servedContent(int fid) { return noise(4096, static_cast<quint64>(fid) * 7919u); }

// `count` file records whose URLs name the test server's files 1..count.
struct DownloadBatch {
    std::vector<std::unique_ptr<LocalFile>> records;
    QList<LocalFile *> list;

    DownloadBatch(const QString &serverUrl, int count)
    {
        for (int fid = 1; fid <= count; ++fid) {
            auto file = std::make_unique<LocalFile>();
            file->vid = 1;
            file->fid = fid;
            // A few files a folder, as packages lay them out.
            file->path = QStringLiteral("pkg%1/file%2.bin").arg(fid / 5).arg(fid);
            file->checksum = HttpTestServer::sha256Hex(servedContent(fid));
            file->url = ServerApi::fileUrl(serverUrl, file->vid, fid);
            list << file.get();
            records.push_back(std::move(file));
        }
    }
};

// Serves files 1..count at "/pkg/api/get/<vid>/<fid>" and the token verification, on one kept-alive
// connection without delayed small writes, as a repository server does: the test server of the
// other tests waits for the client's acknowledgement between a reply's head and its body, which
// would make every file cost tens of milliseconds of waiting.
struct FileServer {
    httplib::Server server;
    std::thread thread;
    std::vector<std::string> bodies;
    std::atomic<int> requests{0};
    int port = -1;

    explicit FileServer(int count)
    {
        for (int fid = 1; fid <= count; ++fid) {
            const QByteArray body = HttpTestServer::compress(servedContent(fid));
            bodies.emplace_back(body.constData(), static_cast<size_t>(body.size()));
        }
        server.Get(Protocol::tokenVerifyPath, [this](const httplib::Request &, httplib::Response &res) {
            ++requests;
            res.set_content(R"({"code":0,"data":"dl"})", "application/json");
        });
        server.Get(std::string(Protocol::filePathPrefix) + R"(\d+/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
            ++requests;
            const size_t fid = std::stoul(req.matches[1]);
            if (fid >= 1 && fid <= bodies.size())
                res.set_content(bodies[fid - 1], "application/octet-stream");
            else
                res.status = 404;
        });
        server.set_keep_alive_max_count(1000000);
        server.set_tcp_nodelay(true);
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0)
            return;
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();
    }
    ~FileServer()
    {
        server.stop();
        if (thread.joinable())
            thread.join();
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
};

// Files under `root`, the program's temporary files left out.
int filesUnder(const QString &root)
{
    int count = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!DownloadManager::isTemporaryFileName(it.fileName()))
            ++count;
    }
    return count;
}

} // namespace

class TestGrowth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void downloadSendsOneRequestPerFile_data();
    void downloadSendsOneRequestPerFile();
    void wholeTreeIsAnnouncedOncePerRow_data();
    void wholeTreeIsAnnouncedOncePerRow();
    void windowStartFetchesCatalogueOnce();

private:
    QTemporaryDir work;
};

void TestGrowth::initTestCase()
{
    QVERIFY(work.isValid());
    loadLanguageTranslators();
}

void TestGrowth::downloadSendsOneRequestPerFile_data()
{
    QTest::addColumn<bool>("throughDialog");
    QTest::newRow("queue") << false;
    QTest::newRow("download window") << true;
}

// Small files fetched one after another, inflated, checked, forced to the disk in groups and put in
// place, by the queue alone and by the download window around it: each file is asked for once, at
// any size, and the window asks for the token once.
void TestGrowth::downloadSendsOneRequestPerFile()
{
    QFETCH(bool, throughDialog);
    const int files = 150;
    FileServer server(4 * files);
    QVERIFY(server.port > 0);

    for (int count : {files, 4 * files}) {
        QTemporaryDir base;
        DownloadBatch batch(server.baseUrl(), count);
        server.requests = 0;
        QString failure;
        if (throughDialog) {
            auto token = std::make_shared<LocalToken>();
            token->token = QStringLiteral("t");
            token->password = QStringLiteral("p");
            ModalAnswerer answerer;
            answerer.press(QMessageBox::Ok);
            DownloadDialog window(base.path());
            QCOMPARE(window.startDownload(token, ServerApi::verifyUrl(server.baseUrl()), batch.list), 1);
            QCOMPARE(window.missingCount(), 0);
            QCOMPARE(answerer.texts().size(), 1);
            QCOMPARE(answerer.shown.first().title, QStringLiteral("Finished Download"));
        } else {
            DownloadManager manager(base.path(), MessageBoxQuestions::instance());
            int inPlace = 0;
            int failed = 0;
            connect(&manager, &DownloadManager::finishOneFile, [&inPlace] { ++inPlace; });
            connect(&manager, &DownloadManager::fileFailed, [&failed] { ++failed; });
            QSignalSpy finished(&manager, &DownloadManager::finished);
            QSignalSpy canceled(&manager, &DownloadManager::canceled);
            manager.appendFiles(batch.list);
            QVERIFY(waitUntil([&] { return !finished.isEmpty() || !canceled.isEmpty(); }));
            QCOMPARE(finished.size(), 1);
            QCOMPARE(inPlace, count);
            QCOMPARE(failed, 0);
        }
        QCOMPARE(int(server.requests), count + (throughDialog ? 1 : 0));
        QCOMPARE(filesUnder(base.path()), count);
    }
}

void TestGrowth::wholeTreeIsAnnouncedOncePerRow_data()
{
    QTest::addColumn<bool>("selectAll");
    QTest::newRow("Select All") << true;
    QTest::newRow("clearing Select All") << false;
}

// "Select All" and clearing it on a catalogue tree: the view is told to lay out once and is told of
// each changed row once, never of a whole range again per row, at any size.
void TestGrowth::wholeTreeIsAnnouncedOncePerRow()
{
    QFETCH(bool, selectAll);
    for (int packages : {20000, 80000}) {
        const PackageList list = wideCatalogue(packages);
        PkgTreeModel model(list);
        if (!selectAll)
            model.checkAll();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        if (selectAll)
            model.checkAll();
        else
            model.uncheckAll();
        int announcedRows = 0;
        for (const QList<QVariant> &signal : changed)
            announcedRows += signal.at(1).toModelIndex().row() - signal.at(0).toModelIndex().row() + 1;
        int checked = 0;
        int checkedVersions = 0;
        for (const auto &package : list) {
            checked += package->checked ? 1 : 0;
            for (const auto &version : package->vers)
                checkedVersions += version->checked ? 1 : 0;
        }
        // "Select All" checks each package with its newest version; clearing it unchecks both.
        QCOMPARE(checked, selectAll ? packages : 0);
        QCOMPARE(checkedVersions, selectAll ? packages : 0);
        QCOMPARE(announcedRows, 2 * packages);
        QVERIFY2(changed.size() <= packages + 1, qPrintable(QString::number(changed.size())));
        QCOMPARE(layouts.size(), 1);
        QCOMPARE(resets.size(), 0);
    }
}

// The window from its construction until the catalogue of vendrel-repo is shown beside half as many
// installed packages, each offered an update: one catalogue request at any size, no box.
void TestGrowth::windowStartFetchesCatalogueOnce()
{
    // The process end is caught, not taken, for as long as the windows live.
    int exitCode = -1;
    setEndProcessHandler([&exitCode](int code) { exitCode = code; });
    struct Restore {
        ~Restore() { setEndProcessHandler({}); }
    } restore;

    for (int size : {2000, 8000}) {
        BenchData::RepoShape shape = catalogueShape(size);
        const BenchData::GeneratedRepo repo = BenchData::writeRepository(shape, work.filePath(QStringLiteral("window-repo%1").arg(size)));
        QVERIFY2(repo.ok, qPrintable(repo.error));
        const QString log = work.filePath(QStringLiteral("window-repo%1.log").arg(size));
        BenchData::RepoServerProcess server;
        const QString url = server.start(repo.directory, {}, deadlineMs, log);
        QVERIFY2(!url.isEmpty(), qPrintable(server.error()));
        const QString base = work.filePath(QStringLiteral("window-base%1").arg(size));
        BenchData::StoreShape store;
        store.installed = size / 2;
        const BenchData::GeneratedStore stored = BenchData::writeLocalDb(shape, store, base + "/local.db");
        QVERIFY2(stored.ok, qPrintable(stored.error));
        QVERIFY(BenchData::writeClientConfig(base, url));

        ModalAnswerer answerer;
        Session session(base);
        MainWindow window(session);
        window.reloadToken();
        window.startFetch();
        window.show();
        QVERIFY(waitUntil([&window] { return window.catalogueModel() != nullptr; }));
        QVERIFY(settle());
        QCOMPARE(window.catalogueModel()->rowCount(), size);
        const QAbstractItemModel *local = window.localTableModel();
        QVERIFY(local);
        QCOMPARE(local->rowCount(), int(stored.installedNames.size()));
        for (int row = 0; row < local->rowCount(); ++row)
            QVERIFY(!local->index(row, 4).data(LocalTableDelegate::ButtonTextRole).toString().isEmpty());
        QVERIFY2(answerer.shown.isEmpty(), qPrintable(answerer.texts().join(QStringLiteral("; "))));
        QCOMPARE(exitCode, -1);

        server.stop();
        QFile served(log);
        QVERIFY(served.open(QIODevice::ReadOnly));
        QCOMPARE(served.readAll().count("GET /pkg/api/allpkginfo "), 1);
    }
}

QTEST_MAIN(TestGrowth)
#include "tst_growth.moc"
