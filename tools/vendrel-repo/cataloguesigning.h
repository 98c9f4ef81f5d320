#pragma once

#include "platform/ed25519.h"
#include "repository.h"

#include <QByteArray>
#include <QString>

#include <string>

// The vendor's side of a signed catalogue: the key pair `keygen` makes, the private key that
// --sign-key reads, and the signature of the catalogue reply that serving and `publish` give.

// The catalogue reply exactly as it is served; what is signed is its SHA-256, so serving and
// publishing must build it the same way.
std::string catalogueReply(const Repository &repository);

// Signs catalogue replies with one key, serial and time.
class CatalogueSigner
{
public:
    CatalogueSigner(Ed25519::PrivateKey key, qint64 serial, qint64 time);
    // The signature text (CatalogueSignature::text) of the reply `body`; `bodyDigest`, when given,
    // receives the body's SHA-256.
    QByteArray sign(const std::string &body, QByteArray *bodyDigest = nullptr) const;
    qint64 serial() const { return serialNumber; }

private:
    Ed25519::PrivateKey key;
    qint64 serialNumber;
    qint64 signedAt;
};

// The files of a key pair in `dir`.
QString privateKeyPath(const QString &dir);
QString publicKeyPath(const QString &dir);

// Makes a new key pair in `dir` (created when missing): catalogue.key, the private key as PEM,
// readable by its owner alone; catalogue.pub, the public key in base64 on one line, which clients
// put into server/publickey. An existing catalogue.key is never replaced: clients trust its public
// key. On success `publicKey` is the text of catalogue.pub without its line end.
bool writeKeyPair(const QString &dir, QByteArray &publicKey, QString &error);

// Why a file that holds a secret or a private key (given with `option`) must not be read, or an
// empty text when it may: a pipe or a device would hold the start for ever or hand over anything; a
// secret others may read is no secret, and one others may write signs what they choose. Refused, as
// ssh refuses such a key file.
QString privateFileProblem(const QString &option, const QString &path);

// Reads a private key made by writeKeyPair, from a file privateFileProblem accepts; `option` names
// it in `error`.
bool readPrivateKey(const QString &option, const QString &path, Ed25519::PrivateKey &key, QString &error);
