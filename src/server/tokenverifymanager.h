#pragma once

#include "server/apirequest.h"
#include "server/localtoken.h"

#include <QString>

// Asks the server whether the access token is accepted; an accepted token yields the download
// token that file requests carry instead of the token text and password. Reports finished() or
// reportError().
class TokenVerifyManager : public ApiRequest
{
    Q_OBJECT
public:
    // Sends through the run's `network` (makeNetwork), which must outlive it.
    explicit TokenVerifyManager(QNetworkAccessManager &network, QObject *parent = nullptr);

    // One verification at a time; the reply arrives through the event loop.
    void verify(const LocalTokenPtr &token, const QString &url);
    QString downloadToken() const { return downloadTokenText; }

    // The reply holds one short download token; anything longer than this, announced or received,
    // is aborted and reported as a network error.
    static constexpr qint64 replyLimit = 64 * 1024;

private:
    void replyFinished(const Reply &reply) override;

    QString downloadTokenText;
};
