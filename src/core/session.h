#pragma once

#include "core/configuration.h"
#include "platform/network.h"
#include "download/planning.h"
#include "platform/paths.h"
#include "server/cataloguetrust.h"
#include "server/localtoken.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

class LocalDatabase;
class QNetworkAccessManager;
class SocketNetwork;
class Questions;

// One run of the program on one base directory: the folder itself, config.ini as read at start,
// the local store, the access token, the network every request of the run goes through and the one
// answerer of the run's questions (message boxes, unattended lines, or a test's script). The window
// and the unattended runs work on one of these; nothing here shows anything itself.
class Session
{
    Q_DECLARE_TR_FUNCTIONS(Session)
public:
    // `baseOption` is the value of the option "base": an existing folder, or empty for the
    // executable's folder. The configuration is read and applied (time-out, trusted authorities)
    // and the store opened before this returns. `questions` answers everything the run asks and
    // must outlive the session.
    Session(const QString &baseOption, Questions &questions);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The option named a folder that does not exist; the executable's folder is used instead.
    bool baseMissing() const { return missingBase; }
    const BaseDir &baseDir() const { return base; }
    const Configuration &configuration() const { return config; }
    LocalDatabase &store() { return *database; }
    // Closes the store for good, so that its file may be removed, once the pending installs are
    // recorded; store() is not used after this.
    void closeStore();
    // The last accepted catalogue with its validators, revalidated by every fetch; empty when
    // something that is not a regular file stands in its place (nothing is cached then).
    QString catalogueCachePath() const;
    // Whom the catalogue is believed from: the keys of server/publickey and the newest serial
    // accepted in this base directory.
    const CatalogueTrust &catalogueTrust() const { return trust; }
    // Where the newest accepted serial is kept (read and written only with a key).
    QString catalogueSerialPath() const;
    // The item of server/publickey that is not a key; empty when every item is one.
    const QString &badPublicKey() const { return unreadableKey; }

    // The installed packages as the store holds them now (empty when it cannot be read): another
    // program, or a person with a database tool, may have changed it since anything showed it.
    LocalPackageList installedPackages();

    // Who answers the run's questions and is told its notices.
    Questions &questions() const { return answering; }

    LocalTokenPtr token() const { return current; }
    void setToken(const LocalTokenPtr &token) { current = token; }

    // The configured default token, or none when none is configured or it has expired. `path`
    // names the token file in the notice about an expired token, which `expiredNotice` receives.
    LocalTokenPtr loadTokenFile(const QString &path, QString *expiredNotice) const;
    // Makes the token file `chosen` the active one: copied over the configured token file in one
    // step (nothing changes when that fails). Returns the reason it failed, or the empty string.
    QString importTokenFile(const QString &chosen) const;
    // Asks for a token file and imports it: the active token from now on. Tells how it went, except
    // when no file was picked. True when a token was imported.
    bool importToken();
    // Asks whether to import a token, then does; true when a token was imported.
    bool askImportToken();

    // The network every request of the run goes through (with the configured time-out and trust),
    // so that connections are reused.
    QNetworkAccessManager &network() const;
    // Tells `observer` of every request of the run from now on (the run's log).
    void followRequests(RequestLog::Observer observer);

    // Where this run's downloads go, and who shows them (none: unattended lines).
    DownloadPlanning::Target downloadTarget(DownloadPlanning::Presenter present);
    // Shown every install job of the run before it starts, whoever starts it (the run's log); none:
    // nobody is.
    void watchInstalls(std::function<void(InstallJob &)> watcher) { installWatcher = std::move(watcher); }

    // Installs `packages` as the person chose them: asks before putting an older version over a
    // newer one, fetches through `present` what is not installed yet and records each package whose
    // files are all in place. `placed` gets what it came to, before this returns or, when the
    // window was closed while files were on their way, once they are in place (the outcome says
    // pending). A store that did not record is told of here.
    DownloadPlanning::Outcome install(const LocalPackageList &packages, DownloadPlanning::Presenter present,
                                      const std::function<void(const DownloadPlanning::Outcome &)> &placed);
    // Puts the files of every install whose window was closed in place now and records what they
    // complete: anything that reads the store or the files next calls this first.
    void finishPendingInstalls() { pending.finish(); }

private:
    Questions &answering;
    BaseDir base;
    bool missingBase = false;
    bool cacheUsable = true;
    Configuration config;
    CatalogueTrust trust;
    QString unreadableKey;
    std::unique_ptr<LocalDatabase> database;
    std::unique_ptr<SocketNetwork> sharedNetwork;
    LocalTokenPtr current;
    std::function<void(InstallJob &)> installWatcher;
    // Goes before the store and the network: what it finishes records and fetches through them.
    DownloadPlanning::PendingInstalls pending;
};
