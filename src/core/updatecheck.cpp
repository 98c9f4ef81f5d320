#include "core/updatecheck.h"

#include "ask/questions.h"
#include "core/session.h"
#include "local/localdatabase.h"
#include "core/verifyjob.h"
#include "platform/platform.h"
#include "core/cataloguefetch.h"
#include "download/installjob.h"
#include "download/installreport.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QSet>

QString conflictLines(const QList<Dependencies::Conflict> &conflicts)
{
    QStringList lines;
    for (const Dependencies::Conflict &conflict : conflicts) {
        if (conflict.found.isEmpty())
            lines << UpdateCheck::tr("%1 %2 needs %3, which would not be installed")
                         .arg(conflict.needer, conflict.neederVersion, conflict.wanted);
        else
            lines << UpdateCheck::tr("%1 %2 needs %3, but %4 would be installed")
                         .arg(conflict.needer, conflict.neederVersion, conflict.wanted, conflict.found);
    }
    return lines.join(QLatin1Char('\n'));
}

QList<Dependencies::Choice> planWithDependencies(const PackageList &catalogue, const Dependencies::Choice &choice,
                                                 const LocalPackageList &installed, Questions &questions,
                                                 bool *accepted)
{
    const QList<Dependencies::Choice> plan = Dependencies::closure(catalogue, installed, {choice});
    const QList<Dependencies::Conflict> conflicts = Dependencies::conflicts(catalogue, installed, plan);
    *accepted = conflicts.isEmpty()
                || questions.installDespiteUnmet(choice.package->name, choice.version->ver, conflictLines(conflicts));
    return plan;
}

int checkSelfUpdate(const PackageList &catalogue, const Session &session, Questions &questions,
                    const std::function<bool(const LocalPackageList &)> &download, bool reportMissing,
                    bool sayWhenCurrent)
{
    const Configuration &config = session.configuration();
    std::shared_ptr<AbsPkgInfo> package;
    for (const auto &candidate : catalogue) {
        if (candidate->name == config.selfUpdateName) {
            package = candidate;
            break;
        }
    }
    if (!package) {
        if (reportMissing)
            questions.notify(
                Questions::Notice::warning(QString(),
                                           UpdateCheck::tr("Cannot get information from server, current version %1")
                                               .arg(config.selfUpdateVersion)));
        return 2;
    }
    // A package without versions offers nothing to compare with: the same as no entry, silently.
    if (package->vers.empty())
        return 2;
    const std::shared_ptr<VerPkgInfo> newest = package->vers.front();
    if (!(PkgVersion::fromString(config.selfUpdateVersion) < newest->verNum)) {
        if (sayWhenCurrent) {
            Questions::Notice notice;
            notice.text = UpdateCheck::tr("Alreay newest version %1").arg(config.selfUpdateVersion);
            questions.notify(notice);
        }
        return 0;
    }
    if (!questions.updateProgram(newest->ver))
        return 2;
    const auto record = DownloadPlanning::makeLocalPackage(package, newest);
    if (record && !download({record}))
        return 4;
    if (newest->run.isEmpty())
        return 2;
    const QString installer = session.baseDir().join(newest->run);
    if (installer.isEmpty() || !record)
        return 2;
    // Only a file of this version, on disk now with this version's checksum, is started: never an
    // older installer that happens to lie at that path.
    bool verified = false;
    for (const auto &file : record->files) {
        if (session.baseDir().join(file->path) == installer)
            verified = DownloadPlanning::onDiskWithChecksum(session.baseDir(), *file);
    }
    if (!verified)
        return 2;
    // The checksum proves that this is the file the catalogue names; once this program itself is
    // signed, the signature must also prove that its publisher made it, whoever serves the catalogue.
    Platform &platform = Platform::instance();
    const QString publisher = platform.signerOf(QCoreApplication::applicationFilePath());
    if (!publisher.isEmpty() && platform.signerOf(installer) != publisher) {
        questions.notify(
            Questions::Notice::warning(QString(),
                                       UpdateCheck::tr("The installer %1 is not signed by %2, the publisher of this "
                                                       "program; it was not opened")
                                           .arg(QDir::toNativeSeparators(installer), publisher)));
        return 2;
    }
    if (!platform.openWithDefaultHandler(installer)) {
        // The download succeeded; without this notice the run would simply end, and the person would
        // not know that the new version waits at this path to be started by hand.
        questions.notify(Questions::Notice::warning(QString(), UpdateCheck::tr("The installer %1 could not be opened")
                                                                   .arg(QDir::toNativeSeparators(installer))));
        return 2;
    }
    return 1;
}

UpdateCheck::UpdateCheck(Session &session, const Options &options, const Frontend &frontend, QObject *parent)
    : QObject(parent), session(session), options(options), frontend(frontend)
{
    checkReport.command = options.selfCheck ? CheckReport::Command::SelfCheck : CheckReport::Command::Check;
    fetch = new CatalogueFetch(session, true, this);
    // A check looks up the packages it names, those installed and what they depend on: only those
    // are read into records; the rest of the catalogue is checked and let go.
    fetch->setPackagesOnDemand(true);
    connect(fetch, &CatalogueFetch::finished, this, &UpdateCheck::on_fetchList_finished);
    connect(fetch, &CatalogueFetch::reportError, this, &UpdateCheck::on_fetchList_reportError);
}

UpdateCheck::~UpdateCheck() = default;

bool UpdateCheck::start() { return fetch->start(); }

void UpdateCheck::end(int code)
{
    // Files a closed download window checked are put in place, and their packages recorded, before
    // anyone acts on the outcome.
    session.finishPendingInstalls();
    checkReport.exitCode = code;
    emit finished(code);
}

bool UpdateCheck::readCatalogueFor(const QSet<QString> &names)
{
    bool readable = true;
    catalogue = fetch->index().packagesFor(names, &readable);
    if (readable)
        return true;
    // The body the catalogue was checked in can no longer be read back: as lost as a reply cut short.
    session.questions().notify(fetch->failedNotice(QCoreApplication::translate("FetchListManager", "network error")));
    return false;
}

DownloadPlanning::Presenter UpdateCheck::presenter()
{
    return [this](InstallJob &job) {
        watch(job);
        if (frontend.presentDownload)
            frontend.presentDownload(job);
        else
            InstallReport::runUnattended(job);
        // Files still on their way are told of by placed().
        if (!job.placing())
            noteUnreached(job);
    };
}

void UpdateCheck::noteUnreached(const InstallJob &job)
{
    // The files the queue never reached say nothing themselves.
    for (LocalFile *file : job.files()) {
        if (!job.isInPlace(file) && !downloadFailures.contains(file->path))
            downloadFailures.insert(file->path, job.notFetchedReason());
    }
}

void UpdateCheck::watch(InstallJob &job)
{
    connect(&job, &InstallJob::fileFailed, this, [this](LocalFile *file, const QString &reason) {
        downloadFailures.insert(file->path, reason);
    });
    connect(&job, &InstallJob::fileInPlace, this, [this](LocalFile *file) {
        downloadFailures.remove(file->path);
        placedPaths.insert(file->path);
    });
    connect(&job, &InstallJob::placed, this, [this, &job] { noteUnreached(job); });
}

void UpdateCheck::on_fetchList_finished()
{
    // A fetch that failed before a token was imported is not how this run ended.
    checkReport.failure.clear();
    checkReport.failureDetail.clear();
    for (const QString &name : fetch->forgotten())
        options.checkPackages.removeAll(name);

    if (options.selfCheck) {
        if (!readCatalogueFor({session.configuration().selfUpdateName})) {
            end(3);
            return;
        }
        const Configuration &config = session.configuration();
        CheckReport::Package &self = checkReport.package(config.selfUpdateName);
        self.installed = config.selfUpdateVersion;
        for (const auto &package : catalogue) {
            if (package->name == config.selfUpdateName && !package->vers.empty()) {
                self.offered = package->vers.front()->ver;
                break;
            }
        }
        int code = checkSelfUpdate(
            catalogue, session, session.questions(),
            [this](const LocalPackageList &packages) {
                // The download's own lines and window name each file that did not arrive.
                QStringList stopped;
                return downloadPackages(packages, &stopped);
            },
            true, false);
        if (busy)
            code = busyExitCode;
        CheckReport::Package &reported = checkReport.packages.first();
        reported.action = code == 0   ? QStringLiteral("none")
                          : code == 1 ? QStringLiteral("installerStarted")
                          : code == 4 ? QStringLiteral("incomplete")
                                      : QStringLiteral("notUpdated");
        for (auto it = downloadFailures.constBegin(); it != downloadFailures.constEnd(); ++it)
            reported.notInPlace.append({it.key(), QStringLiteral("notInstalled"), it.value()});
        end(code);
        return;
    }
    end(checkOnlyComparison());
}

void UpdateCheck::on_fetchList_reportError(const QString &reason)
{
    checkReport.failure = fetch->untranslatedError().isEmpty() ? reason : fetch->untranslatedError();
    checkReport.failureDetail = fetch->networkDetail();
    session.questions().notify(fetch->failedNotice(reason));
    // Importing a token mends only a refused one; a server that cannot be reached is reported as such.
    if (fetch->tokenRefused() && session.askImportToken() && start())
        return;
    end(3);
}

int UpdateCheck::checkOnlyComparison()
{
    // The comparison, the download, the verification and its repair see one state of the base
    // directory: another copy of the program installing meanwhile would change it under them.
    writer = DownloadPlanning::takeWriter(session.baseDir(), session.questions());
    if (!writer)
        return busyExitCode;
    // Only the files of the packages verified are needed: with names given, those of the others
    // are not read.
    const auto storeUnreadable = [this] {
        // Read as empty, every installed package would be fetched again.
        session.questions().notify(
            DownloadPlanning::storeUnreadableNotice(session.store().path(), session.store().lastError()));
        return busyExitCode;
    };
    LocalPackageList installedList;
    if (!(options.allInstalled ? session.store().loadPackages(installedList)
                               : session.store().loadPackageRows(installedList)))
        return storeUnreadable();
    QMap<QString, std::shared_ptr<LocalPackage>> installed;
    for (const auto &package : installedList)
        installed.insert(package->name, package);
    if (options.allInstalled) {
        for (const auto &package : installedList)
            options.checkPackages << package->name;
    }
    // Every name this comparison looks up: the named packages, the installed ones (whose
    // dependencies the conflict check reads) and, through the index, what they depend on.
    QSet<QString> looked(options.checkPackages.begin(), options.checkPackages.end());
    for (const auto &package : installedList)
        looked.insert(package->name);
    if (!readCatalogueFor(looked))
        return 3;

    // The catalogue's newest versions as records, for the packages looked up below.
    const QSet<QString> lookedUp(options.checkPackages.begin(), options.checkPackages.end());
    QMap<QString, std::shared_ptr<LocalPackage>> offered;
    QMap<QString, Dependencies::Choice> offeredChoice;
    for (const auto &package : catalogue) {
        if (package->vers.empty() || !lookedUp.contains(package->name))
            continue;
        if (auto record = DownloadPlanning::makeLocalPackage(package, package->vers.front())) {
            offered.insert(package->name, record);
            offeredChoice.insert(package->name, {package, package->vers.front()});
        }
    }

    QStringList notExisting;
    // Installed and current, or installed and kept although the catalogue no longer offers them:
    // both are verified as they are.
    LocalPackageList current;
    QList<Dependencies::Choice> wanted;
    QSet<QString> named;
    for (const QString &name : qAsConst(options.checkPackages)) {
        const auto local = installed.value(name);
        const auto entry = offered.value(name);
        CheckReport::Package &reported = checkReport.package(name);
        reported.installed = local ? local->version : QString();
        reported.offered = entry ? entry->version : QString();
        if (!local && !entry) {
            notExisting << name;
            reported.action = options.ignoreMissing ? QStringLiteral("ignored") : QStringLiteral("notFound");
        } else if (!entry || (local && !(PkgVersion::fromString(local->version) < PkgVersion::fromString(entry->version))))
            current.push_back(local);
        else {
            wanted.append(offeredChoice.value(name));
            named.insert(name);
        }
    }
    if (!options.allInstalled && !session.store().loadFiles(current))
        return storeUnreadable();

    if (!options.ignoreMissing && !notExisting.isEmpty()) {
        session.questions().notify(Questions::Notice::warning(
            tr("No such packages"),
            tr("the following package(s) [%1] not exist").arg(notExisting.join(QLatin1Char(',')))));
        return 1;
    }

    // Each package comes with what its dependencies need, as the tree would check it. The person
    // sees the whole of it first; a package whose plan leaves a dependency unmet is asked about
    // after that, and is installed only when the person agrees (unattended: never).
    struct Plan {
        Dependencies::Choice choice;
        QList<Dependencies::Choice> steps;
        QList<Dependencies::Conflict> conflicts;
    };
    QList<Plan> plans;
    QList<Questions::Package> missing, outdated, dependencies;
    QSet<QString> listed;
    for (const Dependencies::Choice &choice : qAsConst(wanted)) {
        // Named twice, or already brought in by an earlier package's dependencies.
        if (listed.contains(choice.package->name))
            continue;
        Plan plan{choice, Dependencies::closure(catalogue, installedList, {choice}), {}};
        plan.conflicts = Dependencies::conflicts(catalogue, installedList, plan.steps);
        for (const Dependencies::Choice &step : qAsConst(plan.steps)) {
            if (listed.contains(step.package->name) || !DownloadPlanning::makeLocalPackage(step.package, step.version))
                continue;
            listed.insert(step.package->name);
            CheckReport::Package &reported = checkReport.package(step.package->name);
            reported.requested = named.contains(step.package->name);
            const auto local = installed.value(step.package->name);
            reported.installed = local ? local->version : QString();
            reported.offered = step.version->ver;
            const Questions::Package line{step.package->name, step.package->readme, step.version->ver};
            if (!named.contains(step.package->name))
                dependencies.append(line);
            else if (installed.contains(step.package->name))
                outdated.append(line);
            else
                missing.append(line);
        }
        plans.append(plan);
    }

    QStringList stopped;
    LocalPackageList downloadList;
    bool downloaded = true;
    QSet<QString> planned;
    if (!plans.isEmpty()) {
        if (!session.questions().downloadNeeded(missing, outdated, dependencies)) {
            for (const QString &name : qAsConst(listed))
                checkReport.package(name).action = QStringLiteral("declined");
            return 2;
        }
        for (const Plan &plan : qAsConst(plans)) {
            if (!plan.conflicts.isEmpty()
                && !session.questions().installDespiteUnmet(plan.choice.package->name, plan.choice.version->ver,
                                                            conflictLines(plan.conflicts))) {
                stopped << tr("%1 %2 (left out: installing it leaves dependencies unmet)")
                               .arg(plan.choice.package->name, plan.choice.version->ver);
                for (const Dependencies::Choice &step : plan.steps)
                    checkReport.package(step.package->name).action = QStringLiteral("unmetDependencies");
                continue;
            }
            for (const Dependencies::Choice &step : plan.steps) {
                if (planned.contains(step.package->name))
                    continue;
                planned.insert(step.package->name);
                if (const auto record = DownloadPlanning::makeLocalPackage(step.package, step.version))
                    downloadList.push_back(record);
            }
        }
        if (!downloadList.empty())
            downloaded = downloadPackages(downloadList, &stopped);
    }

    if (busy)
        return busyExitCode;
    // Success means every named package's files, and those of what was installed with them, are on
    // disk and match: the download put them all in place, and the verification read every file and
    // found no damage or repaired all it found. A package left out for a clash is not verified
    // either: repairing it would put its file over the other package's.
    LocalPackageList verifyList;
    QSet<QString> toVerify;
    for (const auto &package : downloadList) {
        toVerify.insert(package->name);
        if (!clashing.contains(package->name))
            verifyList.push_back(package);
    }
    // A package named twice is verified once, and one updated as another's dependency as updated.
    for (const auto &package : current) {
        if (!toVerify.contains(package->name)) {
            toVerify.insert(package->name);
            verifyList.push_back(package);
        }
    }
    session.finishPendingInstalls();
    const DownloadPlanning::Target target = session.downloadTarget(presenter());
    const QList<VerifyJob::Problem> fileProblems =
        frontend.presentVerify ? frontend.presentVerify(verifyList, target) : VerifyJob::runUnattended(verifyList, target);
    QStringList problems;
    for (const VerifyJob::Problem &problem : fileProblems)
        problems << problem.line;
    // A repair that put every file of a package in place completes what its download left undone:
    // recorded now, the next run does not fetch it all again.
    if (!downloaded && clashing.isEmpty() && !unrecorded.empty() && problems.isEmpty()) {
        session.finishPendingInstalls();
        downloaded = DownloadPlanning::recordWholeOnDisk(target, unrecorded) && !keptOlder;
    }
    if (!downloaded) {
        for (const auto &package : unrecorded)
            stopped << tr("%1 %2 (not every file could be installed)").arg(package->name, package->version);
    }
    for (const QString &name : qAsConst(clashing))
        stopped << tr("%1 (left out: a file of it would replace another package's)").arg(name);
    stopped << problems;
    reportOutcome(verifyList, fileProblems, listed, planned, downloaded);
    if (stopped.isEmpty() && downloaded)
        return 0;
    session.questions().notify(checkIncompleteNotice(stopped));
    return 4;
}

bool UpdateCheck::downloadPackages(const LocalPackageList &packages, QStringList *stopped)
{
    bool complete = false;
    const DownloadPlanning::Outcome started =
        session.install(packages, presenter(), [this, stopped, &complete](const DownloadPlanning::Outcome &placed) {
            complete = placed.complete;
            busy = busy || placed.busy;
            clashing << placed.clashing;
            unrecorded.insert(unrecorded.end(), placed.unrecorded.begin(), placed.unrecorded.end());
            keptOlder = keptOlder || !placed.keptNewer.empty();
            for (const auto &package : placed.keptNewer)
                keptNewerNames.insert(package->name);
            for (const auto &package : placed.keptNewer)
                *stopped << tr("%1 %2 (left out: a newer version is installed)").arg(package->name, package->version);
        });
    // Nothing waits on this run but its own next step, which reads the files just written.
    if (started.pending)
        session.finishPendingInstalls();
    return complete;
}

void UpdateCheck::reportOutcome(const LocalPackageList &verified, const QList<VerifyJob::Problem> &problems,
                                const QSet<QString> &intended, const QSet<QString> &planned, bool downloaded)
{
    QHash<QString, QStringList> holders; // path: the verified packages that record it
    QSet<QString> placedInto;            // the verified packages a file was put in place for
    for (const auto &package : verified) {
        for (const auto &file : package->files) {
            holders[file->path] << package->name;
            if (placedPaths.contains(file->path))
                placedInto.insert(package->name);
        }
    }
    bool stoppedEarly = false;
    for (const VerifyJob::Problem &problem : problems) {
        if (problem.kind == VerifyJob::Problem::Unfinished) {
            stoppedEarly = true;
            checkReport.failure = problem.line;
            continue;
        }
        static const char *const words[] = {"missing", "damaged", "unreadable"};
        QString reason = downloadFailures.value(problem.path);
        if (reason.isEmpty())
            reason = problem.reason;
        const QString word = QString::fromLatin1(words[problem.kind]);
        for (const QString &name : holders.value(problem.path))
            checkReport.package(name).notInPlace.append({problem.path, word, reason});
    }
    QSet<QString> unrecordedNames;
    for (const auto &package : unrecorded)
        unrecordedNames.insert(package->name);
    for (const auto &package : verified)
        checkReport.package(package->name).verified = !stoppedEarly;

    for (CheckReport::Package &reported : checkReport.packages) {
        if (reported.action != QLatin1String("none"))
            continue; // not found, ignored, or left out before the download
        const bool wanted = intended.contains(reported.name);
        if (wanted && !planned.contains(reported.name))
            continue;
        if (clashing.contains(reported.name))
            reported.action = QStringLiteral("fileClash");
        else if (keptNewerNames.contains(reported.name))
            reported.action = QStringLiteral("keptNewer");
        else if (!reported.notInPlace.isEmpty() || (wanted && !downloaded && unrecordedNames.contains(reported.name)))
            reported.action = QStringLiteral("incomplete");
        else if (wanted)
            reported.action = reported.installed.isEmpty() ? QStringLiteral("installed") : QStringLiteral("updated");
        else if (placedInto.contains(reported.name))
            reported.action = QStringLiteral("repaired");
    }
}
