#pragma once

// Data for benchmarks and growth guards, generated at run time: a repository directory that
// vendrel-repo serves, a local.db with installed packages (and optionally their files on disk), and
// a vendrel-repo process on a free port. Link the static library `vendrelsampledata`: benchmarks and
// the tests that generate such data share it; what only benchmarks need is in benchlib.h.
//
// Everything is deterministic for a given shape: the same shape always yields the same names, ids,
// contents and checksums, so a local.db written from a shape matches the repository written from it.
//
// Typical use:
//
//     BenchData::RepoShape shape;
//     shape.packages = 50000;
//     shape.distinctSources = 64;                 // keeps the disk and the server's memory small
//     QTemporaryDir dir;
//     const BenchData::GeneratedRepo repo = BenchData::writeRepository(shape, dir.filePath("repo"));
//
//     BenchData::StoreShape store;
//     store.installed = 10000;
//     BenchData::writeLocalDb(shape, store, dir.filePath("base/local.db"), dir.filePath("base"));
//
//     BenchData::RepoServerProcess server;
//     const QString url = server.start(repo.directory);   // "http://127.0.0.1:<port>", empty on failure
//     BenchData::writeClientConfig(dir.filePath("base"), url);
//     // ... run build/vendrel -b <base> --yes <names> ...

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;

namespace BenchData {

// The credentials vendrel-repo accepts by default; writeClientConfig puts them into config.ini.
extern const char *const token;
extern const char *const password;

// What the repository holds. Packages are named by index: packageName(i) is "pkg000000" style.
// The first `chainDepth` packages form one dependency chain (package i needs package i + 1), the
// next `longChainDepth` packages a second chain; then come `libraries` packages without
// dependencies, and every remaining package needs `depsPerVersion` of those libraries, chosen
// pseudo-randomly. Versions are "1.<v>.0", v = 0 .. versionsPerPackage-1; every dependency is
// ">0.0.0", so the newest version of the needed package satisfies it.
struct RepoShape {
    int packages = 1000;
    int versionsPerPackage = 3;
    int filesPerVersion = 2;
    int fileSize = 4096;
    int chainDepth = 200;
    int longChainDepth = 0; // e.g. 16000; needs packages >= chainDepth + longChainDepth
    int libraries = 100;
    int depsPerVersion = 2;
    // 0: every file has its own content and its own source file (filesPerVersion * versions *
    // packages files of fileSize bytes on disk). n > 0: the files take their content from n shared
    // source files in turn, so a 50 000-package repository stays small on disk.
    int distinctSources = 0;
    quint32 seed = 1;
};

// One package with one version holding one file of `fileSize` bytes, and nothing else.
RepoShape singleFileShape(int fileSize);

struct GeneratedRepo {
    QString directory;        // holds repo.json and files/
    QStringList names;        // every package name, in index order
    QString chainTop;         // first package of the chain ("" when chainDepth < 2)
    QString longChainTop;     // first package of the long chain ("" when longChainDepth < 2)
    QStringList libraryNames; // the packages without dependencies
    qint64 fileEntries = 0;   // files listed in the manifest
    qint64 sourceBytes = 0;   // bytes written under files/
    bool ok = false;
    QString error;
};

QString packageName(int index);
QString versionText(int versionIndex);
// Install path of file `fileIndex` of a package: the same for every version of the package.
QString filePath(const QString &package, int fileIndex);
// The content of a file of the shape's repository: deterministic text, fileSize bytes.
QByteArray fileContent(const RepoShape &shape, int packageIndex, int versionIndex, int fileIndex);

// Writes `directory`/repo.json and the source files. The directory is created when missing.
GeneratedRepo writeRepository(const RepoShape &shape, const QString &directory);

// Installed packages in the local store. `installed` packages are spread evenly over the
// repository's package indexes (all of them when installed >= packages).
struct StoreShape {
    int installed = 100;
    // Record the oldest version, so that the catalogue offers an update for every installed
    // package; false records the newest version (nothing to update).
    bool oldestVersion = true;
    // Also write each recorded file under the base directory with its recorded content.
    bool writeFiles = false;
};

struct GeneratedStore {
    QStringList installedNames;
    qint64 fileRows = 0;
    qint64 fileBytes = 0; // written under the base directory when writeFiles is set
    bool ok = false;
    QString error;
};

// Creates `databasePath` with the program's own store (LocalDatabase, so the schema is always the
// program's) and records the packages with their files, ids and checksums exactly as the program
// would after installing them from the repository of `repo`. Uses the default SQL connection while
// it runs: call it while no LocalDatabase is alive. `baseDir` is needed only for writeFiles.
GeneratedStore writeLocalDb(const RepoShape &repo, const StoreShape &store, const QString &databasePath,
                            const QString &baseDir = QString());

// Writes `baseDir`/config.ini pointing the program at `url` with the default credentials; `extra`
// adds or replaces "section/key" values.
bool writeClientConfig(const QString &baseDir, const QString &url, const QMap<QString, QString> &extra = {});

// Asks a server process to end (SIGTERM), then kills it if it has not within 10 s.
void stopProcess(QProcess &process);
// One figure of a process's memory as Linux reports it in /proc/<pid>/status ("VmHWM:" for the
// peak, "VmRSS:" for now), in KiB; on Windows the peak and the present working set; -1 where the
// system does not tell.
qint64 processStatusKiB(qint64 pid, const char *key);

// Reads one reply framed by Content-Length from a blocking socket (bytes already read but not yet
// used wait in `buffer`) and returns its body; empty when the reply did not come within timeoutMs.
QByteArray readHttpReply(QTcpSocket &socket, QByteArray &buffer, int timeoutMs);

// The directory that holds the built programs (vendrel, vendrel-repo): $VENDREL_BUILD_DIR when set,
// else the parent of the running executable's directory (build/bench and build/tests).
QString buildDir();

// One vendrel-repo process on 127.0.0.1 and a free port. Its access log is discarded unless a log
// file is given (a log read by nobody would fill the pipe and stall the server).
class RepoServerProcess
{
public:
    RepoServerProcess() = default;
    ~RepoServerProcess();
    RepoServerProcess(const RepoServerProcess &) = delete;
    RepoServerProcess &operator=(const RepoServerProcess &) = delete;

    // Starts `build/vendrel-repo <extraArguments> --port 0 <repoDir>` and waits until it prints its
    // listening line (loading a large repository takes a while, hence the generous default).
    // Returns the URL it prints ("http://127.0.0.1:<port>" or "https://..."), empty on failure
    // with error() saying why.
    QString start(const QString &repoDir, const QStringList &extraArguments = {}, int timeoutMs = 600000,
                  const QString &logFile = QString());
    QString url() const { return serverUrl; }
    QString error() const { return failure; }
    QProcess &process() { return proc; }
    // Ends the server (SIGTERM, then kill); also done by the destructor.
    void stop();

private:
    QProcess proc;
    QString serverUrl;
    QString failure;
};

} // namespace BenchData
