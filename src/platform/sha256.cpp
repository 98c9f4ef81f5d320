#include "platform/sha256.h"

#include <algorithm>

#include <openssl/evp.h>

namespace {
// The implementation is looked up once for the process: by EVP_sha256(), libcrypto looks it up
// again at every start of a digest, which costs more than hashing a small file.
const EVP_MD *method()
{
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static const EVP_MD *const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched)
        return fetched;
#endif
    return EVP_sha256();
}
} // namespace

struct Sha256::State {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state(std::make_unique<State>()) { EVP_DigestInit_ex(state->context, method(), nullptr); }

Sha256::~Sha256() = default;

void Sha256::reset() { EVP_DigestInit_ex(state->context, method(), nullptr); }

void Sha256::finalInto(unsigned char (&digest)[digestSize])
{
    unsigned int length = 0;
    EVP_DigestFinal_ex(state->context, digest, &length);
}

void Sha256::update(const char *data, qint64 size)
{
    // A negative size would become a huge count in the cast to size_t.
    if (size > 0)
        EVP_DigestUpdate(state->context, data, static_cast<size_t>(size));
}

QByteArray Sha256::final()
{
    // Room for the largest digest libcrypto can write, then cut to the length it reports.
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

namespace {
int hexValue(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool Sha256::matches(const unsigned char (&digest)[digestSize], const QString &recorded)
{
    if (recorded.size() != 2 * digestSize)
        return false;
    for (int i = 0; i < digestSize; ++i) {
        const int high = hexValue(recorded.at(2 * i).unicode());
        const int low = hexValue(recorded.at(2 * i + 1).unicode());
        // For the digits "a3", high is 10 and low is 3, giving 10 * 16 + 3 = 163 to compare with
        // the byte.
        if (high < 0 || low < 0 || digest[i] != ((high << 4) | low))
            return false;
    }
    return true;
}

bool Sha256::matches(const QByteArray &digest, const QString &recorded)
{
    // Checked before the copy, which would otherwise overrun the array or leave part of it unset.
    if (digest.size() != digestSize)
        return false;
    unsigned char bytes[digestSize];
    std::copy(digest.constBegin(), digest.constEnd(), bytes);
    return matches(bytes, recorded);
}
