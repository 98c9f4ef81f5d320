#pragma once

#include "ask/questions.h"
#include "core/checkreport.h"
#include "core/notices.h"
#include "core/verifyjob.h"
#include "download/dependencies.h"
#include "download/planning.h"
#include "local/localpackage.h"
#include "server/pkgrecords.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

class CatalogueFetch;
class InstallJob;
class Session;

// The runs without the main window: the check of named packages (check-only) and the self-check.
// Fetches the catalogue, asks about packages that left it, then either decides on a self-update or
// compares, installs and verifies the named packages, and says how it went as the process's exit
// code. It asks and tells through the session's questions and shows downloads and verifications
// through its presenters; with none (unattended), nothing is shown at all.
class UpdateCheck : public QObject
{
    Q_OBJECT
public:
    struct Options {
        bool selfCheck = false;
        bool ignoreMissing = false;
        QStringList checkPackages;
        // Check every installed package (an unattended update of all), as if each were named.
        bool allInstalled = false;
    };
    // Verifies installed `packages`, fetching damaged files again through `target`; returns each
    // file that is not in place with its checksum afterwards, with the reason (empty: all intact).
    // What shows the verification, if anything.
    using VerifyPresenter = std::function<QList<VerifyJob::Problem>(const LocalPackageList &packages,
                                                                    const DownloadPlanning::Target &target)>;
    // How the run is shown; its questions go to the session's answerer.
    struct Frontend {
        DownloadPlanning::Presenter presentDownload; // none: unattended lines
        VerifyPresenter presentVerify;               // none: unattended
    };

    UpdateCheck(Session &session, const Options &options, const Frontend &frontend, QObject *parent = nullptr);
    ~UpdateCheck() override;

    // Sends the catalogue request; false when there is no token to send it with. finished() follows.
    bool start();

    // What the run did, complete once finished() is emitted.
    const CheckReport &report() const { return checkReport; }


signals:
    // The run is over; `code` is the process's exit code.
    void finished(int code);

private slots:
    void on_fetchList_finished();
    void on_fetchList_reportError(const QString &reason);

private:
    int checkOnlyComparison();
    // Reads the records of the packages `names` need into `catalogue`; false (told as a failed
    // fetch) when the catalogue's body can no longer be read.
    bool readCatalogueFor(const QSet<QString> &names);
    // Downloads and records `packages`; each package that is not recorded afterwards goes into
    // `stopped` with the reason. True when all are.
    bool downloadPackages(const LocalPackageList &packages, QStringList *stopped);
    void end(int code);
    // Shows every install job of the run as the frontend does, noting for the report which files it
    // put in place and why the others are not.
    DownloadPlanning::Presenter presenter();
    void watch(InstallJob &job);
    void noteUnreached(const InstallJob &job);
    // The report's packages after the verification found `problems` in `verified`.
    void reportOutcome(const LocalPackageList &verified, const QList<VerifyJob::Problem> &problems,
                       const QSet<QString> &intended, const QSet<QString> &planned, bool downloaded);

    Session &session;
    Options options;
    Frontend frontend;
    CatalogueFetch *fetch = nullptr;
    PackageList catalogue;
    // The base directory's writer lock, held from the comparison to the end of a check.
    DownloadPlanning::Writer writer;
    // A download found the base directory busy or the store unreadable, and changed nothing.
    bool busy = false;
    // What the downloads of this run left out or did not record.
    QStringList clashing;
    LocalPackageList unrecorded;
    bool keptOlder = false; // a newer installed version was kept in place of the one offered
    QSet<QString> keptNewerNames;
    CheckReport checkReport;
    // By path, over every install job of the run: why the last attempt at a file failed, and the
    // files put in place.
    QHash<QString, QString> downloadFailures;
    QSet<QString> placedPaths;
};

// The exit code of a run that changed nothing because another copy of the program was writing to
// the base directory, or because the store could not be read.
constexpr int busyExitCode = 5;

// The self-update decision over `catalogue`: when it offers this program newer than the installed
// one and the person agrees, its installer is fetched with `download` (the caller's way of
// installing packages) and opened. Returns the exit outcome: 0 already newest, 1 installer
// started, 2 nothing done, 4 the download failed. `reportMissing` tells when the catalogue does
// not offer the program; `sayWhenCurrent` tells when it is the newest.
int checkSelfUpdate(const PackageList &catalogue, const Session &session, Questions &questions,
                    const std::function<bool(const LocalPackageList &)> &download, bool reportMissing,
                    bool sayWhenCurrent);

// The lines that describe `conflicts`, one each, as the questions about unmet dependencies show them.
QString conflictLines(const QList<Dependencies::Conflict> &conflicts);

// `choice` with what its dependencies need; asks `questions` before a plan that leaves one unmet and
// sets `accepted` to the answer (true when nothing had to be asked).
QList<Dependencies::Choice> planWithDependencies(const PackageList &catalogue, const Dependencies::Choice &choice,
                                                 const LocalPackageList &installed, Questions &questions,
                                                 bool *accepted);
