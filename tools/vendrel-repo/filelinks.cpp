/*
 * Builds signed, expiring links to files stored under their SHA-256. link() turns the hash into a
 * path, signs that path with the expiry, and puts both signature and expiry into the query; the
 * origin is not signed.
 */
#include "filelinks.h"

#include <openssl/evp.h>

FileLinks::FileLinks(std::string o, std::string prefix, std::string key, qint64 lifetime)
    : origin(std::move(o)), pathPrefix(std::move(prefix)), secret(std::move(key)), lifetimeSeconds(lifetime)
{
}

// The first two digits name a folder: "ab12..." gives "ab/ab12...".
std::string FileLinks::publishedPath(const std::string &sha256) { return sha256.substr(0, 2) + '/' + sha256; }

std::string FileLinks::signature(const std::string &path, qint64 expires, const std::string &secret)
{
    // The order and the single blank must match the server's configured expression exactly, or
    // every link is refused.
    const std::string text = std::to_string(expires) + path + ' ' + secret;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // An MD5 is 16 bytes: five groups of three give 20 characters, and the byte left over gives
    // two more, 22 in all without padding.
    unsigned int i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned int n = (digest[i] << 16) | (digest[i + 1] << 8) | digest[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (size - i == 1) {
        const unsigned int n = digest[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (size - i == 2) {
        const unsigned int n = (digest[i] << 16) | (digest[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

std::string FileLinks::link(const std::string &sha256, qint64 nowSeconds) const
{
    const qint64 expires = nowSeconds + lifetimeSeconds;
    const std::string path = pathPrefix + '/' + publishedPath(sha256);
    return origin + path + "?md5=" + signature(path, expires, secret) + "&expires=" + std::to_string(expires);
}
