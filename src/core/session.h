#pragma once

#include "core/configuration.h"
#include "download/planning.h"
#include "platform/paths.h"
#include "server/cataloguetrust.h"
#include "server/localtoken.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

class LocalDatabase;
class QNetworkAccessManager;

// The title the program's window carries, version included; the questions and notices of a run
// without the window carry it too.
QString programTitle();

// One run of the program on one base directory: the folder itself, config.ini as read at start,
// the local store, the access token and the network every request of the run goes through. The
// window and the unattended runs work on one of these; nothing here shows anything.
class Session
{
    Q_DECLARE_TR_FUNCTIONS(Session)
public:
    // `baseOption` is the value of the option "base": an existing folder, or empty for the
    // executable's folder. The configuration is read and applied (time-out, trusted authorities)
    // and the store opened before this returns.
    explicit Session(const QString &baseOption);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The option named a folder that does not exist; the executable's folder is used instead.
    bool baseMissing() const { return missingBase; }
    const BaseDir &baseDir() const { return base; }
    const Configuration &configuration() const { return config; }
    LocalDatabase &store() { return *database; }
    // Closes the store for good, so that its file may be removed; store() is not used after this.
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
    bool importToken(Questions &questions);
    // Asks whether to import a token, then does; true when a token was imported.
    bool askImportToken(Questions &questions);

    // The network shared by every request of the run, so that connections are reused.
    QNetworkAccessManager *network() const { return sharedNetwork.get(); }

    // Where this run's downloads go, who answers their questions and who shows them.
    DownloadPlanning::Target downloadTarget(Questions *questions, DownloadPlanning::Presenter present) const;

private:
    BaseDir base;
    bool missingBase = false;
    bool cacheUsable = true;
    Configuration config;
    CatalogueTrust trust;
    QString unreadableKey;
    std::unique_ptr<LocalDatabase> database;
    std::unique_ptr<QNetworkAccessManager> sharedNetwork;
    LocalTokenPtr current;
};
