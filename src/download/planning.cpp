#include "download/planning.h"

#include "ask/questions.h"
#include "download/installjob.h"
#include "download/installreport.h"
#include "local/localdatabase.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/recordedfilecheck.h"
#include "server/serverapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

#include <algorithm>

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
        else
            outcome.unrecorded.push_back(package);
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
            outcome.unrecorded.insert(outcome.unrecorded.end(), complete.begin(), complete.end());
        }
    }
    outcome.complete = !outcome.storeFailed && complete.size() == list.size();
    return outcome;
}


// Leaves out each package of `list` that would put a file where another package keeps a different
// one: a package chosen before it in the list, or an installed package that this list does not
// replace. Paths are compared as Windows finds them (installPathKey), so a catalogue behaves alike
// on every system. One disk path holds one file; the two records could never both be true.
LocalPackageList withoutClashes(const LocalPackageList &list, const LocalPackageList &installed, Questions &questions,
                                QStringList *clashing)
{
    struct Owner {
        QString name;
        QString version;
        QString checksum;
    };
    QSet<QString> chosen;
    for (const auto &package : list)
        chosen.insert(package->name);
    QHash<QString, Owner> owners;
    for (const auto &package : installed) {
        if (chosen.contains(package->name))
            continue;
        for (const auto &file : package->files)
            owners.insert(installPathKey(file->path), {package->name, package->version, file->checksum});
    }
    LocalPackageList kept;
    for (const auto &package : list) {
        bool clash = false;
        for (const auto &file : package->files) {
            const auto owner = owners.constFind(installPathKey(file->path));
            if (owner == owners.constEnd() || owner->name == package->name
                || owner->checksum.compare(file->checksum, Qt::CaseInsensitive) == 0)
                continue;
            questions.notify(Questions::Notice::warning(
                QString(), QCoreApplication::translate(
                               "DownloadPlanning",
                               "%1 %2 is not installed: it would put another file at %3, where %4 %5 keeps its own")
                               .arg(package->name, package->version, file->path, owner->name, owner->version)));
            clash = true;
            break;
        }
        if (clash) {
            clashing->append(package->name);
            continue;
        }
        for (const auto &file : package->files) {
            const QString key = installPathKey(file->path);
            if (!owners.contains(key))
                owners.insert(key, {package->name, package->version, file->checksum});
        }
        kept.push_back(package);
    }
    return kept;
}

// Runs `job` on `files` as the target says: shown, or unattended.
void run(const Target &target, InstallJob &job, const QList<LocalFile *> &files)
{
    job.setBatch(target.token, ServerApi::verifyUrl(target.serverUrl), files);
    if (target.present)
        target.present(job);
    else
        InstallReport::runUnattended(job);
}

} // namespace

struct WriterLock {
    QString path;
    qintptr handle = -1;
    ~WriterLock() { PlatformFiles::unlockFile(handle); }
};

QString writerLockName() { return QStringLiteral("vendrel.lock"); }

Writer takeWriter(const BaseDir &baseDir, Questions &questions)
{
    // The lock belongs to the process, not to a holder: a second holder in this process shares it.
    static QHash<QString, std::weak_ptr<WriterLock>> held;
    const QString path = QDir(baseDir.path()).filePath(writerLockName());
    if (Writer writer = held.value(path).lock())
        return writer;
    auto writer = std::make_shared<WriterLock>();
    writer->path = path;
    switch (PlatformFiles::lockFile(path, &writer->handle)) {
    case PlatformFiles::FileLock::Taken:
        break;
    case PlatformFiles::FileLock::Busy:
        questions.notify(Questions::Notice::warning(
            QString(),
            QCoreApplication::translate("DownloadPlanning", "Another copy of the program is installing into %1: "
                                                            "nothing was changed. Try again when it has finished.")
                .arg(QDir::toNativeSeparators(baseDir.path()))));
        return {};
    case PlatformFiles::FileLock::NotAFile:
        questions.notify(Questions::Notice::warning(
            QString(),
            QCoreApplication::translate("DownloadPlanning",
                                        "%1 is not a regular file: nothing is installed into %2 while it is there")
                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(baseDir.path()))));
        return {};
    case PlatformFiles::FileLock::Failed:
        // A folder that refuses the lock file refuses it to every copy of the program alike; the
        // downloads then report for themselves what they could not put in place.
        writer->handle = -1;
        break;
    }
    held.insert(path, writer);
    return writer;
}

Questions::Notice storeUnreadableNotice(const QString &databasePath, const QString &error)
{
    return Questions::Notice::warning(
        QString(), QCoreApplication::translate("DownloadPlanning",
                                               "The local database %1 cannot be read: %2. Nothing was changed.")
                       .arg(QDir::toNativeSeparators(databasePath), error));
}

struct PendingInstalls::Pending {
    std::unique_ptr<InstallJob> job;
    Writer writer;
    std::function<void(const InstallJob &)> afterwards;
};

PendingInstalls::PendingInstalls() = default;

PendingInstalls::~PendingInstalls() { finish(); }

void PendingInstalls::keep(std::unique_ptr<InstallJob> job, const Writer &writer,
                           std::function<void(const InstallJob &)> afterwards)
{
    InstallJob *kept = job.get();
    pending.push_back(std::make_unique<Pending>(Pending{std::move(job), writer, std::move(afterwards)}));
    QObject::connect(kept, &InstallJob::placed, kept, [this, kept] {
        const auto it = std::find_if(pending.begin(), pending.end(), [kept](const auto &p) { return p->job.get() == kept; });
        if (it == pending.end())
            return;
        std::unique_ptr<Pending> done = std::move(*it);
        pending.erase(it);
        if (done->afterwards)
            done->afterwards(*done->job);
        // The job is in the middle of emitting: it goes once that is over.
        done->job.release()->deleteLater();
    });
}

void PendingInstalls::finish()
{
    while (!pending.empty()) {
        const Pending *front = pending.front().get();
        // Its placed() takes it off the list once its files are in place.
        if (front->job->placing())
            front->job->placeNow();
        if (!pending.empty() && pending.front().get() == front) {
            std::unique_ptr<Pending> done = std::move(pending.front());
            pending.erase(pending.begin());
            if (done->afterwards)
                done->afterwards(*done->job);
        }
    }
}

std::shared_ptr<LocalPackage> makeLocalPackage(const std::shared_ptr<AbsPkgInfo> &package,
                                               const std::shared_ptr<VerPkgInfo> &version)
{
    if (version->files.empty() && version->deps.empty())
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
                         std::function<void(const Outcome &)> placed)
{
    Outcome refused;
    refused.busy = true;
    // The store is read only once this run is the base directory's one writer: what it finds
    // recorded is then what is on the disk until the recording.
    const Writer writer = takeWriter(target.baseDir, *target.questions);
    if (!writer)
        return refused;
    LocalPackageList installed;
    if (!target.database->loadPackages(installed)) {
        // An unreadable store is not an empty one: planning on it would fetch everything again.
        target.questions->notify(storeUnreadableNotice(target.database->path(), target.database->lastError()));
        return refused;
    }
    QStringList clashing;
    const LocalPackageList list = withoutClashes(distinct(packages), installed, *target.questions, &clashing);
    const QSet<Key> present = recordedFiles(installed);
    const QList<LocalFile *> downloads = filesToFetch(list, installed, target.serverUrl);
    // A list with a package left out is never complete.
    const auto finish = [clashing](Outcome outcome) {
        outcome.clashing = clashing;
        outcome.complete = outcome.complete && clashing.isEmpty();
        return outcome;
    };
    if (downloads.isEmpty())
        return finish(recordWhole(target, list, present, {}));

    auto job = std::make_unique<InstallJob>(target.baseDir, *target.network, *target.questions);
    run(target, *job, downloads);
    if (job->placing() && !target.pending)
        job->placeNow();
    if (!job->placing())
        return finish(recordWhole(target, list, present, writtenBy(*job, downloads)));

    // Which packages are whole is known once the files still on their way are in place; the
    // records they point into stay alive with the list held here.
    target.pending->keep(std::move(job), writer, [target, list, present, downloads, placed, finish](const InstallJob &closed) {
        const Outcome outcome = finish(recordWhole(target, list, present, writtenBy(closed, downloads)));
        if (placed)
            placed(outcome);
    });
    Outcome outcome;
    outcome.pending = true;
    return outcome;
}

QStringList forgetRemovedPackages(LocalDatabase &database, const PackageList &catalogue, Questions &questions,
                                  bool *anyAsked)
{
    QSet<QString> names;
    for (const auto &package : catalogue)
        names.insert(package->name);
    return forgetRemovedPackages(database, [&names](const QString &name) { return names.contains(name); }, questions,
                                 anyAsked);
}

QStringList forgetRemovedPackages(LocalDatabase &database, const std::function<bool(const QString &)> &listed,
                                  Questions &questions, bool *anyAsked)
{
    // Only the names are compared: the files of every installed package are not read for it.
    QStringList installed;
    database.loadPackageNames(installed);
    QStringList forgotten;
    if (anyAsked)
        *anyAsked = false;
    for (const QString &name : qAsConst(installed)) {
        if (listed(name))
            continue;
        if (anyAsked)
            *anyAsked = true;
        if (!questions.forgetRemovedPackage(name))
            continue;
        database.deletePackage(name);
        forgotten << name;
    }
    return forgotten;
}

LocalPackageList withoutDeclinedDowngrades(LocalDatabase &database, const LocalPackageList &packages,
                                           Questions &questions, LocalPackageList *declined)
{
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
            declined->push_back(package);
            continue;
        }
        list.push_back(package);
    }
    return list;
}

bool downloadAgain(const Target &target, const QList<LocalFile *> &files)
{
    const Writer writer = takeWriter(target.baseDir, *target.questions);
    if (!writer)
        return false;
    // The job may end while files are still on their way, after the caller's records are gone: it works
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
    auto job = std::make_unique<InstallJob>(target.baseDir, *target.network, *target.questions);
    run(target, *job, list);
    if (job->placing() && !target.pending)
        job->placeNow();
    const bool whole = job->missingCount() == 0 && !job->placing();
    if (job->placing())
        target.pending->keep(std::move(job), writer, [copies](const InstallJob &) {});
    return whole;
}

bool recordWholeOnDisk(const Target &target, const LocalPackageList &packages)
{
    const LocalPackageList list = distinct(packages);
    if (list.empty())
        return true;
    // Taken before the files are read, so that what is read stays so until it is recorded.
    const Writer writer = takeWriter(target.baseDir, *target.questions);
    if (!writer)
        return false;
    LocalPackageList whole;
    for (const auto &package : list) {
        if (std::all_of(package->files.begin(), package->files.end(),
                        [&](const auto &file) { return onDiskWithChecksum(target.baseDir, *file); }))
            whole.push_back(package);
    }
    if (whole.empty() || !record(*target.database, whole))
        return false;
    return whole.size() == list.size();
}

bool onDiskWithChecksum(const BaseDir &baseDir, const LocalFile &file)
{
    return RecordedFileCheck(baseDir, 1 << 16).check(file.path, file.checksum) == RecordedFileCheck::Outcome::Verified;
}

} // namespace DownloadPlanning
