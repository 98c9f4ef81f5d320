#include "repository.h"

#include "platform/paths.h"
#include "platform/sha256.h"
#include "server/pkgrecords.h"
#include "server/protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

namespace {

// Bodies are held compressed in memory, and the client keeps sizes as 32-bit integers.
constexpr qint64 maxFileSize = qint64(1) << 30;

// Turns a key text into a positive 31-bit id, the same on every machine and every run, so several
// servers loading the same manifest hand out the same ids.
int idFromKey(const QString &key)
{
    const QByteArray digest = Sha256::hash(key.toUtf8());
    // Takes the first four digest bytes as a big-endian number, whatever the machine's byte order,
    // and drops the top bit so that it fits a signed int. Bytes ff 00 00 01 give 0x7f000001, which
    // is 2130706433.
    const quint32 value = qFromBigEndian<quint32>(digest.constData()) & 0x7fffffffu;
    // 0 is what the client reads from an id it cannot parse; never hand it out.
    return value == 0 ? 1 : static_cast<int>(value);
}

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Why no client would put a file at (or run) this path from the manifest, or an empty text when
// every client accepts it: the client's own rule decides, so a repository never serves a file that
// no client can install.
QString installPathProblem(const QString &path)
{
    switch (serverPathFault(path)) {
    case ServerPathFault::None:
        return QString();
    case ServerPathFault::Empty:
        return QStringLiteral("is empty");
    case ServerPathFault::Absolute:
        return QStringLiteral("is absolute");
    case ServerPathFault::LeavesBaseDir:
        return QStringLiteral("leaves the base directory");
    case ServerPathFault::NamesBaseDir:
        return QStringLiteral("names no file");
    case ServerPathFault::RefusedName:
        break;
    }
    return QStringLiteral("is refused by every client (a reserved device name such as CON, AUX or LPT1, a name "
                          "ending in a dot or a space, or a character Windows forbids)");
}

class ManifestReader
{
public:
    // Relative sources are resolved against this directory, not the process's working directory.
    ManifestReader(const QString &directory) : dir(directory) {}

    bool read(const QByteArray &text, Repository &repository);
    QString error;

private:
    // Returning false lets a caller report and leave in one statement. An empty place is used for
    // problems of the document as a whole.
    bool fail(const QString &where, const QString &what)
    {
        error = where.isEmpty() ? what : where + QStringLiteral(": ") + what;
        return false;
    }
    bool checkKeys(const QJsonObject &object, const QString &where, const QStringList &required,
                   const QStringList &optional);
    bool string(const QJsonObject &object, const QString &key, const QString &where, QString &out);
    bool array(const QJsonObject &object, const QString &key, const QString &where, QJsonArray &out);
    bool object(const QJsonValue &value, const QString &where, QJsonObject &out);
    // An id and the key its digest was taken from.
    struct IdClaim {
        QString key;
        // Points into an element of the repository's vectors, so those vectors must not grow or
        // move between collecting the claims and settling them.
        int *id;
    };
    static void settleIds(std::vector<IdClaim> &claims);

    bool readPackage(const QJsonObject &object, const QString &where, RepoPackage &package);
    bool readVersion(const QJsonObject &object, const QString &where, const QString &packageName,
                     RepoVersion &version);
    bool readFile(const QJsonObject &object, const QString &where, RepoFile &file);
    bool checkFoldersAreNotFiles();

    // A source used by several entries is read and compressed once.
    struct Source {
        // Size and digest are those of the uncompressed content; the bytes in `compressed` are
        // usually of another length.
        qint64 size = 0;
        QString sha256;
        std::shared_ptr<const std::string> compressed;
    };
    struct Installed {
        QString where;
        QString path;
    };

    QDir dir;
    QHash<QString, Source> sources; // by source path as cleaned
    QString root;                   // the repository's canonical path
    QHash<QString, Installed> installed; // by installPathKey, the first entry that installs the path
    QStringList installOrder;            // the keys of `installed` in manifest order
};

bool ManifestReader::checkKeys(const QJsonObject &object, const QString &where, const QStringList &required,
                               const QStringList &optional)
{
    for (const QString &key : required) {
        if (!object.contains(key))
            return fail(where, QStringLiteral("missing key %1").arg(quoted(key)));
    }
    // Unknown keys are refused so that a misspelt optional key is not silently ignored.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!required.contains(it.key()) && !optional.contains(it.key()))
            return fail(where, QStringLiteral("unknown key %1").arg(quoted(it.key())));
    }
    return true;
}

// An absent key counts as success and leaves `out` as it was, which is how optional keys keep
// their empty default. A required key must therefore have been tested by checkKeys first. A key
// that is present with null is refused, since null is not a string.
bool ManifestReader::string(const QJsonObject &object, const QString &key, const QString &where, QString &out)
{
    if (!object.contains(key))
        return true;
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return fail(where, QStringLiteral("key %1 must be a string").arg(quoted(key)));
    out = value.toString();
    return true;
}

// Follows the same rule as string(): an absent key succeeds and leaves `out` empty, so a version
// without "files" simply has none.
bool ManifestReader::array(const QJsonObject &object, const QString &key, const QString &where, QJsonArray &out)
{
    if (!object.contains(key))
        return true;
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return fail(where, QStringLiteral("key %1 must be an array").arg(quoted(key)));
    out = value.toArray();
    return true;
}

bool ManifestReader::object(const QJsonValue &value, const QString &where, QJsonObject &out)
{
    if (!value.isObject())
        return fail(where, QStringLiteral("must be an object"));
    out = value.toObject();
    return true;
}

// Ids are 31-bit digests, so among hundreds of thousands of entries a few coincide. The entry
// whose key sorts first keeps the digest; each other one takes the first free digest of its key
// with a counter appended. That depends only on the set of keys, not on their order in the
// manifest, so reordering still changes no id.
void ManifestReader::settleIds(std::vector<IdClaim> &claims)
{
    QHash<int, int> owners; // id -> index of the claim that holds it
    QSet<int> used;
    // All original digests are reserved before any id is replaced. Otherwise a replacement could
    // take the digest of an entry later in the order and push that one off its id as well.
    for (const IdClaim &claim : claims)
        used.insert(*claim.id);
    std::vector<size_t> order(claims.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Indexes are sorted instead of the claims, which stay in manifest order. The duplicate checks
    // for packages, versions and files run earlier, so that entries reaching this point differ in
    // their keys.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return claims[a].key < claims[b].key; });
    for (size_t i : order) {
        IdClaim &claim = claims[i];
        if (!owners.contains(*claim.id)) {
            owners.insert(*claim.id, static_cast<int>(i));
            continue;
        }
        // Suppose "a" and "b" both hash to 7: "a" is first and keeps it, while "b" tries the
        // digest of "b", a newline and 1, then of 2, until one is unused. The new id is reserved
        // at once so that the next loser cannot take it too.
        for (int salt = 1;; ++salt) {
            const int id = idFromKey(claim.key + QStringLiteral("\n%1").arg(salt));
            if (!used.contains(id)) {
                used.insert(id);
                owners.insert(id, static_cast<int>(i));
                *claim.id = id;
                break;
            }
        }
    }
}

bool ManifestReader::read(const QByteArray &text, Repository &repository)
{
    // Syntax errors are reported with their offset, and checkKeys then refuses anything beside
    // "packages" at the top level. An empty package list is accepted and gives an empty catalogue.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QString(), QStringLiteral("not valid JSON at offset %1: %2")
                                   .arg(parseError.offset)
                                   .arg(parseError.errorString()));
    if (!document.isObject())
        return fail(QString(), QStringLiteral("the top level must be an object"));
    const QJsonObject top = document.object();
    QJsonArray packages;
    if (!checkKeys(top, QString(), {QStringLiteral("packages")}, {}) ||
        !array(top, QStringLiteral("packages"), QString(), packages))
        return false;

    QHash<QString, QString> names;
    for (int i = 0; i < packages.size(); ++i) {
        QString where = QStringLiteral("packages[%1]").arg(i);
        QJsonObject packageObject;
        RepoPackage package;
        if (!object(packages.at(i), where, packageObject) || !readPackage(packageObject, where, package))
            return false;
        where += QLatin1Char(' ') + quoted(package.name);
        if (names.contains(package.name))
            return fail(where, QStringLiteral("duplicate package name (also %1)").arg(names.value(package.name)));
        // Remembers the full place text, so that a duplicate can name the entry it repeats.
        names.insert(package.name, where);
        package.id = RepoIds::packageId(package.name);
        repository.packages.push_back(std::move(package));
    }
    // The pointers to ids are collected here, after the loop above has pushed the last package,
    // because a growing vector would move the elements they point to. The key texts repeat those
    // hashed by the RepoIds functions; change both together, so that each claim carries the key
    // its id came from.
    std::vector<IdClaim> packageClaims, versionClaims;
    for (RepoPackage &package : repository.packages) {
        packageClaims.push_back({QStringLiteral("package\n") + package.name, &package.id});
        for (RepoVersion &version : package.versions) {
            // Version ids share one list across all packages, because the server looks a file up
            // by version id and file id without the package. Both texts go into one arg() call, so
            // a "%2" inside a package name is not taken for a placeholder.
            versionClaims.push_back({QStringLiteral("version\n%1\n%2").arg(package.name, version.ver), &version.id});
            // The server and the client's store know a file by its version's id and its own.
            std::vector<IdClaim> fileClaims;
            for (RepoFile &file : version.files)
                fileClaims.push_back({QStringLiteral("file\n%1\n%2\n%3").arg(package.name, version.ver, QDir::cleanPath(file.path)), &file.id});
            // File ids need to differ just within their version, so each version is settled by
            // itself; the same file id may appear under two versions.
            settleIds(fileClaims);
        }
    }
    settleIds(packageClaims);
    settleIds(versionClaims);
    // Runs last because the file that clashes with a folder may come from a later package than the
    // path inside that folder.
    return checkFoldersAreNotFiles();
}

// One package installing "d" as a file and another (or another version) installing "d/inner"
// cannot both be on disk; a client would fail half-way through an update.
bool ManifestReader::checkFoldersAreNotFiles()
{
    // Walks the list rather than the hash, whose order is unspecified, so the same manifest gives
    // the same error each time.
    for (const QString &key : qAsConst(installOrder)) {
        // Looks up each proper parent of the path: for "a/b/c" these are "a" and "a/b", and the
        // path itself is not among them. The keys are case-folded, so a file "D" clashes with
        // "d/inner".
        for (int slash = key.indexOf(QLatin1Char('/')); slash > 0; slash = key.indexOf(QLatin1Char('/'), slash + 1)) {
            const auto folder = installed.constFind(key.left(slash));
            if (folder == installed.constEnd())
                continue;
            const Installed &inside = installed[key];
            return fail(inside.where, QStringLiteral("install path %1 is inside %2, which %3 installs as a file")
                                          .arg(quoted(inside.path), quoted(folder->path), folder->where));
        }
    }
    return true;
}

bool ManifestReader::readPackage(const QJsonObject &object, const QString &where, RepoPackage &package)
{
    QJsonArray versions;
    if (!checkKeys(object, where, {QStringLiteral("name"), QStringLiteral("versions")}, {QStringLiteral("readme")}) ||
        !string(object, QStringLiteral("name"), where, package.name) ||
        !string(object, QStringLiteral("readme"), where, package.readme) ||
        !array(object, QStringLiteral("versions"), where, versions))
        return false;
    if (package.name.isEmpty())
        return fail(where, QStringLiteral("key \"name\" is empty"));
    // Errors from here on name the package as well as its index, as in packages[0] "tool" >
    // versions[1].
    const QString named = where + QLatin1Char(' ') + quoted(package.name);

    // The client orders versions by their three numbers; two texts that read as the same number
    // (1.0 and 1.0.0) would leave that order undecided.
    std::map<std::tuple<int, int, int>, QString> numbers;
    for (int i = 0; i < versions.size(); ++i) {
        QString at = named + QStringLiteral(" > versions[%1]").arg(i);
        QJsonObject versionObject;
        RepoVersion version;
        // The parameter `object` hides the method of the same name, so the method has to be called
        // through `this`.
        if (!this->object(versions.at(i), at, versionObject) ||
            !readVersion(versionObject, at, package.name, version))
            return false;
        at += QLatin1Char(' ') + quoted(version.ver);
        // Compares the parsed numbers, which catches a repeated text as well as a different
        // spelling of the same version. It also keeps the version texts of a package distinct, as
        // settleIds needs.
        const PkgVersion number = PkgVersion::fromString(version.ver);
        const auto key = std::make_tuple(number.major, number.minor, number.patch);
        const auto seen = numbers.find(key);
        if (seen != numbers.end())
            return fail(at, QStringLiteral("duplicate version of package %1 (same as %2, both read as %3.%4.%5)")
                                .arg(quoted(package.name), seen->second)
                                .arg(number.major)
                                .arg(number.minor)
                                .arg(number.patch));
        numbers.emplace(key, quoted(version.ver));
        version.id = RepoIds::versionId(package.name, version.ver);
        package.versions.push_back(std::move(version));
    }
    return true;
}

bool ManifestReader::readVersion(const QJsonObject &object, const QString &where, const QString &packageName,
                                 RepoVersion &version)
{
    QJsonArray dependencies, files;
    if (!checkKeys(object, where, {QStringLiteral("ver")},
                   {QStringLiteral("readme"), QStringLiteral("run"), QStringLiteral("dependencies"),
                    QStringLiteral("files")}) ||
        !string(object, QStringLiteral("ver"), where, version.ver) ||
        !string(object, QStringLiteral("readme"), where, version.readme) ||
        !string(object, QStringLiteral("run"), where, version.run) ||
        !array(object, QStringLiteral("dependencies"), where, dependencies) ||
        !array(object, QStringLiteral("files"), where, files))
        return false;
    if (version.ver.isEmpty())
        return fail(where, QStringLiteral("key \"ver\" is empty"));
    const QString named = where + QLatin1Char(' ') + quoted(version.ver);
    if (!version.run.isEmpty()) {
        const QString problem = installPathProblem(version.run);
        if (!problem.isEmpty())
            return fail(named, QStringLiteral("run path %1 %2").arg(quoted(version.run), problem));
    }

    for (int i = 0; i < dependencies.size(); ++i) {
        const QString at = named + QStringLiteral(" > dependencies[%1]").arg(i);
        QJsonObject dependencyObject;
        RepoDependency dependency;
        if (!this->object(dependencies.at(i), at, dependencyObject) ||
            !checkKeys(dependencyObject, at, {QStringLiteral("name"), QStringLiteral("ver")}, {}) ||
            !string(dependencyObject, QStringLiteral("name"), at, dependency.name) ||
            !string(dependencyObject, QStringLiteral("ver"), at, dependency.ver))
            return false;
        // The client drops the first character whatever it is and treats an unknown one as "any
        // version", so "1.0" would quietly mean "*" with 0.0.0.
        static const QRegularExpression operatorText(QStringLiteral("^[<>=*]"));
        if (!operatorText.match(dependency.ver).hasMatch())
            return fail(at, QStringLiteral("key \"ver\" must start with one of > = < * (got %1)").arg(quoted(dependency.ver)));
        version.dependencies.push_back(dependency);
    }

    QHash<QString, QString> paths;
    for (int i = 0; i < files.size(); ++i) {
        const QString at = named + QStringLiteral(" > files[%1]").arg(i);
        QJsonObject fileObject;
        RepoFile file;
        if (!this->object(files.at(i), at, fileObject) || !readFile(fileObject, at, file))
            return false;
        const QString key = installPathKey(file.path);
        if (paths.contains(key))
            return fail(at, QStringLiteral("install path %1 is used twice in this version (also %2)")
                                .arg(quoted(file.path), paths.value(key)));
        paths.insert(key, at);
        if (!installed.contains(key)) {
            installed.insert(key, {at, file.path});
            installOrder << key;
        }
        file.id = RepoIds::fileId(packageName, version.ver, file.path);
        version.files.push_back(std::move(file));
    }
    return true;
}

bool ManifestReader::readFile(const QJsonObject &object, const QString &where, RepoFile &file)
{
    if (!checkKeys(object, where, {QStringLiteral("path"), QStringLiteral("source")},
                   {QStringLiteral("name"), QStringLiteral("readme")}) ||
        !string(object, QStringLiteral("path"), where, file.path) ||
        !string(object, QStringLiteral("source"), where, file.source) ||
        !string(object, QStringLiteral("name"), where, file.name) ||
        !string(object, QStringLiteral("readme"), where, file.readme))
        return false;
    const QString problem = installPathProblem(file.path);
    if (!problem.isEmpty())
        return fail(where, QStringLiteral("install path %1 %2").arg(quoted(file.path), problem));
    if (file.name.isEmpty())
        file.name = QFileInfo(file.path).fileName();

    // Every check below holds for a source already read; many entries may share one.
    const QString sourceKey = QDir::cleanPath(file.source);
    const auto known = sources.constFind(sourceKey);
    if (known != sources.constEnd()) {
        file.size = known->size;
        file.sha256 = known->sha256;
        file.compressed = known->compressed;
        return true;
    }
    const QFileInfo info(dir.filePath(file.source));
    if (!info.exists())
        return fail(where, QStringLiteral("source file %1 not found").arg(quoted(file.source)));
    // Whether by "..", by an absolute path or through a symbolic link, the file read must lie in
    // the repository: the client's own test of where a path leads.
    if (root.isEmpty())
        root = dir.canonicalPath();
    if (!resolvesInsideBaseDir(root, info.filePath()))
        return fail(where, QStringLiteral("source %1 leaves the repository directory").arg(quoted(file.source)));
    if (!info.isFile())
        return fail(where, QStringLiteral("source %1 is not a regular file").arg(quoted(file.source)));
    if (info.size() > maxFileSize)
        return fail(where, QStringLiteral("source file %1 is larger than 1 GiB").arg(quoted(file.source)));

    QFile source(info.filePath());
    if (!source.open(QIODevice::ReadOnly))
        return fail(where, QStringLiteral("source file %1 cannot be read: %2").arg(quoted(file.source), source.errorString()));
    const QByteArray content = source.readAll();
    if (source.error() != QFileDevice::NoError)
        return fail(where, QStringLiteral("source file %1 cannot be read: %2").arg(quoted(file.source), source.errorString()));

    file.size = content.size();
    file.sha256 = QString::fromLatin1(Sha256::hash(content).toHex());
    const QByteArray compressed = Protocol::encodePayload(content);
    file.compressed = std::make_shared<const std::string>(compressed.constData(), static_cast<size_t>(compressed.size()));
    sources.insert(sourceKey, {file.size, file.sha256, file.compressed});
    return true;
}

} // namespace

int RepoIds::packageId(const QString &name) { return idFromKey(QStringLiteral("package\n") + name); }

int RepoIds::versionId(const QString &name, const QString &ver)
{
    return idFromKey(QStringLiteral("version\n%1\n%2").arg(name, ver));
}

// The path is cleaned before hashing, so "a/./b" and "a/b" give the same id. This is the digest
// before settling; after a collision the id in the loaded repository can differ from it.
int RepoIds::fileId(const QString &name, const QString &ver, const QString &path)
{
    return idFromKey(QStringLiteral("file\n%1\n%2\n%3").arg(name, ver, QDir::cleanPath(path)));
}

namespace {

// One package of the catalogue as the client reads it; ids and sizes are texts there.
QJsonObject packageObject(const RepoPackage &package)
{
    QJsonArray versions;
    for (const RepoVersion &version : package.versions) {
        QJsonArray files;
        for (const RepoFile &file : version.files)
            files.append(QJsonObject{{QStringLiteral("id"), QString::number(file.id)},
                                     {QStringLiteral("name"), file.name},
                                     {QStringLiteral("readme"), file.readme},
                                     {QStringLiteral("path"), file.path},
                                     {QStringLiteral("size"), QString::number(file.size)},
                                     {QStringLiteral("sha256"), file.sha256}});
        QJsonArray dependencies;
        for (const RepoDependency &dependency : version.dependencies)
            dependencies.append(QJsonObject{{QStringLiteral("name"), dependency.name}, {QStringLiteral("ver"), dependency.ver}});
        versions.append(QJsonObject{{QStringLiteral("id"), QString::number(version.id)},
                                    {QStringLiteral("ver"), version.ver},
                                    {QStringLiteral("run"), version.run},
                                    {QStringLiteral("readme"), version.readme},
                                    {QStringLiteral("files"), files},
                                    {QStringLiteral("deps"), dependencies}});
    }
    return QJsonObject{{QStringLiteral("id"), QString::number(package.id)},
                       {QStringLiteral("name"), package.name},
                       {QStringLiteral("readme"), package.readme},
                       {QStringLiteral("ver"), versions}};
}

} // namespace

QByteArray Repository::catalogueReply() const
{
    // QJsonDocument writes each package on its own, the packages shared out between the cores: as
    // one document, a 50 000-package catalogue took 2.5 to 3.3 s here and held hundreds of MiB more
    // while it was built; package by package on 15 cores, 0.3 s. The bytes are the same.
    constexpr size_t leastPerThread = 1000;
    const size_t threads = std::max<size_t>(1, std::min<size_t>(std::thread::hardware_concurrency(),
                                                                packages.size() / leastPerThread));
    const size_t share = (packages.size() + threads - 1) / threads;
    std::vector<QByteArray> parts(threads);
    const auto write = [this, share, &parts](size_t part) {
        const size_t end = std::min(packages.size(), (part + 1) * share);
        for (size_t p = part * share; p < end; ++p) {
            if (p > part * share)
                parts[part] += ',';
            parts[part] += QJsonDocument(packageObject(packages[p])).toJson(QJsonDocument::Compact);
        }
    };
    std::vector<std::thread> helpers;
    for (size_t part = 1; part < threads; ++part)
        helpers.emplace_back(write, part);
    write(0);
    for (std::thread &helper : helpers)
        helper.join();

    QByteArray reply = "{\"code\":0,\"data\":[";
    for (size_t part = 0; part < parts.size(); ++part) {
        if (part > 0 && !parts[part].isEmpty())
            reply += ',';
        reply += parts[part];
        parts[part].clear();
    }
    reply += "]}";
    return reply;
}

// On failure `error` is set and `repository` is left as it was, because the reader fills a local
// object that is moved out at the end.
bool loadRepository(const QString &directory, Repository &repository, QString &error)
{
    const QDir dir(directory);
    if (!dir.exists()) {
        error = QStringLiteral("repository directory %1 not found").arg(quoted(directory));
        return false;
    }
    const QString manifestPath = dir.filePath(QStringLiteral("repo.json"));
    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read: %2").arg(manifestPath, manifest.errorString());
        return false;
    }
    ManifestReader reader(directory);
    Repository loaded;
    if (!reader.read(manifest.readAll(), loaded)) {
        error = manifestPath + QStringLiteral(": ") + reader.error;
        return false;
    }
    // The compressed bodies outlive the reader and its cache, since each file entry holds its own
    // shared pointer to them.
    repository = std::move(loaded);
    return true;
}
