#pragma once

#include <QByteArray>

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

private:
    struct State;
    std::unique_ptr<State> state;
};
