/*
 * Makes expiring download tokens and checks them by computing their MAC again. Issuing and
 * checking both go through the same mac(), so they agree on the exact bytes signed. The only state
 * is the constant secret and lifetime, so calls may come in any order, and the caller supplies the
 * current time.
 */
#include "downloadtokens.h"

#include <QRandomGenerator>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

namespace {

// Two digits stand for one byte: 16 digits are 8 random bytes, and 64 digits are the 32 bytes of a
// SHA-256 MAC.
constexpr size_t nonceDigits = 16;
constexpr size_t macDigits = 64;
// Enough for any expiry this program issues; longer numbers are refused as malformed.
constexpr size_t maxExpiryDigits = 12;

// Goes through the whole text even after a bad character. Empty text gives true, so callers must
// check the length themselves.
bool allOf(const std::string &text, bool (*accepted)(char))
{
    bool ok = true;
    for (char c : text)
        ok &= accepted(c);
    return ok;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Upper-case digits are refused, which leaves a MAC only one accepted spelling.
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

} // namespace

bool Secrets::sameText(const std::string &a, const std::string &b)
{
    // With unequal lengths the result is already decided, and `a` is compared with itself: the
    // loop still runs a.size() times and never reads past the end of `b`.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::string &other = a.size() == b.size() ? b : a;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ other[i]);
    return difference == 0;
}

// The high half of a byte comes first: 0x4f becomes "4f".
std::string Secrets::hex(const unsigned char *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string Secrets::randomHex(int count)
{
    std::string bytes(static_cast<size_t>(count), '\0');
    for (char &b : bytes)
        b = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return hex(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

DownloadTokens::DownloadTokens(std::string key, qint64 lifetime) : secret(std::move(key)), lifetimeSeconds(lifetime) {}

std::string DownloadTokens::mac(const std::string &expiry, const std::string &nonce) const
{
    // The label keeps a MAC made with this secret for another purpose from ever reading as a token.
    const std::string message = "vendrel download token\n" + expiry + '\n' + nonce;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char *>(message.data()), message.size(), digest, &size);
    return Secrets::hex(digest, size);
}

std::string DownloadTokens::issue(qint64 nowSeconds) const
{
    // Issued at 1000 with a lifetime of 600, the token starts with "1600".
    const std::string expiry = std::to_string(nowSeconds + lifetimeSeconds);
    const std::string nonce = Secrets::randomHex(nonceDigits / 2);
    return expiry + '.' + nonce + '.' + mac(expiry, nonce);
}

bool DownloadTokens::accepts(const std::string &token, qint64 nowSeconds) const
{
    const size_t firstDot = token.find('.');
    // Without two dots all three parts stay empty. A third dot ends up in the MAC part, where the
    // digit check refuses it.
    const size_t secondDot = firstDot == std::string::npos ? std::string::npos : token.find('.', firstDot + 1);
    const bool split = secondDot != std::string::npos;
    const std::string expiry = split ? token.substr(0, firstDot) : std::string();
    const std::string nonce = split ? token.substr(firstDot + 1, secondDot - firstDot - 1) : std::string();
    const std::string given = split ? token.substr(secondDot + 1) : std::string();

    bool wellFormed = split && !expiry.empty() && expiry.size() <= maxExpiryDigits && allOf(expiry, isDigit);
    wellFormed &= nonce.size() == nonceDigits && allOf(nonce, isHexDigit);
    wellFormed &= given.size() == macDigits && allOf(given, isHexDigit);

    const bool macMatches = Secrets::sameText(mac(expiry, nonce), given);
    // std::stoll throws on empty or non-numeric text, so it runs only on a checked expiry, whose
    // 12 digits at most fit a qint64.
    const qint64 expires = wellFormed ? std::stoll(expiry) : 0;
    // A token is already refused in the very second it expires.
    const bool fresh = expires > nowSeconds;
    return wellFormed & macMatches & fresh;
}
