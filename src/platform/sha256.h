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

    void update(const char *data, qint64 size);
    void update(const QByteArray &data) { update(data.constData(), data.size()); }
    QByteArray final(); // 32 bytes; the object is spent afterwards

    static QByteArray hash(const QByteArray &data);

private:
    struct State;
    std::unique_ptr<State> state;
};
