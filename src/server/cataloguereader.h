#pragma once

#include "server/pkgrecords.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class QIODevice;

// Reads a catalogue reply body straight into records, without building a JSON document first: at
// a large vendor's size the document alone costs as much time and more memory than the records.
// It reads the forms a catalogue takes in practice, escapes included, from memory or from a file a
// piece at a time; on anything else (a key given twice, fractions and exponents, a byte-order
// mark, deep nesting, text that is not well-formed) it gives up, and the caller reads the body with
// the general JSON reader, whose verdict counts.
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

// Where one accepted package lies in the body: bytes [begin, end) hold its object.
struct PackageSpan {
    QString name;
    qint64 begin = 0;
    qint64 end = 0;
};

enum class Outcome { Read, LeftToGeneralReader, ReadFailed };
// The same for the rest of `device`, read `chunkBytes` at a time: only the longest string of the
// body and one chunk are held at once besides the records. `reply` is empty unless it was Read.
// With `spans`, where each accepted package lies (offsets from the device's position at the
// start) goes there, in order; with `spansOnly` as well, `reply.packages` stays empty: a package is
// read whole and checked, and let go.
constexpr int defaultChunkBytes = 1024 * 1024;
Outcome read(QIODevice &device, Reply &reply, int chunkBytes = defaultChunkBytes,
             std::vector<PackageSpan> *spans = nullptr, bool spansOnly = false);

// One package object of an accepted body (the bytes of one span): the record the whole reading
// made of it.
std::shared_ptr<AbsPkgInfo> readPackage(const QByteArray &text);

} // namespace CatalogueReader
