#include "core/cataloguefetch.h"

#include "core/notices.h"
#include "core/session.h"
#include "download/planning.h"
#include "server/serverapi.h"

CatalogueFetch::CatalogueFetch(Session &session, bool forgetRemoved, QObject *parent)
    : QObject(parent), session(session), forgetRemoved(forgetRemoved), manager(session.network())
{
    manager.setCacheFile(session.catalogueCachePath());
    manager.setTrust(session.catalogueTrust());
    connect(&manager, &FetchListManager::infoDownloadProgress, this, &CatalogueFetch::progress);
    connect(&manager, &FetchListManager::reportError, this, &CatalogueFetch::reportError);
    connect(&manager, &FetchListManager::finished, this, [this] {
        forgottenNames.clear();
        if (this->forgetRemoved)
            forgottenNames = DownloadPlanning::forgetRemovedPackages(
                this->session.store(), [this](const QString &name) { return manager.catalogue().lists(name); },
                this->session.questions());
        emit finished();
    });
}

bool CatalogueFetch::start()
{
    const LocalTokenPtr token = session.token();
    if (!token)
        return false;
    manager.request(ServerApi::withTokenAndPassword(session.configuration().catalogueUrl, *token));
    return true;
}

Questions::Notice CatalogueFetch::failedNotice(const QString &reason) const
{
    return fetchFailedNotice(reason, session.configuration().serverUrl, manager.networkDetail());
}
