#include "server/serverapi.h"

#include "server/cataloguereader.h"
#include "server/protocol.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace ServerApi {

// The path constant brings its own leading slash, so serverUrl is expected without one at its end.
QString catalogueUrl(const QString &serverUrl) { return serverUrl + QLatin1String(Protocol::cataloguePath); }

QString verifyUrl(const QString &serverUrl) { return serverUrl + QLatin1String(Protocol::tokenVerifyPath); }

QUrl fileUrl(const QString &serverUrl, int vid, int fid)
{
    // The ids go into the endpoint path only: a percent escape in the server URL (such as %2F)
    // would otherwise be taken for a place marker and overwritten.
    return QUrl(serverUrl + Protocol::filePath(vid, fid), QUrl::TolerantMode);
}

QUrl withTokenAndPassword(const QString &endpoint, const LocalToken &token)
{
    // One arg() call fills all three markers in a single pass, so a %2 inside the endpoint or the
    // token is not taken for a marker.
    return QUrl(QStringLiteral("%1?token=%2&password=%3").arg(endpoint, token.token, token.password),
                QUrl::TolerantMode);
}

QUrl withDownloadToken(const QUrl &fileUrl, const QString &downloadToken)
{
    // fileUrl must not carry a query yet, because the question mark is added unconditionally.
    return QUrl(QStringLiteral("%1?token=%2").arg(fileUrl.toString(), downloadToken), QUrl::TolerantMode);
}

namespace {

Evaluation failure(const char *text)
{
    // ok and errorIsJson keep their false defaults. TokenVerifyManager lists the verification
    // texts for translation by the same spelling, so a reworded text must change there too.
    Evaluation e;
    e.error = QString::fromLatin1(text);
    return e;
}

// Reads the envelope; `dataIsArray` selects the payload type. Returns false with `result` filled
// when the body is not JSON or the envelope is malformed.
bool readEnvelope(const QByteArray &body, bool dataIsArray, QJsonObject &envelope, Evaluation &result)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = parseError.errorString();
        result.errorIsJson = true;
        return false;
    }
    envelope = document.object();
    const QJsonValue code = envelope.value(QLatin1String("code"));
    const QJsonValue data = envelope.value(QLatin1String("data"));
    // object() of a JSON array is an empty object, so a body of [] ends here and not as a parse
    // error. The type of data is tested before the callers look at the code, so a code of 1 with
    // null data is an invalid format.
    if (!document.isObject() || !code.isDouble() || (dataIsArray ? !data.isArray() : !data.isString())) {
        result = failure("invalid format");
        return false;
    }
    return true;
}

} // namespace

namespace {

Evaluation evaluateRead(CatalogueReader::Reply &direct, PackageList &packages)
{
    if (!direct.envelopeValid)
        return failure("invalid format");
    const double code = std::trunc(direct.code);
    if (code == 1)
        return failure("invalid token, may expired");
    if (code != 0)
        return failure("server reply code none-zero");
    packages.insert(packages.end(), std::make_move_iterator(direct.packages.begin()),
                    std::make_move_iterator(direct.packages.end()));
    if (!direct.listAccepted)
        return failure("invalid format");
    Evaluation result;
    result.ok = true;
    return result;
}

Evaluation evaluateDocument(const QByteArray &body, PackageList &packages)
{
    QJsonObject envelope;
    Evaluation result;
    if (!readEnvelope(body, true, envelope, result))
        return result;
    const double code = std::trunc(envelope.value(QLatin1String("code")).toDouble());
    if (code == 1)
        return failure("invalid token, may expired");
    if (code != 0)
        return failure("server reply code none-zero");
    if (!parsePackageList(envelope.value(QLatin1String("data")).toArray(), packages))
        return failure("invalid format");
    result.ok = true;
    return result;
}

} // namespace

Evaluation evaluateCatalogue(const ReplyOutcome &reply, PackageList &packages)
{
    // A 404 is also a transport error, but it is how the server refuses a token.
    if (reply.httpStatus == 404)
        return failure("invalid token");
    if (reply.error != QNetworkReply::NoError)
        return failure("network error");
    CatalogueReader::Reply direct;
    if (CatalogueReader::read(reply.body, direct))
        return evaluateRead(direct, packages);
    return evaluateDocument(reply.body, packages);
}

Evaluation evaluateCatalogue(const ReplyOutcome &reply, QIODevice &body, PackageList &packages,
                             std::vector<CatalogueReader::PackageSpan> *spans, bool spansOnly)
{
    if (spans)
        spans->clear();
    if (reply.httpStatus == 404)
        return failure("invalid token");
    if (reply.error != QNetworkReply::NoError)
        return failure("network error");
    const qint64 start = body.pos();
    CatalogueReader::Reply direct;
    switch (CatalogueReader::read(body, direct, CatalogueReader::defaultChunkBytes, spans, spansOnly)) {
    case CatalogueReader::Outcome::Read: return evaluateRead(direct, packages);
    // The body arrived but could not be read back from where it was put: it is as lost as a reply
    // cut short.
    case CatalogueReader::Outcome::ReadFailed: return failure("network error");
    case CatalogueReader::Outcome::LeftToGeneralReader: break;
    }
    // The general reader needs the whole text at once.
    if (!body.seek(start))
        return failure("network error");
    const QByteArray whole = body.readAll();
    if (whole.size() != body.size() - start)
        return failure("network error");
    return evaluateDocument(whole, packages);
}

Evaluation evaluateVerification(const ReplyOutcome &reply, QString &downloadToken)
{
    if (reply.error != QNetworkReply::NoError)
        return failure("network error");
    QJsonObject envelope;
    Evaluation result;
    if (!readEnvelope(reply.body, false, envelope, result))
        return result;
    // Compared without cutting the fraction, unlike in the catalogue: 0.5 is a refusal here.
    // downloadToken is written only after this test, so a failure leaves the caller's string as it
    // was.
    if (envelope.value(QLatin1String("code")).toDouble() != 0.0)
        return failure("invalid token");
    downloadToken = envelope.value(QLatin1String("data")).toString();
    result.ok = true;
    return result;
}

} // namespace ServerApi
