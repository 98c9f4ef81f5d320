#include "local/localfileverify.h"
#include "gui/downloaddialog.h"
#include "gui/localfileverifydialog.h"
#include "gui/questionboxes.h"
#include "server/serverapi.h"

#include "support/testnetwork.h"
#include "support/httptestserver.h"
#include "support/modalanswerer.h"
#include "support/recordingplatform.h"
#include "support/tempbasedir.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

namespace {

const QByteArray content("the installed content");

// Whatever the path, the checksum is that of content, so a file on disk is intact exactly when it
// holds content. url stays empty, which the tests rely on when they check that the dialog has not
// filled it in.
std::shared_ptr<LocalFile> file(int vid, int fid, const QString &path)
{
    auto result = std::make_shared<LocalFile>();
    result->vid = vid;
    result->fid = fid;
    result->path = path;
    result->checksum = HttpTestServer::sha256Hex(content);
    return result;
}

std::shared_ptr<LocalPackage> package(const QString &name, int vid, const QStringList &paths)
{
    auto result = std::make_shared<LocalPackage>();
    result->name = name;
    result->vid = vid;
    // The id follows from the position, starting at 1, and together with vid it makes up the
    // download address: the second path of a package with vid 7 is requested as /pkg/api/get/7/2.
    int fid = 0;
    for (const QString &path : paths)
        result->files.push_back(file(vid, ++fid, path));
    return result;
}

QStringList rows(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}

LocalTokenPtr token()
{
    auto result = std::make_shared<LocalToken>();
    result->token = QStringLiteral("tk");
    result->password = QStringLiteral("pw");
    return result;
}

// What the window's repair goes through: the server at `serverUrl`, questions in message boxes, the
// files shown in the download window, as in the program.
DownloadPlanning::Target repairTarget(const QString &base, const QString &serverUrl)
{
    static MessageBoxQuestions boxes;
    DownloadPlanning::Target target;
    target.baseDir = BaseDir(base);
    target.serverUrl = serverUrl;
    target.token = token();
    target.questions = &boxes;
    target.network = &testNetwork();
    target.present = &DownloadDialog::present;
    return target;
}

} // namespace

class TestLocalFileVerifyDialog : public QObject
{
    Q_OBJECT

private:
    // alpha: fine, missing, a folder in a file's place; beta: damaged, fine; gamma: no files.
    static LocalPackageList mixedPackages(const TempBaseDir &base)
    {
        base.writeFile("alpha/run.exe", content);
        QDir().mkpath(base.filePath("alpha/folder"));
        base.writeFile("beta/data.bin", "damaged");
        base.writeFile("beta/ok.txt", content);
        // Two of these five files can be downloaded again: alpha/missing.dll as 7/2 and
        // beta/data.bin as 9/1. alpha/folder cannot be read and is not offered. The tests below
        // name these ids, so a change in the order of the paths changes the expected requests.
        return {package("alpha", 7, {"alpha/run.exe", "alpha/missing.dll", "alpha/folder"}),
                package("beta", 9, {"beta/data.bin", "beta/ok.txt"}), package("gamma", 11, {})};
    }

private slots:
    void emptyListReturnsAcceptedWithoutShowingAnything()
    {
        ModalAnswerer answerer;
        LocalFileVerifyDialog dialog(repairTarget(TempBaseDir().path(), QStringLiteral("http://127.0.0.1:1")));
        QCOMPARE(dialog.verify({}, false), 1);
        QVERIFY(!dialog.isVisible());
        QVERIFY(dialog.findChildren<LocalFileVerify *>().isEmpty());
        QVERIFY(answerer.shown.isEmpty());
    }

    void mixedRunLogsListsAndCancelLeavesUrlsUntouched()
    {
        TempBaseDir base;
        const LocalPackageList packages = mixedPackages(base);
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Cancel);
        // Declined, the window stays on its list until the person closes it.
        bool openAfterCancel = false;
        answerer.handle(QStringLiteral("LocalFileVerifyDialog"), [&openAfterCancel](QWidget *w) {
            openAfterCancel = w->isVisible();
            w->close();
        });
        LocalFileVerifyDialog dialog(repairTarget(base.path(), QStringLiteral("http://127.0.0.1:1")));
        QCOMPARE(dialog.verify(packages, false), 0);
        QVERIFY(openAfterCancel);

        QCOMPARE(dialog.findChild<QPlainTextEdit *>("plainTextEditLog")->toPlainText(),
                 QStringLiteral("scaning package: alpha\n"
                                "  file: alpha/run.exe\n"
                                "    O.K.\n"
                                "  file: alpha/missing.dll\n"
                                "    not exists\n"
                                "  file: alpha/folder\n"
                                "    open failed\n"
                                "scaning package: beta\n"
                                "  file: beta/data.bin\n"
                                "    checksum mismatch\n"
                                "  file: beta/ok.txt\n"
                                "    O.K.\n"
                                "scaning package: gamma"));
        QCOMPARE(rows(dialog.findChild<QListWidget *>("listWidgetFailed")),
                 QStringList({"alpha/missing.dll", "alpha/folder (cannot be read: a folder is in its place)",
                              "beta/data.bin"}));
        // The package bar ends full; the file bar shows the last package's (empty) range.
        auto *pkgBar = dialog.findChild<QProgressBar *>("progressBarPkg");
        QCOMPARE(QList<int>({pkgBar->minimum(), pkgBar->maximum(), pkgBar->value()}), QList<int>({0, 2, 2}));
        auto *fileBar = dialog.findChild<QProgressBar *>("progressBarFile");
        QCOMPARE(QList<int>({fileBar->minimum(), fileBar->maximum(), fileBar->value()}), QList<int>({0, 0, 0}));

        QCOMPARE(answerer.shown.size(), 1);
        const ModalAnswerer::Shown &question = answerer.shown.first();
        QCOMPARE(question.title, QStringLiteral("Verify Local Files"));
        // One file is not there at all, one is changed.
        QCOMPARE(question.text, QStringLiteral("Some files are missing or have been corrupted"));
        QCOMPARE(question.informativeText, QStringLiteral("Do you want to download from server?"));
        QCOMPARE(question.icon, QMessageBox::Warning);
        QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(question.defaultButton, QMessageBox::Ok);
        QVERIFY(!question.hasParent);
        for (const auto &p : packages)
            for (const auto &f : p->files)
                QVERIFY2(f->url.isEmpty(), qPrintable(f->path));
    }

    // Nothing to download again: a box only when not silent, and the dialog is accepted either way.
    void nothingToDownloadAccepts_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("boxShown");
        QTest::newRow("all verified") << false << true;
        QTest::newRow("all verified, silent") << true << false;
    }
    void nothingToDownloadAccepts()
    {
        QFETCH(bool, silent);
        QFETCH(bool, boxShown);
        TempBaseDir base;
        base.writeFile("a.exe", content);
        base.writeFile("b.dll", content);
        const LocalPackageList packages = {package("only", 1, {"a.exe", "b.dll"})};
        ModalAnswerer answerer;
        if (boxShown)
            answerer.press(QMessageBox::Ok);
        LocalFileVerifyDialog dialog(repairTarget(base.path(), QStringLiteral("http://127.0.0.1:1")));
        QCOMPARE(dialog.verify(packages, silent), 1);

        QVERIFY(!answerer.sawUnexpected());
        QCOMPARE(answerer.shown.size(), boxShown ? 1 : 0);
        if (boxShown) {
            QCOMPARE(answerer.shown.first().title, QStringLiteral("Verify Done"));
            QCOMPARE(answerer.shown.first().text, QStringLiteral("Verify Finished."));
            QCOMPARE(answerer.shown.first().informativeText, QStringLiteral("2 file(s) checked, all intact."));
            QCOMPARE(answerer.shown.first().icon, QMessageBox::Information);
            QCOMPARE(answerer.shown.first().buttons, QMessageBox::Ok);
            QVERIFY(answerer.shown.first().hasParent);
        }
        QVERIFY(rows(dialog.findChild<QListWidget *>("listWidgetFailed")).isEmpty());
        QVERIFY(dialog.problems().isEmpty());
    }

    // A file that cannot be read is neither a clean pass nor offered for download: the end box counts
    // it (also in a run that shows nothing when all is well), and the window stays open with the file
    // and the reason in its list, whole: wrapped, and in its tool tip.
    void unreadableFilesAreCountedAndListed_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("shown") << false;
        QTest::newRow("silent") << true;
    }
    void unreadableFilesAreCountedAndListed()
    {
        QFETCH(bool, silent);
        TempBaseDir base;
        base.writeFile("a.exe", content);
        QDir().mkpath(base.filePath("folder"));
        const LocalPackageList packages = {package("only", 1, {"a.exe", "folder"})};
        ModalAnswerer answerer;
        QStringList listed;
        QString tip;
        bool openAfterBox = false;
        bool scrollsSideways = true;
        answerer.press(QMessageBox::Ok);
        answerer.handle(QStringLiteral("LocalFileVerifyDialog"), [&](QWidget *w) {
            openAfterBox = w->isVisible();
            auto *list = w->findChild<QListWidget *>("listWidgetFailed");
            listed = rows(list);
            tip = list->item(0)->toolTip();
            // The row is wider than the fixed list: it wraps, with no reason hidden behind a scroll bar.
            scrollsSideways = list->horizontalScrollBar()->maximum() > 0;
            static_cast<QDialog *>(w)->reject(); // the person closes the window
        });
        LocalFileVerifyDialog dialog(repairTarget(base.path(), QStringLiteral("http://127.0.0.1:1")));
        QCOMPARE(dialog.verify(packages, silent), 0);
        QVERIFY(!answerer.sawUnexpected());
        QCOMPARE(answerer.shown.size(), 1);
        QCOMPARE(answerer.shown[0].text, QStringLiteral("Verify Finished."));
        QCOMPARE(answerer.shown[0].informativeText,
                 QStringLiteral("1 file(s) could not be read; they are listed in the window."));
        QCOMPARE(answerer.shown[0].icon, QMessageBox::Warning);
        QVERIFY(openAfterBox);
        QCOMPARE(listed, QStringList{"folder (cannot be read: a folder is in its place)"});
        QCOMPARE(tip, listed.value(0));
        QVERIFY(!scrollsSideways);
        QCOMPARE(dialog.unreadableCount(), 1);
        QCOMPARE(dialog.problems(), listed);
    }

    // Answering Ok downloads exactly the failed files again with the download token, in order. After
    // the download, the box and the list name what is still broken (the folder in a file's place
    // among it, which no download mends), and the window stays open on them: a file checked before
    // Cancel is not among them, even though it reaches its place after the download window has closed.
    void okDownloadsFailedFilesAgain_data()
    {
        QTest::addColumn<QString>("run");
        QTest::newRow("download finished") << "finished";
        QTest::newRow("token refused, download cancelled") << "refused";
        QTest::newRow("cancelled while the second file is on its way") << "cancelled";
    }
    void okDownloadsFailedFilesAgain()
    {
        QFETCH(QString, run);
        const bool tokenAccepted = run != "refused";
        RecordingPlatform platform;
        HttpTestServer server;
        HttpTestServer::Reply verification;
        verification.contentType = QStringLiteral("application/json");
        verification.body = tokenAccepted ? R"({"code":0,"data":"dl"})" : R"({"code":1,"msg":"expired"})";
        server.on(QStringLiteral("/pkg/api/verify/tokeninfo"), verification);
        HttpTestServer::Reply body;
        body.body = HttpTestServer::compress(content);
        HttpTestServer::Reply silent;
        silent.hang = true;
        server.on(QStringLiteral("/pkg/api/get/7/2"), body);
        server.on(QStringLiteral("/pkg/api/get/9/1"), run == "cancelled" ? silent : body);

        TempBaseDir base;
        const LocalPackageList packages = mixedPackages(base);
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok); // download again?
        if (run == "finished") {
            answerer.press(QMessageBox::Ok); // "Finished Download"
            answerer.press(QMessageBox::Ok); // the file that could not be read
        } else if (run == "refused") {
            answerer.press(QMessageBox::Ok); // invalid token
            answerer.handle(QStringLiteral("DownloadDialog"), [](QWidget *w) { static_cast<QDialog *>(w)->reject(); });
            answerer.press(QMessageBox::Ok); // what is still broken
        } else {
            answerer.handle(QStringLiteral("DownloadDialog"), [&server](QWidget *w) {
                auto *poll = new QTimer(w);
                QObject::connect(poll, &QTimer::timeout, w, [&server, w, poll] {
                    if (!server.requestedPaths().contains(QStringLiteral("/pkg/api/get/9/1")))
                        return;
                    poll->stop();
                    w->findChild<QPushButton *>(QStringLiteral("pushButtonCancel"))->click();
                });
                poll->start(5);
            });
            answerer.press(QMessageBox::Ok); // what is still broken
        }
        QStringList listed;
        answerer.handle(QStringLiteral("LocalFileVerifyDialog"), [&listed](QWidget *w) {
            listed = rows(w->findChild<QListWidget *>("listWidgetFailed"));
            w->close();
        });
        LocalFileVerifyDialog dialog(repairTarget(base.path(), server.baseUrl()));
        QCOMPARE(dialog.verify(packages, false), 0);

        QCOMPARE(answerer.pending(), 0);
        QVERIFY(!answerer.sawUnexpected());
        QStringList expectedPaths({"/pkg/api/verify/tokeninfo"});
        if (tokenAccepted)
            expectedPaths << "/pkg/api/get/7/2" << "/pkg/api/get/9/1";
        QCOMPARE(server.requestedPaths(), expectedPaths);
        const QList<HttpTestServer::Request> requests = server.requests();
        QCOMPARE(requests.first().params().queryItemValue("token"), QStringLiteral("tk"));
        for (int i = 1; i < requests.size(); ++i)
            QCOMPARE(requests[i].query, QStringLiteral("token=dl"));

        // The download token stays with the download: no record of the store carries it, or any URL.
        for (const auto &package : packages) {
            for (const auto &f : package->files)
                QVERIFY2(f->url.isEmpty(), qPrintable(f->path));
        }
        QCOMPARE(base.readFile("alpha/missing.dll"), tokenAccepted ? content : QByteArray());
        QCOMPARE(base.readFile("beta/data.bin"), run == "finished" ? content : QByteArray("damaged"));
        const QString unreadable = QStringLiteral("alpha/folder (cannot be read: a folder is in its place)");
        QStringList remaining{unreadable};
        if (run == "refused") {
            remaining << "alpha/missing.dll (missing)" << "beta/data.bin (damaged)";
            QCOMPARE(answerer.shown.last().text, QStringLiteral("2 file(s) are still missing or damaged"));
        } else if (run == "cancelled") {
            remaining << "beta/data.bin (damaged)";
            QCOMPARE(answerer.shown.last().text, QStringLiteral("1 file(s) are still missing or damaged"));
        } else {
            QCOMPARE(answerer.shown.last().text, QStringLiteral("1 file(s) could not be read; they are listed in the window."));
        }
        QCOMPARE(answerer.shown.last().informativeText, remaining.join('\n'));
        QCOMPARE(listed, remaining);
        QCOMPARE(dialog.problems(), remaining);
        // The closed download window goes with its connection, so the server need not wait for it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void closingWhileVerifyingStopsTheWorker()
    {
        TempBaseDir base;
        // A sparse file takes no disk space but seconds to hash, so the worker is surely busy.
        QFile big(base.filePath("big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(qint64(8) * 1024 * 1024 * 1024));
        big.close();
        const LocalPackageList packages = {package("big", 1, {"big.bin"}), package("after", 2, {"x"})};

        auto *dialog = new LocalFileVerifyDialog(repairTarget(base.path(), QStringLiteral("http://127.0.0.1:1")));
        QPointer<LocalFileVerify> worker;
        bool runningWhenClosed = false;
        std::atomic<bool> finished(false);
        ModalAnswerer answerer;
        answerer.handle(QStringLiteral("LocalFileVerifyDialog"), [&](QWidget *w) {
            worker = w->findChild<LocalFileVerify *>();
            QVERIFY(worker);
            connect(worker, &QThread::finished, this, [&finished] { finished = true; }, Qt::DirectConnection);
            runningWhenClosed = worker->isRunning();
            static_cast<QDialog *>(w)->reject();
        });
        QCOMPARE(dialog->verify(packages, false), 0);
        QVERIFY(runningWhenClosed);
        delete dialog; // waits for the worker, which stops at its next block
        QVERIFY(worker.isNull());
        QVERIFY(finished);
        QCoreApplication::processEvents();
        QVERIFY(answerer.shown.isEmpty()); // no verifyDone box after the dialog was closed
    }

    // The function is static and is called without a dialog. The RecordingPlatform has to exist
    // before the call, as it is what receives the request and notes it as "show" and the path.
    void showInExplorerGoesToThePlatform()
    {
        RecordingPlatform platform;
        LocalFileVerifyDialog::showInExplorer(QStringLiteral("/base/app/run.exe"));
        QCOMPARE(platform.calls, QStringList({"show /base/app/run.exe"}));
    }
};

// Widgets need a full QApplication, unlike the worker's own test, which manages without a GUI.
QTEST_MAIN(TestLocalFileVerifyDialog)
#include "tst_localfileverifydialog.moc"
