#pragma once

#include "platform/network.h"
#include "server/serverapi.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

// One GET to the package server's API at a time: the reply taken in up to a limit under the
// program's time-out, and what went wrong put into the words shown to the person. A new request
// silences the one still running, and a request destroyed in flight reports nothing.
class ApiRequest : public QObject
{
    Q_OBJECT
public:
    ~ApiRequest() override;

signals:
    void finished();
    void reportError(QString reason);

public slots:
    void downloadFinished();
    void downloadReadyRead();

protected:
    // Sends through the run's `network`, which must outlive this request (makeNetwork).
    ApiRequest(QNetworkAccessManager &network, qint64 replyLimit, QObject *parent);

    // Takes effect from the next request.
    void setBodyLimit(qint64 bytes) { body.setLimit(bytes); }
    // Where the next request's body goes instead of memory (see BoundedReplyBody::setSink); the
    // outcome's body is empty then.
    void setBodySink(BoundedReplyBody::Sink sink) { body.setSink(std::move(sink)); }

    // Sends the request; the reply may come compressed. The reply is returned for signals of its
    // own a subclass wants; it is let go before replyFinished is called.
    QNetworkReply *get(const QUrl &url, const QList<QNetworkReply::RawHeaderPair> &headers = {});
    void abandon();

    // What a finished reply came to. A body refused by its bound counts as a transport failure
    // without an HTTP status, which every evaluation reports as a network error.
    struct Reply
    {
        ServerApi::ReplyOutcome outcome;
        QByteArray etag;
        QByteArray lastModified;
        QByteArray catalogueSignature; // the header of that name (CatalogueSignature::header)
    };
    virtual void replyFinished(const Reply &reply) = 0;

    // The words shown for a failed evaluation: the JSON reader's own description as it is, the
    // protocol's error words as the concrete class translates them. The two requests word a refused
    // token differently, so each subclass lists the words it can meet under its own name for the
    // translation tools.
    QString errorText(const ServerApi::Evaluation &evaluation) const;
    // After a transport failure of the last reply: the HTTP status, or the network's own words
    // without the request's query, which holds the credentials. Empty otherwise, also for a body
    // refused by its bound.
    const QString &transportDetail() const { return detail; }

private:
    // A refused reply, told by its body: reported as the refusal it is without waiting for its end.
    void finishRefused();
    QNetworkAccessManager &network;
    BoundedReplyBody body;
    QNetworkReply *reply = nullptr;
    QString detail;
};
