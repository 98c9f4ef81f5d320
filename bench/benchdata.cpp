#include "benchdata.h"

#include "local/localdatabase.h"
#include "platform/sha256.h"
#include "repository.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTcpSocket>

#include <algorithm>
#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#endif
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace BenchData {

const char *const token = "nimbrademo01";
const char *const password = "3f7a9c2e5b8d1f4a6c0e2b7d9f1a3c5e8b0d2f4a6c8e1b3d5f7a9c0e2b4d6f8a";

namespace {

// Each step can be undone, the multiplications because their factors are odd, so different inputs
// never give the same output. Neighbouring keys end up far apart. Zero stays zero.
quint32 mix(quint32 x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Text-like content (words and numbers), so that compression and inflation do realistic work.
QByteArray textContent(quint32 key, int size)
{
    // Chosen by the top four bits of x, which give 0 to 15, so the table has to keep 16 entries.
    static const char *const words[] = {"package ", "version ", "install ", "server ", "token ", "vendor ",
                                        "checksum ", "update ", "library ", "runtime ", "module ", "alpha ",
                                        "beta ", "gamma ", "delta ", "kernel "};
    QByteArray out;
    // One round adds at most 15 bytes: "checksum " is 9, the number up to 5, the newline 1.
    // Starting below size, the buffer never has to grow.
    out.reserve(size + 16);
    quint32 x = mix(key) | 1u;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        out.append(words[x >> 28]);
        // True for 24 of the 256 values of the low byte, so about one word in eleven is followed
        // by a number and a line break.
        if ((x & 0xff) < 24)
            out.append(QByteArray::number(x & 0xffff)).append('\n');
    }
    // The last round may overshoot and the cut may split a word, but the length is exact.
    out.truncate(size);
    return out;
}

// Numbers the files of the whole repository without gaps. With 3 versions of 2 files, package 5,
// version 1, file 0 is (5 * 3 + 1) * 2 + 0 = 32. The cast keeps large shapes from overflowing an
// int.
qint64 fileSerial(const RepoShape &shape, int packageIndex, int versionIndex, int fileIndex)
{
    return (qint64(packageIndex) * shape.versionsPerPackage + versionIndex) * shape.filesPerVersion + fileIndex;
}

// Which shared source a file uses, when the shape shares them.
int sharedSource(const RepoShape &shape, int packageIndex, int versionIndex, int fileIndex)
{
    // Needs distinctSources above zero, which the callers test first. With 64 sources, serial 100
    // uses source 36.
    return static_cast<int>(fileSerial(shape, packageIndex, versionIndex, fileIndex) % shape.distinctSources);
}

// Relative to the repository folder. The same text names the file on disk and fills the manifest's
// "source", so the two cannot drift apart.
QString sourcePath(const RepoShape &shape, int packageIndex, int versionIndex, int fileIndex)
{
    if (shape.distinctSources > 0)
        return QStringLiteral("files/shared/%1.dat").arg(sharedSource(shape, packageIndex, versionIndex, fileIndex));
    return QStringLiteral("files/%1/%2/file%3.dat")
        .arg(packageName(packageIndex), versionText(versionIndex))
        .arg(fileIndex);
}

// A short write counts as a failure too. The error text is touched only on failure, so an earlier
// message survives a success.
bool writeWhole(const QString &path, const QByteArray &content, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

enum class Role { Chain, LongChain, Library, Dependent };

// Roles are consecutive index ranges. With chainDepth 3, longChainDepth 5 and 4 libraries,
// packages 0-2 are Chain, 3-7 LongChain, 8-11 Library and the rest Dependent. When there are too
// few packages, the later roles go short.
Role roleOf(const RepoShape &shape, int index)
{
    if (index < shape.chainDepth)
        return Role::Chain;
    if (index < shape.chainDepth + shape.longChainDepth)
        return Role::LongChain;
    if (index < shape.chainDepth + shape.longChainDepth + shape.libraries)
        return Role::Library;
    return Role::Dependent;
}

// Names of the packages that every version of package `index` needs.
QStringList dependenciesOf(const RepoShape &shape, int index)
{
    // Both ends are limited to the packages that exist. With the ranges 3, 5 and 4 but only 10
    // packages, libraries start at 8 and there are 2 of them, not 4.
    const int librariesFrom = qMin(shape.packages, shape.chainDepth + shape.longChainDepth);
    const int libraryCount = qMax(0, qMin(shape.packages, librariesFrom + shape.libraries) - librariesFrom);
    switch (roleOf(shape, index)) {
    case Role::Chain:
        // Each link needs the next index and the last one needs nothing. The qMin keeps a chain
        // cut short by the package count from naming a package that does not exist.
        return index + 1 < qMin(shape.chainDepth, shape.packages) ? QStringList{packageName(index + 1)} : QStringList();
    case Role::LongChain:
        return index + 1 < qMin(shape.chainDepth + shape.longChainDepth, shape.packages) ? QStringList{packageName(index + 1)}
                                                                                       : QStringList();
    case Role::Library:
        return {};
    case Role::Dependent:
        break;
    }
    QStringList names;
    if (libraryCount == 0)
        return names;
    // Seeded by shape and package, not by version, so every version of a package has the same
    // needs. Dependents point only at libraries, which need nothing, so no cycle can arise.
    quint32 x = mix(shape.seed * 2654435761u + static_cast<quint32>(index));
    // A library drawn twice is skipped but still uses up a try, so a package can end up with fewer
    // than depsPerVersion dependencies.
    for (int i = 0; i < shape.depsPerVersion && names.size() < libraryCount; ++i) {
        x = mix(x + 0x9e3779b9u);
        const QString name = packageName(librariesFrom + static_cast<int>(x % static_cast<quint32>(libraryCount)));
        if (!names.contains(name))
            names << name;
    }
    return names;
}

} // namespace

// Padded to six digits, so 42 gives pkg000042 and names sort in index order up to 999999.
QString packageName(int index) { return QStringLiteral("pkg%1").arg(index, 6, 10, QLatin1Char('0')); }

QString versionText(int versionIndex) { return QStringLiteral("1.%1.0").arg(versionIndex); }

// The installed path, without the version: every version of a package writes to the same places.
QString filePath(const QString &package, int fileIndex) { return QStringLiteral("%1/file%2.dat").arg(package).arg(fileIndex); }

// With shared sources the key is the source number, and the formula must match the loop in
// writeRepository that writes those files. If one changes alone, the checksums in writeLocalDb no
// longer fit what the server delivers.
QByteArray fileContent(const RepoShape &shape, int packageIndex, int versionIndex, int fileIndex)
{
    const quint32 key = shape.distinctSources > 0
                            ? static_cast<quint32>(sharedSource(shape, packageIndex, versionIndex, fileIndex))
                            : static_cast<quint32>(fileSerial(shape, packageIndex, versionIndex, fileIndex));
    return textContent(key * 2246822519u + shape.seed, shape.fileSize);
}

RepoShape singleFileShape(int fileSize)
{
    RepoShape shape;
    shape.packages = 1;
    shape.versionsPerPackage = 1;
    shape.filesPerVersion = 1;
    shape.fileSize = fileSize;
    shape.chainDepth = 0;
    shape.libraries = 0;
    shape.depsPerVersion = 0;
    return shape;
}

// Stops at the first failure with the error set and ok left false; files already written stay.
// Sources are written before repo.json, so the manifest is the last thing to appear.
GeneratedRepo writeRepository(const RepoShape &shape, const QString &directory)
{
    GeneratedRepo result;
    result.directory = QDir(directory).absolutePath();
    const QDir dir(result.directory);
    if (!QDir().mkpath(result.directory)) {
        result.error = QStringLiteral("cannot create %1").arg(result.directory);
        return result;
    }
    if (shape.distinctSources > 0) {
        if (!dir.mkpath(QStringLiteral("files/shared"))) {
            result.error = QStringLiteral("cannot create the shared sources folder");
            return result;
        }
        // Shared sources are written once, ahead of the manifest. sourceBytes therefore counts
        // each of them once, while fileEntries counts every mention in the manifest.
        for (int k = 0; k < shape.distinctSources; ++k) {
            const QByteArray content = textContent(static_cast<quint32>(k) * 2246822519u + shape.seed, shape.fileSize);
            if (!writeWhole(dir.filePath(QStringLiteral("files/shared/%1.dat").arg(k)), content, result.error))
                return result;
            result.sourceBytes += content.size();
        }
    }

    QByteArray manifest;
    // Only an estimate, to avoid regrowing a large buffer. For 50000 packages with 3 versions of 2
    // files it is 50000 * (200 + 3 * (120 + 180)), or 55 million bytes.
    manifest.reserve(shape.packages * (200 + shape.versionsPerPackage * (120 + shape.filesPerVersion * 90)));
    manifest += "{\"packages\": [\n";
    for (int p = 0; p < shape.packages; ++p) {
        const QString name = packageName(p);
        result.names << name;
        if (roleOf(shape, p) == Role::Library)
            result.libraryNames << name;
        const QStringList needs = dependenciesOf(shape, p);
        // JSON allows no comma after the last element, so it goes in front of every package but
        // the first. Generated names are plain ASCII and need no escaping.
        manifest += p == 0 ? " " : ",";
        manifest += "{\"name\":\"" + name.toLatin1() + "\",\"readme\":\"Generated package " + QByteArray::number(p) +
                    ".\",\"versions\":[";
        // Newest first, as a vendor's catalogue lists them.
        for (int v = shape.versionsPerPackage - 1; v >= 0; --v) {
            const QString ver = versionText(v);
            // The loop counts down, so the highest index comes first and is the one without a
            // comma.
            if (v != shape.versionsPerPackage - 1)
                manifest += ',';
            manifest += "{\"ver\":\"" + ver.toLatin1() + "\",\"readme\":\"Release " + ver.toLatin1() + ".\"";
            if (shape.filesPerVersion > 0)
                manifest += ",\"run\":\"" + filePath(name, 0).toLatin1() + '"';
            manifest += ",\"dependencies\":[";
            // Generated versions start at 1.0.0, so ">0.0.0" accepts any of them.
            for (int d = 0; d < needs.size(); ++d)
                manifest += (d ? "," : "") + QByteArray("{\"name\":\"") + needs[d].toLatin1() + "\",\"ver\":\">0.0.0\"}";
            manifest += "],\"files\":[";
            // Separate folders are needed only when every file has its own source.
            if (shape.distinctSources == 0 && shape.filesPerVersion > 0) {
                if (!dir.mkpath(QStringLiteral("files/%1/%2").arg(name, ver))) {
                    result.error = QStringLiteral("cannot create the sources folder of %1").arg(name);
                    return result;
                }
            }
            for (int f = 0; f < shape.filesPerVersion; ++f) {
                const QString source = sourcePath(shape, p, v, f);
                if (shape.distinctSources == 0) {
                    const QByteArray content = fileContent(shape, p, v, f);
                    if (!writeWhole(dir.filePath(source), content, result.error))
                        return result;
                    result.sourceBytes += content.size();
                }
                manifest += (f ? "," : "") + QByteArray("{\"path\":\"") + filePath(name, f).toLatin1() +
                            "\",\"source\":\"" + source.toLatin1() + "\"}";
                ++result.fileEntries;
            }
            manifest += "]}";
        }
        manifest += "]}\n";
    }
    manifest += "]}\n";
    if (!writeWhole(dir.filePath(QStringLiteral("repo.json")), manifest, result.error))
        return result;
    // A chain needs two packages to hold a dependency. Links point to higher indexes, so its top
    // is its lowest index; the long chain starts right after the first.
    if (shape.chainDepth >= 2 && shape.packages >= 2)
        result.chainTop = packageName(0);
    if (shape.longChainDepth >= 2 && shape.packages >= shape.chainDepth + 2)
        result.longChainTop = packageName(shape.chainDepth);
    result.ok = true;
    return result;
}

// Builds the store a client would have after installing some packages of this repository. The
// shape has to be the one given to writeRepository. An existing database is replaced.
GeneratedStore writeLocalDb(const RepoShape &repo, const StoreShape &store, const QString &databasePath,
                            const QString &baseDir)
{
    GeneratedStore result;
    QDir().mkpath(QFileInfo(databasePath).absolutePath());
    QFile::remove(databasePath);
    // Limits the request to the packages that exist, and a negative number to none.
    const int count = qMax(0, qMin(store.installed, repo.packages));
    const int v = store.oldestVersion ? 0 : repo.versionsPerPackage - 1;
    const QString ver = versionText(v);
    const QDir base(baseDir);
    {
        // The enclosing block destroys the database object before success is reported, so callers
        // do not meet it still in use.
        LocalDatabase db(databasePath);
        // One transaction covers all rows. SQLite would otherwise commit every insert on its own,
        // which is far slower for thousands of packages.
        if (!db.open() || !db.createTables() || !db.transaction()) {
            result.error = QStringLiteral("cannot create %1").arg(databasePath);
            return result;
        }
        for (int i = 0; i < count; ++i) {
            // Spreads the installed packages evenly over the catalogue: with 10000 of 50000, i = 3
            // gives package 15. As count is at most the number of packages, no index occurs twice.
            // A count of zero never reaches the division.
            const int p = static_cast<int>(qint64(i) * repo.packages / count);
            const QString name = packageName(p);
            const int vid = RepoIds::versionId(name, ver);
            const QString run = repo.filesPerVersion > 0 ? filePath(name, 0) : QString();
            if (!db.savePackage(name, run, QStringLiteral("Generated package %1.").arg(p), ver,
                                QStringLiteral("Release %1.").arg(ver), vid)) {
                // Drops the rows of earlier packages as well, so a failed build leaves no
                // half-filled store.
                db.rollback();
                result.error = QStringLiteral("cannot record package %1").arg(name);
                return result;
            }
            result.installedNames << name;
            for (int f = 0; f < repo.filesPerVersion; ++f) {
                const QString path = filePath(name, f);
                // Regenerated from the indexes, not read from the repository. The checksum is
                // needed even when no file is written to disk.
                const QByteArray content = fileContent(repo, p, v, f);
                const QString checksum = QString::fromLatin1(Sha256::hash(content).toHex());
                if (!db.saveFile(vid, RepoIds::fileId(name, ver, path), path, checksum)) {
                    db.rollback();
                    result.error = QStringLiteral("cannot record file %1").arg(path);
                    return result;
                }
                ++result.fileRows;
                // Without this the rows still exist, so the store lists files that the client
                // folder does not have.
                if (store.writeFiles) {
                    const QString target = base.filePath(path);
                    QDir().mkpath(QFileInfo(target).absolutePath());
                    if (!writeWhole(target, content, result.error)) {
                        db.rollback();
                        return result;
                    }
                    result.fileBytes += content.size();
                }
            }
        }
        if (!db.commit()) {
            result.error = QStringLiteral("cannot commit %1").arg(databasePath);
            return result;
        }
    }
    result.ok = true;
    return result;
}

// Writes the config.ini a client needs to reach the server at url. Returns false when the settings
// could not be stored.
bool writeClientConfig(const QString &baseDir, const QString &url, const QMap<QString, QString> &extra)
{
    QMap<QString, QString> values{{QStringLiteral("server/url"), url},
                                  {QStringLiteral("token/text"), QString::fromLatin1(token)},
                                  {QStringLiteral("token/password"), QString::fromLatin1(password)}};
    // insert replaces an existing key, so the caller's extra values win over the defaults, even
    // over server/url.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        values.insert(it.key(), it.value());
    QDir().mkpath(baseDir);
    QSettings settings(QDir(baseDir).filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        settings.setValue(it.key(), it.value());
    // Writes the file now, so that status() reports a failed write and a client started next finds
    // the values.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

qint64 processStatusKiB(qint64 pid, const char *key)
{
#ifdef Q_OS_WIN
    // The working set is what Windows keeps of a process in memory; its peak, the VmHWM of Linux.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return -1;
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    const bool known = GetProcessMemoryInfo(process, &counters, sizeof counters);
    CloseHandle(process);
    if (!known)
        return -1;
    const bool peak = qstrcmp(key, "VmHWM:") == 0;
    return qint64(peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize) / 1024;
#else
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray wanted(key);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
#endif
}

// Returns the body of one reply. Bytes beyond it stay in the buffer, so the caller must pass the
// same buffer for the next reply on this connection. A timeout gives an empty result, as does an
// empty body. The timeout applies to each wait, not to the whole reply.
QByteArray readHttpReply(QTcpSocket &socket, QByteArray &buffer, int timeoutMs)
{
    int end;
    while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
        if (!socket.waitForReadyRead(timeoutMs))
            return QByteArray();
        buffer += socket.readAll();
    }
    // Header names may come in any case, so the search runs on a lower-case copy. The body stays
    // untouched in the buffer.
    const QByteArray head = buffer.left(end).toLower();
    buffer.remove(0, end + 4);
    const int at = head.indexOf("content-length:");
    // 15 is the length of "content-length:". Without that header the body is taken as empty.
    const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
    // Part of the body may have arrived with the headers, so only the remainder is waited for.
    while (buffer.size() < length) {
        if (!socket.waitForReadyRead(timeoutMs))
            return QByteArray();
        buffer += socket.readAll();
    }
    const QByteArray body = buffer.left(length);
    buffer.remove(0, length);
    return body;
}

// The environment variable wins; otherwise the benchmark is taken to sit one folder below the
// build folder.
QString buildDir()
{
    const QString fromEnvironment = qEnvironmentVariable("VENDREL_BUILD_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
}

// Destroying a QProcess kills a child that still runs. Stopping first gives the server the chance
// to end by itself.
RepoServerProcess::~RepoServerProcess() { stop(); }

// Returns the server's URL, or an empty string with the reason in failure. A server started
// earlier by this object is stopped first, so it can be used again.
QString RepoServerProcess::start(const QString &repoDir, const QStringList &extraArguments, int timeoutMs,
                                 const QString &logFile)
{
    stop();
    serverUrl.clear();
    failure.clear();
    // Errors go to the log or are dropped, so the listening line is looked for on standard output
    // alone.
    proc.setStandardErrorFile(logFile.isEmpty() ? QProcess::nullDevice() : logFile);
    proc.start(buildDir() + QStringLiteral("/vendrel-repo"),
               extraArguments + QStringList{QStringLiteral("--port"), QStringLiteral("0"), repoDir});
    if (!proc.waitForStarted(30000)) {
        failure = QStringLiteral("vendrel-repo did not start: %1").arg(proc.errorString());
        return QString();
    }
    static const QRegularExpression line(QStringLiteral("listening on (https?://\\S+)"));
    QByteArray printed;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The line may arrive in pieces, so the output is collected and searched again as a whole.
        printed += proc.readAllStandardOutput();
        const QRegularExpressionMatch match = line.match(QString::fromLocal8Bit(printed));
        if (match.hasMatch()) {
            serverUrl = match.captured(1);
            return serverUrl;
        }
        // A server that has ended will print nothing more, so there is no point in waiting for the
        // deadline.
        if (proc.state() == QProcess::NotRunning)
            break;
        // Waits at most a second at a time, so the state and the deadline are looked at again
        // regularly, and at least 1 ms, so that an expired deadline does not become an endless
        // wait.
        proc.waitForReadyRead(static_cast<int>(qBound<qint64>(1, deadline.remainingTime(), 1000)));
    }
    // Worked out before stop(), which ends the process and would make both cases look the same.
    failure = proc.state() == QProcess::NotRunning
                  ? QStringLiteral("vendrel-repo ended with code %1 (see its log)").arg(proc.exitCode())
                  : QStringLiteral("vendrel-repo printed no listening line in time");
    stop();
    return QString();
}

// Asks the process to end and kills it if it is still there after 10 seconds, so this can block
// for up to about 20. A process that is not running is left alone, so calling it twice does no
// harm.
void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

void RepoServerProcess::stop() { stopProcess(proc); }

} // namespace BenchData
