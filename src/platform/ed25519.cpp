#include "platform/ed25519.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

const unsigned char *bytes(const QByteArray &data) { return reinterpret_cast<const unsigned char *>(data.constData()); }

// An encrypted key is not asked about on the terminal: the callback gives no passphrase.
int noPassphrase(char *, int, int, void *) { return 0; }

} // namespace

namespace Ed25519 {

bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (publicKey.size() != publicKeySize || signature.size() != signatureSize)
        return false;
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKeySize);
    if (!key)
        return false;
    const Context context(EVP_MD_CTX_new());
    const bool valid = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1
                       && EVP_DigestVerify(context.get(), bytes(signature), signatureSize, bytes(message),
                                           static_cast<size_t>(message.size())) == 1;
    EVP_PKEY_free(key);
    return valid;
}

PrivateKey::PrivateKey() = default;

PrivateKey::~PrivateKey() { EVP_PKEY_free(key); }

PrivateKey::PrivateKey(PrivateKey &&other) noexcept : key(other.key) { other.key = nullptr; }

PrivateKey &PrivateKey::operator=(PrivateKey &&other) noexcept
{
    std::swap(key, other.key);
    return *this;
}

PrivateKey PrivateKey::generate()
{
    PrivateKey made;
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (context && EVP_PKEY_keygen_init(context) == 1)
        EVP_PKEY_keygen(context, &made.key);
    EVP_PKEY_CTX_free(context);
    return made;
}

PrivateKey PrivateKey::fromPem(const QByteArray &pem)
{
    PrivateKey read;
    const Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!bio)
        return read;
    read.key = PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassphrase, nullptr);
    if (read.key && EVP_PKEY_id(read.key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(read.key);
        read.key = nullptr;
    }
    return read;
}

QByteArray PrivateKey::toPem() const
{
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return QByteArray();
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<int>(size));
}

QByteArray PrivateKey::publicKey() const
{
    QByteArray raw(publicKeySize, '\0');
    size_t size = publicKeySize;
    if (!key || EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(raw.data()), &size) != 1
        || size != publicKeySize)
        return QByteArray();
    return raw;
}

QByteArray PrivateKey::sign(const QByteArray &message) const
{
    QByteArray signature(signatureSize, '\0');
    size_t size = signatureSize;
    const Context context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size, bytes(message),
                          static_cast<size_t>(message.size())) != 1
        || size != signatureSize)
        return QByteArray();
    return signature;
}

} // namespace Ed25519
