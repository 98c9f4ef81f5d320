#pragma once

#include "server/cataloguereader.h"
#include "server/localtoken.h"
#include "server/pkgrecords.h"

#include <QByteArray>
#include <QIODevice>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

// The wire protocol of the package server: endpoint URLs, query strings and reply evaluation.
namespace ServerApi {

QString catalogueUrl(const QString &serverUrl);     // serverUrl + "/pkg/api/allpkginfo"
QString verifyUrl(const QString &serverUrl);        // serverUrl + "/pkg/api/verify/tokeninfo"
QUrl fileUrl(const QString &serverUrl, int vid, int fid);

// "%1?token=%2&password=%3", values inserted as they are, read in tolerant mode.
QUrl withTokenAndPassword(const QString &endpoint, const LocalToken &token);
// "%1?token=%2" for a file URL and the download token.
QUrl withDownloadToken(const QUrl &fileUrl, const QString &downloadToken);

// What a finished reply came down to: the HTTP status (0 when none), the transport error and the
// whole body.
struct ReplyOutcome {
    int httpStatus = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

// Evaluates a catalogue reply. On success returns true and appends the packages read (also the ones
// read before a refused element, which then makes the result false). On failure `error` is the
// untranslated error text, or the JSON reader's own description (errorIsJson set).
struct Evaluation {
    bool ok = false;
    QString error;
    bool errorIsJson = false;
};
Evaluation evaluateCatalogue(const ReplyOutcome &reply, PackageList &packages);
// The same for a body kept in `body` (a file), read from its current position; reply.body is not
// looked at. With `spans`, where each package lies goes there for a body the direct reader takes,
// and with `spansOnly` as well, such a body is only checked and `packages` stays empty (see
// CatalogueReader::read); one it leaves to the general reader is read into `packages` as usual, and
// `spans` stays empty.
Evaluation evaluateCatalogue(const ReplyOutcome &reply, QIODevice &body, PackageList &packages,
                             std::vector<CatalogueReader::PackageSpan> *spans = nullptr, bool spansOnly = false);
// Evaluates a verification reply; on success `downloadToken` holds the "data" string.
Evaluation evaluateVerification(const ReplyOutcome &reply, QString &downloadToken);

} // namespace ServerApi
