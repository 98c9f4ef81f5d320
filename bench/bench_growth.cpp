// How the work grows with its size: each workload, driven through the same product code as the
// program runs it, at one size and at four times that size (the fastest of three runs of each), with
// the growth printed beside the reference of linear work (4x) and their ratio; a quadratic cost would
// grow 16x. The absolute figures of these workloads at full size are the other benchmarks' business.
//
//   build/bench/bench_growth [scale=1]     # every size multiplied by scale
#include "benchdata.h"
#include "benchlib.h"
#include "growthdata.h"
#include "repository.h"

#include "app/endprocess.h"
#include "app/startup.h"
#include "core/session.h"
#include "download/downloadmanager.h"
#include "gui/downloaddialog.h"
#include "gui/localfileverifydialog.h"
#include "gui/localtabledelegate.h"
#include "gui/mainwindow.h"
#include "boxacknowledger.h"
#include "gui/questionboxes.h"
#include "local/localdatabase.h"
#include "local/localfileverify.h"
#include "platform/sha256.h"
#include "server/pkgtreemodel.h"
#include "server/protocol.h"
#include "server/serverapi.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

#include <httplib.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int deadlineMs = 60000;
// A smaller time than this is timer and scheduler noise, not the work: the growth is taken against
// at least this much.
constexpr qint64 noiseFloorNs = 1000000;
int scale = 1;

using BenchData::DownloadBatch;
using BenchData::FileServer;
using BenchData::filesUnder;
using BenchData::settle;
using BenchData::waitUntil;
using BenchData::wideCatalogue;

using BenchData::noise;

// Nanoseconds one run of a workload took at `size`, or -1 when it did not do all of its work.
using Workload = std::function<qint64(int size)>;

qint64 notDone(const QString &why)
{
    std::fprintf(stderr, "%s\n", qPrintable(why));
    return -1;
}

BoxAcknowledger *boxes = nullptr;

bool setupFailed(const QString &why)
{
    std::fprintf(stderr, "bench_growth: %s\n", qPrintable(why));
    return false;
}

// Runs the workload at `size` and at four times `size`, three times each and in turn, and prints the
// fastest run of each and their ratio: the slower runs measured the machine, not the code.
bool measureGrowth(const QString &workload, int size, const Workload &run)
{
    size *= scale;
    qint64 once = -1;
    qint64 fourTimes = -1;
    for (int round = 0; round < 3; ++round) {
        const qint64 small = run(size);
        const qint64 large = small < 0 ? -1 : run(4 * size);
        if (small < 0 || large < 0) {
            std::printf("%-44s did not do all of its work at %d\n", qPrintable(workload), small < 0 ? size : 4 * size);
            std::fflush(stdout);
            return false;
        }
        once = once < 0 ? small : std::min(once, small);
        fourTimes = fourTimes < 0 ? large : std::min(fourTimes, large);
    }
    const double growth = double(fourTimes) / double(std::max(once, noiseFloorNs));
    std::printf("%-44s %7d: %9.1f ms  %7d: %9.1f ms  growth %5.2fx  (linear 4x: ratio %.2f)\n", qPrintable(workload), size,
                once / 1e6, 4 * size, fourTimes / 1e6, growth, growth / 4);
    std::fflush(stdout);
    return true;
}

void handBackFreedMemory()
{
#ifdef __GLIBC__
    // The previous run's freed memory is handed back first, so that its tidying is not counted in
    // the next run.
    malloc_trim(0);
#endif
}

QByteArray get(QNetworkAccessManager &network, const QString &url)
{
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(deadlineMs))
        return QByteArray();
    return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

QString credentials()
{
    return QStringLiteral("?token=%1&password=%2")
        .arg(QLatin1String(BenchData::token), QLatin1String(BenchData::password));
}

// `count` files of 4 KiB on disk, a hundred to a package, with their records.
struct InstalledTree {
    QTemporaryDir dir;
    LocalPackageList packages;
    int files = 0;

    explicit InstalledTree(int count)
    {
        for (int i = 0; i < count && dir.isValid(); ++i) {
            if (i % 100 == 0) {
                packages.push_back(std::make_shared<LocalPackage>());
                packages.back()->name = QStringLiteral("package%1").arg(i / 100);
                QDir(dir.path()).mkpath(QStringLiteral("package%1/bin").arg(i / 100));
            }
            const QByteArray content = noise(4096, static_cast<quint64>(i) + 1);
            auto file = std::make_shared<LocalFile>();
            file->path = QStringLiteral("package%1/bin/file%2.dat").arg(i / 100).arg(i);
            file->checksum = QString::fromLatin1(Sha256::hash(content).toHex());
            QFile out(dir.filePath(file->path));
            if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
                return;
            packages.back()->files.push_back(file);
            ++files;
        }
    }
};


// Nanoseconds the download queue took to put `files` in place; `failure` says what it did not do.
qint64 downloadThroughQueue(const QString &base, const QList<LocalFile *> &files, QString *failure)
{
    MessageBoxQuestions questions;
    DownloadManager manager(BaseDir(base), BenchLib::network(), questions);
    int inPlace = 0;
    int failed = 0;
    QObject::connect(&manager, &DownloadManager::finishOneFile, [&inPlace] { ++inPlace; });
    QObject::connect(&manager, &DownloadManager::fileFailed, [&failed] { ++failed; });
    QSignalSpy finished(&manager, &DownloadManager::finished);
    QSignalSpy canceled(&manager, &DownloadManager::canceled);
    QElapsedTimer timer;
    timer.start();
    manager.appendFiles(files);
    const bool ended = waitUntil([&] { return !finished.isEmpty() || !canceled.isEmpty(); });
    const qint64 elapsed = timer.nsecsElapsed();
    if (!ended || finished.size() != 1 || inPlace != files.size() || failed != 0)
        *failure = QStringLiteral("queue ended: %1, %2 in place, %3 failed").arg(ended).arg(inPlace).arg(failed);
    return elapsed;
}

// The same through the download window, which verifies the token first and reports the end in a box.
qint64 downloadThroughWindow(const QString &base, const QString &serverUrl, const QList<LocalFile *> &files,
                             QString *failure)
{
    auto token = std::make_shared<LocalToken>();
    token->token = QStringLiteral("t");
    token->password = QStringLiteral("p");
    MessageBoxQuestions questions;
    InstallJob job(BaseDir(base), BenchLib::network(), questions);
    job.setBatch(token, ServerApi::verifyUrl(serverUrl), files);
    DownloadDialog window(job);
    QElapsedTimer timer;
    timer.start();
    const int boxesBefore = boxes->shown;
    const int result = window.run();
    const qint64 elapsed = timer.nsecsElapsed();
    if (result != 1 || job.missingCount() != 0 || boxes->shown != boxesBefore + 1)
        *failure = QStringLiteral("result %1, %2 missing, %3 boxes").arg(result).arg(job.missingCount()).arg(boxes->shown - boxesBefore);
    return elapsed;
}


// The workloads, sharing generated data between their sizes.
class Growth
{
public:
    bool readingCatalogue();
    bool loadingStore();
    bool verifyingFiles(bool throughDialog);
    bool downloadingFiles(bool throughDialog);
    bool checkingWholeTree(bool selectAll);
    bool checkingDependencyChain();
    bool windowStart();
    bool servingFiles();

private:
    // The catalogue reply of a generated repository, exactly as vendrel-repo sends it.
    QByteArray catalogueReply(int packages);

    QTemporaryDir work;
    std::map<int, QByteArray> replies;
    std::map<int, std::unique_ptr<InstalledTree>> trees;
};

QByteArray Growth::catalogueReply(int packages)
{
    auto known = replies.find(packages);
    if (known != replies.end())
        return known->second;
    const QString directory = work.filePath(QStringLiteral("catalogue%1").arg(packages));
    const BenchData::GeneratedRepo generated = BenchData::writeRepository(BenchData::growthRepoShape(packages), directory);
    Repository repository;
    QString error;
    if (!generated.ok || !loadRepository(generated.directory, repository, error)) {
        std::fprintf(stderr, "repository of %d packages: %s%s\n", packages, qPrintable(generated.error), qPrintable(error));
        return QByteArray();
    }
    const QByteArray reply = repository.catalogueReply();
    replies[packages] = reply;
    return reply;
}

// The reply into records: the envelope, every package, version and file record, the version order.
bool Growth::readingCatalogue()
{
    return measureGrowth(QStringLiteral("reading the catalogue (packages)"), 2000, [this](int packages) -> qint64 {
        ServerApi::ReplyOutcome outcome;
        outcome.httpStatus = 200;
        outcome.body = catalogueReply(packages);
        PackageList list;
        handBackFreedMemory();
        QElapsedTimer timer;
        timer.start();
        const bool ok = ServerApi::evaluateCatalogue(outcome, list).ok;
        const qint64 elapsed = timer.nsecsElapsed();
        int versions = 0;
        int files = 0;
        for (const auto &package : list) {
            versions += static_cast<int>(package->vers.size());
            for (const auto &version : package->vers)
                files += static_cast<int>(version->files.size());
        }
        const BenchData::RepoShape shape = BenchData::growthRepoShape(packages);
        if (!ok || int(list.size()) != packages || versions != packages * shape.versionsPerPackage
            || files != versions * shape.filesPerVersion)
            return notDone(QStringLiteral("read %1 packages, %2 versions, %3 files").arg(list.size()).arg(versions).arg(files));
        return elapsed;
    });
}

// Every installed package with its file rows from a local.db the program itself wrote.
bool Growth::loadingStore()
{
    const int filesPerPackage = 10;
    const int size = 1000 * scale;
    std::map<int, BenchData::GeneratedStore> stores;
    const auto databasePath = [this](int packages) {
        return work.filePath(QStringLiteral("store%1/local.db").arg(packages));
    };
    for (int packages : {size, 4 * size}) {
        BenchData::RepoShape shape;
        shape.packages = packages;
        shape.versionsPerPackage = 1;
        shape.filesPerVersion = filesPerPackage;
        shape.fileSize = 64;
        shape.chainDepth = 0;
        shape.libraries = 0;
        BenchData::StoreShape store;
        store.installed = packages;
        stores[packages] = BenchData::writeLocalDb(shape, store, databasePath(packages));
        if (!stores[packages].ok)
            return setupFailed(stores[packages].error);
    }

    return measureGrowth(QStringLiteral("loading the store (packages)"), 1000, [&](int packages) -> qint64 {
        LocalDatabase database(databasePath(packages));
        if (!database.open())
            return notDone(QStringLiteral("cannot open %1").arg(databasePath(packages)));
        LocalPackageList list;
        handBackFreedMemory();
        QElapsedTimer timer;
        timer.start();
        database.loadPackages(list);
        const qint64 elapsed = timer.nsecsElapsed();
        qint64 files = 0;
        for (const auto &package : list)
            files += static_cast<qint64>(package->files.size());
        if (int(list.size()) != packages || files != stores[packages].fileRows)
            return notDone(QStringLiteral("loaded %1 packages with %2 files").arg(list.size()).arg(files));
        return elapsed;
    });
}

// Every file read back and hashed against its record, by the worker alone and by the silent window
// around it, which gathers a log line per file.
bool Growth::verifyingFiles(bool throughDialog)
{
    const int files = 1500 * scale;
    for (int count : {files, 4 * files}) {
        if (!trees[count])
            trees[count] = std::make_unique<InstalledTree>(count);
        if (trees[count]->files != count)
            return setupFailed(QStringLiteral("%1 of %2 files written").arg(trees[count]->files).arg(count));
    }

    const auto worker = [this](int count) -> qint64 {
        const InstalledTree &tree = *trees[count];
        std::atomic<int> verified(0);
        std::atomic<int> failed(0);
        LocalFileVerify verify(nullptr, tree.packages, BaseDir(tree.dir.path()));
        const auto direct = Qt::DirectConnection;
        QObject::connect(&verify, &LocalFileVerify::fileVerified, &verify, [&verified] { ++verified; }, direct);
        for (auto failure : {&LocalFileVerify::fileNotExists, &LocalFileVerify::fileOpenFailed,
                             &LocalFileVerify::fileChecksumMismatch})
            QObject::connect(&verify, failure, &verify, [&failed] { ++failed; }, direct);
        QElapsedTimer timer;
        timer.start();
        verify.start();
        if (!verify.wait(QDeadlineTimer(deadlineMs))) {
            verify.requestInterruption();
            verify.wait();
            return notDone(QStringLiteral("the verification did not end"));
        }
        const qint64 elapsed = timer.nsecsElapsed();
        if (verified != count || failed != 0)
            return notDone(QStringLiteral("%1 files verified, %2 failed").arg(verified).arg(failed));
        return elapsed;
    };
    const auto dialog = [this](int count) -> qint64 {
        const InstalledTree &tree = *trees[count];
        MessageBoxQuestions questions;
        DownloadPlanning::Target target;
        target.baseDir = BaseDir(tree.dir.path());
        target.serverUrl = QStringLiteral("http://127.0.0.1:1");
        target.questions = &questions;
        target.network = &BenchLib::network();
        LocalFileVerifyDialog window(target);
        QElapsedTimer timer;
        timer.start();
        const int result = window.verify(tree.packages, true);
        const qint64 elapsed = timer.nsecsElapsed();
        const QString log = window.findChild<QPlainTextEdit *>(QStringLiteral("plainTextEditLog"))->toPlainText();
        const int verified = log.count(QStringLiteral("O.K."));
        if (result != 1 || verified != count)
            return notDone(QStringLiteral("result %1, %2 files logged as verified").arg(result).arg(verified));
        return elapsed;
    };
    return measureGrowth(throughDialog ? QStringLiteral("verifying files through the window") : QStringLiteral("verifying files"),
                         1500, throughDialog ? Workload(dialog) : Workload(worker));
}

// Small files fetched one after another, inflated, checked, forced to the disk in groups and put in
// place: by the queue alone and by the download window around it.
bool Growth::downloadingFiles(bool throughDialog)
{
    FileServer server(4 * 150 * scale);
    if (server.port <= 0)
        return setupFailed(QStringLiteral("the file server did not start"));

    return measureGrowth(throughDialog ? QStringLiteral("downloading files through the window") : QStringLiteral("downloading files"),
                         150, [&](int count) -> qint64 {
        QTemporaryDir base;
        DownloadBatch batch(server.baseUrl(), count);
        server.requests = 0;
        QString failure;
        const qint64 elapsed = throughDialog ? downloadThroughWindow(base.path(), server.baseUrl(), batch.list, &failure)
                                             : downloadThroughQueue(base.path(), batch.list, &failure);
        if (!failure.isEmpty())
            return notDone(failure);
        // The window verifies the token first: one request more than the files.
        const int requested = server.requests;
        const int onDisk = filesUnder(base.path());
        if (requested != count + (throughDialog ? 1 : 0) || onDisk != count)
            return notDone(QStringLiteral("%1 requests, %2 files on disk").arg(requested).arg(onDisk));
        return elapsed;
    });
}

// "Select All" and clearing it on the catalogue tree under a shown view, until the view has taken
// every change in. Checking a row costs little beside the view's repaint, so the catalogue is large
// enough here for the rows, not the repaint, to make most of the time.
bool Growth::checkingWholeTree(bool selectAll)
{
    QTreeView view;
    view.resize(900, 600);
    view.setUniformRowHeights(true); // as the main window has it
    view.show();

    return measureGrowth(selectAll ? QStringLiteral("Select All (packages)") : QStringLiteral("clearing Select All (packages)"),
                         20000, [&](int packages) -> qint64 {
        const PackageList list = wideCatalogue(packages);
        PkgTreeModel model(list);
        view.setModel(&model);
        if (!selectAll)
            model.checkAll();
        if (!settle())
            return notDone(QStringLiteral("the view did not settle"));
        handBackFreedMemory();
        QElapsedTimer timer;
        timer.start();
        if (selectAll)
            model.checkAll();
        else
            model.uncheckAll();
        const bool settled = settle();
        const qint64 elapsed = timer.nsecsElapsed();
        view.setModel(nullptr);
        int checked = 0;
        int checkedVersions = 0;
        for (const auto &package : list) {
            checked += package->checked ? 1 : 0;
            for (const auto &version : package->vers)
                checkedVersions += version->checked ? 1 : 0;
        }
        // "Select All" checks each package with its newest version.
        const int expected = selectAll ? packages : 0;
        if (!settled || checked != expected || checkedVersions != expected)
            return notDone(QStringLiteral("%1 of %2 packages and %3 versions checked").arg(checked).arg(packages).arg(checkedVersions));
        return elapsed;
    });
}

// Checking the top of a dependency chain, each version of a link depending on the next package,
// behind a quarter as many packages that no dependency names: every link is checked, in one layout
// change. A closure that searched the catalogue per dependency would grow 16x.
bool Growth::checkingDependencyChain()
{
    return measureGrowth(QStringLiteral("checking the top of a dependency chain"), 25000, [](int length) -> qint64 {
        const int padding = length / 4;
        PackageList packages = wideCatalogue(padding);
        int id = 1000000;
        for (int i = 0; i < length; ++i) {
            const QString name = QStringLiteral("link%1").arg(i);
            auto package = std::make_shared<AbsPkgInfo>(id++, name, QString());
            for (const char *ver : {"2.0", "1.0"}) {
                auto version = std::make_shared<VerPkgInfo>(id++, QString::fromLatin1(ver), QString(), QString());
                if (i + 1 < length)
                    version->deps.push_back(std::make_shared<PkgDepInfo>(QStringLiteral("link%1").arg(i + 1), QStringLiteral(">1.0")));
                package->vers.push_back(version);
            }
            packages.push_back(std::move(package));
        }
        PkgTreeModel model(packages);
        int layouts = 0;
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&layouts] { ++layouts; });
        handBackFreedMemory();
        QElapsedTimer timer;
        timer.start();
        const bool accepted = model.setData(model.index(0, 0, model.index(padding, 0)), Qt::Checked, Qt::CheckStateRole);
        const qint64 elapsed = timer.nsecsElapsed();
        int checked = 0;
        for (const auto &package : packages)
            checked += package->checked && package->vers.front()->checked ? 1 : 0;
        if (!accepted || checked != length || layouts != 1)
            return notDone(QStringLiteral("%1 of %2 links checked, %3 layout changes").arg(checked).arg(length).arg(layouts));
        return elapsed;
    });
}

// The window from its construction until the catalogue of vendrel-repo is shown beside half as many
// installed packages, each offered an update, and nothing is left to handle.
bool Growth::windowStart()
{
    const int packages = 2000 * scale;
    std::map<int, std::unique_ptr<BenchData::RepoServerProcess>> servers;
    std::map<int, QString> bases;
    std::map<int, int> installed;
    for (int size : {packages, 4 * packages}) {
        BenchData::RepoShape shape = BenchData::growthRepoShape(size);
        const BenchData::GeneratedRepo repo =
            BenchData::writeRepository(shape, work.filePath(QStringLiteral("window-repo%1").arg(size)));
        if (!repo.ok)
            return setupFailed(repo.error);
        servers[size] = std::make_unique<BenchData::RepoServerProcess>();
        const QString url = servers[size]->start(repo.directory, {}, deadlineMs);
        if (url.isEmpty())
            return setupFailed(servers[size]->error());
        bases[size] = work.filePath(QStringLiteral("window-base%1").arg(size));
        BenchData::StoreShape store;
        store.installed = size / 2;
        const BenchData::GeneratedStore stored = BenchData::writeLocalDb(shape, store, bases[size] + "/local.db");
        if (!stored.ok)
            return setupFailed(stored.error);
        installed[size] = stored.installedNames.size();
        if (!BenchData::writeClientConfig(bases[size], url))
            return setupFailed(QStringLiteral("cannot write %1/config.ini").arg(bases[size]));
    }
    // The process end is caught, not taken, for as long as the windows live.
    int exitCode = -1;
    setEndProcessHandler([&exitCode](int code) { exitCode = code; });
    struct Restore {
        ~Restore() { setEndProcessHandler({}); }
    } restore;

    return measureGrowth(QStringLiteral("window start (catalogue packages)"), 2000, [&](int size) -> qint64 {
        const int boxesBefore = boxes->shown;
        handBackFreedMemory();
        QElapsedTimer timer;
        timer.start();
        MessageBoxQuestions questions;
        Session session(bases[size], questions);
        MainWindow window(session);
        window.reloadToken();
        window.startFetch();
        window.show();
        const bool shown = waitUntil([&window] { return window.catalogueModel() != nullptr; }) && settle();
        const qint64 elapsed = timer.nsecsElapsed();
        const int rows = window.catalogueModel() ? window.catalogueModel()->rowCount() : 0;
        const QAbstractItemModel *local = window.localTableModel();
        const int localRows = local ? local->rowCount() : 0;
        int offers = 0;
        for (int row = 0; row < localRows; ++row)
            offers += local->index(row, 4).data(LocalTableDelegate::ButtonTextRole).toString().isEmpty() ? 0 : 1;
        if (!shown || rows != size || localRows != installed[size] || offers != localRows || exitCode != -1
            || boxes->shown != boxesBefore)
            return notDone(QStringLiteral("%1 catalogue rows, %2 installed rows, %3 update offers, exit %4, %5 boxes")
                               .arg(rows).arg(localRows).arg(offers).arg(exitCode).arg(boxes->shown - boxesBefore));
        return elapsed;
    });
}

// vendrel-repo answering file requests one after another on one kept-alive connection, from a
// repository as large as the run.
bool Growth::servingFiles()
{
    const int files = 500 * scale;
    struct Served {
        BenchData::RepoServerProcess server;
        std::vector<QByteArray> requests;
        std::vector<QString> checksums;
    };
    std::map<int, std::unique_ptr<Served>> served;
    QNetworkAccessManager network;
    for (int count : {files, 4 * files}) {
        BenchData::RepoShape shape;
        shape.packages = count / 2;
        shape.versionsPerPackage = 1;
        shape.filesPerVersion = 2;
        shape.chainDepth = 0;
        shape.libraries = 0;
        const BenchData::GeneratedRepo repo = BenchData::writeRepository(shape, work.filePath(QStringLiteral("served%1").arg(count)));
        if (!repo.ok)
            return setupFailed(repo.error);
        auto entry = std::make_unique<Served>();
        const QString url = entry->server.start(repo.directory, {}, deadlineMs);
        if (url.isEmpty())
            return setupFailed(entry->server.error());
        const QByteArray tokenReply = get(network, url + Protocol::tokenVerifyPath + credentials());
        const QByteArray downloadToken = QJsonDocument::fromJson(tokenReply).object().value("data").toString().toLatin1();
        if (downloadToken.isEmpty())
            return setupFailed(QStringLiteral("no download token"));
        const QByteArray catalogueReply = get(network, url + Protocol::cataloguePath + credentials());
        const QJsonArray catalogue = QJsonDocument::fromJson(catalogueReply).object().value("data").toArray();
        for (const QJsonValue &package : catalogue) {
            for (const QJsonValue &version : package.toObject().value("ver").toArray()) {
                const QByteArray vid = version.toObject().value("id").toString().toLatin1();
                for (const QJsonValue &file : version.toObject().value("files").toArray()) {
                    const QByteArray fid = file.toObject().value("id").toString().toLatin1();
                    entry->requests.push_back(QByteArray("GET ") + Protocol::filePathPrefix + vid + '/' + fid + "?token=" +
                                              downloadToken + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                    entry->checksums.push_back(file.toObject().value("sha256").toString());
                }
            }
        }
        if (int(entry->requests.size()) != count)
            return setupFailed(QStringLiteral("%1 files catalogued, not %2").arg(entry->requests.size()).arg(count));
        served[count] = std::move(entry);
    }

    return measureGrowth(QStringLiteral("vendrel-repo serving files"), 500, [&](int count) -> qint64 {
        Served &entry = *served[count];
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(QUrl(entry.server.url()).port()));
        if (!socket.waitForConnected(deadlineMs))
            return notDone(QStringLiteral("cannot connect to vendrel-repo"));
        std::vector<QByteArray> bodies(entry.requests.size());
        QByteArray buffer;
        QElapsedTimer timer;
        timer.start();
        for (size_t i = 0; i < entry.requests.size(); ++i) {
            socket.write(entry.requests[i]);
            bodies[i] = BenchData::readHttpReply(socket, buffer, deadlineMs);
            if (bodies[i].isEmpty())
                return notDone(QStringLiteral("request %1 on the kept-alive connection had no reply").arg(i + 1));
        }
        const qint64 elapsed = timer.nsecsElapsed();
        int intact = 0;
        for (size_t i = 0; i < bodies.size(); ++i)
            intact += QString::fromLatin1(Sha256::hash(qUncompress(bodies[i])).toHex()) == entry.checksums[i] ? 1 : 0;
        if (intact != count)
            return notDone(QStringLiteral("%1 of %2 files arrived intact").arg(intact).arg(count));
        return elapsed;
    });
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadLanguageTranslators();
    BoxAcknowledger acknowledger;
    boxes = &acknowledger;
    scale = std::max(1, argc > 1 ? QByteArray(argv[1]).toInt() : 1);

    Growth growth;
    bool all = true;
    all = growth.readingCatalogue() && all;
    all = growth.loadingStore() && all;
    for (bool throughDialog : {false, true})
        all = growth.verifyingFiles(throughDialog) && all;
    for (bool throughDialog : {false, true})
        all = growth.downloadingFiles(throughDialog) && all;
    for (bool selectAll : {true, false})
        all = growth.checkingWholeTree(selectAll) && all;
    all = growth.checkingDependencyChain() && all;
    all = growth.windowStart() && all;
    all = growth.servingFiles() && all;
    return all ? 0 : 1;
}
