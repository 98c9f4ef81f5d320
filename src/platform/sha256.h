#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Streaming SHA-256 over libcrypto: feed any number of blocks, then take the digest once.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    static constexpr int digestSize = 32;

    // Starts a new digest on the same state, so that hashing many small files allocates nothing.
    void reset();
    void update(const char *data, qint64 size);
    void update(const QByteArray &data) { update(data.constData(), data.size()); }
    QByteArray final(); // 32 bytes; the object is spent afterwards (until reset)
    void finalInto(unsigned char (&digest)[digestSize]);

    static QByteArray hash(const QByteArray &data);

    // The one rule by which a recorded checksum matches a digest, wherever a file is checked: exactly
    // 64 hexadecimal digits, in either case, and nothing else. Decodes in place: it runs once per file.
    static bool matches(const unsigned char (&digest)[digestSize], const QString &recorded);
    static bool matches(const QByteArray &digest, const QString &recorded);

private:
    struct State;
    std::unique_ptr<State> state;
};
