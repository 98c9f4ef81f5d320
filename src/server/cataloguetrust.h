#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Whom the program believes about the catalogue: the vendor's public keys from config.ini
// (server/publickey) and the serial of the newest catalogue accepted in this base directory.
//
// With no key, every catalogue the server sends is taken as it comes, as it always was. With keys,
// a catalogue is taken only with a signature by one of them (several keys let a vendor move from
// one to the next) whose serial is not older than the newest accepted before, so that an old
// catalogue, genuine once, cannot be sent again as the current one. That serial is kept in a file of
// its own beside the catalogue cache, so that removing the cache does not forget it.
class CatalogueTrust
{
public:
    // No key: every catalogue is taken.
    CatalogueTrust() = default;
    CatalogueTrust(QList<QByteArray> publicKeys, QString serialFile);

    // The keys of server/publickey: each as catalogue.pub holds it (the raw key in base64),
    // several separated by commas. Empty text: no key. False when an item is not such a key, with
    // `bad` set to that item.
    static bool readKeys(const QString &setting, QList<QByteArray> &keys, QString *bad);

    bool enabled() const { return !keys.isEmpty(); }

    enum class Verdict { Accepted, Unsigned, Wrong, Older };
    struct Check {
        Verdict verdict = Verdict::Unsigned;
        qint64 serial = 0;   // the signature's, when it could be read
        qint64 accepted = 0; // the newest serial accepted before
    };
    // Judges the signature text `signature` (empty: none came) of a body with SHA-256 `bodyDigest`.
    Check check(const QByteArray &signature, const QByteArray &bodyDigest) const;
    // Keeps `serial` as the newest accepted when it is newer than the one kept. False when the file
    // could not be written.
    bool remember(qint64 serial) const;
    // The newest serial accepted in this base directory; 0 before the first.
    qint64 lastAccepted() const;

    // The file that keeps the serial: one decimal number and a line end.
    static constexpr int serialFileLimit = 64;

private:
    QList<QByteArray> keys;
    QString serialFile;
};
