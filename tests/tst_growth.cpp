// Guards against work that grows far beyond linearly with its size, by what can be counted rather
// than timed: the requests a download sends, the signals a view has to take in, the requests and
// rows of a window start. Each workload runs through the same product code at one size and at four
// times that size, and the counts must be exactly what that size calls for, so a busy machine can
// never make a guard fail. How the time grows is measured, and printed, by bench/bench_growth.
#include "benchdata.h"
#include "growthdata.h"

#include "app/endprocess.h"
#include "app/startup.h"
#include "core/session.h"
#include "download/downloadmanager.h"
#include "gui/downloaddialog.h"
#include "gui/localtabledelegate.h"
#include "gui/mainwindow.h"
#include "gui/questionboxes.h"
#include "server/pkgtreemodel.h"
#include "server/serverapi.h"
#include "support/testnetwork.h"
#include "support/modalanswerer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int deadlineMs = 60000;

using BenchData::DownloadBatch;
using BenchData::FileServer;
using BenchData::filesUnder;
using BenchData::settle;
using BenchData::waitUntil;
using BenchData::wideCatalogue;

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
            MessageBoxQuestions boxes;
            InstallJob job(BaseDir(base.path()), testNetwork(), boxes);
            job.setBatch(token, ServerApi::verifyUrl(server.baseUrl()), batch.list);
            DownloadDialog window(job);
            QCOMPARE(window.run(), 1);
            QCOMPARE(job.missingCount(), 0);
            QCOMPARE(answerer.texts().size(), 1);
            QCOMPARE(answerer.shown.first().title, QStringLiteral("Finished Download"));
        } else {
            MessageBoxQuestions boxes;
            DownloadManager manager(BaseDir(base.path()), testNetwork(), boxes);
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
        BenchData::RepoShape shape = BenchData::growthRepoShape(size);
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
        MessageBoxQuestions boxes;
        Session session(base, boxes);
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
