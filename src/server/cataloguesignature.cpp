#include "server/cataloguesignature.h"

#include "platform/ed25519.h"
#include "server/protocol.h"

#include <QList>

namespace CatalogueSignature {

namespace {

bool readNumber(const QByteArray &text, qint64 &number)
{
    if (text.isEmpty() || text.size() > 18 || (text.size() > 1 && text.startsWith('0')))
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    number = text.toLongLong();
    return true;
}

} // namespace

QString resourcePath(const QByteArray &bodyDigest)
{
    return QLatin1String(Protocol::cataloguePath) + QLatin1String(".sig/") + QString::fromLatin1(bodyDigest.toHex());
}

QString publishedPath(const QByteArray &bodyDigest)
{
    return QLatin1String("catalogue.sig/") + QString::fromLatin1(bodyDigest.toHex());
}

QByteArray statement(qint64 serial, qint64 time, const QByteArray &bodyDigest)
{
    return "vendrel catalogue signature 1\nserial " + QByteArray::number(serial) + "\ntime " + QByteArray::number(time)
           + "\nsha256 " + bodyDigest.toHex() + '\n';
}

QByteArray text(const Signed &signedBody)
{
    return "serial=" + QByteArray::number(signedBody.serial) + " time=" + QByteArray::number(signedBody.time)
           + " signature=" + signedBody.signature.toBase64();
}

bool parse(const QByteArray &text, Signed &signedBody)
{
    if (text.size() > maxTextSize)
        return false;
    const QList<QByteArray> fields = text.trimmed().split(' ');
    if (fields.size() != 3 || !fields[0].startsWith("serial=") || !fields[1].startsWith("time=")
        || !fields[2].startsWith("signature="))
        return false;
    Signed read;
    const QByteArray signature = fields[2].mid(int(sizeof "signature=") - 1);
    const auto decoded = QByteArray::fromBase64Encoding(signature, QByteArray::AbortOnBase64DecodingErrors);
    if (!readNumber(fields[0].mid(int(sizeof "serial=") - 1), read.serial)
        || !readNumber(fields[1].mid(int(sizeof "time=") - 1), read.time) || !decoded
        || decoded.decoded.size() != Ed25519::signatureSize)
        return false;
    read.signature = decoded.decoded;
    signedBody = read;
    return true;
}

} // namespace CatalogueSignature
