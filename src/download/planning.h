#pragma once

#include "ask/questions.h"
#include "local/localpackage.h"
#include "platform/paths.h"
#include "server/localtoken.h"
#include "server/pkgrecords.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class InstallJob;
class LocalDatabase;
class QNetworkAccessManager;

// Download planning: turns chosen catalogue versions into package records, fetches the files that
// are not installed yet through an install job and records the packages in the local store.
// The window, the update check and the self-update all go through here.
namespace DownloadPlanning {

// Shows an install job to the person, or not: starts it (its batch set) and returns once it has
// ended or was cancelled. None runs it unattended (InstallReport::runUnattended).
using Presenter = std::function<void(InstallJob &)>;

struct WriterLock;
using Writer = std::shared_ptr<WriterLock>;

// Install jobs that ended (their window closed) while files they had checked were still on their
// way to their place, each kept with what follows it (the recording) until those files are in
// place or failed. The session owns one for the run; whatever reads the store or the files next,
// and the end of the run, finishes them first.
class PendingInstalls
{
public:
    PendingInstalls();
    // Finishes what is still pending.
    ~PendingInstalls();
    PendingInstalls(const PendingInstalls &) = delete;
    PendingInstalls &operator=(const PendingInstalls &) = delete;

    // Keeps `job` and the writer lock until its files are in place, then runs `afterwards`.
    void keep(std::unique_ptr<InstallJob> job, const Writer &writer, std::function<void(const InstallJob &)> afterwards);
    // Puts every pending job's files in place now, on this thread, and runs what follows each.
    void finish();

private:
    struct Pending;
    std::vector<std::unique_ptr<Pending>> pending;
};

// Where files come from and go to, who may fetch them, who answers the questions of the download,
// how it is shown, and the store that records them.
struct Target {
    BaseDir baseDir;
    QString serverUrl;
    // The run's network (makeNetwork): every request of the download goes through it. Required.
    QNetworkAccessManager *network = nullptr;
    LocalTokenPtr token;
    LocalDatabase *database = nullptr;
    Questions *questions = nullptr;
    Presenter present;
    // Where a job whose window was closed before its files were in place waits for them; none:
    // the call puts them in place before it returns.
    PendingInstalls *pending = nullptr;
};

// What one download of packages came to.
struct Outcome {
    // Every package of the list is recorded, and every one of its files was in place: already
    // recorded with the same path and checksum, or reported in place by this download.
    bool complete = false;
    // Packages written to the store by this call (each with all its files in place).
    int recorded = 0;
    // Files of the list that are not in place after this call.
    int missingFiles = 0;
    // The store refused the recording; nothing of this call was recorded.
    bool storeFailed = false;
    // Why, as the store said it.
    QString storeError;
    // The window was closed while files it had checked were still on their way to their place:
    // nothing is recorded yet, and the other fields say nothing. The call's `placed` handler gets
    // the outcome once those files are in place or failed (the target's pending installs).
    bool pending = false;
    // Nothing was done: another copy of the program is writing to the base directory, or the
    // store could not be read (the person was told which).
    bool busy = false;
    // Packages left out because they would put a file where another chosen or installed package
    // keeps a different one (the person was told which); never fetched, never recorded.
    QStringList clashing;
    // Packages this call tried to install but did not record (a file missing).
    LocalPackageList unrecorded;
    // Packages left out because a newer version is installed and the person kept it.
    LocalPackageList keptNewer;
};

// The one writer of a base directory (Writer above): downloads, repairs and their recording take
// it, so that two runs never put two versions' files in place at once. Held by this process for as
// long as any holder keeps it (a pending install included); the system lets it go when the process
// ends, however it ends.
// The name of the lock file in the base directory.
QString writerLockName();
// Takes the writer lock of `baseDir`, or shares the one this process already holds. None when
// another process holds it, or when something that is not a regular file stands in the lock
// file's place; `questions` is then told why, and nothing may be written.
Writer takeWriter(const BaseDir &baseDir, Questions &questions);

// The notice of a store that cannot be read (`error` as the database said it): nothing is changed.
Questions::Notice storeUnreadableNotice(const QString &databasePath, const QString &error);

// The record of one catalogue version with its files. A version without files that depends on
// other packages is a package of its own (it brings them): its record has no files. A version with
// neither has no record.
std::shared_ptr<LocalPackage> makeLocalPackage(const std::shared_ptr<AbsPkgInfo> &package,
                                               const std::shared_ptr<VerPkgInfo> &version);

// The files of `packages` that must be fetched, each with its file URL set: every file that no
// installed package records with the same path and checksum. A path and checksum shared by several
// files of the list is fetched once, through the first of them.
QList<LocalFile *> filesToFetch(const LocalPackageList &packages, const LocalPackageList &installed,
                                const QString &serverUrl);

// Fetches what `packages` lack and records each package whose files are all in place; a package
// with a file missing keeps whatever the store said before. When the outcome is pending, the
// recording happens later, on this thread, just before `placed` is called with the outcome; the
// target's store must stay open until then (its pending installs finished before it closes).
Outcome downloadPackages(const Target &target, const LocalPackageList &packages,
                         std::function<void(const Outcome &)> placed = {});

// Asks, for each package of the store that `catalogue` no longer lists (in the store's order),
// whether to forget it, and deletes the record of each one agreed to. Returns their names;
// `anyAsked` says whether there was any such package.
QStringList forgetRemovedPackages(LocalDatabase &database, const PackageList &catalogue, Questions &questions,
                                  bool *anyAsked = nullptr);
// The same for a catalogue that says whether it lists a package of a name.
QStringList forgetRemovedPackages(LocalDatabase &database, const std::function<bool(const QString &)> &listed,
                                  Questions &questions, bool *anyAsked = nullptr);

// `packages` without the versions older than the installed ones that `questions` decline to put in
// their place (whatever chose them, a downgrade is asked about; unattended, the installed version
// stays). `declined` gets the records left out.
LocalPackageList withoutDeclinedDowngrades(LocalDatabase &database, const LocalPackageList &packages,
                                           Questions &questions, LocalPackageList *declined);

// Fetches files again under the records that already describe them; nothing is recorded (the
// target's store is not used). True only when every file is in place. Nothing is fetched while
// another copy of the program writes to the base directory (takeWriter).
bool downloadAgain(const Target &target, const QList<LocalFile *> &files);

// Records each of `packages` whose every file is on the disk now with its checksum (read as the
// verification reads it), as after a repair that completed what a download had left undone. True
// when every one of them is recorded.
bool recordWholeOnDisk(const Target &target, const LocalPackageList &packages);

// Whether the file at `file`'s path under `baseDir` exists now with exactly `file`'s checksum, read
// as the verification reads it (a link out, a pipe or a device is never read, and does not match).
bool onDiskWithChecksum(const BaseDir &baseDir, const LocalFile &file);

} // namespace DownloadPlanning
