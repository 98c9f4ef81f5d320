#include "server/tokenverifymanager.h"

#include "server/serverapi.h"

namespace {

// The error words of a verification reply, listed here so that they are looked up under this class.
[[maybe_unused]] const char *const errorTexts[] = {
    QT_TRANSLATE_NOOP("TokenVerifyManager", "invalid token"),
    QT_TRANSLATE_NOOP("TokenVerifyManager", "network error"),
    QT_TRANSLATE_NOOP("TokenVerifyManager", "invalid format"),
};

} // namespace

TokenVerifyManager::TokenVerifyManager(QNetworkAccessManager &network, QObject *parent)
    : ApiRequest(network, replyLimit, parent)
{
}

void TokenVerifyManager::verify(const LocalTokenPtr &token, const QString &url)
{
    const LocalToken credentials = token ? *token : LocalToken();
    get(ServerApi::withTokenAndPassword(url, credentials));
}

void TokenVerifyManager::replyFinished(const Reply &reply)
{
    QString token;
    const ServerApi::Evaluation result = ServerApi::evaluateVerification(reply.outcome, token);
    if (result.ok) {
        downloadTokenText = token;
        emit finished();
        return;
    }
    emit reportError(errorText(result));
}
