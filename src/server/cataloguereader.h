#pragma once

#include "server/pkgrecords.h"

#include <QByteArray>

// Reads a catalogue reply body straight into records, without building a JSON document first: at
// a large vendor's size the document alone costs as much time and more memory than the records.
// It reads the forms a catalogue takes in practice; on anything else (\u escapes, a key given
// twice, fractions and exponents, a byte-order mark, deep nesting, text that is not well-formed)
// it gives up, and the caller reads the body with the general JSON reader, whose verdict counts.
namespace CatalogueReader {

struct Reply {
    // An object with a numeric "code" and an array "data".
    bool envelopeValid = false;
    double code = 0;
    // Every element of "data" was read; otherwise `packages` holds those before the first refusal.
    bool listAccepted = false;
    PackageList packages;
};

// False when the body is left to the general reader; `reply` is then empty.
bool read(const QByteArray &body, Reply &reply);

} // namespace CatalogueReader
