#pragma once

#include "cataloguesigning.h"
#include "repository.h"

#include <QString>

struct PublishSummary {
    int written = 0;   // bodies written (new, or different from what was there)
    int unchanged = 0; // bodies already in place byte for byte
    qint64 bytes = 0;  // size of every body in the tree
};

// Writes the compressed body of every file of `repository` under `outDir`, at
// FileLinks::publishedPath of its SHA-256, so any web server, CDN or object store can serve them
// as plain files. Each body is written to a temporary file and renamed into place, so a web server
// serving the tree meanwhile never sends a partial body. Files already in place are left alone,
// nothing is removed but links inside the tree, which are never followed: a real folder or file
// takes their place. On failure returns false with `error` naming the path.
bool publishRepository(const Repository &repository, const QString &outDir, PublishSummary &summary, QString &error);

// Writes the signature of `repository`'s catalogue reply, by `signer`, into `outDir` at
// CatalogueSignature::publishedPath of the reply's SHA-256 (returned in `bodyDigest`), where a web
// server serves it beside the catalogue. Signatures of earlier catalogues stay: a client that
// received one of them just before the catalogue changed still finds its signature. Written and
// guarded against links like the bodies. On failure returns false with `error` naming the path.
bool publishCatalogueSignature(const Repository &repository, const CatalogueSigner &signer, const QString &outDir,
                               QByteArray &bodyDigest, QString &error);
