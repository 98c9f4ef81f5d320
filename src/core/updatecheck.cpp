#include "core/updatecheck.h"

#include "core/questions.h"
#include "core/session.h"
#include "local/localdatabase.h"
#include "local/verifyjob.h"
#include "platform/platform.h"
#include "server/fetchlistmanager.h"
#include "server/serverapi.h"

#include <QMap>
#include <QSet>

namespace {

Questions::Notice warning(const QString &title, const QString &text, const QString &informativeText = QString())
{
    Questions::Notice notice;
    notice.kind = Questions::Notice::Warning;
    notice.title = title;
    notice.text = text;
    notice.informativeText = informativeText;
    return notice;
}

} // namespace

Questions::Notice fetchFailedNotice(const QString &reason, const QString &serverUrl, const QString &networkDetail)
{
    // The cause and the server it came from: "network error" alone does not tell a person whether
    // the server is down, the address wrong or the token refused.
    QString cause = UpdateCheck::tr("Server: %1").arg(serverUrl);
    if (!networkDetail.isEmpty())
        cause += QLatin1Char('\n') + networkDetail;
    return warning(UpdateCheck::tr("Check Update Failed"), reason, cause);
}

Questions::Notice recordFailedNotice(const QString &databasePath, const QString &error)
{
    // The files are in place but the store could not say so (another copy of the program holding
    // it for longer than the busy time-out, a full disk): without this the run would only fail.
    return warning(UpdateCheck::tr("Failed to record packages"),
                   UpdateCheck::tr("The local database %1 did not record the download: %2").arg(databasePath, error));
}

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
            questions.notify(warning(QString(), UpdateCheck::tr("Cannot get information from server, current version %1")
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
            verified = DownloadPlanning::onDiskWithChecksum(session.baseDir().path(), *file);
    }
    if (!verified)
        return 2;
    if (!Platform::instance().openWithDefaultHandler(installer)) {
        // The download succeeded; without this notice the run would simply end, and the person would
        // not know that the new version waits at this path to be started by hand.
        questions.notify(warning(QString(), UpdateCheck::tr("The installer %1 could not be opened").arg(installer)));
        return 2;
    }
    return 1;
}

UpdateCheck::UpdateCheck(Session &session, const Options &options, const Frontend &frontend, QObject *parent)
    : QObject(parent), session(session), options(options), frontend(frontend)
{
    fetchManager = new FetchListManager(this);
    fetchManager->setNetwork(session.network());
    fetchManager->setCacheFile(session.catalogueCachePath());
    connect(fetchManager, &FetchListManager::finished, this, &UpdateCheck::on_fetchList_finished);
    connect(fetchManager, &FetchListManager::reportError, this, &UpdateCheck::on_fetchList_reportError);
}

UpdateCheck::~UpdateCheck() = default;

bool UpdateCheck::start()
{
    const LocalTokenPtr token = session.token();
    if (!token)
        return false;
    fetchManager->request(ServerApi::withTokenAndPassword(session.configuration().catalogueUrl, *token));
    return true;
}

void UpdateCheck::end(int code)
{
    // Files a closed download window checked are put in place, and their packages recorded, before
    // anyone acts on the outcome.
    DownloadPlanning::settle();
    emit finished(code);
}

void UpdateCheck::on_fetchList_finished()
{
    catalogue = fetchManager->packages();
    const QStringList forgotten =
        DownloadPlanning::forgetRemovedPackages(session.store(), catalogue, *frontend.questions);
    for (const QString &name : forgotten)
        options.checkPackages.removeAll(name);

    if (options.selfCheck) {
        const int code = checkSelfUpdate(
            catalogue, session, *frontend.questions,
            [this](const LocalPackageList &packages) { return downloadPackages(packages); }, true, false);
        end(busy ? busyExitCode : code);
        return;
    }
    end(checkOnlyComparison());
}

void UpdateCheck::on_fetchList_reportError(const QString &reason)
{
    frontend.questions->notify(
        fetchFailedNotice(reason, session.configuration().serverUrl, fetchManager->networkDetail()));
    // Importing a token mends only a refused one; a server that cannot be reached is reported as such.
    if (fetchManager->tokenRefused() && session.askImportToken(*frontend.questions) && start())
        return;
    end(3);
}

int UpdateCheck::checkOnlyComparison()
{
    // The comparison, the download, the verification and its repair see one state of the base
    // directory: another copy of the program installing meanwhile would change it under them.
    writer = DownloadPlanning::takeWriter(session.baseDir().path(), *frontend.questions);
    if (!writer)
        return busyExitCode;
    LocalPackageList installedList;
    if (!session.store().loadPackages(installedList)) {
        // Read as empty, every installed package would be fetched again.
        frontend.questions->notify(
            DownloadPlanning::storeUnreadableNotice(session.store().path(), session.store().lastError()));
        return busyExitCode;
    }
    QMap<QString, std::shared_ptr<LocalPackage>> installed;
    for (const auto &package : installedList)
        installed.insert(package->name, package);

    QMap<QString, std::shared_ptr<LocalPackage>> offered;
    QMap<QString, Dependencies::Choice> offeredChoice;
    for (const auto &package : catalogue) {
        if (package->vers.empty())
            continue;
        if (auto record = DownloadPlanning::makeLocalPackage(package, package->vers.front())) {
            offered.insert(package->name, record);
            offeredChoice.insert(package->name, {package, package->vers.front()});
        }
    }

    QStringList notExisting;
    LocalPackageList missing, outdated, current;
    // Installed, but no longer offered by the server: nothing to compare its files with.
    bool unverifiable = false;
    QList<Dependencies::Choice> wanted;
    for (const QString &name : qAsConst(options.checkPackages)) {
        const auto local = installed.value(name);
        const auto entry = offered.value(name);
        if (!local && !entry)
            notExisting << name;
        else if (!local) {
            missing.push_back(entry);
            wanted.append(offeredChoice.value(name));
        } else if (!entry) {
            unverifiable = true;
        } else if (PkgVersion::fromString(local->version) < PkgVersion::fromString(entry->version)) {
            outdated.push_back(entry);
            wanted.append(offeredChoice.value(name));
        } else {
            current.push_back(local);
        }
    }

    if (!options.ignoreMissing && !notExisting.isEmpty()) {
        frontend.questions->notify(warning(
            tr("No such packages"), tr("the following package(s) [%1] not exist").arg(notExisting.join(QLatin1Char(',')))));
        return 1;
    }

    // Each package comes with what its dependencies need, as the tree would check it; one whose plan
    // leaves a dependency unmet is installed only when the person agrees (unattended: never), and a
    // package left out counts as not installed.
    bool skipped = false;
    if (!wanted.isEmpty()) {
        QSet<QString> planned;
        missing.clear();
        outdated.clear();
        for (const Dependencies::Choice &choice : qAsConst(wanted)) {
            // Named twice, or already brought in by an earlier package's dependencies.
            if (planned.contains(choice.package->name))
                continue;
            bool accepted = false;
            const QList<Dependencies::Choice> plan =
                planWithDependencies(catalogue, choice, installedList, *frontend.questions, &accepted);
            if (!accepted) {
                skipped = true;
                continue;
            }
            for (const Dependencies::Choice &step : plan) {
                if (planned.contains(step.package->name))
                    continue;
                planned.insert(step.package->name);
                const auto record = DownloadPlanning::makeLocalPackage(step.package, step.version);
                if (!record)
                    continue;
                if (installed.contains(step.package->name))
                    outdated.push_back(record);
                else
                    missing.push_back(record);
            }
        }
    }

    LocalPackageList verifyList;
    bool downloaded = true;
    if (!missing.empty() || !outdated.empty()) {
        const auto listed = [](const LocalPackageList &packages) {
            QList<Questions::Package> lines;
            for (const auto &p : packages)
                lines.append({p->name, p->readme, p->version});
            return lines;
        };
        if (!frontend.questions->downloadNeeded(listed(missing), listed(outdated)))
            return 2;
        LocalPackageList downloadList = missing;
        downloadList.insert(downloadList.end(), outdated.begin(), outdated.end());
        downloaded = downloadPackages(downloadList);
        if (busy)
            return busyExitCode;
        // A package left out for a clash is not verified either: repairing it would put its file
        // over the other package's.
        for (const auto &package : downloadList) {
            if (!clashing.contains(package->name))
                verifyList.push_back(package);
        }
        verifyList.insert(verifyList.end(), current.begin(), current.end());
    } else {
        for (const QString &name : qAsConst(options.checkPackages)) {
            if (const auto local = installed.value(name))
                verifyList.push_back(local);
        }
    }

    // Success means every named package's files are on disk and match: the download put them all in
    // place, and the verification read every file and found no damage or repaired all it found.
    DownloadPlanning::settle();
    const DownloadPlanning::Target target = session.downloadTarget(frontend.questions, frontend.presentDownload);
    const bool intact = frontend.presentVerify ? frontend.presentVerify(verifyList, target)
                                               : VerifyJob::runUnattended(verifyList, target, *frontend.questions);
    // A repair that put every file of a package in place completes what its download left undone:
    // recorded now, the next run does not fetch it all again.
    if (!downloaded && clashing.isEmpty() && !unrecorded.empty()) {
        DownloadPlanning::settle();
        downloaded = DownloadPlanning::recordWholeOnDisk(target, unrecorded) && intact && !keptOlder;
    }
    return downloaded && intact && !unverifiable && !skipped ? 0 : 4;
}

bool UpdateCheck::downloadPackages(const LocalPackageList &packages)
{
    // A download whose window was closed may still be putting files in place: this one must see
    // what that one recorded.
    DownloadPlanning::settle();
    bool keptNewer = false;
    const LocalPackageList list =
        DownloadPlanning::withoutDeclinedDowngrades(session.store(), packages, *frontend.questions, &keptNewer);
    keptOlder = keptOlder || keptNewer;
    auto complete = std::make_shared<bool>(false);
    const QString databasePath = session.configuration().databasePath;
    Questions *questions = frontend.questions;
    const auto follow = [this, complete, databasePath, questions](const DownloadPlanning::Outcome &outcome) {
        *complete = outcome.complete;
        busy = busy || outcome.busy;
        clashing << outcome.clashing;
        unrecorded.insert(unrecorded.end(), outcome.unrecorded.begin(), outcome.unrecorded.end());
        if (outcome.storeFailed)
            questions->notify(recordFailedNotice(databasePath, outcome.storeError));
    };
    const DownloadPlanning::Outcome outcome = DownloadPlanning::downloadPackages(
        session.downloadTarget(frontend.questions, frontend.presentDownload), list, follow);
    if (!outcome.pending)
        follow(outcome);
    else
        // Nothing waits on this run but its own next step, which reads the files just written.
        DownloadPlanning::settle();
    return *complete && !keptNewer;
}
