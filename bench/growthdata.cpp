#include "growthdata.h"

#include "download/downloadmanager.h"
#include "server/protocol.h"
#include "server/serverapi.h"
#include "platform/sha256.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QTimer>

#include <httplib.h>

namespace BenchData {

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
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

bool settle(int timeoutMs)
{
    bool idle = false;
    QTimer::singleShot(0, [&idle] { idle = true; });
    return waitUntil([&idle] { return idle; }, timeoutMs);
}

RepoShape growthRepoShape(int packages)
{
    RepoShape shape;
    shape.packages = packages;
    shape.fileSize = 256;
    shape.distinctSources = 16;
    return shape;
}

PackageList wideCatalogue(int packages)
{
    PackageList list;
    list.reserve(packages);
    int id = 1;
    for (int p = 0; p < packages; ++p) {
        const QString name = packageName(p);
        auto package = std::make_shared<AbsPkgInfo>(id++, name, QStringLiteral("Generated package."));
        for (int v = 2; v >= 0; --v)
            package->vers.push_back(
                std::make_shared<VerPkgInfo>(id++, versionText(v), name + "/run.exe", QStringLiteral("Release.")));
        list.push_back(std::move(package));
    }
    return list;
}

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

DownloadBatch::DownloadBatch(const QString &serverUrl, int count)
{
    for (int fid = 1; fid <= count; ++fid) {
        auto file = std::make_unique<LocalFile>();
        file->vid = 1;
        file->fid = fid;
        // A few files a folder, as packages lay them out.
        file->path = QStringLiteral("pkg%1/file%2.bin").arg(fid / 5).arg(fid);
        file->checksum = QString::fromLatin1(Sha256::hash(servedContent(fid)).toHex());
        file->url = ServerApi::fileUrl(serverUrl, file->vid, fid);
        list << file.get();
        records.push_back(std::move(file));
    }
}

FileServer::FileServer(int count) : server(std::make_unique<httplib::Server>())
{
    for (int fid = 1; fid <= count; ++fid) {
        const QByteArray body = Protocol::encodePayload(servedContent(fid));
        bodies.emplace_back(body.constData(), static_cast<size_t>(body.size()));
    }
    server->Get(Protocol::tokenVerifyPath, [this](const httplib::Request &, httplib::Response &res) {
        ++requests;
        res.set_content(R"({"code":0,"data":"dl"})", "application/json");
    });
    server->Get(std::string(Protocol::filePathPrefix) + R"(\d+/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
        ++requests;
        const size_t fid = std::stoul(req.matches[1]);
        if (fid >= 1 && fid <= bodies.size())
            res.set_content(bodies[fid - 1], "application/octet-stream");
        else
            res.status = 404;
    });
    server->set_keep_alive_max_count(1000000);
    server->set_tcp_nodelay(true);
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return;
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running())
        std::this_thread::yield();
}

FileServer::~FileServer()
{
    server->stop();
    if (thread.joinable())
        thread.join();
}

QString FileServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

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

} // namespace BenchData
