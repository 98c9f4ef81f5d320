#pragma once

#include <QByteArray>
#include <QString>

// How a catalogue reply carries the vendor's signature, shared by the program and vendrel-repo.
//
// The vendor's Ed25519 key signs a short statement: a fixed context, a serial number that grows with
// every catalogue the vendor signs, the time of signing and the SHA-256 of the reply body exactly as
// the server sends it (after any content coding is undone). The signature travels beside the body,
// never in it, so a program without a key reads the reply as before:
// - in the reply header `header`, when the server that sends the body signs it (vendrel-repo with
//   --sign-key, and a front server that passes on its replies); body and signature then always
//   belong together, also in a front server's copy;
// - otherwise as a small resource of its own, named by the body's SHA-256, which the program asks for
//   after the body: `vendrel-repo publish --sign-key` writes these into the published tree, so that a
//   plain web server can serve them. Named by content, a signature never stands for another body,
//   and one published before the catalogue changed stays in place for the body it signs.
namespace CatalogueSignature {

inline constexpr char header[] = "Vendrel-Catalogue-Signature";

// The path, appended to the server address, of the signature of the body with this SHA-256.
QString resourcePath(const QByteArray &bodyDigest);
// The same under the folder of a published tree.
QString publishedPath(const QByteArray &bodyDigest);

struct Signed {
    qint64 serial = 0;
    qint64 time = 0; // seconds since 1970, UTC
    QByteArray signature;
};

// The largest serial or time: eighteen decimal digits, which every reader can hold.
inline constexpr qint64 maxNumber = 999999999999999999LL;
// The longest signature text a server may send; a longer one is not a signature.
inline constexpr int maxTextSize = 512;

// What is signed.
QByteArray statement(qint64 serial, qint64 time, const QByteArray &bodyDigest);
// The signature as it travels: "serial=<serial> time=<time> signature=<base64>", one line.
QByteArray text(const Signed &signedBody);
// Reads that text (surrounding white space allowed); false when it is not one.
bool parse(const QByteArray &text, Signed &signedBody);

} // namespace CatalogueSignature
