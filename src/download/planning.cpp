#include "download/planning.h"

#include "core/questions.h"
#include "download/installjob.h"
#include "download/installreport.h"
#include "local/localdatabase.h"
#include "platform/recordedfilecheck.h"
#include "server/serverapi.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>

namespace DownloadPlanning {

namespace {

using Key = QPair<QString, QString>; // path, checksum

// A checksum is hexadecimal digits in either case (Sha256::matches): two records of one content
// are the same file however each spells it.
Key keyOf(const LocalFile &file) { return {file.path, file.checksum.toLower()}; }

QSet<Key> recordedFiles(const LocalPackageList &installed)
{
    QSet<Key> present;
    for (const auto &package : installed) {
        for (const auto &file : package->files)
            present.insert(keyOf(*file));
    }
    return present;
}

// Each package once, in list order: a package named twice is fetched and recorded once.
LocalPackageList distinct(const LocalPackageList &packages)
{
    LocalPackageList result;
    QSet<const LocalPackage *> seen;
    for (const auto &package : packages) {
        if (package && !seen.contains(package.get())) {
            seen.insert(package.get());
            result.push_back(package);
        }
    }
    return result;
}

bool record(LocalDatabase &database, const LocalPackageList &packages)
{
    if (!database.transaction())
        return false;
    bool ok = true;
    for (const auto &package : packages) {
        ok = ok && database.savePackage(package->name, package->run, package->readme, package->version,
                                        package->vreadme, package->vid);
        for (const auto &file : package->files)
            ok = ok && database.saveFile(file->vid, file->fid, file->path, file->checksum);
    }
    if (ok && database.commit())
        return true;
    database.rollback();
    return false;
}

// The checksum each path written by a download holds at its end. The queue installs in list order,
// so of two files with one path the later one in place is what remains.
QHash<QString, QString> writtenBy(const InstallJob &job, const QList<LocalFile *> &downloads)
{
    QHash<QString, QString> written;
    for (LocalFile *file : downloads) {
        if (job.isInPlace(file))
            written.insert(file->path, file->checksum);
    }
    return written;
}

// Records each package of `list` whose files are all in place: written by this download, or
// recorded before with the same path and checksum.
Outcome recordWhole(const Target &target, const LocalPackageList &list, const QSet<Key> &present,
                    const QHash<QString, QString> &written)
{
    Outcome outcome;
    const auto inPlace = [&](const LocalFile &file) {
        const auto it = written.constFind(file.path);
        if (it != written.constEnd())
            return it->compare(file.checksum, Qt::CaseInsensitive) == 0;
        return present.contains(keyOf(file));
    };

    LocalPackageList complete;
    QSet<Key> missing;
    for (const auto &package : list) {
        bool whole = true;
        for (const auto &file : package->files) {
            if (!inPlace(*file)) {
                whole = false;
                missing.insert(keyOf(*file));
            }
        }
        if (whole)
            complete.push_back(package);
    }
    outcome.missingFiles = missing.size();

    // One transaction: one disk sync instead of one per statement, and the packages of this
    // download are recorded together or not at all.
    if (!complete.empty()) {
        if (record(*target.database, complete))
            outcome.recorded = static_cast<int>(complete.size());
        else {
            outcome.storeFailed = true;
            outcome.storeError = target.database->lastError();
        }
    }
    outcome.complete = !outcome.storeFailed && complete.size() == list.size();
    return outcome;
}

// Install jobs that ended while files they had checked were still on their way to their place.
QList<QPointer<InstallJob>> &landingJobs()
{
    static QList<QPointer<InstallJob>> jobs;
    return jobs;
}

// Keeps an ended job, and with it the files still landing, until they have landed; then
// `afterwards` runs and the job goes.
void keepUntilLanded(std::unique_ptr<InstallJob> owned, std::function<void(const InstallJob &)> afterwards)
{
    InstallJob *job = owned.release();
    landingJobs().append(job);
    QObject::connect(job, &InstallJob::landed, job, [job, afterwards] {
        landingJobs().removeAll(job);
        if (afterwards)
            afterwards(*job);
        job->deleteLater();
    });
}

// Runs `job` on `files` as the target says: shown, or unattended.
void run(const Target &target, InstallJob &job, const QList<LocalFile *> &files)
{
    job.setNetwork(target.network);
    job.setBatch(target.token, ServerApi::verifyUrl(target.serverUrl), files);
    if (target.present)
        target.present(job);
    else
        InstallReport::runUnattended(job);
}

} // namespace

void settle()
{
    while (!landingJobs().isEmpty()) {
        const QPointer<InstallJob> job = landingJobs().takeFirst();
        if (job && job->landing())
            job->settle();
    }
}

std::shared_ptr<LocalPackage> makeLocalPackage(const std::shared_ptr<AbsPkgInfo> &package,
                                               const std::shared_ptr<VerPkgInfo> &version)
{
    if (version->files.empty())
        return {};
    auto record = std::make_shared<LocalPackage>();
    record->name = package->name;
    record->run = version->run;
    record->readme = package->readme;
    record->version = version->ver;
    record->vreadme = version->readme;
    record->vid = version->id;
    for (const auto &file : version->files) {
        auto local = std::make_shared<LocalFile>();
        local->vid = version->id;
        local->fid = file->id;
        local->path = file->path;
        local->checksum = file->sha256;
        record->files.push_back(local);
    }
    return record;
}

QList<LocalFile *> filesToFetch(const LocalPackageList &packages, const LocalPackageList &installed,
                                const QString &serverUrl)
{
    QSet<Key> planned = recordedFiles(installed);
    QList<LocalFile *> downloads;
    for (const auto &package : packages) {
        for (const auto &file : package->files) {
            const Key key = keyOf(*file);
            if (planned.contains(key))
                continue;
            planned.insert(key);
            file->url = ServerApi::fileUrl(serverUrl, file->vid, file->fid);
            downloads.append(file.get());
        }
    }
    return downloads;
}

Outcome downloadPackages(const Target &target, const LocalPackageList &packages,
                         std::function<void(const Outcome &)> landed)
{
    const LocalPackageList list = distinct(packages);
    LocalPackageList installed;
    target.database->loadPackages(installed);
    const QSet<Key> present = recordedFiles(installed);
    const QList<LocalFile *> downloads = filesToFetch(list, installed, target.serverUrl);
    if (downloads.isEmpty())
        return recordWhole(target, list, present, {});

    auto job = std::make_unique<InstallJob>(target.baseDir, *target.questions);
    run(target, *job, downloads);
    if (!job->landing())
        return recordWhole(target, list, present, writtenBy(*job, downloads));

    // Which packages are whole is known once the files still on their way have landed; the records
    // they point into stay alive with the list held here.
    keepUntilLanded(std::move(job), [target, list, present, downloads, landed](const InstallJob &closed) {
        const Outcome outcome = recordWhole(target, list, present, writtenBy(closed, downloads));
        if (landed)
            landed(outcome);
    });
    Outcome outcome;
    outcome.pending = true;
    return outcome;
}

QStringList forgetRemovedPackages(LocalDatabase &database, const PackageList &catalogue, Questions &questions,
                                  bool *anyAsked)
{
    LocalPackageList installed;
    database.loadPackages(installed);
    QSet<QString> names;
    for (const auto &package : catalogue)
        names.insert(package->name);
    QStringList forgotten;
    if (anyAsked)
        *anyAsked = false;
    for (const auto &package : installed) {
        if (names.contains(package->name))
            continue;
        if (anyAsked)
            *anyAsked = true;
        if (!questions.forgetRemovedPackage(package->name))
            continue;
        database.deletePackage(package->name);
        forgotten << package->name;
    }
    return forgotten;
}

LocalPackageList withoutDeclinedDowngrades(LocalDatabase &database, const LocalPackageList &packages,
                                           Questions &questions, bool *keptNewer)
{
    *keptNewer = false;
    // Always the store as it is now: another program may have changed it since anything showed it.
    LocalPackageList installed;
    database.loadPackages(installed);
    QHash<QString, QString> installedVersion;
    for (const auto &local : installed)
        installedVersion.insert(local->name, local->version);
    LocalPackageList list;
    for (const auto &package : packages) {
        const auto found = installedVersion.constFind(package->name);
        if (found != installedVersion.constEnd()
            && PkgVersion::fromString(package->version) < PkgVersion::fromString(*found)
            && !questions.replaceWithOlder(package->name, *found, package->version)) {
            *keptNewer = true;
            continue;
        }
        list.push_back(package);
    }
    return list;
}

bool downloadAgain(const Target &target, const QList<LocalFile *> &files)
{
    // The job may end while files are still landing, after the caller's records are gone: it works
    // on copies of its own.
    auto copies = std::make_shared<std::vector<LocalFile>>();
    copies->reserve(static_cast<size_t>(files.size()));
    QList<LocalFile *> list;
    QSet<LocalFile *> seen;
    for (LocalFile *file : files) {
        if (!file || seen.contains(file))
            continue;
        seen.insert(file);
        copies->push_back(*file);
        copies->back().url = ServerApi::fileUrl(target.serverUrl, file->vid, file->fid);
        list << &copies->back();
    }
    auto job = std::make_unique<InstallJob>(target.baseDir, *target.questions);
    run(target, *job, list);
    const bool whole = job->missingCount() == 0 && !job->landing();
    if (job->landing())
        keepUntilLanded(std::move(job), [copies](const InstallJob &) {});
    return whole;
}

bool onDiskWithChecksum(const QString &baseDir, const LocalFile &file)
{
    return RecordedFileCheck(baseDir, 1 << 16).check(file.path, file.checksum) == RecordedFileCheck::Outcome::Verified;
}

} // namespace DownloadPlanning
