#include "cataloguesigning.h"

#include "platform/sha256.h"
#include "server/cataloguesignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A PEM Ed25519 key is about 120 bytes; anything far larger is not one.
constexpr qint64 keyFileLimit = 64 * 1024;

} // namespace

std::string catalogueReply(const Repository &repository)
{
    return repository.catalogueReply().toStdString();
}

CatalogueSigner::CatalogueSigner(Ed25519::PrivateKey signingKey, qint64 serial, qint64 time)
    : key(std::move(signingKey)), serialNumber(serial), signedAt(time)
{
}

QByteArray CatalogueSigner::sign(const std::string &body, QByteArray *bodyDigest) const
{
    Sha256 sha;
    sha.update(body.data(), static_cast<qint64>(body.size()));
    const QByteArray digest = sha.final();
    if (bodyDigest)
        *bodyDigest = digest;
    CatalogueSignature::Signed signedBody;
    signedBody.serial = serialNumber;
    signedBody.time = signedAt;
    signedBody.signature = key.sign(CatalogueSignature::statement(serialNumber, signedAt, digest));
    return CatalogueSignature::text(signedBody);
}

QString privateKeyPath(const QString &dir) { return QDir(dir).filePath(QStringLiteral("catalogue.key")); }

QString publicKeyPath(const QString &dir) { return QDir(dir).filePath(QStringLiteral("catalogue.pub")); }

bool writeKeyPair(const QString &dir, QByteArray &publicKey, QString &error)
{
    const QString keyFile = privateKeyPath(dir);
    const QFileInfo existing(keyFile);
    if (existing.exists() || existing.isSymLink()) {
        error = QStringLiteral("%1 exists already; a key in use is never replaced, since clients trust its public key "
                               "(remove it first to make a new one)").arg(keyFile);
        return false;
    }
    if (!QDir().mkpath(dir)) {
        error = QStringLiteral("%1: cannot create the folder").arg(dir);
        return false;
    }
    const Ed25519::PrivateKey key = Ed25519::PrivateKey::generate();
    const QByteArray pem = key.toPem();
    publicKey = key.publicKey().toBase64();
    if (key.isNull() || pem.isEmpty() || publicKey.isEmpty()) {
        error = QStringLiteral("cannot make an Ed25519 key");
        return false;
    }
    // Readable by its owner alone before anything is written into it.
    QSaveFile secret(keyFile);
    if (!secret.open(QIODevice::WriteOnly) || !secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || secret.write(pem) != pem.size() || !secret.commit()) {
        error = QStringLiteral("%1: %2").arg(keyFile, secret.errorString());
        return false;
    }
    const QString pubFile = publicKeyPath(dir);
    QSaveFile pub(pubFile);
    const QByteArray line = publicKey + '\n';
    if (!pub.open(QIODevice::WriteOnly) || pub.write(line) != line.size()
        || !pub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther)
        || !pub.commit()) {
        error = QStringLiteral("%1: %2").arg(pubFile, pub.errorString());
        return false;
    }
    return true;
}

QString privateFileProblem(const QString &option, const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return QStringLiteral("%1: %2 is not a regular file").arg(option, path);
#ifndef Q_OS_WIN
    const QFileDevice::Permissions others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (info.exists() && (info.permissions() & others))
        return QStringLiteral("%1: %2 may be read or written by others; it must be readable by its owner alone "
                              "(chmod 600)").arg(option, path);
#endif
    return QString();
}

bool readPrivateKey(const QString &option, const QString &path, Ed25519::PrivateKey &key, QString &error)
{
    error = privateFileProblem(option, path);
    if (!error.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2 cannot be read").arg(option, path);
        return false;
    }
    key = Ed25519::PrivateKey::fromPem(file.read(keyFileLimit));
    if (key.isNull()) {
        error = QStringLiteral("%1: %2 holds no Ed25519 private key as 'vendrel-repo keygen' writes it").arg(option, path);
        return false;
    }
    return true;
}
