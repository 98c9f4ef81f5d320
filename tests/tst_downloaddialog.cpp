#include "gui/downloaddialog.h"
#include "local/localpackage.h"
#include "download/installreport.h"
#include "gui/questionboxes.h"
#include "server/serverapi.h"
#include "support/testnetwork.h"
#include "support/httptestserver.h"
#include "support/modalanswerer.h"
#include "support/recordingplatform.h"
#include "support/tempbasedir.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>


namespace {

// Holds a server reply back until the test has looked at the dialog.
struct Gate {
    // Guards open. A server handler waits on it while the test's thread releases it, so the two
    // must be on different threads: a wait on the GUI thread would stop the very event loop that
    // calls release.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release()
    {
        {
            // The flag changes under the lock, so a waiter cannot read it as false and then miss
            // the notification. The scope ends before notify_all, so a woken waiter does not run
            // straight into a mutex that is still held.
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a release that came before the wait as well as spurious wake-ups.
        // After ten seconds the wait ends even with the gate closed, so a test that fails to
        // release gets its reply late instead of hanging the server.
        cv.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
    }
};

// The credentials the token check must carry: downloadsEveryFileWithDownloadTokenOnce expects them
// back as the query token=tk&password=secret.
LocalTokenPtr token()
{
    auto t = std::make_shared<LocalToken>();
    t->token = QStringLiteral("tk");
    t->password = QStringLiteral("secret");
    return t;
}

struct Files {
    // Owns the files, while list holds plain pointers to the same objects in the same order. A
    // test can therefore change a record after construction and the dialog sees the change. The
    // tests declare Files before the dialog, so the dialog that uses the pointers is destroyed
    // first.
    std::vector<std::unique_ptr<LocalFile>> records;
    QList<LocalFile *> list;
    // Serves `count` files under /pkg/api/get/1/<fid>.
    Files(HttpTestServer &server, int count)
    {
        for (int fid = 1; fid <= count; ++fid) {
            // The text depends only on the number, so a test can work out the expected bytes by
            // itself: fid 2 gives "content of file 2" at pkg/file2.bin.
            const QByteArray content = QByteArray("content of file ") + QByteArray::number(fid);
            auto file = std::make_unique<LocalFile>();
            file->vid = 1;
            file->fid = fid;
            file->path = QStringLiteral("pkg/file%1.bin").arg(fid);
            // The checksum is taken of the plain content, whereas the reply below carries the
            // compressed form; the two match only after decompression.
            file->checksum = HttpTestServer::sha256Hex(content);
            file->url = ServerApi::fileUrl(server.baseUrl(), 1, fid);
            HttpTestServer::Reply reply;
            reply.body = HttpTestServer::compress(content);
            server.on(file->url.path(), reply);
            // The plain pointer is taken before the move. It stays valid when the vector grows,
            // because only the unique_ptr is moved and the file keeps its place on the heap.
            list << file.get();
            records.push_back(std::move(file));
        }
    }
};

// Answers the token check with body. With a gate the reply waits until the test releases it, which
// keeps the dialog in its starting state; a null gate answers at once. The handler holds its own
// shared_ptr, so the gate lives as long as the handler does.
void serveVerification(HttpTestServer &server, const QByteArray &body, const std::shared_ptr<Gate> &gate)
{
    server.on(QStringLiteral("/pkg/api/verify/tokeninfo"), [body, gate](const HttpTestServer::Request &) {
        if (gate)
            gate->wait();
        HttpTestServer::Reply reply;
        reply.body = body;
        return reply;
    });
}

// Runs `act` once, as soon as `ready` holds, from the event loop of whatever modal run is active.
void whenReady(QObject *context, std::function<bool()> ready, std::function<void()> act)
{
    // Polling lets a test react to things that send no Qt signal, such as a request reaching the
    // server. The timer fires in nested loops too, so it works while startDownload is blocking.
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [timer, ready, act] {
        if (!ready())
            return;
        // Stopped before act runs, because act may click a button that starts or ends a modal
        // loop, and a further timeout in there would run it a second time. The timer is deleted
        // later since it is still in the middle of emitting its signal.
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start(5);
}

// An install job shown in the download window, as the program shows one; its questions are boxes.
struct Shown {
    MessageBoxQuestions questions;
    InstallJob job;
    DownloadDialog dialog;
    explicit Shown(const QString &base) : job(BaseDir(base), testNetwork(), questions), dialog(job) {}
    // 1 when every file is in place at the end, 0 otherwise, as the window ends.
    int start(const QString &verifyUrl, const QList<LocalFile *> &files)
    {
        job.setBatch(token(), verifyUrl, files);
        return dialog.run();
    }
};

} // namespace

class DownloadDialogTest : public QObject
{
    Q_OBJECT
private slots:

    void speedText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<double>("ms");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("unit");
        QTest::newRow("512 B in 1 s") << qint64(512) << 1000.0 << "512.00" << "bytes/sec";
        QTest::newRow("1023 B in 1 s") << qint64(1023) << 1000.0 << "1023.00" << "bytes/sec";
        QTest::newRow("exactly 1 kB/s") << qint64(1024) << 1000.0 << "1.00" << "kB/s";
        QTest::newRow("1536 B in 1 s") << qint64(1536) << 1000.0 << "1.50" << "kB/s";
        QTest::newRow("1000 B in 500 ms") << qint64(1000) << 500.0 << "1.95" << "kB/s";
        QTest::newRow("exactly 1 MB/s") << qint64(1048576) << 1000.0 << "1.00" << "MB/s";
        QTest::newRow("3 MiB in 1 s") << qint64(3145728) << 1000.0 << "3.00" << "MB/s";
        QTest::newRow("nothing yet") << qint64(0) << 250.0 << "0.00" << "bytes/sec";
        QTest::newRow("49 B in a fifth of a millisecond") << qint64(49) << 0.2 << "239.26" << "kB/s";
        QTest::newRow("no time elapsed") << qint64(4096) << 0.0 << "N/A" << "";
    }
    // The size put in place, and the rate of what this run inflated and wrote of it: content a
    // part kept from a cut-off transfer counts in the size, not in the rate.
    void progressLineCountsTheInstalledContent_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("kept");
        QTest::addColumn<QString>("line");
        QTest::newRow("a whole transfer") << qint64(3145728) << qint64(0) << "download 2/5 p/f.bin 3145728 bytes 3.00 MB/s";
        QTest::newRow("going on from a kept part")
            << qint64(3145728) << qint64(2097152) << "download 2/5 p/f.bin 3145728 bytes 1.00 MB/s";
        QTest::newRow("all of it kept") << qint64(3145728) << qint64(3145728) << "download 2/5 p/f.bin 3145728 bytes 0.00 bytes/sec";
    }
    void progressLineCountsTheInstalledContent()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, kept);
        QFETCH(QString, line);
        QCOMPARE(InstallReport::progressLine(2, 5, QStringLiteral("p/f.bin"), bytes, kept, 1000.0), line);
    }

    void speedText()
    {
        QFETCH(qint64, bytes);
        QFETCH(double, ms);
        QFETCH(QString, number);
        QFETCH(QString, unit);
        const QPair<QString, QString> shown = InstallReport::speedText(bytes, ms);
        QCOMPARE(shown.first, number);
        QCOMPARE(shown.second, unit);
    }

    // A path longer than the label is cut in the middle with an ellipsis and shown whole as tool tip.
    void longPathIsElidedInTheMiddle()
    {
        TempBaseDir base;
        Shown shown(base.path());
        DownloadDialog &dialog = shown.dialog;
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("labelCurrentUrl"));
        const QString path = QStringLiteral("vendor/") + QString(200, QLatin1Char('d')) + QStringLiteral("/setup.exe");
        dialog.beginFilePath(path);
        QTRY_COMPARE_WITH_TIMEOUT(label->toolTip(), path, 5000);
        QVERIFY(label->text().contains(QChar(0x2026)));
        QVERIFY(label->text().startsWith(QStringLiteral("vendor/")));
        QVERIFY(label->text().endsWith(QStringLiteral("setup.exe")));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        dialog.beginFilePath(QStringLiteral("short.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("short.txt"), 5000);
    }

    void currentBarIsBusyUntilSizeKnown_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::newRow("size unknown") << qint64(4000) << qint64(-1) << 0 << 0;
        QTest::newRow("size known") << qint64(100) << qint64(1000) << 1000 << 100;
        QTest::newRow("past 2 GiB keeps proportion") << (qint64(3) << 30) << (qint64(5) << 30) << (5 << 20) << (3 << 20);
    }
    void currentBarIsBusyUntilSizeKnown()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(int, maximum);
        QFETCH(int, value);
        TempBaseDir base;
        Shown shown(base.path());
        DownloadDialog &dialog = shown.dialog;
        auto *bar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarCurrent"));
        QVERIFY(bar);
        dialog.beginFilePath(QStringLiteral("x"));
        dialog.downloadProgress(received, total);
        // The widgets follow within one repaint interval.
        QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), maximum, 5000);
        QCOMPARE(bar->minimum(), 0);
        if (maximum > 0)
            QCOMPARE(bar->value(), value);
    }

    void downloadsEveryFileWithDownloadTokenOnce()
    {
        TempBaseDir base;
        HttpTestServer server;
        auto gate = std::make_shared<Gate>();
        serveVerification(server, R"({"code":0,"data":"dl-7"})", gate);
        Files files(server, 3);

        QString totalAtStart;
        int currentMaximumAtStart = -1;
        ModalAnswerer answerer;
        answerer
            .handle(QStringLiteral("DownloadDialog"),
                    [&](QWidget *dialog) {
                        totalAtStart = dialog->findChild<QProgressBar *>(QStringLiteral("progressBarTotal"))->text();
                        currentMaximumAtStart =
                            dialog->findChild<QProgressBar *>(QStringLiteral("progressBarCurrent"))->maximum();
                        gate->release();
                    })
            .press(QMessageBox::Ok);
        Shown shown(base.path());
        DownloadDialog &dialog = shown.dialog;
        const int result = shown.start(ServerApi::verifyUrl(server.baseUrl()), files.list);

        QCOMPARE(result, 1);
        QCOMPARE(totalAtStart, QStringLiteral("0/3"));
        QCOMPARE(currentMaximumAtStart, 0);
        QCOMPARE(dialog.findChild<QProgressBar *>(QStringLiteral("progressBarTotal"))->text(), QStringLiteral("3/3"));
        QCOMPARE(answerer.shown.size(), 1);
        QCOMPARE(answerer.shown.first().title, QStringLiteral("Finished Download"));
        QCOMPARE(answerer.shown.first().text, QStringLiteral("All Files Have Been Downloaded"));
        QVERIFY(answerer.shown.first().hasParent);

        const QList<HttpTestServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 4);
        QCOMPARE(requests.at(0).path, QStringLiteral("/pkg/api/verify/tokeninfo"));
        QCOMPARE(requests.at(0).query, QStringLiteral("token=tk&password=secret"));
        for (int i = 1; i <= 3; ++i) {
            QCOMPARE(requests.at(i).path, QStringLiteral("/pkg/api/get/1/%1").arg(i));
            QCOMPARE(requests.at(i).query, QStringLiteral("token=dl-7"));
            QCOMPARE(base.readFile(files.records[i - 1]->path), QByteArray("content of file ") + QByteArray::number(i));
        }
    }

    // What a person sees under the end box: the information icon of its kind, and a Cancel button
    // that can no longer be pressed, since there is nothing left to stop.
    void endBoxIsAnInformationAndCancelIsDisabledUnderIt()
    {
        TempBaseDir base;
        HttpTestServer server;
        serveVerification(server, R"({"code":0,"data":"dl"})", nullptr);
        Files files(server, 1);
        Shown shown(base.path());
        DownloadDialog &dialog = shown.dialog;
        auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("pushButtonCancel"));
        QVERIFY(cancel->isEnabled());
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool cancelEnabledUnderBox = true;
        whenReady(
            this, [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
            [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                text = box->text();
                icon = box->icon();
                cancelEnabledUnderBox = cancel->isEnabled();
                box->button(QMessageBox::Ok)->click();
            });
        QCOMPARE(shown.start(ServerApi::verifyUrl(server.baseUrl()), files.list), 1);
        QCOMPARE(text, QStringLiteral("All Files Have Been Downloaded"));
        QCOMPARE(icon, QMessageBox::Information);
        QVERIFY(!cancelEnabledUnderBox);
    }

    void failedVerificationRequestsNoFile()
    {
        TempBaseDir base;
        HttpTestServer server;
        auto gate = std::make_shared<Gate>();
        serveVerification(server, R"({"code":1,"data":""})", gate);
        Files files(server, 2);

        // The trace carries the reason only, never the token or the password.
        QTest::ignoreMessage(QtDebugMsg, "verify error \"invalid token\"");
        Shown shown(base.path());
        DownloadDialog &dialog = shown.dialog;
        QString errorShown;
        ModalAnswerer answerer;
        answerer.handle(QStringLiteral("DownloadDialog"), [&](QWidget *) { gate->release(); }).press(QMessageBox::Ok);
        whenReady(
            this, [&] { return answerer.pending() == 0 && QApplication::activeModalWidget() == &dialog; },
            [&] {
                errorShown = dialog.findChild<QLabel *>(QStringLiteral("labelErrorMsg"))->text();
                dialog.findChild<QPushButton *>(QStringLiteral("pushButtonCancel"))->click();
            });
        const int result = shown.start(ServerApi::verifyUrl(server.baseUrl()), files.list);

        QCOMPARE(result, 0);
        QCOMPARE(errorShown, QStringLiteral("failed to verify token"));
        QCOMPARE(answerer.shown.size(), 1);
        const ModalAnswerer::Shown &box = answerer.shown.first();
        QCOMPARE(box.title, QStringLiteral("Download Files"));
        QCOMPARE(box.text, QStringLiteral("invalid token, may be expired, import a valid token and try agian"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY(box.hasParent);
        QCOMPARE(server.requestedPaths(), QStringList({"/pkg/api/verify/tokeninfo"}));
        QCOMPARE(files.records[0]->url, ServerApi::fileUrl(server.baseUrl(), 1, 1));
    }

    // The total bar counts a file as soon as its content has been checked, not when its group is
    // put in place: here the first file cannot be put in place yet (its destination is busy) while
    // the second is held back by the server, and the bar already says 1/2. Each file is counted
    // once: putting the first in place later does not move the bar again.
    void totalCountsEachFileWhenItsContentIsChecked()
    {
        TempBaseDir base;
        HttpTestServer server;
        serveVerification(server, R"({"code":0,"data":"dl"})", nullptr);
        Files files(server, 2);
        auto gate = std::make_shared<Gate>();
        const QByteArray second("content of file 2");
        server.on(files.list[1]->url.path(), [gate, second](const HttpTestServer::Request &) {
            gate->wait();
            HttpTestServer::Reply reply;
            reply.body = HttpTestServer::compress(second);
            return reply;
        });
        RecordingPlatform platform;
        bool busy = true;
        platform.onReplace = [&](const QString &from, const QString &to) {
            return busy ? Platform::Replacement::Busy : Platform::native().replaceFile(from, to);
        };
        Shown shown(base.path());
        DownloadDialog &dialog = shown.dialog;
        auto *total = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarTotal"));
        QList<int> values;
        connect(total, &QProgressBar::valueChanged, this, [&](int value) { values << value; });
        int shownWhileNoneInPlace = -1;
        const QDeadlineTimer deadline(10000);
        whenReady(
            this, [&] { return total->value() == 1 || deadline.hasExpired(); },
            [&] {
                shownWhileNoneInPlace = QFileInfo::exists(base.filePath("pkg/file1.bin")) ? -2 : total->value();
                busy = false;
                gate->release();
            });
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok); // "All Files Have Been Downloaded"
        const int result = shown.start(ServerApi::verifyUrl(server.baseUrl()), files.list);

        QCOMPARE(shownWhileNoneInPlace, 1);
        QCOMPARE(result, 1);
        QCOMPARE(answerer.texts(), QStringList{"All Files Have Been Downloaded"});
        QCOMPARE(values, (QList<int>{1, 2}));
        QCOMPARE(total->text(), QStringLiteral("2/2"));
        QCOMPARE(base.readFile("pkg/file1.bin"), QByteArray("content of file 1"));
        QCOMPARE(base.readFile("pkg/file2.bin"), second);
    }

    // Cancel closes the window and returns without waiting for the disk; the file already checked
    // reaches its place afterwards, on its group's thread, and the dialog says when it has.
    void cancelReturnsAtOnceAndTheCheckedFilesLandAfterwards()
    {
        TempBaseDir base;
        HttpTestServer server;
        serveVerification(server, R"({"code":0,"data":"dl"})", nullptr);
        Files files(server, 2);
        HttpTestServer::Reply hang;
        hang.hang = true;
        server.on(files.list[1]->url.path(), hang);
        RecordingPlatform platform;
        Shown shown(base.path());
        DownloadDialog &dialog = shown.dialog;
        QSignalSpy placed(&shown.job, &InstallJob::placed);
        bool returned = false;
        QList<bool> replacedAfterReturn;
        QList<bool> visibleWhileReplacing;
        platform.onReplace = [&](const QString &from, const QString &to) {
            replacedAfterReturn << returned;
            visibleWhileReplacing << dialog.isVisible();
            return Platform::native().replaceFile(from, to);
        };
        // The second file is asked for once the first has been checked; its group waits for the disk.
        whenReady(
            this, [&] { return server.requestedPaths().contains(files.list[1]->url.path()); },
            [&] { dialog.findChild<QPushButton *>(QStringLiteral("pushButtonCancel"))->click(); });
        const int result = shown.start(ServerApi::verifyUrl(server.baseUrl()), files.list);
        returned = true;
        QCOMPARE(result, 0);
        QVERIFY(!dialog.isVisible());
        QVERIFY(shown.job.placing());
        QVERIFY(!shown.job.isInPlace(files.list[0]));
        QVERIFY(placed.wait(10000));
        QVERIFY(!shown.job.placing());
        QCOMPARE(replacedAfterReturn, QList<bool>{true});
        QCOMPARE(visibleWhileReplacing, QList<bool>{false});
        QVERIFY(shown.job.isInPlace(files.list[0]));
        QVERIFY(!shown.job.isInPlace(files.list[1]));
        QCOMPARE(base.readFile("pkg/file1.bin"), QByteArray("content of file 1"));
        QVERIFY(!QFileInfo::exists(base.filePath("pkg/file2.bin")));
        QCOMPARE(QDir(base.filePath("pkg")).entryList(QDir::Files | QDir::Hidden), QStringList{"file1.bin"});
        QCOMPARE(placed.count(), 1);
    }

    void cancelDuringTransferReturnsAtOnce()
    {
        TempBaseDir base;
        HttpTestServer server;
        serveVerification(server, R"({"code":0,"data":"dl"})", nullptr);
        Files files(server, 2);
        HttpTestServer::Reply hang;
        hang.hang = true;
        server.on(QStringLiteral("/pkg/api/get/1/1"), hang);

        ModalAnswerer answerer;
        Shown shown(base.path());
        DownloadDialog &dialog = shown.dialog;
        whenReady(
            this, [&] { return server.requestedPaths().contains(QStringLiteral("/pkg/api/get/1/1")); },
            [&] { dialog.findChild<QPushButton *>(QStringLiteral("pushButtonCancel"))->click(); });
        const int result = shown.start(ServerApi::verifyUrl(server.baseUrl()), files.list);

        QCOMPARE(result, 0);
        QVERIFY(answerer.shown.isEmpty());
        QCOMPARE(server.requestedPaths(), QStringList({"/pkg/api/verify/tokeninfo", "/pkg/api/get/1/1"}));
    }

    // Enter or Return in the window during a transfer stops nothing: Cancel is not its default.
    void enterDoesNotCancelATransfer()
    {
        TempBaseDir base;
        HttpTestServer server;
        serveVerification(server, R"({"code":0,"data":"dl"})", nullptr);
        Files files(server, 1);
        HttpTestServer::Reply hang;
        hang.hang = true;
        server.on(QStringLiteral("/pkg/api/get/1/1"), hang);

        ModalAnswerer answerer;
        Shown shown(base.path());
        DownloadDialog &dialog = shown.dialog;
        bool openAfterEnter = false;
        whenReady(
            this, [&] { return server.requestedPaths().contains(QStringLiteral("/pkg/api/get/1/1")); },
            [&] {
                auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("pushButtonCancel"));
                cancel->setFocus();
                QTest::keyClick(cancel, Qt::Key_Return);
                QTest::keyClick(&dialog, Qt::Key_Enter);
                QCoreApplication::processEvents();
                openAfterEnter = dialog.isVisible();
                cancel->click();
            });
        QCOMPARE(shown.start(ServerApi::verifyUrl(server.baseUrl()), files.list), 0);
        QVERIFY(openAfterEnter);
        QVERIFY(answerer.shown.isEmpty());
    }

    // A file the server refuses: the error line keeps the reason in view however long the path (the
    // path gives way in its middle) and holds the whole in its tool tip; the file's bar and rate do
    // not stand at what the refusal carried.
    void refusedFileKeepsItsReasonInView()
    {
        TempBaseDir base;
        HttpTestServer server;
        serveVerification(server, R"({"code":0,"data":"dl"})", nullptr);
        Files files(server, 1);
        const QString longPath = QStringLiteral("vendor/") + QString(120, QLatin1Char('d')) + QStringLiteral("/setup.exe");
        files.records[0]->path = longPath;
        HttpTestServer::Reply notFound;
        notFound.status = 404;
        notFound.body = QByteArray(4096, 'x');
        server.on(QStringLiteral("/pkg/api/get/1/1"), notFound);

        ModalAnswerer answerer;
        answerer.press(QMessageBox::Cancel); // the retry question
        QString errorLine, errorTip, speed;
        int barValue = -1, barMaximum = -1;
        Shown shown(base.path());
        DownloadDialog &dialog = shown.dialog;
        answerer.press(QMessageBox::Ok); // "Incomplete Download"
        connect(&dialog, &QDialog::finished, this, [&] {
            auto *error = dialog.findChild<QLabel *>(QStringLiteral("labelErrorMsg"));
            errorLine = error->text();
            errorTip = error->toolTip();
            speed = dialog.findChild<QLabel *>(QStringLiteral("labelSpeed"))->text();
            auto *bar = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarCurrent"));
            barValue = bar->value();
            barMaximum = bar->maximum();
        });
        QCOMPARE(shown.start(ServerApi::verifyUrl(server.baseUrl()), files.list), 0);
        QVERIFY2(errorLine.endsWith(QStringLiteral(": the server answered HTTP 404")), qPrintable(errorLine));
        QVERIFY(errorLine.contains(QChar(0x2026)));
        QCOMPARE(errorTip, longPath + QStringLiteral(": the server answered HTTP 404"));
        QCOMPARE(speed, QStringLiteral("N/A"));
        QVERIFY(barValue <= 0 && barMaximum > 0);
    }

    void incompleteRunEndsWithItsOwnBox()
    {
        TempBaseDir base;
        HttpTestServer server;
        serveVerification(server, R"({"code":0,"data":"dl"})", nullptr);
        Files files(server, 3);
        files.records[1]->path = QStringLiteral("../outside.bin"); // refused: outside the base directory

        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok).press(QMessageBox::Ok);
        Shown shown(base.path());
        DownloadDialog &dialog = shown.dialog;
        const int result = shown.start(ServerApi::verifyUrl(server.baseUrl()), files.list);

        QCOMPARE(result, 0);
        QVERIFY(shown.job.isInPlace(files.list[0]));
        QVERIFY(!shown.job.isInPlace(files.list[1]));
        QVERIFY(shown.job.isInPlace(files.list[2]));
        QCOMPARE(shown.job.missingCount(), 1);
        QCOMPARE(dialog.findChild<QProgressBar *>(QStringLiteral("progressBarTotal"))->text(), QStringLiteral("2/3"));
        QCOMPARE(answerer.shown.size(), 2);
        const ModalAnswerer::Shown &end = answerer.shown.last();
        QCOMPARE(end.title, QStringLiteral("Incomplete Download"));
        QCOMPARE(end.text, QStringLiteral("1 file(s) could not be installed"));
        // Each file that is not in place, with why.
        QCOMPARE(end.informativeText, QStringLiteral("../outside.bin: path refused"));
        QCOMPARE(end.icon, QMessageBox::Warning);
        QVERIFY(end.hasParent);
        QVERIFY(!answerer.texts().contains(QStringLiteral("All Files Have Been Downloaded")));
    }

};

// The class with Q_OBJECT is defined in this source file and not in a header, which is why the moc
// output has to be included below it.
QTEST_MAIN(DownloadDialogTest)
#include "tst_downloaddialog.moc"
