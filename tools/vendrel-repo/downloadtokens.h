#pragma once

#include <QtGlobal>

#include <string>

// Download tokens that carry their own proof: an expiry, a random nonce and an HMAC-SHA256 over both,
// keyed by the server's secret. Any instance that holds the same secret accepts a token that another
// one issued, so the server keeps no state and can run as many copies as a vendor needs.
//
// The text is "<expiry>.<nonce>.<mac>": the expiry in seconds since the epoch (decimal), 16 and 64
// lower-case hexadecimal digits. Every character is one the client puts into a query string unchanged.
class DownloadTokens
{
public:
    DownloadTokens(std::string secret, qint64 lifetimeSeconds);

    std::string issue(qint64 nowSeconds) const;
    // Refuses a malformed, forged or expired token in the same time as it accepts a good one of the
    // same length: the MAC is always computed and compared in full before anything is decided.
    bool accepts(const std::string &token, qint64 nowSeconds) const;

    qint64 lifetime() const { return lifetimeSeconds; }

private:
    std::string mac(const std::string &expiry, const std::string &nonce) const;

    const std::string secret;
    const qint64 lifetimeSeconds;
};

// Helpers shared by the server's checks.
namespace Secrets {
// Compares in time that depends only on the lengths, so a guess learns nothing from the reply's timing.
bool sameText(const std::string &a, const std::string &b);
// `count` random bytes from the system's source, as lower-case hexadecimal.
std::string randomHex(int count);
std::string hex(const unsigned char *data, size_t size);
} // namespace Secrets
