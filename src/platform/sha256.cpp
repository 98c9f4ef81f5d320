#include "platform/sha256.h"

#include <openssl/evp.h>

struct Sha256::State {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state(std::make_unique<State>()) { EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr); }

Sha256::~Sha256() = default;

void Sha256::reset() { EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr); }

void Sha256::finalInto(unsigned char (&digest)[digestSize])
{
    unsigned int length = 0;
    EVP_DigestFinal_ex(state->context, digest, &length);
}

void Sha256::update(const char *data, qint64 size)
{
    if (size > 0)
        EVP_DigestUpdate(state->context, data, static_cast<size_t>(size));
}

QByteArray Sha256::final()
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(state->context, reinterpret_cast<unsigned char *>(digest.data()), &length);
    digest.resize(static_cast<int>(length));
    return digest;
}

QByteArray Sha256::hash(const QByteArray &data)
{
    Sha256 sha;
    sha.update(data);
    return sha.final();
}
