#include "benchlib.h"
// What the download window adds to the queue's own work on many small files: installs the same
// files once through DownloadManager alone and once through DownloadDialog (its end box
// acknowledged as a person would), and prints both times and their ratio. Then it feeds the window the
// signals of many small files without any network, once through its own slots and once updating
// its widgets on every signal, to show what the window's repaints cost per file.
#include "boxacknowledger.h"
#include "gui/downloaddialog.h"
#include "download/downloadmanager.h"
#include "local/localpackage.h"
#include "gui/questionboxes.h"
#include "platform/sha256.h"
#include "server/protocol.h"
#include "server/serverapi.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QEventLoop>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>


namespace {

QByteArray content(int fid)
{
    QByteArray bytes(4096, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((fid * 31 + i * 7) & 0xff);
    return bytes;
}

struct Batch {
    std::vector<std::unique_ptr<LocalFile>> records;
    QList<LocalFile *> list;
    Batch(const QString &serverUrl, int count, int vid)
    {
        for (int fid = 1; fid <= count; ++fid) {
            auto file = std::make_unique<LocalFile>();
            file->vid = vid;
            file->fid = fid;
            file->path = QStringLiteral("d%1/f%2.bin").arg(fid % 50).arg(fid);
            file->checksum = QString::fromLatin1(Sha256::hash(content(fid)).toHex());
            file->url = ServerApi::fileUrl(serverUrl, vid, fid);
            list << file.get();
            records.push_back(std::move(file));
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;

    httplib::Server server;
    server.Get(Protocol::tokenVerifyPath, [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"code":0,"data":"dl"})", "application/json");
    });
    server.Get(std::string(Protocol::filePathPrefix) + R"(\d+/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        const QByteArray body = Protocol::encodePayload(content(std::stoi(req.matches[1])));
        res.set_content(std::string(body.constData(), static_cast<size_t>(body.size())), "application/octet-stream");
    });
    // One connection for the whole batch, as a repository server that keeps connections does.
    server.set_keep_alive_max_count(1000000);
    server.set_tcp_nodelay(true);
    const QString serverUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.bind_to_any_port("127.0.0.1"));
    std::thread thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();

    // The window ends with a box, acknowledged as a person would.
    BoxAcknowledger acknowledger;
    MessageBoxQuestions questions;

    double queueMs = 0;
    {
        QTemporaryDir base;
        Batch batch(serverUrl, count, 1);
        for (LocalFile *file : batch.list)
            file->url = ServerApi::withDownloadToken(file->url, QStringLiteral("dl"));
        DownloadManager manager(BaseDir(base.path()), BenchLib::network(), questions);
        QEventLoop loop;
        QObject::connect(&manager, &DownloadManager::finished, &loop, &QEventLoop::quit);
        QObject::connect(&manager, &DownloadManager::canceled, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        manager.appendFiles(batch.list);
        loop.exec();
        queueMs = timer.elapsed();
    }

    double dialogMs = 0;
    int result = -1;
    {
        QTemporaryDir base;
        Batch batch(serverUrl, count, 2);
        auto token = std::make_shared<LocalToken>();
        token->token = QStringLiteral("t");
        token->password = QStringLiteral("p");
        InstallJob job(BaseDir(base.path()), BenchLib::network(), questions);
        job.setBatch(token, ServerApi::verifyUrl(serverUrl), batch.list);
        DownloadDialog dialog(job);
        QElapsedTimer timer;
        timer.start();
        result = dialog.run();
        dialogMs = timer.elapsed();
    }

    // The window alone: the signals of `signalled` small files, with the event loop turning after each
    // as it does between real files.
    const int signalled = count * 10;
    Batch fed(serverUrl, signalled, 3);
    const auto feed = [&](bool throughSlots) {
        QTemporaryDir base;
        InstallJob job(BaseDir(base.path()), BenchLib::network(), questions);
        DownloadDialog dialog(job);
        dialog.show();
        auto *total = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarTotal"));
        auto *current = dialog.findChild<QProgressBar *>(QStringLiteral("progressBarCurrent"));
        auto *path = dialog.findChild<QLabel *>(QStringLiteral("labelCurrentUrl"));
        auto *speed = dialog.findChild<QLabel *>(QStringLiteral("labelSpeed"));
        total->setRange(0, signalled);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < signalled; ++i) {
            LocalFile *file = fed.list[i];
            if (throughSlots) {
                dialog.beginFilePath(file->path);
                dialog.downloadProgress(2048, 4096);
                dialog.downloadProgress(4096, 4096);
                dialog.countFile(file);
            } else {
                path->setText(file->path);
                current->setRange(0, 4096);
                current->setValue(2048);
                speed->setText(QString::number(i));
                current->setValue(4096);
                total->setValue(i + 1);
            }
            QCoreApplication::processEvents();
        }
        return static_cast<double>(timer.elapsed());
    };
    const double slotsMs = feed(true);
    const double everySignalMs = feed(false);

    std::printf("files of 4 KiB:           %d\n", count);
    std::printf("queue alone:              %.0f ms\n", queueMs);
    std::printf("through the window:       %.0f ms (result %d)\n", dialogMs, result);
    std::printf("window / queue:           %.2f\n", dialogMs / queueMs);
    std::printf("window alone, %d files:   %.0f ms through its slots, %.0f ms updating widgets on every signal (%.1fx)\n",
                signalled, slotsMs, everySignalMs, everySignalMs / std::max(1.0, slotsMs));
    server.stop();
    thread.join();
    return result == 1 ? 0 : 1;
}
