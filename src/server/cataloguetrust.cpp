#include "server/cataloguetrust.h"

#include "platform/ed25519.h"
#include "platform/ownfile.h"
#include "server/cataloguesignature.h"

#include <QFile>
#include <QSaveFile>

CatalogueTrust::CatalogueTrust(QList<QByteArray> publicKeys, QString serialPath)
    : keys(std::move(publicKeys)), serialFile(std::move(serialPath))
{
}

bool CatalogueTrust::readKeys(const QString &setting, QList<QByteArray> &read, QString *bad)
{
    QList<QByteArray> found;
    for (const QString &item : setting.split(QLatin1Char(','))) {
        const QString key = item.trimmed();
        if (key.isEmpty())
            continue;
        const auto decoded = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != Ed25519::publicKeySize || key.toLatin1() != decoded.decoded.toBase64()) {
            if (bad)
                *bad = key;
            return false;
        }
        found << decoded.decoded;
    }
    // Only commas: something was meant, and it is no key.
    if (found.isEmpty() && !setting.trimmed().isEmpty()) {
        if (bad)
            *bad = setting.trimmed();
        return false;
    }
    read = found;
    return true;
}

CatalogueTrust::Check CatalogueTrust::check(const QByteArray &signature, const QByteArray &bodyDigest) const
{
    Check result;
    result.accepted = lastAccepted();
    if (signature.isEmpty()) {
        result.verdict = Verdict::Unsigned;
        return result;
    }
    CatalogueSignature::Signed read;
    result.verdict = Verdict::Wrong;
    if (!CatalogueSignature::parse(signature, read))
        return result;
    result.serial = read.serial;
    const QByteArray statement = CatalogueSignature::statement(read.serial, read.time, bodyDigest);
    bool verified = false;
    for (const QByteArray &key : keys)
        verified = verified || Ed25519::verify(key, statement, read.signature);
    if (!verified)
        return result;
    result.verdict = read.serial < result.accepted ? Verdict::Older : Verdict::Accepted;
    return result;
}

qint64 CatalogueTrust::lastAccepted() const
{
    QFile file;
    // A link or a pipe in its place is never read; the serial then counts as none yet.
    if (serialFile.isEmpty() || !OwnFile::openForReading(file, serialFile))
        return 0;
    const QByteArray text = file.read(serialFileLimit + 1).trimmed();
    bool ok = false;
    const qint64 serial = text.toLongLong(&ok);
    return ok && serial >= 0 && text.size() <= serialFileLimit ? serial : 0;
}

bool CatalogueTrust::remember(qint64 serial) const
{
    if (serialFile.isEmpty())
        return false;
    if (serial <= lastAccepted())
        return true;
    // Renamed over a link in its place, never written through it.
    if (!OwnFile::clearForWriting(serialFile))
        return false;
    QSaveFile file(serialFile);
    const QByteArray text = QByteArray::number(serial) + '\n';
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}
