#pragma once

// What the growth benchmark (bench_growth) and the growth test (tst_growth) both run: a catalogue
// as the reader leaves it, small files served as a repository server does and the records that name
// them, and waiting on the event loop without a fixed tick. Part of `vendrelsampledata`.

#include "benchdata.h"

#include "local/localpackage.h"
#include "server/pkgrecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace BenchData {

// Turns the event loop until `done` holds, waking on every event rather than on a fixed tick (so
// that a timed wait adds no sleep of its own); false at the deadline.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 60000);
// Until everything queued so far has been handled: a zero timer fires after it.
bool settle(int timeoutMs = 60000);

// A repository shape whose catalogue has `packages` packages of three versions and two files each,
// with the benchmarks' dependency chain and shared libraries.
RepoShape growthRepoShape(int packages);

// A catalogue of `packages` packages of three versions each, newest first as the reader leaves them.
PackageList wideCatalogue(int packages);

// Content that does not compress or repeat.
QByteArray noise(int size, quint64 seed);
// The content of file `fid` of a FileServer: 4 KiB of noise.
QByteArray servedContent(int fid);

// `count` file records whose URLs name a FileServer's files 1..count.
struct DownloadBatch {
    std::vector<std::unique_ptr<LocalFile>> records;
    QList<LocalFile *> list;

    DownloadBatch(const QString &serverUrl, int count);
};

// Serves files 1..count at "/pkg/api/get/<vid>/<fid>" and the token verification, on one kept-alive
// connection without delayed small writes, as a repository server does: the test server of the
// other tests waits for the client's acknowledgement between a reply's head and its body, which
// would make every file cost tens of milliseconds of waiting and hide the client's own work.
class FileServer
{
public:
    explicit FileServer(int count);
    ~FileServer();
    FileServer(const FileServer &) = delete;
    FileServer &operator=(const FileServer &) = delete;

    QString baseUrl() const;
    // Requests answered since the last reset to 0.
    std::atomic<int> requests{0};
    int port = -1;

private:
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::vector<std::string> bodies;
};

// Files under `root`, the program's temporary files left out.
int filesUnder(const QString &root);

} // namespace BenchData
