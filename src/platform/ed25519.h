#pragma once

#include <QByteArray>

struct evp_pkey_st; // libcrypto's EVP_PKEY

// Ed25519 signatures through libcrypto, the one place that touches them: the program verifies with
// a public key in its raw 32-byte form, vendrel-repo makes keys and signs.
namespace Ed25519 {

constexpr int publicKeySize = 32;
constexpr int signatureSize = 64;

// Whether `signature` is the signature of `message` by the holder of `publicKey`; false also for a
// key or signature of the wrong size.
bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

// A private key, held by libcrypto; empty until made or read.
class PrivateKey
{
public:
    PrivateKey();
    ~PrivateKey();
    PrivateKey(PrivateKey &&other) noexcept;
    PrivateKey &operator=(PrivateKey &&other) noexcept;
    PrivateKey(const PrivateKey &) = delete;
    PrivateKey &operator=(const PrivateKey &) = delete;

    static PrivateKey generate();
    // Reads a PEM private key (PKCS #8, unencrypted); empty when `pem` holds no Ed25519 key.
    static PrivateKey fromPem(const QByteArray &pem);

    bool isNull() const { return key == nullptr; }
    QByteArray toPem() const;
    QByteArray publicKey() const; // raw, publicKeySize bytes
    QByteArray sign(const QByteArray &message) const; // signatureSize bytes; empty on failure

private:
    ::evp_pkey_st *key = nullptr;
};

} // namespace Ed25519
