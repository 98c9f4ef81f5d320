#pragma once

#include "ask/questions.h"
#include "server/fetchlistmanager.h"

#include <QObject>
#include <QString>
#include <QStringList>

class Session;

// One fetch of the catalogue for a session: its catalogue address with the session's token in the
// query, through the session's network, revalidating catalogue.cache. Emits finished() or
// reportError(), once per start().
class CatalogueFetch : public QObject
{
    Q_OBJECT
public:
    // With `forgetRemoved` (the fetch a run starts with), each installed package the catalogue no
    // longer lists is offered for deletion once it has arrived, before finished().
    CatalogueFetch(Session &session, bool forgetRemoved, QObject *parent = nullptr);

    // Sends the request with the session's token; false (and no signal) when it holds none.
    bool start();

    const PackageList &catalogue() const { return manager.packages(); }
    // For a run that needs only some packages: the catalogue is kept as an index (see
    // FetchListManager::setPackagesOnDemand), catalogue() stays empty unless the general JSON
    // reader had to read it, and index() answers either way. Takes effect from the next start().
    void setPackagesOnDemand(bool onDemand) { manager.setPackagesOnDemand(onDemand); }
    const CatalogueIndex &index() const { return manager.catalogue(); }
    // The installed packages forgotten on the way, by name.
    const QStringList &forgotten() const { return forgottenNames; }

    // After reportError: whether the server refused the token, the network's own words, and the
    // words before translation (FetchListManager's).
    bool tokenRefused() const { return manager.tokenRefused(); }
    const QString &networkDetail() const { return manager.networkDetail(); }
    const QString &untranslatedError() const { return manager.untranslatedError(); }
    // How a failure for `reason` is told: the same words and detail wherever the fetch was started.
    Questions::Notice failedNotice(const QString &reason) const;

signals:
    void finished();
    void reportError(QString reason);
    void progress(qint64 bytesReceived, qint64 bytesTotal);

private:
    Session &session;
    bool forgetRemoved;
    FetchListManager manager;
    QStringList forgottenNames;
};
